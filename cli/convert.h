// convert.h - one RBM file made into one BMP file, and what is reported about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "memory_pool.h"
#include "options.h"
#include "platform.h"
#include "rbm/bmp.h"

namespace rbm2bmp {

// The input buffer and the output blocks of a conversion, kept by whoever converts one file after
// another. Allocated and freed for every file, the same memory would be mapped, faulted in and
// given back to the system again for each one, and in a batch every such mapping change makes the
// other threads' page faults wait. What is kept is a few MiB whatever the files' sizes.
class ConversionBuffers {
 public:
  std::span<std::uint8_t> Input();
  // Block 0 or 1, of exactly `bytes` (at most a block's size), its contents undefined.
  std::span<std::uint8_t> Block(std::size_t which, std::size_t bytes);

 private:
  std::unique_ptr<std::uint8_t[]> input_;
  // Both blocks, one after the other: in one huge page, a single page fault where 4 KiB pages
  // took up to 512, each of several microseconds.
  platform::LargeBuffer blocks_;
};

// Writes the BMP file of an image with `layout` whose compressed stream `stream` holds (the RBM
// header already read): the headers, then the decoded rows, bottom row first, each padded to
// four bytes.
void WriteBmp(ByteSource& stream, const rbm::BmpLayout& layout, ByteSink& bmp,
              ConversionBuffers& buffers);

struct ConversionJob {
  std::string source;
  bool from_standard_input = false;   // source is "-"
  std::optional<std::string> output;  // nullopt: standard output
  bool no_clobber = false;
  OutputFormat format = OutputFormat::kBmp;
  int png_level = 0;  // 0: the PNG writer's default
  unsigned png_threads = 1;
  bool preserve_timestamps = false;
  bool make_folders = false;  // the output's folder may be missing (a mirrored tree)
  bool dry_run = false;
  std::optional<std::uint64_t> max_pixels;  // --max-pixels
  MemoryPool* memory = nullptr;  // what PNG conversions take their pictures from; none: no limit
  std::optional<std::string> failure;  // known before the file is opened, such as a folder's
};

enum class Outcome {
  kConverted,
  kSkipped,  // -n found the output there already and kept it
  kPlanned,  // a dry run would convert it
  kFailed,
};

struct FileReport {
  Outcome outcome = Outcome::kConverted;
  std::vector<std::string> notes;    // warnings and skips, shown unless -q
  std::optional<std::string> error;  // the line that says why it failed
  std::optional<std::string> plan;   // a dry run's "SOURCE -> OUTPUT"
  // For --json: the file's names as they are, why it failed or was skipped, and what was made.
  std::string source;
  std::optional<std::string> output;
  std::optional<std::string> reason;
  std::optional<rbm::ImageSize> size;
  std::uint64_t bytes_written = 0;
};

// Converts one file; never throws. Every line of the report reads "rbm2bmp: SOURCE: reason".
FileReport ConvertFile(const ConversionJob& job, ConversionBuffers& buffers);

// "rbm2bmp: SOURCE: reason", with SOURCE quoted if it needs to be.
std::string ReportLine(const std::string& source, const std::string& reason);

}  // namespace rbm2bmp
