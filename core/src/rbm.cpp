#include "rbm/rbm.h"

#include <cassert>

namespace rbm {
namespace {

constexpr std::uint8_t kCopyBit = 0x80;  // 1xxxxxxx: the next token is a copy token
constexpr int kTokensPerGroup = 8;

std::uint32_t ReadLe16(std::span<const std::uint8_t> file, std::size_t offset) {
  auto byte = [&](std::size_t i) -> std::uint32_t { return i < file.size() ? file[i] : 0; };
  return byte(offset) | byte(offset + 1) << 8;
}

}  // namespace

ImageSize ReadRbmSize(std::span<const std::uint8_t> file) {
  return {ReadLe16(file, 6), ReadLe16(file, 8)};
}

std::span<const std::uint8_t> RbmStream(std::span<const std::uint8_t> file) {
  return file.size() > kRbmHeaderBytes ? file.subspan(kRbmHeaderBytes)
                                       : std::span<const std::uint8_t>{};
}

void DecodeRbm(std::span<const std::uint8_t> stream, std::span<std::uint8_t> image) {
  assert(image.size() % kBytesPerPixel == 0);
  const std::uint8_t* in = stream.data();
  const std::uint8_t* const in_end = in + stream.size();
  std::uint8_t* const out_begin = image.data();
  std::uint8_t* out = out_begin;
  std::uint8_t* const out_end = out_begin + image.size() / kBytesPerPixel * kBytesPerPixel;

  while (in < in_end && out < out_end) {
    unsigned flags = *in++;
    for (int token = 0; token < kTokensPerGroup; ++token, flags <<= 1) {
      if (in == in_end || out == out_end) return;
      if ((flags & kCopyBit) == 0) {
        if (in_end - in < 3) return;  // a literal cut short by the end of the stream is dropped
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        in += 3;
        out += 3;
        continue;
      }
      if (in_end - in < 2) return;  // so is a copy token without its second byte
      const unsigned b0 = in[0];
      const unsigned b1 = in[1];
      in += 2;
      const std::size_t run = ((b0 & 0x0F) + 1) * kBytesPerPixel;
      const std::size_t distance = ((b0 >> 4) + b1 * 16 + 1) * kBytesPerPixel;
      for (std::size_t i = 0; i < run && out < out_end; ++i, ++out) {
        // Bytes before the image are black; the copy reads what it has itself just written when
        // the run is longer than the distance.
        const auto written = static_cast<std::size_t>(out - out_begin);
        *out = distance <= written ? out[-static_cast<std::ptrdiff_t>(distance)] : 0;
      }
    }
  }
}

}  // namespace rbm
