// rbm_decode_bench FILE.rbm...: for each RBM file, its token mix and the decode throughput of the
// reference decoder of the tests, DecodeRbm and StreamDecoder, beside two anchors on the same
// pixels in the same run: memcpy of the image and, where liblz4 is built in, LZ4_decompress_safe on
// the pixels compressed at LZ4's default level. Rounds take turns between them, so that whatever
// else the machine does falls on all alike; ratios are taken within each round and given as the
// median and the range over the rounds. "warm" decodes into a buffer used before, "fresh" into one
// just allocated (its pages not yet touched). Only the standard library: this one also runs as an
// i686 Windows program, under Wine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/reference_decoder.h"
#include "rbm/rbm.h"
#include "rbm/stream_decoder.h"
#include "rounds.h"

#ifdef RBM_BENCH_LZ4
#include <lz4.h>
#endif

namespace {

using rbm::bench::Seconds;
using rbm::bench::Spread;
using rbm::bench::SpreadOf;

using Bytes = std::vector<std::uint8_t>;

constexpr int kRounds = 15;
constexpr std::size_t kPiece = 1 << 20;  // StreamDecoder's pieces, in and out

Bytes ReadWhole(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "rbm_decode_bench: cannot open %s\n", path.c_str());
    std::exit(1);
  }
  Bytes bytes;
  std::uint8_t block[1 << 16];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
    bytes.insert(bytes.end(), block, block + got);
  std::fclose(file);
  return bytes;
}

double Percent(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// What the stream is made of, in the terms the decoder's paths are chosen by.
// Returns the number of tokens.
std::uint64_t PrintTokenMix(std::span<const std::uint8_t> stream, std::uint64_t pixels) {
  std::uint64_t literals = 0;
  std::uint64_t copies = 0;
  std::uint64_t groups = 0;
  std::uint64_t literal_groups = 0;
  std::uint64_t copy_groups = 0;
  std::uint64_t runs[3] = {};       // 1 pixel, 2-8, 9-16
  std::uint64_t distances[4] = {};  // 1 pixel, 2-5, 6-63, 64 and more
  std::uint64_t one_move = 0;       // at most 5 pixels, from at least as far back
  for (std::size_t in = 0; in < stream.size();) {
    unsigned flags = stream[in++];
    int kinds = 0;
    for (int token = 0; token < 8 && in < stream.size(); ++token, flags <<= 1) {
      if ((flags & 0x80) == 0) {
        ++literals;
        kinds |= 1;
        in += 3;
        continue;
      }
      ++copies;
      kinds |= 2;
      if (in + 1 < stream.size()) {
        const unsigned run = (stream[in] & 0x0Fu) + 1;
        const unsigned distance = (stream[in] >> 4) + stream[in + 1] * 16u + 1;
        ++runs[run == 1 ? 0 : run <= 8 ? 1 : 2];
        ++distances[distance == 1 ? 0 : distance <= 5 ? 1 : distance < 64 ? 2 : 3];
        one_move += run <= 5 && run <= distance;
      }
      in += 2;
    }
    ++groups;
    literal_groups += kinds == 1;
    copy_groups += kinds == 2;
  }
  const std::uint64_t tokens = literals + copies;
  std::printf(
      "  tokens      %.2f per pixel, %.0f%% literal; groups %.0f%% all literal, %.0f%% all "
      "copies, %.0f%% mixed\n",
      static_cast<double>(tokens) / static_cast<double>(pixels), Percent(literals, tokens),
      Percent(literal_groups, groups), Percent(copy_groups, groups),
      Percent(groups - literal_groups - copy_groups, groups));
  std::printf(
      "  copies      runs %.0f%% 1 pixel, %.0f%% 2-8, %.0f%% 9-16; distances %.0f%% 1 pixel, "
      "%.0f%% 2-5, %.0f%% 6-63, %.0f%% 64 or more\n"
      "              %.0f%% of at most 5 pixels from at least as far back (one move)\n",
      Percent(runs[0], copies), Percent(runs[1], copies), Percent(runs[2], copies),
      Percent(distances[0], copies), Percent(distances[1], copies), Percent(distances[2], copies),
      Percent(distances[3], copies), Percent(one_move, copies));
  return tokens;
}

// A buffer of `bytes` whose pages have not been touched yet.
std::unique_ptr<std::uint8_t[]> FreshBuffer(std::size_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]);
}

struct Subject {
  const char* name;
  std::vector<double> seconds;
};

