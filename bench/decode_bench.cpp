// rbm_decode_bench FILE.rbm...: for each RBM file, its token mix and the decode throughput of the
// reference decoder of the tests, DecodeRbm and StreamDecoder, beside three anchors on the same
// pixels in the same run: memcpy of the image, a naive decoder (naive_decoder.h: the format's loop
// written plainly, into a warm buffer) and, where liblz4 is built in, LZ4_decompress_safe on the
// pixels compressed at LZ4's default level. Rounds take turns between them, so that whatever else
// the machine does falls on all alike; ratios are taken within each round and given as the median
// and the range over the rounds. "warm" decodes into a buffer used before, "fresh" into one just
// mapped (its pages not yet touched). Only the standard library: this one also runs as an i686
// Windows program, under Wine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/reference_decoder.h"
#include "naive_decoder.h"
#include "rbm/rbm.h"
#include "rbm/stream_decoder.h"
#include "rounds.h"

#ifdef RBM_BENCH_LZ4
#include <lz4.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

using rbm::bench::Seconds;
using rbm::bench::Spread;
using rbm::bench::SpreadOf;

using Bytes = std::vector<std::uint8_t>;

constexpr int kRounds = 31;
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

// A buffer of `bytes` whose pages have not been touched yet. main() has glibc map every large
// block afresh and unmap it when freed; on its own glibc keeps freed blocks of up to 32 MiB for the
// next allocation, whose pages are then warm. (Windows gives large blocks fresh pages anyway.)
std::unique_ptr<std::uint8_t[]> FreshBuffer(std::size_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]);
}

// Cycles of the time-stamp counter, which on current x86 processors ticks at a constant rate near
// the nominal clock; 0 elsewhere.
std::uint64_t Ticks() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return 0;
#endif
}

struct Subject {
  const char* name;
  std::function<void()> work;
  std::vector<double> seconds;
};

// How many times faster `fast` is than `slow`, round by round.
void PrintRatio(const char* what, const Subject& fast, const Subject& slow) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < fast.seconds.size(); ++i)
    ratios.push_back(slow.seconds[i] / fast.seconds[i]);
  const Spread spread = SpreadOf(ratios);
  std::printf("    %-34s %5.2fx  (%.2f-%.2f)\n", what, spread.median, spread.low, spread.high);
}

#ifdef RBM_BENCH_LZ4
// The pixels compressed by LZ4 at its default level, and their decoding.
class Lz4Anchor {
 public:
  explicit Lz4Anchor(const Bytes& pixels) : pixels_size_(static_cast<int>(pixels.size())) {
    if (pixels.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) std::exit(1);
    compressed_.resize(static_cast<std::size_t>(LZ4_compressBound(pixels_size_)));
    compressed_.resize(static_cast<std::size_t>(
        LZ4_compress_default(reinterpret_cast<const char*>(pixels.data()), compressed_.data(),
                             pixels_size_, static_cast<int>(compressed_.size()))));
  }
  std::size_t CompressedBytes() const { return compressed_.size(); }
  void Decode(std::uint8_t* out) const {
    if (LZ4_decompress_safe(compressed_.data(), reinterpret_cast<char*>(out),
                            static_cast<int>(compressed_.size()), pixels_size_) != pixels_size_) {
      std::fprintf(stderr, "rbm_decode_bench: LZ4 failed\n");
      std::exit(1);
    }
  }

 private:
  int pixels_size_;
  std::vector<char> compressed_;
};
#endif

template <class Subjects>
auto& Find(Subjects& subjects, const char* name) {
  return *std::find_if(subjects.begin(), subjects.end(),
                       [&](const Subject& s) { return std::strcmp(s.name, name) == 0; });
}

