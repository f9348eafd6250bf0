// Images through the test encoder and back: random ones and real pictures, decoded by DecodeRbm,
// by the reference decoder and by StreamDecoder in pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/reference_decoder.h"
#include "encoder.h"
#include "ppm.h"
#include "rbm/rbm.h"
#include "rbm/stream_decoder.h"

namespace rbm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each call gets at most one input piece and one output window. The first loop ends when the
// decoder is done or the input runs out, and Finish then supplies what is still missing.
Bytes DecodeInPieces(std::span<const std::uint8_t> stream, std::size_t image_bytes) {
  StreamDecoder decoder(image_bytes);
  Bytes image(image_bytes);
  std::size_t produced_total = 0;
  // Both sizes leave 1 when divided by 3, so an output window can also end inside a pixel.
  constexpr std::size_t kInPiece = 4093;  // odd sizes, so that pieces cut tokens and runs
  constexpr std::size_t kOutPiece = 20011;
  while (!decoder.Done() && !stream.empty()) {
    const std::size_t out_room = std::min(kOutPiece, image_bytes - produced_total);
    const auto [consumed, produced] =
        decoder.Decode(stream.first(std::min(kInPiece, stream.size())),
                       std::span(image).subspan(produced_total, out_room));
    // Only the consumed bytes are dropped. What a full output window left unread is offered again
    // at the front of the next piece.
    stream = stream.subspan(consumed);
    produced_total += produced;
  }
  while (!decoder.Done())
    produced_total += decoder.Finish(std::span(image).subspan(produced_total));
  return image;
}

// Each decoder is held to the original pixels, not to another decoder's output, so a mistake they
// share still shows.
void ExpectRoundTrip(const Bytes& pixels) {
  const Bytes stream = encoder::EncodeRbmStream(pixels);
  Bytes decoded(pixels.size(), 0xEE);
  DecodeRbm(stream, decoded);
  EXPECT_EQ(decoded, pixels);
  EXPECT_EQ(test::ReferenceDecode(stream, pixels.size()), pixels);
  EXPECT_EQ(DecodeInPieces(stream, pixels.size()), pixels);
}

struct RandomImage {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  unsigned colours;  // pixels are drawn from this many colours; 0: any colour
  unsigned repeat;   // each pixel drawn is repeated up to this many times
};

void PrintTo(const RandomImage& image, std::ostream* os) {
  *os << image.name;
}

class RandomRoundTripTest : public testing::TestWithParam<RandomImage> {};

TEST_P(RandomRoundTripTest, DecodesToTheSamePixels) {
  const RandomImage& param = GetParam();
  // A fixed seed for each case, such as 8 * 100 + 60 = 860 for LongRuns, makes a failure
  // repeatable.
  std::mt19937 rng(param.colours * 100 + param.repeat);
  std::vector<std::uint32_t> palette(param.colours);
  for (auto& colour : palette) colour = static_cast<std::uint32_t>(rng());
  Bytes pixels;
  // Tested only between runs, so the last run may overshoot: 299,997 bytes plus 60 pixels gives
  // 300,177.
  while (pixels.size() < 300'000) {
    // With 0 colours the palette is empty, and this test avoids a remainder by zero.
    const auto colour =
        param.colours == 0 ? static_cast<std::uint32_t>(rng()) : palette[rng() % param.colours];
    for (auto n = 1 + rng() % param.repeat; n > 0; --n) {
      pixels.insert(pixels.end(),
                    {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                     static_cast<std::uint8_t>(colour >> 16)});
    }
  }
  ExpectRoundTrip(pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Images, RandomRoundTripTest,
    testing::Values(RandomImage{"Noise", 0, 1}, RandomImage{"FewColours", 3, 1},
                    RandomImage{"ManyColours", 500, 2}, RandomImage{"LongRuns", 8, 60}),
    [](const testing::TestParamInfo<RandomImage>& param) { return param.param.name; });

class RealRoundTripTest : public testing::TestWithParam<const char*> {};

// Pictures that ImageMagick draws from its built-in images at build time.
TEST_P(RealRoundTripTest, DecodesToTheSamePixels) {
  const auto image = encoder::ReadPpm(std::string(RBM_TEST_IMAGE_DIR) + "/" + GetParam());
  // Stops the test here, since the lines below dereference the image.
  ASSERT_TRUE(image.has_value()) << GetParam();
  ExpectRoundTrip(image->pixels);

  const Bytes file = encoder::EncodeRbmFile(image->size, image->pixels);
  EXPECT_EQ(ReadRbmSize(file), image->size);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, RealRoundTripTest, testing::Values("rose.ppm", "logo.ppm", "wizard.ppm"),
    [](const testing::TestParamInfo<const char*>& param) {
      // GoogleTest allows no dot in a test name, so "rose.ppm" becomes "rose".
      return std::string(param.param).substr(0, std::string(param.param).find('.'));
    });

}  // namespace
}  // namespace rbm
