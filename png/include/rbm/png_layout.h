// png_layout.h - the parts of a PNG file that need no compression library: the filtered rows that
// the file's zlib stream holds, and the chunks around that stream. rbm::WritePng (png.h) is made of
// these; a program with a deflate of its own (the browser page: CompressionStream('deflate')) makes
// the same files from them:
//
//   rbm::PngRowFilter filter(image);
//   std::vector<std::uint8_t> rows(rbm::PngFilteredBytes(image.width, image.height));
//   filter.Filter(0, image.height, rows);           // the bytes the zlib stream holds
//   ... zlib = a zlib stream (RFC 1950) of `rows`, made by anyone ...
//   write(rbm::PngFileStart(image.width, image.height));   // signature and IHDR
//   rbm::WritePngChunk(write, "IDAT", zlib);                 // one IDAT or several, in order
//   write(rbm::kPngFileEnd);                                 // IEND
//
// The file is 8-bit RGB (colour type 2), not interlaced, rows top-down:
//
//   .- signature 8 -. .- IHDR 25 --------------------------------------------------.
//   | 89 PNG \r\n 1A \n | 0000000D "IHDR" width 4 | height 4 | 08 02 00 00 00 | CRC 4 |
//
//   .- a chunk: IDAT, IEND --------------------.
//   | length 4 | type 4 | data (length) | CRC 4 |   numbers big-endian; the CRC-32 of type + data
//
// A filtered row is one filter-type byte, then the row's width * 3 bytes (red, green, blue)
// filtered by it. Each row takes the one of PNG's five filters whose output has the smallest sum of
// absolute values (as signed bytes), the usual guess at what compresses best.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace rbm {

struct PngImage {
  std::uint32_t width = 0;   // 1 or more: a PNG file cannot hold an image without pixels
  std::uint32_t height = 0;  // 1 or more
  // Rows of width * 3 bytes, blue, green, red, the bottom row first and no padding: the order in
  // which rbm::DecodeRbm writes an image. Any whole number of rows up to height: the rows above
  // them are black, as a stream that ends early leaves them, and need no memory (rbm/budget.h's
  // FilledBytes says how many bytes a stream fills).
  std::span<const std::uint8_t> bgr_bottom_up;
};

// Bytes of one filtered row, and of all of them: what the zlib stream of an image holds.
constexpr std::size_t PngFilteredRowBytes(std::uint32_t width) {
  return std::size_t{width} * 3 + 1;
}
constexpr std::uint64_t PngFilteredBytes(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{PngFilteredRowBytes(width)} * height;
}

// Filters the rows of one image, any range of them at a time; its buffers (seven rows) are kept
// from one call to the next. `image` must outlive it.
class PngRowFilter {
 public:
  explicit PngRowFilter(const PngImage& image);

  // Writes PNG rows [first, last) (row 0 at the top) filtered into `out`, which holds
  // (last - first) * PngFilteredRowBytes(width) bytes. A range gives the same bytes as those rows
  // of the whole image: each row is filtered against the one above it, whatever the range.
  void Filter(std::uint32_t first, std::uint32_t last, std::span<std::uint8_t> out);

 private:
  void LoadRgb(std::uint32_t y, std::uint8_t* rgb) const;
  std::uint8_t* FilterRow(std::uint8_t* out);

  const PngImage& image_;
  std::size_t row_bytes_;
  std::uint32_t black_rows_;  // PNG rows [0, black_rows_), which bgr_bottom_up does not hold
  std::vector<std::uint8_t> above_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint8_t> candidates_;
};

// Called with the bytes of a file, front to back, in several calls.
using PngWriteFunction = std::function<void(std::span<const std::uint8_t>)>;

// The PNG signature and the IHDR chunk of an image of width x height (both 1 .. 2^31 - 1).
std::array<std::uint8_t, 33> PngFileStart(std::uint32_t width, std::uint32_t height);

// Writes one chunk: its length, `type`, `data` (less than 2^31 bytes) and the CRC.
void WritePngChunk(const PngWriteFunction& write, const char (&type)[5],
                   std::span<const std::uint8_t> data);

// The IEND chunk, the last of every file.
inline constexpr std::array<std::uint8_t, 12> kPngFileEnd{0,   0,   0,    0,    'I',  'E',
                                                          'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// The CRC-32 that PNG chunks end with (ISO 3309, as in zlib's crc32()), continued over `bytes`
// from the value of the bytes before them (0 for none).
std::uint32_t PngCrc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace rbm
