#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "options.h"
#include "paths.h"

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace rbm2bmp {
namespace {

#ifdef _WIN32
constexpr int kOpenFlags = O_BINARY | O_NOINHERIT;
int CurrentProcessId() {
  return _getpid();
}
int ReadSome(int fd, std::uint8_t* data, std::size_t size) {
  return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)));
}
int ErrnoFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}
// WriteFile itself rather than _write: a write that a full disk cuts short succeeds with fewer
// bytes, which _write reports as a failure with the thread's last error code, left over from
// some earlier call (0 on a fresh thread, which becomes "Invalid argument"). Writing the rest
// instead gets the true error from the system.
int WriteSome(int fd, const std::uint8_t* data, std::size_t size) {
  DWORD written = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), data,
                 static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)), &written, nullptr)) {
    errno = ErrnoFor(GetLastError());
    return -1;
  }
  if (written == 0) errno = ENOSPC;  // nothing taken, and no reason given
  return static_cast<int>(written);
}
// Shared for deletion, so that an interrupt can remove the file while it is still open (it goes
// when the process ends and closes it); _open cannot ask for that.
int CreateNewFile(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoFor(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
}
bool ReplaceFile(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = ErrnoFor(GetLastError());
  return false;
}
#else
constexpr int kOpenFlags = O_CLOEXEC;
int CurrentProcessId() {
  return static_cast<int>(getpid());
}
ssize_t ReadSome(int fd, std::uint8_t* data, std::size_t size) {
  return read(fd, data, size);
}
ssize_t WriteSome(int fd, const std::uint8_t* data, std::size_t size) {
  return write(fd, data, size);
}
int CreateNewFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0666);
}
bool ReplaceFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}
#endif

