/* librbm.h - RBM images (the compressed 24-bit format of モスリナータ, *.rbm) for C programs.
 *
 *   uint32_t width, height;
 *   rbm_status status = rbm_read_size(file, file_size, &width, &height);  // the 10-byte header
 *   if (status == RBM_OK) status = rbm_check_budget(width, height, RBM_DEFAULT_MAX_PIXELS);
 *   if (status != RBM_OK) ...report rbm_status_text(status)...
 *   size_t stride = (size_t)width * 3;
 *   uint8_t *rgb = malloc(stride * height);
 *   status = rbm_decode(file, file_size, RBM_RGB_TOP_DOWN, rgb, stride, stride * height);
 *
 * An RBM file is a 10-byte header (width and height, little-endian 16-bit, at bytes 6 and 8)
 * followed by a compressed stream of 24-bit pixels, blue, green, red, bottom row first. It has no
 * magic number: it is known by its name alone. Any bytes decode: a stream that ends early leaves
 * the rest of the picture black, and bytes left over once the picture is full are ignored. No call
 * reads outside the buffers it is given nor writes outside the ones it fills, whatever the input.
 *
 * For pictures that arrive in pieces, or that are too large to hold twice, the stream decoder
 * takes the stream in pieces of any size and gives the pixels in stream order:
 *
 *   rbm_stream_decoder *decoder = rbm_stream_decoder_new(width, height);  // about 12 KiB
 *   while (more stream bytes) rbm_stream_decoder_decode(decoder, ...);
 *   while (rbm_stream_decoder_remaining(decoder) != 0) rbm_stream_decoder_finish(decoder, ...);
 *   rbm_stream_decoder_free(decoder);
 *
 * Link with `pkg-config --libs librbm`. Every function may be called from any thread; a stream
 * decoder is used by one thread at a time.
 */
#ifndef LIBRBM_H
#define LIBRBM_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define RBM_API __attribute__((visibility("default")))
#else
#define RBM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define RBM_HEADER_BYTES 10

typedef enum rbm_status {
  RBM_OK = 0,
  RBM_ERROR_INVALID_ARGUMENT = 1, /* a null pointer, an unknown layout, a call out of order */
  RBM_ERROR_SHORT_HEADER = 2,     /* fewer than RBM_HEADER_BYTES bytes */
  RBM_ERROR_BUFFER_TOO_SMALL = 3, /* the pixel buffer cannot hold the picture */
  RBM_ERROR_TOO_LARGE = 4,        /* the picture is beyond the memory budget (rbm_check_budget) */
  RBM_ERROR_OUT_OF_MEMORY = 5,    /* the library's own memory (under a megabyte) could not be had */
  RBM_STATUS_RANGE_ = 0x7FFFFFFF  /* not a status: any int is a value of the type, as in C */
} rbm_status;

/* Where the decoded pixels go. */
typedef enum rbm_layout {
  RBM_BGR_BOTTOM_UP = 0, /* as the file stores them, and as BMP files and Windows DIBs hold them */
  RBM_RGB_TOP_DOWN = 1,  /* as most image libraries and viewers want them */
  RBM_LAYOUT_RANGE_ = 0x7FFFFFFF /* not a layout: any int is a value of the type, as in C */
} rbm_layout;

/* The library's version, "MAJOR.MINOR.PATCH". */
RBM_API const char* rbm_version(void);

/* A short English phrase for `status`, such as "shorter than the 10-byte RBM header". */
RBM_API const char* rbm_status_text(rbm_status status);

/* Width and height from the first RBM_HEADER_BYTES bytes of `file`. Either may be 0. */
RBM_API rbm_status rbm_read_size(const uint8_t* file, size_t file_size, uint32_t* width,
                                 uint32_t* height);

/* Decodes the whole of `file` (header and stream) into `pixels`: height rows of width * 3 bytes,
 * each starting `stride` bytes after the one before (stride >= width * 3), so pixels_size must be
 * at least (height - 1) * stride + width * 3. The bytes between rows are left as they are. Any
 * layout but RBM_BGR_BOTTOM_UP with stride width * 3 takes about 800 KB of memory for the call. */
RBM_API rbm_status rbm_decode(const uint8_t* file, size_t file_size, rbm_layout layout,
                              uint8_t* pixels, size_t stride, size_t pixels_size);

/* A budget of pixels for viewers and thumbnailers (Pillow's decompression-bomb limit, about 268 MB
 * of 24-bit pixels). A file's header may declare up to 65535 x 65535 pixels (12.9 GB) whatever
 * its length: check it against a budget before allocating for it. */
#define RBM_DEFAULT_MAX_PIXELS 89478485u

/* RBM_OK when a picture of width x height pixels fits a budget of max_pixels pixels, else
 * RBM_ERROR_TOO_LARGE ("image too large for the memory budget"). */
RBM_API rbm_status rbm_check_budget(uint32_t width, uint32_t height, uint64_t max_pixels);

/* The stream decoder: the stream after the header, decoded in pieces, in constant memory. */
typedef struct rbm_stream_decoder rbm_stream_decoder;

/* A decoder for a picture of width x height pixels; NULL when memory runs out. */
RBM_API rbm_stream_decoder* rbm_stream_decoder_new(uint32_t width, uint32_t height);

RBM_API void rbm_stream_decoder_free(rbm_stream_decoder* decoder);

/* Decodes as much of `in` as fits `out`, writing pixel bytes in stream order (blue, green, red,
 * bottom row first, no padding) to the start of `out`. Stops when `in` is used up, when `out` is
 * full or when the picture is complete. *consumed is the number of bytes of `in` used: pass the
 * rest again. The pieces may split the stream anywhere, even inside a token; *produced is the
 * number of bytes written, and the bytes of `out` after them are scratch. `in` and `out` must
 * not overlap. */
RBM_API rbm_status rbm_stream_decoder_decode(rbm_stream_decoder* decoder, const uint8_t* in,
                                             size_t in_size, size_t* consumed, uint8_t* out,
                                             size_t out_size, size_t* produced);

/* The stream has ended: writes the rest of the picture to `out`, as much as fits (what is left of
 * the last copy, then black). Call it until rbm_stream_decoder_remaining() is 0; decode is not
 * called after it. */
RBM_API rbm_status rbm_stream_decoder_finish(rbm_stream_decoder* decoder, uint8_t* out,
                                             size_t out_size, size_t* produced);

/* Bytes of the picture not yet produced; 0 once it is complete. */
RBM_API uint64_t rbm_stream_decoder_remaining(const rbm_stream_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* LIBRBM_H */
