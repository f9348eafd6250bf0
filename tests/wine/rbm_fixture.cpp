#include "rbm_fixture.h"

#include <algorithm>
#include <cstddef>

namespace {

// A small linear congruential generator: the fixtures must not depend on the C library's rand().
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t Next(std::uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }

 private:
  std::uint32_t state_;
};

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

std::vector<std::uint8_t> MakeRbmFixture(std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> file = {'f', 'i', 'x', 't', 'u', 'r'};  // never read by a decoder
  PutLe16(file, width);
  PutLe16(file, height);

  Lcg random(std::uint32_t{width} * 65537u + height);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  std::uint64_t written = 0;
  while (written < pixels) {
    const std::size_t flag_at = file.size();
    file.push_back(0);
    unsigned flag = 0;
    int tokens = 0;
    for (; tokens < 8 && written < pixels; ++tokens) {
      flag <<= 1;
      if (written == 0 || random.Next(2) == 0) {  // literal token: one pixel as it stands
        for (int byte = 0; byte < 3; ++byte) {
          file.push_back(static_cast<std::uint8_t>(random.Next(256)));
        }
        written += 1;
      } else {  // copy token: b0 = distance low 4 bits | run - 1, b1 = distance high 8 bits
        flag |= 1;
        const std::uint32_t run = random.Next(16) + 1;
        // Mostly pixels already written, overlapping the run when it is longer than the distance;
        // now and then one far back, into the black before the image.
        const auto near = static_cast<std::uint32_t>(std::min<std::uint64_t>(written, 24));
        const std::uint32_t distance =
            random.Next(8) == 0 ? random.Next(4096) + 1 : random.Next(near) + 1;
        const std::uint32_t coded = distance - 1;
        file.push_back(static_cast<std::uint8_t>(((coded & 0x0F) << 4) | (run - 1)));
        file.push_back(static_cast<std::uint8_t>(coded >> 4));
        written += run;
      }
    }
    // The bits are read from the top: a group cut short by the end of the image starts there too.
    file[flag_at] = static_cast<std::uint8_t>(flag << (8 - tokens));
  }
  return file;
}
