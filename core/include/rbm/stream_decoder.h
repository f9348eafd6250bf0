// stream_decoder.h - an RBM stream decoded in pieces, in constant memory.
//
//   rbm::StreamDecoder decoder(rbm::ImageBytes(size));  // about 12 KiB, no allocation
//   while (!decoder.Done() && ...more stream bytes...) {
//     auto [consumed, produced] = decoder.Decode(in, out);  // in: any piece of the stream
//     ...use out.first(produced); feed in.subspan(consumed) again, or the next piece...
//   }
//   while (!decoder.Done()) ...use out.first(decoder.Finish(out))...  // the stream has ended
//
// The pieces of input may split the stream anywhere, even inside a token, and the pieces of output
// may have any size; together the output pieces are exactly what DecodeRbm makes of the whole
// stream. The decoder keeps only the last 12,288 bytes of output (the reach of the longest copy),
// so memory does not grow with the image. It never reads outside `in` nor writes outside `out`.
// Pieces of many kilobytes are fastest: the fast loop runs while a piece has at least 397 bytes of
// output room and 37 bytes of input left, and over the first 12,288 bytes of each output piece it
// tests every copy for reaching back before the piece, into the decoder's own copy of the output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "rbm/rbm.h"

namespace rbm {

class StreamDecoder {
 public:
  struct Result {
    std::size_t consumed;  // bytes of `in` used; the rest is to be passed again
    std::size_t produced;  // bytes of image written to the start of `out`
  };

  // For an image of `image_bytes` bytes (width * height * 3).
  explicit StreamDecoder(std::uint64_t image_bytes);

  // Decodes as much of `in` as fits `out`. It stops when `in` is used up (a token cut short at its
  // end is kept until the next piece completes it), when `out` is full or when the image is full.
  // Bytes of `out` after the produced ones may have been overwritten: they are scratch. `in` and
  // `out` must not overlap.
  Result Decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

  // The stream has ended: writes the rest of the image to `out`, as much as fits - what is left of
  // the last copy, then black; a token cut short by the end of the stream is dropped. Returns the
  // bytes written. Call it until Done(); Decode is not called after it.
  std::size_t Finish(std::span<std::uint8_t> out);

  // Image bytes not yet produced; Done() once the image is full.
  std::uint64_t Remaining() const { return remaining_; }
  bool Done() const { return remaining_ == 0; }

 private:
  std::uint8_t FarByte(std::size_t back) const;
  void CopyFarBytes(std::uint8_t* to, std::size_t back, std::size_t count) const;
  std::size_t WritePending(std::uint8_t* out, std::size_t out_size, std::size_t at);
  void Remember(std::span<const std::uint8_t> produced);

  // The last kCopyWindowBytes bytes of output, a ring whose next byte to replace is window_[head_]
  // (the oldest); zero where they lie before the image start, which copies read as black.
  std::array<std::uint8_t, kCopyWindowBytes> window_{};
  std::size_t head_ = 0;
  std::uint64_t remaining_;
  bool finished_ = false;

  // Where the stream stands inside a group: the flag bits still to use (top bit next), how many,
  // and the bytes received so far of a token that a piece of input cut short.
  unsigned flags_ = 0;
  int tokens_left_ = 0;
  std::uint8_t token_[3] = {};
  std::size_t token_bytes_ = 0;

  // Output of the current token not yet written because `out` was full: the remaining bytes of a
  // literal (taken from token_) or of a copy run `distance_` bytes back.
  std::size_t pending_ = 0;
  std::size_t distance_ = 0;  // 0: the pending bytes are the literal's
};

}  // namespace rbm
