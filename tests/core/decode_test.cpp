#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/reference_decoder.h"
#include "rbm/rbm.h"
#include "token_writer.h"

namespace rbm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Into a buffer of bytes that are not black, so that every black byte of the result is one the
// decoder wrote.
Bytes Decode(const Bytes& stream, std::size_t image_bytes) {
  Bytes image(image_bytes, 0xEE);
  DecodeRbm(stream, image);
  return image;
}

Bytes Repeat(const Bytes& pattern, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

struct DecodeCase {
  const char* name;
  Bytes stream;
  std::size_t image_bytes;
  Bytes expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ProducesExpectedPixels) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Decode(c.stream, c.image_bytes), c.expected);
  EXPECT_EQ(test::ReferenceDecode(c.stream, c.image_bytes), c.expected);
}

const Bytes kEightPixels = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                            13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeTest,
    testing::Values(
        // An empty stream (a file of exactly 10 bytes) leaves the image black.
        DecodeCase{"EmptyStream", {}, 12, Bytes(12, 0)},
        // A lone flag byte at the end: nothing after it, the image stays black.
        DecodeCase{"OnlyFlagByte", {0x00}, 6, Bytes(6, 0)},
        DecodeCase{"FlagByteLast", {0x00, 1, 2, 3, 0x00}, 9, {1, 2, 3, 0, 0, 0, 0, 0, 0}},
        // Flag 00: eight literal pixels, byte for byte.
        DecodeCase{"EightLiterals",
                   [] {
                     Bytes s{0x00};
                     s.insert(s.end(), kEightPixels.begin(), kEightPixels.end());
                     return s;
                   }(),
                   24, kEightPixels},
        // Flag 40: literal 01 02 03, then copy 02 00 (run 3, distance 1): the pixel four times.
        DecodeCase{
            "OverlappingCopyDistance1", {0x40, 1, 2, 3, 0x02, 0x00}, 12, Repeat({1, 2, 3}, 4)},
        // Two literals then copy 15 00 (run 6, distance 2): the pair repeated three more times.
        DecodeCase{"OverlappingCopyDistance2",
                   {0x20, 1, 2, 3, 4, 5, 6, 0x15, 0x00},
                   24,
                   Repeat({1, 2, 3, 4, 5, 6}, 4)},
        // Copy FF FF (run 16, distance 4096) at the image start reads the black history.
        DecodeCase{"LongestCopyAtStartIsBlack",
                   {0x80, 0xFF, 0xFF, 9, 9, 9},
                   51,
                   [] {
                     Bytes e(48, 0);
                     e.insert(e.end(), {9, 9, 9});
                     return e;
                   }()},
        // Copy 00 00 (run 1, distance 1) as the very first token repeats a black pixel.
        DecodeCase{"Distance1AtStartIsBlack", {0x80, 0x00, 0x00, 7, 7, 7}, 6, {0, 0, 0, 7, 7, 7}},
        // The image fills in the middle of a copy run: it stops at exactly 3 pixels, and the
        // literal after the copy is ignored.
        DecodeCase{"FullInMidRun", {0x40, 1, 2, 3, 0x0F, 0x00, 9, 9, 9}, 9, Repeat({1, 2, 3}, 3)},
        // Bytes after the image is full are ignored, even a whole further group.
        DecodeCase{"TrailingBytesIgnored", {0x00, 1, 2, 3, 4, 5, 6, 0x00, 7, 8, 9}, 3, {1, 2, 3}},
        // Width or height 0: nothing is written.
        DecodeCase{"ZeroSizedImage", {0x00, 1, 2, 3}, 0, {}},
        // A literal cut short by the end of the stream is dropped, and so is a copy token with
        // only its first byte.
        DecodeCase{"TruncatedLiteralDropped", {0x00, 1, 2, 3, 4, 5}, 6, {1, 2, 3, 0, 0, 0}},
        DecodeCase{"TruncatedCopyDropped", {0x40, 1, 2, 3, 0x00}, 6, {1, 2, 3, 0, 0, 0}},
        // A new flag byte is read after eight tokens: flag 00 (8 literals), then flag 80 with
        // copy 00 00 (distance 1) repeating the eighth pixel.
        DecodeCase{"SecondGroupFlagByte",
                   [] {
                     Bytes s{0x00};
                     s.insert(s.end(), kEightPixels.begin(), kEightPixels.end());
                     s.insert(s.end(), {0x80, 0x00, 0x00});
                     return s;
                   }(),
                   27,
                   [] {
                     Bytes e = kEightPixels;
                     e.insert(e.end(), {22, 23, 24});
                     return e;
                   }()}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

// copy token 80 80: run 1, distance 2057 pixels, so it copies the pixel that starts 6171 bytes
// back. Reading b0 or b1 as signed gives a wrong distance.
TEST(DecodeRbmTest, CopyTokenBytesAreUnsigned) {
  constexpr std::size_t kDistance = 2057;
  encoder::TokenWriter stream;
  Bytes expected;
  for (std::size_t pixel = 0; pixel < kDistance; ++pixel) {
    const auto lo = static_cast<std::uint8_t>(pixel);
    const auto hi = static_cast<std::uint8_t>(pixel >> 8);
    stream.Literal(lo, hi, 0x5A);
    expected.insert(expected.end(), {lo, hi, 0x5A});
  }
  stream.Copy(1, kDistance);  // the bytes 80 80
  expected.insert(expected.end(), expected.begin(), expected.begin() + 3);

  EXPECT_EQ(Decode(stream.bytes(), expected.size()), expected);
}

// Every run length against many distances, including those that overlap their own source and
// those that reach back before the image, compared with the reference decoder.
TEST(DecodeRbmTest, CopiesMatchReferenceForEveryRunAndManyDistances) {
  std::mt19937 rng(1);
  encoder::TokenWriter literals;  // eight random pixels for the copies to reach
  for (int pixel = 0; pixel < 8; ++pixel) {
    std::uint8_t bytes[3];
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(rng());
    literals.Literal(bytes);
  }
  for (unsigned run = 1; run <= kMaxCopyRun; ++run) {
    for (unsigned distance :
         {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 4095u, 4096u}) {
      const Bytes stream = encoder::TokenWriter(literals).Copy(run, distance).Take();
      const std::size_t image_bytes = (8 + run) * 3;
      EXPECT_EQ(Decode(stream, image_bytes), test::ReferenceDecode(stream, image_bytes))
          << "run " << run << ", distance " << distance;
    }
  }
}

// Random streams over random image sizes: whatever the bytes, both decoders agree.
TEST(DecodeRbmTest, RandomStreamsMatchReference) {
  std::mt19937 rng(2);
  for (int trial = 0; trial < 500; ++trial) {
    Bytes stream(rng() % 600);
    for (auto& b : stream) b = static_cast<std::uint8_t>(rng());
    const std::size_t image_bytes = (rng() % 400) * 3;
    ASSERT_EQ(Decode(stream, image_bytes), test::ReferenceDecode(stream, image_bytes))
        << "trial " << trial;
  }
}

TEST(ReadRbmSizeTest, ReadsLittleEndianFieldsAndTreatsMissingBytesAsZero) {
  const Bytes header = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x34, 0x12, 0xFF, 0xFF};
  EXPECT_EQ(ReadRbmSize(header), (ImageSize{0x1234, 0xFFFF}));
  EXPECT_EQ(ReadRbmSize(std::span(header).first(9)), (ImageSize{0x1234, 0xFF}));
  EXPECT_EQ(ReadRbmSize(std::span(header).first(7)), (ImageSize{0x34, 0}));
  EXPECT_EQ(ReadRbmSize({}), (ImageSize{0, 0}));
}

