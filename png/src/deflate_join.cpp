#include "deflate_join.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <optional>
#include <span>

namespace rbm::deflate {
namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr std::size_t kLiteralLengthCodes = 288;
constexpr std::size_t kDistanceCodes = 30;
constexpr unsigned kEndOfBlock = 256;

// Extra bits after length codes 257..285 and distance codes 0..29.
constexpr std::array<std::uint8_t, 29> kLengthExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, kDistanceCodes> kDistanceExtraBits{
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of the code-length code.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// Reads bits least significant first, as deflate packs them, through a 64-bit buffer; bits past
// the end read as zero, and Overran() tells that they were used.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Makes the next `count` bits (at most 56) ready for Peek and Skip.
  void Ensure(unsigned count) {
    if (available_ < count) Refill();
  }
  // The next `count` bits, left in place; Ensure must have made them ready.
  std::uint32_t Peek(unsigned count) const {
    assert(count <= available_);
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << count) - 1));
  }
  // Drops the next `count` bits; Ensure must have made them ready.
  void Skip(unsigned count) {
    assert(count <= available_);
    buffer_ >>= count;
    available_ -= count;
  }
  std::uint32_t Take(unsigned count) {
    Ensure(count);
    const std::uint32_t bits = Peek(count);
    Skip(count);
    return bits;
  }
  // Jumps to bit `position` from the start.
  void MoveTo(std::size_t position) {
    next_byte_ = position / 8;
    buffer_ = 0;
    available_ = 0;
    Refill();
    Skip(static_cast<unsigned>(position % 8));
  }

  std::size_t Position() const { return next_byte_ * 8 - available_; }
  bool Overran() const { return Position() > bytes_.size() * 8; }

 private:
  // Fills the buffer to at least 56 bits.
  void Refill() {
    if (next_byte_ + 8 <= bytes_.size()) {
      const std::uint8_t* p = bytes_.data() + next_byte_;
      std::uint64_t word = 0;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, p, sizeof word);
      } else {
        for (int i = 7; i >= 0; --i) word = word << 8 | p[i];
      }
      buffer_ |= word << available_;
      next_byte_ += (63 - available_) / 8;
      available_ |= 56;
      return;
    }
    for (; available_ <= 56; available_ += 8, ++next_byte_) {
      if (next_byte_ < bytes_.size()) buffer_ |= std::uint64_t{bytes_[next_byte_]} << available_;
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t next_byte_ = 0;  // the first byte not yet in the buffer
  std::uint64_t buffer_ = 0;
  unsigned available_ = 0;  // bits in the buffer
};

