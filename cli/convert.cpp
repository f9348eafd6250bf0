#include "convert.h"

#include <algorithm>
#include <array>
#include <new>

#include "file_io.h"
#include "paths.h"
#include "rbm/rbm.h"
#include "rbm/stream_decoder.h"

namespace rbm2bmp {
namespace {

std::string Line(const std::string& source, const std::string& reason) {
  return "rbm2bmp: " + source + ": " + reason;
}

// Memory for one file's conversion, whatever the size of its image: these buffers, one padded
// row if that is more, and the decoder's copy window.
constexpr std::size_t kInputBufferBytes = 64 * 1024;
constexpr std::size_t kRowBufferBytes = 256 * 1024;

// The image's pixels in stream order, decoded from the stream as they are asked for.
class DecodedPixels {
 public:
  DecodedPixels(ByteSource& stream, rbm::ImageSize size)
      : stream_(stream), input_(kInputBufferBytes), decoder_(rbm::ImageBytes(size)) {}

  // Fills `out` with the next pixels; black once the stream has ended.
  void Fill(std::span<std::uint8_t> out) {
    while (!out.empty()) {
      if (stream_ended_) {
        out = out.subspan(decoder_.Finish(out));
      } else if (unread_.empty()) {
        unread_ = std::span(input_).first(stream_.Read(input_));
        stream_ended_ = unread_.empty();
      } else {
        const auto [consumed, produced] = decoder_.Decode(unread_, out);
        unread_ = unread_.subspan(consumed);
        out = out.subspan(produced);
      }
    }
  }

 private:
  ByteSource& stream_;
  std::vector<std::uint8_t> input_;
  std::span<const std::uint8_t> unread_;
  bool stream_ended_ = false;
  rbm::StreamDecoder decoder_;
};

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
  bmp.Write(rbm::BmpHeaders(layout));
  if (layout.pixel_bytes == 0) return;

  // As many whole rows at a time as fit the buffer (at least one): decoded back to back, then
  // spread out to their padded places.
  const std::uint32_t rows_per_write =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kRowBufferBytes / layout.row_stride));
  std::vector<std::uint8_t> rows(std::size_t{rows_per_write} * layout.row_stride);
  DecodedPixels pixels(stream, layout.size);
  for (std::uint32_t row = 0; row < layout.size.height;) {
    rbm::BmpLayout piece = layout;
    piece.size.height = std::min(rows_per_write, layout.size.height - row);
    piece.pixel_bytes = piece.size.height * layout.row_stride;
    pixels.Fill(std::span(rows).first(std::size_t{piece.size.height} * layout.row_bytes));
    rbm::PadRowsInPlace(rows, piece);
    bmp.Write(std::span(rows).first(piece.pixel_bytes));
    row += piece.size.height;
  }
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
