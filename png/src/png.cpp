#include "rbm/png.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "deflate.h"

namespace rbm {
namespace {

// Pieces of at most this many filtered bytes: enough of them to keep 15 threads busy on a picture
// of 2560 x 1600 (24 pieces; of 1 MiB there were 12), few enough that the restart of each costs
// little (a photograph's file grows by 0.2%, a screenshot's by 0.4%).
constexpr std::size_t kPieceBytes = 1 << 18;
// A smaller picture is cut into this many pieces, but of no fewer bytes than the next. Each
// thread costs about a millisecond before its first piece (its compressor's and buffers' first
// use, a page at a time), so pieces of 256 KiB gave such a picture too few threads where its
// pieces were slow to compress and smaller ones more threads than they paid for where they were
// quick: a screenshot of 900 x 640 holding a photograph took 33 ms in 7 pieces, 27 ms in 14, and
// one of 760 x 534 (mostly flat colour) the same 12 ms in 5 pieces or 10, and 14 ms in 16.
constexpr std::size_t kFewestPieces = 16;
constexpr std::size_t kSmallestPieceBytes = 1 << 17;
// Pieces that may be done and waiting to be written, for each thread: enough that the others go
// on while one piece takes several times as long as most, few enough that their buffers stay
// small beside the image.
constexpr std::size_t kSlotsPerThread = 8;

// Levels 7 to 9 search further than 6, which pays on a photograph's filtered rows but not on a
// screenshot's, most of whose filtered bytes are 0: there level 8 made files no smaller than level
// 6 (0.951 and 0.961 of ImageMagick's, against 0.950 and 0.965, bench/README.md) in 1.5 times its
// time. A piece whose filtered rows are at least this share of zero bytes is compressed at level 6
// instead (the screenshots' pieces had 57-100% of them, the photographs' 5-74%).
constexpr int kMostlyZeroLevel = 6;
constexpr int kMostlyZeroPercent = 80;

bool LowersMostlyZeroPieces(int level) {
  return level > kMostlyZeroLevel && level <= 9;
}

// The level for the piece `rows` at the writer's `level`.
int PieceLevel(int level, std::span<const std::uint8_t> rows) {
  if (!LowersMostlyZeroPieces(level)) return level;
  const auto zeros = static_cast<std::size_t>(std::count(rows.begin(), rows.end(), 0));
  return zeros * 100 >= rows.size() * kMostlyZeroPercent ? kMostlyZeroLevel : level;
}

// CMF 0x78: deflate with a 32 KiB window; FLG 0x01: no preset dictionary, and (CMF*256+FLG) % 31
// is 0 as the check requires.
constexpr std::array<std::uint8_t, 2> kZlibHeader{0x78, 0x01};
constexpr std::size_t kZlibTrailerBytes = 4;  // the Adler-32 of the filtered rows

// How an image is cut into pieces of whole rows: the same whatever the number of threads. A palette
// file's rows, smaller than RGB's, make pieces of no more bytes than RGB's would be, so that
// PngWriterBytes, counted for RGB, holds for both.
struct Pieces {
  Pieces(const PngImage& image, unsigned bits_per_pixel)
      : row_bytes(PngFilteredRowBytes(image.width, bits_per_pixel)),
        rows_per_piece(static_cast<std::uint32_t>(
            std::max<std::size_t>(1, MostRgbPieceBytes(image.width, image.height) / row_bytes))),
        count((image.height + std::size_t{rows_per_piece} - 1) / rows_per_piece),
        most_filtered_bytes(rows_per_piece * row_bytes),
        most_stored_bytes(deflate::PieceCompressor::MostOutputBytes(most_filtered_bytes) +
                          kZlibHeader.size() + kZlibTrailerBytes) {}

  static std::size_t MostRgbPieceBytes(std::uint32_t width, std::uint32_t height) {
    const std::size_t rgb_row_bytes = PngFilteredRowBytes(width);
    const auto piece_bytes = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        std::uint64_t{rgb_row_bytes} * height / kFewestPieces, kSmallestPieceBytes, kPieceBytes));
    return std::max<std::size_t>(1, piece_bytes / rgb_row_bytes) * rgb_row_bytes;
  }

  std::size_t row_bytes;  // of one filtered row
  std::uint32_t rows_per_piece;
  std::size_t count;
  std::size_t most_filtered_bytes;
  std::size_t most_stored_bytes;  // in one IDAT chunk
};

// Threads that have pieces to compress.
std::size_t ThreadCount(const Pieces& pieces, const PngOptions& options) {
  return std::min<std::size_t>(std::max(options.threads, 1u), pieces.count);
}

