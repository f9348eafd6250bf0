// The decoder's fast loop, shared by DecodeRbm and StreamDecoder: whole flag groups at a time,
// while the input and the output are far enough from their ends that no token in a group needs a
// bounds test. The callers finish the tail exactly.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "rbm/rbm.h"

namespace rbm::detail {

// Input a group may touch, from its flag byte on: each token is read as a 16-byte block from
// where it starts, and the last token starts at most 1 + 2 + 6 * 3 bytes in (a copy and six
// literals before it; eight literals are the group that is read as one 24-byte block). No token
// byte lies further.
inline constexpr std::size_t kGroupInputBytes = 1 + 2 + 6 * 3 + 16;
// Output a group may touch, from its first pixel on: its last token starts at most 7 * 48 bytes
// in and writes at most 61 (a copy from a short distance; any other token writes at most 48).
// Bytes written past the end of the decoded pixels are scratch that later tokens overwrite;
// whatever is left of it when the loop stops is the caller's to overwrite or clear.
inline constexpr std::size_t kGroupOutputBytes = 7 * 48 + 61;

// For asserts: the decoders read their input while they write their output, so the two must be
// apart.
inline bool Disjoint(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const auto a_begin = reinterpret_cast<std::uintptr_t>(a.data());
  const auto b_begin = reinterpret_cast<std::uintptr_t>(b.data());
  return a.empty() || b.empty() || a_begin + a.size() <= b_begin || b_begin + b.size() <= a_begin;
}

struct Positions {
  const std::uint8_t* in;
  std::uint8_t* out;
};

inline void Copy16(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint8_t block[16];
  std::memcpy(block, src, sizeof block);
  std::memcpy(dst, block, sizeof block);
}

// The byte `distance` bytes before `at`, which the caller knows to be in the same buffer.
inline std::uint8_t ByteBack(const std::uint8_t* at, std::size_t distance) {
  return *(at - distance);
}

template <class Word>
Word LoadWord(const std::uint8_t* p) {
  Word v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The 16-byte block b[k] = src[k % Pattern] as two little-endian words, made from src[0] to
// src[Pattern - 1] alone: those are the bytes right before the copy, and the ones after are not
// written yet. Each load is of 2, 4 or 8 bytes that the pattern holds: a load of another size
// would be put together in memory, and one that reaches past the bytes of a recent store waits
// until that store is done.
template <std::size_t Pattern>
void MakePatternBlock(const std::uint8_t* src, std::uint64_t& lo, std::uint64_t& hi) {
  using U16 = std::uint16_t;
  using U32 = std::uint32_t;
  using U64 = std::uint64_t;
  if constexpr (Pattern == 3) {
    const U64 t = LoadWord<U16>(src) | U64{src[2]} << 16;
    lo = t | t << 24 | t << 48;
    hi = t >> 16 | t << 8 | t << 32 | t << 56;
  } else if constexpr (Pattern == 6) {
    const U64 t = LoadWord<U32>(src) | U64{LoadWord<U16>(src + 4)} << 32;
    lo = t | t << 48;
    hi = t >> 16 | t << 32;
  } else if constexpr (Pattern == 9) {
    lo = LoadWord<U64>(src);
    hi = src[8] | lo << 8;
  } else if constexpr (Pattern == 12) {
    lo = LoadWord<U64>(src);
    hi = LoadWord<U32>(src + 8) | lo << 32;
  } else {
    static_assert(Pattern == 15);
    lo = LoadWord<U64>(src);
    hi = LoadWord<U64>(src + 7) >> 8 | lo << 56;
  }
}

// A copy from `Pixels` (1 to 5) pixels back, under 16 bytes: the run repeats its own first
// `Pixels` pixels. One 16-byte block of the pattern is stored every whole number of patterns
// until 48 bytes are covered; what lies past the run is scratch. Writes at most 61 bytes.
template <std::size_t Pixels>
void RepeatPattern(std::uint8_t* out) {
  constexpr std::size_t kPattern = Pixels * kBytesPerPixel;
  constexpr std::size_t kStep = 16 / kPattern * kPattern;
  const std::uint8_t* src = out - kPattern;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    MakePatternBlock<kPattern>(src, lo, hi);
    for (std::size_t i = 0; i < 16 * kBytesPerPixel; i += kStep) {
      std::memcpy(out + i, &lo, 8);
      std::memcpy(out + i + 8, &hi, 8);
    }
  } else {
    std::uint8_t block[16];
    for (std::size_t i = 0; i < 16; ++i) block[i] = src[i % kPattern];
    for (std::size_t i = 0; i < 16 * kBytesPerPixel; i += kStep) std::memcpy(out + i, block, 16);
  }
}

// A copy from under 16 bytes back.
inline void RepeatShortPattern(std::uint8_t* out, std::size_t distance) {
  switch (distance) {
    case 3:
      return RepeatPattern<1>(out);
    case 6:
      return RepeatPattern<2>(out);
    case 9:
      return RepeatPattern<3>(out);
    case 12:
      return RepeatPattern<4>(out);
    default:
      return RepeatPattern<5>(out);
  }
}

// The last copy from one pixel back in this call: where it ended and its 16-byte pattern block.
struct PixelRepeat {
  const std::uint8_t* end = nullptr;
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};

// A copy from one pixel back: that pixel, repeated. Flat areas are runs of such copies one after
// the other; each takes its pattern from the one before rather than from the bytes it has just
// stored, and so need not wait for those stores. Writes at most 61 bytes, as RepeatPattern<1>;
// little-endian only, as MakePatternBlock.
inline void RepeatPixel(std::uint8_t* out, std::size_t run, PixelRepeat& repeat) {
  std::uint64_t lo = repeat.lo;
  std::uint64_t hi = repeat.hi;
  if (out != repeat.end) MakePatternBlock<kBytesPerPixel>(out - kBytesPerPixel, lo, hi);
  for (std::size_t i = 0; i < 16 * kBytesPerPixel; i += 15) {
    std::memcpy(out + i, &lo, 8);
    std::memcpy(out + i + 8, &hi, 8);
  }
  repeat = {out + run, lo, hi};
}

// A copy token that one move from its source cannot make: one that reaches before out_begin, one
// whose run overlaps its own source, one of more than 16 bytes. `run` and `distance` in bytes.
template <class FarBytes>
void CopyTheLongWay(std::uint8_t* const out_begin, std::uint8_t* out, std::size_t run,
                    std::size_t distance, FarBytes& far_bytes, PixelRepeat& repeat) {
  const auto written = static_cast<std::size_t>(out - out_begin);
  if (distance > written) {
    // Reaches before out_begin: the bytes that lie there in one piece, then the rest one at a
    // time from the output, which the copy may itself have just written.
    const std::size_t back = distance - written;
    const std::size_t far = std::min(run, back);
    far_bytes(out, back, far);
    for (std::size_t i = far; i < run; ++i) out[i] = ByteBack(out + i, distance);
  } else if (distance >= 16) {
    // Each 16-byte block reads only bytes before itself, so three blocks in order give the
    // byte-by-byte result for runs up to 48 bytes; what they write past the run is scratch.
    const std::uint8_t* src = out - distance;
    Copy16(out, src);
    Copy16(out + 16, src + 16);
    Copy16(out + 32, src + 32);
  } else if constexpr (std::endian::native == std::endian::little) {
    if (distance == kBytesPerPixel) {
      RepeatPixel(out, run, repeat);
    } else {
      RepeatShortPattern(out, distance);
    }
  } else {
    assert(distance <= 5 * kBytesPerPixel);
    RepeatShortPattern(out, distance);
  }
}

// One token of a group, `copy_mask` all ones for a copy token and zero for a literal. Most tokens
// are a literal or a copy of at most 5 pixels from at least as far back: both are one 16-byte move,
// from the input or from the output, the source chosen without a branch (GCC and clang make a
// conditional move of it), since in photographs literals and copies follow each other in no order
// a branch predictor can learn. Only the other copies branch off. kNearStart: the output is still
// so short that a copy may reach before out_begin.
template <bool kNearStart, class FarBytes>
[[gnu::always_inline]] inline void DecodeToken(std::size_t copy_mask, const std::uint8_t*& in,
                                               std::uint8_t*& out, std::uint8_t* const out_begin,
                                               FarBytes& far_bytes, PixelRepeat& repeat) {
  // Read for a literal too: the bytes lie inside the group's input.
  const std::size_t word = in[0] | std::size_t{in[1]} << 8;
  const std::size_t run_after_first = word & 0x0F & copy_mask;  // pixels; 0 for a literal
  const std::size_t distance = ((word >> 4) + 1) * kBytesPerPixel;
  // A copy of 1 + n pixels takes one move when n < 5 and its distance, word / 16 + 1 pixels, is at
  // least its run: when word >= 16 * n.
  static constexpr std::uint32_t kOneMoveFrom[16] = {
      0,       16,      32,      48,      64,      0x10000, 0x10000, 0x10000,
      0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000};
  bool long_way = word < kOneMoveFrom[run_after_first];
  if constexpr (kNearStart) {
    long_way |= (copy_mask != 0) & (distance > static_cast<std::size_t>(out - out_begin));
  }
  const std::size_t run = (run_after_first + 1) * kBytesPerPixel;
  if (long_way) [[unlikely]] {
    CopyTheLongWay(out_begin, out, run, distance, far_bytes, repeat);
  } else {
    Copy16(out, copy_mask != 0 ? out - distance : in);
  }
  in += kBytesPerPixel + copy_mask;  // 3 bytes for a literal, 2 for a copy
  out += run;
}

// All ones when bit 7 of `flags` is set, else zero.
inline std::size_t CopyMask(unsigned flags) {
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(static_cast<std::int8_t>(flags)) >>
                                  7);
}

