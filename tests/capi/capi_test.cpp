// The C API against the core's reference decoder: the two layouts at every stride, the checks of
// its arguments, and the stream decoder fed in pieces.
#include "librbm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/random_stream.h"
#include "core/reference_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Width and height go in little-endian, low byte first: a width of 0x1234 becomes 34 12 at offsets
// 6 and 7. The stream starts at offset 10.
Bytes RbmFile(std::uint16_t width, std::uint16_t height, const Bytes& stream) {
  Bytes file{0xA1,
             0xB2,
             0xC3,
             0xD4,
             0xE5,
             0xF6,  // not used: any value goes
             static_cast<std::uint8_t>(width),
             static_cast<std::uint8_t>(width >> 8),
             static_cast<std::uint8_t>(height),
             static_cast<std::uint8_t>(height >> 8)};
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// The pixels of `file` as the reference decoder makes them, laid out as `layout` asks, rows
// `stride` bytes apart and the bytes between them 0xEE.
Bytes Expected(const Bytes& file, rbm_layout layout, std::size_t stride) {
  // Reads back what RbmFile wrote: bytes 34 12 give 0x34 + 0x12 * 256 = 0x1234.
  const std::size_t width = file[6] + std::size_t{file[7]} * 256;
  const std::size_t height = file[8] + std::size_t{file[9]} * 256;
  const std::size_t row_bytes = width * 3;
  // The reference decoder gets the stream without the 10 header bytes and returns packed rows,
  // bottom row first, each pixel in blue, green, red order.
  const Bytes decoded = rbm::test::ReferenceDecode(std::span(file).subspan(10), row_bytes * height);
  // The last row has no gap after it: 5 x 3 pixels at stride 16 take 2 * 16 + 15 = 47 bytes. The
  // height must be at least 1, since height - 1 is unsigned and would wrap.
  Bytes out((height - 1) * stride + row_bytes, 0xEE);
  for (std::size_t row = 0; row < height; ++row) {
    // Decoded row 0 is the bottom of the picture, so top-down output puts it last: with height 3,
    // rows 0, 1, 2 go to 2, 1, 0.
    const std::size_t out_row = layout == RBM_RGB_TOP_DOWN ? height - 1 - row : row;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* pixel = &decoded[row * row_bytes + x * 3];
      std::uint8_t* to = &out[out_row * stride + x * 3];
      const bool swap = layout == RBM_RGB_TOP_DOWN;
      to[0] = pixel[swap ? 2 : 0];
      to[1] = pixel[1];
      to[2] = pixel[swap ? 0 : 2];
    }
  }
  return out;
}

// Only the rows, without the bytes between them, which the decoder may overwrite.
Bytes Rows(const Bytes& pixels, std::size_t row_bytes, std::size_t stride) {
  Bytes rows;
  // The buffer ends with the last row's pixels, so the last step of a whole stride passes the end
  // and stops the loop. This needs a stride that is neither zero nor smaller than row_bytes.
  for (std::size_t at = 0; at < pixels.size(); at += stride) {
    rows.insert(rows.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
                pixels.begin() + static_cast<std::ptrdiff_t>(at + row_bytes));
  }
  return rows;
}

TEST(CApiTest, VersionIsTheProjects) {
  EXPECT_STREQ(rbm_version(), RBM_EXPECTED_VERSION);
}

TEST(CApiTest, EveryStatusHasItsOwnText) {
  EXPECT_STREQ(rbm_status_text(RBM_OK), "success");
  EXPECT_STREQ(rbm_status_text(RBM_ERROR_SHORT_HEADER), "shorter than the 10-byte RBM header");
  EXPECT_STRNE(rbm_status_text(RBM_ERROR_INVALID_ARGUMENT),
               rbm_status_text(RBM_ERROR_BUFFER_TOO_SMALL));
  EXPECT_STREQ(rbm_status_text(RBM_ERROR_TOO_LARGE), "image too large for the memory budget");
  EXPECT_STRNE(rbm_status_text(RBM_ERROR_OUT_OF_MEMORY), rbm_status_text(RBM_ERROR_TOO_LARGE));
  // A value that names no status still gets a text, so a caller can print whatever it holds.
  EXPECT_STREQ(rbm_status_text(static_cast<rbm_status>(99)), "unknown status");
}

