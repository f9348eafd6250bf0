// Random but well-formed RBM streams for differential tests: literal tokens and copy tokens from
// every distance class the fast decoder treats differently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace rbm::test {

// `tokens` tokens, about `copy_percent` of them copy tokens, whose distances are picked evenly
// from three classes: under 16 bytes (1-5 pixels), 16 to 48 bytes (6-16 pixels), and beyond.
inline std::vector<std::uint8_t> RandomStream(std::mt19937& rng, std::size_t tokens,
                                              unsigned copy_percent) {
  std::vector<std::uint8_t> stream;
  std::size_t flag_at = 0;
  for (std::size_t token = 0; token < tokens; ++token) {
    if (token % 8 == 0) {
      flag_at = stream.size();
      stream.push_back(0);
    }
    if (rng() % 100 >= copy_percent) {
      for (int i = 0; i < 3; ++i) stream.push_back(static_cast<std::uint8_t>(rng()));
      continue;
    }
    stream[flag_at] |= static_cast<std::uint8_t>(0x80 >> (token % 8));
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
    const unsigned run = 1 + static_cast<unsigned>(rng() % 16);
    const unsigned d = distance - 1;
    stream.push_back(static_cast<std::uint8_t>((d & 0x0F) << 4 | (run - 1)));
    stream.push_back(static_cast<std::uint8_t>(d >> 4));
  }
  return stream;
}

}  // namespace rbm::test
