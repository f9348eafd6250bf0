// rbm_encode IN.ppm OUT.rbm: makes an RBM file from a binary PPM picture with the test encoder.
#include <cstdio>
#include <memory>

#include "encoder.h"
#include "ppm.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rbm_encode IN.ppm OUT.rbm\n");
    return 2;
  }
  const auto image = rbm::encoder::ReadPpm(argv[1]);
  if (!image) {
    std::fprintf(stderr, "rbm_encode: %s: not a binary PPM file with 8-bit samples\n", argv[1]);
    return 1;
  }
  const auto file = rbm::encoder::EncodeRbmFile(image->size, image->pixels);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(argv[2], "wb"), std::fclose);
  if (!out || std::fwrite(file.data(), 1, file.size(), out.get()) != file.size()) {
    std::fprintf(stderr, "rbm_encode: %s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
