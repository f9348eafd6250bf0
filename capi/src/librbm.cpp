// The C API: a thin layer over the core that checks its arguments and arranges the rows.
#include "librbm.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "rbm/rbm.h"
#include "rbm/stream_decoder.h"

struct rbm_stream_decoder {
  explicit rbm_stream_decoder(std::uint64_t image_bytes) : decoder(image_bytes) {}

  rbm::StreamDecoder decoder;
  bool finishing = false;  // Finish was called: Decode may not be any more
};

namespace {

// Turns rows of `row_bytes` bytes that lie back to back at the start of `pixels` into rows that
// start `stride` bytes apart. From the last row up, every row moves towards the end (stride >=
// row_bytes), never onto a row not yet moved.
void SpreadRows(std::uint8_t* pixels, std::size_t rows, std::size_t row_bytes, std::size_t stride) {
  for (std::size_t row = rows; row-- > 1;) {
    std::memmove(pixels + row * stride, pixels + row * row_bytes, row_bytes);
  }
}

void SwapBlueAndRed(std::uint8_t* row, std::size_t row_bytes) {
  for (std::size_t at = 0; at < row_bytes; at += rbm::kBytesPerPixel) {
    std::swap(row[at], row[at + 2]);
  }
}

// Turns BGR rows, bottom row first, into RGB rows, top row first, in one pass over the rows
// (lying back to back): each row trades places with its mirror row, blue and red swapped.
void FlipToRgb(std::uint8_t* pixels, std::size_t rows, std::size_t row_bytes) {
  std::size_t top = 0, bottom = rows - 1;
  for (; top < bottom; ++top, --bottom) {
    std::uint8_t* upper = pixels + top * row_bytes;
    std::uint8_t* lower = pixels + bottom * row_bytes;
    for (std::size_t at = 0; at < row_bytes; at += rbm::kBytesPerPixel) {
      const std::uint8_t blue = upper[at], green = upper[at + 1], red = upper[at + 2];
      upper[at] = lower[at + 2];
      upper[at + 1] = lower[at + 1];
      upper[at + 2] = lower[at];
      lower[at] = red;
      lower[at + 1] = green;
      lower[at + 2] = blue;
    }
  }
  if (top == bottom) SwapBlueAndRed(pixels + top * row_bytes, row_bytes);
}

}  // namespace

extern "C" {

const char* rbm_version(void) {
  return RBM_VERSION_STRING;
}

const char* rbm_status_text(rbm_status status) {
  switch (status) {
    case RBM_OK:
      return "success";
    case RBM_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case RBM_ERROR_SHORT_HEADER:
      return "shorter than the 10-byte RBM header";
    case RBM_ERROR_BUFFER_TOO_SMALL:
      return "pixel buffer too small for the image";
    default:
      return "unknown status";
  }
}

rbm_status rbm_read_size(const std::uint8_t* file, std::size_t file_size, std::uint32_t* width,
                         std::uint32_t* height) {
  if ((file == nullptr && file_size != 0) || width == nullptr || height == nullptr) {
    return RBM_ERROR_INVALID_ARGUMENT;
  }
  if (file_size < rbm::kRbmHeaderBytes) return RBM_ERROR_SHORT_HEADER;
  const rbm::ImageSize size = rbm::ReadRbmSize({file, file_size});
  *width = size.width;
  *height = size.height;
  return RBM_OK;
}

rbm_status rbm_decode(const std::uint8_t* file, std::size_t file_size, rbm_layout layout,
                      std::uint8_t* pixels, std::size_t stride, std::size_t pixels_size) {
  if ((file == nullptr && file_size != 0) ||
      (layout != RBM_BGR_BOTTOM_UP && layout != RBM_RGB_TOP_DOWN)) {
    return RBM_ERROR_INVALID_ARGUMENT;
  }
  if (file_size < rbm::kRbmHeaderBytes) return RBM_ERROR_SHORT_HEADER;
  const std::span<const std::uint8_t> whole(file, file_size);
  const rbm::ImageSize size = rbm::ReadRbmSize(whole);
  const std::size_t row_bytes = std::size_t{size.width} * rbm::kBytesPerPixel;
  const std::size_t rows = size.height;
  if (stride < row_bytes) return RBM_ERROR_INVALID_ARGUMENT;
  if (row_bytes == 0 || rows == 0) return RBM_OK;
  // The last row needs only its own bytes, not a whole stride.
  if (stride != 0 && rows - 1 > (SIZE_MAX - row_bytes) / stride) return RBM_ERROR_BUFFER_TOO_SMALL;
  if (pixels_size < (rows - 1) * stride + row_bytes) return RBM_ERROR_BUFFER_TOO_SMALL;
  if (pixels == nullptr) return RBM_ERROR_INVALID_ARGUMENT;

  // Decoded back to back first, the fastest way, then moved into place: rows * row_bytes bytes
  // fit, since stride >= row_bytes.
  rbm::DecodeRbm(rbm::RbmStream(whole), {pixels, rows * row_bytes});
  if (layout == RBM_RGB_TOP_DOWN) FlipToRgb(pixels, rows, row_bytes);
  if (stride != row_bytes) SpreadRows(pixels, rows, row_bytes, stride);
  return RBM_OK;
}

rbm_stream_decoder* rbm_stream_decoder_new(std::uint32_t width, std::uint32_t height) {
  return new (std::nothrow) rbm_stream_decoder(rbm::ImageBytes({width, height}));
}

void rbm_stream_decoder_free(rbm_stream_decoder* decoder) {
  delete decoder;
}

rbm_status rbm_stream_decoder_decode(rbm_stream_decoder* decoder, const std::uint8_t* in,
                                     std::size_t in_size, std::size_t* consumed, std::uint8_t* out,
                                     std::size_t out_size, std::size_t* produced) {
  if (decoder == nullptr || decoder->finishing || (in == nullptr && in_size != 0) ||
      (out == nullptr && out_size != 0) || consumed == nullptr || produced == nullptr) {
    return RBM_ERROR_INVALID_ARGUMENT;
  }
  const auto result = decoder->decoder.Decode({in, in_size}, {out, out_size});
  *consumed = result.consumed;
  *produced = result.produced;
  return RBM_OK;
}

rbm_status rbm_stream_decoder_finish(rbm_stream_decoder* decoder, std::uint8_t* out,
                                     std::size_t out_size, std::size_t* produced) {
  if (decoder == nullptr || (out == nullptr && out_size != 0) || produced == nullptr) {
    return RBM_ERROR_INVALID_ARGUMENT;
  }
  decoder->finishing = true;
  *produced = decoder->decoder.Finish({out, out_size});
  return RBM_OK;
}

std::uint64_t rbm_stream_decoder_remaining(const rbm_stream_decoder* decoder) {
  return decoder == nullptr ? 0 : decoder->decoder.Remaining();
}

}  // extern "C"