void Bench(const std::string& path) {
  const Bytes file = ReadWhole(path);
  const rbm::ImageSize size = rbm::ReadRbmSize(file);
  const auto stream = rbm::RbmStream(file);
  const auto image_bytes = static_cast<std::size_t>(rbm::ImageBytes(size));
  const Bytes expected = rbm::test::ReferenceDecode(stream, image_bytes);

  std::printf("%s: %u x %u, stream %.1f MB for %.1f MB of pixels\n", path.c_str(), size.width,
              size.height, static_cast<double>(stream.size()) / 1e6,
              static_cast<double>(image_bytes) / 1e6);
  const std::uint64_t tokens = PrintTokenMix(stream, std::uint64_t{size.width} * size.height);

#ifdef RBM_BENCH_LZ4
  if (expected.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) std::exit(1);
  const int lz4_size = static_cast<int>(expected.size());
  std::vector<char> lz4(static_cast<std::size_t>(LZ4_compressBound(lz4_size)));
  lz4.resize(static_cast<std::size_t>(
      LZ4_compress_default(reinterpret_cast<const char*>(expected.data()), lz4.data(), lz4_size,
                           static_cast<int>(lz4.size()))));
  std::printf("  LZ4         %.1f MB at the default level\n",
              static_cast<double>(lz4.size()) / 1e6);
  auto lz4_decode = [&](std::uint8_t* out) {
    if (LZ4_decompress_safe(lz4.data(), reinterpret_cast<char*>(out), static_cast<int>(lz4.size()),
                            lz4_size) != lz4_size) {
      std::fprintf(stderr, "rbm_decode_bench: LZ4 failed\n");
      std::exit(1);
    }
  };
#endif

  Bytes warm(image_bytes);
  Bytes piece_out(kPiece);
  Subject reference{"reference", {}};
  Subject rbm_warm{"DecodeRbm warm", {}};
  Subject rbm_fresh{"DecodeRbm fresh", {}};
  Subject pieces{"StreamDecoder", {}};
  Subject copy_warm{"memcpy warm", {}};
  Subject copy_fresh{"memcpy fresh", {}};
  std::vector<Subject*> subjects = {&reference, &rbm_warm,  &rbm_fresh,
                                    &pieces,    &copy_warm, &copy_fresh};
#ifdef RBM_BENCH_LZ4
  Subject lz4_warm{"LZ4 warm", {}};
  Subject lz4_fresh{"LZ4 fresh", {}};
  subjects.push_back(&lz4_warm);
  subjects.push_back(&lz4_fresh);
#endif
  std::size_t sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    reference.seconds.push_back(
        Seconds([&] { sink += rbm::test::ReferenceDecode(stream, image_bytes)[image_bytes / 2]; }));
    rbm_warm.seconds.push_back(Seconds([&] { rbm::DecodeRbm(stream, warm); }));
    if (round == 0 && warm != expected) {
      std::fprintf(stderr, "rbm_decode_bench: %s: DecodeRbm differs from the reference\n",
                   path.c_str());
      std::exit(1);
    }
    rbm_fresh.seconds.push_back(Seconds([&] {
      const auto out = FreshBuffer(image_bytes);
      rbm::DecodeRbm(stream, std::span(out.get(), image_bytes));
      sink += out[image_bytes / 2];
    }));
    pieces.seconds.push_back(Seconds([&] {
      rbm::StreamDecoder decoder(image_bytes);
      for (auto rest = stream; !rest.empty() && !decoder.Done();) {
        const auto piece = rest.first(std::min(kPiece, rest.size()));
        rest = rest.subspan(decoder.Decode(piece, piece_out).consumed);
      }
      while (!decoder.Done()) decoder.Finish(piece_out);
      sink += piece_out[0];
    }));
    copy_warm.seconds.push_back(
        Seconds([&] { std::memcpy(warm.data(), expected.data(), image_bytes); }));
    copy_fresh.seconds.push_back(Seconds([&] {
      const auto out = FreshBuffer(image_bytes);
      std::memcpy(out.get(), expected.data(), image_bytes);
      sink += out[image_bytes / 2];
    }));
#ifdef RBM_BENCH_LZ4
    lz4_warm.seconds.push_back(Seconds([&] { lz4_decode(warm.data()); }));
    lz4_fresh.seconds.push_back(Seconds([&] {
      const auto out = FreshBuffer(image_bytes);
      lz4_decode(out.get());
      sink += out[image_bytes / 2];
    }));
#endif
  }

  std::printf("  MB/s of pixels, median and range of %d rounds:\n", kRounds);
  for (const Subject* subject : subjects) {
    std::vector<double> mbps;
    for (double s : subject->seconds) mbps.push_back(static_cast<double>(image_bytes) / s / 1e6);
    const Spread spread = SpreadOf(mbps);
    std::printf("    %-16s %6.0f  (%.0f-%.0f)\n", subject->name, spread.median, spread.low,
                spread.high);
  }
  std::printf("  DecodeRbm warm: %.2f ns per token\n",
              SpreadOf(rbm_warm.seconds).median * 1e9 / static_cast<double>(tokens));
  // How many times faster `fast` is than `slow`, round by round.
  auto ratio = [](const char* what, const Subject& fast, const Subject& slow) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < fast.seconds.size(); ++i)
      ratios.push_back(slow.seconds[i] / fast.seconds[i]);
    const Spread spread = SpreadOf(ratios);
    std::printf("    %-34s %5.2fx  (%.2f-%.2f)\n", what, spread.median, spread.low, spread.high);
  };
  std::printf("  ratios of the same rounds:\n");
  ratio("DecodeRbm warm / reference", rbm_warm, reference);
  ratio("DecodeRbm fresh / reference", rbm_fresh, reference);
#ifdef RBM_BENCH_LZ4
  ratio("DecodeRbm warm / LZ4 warm", rbm_warm, lz4_warm);
  ratio("DecodeRbm fresh / LZ4 fresh", rbm_fresh, lz4_fresh);
#endif
  ratio("DecodeRbm warm / memcpy warm", rbm_warm, copy_warm);
  ratio("StreamDecoder / DecodeRbm warm", pieces, rbm_warm);
  if (sink == 1) std::printf(" ");  // keeps the work that feeds `sink`
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rbm_decode_bench FILE.rbm...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) Bench(argv[i]);
  return 0;
}
