// rbm_web.cpp - the core as the page's worker calls it, compiled to WebAssembly.
//
//   rbm_web_inspect(file, size, facts)         ->  kPicture, or why the page cannot show it
//   rbm_web_decode_rgba(file, size, rgba)       // width*height*4 bytes, top row first: a canvas's
//   rbm_web_write_bmp(file, size, bmp)          // rbm_web_bmp_bytes(file, size) bytes
//
//   rows = rbm_web_png_begin(file, size, bgr)   // bgr: width*height*3 bytes, kept until the end
//   rbm_web_png_row_bytes(rows)                 // bytes of one filtered row
//   rbm_web_png_rows(rows, first, last, out)    // PNG rows [first, last), filtered as rbm2bmp's
//   rbm_web_png_start_bytes(rows)               // bytes of the signature, IHDR and PLTE
//   rbm_web_png_start(rows, out)                // the signature, IHDR and PLTE
//   rbm_web_png_end(rows)
//   rbm_web_png_chunk(type, data, size, out)    // size + 12 bytes: a PNG chunk around `data`
//
// The PNG file is rbm2bmp's: the same palette or RGB rows and row filters (png_layout.h) around a
// zlib stream of the filtered rows, which the browser makes (CompressionStream('deflate')):
// rbm_web_png_start makes the file's start, rbm_web_png_chunk its IDAT pieces and IEND.
//
// The worker copies the whole file into the module's memory and owns every buffer; nothing here
// allocates but the core's row decoder (about 800 KB) and the PNG row filter's few rows, so a
// picture too large for the memory fails in the worker's malloc, where it is seen.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rbm/bmp.h"
#include "rbm/budget.h"
#include "rbm/png_layout.h"
#include "rbm/rbm.h"
#include "rbm/rows.h"

namespace {

// The longest side of a canvas the page counts on: Firefox takes none longer than 32,767 pixels.
// (Chromium's limit of 2^28 pixels on a canvas is far above the memory budget.)
constexpr std::uint32_t kMaxCanvasSide = 32767;

// The page holds a whole picture at once, in its canvas and in the worker: every pixel counts
// against the core's default budget.
constexpr std::uint64_t kMaxPixels = rbm::kDefaultMaxPixels;

enum Verdict : int {
  kPicture = 0,
  kShorterThanHeader = 1,
  kNoPixels = 2,    // width or height 0: no canvas or PNG file can hold it
  kTooLarge = 3,    // a side longer than a canvas's
  kOverBudget = 4,  // more pixels than the page may hold
};

std::span<const std::uint8_t> File(const std::uint8_t* file, std::size_t size) {
  return {file, size};
}

Verdict Inspect(std::span<const std::uint8_t> file, rbm::ImageSize& size) {
  size = rbm::ReadRbmSize(file);
  if (file.size() < rbm::kRbmHeaderBytes) return kShorterThanHeader;
  if (size.width == 0 || size.height == 0) return kNoPixels;
  if (size.width > kMaxCanvasSide || size.height > kMaxCanvasSide) return kTooLarge;
  if (!rbm::FitsBudget(size, rbm::RbmStream(file).size(), rbm::BlackRest::kHeld, kMaxPixels)) {
    return kOverBudget;
  }
  return kPicture;
}

std::optional<rbm::BmpLayout> PlanPageBmp(std::span<const std::uint8_t> file) {
  rbm::ImageSize size;
  if (Inspect(file, size) != kPicture) return std::nullopt;
  return rbm::PlanBmp(size);
}

}  // namespace

