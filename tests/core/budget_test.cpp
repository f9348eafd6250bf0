// The memory-budget rule: how much a stream can fill, how much it does fill, and the verdict.
#include "rbm/budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/random_stream.h"
#include "rbm/stream_decoder.h"
#include "token_writer.h"

namespace rbm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The densest stream there is: copies of 16 pixels only, cut to `length` bytes.
Bytes LongestCopies(std::size_t length) {
  encoder::TokenWriter writer;
  while (writer.bytes().size() < length) writer.Copy(16, 1);
  Bytes stream = writer.Take();
  stream.resize(length);
  return stream;
}

TEST(MaxFilledBytes, CountsWholeCopyTokensOfPartialGroups) {
  struct Case {
    std::uint64_t stream_bytes, filled;
  };
  for (const Case c : {Case{0, 0},
                       {1, 0},
                       {2, 0},
                       {3, 48},
                       {4, 48},
                       {5, 96},
                       {16, 336},
                       {17, 384},
                       {18, 384},
                       {19, 384},
                       {20, 432},
                       {34, 768}}) {
    EXPECT_EQ(MaxFilledBytes(c.stream_bytes), c.filled) << c.stream_bytes << " stream bytes";
  }
}

TEST(MaxFilledBytes, SaturatesInsteadOfOverflowing) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(MaxFilledBytes(kMax), kMax);
  EXPECT_EQ(MaxFilledBytes(kMax / 384 * 17), kMax);
  EXPECT_LT(MaxFilledBytes(kMax / 384 * 17 - 34), kMax);
}

TEST(MaxFilledBytes, IsReachedAndNeverExceeded) {
  constexpr std::uint64_t kLargeImage = 1 << 20;
  for (std::size_t length = 0; length <= 40; ++length) {
    EXPECT_EQ(FilledBytes(LongestCopies(length), kLargeImage), MaxFilledBytes(length)) << length;
  }
  std::mt19937 rng(16);
  for (int i = 0; i < 200; ++i) {
    const Bytes stream = test::RandomStream(rng, rng() % 100, 90);
    EXPECT_LE(FilledBytes(stream, kLargeImage), MaxFilledBytes(stream.size()));
  }
}

// FilledBytes is what the decoder writes before the black rest: the output a StreamDecoder gives
// for the whole stream before it is told that the stream has ended.
TEST(FilledBytes, IsWhatTheDecoderWritesBeforeTheBlackRest) {
  std::mt19937 rng(15);
  for (int i = 0; i < 300; ++i) {
    Bytes stream = test::RandomStream(rng, 1 + rng() % 60, 50);
    stream.resize(rng() % (stream.size() + 1));  // cut anywhere, inside a token too
    const std::uint64_t image_bytes = 3 * (rng() % 400);
    StreamDecoder decoder(image_bytes);
    Bytes out(image_bytes);
    EXPECT_EQ(FilledBytes(stream, image_bytes), decoder.Decode(stream, out).produced)
        << "stream of " << stream.size() << " bytes, image of " << image_bytes;
  }
}

TEST(FitsBudget, TenByteFileOfTheLargestSize) {
  constexpr ImageSize kLargest{65535, 65535};
  EXPECT_FALSE(FitsBudget(kLargest, 0, BlackRest::kHeld));
  EXPECT_EQ(HeldPixels(kLargest, 0, BlackRest::kFree), 0u);
  EXPECT_TRUE(FitsBudget(kLargest, 0, BlackRest::kFree));
  // A stream that could fill the whole picture is held in full either way.
  EXPECT_FALSE(FitsBudget(kLargest, std::uint64_t{1} << 32, BlackRest::kFree));
}

TEST(FitsBudget, TheBudgetItselfFits) {
  constexpr ImageSize kSize{1000, 1000};
  EXPECT_TRUE(FitsBudget(kSize, 0, BlackRest::kHeld, 1'000'000));
  EXPECT_FALSE(FitsBudget(kSize, 0, BlackRest::kHeld, 999'999));
  // 17 bytes fill 128 pixels at most.
  EXPECT_TRUE(FitsBudget(kSize, 17, BlackRest::kFree, 128));
  EXPECT_FALSE(FitsBudget(kSize, 17, BlackRest::kFree, 127));
  EXPECT_TRUE(FitsBudget({9459, 9459}, 0, BlackRest::kHeld));  // 89,472,681 pixels
  EXPECT_FALSE(FitsBudget({9460, 9459}, 0, BlackRest::kHeld));
}

}  // namespace
}  // namespace rbm
