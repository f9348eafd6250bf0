// platform.h - the system calls under rbm2bmp's files: one implementation for POSIX systems
// (platform_posix.cpp), one for Windows (platform_windows.cpp). A call that fails returns -1 or
// false and leaves the errno value of its cause in errno, Windows' error codes translated, so
// that the files above say the same on both systems.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rbm/path.h"

namespace rbm2bmp::platform {

// How this system spells paths: on Windows both '\\' and '/' separate folders and the system's
// code page says which bytes begin double-byte characters; elsewhere only '/' does and every
// byte stands alone.
const rbm::PathSyntax& SystemPaths();
// `path` with every separator spelt as SystemPaths() spells it.
std::string Normalized(std::string path);
// A name in the system's encoding as UTF-8; bytes that are no character of it are kept as they
// are. Names are UTF-8 already elsewhere than on Windows.
std::string SystemToUtf8(const std::string& text);

// Whether a FILE argument is a wildcard that matched no file (on Windows, where the program
// expands wildcards itself).
bool IsUnmatchedWildcard(const std::string& argument);

// Descriptors: all of them are closed on exec (not inherited) and binary.
int OpenForReading(const std::string& path);
// A new file at `path`, failing with EEXIST when it is taken. On Windows it is shared for
// deletion, so that an interrupt can remove the file while it is still open (it goes when the
// process ends and closes it).
int CreateNewFile(const std::string& path);
// A file without a name in `folder`, or -1 with errno EOPNOTSUPP when it could not be given one
// later (no /proc to link it from) or the system or the file system cannot make such files.
int CreateAnonymousFile(const std::string& folder);
// Gives the file of `fd`, made by CreateAnonymousFile, the name `path`; fails with EEXIST when
// `path` is taken.
bool LinkAnonymousFile(int fd, const std::string& path);
std::ptrdiff_t ReadSome(int fd, std::uint8_t* data, std::size_t size);
std::ptrdiff_t WriteSome(int fd, const std::uint8_t* data, std::size_t size);
bool Close(int fd);
// Starts writing bytes just written from the page cache to the disk, without waiting for them,
// where the system can be asked to.
void StartWritingOut(int fd, std::uint64_t offset, std::size_t size);
void SetBinaryMode(int fd);
bool IsTerminal(int fd);
// Opens the null device on any of the descriptors 0, 1 and 2 that is closed, so that no file
// opened later takes its number and receives what is written to standard output or error.
bool FillClosedStandardDescriptors();

// Writes all of `bytes`; returns 0, or the errno value of the failure.
inline int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::ptrdiff_t written = WriteSome(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return errno;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

// A time as the system keeps it: seconds and nanoseconds since its epoch (1970 on POSIX systems,
// 1601 on Windows, in steps of 100 ns there).
struct Timestamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};
// When a file was last read and last modified.
struct FileTimes {
  Timestamp accessed;
  Timestamp modified;
};
std::optional<FileTimes> TimesOf(int fd);
bool SetTimes(int fd, const FileTimes& times);

// Which file a descriptor or path names: its volume and its number there.
struct FileId {
  std::uint64_t volume;
  std::uint64_t index;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> IdOf(int fd);
std::optional<FileId> IdOf(const std::string& path);  // following symbolic links

// Renames `from` to `to`, replacing a file there.
bool RenameOver(const std::string& from, const std::string& to);
// Renames `from` to `to`; fails with EEXIST when `to` is taken, however late it was taken.
bool MoveWithoutReplacing(const std::string& from, const std::string& to);
// Safe to call in a signal handler.
bool RemoveFile(const char* path);
int CurrentProcessId();

enum class PathKind { kMissing, kFolder, kOther };
// True when something is at `path`; a link counts as there even when it leads nowhere.
bool PathExists(const std::string& path);
// What `path` names, following symbolic links.
PathKind KindOfPath(const std::string& path);
bool MakeFolder(const std::string& path);

struct FolderEntry {
  enum class Kind { kFile, kFolder, kOther };
  std::string name;
  Kind kind;  // a symbolic link counts as what it leads to, except that one to a folder is kOther
};
// The entries of the folder `path` but "." and "..", in the order the system lists them.
std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path);

// Makes `handler` run for the signals that end the process and that users, terminals, pipes and
// scripts send, except those the parent had ignored: nohup and a shell's background jobs rely on
// them staying ignored. Makes a write beyond the file size limit fail (EFBIG) instead of ending
// the process.
void HandleTerminationSignals(void (*handler)(int));
// Ends the process as `signal_number` would have without the handler, once the handler that
// calls this returns. Safe in a signal handler.
void EndAsSignalled(int signal_number);

}  // namespace rbm2bmp::platform
