// The loader's own code under the sanitizers, called as gdk-pixbuf calls it (through the table
// fill_vtable fills) but without loading it as a module: whole files from a FILE*, and the same
// files fed in pieces, every cut of them, against the reference decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/random_stream.h"
#include "core/reference_decoder.h"
#include "gdk-pixbuf/loader_driver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using rbm::test::Loader;
using rbm::test::RgbOf;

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

struct Scaled {
  std::pair<int, int> asked;
  GdkPixbuf* pixbuf = nullptr;
  std::vector<int> updated_rows;
};

// Loads `file` in pieces of `piece` bytes, asking for `asked` once the size is known.
std::pair<Scaled, std::string> LoadAtSize(const Bytes& file, std::pair<int, int> asked,
                                          std::size_t piece) {
  const GdkPixbufModule loader = Loader();
  Scaled scaled{asked, nullptr, {}};
  const auto size_func = [](int* width, int* height, gpointer data) {
    std::tie(*width, *height) = static_cast<Scaled*>(data)->asked;
  };
  const auto prepared = [](GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
    static_cast<Scaled*>(data)->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
  };
  const auto updated = [](GdkPixbuf*, int, int y, int, int height, gpointer data) {
    for (int row = y; row < y + height; ++row)
      static_cast<Scaled*>(data)->updated_rows.push_back(row);
  };
  GError* error = nullptr;
  gpointer context = loader.begin_load(size_func, prepared, updated, &scaled, &error);
  bool ok = true;
  for (std::size_t at = 0; ok && at < file.size(); at += piece) {
    const Bytes bytes(
        file.begin() + static_cast<std::ptrdiff_t>(at),
        file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + piece)));
    ok = loader.load_increment(context, bytes.data(), static_cast<guint>(bytes.size()), &error);
  }
  ok = loader.stop_load(context, ok ? &error : nullptr) && ok;
  std::string message;
  if (!ok) {
    message = error->message;
    g_error_free(error);
  }
  return {scaled, message};
}

// A smaller size asked for is made while decoding: each pixel the picture's nearest to its centre.
TEST(GdkPixbufLoaderTest, SmallerSizeIsSampledFromTheRowsAsTheyCome) {
  std::mt19937 rng(8);
  const Bytes file = RbmFile(41, 30, rbm::test::RandomStream(rng, 800, 30));
  for (const std::size_t piece : {std::size_t{7}, file.size()}) {
    auto [scaled, error] = LoadAtSize(file, {10, 7}, piece);
    ASSERT_EQ(error, "");
    ASSERT_EQ(gdk_pixbuf_get_width(scaled.pixbuf), 10);
    ASSERT_EQ(gdk_pixbuf_get_height(scaled.pixbuf), 7);
    const Bytes expected = rbm::test::LoaderExpects(
        rbm::test::ReferenceDecode(std::span(file).subspan(10), 41 * 30 * 3), {41, 30}, {10, 7});
    EXPECT_EQ(RgbOf(scaled.pixbuf), expected);
    EXPECT_EQ(scaled.updated_rows, (std::vector<int>{6, 5, 4, 3, 2, 1, 0}));
    g_object_unref(scaled.pixbuf);
  }
}

// 10 bytes that declare 65535 x 65535 pixels (12.9 GB): refused at full size before anything is
// allocated, a black thumbnail at once when one is asked for.
TEST(GdkPixbufLoaderTest, LargestPictureFromTenBytes) {
  const Bytes file = RbmFile(65535, 65535, {});
  EXPECT_EQ(LoadWhole(file).error,
            "RBM picture of 65535 x 65535 pixels: image too large for the memory budget");
  auto [full, full_error] = LoadAtSize(file, {65535, 65535}, 10);
  EXPECT_EQ(full_error, LoadWhole(file).error);
  EXPECT_EQ(full.pixbuf, nullptr);
  auto [thumbnail, error] = LoadAtSize(file, {256, 256}, 10);
  ASSERT_EQ(error, "");
  EXPECT_EQ(RgbOf(thumbnail.pixbuf), Bytes(256 * 256 * 3, 0));
  g_object_unref(thumbnail.pixbuf);
}

}  // namespace
