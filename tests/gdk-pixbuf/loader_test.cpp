// The loader's own code under the sanitizers, called as gdk-pixbuf calls it (through the table
// fill_vtable fills) but without loading it as a module: whole files from a FILE*, and the same
// files fed in pieces, every cut of them, against the reference decoder.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/random_stream.h"
#include "core/reference_decoder.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

using Bytes = std::vector<std::uint8_t>;

GdkPixbufModule Loader() {
  GdkPixbufModule module{};
  fill_vtable(&module);
  return module;
}

Bytes RbmFile(std::uint16_t width, std::uint16_t height, const Bytes& stream) {
  Bytes file(10 + stream.size());
  file[6] = static_cast<std::uint8_t>(width);
  file[7] = static_cast<std::uint8_t>(width >> 8);
  file[8] = static_cast<std::uint8_t>(height);
  file[9] = static_cast<std::uint8_t>(height >> 8);
  std::copy(stream.begin(), stream.end(), file.begin() + 10);
  return file;
}

// RGB rows, top row first, without padding: what the pixbuf must hold.
Bytes Expected(const Bytes& file) {
  const std::size_t width = file[6] + std::size_t{file[7]} * 256;
  const std::size_t height = file[8] + std::size_t{file[9]} * 256;
  const Bytes decoded = rbm::test::ReferenceDecode(std::span(file).subspan(10), width * height * 3);
  Bytes rgb;
  for (std::size_t row = height; row-- > 0;) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* pixel = &decoded[(row * width + x) * 3];
      rgb.insert(rgb.end(), {pixel[2], pixel[1], pixel[0]});
    }
  }
  return rgb;
}

Bytes RgbOf(GdkPixbuf* pixbuf) {
  const auto width = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const std::uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Bytes rgb;
  for (int row = 0; row < gdk_pixbuf_get_height(pixbuf); ++row) {
    const std::uint8_t* start = pixels + static_cast<std::size_t>(row) * stride;
    rgb.insert(rgb.end(), start, start + width * 3);
  }
  return rgb;
}

// What a load gave: the pixels, or the error's message.
struct Outcome {
  Bytes rgb;
  std::string error;
  int updated_rows = 0;
};

Outcome LoadWhole(const Bytes& file) {
  // A copy of its own size, so that the address sanitizer sees any read past its end.
  Bytes copy = file;
  FILE* stream = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "rb");
  if (stream == nullptr) stream = std::tmpfile();  // fmemopen refuses a size of 0
  GError* error = nullptr;
  GdkPixbuf* pixbuf = Loader().load(stream, &error);
  std::fclose(stream);
  Outcome outcome;
  if (pixbuf == nullptr) {
    outcome.error = error->message;
    g_error_free(error);
    return outcome;
  }
  outcome.rgb = RgbOf(pixbuf);
  g_object_unref(pixbuf);
  return outcome;
}

struct Callbacks {
  GdkPixbuf* pixbuf = nullptr;
  int next_bottom = 0;  // the row above the last update
  int updated_rows = 0;
};

Outcome LoadInPieces(const Bytes& file, std::mt19937& rng, std::size_t max_piece) {
  const GdkPixbufModule loader = Loader();
  Callbacks callbacks;
  const auto prepared = [](GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
    auto* self = static_cast<Callbacks*>(data);
    self->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
    self->next_bottom = gdk_pixbuf_get_height(pixbuf);
  };
  const auto updated = [](GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
    auto* self = static_cast<Callbacks*>(data);
    EXPECT_EQ(pixbuf, self->pixbuf);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(width, gdk_pixbuf_get_width(pixbuf));
    EXPECT_GT(height, 0);
    EXPECT_EQ(y + height, self->next_bottom) << "rows are reported from the bottom up";
    self->next_bottom = y;
    self->updated_rows += height;
  };
  GError* error = nullptr;
  gpointer context = loader.begin_load(nullptr, prepared, updated, &callbacks, &error);
  bool ok = context != nullptr;
  for (std::size_t at = 0; ok && at < file.size();) {
    const std::size_t piece = std::min<std::size_t>(1 + rng() % max_piece, file.size() - at);
    const Bytes bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at + piece));
    ok = loader.load_increment(context, bytes.data(), static_cast<guint>(piece), &error);
    at += piece;
  }
  if (context != nullptr && !loader.stop_load(context, ok ? &error : nullptr)) ok = false;
  Outcome outcome;
  if (!ok) {
    outcome.error = error->message;
    g_error_free(error);
  } else {
    outcome.rgb = RgbOf(callbacks.pixbuf);
    outcome.updated_rows = callbacks.updated_rows;
  }
  if (callbacks.pixbuf != nullptr) g_object_unref(callbacks.pixbuf);
  return outcome;
}

