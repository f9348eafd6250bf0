// png_write_check DIR: writes one picture as DIR/picture.ppm (RGB, top row first) and as PNG files
// DIR/level-L-threads-T.png through the PNG writer, for png_under_wine.sh to check on the host.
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

  const std::string header =
      "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  std::vector<std::uint8_t> ppm(header.begin(), header.end());
  for (std::uint32_t y = kHeight; y-- > 0;) {  // the image is stored bottom row first
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint8_t* pixel = &bgr[(std::size_t{y} * kWidth + x) * 3];
      ppm.insert(ppm.end(), {pixel[2], pixel[1], pixel[0]});
    }
  }
  if (!WriteFile(dir + "/picture.ppm", ppm)) return 1;

  for (const int level :
       {rbm::kFastestPngLevel, 2, 5, rbm::kDefaultPngLevel, rbm::kSmallestPngLevel}) {
    for (const unsigned threads : {1u, 4u}) {
      std::vector<std::uint8_t> png;
      rbm::WritePng({kWidth, kHeight, bgr}, {level, threads},
                    [&](std::span<const std::uint8_t> bytes) {
                      png.insert(png.end(), bytes.begin(), bytes.end());
                    });
      const std::string name =
          "level-" + std::to_string(level) + "-threads-" + std::to_string(threads) + ".png";
      if (!WriteFile(dir + "/" + name, png)) return 1;
    }
  }
  return 0;
}
