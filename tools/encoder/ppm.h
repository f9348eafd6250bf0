// ppm.h - reads the binary PPM files (P6, maxval 255) that ImageMagick writes, for test and
// benchmark inputs made from real images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rbm/rbm.h"

namespace rbm::encoder {

struct Image {
  ImageSize size;
  std::vector<std::uint8_t>
      pixels;  // blue, green, red; bottom row first, as RBM and BMP store them
};

std::optional<Image> ReadPpm(const std::string& path);

}  // namespace rbm::encoder