// A canonical Huffman code. Codes of up to kFastBits bits are found in a table indexed by the
// next bits of the stream, whose entries hold the symbol and the length of the code those bits
// start with (length 0: a longer code, or none); longer codes are found one bit at a time.
class HuffmanTable {
 public:
  // False when the lengths give more codes than there are bit patterns.
  bool Build(std::span<const std::uint8_t> lengths) {
    count_.fill(0);
    for (const std::uint8_t length : lengths) ++count_[length];
    count_[0] = 0;
    unsigned left = 1;  // bit patterns of the current length not yet taken
    unsigned longest = 1;
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      left = 2 * left;
      if (count_[length] > left) return false;
      left -= count_[length];
      if (count_[length] != 0) longest = length;
    }
    // Symbols in the order of their codes: by length, then by symbol.
    std::array<unsigned, kMaxCodeBits + 2> offset{};
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      offset[length + 1] = offset[length] + count_[length];
    }
    assert(lengths.size() <= by_code_.size());
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] != 0)
        by_code_[offset[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    }

    fast_bits_ = std::min(longest, kFastBits);
    const std::size_t fast_size = std::size_t{1} << fast_bits_;
    std::fill_n(fast_.begin(), fast_size, std::uint16_t{0});
    unsigned code = 0;
    std::size_t next = 0;
    for (unsigned length = 1; length <= fast_bits_; ++length) {
      for (unsigned i = 0; i < count_[length]; ++i, ++code) {
        // Codes are packed most significant bit first: the table is indexed by them reversed.
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < length; ++bit)
          reversed |= ((code >> bit) & 1) << (length - 1 - bit);
        const auto entry = static_cast<std::uint16_t>(unsigned{by_code_[next++]} << 4 | length);
        for (std::size_t at = reversed; at < fast_size; at += std::size_t{1} << length) {
          fast_[at] = entry;
        }
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or nullopt when the bits start no code. Needs kMaxCodeBits bits ready.
  std::optional<unsigned> Decode(BitReader& in) const {
    const std::uint16_t entry = fast_[in.Peek(fast_bits_)];
    if ((entry & 15) == 0) return DecodeBitByBit(in);
    in.Skip(entry & 15);
    return entry >> 4;
  }

 private:
  static constexpr unsigned kFastBits = 10;

  std::optional<unsigned> DecodeBitByBit(BitReader& in) const {
    const std::uint32_t bits = in.Peek(kMaxCodeBits);
    unsigned code = 0, first = 0, index = 0;  // first: the first code of this length
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      code |= (bits >> (length - 1)) & 1;
      if (code - first < count_[length]) {
        in.Skip(length);
        return by_code_[index + code - first];
      }
      index += count_[length];
      first = (first + count_[length]) << 1;
      code <<= 1;
    }
    return std::nullopt;
  }

  std::array<unsigned, kMaxCodeBits + 1> count_{};  // codes of each length
  // Fixed in size, so that finding the last block allocates nothing (see deflate.h's
  // PieceCompressor).
  std::array<std::uint16_t, kLiteralLengthCodes> by_code_{};
  unsigned fast_bits_ = 1;
  std::array<std::uint16_t, std::size_t{1} << kFastBits> fast_{};
};

// Walks the symbols of one Huffman-coded block up to its end-of-block code.
bool SkipSymbols(BitReader& reader, const HuffmanTable& literal_length,
                 const HuffmanTable& distance) {
  // A copy of the reader's state, which the compiler can keep in registers.
  BitReader in = reader;
  const auto done = [&](bool well_formed) {
    reader = in;
    return well_formed;
  };
  for (;;) {
    in.Ensure(kMaxCodeBits);
    if (in.Overran()) return done(false);
    const std::optional<unsigned> symbol = literal_length.Decode(in);
    if (!symbol) return done(false);
    if (*symbol < kEndOfBlock) continue;
    if (*symbol == kEndOfBlock) return done(true);
    if (*symbol - 257 >= kLengthExtraBits.size()) return done(false);
    // The length's extra bits, the distance code and its extra bits: 5 + 15 + 13 bits at most.
    in.Ensure(33);
    in.Skip(kLengthExtraBits[*symbol - 257]);
    const std::optional<unsigned> distance_code = distance.Decode(in);
    if (!distance_code || *distance_code >= kDistanceCodes) return done(false);
    in.Skip(kDistanceExtraBits[*distance_code]);
  }
}

bool SkipFixedBlock(BitReader& in) {
  std::array<std::uint8_t, kLiteralLengthCodes> lengths{};
  std::fill(lengths.begin(), lengths.begin() + 144, std::uint8_t{8});
  std::fill(lengths.begin() + 144, lengths.begin() + 256, std::uint8_t{9});
  std::fill(lengths.begin() + 256, lengths.begin() + 280, std::uint8_t{7});
  std::fill(lengths.begin() + 280, lengths.end(), std::uint8_t{8});
  std::array<std::uint8_t, kDistanceCodes> distance_lengths;
  distance_lengths.fill(5);
  HuffmanTable literal_length, distance;
  return literal_length.Build(lengths) && distance.Build(distance_lengths) &&
         SkipSymbols(in, literal_length, distance);
}

