#include "rbm/budget.h"

namespace rbm {

std::uint64_t FilledBytes(std::span<const std::uint8_t> stream, std::uint64_t image_bytes) {
  constexpr unsigned kCopyBit = 0x80;  // 1xxxxxxx: the next token is a copy token
  std::uint64_t filled = 0;
  std::size_t at = 0;
  while (at < stream.size() && filled < image_bytes) {
    unsigned flags = stream[at++];
    for (int token = 0; token < 8 && filled < image_bytes; ++token, flags <<= 1) {
      const bool copy = (flags & kCopyBit) != 0;
      const std::size_t token_bytes = copy ? 2 : 3;
      if (stream.size() - at < token_bytes) return filled;  // a token cut short fills nothing
      filled += copy ? ((stream[at] & 0x0Fu) + 1) * kBytesPerPixel : kBytesPerPixel;
      at += token_bytes;
    }
  }
  return std::min(filled, image_bytes);
}

}  // namespace rbm
