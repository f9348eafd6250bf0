// budget.h - how much memory an RBM image may be given: what its stream can fill, and what the
// caller allows.
//
//   const rbm::ImageSize size = rbm::ReadRbmSize(file);
//   const auto stream = rbm::RbmStream(file);
//   if (!rbm::FitsBudget(size, stream.size(), rbm::BlackRest::kHeld, max_pixels)) {
//     ...report rbm::kTooLargeForBudget; nothing is allocated...
//   }
//   ...allocate the picture; decode rbm::FilledBytes(stream, rbm::ImageBytes(size)) bytes of it
//   ...and leave the rest as the zero pages it was given, where black is zero in the output...
//
// An RBM header may declare up to 65535 x 65535 pixels (12.9 GB) whatever the length of the file,
// and the stream that follows it cannot fill more than a fixed multiple of its own length: a group
// is a flag byte and at most eight 2-byte copies of at most 16 pixels, so 17 stream bytes fill at
// most 384 image bytes (22.6 times as many). Everything past what the stream fills is black.
//
// The rule every front end follows: memory for an image is granted against a budget of pixels
// that the caller sets (kDefaultMaxPixels unless told otherwise), counting the pixels the front end
// holds in memory at once:
//   - a front end that keeps the whole picture (a pixbuf, an array, a canvas) holds every pixel of
//     it: BlackRest::kHeld;
//   - a front end that can write the black rest without memory for it (zero pages that it never
//     touches, black rows written as runs in a compressed file, a file written row by row) holds
//     only the pixels the stream can fill: BlackRest::kFree.
// An image beyond the budget is refused with kTooLargeForBudget before anything is allocated for
// it. So a short file never costs more memory than its data can fill plus what the caller allows,
// and a file whose stream fills its picture works at any size that fits the budget. Pieces that do
// not grow with the picture (the stream decoder's 12 KiB, a few rows) are not counted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "rbm/rbm.h"

namespace rbm {

// Pillow's decompression-bomb limit (Image.MAX_IMAGE_PIXELS, a quarter of a gibibyte of 32-bit
// pixels): a default that viewers and thumbnailers share, about 268 MB of 24-bit pixels.
inline constexpr std::uint64_t kDefaultMaxPixels = 89'478'485;

// The one phrase every front end reports for an image refused by its budget.
inline constexpr std::string_view kTooLargeForBudget = "image too large for the memory budget";

// The most image bytes a stream of `stream_bytes` bytes can fill: 384 for each whole group of 17
// bytes, and for a last group of r bytes (1 to 16) its (r - 1) / 2 whole copy tokens of 48 bytes
// each. Saturates instead of overflowing; no image is near that large.
constexpr std::uint64_t MaxFilledBytes(std::uint64_t stream_bytes) {
  constexpr std::uint64_t kGroupBytes = 1 + 8 * 2;
  constexpr std::uint64_t kGroupFills = 8 * kMaxCopyRun * kBytesPerPixel;
  constexpr std::uint64_t kCopyFills = kMaxCopyRun * kBytesPerPixel;
  const std::uint64_t groups = stream_bytes / kGroupBytes;
  const std::uint64_t last_group = stream_bytes % kGroupBytes;
  if (groups > std::numeric_limits<std::uint64_t>::max() / kGroupFills - 1) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return groups * kGroupFills + (last_group == 0 ? 0 : (last_group - 1) / 2 * kCopyFills);
}

// How many leading image bytes (in stream order) a stream of `stream_bytes` bytes can fill of an
// image of `size`: at most all of them.
constexpr std::uint64_t MaxFilledBytes(ImageSize size, std::uint64_t stream_bytes) {
  return std::min(ImageBytes(size), MaxFilledBytes(stream_bytes));
}

// Exactly how many leading image bytes DecodeRbm writes from `stream` for an image of
// `image_bytes` bytes before the black rest begins: the output of the stream's whole tokens, up to
// the image's end. Reads the flag bytes and copy tokens only; nothing is decoded or allocated. The
// bytes after it are zero in DecodeRbm's output, so a front end whose buffer is already zero (or
// whose output's black needs no memory) may decode only these.
std::uint64_t FilledBytes(std::span<const std::uint8_t> stream, std::uint64_t image_bytes);

// What a front end must hold in memory of an image, per the rule above.
enum class BlackRest {
  kHeld,  // the whole picture is in memory
  kFree,  // only what the stream fills is; the black rest costs nothing
};

// The pixels a front end holds of an image of `size` whose stream has `stream_bytes` bytes.
constexpr std::uint64_t HeldPixels(ImageSize size, std::uint64_t stream_bytes, BlackRest rest) {
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  if (rest == BlackRest::kHeld) return pixels;
  return MaxFilledBytes(size, stream_bytes) / kBytesPerPixel;  // tokens fill whole pixels
}

// The verdict: whether a front end may allocate for the image at all. Refused images are reported
// with kTooLargeForBudget.
constexpr bool FitsBudget(ImageSize size, std::uint64_t stream_bytes, BlackRest rest,
                          std::uint64_t max_pixels = kDefaultMaxPixels) {
  return HeldPixels(size, stream_bytes, rest) <= max_pixels;
}

}  // namespace rbm
