// rbm_layout_bench FILE.rbm...: what laying the pixels out costs each front end, beside DecodeRbm
// in the same run. For each file: DecodeRbm into a fresh buffer (what the Python module's
// rbm.decode does, the anchor), the C API's rbm_decode in both of its layouts, the core's
// whole-picture decoding into RGBA top-down (the page's), and the gdk-pixbuf loader reading the
// whole file (through the table fill_vtable fills, as gdk-pixbuf calls it) into a pixbuf of its
// own. Every subject writes into memory it has just allocated, as the anchor does. Rounds take
// turns between the subjects; each figure is the median ratio to the anchor over the rounds, with
// its range.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "librbm.h"
#include "rbm/rbm.h"
#include "rbm/rows.h"
#include "rounds.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

using rbm::bench::Seconds;
using rbm::bench::SpreadOf;

using Bytes = std::vector<std::uint8_t>;

constexpr int kRounds = 15;

Bytes ReadWhole(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "rbm_layout_bench: cannot open %s\n", path);
    std::exit(1);
  }
  Bytes bytes;
  std::uint8_t block[1 << 16];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  std::fclose(file);
  return bytes;
}

struct Subject {
  const char* name;
  void (*run)(Bytes& file);
  std::vector<double> ratios;
};

std::unique_ptr<std::uint8_t[]> FreshBuffer(std::size_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]);
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "rbm_layout_bench: %s failed\n", what);
  std::exit(1);
}

void DecodeRbmFresh(Bytes& file) {
  const std::size_t bytes = rbm::ImageBytes(rbm::ReadRbmSize(file));
  rbm::DecodeRbm(rbm::RbmStream(file), {FreshBuffer(bytes).get(), bytes});
}

void CapiDecode(Bytes& file, rbm_layout layout) {
  const rbm::ImageSize size = rbm::ReadRbmSize(file);
  const std::size_t stride = std::size_t{size.width} * 3;
  const auto pixels = FreshBuffer(stride * size.height);
  Check(rbm_decode(file.data(), file.size(), layout, pixels.get(), stride, stride * size.height) ==
            RBM_OK,
        "rbm_decode");
}

void RgbaTopDown(Bytes& file) {
  const rbm::ImageSize size = rbm::ReadRbmSize(file);
  const rbm::RowLayout layout =
      rbm::PackedLayout(size, rbm::PixelOrder::kRgba, rbm::RowOrder::kTopDown);
  const std::size_t bytes = *rbm::LayoutBytes(size, layout);
  rbm::DecodeRbm(rbm::RbmStream(file), size, layout, {FreshBuffer(bytes).get(), bytes});
}

void PixbufLoader(Bytes& file) {
  GdkPixbufModule module{};
  fill_vtable(&module);
  std::FILE* stream = fmemopen(file.data(), file.size(), "rb");
  GError* error = nullptr;
  GdkPixbuf* pixbuf = module.load(stream, &error);
  std::fclose(stream);
  Check(pixbuf != nullptr, "the gdk-pixbuf loader");
  g_object_unref(pixbuf);
}

void Bench(const char* path) {
  Bytes file = ReadWhole(path);
  const rbm::ImageSize size = rbm::ReadRbmSize(file);
  std::printf("%s: %u x %u, %.1f MB of pixels\n", path, size.width, size.height,
              static_cast<double>(rbm::ImageBytes(size)) / 1e6);
  std::vector<Subject> subjects = {
      {"rbm_decode RBM_BGR_BOTTOM_UP", [](Bytes& f) { CapiDecode(f, RBM_BGR_BOTTOM_UP); }, {}},
      {"rbm_decode RBM_RGB_TOP_DOWN", [](Bytes& f) { CapiDecode(f, RBM_RGB_TOP_DOWN); }, {}},
      {"DecodeRbm into RGBA top-down", RgbaTopDown, {}},
      {"gdk-pixbuf loader, whole file", PixbufLoader, {}},
  };
  std::vector<double> anchor;
  for (int round = 0; round < kRounds; ++round) {
    const double base = Seconds([&] { DecodeRbmFresh(file); });
    anchor.push_back(base);
    for (Subject& subject : subjects) {
      subject.ratios.push_back(Seconds([&] { subject.run(file); }) / base);
    }
  }
  std::printf("  DecodeRbm fresh (anchor): %.1f ms\n", SpreadOf(anchor).median * 1e3);
  for (const Subject& subject : subjects) {
    const auto spread = SpreadOf(subject.ratios);
    std::printf("  %-30s %.2fx DecodeRbm fresh (%.2f-%.2f)\n", subject.name, spread.median,
                spread.low, spread.high);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rbm_layout_bench FILE.rbm...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) Bench(argv[i]);
}
