// The BMP file written while the stream is still arriving, compared with the one made from the
// whole image in memory, for streams cut into pieces of every kind of size.
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "convert.h"
#include "rbm/bmp.h"
#include "rbm/rbm.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands out the stream `piece` bytes at a time, whatever the reader asks for.
class PieceByPiece final : public rbm2bmp::ByteSource {
 public:
  PieceByPiece(const Bytes& stream, std::size_t piece) : rest_(stream), piece_(piece) {}
  std::size_t Read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), piece_, rest_.size()});
    std::copy_n(rest_.begin(), n, buffer.begin());
    rest_ = rest_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> rest_;
  std::size_t piece_;
};

class Collected final : public rbm2bmp::ByteSink {
 public:
  void Write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  Bytes bytes_;
};

Bytes WholeImageBmp(const Bytes& stream, const rbm::BmpLayout& layout) {
  const auto headers = rbm::BmpHeaders(layout);
  Bytes pixels(layout.pixel_bytes);
  rbm::DecodeRbm(stream, std::span(pixels).first(rbm::ImageBytes(layout.size)));
  rbm::PadRowsInPlace(pixels, layout);
  Bytes bmp(headers.begin(), headers.end());
  bmp.insert(bmp.end(), pixels.begin(), pixels.end());
  return bmp;
}

// Random bytes are a valid stream: about half the tokens are copies, many of them reaching
// before the image start, others far back across pieces of input and output.
Bytes RandomStream(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes stream(size);
  for (std::uint8_t& byte : stream) byte = static_cast<std::uint8_t>(random());
  return stream;
}

TEST(WriteBmpTest, MatchesTheWholeImageConversion) {
  struct Case {
    rbm::ImageSize size;
    std::size_t stream_bytes;  // fewer than the image needs leaves the rest black
  };
  const Case cases[] = {
      {{0, 7}, 100},
      {{7, 0}, 100},
      {{1, 1}, 0},
      {{1, 1}, 2},
      {{3, 5}, 1000},
      {{5, 3}, 20},
      {{8, 8}, 1000},
      // Padded rows (stride 904), with the stream reaching the end or not.
      {{301, 300}, 400000},
      {{301, 300}, 90000},
      // Rows of 196,605 bytes.
      {{65535, 2}, 500000},
      // More than one output block of 256 KiB (the first holds the 54 header bytes): rows without
      // padding; a padded row cut by the end of a block; padding cut by it (256 KiB - 54 is 10 past
      // a multiple of the stride of 12, one past the row's 9 pixel bytes).
      {{1024, 400}, 400000},
      {{1001, 400}, 400000},
      {{3, 100000}, 400000},
  };
  // One set of buffers for all, as in a batch: what a file leaves in them never shows in the next.
  rbm2bmp::ConversionBuffers buffers;
  for (const Case& c : cases) {
    const rbm::BmpLayout layout = *rbm::PlanBmp(c.size);
    const Bytes stream = RandomStream(c.stream_bytes, c.size.width * 31 + c.size.height);
    const Bytes expected = WholeImageBmp(stream, layout);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                    std::size_t{4096}, c.stream_bytes + 1}) {
      PieceByPiece source(stream, piece);
      Collected bmp;
      rbm2bmp::WriteBmp(source, layout, bmp, buffers);
      ASSERT_EQ(bmp.bytes_, expected) << c.size.width << " x " << c.size.height << ", "
                                      << c.stream_bytes << " stream bytes in pieces of " << piece;
    }
  }
}

// The blocks are written on a thread of their own: what a write throws comes out of WriteBmp, and
// no block is written after the one that failed.
TEST(WriteBmpTest, AFailedWriteStopsTheConversion) {
  class FailsOnSecondWrite final : public rbm2bmp::ByteSink {
   public:
    void Write(std::span<const std::uint8_t>) override {
      if (++writes_ == 2) throw std::runtime_error("disk full");
    }
    int writes_ = 0;
  };
  const rbm::BmpLayout layout = *rbm::PlanBmp({1024, 400});  // five blocks
  const Bytes stream = RandomStream(400000, 7);
  PieceByPiece source(stream, 4096);
  FailsOnSecondWrite bmp;
  rbm2bmp::ConversionBuffers buffers;
  EXPECT_THROW(rbm2bmp::WriteBmp(source, layout, bmp, buffers), std::runtime_error);
  EXPECT_EQ(bmp.writes_, 2);
}

}  // namespace
