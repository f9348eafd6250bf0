#include "rbm/rows.h"

#include <algorithm>
#include <bit>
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
void SwapBlueAndRed(const std::uint8_t* __restrict in, std::size_t pixels,
                    std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < pixels; ++i, in += kBytesPerPixel, out += kOutBytes) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    if constexpr (kOutBytes == 4) out[3] = 0xFF;
  }
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

void Store64(std::uint8_t* p, std::uint64_t word) {
  std::memcpy(p, &word, sizeof word);
}

// BGR to RGB eight pixels at a time, as three little-endian words in and three out: each output
// byte is an input byte moved by at most two places within its word, or across into the next
// word's end. A third as many stores as byte by byte, which is what a fresh picture's memory
// takes its time over.
void BgrToRgb(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out) {
  std::size_t done = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; pixels - done >= 8; done += 8, in += 24, out += 24) {
      const std::uint64_t w0 = Load64(in), w1 = Load64(in + 8), w2 = Load64(in + 16);
      Store64(out, (w0 >> 16 & 0x00000000FF0000FF) | (w0 & 0xFF0000FF0000FF00) |
                       (w0 << 16 & 0x0000FF0000FF0000) | (w1 << 48 & 0x00FF000000000000));
      Store64(out + 8, (w0 >> 48 & 0x00000000000000FF) | (w1 >> 16 & 0x000000FF0000FF00) |
                           (w1 & 0x0000FF0000FF0000) | (w1 << 16 & 0x00FF0000FF000000) |
                           (w2 << 48 & 0xFF00000000000000));
      Store64(out + 16, (w1 >> 48 & 0x000000000000FF00) | (w2 >> 16 & 0x0000FF0000FF0000) |
                            (w2 & 0x00FF0000FF0000FF) | (w2 << 16 & 0xFF0000FF00000000));
    }
  }
  SwapBlueAndRed<kBytesPerPixel>(in, pixels - done, out);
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
      return BgrToRgb(bgr.data(), pixels, out);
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
