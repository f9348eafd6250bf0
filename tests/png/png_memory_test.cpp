// What the PNG writer allocates beside the image stays within what PngConversionBytes says, and
// does not grow with the file: the pieces are written as they are done, their buffers reused.
// Every operator new of this program is counted; the compression library's own malloc calls are
// not, and are left to its measured figures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "rbm/png.h"
#include "test_pictures.h"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// Each block carries its size in front, in a header that keeps the block's alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

// Not inlined: GCC would otherwise see the header arithmetic against a block it allocated itself
// and take it for an access out of bounds (-Warray-bounds at -O2).
[[gnu::noinline]] void* operator new(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t live = live_bytes += size;
  for (std::size_t peak = peak_bytes;
       live > peak && !peak_bytes.compare_exchange_weak(peak, live);) {
  }
  return static_cast<char*>(block) + kHeader;
}

[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  live_bytes -= *static_cast<std::size_t*>(block);
  std::free(block);
}

void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace rbm {
namespace {

struct Written {
  std::size_t peak_bytes;  // the most allocated at once, beyond what was live before
  std::size_t file_bytes;
};

Written Write(const Picture& picture, const PngOptions& options) {
  const std::size_t before = live_bytes;
  peak_bytes = before;
  std::size_t file_bytes = 0;
  WritePng(picture.Image(), options,
           [&](std::span<const std::uint8_t> bytes) { file_bytes += bytes.size(); });
  return {peak_bytes - before, file_bytes};
}

TEST(PngMemoryTest, TheWriterStaysWithinItsEstimateWhateverTheFilesSize) {
  for (const unsigned threads : {1u, 4u}) {
    // 1.8 MB, 6 MB and 24 MB of filtered rows: 15 pieces of 128 KiB, as a small picture is cut;
    // 24 and 94 of 256 KiB, the last far more than the 32 slots of 4 threads.
    for (const std::uint32_t height : {300u, 1000u, 4000u}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, 2000 x " << height);
      const Picture picture = MakePicture(2000, height);
      const PngOptions options{kDefaultPngLevel, threads};
      const std::uint64_t estimate = PngWriterBytes(picture.width, picture.height, options);
      const Written written = Write(picture, options);
      EXPECT_LE(written.peak_bytes, estimate);
      // Here the file alone is larger than the estimate: a writer that held it would fail.
      if (threads == 1 && height == 4000) {
        EXPECT_GT(written.file_bytes, estimate);
      }
    }
  }
  // Pieces of both kinds: at the default level each thread keeps a compressor for each.
  const Picture banded = MakeBandedPicture(2000, 2000, 100);
  for (const unsigned threads : {1u, 4u}) {
    const PngOptions options{kDefaultPngLevel, threads};
    EXPECT_LE(Write(banded, options).peak_bytes, PngWriterBytes(2000, 2000, options))
        << threads << " threads, black bands";
  }
  // The estimate itself does not grow with the height once every thread has its slots.
  EXPECT_EQ(PngWriterBytes(2000, 40000, {kDefaultPngLevel, 4}),
            PngWriterBytes(2000, 4000, {kDefaultPngLevel, 4}));
}

}  // namespace
}  // namespace rbm
