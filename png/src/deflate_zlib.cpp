// The deflate step over zlib: each piece is compressed from a fresh start (deflateReset) and ends
// in a sync flush, whose empty stored block brings it to a byte boundary, or in the final block.
#include <zlib.h>

#include <cassert>
#include <climits>
#include <new>
#include <stdexcept>

#include "deflate.h"

namespace rbm::deflate {
namespace {

// The writer's 12 levels spread over zlib's 9 (png.h has the table): 3/4 of the level, rounded up.
int ZlibLevel(int level) {
  return (3 * level + 3) / 4;
}

}  // namespace

struct PieceCompressor::State {
  ~State() {
    if (ready) deflateEnd(&stream);
  }
  z_stream stream{};
  bool ready = false;
};

// The output goes straight into Compress's `out`: most_piece_bytes sizes nothing here.
PieceCompressor::PieceCompressor(int level, std::size_t) : state_(std::make_unique<State>()) {
  // Raw deflate (negative window bits: the writer makes the zlib header and trailer), a 32 KiB
  // window, zlib's default memory level, and the strategy for filtered rows that libpng (and so
  // ImageMagick) takes: matches shorter than 6 bytes give way to literals. At zlib's level 6 that
  // made photographs 3-4% smaller and screenshots of text 2-7% larger, files about as large as
  // ImageMagick's on both.
  const int result =
      deflateInit2(&state_->stream, ZlibLevel(level), Z_DEFLATED, -15, 8, Z_FILTERED);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result != Z_OK) throw std::logic_error("zlib refused the PNG writer's settings");
  state_->ready = true;
}

PieceCompressor::~PieceCompressor() = default;

void PieceCompressor::Compress(std::span<const std::uint8_t> data, bool last,
                               std::vector<std::uint8_t>& out) {
  assert(data.size() <= UINT_MAX / 2);
  z_stream& stream = state_->stream;
  if (deflateReset(&stream) != Z_OK) throw std::logic_error("zlib lost its stream");
  const std::size_t start = out.size();
  out.resize(start + MostOutputBytes(data.size()));
  stream.next_in = const_cast<Bytef*>(data.data());  // zlib's interface, which only reads it
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data() + start;
  stream.avail_out = static_cast<uInt>(out.size() - start);
  const int result = ::deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  // A flush that filled the output to its end may not be over: the bound leaves room to spare.
  const bool whole = last ? result == Z_STREAM_END
                          : result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0;
  if (!whole) throw std::logic_error("zlib did not finish a piece of the PNG file");
  out.resize(out.size() - stream.avail_out);
}

// What deflateInit2 allocates with these settings (zlib 1.2.13: the window, its hash chains and
// the pending output), rounded up; the output goes straight into `out`.
std::size_t PieceCompressor::MemoryBytes(int, std::size_t) {
  return 272 << 10;
}

// compressBound() counts the zlib header and trailer that a raw stream lacks; the sync flush's
// empty stored block takes at most 6 bytes.
std::size_t PieceCompressor::MostOutputBytes(std::size_t bytes) {
  return compressBound(static_cast<uLong>(bytes)) + 6;
}

std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  assert(bytes.size() <= UINT_MAX);
  return static_cast<std::uint32_t>(adler32(adler, bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace rbm::deflate
