#include "convert.h"

#include <array>
#include <new>

#include "file_io.h"
#include "paths.h"
#include "rbm/rbm.h"

namespace rbm2bmp {
namespace {

std::string Line(const std::string& source, const std::string& reason) {
  return "rbm2bmp: " + source + ": " + reason;
}

std::vector<std::uint8_t> ReadToEnd(ByteSource& source) {
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<std::uint8_t> bytes;
  std::size_t got;
  do {
    const std::size_t old_size = bytes.size();
    bytes.resize(old_size + kChunk);
    got = source.Read(std::span(bytes).subspan(old_size));
    bytes.resize(old_size + got);
  } while (got == kChunk);
  return bytes;
}

void Convert(InputFile& input, const ConversionJob& job, FileReport& report) {
  if (job.output && input.IsSameFileAs(*job.output)) {
    throw FileError("skipped: its output " + *job.output + " is this file itself");
  }
  if (job.output && job.no_clobber && PathExists(*job.output)) {
    report.outcome = Outcome::kKept;
    report.notes.push_back(Line(job.source, "skipped: " + *job.output + " already exists"));
    return;
  }
  std::array<std::uint8_t, rbm::kRbmHeaderBytes> header;
  const std::size_t header_bytes = input.Read(header);
  if (header_bytes < header.size()) {
    throw FileError("shorter than the " + std::to_string(header.size()) + "-byte RBM header (" +
                    std::to_string(header_bytes) + " bytes)");
  }
  const rbm::ImageSize size = rbm::ReadRbmSize(header);
  const std::optional<rbm::BmpLayout> layout = rbm::PlanBmp(size);
  if (!layout) {
    throw FileError("too large for a BMP file (" + std::to_string(size.width) + " x " +
                    std::to_string(size.height) + " pixels)");
  }
  if (!job.output) {
    StandardOutput out;
    WriteBmp(input, *layout, out);
    return;
  }
  ReplacingOutputFile out(*job.output);
  WriteBmp(input, *layout, out);
  out.Commit();
}

}  // namespace

void WriteBmp(ByteSource& stream, const rbm::BmpLayout& layout, ByteSink& bmp) {
  const std::vector<std::uint8_t> compressed = ReadToEnd(stream);
  std::vector<std::uint8_t> pixels(layout.pixel_bytes);
  rbm::DecodeRbm(compressed,
                 std::span(pixels).first(static_cast<std::size_t>(rbm::ImageBytes(layout.size))));
  rbm::PadRowsInPlace(pixels, layout);
  bmp.Write(rbm::BmpHeaders(layout));
  bmp.Write(pixels);
}

FileReport ConvertFile(const ConversionJob& job) {
  FileReport report;
  if (!HasRbmExtension(job.source)) {
    report.notes.push_back(Line(job.source, "warning: not named .rbm; converting it anyway"));
  }
  try {
    InputFile input(job.source);
    Convert(input, job, report);
  } catch (const FileError& error) {
    report.outcome = Outcome::kFailed;
    report.error = Line(job.source, error.what());
  } catch (const std::bad_alloc&) {
    report.outcome = Outcome::kFailed;
    report.error = Line(job.source, "not enough memory");
  }
  return report;
}

}  // namespace rbm2bmp
