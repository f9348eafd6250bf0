// The gdk-pixbuf loader for RBM pictures, over the core's row decoder: pictures that arrive in
// pieces are shown row by row as they come, and whole files are read in pieces the same way, so
// that memory is the pixbuf's and a few hundred kilobytes more.
//
// The pixbuf is granted against the core's memory budget (rbm/budget.h), its default, as for
// every viewer and thumbnailer: a picture beyond it is an error, unless gdk-pixbuf asks for a
// smaller size (a thumbnail), which is then made straight from the rows as they are decoded.
// The pixbuf's memory comes zeroed, so the black rest of a short stream is never written.
//
// RBM has no magic number, so the loader has an empty signature: gdk-pixbuf picks it by the MIME
// type image/x-rbm, which shared-mime-info gives files named *.rbm.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "rbm/budget.h"
#include "rbm/rbm.h"
#include "rbm/rows.h"

namespace {

// Whole files are read in pieces this large: the decoder's fast loop wants long pieces.
constexpr std::size_t kReadPieceBytes = 256 * 1024;

void SetError(GError** error, GdkPixbufError code, const char* message) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
}

// A pixbuf has at least one pixel; an RBM picture may have none.
bool HasPixels(rbm::ImageSize size, GError** error) {
  if (size.width != 0 && size.height != 0) return true;
  g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
              "The RBM picture has no pixels (%u x %u)", size.width, size.height);
  return false;
}

// A black RGB pixbuf of `size` (neither 0), its memory zeroed by the allocator (pages the system
// gives zeroed are never touched); nullptr, and the error set, when memory runs out.
GdkPixbuf* NewBlackPixbuf(rbm::ImageSize size, GError** error) {
  const std::size_t stride = (std::size_t{size.width} * 3 + 3) / 4 * 4;  // as gdk_pixbuf_new's
  void* pixels = g_try_malloc0_n(size.height, stride);
  if (pixels == nullptr) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "Not enough memory for an RBM picture of %u x %u pixels", size.width, size.height);
    return nullptr;
  }
  return gdk_pixbuf_new_from_data(
      static_cast<guchar*>(pixels), GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(size.width),
      static_cast<int>(size.height), static_cast<int>(stride),
      [](guchar* data, gpointer) { g_free(data); }, nullptr);
}

// The thumbnail's pixels sampled from the picture's: for each of its rows and columns, the
// picture's nearest to its centre. Rows arrive one by one, in stream order.
class Thumbnail {
 public:
  Thumbnail(rbm::ImageSize picture, GdkPixbuf* pixbuf)
      : picture_(picture),
        width_(static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf))),
        height_(static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf))),
        pixbuf_(pixbuf) {
    for (std::uint32_t x = 0; x < width_; ++x)
      columns_.push_back(Nearest(x, width_, picture.width));
  }

  // Takes picture row `y` (0: the top one), RGB; returns the thumbnail row it became, if any.
  std::optional<std::uint32_t> TakeRow(std::uint32_t y, const std::uint8_t* rgb) {
    const auto row = static_cast<std::uint32_t>(std::uint64_t{y} * height_ / picture_.height);
    if (Nearest(row, height_, picture_.height) != y) return std::nullopt;
    guchar* out = gdk_pixbuf_get_pixels(pixbuf_) +
                  std::size_t{row} * static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf_));
    for (const std::uint32_t x : columns_) {
      std::copy_n(rgb + std::size_t{x} * 3, 3, out);
      out += 3;
    }
    return row;
  }

 private:
  // The picture's index nearest to the centre of the thumbnail's `index` of `count`.
  static std::uint32_t Nearest(std::uint32_t index, std::uint32_t count, std::uint32_t picture) {
    return static_cast<std::uint32_t>((2 * std::uint64_t{index} + 1) * picture / (2 * count));
  }

  rbm::ImageSize picture_;
  std::uint32_t width_;
  std::uint32_t height_;
  GdkPixbuf* pixbuf_;
  std::vector<std::uint32_t> columns_;
};

