#include "rbm/png.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "deflate_join.h"

namespace rbm {
namespace {

constexpr std::size_t kBytesPerPixel = 3;
// Pieces of about this many filtered bytes: enough of them to keep many threads busy on a large
// picture, few enough that the restart of each costs little (a photograph's file grows by 0.04%).
constexpr std::size_t kPieceBytes = 1 << 20;

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// CMF 0x78: deflate with a 32 KiB window; FLG 0x01: no preset dictionary, and (CMF*256+FLG) % 31
// is 0 as the check requires.
constexpr std::array<std::uint8_t, 2> kZlibHeader{0x78, 0x01};

enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilterCount };

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t Crc(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // A null pointer asks for the initial value, whatever `crc` is.
  if (bytes.empty()) return crc;
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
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
        (to_left <= to_above) & (to_left <= to_above_left) ? left : above_or_above_left;
    out[i] = static_cast<std::uint8_t>(x[i] - predicted);
  }
}

// Filters rows of one image into PNG's filtered rows: a filter-type byte, then the row.
class RowFilter {
 public:
  explicit RowFilter(const PngImage& image)
      : image_(image),
        row_bytes_(std::size_t{image.width} * kBytesPerPixel),
        above_(row_bytes_),
        row_(row_bytes_),
        candidates_(kFilterCount * row_bytes_) {}

  std::size_t FilteredRowBytes() const { return row_bytes_ + 1; }

  // Filters PNG rows [first, last) (top row 0) into `out`, FilteredRowBytes() each.
  void Filter(std::uint32_t first, std::uint32_t last, std::uint8_t* out) {
    if (first == 0) {
      std::fill(above_.begin(), above_.end(), std::uint8_t{0});
    } else {
      LoadRgb(first - 1, above_.data());
    }
    for (std::uint32_t y = first; y < last; ++y) {
      LoadRgb(y, row_.data());
      out = FilterRow(out);
      std::swap(above_, row_);
    }
  }

 private:
  // PNG row y (top down) as RGB; the image holds BGR rows bottom up.
  void LoadRgb(std::uint32_t y, std::uint8_t* rgb) const {
    const std::uint8_t* bgr =
        image_.bgr_bottom_up.data() + std::size_t{image_.height - 1 - y} * row_bytes_;
    for (std::size_t i = 0; i < row_bytes_; i += kBytesPerPixel) {
      rgb[i] = bgr[i + 2];
      rgb[i + 1] = bgr[i + 1];
      rgb[i + 2] = bgr[i];
    }
  }

  // Writes row_ filtered against above_ at `out`; returns the end of what it wrote.
  std::uint8_t* FilterRow(std::uint8_t* out) {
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

  const PngImage& image_;
  std::size_t row_bytes_;
  std::vector<std::uint8_t> above_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint8_t> candidates_;
};

// One piece of the zlib stream: the deflate bytes of some rows, and what joining needs of them.
struct Piece {
  std::uint32_t first_row = 0;
  std::uint32_t last_row = 0;
  std::vector<std::uint8_t> deflate;
  std::uint32_t adler = 0;  // of the piece's filtered rows alone
  std::size_t filtered_bytes = 0;
};

// What one thread needs to compress pieces, kept from one piece to the next.
class PieceCompressor {
 public:
  PieceCompressor(const PngImage& image, int level)
      : compressor_(libdeflate_alloc_compressor(level)), filter_(image) {
    if (!compressor_) throw std::bad_alloc();
  }

  // Filters and deflates the piece's rows as a whole stream of their own; all but the last piece
  // are then made to end where the next one can follow.
  void Compress(bool last, Piece& piece) {
    rows_.resize((piece.last_row - piece.first_row) * filter_.FilteredRowBytes());
    filter_.Filter(piece.first_row, piece.last_row, rows_.data());
    piece.filtered_bytes = rows_.size();
    piece.adler = libdeflate_adler32(1, rows_.data(), rows_.size());
    deflated_.resize(libdeflate_deflate_compress_bound(compressor_.get(), rows_.size()));
    const std::size_t size = libdeflate_deflate_compress(
        compressor_.get(), rows_.data(), rows_.size(), deflated_.data(), deflated_.size());
    piece.deflate.assign(deflated_.begin(), deflated_.begin() + static_cast<std::ptrdiff_t>(size));
    if (size == 0 || (!last && !deflate::MakeJoinable(piece.deflate))) {
      throw std::logic_error("the deflate stream of a piece of the PNG file is not well-formed");
    }
  }

