// convert.h - one RBM file made into one BMP file, and what is reported about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rbm/bmp.h"

namespace rbm2bmp {

// Something bytes are read from, front to back.
class ByteSource {
 public:
  // Reads at most buffer.size() bytes; returns how many, 0 only at the end.
  virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;

 protected:
  ~ByteSource() = default;
};

// Something bytes are written to: a file or standard output.
class ByteSink {
 public:
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~ByteSink() = default;
};

// Writes the BMP file of an image with `layout` whose compressed stream `stream` holds (the RBM
// header already read): the headers, then the decoded rows, bottom row first, each padded to
// four bytes.
void WriteBmp(ByteSource& stream, const rbm::BmpLayout& layout, ByteSink& bmp);

struct ConversionJob {
  std::string source;
  std::optional<std::string> output;  // nullopt: standard output
  bool no_clobber = false;
};

enum class Outcome {
  kConverted,
  kKept,  // -n found the output there already
  kFailed,
};

struct FileReport {
  Outcome outcome = Outcome::kConverted;
  std::vector<std::string> notes;  // warnings and skips, shown unless -q
  std::optional<std::string> error;
};

// Converts one file; never throws. Every line of the report reads "rbm2bmp: SOURCE: reason".
FileReport ConvertFile(const ConversionJob& job);

// "rbm2bmp: SOURCE: reason", with SOURCE quoted if it needs to be.
std::string ReportLine(const std::string& source, const std::string& reason);

}  // namespace rbm2bmp