std::string SystemReason(int error) {
  return std::generic_category().message(error);
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::string& name) {
  while (!bytes.empty()) {
    const auto written = WriteSome(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw FileError("cannot write " + name + ": " + SystemReason(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

// The temporary files that an interrupt must remove: one slot per output being written, since
// at most kMaxJobs are written at once. A signal handler may only look at lock-free atomics and
// call async-signal-safe functions such as unlink, so each path sits in a fixed buffer.
struct CleanupSlot {
  std::atomic<bool> taken{false};
  std::atomic<bool> armed{false};  // path holds a file to remove
  char path[4096];
};
CleanupSlot cleanup_slots[kMaxJobs];

int ArmCleanup(const std::string& path) {
  if (path.size() >= sizeof(CleanupSlot::path)) return -1;
  for (int i = 0; i < static_cast<int>(kMaxJobs); ++i) {
    CleanupSlot& slot = cleanup_slots[i];
    bool expected = false;
    if (!slot.taken.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.armed.store(true);
    return i;
  }
  return -1;
}

void DisarmCleanup(int slot) {
  if (slot < 0) return;
  cleanup_slots[slot].armed.store(false);
  cleanup_slots[slot].taken.store(false);
}

extern "C" void RemoveTemporaryFilesAndExit(int signal_number) {
  for (CleanupSlot& slot : cleanup_slots) {
    if (slot.armed.load()) ::unlink(slot.path);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::atomic<unsigned> temporary_files_made{0};

}  // namespace

InputFile::InputFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | kOpenFlags)) {
  if (fd_ < 0) throw FileError("cannot read: " + SystemReason(errno));
}

InputFile::~InputFile() {
  ::close(fd_);
}

std::size_t InputFile::Read(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const auto got = ReadSome(fd_, buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError("cannot read: " + SystemReason(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

bool InputFile::IsSameFileAs(const std::string& path) const {
#ifdef _WIN32
  const HANDLE other =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION mine, theirs;
  const bool same =
      GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), &mine) &&
      GetFileInformationByHandle(other, &theirs) &&
      mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
      mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
  CloseHandle(other);
  return same;
#else
  struct stat mine, theirs;
  return ::fstat(fd_, &mine) == 0 && ::stat(path.c_str(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
#endif
}

FileTimes InputFile::Times() const {
#ifdef _WIN32
  FILETIME accessed, modified;
  if (!GetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), nullptr, &accessed, &modified)) {
    throw FileError("cannot read its times: " + SystemReason(ErrnoFor(GetLastError())));
  }
  const auto ticks = [](FILETIME t) {
    return std::uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime;
  };
  return {ticks(accessed), ticks(modified)};
#else
  struct stat info;
  if (::fstat(fd_, &info) != 0) throw FileError("cannot read its times: " + SystemReason(errno));
  return {info.st_atim, info.st_mtim};
#endif
}

ReplacingOutputFile::ReplacingOutputFile(std::string path) : path_(std::move(path)) {
  // A name of our own beside the output, so that the rename stays within one file system.
  std::string hidden_prefix = ".";
  hidden_prefix += FileNameOf(path_);
  hidden_prefix += '.';
  hidden_prefix += std::to_string(CurrentProcessId());
  hidden_prefix += '-';
  // Armed before the file exists, so that no interrupt finds it there unarmed. An interrupt just
  // after a name was found taken removes that file, which can only be a leftover of an earlier
  // process with our process id.
  int error = 0;
  do {
    temp_path_ =
        SiblingPath(path_, hidden_prefix + std::to_string(temporary_files_made++) + ".tmp");
    cleanup_slot_ = ArmCleanup(temp_path_);
    fd_ = CreateNewFile(temp_path_);
    error = errno;
    if (fd_ < 0) DisarmCleanup(cleanup_slot_);
  } while (fd_ < 0 && error == EEXIST);
  if (fd_ < 0) throw FileError("cannot write " + QuotedPath(path_) + ": " + SystemReason(error));
}

ReplacingOutputFile::~ReplacingOutputFile() {
  if (fd_ >= 0) Discard();
}

void ReplacingOutputFile::Write(std::span<const std::uint8_t> bytes) {
  try {
    WriteAll(fd_, bytes, QuotedPath(path_));
  } catch (const FileError&) {
    Discard();
    throw;
  }
}

void ReplacingOutputFile::SetTimes(const FileTimes& times) {
#ifdef _WIN32
  const auto filetime = [](std::uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  };
  const FILETIME accessed = filetime(times.accessed), modified = filetime(times.modified);
  const bool set =
      SetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), nullptr, &accessed, &modified);
  const int error = set ? 0 : ErrnoFor(GetLastError());
#else
  const std::timespec both[2] = {times.accessed, times.modified};
  const bool set = ::futimens(fd_, both) == 0;
  const int error = errno;
#endif
  if (!set) {
    Discard();
    throw FileError("cannot set the times of " + QuotedPath(path_) + ": " + SystemReason(error));
  }
}

void ReplacingOutputFile::Commit() {
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!closed || !ReplaceFile(temp_path_, path_)) {
    const int error = errno;
    ::unlink(temp_path_.c_str());
    DisarmCleanup(cleanup_slot_);
    throw FileError("cannot write " + QuotedPath(path_) + ": " + SystemReason(error));
  }
  DisarmCleanup(cleanup_slot_);
}

void ReplacingOutputFile::Discard() {
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_path_.c_str());
  DisarmCleanup(cleanup_slot_);
}

StandardOutput::StandardOutput() {
#ifdef _WIN32
  _setmode(1, _O_BINARY);
#endif
}

void StandardOutput::Write(std::span<const std::uint8_t> bytes) {
  WriteAll(1, bytes, "standard output");
}

bool PathExists(const std::string& path) {
#ifdef _WIN32
  struct _stat info;
  return _stat(path.c_str(), &info) == 0;
#else
  struct stat info;  // lstat: a link counts as taken even when it leads nowhere
  return ::lstat(path.c_str(), &info) == 0;
#endif
}

PathKind KindOfPath(const std::string& path) {
#ifdef _WIN32
  struct _stat info;
  if (_stat(path.c_str(), &info) != 0) return PathKind::kMissing;
  return (info.st_mode & _S_IFDIR) != 0 ? PathKind::kFolder : PathKind::kOther;
#else
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return PathKind::kMissing;
  return S_ISDIR(info.st_mode) ? PathKind::kFolder : PathKind::kOther;
#endif
}

void MakeFolders(const std::string& path) {
  if (path.empty() || KindOfPath(path) == PathKind::kFolder) return;
#ifdef _WIN32
  const auto make = [&] { return _mkdir(path.c_str()) == 0; };
#else
  const auto make = [&] { return ::mkdir(path.c_str(), 0777) == 0; };
#endif
  if (make()) return;
  if (errno == ENOENT) {
    MakeFolders(FolderOf(path));
    if (make()) return;
  }
  const int error = errno;
  // Another conversion may have made it meanwhile.
  if (error == EEXIST && KindOfPath(path) == PathKind::kFolder) return;
  throw FileError("cannot make the folder " + QuotedPath(path) + ": " + SystemReason(error));
}

std::vector<FolderEntry> ListFolder(const std::string& path) {
  std::vector<FolderEntry> entries;
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(JoinPath(path, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    throw FileError("cannot read the folder: " + SystemReason(ErrnoFor(GetLastError())));
  }
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const DWORD attributes = found.dwFileAttributes;
    // A reparse point that is a folder is a link or a junction: not followed.
    const FolderEntry::Kind kind =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0       ? FolderEntry::Kind::kFile
        : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FolderEntry::Kind::kOther
                                                           : FolderEntry::Kind::kFolder;
    entries.push_back({name, kind});
  } while (FindNextFileA(search, &found));
  FindClose(search);
#else
  DIR* const folder = ::opendir(path.c_str());
  if (folder == nullptr) throw FileError("cannot read the folder: " + SystemReason(errno));
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string entry_path = JoinPath(path, name);
    struct stat info;
    FolderEntry::Kind kind = FolderEntry::Kind::kOther;
    if (::lstat(entry_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      kind = FolderEntry::Kind::kFolder;
    } else if (::stat(entry_path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      kind = FolderEntry::Kind::kFile;
    }
    entries.push_back({name, kind});
  }
  ::closedir(folder);
#endif
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

bool StandardOutputIsTerminal() {
  return ::isatty(1) != 0;
}
bool StandardErrorIsTerminal() {
  return ::isatty(2) != 0;
}

void InstallInterruptCleanup() {
  std::signal(SIGINT, RemoveTemporaryFilesAndExit);
  std::signal(SIGTERM, RemoveTemporaryFilesAndExit);
#ifdef SIGHUP
  std::signal(SIGHUP, RemoveTemporaryFilesAndExit);  // the terminal went away
#endif
}

}  // namespace rbm2bmp
