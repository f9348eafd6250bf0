#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rbm/bmp.h"

namespace rbm {
namespace {

std::uint32_t Le16(const std::uint8_t* p) {
  return p[0] | std::uint32_t{p[1]} << 8;
}
std::uint32_t Le32(const std::uint8_t* p) {
  return Le16(p) | Le16(p + 2) << 16;
}

// Widths 1 to 8 cover every remainder of width * 3 modulo 4.
TEST(BmpHeadersTest, FieldsForWidthsOneToEight) {
  for (std::uint32_t width = 1; width <= 8; ++width) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    const std::uint32_t height = 3;
    const std::uint32_t stride = (width * 3 + 3) / 4 * 4;
    const auto layout = PlanBmp({width, height});
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->row_bytes, width * 3);
    EXPECT_EQ(layout->row_stride, stride);
    const auto h = BmpHeaders(*layout);
    const std::uint8_t* p = h.data();
    EXPECT_EQ(p[0], 'B');
    EXPECT_EQ(p[1], 'M');
    EXPECT_EQ(Le32(p + 2), stride * height + 54);  // bfSize
    EXPECT_EQ(Le32(p + 6), 0u);                    // bfReserved1, bfReserved2
    EXPECT_EQ(Le32(p + 10), 54u);                  // bfOffBits
    EXPECT_EQ(Le32(p + 14), 40u);                  // biSize
    EXPECT_EQ(Le32(p + 18), width);
    EXPECT_EQ(Le32(p + 22), height);
    EXPECT_EQ(Le16(p + 26), 1u);               // biPlanes
    EXPECT_EQ(Le16(p + 28), 24u);              // biBitCount
    EXPECT_EQ(Le32(p + 30), 0u);               // biCompression
    EXPECT_EQ(Le32(p + 34), stride * height);  // biSizeImage
    for (int offset = 38; offset < 54; offset += 4) EXPECT_EQ(Le32(p + offset), 0u) << offset;
  }
}

TEST(PlanBmpTest, SizesAtTheEdges) {
  // 4 x 1 from a 10-byte file: a 66-byte BMP of 12 pixel bytes.
  EXPECT_EQ(PlanBmp({4, 1}), (BmpLayout{{4, 1}, 12, 12, 12, 66}));
  // An empty image is a file of headers only.
  EXPECT_EQ(PlanBmp({0, 7}), (BmpLayout{{0, 7}, 0, 0, 0, 54}));
  EXPECT_EQ(PlanBmp({7, 0}), (BmpLayout{{7, 0}, 21, 24, 0, 54}));
  // The largest image of all: 65535 x 65535 needs about 12 GiB and does not fit the size fields.
  EXPECT_FALSE(PlanBmp({65535, 65535}));
  // 65535 wide rows are 196608 bytes padded; 21845 rows fit the 32-bit size, 21846 do not.
  const std::uint64_t stride = 196608;
  const std::uint32_t fits = static_cast<std::uint32_t>((0xFFFFFFFFull - 54) / stride);
  ASSERT_TRUE(PlanBmp({65535, fits}));
  EXPECT_EQ(PlanBmp({65535, fits})->file_bytes, stride * fits + 54);
  EXPECT_FALSE(PlanBmp({65535, fits + 1}));
}

TEST(PadRowsInPlaceTest, SpreadsRowsAndZeroesPadding) {
  for (std::uint32_t width = 1; width <= 8; ++width) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    const std::uint32_t height = 4;
    const auto layout = *PlanBmp({width, height});
    // Padding bytes start as 0xEE so that the test sees them zeroed.
    std::vector<std::uint8_t> pixels(layout.pixel_bytes, 0xEE);
    for (std::uint32_t i = 0; i < layout.row_bytes * height; ++i) {
      pixels[i] = static_cast<std::uint8_t>(i + 1);
    }
    PadRowsInPlace(pixels, layout);
    for (std::uint32_t row = 0; row < height; ++row) {
      for (std::uint32_t i = 0; i < layout.row_stride; ++i) {
        const std::uint8_t expected =
            i < layout.row_bytes ? static_cast<std::uint8_t>(row * layout.row_bytes + i + 1) : 0;
        ASSERT_EQ(pixels[row * layout.row_stride + i], expected) << "row " << row << " byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace rbm
