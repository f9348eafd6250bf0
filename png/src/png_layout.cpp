#include "rbm/png_layout.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "rbm/rows.h"

namespace rbm {
namespace {

enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilterCount };

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Row x filtered against the row above it, b, with the Paeth predictor from its second pixel on:
// a (left), b (above) or c (above left), whichever is nearest to a + b - c. In 16 bits and without
// branches, so that the loop becomes vector code.
[[gnu::noinline]] void PaethFilter(const std::uint8_t* x, const std::uint8_t* b, std::uint8_t* out,
                                   std::size_t n) {
  for (std::size_t i = kBytesPerPixel; i < n; ++i) {
    const std::int16_t left = x[i - kBytesPerPixel], above = b[i],
                       above_left = b[i - kBytesPerPixel];
    const auto to_left = static_cast<std::int16_t>(std::abs(above - above_left));
    const auto to_above = static_cast<std::int16_t>(std::abs(left - above_left));
    const auto to_above_left = static_cast<std::int16_t>(std::abs(left + above - 2 * above_left));
    const std::int16_t above_or_above_left = to_above <= to_above_left ? above : above_left;
    const std::int16_t predicted =
        ((to_left <= to_above) & (to_left <= to_above_left)) ? left : above_or_above_left;
    out[i] = static_cast<std::uint8_t>(x[i] - predicted);
  }
}

// CRC-32 eight bytes at a time ("slicing by 8"): table k gives the CRC of a byte followed by k
// zero bytes, so eight lookups, one per byte of a word, replace eight dependent steps.
constexpr auto kCrcTables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    }
  }
  return tables;
}();

// Writes the chunk of `type` around `data` at `out`; returns the end of what it wrote.
std::uint8_t* PutChunk(std::uint8_t* out, const char (&type)[5],
                       std::span<const std::uint8_t> data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  std::copy_n(type, 4, out + 4);
  std::copy(data.begin(), data.end(), out + 8);
  PutBe32(out + 8 + data.size(), PngCrc32(0, {out + 4, data.size() + 4}));
  return out + 12 + data.size();
}

