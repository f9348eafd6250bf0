/*
 * Decodes the token stream in pieces of whatever size the caller has, stopping wherever input or
 * output runs out and resuming there on the next call. Decode turns a token into pending_ and
 * distance_, and WritePending pays that out before another token is read. Whole groups go through
 * detail::DecodeGroups when both buffers have room. Each call ends by passing its output to
 * Remember, whose ring lets later copies reach back beyond their own out buffer. Once Finish has
 * been called, Decode may not be.
 */
#include "rbm/stream_decoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "decode_groups.h"

namespace rbm {
namespace {

constexpr unsigned kCopyBit = 0x80;  // 1xxxxxxx: the next token is a copy token
constexpr int kTokensPerGroup = 8;
constexpr std::size_t kLiteralBytes = 3;
constexpr std::size_t kCopyTokenBytes = 2;

}  // namespace

StreamDecoder::StreamDecoder(std::uint64_t image_bytes) : remaining_(image_bytes) {
  assert(image_bytes % kBytesPerPixel == 0);
}

// Counts back from the end of the previous calls' output: head_ is the next ring position to
// write, so back 1 is the newest byte. With head_ 5, back 8 wraps to kCopyWindowBytes - 3.
std::uint8_t StreamDecoder::FarByte(std::size_t back) const {
  assert(back >= 1 && back <= kCopyWindowBytes);
  return window_[head_ >= back ? head_ - back : head_ + kCopyWindowBytes - back];
}

// Since count never exceeds back, the range ends at or before head_, and two memcpy calls cover
// the wrap.
void StreamDecoder::CopyFarBytes(std::uint8_t* to, std::size_t back, std::size_t count) const {
  assert(count >= 1 && count <= back && back <= kCopyWindowBytes);
  const std::size_t from = head_ >= back ? head_ - back : head_ + kCopyWindowBytes - back;
  const std::size_t to_ring_end = std::min(count, kCopyWindowBytes - from);
  std::memcpy(to, window_.data() + from, to_ring_end);
  std::memcpy(to + to_ring_end, window_.data(), count - to_ring_end);
}

// Writes pending output from out[at] on, up to out[limit]; returns the position after it.
std::size_t StreamDecoder::WritePending(std::uint8_t* out, std::size_t limit, std::size_t at) {
  for (; pending_ > 0 && at < limit; ++at, --pending_) {
    if (distance_ == 0) {
      // pending_ runs 3, 2, 1, giving indexes 0, 1, 2; token_ must stay intact until then, even
      // across calls.
      out[at] = token_[kLiteralBytes - pending_];
    } else {
      // With at 3 and distance_ 12, the source lies 9 bytes back in the window. Going bytewise
      // lets a copy repeat its own output.
      out[at] = distance_ <= at ? detail::ByteBack(out + at, distance_) : FarByte(distance_ - at);
    }
  }
  return at;
}

void StreamDecoder::Remember(std::span<const std::uint8_t> produced) {
  const std::size_t n = produced.size();
  if (n == 0) return;
  if (n >= kCopyWindowBytes) {
    std::memcpy(window_.data(), produced.data() + (n - kCopyWindowBytes), kCopyWindowBytes);
    head_ = 0;
    return;
  }
  const std::size_t to_ring_end = std::min(n, kCopyWindowBytes - head_);
  std::memcpy(window_.data() + head_, produced.data(), to_ring_end);
  std::memcpy(window_.data(), produced.data() + to_ring_end, n - to_ring_end);
  head_ += n;
  if (head_ >= kCopyWindowBytes) head_ -= kCopyWindowBytes;
}

StreamDecoder::Result StreamDecoder::Decode(std::span<const std::uint8_t> in,
                                            std::span<std::uint8_t> out) {
  assert(!finished_ && detail::Disjoint(in, out));
  const std::size_t limit =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
  std::size_t i = 0;
  std::size_t o = 0;
  for (;;) {
    o = WritePending(out.data(), limit, o);
    // Past this point pending_ is 0, so token_ may be overwritten.
    if (o == limit) break;
    if (tokens_left_ == 0) {
      if (in.size() - i >= detail::kGroupInputBytes && limit - o >= detail::kGroupOutputBytes) {
        const auto [in_at, out_at] = detail::DecodeGroups(
            in.data() + i, in.data() + in.size(), out.data(), out.data() + o, out.data() + limit,
            [this](std::uint8_t* to, std::size_t back, std::size_t count) {
              CopyFarBytes(to, back, count);
            });
        i = static_cast<std::size_t>(in_at - in.data());
        o = static_cast<std::size_t>(out_at - out.data());
        continue;
      }
      if (i == in.size()) break;
      flags_ = in[i++];
      tokens_left_ = kTokensPerGroup;
    }
    const bool copy = (flags_ & kCopyBit) != 0;
    const std::size_t token_size = copy ? kCopyTokenBytes : kLiteralBytes;
    while (token_bytes_ < token_size && i < in.size()) token_[token_bytes_++] = in[i++];
    if (token_bytes_ < token_size) break;  // the rest of the token comes with the next piece
    token_bytes_ = 0;
    flags_ = (flags_ << 1) & 0xFF;
    --tokens_left_;
    if (copy) {
      // Bytes 0x21 0x01 give a run of 2 pixels (6 bytes) from 2 + 16 + 1 = 19 pixels (57 bytes)
      // back.
      pending_ = ((token_[0] & 0x0Fu) + 1) * kBytesPerPixel;
      distance_ = ((token_[0] >> 4) + token_[1] * 16u + 1) * kBytesPerPixel;
    } else {
      pending_ = kLiteralBytes;
      distance_ = 0;
    }
  }
  Remember(out.first(o));
  remaining_ -= o;
  return {i, o};
}

std::size_t StreamDecoder::Finish(std::span<std::uint8_t> out) {
  finished_ = true;
  token_bytes_ = 0;  // a token cut short is dropped
  const std::size_t limit =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
  const std::size_t o = WritePending(out.data(), limit, 0);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(o),
            out.begin() + static_cast<std::ptrdiff_t>(limit), std::uint8_t{0});
  // A pending copy can outlast a small out, so the next Finish still needs the window up to date.
  Remember(out.first(limit));
  remaining_ -= limit;
  return limit;
}

}  // namespace rbm
