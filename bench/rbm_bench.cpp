// rbm_bench [--out DIR] [--rbm2bmp PROGRAM] FILE.rbm...: for each RBM file, the decode throughput
// of the reference decoder, of DecodeRbm and of StreamDecoder (MB/s of decoded image, 1 MB = 10^6
// bytes, median of several runs), and the time to convert the file to a BMP file - whole in memory,
// in pieces, and by running PROGRAM (rbm2bmp) - against the time to just read the input and write
// as many bytes as the BMP file has. Every one of them replaces the output of the run before it
// as rbm2bmp does.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/reference_decoder.h"
#include "rbm/bmp.h"
#include "rbm/rbm.h"
#include "rbm/stream_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

constexpr std::size_t kIoBlock = 1 << 20;  // what the converters read and write at a time

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "rbm_bench: %s\n", what.c_str());
  std::exit(1);
}

File Open(const std::string& path, const char* mode) {
  File file(std::fopen(path.c_str(), mode), std::fclose);
  if (!file) {
    std::fprintf(stderr, "rbm_bench: cannot open %s\n", path.c_str());
    std::exit(1);
  }
  return file;
}

Bytes ReadWhole(const std::string& path) {
  const File file = Open(path, "rb");
  std::fseek(file.get(), 0, SEEK_END);
  Bytes bytes(static_cast<std::size_t>(std::ftell(file.get())));
  std::fseek(file.get(), 0, SEEK_SET);
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) std::exit(1);
  return bytes;
}

// An output file replacing the one at `path`, the way rbm2bmp replaces it: written under a
// temporary name, then renamed over the old file. (Truncating
// the old file instead is timed too, as the cost of replacing it differs.)
class OutputFile {
 public:
  enum class Replace { kRenameOver, kTruncate };

  explicit OutputFile(const std::string& path, Replace replace = Replace::kRenameOver)
      : path_(path), temp_path_(replace == Replace::kRenameOver ? path + ".tmp" : path) {
    fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail("cannot write " + temp_path_);
  }
  ~OutputFile() {
    ::close(fd_);
    if (temp_path_ != path_ && std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
      Fail("cannot rename " + temp_path_);
    }
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written <= 0) Fail("cannot write " + temp_path_);
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
  }

 private:
  std::string path_;
  std::string temp_path_;
  int fd_;
};

template <class Work>
double Seconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Median wall time of `runs` calls of `work`, in seconds.
template <class Work>
double MedianSeconds(int runs, Work work) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) times.push_back(Seconds(work));
  return Median(times);
}

// Decodes the stream in pieces as a streaming converter does: input in kIoBlock pieces, output
// into `sink`, which says where the next bytes go (Room) and takes them (Take).
template <class Sink>
void DecodeInPieces(std::FILE* in, std::uint64_t image_bytes, Sink& sink) {
  rbm::StreamDecoder decoder(image_bytes);
  Bytes piece(kIoBlock);
  while (!decoder.Done()) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), in);
    if (got == 0) break;
    std::span<const std::uint8_t> rest(piece.data(), got);
    while (!rest.empty() && !decoder.Done()) {
      const auto [consumed, produced] = decoder.Decode(rest, sink.Room());
      rest = rest.subspan(consumed);
      sink.Take(produced);
    }
  }
  while (!decoder.Done()) sink.Take(decoder.Finish(sink.Room()));
}

// Collects decoded rows into padded BMP rows and writes them kIoBlock or so at a time: exactly
// kIoBlock, whole pages, when rows need no padding, which the page cache takes a little faster.
class BmpRowWriter {
 public:
  BmpRowWriter(OutputFile& out, const rbm::BmpLayout& layout)
      : out_(out),
        layout_(layout),
        block_(layout.row_stride == layout.row_bytes
                   ? kIoBlock
                   : std::max<std::size_t>(1, kIoBlock / layout.row_stride) * layout.row_stride,
               0) {}

