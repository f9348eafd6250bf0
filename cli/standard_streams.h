// standard_streams.h - standard output as a place for images, and the standard descriptors.
#pragma once

#include <cstdint>
#include <span>

#include "byte_stream.h"

namespace rbm2bmp {

// Standard output, switched to binary mode. A failed write is thrown as FileError.
class StandardOutput final : public ByteSink {
 public:
  StandardOutput();
  void Write(std::span<const std::uint8_t> bytes) override;
};

// Opens /dev/null on any of the descriptors 0, 1 and 2 that is closed, so that no file opened
// later takes its number and receives what is written to standard output or error. Returns false
// when that cannot be done. Call it before anything is opened.
bool FillClosedStandardDescriptors();

bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

}  // namespace rbm2bmp