// One picture loaded in pieces. Its rows come bottom row first; each is written into its place
// in the pixbuf (or taken into the thumbnail) as soon as it is complete, and reported.
class StreamedLoad {
 public:
  StreamedLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
               GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data)
      : size_func_(size_func),
        prepared_func_(prepared_func),
        updated_func_(updated_func),
        user_data_(user_data) {}

  ~StreamedLoad() {
    if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
  }
  StreamedLoad(const StreamedLoad&) = delete;
  StreamedLoad& operator=(const StreamedLoad&) = delete;

  bool Add(const std::uint8_t* bytes, std::size_t size, GError** error) {
    if (header_bytes_ < rbm::kRbmHeaderBytes) {
      const std::size_t taken = std::min(size, rbm::kRbmHeaderBytes - header_bytes_);
      std::copy_n(bytes, taken, header_ + header_bytes_);
      header_bytes_ += taken;
      bytes += taken;
      size -= taken;
      if (header_bytes_ == rbm::kRbmHeaderBytes && !Start(error)) return false;
    }
    if (rows_ == nullptr) return true;  // the header is not complete, or only the size was asked
    const std::uint32_t rows_before = rows_->RowsDone();
    rows_->Decode({bytes, size}, row_done_);
    ReportRowsSince(rows_before);
    return true;
  }

  // The picture, once Finish succeeded; the caller owns it.
  GdkPixbuf* TakePixbuf() { return std::exchange(pixbuf_, nullptr); }

  // The stream has ended: the rest of the picture is black, as the pixbuf already is.
  bool Finish(GError** error) {
    if (header_bytes_ < rbm::kRbmHeaderBytes) {
      SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "shorter than the 10-byte RBM header");
      return false;
    }
    if (rows_ == nullptr) return true;
    const std::uint32_t rows_before = rows_->RowsDone();
    rows_->Finish(rbm::UnreachedRows::kLeave, row_done_);
    ReportRowsSince(rows_before);
    if (thumbnail_ == nullptr && updated_func_ != nullptr && rows_->RowsDone() < size_.height) {
      updated_func_(pixbuf_, 0, 0, static_cast<int>(size_.width),
                    static_cast<int>(size_.height - rows_->RowsDone()), user_data_);
    }
    return true;
  }

 private:
  bool Start(GError** error) {
    size_ = rbm::ReadRbmSize(header_);
    if (!HasPixels(size_, error)) return false;
    int asked_width = static_cast<int>(size_.width), asked_height = static_cast<int>(size_.height);
    if (size_func_ != nullptr) size_func_(&asked_width, &asked_height, user_data_);
    if (asked_width <= 0 || asked_height <= 0) return true;  // only the size was wanted
    const auto asked = rbm::ImageSize{static_cast<std::uint32_t>(asked_width),
                                      static_cast<std::uint32_t>(asked_height)};
    // A smaller size is made while decoding; a larger one gdk-pixbuf makes from the whole.
    const bool scaled =
        asked != size_ && asked.width <= size_.width && asked.height <= size_.height;
    const rbm::ImageSize held = scaled ? asked : size_;
    if (!rbm::FitsBudget(held, 0, rbm::BlackRest::kHeld)) {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                  "RBM picture of %u x %u pixels: %s", held.width, held.height,
                  rbm::kTooLargeForBudget.data());
      return false;
    }
    pixbuf_ = NewBlackPixbuf(held, error);
    if (pixbuf_ == nullptr) return false;
    if (scaled) {
      thumbnail_ = std::make_unique<Thumbnail>(size_, pixbuf_);
      row_.resize(std::size_t{size_.width} * 3);
      rows_ = std::make_unique<rbm::RowDecoder>(
          size_, rbm::RowLayout{rbm::PixelOrder::kRgb, rbm::RowOrder::kTopDown, 0}, row_);
    } else {
      const rbm::RowLayout layout{rbm::PixelOrder::kRgb, rbm::RowOrder::kTopDown,
                                  static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf_))};
      rows_ = std::make_unique<rbm::RowDecoder>(
          size_, layout,
          std::span(gdk_pixbuf_get_pixels(pixbuf_), *rbm::LayoutBytes(size_, layout)));
    }
    if (prepared_func_ != nullptr) prepared_func_(pixbuf_, nullptr, user_data_);
    return true;
  }

  // A picture row is complete: a thumbnail takes it, and reports its own row.
  void RowDone(std::uint32_t stream_row) {
    if (thumbnail_ == nullptr) return;
    const auto row = thumbnail_->TakeRow(size_.height - 1 - stream_row, row_.data());
    if (row && updated_func_ != nullptr) {
      updated_func_(pixbuf_, 0, static_cast<int>(*row), gdk_pixbuf_get_width(pixbuf_), 1,
                    user_data_);
    }
  }

  // The rows completed since `rows_before` lie together, above the ones reported before.
  void ReportRowsSince(std::uint32_t rows_before) {
    const std::uint32_t rows_done = rows_->RowsDone();
    if (thumbnail_ != nullptr || rows_done == rows_before || updated_func_ == nullptr) return;
    updated_func_(pixbuf_, 0, static_cast<int>(size_.height - rows_done),
                  static_cast<int>(size_.width), static_cast<int>(rows_done - rows_before),
                  user_data_);
  }

  GdkPixbufModuleSizeFunc size_func_;
  GdkPixbufModulePreparedFunc prepared_func_;
  GdkPixbufModuleUpdatedFunc updated_func_;
  gpointer user_data_;

  std::uint8_t header_[rbm::kRbmHeaderBytes] = {};
  std::size_t header_bytes_ = 0;
  rbm::ImageSize size_;

  GdkPixbuf* pixbuf_ = nullptr;
  std::unique_ptr<Thumbnail> thumbnail_;   // only for a smaller size asked for
  std::vector<std::uint8_t> row_;          // the thumbnail's: each picture row in turn
  std::unique_ptr<rbm::RowDecoder> rows_;  // set once the pixbuf is there
  struct OnRow {
    StreamedLoad* load;
    void operator()(std::uint32_t stream_row) const { load->RowDone(stream_row); }
  } on_row_{this};
  rbm::RowDone row_done_{on_row_};
};

GdkPixbuf* Load(FILE* file, GError** error) {
  StreamedLoad load(nullptr, nullptr, nullptr, nullptr);
  const std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[kReadPieceBytes]);
  if (piece == nullptr) {
    SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load RBM");
    return nullptr;
  }
  std::size_t read;
  while ((read = std::fread(piece.get(), 1, kReadPieceBytes, file)) != 0) {
    if (!load.Add(piece.get(), read, error)) return nullptr;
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