// Every cut of files with odd and even widths, whole and in pieces of 1 to 5 bytes.
TEST(GdkPixbufLoaderTest, EveryCutGivesTheReferencePixels) {
  std::mt19937 rng(5);
  for (const auto& [width, height] : {std::pair{5, 3}, std::pair{4, 4}, std::pair{1, 7}}) {
    const Bytes file =
        RbmFile(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                rbm::test::RandomStream(rng, 60, 50));
    for (std::size_t size = 10; size <= file.size(); ++size) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
      const Bytes expected = Expected(cut);
      EXPECT_EQ(LoadWhole(cut).rgb, expected) << width << " x " << height << " cut at " << size;
      const Outcome pieces = LoadInPieces(cut, rng, 5);
      EXPECT_EQ(pieces.rgb, expected) << width << " x " << height << " cut at " << size;
      EXPECT_EQ(pieces.updated_rows, height);
    }
  }
}

TEST(GdkPixbufLoaderTest, BadFilesGiveAnError) {
  std::mt19937 rng(6);
  for (std::size_t size = 0; size < 10; ++size) {
    const Bytes file(size, 0x01);
    EXPECT_EQ(LoadWhole(file).error, "shorter than the 10-byte RBM header");
    EXPECT_EQ(LoadInPieces(file, rng, 3).error, "shorter than the 10-byte RBM header");
  }
  for (const Bytes& file : {RbmFile(0, 3, Bytes(20, 0)), RbmFile(3, 0, Bytes(20, 0))}) {
    EXPECT_NE(LoadWhole(file).error.find("no pixels"), std::string::npos);
    EXPECT_NE(LoadInPieces(file, rng, 3).error.find("no pixels"), std::string::npos);
  }
}

// Any stream after the header of a small picture, in pieces of any size.
TEST(GdkPixbufLoaderTest, AnyBytesGiveAPicture) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    Bytes stream(rng() % 80);
    for (auto& byte : stream) byte = static_cast<std::uint8_t>(rng());
    const Bytes file = RbmFile(static_cast<std::uint16_t>(1 + rng() % 9),
                               static_cast<std::uint16_t>(1 + rng() % 9), stream);
    const Bytes expected = Expected(file);
    EXPECT_EQ(LoadWhole(file).rgb, expected);
    EXPECT_EQ(LoadInPieces(file, rng, 1 + rng() % 30).rgb, expected);
  }
}

// gdk_pixbuf_get_file_info asks for the size and then for no pixels at all.
TEST(GdkPixbufLoaderTest, SizeOnlyRequestMakesNoPicture) {
  const GdkPixbufModule loader = Loader();
  const auto size_only = [](int* width, int* height, gpointer data) {
    *static_cast<std::pair<int, int>*>(data) = {*width, *height};
    *width = 0;
    *height = 0;
  };
  const auto prepared = [](GdkPixbuf*, GdkPixbufAnimation*, gpointer) {
    ADD_FAILURE() << "a pixbuf was made";
  };
  std::pair<int, int> size;
  GError* error = nullptr;
  gpointer context = loader.begin_load(size_only, prepared, nullptr, &size, &error);
  const Bytes file = RbmFile(300, 200, Bytes(50, 0));
  ASSERT_TRUE(loader.load_increment(context, file.data(), static_cast<guint>(file.size()), &error));
  ASSERT_TRUE(loader.stop_load(context, &error));
  EXPECT_EQ(size, std::pair(300, 200));
}

}  // namespace
