// rbm.h - the RBM image format and its decoder.
//
//   rbm::ImageSize size = rbm::ReadRbmSize(file);           // from the 10-byte header
//   rbm::DecodeRbm(rbm::RbmStream(file), image);             // image: width*height*3 bytes
//
// An RBM file is a 10-byte header followed by a compressed stream of 24-bit pixels:
//
//   .- header ---------------------------------------------------.
//   | 0..5: not used | 6..7: width (LE u16) | 8..9: height (LE u16) |
//   `------------------------------------------------------------'
//
// The stream is a sequence of groups: one flag byte, then up to eight tokens. The flag bits are
// taken from the most significant one down, one bit per token:
//
//   .- literal token (bit 0) -----.    .- copy token (bit 1) ----------------.
//   | 3 bytes: one pixel, as is   |    | b0: dist lo 4 bits | run - 1 (4 bits) |
//   `-----------------------------'    | b1: dist hi 8 bits                  |
//                                      `-------------------------------------'
//
// A copy repeats `run` (1..16) pixels from `dist` (1..4096) pixels back, byte by byte, so a run may
// overlap its own source. Copies that reach before the start of the image read black. There is no
// magic number and no end marker: a stream that ends early leaves the rest of the image black, and
// bytes left over once the image is full are ignored. Pixels come out in stream order (blue, green,
// red; bottom row first, as a BMP file stores them) with no padding between rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace rbm {

inline constexpr std::size_t kRbmHeaderBytes = 10;
inline constexpr std::size_t kBytesPerPixel = 3;
inline constexpr unsigned kMaxCopyRun = 16;         // pixels
inline constexpr unsigned kMaxCopyDistance = 4096;  // pixels, 12288 bytes
inline constexpr std::size_t kCopyWindowBytes = kMaxCopyDistance * kBytesPerPixel;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// Width and height from the header. Header bytes that a short file lacks count as zero, so a file
// shorter than the header reads as a 0 x 0 image; nothing past `file` is read.
ImageSize ReadRbmSize(std::span<const std::uint8_t> file);

// The compressed stream: everything after the header (empty for a file of 10 bytes or fewer).
std::span<const std::uint8_t> RbmStream(std::span<const std::uint8_t> file);

// width * height * 3, which always fits 64 bits.
constexpr std::uint64_t ImageBytes(ImageSize size) {
  return std::uint64_t{size.width} * size.height * kBytesPerPixel;
}

// Expands `stream` into `image`: image.size() bytes (a multiple of 3), stopping as soon as the
// image is full (even in the middle of a copy) or the stream is exhausted. Pixels the stream does
// not reach are set to black, so `image` need not be cleared first. A last token cut short by the
// end of the stream is dropped. Never reads outside `stream` nor writes outside `image`, whatever
// the input; allocates nothing. `stream` and `image` must not overlap. For decoding in pieces see
// rbm/stream_decoder.h.
void DecodeRbm(std::span<const std::uint8_t> stream, std::span<std::uint8_t> image);

}  // namespace rbm
