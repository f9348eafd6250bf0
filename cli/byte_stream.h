// byte_stream.h - what a conversion reads its stream from and writes its image to, whatever
// stands behind them: a file, standard output, or memory in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace rbm2bmp {

// Something bytes are read from, front to back.
class ByteSource {
 public:
  // Reads at most buffer.size() bytes; returns how many, 0 only at the end.
  virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;

 protected:
  ~ByteSource() = default;
};

// Something bytes are written to: a file or standard output.
class ByteSink {
 public:
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~ByteSink() = default;
};

}  // namespace rbm2bmp
