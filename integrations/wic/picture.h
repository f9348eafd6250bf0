// picture.h - what the WIC decoder makes of an RBM file, apart from COM: whether the file is taken
// for an RBM picture, how much of it to read, and the decoded picture's pixels copied out the way
// IWICBitmapSource::CopyPixels hands them (24-bit BGR, top row first, any rectangle and stride).
#pragma once

#include <cstdint>
#include <span>

#include "rbm/budget.h"
#include "rbm/rbm.h"

namespace rbm::wic {

enum class Verdict {
  kPicture,   // decode it
  kNotRbm,    // WINCODEC_ERR_UNKNOWNIMAGEFORMAT
  kTooLarge,  // WINCODEC_ERR_IMAGESIZEOUTOFRANGE: more pixels than the memory budget allows
};

// RBM has no magic number, so a file is taken for an RBM picture when its header is whole, it
// declares pixels, and its stream is long enough to fill them: an encoder writes every pixel, and
// random bytes declare far more pixels than they could fill. A picture whose stream ends a little
// early is still one (the rest is black, as everywhere else); a file that could fill less than its
// picture, such as 10 bytes declaring 65535 x 65535, is not. The decoder holds the whole picture,
// so it is granted against `max_pixels` in full.
Verdict Judge(std::uint64_t file_bytes, ImageSize size,
              std::uint64_t max_pixels = kDefaultMaxPixels);

// The most stream bytes that a picture of `size` can use: every pixel a literal, 3 bytes and an
// eighth of a flag byte. Bytes after those are never reached, so they are not read.
std::uint64_t MostStreamBytesUsed(ImageSize size);

// A rectangle of the picture, top row 0, as WICRect holds it.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

enum class CopyStatus {
  kCopied,
  kBadRect,         // E_INVALIDARG: not inside the picture
  kBadStride,       // E_INVALIDARG: shorter than a row of the rectangle
  kBufferTooSmall,  // WINCODEC_ERR_INSUFFICIENTBUFFER
};

// Copies `rect` of the decoded picture `pixels` (BGR, top row first, rows back to back, as the
// core's row decoder lays them out) into `out`, each row `stride` bytes after the one above it.
// The last row needs only its own bytes, not a whole stride. Bytes of `out` between rows are left
// alone.
CopyStatus CopyRect(std::span<const std::uint8_t> pixels, ImageSize size, Rect rect,
                    std::uint32_t stride, std::span<std::uint8_t> out);

}  // namespace rbm::wic
