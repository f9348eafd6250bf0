// Differential fuzzer: every input is decoded by the reference decoder, by DecodeRbm and by
// StreamDecoder in pieces, and any difference stops the run.
//
//   byte 0-1: image size in pixels (LE, low 14 bits: up to 16383 pixels, beyond the copy window),
//             at most 8 per stream byte and 8 more: no stream fills more, and the rest is black
//   byte 2:   input piece size for StreamDecoder (1-128; times 97 when the top bit is set)
//   byte 3:   output piece size for StreamDecoder (1-128; times 331 when the top bit is set)
//   rest:     the compressed stream
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/reference_decoder.h"
#include "rbm/rbm.h"
#include "rbm/stream_decoder.h"

namespace {

std::size_t PieceSize(std::uint8_t byte, std::size_t scale) {
  return (1 + (byte & 0x7Fu)) * ((byte & 0x80) ? scale : 1);
}

std::vector<std::uint8_t> DecodeInPieces(std::span<const std::uint8_t> stream,
                                         std::size_t image_bytes, std::size_t in_piece,
                                         std::size_t out_piece) {
  rbm::StreamDecoder decoder(image_bytes);
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> out(out_piece);
  while (!decoder.Done() && !stream.empty()) {
    // A copy as large as the piece, so that a read past its end is caught.
    const std::vector<std::uint8_t> piece_bytes(
        stream.begin(),
        stream.begin() + static_cast<std::ptrdiff_t>(std::min(in_piece, stream.size())));
    stream = stream.subspan(piece_bytes.size());
    std::span<const std::uint8_t> piece = piece_bytes;
    while (!piece.empty() && !decoder.Done()) {
      const auto [consumed, produced] = decoder.Decode(piece, out);
      piece = piece.subspan(consumed);
      image.insert(image.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced));
    }
  }
  while (!decoder.Done()) {
    const std::size_t produced = decoder.Finish(out);
    image.insert(image.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced));
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::span<const std::uint8_t> stream(data + 4, size - 4);
  const std::size_t pixels =
      std::min((data[0] | std::size_t{data[1]} << 8) & 0x3FFF, 8 * stream.size() + 8);
  const std::size_t image_bytes = pixels * rbm::kBytesPerPixel;

  const std::vector<std::uint8_t> expected = rbm::test::ReferenceDecode(stream, image_bytes);
  // Exactly as large as the image, so that a write past it is caught; 0xEE shows bytes not set.
  std::vector<std::uint8_t> image(image_bytes, 0xEE);
  rbm::DecodeRbm(stream, image);
  if (image != expected) std::abort();
  if (DecodeInPieces(stream, image_bytes, PieceSize(data[2], 97), PieceSize(data[3], 331)) !=
      expected) {
    std::abort();
  }
  return 0;
}
