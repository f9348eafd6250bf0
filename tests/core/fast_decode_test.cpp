// The fast loop and the exact tail of DecodeRbm against the reference decoder, above all where one
// hands over to the other: the fast loop stops some way before the end of the stream or of the
// image, so every end near there is tried.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "core/random_stream.h"
#include "core/reference_decoder.h"
#include "rbm/rbm.h"
#include "token_writer.h"

namespace rbm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes a copy of `stream` as large as it is, so that the address sanitizer sees a read past its
// end, into a buffer full of 0xEE, so that a byte the decoder forgets to set shows.
Bytes Decode(std::span<const std::uint8_t> stream, std::size_t image_bytes) {
  const Bytes exact_stream(stream.begin(), stream.end());
  Bytes image(image_bytes, 0xEE);
  DecodeRbm(exact_stream, image);
  return image;
}

std::size_t DecodedBytes(std::span<const std::uint8_t> stream) {
  std::size_t bytes = 0;
  for (std::size_t in = 0; in < stream.size();) {
    unsigned flags = stream[in++];
    for (int token = 0; token < 8 && in < stream.size(); ++token, flags <<= 1) {
      if (flags & 0x80) {
        bytes += ((stream[in] & 0x0Fu) + 1) * 3;
        in += 2;
      } else {
        bytes += 3;
        in += 3;
      }
    }
  }
  return bytes;
}

struct Mix {
  const char* name;
  unsigned copy_percent;
};

void PrintTo(const Mix& mix, std::ostream* os) {
  *os << mix.name;
}

class HandOverTest : public testing::TestWithParam<Mix> {};

// The stream ends at every byte of its last few hundred, in an image larger than the whole stream
// makes it, so that it is the input that ends the fast loop.
TEST_P(HandOverTest, StreamEndAtEveryOffsetNearTheEnd) {
  std::mt19937 rng(GetParam().copy_percent);
  const Bytes stream = test::RandomStream(rng, 3000, GetParam().copy_percent);
  const std::size_t image_bytes = DecodedBytes(stream) + 3 * 300;
  for (std::size_t cut = stream.size() - 400; cut <= stream.size(); ++cut) {
    const auto prefix = std::span(stream).first(cut);
    ASSERT_EQ(Decode(prefix, image_bytes), test::ReferenceDecode(prefix, image_bytes))
        << "stream cut to " << cut << " of " << stream.size() << " bytes";
  }
}

// The image ends at every pixel of the last bytes the stream reaches, and beyond them.
TEST_P(HandOverTest, ImageEndAtEveryPixelNearTheEnd) {
  std::mt19937 rng(100 + GetParam().copy_percent);
  const Bytes stream = test::RandomStream(rng, 3000, GetParam().copy_percent);
  const std::size_t decoded = DecodedBytes(stream);
  for (std::size_t image_bytes = decoded - 900; image_bytes <= decoded + 300; image_bytes += 3) {
    ASSERT_EQ(Decode(stream, image_bytes), test::ReferenceDecode(stream, image_bytes))
        << "image of " << image_bytes << " bytes, the stream makes " << decoded;
  }
}

