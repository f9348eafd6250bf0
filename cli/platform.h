// platform.h - the system calls under rbm2bmp's files: one implementation for POSIX systems
// (platform_posix.cpp), one for Windows (platform_windows.cpp). A call that fails returns -1 or
// false and leaves the errno value of its cause in errno, Windows' error codes translated, so
// that the files above say the same on both systems.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Sets the language of messages from the environment and finds the translations of `domain`
// beside the program (share/locale below the folder above its own). Elsewhere than on POSIX
// systems messages stay in English.
void UseTheUsersLanguage(const char* domain);
// `english` as `domain`'s translations for the user's language have it, or `english` itself.
const char* Translated(const char* domain, const char* english);
// Whether a FILE argument is a wildcard that matched no file (on Windows, where the program
// expands wildcards itself).
bool IsUnmatchedWildcard(const std::string& argument);

// Descriptors: all of them are closed on exec (not inherited) and binary. Paths may be longer
// than the system takes in one call: they are then followed a piece at a time.
int OpenForReading(const std::string& path);
std::ptrdiff_t ReadSome(int fd, std::uint8_t* data, std::size_t size);
std::ptrdiff_t WriteSome(int fd, const std::uint8_t* data, std::size_t size);
bool Close(int fd);
// Starts writing bytes just written from the page cache to the disk, without waiting for them,
// where the system can be asked to.
void StartWritingOut(int fd, std::uint64_t offset, std::size_t size);
void SetBinaryMode(int fd);
bool IsTerminal(int fd);
// The bytes of memory the system could give this process now without swapping (MemAvailable on
// Linux), or nullopt where it does not say.
std::optional<std::uint64_t> AvailableMemory();
// Memory that is filled whole soon after it is had, not zeroed, for FreeLarge; nullptr when there
// is not enough: a decoded picture held whole (PNG output), the BMP writer's blocks. On Linux it
// lies in transparent huge pages where the system allows them, which makes the page faults of
// filling it, and the work of freeing it, 512 times fewer (a 4000 x 3000 screenshot converted to
// PNG 1.4 times faster, a 1223 x 844 one to BMP 1.1 times); the last huge page may then take up to
// kLargeSlackBytes beyond `bytes`.
inline constexpr std::size_t kLargeSlackBytes = std::size_t{2} << 20;
std::uint8_t* AllocateLarge(std::size_t bytes);
void FreeLarge(std::uint8_t* memory);
struct LargeDeleter {
  void operator()(std::uint8_t* memory) const { FreeLarge(memory); }
};
using LargeBuffer = std::unique_ptr<std::uint8_t[], LargeDeleter>;
// The size of the regular file open on `fd`; nullopt for a pipe, a terminal or a device.
std::optional<std::uint64_t> SizeOfRegularFile(int fd);
// How many more descriptors this process may open before the system refuses (EMFILE).
std::size_t DescriptorsLeft();
// Opens the null device on any of the descriptors 0, 1 and 2 that is closed, so that no file
// opened later takes its number and receives what is written to standard output or error.
bool FillClosedStandardDescriptors();

// A time as the system keeps it: seconds and nanoseconds since its epoch (1970 on POSIX systems,
// 1601 on Windows, in steps of 100 ns there).
struct Timestamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};
// The time now, as files are given it.
Timestamp Now();

// Which file a descriptor or path names: its volume and its number there.
struct FileId {
  std::uint64_t volume;
  std::uint64_t index;
  bool operator==(const FileId&) const = default;
};
// A folder held open, in which files are then made, renamed and removed by their names alone:
// the same folder however its path changes meanwhile, and whatever the length of that path.
class Folder {
 public:
  explicit Folder(const std::string& path);  // "" is the current folder
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool IsOpen() const;  // false when it could not be opened, errno saying why

