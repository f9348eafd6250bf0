// platform_posix.cpp - platform.h on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "platform.h"

namespace rbm2bmp::platform {

const rbm::PathSyntax& SystemPaths() {
  return rbm::kPosixPaths;
}

std::string Normalized(std::string path) {
  return path;
}

std::string SystemToUtf8(const std::string& text) {
  return text;
}

// The shell expands wildcards; * and ? are characters of a name like any other.
bool IsUnmatchedWildcard(const std::string&) {
  return false;
}

int OpenForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int CreateNewFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int CreateAnonymousFile(const std::string& folder) {
  if (::access("/proc/self/fd", F_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;  // an older kernel
  return fd;
}

bool LinkAnonymousFile(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::ptrdiff_t ReadSome(int fd, std::uint8_t* data, std::size_t size) {
  return ::read(fd, data, size);
}

std::ptrdiff_t WriteSome(int fd, const std::uint8_t* data, std::size_t size) {
  return ::write(fd, data, size);
}

bool Close(int fd) {
  return ::close(fd) == 0;
}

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

void SetBinaryMode(int) {}

bool IsTerminal(int fd) {
  return ::isatty(fd) != 0;
}

bool FillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Open the other way round, so that writing to a closed standard output still fails.
    if (::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) return false;
  }
  return true;
}

std::optional<FileTimes> TimesOf(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileTimes{{info.st_atim.tv_sec, info.st_atim.tv_nsec},
                   {info.st_mtim.tv_sec, info.st_mtim.tv_nsec}};
}

bool SetTimes(int fd, const FileTimes& times) {
  const auto timespec_of = [](Timestamp t) {
    std::timespec spec{};
    spec.tv_sec = static_cast<std::time_t>(t.seconds);
    spec.tv_nsec = static_cast<long>(t.nanoseconds);
    return spec;
  };
  const std::timespec both[2] = {timespec_of(times.accessed), timespec_of(times.modified)};
  return ::futimens(fd, both) == 0;
}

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

bool RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot rename so: a second link, made only where no file is.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool RemoveFile(const char* path) {
  return ::unlink(path) == 0;
}

int CurrentProcessId() {
  return static_cast<int>(::getpid());
}

bool PathExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

PathKind KindOfPath(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return PathKind::kMissing;
  return S_ISDIR(info.st_mode) ? PathKind::kFolder : PathKind::kOther;
}

bool MakeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0;
}

std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path) {
  DIR* const folder = ::opendir(path.c_str());
  if (folder == nullptr) return std::nullopt;
  std::vector<FolderEntry> entries;
  const std::string prefix = path.empty() || path.ends_with('/') ? path : path + '/';
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string entry_path = prefix + name;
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
  return entries;
}

void HandleTerminationSignals(void (*handler)(int)) {
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2}) {
    struct sigaction action {};
    if (::sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

void EndAsSignalled(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace rbm2bmp::platform
