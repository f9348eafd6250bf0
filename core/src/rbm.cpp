#include "rbm/rbm.h"

#include <algorithm>
#include <cassert>

#include "decode_groups.h"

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
  assert(detail::Disjoint(stream, image));
  const std::uint8_t* const in_end = stream.data() + stream.size();
  std::uint8_t* const out_begin = image.data();
  std::uint8_t* const out_end = out_begin + image.size() / kBytesPerPixel * kBytesPerPixel;

  // Before the image everything is black.
  auto [in, out] = detail::DecodeGroups(stream.data(), in_end, out_begin, out_begin, out_end,
                                        [](std::uint8_t* to, std::size_t, std::size_t count) {
                                          std::fill_n(to, count, std::uint8_t{0});
                                        });

  // The exact tail, one token at a time, every limit tested.
  while (in < in_end && out < out_end) {
    unsigned flags = *in++;
    for (int token = 0; token < kTokensPerGroup; ++token, flags <<= 1) {
      if (in == in_end || out == out_end) break;
      if ((flags & kCopyBit) == 0) {
        if (in_end - in < 3) {  // a literal cut short by the end of the stream is dropped
          in = in_end;
          break;
        }
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        in += 3;
        out += 3;
        continue;
      }
      if (in_end - in < 2) {  // so is a copy token without its second byte
        in = in_end;
        break;
      }
      const unsigned b0 = in[0];
      const unsigned b1 = in[1];
      in += 2;
      const std::size_t run = ((b0 & 0x0F) + 1) * kBytesPerPixel;
      const std::size_t distance = ((b0 >> 4) + b1 * 16 + 1) * kBytesPerPixel;
      for (std::size_t i = 0; i < run && out < out_end; ++i, ++out) {
        // The copy reads what it has itself just written when the run is longer than the
        // distance.
        const auto written = static_cast<std::size_t>(out - out_begin);
        *out = distance <= written ? detail::ByteBack(out, distance) : 0;
      }
    }
  }
  // Black where the stream did not reach, and over whatever scratch the fast loop left there.
  std::fill(out, out_end, std::uint8_t{0});
}

}  // namespace rbm
