#include "encoder.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <memory>

#include "token_writer.h"

namespace rbm::encoder {
namespace {

constexpr std::size_t kWindow = kMaxCopyDistance;  // pixels
constexpr int kHashBits = 16;
constexpr int kMaxChain = 32;  // candidates tried per pixel: enough for screenshots and photos
constexpr std::uint32_t kNone = 0xFFFF'FFFF;

std::uint32_t PixelAt(std::span<const std::uint8_t> pixels, std::size_t i) {
  const std::uint8_t* p = pixels.data() + i * kBytesPerPixel;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

std::uint32_t Hash(std::uint32_t pixel) {
  return (pixel * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

std::vector<std::uint8_t> EncodeRbmStream(std::span<const std::uint8_t> pixels) {
  assert(pixels.size() % kBytesPerPixel == 0);
  const std::size_t count = pixels.size() / kBytesPerPixel;
  // head: the latest pixel with each hash; previous: the one before it with the same hash, for
  // the last kWindow pixels (older ones are out of reach anyway).
  auto head = std::make_unique<std::array<std::uint32_t, std::size_t{1} << kHashBits>>();
  head->fill(kNone);
  auto previous = std::make_unique<std::array<std::uint32_t, kWindow>>();
  auto insert = [&](std::size_t i) {
    const std::uint32_t h = Hash(PixelAt(pixels, i));
    (*previous)[i % kWindow] = (*head)[h];
    (*head)[h] = static_cast<std::uint32_t>(i);
  };

  TokenWriter writer;
  for (std::size_t i = 0; i < count;) {
    const std::size_t longest_possible = std::min<std::size_t>(kMaxCopyRun, count - i);
    std::size_t best_run = 0;
    std::size_t best_distance = 0;
    std::uint32_t candidate = (*head)[Hash(PixelAt(pixels, i))];
    for (int tries = 0; tries < kMaxChain && candidate != kNone && i - candidate <= kWindow;
         ++tries) {
      // The match may run into the pixels it is copying to, as the decoder allows.
      std::size_t run = 0;
      while (run < longest_possible && PixelAt(pixels, candidate + run) == PixelAt(pixels, i + run))
        ++run;
      if (run > best_run) {
        best_run = run;
        best_distance = i - candidate;
        if (run == longest_possible) break;
      }
      // Still valid: the entry is reused only when the pixel kWindow later is inserted.
      candidate = (*previous)[candidate % kWindow];
    }
    if (best_run == 0) {
      writer.Literal(pixels.data() + i * kBytesPerPixel);
      insert(i++);
      continue;
    }
    writer.Copy(best_run, best_distance);
    for (std::size_t end = i + best_run; i < end;) insert(i++);
  }
  return writer.Take();
}

std::vector<std::uint8_t> EncodeRbmFile(ImageSize size, std::span<const std::uint8_t> pixels) {
  assert(size.width <= 0xFFFF && size.height <= 0xFFFF && pixels.size() == ImageBytes(size));
  std::vector<std::uint8_t> file(kRbmHeaderBytes, 0);
  file[6] = static_cast<std::uint8_t>(size.width);
  file[7] = static_cast<std::uint8_t>(size.width >> 8);
  file[8] = static_cast<std::uint8_t>(size.height);
  file[9] = static_cast<std::uint8_t>(size.height >> 8);
  const std::vector<std::uint8_t> stream = EncodeRbmStream(pixels);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

}  // namespace rbm::encoder