// 10 bytes may declare 65535 x 65535 pixels (12.9 GB): the budget refuses them before a caller
// allocates anything; the default budget itself fits.
TEST(CApiTest, BudgetRefusesWhatAHeaderAloneAsks) {
  const Bytes file = RbmFile(65535, 65535, {});
  std::uint32_t width = 0, height = 0;
  ASSERT_EQ(rbm_read_size(file.data(), file.size(), &width, &height), RBM_OK);
  EXPECT_EQ(rbm_check_budget(width, height, RBM_DEFAULT_MAX_PIXELS), RBM_ERROR_TOO_LARGE);
  // The limit is inclusive: a picture of exactly max_pixels passes. The 64-bit operand keeps the
  // product 4,294,836,225 from overflowing int.
  EXPECT_EQ(rbm_check_budget(width, height, std::uint64_t{65535} * 65535), RBM_OK);
  EXPECT_EQ(rbm_check_budget(9459, 9459, RBM_DEFAULT_MAX_PIXELS), RBM_OK);  // 89,472,681 pixels
  // One more column adds 9,459 pixels, 89,482,140 in all, so the default budget lies between this
  // size and the one above.
  EXPECT_EQ(rbm_check_budget(9460, 9459, RBM_DEFAULT_MAX_PIXELS), RBM_ERROR_TOO_LARGE);
  // No pixels fit even a budget of zero.
  EXPECT_EQ(rbm_check_budget(0, 65535, 0), RBM_OK);
}

TEST(CApiTest, ReadSizeNeedsTheWholeHeader) {
  // The four size bytes all differ, so swapped bytes or swapped fields would show; the height also
  // has its top bit set, which would reveal a signed read.
  const Bytes file = RbmFile(0x1234, 0xFEDC, {0x00});
  std::uint32_t width = 7, height = 7;
  for (std::size_t size = 0; size < RBM_HEADER_BYTES; ++size) {
    EXPECT_EQ(rbm_read_size(file.data(), size, &width, &height), RBM_ERROR_SHORT_HEADER) << size;
  }
  // With size 0 a null pointer counts as a short header; the same pointer with size 10, below, is
  // an invalid argument.
  EXPECT_EQ(rbm_read_size(nullptr, 0, &width, &height), RBM_ERROR_SHORT_HEADER);
  // The refused calls left the caller's variable as it was.
  EXPECT_EQ(width, 7u);
  ASSERT_EQ(rbm_read_size(file.data(), RBM_HEADER_BYTES, &width, &height), RBM_OK);
  EXPECT_EQ(width, 0x1234u);
  EXPECT_EQ(height, 0xFEDCu);
  EXPECT_EQ(rbm_read_size(nullptr, 10, &width, &height), RBM_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rbm_read_size(file.data(), 10, nullptr, &height), RBM_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rbm_read_size(file.data(), 10, &width, nullptr), RBM_ERROR_INVALID_ARGUMENT);
}

// Odd and even widths, one row and one column, in both layouts, with rows packed, padded to four
// bytes and far apart.
TEST(CApiTest, DecodeGivesEveryLayoutAndStride) {
  // A fixed seed repeats the same random sequence in each run, so a failure can be reproduced.
  std::mt19937 rng(10);
  struct Case {
    std::uint16_t width, height;
  };
  for (const Case size :
       {Case{1, 1}, Case{5, 3}, Case{4, 4}, Case{7, 1}, Case{1, 9}, Case{33, 20}}) {
    const Bytes file = RbmFile(size.width, size.height, rbm::test::RandomStream(rng, 400, 50));
    const std::size_t row_bytes = std::size_t{size.width} * 3;
    for (const rbm_layout layout : {RBM_BGR_BOTTOM_UP, RBM_RGB_TOP_DOWN}) {
      // For width 7 the strides are 21, 24, 22 and 50. At width 4 the packed row of 12 bytes is
      // already a multiple of four, so the first two coincide.
      for (const std::size_t stride :
           {row_bytes, (row_bytes + 3) / 4 * 4, row_bytes + 1, row_bytes + 29}) {
        const Bytes expected = Expected(file, layout, stride);
        // The buffer has exactly the minimum size, so the decoder must not ask for a gap after the
        // last row.
        Bytes pixels(expected.size(), 0xEE);
        ASSERT_EQ(
            rbm_decode(file.data(), file.size(), layout, pixels.data(), stride, pixels.size()),
            RBM_OK);
        EXPECT_EQ(Rows(pixels, row_bytes, stride), Rows(expected, row_bytes, stride))
            << size.width << " x " << size.height << ", layout " << layout << ", stride " << stride;
      }
    }
  }
}

