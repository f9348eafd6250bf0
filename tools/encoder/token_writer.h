// token_writer.h - RBM streams written token by token, each group's flag byte filled in as the
// group grows. The encoder's output stage, and the way tests spell out streams of their own.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rbm/rbm.h"

namespace rbm::encoder {

class TokenWriter {
 public:
  TokenWriter& Literal(const std::uint8_t* pixel) {
    StartToken(false);
    out_.insert(out_.end(), pixel, pixel + kBytesPerPixel);
    return *this;
  }
  TokenWriter& Literal(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    const std::uint8_t pixel[] = {b, g, r};
    return Literal(pixel);
  }
  TokenWriter& Copy(std::size_t run, std::size_t distance) {  // both in pixels
    assert(run >= 1 && run <= kMaxCopyRun && distance >= 1 && distance <= kMaxCopyDistance);
    StartToken(true);
    const std::size_t d = distance - 1;
    out_.push_back(static_cast<std::uint8_t>((d & 0x0F) << 4 | (run - 1)));
    out_.push_back(static_cast<std::uint8_t>(d >> 4));
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> Take() { return std::move(out_); }

 private:
  void StartToken(bool copy) {
    if (tokens_in_group_ == 8) {
      flag_at_ = out_.size();
      out_.push_back(0);
      tokens_in_group_ = 0;
    }
    if (copy) out_[flag_at_] |= static_cast<std::uint8_t>(0x80 >> tokens_in_group_);
    ++tokens_in_group_;
  }

  std::vector<std::uint8_t> out_;
  std::size_t flag_at_ = 0;
  int tokens_in_group_ = 8;
};

}  // namespace rbm::encoder
