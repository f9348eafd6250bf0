// png_layout.h - the parts of a PNG file that need no compression library: the filtered rows that
// the file's zlib stream holds, and the chunks around that stream. rbm::WritePng (png.h) is made of
// these; a program with a deflate of its own (the browser page: CompressionStream('deflate')) makes
// the same files from them:
//
//   const rbm::PngPalette palette(image);           // the colours, when there are 256 or fewer
//   rbm::PngRowFilter filter(image, palette);
//   std::vector<std::uint8_t> rows(rbm::PngFilteredBytes(image.width, image.height, palette));
//   filter.Filter(0, image.height, rows);           // the bytes the zlib stream holds
//   ... zlib = a zlib stream (RFC 1950) of `rows`, made by anyone ...
//   write(rbm::PngFileStart(image.width, image.height, palette));  // signature, IHDR, PLTE
//   rbm::WritePngChunk(write, "IDAT", zlib);                 // one IDAT or several, in order
//   write(rbm::kPngFileEnd);                                 // IEND
//
// Not interlaced, rows top-down. An image of more than 256 colours is 8-bit RGB (colour type 2);
// one of 256 or fewer is a palette file (colour type 3, as ImageMagick writes such pictures, a
// third of the size or less), its indices 1, 2, 4 or 8 bits, the fewest that hold the palette:
//
//   .- signature 8 -. .- IHDR 25 -----------------------------------------------------------.
//   | 89 PNG \r\n 1A \n | 0000000D "IHDR" width 4 | height 4 | depth | type | 00 00 00 | CRC 4 |
//
//   .- a chunk: PLTE, IDAT, IEND --------------.
//   | length 4 | type 4 | data (length) | CRC 4 |   numbers big-endian; the CRC-32 of type + data
//
// An RGB file's filtered row is one filter-type byte, then the row's width * 3 bytes (red, green,
// blue) filtered by it. Each row takes the one of PNG's five filters whose output has the smallest
// sum of absolute values (as signed bytes), the usual guess at what compresses best. A palette
// file's row is the filter type 0 (None: libpng's advice for palette images, and what ImageMagick
// writes) and the row's indices, packed from the high bits of each byte down, the last byte's
// unused bits 0. The palette holds the colours in order of red, then green, then blue: the same
// file for the same pixels, whoever makes it and however it finds them.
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

// The colours of an image, when it has 256 or fewer: its file's palette. Counting stops at the
// 257th colour, which a photograph reaches within its first rows; a pixel like the one before it
// is not looked up. Holds no memory beyond itself.
class PngPalette {
 public:
  static constexpr std::size_t kMostColours = 256;

  explicit PngPalette(const PngImage& image);

  // 0 when the image has more than kMostColours colours: its file is RGB.
  std::size_t size() const { return size_; }
  // Bits a pixel takes in a row: 24 for RGB; 1, 2, 4 or 8 for a palette's indices.
  unsigned BitsPerPixel() const;
  // The PLTE chunk's data: red, green, blue of each colour in turn.
  std::span<const std::uint8_t> Plte() const { return std::span(plte_).first(size_ * 3); }
  // The index of a colour the palette holds, given as blue | green << 8 | red << 16.
  std::uint8_t IndexOf(std::uint32_t bgr) const;

 private:
  // An open-addressing table of twice the most colours, so that a lookup seldom probes twice.
  static constexpr std::size_t kSlots = 2 * kMostColours;
  std::size_t SlotOf(std::uint32_t bgr) const;
  bool Add(std::uint32_t bgr);  // false once there is no room for it

  std::size_t size_ = 0;
  std::array<std::uint32_t, kSlots> keys_{};  // bgr | kTaken, 0 for a free slot
  std::array<std::uint8_t, kSlots> indices_{};
  std::array<std::uint8_t, kMostColours * 3> plte_{};
};

// Bytes of one filtered row and of all of them, what the zlib stream of an image holds, at
// `bits_per_pixel` (PngPalette::BitsPerPixel()); RGB's, the most, without it.
constexpr std::size_t PngFilteredRowBytes(std::uint32_t width, unsigned bits_per_pixel = 24) {
  return (std::size_t{width} * bits_per_pixel + 7) / 8 + 1;
}
inline std::uint64_t PngFilteredBytes(std::uint32_t width, std::uint32_t height,
                                      const PngPalette& palette) {
  return std::uint64_t{PngFilteredRowBytes(width, palette.BitsPerPixel())} * height;
}

// Filters the rows of one image, any range of them at a time; its buffers (seven rows) are kept
// from one call to the next. `image` and `palette` (the image's) must outlive it.
class PngRowFilter {
 public:
  PngRowFilter(const PngImage& image, const PngPalette& palette);

  // Writes PNG rows [first, last) (row 0 at the top) filtered into `out`, which holds
  // (last - first) * PngFilteredRowBytes(width, palette.BitsPerPixel()) bytes. A range gives the
  // same bytes as those rows of the whole image: each row is filtered against the one above it,
  // whatever the range.
  void Filter(std::uint32_t first, std::uint32_t last, std::span<std::uint8_t> out);

 private:
  void LoadRgb(std::uint32_t y, std::uint8_t* rgb) const;
  std::uint8_t* FilterRow(std::uint8_t* out);
  std::uint8_t* IndexRow(std::uint32_t y, std::uint8_t* out) const;

  const PngImage& image_;
  const PngPalette& palette_;
  std::size_t row_bytes_;     // of an RGB row
  std::uint32_t black_rows_;  // PNG rows [0, black_rows_), which bgr_bottom_up does not hold
  std::vector<std::uint8_t> above_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint8_t> candidates_;
};

// Called with the bytes of a file, front to back, in several calls.
using PngWriteFunction = std::function<void(std::span<const std::uint8_t>)>;

// The PNG signature, the IHDR chunk of an image of width x height (both 1 .. 2^31 - 1) and, for a
// palette file, the PLTE chunk: 33 bytes, or 45 + 3 * palette.size().
std::vector<std::uint8_t> PngFileStart(std::uint32_t width, std::uint32_t height,
                                       const PngPalette& palette);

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
