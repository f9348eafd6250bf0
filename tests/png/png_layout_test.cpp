// The filter and chunk step alone, as the browser page uses it with a deflate of its own; zlib
// stands in for that deflate here.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rbm/png_layout.h"
#include "test_pictures.h"

namespace rbm {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The data of a file's IDAT chunks one after the other: its zlib stream.
Bytes ZlibStreamOf(const Bytes& file) {
  Bytes stream;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = Be32(&file[at]);
    if (std::equal(&file[at + 4], &file[at + 8], "IDAT")) {
      stream.insert(stream.end(), &file[at + 8], &file[at + 8 + length]);
    }
    at += 12 + length;
  }
  return stream;
}

Bytes Inflate(const Bytes& stream, std::size_t size) {
  Bytes out(size);
  uLongf out_size = size;
  EXPECT_EQ(uncompress(out.data(), &out_size, stream.data(), stream.size()), Z_OK);
  out.resize(out_size);
  return out;
}

Bytes FilteredRows(const Picture& picture) {
  const PngImage image = picture.Image();
  const PngPalette palette(image);
  Bytes rows(PngFilteredBytes(picture.width, picture.height, palette));
  PngRowFilter(image, palette).Filter(0, picture.height, rows);
  return rows;
}

// The rows are exactly what WritePng compresses, filters and filter choices included, whether
// they are filtered all at once or a few at a time; RGB rows and palette rows.
TEST(PngLayoutTest, TheFilteredRowsAreWhatTheWritersStreamHolds) {
  const Picture pictures[] = {MakePicture(1, 1), MakePicture(7, 4), MakePicture(1200, 700),
                              MakeFewColourPicture(301, 97, 5)};
  for (const Picture& picture : pictures) {
    const std::uint32_t width = picture.width, height = picture.height;
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    const Bytes rows = FilteredRows(picture);
    EXPECT_EQ(Inflate(ZlibStreamOf(Encode(picture, {kDefaultPngLevel, 3})), rows.size() + 1), rows);

    const PngImage image = picture.Image();
    const PngPalette palette(image);
    PngRowFilter filter(image, palette);
    Bytes in_parts(rows.size());
    const std::size_t row_bytes = PngFilteredRowBytes(width, palette.BitsPerPixel());
    for (std::uint32_t first = 0; first < height; first += 3) {
      const std::uint32_t last = std::min(first + 3, height);
      filter.Filter(first, last,
                    std::span(in_parts).subspan(first * row_bytes, (last - first) * row_bytes));
    }
    EXPECT_EQ(in_parts, rows);
  }
}

// The file made as the page makes it: the rows deflated elsewhere, in one IDAT or in several; an
// RGB file and a palette one.
TEST(PngLayoutTest, ChunksAroundAnotherZlibStreamMakeTheFile) {
  for (const Picture& picture : {MakePicture(301, 97), MakeFewColourPicture(301, 97, 5)}) {
    const Bytes rows = FilteredRows(picture);
    Bytes zlib(compressBound(rows.size()));
    uLongf zlib_size = zlib.size();
    ASSERT_EQ(compress2(zlib.data(), &zlib_size, rows.data(), rows.size(), 6), Z_OK);
    zlib.resize(zlib_size);
    for (const std::size_t idat_bytes : {zlib.size(), std::size_t{1000}, std::size_t{1}}) {
      SCOPED_TRACE(testing::Message() << "IDAT chunks of " << idat_bytes << " bytes");
      Bytes file;
      const PngWriteFunction write = [&](std::span<const std::uint8_t> bytes) {
        file.insert(file.end(), bytes.begin(), bytes.end());
      };
      write(PngFileStart(picture.width, picture.height, PngPalette(picture.Image())));
      for (std::size_t at = 0; at < zlib.size(); at += idat_bytes) {
        WritePngChunk(write, "IDAT",
                      std::span(zlib).subspan(at, std::min(idat_bytes, zlib.size() - at)));
      }
      write(kPngFileEnd);
      EXPECT_EQ(ReadThroughLibpng(file, picture), TopDownRgb(picture));
    }
  }
}

TEST(PngLayoutTest, Crc32IsZlibsWhereverItIsSplit) {
  std::mt19937 rng(17);
  Bytes data(100);
  for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(rng());
  for (std::size_t size = 0; size <= data.size(); ++size) {
    const std::uint32_t whole =
        static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(size)));
    EXPECT_EQ(PngCrc32(0, std::span(data).first(size)), whole) << size << " bytes";
    const std::size_t split = size / 3;
    const auto part = std::span(data).first(size);
    EXPECT_EQ(PngCrc32(PngCrc32(0, part.first(split)), part.subspan(split)), whole)
        << size << " bytes split at " << split;
  }
}

}  // namespace
}  // namespace rbm
