/*
 * Decides from a file's length and declared size whether to decode it, bounds how much of its
 * stream can matter, and copies rectangles out of the decoded pixels. The functions share no
 * state, and CopyRect checks its arguments before writing a byte.
 */
#include "picture.h"

#include <algorithm>

namespace rbm::wic {

Verdict Judge(std::uint64_t file_bytes, ImageSize size, std::uint64_t max_pixels) {
  // Comes first, so the subtractions below cannot wrap.
  if (file_bytes < kRbmHeaderBytes || size.width == 0 || size.height == 0) return Verdict::kNotRbm;
  // Tested before the budget, so a short file declaring a huge picture is kNotRbm, not kTooLarge.
  if (MaxFilledBytes(file_bytes - kRbmHeaderBytes) < ImageBytes(size)) return Verdict::kNotRbm;
  const std::uint64_t stream_bytes = file_bytes - kRbmHeaderBytes;
  if (!FitsBudget(size, stream_bytes, BlackRest::kHeld, max_pixels)) return Verdict::kTooLarge;
  return Verdict::kPicture;
}

std::uint64_t MostStreamBytesUsed(ImageSize size) {
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  // Flag bytes round up: 9 pixels give 27 + 2 = 29.
  return pixels * kBytesPerPixel + (pixels + 7) / 8;
}

CopyStatus CopyRect(std::span<const std::uint8_t> pixels, ImageSize size, Rect rect,
                    std::uint32_t stride, std::span<std::uint8_t> out) {
  // Negatives go first, as the casts would make them huge; 64-bit sums cannot wrap.
  if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0 ||
      std::uint64_t{static_cast<std::uint32_t>(rect.x)} + static_cast<std::uint32_t>(rect.width) >
          size.width ||
      std::uint64_t{static_cast<std::uint32_t>(rect.y)} + static_cast<std::uint32_t>(rect.height) >
          size.height) {
    return CopyStatus::kBadRect;
  }
  const auto x = static_cast<std::size_t>(rect.x);
  const auto y = static_cast<std::size_t>(rect.y);
  const auto rows = static_cast<std::size_t>(rect.height);
  const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * kBytesPerPixel;
  if (stride < row_bytes) return CopyStatus::kBadStride;
  // An empty rectangle leaves here, before `rows - 1` could wrap or a zero stride divide.
  if (rows == 0 || row_bytes == 0) return CopyStatus::kCopied;
  // Dividing avoids an overflowing product. With 6-byte rows, stride 8 and 3 rows, 22 bytes pass
  // (16 / 8 = 2) and 21 fail.
  if (out.size() < row_bytes || (out.size() - row_bytes) / stride < rows - 1) {
    return CopyStatus::kBufferTooSmall;
  }
  const std::size_t picture_row_bytes = std::size_t{size.width} * kBytesPerPixel;
  for (std::size_t row = 0; row < rows; ++row) {
    const auto from = pixels.subspan((y + row) * picture_row_bytes + x * kBytesPerPixel, row_bytes);
    std::copy(from.begin(), from.end(), out.begin() + static_cast<std::ptrdiff_t>(row * stride));
  }
  return CopyStatus::kCopied;
}

}  // namespace rbm::wic
