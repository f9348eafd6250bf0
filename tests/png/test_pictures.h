// Pictures for the PNG writer's tests, and what a PNG reader of its own (libpng) makes of a file.
#pragma once

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "rbm/png.h"

namespace rbm {

struct Picture {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> bgr_bottom_up;

  PngImage Image() const { return {width, height, bgr_bottom_up}; }
};

// Smooth gradients with noise on some rows and flat stretches on others, so that every filter
// wins somewhere.
inline Picture MakePicture(std::uint32_t width, std::uint32_t height) {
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

// MakePicture's picture with black bands of `band` rows, every other band: its pieces are of both
// kinds, mostly zero bytes once filtered (the black ones, as a screenshot's) and not.
inline Picture MakeBandedPicture(std::uint32_t width, std::uint32_t height, std::uint32_t band) {
  Picture picture = MakePicture(width, height);
  const std::size_t row_bytes = std::size_t{width} * 3;
  for (std::uint32_t y = 0; y < height; ++y) {
    if (y / band % 2 == 0) {
      std::fill_n(picture.bgr_bottom_up.begin() + static_cast<std::ptrdiff_t>(y * row_bytes),
                  row_bytes, std::uint8_t{0});
    }
  }
  return picture;
}

// A picture of exactly `colours` colours (at most width * height of them; black is not among
// them), in runs of three pixels and changes of colour both.
inline Picture MakeFewColourPicture(std::uint32_t width, std::uint32_t height,
                                    std::uint32_t colours) {
  Picture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    const std::size_t colour = i < colours ? i : (i / 3 * 7) % colours;
    // an odd multiplier, modulo 2^24: distinct colours for distinct numbers
    const auto bgr = static_cast<std::uint32_t>((colour + 1) * 40503 & 0xFFFFFF);
    picture.bgr_bottom_up[i * 3] = static_cast<std::uint8_t>(bgr);
    picture.bgr_bottom_up[i * 3 + 1] = static_cast<std::uint8_t>(bgr >> 8);
    picture.bgr_bottom_up[i * 3 + 2] = static_cast<std::uint8_t>(bgr >> 16);
  }
  return picture;
}

inline std::vector<std::uint8_t> Encode(const Picture& picture, const PngOptions& options) {
  std::vector<std::uint8_t> file;
  WritePng(picture.Image(), options, [&](std::span<const std::uint8_t> bytes) {
    file.insert(file.end(), bytes.begin(), bytes.end());
  });
  return file;
}

// What libpng reads from `file` as RGB, top row first; fails the test on any error or warning.
inline std::vector<std::uint8_t> ReadThroughLibpng(const std::vector<std::uint8_t>& file,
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
inline std::vector<std::uint8_t> TopDownRgb(const Picture& picture) {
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

}  // namespace rbm
