// deflate.h - what the PNG writer asks of a compression library: pieces of one raw deflate stream,
// each compressed on its own (no dictionary), that follow one another byte for byte. One back end
// is built into the writer: deflate_libdeflate.cpp (Linux; faster, and levels up to 12) or
// deflate_zlib.cpp (MinGW-w64, where Debian has zlib but no libdeflate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace rbm::deflate {

class PieceCompressor {
 public:
  // level: kFastestPngLevel .. kSmallestPngLevel of png.h; pieces of up to most_piece_bytes. All
  // that Compress needs is allocated here, so that it neither allocates nor frees: the writer makes
  // its compressors before its threads start and frees them after they end, because growing or
  // unmapping memory while other threads of the process run makes the kernel stop them all to
  // flush their TLBs. Throws std::bad_alloc.
  PieceCompressor(int level, std::size_t most_piece_bytes);
  ~PieceCompressor();
  PieceCompressor(const PieceCompressor&) = delete;
  PieceCompressor& operator=(const PieceCompressor&) = delete;

  // Appends `data` deflated to `out`: ending in the final block when `last`, otherwise in a block
  // that is not final and ends on a byte boundary, so that the next piece's blocks can follow it.
  // The same data and level give the same bytes. Throws std::bad_alloc, and std::logic_error
  // should the library make a stream that cannot be joined (a fault of this code).
  void Compress(std::span<const std::uint8_t> data, bool last, std::vector<std::uint8_t>& out);

  // The memory a compressor of `level` holds when given pieces of up to `piece_bytes`, and the
  // most that Compress appends to `out` for `bytes` of data: the writer's memory estimate.
  static std::size_t MemoryBytes(int level, std::size_t piece_bytes);
  static std::size_t MostOutputBytes(std::size_t bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The Adler-32 of `bytes` continued from `adler` (1 for none), as the zlib stream ends with.
std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes);

// The Adler-32 value of two byte strings one after the other, from the value of each and the
// length of the second (png.cpp: the same whatever the library).
std::uint32_t CombineAdler32(std::uint32_t first, std::uint32_t second, std::uint64_t second_bytes);

}  // namespace rbm::deflate
