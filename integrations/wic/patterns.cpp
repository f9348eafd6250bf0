#include "patterns.h"

#include <algorithm>
#include <initializer_list>

namespace rbm::wic {
namespace {

constexpr BytePattern Signature(std::initializer_list<std::uint8_t> bytes) {
  BytePattern signature;
  std::size_t i = 0;
  for (const std::uint8_t byte : bytes) {
    signature.pattern[i] = byte;
    signature.mask[i] = 0xFF;
    ++i;
  }
  return signature;
}

// The first bytes of the formats that Windows' and Wine's own decoders read. Two bytes are enough
// to tell each from the rest; ICO and CUR need four, as "00 00" also begins RBM files whose unused
// header bytes are zero.
constexpr BytePattern kSignatures[] = {
    Signature({'B', 'M'}),                // BMP
    Signature({0x89, 'P'}),               // PNG: 89 50 4E 47 0D 0A 1A 0A
    Signature({0xFF, 0xD8}),              // JPEG: a start-of-image marker
    Signature({'G', 'I'}),                // GIF: GIF87a, GIF89a
    Signature({'I', 'I'}),                // TIFF little-endian, JPEG XR
    Signature({'M', 'M'}),                // TIFF big-endian
    Signature({0x00, 0x00, 0x01, 0x00}),  // ICO
    Signature({0x00, 0x00, 0x02, 0x00}),  // CUR
    Signature({'D', 'D'}),                // DDS: "DDS "
    Signature({'R', 'I'}),                // RIFF: WebP
};

bool HasBit(const std::array<std::uint8_t, kPatternBytes>& bytes, std::size_t bit) {
  return (bytes[bit / 8] >> (7 - bit % 8)) & 1;
}

// The part of the file space that `fixed` describes, less every signature in `signatures` (those
// that agree with `fixed` on the bits it fixes), as disjoint patterns: split on the next bit that
// a signature tests, until no signature is left (a pattern of ours) or one is whole (its format's).
void Cover(const BytePattern& fixed, std::size_t bit, const std::vector<BytePattern>& signatures,
           std::vector<BytePattern>& out) {
  if (signatures.empty()) {
    out.push_back(fixed);
    return;
  }
  for (const BytePattern& signature : signatures) {
    bool whole = true;
    for (std::size_t i = 0; i < kPatternBytes; ++i) {
      whole = whole && (signature.mask[i] & ~fixed.mask[i]) == 0;
    }
    if (whole) return;
  }
  const auto tested = [&](std::size_t b) {
    return std::any_of(signatures.begin(), signatures.end(),
                       [&](const BytePattern& signature) { return HasBit(signature.mask, b); });
  };
  while (!tested(bit)) ++bit;  // a signature that is not whole tests a bit not yet fixed
  const std::size_t byte = bit / 8;
  const auto value = static_cast<std::uint8_t>(1u << (7 - bit % 8));
  for (const bool set : {false, true}) {
    BytePattern half = fixed;
    half.mask[byte] |= value;
    if (set) half.pattern[byte] |= value;
    std::vector<BytePattern> left;
    for (const BytePattern& signature : signatures) {
      if (!HasBit(signature.mask, bit) || HasBit(signature.pattern, bit) == set) {
        left.push_back(signature);
      }
    }
    Cover(half, bit + 1, left, out);
  }
}

}  // namespace

std::span<const BytePattern> OtherFormatSignatures() {
  return kSignatures;
}

std::vector<BytePattern> RbmPatterns() {
  std::vector<BytePattern> patterns;
  Cover(BytePattern{}, 0, {std::begin(kSignatures), std::end(kSignatures)}, patterns);
  return patterns;
}

bool Matches(const BytePattern& pattern, std::span<const std::uint8_t> file) {
  if (file.size() < kPatternBytes) return false;
  for (std::size_t i = 0; i < kPatternBytes; ++i) {
    if ((file[i] & pattern.mask[i]) != pattern.pattern[i]) return false;
  }
  return true;
}

}  // namespace rbm::wic
