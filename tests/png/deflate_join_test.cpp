#include <libdeflate.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "deflate.h"
#include "deflate_join.h"

namespace rbm::deflate {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Data that makes each kind of block: random bytes (stored blocks), long runs and repeats (long
// matches, fixed codes for short inputs), and text-like bytes (dynamic codes).
Bytes MakeData(int kind, std::size_t size, std::mt19937& rng) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0:
        data[i] = static_cast<std::uint8_t>(rng());
        break;
      case 1:
        data[i] = static_cast<std::uint8_t>(i / 1000 % 3);
        break;
      default:
        data[i] = static_cast<std::uint8_t>("the quick brown fox "[rng() % 20] + (rng() % 64 == 0));
        break;
    }
  }
  return data;
}

Bytes Compress(const Bytes& data, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
  out.resize(
      libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// What a reader of its own makes of `stream`; fails the test unless it is one whole stream.
Bytes Decompress(const Bytes& stream, std::size_t size) {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  Bytes out(size + 1);
  std::size_t in_used = 0, out_size = 0;
  const libdeflate_result result = libdeflate_deflate_decompress_ex(
      decompressor, stream.data(), stream.size(), out.data(), out.size(), &in_used, &out_size);
  libdeflate_free_decompressor(decompressor);
  EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
  EXPECT_EQ(in_used, stream.size());
  out.resize(out_size);
  return out;
}

TEST(MakeJoinableTest, JoinedStreamsDecompressToTheirDataInOrder) {
  std::mt19937 rng(7);
  for (const int level : {0, 1, 6, 12}) {
    for (const int kind : {0, 1, 2}) {
      for (const std::size_t size : {1u, 5u, 300u, 70000u, 400000u}) {
        SCOPED_TRACE(testing::Message()
                     << "level " << level << ", kind " << kind << ", " << size << " bytes");
        // Three pieces of different sizes: the join must work wherever a last block ends.
        Bytes data, stream;
        const std::size_t piece_sizes[] = {size, size / 3 + 1, size * 2 + 7};
        for (std::size_t i = 0; i < std::size(piece_sizes); ++i) {
          const Bytes piece = MakeData(kind, piece_sizes[i], rng);
          Bytes deflated = Compress(piece, level);
          if (i + 1 < std::size(piece_sizes)) {
            ASSERT_TRUE(MakeJoinable(deflated));
            ASSERT_GE(deflated.size(), 4u);
            EXPECT_EQ(Bytes(deflated.end() - 4, deflated.end()), (Bytes{0, 0, 0xFF, 0xFF}));
          }
          data.insert(data.end(), piece.begin(), piece.end());
          stream.insert(stream.end(), deflated.begin(), deflated.end());
        }
        ASSERT_EQ(Decompress(stream, data.size()), data);
      }
    }
  }
}

TEST(MakeJoinableTest, RefusesWhatIsNoWholeStream) {
  std::mt19937 rng(3);
  const Bytes whole = Compress(MakeData(2, 50000, rng), 6);
  const Bytes cases[] = {
      {},
      {0x07},                          // a final block of the reserved type 3
      {0x01, 0x05, 0x00, 0xFA, 0xFF},  // a stored block whose NLEN is not LEN's complement
      {0x01, 0x05, 0x00, 0xFA},        // a stored block cut inside its header
      {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'},  // ... and inside its data
      {0x00, 0x00, 0x00, 0xFF, 0xFF},  // an empty stored block that is not the last, then nothing
      Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)),
      Bytes(whole.begin(), whole.end() - 1),
  };
  for (const Bytes& stream : cases) {
    Bytes copy = stream;
    EXPECT_FALSE(MakeJoinable(copy)) << testing::PrintToString(stream);
    EXPECT_EQ(copy, stream);
  }
}

// Every cut of a whole stream, and streams of random bytes, are refused or walked to an end
// without reading past them (the sanitizers watch) or looping for ever.
TEST(MakeJoinableTest, CutAndRandomStreamsEndTheWalk) {
  std::mt19937 rng(13);
  for (const int kind : {0, 1, 2}) {
    const Bytes whole = Compress(MakeData(kind, 3000, rng), 6);
    for (std::size_t size = 0; size < whole.size(); ++size) {
      Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_FALSE(MakeJoinable(cut)) << "kind " << kind << ", cut to " << size << " bytes";
    }
  }
  for (int i = 0; i < 20000; ++i) {
    Bytes random = MakeData(0, rng() % 64, rng);
    MakeJoinable(random);
  }
}

// Readers ignore the bits after the last block; they need not be zero, but must not be taken
// for the empty block that follows.
TEST(MakeJoinableTest, ClearsWhatFollowsTheLastBlock) {
  std::mt19937 rng(5);
  for (const int kind : {1, 2}) {  // a fixed and a dynamic block
    const Bytes data = MakeData(kind, 2000, rng);
    Bytes stream = Compress(data, 6);
    unsigned padding_bits = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      Bytes padded = stream;
      padded.back() = static_cast<std::uint8_t>(padded.back() | 1u << bit);
      libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
      Bytes out(data.size());
      const bool ignored =
          libdeflate_deflate_decompress(decompressor, padded.data(), padded.size(), out.data(),
                                        out.size(), nullptr) == LIBDEFLATE_SUCCESS &&
          out == data;
      libdeflate_free_decompressor(decompressor);
      if (ignored && padded != stream) {
        stream = padded;
        ++padding_bits;
      }
    }
    ASSERT_GT(padding_bits, 0u) << "kind " << kind;
    ASSERT_TRUE(MakeJoinable(stream));
    const Bytes last = Compress(data, 6);
    stream.insert(stream.end(), last.begin(), last.end());
    Bytes twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    EXPECT_EQ(Decompress(stream, twice.size()), twice) << "kind " << kind;
  }
}

TEST(CombineAdler32Test, GivesTheValueOfBothStrings) {
  std::mt19937 rng(11);
  const Bytes data = MakeData(0, 200000, rng);
  for (const std::size_t split : {0u, 1u, 2u, 65520u, 65521u, 65522u, 131043u, 150000u, 200000u}) {
    const std::uint32_t first = libdeflate_adler32(1, data.data(), split);
    const std::uint32_t second = libdeflate_adler32(1, data.data() + split, data.size() - split);
    EXPECT_EQ(CombineAdler32(first, second, data.size() - split),
              libdeflate_adler32(1, data.data(), data.size()))
        << "split at " << split;
  }
}

}  // namespace
}  // namespace rbm::deflate