bool SkipDynamicBlock(BitReader& in) {
  const unsigned literal_length_count = in.Take(5) + 257;
  const unsigned distance_count = in.Take(5) + 1;
  const unsigned code_length_count = in.Take(4) + 4;
  if (literal_length_count > 286 || distance_count > kDistanceCodes) return false;
  std::array<std::uint8_t, kCodeLengthOrder.size()> code_length_lengths{};
  for (unsigned i = 0; i < code_length_count; ++i) {
    code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
  }
  HuffmanTable code_length;
  if (!code_length.Build(code_length_lengths)) return false;

  // The lengths of both codes, in one run: a repeat may cross from one to the other.
  std::array<std::uint8_t, 286 + kDistanceCodes> lengths{};
  const unsigned total = literal_length_count + distance_count;
  for (unsigned n = 0; n < total;) {
    in.Ensure(kMaxCodeBits);
    const std::optional<unsigned> symbol = code_length.Decode(in);
    if (!symbol || in.Overran()) return false;
    if (*symbol < 16) {
      lengths[n++] = static_cast<std::uint8_t>(*symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    unsigned times = 0;
    if (*symbol == 16) {  // the previous length, 3-6 times
      if (n == 0) return false;
      repeated = lengths[n - 1];
      times = 3 + in.Take(2);
    } else if (*symbol == 17) {  // zero, 3-10 times
      times = 3 + in.Take(3);
    } else {  // 18: zero, 11-138 times
      times = 11 + in.Take(7);
    }
    if (n + times > total) return false;
    std::fill_n(lengths.begin() + n, times, repeated);
    n += times;
  }
  if (lengths[kEndOfBlock] == 0) return false;
  HuffmanTable literal_length, distance;
  const auto all = std::span(lengths).first(total);
  return literal_length.Build(all.first(literal_length_count)) &&
         distance.Build(all.subspan(literal_length_count)) &&
         SkipSymbols(in, literal_length, distance);
}

bool SkipStoredBlock(BitReader& in) {
  in.MoveTo((in.Position() + 7) / 8 * 8);
  const std::uint32_t length = in.Take(16);
  const std::uint32_t complement = in.Take(16);
  if ((length ^ complement) != 0xFFFF) return false;
  in.MoveTo(in.Position() + std::size_t{length} * 8);
  return true;
}

struct LastBlock {
  std::size_t header_bit;  // where its BFINAL bit is
  std::size_t end_bit;     // the first bit after it
};

std::optional<LastBlock> FindLastBlock(std::span<const std::uint8_t> stream) {
  BitReader in(stream);
  for (;;) {
    const std::size_t header_bit = in.Position();
    const bool final = in.Take(1) != 0;
    bool well_formed = false;
    switch (in.Take(2)) {
      case 0:
        well_formed = SkipStoredBlock(in);
        break;
      case 1:
        well_formed = SkipFixedBlock(in);
        break;
      case 2:
        well_formed = SkipDynamicBlock(in);
        break;
      default:  // 3 is reserved
        break;
    }
    if (!well_formed || in.Overran()) return std::nullopt;
    if (final) return LastBlock{header_bit, in.Position()};
  }
}

}  // namespace

bool MakeJoinable(std::vector<std::uint8_t>& stream) {
  const std::optional<LastBlock> last = FindLastBlock(stream);
  if (!last) return false;
  const auto clear_bit = [&](std::size_t bit) {
    stream[bit / 8] = static_cast<std::uint8_t>(stream[bit / 8] & ~(1u << (bit % 8)));
  };
  clear_bit(last->header_bit);
  // Everything after the last block becomes zero bits: the stored block's header (BFINAL 0,
  // BTYPE 00) and the padding to the byte boundary.
  const std::size_t stored_start = (last->end_bit + 3 + 7) / 8;
  stream.resize(stored_start, 0);
  for (std::size_t bit = last->end_bit;
       bit < std::min(stored_start * 8, (last->end_bit + 7) / 8 * 8); ++bit) {
    clear_bit(bit);
  }
  stream.insert(stream.end(), {0x00, 0x00, 0xFF, 0xFF});
  return true;
}

}  // namespace rbm::deflate
