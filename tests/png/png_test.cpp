// The PNG writer, over whichever deflate back end it is linked with (the tests run for each).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "rbm/png.h"
#include "test_pictures.h"

namespace rbm {
namespace {

struct Size {
  std::uint32_t width;
  std::uint32_t height;
};

TEST(WritePngTest, LibpngReadsThePixels) {
  const Size sizes[] = {
      {1, 1},      {1, 9}, {9, 1}, {2, 2}, {3, 5}, {7, 4},  // odd widths: rows of 21 bytes
      {1200, 700},                                          // 17 pieces
      {1, 300000},                                          // rows of 4 filtered bytes: ten pieces
      {65535, 2},  // the widest rows there are, one piece of its own each
  };
  for (const Size size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    const Picture picture = MakePicture(size.width, size.height);
    for (const int level : {kFastestPngLevel, kDefaultPngLevel, kSmallestPngLevel}) {
      SCOPED_TRACE(testing::Message() << "level " << level);
      const std::vector<std::uint8_t> file = Encode(picture, {level, 4});
      ASSERT_EQ(ReadThroughLibpng(file, picture), TopDownRgb(picture));
    }
  }
}

// Pictures of 256 colours or fewer make palette files, their indices in the fewest bits that hold
// the palette, in rows that end within a byte (widths 9 and 17); one more colour makes an RGB file.
TEST(WritePngTest, FewColoursMakeAPaletteFile) {
  struct Case {
    std::uint32_t colours;
    int bit_depth;
    int colour_type;
  };
  const Case cases[] = {{1, 1, 3},  {2, 1, 3},  {3, 2, 3},   {4, 2, 3},  {5, 4, 3},
                        {16, 4, 3}, {17, 8, 3}, {256, 8, 3}, {257, 8, 2}};
  const Size sizes[] = {{1, 300}, {9, 40}, {17, 19}, {1200, 700}};  // 1200 x 700: several pieces
  for (const Case c : cases) {
    for (const Size size : sizes) {
      SCOPED_TRACE(testing::Message()
                   << c.colours << " colours, " << size.width << " x " << size.height);
      const Picture picture = MakeFewColourPicture(size.width, size.height, c.colours);
      const std::vector<std::uint8_t> file = Encode(picture, {kDefaultPngLevel, 1});
      ASSERT_GT(file.size(), 26u);
      EXPECT_EQ(file[24], c.bit_depth);
      EXPECT_EQ(file[25], c.colour_type);
      EXPECT_EQ(ReadThroughLibpng(file, picture), TopDownRgb(picture));
      EXPECT_EQ(Encode(picture, {kDefaultPngLevel, 4}), file);
    }
  }
}

// At levels 7 to 9 the mostly-zero pieces are compressed at another level than the rest; the
// stream they make together is whole, whatever thread made which.
TEST(WritePngTest, PiecesOfBothKindsMakeOneStream) {
  const Picture picture = MakeBandedPicture(1200, 1000, 150);  // pieces of 62 rows
  for (const int level : {7, 8, 9}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const std::vector<std::uint8_t> file = Encode(picture, {level, 1});
    EXPECT_EQ(ReadThroughLibpng(file, picture), TopDownRgb(picture));
    EXPECT_EQ(Encode(picture, {level, 3}), file);
  }
}

// libpng stops reading before the end; the last chunk is always the same 12 bytes.
TEST(WritePngTest, EndsWithTheEndChunk) {
  const std::vector<std::uint8_t> file = Encode(MakePicture(3, 2), {});
  const std::vector<std::uint8_t> end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  ASSERT_GE(file.size(), end.size());
  EXPECT_EQ(std::vector<std::uint8_t>(file.end() - 12, file.end()), end);
}

// 1500 x 3000: 52 pieces, so that with few threads their slots are used over and over; 760 x 534:
// 10 pieces, fewer bytes each than a large picture's.
TEST(WritePngTest, TheFileIsTheSameOnAnyNumberOfThreads) {
  for (const Size size : {Size{1500, 3000}, Size{760, 534}}) {
    const Picture picture = MakePicture(size.width, size.height);
    const std::vector<std::uint8_t> one = Encode(picture, {kDefaultPngLevel, 1});
    for (const unsigned threads : {2u, 3u, 16u}) {
      EXPECT_EQ(Encode(picture, {kDefaultPngLevel, threads}), one)
          << size.width << " x " << size.height << ", " << threads << " threads";
    }
  }
}

// A stream that ends early leaves the rows above it black: given only the rows below, the writer
// makes the file of the whole picture with the rest black, and needs no memory for that rest.
// Their black counts among a palette's colours (16 and black need 8 bits; 256 and black, RGB).
TEST(WritePngTest, RowsThatAreNotGivenAreBlack) {
  const Picture pictures[] = {MakePicture(1200, 2000),  // 28 pieces
                              MakeFewColourPicture(1200, 2000, 16),
                              MakeFewColourPicture(1200, 2000, 256)};
  for (const Picture& picture : pictures) {
    const std::size_t row_bytes = std::size_t{picture.width} * 3;
    for (const std::uint32_t given : {0u, 1u, 1000u, 1999u}) {
      SCOPED_TRACE(testing::Message() << given << " rows given");
      Picture blackened = picture;
      std::fill(blackened.bgr_bottom_up.begin() + static_cast<std::ptrdiff_t>(given * row_bytes),
                blackened.bgr_bottom_up.end(), std::uint8_t{0});
      const std::vector<std::uint8_t> expected = Encode(blackened, {kDefaultPngLevel, 3});
      std::vector<std::uint8_t> file;
      WritePng({picture.width, picture.height,
                std::span(picture.bgr_bottom_up).first(given * row_bytes)},
               {kDefaultPngLevel, 3}, [&](std::span<const std::uint8_t> bytes) {
                 file.insert(file.end(), bytes.begin(), bytes.end());
               });
      EXPECT_EQ(file, expected);
    }
  }
}

// A write that fails, on the first call or in the middle while other threads are compressing,
// ends the call with its exception once those threads have stopped.
TEST(WritePngTest, AFailedWriteIsPassedOn) {
  struct Case {
    Size size;
    unsigned threads;
    int failing_call;
  };
  for (const Case c : {Case{{4, 4}, 1, 0}, Case{{2000, 2000}, 8, 6}, Case{{2000, 2000}, 1, 6}}) {
    const Picture picture = MakePicture(c.size.width, c.size.height);
    int calls = 0;
    EXPECT_THROW(WritePng(picture.Image(), {kDefaultPngLevel, c.threads},
                          [&](std::span<const std::uint8_t>) {
                            if (calls++ == c.failing_call) throw std::runtime_error("disk full");
                          }),
                 std::runtime_error)
        << c.threads << " threads, call " << c.failing_call;
  }
}

}  // namespace
}  // namespace rbm
