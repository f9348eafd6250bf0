// The row-layout step: every pixel order, row order and stride against the reference decoder's
// pixels re-arranged one pixel at a time.
#include "rbm/rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/random_stream.h"
#include "core/reference_decoder.h"
#include "core/reference_layout.h"

namespace rbm {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kUntouched = 0xEE;

// `layout`'s buffer for the reference decoder's picture; kUntouched between rows.
Bytes Expected(const Bytes& stream, ImageSize size, const RowLayout& layout) {
  return test::ReferenceLayout(test::ReferenceDecode(stream, ImageBytes(size)), size, layout,
                               kUntouched);
}

struct LayoutCase {
  ImageSize size;
  RowLayout layout;
};

// Every order, packed and padded, on pictures of one row, one column and a few of each.
std::vector<LayoutCase> Layouts() {
  std::vector<LayoutCase> cases;
  for (const ImageSize size :
       {ImageSize{1, 1}, ImageSize{1, 7}, ImageSize{9, 1}, ImageSize{37, 23}, ImageSize{4100, 3}}) {
    for (const PixelOrder pixels : {PixelOrder::kBgr, PixelOrder::kRgb, PixelOrder::kRgba}) {
      for (const RowOrder rows : {RowOrder::kBottomUp, RowOrder::kTopDown}) {
        const RowLayout packed = PackedLayout(size, pixels, rows);
        for (const std::size_t padding : {0u, 1u, 5u}) {
          cases.push_back({size, {pixels, rows, packed.stride + padding}});
        }
      }
    }
  }
  return cases;
}

std::string Name(const LayoutCase& c) {
  static const char* const kPixels[] = {"bgr", "rgb", "rgba"};
  return std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + " " +
         kPixels[static_cast<int>(c.layout.pixels)] +
         (c.layout.rows == RowOrder::kBottomUp ? " bottom-up" : " top-down") + " stride " +
         std::to_string(c.layout.stride);
}

// A stream that fills about `fill` of the picture: the rest must come out black.
Bytes StreamFor(std::mt19937& rng, ImageSize size, double fill) {
  const auto tokens =
      static_cast<std::size_t>(static_cast<double>(ImageBytes(size)) / 3 / 4 * fill);
  return test::RandomStream(rng, tokens, 60);
}

TEST(DecodeRbmInLayout, EveryLayoutHoldsTheReferencePixels) {
  std::mt19937 rng(1);
  for (const LayoutCase& c : Layouts()) {
    for (const double fill : {0.0, 0.5, 2.0}) {
      const Bytes stream = StreamFor(rng, c.size, fill);
      Bytes out(*LayoutBytes(c.size, c.layout), kUntouched);
      DecodeRbm(stream, c.size, c.layout, out);
      EXPECT_EQ(out, Expected(stream, c.size, c.layout)) << Name(c) << ", fill " << fill;
    }
  }
}

TEST(RowDecoder, PiecesOfAnySizeGiveTheSameRowsInOrder) {
  std::mt19937 rng(2);
  for (const LayoutCase& c : Layouts()) {
    const Bytes stream = StreamFor(rng, c.size, 1.5);
    Bytes out(*LayoutBytes(c.size, c.layout), kUntouched);
    RowDecoder rows(c.size, c.layout, out);
    std::uint32_t next_row = 0;
    auto row_done = [&](std::uint32_t row) { EXPECT_EQ(row, next_row++) << Name(c); };
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t piece = std::min<std::size_t>(1 + rng() % 300, stream.size() - at);
      const auto first = stream.begin() + static_cast<std::ptrdiff_t>(at);
      const Bytes copy(first, first + static_cast<std::ptrdiff_t>(piece));  // ASan sees its end
      const std::size_t used = rows.Decode(copy, row_done);
      EXPECT_TRUE(used == piece || rows.RowsDone() == c.size.height) << Name(c);
      EXPECT_EQ(rows.RowsDone(), next_row);
      at += piece;
    }
    rows.Finish(UnreachedRows::kBlacken, row_done);
    EXPECT_EQ(next_row, c.size.height) << Name(c);
    EXPECT_EQ(out, Expected(stream, c.size, c.layout)) << Name(c);
  }
}