// A place for one compressed piece between the thread that makes it and the one that writes it;
// its buffer serves one piece after another.
struct Slot {
  std::vector<std::uint8_t> idat;  // the IDAT chunk's data: deflate bytes, and the zlib framing
  std::uint32_t adler = 0;         // of the piece's filtered rows alone
  std::size_t filtered_bytes = 0;
  bool done = false;
};

// What one thread needs to make pieces, kept from one piece to the next. It is all allocated
// when the maker is made, before the threads start, and freed after they end (but the one
// compressed piece of a short stream's black rows): a thread that grows its heap or unmaps a
// block while the others run stops them all for the kernel to flush their TLBs. With 15 threads
// on a small screenshot those flushes took a quarter of the time.
class PieceMaker {
 public:
  PieceMaker(const PngImage& image, const PngPalette& palette, const Pieces& pieces, int level)
      : image_(image),
        pieces_(pieces),
        black_rows_(image.height - static_cast<std::uint32_t>(image.bgr_bottom_up.size() /
                                                              (std::size_t{image.width} * 3))),
        filter_(image, palette),
        level_(level),
        compressor_(level, pieces.most_filtered_bytes) {
    if (LowersMostlyZeroPieces(level)) {
      mostly_zero_compressor_.emplace(kMostlyZeroLevel, pieces.most_filtered_bytes);
    }
    rows_.reserve(pieces.most_filtered_bytes);
  }

  void Make(std::size_t piece, Slot& slot) {
    const auto first = static_cast<std::uint32_t>(piece * pieces_.rows_per_piece);
    const std::uint32_t last = std::min(first + pieces_.rows_per_piece, image_.height);
    const bool final = piece + 1 == pieces_.count;
    slot.idat.clear();
    if (piece == 0) slot.idat.assign(kZlibHeader.begin(), kZlibHeader.end());
    // The black rows of a short stream's picture: every whole piece of them is the same bytes,
    // compressed once.
    if (last <= black_rows_ && !final) {
      if (black_piece_.empty()) {
        rows_.assign(std::size_t{last - first} * pieces_.row_bytes, 0);
        black_adler_ = deflate::Adler32(1, rows_);
        CompressorFor(rows_).Compress(rows_, false, black_piece_);
      }
      slot.filtered_bytes = std::size_t{last - first} * pieces_.row_bytes;
      slot.adler = black_adler_;
      slot.idat.insert(slot.idat.end(), black_piece_.begin(), black_piece_.end());
      return;
    }
    rows_.resize(std::size_t{last - first} * pieces_.row_bytes);
    filter_.Filter(first, last, rows_);
    slot.filtered_bytes = rows_.size();
    slot.adler = deflate::Adler32(1, rows_);
    CompressorFor(rows_).Compress(rows_, final, slot.idat);
  }

 private:
  deflate::PieceCompressor& CompressorFor(std::span<const std::uint8_t> rows) {
    return PieceLevel(level_, rows) == level_ ? compressor_ : *mostly_zero_compressor_;
  }

  const PngImage& image_;
  const Pieces& pieces_;
  std::uint32_t black_rows_;  // PNG rows [0, black_rows_) are black: the image does not hold them
  PngRowFilter filter_;
  int level_;
  deflate::PieceCompressor compressor_;
  std::optional<deflate::PieceCompressor> mostly_zero_compressor_;  // at kMostlyZeroLevel, if any
  std::vector<std::uint8_t> rows_;
  std::vector<std::uint8_t> black_piece_;  // a whole piece of black rows, deflated
  std::uint32_t black_adler_ = 0;
};

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

namespace deflate {

std::uint32_t CombineAdler32(std::uint32_t first, std::uint32_t second,
                             std::uint64_t second_bytes) {
  // The low half sums the bytes plus one; the high half sums the low half after every byte. Both
  // are taken modulo 65521: after the second string, the first one's low half has been added
  // second_bytes more times, and the second's start of 1 is counted once too many.
  constexpr std::uint64_t kModulus = 65521;
  const std::uint64_t n = second_bytes % kModulus;
  const std::uint64_t first_low = first & 0xFFFF, first_high = first >> 16;
  const std::uint64_t second_low = second & 0xFFFF, second_high = second >> 16;
  const std::uint64_t low = (first_low + second_low + kModulus - 1) % kModulus;
  const std::uint64_t high = (first_high + second_high + n * first_low + kModulus - n) % kModulus;
  return static_cast<std::uint32_t>(high << 16 | low);
}

}  // namespace deflate

