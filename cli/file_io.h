// file_io.h - the files rbm2bmp reads and writes: the only part of the tool that touches the disk.
//
// Failures are thrown as FileError, whose text is the reason shown after the file's name:
// "cannot read: No such file or directory".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert.h"

namespace rbm2bmp {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// When a file was last read and last modified, in the system's own terms.
struct FileTimes {
#ifdef _WIN32
  std::uint64_t accessed = 0;  // FILETIME: 100 ns ticks since 1601
  std::uint64_t modified = 0;
#else
  std::timespec accessed{};
  std::timespec modified{};
#endif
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

  FileTimes Times() const;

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
  // Gives the file these times; the rename in Commit() keeps them.
  void SetTimes(const FileTimes& times);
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

bool PathExists(const std::string& path);

enum class PathKind { kMissing, kFolder, kOther };
// What `path` names, following symbolic links.
PathKind KindOfPath(const std::string& path);

// Makes the folder `path` and the missing folders above it.
void MakeFolders(const std::string& path);

struct FolderEntry {
  enum class Kind { kFile, kFolder, kOther };
  std::string name;
  Kind kind;  // a symbolic link counts as what it leads to, except that one to a folder is kOther
};
// The entries of the folder `path` but "." and "..", in byte order of their names.
std::vector<FolderEntry> ListFolder(const std::string& path);
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

// Makes SIGINT, SIGTERM and, where there is one, SIGHUP remove the temporary files of unfinished
// outputs before the process ends as the signal says.
void InstallInterruptCleanup();

}  // namespace rbm2bmp