 private:
  struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const {
      libdeflate_free_compressor(compressor);
    }
  };
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
  RowFilter filter_;
  std::vector<std::uint8_t> rows_;
  std::vector<std::uint8_t> deflated_;
};

std::vector<Piece> CompressPieces(const PngImage& image, const PngOptions& options) {
  const std::size_t filtered_row_bytes = std::size_t{image.width} * kBytesPerPixel + 1;
  const std::uint32_t rows_per_piece =
      static_cast<std::uint32_t>(std::max<std::size_t>(1, kPieceBytes / filtered_row_bytes));
  std::vector<Piece> pieces;
  for (std::uint32_t row = 0; row < image.height; row += rows_per_piece) {
    Piece& piece = pieces.emplace_back();
    piece.first_row = row;
    piece.last_row = image.height - row > rows_per_piece ? row + rows_per_piece : image.height;
  }

  std::atomic<std::size_t> next{0};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto work = [&] {
    try {
      PieceCompressor compressor(image, options.level);
      for (std::size_t i; (i = next++) < pieces.size();) {
        compressor.Compress(i + 1 == pieces.size(), pieces[i]);
      }
    } catch (...) {
      const std::lock_guard lock(error_mutex);
      error = std::current_exception();
      next = pieces.size();
    }
  };
  const std::size_t threads = std::min<std::size_t>(std::max(options.threads, 1u), pieces.size());
  {
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
  }
  if (error) std::rethrow_exception(error);
  return pieces;
}

void WriteChunk(const PngWriteFunction& write, const char (&type)[5],
                std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 8> head;
  PutBe32(head.data(), static_cast<std::uint32_t>(data.size()));
  std::copy_n(type, 4, head.begin() + 4);
  std::array<std::uint8_t, 4> crc;
  PutBe32(crc.data(), Crc(Crc(0, std::span(head).subspan(4)), data));
  write(head);
  write(data);
  write(crc);
}

}  // namespace

void WritePng(const PngImage& image, const PngOptions& options, const PngWriteFunction& write) {
  assert(image.width > 0 && image.height > 0);
  assert(image.bgr_bottom_up.size() == std::size_t{image.width} * image.height * kBytesPerPixel);
  assert(options.level >= kFastestPngLevel && options.level <= kSmallestPngLevel);
  std::vector<Piece> pieces = CompressPieces(image, options);

  // The zlib header goes in front of the first piece, the Adler-32 of all rows after the last.
  std::uint32_t adler = pieces.front().adler;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    adler = deflate::CombineAdler32(adler, pieces[i].adler, pieces[i].filtered_bytes);
  }
  std::vector<std::uint8_t>& first = pieces.front().deflate;
  first.insert(first.begin(), kZlibHeader.begin(), kZlibHeader.end());
  std::vector<std::uint8_t>& last = pieces.back().deflate;
  last.resize(last.size() + 4);
  PutBe32(last.data() + last.size() - 4, adler);

  write(kSignature);
  std::array<std::uint8_t, 13> header{};
  PutBe32(&header[0], image.width);
  PutBe32(&header[4], image.height);
  header[8] = 8;  // bits per sample
  header[9] = 2;  // colour type: RGB
  // compression 0 (deflate), filter method 0 (adaptive), interlace 0 (none)
  WriteChunk(write, "IHDR", header);
  for (const Piece& piece : pieces) WriteChunk(write, "IDAT", piece.deflate);
  WriteChunk(write, "IEND", {});
}

}  // namespace rbm
