// The decoder's fast loop, shared by DecodeRbm and StreamDecoder: whole flag groups at a time,
// while the input and the output are far enough from their ends that no token in a group needs a
// bounds test. The callers finish the tail exactly.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "rbm/rbm.h"

// On x86-64 a group's plan is worked out in SSSE3 where the processor has it (asked at run time),
// and the same loop is built once more for processors with AVX and POPCNT; elsewhere, and where
// RBM_DECODE_PORTABLE is defined (for the tests), tokens go one at a time. RBM_DECODE_NO_AVX
// (for the tests) leaves the AVX build out, so that the SSSE3 one runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(RBM_DECODE_PORTABLE)
#define RBM_DECODE_SSSE3 1
#include <immintrin.h>
#else
#define RBM_DECODE_SSSE3 0
#endif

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

// The last places a whole group may start from: its input and its output then fit before the ends,
// and the output is before `stop`. A loop over groups tests only these two, once a group.
struct LastGroupStart {
  const std::uint8_t* in;
  const std::uint8_t* out;
};

// False when not even one group fits.
inline bool FindLastGroupStart(Positions at, const std::uint8_t* in_end,
                               const std::uint8_t* out_end, const std::uint8_t* stop,
                               LastGroupStart& last) {
  if (static_cast<std::size_t>(in_end - at.in) < kGroupInputBytes ||
      static_cast<std::size_t>(out_end - at.out) < kGroupOutputBytes || at.out >= stop) {
    return false;
  }
  last = {in_end - kGroupInputBytes, std::min(stop - 1, out_end - kGroupOutputBytes)};
  return true;
}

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
    std::uint8_t block[16];
    std::memcpy(block, &lo, 8);
    std::memcpy(block + 8, &hi, 8);
    for (std::size_t i = 0; i < 16 * kBytesPerPixel; i += kStep) std::memcpy(out + i, block, 16);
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
  std::uint8_t block[16];
  std::memcpy(block, &lo, 8);
  std::memcpy(block + 8, &hi, 8);
  for (std::size_t i = 0; i < 16 * kBytesPerPixel; i += 15) std::memcpy(out + i, block, 16);
  repeat = {out + run, lo, hi};
}

