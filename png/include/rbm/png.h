// png.h - a decoded RBM image written as a PNG file, compressed on several threads.
//
//   rbm::PngImage image{width, height, pixels};        // BGR, bottom row first, as decoded
//   rbm::WritePng(image, {.level = 2, .threads = 8},
//                 [&](std::span<const std::uint8_t> bytes) { ...append bytes to the file... });
//
// The file is 8-bit RGB (colour type 2), not interlaced, rows top-down:
//
//   signature | IHDR | IDAT ... IDAT | IEND
//
// Each row is filtered with the one of the five PNG filters whose output has the smallest sum of
// absolute values (as signed bytes), the usual guess at what compresses best. The filtered rows
// form one zlib stream, compressed with libdeflate in pieces of rows, one piece per IDAT chunk,
// as pigz does for gzip: each piece is a raw deflate stream of its own, made to end on a byte
// boundary so that the next piece can follow it whatever thread made it, and the pieces' Adler-32
// values are combined into the stream's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace rbm {

inline constexpr int kFastestPngLevel = 1;
inline constexpr int kSmallestPngLevel = 12;
inline constexpr int kDefaultPngLevel = 2;

struct PngImage {
  std::uint32_t width = 0;   // 1 or more: a PNG file cannot hold an image without pixels
  std::uint32_t height = 0;  // 1 or more
  // height rows of width * 3 bytes, blue, green, red, the bottom row first and no padding: the
  // order in which rbm::DecodeRbm writes an image.
  std::span<const std::uint8_t> bgr_bottom_up;
};

struct PngOptions {
  int level = kDefaultPngLevel;  // libdeflate's, kFastestPngLevel .. kSmallestPngLevel
  unsigned threads = 1;          // pieces compressed at once
};

// Called with the bytes of the file, front to back, in several calls.
using PngWriteFunction = std::function<void(std::span<const std::uint8_t>)>;

// Writes the PNG file of `image`. The pieces are compressed first, on up to options.threads
// threads, then handed to `write` in order; what `write` throws is passed on. Throws
// std::bad_alloc when memory runs out, and std::logic_error should libdeflate make a stream that
// the pieces cannot be joined by (a fault of this code). The compressed file is held in memory
// until it is written.
void WritePng(const PngImage& image, const PngOptions& options, const PngWriteFunction& write);

}  // namespace rbm