// Whole groups while the group limits allow and `out` is before `stop`.
template <bool kNearStart, class FarBytes>
void DecodeGroupsUntil(Positions& at, const std::uint8_t* const in_end,
                       std::uint8_t* const out_begin, std::uint8_t* const out_end,
                       const std::uint8_t* const stop, FarBytes& far_bytes, PixelRepeat& repeat) {
  const std::uint8_t* in = at.in;  // not a structured binding: clang 14's lambdas cannot take one
  std::uint8_t* out = at.out;
  while (static_cast<std::size_t>(in_end - in) >= kGroupInputBytes &&
         static_cast<std::size_t>(out_end - out) >= kGroupOutputBytes && out < stop) {
    const unsigned flags = *in++;
    if (flags == 0) {  // eight literal pixels, the commonest group in noisy pictures
      std::memcpy(out, in, 24);
      in += 24;
      out += 24;
      continue;
    }
    // The eight tokens written out one after the other, so that each tests a constant bit.
    [&]<int... kToken>(std::integer_sequence<int, kToken...>) {
      (DecodeToken<kNearStart>(CopyMask(flags << kToken), in, out, out_begin, far_bytes, repeat),
       ...);
    }
    (std::make_integer_sequence<int, 8>{});
  }
  at = {in, out};
}

