// Differential fuzzer over every front end of the decoder: every input is decoded by the
// reference decoder, by DecodeRbm, by the C API (its stream decoder in pieces, and rbm_decode into
// a layout and stride), by the core's row decoder in pieces into any layout, and, where gdk-pixbuf
// is built, by the loader in pieces; any difference stops the run.
//
//   byte 0-1: image size in pixels (LE, low 14 bits: up to 16383 pixels, beyond the copy window),
//             at most 8 per stream byte and 8 more: no stream fills more, and the rest is black
//   byte 2:   input piece size (1-128; times 97 when the top bit is set)
//   byte 3:   output piece size for the stream decoder (1-128; times 331 when the top bit is set)
//   byte 4:   the layout: bits 0-2 pixel and row order (of six), bits 3-4 the padding after each
//             row, bits 5-6 the width (the height is what the pixels make of it), bit 7 a loader
//             asked for a smaller size
//   rest:     the compressed stream
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/reference_decoder.h"
#include "core/reference_layout.h"
#include "librbm.h"
#include "rbm/rbm.h"
#include "rbm/rows.h"

#ifdef RBM_FUZZ_GDK_PIXBUF
#include "gdk-pixbuf/loader_driver.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kUntouched = 0xEE;  // shows bytes not set

std::size_t PieceSize(std::uint8_t byte, std::size_t scale) {
  return (1 + (byte & 0x7Fu)) * ((byte & 0x80) ? scale : 1);
}

void Expect(bool same) {
  if (!same) std::abort();
}

// Pieces of `size` bytes of `bytes`, each a copy as large as the piece, so that a read past its
// end is caught.
template <class Take>
void InPieces(std::span<const std::uint8_t> bytes, std::size_t size, Take take) {
  while (!bytes.empty()) {
    const Bytes piece(bytes.begin(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())));
    bytes = bytes.subspan(piece.size());
    take(std::span<const std::uint8_t>(piece));
  }
}

Bytes StreamDecoderInPieces(std::span<const std::uint8_t> stream, rbm::ImageSize size,
                            std::size_t in_piece, std::size_t out_piece) {
  rbm_stream_decoder* decoder = rbm_stream_decoder_new(size.width, size.height);
  Bytes image;
  Bytes out(out_piece);
  const auto take = [&](std::size_t produced) {
    image.insert(image.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced));
  };
  InPieces(stream, in_piece, [&](std::span<const std::uint8_t> piece) {
    while (!piece.empty() && rbm_stream_decoder_remaining(decoder) != 0) {
      std::size_t consumed = 0, produced = 0;
      Expect(rbm_stream_decoder_decode(decoder, piece.data(), piece.size(), &consumed, out.data(),
                                       out.size(), &produced) == RBM_OK);
      piece = piece.subspan(consumed);
      take(produced);
    }
  });
  while (rbm_stream_decoder_remaining(decoder) != 0) {
    std::size_t produced = 0;
    Expect(rbm_stream_decoder_finish(decoder, out.data(), out.size(), &produced) == RBM_OK);
    take(produced);
  }
  rbm_stream_decoder_free(decoder);
  return image;
}

Bytes RbmFile(rbm::ImageSize size, std::span<const std::uint8_t> stream) {
  Bytes file(rbm::kRbmHeaderBytes + stream.size(), 0);
  file[6] = static_cast<std::uint8_t>(size.width);
  file[7] = static_cast<std::uint8_t>(size.width >> 8);
  file[8] = static_cast<std::uint8_t>(size.height);
  file[9] = static_cast<std::uint8_t>(size.height >> 8);
  std::copy(stream.begin(), stream.end(), file.begin() + rbm::kRbmHeaderBytes);
  return file;
}

// rbm_decode in its two layouts: the rows as the reference has them, the bytes between untouched.
void CheckCApiDecode(const Bytes& file, rbm::ImageSize size, const Bytes& expected_bgr, bool rgb,
                     std::size_t padding) {
  const rbm::RowLayout layout =
      rgb ? rbm::RowLayout{rbm::PixelOrder::kRgb, rbm::RowOrder::kTopDown, size.width * 3 + padding}
          : rbm::RowLayout{rbm::PixelOrder::kBgr, rbm::RowOrder::kBottomUp,
                           size.width * 3 + padding};
  Bytes pixels(*rbm::LayoutBytes(size, layout), kUntouched);
  Expect(rbm_decode(file.data(), file.size(), rgb ? RBM_RGB_TOP_DOWN : RBM_BGR_BOTTOM_UP,
                    pixels.data(), layout.stride, pixels.size()) == RBM_OK);
  Expect(pixels == rbm::test::ReferenceLayout(expected_bgr, size, layout, kUntouched));
}

