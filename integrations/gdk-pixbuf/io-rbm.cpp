// The gdk-pixbuf loader for RBM pictures, over librbm's stream decoder: pictures that arrive in
// pieces are shown row by row as they come, and whole files are read in pieces the same way, so
// that memory is the pixbuf's and a few kilobytes more.
//
// RBM has no magic number, so the loader has an empty signature: gdk-pixbuf picks it by the MIME
// type image/x-rbm, which shared-mime-info gives files named *.rbm.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

#include "librbm.h"

namespace {

constexpr std::size_t kBytesPerPixel = 3;

void SetError(GError** error, GdkPixbufError code, const char* message) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
}

// A pixbuf has at least one pixel; an RBM picture may have none.
bool HasPixels(std::uint32_t width, std::uint32_t height, GError** error) {
  if (width != 0 && height != 0) return true;
  g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
              "The RBM picture has no pixels (%u x %u)", width, height);
  return false;
}

// A pixbuf of width x height pixels (neither 0); nullptr, and the error set, when memory runs out.
GdkPixbuf* NewPixbuf(std::uint32_t width, std::uint32_t height, GError** error) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(width),
                                     static_cast<int>(height));
  if (pixbuf == nullptr) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "Not enough memory for an RBM picture of %u x %u pixels", width, height);
    return nullptr;
  }
  return pixbuf;
}

// One picture loaded in pieces. The stream's rows come bottom row first: each goes straight into
// its row of the pixbuf, from the bottom up, and is turned from BGR into RGB once it is complete.
class StreamedLoad {
 public:
  StreamedLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
               GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data)
      : size_func_(size_func),
        prepared_func_(prepared_func),
        updated_func_(updated_func),
        user_data_(user_data) {}

  ~StreamedLoad() {
    rbm_stream_decoder_free(decoder_);
    if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
  }
  StreamedLoad(const StreamedLoad&) = delete;
  StreamedLoad& operator=(const StreamedLoad&) = delete;

  bool Add(const std::uint8_t* bytes, std::size_t size, GError** error) {
    if (header_bytes_ < RBM_HEADER_BYTES) {
      const std::size_t taken = std::min(size, RBM_HEADER_BYTES - header_bytes_);
      std::copy_n(bytes, taken, header_ + header_bytes_);
      header_bytes_ += taken;
      bytes += taken;
      size -= taken;
      if (header_bytes_ == RBM_HEADER_BYTES && !Start(error)) return false;
    }
    if (decoder_ == nullptr) return true;  // the header is not complete, or only the size was asked
    const std::uint32_t rows_before = rows_done_;
    while (size != 0 && rows_done_ < height_) {
      std::size_t consumed = 0, produced = 0;
      rbm_stream_decoder_decode(decoder_, bytes, size, &consumed, RowToFill(),
                                row_bytes_ - row_filled_, &produced);
      bytes += consumed;
      size -= consumed;
      RowFilled(produced);
    }
    ReportRowsSince(rows_before);
    return true;
  }

  // The picture, once Finish succeeded; the caller owns it.
  GdkPixbuf* TakePixbuf() { return std::exchange(pixbuf_, nullptr); }

  // The stream has ended: the rest of the picture is what is left of the last copy, then black.
  bool Finish(GError** error) {
    if (header_bytes_ < RBM_HEADER_BYTES) {
      SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, rbm_status_text(RBM_ERROR_SHORT_HEADER));
      return false;
    }
    if (decoder_ == nullptr) return true;
    const std::uint32_t rows_before = rows_done_;
    while (rows_done_ < height_) {
      std::size_t produced = 0;
      rbm_stream_decoder_finish(decoder_, RowToFill(), row_bytes_ - row_filled_, &produced);
      RowFilled(produced);
    }
    ReportRowsSince(rows_before);
    return true;
  }

 private:
  bool Start(GError** error) {
    std::uint32_t width = 0, height = 0;
    rbm_read_size(header_, RBM_HEADER_BYTES, &width, &height);
    if (!HasPixels(width, height, error)) return false;
    int asked_width = static_cast<int>(width), asked_height = static_cast<int>(height);
    if (size_func_ != nullptr) size_func_(&asked_width, &asked_height, user_data_);
    if (asked_width == 0 || asked_height == 0) return true;  // only the size was wanted
    pixbuf_ = NewPixbuf(width, height, error);
    if (pixbuf_ == nullptr) return false;
    // What a viewer shows of the rows not decoded yet; a whole file's rows are all written first.
    if (prepared_func_ != nullptr) gdk_pixbuf_fill(pixbuf_, 0x000000FF);
    decoder_ = rbm_stream_decoder_new(width, height);
    if (decoder_ == nullptr) {
      SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to decode RBM");
      return false;
    }
    width_ = width;
    height_ = height;
    row_bytes_ = std::size_t{width} * kBytesPerPixel;
    if (prepared_func_ != nullptr) prepared_func_(pixbuf_, nullptr, user_data_);
    return true;
  }

  std::uint8_t* Row(std::uint32_t stream_row) const {
    return gdk_pixbuf_get_pixels(pixbuf_) +
           static_cast<std::size_t>(height_ - 1 - stream_row) *
               static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf_));
  }

  std::uint8_t* RowToFill() const { return Row(rows_done_) + row_filled_; }

  void RowFilled(std::size_t produced) {
    row_filled_ += produced;
    if (row_filled_ < row_bytes_) return;
    std::uint8_t* row = Row(rows_done_);
    for (std::size_t at = 0; at < row_bytes_; at += kBytesPerPixel) std::swap(row[at], row[at + 2]);
    ++rows_done_;
    row_filled_ = 0;
  }

  // The rows completed since `rows_before` lie together, above the ones reported before.
  void ReportRowsSince(std::uint32_t rows_before) {
    if (rows_done_ == rows_before || updated_func_ == nullptr) return;
    updated_func_(pixbuf_, 0, static_cast<int>(height_ - rows_done_), static_cast<int>(width_),
                  static_cast<int>(rows_done_ - rows_before), user_data_);
  }

  GdkPixbufModuleSizeFunc size_func_;
  GdkPixbufModulePreparedFunc prepared_func_;
  GdkPixbufModuleUpdatedFunc updated_func_;
  gpointer user_data_;

  std::uint8_t header_[RBM_HEADER_BYTES] = {};
  std::size_t header_bytes_ = 0;

  GdkPixbuf* pixbuf_ = nullptr;
  rbm_stream_decoder* decoder_ = nullptr;  // set once the pixbuf is there
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::size_t row_bytes_ = 0;
  std::uint32_t rows_done_ = 0;  // complete rows, counted from the bottom
  std::size_t row_filled_ = 0;   // bytes of the next row so far
};

