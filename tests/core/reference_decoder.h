// The decoder as plainly as it can be written: a zeroed history in front of the image, one byte
// copied at a time, every limit tested at every step. Kept slow on purpose, as the yardstick that
// the library's decoder is compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rbm::test {

inline std::vector<std::uint8_t> ReferenceDecode(std::span<const std::uint8_t> stream,
                                                 std::size_t image_bytes) {
  constexpr std::size_t kHistory = 16384;
  std::vector<std::uint8_t> buffer(kHistory + image_bytes, 0);
  std::size_t in = 0;
  std::size_t out = kHistory;
  const std::size_t out_end = buffer.size();
  while (in < stream.size()) {
    unsigned flags = stream[in++];
    for (int token = 0; token < 8; ++token, flags <<= 1) {
      if (in >= stream.size() || out >= out_end) goto done;
      if ((flags & 0x80) == 0) {
        if (in + 3 > stream.size()) goto done;
        for (int i = 0; i < 3; ++i) buffer[out++] = stream[in++];
      } else {
        if (in + 2 > stream.size()) goto done;
        const unsigned b0 = stream[in++];
        const unsigned b1 = stream[in++];
        const std::size_t run = (b0 & 0x0F) + 1;
        const std::size_t distance = (b0 >> 4) + b1 * 16 + 1;
        for (std::size_t pixel = 0; pixel < run; ++pixel) {
          if (out >= out_end) goto done;
          for (int i = 0; i < 3; ++i, ++out) buffer[out] = buffer[out - 3 * distance];
        }
      }
    }
  }
done:
  return {buffer.begin() + kHistory, buffer.end()};
}

}  // namespace rbm::test