// Decodes whole groups from `in` to `out` while at least kGroupInputBytes of input and
// kGroupOutputBytes of output are left; returns where it stopped, at a group boundary.
// `out_begin` is the first byte of the output that this call may read back; a copy that reaches
// further back calls far_bytes(to, back, count), which sets to[0] to to[count - 1] to the bytes
// from `back` bytes before out_begin on, 1 <= count <= back <= 12288.
template <class FarBytes>
Positions DecodeGroups(const std::uint8_t* in, const std::uint8_t* const in_end,
                       std::uint8_t* const out_begin, std::uint8_t* out,
                       std::uint8_t* const out_end, FarBytes far_bytes) {
  assert(in <= in_end && out_begin <= out && out <= out_end);
  Positions at{in, out};
  // Copies reach at most kCopyWindowBytes back: once that much is written, none reaches before
  // out_begin.
  const std::uint8_t* const window_written =
      out_begin + std::min(kCopyWindowBytes, static_cast<std::size_t>(out_end - out_begin));
  PixelRepeat repeat;
  DecodeGroupsUntil<true>(at, in_end, out_begin, out_end, window_written, far_bytes, repeat);
  DecodeGroupsUntil<false>(at, in_end, out_begin, out_end, out_end, far_bytes, repeat);
  return at;
}

}  // namespace rbm::detail
