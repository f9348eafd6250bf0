#include <png.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "rbm/png.h"

namespace rbm {
namespace {

struct Picture {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> bgr_bottom_up;
};

// Smooth gradients with noise on some rows and flat stretches on others, so that every filter
// wins somewhere.
Picture MakePicture(std::uint32_t width, std::uint32_t height) {
  Picture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  std::mt19937 rng(width * 7919 + height);
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned noise = y % 5 == 0 ? 1 : 1u << (y % 7);  // 1: no noise
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t channel = 0; channel < 3; ++channel) {
        const unsigned smooth = (x * (channel + 1) + y * (3 - channel)) / 3;
        picture.bgr_bottom_up[at++] = static_cast<std::uint8_t>(smooth + rng() % noise);
      }
    }
  }
  return picture;
}

std::vector<std::uint8_t> Encode(const Picture& picture, const PngOptions& options) {
  std::vector<std::uint8_t> file;
  WritePng({picture.width, picture.height, picture.bgr_bottom_up}, options,
           [&](std::span<const std::uint8_t> bytes) {
             file.insert(file.end(), bytes.begin(), bytes.end());
           });
  return file;
}

// What libpng reads from `file` as RGB, top row first; fails the test on any error or warning.
std::vector<std::uint8_t> ReadThroughLibpng(const std::vector<std::uint8_t>& file,
                                            const Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
  EXPECT_EQ(image.width, picture.width);
  EXPECT_EQ(image.height, picture.height);
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  EXPECT_EQ(image.warning_or_error, 0) << image.message;
  png_image_free(&image);
  return rgb;
}

// The picture as a PNG reader should see it: RGB, top row first.
std::vector<std::uint8_t> TopDownRgb(const Picture& picture) {
  const std::size_t row_bytes = std::size_t{picture.width} * 3;
  std::vector<std::uint8_t> rgb(picture.bgr_bottom_up.size());
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* bgr = &picture.bgr_bottom_up[(picture.height - 1 - y) * row_bytes];
    for (std::size_t i = 0; i < row_bytes; i += 3) {
      rgb[y * row_bytes + i] = bgr[i + 2];
      rgb[y * row_bytes + i + 1] = bgr[i + 1];
      rgb[y * row_bytes + i + 2] = bgr[i];
    }
  }
  return rgb;
}

struct Size {
  std::uint32_t width;
  std::uint32_t height;
};

TEST(WritePngTest, LibpngReadsThePixels) {
  const Size sizes[] = {
      {1, 1},      {1, 9}, {9, 1}, {2, 2}, {3, 5}, {7, 4},  // odd widths: rows of 21 bytes
      {1200, 700},  // three pieces, each one's dictionary from the rows before it
      {1, 300000},  // rows of 4 filtered bytes: two pieces, a dictionary of 8192 rows
      {65535, 2},   // the widest rows there are, one piece of its own each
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

// libpng stops reading before the end; the last chunk is always the same 12 bytes.
TEST(WritePngTest, EndsWithTheEndChunk) {
  const std::vector<std::uint8_t> file = Encode(MakePicture(3, 2), {});
  const std::vector<std::uint8_t> end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  ASSERT_GE(file.size(), end.size());
  EXPECT_EQ(std::vector<std::uint8_t>(file.end() - 12, file.end()), end);
}

TEST(WritePngTest, TheFileIsTheSameOnAnyNumberOfThreads) {
  const Picture picture = MakePicture(1500, 900);
  const std::vector<std::uint8_t> one = Encode(picture, {kDefaultPngLevel, 1});
  for (const unsigned threads : {2u, 3u, 16u}) {
    EXPECT_EQ(Encode(picture, {kDefaultPngLevel, threads}), one) << threads << " threads";
  }
}

TEST(WritePngTest, AFailedWriteIsPassedOn) {
  const Picture picture = MakePicture(4, 4);
  EXPECT_THROW(
      WritePng({picture.width, picture.height, picture.bgr_bottom_up}, {},
               [](std::span<const std::uint8_t>) { throw std::runtime_error("disk full"); }),
      std::runtime_error);
}

}  // namespace
}  // namespace rbm
