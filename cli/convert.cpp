#include "convert.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "file_error.h"
#include "folders.h"
#include "input_file.h"
#include "messages.h"
#include "output_file.h"
#include "paths.h"
#include "rbm/budget.h"
#include "rbm/rbm.h"
#include "rbm/stream_decoder.h"
#include "standard_streams.h"

#ifdef RBM2BMP_PNG
#include "rbm/png.h"
#endif

namespace rbm2bmp {
namespace {

std::string ByteCount(std::uint64_t count) {
  return Message(count == 1 ? "%1 byte" : "%1 bytes", {std::to_string(count)});
}

// The bytes of the stream after the header, when the input's size is known.
std::optional<std::uint64_t> StreamBytes(const InputFile& input) {
  const std::optional<std::uint64_t> size = input.Size();
  if (!size) return std::nullopt;
  return *size > rbm::kRbmHeaderBytes ? *size - rbm::kRbmHeaderBytes : 0;
}

// Memory for one file's conversion, whatever the size of its image: the input buffer, two output
// blocks and the decoder's copy window. The BMP file goes out in whole blocks of a power of two, so
// that every write after the first, which holds the headers, starts and ends on a page of the file;
// the page cache takes such writes faster than ones that cut pages. The stream decoder's fast path
// stops short of the end of each block it fills: blocks of 1 MiB keep those slow ends rare (on a
// photograph a third less decoding time than blocks of 256 KiB).
constexpr std::size_t kInputBufferBytes = 256 * 1024;
constexpr std::size_t kOutputBlockBytes = 1024 * 1024;

// The image's pixels in stream order, decoded from the stream as they are asked for.
class DecodedPixels {
 public:
  DecodedPixels(ByteSource& stream, rbm::ImageSize size, std::span<std::uint8_t> input)
      : stream_(stream), input_(input), decoder_(rbm::ImageBytes(size)) {}

  // Fills `out` with the next pixels; black once the stream has ended.
  void Fill(std::span<std::uint8_t> out) {
    while (!out.empty()) {
      if (stream_ended_) {
        out = out.subspan(decoder_.Finish(out));
      } else if (unread_.empty()) {
        unread_ = input_.first(stream_.Read(input_));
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
  std::span<std::uint8_t> input_;
  std::span<const std::uint8_t> unread_;
  bool stream_ended_ = false;
  rbm::StreamDecoder decoder_;
};

// Gathers the bytes of the BMP file into blocks of kOutputBlockBytes and writes them whole, on a
// thread of its own: the next block is decoded while the last one is being written. A file that
// fits in one block is written from a block of its size on the calling thread: in a batch of
// small files, starting a thread for each cost more than the writing.
class BlockWriter {
 public:
  BlockWriter(ByteSink& sink, std::uint64_t total_bytes, ConversionBuffers& buffers)
      : sink_(sink),
        filling_(buffers.Block(0, static_cast<std::size_t>(std::clamp<std::uint64_t>(
                                      total_bytes, 1, kOutputBlockBytes)))) {
    if (total_bytes <= filling_.size()) return;
    writing_ = buffers.Block(1, filling_.size());
    thread_ = std::thread([this] { WriteBlocks(); });
  }

  ~BlockWriter() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    handed_over_.notify_one();
    thread_.join();
  }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // The free rest of the block, never empty.
  std::span<std::uint8_t> Room() { return filling_.subspan(filled_); }

  // Counts `bytes` more of Room() as filled.
  void Advance(std::size_t bytes) {
    filled_ += bytes;
    if (filled_ == filling_.size()) Flush();
  }

  void Put(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const std::size_t piece = std::min(bytes.size(), filling_.size() - filled_);
      std::copy_n(bytes.begin(), piece, filling_.subspan(filled_).begin());
      Advance(piece);
      bytes = bytes.subspan(piece);
    }
  }

  // Waits until all is written; throws what a write threw.
  void Finish() {
    Flush();
    if (!thread_.joinable()) return;
    std::unique_lock lock(mutex_);
    WaitUntilWritten(lock);
  }

 private:
  // Hands what the block holds to the writing thread, once the block before it is written.
  void Flush() {
    if (filled_ == 0) return;
    if (!thread_.joinable()) {
      sink_.Write(filling_.first(std::exchange(filled_, 0)));
      return;
    }
    std::unique_lock lock(mutex_);
    WaitUntilWritten(lock);
    std::swap(filling_, writing_);
    waiting_bytes_ = filled_;
    filled_ = 0;
    handed_over_.notify_one();
  }

  void WaitUntilWritten(std::unique_lock<std::mutex>& lock) {
    written_.wait(lock, [&] { return waiting_bytes_ == 0; });
    if (write_error_) std::rethrow_exception(std::exchange(write_error_, nullptr));
  }

  // A plain condition variable and flag rather than std::jthread's stop token, with which
  // MinGW-w64's libstdc++ hung (under Wine) when two conversions ran at once.
  void WriteBlocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
      handed_over_.wait(lock, [&] { return waiting_bytes_ != 0 || stopping_; });
      if (waiting_bytes_ == 0) return;
      lock.unlock();
      std::exception_ptr error;
      try {
        sink_.Write(writing_.first(waiting_bytes_));
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      write_error_ = error;
      waiting_bytes_ = 0;
      written_.notify_one();
    }
  }

