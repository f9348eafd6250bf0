// bmp.h - the 24-bit uncompressed BMP file that a decoded RBM image becomes.
//
//   auto layout = rbm::PlanBmp(size);                 // nullopt: too large for a BMP file
//   auto headers = rbm::BmpHeaders(*layout);          // 54 bytes: file header + info header
//   rbm::PadRowsInPlace(pixels, *layout);             // decoded rows -> BMP rows
//
// The file is a 14-byte BITMAPFILEHEADER, a 40-byte BITMAPINFOHEADER and the pixel rows, bottom row
// first (positive height). Every row is padded with zero bytes to a multiple of four bytes, as BMP
// readers expect; bfSize and biSizeImage count the padded rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rbm/rbm.h"

namespace rbm {

inline constexpr std::size_t kBmpHeaderBytes = 54;

struct BmpLayout {
  ImageSize size;
  std::uint32_t row_bytes = 0;    // width * 3: one decoded row
  std::uint32_t row_stride = 0;   // row_bytes rounded up to a multiple of four
  std::uint32_t pixel_bytes = 0;  // row_stride * height: biSizeImage
  std::uint32_t file_bytes = 0;   // pixel_bytes + 54: bfSize

  friend bool operator==(const BmpLayout&, const BmpLayout&) = default;
};

// The layout of the BMP file for an image of `size`, or nullopt when its size does not fit the
// 32-bit size fields of the BMP headers.
std::optional<BmpLayout> PlanBmp(ImageSize size);

std::array<std::uint8_t, kBmpHeaderBytes> BmpHeaders(const BmpLayout& layout);

// Turns `pixels`, whose first height * row_bytes bytes hold the decoded rows back to back, into
// padded BMP rows: row r moves to r * row_stride and its padding becomes zero. pixels.size() must
// be at least layout.pixel_bytes. Nothing moves when the width is a multiple of four.
void PadRowsInPlace(std::span<std::uint8_t> pixels, const BmpLayout& layout);

}  // namespace rbm