// kRounds rounds, each subject once in every round; returns how fast the TSC ticked meanwhile.
double RunRounds(std::vector<Subject>& subjects) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t start_ticks = Ticks();
  for (int round = 0; round < kRounds; ++round) {
    for (Subject& subject : subjects) subject.seconds.push_back(Seconds(subject.work));
  }
  return static_cast<double>(Ticks() - start_ticks) /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PrintFigures(const std::vector<Subject>& subjects, std::size_t image_bytes,
                  std::uint64_t tokens, double ticks_per_second) {
  auto find = [&](const char* name) -> const Subject& { return Find(subjects, name); };
  std::printf("  MB/s of pixels, median and range of %d rounds; time per RBM token:\n", kRounds);
  for (const Subject& subject : subjects) {
    std::vector<double> mbps;
    for (double s : subject.seconds) mbps.push_back(static_cast<double>(image_bytes) / s / 1e6);
    const Spread spread = SpreadOf(mbps);
    const double per_token = SpreadOf(subject.seconds).median / static_cast<double>(tokens);
    std::printf("    %-16s %6.0f  (%.0f-%.0f)  %6.2f ns", subject.name, spread.median, spread.low,
                spread.high, per_token * 1e9);
    if (ticks_per_second > 0) std::printf(", %5.1f TSC cycles", per_token * ticks_per_second);
    std::printf("\n");
  }
  std::printf("  ratios of the same rounds:\n");
  const Subject& warm = find("DecodeRbm warm");
  PrintRatio("DecodeRbm warm / naive", warm, find("naive"));
  PrintRatio("DecodeRbm warm / reference", warm, find("reference"));
#ifdef RBM_BENCH_LZ4
  PrintRatio("DecodeRbm warm / LZ4 warm", warm, find("LZ4 warm"));
  PrintRatio("DecodeRbm fresh / LZ4 fresh", find("DecodeRbm fresh"), find("LZ4 fresh"));
#endif
  PrintRatio("DecodeRbm warm / memcpy warm", warm, find("memcpy warm"));
  PrintRatio("StreamDecoder / DecodeRbm warm", find("StreamDecoder"), warm);
}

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

  Bytes warm(image_bytes);
  Bytes piece_out(kPiece);
  std::size_t sink = 0;
  auto fresh = [&](auto decode) {
    return [&, decode] {
      const auto out = FreshBuffer(image_bytes);
      decode(out.get());
      sink += out[image_bytes / 2];
    };
  };
  auto decode_rbm = [&](std::uint8_t* out) { rbm::DecodeRbm(stream, std::span(out, image_bytes)); };
  auto copy = [&](std::uint8_t* out) { std::memcpy(out, expected.data(), image_bytes); };
  std::vector<Subject> subjects = {
      {"reference",
       [&] { sink += rbm::test::ReferenceDecode(stream, image_bytes)[image_bytes / 2]; },
       {}},
      {"naive", [&] { rbm::bench::NaiveDecode(stream, warm); }, {}},
      {"DecodeRbm warm", [&] { decode_rbm(warm.data()); }, {}},
      {"DecodeRbm fresh", fresh(decode_rbm), {}},
      {"StreamDecoder",
       [&] {
         rbm::StreamDecoder decoder(image_bytes);
         for (auto rest = stream; !rest.empty() && !decoder.Done();) {
           const auto piece = rest.first(std::min(kPiece, rest.size()));
           rest = rest.subspan(decoder.Decode(piece, piece_out).consumed);
         }
         while (!decoder.Done()) decoder.Finish(piece_out);
         sink += piece_out[0];
       },
       {}},
      {"memcpy warm", [&] { copy(warm.data()); }, {}},
      {"memcpy fresh", fresh(copy), {}},
  };
#ifdef RBM_BENCH_LZ4
  const Lz4Anchor lz4(expected);
  std::printf("  LZ4         %.1f MB at the default level\n",
              static_cast<double>(lz4.CompressedBytes()) / 1e6);
  auto decode_lz4 = [&](std::uint8_t* out) { lz4.Decode(out); };
  subjects.push_back({"LZ4 warm", [&] { decode_lz4(warm.data()); }, {}});
  subjects.push_back({"LZ4 fresh", fresh(decode_lz4), {}});
#endif

  for (const char* checked : {"naive", "DecodeRbm warm"}) {
    std::fill(warm.begin(), warm.end(), std::uint8_t{0xEE});
    Find(subjects, checked).work();
    if (warm != expected) {
      std::fprintf(stderr, "rbm_decode_bench: %s: %s differs from the reference\n", path.c_str(),
                   checked);
      std::exit(1);
    }
  }
  const double ticks_per_second = RunRounds(subjects);
  PrintFigures(subjects, image_bytes, tokens, ticks_per_second);
  if (sink == 1) std::printf(" ");  // keeps the work that feeds `sink`
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rbm_decode_bench FILE.rbm...\n");
    return 2;
  }
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 1 << 20);  // a fixed threshold: blocks above it are mapped, never kept
#endif
  for (int i = 1; i < argc; ++i) Bench(argv[i]);
  return 0;
}