extern "C" {

// Sets facts[0] and [1] to the picture's width and height (0 where the header lacks them) and
// facts[2] to how many of its pixels the stream fills before the black rest (all of them for a
// stream that fills its picture); says whether the page can show it. Nothing is decoded: a file
// whose data ends far before its picture does can be told apart at once.
EMSCRIPTEN_KEEPALIVE int rbm_web_inspect(const std::uint8_t* file, std::size_t size,
                                         std::uint32_t* facts) {
  const std::span<const std::uint8_t> bytes = File(file, size);
  rbm::ImageSize image;
  const Verdict verdict = Inspect(bytes, image);
  facts[0] = image.width;
  facts[1] = image.height;
  // at most 65535 x 65535 pixels, which fits 32 bits
  facts[2] = static_cast<std::uint32_t>(
      rbm::FilledBytes(rbm::RbmStream(bytes), rbm::ImageBytes(image)) / rbm::kBytesPerPixel);
  return verdict;
}

// The most pixels the page holds of one picture: its memory budget.
EMSCRIPTEN_KEEPALIVE std::uint32_t rbm_web_max_pixels() {
  return kMaxPixels;
}

// Decodes a kPicture file into `rgba`: width * height * 4 bytes, the top row first, each pixel red,
// green, blue and an opaque alpha, as a canvas's ImageData holds them.
EMSCRIPTEN_KEEPALIVE void rbm_web_decode_rgba(const std::uint8_t* file, std::size_t size,
                                              std::uint8_t* rgba) {
  const std::span<const std::uint8_t> bytes = File(file, size);
  rbm::ImageSize image;
  if (Inspect(bytes, image) != kPicture) return;
  const rbm::RowLayout layout =
      rbm::PackedLayout(image, rbm::PixelOrder::kRgba, rbm::RowOrder::kTopDown);
  rbm::DecodeRbm(rbm::RbmStream(bytes), image, layout, {rgba, *rbm::LayoutBytes(image, layout)});
}

// The size of the BMP file of a kPicture file; 0 for any other.
EMSCRIPTEN_KEEPALIVE std::uint32_t rbm_web_bmp_bytes(const std::uint8_t* file, std::size_t size) {
  const std::optional<rbm::BmpLayout> layout = PlanPageBmp(File(file, size));
  return layout ? layout->file_bytes : 0;
}

// Writes the BMP file of a kPicture file into `bmp`, rbm_web_bmp_bytes(file, size) bytes.
EMSCRIPTEN_KEEPALIVE void rbm_web_write_bmp(const std::uint8_t* file, std::size_t size,
                                            std::uint8_t* bmp) {
  const std::span<const std::uint8_t> bytes = File(file, size);
  const std::optional<rbm::BmpLayout> layout = PlanPageBmp(bytes);
  if (!layout) return;
  const auto headers = rbm::BmpHeaders(*layout);
  std::copy(headers.begin(), headers.end(), bmp);
  const std::span<std::uint8_t> pixels(bmp + rbm::kBmpHeaderBytes, layout->pixel_bytes);
  rbm::DecodeRbm(rbm::RbmStream(bytes),
                 pixels.first(std::size_t{layout->row_bytes} * layout->size.height));
  rbm::PadRowsInPlace(pixels, *layout);
}

// The rows of a picture's PNG file, filtered a range at a time as the browser's deflate takes them.
struct PngRows {
  rbm::PngImage image;
  rbm::PngPalette palette{image};
  rbm::PngRowFilter filter{image, palette};
};

// Decodes a kPicture file into `bgr` (width * height * 3 bytes, which must stay until
// rbm_web_png_end) and returns what rbm_web_png_rows filters its rows with; null for any other
// file.
EMSCRIPTEN_KEEPALIVE PngRows* rbm_web_png_begin(const std::uint8_t* file, std::size_t size,
                                                std::uint8_t* bgr) {
  const std::span<const std::uint8_t> bytes = File(file, size);
  rbm::ImageSize image;
  if (Inspect(bytes, image) != kPicture) return nullptr;
  const std::span<std::uint8_t> decoded(bgr, std::size_t{image.width} * image.height * 3);
  rbm::DecodeRbm(rbm::RbmStream(bytes), decoded);
  return new PngRows{{image.width, image.height, decoded}};
}

// The bytes of one filtered row: width * 3 + 1 for RGB, fewer for a palette file.
EMSCRIPTEN_KEEPALIVE std::uint32_t rbm_web_png_row_bytes(const PngRows* rows) {
  // at most 32767 * 3 + 1
  return static_cast<std::uint32_t>(
      rbm::PngFilteredRowBytes(rows->image.width, rows->palette.BitsPerPixel()));
}

// Writes PNG rows [first, last) filtered into `out`: (last - first) * rbm_web_png_row_bytes bytes.
EMSCRIPTEN_KEEPALIVE void rbm_web_png_rows(PngRows* rows, std::uint32_t first, std::uint32_t last,
                                           std::uint8_t* out) {
  rows->filter.Filter(first, last, {out, (last - first) * rbm_web_png_row_bytes(rows)});
}

EMSCRIPTEN_KEEPALIVE void rbm_web_png_end(PngRows* rows) {
  delete rows;
}

// The bytes of the file's start: 33 for RGB, 45 + 3 bytes a colour for a palette file.
EMSCRIPTEN_KEEPALIVE std::uint32_t rbm_web_png_start_bytes(const PngRows* rows) {
  return static_cast<std::uint32_t>(
      rbm::PngFileStart(rows->image.width, rows->image.height, rows->palette).size());
}

// Writes the file's PNG signature, IHDR and (for a palette file) PLTE chunks into `out`:
// rbm_web_png_start_bytes bytes.
EMSCRIPTEN_KEEPALIVE void rbm_web_png_start(const PngRows* rows, std::uint8_t* out) {
  const auto start = rbm::PngFileStart(rows->image.width, rows->image.height, rows->palette);
  std::copy(start.begin(), start.end(), out);
}

// Writes the chunk of `type` ("IDAT", "IEND": 4 letters) around `data` into `out`: its length,
// type, data and CRC, size + 12 bytes.
EMSCRIPTEN_KEEPALIVE void rbm_web_png_chunk(const char* type, const std::uint8_t* data,
                                            std::size_t size, std::uint8_t* out) {
  char name[5] = {};
  std::copy_n(type, 4, name);
  rbm::WritePngChunk(
      [&out](std::span<const std::uint8_t> piece) {
        out = std::copy(piece.begin(), piece.end(), out);
      },
      name, {data, size});
}

}  // extern "C"
