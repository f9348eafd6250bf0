// The decoder's fast loop, shared by DecodeRbm and StreamDecoder: whole flag groups at a time,
// while the input and the output are far enough from their ends that no token in a group needs a
// bounds test. The callers finish the tail exactly.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "rbm/rbm.h"

namespace rbm::detail {

// Input a group may touch, from its flag byte on: a literal run is read as one 24-byte block, and
// one that follows a copy starts at most 1 + 6 * 3 + 2 bytes in (six literals and a copy before
// it); no token byte lies further.
inline constexpr std::size_t kGroupInputBytes = 1 + 6 * 3 + 2 + 24;
// Output a group may touch, from its first pixel on: its last token starts at most 7 * 48 bytes
// in and writes at most 61 (a short-distance copy; a literal block writes 24, a long-distance
// copy 48). Bytes written past the end of the decoded pixels are scratch that later tokens
// overwrite; whatever is left of it when the loop stops is the caller's to overwrite or clear.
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

inline std::uint64_t Load64(const std::uint8_t* p, std::size_t bytes = 8) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}

// The 16-byte block b[k] = src[k % Pattern] as two little-endian words, made from src[0] to
// src[Pattern - 1] alone: those are the bytes right before the copy, and the ones after are not
// written yet.
template <std::size_t Pattern>
void MakePatternBlock(const std::uint8_t* src, std::uint64_t& lo, std::uint64_t& hi) {
  if constexpr (Pattern == 3) {
    const std::uint64_t t = Load64(src, 3);
    lo = t | t << 24 | t << 48;
    hi = t >> 16 | t << 8 | t << 32 | t << 56;
  } else if constexpr (Pattern == 6) {
    const std::uint64_t t = Load64(src, 6);
    lo = t | t << 48;
    hi = t >> 16 | t << 32;
  } else if constexpr (Pattern == 9) {
    lo = Load64(src);
    hi = src[8] | lo << 8;
  } else if constexpr (Pattern == 12) {
    lo = Load64(src);
    hi = Load64(src + 8, 4) | lo << 32;
  } else {
    static_assert(Pattern == 15);
    lo = Load64(src);
    hi = Load64(src + 8, 7) | lo << 56;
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

inline void RepeatShortPattern(std::uint8_t* out, std::size_t distance_pixels) {
  switch (distance_pixels) {
    case 1:
      return RepeatPattern<1>(out);
    case 2:
      return RepeatPattern<2>(out);
    case 3:
      return RepeatPattern<3>(out);
    case 4:
      return RepeatPattern<4>(out);
    default:
      return RepeatPattern<5>(out);
  }
}

// Decodes whole groups from `in` to `out` while at least kGroupInputBytes of input and
// kGroupOutputBytes of output are left; returns where it stopped, at a group boundary.
// `out_begin` is the first byte of the output that this call may read back; a copy that reaches
// further back takes byte `back` before out_begin from far_byte(back), 1 <= back <= 12288.
template <class FarByte>
Positions DecodeGroups(const std::uint8_t* in, const std::uint8_t* const in_end,
                       std::uint8_t* const out_begin, std::uint8_t* out,
                       std::uint8_t* const out_end, FarByte far_byte) {
  // A sentinel bit below the eight flag bits: once it is the top bit, the group is done, and
  // counting leading zeros gives the run of literal tokens that comes next.
  constexpr std::uint32_t kSentinel = 0x0080'0000;
  constexpr std::uint32_t kGroupDone = 0x8000'0000;
  assert(in <= in_end && out_begin <= out && out <= out_end);

  while (static_cast<std::size_t>(in_end - in) >= kGroupInputBytes &&
         static_cast<std::size_t>(out_end - out) >= kGroupOutputBytes) {
    if (*in == 0) {  // eight literal pixels, the commonest group in photographs
      std::memcpy(out, in + 1, 24);
      in += 25;
      out += 24;
      continue;
    }
    std::uint32_t bits = std::uint32_t{*in++} << 24 | kSentinel;
    for (;;) {
      // Up to 8 literal pixels lie back to back in the input: move them as one 24-byte block.
      if ((bits & kGroupDone) == 0) {
        const int literals = std::countl_zero(bits);
        std::memcpy(out, in, 24);
        in += 3 * literals;
        out += 3 * literals;
        bits <<= literals;
      }
      if (bits == kGroupDone) break;

      const unsigned b0 = in[0];
      const unsigned b1 = in[1];
      in += 2;
      bits <<= 1;
      const std::size_t run = ((b0 & 0x0F) + 1) * kBytesPerPixel;
      const std::size_t distance_pixels = (b0 >> 4) + b1 * 16 + 1;
      const std::size_t distance = distance_pixels * kBytesPerPixel;
      const auto written = static_cast<std::size_t>(out - out_begin);
      if (distance > written) [[unlikely]] {
        // Reaches before out_begin: one byte at a time, each from wherever it lies.
        for (std::size_t i = 0; i < run; ++i) {
          out[i] = distance <= written + i ? ByteBack(out + i, distance)
                                           : far_byte(distance - written - i);
        }
      } else if (distance >= 16) {
        // Each 16-byte block reads only bytes before itself, so three blocks in order give the
        // byte-by-byte result for runs up to 48 bytes; what they write past the run is scratch.
        const std::uint8_t* src = out - distance;
        Copy16(out, src);
        Copy16(out + 16, src + 16);
        Copy16(out + 32, src + 32);
      } else {
        assert(distance_pixels <= 5);
        RepeatShortPattern(out, distance_pixels);
      }
      out += run;
    }
  }
  return {in, out};
}

}  // namespace rbm::detail
