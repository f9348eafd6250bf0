// The reference decoder's pixels laid out as rbm/rows.h describes, one pixel at a time: what the
// row-layout step, the C API and the loader are held to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rbm/rows.h"

namespace rbm::test {

// `bgr` (stream order, the bottom row first) in `layout`; `between_rows` in the bytes between rows.
inline std::vector<std::uint8_t> ReferenceLayout(std::span<const std::uint8_t> bgr, ImageSize size,
                                                 const RowLayout& layout,
                                                 std::uint8_t between_rows) {
  std::vector<std::uint8_t> out(*LayoutBytes(size, layout), between_rows);
  const std::size_t pixel_bytes = BytesPerPixel(layout.pixels);
  for (std::size_t y = 0; y < size.height; ++y) {  // y: the row in the stream, bottom first
    const std::size_t row = layout.rows == RowOrder::kBottomUp ? y : size.height - 1 - y;
    for (std::size_t x = 0; x < size.width; ++x) {
      const std::uint8_t* from = &bgr[(y * size.width + x) * 3];
      std::uint8_t* to = &out[row * layout.stride + x * pixel_bytes];
      const bool bgr_order = layout.pixels == PixelOrder::kBgr;
      to[0] = bgr_order ? from[0] : from[2];
      to[1] = from[1];
      to[2] = bgr_order ? from[2] : from[0];
      if (layout.pixels == PixelOrder::kRgba) to[3] = 0xFF;
    }
  }
  return out;
}

}  // namespace rbm::test