// A copy of up to 48 bytes from at least 16 bytes back, which the output holds whole. Each 16-byte
// block reads only bytes before itself, so three blocks in order give the byte-by-byte result;
// what they write past the run is scratch.
inline void CopyFromFarBack(std::uint8_t* out, std::size_t distance) {
  const std::uint8_t* src = out - distance;
  Copy16(out, src);
  Copy16(out + 16, src + 16);
  Copy16(out + 32, src + 32);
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
    CopyFromFarBack(out, distance);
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
  LastGroupStart last;
  if (!FindLastGroupStart(at, in_end, out_end, stop, last)) return;
  const std::uint8_t* in = at.in;  // not a structured binding: clang 14's lambdas cannot take one
  std::uint8_t* out = at.out;
  while (in <= last.in && out <= last.out) {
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

#if RBM_DECODE_SSSE3
// A group at a time: from the flag byte, tables give where each token starts and which are
// literals; the output offsets follow from the copy lengths by a prefix sum, all eight tokens side
// by side in SSSE3. Then each token is one move at a known address: about 10 instructions a token
// against the token loop's 19 (bench/README.md has what that gains, and where the time goes).

// Where each token of a group starts, counted from the byte after the flag byte (a literal takes
// 3 bytes, a copy 2), and how many bytes the eight tokens take: the same for every group with the
// same flag byte.
struct GroupShape {
  std::uint8_t token_at[8];
  std::uint8_t token_bytes;
};

inline constexpr std::array<GroupShape, 256> kGroupShapes = [] {
  std::array<GroupShape, 256> shapes{};
  for (unsigned flags = 0; flags < 256; ++flags) {
    unsigned at = 0;
    for (unsigned token = 0; token < 8; ++token) {
      shapes[flags].token_at[token] = static_cast<std::uint8_t>(at);
      at += (flags << token & 0x80) != 0 ? 2u : 3u;
    }
    shapes[flags].token_bytes = static_cast<std::uint8_t>(at);
  }
  return shapes;
}();

// What a group's tokens do, worked out before any of them is moved: where each one's output starts
// (the sum of the lengths before it), where its bytes come from, and which ones the single move
// cannot make.
struct GroupPlan {
  std::uint16_t out_at[8];  // from the group's first output byte
  // A literal's bytes, from the group's first token byte; a copy's source, from the group's first
  // output byte (negative: before it).
  std::int16_t from[8];
  std::uint32_t long_way;  // bit 2 * k: token k goes the long way
  std::uint32_t out_bytes;
};

// For each flag byte, what PSHUFB needs to put copy token k's two bytes into 16-bit lane k, taken
// from the first and from the second 16 bytes of the tokens (index 0x80: none from these; a
// literal's lane stays zero, so that it reads as a copy of one pixel from one pixel back, which
// one move makes), and the lanes of the copy tokens and where each token starts.
struct alignas(16) GroupLanes {
  std::uint8_t from_low[16];
  std::uint8_t from_high[16];
  std::uint16_t copy[8];
  std::uint16_t token_at[8];
};

inline constexpr std::array<GroupLanes, 256> kGroupLanes = [] {
  std::array<GroupLanes, 256> all{};
  for (unsigned flags = 0; flags < 256; ++flags) {
    GroupLanes& lanes = all[flags];
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned at = kGroupShapes[flags].token_at[k];
      const bool copy = (flags << k & 0x80) != 0;
      for (unsigned byte = 0; byte < 2; ++byte) {
        const unsigned index = at + byte;
        lanes.from_low[2 * k + byte] = static_cast<std::uint8_t>(copy && index < 16 ? index : 0x80);
        lanes.from_high[2 * k + byte] =
            static_cast<std::uint8_t>(copy && index >= 16 ? index - 16 : 0x80);
      }
      lanes.copy[k] = copy ? 0xFFFF : 0;
      lanes.token_at[k] = static_cast<std::uint16_t>(at);
    }
  }
  return all;
}();

inline __m128i LoadLanes(const void* p) {
  return _mm_load_si128(static_cast<const __m128i*>(p));
}

// The same plan, eight tokens side by side in 16-bit lanes. Reads 32 bytes from `tokens` on.
[[gnu::target("ssse3")]] inline void PlanGroupSsse3(unsigned flags, const std::uint8_t* tokens,
                                                    std::size_t written, GroupPlan& plan) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tokens));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tokens + 16));
  const GroupLanes& lanes = kGroupLanes[flags];
  // Lane k: the two bytes of copy token k, the first one low; zero for a literal.
  const __m128i word = _mm_or_si128(_mm_shuffle_epi8(low, LoadLanes(lanes.from_low)),
                                    _mm_shuffle_epi8(high, LoadLanes(lanes.from_high)));
  const __m128i copy = LoadLanes(lanes.copy);  // all ones in a copy token's lane
  const __m128i one = _mm_set1_epi16(1);
  const __m128i run_after_first = _mm_and_si128(word, _mm_set1_epi16(0x0F));
  const __m128i run = _mm_add_epi16(run_after_first, one);
  const __m128i length = _mm_add_epi16(_mm_add_epi16(run, run), run);
  const __m128i distance_pixels = _mm_add_epi16(_mm_srli_epi16(word, 4), one);
  const __m128i distance =
      _mm_add_epi16(_mm_add_epi16(distance_pixels, distance_pixels), distance_pixels);
  // Sums of the lengths: through lane k, then before lane k.
  __m128i through = _mm_add_epi16(length, _mm_slli_si128(length, 2));
  through = _mm_add_epi16(through, _mm_slli_si128(through, 4));
  through = _mm_add_epi16(through, _mm_slli_si128(through, 8));
  const __m128i out_at = _mm_slli_si128(through, 2);
  const __m128i from = _mm_or_si128(_mm_and_si128(copy, _mm_sub_epi16(out_at, distance)),
                                    _mm_andnot_si128(copy, LoadLanes(lanes.token_at)));
  // Lengths, distances and offsets are all below 2^15, so signed comparisons order them.
  __m128i long_way = _mm_or_si128(_mm_cmpgt_epi16(run_after_first, _mm_set1_epi16(4)),
                                  _mm_cmpgt_epi16(run, distance_pixels));
  if (written < kCopyWindowBytes) {
    const auto reach = _mm_add_epi16(out_at, _mm_set1_epi16(static_cast<short>(written)));
    long_way = _mm_or_si128(long_way, _mm_and_si128(_mm_cmpgt_epi16(distance, reach), copy));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(plan.out_at), out_at);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(plan.from), from);
  plan.long_way = static_cast<std::uint32_t>(_mm_movemask_epi8(long_way)) & 0x5555u;
  plan.out_bytes = static_cast<std::uint32_t>(_mm_extract_epi16(through, 7));
  // The moves read the plan back from memory, one load per field. Without this GCC takes each
  // field out of its register with PEXTRW, which is two micro-ops and, measured, 5-8% slower.
  asm("" : : "r"(&plan) : "memory");
}

