// patterns.h - the byte patterns by which WIC picks the RBM decoder for a file.
//
// WIC reads a few bytes at the start of a file and hands it to the first registered decoder one of
// whose patterns matches: (byte[i] & mask[i]) == pattern[i] for every byte of the pattern. RBM has
// no magic number: its first six bytes may hold anything and the next four are the picture's size.
// So the patterns match every file of at least a header's length except those that begin with the
// signature of a format Windows or Wine decodes itself (PNG, JPEG, BMP, GIF, TIFF, ICO, ...): those
// go to their own decoders, whatever the order in which WIC tries the decoders. A file that passes
// and is still no RBM picture is refused by the decoder itself (picture.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rbm/rbm.h"

namespace rbm::wic {

// As long as the RBM header, so that a file too short for one matches no pattern.
inline constexpr std::size_t kPatternBytes = kRbmHeaderBytes;

struct BytePattern {
  std::array<std::uint8_t, kPatternBytes> pattern{};
  std::array<std::uint8_t, kPatternBytes> mask{};

  friend bool operator==(const BytePattern&, const BytePattern&) = default;
};

// The signatures that the patterns leave to other decoders, each a pattern of its own.
std::span<const BytePattern> OtherFormatSignatures();

// The decoder's patterns: together they match exactly the files of at least kPatternBytes bytes
// that no signature matches. They are disjoint, so a file matches one of them at most.
std::vector<BytePattern> RbmPatterns();

// Whether the first bytes of a file match `pattern`, as WIC tests it.
bool Matches(const BytePattern& pattern, std::span<const std::uint8_t> file);

}  // namespace rbm::wic