// Stride 0: one row's buffer, every row taken as it is written.
TEST(RowDecoder, OneRowBufferHandsOutEachRow) {
  std::mt19937 rng(3);
  const ImageSize size{300, 40};
  const Bytes stream = StreamFor(rng, size, 0.7);
  for (const PixelOrder pixels : {PixelOrder::kBgr, PixelOrder::kRgb, PixelOrder::kRgba}) {
    const RowLayout whole = PackedLayout(size, pixels, RowOrder::kBottomUp);
    const Bytes expected = Expected(stream, size, whole);
    Bytes row(whole.stride, kUntouched);
    Bytes seen;
    auto row_done = [&](std::uint32_t index) {
      EXPECT_EQ(seen.size(), index * row.size());
      seen.insert(seen.end(), row.begin(), row.end());
    };
    RowDecoder rows(size, {pixels, RowOrder::kBottomUp, 0}, row);
    rows.Decode(stream, row_done);
    rows.Finish(UnreachedRows::kBlacken, row_done);
    EXPECT_EQ(seen, expected);
  }
}

// kLeave ends the row in progress and touches nothing after it: the buffer's own bytes stay there,
// so a zeroed buffer gets the whole picture without the black rest being written.
TEST(RowDecoder, LeavingTheUnreachedRowsTouchesNothingAfterTheStream) {
  const ImageSize size{10, 6};
  const RowLayout layout = PackedLayout(size, PixelOrder::kRgb, RowOrder::kTopDown);
  // Flag 60: a literal, copies of 16 and 3 pixels from one back, a literal (two rows and a
  // pixel), then a literal of which only one byte came.
  const Bytes stream = {0x60, 1, 2, 3, 0x0F, 0x00, 0x02, 0x00, 4, 5, 6, 7};
  Bytes out(*LayoutBytes(size, layout), kUntouched);
  RowDecoder rows(size, layout, out);
  rows.Decode(stream);
  rows.Finish(UnreachedRows::kLeave);
  Bytes expected = Expected(stream, size, layout);
  const std::size_t row_bytes = layout.stride;
  // The stream's third row is ended in black; the rows above it are left alone.
  std::fill_n(expected.begin(), 3 * row_bytes, kUntouched);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(rows.RowsDone(), 3u);

  Bytes zeroed(out.size(), 0);
  RowDecoder on_zeroes(size, layout, zeroed);
  on_zeroes.Decode(stream);
  on_zeroes.Finish(UnreachedRows::kLeave);
  Bytes whole(out.size(), kUntouched);
  DecodeRbm(stream, size, layout, whole);
  EXPECT_EQ(zeroed, whole);
}

TEST(LayoutBytes, CountsTheLastRowWithoutItsPadding) {
  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  struct Case {
    ImageSize size;
    RowLayout layout;
    std::optional<std::size_t> bytes;
  };
  for (const Case& c : {
           Case{{5, 3}, {PixelOrder::kRgb, RowOrder::kTopDown, 15}, 45},
           Case{{5, 3}, {PixelOrder::kRgb, RowOrder::kTopDown, 16}, 47},
           Case{{5, 3}, {PixelOrder::kRgba, RowOrder::kTopDown, 20}, 60},
           Case{{5, 3}, {PixelOrder::kRgba, RowOrder::kTopDown, 19}, std::nullopt},
           Case{{5, 3}, {PixelOrder::kBgr, RowOrder::kBottomUp, 0}, 15},
           Case{{0, 3}, {PixelOrder::kBgr, RowOrder::kBottomUp, 7}, 0},
           Case{{5, 0}, {PixelOrder::kBgr, RowOrder::kBottomUp, 15}, 0},
           Case{{5, 3}, {PixelOrder::kBgr, RowOrder::kBottomUp, kMax / 2}, std::nullopt},
           Case{{5, 3}, {PixelOrder::kBgr, RowOrder::kBottomUp, kMax / 2 - 8}, kMax - 2},
       }) {
    EXPECT_EQ(LayoutBytes(c.size, c.layout), c.bytes) << c.layout.stride;
  }
}

}  // namespace
}  // namespace rbm
