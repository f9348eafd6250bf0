// Random but well-formed RBM streams for differential tests: literal tokens and copy tokens from
// every distance class the fast decoder treats differently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "token_writer.h"

namespace rbm::test {

// `tokens` tokens, about `copy_percent` of them copy tokens, whose distances are picked evenly
// from three classes: under 16 bytes (1-5 pixels), 16 to 48 bytes (6-16 pixels), and beyond.
inline std::vector<std::uint8_t> RandomStream(std::mt19937& rng, std::size_t tokens,
                                              unsigned copy_percent) {
  encoder::TokenWriter stream;
  for (std::size_t token = 0; token < tokens; ++token) {
    if (rng() % 100 >= copy_percent) {
      std::uint8_t pixel[3];
      for (auto& byte : pixel) byte = static_cast<std::uint8_t>(rng());
      stream.Literal(pixel);
      continue;
    }
    unsigned distance = 0;  // in pixels
    switch (rng() % 3) {
      case 0:
        distance = 1 + static_cast<unsigned>(rng() % 5);
        break;
      case 1:
        distance = 6 + static_cast<unsigned>(rng() % 11);
        break;
      default:
        distance = 17 + static_cast<unsigned>(rng() % (4096 - 16));
        break;
    }
    stream.Copy(1 + rng() % 16, distance);
  }
  return stream.Take();
}

}  // namespace rbm::test