// A pixel's blue, green and red as one number: blue | green << 8 | red << 16.
std::uint32_t PixelAt(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Marks a taken slot of PngPalette's table, so that black (0) can be told from a free one.
constexpr std::uint32_t kTaken = 1u << 24;

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

PngPalette::PngPalette(const PngImage& image) {
  const std::span<const std::uint8_t> pixels = image.bgr_bottom_up;
  // The rows above those the image holds are black.
  if (pixels.size() < std::size_t{image.width} * image.height * kBytesPerPixel) Add(0);
  if (pixels.empty()) return;
  // The pixels in memory order, each looked up only where it differs from the one before it: a
  // byte that equals the one three before it belongs to such a pixel, and eight of them are
  // compared at once.
  const std::uint8_t* p = pixels.data();
  const std::size_t n = pixels.size();
  Add(PixelAt(p));
  for (std::size_t i = kBytesPerPixel; i < n;) {
    while (i + 8 <= n && Load64(p + i) == Load64(p + i - kBytesPerPixel)) i += 8;
    while (i < n && p[i] == p[i - kBytesPerPixel]) ++i;
    if (i == n) break;
    const std::size_t pixel = i - i % kBytesPerPixel;
    if (!Add(PixelAt(p + pixel))) {
      size_ = 0;
      return;
    }
    i = pixel + kBytesPerPixel;
  }
  // The colours in order of red, then green, then blue: the order depends on the colours alone,
  // not on how they were found, and black, which the rows above a short stream's are, is index 0
  // wherever it appears. (A key, blue | green << 8 | red << 16, orders them so as a number.)
  std::array<std::uint32_t, kMostColours> colours{};
  std::size_t count = 0;
  for (const std::uint32_t key : keys_) {
    if (key == 0) continue;
    colours[count++] = key & ~kTaken;
  }
  std::sort(colours.begin(), colours.begin() + static_cast<std::ptrdiff_t>(count));
  for (std::size_t index = 0; index < count; ++index) {
    const std::uint32_t colour = colours[index];
    plte_[index * 3] = static_cast<std::uint8_t>(colour >> 16);
    plte_[index * 3 + 1] = static_cast<std::uint8_t>(colour >> 8);
    plte_[index * 3 + 2] = static_cast<std::uint8_t>(colour);
    indices_[SlotOf(colour)] = static_cast<std::uint8_t>(index);
  }
}

unsigned PngPalette::BitsPerPixel() const {
  if (size_ == 0) return 24;
  if (size_ <= 2) return 1;
  if (size_ <= 4) return 2;
  if (size_ <= 16) return 4;
  return 8;
}

std::uint8_t PngPalette::IndexOf(std::uint32_t bgr) const {
  const std::size_t slot = SlotOf(bgr);
  assert(keys_[slot] == (bgr | kTaken));
  return indices_[slot];
}

std::size_t PngPalette::SlotOf(std::uint32_t bgr) const {
  // Fibonacci hashing: the top bits of the product spread near colours over the table.
  static_assert(kSlots == 512);
  std::size_t slot = (bgr * 0x9E3779B1u) >> 23;
  while (keys_[slot] != 0 && keys_[slot] != (bgr | kTaken)) slot = (slot + 1) % kSlots;
  return slot;
}

bool PngPalette::Add(std::uint32_t bgr) {
  const std::size_t slot = SlotOf(bgr);
  if (keys_[slot] != 0) return true;
  if (size_ == kMostColours) return false;
  keys_[slot] = bgr | kTaken;
  ++size_;
  return true;
}

PngRowFilter::PngRowFilter(const PngImage& image, const PngPalette& palette)
    : image_(image),
      palette_(palette),
      row_bytes_(std::size_t{image.width} * kBytesPerPixel),
      black_rows_(image.height -
                  static_cast<std::uint32_t>(image.bgr_bottom_up.size() / row_bytes_)) {
  // A palette file's rows are not filtered, and need none of the RGB rows.
  if (palette.size() != 0) return;
  above_.resize(row_bytes_);
  row_.resize(row_bytes_);
  candidates_.resize(kFilterCount * row_bytes_);
}

void PngRowFilter::Filter(std::uint32_t first, std::uint32_t last, std::span<std::uint8_t> out) {
  assert(first <= last && last <= image_.height);
  const std::size_t filtered_row_bytes = PngFilteredRowBytes(image_.width, palette_.BitsPerPixel());
  assert(out.size() == std::size_t{last - first} * filtered_row_bytes);
  std::uint8_t* at = out.data();
  // Black rows with black above them: every filter gives zeros, and None is the first of them; in
  // a palette file, black is index 0.
  if (first < black_rows_) {
    const std::uint32_t black_end = std::min(last, black_rows_);
    at = std::fill_n(at, std::size_t{black_end - first} * filtered_row_bytes, std::uint8_t{0});
    first = black_end;
  }
  if (first == last) return;
  if (palette_.size() != 0) {
    for (std::uint32_t y = first; y < last; ++y) at = IndexRow(y, at);
    return;
  }
  if (first == 0) {
    std::fill(above_.begin(), above_.end(), std::uint8_t{0});
  } else {
    LoadRgb(first - 1, above_.data());
  }
  for (std::uint32_t y = first; y < last; ++y) {
    LoadRgb(y, row_.data());
    at = FilterRow(at);
    std::swap(above_, row_);
  }
}

// PNG row y (top down) as RGB; the image holds BGR rows bottom up, and those above them are black.
void PngRowFilter::LoadRgb(std::uint32_t y, std::uint8_t* rgb) const {
  if (y < black_rows_) {
    std::fill_n(rgb, row_bytes_, std::uint8_t{0});
    return;
  }
  ConvertPixels(
      image_.bgr_bottom_up.subspan(std::size_t{image_.height - 1 - y} * row_bytes_, row_bytes_),
      PixelOrder::kRgb, rgb);
}

// Writes PNG row y (one the image holds) as a palette file's row at `out`: filter type None and the
// pixels' indices, packed; returns the end of what it wrote.
std::uint8_t* PngRowFilter::IndexRow(std::uint32_t y, std::uint8_t* out) const {
  *out++ = kNone;
  const unsigned bits = palette_.BitsPerPixel();
  const std::uint8_t* pixel =
      &image_.bgr_bottom_up[std::size_t{image_.height - 1 - y} * row_bytes_];
  std::uint32_t previous = PixelAt(pixel);
  std::uint8_t index = palette_.IndexOf(previous);
  unsigned packed = 0, packed_bits = 0;
  for (std::uint32_t x = 0; x < image_.width; ++x, pixel += kBytesPerPixel) {
    const std::uint32_t bgr = PixelAt(pixel);
    if (bgr != previous) {
      previous = bgr;
      index = palette_.IndexOf(bgr);
    }
    if (bits == 8) {
      *out++ = index;
      continue;
    }
    packed = packed << bits | index;
    packed_bits += bits;
    if (packed_bits == 8) {
      *out++ = static_cast<std::uint8_t>(packed);
      packed = packed_bits = 0;
    }
  }
  if (packed_bits != 0) *out++ = static_cast<std::uint8_t>(packed << (8 - packed_bits));
  return out;
}

// Writes row_ filtered against above_ at `out`; returns the end of what it wrote.
std::uint8_t* PngRowFilter::FilterRow(std::uint8_t* out) {
  // A local copy of the row length: the stores through byte pointers below could change a
  // member, as far as the compiler knows, and it would not vectorize the loops.
  const std::size_t n = row_bytes_;
  const std::uint8_t* x = row_.data();
  const std::uint8_t* b = above_.data();
  std::uint8_t* none = &candidates_[kNone * row_bytes_];
  std::uint8_t* sub = &candidates_[kSub * row_bytes_];
  std::uint8_t* up = &candidates_[kUp * row_bytes_];
  std::uint8_t* average = &candidates_[kAverage * row_bytes_];
  std::uint8_t* paeth = &candidates_[kPaeth * row_bytes_];
  std::copy_n(x, row_bytes_, none);
  // The first pixel has no left neighbour: a and c count as 0.
  for (std::size_t i = 0; i < kBytesPerPixel; ++i) {
    sub[i] = x[i];
    up[i] = static_cast<std::uint8_t>(x[i] - b[i]);
    average[i] = static_cast<std::uint8_t>(x[i] - (b[i] >> 1));
    paeth[i] = static_cast<std::uint8_t>(x[i] - b[i]);
  }
  for (std::size_t i = kBytesPerPixel; i < n; ++i) {
    sub[i] = static_cast<std::uint8_t>(x[i] - x[i - kBytesPerPixel]);
  }
  for (std::size_t i = kBytesPerPixel; i < n; ++i) {
    up[i] = static_cast<std::uint8_t>(x[i] - b[i]);
  }
  for (std::size_t i = kBytesPerPixel; i < n; ++i) {
    average[i] = static_cast<std::uint8_t>(x[i] - ((x[i - kBytesPerPixel] + b[i]) >> 1));
  }
  PaethFilter(x, b, paeth, n);

  std::size_t best = kNone;
  std::uint32_t best_cost = UINT32_MAX;
  for (std::size_t filter = kNone; filter < kFilterCount; ++filter) {
    const std::uint8_t* candidate = &candidates_[filter * row_bytes_];
    // At most 128 a byte: 32 bits hold the widest row's sum, and vectors of them add fast.
    std::uint32_t cost = 0;
    for (std::size_t i = 0; i < n; ++i) {
      cost += static_cast<std::uint32_t>(std::abs(static_cast<std::int8_t>(candidate[i])));
    }
    if (cost < best_cost) {
      best_cost = cost;
      best = filter;
    }
  }
  *out++ = static_cast<std::uint8_t>(best);
  return std::copy_n(&candidates_[best * row_bytes_], row_bytes_, out);
}

std::vector<std::uint8_t> PngFileStart(std::uint32_t width, std::uint32_t height,
                                       const PngPalette& palette) {
  assert(width > 0 && height > 0 && width < 0x80000000u && height < 0x80000000u);
  constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::array<std::uint8_t, 13> header{};
  PutBe32(&header[0], width);
  PutBe32(&header[4], height);
  const bool indexed = palette.size() != 0;
  header[8] = static_cast<std::uint8_t>(indexed ? palette.BitsPerPixel() : 8);  // bits a sample
  header[9] = indexed ? 3 : 2;  // colour type: palette, or RGB
  // compression 0 (deflate), filter method 0 (adaptive), interlace 0 (none)
  std::vector<std::uint8_t> start(kSignature.size() + 12 + header.size() +
                                  (indexed ? 12 + palette.Plte().size() : 0));
  std::uint8_t* at = std::copy(kSignature.begin(), kSignature.end(), start.data());
  at = PutChunk(at, "IHDR", header);
  if (indexed) PutChunk(at, "PLTE", palette.Plte());
  return start;
}

void WritePngChunk(const PngWriteFunction& write, const char (&type)[5],
                   std::span<const std::uint8_t> data) {
  assert(data.size() < 0x80000000u);
  std::array<std::uint8_t, 8> head;
  PutBe32(head.data(), static_cast<std::uint32_t>(data.size()));
  std::copy_n(type, 4, head.begin() + 4);
  std::array<std::uint8_t, 4> crc;
  PutBe32(crc.data(), PngCrc32(PngCrc32(0, std::span(head).subspan(4)), data));
  write(head);
  if (!data.empty()) write(data);
  write(crc);
}

std::uint32_t PngCrc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const auto& t = kCrcTables;
  crc = ~crc;
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, p += 8) {
    const std::uint32_t low = crc ^ Le32(p), high = Le32(p + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; left > 0; --left, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace rbm
