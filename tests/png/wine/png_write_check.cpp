// png_write_check DIR: writes two pictures, each as DIR/NAME.ppm (RGB, top row first) and as PNG
// files DIR/NAME-level-L-threads-T.png through the PNG writer, for png_under_wine.sh to check on
// the host: "picture" (many colours: an RGB file) and "palette" (11 colours: a palette file of
// 4-bit indices, its rows ending within a byte).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rbm/png.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// Writes the picture `bgr` (bottom row first, as decoded) as NAME.ppm and its PNG files.
bool WritePictures(const std::string& dir, const std::string& name, std::uint32_t width,
                   std::uint32_t height, const std::vector<std::uint8_t>& bgr) {
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<std::uint8_t> ppm(header.begin(), header.end());
  for (std::uint32_t y = height; y-- > 0;) {  // the image is stored bottom row first
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* pixel = &bgr[(std::size_t{y} * width + x) * 3];
      ppm.insert(ppm.end(), {pixel[2], pixel[1], pixel[0]});
    }
  }
  if (!WriteFile(dir + "/" + name + ".ppm", ppm)) return false;

  for (const int level :
       {rbm::kFastestPngLevel, 2, 5, rbm::kDefaultPngLevel, rbm::kSmallestPngLevel}) {
    for (const unsigned threads : {1u, 4u}) {
      std::vector<std::uint8_t> png;
      rbm::WritePng({width, height, bgr}, {level, threads},
                    [&](std::span<const std::uint8_t> bytes) {
                      png.insert(png.end(), bytes.begin(), bytes.end());
                    });
      const std::string file =
          name + "-level-" + std::to_string(level) + "-threads-" + std::to_string(threads) + ".png";
      if (!WriteFile(dir + "/" + file, png)) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: png_write_check DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Five pieces of rows: gradients, flat stretches and noise, so that every filter is taken.
  constexpr std::uint32_t kWidth = 1500, kHeight = 1000;
  std::vector<std::uint8_t> bgr(std::size_t{kWidth} * kHeight * 3);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245 + 12345;
      for (std::uint32_t channel = 0; channel < 3; ++channel) {
        const std::uint32_t value = y % 3 == 0 ? (x / 100) * 40 : x * (channel + 1) + y;
        bgr[(std::size_t{y} * kWidth + x) * 3 + channel] =
            static_cast<std::uint8_t>(value + (y % 7 == 1 ? noise >> 28 : 0));
      }
    }
  }
  // Diagonal bands of 11 colours, 1499 pixels a row (5996 bits of indices), in several pieces.
  constexpr std::uint32_t kPaletteWidth = 1499, kPaletteHeight = 1500;
  std::vector<std::uint8_t> palette(std::size_t{kPaletteWidth} * kPaletteHeight * 3);
  for (std::uint32_t y = 0; y < kPaletteHeight; ++y) {
    for (std::uint32_t x = 0; x < kPaletteWidth; ++x) {
      const std::uint32_t colour = (x / 37 + y / 23) % 11;
      for (std::uint32_t channel = 0; channel < 3; ++channel) {
        palette[(std::size_t{y} * kPaletteWidth + x) * 3 + channel] =
            static_cast<std::uint8_t>(colour * (channel * 40 + 23));
      }
    }
  }
  const bool written = WritePictures(dir, "picture", kWidth, kHeight, bgr) &&
                       WritePictures(dir, "palette", kPaletteWidth, kPaletteHeight, palette);
  return written ? 0 : 1;
}