  // Without padding the whole rest of the block takes pixels; with it, the rest of the row.
  std::span<std::uint8_t> Room() {
    const std::size_t row_start = filled_ / layout_.row_stride * layout_.row_stride;
    const std::size_t end =
        layout_.row_stride == layout_.row_bytes ? block_.size() : row_start + layout_.row_bytes;
    return std::span(block_).subspan(filled_, end - filled_);
  }
  void Take(std::size_t produced) {
    filled_ += produced;
    if (filled_ % layout_.row_stride == layout_.row_bytes)
      filled_ += layout_.row_stride - layout_.row_bytes;
    if (filled_ == block_.size()) Flush();
  }
  void Flush() {
    out_.Write(std::span(block_).first(filled_));
    filled_ = 0;
  }

 private:
  OutputFile& out_;
  rbm::BmpLayout layout_;
  Bytes block_;  // padding bytes stay zero: the decoder only writes where Room() says
  std::size_t filled_ = 0;
};

void ConvertStreaming(const std::string& in_path, const std::string& out_path) {
  const File in = Open(in_path, "rb");
  std::uint8_t header[rbm::kRbmHeaderBytes] = {};
  const std::size_t header_bytes = std::fread(header, 1, sizeof header, in.get());
  const rbm::ImageSize size = rbm::ReadRbmSize(std::span(header, header_bytes));
  const auto layout = rbm::PlanBmp(size);
  OutputFile out(out_path);
  out.Write(rbm::BmpHeaders(*layout));
  BmpRowWriter writer(out, *layout);
  DecodeInPieces(in.get(), rbm::ImageBytes(size), writer);
  writer.Flush();
}

// The whole file in memory, as the Windows program converts it.
void ConvertWholeFile(const std::string& in_path, const std::string& out_path) {
  const Bytes file = ReadWhole(in_path);
  const rbm::ImageSize size = rbm::ReadRbmSize(file);
  const auto layout = rbm::PlanBmp(size);
  Bytes pixels(layout->pixel_bytes);
  rbm::DecodeRbm(rbm::RbmStream(file),
                 std::span(pixels).first(static_cast<std::size_t>(rbm::ImageBytes(size))));
  rbm::PadRowsInPlace(pixels, *layout);
  OutputFile out(out_path);
  out.Write(rbm::BmpHeaders(*layout));
  out.Write(pixels);
}

// What no converter can beat: read the input and write `out_bytes` bytes, kIoBlock at a time.
void ReadAndWrite(const std::string& in_path, const std::string& out_path, std::size_t out_bytes,
                  OutputFile::Replace replace) {
  const File in = Open(in_path, "rb");
  Bytes block(kIoBlock);
  while (std::fread(block.data(), 1, block.size(), in.get()) == block.size()) {
  }
  OutputFile out(out_path, replace);
  for (std::size_t left = out_bytes; left > 0;) {
    const std::size_t n = std::min(left, block.size());
    out.Write(std::span(block).first(n));
    left -= n;
  }
}

double Mbps(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / seconds / 1e6;
}

// Starts `program` with `args` as a shell would (without starting a shell too), its standard
// output going nowhere, and waits for it.
void Run(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int status = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    Fail(program + " failed");
  }
}

