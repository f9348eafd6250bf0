// png.h - a decoded RBM image written as a PNG file, compressed on several threads.
//
//   rbm::PngImage image{width, height, pixels};        // BGR, bottom row first, as decoded
//   rbm::WritePng(image, {.level = 2, .threads = 8},
//                 [&](std::span<const std::uint8_t> bytes) { ...append bytes to the file... });
//
// The file is 8-bit RGB, rows top-down, laid out and filtered as png_layout.h says:
//
//   signature | IHDR | IDAT ... IDAT | IEND
//
// The filtered rows form one zlib stream, compressed in pieces of about 1 MiB of rows, one piece
// per IDAT chunk, as pigz does for gzip: each piece is compressed on its own (no dictionary) and
// made to end on a byte boundary, so that the next piece can follow it whatever thread made it,
// and the pieces' Adler-32 values are combined into the stream's. The pieces do not depend on the
// number of threads, so neither does the file. Each piece is handed out as soon as it and those
// before it are done: the file is never held whole.
//
// The compression library is libdeflate, or zlib in the Windows build (Debian has no libdeflate
// for MinGW-w64). The levels are libdeflate's; zlib's end at 9:
//
//   .- level -.- libdeflate -.- zlib -.
//   | 1 .. 9  | 1 .. 9       | 1 .. 9 |
//   | 10 .. 12| 10 .. 12     | 9      |   libdeflate's slow search for the cheapest parse
#pragma once

#include <cstdint>

#include "rbm/png_layout.h"

namespace rbm {

inline constexpr int kFastestPngLevel = 1;
inline constexpr int kSmallestPngLevel = 12;
inline constexpr int kDefaultPngLevel = 2;

struct PngOptions {
  int level = kDefaultPngLevel;  // kFastestPngLevel .. kSmallestPngLevel
  unsigned threads = 1;          // pieces compressed at once
};

// Writes the PNG file of `image`. Pieces are compressed on up to options.threads threads, the
// calling one among them, and handed to `write` in order on the calling thread; what `write`
// throws is passed on once the other threads have stopped. Throws std::bad_alloc when memory runs
// out, and std::logic_error should the compression library make a piece that cannot be joined to
// the next (a fault of this code).
void WritePng(const PngImage& image, const PngOptions& options, const PngWriteFunction& write);

// The most memory that converting an image of width x height into PNG with `options` takes: the
// decoded image (3 bytes a pixel, which the caller holds) and all that WritePng allocates beside
// it, a few MiB a thread (9 MiB more at levels 10 to 12 with libdeflate). A caller that admits
// conversions by memory counts this for each.
std::uint64_t PngConversionBytes(std::uint32_t width, std::uint32_t height,
                                 const PngOptions& options);

}  // namespace rbm
