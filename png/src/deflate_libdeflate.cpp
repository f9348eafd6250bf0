// The deflate step over libdeflate, which takes no dictionary and cannot flush: each piece is a
// whole raw deflate stream, whose final block deflate_join.h turns into one that another follows.
#include <libdeflate.h>

#include <new>
#include <stdexcept>

#include "deflate.h"
#include "deflate_join.h"

namespace rbm::deflate {

struct PieceCompressor::State {
  ~State() { libdeflate_free_compressor(compressor); }
  libdeflate_compressor* compressor = nullptr;
  std::vector<std::uint8_t> stream;  // one piece's, kept from one piece to the next
};

// libdeflate's levels are the writer's, 1 to 12.
PieceCompressor::PieceCompressor(int level, std::size_t most_piece_bytes)
    : state_(std::make_unique<State>()) {
  state_->compressor = libdeflate_alloc_compressor(level);
  if (!state_->compressor) throw std::bad_alloc();
  state_->stream.reserve(MostOutputBytes(most_piece_bytes));
}

PieceCompressor::~PieceCompressor() = default;

void PieceCompressor::Compress(std::span<const std::uint8_t> data, bool last,
                               std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t>& stream = state_->stream;
  stream.resize(libdeflate_deflate_compress_bound(state_->compressor, data.size()));
  stream.resize(libdeflate_deflate_compress(state_->compressor, data.data(), data.size(),
                                            stream.data(), stream.size()));
  if (stream.empty() || (!last && !MakeJoinable(stream))) {
    throw std::logic_error("the deflate stream of a piece of the PNG file is not well-formed");
  }
  out.insert(out.end(), stream.begin(), stream.end());
}

// libdeflate's own memory, as measured with libdeflate 1.14 (its hash tables, and for levels 10
// to 12 the state of its search for the cheapest parse), and the piece's stream in `State`.
std::size_t PieceCompressor::MemoryBytes(int level, std::size_t piece_bytes) {
  const std::size_t library = level <= 1 ? 256 << 10 : level <= 9 ? 768 << 10 : 9 << 20;
  return library + MostOutputBytes(piece_bytes);
}

// Joining adds the empty stored block's 4 bytes and at most one byte before them.
std::size_t PieceCompressor::MostOutputBytes(std::size_t bytes) {
  return libdeflate_deflate_compress_bound(nullptr, bytes) + 5;
}

std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  return bytes.empty() ? adler : libdeflate_adler32(adler, bytes.data(), bytes.size());
}

}  // namespace rbm::deflate
