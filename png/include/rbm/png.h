// png.h - a decoded RBM image written as a PNG file, compressed on several threads.
//
//   rbm::PngImage image{width, height, pixels};        // BGR, bottom row first, as decoded
//   rbm::WritePng(image, {.level = 2, .threads = 8},
//                 [&](std::span<const std::uint8_t> bytes) { ...append bytes to the file... });
//
// The file is 8-bit RGB or, for an image of 256 colours or fewer, a palette file, rows top-down,
// laid out and filtered as png_layout.h says:
//
//   signature | IHDR | PLTE (a palette file's) | IDAT ... IDAT | IEND
//
// The filtered rows form one zlib stream, compressed in pieces of about 256 KiB of rows (those of
// a picture of less than 4 MiB in a sixteenth of it, but no less than 128 KiB), one piece per IDAT
// chunk, as pigz does for gzip: each piece is compressed on its own (no dictionary) and made to
// end on a byte boundary, so that the next piece can follow it whatever thread made it, and the
// pieces' Adler-32 values are combined into the stream's. The pieces do not depend on the number
// of threads, so neither does the file. Each piece is handed out as soon as it and those before it
// are done: the file is never held whole.
//
// The compression library is libdeflate, or zlib in the Windows build (Debian has no libdeflate
// for MinGW-w64). The levels are libdeflate's; zlib's nine (with the strategy Z_FILTERED, as
// libpng uses) take 3/4 of them, rounded up:
//
//   level       1  2  3  4  5  6  7  8  9  10  11  12
//   libdeflate  1  2  3  4  5  6  7  8  9  10  11  12   (10-12: the search for the cheapest parse)
//   zlib        1  2  3  3  4  5  6  6  7   8   9   9
//
// The default, 8, is the fastest level of libdeflate whose files stay within 1.05x the size of
// ImageMagick's (zlib level 7, Z_FILTERED) on the photographs of bench/README.md; below it,
// libdeflate takes the short matches of a photograph's filtered rows that Z_FILTERED leaves. At
// levels 7 to 9, a piece whose filtered rows are at least 80% zero bytes (a screenshot's) is
// compressed at level 6, which makes it as small there in 2/3 of the time.
#pragma once

#include <cstdint>

#include "rbm/png_layout.h"

namespace rbm {

inline constexpr int kFastestPngLevel = 1;
inline constexpr int kSmallestPngLevel = 12;
inline constexpr int kDefaultPngLevel = 8;

struct PngOptions {
  int level = kDefaultPngLevel;  // kFastestPngLevel .. kSmallestPngLevel
  unsigned threads = 1;          // pieces compressed at once
};

// Writes the PNG file of `image`. Pieces are compressed on up to options.threads threads (on the
// calling one when that is one; otherwise on threads of their own, while the calling one writes),
// and handed to `write` in order on the calling thread; what `write` throws is passed on once the
// other threads have stopped. Throws std::bad_alloc when memory runs out, and std::logic_error
// should the compression library make a piece that cannot be joined to the next (a fault of this
// code).
void WritePng(const PngImage& image, const PngOptions& options, const PngWriteFunction& write);

// The most memory WritePng allocates for an image of width x height with `options`, beside the
// image it is given: a few MiB a thread (9 MiB more at levels 10 to 12 with libdeflate), whatever
// the height once every thread has its pieces.
std::uint64_t PngWriterBytes(std::uint32_t width, std::uint32_t height, const PngOptions& options);

// The most memory that converting an image of width x height into PNG with `options` takes when
// the whole decoded image is held (3 bytes a pixel): the image and PngWriterBytes. A caller that
// holds only the rows a short stream fills counts those rows and PngWriterBytes instead. A caller
// that admits conversions by memory counts this for each.
std::uint64_t PngConversionBytes(std::uint32_t width, std::uint32_t height,
                                 const PngOptions& options);

}  // namespace rbm