void Bench(const std::string& path, const std::string& out_dir, const std::string& converter) {
  const Bytes file = ReadWhole(path);
  const rbm::ImageSize size = rbm::ReadRbmSize(file);
  const auto stream = rbm::RbmStream(file);
  const auto image_bytes = static_cast<std::size_t>(rbm::ImageBytes(size));
  const auto layout = rbm::PlanBmp(size);
  if (!layout) {
    std::fprintf(stderr, "rbm_bench: %s: too large for a BMP file\n", path.c_str());
    std::exit(1);
  }

  std::size_t literals = 0;
  std::size_t copies = 0;
  for (std::size_t in = 0; in < stream.size();) {
    unsigned flags = stream[in++];
    for (int token = 0; token < 8 && in < stream.size(); ++token, flags <<= 1) {
      const bool copy = (flags & 0x80) != 0;
      (copy ? copies : literals) += 1;
      in += copy ? 2 : 3;
    }
  }

  const Bytes expected = rbm::test::ReferenceDecode(stream, image_bytes);
  std::size_t sink = 0;
  const double reference =
      MedianSeconds(3, [&] { sink += rbm::test::ReferenceDecode(stream, image_bytes).size(); });
  Bytes image(image_bytes);
  const double fast = MedianSeconds(9, [&] { rbm::DecodeRbm(stream, image); });
  if (image != expected) {
    std::fprintf(stderr, "rbm_bench: %s: DecodeRbm differs from the reference\n", path.c_str());
    std::exit(1);
  }

  // StreamDecoder from memory, in pieces as large as the converter's.
  Bytes piece_out(kIoBlock);
  const double pieces = MedianSeconds(9, [&] {
    rbm::StreamDecoder decoder(image_bytes);
    for (auto rest = stream; !rest.empty() && !decoder.Done();) {
      const auto piece = rest.first(std::min(kIoBlock, rest.size()));
      rest = rest.subspan(decoder.Decode(piece, piece_out).consumed);
    }
    while (!decoder.Done()) decoder.Finish(piece_out);
  });

  const std::string out_path =
      out_dir + "/" + std::filesystem::path(path).stem().string() + ".bench.bmp";
  // In turns, so that the page cache's write-back treats the three alike.
  std::vector<double> plain_runs;
  std::vector<double> truncating_runs;
  std::vector<double> whole_runs;
  std::vector<double> streaming_runs;
  std::vector<double> converter_runs;
  std::vector<double> start_runs;
  for (int run = 0; run < 15; ++run) {
    plain_runs.push_back(Seconds([&] {
      ReadAndWrite(path, out_path, layout->file_bytes, OutputFile::Replace::kRenameOver);
    }));
    truncating_runs.push_back(Seconds(
        [&] { ReadAndWrite(path, out_path, layout->file_bytes, OutputFile::Replace::kTruncate); }));
    whole_runs.push_back(Seconds([&] { ConvertWholeFile(path, out_path); }));
    streaming_runs.push_back(Seconds([&] { ConvertStreaming(path, out_path); }));
  }
  // Apart, because its output file, a second one, changes how fast the page cache takes the others.
  for (int run = 0; run < 15 && !converter.empty(); ++run) {
    converter_runs.push_back(Seconds([&] { Run(converter, {"-q", "-o", out_dir, path}); }));
    start_runs.push_back(Seconds([&] { Run(converter, {"--version"}); }));
  }
  const double plain = Median(plain_runs);
  const double truncating = Median(truncating_runs);
  const double whole = Median(whole_runs);
  const double streaming = Median(streaming_runs);
  std::filesystem::remove(out_path);
  std::filesystem::remove(out_dir + "/" + std::filesystem::path(path).stem().string() + ".bmp");

  std::printf("%s: %u x %u, stream %.1f MB, %.0f%% literal tokens, %.0f%% copy tokens\n",
              path.c_str(), size.width, size.height, static_cast<double>(stream.size()) / 1e6,
              100.0 * static_cast<double>(literals) / static_cast<double>(literals + copies),
              100.0 * static_cast<double>(copies) / static_cast<double>(literals + copies));
  std::printf(
      "  decode      reference %6.0f MB/s   fast %6.0f MB/s   fast/reference %5.2fx   "
      "in pieces %6.0f MB/s\n",
      Mbps(sink / 3, reference), Mbps(image_bytes, fast), reference / fast,
      Mbps(image_bytes, pieces));
  std::printf(
      "  conversion  read+write only %6.1f ms (truncating the old file instead: %.1f ms)   "
      "whole file %6.1f ms (%.2fx)   streaming %6.1f ms (%.2fx)\n",
      plain * 1e3, truncating * 1e3, whole * 1e3, whole / plain, streaming * 1e3,
      streaming / plain);
  if (!converter.empty()) {
    const double run = Median(converter_runs);
    const double start = Median(start_runs);
    std::printf(
        "  rbm2bmp     %6.1f ms (%.2fx): the program started and run on the file; "
        "%.1f ms of it to start and end (rbm2bmp --version)\n",
        run * 1e3, run / plain, start * 1e3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_dir = std::filesystem::temp_directory_path().string();
  std::string converter;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (arg == "--rbm2bmp" && i + 1 < argc) {
      converter = argv[++i];
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: rbm_bench [--out DIR] [--rbm2bmp PROGRAM] FILE.rbm...\n");
    return 2;
  }
  for (const auto& file : files) Bench(file, out_dir, converter);
  return 0;
}