GdkPixbuf* Load(FILE* file, GError** error) {
  StreamedLoad load(nullptr, nullptr, nullptr, nullptr);
  std::uint8_t piece[32 * 1024];
  std::size_t read;
  while ((read = std::fread(piece, 1, sizeof piece, file)) != 0) {
    if (!load.Add(piece, read, error)) return nullptr;
  }
  if (std::ferror(file)) {
    SetError(error, GDK_PIXBUF_ERROR_FAILED, "Error reading the RBM file");
    return nullptr;
  }
  if (!load.Finish(error)) return nullptr;
  return load.TakePixbuf();
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                   GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
  auto* load = new (std::nothrow) StreamedLoad(size_func, prepared_func, updated_func, user_data);
  if (load == nullptr) {
    SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load RBM");
  }
  return load;
}

gboolean LoadIncrement(gpointer context, const guchar* bytes, guint size, GError** error) {
  return static_cast<StreamedLoad*>(context)->Add(bytes, size, error);
}

gboolean StopLoad(gpointer context, GError** error) {
  auto* load = static_cast<StreamedLoad*>(context);
  const bool finished = load->Finish(error);
  delete load;
  return finished;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = Load;
  module->begin_load = BeginLoad;
  module->load_increment = LoadIncrement;
  module->stop_load = StopLoad;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  static GdkPixbufModulePattern no_signature[] = {{nullptr, nullptr, 0}};
  static gchar* mime_types[] = {const_cast<gchar*>("image/x-rbm"), nullptr};
  static gchar* extensions[] = {const_cast<gchar*>("rbm"), nullptr};
  info->name = const_cast<gchar*>("rbm");
  info->signature = no_signature;
  info->description = const_cast<gchar*>("RBM image");
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
