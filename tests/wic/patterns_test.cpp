#include "patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "encoder.h"

namespace rbm::wic {
namespace {

std::size_t MatchingPatterns(std::span<const std::uint8_t> file) {
  static const std::vector<BytePattern> patterns = RbmPatterns();
  return static_cast<std::size_t>(std::count_if(
      patterns.begin(), patterns.end(), [&](const BytePattern& p) { return Matches(p, file); }));
}

std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> start) {
  start.resize(std::max<std::size_t>(start.size(), 64), 0x00);
  return start;
}

// The first bytes of real files of the formats WIC decodes itself: none may come to RBM's decoder.
TEST(RbmPatterns, LeaveOtherFormatsToTheirDecoders) {
  const std::vector<std::vector<std::uint8_t>> starts = {
      {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},  // PNG
      {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'},
      {0xFF, 0xD8, 0xFF, 0xE1},            // JPEG with Exif
      {'B', 'M', 0x36, 0x00, 0x0C, 0x00},  // BMP
      {'G', 'I', 'F', '8', '7', 'a'},
      {'G', 'I', 'F', '8', '9', 'a'},
      {'I', 'I', 0x2A, 0x00},  // TIFF
      {'M', 'M', 0x00, 0x2A},
      {'I', 'I', 0xBC, 0x01},                // JPEG XR
      {0x00, 0x00, 0x01, 0x00, 0x01, 0x00},  // ICO
      {0x00, 0x00, 0x02, 0x00, 0x01, 0x00},  // CUR
      {'D', 'D', 'S', ' ', 0x7C, 0x00},
      {'R', 'I', 'F', 'F', 0x24, 0x00, 0x00, 0x00, 'W', 'E', 'B', 'P'},
  };
  for (const auto& start : starts) {
    EXPECT_EQ(MatchingPatterns(Padded(start)), 0u)
        << "file starting " << int{start[0]} << " " << int{start[1]};
  }
}

// The test encoder's files (unused header bytes zero) and files whose first bytes are anything
// else: exactly one pattern each, and none for a file shorter than the header.
TEST(RbmPatterns, TakeEveryOtherFileOfAHeadersLength) {
  const std::vector<std::uint8_t> pixels(5 * 3 * 3, 0x40);
  const auto encoded = encoder::EncodeRbmFile({5, 3}, pixels);
  EXPECT_EQ(MatchingPatterns(encoded), 1u);

  std::mt19937 random(18);
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::uint8_t> file(kPatternBytes);
    for (auto& byte : file) byte = static_cast<std::uint8_t>(random());
    if (i % 2 == 0) file[1] = file[0];  // "II", "MM", "DD" and the like, near the signatures
    const bool other_format =
        std::any_of(OtherFormatSignatures().begin(), OtherFormatSignatures().end(),
                    [&](const BytePattern& signature) { return Matches(signature, file); });
    ASSERT_EQ(MatchingPatterns(file), other_format ? 0u : 1u)
        << "file starting " << int{file[0]} << " " << int{file[1]};
  }
  EXPECT_EQ(MatchingPatterns(std::vector<std::uint8_t>(kPatternBytes - 1, 0x00)), 0u);
}

}  // namespace
}  // namespace rbm::wic
