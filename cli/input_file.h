// input_file.h - a source file, read front to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "byte_stream.h"
#include "platform.h"

namespace rbm2bmp {

// A file opened for reading. Failures are thrown as FileError.
class InputFile final : public ByteSource {
 public:
  explicit InputFile(const std::string& path);
  // Standard input, left open when this goes away.
  static InputFile StandardInput();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads until `buffer` is full or the file ends; returns how many bytes it read.
  std::size_t Read(std::span<std::uint8_t> buffer) override;

  // True when `path` names this very file (also through another spelling or a link).
  bool IsSameFileAs(const std::string& path) const;

  platform::FileTimes Times() const;
  // Its size; nullopt when it is no regular file (a pipe).
  std::optional<std::uint64_t> Size() const;

 private:
  InputFile(int fd, bool owned) : fd_(fd), owned_(owned) {}

  int fd_;
  bool owned_ = true;
};

}  // namespace rbm2bmp
