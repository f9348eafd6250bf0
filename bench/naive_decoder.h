// naive_decoder.h - the "naive" anchor of rbm_decode_bench: the format's loop written plainly, one
// token at a time and one byte of a copy at a time, every limit tested at every step, decoding into
// the caller's buffer. Unlike the tests' reference decoder it allocates nothing and copies nothing
// afterwards, so that beside it DecodeRbm is measured against the decoding alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rbm::bench {

inline void NaiveDecode(std::span<const std::uint8_t> stream, std::span<std::uint8_t> image) {
  std::size_t in = 0;
  std::size_t out = 0;
  while (in < stream.size() && out < image.size()) {
    unsigned flags = stream[in++];
    for (int token = 0; token < 8 && in < stream.size() && out < image.size();
         ++token, flags <<= 1) {
      if ((flags & 0x80) == 0) {
        if (stream.size() - in < 3) {
          in = stream.size();
          break;
        }
        for (int i = 0; i < 3; ++i) image[out++] = stream[in++];
        continue;
      }
      if (stream.size() - in < 2) {
        in = stream.size();
        break;
      }
      const std::size_t run = ((stream[in] & 0x0Fu) + 1) * 3;
      const std::size_t distance = ((stream[in] >> 4) + stream[in + 1] * 16u + 1) * 3;
      in += 2;
      for (std::size_t i = 0; i < run && out < image.size(); ++i, ++out) {
        image[out] = out >= distance ? image[out - distance] : 0;  // black before the image
      }
    }
  }
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(out), image.end(), std::uint8_t{0});
}

}  // namespace rbm::bench
