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

// A BMP file written out of sight and given its final path by Commit(). Until then the final path
// is untouched: an existing file there stays as it was.
//
// On Linux the file has no name while it is written (O_TMPFILE), so that nothing is left behind
// even when the process is killed. Elsewhere, and on file systems that cannot do that, it has a
// short name of its own in the output's folder, whatever the length of the output's name; that
// file is removed when the object goes away, when a write fails or when the process is
// interrupted (see InstallInterruptCleanup).
class OutputFile final : public ByteSink {
 public:
  enum class IfTaken { kReplace, kKeep };  // what Commit() does with a file at the final path

  OutputFile(std::string path, IfTaken if_taken);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::span<const std::uint8_t> bytes) override;
  // Gives the file these times, which Commit() keeps.
  void SetTimes(const FileTimes& times);
  // Gives the file its final path. With kKeep, a file that is there already, also one that
  // appeared while this one was written, is kept: this one is then dropped and false returned.
  bool Commit();

 private:
  template <typename Create>
  int NameTemporarily(Create create);
  bool MoveNamed();
  void Discard();
  [[noreturn]] void Fail(int error);

  std::string path_;
  IfTaken if_taken_;
  bool anonymous_ = false;  // no name yet: O_TMPFILE
  std::string temp_path_;   // when not anonymous, or once given a temporary name
  int fd_ = -1;
  int cleanup_slot_ = -1;
  bool replaces_a_file_;  // one is there now, and Commit() will rename this one over it
  std::uint64_t written_ = 0;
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
// True when both paths name one existing file, however they are spelt.
bool AreSameFile(const std::string& a, const std::string& b);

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

// Makes the signals that end the process (SIGINT and SIGTERM; elsewhere than on Windows SIGHUP,
// SIGPIPE, SIGUSR1 and others) remove the temporary files of unfinished outputs before the
// process ends as the signal says, unless the parent had them ignored.
// Ignores SIGXFSZ, so that a write beyond the file size limit fails (EFBIG) and is reported on
// that file's line, and the batch goes on.
void InstallInterruptCleanup();

}  // namespace rbm2bmp