// The stream may end anywhere, even inside a token: the rest of the picture is black.
TEST(CApiTest, DecodeOfEveryCutOfTheFileMatchesReference) {
  std::mt19937 rng(11);
  const Bytes file = RbmFile(5, 4, rbm::test::RandomStream(rng, 30, 40));
  // The first cut is the header alone, an empty stream; the last is the whole file.
  for (std::size_t size = RBM_HEADER_BYTES; size <= file.size(); ++size) {
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    const Bytes expected = Expected(cut, RBM_RGB_TOP_DOWN, 16);
    Bytes pixels(expected.size());
    ASSERT_EQ(
        rbm_decode(cut.data(), cut.size(), RBM_RGB_TOP_DOWN, pixels.data(), 16, pixels.size()),
        RBM_OK);
    EXPECT_EQ(Rows(pixels, 15, 16), Rows(expected, 15, 16)) << "cut at " << size;
  }
}

TEST(CApiTest, DecodeRefusesBadArgumentsAndWritesNothing) {
  const Bytes file = RbmFile(5, 3, Bytes(100, 0x00));
  const std::size_t needed = 2 * 16 + 15;
  Bytes pixels(needed, 0xEE);
  const auto decode = [&](rbm_layout layout, std::size_t stride, std::size_t size) {
    return rbm_decode(file.data(), file.size(), layout, pixels.data(), stride, size);
  };
  EXPECT_EQ(decode(RBM_BGR_BOTTOM_UP, 16, needed - 1), RBM_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(decode(RBM_BGR_BOTTOM_UP, 14, needed), RBM_ERROR_INVALID_ARGUMENT);
  // Computed without an overflow check, 2 * (SIZE_MAX / 2) + 15 wraps round to 13, which would
  // seem to fit in the 47 bytes.
  EXPECT_EQ(decode(RBM_BGR_BOTTOM_UP, SIZE_MAX / 2, needed), RBM_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(decode(static_cast<rbm_layout>(2), 16, needed), RBM_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rbm_decode(file.data(), file.size(), RBM_BGR_BOTTOM_UP, nullptr, 16, needed),
            RBM_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rbm_decode(nullptr, file.size(), RBM_BGR_BOTTOM_UP, pixels.data(), 16, needed),
            RBM_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rbm_decode(file.data(), 9, RBM_BGR_BOTTOM_UP, pixels.data(), 16, needed),
            RBM_ERROR_SHORT_HEADER);
  // All the refused calls share this buffer, so one look at the end covers them.
  EXPECT_EQ(pixels, Bytes(needed, 0xEE));
}

TEST(CApiTest, PictureWithoutPixelsNeedsNoBuffer) {
  for (const Bytes& file : {RbmFile(0, 5, {0x00, 1, 2, 3}), RbmFile(5, 0, {0x00, 1, 2, 3})}) {
    EXPECT_EQ(rbm_decode(file.data(), file.size(), RBM_RGB_TOP_DOWN, nullptr, 15, 0), RBM_OK);
  }
}

// The stream in pieces of 1 to 7 bytes, the output a row at a time, as a viewer takes it.
TEST(CApiTest, StreamDecoderInPiecesMatchesReference) {
  std::mt19937 rng(12);
  const Bytes stream = rbm::test::RandomStream(rng, 300, 60);
  // The half stream and the single byte can run out before the picture is full, which leaves the
  // rest to the finish loop.
  for (const std::size_t stream_bytes : {stream.size(), stream.size() / 2, std::size_t{1}}) {
    const std::size_t row_bytes = 7 * 3, rows = 9;
    const Bytes expected =
        rbm::test::ReferenceDecode(std::span(stream).first(stream_bytes), row_bytes * rows);
    rbm_stream_decoder* decoder = rbm_stream_decoder_new(7, 9);
    ASSERT_NE(decoder, nullptr);
    Bytes image, row(row_bytes);
    std::size_t filled = 0, fed = 0;
    while (fed < stream_bytes && rbm_stream_decoder_remaining(decoder) != 0) {
      const std::size_t piece = std::min<std::size_t>(1 + rng() % 7, stream_bytes - fed);
      std::size_t consumed = 0, produced = 0;
      // The output space is what is left of the current row, never zero because a full row resets
      // filled. When the row fills up, the decoder may take only part of the piece.
      ASSERT_EQ(rbm_stream_decoder_decode(decoder, stream.data() + fed, piece, &consumed,
                                          row.data() + filled, row_bytes - filled, &produced),
                RBM_OK);
      // Advances by what was taken, not by the piece offered, so the remaining bytes are offered
      // again on the next pass.
      fed += consumed;
      filled += produced;
      if (filled == row_bytes) {
        image.insert(image.end(), row.begin(), row.end());
        filled = 0;
      }
    }
    // Here the stream is used up; finish supplies the missing pixels. A row begun in the loop
    // above is completed first, since filled carries over.
    while (rbm_stream_decoder_remaining(decoder) != 0) {
      std::size_t produced = 0;
      ASSERT_EQ(
          rbm_stream_decoder_finish(decoder, row.data() + filled, row_bytes - filled, &produced),
          RBM_OK);
      filled += produced;
      if (filled == row_bytes) {
        image.insert(image.end(), row.begin(), row.end());
        filled = 0;
      }
    }
    EXPECT_EQ(image, expected) << stream_bytes << " stream bytes";
    rbm_stream_decoder_free(decoder);
  }
}

TEST(CApiTest, StreamDecoderRefusesCallsOutOfOrder) {
  rbm_stream_decoder* decoder = rbm_stream_decoder_new(2, 2);
  ASSERT_NE(decoder, nullptr);
  const std::uint8_t in[4] = {};
  std::uint8_t out[12];
  std::size_t consumed = 0, produced = 0;
  EXPECT_EQ(rbm_stream_decoder_decode(nullptr, in, 4, &consumed, out, 12, &produced),
            RBM_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rbm_stream_decoder_decode(decoder, nullptr, 4, &consumed, out, 12, &produced),
            RBM_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rbm_stream_decoder_decode(decoder, in, 4, &consumed, nullptr, 12, &produced),
            RBM_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(rbm_stream_decoder_decode(decoder, in, 4, nullptr, out, 12, &produced),
            RBM_ERROR_INVALID_ARGUMENT);
  // The refused calls used up nothing: all 2 * 2 * 3 = 12 bytes are still to come.
  EXPECT_EQ(rbm_stream_decoder_remaining(decoder), 12u);
  ASSERT_EQ(rbm_stream_decoder_finish(decoder, out, 5, &produced), RBM_OK);
  EXPECT_EQ(produced, 5u);
  // Once finish has been called the decoder takes no more input, although 7 bytes are still due.
  EXPECT_EQ(rbm_stream_decoder_decode(decoder, in, 4, &consumed, out, 12, &produced),
            RBM_ERROR_INVALID_ARGUMENT);
  // Finish may be called repeatedly and stops at the end of the picture: 12 bytes are offered, 12
  // - 5 = 7 are written.
  ASSERT_EQ(rbm_stream_decoder_finish(decoder, out, 12, &produced), RBM_OK);
  EXPECT_EQ(produced, 7u);
  EXPECT_EQ(rbm_stream_decoder_remaining(decoder), 0u);
  EXPECT_EQ(rbm_stream_decoder_remaining(nullptr), 0u);
  rbm_stream_decoder_free(decoder);
  // Freeing null must do nothing, as with free.
  rbm_stream_decoder_free(nullptr);
}

}  // namespace
