#include "rbm/bmp.h"

#include <cassert>
#include <limits>

#include "rbm/rows.h"

namespace rbm {
namespace {

void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

}  // namespace

std::optional<BmpLayout> PlanBmp(ImageSize size) {
  // width < 2^16, so the stride fits 32 bits; the product is taken in 64 bits before it is checked.
  const std::uint64_t row_bytes = std::uint64_t{size.width} * kBytesPerPixel;
  const std::uint64_t row_stride = (row_bytes + 3) / 4 * 4;
  const std::uint64_t pixel_bytes = row_stride * size.height;
  const std::uint64_t file_bytes = pixel_bytes + kBmpHeaderBytes;
  if (row_stride > std::numeric_limits<std::uint32_t>::max() ||
      file_bytes > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return BmpLayout{size, static_cast<std::uint32_t>(row_bytes),
                   static_cast<std::uint32_t>(row_stride), static_cast<std::uint32_t>(pixel_bytes),
                   static_cast<std::uint32_t>(file_bytes)};
}

std::array<std::uint8_t, kBmpHeaderBytes> BmpHeaders(const BmpLayout& layout) {
  std::array<std::uint8_t, kBmpHeaderBytes> h{};
  std::uint8_t* p = h.data();
  p[0] = 'B';
  p[1] = 'M';
  PutLe32(p + 2, layout.file_bytes);
  PutLe32(p + 10, kBmpHeaderBytes);  // bfOffBits: the pixels follow the headers directly
  PutLe32(p + 14, 40);               // biSize
  PutLe32(p + 18, layout.size.width);
  PutLe32(p + 22, layout.size.height);  // positive: bottom row first
  PutLe16(p + 26, 1);                   // biPlanes
  PutLe16(p + 28, 24);                  // biBitCount
  PutLe32(p + 34, layout.pixel_bytes);  // biSizeImage; compression, resolution, colours stay 0
  return h;
}

void PadRowsInPlace(std::span<std::uint8_t> pixels, const BmpLayout& layout) {
  assert(pixels.size() >= layout.pixel_bytes);
  SpreadRowsInPlace(pixels, layout.size, layout.row_stride);
}

}  // namespace rbm