  // A new file named `name`, failing with EEXIST when the name is taken. It is locked for as
  // long as it is open (flock), so that RemoveIfAbandoned can tell it from the file of a process
  // that died. On Windows it is shared for deletion, so that an interrupt can remove the file
  // while it is still open (it goes when the process ends and closes it).
  int CreateNewFile(const std::string& name) const;
  // Removes the regular file `name` if no process holds it open and locked, as CreateNewFile's
  // files are held, and it was last changed before `changed_before` (so that a file that another
  // process has just made and not yet locked stays); true when it was removed. Never removes
  // anything on Windows.
  bool RemoveIfAbandoned(const std::string& name, Timestamp changed_before) const;
  // The names in the folder, "." and ".." aside; empty when it cannot be read.
  std::vector<std::string> Names() const;
  // Which folder it is; nullopt when it is not open.
  std::optional<FileId> Id() const;
  // A file without a name here, or -1 with errno EOPNOTSUPP when it could not be given one later
  // (no /proc to link it from) or the system or the file system cannot make such files.
  int CreateAnonymousFile() const;
  // Gives the file of `fd`, made by CreateAnonymousFile, the name `name`; fails with EEXIST when
  // the name is taken.
  bool Link(int fd, const std::string& name) const;
  // Gives the file of `fd`, made by CreateAnonymousFile, the name `temp_name` and renames it over
  // `name`. An interrupt cannot come between the two, and where a kill -9 of this process does,
  // a process that watches it removes `temp_name` (or, where that process cannot be started,
  // the two are made in a process of their own, which the kill does not stop). Returns 0, or
  // the errno value of the failure (EEXIST: `temp_name` is taken), after which `temp_name` is
  // gone.
  int LinkOver(int fd, const std::string& temp_name, const std::string& name) const;
  // The size of the regular file `name` when that is its only name, so that its data goes when
  // it is replaced; nullopt for anything else, and on Windows.
  std::optional<std::uint64_t> SizeIfOnlyName(const std::string& name) const;
  // Asks the system to drop the pages of the file `name` from its cache, where it can be asked.
  void ForgetCachedPages(const std::string& name) const;
  // A descriptor that keeps the file (or link) `name` in being after it loses its name, without
  // opening it for reading or writing: for Close. -1 when there is no such file, and on Windows,
  // where an open file cannot be replaced.
  int Hold(const std::string& name) const;
  // Renames `from` to `to`, replacing a file there.
  bool RenameOver(const std::string& from, const std::string& to) const;
  // Renames `from` to `to`; fails with EEXIST when `to` is taken, however late it was taken.
  bool RenameWithoutReplacing(const std::string& from, const std::string& to) const;
  // Safe to call in a signal handler.
  bool Remove(const char* name) const;

 private:
  int fd_ = -1;       // where the system names files relative to a folder's descriptor
  std::string path_;  // elsewhere: the folder's path, ending in a separator unless empty
};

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

// When a file was last read and last modified.
struct FileTimes {
  Timestamp accessed;
  Timestamp modified;
};
std::optional<FileTimes> TimesOf(int fd);
bool SetTimes(int fd, const FileTimes& times);

std::optional<FileId> IdOf(int fd);
std::optional<FileId> IdOf(const std::string& path);  // following symbolic links

int CurrentProcessId();

enum class PathKind { kMissing, kFolder, kOther };
// True when something is at `path`; a link counts as there even when it leads nowhere.
bool PathExists(const std::string& path);
// What `path` names, following symbolic links.
PathKind KindOfPath(const std::string& path);
bool MakeFolder(const std::string& path);

struct FolderEntry {
  enum class Kind {
    kFile,
    kFolder,
    kOther,       // a link to a folder (not followed), a device, a pipe...
    kBrokenLink,  // a symbolic link that could not be followed (ENOENT: to nothing)
    kUnexamined,  // what it is could not be found out
  };
  std::string name;
  Kind kind;  // a symbolic link counts as what it leads to, except that one to a folder is kOther
  int error = 0;  // kBrokenLink and kUnexamined: the errno value of the cause
};
// The entries of the folder `path` but "." and "..", in the order the system lists them.
std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path);

// Where the command line is that of a process that rbm2bmp starts to help another (see
// Folder::LinkOver), does that work and returns the exit status; nullopt for any other.
std::optional<int> ServeAsHelper(int argc, char** argv);

// Makes `handler` run for the signals that end the process and that users, terminals, pipes and
// scripts send, except those the parent had ignored: nohup and a shell's background jobs rely on
// them staying ignored. Makes a write beyond the file size limit fail (EFBIG) instead of ending
// the process.
void HandleTerminationSignals(void (*handler)(int));
// Ends the process as `signal_number` would have without the handler, once the handler that
// calls this returns. Safe in a signal handler.
void EndAsSignalled(int signal_number);
// Waits a millisecond. Safe in a signal handler.
void SleepBriefly();

// While it lives, the signals that HandleTerminationSignals handles wait for the calling thread
// instead of interrupting it (those sent to the whole process go to another thread, if one takes
// them). Where handlers run on a thread of their own (Windows), it has nothing to do.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  std::uint64_t saved_[16];  // the thread's signal mask before, as the system keeps it
};

}  // namespace rbm2bmp::platform
