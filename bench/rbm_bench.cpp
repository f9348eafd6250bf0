// rbm_bench [--out DIR] [--rounds N] [--rbm2bmp PROGRAM]... FILE.rbm...: for each RBM file, the
// time to convert it to a BMP file - whole in memory, in pieces, and by running each PROGRAM
// (rbm2bmp; several builds of it are compared in the same rounds) - against the time to copy the
// finished BMP file into place as `cp` and `mv` do it, in rounds that take turns. Every one of them
// replaces the output of the one before it as rbm2bmp does: a temporary file renamed into place.
// (The decoders alone: rbm_decode_bench.)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rbm/bmp.h"
#include "rbm/rbm.h"
#include "rbm/stream_decoder.h"
#include "rounds.h"

namespace {

using rbm::bench::Seconds;
using rbm::bench::SpreadOf;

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
// temporary name, then renamed over the old file.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : path_(path), temp_path_(path + ".tmp") {
    fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail("cannot write " + temp_path_);
  }
  ~OutputFile() {
    ::close(fd_);
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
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

// Starts `program` with `args` as a shell would (found on PATH unless it names a folder, without
// starting a shell too), its standard output going nowhere, and waits for it.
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
  const int spawned =
      posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    Fail(program + " failed");
  }
}

// What no converter can beat: the finished BMP file copied by `cp` to a temporary file beside the
// output, which `mv` renames into place, each started as rbm2bmp is.
void CopyIntoPlace(const std::string& finished_bmp, const std::string& out_path) {
  const std::string temp_path = out_path + ".copy.tmp";
  Run("cp", {finished_bmp, temp_path});
  Run("mv", {temp_path, out_path});
}

void Bench(const std::string& path, const std::string& out_dir,
           const std::vector<std::string>& converters, int rounds) {
  const Bytes file = ReadWhole(path);
  const rbm::ImageSize size = rbm::ReadRbmSize(file);
  const auto layout = rbm::PlanBmp(size);
  if (!layout) {
    std::fprintf(stderr, "rbm_bench: %s: too large for a BMP file\n", path.c_str());
    std::exit(1);
  }
  const std::string stem = std::filesystem::path(path).stem().string();
  // rbm2bmp's output, and the one every other way of making it replaces, turn by turn.
  const std::string out_path = out_dir + "/" + stem + ".bmp";
  const std::string finished_bmp = out_dir + "/" + stem + ".finished.bmp";
  ConvertWholeFile(path, finished_bmp);

  struct Way {
    std::string what;
    std::function<void()> run;
    std::vector<double> seconds = {};
  };
  std::vector<Way> ways;  // the copy first
  ways.push_back(
      {"cp + mv of the finished BMP (the copy)", [&] { CopyIntoPlace(finished_bmp, out_path); }});
  ways.push_back(
      {"whole file in memory (as the Windows program)", [&] { ConvertWholeFile(path, out_path); }});
  ways.push_back({"streaming, in one thread", [&] { ConvertStreaming(path, out_path); }});
  for (const std::string& converter : converters) {
    ways.push_back({converters.size() == 1 ? "rbm2bmp FILE (the process)" : converter, [&] {
                      Run(converter, {"-q", "-o", out_dir, path});
                    }});
  }
  // What a way costs depends on the state of the file it replaces, which the way before it
  // wrote: the order turns by one way each round, so that no way always follows the same one.
  std::vector<double> start_runs;
  for (std::size_t round = 0; round < static_cast<std::size_t>(rounds); ++round) {
    for (std::size_t turn = 0; turn < ways.size(); ++turn) {
      Way& way = ways[(round + turn) % ways.size()];
      way.seconds.push_back(Seconds(way.run));
    }
    if (!converters.empty()) {
      start_runs.push_back(Seconds([&] { Run(converters.front(), {"--version"}); }));
    }
  }
  std::filesystem::remove(out_path);
  std::filesystem::remove(finished_bmp);

  const std::vector<double>& copy_runs = ways.front().seconds;
  std::printf(
      "%s: %u x %u to a BMP file of %.1f MB; median of %d rounds, and the range of the "
      "ratio to the copy of the same round:\n",
      path.c_str(), size.width, size.height, static_cast<double>(layout->file_bytes) / 1e6, rounds);
  std::printf("    %-44s %6.1f ms  (%.1f-%.1f)\n", ways.front().what.c_str(),
              SpreadOf(copy_runs).median * 1e3, SpreadOf(copy_runs).low * 1e3,
              SpreadOf(copy_runs).high * 1e3);
  for (std::size_t i = 1; i < ways.size(); ++i) {
    const std::vector<double>& runs = ways[i].seconds;
    std::vector<double> ratios;
    for (std::size_t round = 0; round < runs.size(); ++round) {
      ratios.push_back(runs[round] / copy_runs[round]);
    }
    const auto [median, low, high] = SpreadOf(ratios);
    std::printf("    %-44s %6.1f ms  %.2fx  (%.2f-%.2f)\n", ways[i].what.c_str(),
                SpreadOf(runs).median * 1e3, median, low, high);
  }
  if (!converters.empty()) {
    std::printf("    %-44s %6.1f ms\n", "  of which starting and ending (--version)",
                SpreadOf(start_runs).median * 1e3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_dir = std::filesystem::temp_directory_path().string();
  std::vector<std::string> converters;
  int rounds = 15;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--rbm2bmp" && i + 1 < argc) {
      converters.push_back(argv[++i]);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: rbm_bench [--out DIR] [--rounds N] [--rbm2bmp PROGRAM]... FILE.rbm...\n");
    return 2;
  }
  for (const auto& file : files) Bench(file, out_dir, converters, rounds);
  return 0;
}
