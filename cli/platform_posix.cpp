// platform_posix.cpp - platform.h on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <libintl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform.h"

namespace rbm2bmp::platform {
namespace {

// A path as a folder's descriptor and a name relative to it, for the *at calls. A path that the
// system takes in one piece (shorter than PATH_MAX) stays as it is, relative to the current
// folder; a longer one is followed a piece at a time, each shorter than PATH_MAX and ending at
// a separator, and the rest is the name.
class At {
 public:
  explicit At(const std::string& path) : name_(path) {
    if (path.size() < PATH_MAX) return;
    std::size_t start = 0;
    if (path.starts_with('/')) {
      folder_ = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      start = 1;
    }
    while (folder_ != -1 && path.size() - start >= PATH_MAX) {
      const std::size_t end = path.rfind('/', start + PATH_MAX - 2);
      if (end == std::string::npos || end < start) {
        folder_ = -1;
        errno = ENAMETOOLONG;  // a single name longer than any file system takes
        break;
      }
      const std::string piece = path.substr(start, end - start);
      const int below =
          ::openat(folder_, piece.empty() ? "." : piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      Release();
      folder_ = below;
      start = end + 1;
    }
    name_ = path.substr(start);
    if (name_.empty()) name_ = ".";
  }
  ~At() { Release(); }
  At(const At&) = delete;
  At& operator=(const At&) = delete;

  bool Found() const { return folder_ != -1; }  // false: errno says why a piece is not there
  int folder() const { return folder_; }
  const char* name() const { return name_.c_str(); }

 private:
  void Release() {
    if (folder_ >= 0) ::close(folder_);
  }
  int folder_ = AT_FDCWD;
  std::string name_;
};

// The signals that end a process and that users, terminals, pipes and scripts send.
constexpr int kTerminationSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                       SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

}  // namespace

const rbm::PathSyntax& SystemPaths() {
  return rbm::kPosixPaths;
}

std::string Normalized(std::string path) {
  return path;
}

std::string SystemToUtf8(const std::string& text) {
  return text;
}

void UseTheUsersLanguage(const char* domain) {
  // Messages and the characters they are written in only: numbers and names stay as they are.
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  char program[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return;
  std::string folder(program, static_cast<std::size_t>(length));
  folder.erase(folder.rfind('/') + 1);
  ::bindtextdomain(domain, (folder + RBM2BMP_LOCALE_DIR_FROM_PROGRAM).c_str());
}

const char* Translated(const char* domain, const char* english) {
  return ::dgettext(domain, english);
}

// The shell expands wildcards; * and ? are characters of a name like any other.
bool IsUnmatchedWildcard(const std::string&) {
  return false;
}

int OpenForReading(const std::string& path) {
  const At at(path);
  return at.Found() ? ::openat(at.folder(), at.name(), O_RDONLY | O_CLOEXEC) : -1;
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

std::optional<std::uint64_t> AvailableMemory() {
  std::FILE* const meminfo = std::fopen("/proc/meminfo", "re");
  if (meminfo == nullptr) return std::nullopt;
  std::optional<std::uint64_t> available;
  char line[256];
  unsigned long long kibibytes = 0;
  while (!available && std::fgets(line, sizeof line, meminfo) != nullptr) {
    if (std::sscanf(line, "MemAvailable: %llu kB", &kibibytes) == 1) available = kibibytes * 1024;
  }
  std::fclose(meminfo);
  return available;
}

std::uint8_t* AllocateLarge(std::size_t bytes) {
  constexpr std::size_t kHugePage = kLargeSlackBytes;  // 2 MiB on x86-64 and arm64
  if (bytes > SIZE_MAX - kHugePage) return nullptr;
  const std::size_t rounded = (bytes / kHugePage + 1) * kHugePage;  // never 0
  void* const memory = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
  if (memory != nullptr) ::madvise(memory, rounded, MADV_HUGEPAGE);  // only advice: may fail
#endif
  return static_cast<std::uint8_t*>(memory);
}

void FreeLarge(std::uint8_t* memory) {
  std::free(memory);
}

std::optional<std::uint64_t> SizeOfRegularFile(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::size_t DescriptorsLeft() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  std::size_t open = 0;
  if (DIR* const listing = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(listing)) open += entry->d_name[0] != '.';
    ::closedir(listing);
    --open;  // the listing's own
  } else {
    for (int fd = 0; fd < 64; ++fd) open += ::fcntl(fd, F_GETFD) != -1;  // rarely more at start
  }
  return limit.rlim_cur > open ? static_cast<std::size_t>(limit.rlim_cur) - open : 0;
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
    std::timespec converted{};
    converted.tv_sec = static_cast<std::time_t>(t.seconds);
    converted.tv_nsec = static_cast<long>(t.nanoseconds);
    return converted;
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
  const At at(path);
  struct stat info;
  if (!at.Found() || ::fstatat(at.folder(), at.name(), &info, 0) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

int CurrentProcessId() {
  return static_cast<int>(::getpid());
}

bool PathExists(const std::string& path) {
  const At at(path);
  struct stat info;
  return at.Found() && ::fstatat(at.folder(), at.name(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

PathKind KindOfPath(const std::string& path) {
  const At at(path);
  struct stat info;
  if (!at.Found() || ::fstatat(at.folder(), at.name(), &info, 0) != 0) return PathKind::kMissing;
  return S_ISDIR(info.st_mode) ? PathKind::kFolder : PathKind::kOther;
}

bool MakeFolder(const std::string& path) {
  const At at(path);
  return at.Found() && ::mkdirat(at.folder(), at.name(), 0777) == 0;
}

// Each entry is examined relative to the folder, so that neither the length of its path nor a
// rename of a folder above it while the listing runs matters.
std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path) {
  const At at(path);
  const int fd =
      at.Found() ? ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0) return std::nullopt;
  DIR* const folder = ::fdopendir(fd);
  if (folder == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<FolderEntry> entries;
  while (const dirent* entry = ::readdir(folder)) {
    const char* const name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    FolderEntry& listed = entries.emplace_back(FolderEntry{name, FolderEntry::Kind::kOther});
    struct stat info;
    if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      listed = {name, FolderEntry::Kind::kUnexamined, errno};
    } else if (S_ISDIR(info.st_mode)) {
      listed.kind = FolderEntry::Kind::kFolder;
    } else if (S_ISREG(info.st_mode)) {
      listed.kind = FolderEntry::Kind::kFile;
    } else if (S_ISLNK(info.st_mode)) {
      if (::fstatat(fd, name, &info, 0) != 0) {
        listed = {name, FolderEntry::Kind::kBrokenLink, errno};
      } else if (S_ISREG(info.st_mode)) {
        listed.kind = FolderEntry::Kind::kFile;
      }
    }
  }
  ::closedir(folder);
  return entries;
}

Folder::Folder(const std::string& path) {
  const At at(path.empty() ? "." : path);
  if (at.Found()) fd_ = ::openat(at.folder(), at.name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

bool Folder::IsOpen() const {
  return fd_ >= 0;
}

int Folder::CreateNewFile(const std::string& name) const {
  const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);  // a file no one else has open yet
  return fd;
}

Timestamp Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {now.tv_sec, now.tv_nsec};
}

bool Folder::RemoveIfAbandoned(const std::string& name, Timestamp changed_before) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened, named;
  // Still the file of that name once it is locked: not one renamed into place meanwhile.
  const bool abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
                         S_ISREG(opened.st_mode) &&
                         (opened.st_ctim.tv_sec < changed_before.seconds ||
                          (opened.st_ctim.tv_sec == changed_before.seconds &&
                           opened.st_ctim.tv_nsec < changed_before.nanoseconds)) &&
                         ::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  const bool removed = abandoned && ::unlinkat(fd_, name.c_str(), 0) == 0;
  ::close(fd);
  return removed;
}

std::vector<std::string> Folder::Names() const {
  std::vector<std::string> names;
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* const listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(listing);
  return names;
}

std::optional<FileId> Folder::Id() const {
  return fd_ >= 0 ? IdOf(fd_) : std::nullopt;
}

int Folder::CreateAnonymousFile() const {
  if (::access("/proc/self/fd", F_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = ::openat(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;  // an older kernel
  return fd;
}

bool Folder::Link(int fd, const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

namespace {

// "/proc/self/fd/N" for `fd`, spelt without the library: the child process of Folder::LinkOver
// may only make system calls.
struct ProcPath {
  explicit ProcPath(int fd) {
    char digits[16];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + fd % 10);
      fd /= 10;
    } while (fd > 0);
    char* end = text + sizeof "/proc/self/fd/" - 1;
    while (count > 0) *end++ = digits[--count];
    *end = '\0';
  }
  char text[32] = "/proc/self/fd/";
};

// Links the file of `fd` into `folder` as `temp_name` and renames it over `name`; 0 or the errno
// value of the failure, after which `temp_name` is gone.
int LinkAndRename(int folder, int fd, const char* temp_name, const char* name) {
  if (::linkat(AT_FDCWD, ProcPath(fd).text, folder, temp_name, AT_SYMLINK_FOLLOW) != 0) {
    return errno;
  }
  if (::renameat(folder, temp_name, folder, name) != 0) {
    const int error = errno;
    ::unlinkat(folder, temp_name, 0);
    return error;
  }
  return 0;
}

// A temporary name linked and not yet renamed, as the watching process is told of it: announced
// with the folder's descriptor before the link, settled without one after the rename.
struct PendingName {
  char temp_name[64];
};

// One PendingName as a message on the socket, with room for one descriptor beside it.
struct PendingNameMessage {
  PendingNameMessage() {
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  PendingNameMessage(const PendingNameMessage&) = delete;
  PendingNameMessage& operator=(const PendingNameMessage&) = delete;

  PendingName name{};
  iovec io{&name, sizeof name};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
};

// The argument that makes rbm2bmp the watching process of another, its socket standard input.
constexpr char kWatchPendingNames[] = "--watch-pending-names-on-standard-input";

// The one watching process of a run that replaces several files: another rbm2bmp, which removes
// the names still pending when this one has ended, however it ended. Without it, the link and the
// rename are made in a process of their own for each replacement (vfork), so that a kill -9 cannot
// come between them; that cost more than the rest of a small file's conversion (on ext4 with a
// journal, 2,000 small files at -j 4 took 1.4-2 times as long). Starting the watching process
// costs more than one such child, though (a 3 MB file replaced: 19.0 against 15.6 ms), so a run's
// first replacement still takes a child, and the second starts the watching process.
class PendingNameWatch {
 public:
  // Tells the watching process of `temp_name` in `folder` before it is linked; false when there
  // is no watching process to tell.
  bool Announce(int folder, const std::string& temp_name) {
    if (first_.exchange(false)) return false;
    PendingNameMessage message;
    if (temp_name.size() >= sizeof message.name.temp_name) return false;
    temp_name.copy(message.name.temp_name, temp_name.size());
    const int socket = Socket();
    if (socket < 0) return false;
    cmsghdr* const header = CMSG_FIRSTHDR(&message.header);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &folder, sizeof folder);
    ssize_t sent;
    while ((sent = ::sendmsg(socket, &message.header, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == static_cast<ssize_t>(sizeof message.name);
  }

  // Tells the watching process that `temp_name`, announced, is gone.
  void Settle(const std::string& temp_name) {
    PendingName name{};
    temp_name.copy(name.temp_name, temp_name.size());
    while (::send(Socket(), &name, sizeof name, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }

 private:
  int Socket() {
    std::call_once(started_, [this] { socket_ = Start(); });
    return socket_;
  }

  // A program started anew rather than a copy of this one (fork), which would share every page
  // of a batch's pictures with this one until it wrote them, copying each.
  static int Start() {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) return -1;
    // It holds nothing of this process's but its socket, not even standard output: whoever reads
    // rbm2bmp's output to its end does not wait for it. It holds off every signal that can be, so
    // that Ctrl+C, which a terminal sends to both, leaves it to do its work.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 1);
    ::posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    char program[] = "rbm2bmp";
    char argument[sizeof kWatchPendingNames];
    std::memcpy(argument, kWatchPendingNames, sizeof argument);
    char* arguments[] = {program, argument, nullptr};
    pid_t child;
    const int error =
        ::posix_spawn(&child, "/proc/self/exe", &actions, &attributes, arguments, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    if (error != 0) {
      ::close(sockets[0]);
      return -1;
    }
    return sockets[0];
  }

  std::atomic<bool> first_ = true;
  std::once_flag started_;
  int socket_ = -1;
};

}  // namespace

std::optional<int> ServeAsHelper(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], kWatchPendingNames) != 0) return std::nullopt;
  // The names announced and not settled, each with its folder's descriptor.
  std::vector<std::pair<int, std::string>> pending;
  for (;;) {
    PendingNameMessage message;
    PendingName& name = message.name;
    const ssize_t got = ::recvmsg(0, &message.header, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof name)) break;  // the other end closed, or no socket
    name.temp_name[sizeof name.temp_name - 1] = '\0';
    const cmsghdr* const header = CMSG_FIRSTHDR(&message.header);
    if (header != nullptr && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len == CMSG_LEN(sizeof(int))) {
      int folder;
      std::memcpy(&folder, CMSG_DATA(header), sizeof folder);
      pending.emplace_back(folder, name.temp_name);
    } else {
      const auto settled = std::find_if(pending.begin(), pending.end(), [&](const auto& entry) {
        return entry.second == name.temp_name;
      });
      if (settled != pending.end()) {
        ::close(settled->first);
        pending.erase(settled);
      }
    }
  }
  for (const auto& [folder, temp_name] : pending) ::unlinkat(folder, temp_name.c_str(), 0);
  return 0;
}

int Folder::LinkOver(int fd, const std::string& temp_name, const std::string& name) const {
  static PendingNameWatch watch;
  if (watch.Announce(fd_, temp_name)) {
    const int error = LinkAndRename(fd_, fd, temp_name.c_str(), name.c_str());
    watch.Settle(temp_name);
    return error;
  }
  // Then the link and the rename are made in a process of their own, which a kill -9 of this one
  // does not stop. It may only make system calls and store their outcome; this one waits.
  volatile int error = 0;
  const pid_t child = ::vfork();
  if (child == 0) {
    error = LinkAndRename(fd_, fd, temp_name.c_str(), name.c_str());
    ::_exit(0);
  }
  if (child < 0) return errno;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return error;
}

std::optional<std::uint64_t> Folder::SizeIfOnlyName(const std::string& name) const {
  struct stat info;
  if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
      info.st_nlink != 1) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

void Folder::ForgetCachedPages(const std::string& name) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  ::close(fd);
}

int Folder::Hold(const std::string& name) const {
  return ::openat(fd_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

bool Folder::RenameOver(const std::string& from, const std::string& to) const {
  return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

bool Folder::RenameWithoutReplacing(const std::string& from, const std::string& to) const {
  if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot rename so: a second link, made only where no file is.
  if (::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) != 0) return false;
  ::unlinkat(fd_, from.c_str(), 0);
  return true;
}

bool Folder::Remove(const char* name) const {
  return ::unlinkat(fd_, name, 0) == 0;
}

void HandleTerminationSignals(void (*handler)(int)) {
  for (const int signal_number : kTerminationSignals) {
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

void SleepBriefly() {
  const timespec millisecond{0, 1'000'000};
  ::nanosleep(&millisecond, nullptr);
}

namespace {

sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kTerminationSignals) sigaddset(&signals, signal_number);
  return signals;
}

}  // namespace

TerminationSignalsHeld::TerminationSignalsHeld() {
  static_assert(sizeof(sigset_t) <= sizeof saved_);
  const sigset_t signals = TerminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, reinterpret_cast<sigset_t*>(saved_));
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

}  // namespace rbm2bmp::platform