  ByteSink& sink_;
  std::span<std::uint8_t> filling_;
  std::size_t filled_ = 0;
  std::mutex mutex_;
  std::condition_variable handed_over_;
  std::condition_variable written_;
  std::span<std::uint8_t> writing_;  // the writing thread's while waiting_bytes_ != 0
  std::size_t waiting_bytes_ = 0;
  std::exception_ptr write_error_;
  bool stopping_ = false;
  std::thread thread_;  // none for a file of one block
};

#ifdef RBM2BMP_PNG
// The bytes of a PNG picture held in memory: the bottom rows that a stream of `stream_bytes` can
// fill, or all of them when its length is unknown. The rows above are black, which the PNG writer
// makes without memory for them.
std::uint64_t HeldPngBytes(rbm::ImageSize size, std::optional<std::uint64_t> stream_bytes) {
  const std::uint64_t row = std::uint64_t{size.width} * rbm::kBytesPerPixel;
  if (!stream_bytes || row == 0) return rbm::ImageBytes(size);
  return (rbm::MaxFilledBytes(size, *stream_bytes) + row - 1) / row * row;
}

// The rows the stream fills are decoded first: the stream holds the bottom row first, the file
// the top one.
std::uint64_t WritePng(ByteSource& stream, rbm::ImageSize size, std::uint64_t held_bytes,
                       const ConversionJob& job, ByteSink& png, ConversionBuffers& buffers) {
  const auto image_bytes = static_cast<std::size_t>(held_bytes);
  // Not zeroed first: the decoder writes every byte.
  const platform::LargeBuffer image(platform::AllocateLarge(image_bytes));
  if (!image) throw std::bad_alloc();
  DecodedPixels(stream, size, buffers.Input()).Fill({image.get(), image_bytes});
  std::uint64_t written = 0;
  rbm::WritePng({size.width, size.height, {image.get(), image_bytes}},
                {job.png_level != 0 ? job.png_level : rbm::kDefaultPngLevel, job.png_threads},
                [&](std::span<const std::uint8_t> bytes) {
                  png.Write(bytes);
                  written += bytes.size();
                });
  return written;
}
#endif

// Writes the image of `size` whose stream `stream` holds in the job's format; returns the bytes.
std::uint64_t WriteImage(ByteSource& stream, rbm::ImageSize size,
                         std::optional<std::uint64_t> stream_bytes, const ConversionJob& job,
                         ByteSink& out, ConversionBuffers& buffers) {
  if (job.format == OutputFormat::kPng) {
#ifdef RBM2BMP_PNG
    return WritePng(stream, size, HeldPngBytes(size, stream_bytes), job, out, buffers);
#endif  // without it, the command line has refused -f png
  }
  const rbm::BmpLayout layout = *rbm::PlanBmp(size);
  WriteBmp(stream, layout, out, buffers);
  return layout.file_bytes;
}

// Throws when an image of `size` cannot be written in the job's format, or when the budget does
// not admit it. --max-pixels caps every picture. Without it, a PNG file's picture, which is held
// in memory whole, may have as many pixels as its stream of `stream_bytes` can fill (a real
// photograph of any size) or as the default budget allows, whichever is more: a short file that
// declares a huge picture costs nothing. A stream whose length is unknown (a pipe) is held to
// the default budget.
void CheckSize(rbm::ImageSize size, std::optional<std::uint64_t> stream_bytes,
               const ConversionJob& job) {
  const std::string pixels = std::to_string(size.width) + " x " + std::to_string(size.height);
  const std::uint64_t picture = std::uint64_t{size.width} * size.height;
  if (job.max_pixels && picture > *job.max_pixels) {
    throw FileError(
        Message("image too large for the memory budget (%1 pixels, more than --max-pixels %2)",
                {pixels, std::to_string(*job.max_pixels)}));
  }
  if (job.format == OutputFormat::kPng) {
    if (size.width == 0 || size.height == 0) {
      throw FileError(Message("has no pixels (%1); a PNG file needs at least one", {pixels}));
    }
    const std::uint64_t fillable =
        stream_bytes ? rbm::HeldPixels(size, *stream_bytes, rbm::BlackRest::kFree) : 0;
    if (!job.max_pixels && picture > std::max(rbm::kDefaultMaxPixels, fillable)) {
      throw FileError(
          stream_bytes
              ? Message("image too large for the memory budget (%1 pixels, which its %2 of "
                        "stream cannot fill; --max-pixels raises the budget)",
                        {pixels, ByteCount(*stream_bytes)})
              : Message("image too large for the memory budget (%1 pixels, which a stream of "
                        "unknown length may not fill; --max-pixels raises the budget)",
                        {pixels}));
    }
    if (size.height > SIZE_MAX / rbm::kBytesPerPixel / size.width) {
      throw FileError(Message("too large to hold in memory (%1 pixels)", {pixels}));
    }
  } else if (!rbm::PlanBmp(size)) {
    throw FileError(Message("too large for a BMP file (%1 pixels)", {pixels}));
  }
}

// What converting the image takes from the batch's memory pool: a PNG file's picture and the
// writer's buffers; a BMP file is streamed in a few MiB whatever its size, which is not counted.
std::optional<PoolShare> TakeMemory(rbm::ImageSize size, std::optional<std::uint64_t> stream_bytes,
                                    const ConversionJob& job) {
  if (job.format != OutputFormat::kPng || job.memory == nullptr) return std::nullopt;
#ifdef RBM2BMP_PNG
  // Rounded up, so that what is needed never looks like less than what is there.
  const auto mebibytes = [](std::uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
  };
  // What the writer takes beside the picture, and the part of the picture that is held.
  const std::uint64_t bytes =
      rbm::PngConversionBytes(
          size.width, size.height,
          {job.png_level != 0 ? job.png_level : rbm::kDefaultPngLevel, job.png_threads}) -
      rbm::ImageBytes(size) + HeldPngBytes(size, stream_bytes) + platform::kLargeSlackBytes;
  if (!job.memory->Take(bytes)) {
    throw FileError(
        Message("image too large for the memory budget (%1 x %2 pixels need %3 of memory; %4 are "
                "available)",
                {std::to_string(size.width), std::to_string(size.height), mebibytes(bytes),
                 mebibytes(job.memory->Total())}));
  }
  return std::optional<PoolShare>(std::in_place, *job.memory, bytes);
#else
  (void)size, (void)stream_bytes;
  return std::nullopt;
#endif
}

// -n found the output there: it stays as it is.
void Skip(const ConversionJob& job, FileReport& report) {
  report.outcome = Outcome::kSkipped;
  report.reason = *job.output + " already exists";
  report.bytes_written = 0;
  report.notes.push_back(
      ReportLine(job.source, Message("skipped: %1 already exists", {QuotedPath(*job.output)})));
}

void Convert(InputFile& input, const ConversionJob& job, FileReport& report,
             ConversionBuffers& buffers) {
  // Taken before anything is read, which may change the time of the last access.
  const std::optional<platform::FileTimes> times =
      job.preserve_timestamps ? std::optional(input.Times()) : std::nullopt;
  // One look for the output: in a folder that many threads write into, each look for a name not
  // there yet (nor remembered as missing) waits its turn with the names being made.
  const bool output_exists = job.output && PathExists(*job.output);
  if (output_exists && input.IsSameFileAs(*job.output)) {
    throw FileError(Message("its output %1 is this file itself", {QuotedPath(*job.output)}));
  }
  if (output_exists && job.no_clobber) return Skip(job, report);
  std::array<std::uint8_t, rbm::kRbmHeaderBytes> header;
  const std::size_t header_bytes = input.Read(header);
  if (header_bytes < header.size()) {
    throw FileError(Message("shorter than the %1-byte RBM header (%2)",
                            {std::to_string(header.size()), ByteCount(header_bytes)}));
  }
  const rbm::ImageSize size = rbm::ReadRbmSize(header);
  report.size = size;
  // A PNG file without pixels fails here; a BMP file gets a warning.
  const std::optional<std::uint64_t> stream_bytes = StreamBytes(input);
  CheckSize(size, stream_bytes, job);
  if (size.width == 0 || size.height == 0) {
    report.notes.push_back(ReportLine(
        job.source,
        Message(
            "warning: the image has no pixels (%1 x %2); many programs cannot open its BMP file",
            {std::to_string(size.width), std::to_string(size.height)})));
  }
  if (job.dry_run) {
    report.outcome = Outcome::kPlanned;
    report.plan = QuotedPath(job.source) + " -> " + QuotedPath(job.output.value_or("-"));
    return;
  }
  const std::optional<PoolShare> memory = TakeMemory(size, stream_bytes, job);
  if (!job.output) {
    StandardOutput out;
    report.bytes_written = WriteImage(input, size, stream_bytes, job, out, buffers);
    return;
  }
  if (job.make_folders) MakeFolders(FolderOf(*job.output));
  OutputFile out(*job.output,
                 job.no_clobber ? OutputFile::IfTaken::kKeep : OutputFile::IfTaken::kReplace,
                 output_exists);
  report.bytes_written = WriteImage(input, size, stream_bytes, job, out, buffers);
  if (times) out.SetTimes(*times);
  if (!out.Commit()) Skip(job, report);  // it appeared while this one was written
}

}  // namespace

// Not zeroed first: a small file fills little of the input buffer, and every block is filled
// before it is written.
std::span<std::uint8_t> ConversionBuffers::Input() {
  if (!input_) input_ = std::make_unique_for_overwrite<std::uint8_t[]>(kInputBufferBytes);
  return {input_.get(), kInputBufferBytes};
}

std::span<std::uint8_t> ConversionBuffers::Block(std::size_t which, std::size_t bytes) {
  assert(which < 2 && bytes <= kOutputBlockBytes);
  if (!blocks_) blocks_.reset(platform::AllocateLarge(2 * kOutputBlockBytes));
  if (!blocks_) throw std::bad_alloc();
  return {blocks_.get() + which * kOutputBlockBytes, bytes};
}

void WriteBmp(ByteSource& stream, const rbm::BmpLayout& layout, ByteSink& bmp,
              ConversionBuffers& buffers) {
  BlockWriter out(bmp, layout.file_bytes, buffers);
  out.Put(rbm::BmpHeaders(layout));
  if (layout.pixel_bytes != 0) {
    // The pixels are decoded straight into the block; rows that need no padding make one run.
    const bool padded = layout.row_stride != layout.row_bytes;
    const std::uint32_t runs = padded ? layout.size.height : 1;
    const std::uint32_t run_bytes = padded ? layout.row_bytes : layout.pixel_bytes;
    const std::array<std::uint8_t, 3> padding{};
    DecodedPixels pixels(stream, layout.size, buffers.Input());
    for (std::uint32_t run = 0; run < runs; ++run) {
      for (std::size_t left = run_bytes; left > 0;) {
        const std::span<std::uint8_t> room = out.Room();
        const std::size_t piece = std::min(left, room.size());
        pixels.Fill(room.first(piece));
        out.Advance(piece);
        left -= piece;
      }
      out.Put(std::span(padding).first(layout.row_stride - layout.row_bytes));
    }
  }
  out.Finish();
}

std::string ReportLine(const std::string& source, const std::string& reason) {
  return "rbm2bmp: " + QuotedPath(source) + ": " + reason;
}

FileReport ConvertFile(const ConversionJob& job, ConversionBuffers& buffers) {
  FileReport report;
  report.source = job.source;
  report.output = job.output;
  const auto fail = [&](const std::string& reason) {
    report.outcome = Outcome::kFailed;
    report.reason = reason;
    report.error = ReportLine(job.source, reason);
  };
  if (job.failure) {
    fail(*job.failure);
    return report;
  }
  if (!job.from_standard_input && !HasRbmExtension(job.source)) {
    report.notes.push_back(
        ReportLine(job.source, Message("warning: not named .rbm; converting it anyway")));
  }
  try {
    InputFile input = job.from_standard_input ? InputFile::StandardInput() : InputFile(job.source);
    Convert(input, job, report, buffers);
  } catch (const FileError& error) {
    fail(error.what());
  } catch (const std::bad_alloc&) {
    fail("not enough memory");
  } catch (const std::logic_error& error) {  // a fault of rbm2bmp's own, not of the file
    fail(std::string("internal error: ") + error.what());
  }
  return report;
}

}  // namespace rbm2bmp
