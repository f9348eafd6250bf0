// file_io.h - the files rbm2bmp reads and writes: the only part of the tool that touches the disk.
//
// Failures are thrown as FileError, whose text is the reason shown after the file's name:
// "cannot read: No such file or directory".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "convert.h"

namespace rbm2bmp {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file opened for reading, read front to back.
class InputFile final : public ByteSource {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads until `buffer` is full or the file ends; returns how many bytes it read.
  std::size_t Read(std::span<std::uint8_t> buffer) override;

  // True when `path` names this very file (also through another spelling or a link).
  bool IsSameFileAs(const std::string& path) const;

 private:
  int fd_;
};

// A file created under a temporary name in the folder of its final path, renamed into place by
// Commit(). Until then the final path is untouched: an existing file there stays as it was, and
// the temporary file is removed when the object goes away, when the process is interrupted
// (see InstallInterruptCleanup) or when a write fails.
class ReplacingOutputFile final : public ByteSink {
 public:
  explicit ReplacingOutputFile(std::string path);
  ~ReplacingOutputFile();
  ReplacingOutputFile(const ReplacingOutputFile&) = delete;
  ReplacingOutputFile& operator=(const ReplacingOutputFile&) = delete;

  void Write(std::span<const std::uint8_t> bytes) override;
  void Commit();

 private:
  void Discard();

  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
  int cleanup_slot_ = -1;
};

// Standard output, switched to binary mode.
class StandardOutput final : public ByteSink {
 public:
  StandardOutput();
  void Write(std::span<const std::uint8_t> bytes) override;
};

// Opens /dev/null on any of the descriptors 0, 1 and 2 that is closed, so that no file opened
// later takes its number and receives what is written to standard output or error. Returns false
// when that cannot be done. Call it before anything is opened.
bool FillClosedStandardDescriptors();

bool PathExists(const std::string& path);
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

// Makes SIGINT, SIGTERM and, where there is one, SIGHUP remove the temporary files of unfinished
// outputs before the process ends as the signal says, unless the parent had them ignored.
// Ignores SIGXFSZ, so that a write beyond the file size limit fails (EFBIG) and is reported on
// that file's line, and the batch goes on.
void InstallInterruptCleanup();

}  // namespace rbm2bmp
