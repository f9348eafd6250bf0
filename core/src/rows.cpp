#include "rbm/rows.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>

namespace rbm {

std::optional<std::size_t> LayoutBytes(ImageSize size, const RowLayout& layout) {
  const std::uint64_t row_bytes = std::uint64_t{size.width} * BytesPerPixel(layout.pixels);
  if (layout.stride != 0 && layout.stride < row_bytes) return std::nullopt;
  if (size.width == 0 || size.height == 0) return 0;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const std::size_t rows_before_last = size.height - 1;
  if (layout.stride != 0 && rows_before_last > (kMax - row_bytes) / layout.stride) {
    return std::nullopt;
  }
  if (row_bytes > kMax) return std::nullopt;
  return rows_before_last * layout.stride + static_cast<std::size_t>(row_bytes);
}

namespace {

// Blue and red traded, and with kOutBytes 4 an opaque alpha after them.
template <std::size_t kOutBytes>
void SwapBlueAndRed(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out) {
  for (std::size_t i = 0; i < pixels; ++i, in += kBytesPerPixel, out += kOutBytes) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    if constexpr (kOutBytes == 4) out[3] = 0xFF;
  }
}

}  // namespace

void ConvertPixels(std::span<const std::uint8_t> bgr, PixelOrder order, std::uint8_t* out) {
  assert(bgr.size() % kBytesPerPixel == 0);
  const std::size_t pixels = bgr.size() / kBytesPerPixel;
  switch (order) {
    case PixelOrder::kBgr:
      std::memcpy(out, bgr.data(), bgr.size());
      return;
    case PixelOrder::kRgb:
      return SwapBlueAndRed<3>(bgr.data(), pixels, out);
    case PixelOrder::kRgba:
      return SwapBlueAndRed<4>(bgr.data(), pixels, out);
  }
}

void SpreadRowsInPlace(std::span<std::uint8_t> pixels, ImageSize size, std::size_t stride) {
  const std::size_t row_bytes = std::size_t{size.width} * kBytesPerPixel;
  assert(stride >= row_bytes);
  const std::size_t pad = stride - row_bytes;
  if (pad == 0) return;
  assert(pixels.size() / stride >= size.height);
  // From the last row down, so that no row is overwritten before it has moved.
  for (std::size_t row = size.height; row-- > 0;) {
    std::uint8_t* to = pixels.data() + row * stride;
    std::memmove(to, pixels.data() + row * row_bytes, row_bytes);
    std::memset(to + row_bytes, 0, pad);
  }
}

RowDecoder::RowDecoder(ImageSize size, const RowLayout& layout, std::span<std::uint8_t> pixels)
    : size_(size),
      layout_(layout),
      pixels_(pixels),
      stream_row_bytes_(std::size_t{size.width} * kBytesPerPixel),
      decoder_(ImageBytes(size)) {
  assert(LayoutBytes(size, layout) && pixels.size() >= *LayoutBytes(size, layout));
}

std::uint8_t* RowDecoder::Row(std::uint32_t stream_row) const {
  const std::size_t row =
      layout_.rows == RowOrder::kBottomUp ? stream_row : size_.height - 1 - stream_row;
  return pixels_.data() + row * layout_.stride;
}

// Writes decoded bytes in stream order to the rows they belong to, from where the last ones ended.
void RowDecoder::Put(std::span<const std::uint8_t> bgr, const RowDone& row_done) {
  const std::size_t bytes_per_pixel = BytesPerPixel(layout_.pixels);
  while (!bgr.empty()) {
    const std::size_t piece = std::min(bgr.size(), stream_row_bytes_ - row_filled_);
    ConvertPixels(bgr.first(piece), layout_.pixels,
                  Row(rows_done_) + row_filled_ / kBytesPerPixel * bytes_per_pixel);
    bgr = bgr.subspan(piece);
    row_filled_ += piece;
    if (row_filled_ == stream_row_bytes_) {
      row_filled_ = 0;
      row_done(rows_done_++);
    }
  }
}

std::size_t RowDecoder::Decode(std::span<const std::uint8_t> in, const RowDone& row_done) {
  std::size_t used = 0;
  while (!decoder_.Done()) {
    const auto [consumed, produced] = decoder_.Decode(in.subspan(used), scratch_);
    if (consumed == 0 && produced == 0) break;  // the piece is used up
    used += consumed;
    Put(std::span(scratch_).first(produced), row_done);
  }
  return used;
}

void RowDecoder::Finish(UnreachedRows rest, const RowDone& row_done) {
  // Decode has left nothing of the last token to write (it runs until the decoder gives no more),
  // so all that follows is black: the rest of the row in progress, and the rows after it.
  std::uint64_t to_write = decoder_.Remaining();
  if (rest == UnreachedRows::kLeave)
    to_write = row_filled_ == 0 ? 0 : stream_row_bytes_ - row_filled_;
  while (to_write != 0) {
    const std::span<std::uint8_t> out = std::span(scratch_).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(to_write, scratch_.size())));
    const std::size_t produced = decoder_.Finish(out);
    Put(out.first(produced), row_done);
    to_write -= produced;
  }
}

void DecodeRbm(std::span<const std::uint8_t> stream, ImageSize size, const RowLayout& layout,
               std::span<std::uint8_t> pixels) {
  const std::size_t row_bytes = std::size_t{size.width} * kBytesPerPixel;
  if (layout.pixels == PixelOrder::kBgr && layout.rows == RowOrder::kBottomUp &&
      (layout.stride == row_bytes || size.height == 1)) {
    DecodeRbm(stream, pixels.first(row_bytes * size.height));
    return;
  }
  const auto rows = std::make_unique<RowDecoder>(size, layout, pixels);
  rows->Decode(stream);
  rows->Finish();
}

}  // namespace rbm