// The row decoder in pieces into any layout, each row reported once, in order.
void CheckRowDecoder(std::span<const std::uint8_t> stream, rbm::ImageSize size,
                     const rbm::RowLayout& layout, std::size_t in_piece,
                     const Bytes& expected_bgr) {
  Bytes pixels(*rbm::LayoutBytes(size, layout), kUntouched);
  rbm::RowDecoder rows(size, layout, pixels);
  std::uint32_t next_row = 0;
  auto row_done = [&](std::uint32_t row) { Expect(row == next_row++); };
  InPieces(stream, in_piece, [&](std::span<const std::uint8_t> piece) {
    const std::size_t used = rows.Decode(piece, row_done);
    Expect(used == piece.size() || rows.RowsDone() == size.height);
  });
  rows.Finish(rbm::UnreachedRows::kBlacken, row_done);
  Expect(next_row == size.height);
  Expect(pixels == rbm::test::ReferenceLayout(expected_bgr, size, layout, kUntouched));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::span<const std::uint8_t> stream(data + 5, size - 5);
  const std::size_t pixels =
      std::min((data[0] | std::size_t{data[1]} << 8) & 0x3FFF, 8 * stream.size() + 8);
  const std::size_t in_piece = PieceSize(data[2], 97);
  const std::uint8_t layout_byte = data[4];

  // The whole image, as one row of pixels.
  const std::size_t image_bytes = pixels * rbm::kBytesPerPixel;
  const Bytes expected = rbm::test::ReferenceDecode(stream, image_bytes);
  Bytes image(image_bytes, kUntouched);  // exactly as large, so that a write past it is caught
  rbm::DecodeRbm(stream, image);
  Expect(image == expected);
  Expect(StreamDecoderInPieces(stream, {static_cast<std::uint32_t>(pixels), 1}, in_piece,
                               PieceSize(data[3], 331)) == expected);

  // The same pixels as a picture of rows, in the layout the input asks for.
  constexpr std::array<std::uint32_t, 4> kWidths = {64, 1, 5, 4097};  // 4097: rows span blocks
  constexpr std::array<std::size_t, 4> kPaddings = {0, 1, 4, 29};
  const std::uint32_t width =
      std::min(kWidths[(layout_byte >> 5) & 3],
               std::max<std::uint32_t>(1, static_cast<std::uint32_t>(pixels)));
  const rbm::ImageSize picture{width, static_cast<std::uint32_t>(pixels / width)};
  if (picture.height == 0) return 0;
  const Bytes picture_bgr(expected.begin(),
                          expected.begin() + static_cast<std::ptrdiff_t>(rbm::ImageBytes(picture)));
  const Bytes file = RbmFile(picture, stream);
  const std::size_t padding = kPaddings[(layout_byte >> 3) & 3];
  const unsigned order = (layout_byte & 7u) % 6;
  CheckCApiDecode(file, picture, picture_bgr, order % 2 == 1, padding);
  const auto pixel_order = static_cast<rbm::PixelOrder>(order / 2);
  const rbm::RowLayout layout{pixel_order,
                              order % 2 == 1 ? rbm::RowOrder::kTopDown : rbm::RowOrder::kBottomUp,
                              picture.width * rbm::BytesPerPixel(pixel_order) + padding};
  CheckRowDecoder(stream, picture, layout, in_piece, picture_bgr);
#ifdef RBM_FUZZ_GDK_PIXBUF
  const bool smaller = (layout_byte & 0x80) != 0;
  const rbm::ImageSize asked =
      smaller ? rbm::ImageSize{(picture.width + 1) / 2, (picture.height + 1) / 2} : picture;
  Expect(rbm::test::LoadInPieces(file, asked, in_piece) ==
         rbm::test::LoaderExpects(picture_bgr, picture, asked));
#endif
  return 0;
}