// RepeatPixel with the pattern block made by one shuffle of the pixel's three bytes.
[[gnu::target("ssse3")]] inline void RepeatPixelSsse3(std::uint8_t* out, std::size_t run,
                                                      PixelRepeat& repeat) {
  std::uint64_t words[2] = {repeat.lo, repeat.hi};
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  if (out != repeat.end) {
    const std::uint8_t* pixel = out - kBytesPerPixel;
    const int bytes = LoadWord<std::uint16_t>(pixel) | pixel[2] << 16;
    block = _mm_shuffle_epi8(_mm_cvtsi32_si128(bytes),
                             _mm_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0));
  }
  for (std::size_t i = 0; i < 16 * kBytesPerPixel; i += 15) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), block);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), block);
  repeat = {out + run, words[0], words[1]};
}

// Moves the tokens of one group as planned. kNearStart: the output is still so short that a copy
// may reach before out_begin.
template <bool kNearStart, class FarBytes>
[[gnu::always_inline]] inline void MoveGroup(unsigned flags, const std::uint8_t* tokens,
                                             std::uint8_t* out, std::uint8_t* const out_begin,
                                             const GroupPlan& plan, FarBytes& far_bytes,
                                             PixelRepeat& repeat) {
  const GroupShape& shape = kGroupShapes[flags];
  // One 16-byte move, as in DecodeToken, the source chosen without a branch; only the copies that
  // one move cannot make branch off. (GCC would move this lambda out of line once the long way
  // grows, and a call per token is 3x slower.)
  auto move = [&](unsigned k) __attribute__((always_inline)) {
    if ((plan.long_way >> 2 * k & 1) != 0) [[unlikely]] {
      // The plan read anew: otherwise GCC keeps each token's output address in a register of its
      // own for this rare path, one more instruction for every move (measured 1-4% on photographs).
      const GroupPlan* reread = &plan;
      asm("" : "+r"(reread));
      std::uint8_t* const to = out + reread->out_at[k];
      const std::uint8_t* token = tokens + shape.token_at[k];
      const unsigned word = LoadWord<std::uint16_t>(token);
      const std::size_t run = ((word & 0x0Fu) + 1) * kBytesPerPixel;
      const std::size_t distance = ((word >> 4) + 1) * kBytesPerPixel;
      // Past the start no copy reaches before out_begin, and the two commonest kinds of the long
      // way, one pixel back (most of a photograph's) and 16 bytes back or more, are made here
      // rather than in a call.
      if (!kNearStart && distance == kBytesPerPixel) {
        RepeatPixelSsse3(to, run, repeat);
      } else if (!kNearStart && distance >= 16) {
        CopyFromFarBack(to, distance);
      } else {
        CopyTheLongWay(out_begin, to, run, distance, far_bytes, repeat);
      }
    } else {
      const std::uint8_t* base = (flags << k & 0x80) != 0 ? out : tokens;
      Copy16(out + plan.out_at[k], base + plan.from[k]);
    }
  };
  [&]<unsigned... kToken>(std::integer_sequence<unsigned, kToken...>) {
    (move(kToken), ...);
  }
  (std::make_integer_sequence<unsigned, 8>{});
}