// Both ends near each other: a stream cut anywhere in its last 100 bytes into images ending
// anywhere in the last 500 bytes it makes.
TEST_P(HandOverTest, StreamAndImageEndTogether) {
  std::mt19937 rng(200 + GetParam().copy_percent);
  const Bytes stream = test::RandomStream(rng, 400, GetParam().copy_percent);
  const std::size_t decoded = DecodedBytes(stream);
  for (std::size_t cut = stream.size() - 100; cut <= stream.size(); ++cut) {
    const auto prefix = std::span(stream).first(cut);
    for (std::size_t image_bytes = decoded - 501; image_bytes <= decoded; image_bytes += 3) {
      ASSERT_EQ(Decode(prefix, image_bytes), test::ReferenceDecode(prefix, image_bytes))
          << "stream cut to " << cut << ", image of " << image_bytes << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Mixes, HandOverTest,
                         testing::Values(Mix{"AllLiterals", 0}, Mix{"MostlyLiterals", 10},
                                         Mix{"Even", 50}, Mix{"MostlyCopies", 90},
                                         Mix{"AllCopies", 100}),
                         [](const testing::TestParamInfo<Mix>& param) { return param.param.name; });

// The groups that reach furthest: in the input, six literals, a copy and a literal (the 24-byte
// block of the last literal is read from 21 bytes past the flag byte); in the output, seven copies
// of 48 bytes and a copy from one pixel back (whose pattern is stored up to 61 bytes past its
// start). Streams of nothing else, cut at every byte and into images ending at every pixel, show
// a bound of the fast loop that is one byte short.
TEST(FastDecodeTest, GroupsThatReachFurthest) {
  std::mt19937 rng(9);
  auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
  Bytes far_input;
  Bytes far_output;
  for (int group = 0; group < 300; ++group) {
    far_input.push_back(0x02);
    for (int i = 0; i < 6 * 3; ++i) far_input.push_back(byte());
    far_input.insert(far_input.end(), {0x50, 0x01});  // copy: run 1, distance 22 pixels
    for (int i = 0; i < 3; ++i) far_input.push_back(byte());

    far_output.push_back(0xFF);
    for (int i = 0; i < 7; ++i)
      far_output.insert(far_output.end(), {0x3F, 0x00});  // run 16, 4 back
    far_output.insert(far_output.end(), {0x0F, 0x00});    // run 16, distance 1
  }
  for (const Bytes& stream : {far_input, far_output}) {
    const std::size_t decoded = DecodedBytes(stream);
    const std::size_t roomy_image = decoded + 3 * 300;
    for (std::size_t cut = stream.size() - 200; cut <= stream.size(); ++cut) {
      const auto prefix = std::span(stream).first(cut);
      ASSERT_EQ(Decode(prefix, roomy_image), test::ReferenceDecode(prefix, roomy_image))
          << "cut " << cut;
    }
    for (std::size_t image_bytes = decoded - 1200; image_bytes <= decoded; image_bytes += 3) {
      ASSERT_EQ(Decode(stream, image_bytes), test::ReferenceDecode(stream, image_bytes))
          << "image of " << image_bytes << " bytes";
    }
  }
}

// Every run from every short distance and some long ones, inside the fast loop: early, where a
// copy may still reach before the image, around where the copy window is first full (4096
// pixels), and well after it; the copy comes at every position of its group as the start moves.
// Runs up to their distance and up to 5 pixels are one move; the rest go the long way.
TEST(FastDecodeTest, EveryRunAndDistanceInTheFastLoop) {
  std::mt19937 rng(10);
  auto pixel = [&](encoder::TokenWriter& stream) {
    stream.Literal(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                   static_cast<std::uint8_t>(rng()));
  };
  for (std::size_t start : {40u, 41u, 42u, 43u, 4091u, 4094u, 4095u, 4096u, 4097u, 6000u}) {
    encoder::TokenWriter before;
    for (std::size_t i = 0; i < start; ++i) pixel(before);
    for (unsigned run = 1; run <= kMaxCopyRun; ++run) {
      for (std::size_t distance :
           {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
            std::size_t{6}, std::size_t{7}, std::size_t{15}, std::size_t{16}, std::size_t{17},
            std::size_t{100}, start - 1, start, start + 1, std::size_t{4095}, std::size_t{4096}}) {
        if (distance == 0 || distance > kMaxCopyDistance) continue;
        encoder::TokenWriter stream(before);
        stream.Copy(run, distance);
        for (int i = 0; i < 200; ++i) pixel(stream);
        const std::size_t image_bytes = DecodedBytes(stream.bytes());
        ASSERT_EQ(Decode(stream.bytes(), image_bytes),
                  test::ReferenceDecode(stream.bytes(), image_bytes))
            << "after " << start << " pixels: run " << run << ", distance " << distance;
      }
    }
  }
}

// Every flag byte, in streams whose groups all have it, from the image start (where the copies may
// reach before the image) and from far into it. The copies come from every distance class the
// decoder treats differently, so that each token of each flag byte is both a move and the long way.
TEST(FastDecodeTest, EveryFlagByte) {
  std::mt19937 rng(12);
  auto literal = [&](encoder::TokenWriter& stream) {
    stream.Literal(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                   static_cast<std::uint8_t>(rng()));
  };
  for (unsigned flags = 0; flags < 256; ++flags) {
    for (std::size_t start : {0u, 5000u}) {  // pixels before the groups, a whole number of groups
      encoder::TokenWriter stream;
      for (std::size_t i = 0; i < start; ++i) literal(stream);
      for (int group = 0; group < 40; ++group) {
        for (unsigned k = 0; k < 8; ++k) {
          if ((flags << k & 0x80) == 0) {
            literal(stream);
            continue;
          }
          const std::size_t distance = group % 3 == 0   ? 1 + rng() % 5
                                       : group % 3 == 1 ? 6 + rng() % 11
                                                        : 17 + rng() % (kMaxCopyDistance - 16);
          stream.Copy(1 + rng() % kMaxCopyRun, distance);
        }
      }
      for (int i = 0; i < 200; ++i)
        literal(stream);  // so that the groups above are in the fast loop
      const std::size_t image_bytes = DecodedBytes(stream.bytes());
      ASSERT_EQ(Decode(stream.bytes(), image_bytes),
                test::ReferenceDecode(stream.bytes(), image_bytes))
          << "flag byte " << flags << ", from pixel " << start;
    }
  }
}

// Flat areas, as in screenshots: runs of copies from one pixel back, one after the other, broken
// by literals and by other copies that change the pixel being repeated (or, run by run, do not).
TEST(FastDecodeTest, CopiesFromOnePixelBackOneAfterTheOther) {
  std::mt19937 rng(11);
  encoder::TokenWriter stream;
  for (int token = 0; token < 20'000; ++token) {
    switch (rng() % 8) {
      case 0:
        stream.Literal(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                       static_cast<std::uint8_t>(rng()));
        break;
      case 1:
        stream.Copy(1 + rng() % 16, 2 + rng() % 4);
        break;
      case 2:
        stream.Copy(1 + rng() % 16, 6 + rng() % 100);
        break;
      default:
        stream.Copy(1 + rng() % 16, 1);
        break;
    }
  }
  const std::size_t image_bytes = DecodedBytes(stream.bytes());
  ASSERT_EQ(Decode(stream.bytes(), image_bytes),
            test::ReferenceDecode(stream.bytes(), image_bytes));
}

// Long streams of every mix, with copies that reach before the image start and copies from every
// distance class the fast loop treats differently.
TEST(FastDecodeTest, LongStreamsMatchReference) {
  std::mt19937 rng(7);
  for (unsigned copy_percent : {0u, 5u, 30u, 70u, 100u}) {
    const Bytes stream = test::RandomStream(rng, 200'000, copy_percent);
    const std::size_t image_bytes = DecodedBytes(stream);
    ASSERT_EQ(Decode(stream, image_bytes), test::ReferenceDecode(stream, image_bytes))
        << copy_percent << "% copies";
  }
}

// Bytes of no structure at all, in both long and short images.
TEST(FastDecodeTest, RandomBytesMatchReference) {
  std::mt19937 rng(8);
  for (int trial = 0; trial < 200; ++trial) {
    Bytes stream(rng() % 5000);
    for (auto& b : stream) b = static_cast<std::uint8_t>(rng());
    const std::size_t image_bytes = (rng() % 6000) * 3;
    ASSERT_EQ(Decode(stream, image_bytes), test::ReferenceDecode(stream, image_bytes))
        << "trial " << trial;
  }
}

}  // namespace
}  // namespace rbm
