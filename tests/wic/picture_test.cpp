/*
 * Checks how a file's size and declared dimensions decide whether it counts as a picture, how long
 * a stream can usefully be, and how rectangles are copied out of decoded pixels. The first two
 * groups work on sizes alone, with no file or decoder. The copy tests each build the same small
 * picture afresh, so no state passes between them and their order does not matter.
 */
#include "picture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "rbm/budget.h"

namespace rbm::wic {
namespace {

TEST(Judge, TakesFilesThatCanFillTheirPicture) {
  struct Case {
    const char* what;
    std::uint64_t file_bytes;
    ImageSize size;
    std::uint64_t max_pixels;
    Verdict verdict;
  };
  // Sizes are written as 10 header bytes plus the stream. Eight literals take 8 * 3 bytes and one
  // flag byte, hence 25. A thousand full copy groups reach 1000 * 128 = 128000 pixels, so the last
  // two rows differ only in the budget and show that the limit itself is still allowed.
  const Case cases[] = {
      {"shorter than the header", 9, {0, 0}, kDefaultMaxPixels, Verdict::kNotRbm},
      {"no pixels", 100, {0, 5}, kDefaultMaxPixels, Verdict::kNotRbm},
      {"no rows", 100, {5, 0}, kDefaultMaxPixels, Verdict::kNotRbm},
      {"10 bytes declaring 65535 x 65535", 10, {65535, 65535}, kDefaultMaxPixels, Verdict::kNotRbm},
      // One group of eight 16-pixel copies: 17 bytes fill 128 pixels, and no more.
      {"a stream that can just fill it", 10 + 17, {128, 1}, kDefaultMaxPixels, Verdict::kPicture},
      {"one pixel more than it can fill", 10 + 17, {129, 1}, kDefaultMaxPixels, Verdict::kNotRbm},
      {"a picture of literals", 10 + 25, {8, 1}, kDefaultMaxPixels, Verdict::kPicture},
      {"fillable, over the budget", 10 + 17 * 1000, {128000, 1}, 127999, Verdict::kTooLarge},
      {"fillable, at the budget", 10 + 17 * 1000, {128000, 1}, 128000, Verdict::kPicture},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Judge(c.file_bytes, c.size, c.max_pixels), c.verdict) << c.what;
  }
}

TEST(MostStreamBytesUsed, IsAStreamOfLiteralsOnly) {
  EXPECT_EQ(MostStreamBytesUsed({8, 1}), 8u * 3 + 1);
  // Nine pixels need a second flag byte for the ninth token: (9 + 7) / 8 = 2.
  EXPECT_EQ(MostStreamBytesUsed({3, 3}), 9u * 3 + 2);
  // The ull suffix keeps the expected value in 64 bits; the product is far beyond 32.
  EXPECT_EQ(MostStreamBytesUsed({65535, 65535}), 65535ull * 65535 * 3 + (65535ull * 65535 + 7) / 8);
}

// A 3 x 2 picture, top row first: pixels 4 5 6 over pixels 1 2 3, pixel n = n n n.
std::vector<std::uint8_t> Picture3x2() {
  std::vector<std::uint8_t> pixels;
  const std::uint8_t top_row_first[] = {4, 5, 6, 1, 2, 3};
  for (const std::uint8_t n : top_row_first) pixels.insert(pixels.end(), {n, n, n});
  return pixels;
}

TEST(CopyRect, GivesTheWholePicture) {
  const auto pixels = Picture3x2();
  std::vector<std::uint8_t> out(18);
  ASSERT_EQ(CopyRect(pixels, {3, 2}, {0, 0, 3, 2}, 9, out), CopyStatus::kCopied);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{4, 4, 4, 5, 5, 5, 6, 6, 6, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
}

TEST(CopyRect, LeavesTheBytesBetweenRowsAlone) {
  const auto pixels = Picture3x2();
  // Pixels 2..3 of both rows, a stride of 8: six bytes, two untouched, six; no room after.
  std::vector<std::uint8_t> out(14, 0xEE);
  ASSERT_EQ(CopyRect(pixels, {3, 2}, {1, 0, 2, 2}, 8, out), CopyStatus::kCopied);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{5, 5, 5, 6, 6, 6, 0xEE, 0xEE, 2, 2, 2, 3, 3, 3}));
}

TEST(CopyRect, RefusesWhatDoesNotFit) {
  const auto pixels = Picture3x2();
  struct Case {
    const char* what;
    Rect rect;
    std::uint32_t stride;
    std::size_t out_bytes;
    CopyStatus status;
  };
  // Rectangles are x, y, width, height. {2, 0, 2, 1} ends at column 4 of 3, though its stride and
  // buffer would do. The last row needs only its own pixels: 100 + 3 = 103 bytes. The empty
  // rectangle sits on the far corner and is accepted even with no stride and no buffer.
  const Case cases[] = {
      {"past the right edge", {2, 0, 2, 1}, 6, 6, CopyStatus::kBadRect},
      {"past the bottom", {0, 1, 1, 2}, 3, 6, CopyStatus::kBadRect},
      {"left of the picture", {-1, 0, 1, 1}, 3, 3, CopyStatus::kBadRect},
      {"a negative height", {0, 0, 1, -1}, 3, 3, CopyStatus::kBadRect},
      {"x + width beyond 32 bits", {INT_MAX, 0, INT_MAX, 1}, 3, 3, CopyStatus::kBadRect},
      {"a stride shorter than a row", {0, 0, 2, 1}, 5, 6, CopyStatus::kBadStride},
      {"a buffer short of one row", {0, 0, 2, 1}, 6, 5, CopyStatus::kBufferTooSmall},
      {"a buffer short of the last row", {0, 0, 1, 2}, 3, 5, CopyStatus::kBufferTooSmall},
      {"the last row without a whole stride", {0, 0, 1, 2}, 100, 103, CopyStatus::kCopied},
      {"an empty rectangle", {3, 2, 0, 0}, 0, 0, CopyStatus::kCopied},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(c.out_bytes);
    EXPECT_EQ(CopyRect(pixels, {3, 2}, c.rect, c.stride, out), c.status) << c.what;
  }
}

}  // namespace
}  // namespace rbm::wic