// Whole groups while the group limits allow and `out` is before `stop`. kNearStart: the output is
// still so short that a copy may reach before out_begin. kPopcount: a group's size in the input
// is counted from its flag byte with POPCNT (the caller is built for it), one step shorter than the
// table load that the next group's start waits for.
template <bool kPopcount, bool kNearStart, class FarBytes>
[[gnu::always_inline]] inline void DecodePlannedGroupsUntil(
    Positions& at, const std::uint8_t* const in_end, std::uint8_t* const out_begin,
    std::uint8_t* const out_end, const std::uint8_t* const stop, FarBytes& far_bytes,
    PixelRepeat& repeat) {
  LastGroupStart last;
  if (!FindLastGroupStart(at, in_end, out_end, stop, last)) return;
  const std::uint8_t* in = at.in;
  std::uint8_t* out = at.out;
  while (in <= last.in && out <= last.out) {
    const unsigned flags = *in++;
    if (flags == 0) {  // eight literal pixels, the commonest group in noisy pictures
      std::memcpy(out, in, 24);
      in += 24;
      out += 24;
      continue;
    }
    GroupPlan plan;
    PlanGroupSsse3(flags, in, kNearStart ? static_cast<std::size_t>(out - out_begin) : SIZE_MAX,
                   plan);
    MoveGroup<kNearStart>(flags, in, out, out_begin, plan, far_bytes, repeat);
    if constexpr (kPopcount) {
      in += 24 - std::popcount(flags);  // 3 bytes a literal, 2 a copy
    } else {
      in += kGroupShapes[flags].token_bytes;
    }
    out += plan.out_bytes;
  }
  at = {in, out};
}

template <bool kPopcount, class FarBytes>
[[gnu::always_inline]] inline Positions DecodePlannedGroups(
    const std::uint8_t* in, const std::uint8_t* const in_end, std::uint8_t* const out_begin,
    std::uint8_t* out, std::uint8_t* const out_end, FarBytes& far_bytes) {
  Positions at{in, out};
  const std::uint8_t* const window_written =
      out_begin + std::min(kCopyWindowBytes, static_cast<std::size_t>(out_end - out_begin));
  PixelRepeat repeat;
  DecodePlannedGroupsUntil<kPopcount, true>(at, in_end, out_begin, out_end, window_written,
                                            far_bytes, repeat);
  DecodePlannedGroupsUntil<kPopcount, false>(at, in_end, out_begin, out_end, out_end, far_bytes,
                                             repeat);
  return at;
}

template <class FarBytes>
[[gnu::target("ssse3"), gnu::flatten]] Positions DecodeGroupsSsse3(
    const std::uint8_t* in, const std::uint8_t* const in_end, std::uint8_t* const out_begin,
    std::uint8_t* out, std::uint8_t* const out_end, FarBytes& far_bytes) {
  return DecodePlannedGroups<false>(in, in_end, out_begin, out, out_end, far_bytes);
}

// The same loop in AVX's three-operand forms, which need none of the register copies that SSSE3's
// two-operand ones take in the plan, and with POPCNT: 5-10% faster on photographs, measured
// (bench/README.md).
template <class FarBytes>
[[gnu::target("avx,popcnt"), gnu::flatten]] Positions DecodeGroupsAvx(
    const std::uint8_t* in, const std::uint8_t* const in_end, std::uint8_t* const out_begin,
    std::uint8_t* out, std::uint8_t* const out_end, FarBytes& far_bytes) {
  return DecodePlannedGroups<true>(in, in_end, out_begin, out, out_end, far_bytes);
}
#endif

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
#if RBM_DECODE_SSSE3
#if !defined(RBM_DECODE_NO_AVX)
  if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("popcnt")) {
    return DecodeGroupsAvx(in, in_end, out_begin, out, out_end, far_bytes);
  }
#endif
  if (__builtin_cpu_supports("ssse3")) {
    return DecodeGroupsSsse3(in, in_end, out_begin, out, out_end, far_bytes);
  }
#endif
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