TEST(RbmStreamTest, IsEverythingAfterTheHeader) {
  const Bytes file = {0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 1, 2, 3};
  EXPECT_EQ(Bytes(RbmStream(file).begin(), RbmStream(file).end()), (Bytes{0x00, 1, 2, 3}));
  EXPECT_TRUE(RbmStream(std::span(file).first(10)).empty());
  EXPECT_TRUE(RbmStream(std::span(file).first(4)).empty());
}

// Every prefix of a small valid file decodes as the reference does: a stream cut anywhere,
// mid-token included, leaves the rest of the image black and reads nothing beyond its end.
TEST(DecodeRbmTest, EveryTruncatedPrefixMatchesReference) {
  const Bytes stream = {0x00, 1,    2,  3,  4,    5,    6,  7,  8,  9,    10,   11,
                        12,   13,   14, 15, 16,   17,   18, 19, 20, 21,   22,   23,
                        24,   0x5A, 1,  1,  0x10, 0x00, 2,  2,  2,  0x33, 0x00, 0xF0,
                        0x01, 3,    3,  3,  4,    4,    4,  5,  5,  5};
  const std::size_t image_bytes = 30 * 3;
  for (std::size_t n = 0; n <= stream.size(); ++n) {
    // A copy of the prefix on its own, so that ASan sees any read past it.
    const Bytes prefix(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(Decode(prefix, image_bytes), test::ReferenceDecode(prefix, image_bytes))
        << "prefix of " << n << " bytes";
  }
}

}  // namespace
}  // namespace rbm
