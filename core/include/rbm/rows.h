// rows.h - decoded pixels laid out as a front end wants them: pixel order, row order and stride.
//
//   const rbm::RowLayout layout{rbm::PixelOrder::kRgb, rbm::RowOrder::kTopDown, stride};
//   rbm::DecodeRbm(rbm::RbmStream(file), size, layout, pixels);  // the whole picture at once
//
//   auto rows = std::make_unique<rbm::RowDecoder>(size, layout, pixels);  // pieces; ~800 KB
//   for (...each piece of the stream...) rows->Decode(piece);   // rows->RowsDone() grows
//   rows->Finish();
//
// The stream holds blue, green, red, the bottom row first, without padding. This is the one place
// that re-orders them: every front end describes its layout and stands on these calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rbm/rbm.h"
#include "rbm/stream_decoder.h"

namespace rbm {

enum class PixelOrder : std::uint8_t {
  kBgr,   // 3 bytes, as the stream holds them (BMP files, Windows DIBs)
  kRgb,   // 3 bytes
  kRgba,  // 4 bytes, alpha 255
};

enum class RowOrder : std::uint8_t {
  kBottomUp,  // the bottom row first in memory, as the stream and BMP files hold them
  kTopDown,   // the top row first, as most image libraries want them
};

struct RowLayout {
  PixelOrder pixels = PixelOrder::kBgr;
  RowOrder rows = RowOrder::kBottomUp;
  // Bytes from the start of one row to the start of the next, at least a row's pixels; 0 puts
  // every row in the same place, a one-row buffer whose rows are taken as they are finished.
  std::size_t stride = 0;
};

constexpr std::size_t BytesPerPixel(PixelOrder order) {
  return order == PixelOrder::kRgba ? 4 : kBytesPerPixel;
}

// The layout whose rows lie back to back.
constexpr RowLayout PackedLayout(ImageSize size, PixelOrder pixels, RowOrder rows) {
  return {pixels, rows, std::size_t{size.width} * BytesPerPixel(pixels)};
}

// How many bytes the pixels of an image of `size` take in `layout`: the last row needs only its
// own pixels, not a whole stride. nullopt when the stride is neither 0 nor at least a row, or when
// the size does not fit std::size_t.
std::optional<std::size_t> LayoutBytes(ImageSize size, const RowLayout& layout);

// The pixels of `bgr` (stream order, a multiple of 3 bytes) written to `out` in `order`.
void ConvertPixels(std::span<const std::uint8_t> bgr, PixelOrder order, std::uint8_t* out);

// Rows of width * 3 bytes that lie back to back at the start of `pixels` moved `stride` bytes
// apart, in place, the bytes between them set to zero (as BMP readers expect of padding).
// pixels.size() must be at least height * stride, the padding of the last row included.
void SpreadRowsInPlace(std::span<std::uint8_t> pixels, ImageSize size, std::size_t stride);

// Called with each row's index in the stream (0: the bottom row) as soon as it is written.
class RowDone {
 public:
  RowDone() = default;
  template <class Function>
  RowDone(Function& function)  // NOLINT: implicit, as a function reference is
      : context_(&function),
        call_([](void* context, std::uint32_t row) { (*static_cast<Function*>(context))(row); }) {}

  void operator()(std::uint32_t row) const {
    if (call_ != nullptr) call_(context_, row);
  }

 private:
  void* context_ = nullptr;
  void (*call_)(void*, std::uint32_t) = nullptr;
};

// What Finish does with the rows after the last one the stream reaches.
enum class UnreachedRows {
  kBlacken,  // sets them black
  kLeave,    // leaves them as they are: the caller's buffer is black there already
};

// A stream decoder whose output goes, as it is made, into the rows of a picture in any layout.
// It decodes into a scratch block of its own, large enough for the decoder's fast loop (about
// 800 KB: an object for the heap rather than the stack), and re-orders from there; it allocates
// nothing.
class RowDecoder {
 public:
  // Bytes of stream order decoded at a time: a multiple of a pixel, and long enough that what
  // each piece costs the stream decoder (its first 12 KiB, where copies may reach before the
  // piece) is small beside the rest.
  static constexpr std::size_t kScratchBytes = 3 << 18;

  // Into `pixels`, which holds LayoutBytes(size, layout) bytes at least. The bytes between rows
  // are left as they are.
  RowDecoder(ImageSize size, const RowLayout& layout, std::span<std::uint8_t> pixels);

  // Decodes the next piece of the stream, which may end anywhere; returns the bytes of `in` used,
  // all of them unless the picture is complete.
  std::size_t Decode(std::span<const std::uint8_t> in, const RowDone& row_done = {});

  // The stream has ended: writes black to the end of the row in progress, then sets the rows
  // after it as `rest` says. Decode is not called after it.
  void Finish(UnreachedRows rest = UnreachedRows::kBlacken, const RowDone& row_done = {});

  // Rows written, counted in stream order from the bottom; all of them once the picture is done.
  std::uint32_t RowsDone() const { return rows_done_; }

 private:
  void Put(std::span<const std::uint8_t> bgr, const RowDone& row_done);
  std::uint8_t* Row(std::uint32_t stream_row) const;

  ImageSize size_;
  RowLayout layout_;
  std::span<std::uint8_t> pixels_;
  std::size_t stream_row_bytes_;  // width * 3
  std::uint32_t rows_done_ = 0;
  std::size_t row_filled_ = 0;  // bytes of stream order so far in the row after rows_done_
  StreamDecoder decoder_;
  std::array<std::uint8_t, kScratchBytes> scratch_;
};

// The whole picture from its whole stream, as a RowDecoder fed everything and then finished. The
// stream order itself (kBgr, kBottomUp, rows back to back) is decoded straight into `pixels`; any
// other layout allocates a RowDecoder, and throws std::bad_alloc should that fail.
void DecodeRbm(std::span<const std::uint8_t> stream, ImageSize size, const RowLayout& layout,
               std::span<std::uint8_t> pixels);

}  // namespace rbm
