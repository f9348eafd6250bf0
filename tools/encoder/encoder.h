// encoder.h - a small RBM encoder for round-trip tests and benchmark inputs (the product itself
// only decodes).
//
//   std::vector<std::uint8_t> file = rbm::encoder::EncodeRbmFile(size, pixels);
//
// Greedy: at each pixel it takes the longest earlier match (up to 16 pixels, at most 4096 pixels
// back) that a hash chain over single pixels finds, and a literal pixel where there is none.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rbm/rbm.h"

namespace rbm::encoder {

// The compressed stream for `pixels` (3 bytes each, in stream order).
std::vector<std::uint8_t> EncodeRbmStream(std::span<const std::uint8_t> pixels);

// A whole RBM file: the 10-byte header (unused bytes zero) and the stream. size.width and
// size.height must fit 16 bits and pixels.size() must be width * height * 3.
std::vector<std::uint8_t> EncodeRbmFile(ImageSize size, std::span<const std::uint8_t> pixels);

}  // namespace rbm::encoder