void WritePng(const PngImage& image, const PngOptions& options, const PngWriteFunction& write) {
  assert(image.width > 0 && image.height > 0);
  assert(image.bgr_bottom_up.size() % (std::size_t{image.width} * 3) == 0 &&
         image.bgr_bottom_up.size() <= std::size_t{image.width} * image.height * 3);
  assert(options.level >= kFastestPngLevel && options.level <= kSmallestPngLevel);
  // Counted once, before any piece: every thread's rows index the same palette.
  const PngPalette palette(image);
  const Pieces pieces(image, palette.BitsPerPixel());
  const std::size_t threads = ThreadCount(pieces, options);
  // Piece i goes into slot i % slots.size(), once the piece before it there has been written.
  std::vector<Slot> slots(std::min(threads * kSlotsPerThread, pieces.count));
  for (Slot& slot : slots) slot.idat.reserve(pieces.most_stored_bytes);
  // One for each thread that makes pieces, made here and freed after the threads are joined.
  std::deque<PieceMaker> makers;
  for (std::size_t i = 0; i < threads; ++i)
    makers.emplace_back(image, palette, pieces, options.level);

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next_to_make = 0, next_to_write = 0;
  bool stopping = false;
  std::exception_ptr error;
  const auto may_make = [&] {
    return next_to_make < pieces.count && next_to_make < next_to_write + slots.size();
  };
  // Makes the next piece; called with `lock` held, which it lets go meanwhile.
  const auto make_next = [&](PieceMaker& maker, std::unique_lock<std::mutex>& lock) {
    const std::size_t piece = next_to_make++;
    Slot& slot = slots[piece % slots.size()];
    lock.unlock();
    maker.Make(piece, slot);
    lock.lock();
    slot.done = true;
    changed.notify_all();
  };
  const auto help = [&](PieceMaker& maker) {
    try {
      std::unique_lock lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return stopping || next_to_make == pieces.count || may_make(); });
        if (stopping || next_to_make == pieces.count) return;
        make_next(maker, lock);
      }
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!error) error = std::current_exception();
      stopping = true;
      changed.notify_all();
    }
  };

  write(PngFileStart(image.width, image.height, palette));
  {
    std::vector<std::jthread> helpers;
    // However this block is left, the helpers stop before they are joined.
    struct StopHelpers {
      ~StopHelpers() {
        {
          const std::lock_guard lock(mutex);
          stopping = true;
        }
        changed.notify_all();
      }
      std::mutex& mutex;
      bool& stopping;
      std::condition_variable& changed;
    } stop_helpers{mutex, stopping, changed};
    // This thread writes the pieces in order. It makes them only when it is the one thread: were
    // it to make one among others, the writing would wait for that piece, and the others for the
    // writing once their slots are full.
    PieceMaker* const maker = threads == 1 ? &makers.front() : nullptr;
    if (!maker) {
      for (PieceMaker& helper_maker : makers) helpers.emplace_back(help, std::ref(helper_maker));
    }
    std::uint32_t adler = 1;
    std::unique_lock lock(mutex);
    while (next_to_write < pieces.count) {
      if (error) std::rethrow_exception(error);
      Slot& slot = slots[next_to_write % slots.size()];
      if (slot.done) {
        lock.unlock();
        adler = next_to_write == 0
                    ? slot.adler
                    : deflate::CombineAdler32(adler, slot.adler, slot.filtered_bytes);
        if (next_to_write + 1 == pieces.count) {
          slot.idat.resize(slot.idat.size() + kZlibTrailerBytes);
          PutBe32(slot.idat.data() + slot.idat.size() - kZlibTrailerBytes, adler);
        }
        WritePngChunk(write, "IDAT", slot.idat);
        lock.lock();
        slot.done = false;
        ++next_to_write;
        changed.notify_all();
      } else if (maker && may_make()) {
        make_next(*maker, lock);
      } else {
        changed.wait(lock);
      }
    }
  }
  write(kPngFileEnd);
}

std::uint64_t PngWriterBytes(std::uint32_t width, std::uint32_t height, const PngOptions& options) {
  const PngImage image{width, height, {}};
  const Pieces pieces(image, 24);  // an RGB file's, whose pieces hold the most
  const std::size_t threads = ThreadCount(pieces, options);
  const std::size_t slots = std::min(threads * kSlotsPerThread, pieces.count);
  // Each thread: the rows of a piece, the filter's seven rows, the compressors.
  const std::uint64_t compressors =
      deflate::PieceCompressor::MemoryBytes(options.level, pieces.most_filtered_bytes) +
      (LowersMostlyZeroPieces(options.level)
           ? deflate::PieceCompressor::MemoryBytes(kMostlyZeroLevel, pieces.most_filtered_bytes)
           : 0);
  const std::uint64_t per_thread =
      pieces.most_filtered_bytes + 7 * std::uint64_t{width} * 3 + compressors;
  return threads * per_thread + slots * std::uint64_t{pieces.most_stored_bytes};
}

std::uint64_t PngConversionBytes(std::uint32_t width, std::uint32_t height,
                                 const PngOptions& options) {
  return std::uint64_t{width} * height * 3 + PngWriterBytes(width, height, options);
}

}  // namespace rbm
