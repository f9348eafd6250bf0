// StreamDecoder against the reference decoder over the whole stream: whatever the pieces the input
// and the output come in, the bytes are the same.
#include "rbm/stream_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <vector>

#include "core/random_stream.h"
#include "core/reference_decoder.h"

namespace rbm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using PieceSize = std::function<std::size_t()>;

// Feeds `stream` in pieces of next_in() bytes (the last may be shorter) and takes the output in
// pieces of next_out() bytes, then finishes the image as a caller does at the end of its input.
Bytes DecodeInPieces(std::span<const std::uint8_t> stream, std::size_t image_bytes,
                     const PieceSize& next_in, const PieceSize& next_out) {
  StreamDecoder decoder(image_bytes);
  Bytes image;
  Bytes out;
  auto take = [&](std::size_t produced) {
    image.insert(image.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced));
  };
  while (!stream.empty() && !decoder.Done()) {
    // A copy as large as the piece, so that the address sanitizer sees a read past its end.
    const Bytes piece_bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                 next_in(), stream.size())));
    stream = stream.subspan(piece_bytes.size());
    std::span<const std::uint8_t> piece = piece_bytes;
    while (!piece.empty() && !decoder.Done()) {
      out.assign(next_out(), 0xEE);
      const auto [consumed, produced] = decoder.Decode(piece, out);
      EXPECT_TRUE(consumed == piece.size() || produced == out.size() || decoder.Done());
      piece = piece.subspan(consumed);
      take(produced);
    }
  }
  while (!decoder.Done()) {
    out.assign(next_out(), 0xEE);
    take(decoder.Finish(out));
  }
  return image;
}

PieceSize Fixed(std::size_t size) {
  return [size] { return size; };
}

PieceSize RandomUpTo(std::mt19937& rng, std::size_t max) {
  return [&rng, max] { return 1 + rng() % max; };
}

// Small streams of every mix, split in two at every byte; the output in one piece, in pieces of a
// pixel and a bit, and in pieces that cut every run.
TEST(StreamDecoderTest, EverySplitOfSmallStreamsMatchesReference) {
  std::mt19937 rng(1);
  for (unsigned copy_percent : {0u, 30u, 80u, 100u}) {
    const Bytes stream = test::RandomStream(rng, 100, copy_percent);
    for (std::size_t image_bytes :
         {std::size_t{0}, std::size_t{3}, std::size_t{300}, std::size_t{3000}}) {
      const Bytes expected = test::ReferenceDecode(stream, image_bytes);
      for (std::size_t split = 0; split <= stream.size(); ++split) {
        std::size_t pieces = 0;
        const PieceSize halves = [&] { return pieces++ == 0 ? split : stream.size(); };
        for (std::size_t out_piece : {std::size_t{4}, std::size_t{7}, std::size_t{5000}}) {
          pieces = 0;
          ASSERT_EQ(DecodeInPieces(stream, image_bytes, halves, Fixed(out_piece)), expected)
              << copy_percent << "% copies, image " << image_bytes << ", split at " << split
              << ", output pieces of " << out_piece;
        }
      }
    }
  }
}

// Long streams whose copies reach across many output pieces, so that the copy window is used at
// every distance, in random pieces of input and output of every size.
TEST(StreamDecoderTest, RandomPiecesOfLongStreamsMatchReference) {
  std::mt19937 rng(2);
  for (unsigned copy_percent : {0u, 10u, 50u, 90u, 100u}) {
    const Bytes stream = test::RandomStream(rng, 40'000, copy_percent);
    const std::size_t image_bytes = 3 * (rng() % 200'000);
    const Bytes expected = test::ReferenceDecode(stream, image_bytes);
    for (std::size_t max_piece :
         {std::size_t{3}, std::size_t{100}, std::size_t{5000}, std::size_t{40'000}}) {
      ASSERT_EQ(DecodeInPieces(stream, image_bytes, RandomUpTo(rng, max_piece),
                               RandomUpTo(rng, max_piece)),
                expected)
          << copy_percent << "% copies, pieces up to " << max_piece;
    }
  }
}

// A stream cut inside its last token, or whose last byte is a flag byte: Finish drops what is
// cut short and makes the rest black, as DecodeRbm does.
TEST(StreamDecoderTest, FinishDropsATokenCutShort) {
  std::mt19937 rng(3);
  const Bytes stream = test::RandomStream(rng, 64, 50);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    const auto prefix = std::span(stream).first(cut);
    ASSERT_EQ(DecodeInPieces(prefix, 600, Fixed(5), Fixed(11)), test::ReferenceDecode(prefix, 600))
        << "cut at " << cut;
  }
}

// Once the image is full the decoder takes no more input: the rest of the stream is ignored.
TEST(StreamDecoderTest, StopsTakingInputWhenTheImageIsFull) {
  const Bytes stream = {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  StreamDecoder decoder(6);
  Bytes out(100, 0xEE);
  const auto [consumed, produced] = decoder.Decode(stream, out);
  EXPECT_EQ(consumed, 7u);
  EXPECT_EQ(produced, 6u);
  EXPECT_TRUE(decoder.Done());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace rbm
