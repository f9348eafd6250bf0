#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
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
bool MoveFile(const std::string& from, const std::string& to, DWORD flags) {
  if (MoveFileExA(from.c_str(), to.c_str(), flags)) return true;
  errno = ErrnoFor(GetLastError());
  return false;
}
bool ReplaceFile(const std::string& from, const std::string& to) {
  return MoveFile(from, to, MOVEFILE_REPLACE_EXISTING);
}
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
  return MoveFile(from, to, 0);  // fails with EEXIST when `to` is taken
}
int CreateAnonymousFile(const std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}
bool LinkAnonymousFile(int, const std::string&) {
  errno = EOPNOTSUPP;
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
// Fails with EEXIST when `to` is taken, however late it was taken.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot rename so: a second link, made only where no file is.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}
// A file without a name in `folder`, or -1 with errno EOPNOTSUPP when it could not be given one
// (no /proc to link it from) or the kernel or the file system cannot make such files.
int CreateAnonymousFile(const std::string& folder) {
  if (::access("/proc/self/fd", F_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | kOpenFlags, 0666);
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;  // an older kernel
  return fd;
}
// Gives the file of `fd` the name `path`; fails with EEXIST when `path` is taken.
bool LinkAnonymousFile(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}
#endif

// Starts writing bytes just written from the page cache to the disk, without waiting for them.
// Renaming a file over another writes the new one out first on ext4 (so that a crash leaves one
// of the two whole), which for a BMP file of tens of megabytes takes about as long as writing it
// did; started block by block on the writing thread, that work overlaps the decoding.
void StartWritingOut([[maybe_unused]] int fd, [[maybe_unused]] std::uint64_t offset,
                     [[maybe_unused]] std::size_t size) {
#ifdef __linux__
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
#endif
}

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

// Which file a descriptor or path names: its volume and its number there.
struct FileId {
  std::uint64_t volume;
  std::uint64_t index;
  bool operator==(const FileId&) const = default;
};
#ifdef _WIN32
std::optional<FileId> IdOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}
std::optional<FileId> IdOf(int fd) {
  return IdOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}
std::optional<FileId> IdOf(const std::string& path) {
  const HANDLE file =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileId> id = IdOfHandle(file);
  CloseHandle(file);
  return id;
}
#else
std::optional<FileId> IdOf(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}
std::optional<FileId> IdOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}
#endif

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
  const std::optional<FileId> mine = IdOf(fd_);
  return mine && mine == IdOf(path);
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

OutputFile::OutputFile(std::string path, IfTaken if_taken)
    : path_(std::move(path)),
      if_taken_(if_taken),
      replaces_a_file_(if_taken == IfTaken::kReplace && PathExists(path_)) {
  const std::string folder = SiblingPath(path_, "");
  fd_ = CreateAnonymousFile(folder.empty() ? "." : folder);
  anonymous_ = fd_ >= 0;
  if (fd_ < 0 && errno != EOPNOTSUPP) Fail(errno);
  if (fd_ < 0) {
    const int error = NameTemporarily([this](const std::string& temp_path) {
      fd_ = CreateNewFile(temp_path);
      return fd_ >= 0;
    });
    if (error != 0) Fail(error);
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) Discard();
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  try {
    WriteAll(fd_, bytes, QuotedPath(path_));
  } catch (const FileError&) {
    Discard();
    throw;
  }
  if (replaces_a_file_) StartWritingOut(fd_, written_, bytes.size());
  written_ += bytes.size();
}

void OutputFile::SetTimes(const FileTimes& times) {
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

bool OutputFile::Commit() {
  if (!anonymous_) return MoveNamed();
  if (if_taken_ == IfTaken::kReplace) {
    // A file can only be renamed over another once it has a name.
    const int error = NameTemporarily(
        [this](const std::string& temp_path) { return LinkAnonymousFile(fd_, temp_path); });
    if (error != 0) {
      Discard();
      Fail(error);
    }
    anonymous_ = false;
    return MoveNamed();
  }
  if (!LinkAnonymousFile(fd_, path_)) {
    const int error = errno;
    Discard();
    if (error == EEXIST) return false;
    Fail(error);
  }
  const bool closed = ::close(fd_) == 0;
  const int error = errno;
  fd_ = -1;
  if (!closed) {
    ::unlink(path_.c_str());
    Fail(error);
  }
  return true;
}

// Tries `create` on new temporary names beside the output until one is free, and keeps that
// name in temp_path_. Each name is armed for cleanup before the file exists, so that no interrupt
// finds it there unarmed; an interrupt just after a name was found taken removes that file, which
// can only be a leftover of an earlier process with our process id. Returns 0, or the errno of
// the failure.
template <typename Create>
int OutputFile::NameTemporarily(Create create) {
  const std::string prefix = ".rbm2bmp-" + std::to_string(CurrentProcessId()) + "-";
  for (;;) {
    temp_path_ = SiblingPath(path_, prefix + std::to_string(temporary_files_made++) + ".tmp");
    cleanup_slot_ = ArmCleanup(temp_path_);
    if (create(temp_path_)) return 0;
    const int error = errno;
    DisarmCleanup(cleanup_slot_);
    cleanup_slot_ = -1;
    temp_path_.clear();
    if (error != EEXIST) return error;
  }
}

// Closes the file under its temporary name and moves it to the final path.
bool OutputFile::MoveNamed() {
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  const bool moved =
      closed && (if_taken_ == IfTaken::kReplace ? ReplaceFile(temp_path_, path_)
                                                : MoveWithoutReplacing(temp_path_, path_));
  const int error = errno;
  if (!moved) ::unlink(temp_path_.c_str());
  DisarmCleanup(cleanup_slot_);
  if (moved) return true;
  if (closed && error == EEXIST && if_taken_ == IfTaken::kKeep) return false;
  Fail(error);
}

void OutputFile::Discard() {
  ::close(fd_);
  fd_ = -1;
  if (!anonymous_) ::unlink(temp_path_.c_str());
  DisarmCleanup(cleanup_slot_);
}

void OutputFile::Fail(int error) {
  throw FileError("cannot write " + QuotedPath(path_) + ": " + SystemReason(error));
}

StandardOutput::StandardOutput() {
#ifdef _WIN32
  _setmode(1, _O_BINARY);
#endif
}

void StandardOutput::Write(std::span<const std::uint8_t> bytes) {
  WriteAll(1, bytes, "standard output");
}

bool FillClosedStandardDescriptors() {
#ifndef _WIN32  // the C runtime keeps 0, 1 and 2 for the standard streams there
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Open the other way round, so that writing to a closed standard output still fails.
    if (::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) return false;
  }
#endif
  return true;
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

bool AreSameFile(const std::string& a, const std::string& b) {
  const std::optional<FileId> id = IdOf(a);
  return id && id == IdOf(b);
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
#ifdef _WIN32
  std::signal(SIGINT, RemoveTemporaryFilesAndExit);
  std::signal(SIGTERM, RemoveTemporaryFilesAndExit);
#else
  // The signals that end a process and that users, terminals, pipes and scripts send.
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2}) {
    // One that the parent ignored stays ignored: nohup and a shell's background jobs rely on it.
    struct sigaction action {};
    if (::sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action.sa_handler = RemoveTemporaryFilesAndExit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);  // a file beyond the size limit then fails as on a full disk
#endif
}

}  // namespace rbm2bmp
