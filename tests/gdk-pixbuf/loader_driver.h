// The gdk-pixbuf loader's code driven as gdk-pixbuf drives it (through the table fill_vtable
// fills, without loading it as a module), for its tests and the fuzzer.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rbm/rbm.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace rbm::test {

inline GdkPixbufModule Loader() {
  GdkPixbufModule module{};
  fill_vtable(&module);
  return module;
}

// The pixbuf's RGB rows, top row first, without their padding.
inline std::vector<std::uint8_t> RgbOf(GdkPixbuf* pixbuf) {
  const auto width = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const std::uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> rgb;
  for (int row = 0; row < gdk_pixbuf_get_height(pixbuf); ++row) {
    const std::uint8_t* start = pixels + static_cast<std::size_t>(row) * stride;
    rgb.insert(rgb.end(), start, start + width * 3);
  }
  return rgb;
}

// Feeds `file` to the loader in pieces of `piece` bytes (each a copy of its own size, so that a
// read past its end is caught), asking for `asked` once the size is known: the pixbuf's RGB rows,
// or nothing when the load failed.
inline std::vector<std::uint8_t> LoadInPieces(std::span<const std::uint8_t> file, ImageSize asked,
                                              std::size_t piece) {
  struct Load {
    ImageSize asked;
    GdkPixbuf* pixbuf = nullptr;
  } load{asked};
  const auto size_func = [](int* width, int* height, gpointer data) {
    *width = static_cast<int>(static_cast<Load*>(data)->asked.width);
    *height = static_cast<int>(static_cast<Load*>(data)->asked.height);
  };
  const auto prepared = [](GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
    static_cast<Load*>(data)->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
  };
  const GdkPixbufModule loader = Loader();
  GError* error = nullptr;
  gpointer context = loader.begin_load(size_func, prepared, nullptr, &load, &error);
  bool ok = context != nullptr;
  for (std::size_t at = 0; ok && at < file.size(); at += piece) {
    const std::vector<std::uint8_t> bytes(
        file.begin() + static_cast<std::ptrdiff_t>(at),
        file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + piece)));
    ok = loader.load_increment(context, bytes.data(), static_cast<guint>(bytes.size()), &error);
  }
  ok = context != nullptr && loader.stop_load(context, ok ? &error : nullptr) && ok;
  if (error != nullptr) g_error_free(error);
  std::vector<std::uint8_t> rgb;
  if (ok && load.pixbuf != nullptr) rgb = RgbOf(load.pixbuf);
  if (load.pixbuf != nullptr) g_object_unref(load.pixbuf);
  return rgb;
}

// What the loader makes of a picture of `size` whose pixels in stream order are `bgr`, asked for
// `asked`: RGB rows, top row first; a smaller size samples each pixel of it from the picture's
// pixel nearest to its centre, and any other leaves the scaling to gdk-pixbuf.
inline std::vector<std::uint8_t> LoaderExpects(std::span<const std::uint8_t> bgr, ImageSize size,
                                               ImageSize asked) {
  if (asked == size || asked.width > size.width || asked.height > size.height) asked = size;
  const auto nearest = [](std::size_t index, std::size_t count, std::size_t picture) {
    return (2 * index + 1) * picture / (2 * count);
  };
  std::vector<std::uint8_t> rgb;
  for (std::size_t row = 0; row < asked.height; ++row) {
    const std::size_t stream_row = size.height - 1 - nearest(row, asked.height, size.height);
    for (std::size_t column = 0; column < asked.width; ++column) {
      const std::uint8_t* pixel =
          &bgr[(stream_row * size.width + nearest(column, asked.width, size.width)) * 3];
      rgb.insert(rgb.end(), {pixel[2], pixel[1], pixel[0]});
    }
  }
  return rgb;
}

}  // namespace rbm::test
