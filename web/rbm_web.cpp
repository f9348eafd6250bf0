// rbm_web.cpp - the core as the page's worker calls it, compiled to WebAssembly.
//
//   rbm_web_inspect(file, size, width_height)  ->  kPicture, or why the page cannot show it
//   rbm_web_decode_rgba(file, size, rgba)       // width*height*4 bytes, top row first: a canvas's
//   rbm_web_write_bmp(file, size, bmp)          // rbm_web_bmp_bytes(file, size) bytes
//
// The worker copies the whole file into the module's memory and owns every buffer; nothing here
// allocates but the core's row decoder (about 200 KB), so a picture too large for the memory fails
// in the worker's malloc, where it is seen.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rbm/bmp.h"
#include "rbm/rbm.h"
#include "rbm/rows.h"

namespace {

// The largest canvas the page counts on: Chromium draws nothing on one of more than 2^28 pixels
// (16384 x 16384), and Firefox takes no side longer than 32,767 pixels.
constexpr std::uint32_t kMaxCanvasSide = 32767;
constexpr std::uint64_t kMaxCanvasPixels = std::uint64_t{1} << 28;

enum Verdict : int {
  kPicture = 0,
  kShorterThanHeader = 1,
  kNoPixels = 2,  // width or height 0: no canvas or PNG file can hold it
  kTooLarge = 3,  // larger than a canvas
};

std::span<const std::uint8_t> File(const std::uint8_t* file, std::size_t size) {
  return {file, size};
}

Verdict Inspect(std::span<const std::uint8_t> file, rbm::ImageSize& size) {
  size = rbm::ReadRbmSize(file);
  if (file.size() < rbm::kRbmHeaderBytes) return kShorterThanHeader;
  if (size.width == 0 || size.height == 0) return kNoPixels;
  if (size.width > kMaxCanvasSide || size.height > kMaxCanvasSide ||
      std::uint64_t{size.width} * size.height > kMaxCanvasPixels) {
    return kTooLarge;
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

// Sets width_height[0] and [1] to the picture's size (0 where the header lacks it) and says
// whether the page can show it.
EMSCRIPTEN_KEEPALIVE int rbm_web_inspect(const std::uint8_t* file, std::size_t size,
                                         std::uint32_t* width_height) {
  rbm::ImageSize image;
  const Verdict verdict = Inspect(File(file, size), image);
  width_height[0] = image.width;
  width_height[1] = image.height;
  return verdict;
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

}  // extern "C"
