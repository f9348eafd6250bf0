/*
 * Reads a P6 header, then one row at a time, storing each at its mirrored height with its channels
 * reversed, which gives the pixel order EncodeRbmFile takes.
 */
#include "ppm.h"

#include <cstdio>
#include <memory>

namespace rbm::encoder {

std::optional<Image> ReadPpm(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             std::fclose);
  if (!file) return std::nullopt;
  unsigned width = 0;
  unsigned height = 0;
  unsigned maxval = 0;
  // The header ends with exactly one whitespace byte after maxval.
  if (std::fscanf(file.get(), "P6 %u %u %u", &width, &height, &maxval) != 3 || maxval != 255 ||
      std::fgetc(file.get()) == EOF || width > 0xFFFF || height > 0xFFFF) {
    return std::nullopt;
  }
  // Must precede the cast below, which would cut the size short: 65535 x 65535 pixels need about
  // 12.9 GB.
  if (ImageBytes({width, height}) > SIZE_MAX) return std::nullopt;  // beyond a 32-bit build
  Image image{{width, height},
              std::vector<std::uint8_t>(static_cast<std::size_t>(ImageBytes({width, height})))};
  const std::size_t row_bytes = std::size_t{width} * kBytesPerPixel;
  std::vector<std::uint8_t> row(row_bytes);
  for (std::size_t y = 0; y < height; ++y) {
    // Truncated pixel data fails here; at width 0 both counts are 0.
    if (std::fread(row.data(), 1, row_bytes, file.get()) != row_bytes) return std::nullopt;
    // With height 3, file row 0 lands at offset 2 * row_bytes and row 2 at 0.
    std::uint8_t* out = image.pixels.data() + (height - 1 - y) * row_bytes;
    for (std::size_t x = 0; x < row_bytes; x += kBytesPerPixel) {  // red, green, blue -> BGR
      out[x] = row[x + 2];
      out[x + 1] = row[x + 1];
      out[x + 2] = row[x];
    }
  }
  return image;
}

}  // namespace rbm::encoder
