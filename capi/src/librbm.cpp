// The C API: a thin layer over the core that checks its arguments.
#include "librbm.h"

#include <new>
#include <optional>
#include <span>

#include "rbm/budget.h"
#include "rbm/rbm.h"
#include "rbm/rows.h"
#include "rbm/stream_decoder.h"

// The object behind the opaque handle C callers hold. Decode and finish both advance the one core
// decoder inside it, so position in the picture carries over from call to call, and `finishing`
// makes the switch from decode to finish one-way.
struct rbm_stream_decoder {
  explicit rbm_stream_decoder(std::uint64_t image_bytes) : decoder(image_bytes) {}

  rbm::StreamDecoder decoder;
  bool finishing = false;  // Finish was called: Decode may not be any more
};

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
    case RBM_ERROR_TOO_LARGE:
      // The pointer goes to C as it is, so the constant's characters must end in a null and
      // outlive the call.
      return rbm::kTooLargeForBudget.data();
    case RBM_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    // A C caller can pass any int as a status, so values outside the named ones, RBM_STATUS_RANGE_
    // among them, end here.
    default:
      return "unknown status";
  }
}

rbm_status rbm_read_size(const std::uint8_t* file, std::size_t file_size, std::uint32_t* width,
                         std::uint32_t* height) {
  // A null `file` of size 0 passes this test and is reported as a short header instead.
  if ((file == nullptr && file_size != 0) || width == nullptr || height == nullptr) {
    return RBM_ERROR_INVALID_ARGUMENT;
  }
  // Must come before ReadRbmSize, since the size fields reach up to byte 9. On either error
  // `*width` and `*height` keep their old values.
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
  // Tested before the empty picture is let through: a file of width 10 and height 0 still needs a
  // stride of at least 30.
  if (stride < std::size_t{size.width} * rbm::kBytesPerPixel) return RBM_ERROR_INVALID_ARGUMENT;
  // Nothing will be written, so `pixels` may be null and `pixels_size` 0 here.
  if (size.width == 0 || size.height == 0) return RBM_OK;
  const rbm::RowLayout rows =
      layout == RBM_BGR_BOTTOM_UP
          ? rbm::RowLayout{rbm::PixelOrder::kBgr, rbm::RowOrder::kBottomUp, stride}
          : rbm::RowLayout{rbm::PixelOrder::kRgb, rbm::RowOrder::kTopDown, stride};
  // With width 2, height 3 and stride 8 the buffer needs 2 * 8 + 6 = 22 bytes, as the last row
  // needs no padding. No value at all counts as a buffer too small.
  const std::optional<std::size_t> bytes = rbm::LayoutBytes(size, rows);
  if (!bytes || pixels_size < *bytes) return RBM_ERROR_BUFFER_TOO_SMALL;
  if (pixels == nullptr) return RBM_ERROR_INVALID_ARGUMENT;
  // C callers cannot catch a C++ exception, so running out of memory becomes a status here.
  try {
    rbm::DecodeRbm(rbm::RbmStream(whole), size, rows, {pixels, *bytes});
  } catch (const std::bad_alloc&) {
    return RBM_ERROR_OUT_OF_MEMORY;
  }
  return RBM_OK;
}

rbm_status rbm_check_budget(std::uint32_t width, std::uint32_t height, std::uint64_t max_pixels) {
  return rbm::FitsBudget({width, height}, 0, rbm::BlackRest::kHeld, max_pixels)
             ? RBM_OK
             : RBM_ERROR_TOO_LARGE;
}

rbm_stream_decoder* rbm_stream_decoder_new(std::uint32_t width, std::uint32_t height) {
  // The nothrow form gives null when the object cannot be allocated, which is the failure value C
  // callers test for.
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
  // Set even when `out_size` is 0 and never cleared: later decode calls are refused, while finish
  // may be repeated with further buffers.
  decoder->finishing = true;
  *produced = decoder->decoder.Finish({out, out_size});
  return RBM_OK;
}

std::uint64_t rbm_stream_decoder_remaining(const rbm_stream_decoder* decoder) {
  // A null decoder counts as complete, so a loop that runs until 0 remains ends at once.
  return decoder == nullptr ? 0 : decoder->decoder.Remaining();
}

}  // extern "C"
