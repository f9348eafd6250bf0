// platform_windows.cpp - platform.h on Windows, through the C runtime's descriptors and the
// ANSI (...A) functions, so that names are the process code page's bytes as on the command line.
// rbm2bmp.manifest makes that code page UTF-8 where Windows can (Windows 10 1903 on), so that any
// name works; earlier versions keep the system's code page (932 on Japanese systems).
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform.h"

// The C runtime expands the wildcards * and ? in the arguments before main, as Windows programs
// do (cmd and PowerShell leave that to the program); an argument that matches nothing stays.
extern "C" {
int _dowildcard = -1;
}

namespace rbm2bmp::platform {
namespace {

// With the process code page UTF-8, the names in messages are UTF-8: a console shows them right
// once its output code page is UTF-8 as well, which it is while the program runs (Windows 10,
// where that code page is there, shows it well). The console's own code page comes back at exit;
// after Ctrl+C the console stays at UTF-8.
class ConsoleOutputInUtf8 {
 public:
  ConsoleOutputInUtf8() {
    if (GetACP() != CP_UTF8) return;
    const UINT current = GetConsoleOutputCP();  // 0: no console
    if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) restore_ = current;
  }
  ~ConsoleOutputInUtf8() {
    if (restore_ != 0) SetConsoleOutputCP(restore_);
  }
  ConsoleOutputInUtf8(const ConsoleOutputInUtf8&) = delete;
  ConsoleOutputInUtf8& operator=(const ConsoleOutputInUtf8&) = delete;

 private:
  UINT restore_ = 0;
};
const ConsoleOutputInUtf8 console_output_in_utf8;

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

// Sets errno from the thread's last error and returns `failed`.
template <typename T>
T FailWithLastError(T failed) {
  errno = ErrnoFor(GetLastError());
  return failed;
}

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool IsSystemLeadByte(unsigned char byte) {
  return IsDBCSLeadByte(byte) != 0;
}
constexpr rbm::PathSyntax kSystemPaths{'\\', ':', &IsSystemLeadByte};

std::optional<FileId> IdOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

constexpr std::int64_t kTicksPerSecond = 10'000'000;  // a FILETIME counts 100 ns ticks

Timestamp TimestampOf(FILETIME time) {
  const auto ticks =
      static_cast<std::int64_t>(std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime);
  return {ticks / kTicksPerSecond, ticks % kTicksPerSecond * 100};
}

FILETIME FiletimeOf(Timestamp time) {
  const auto ticks =
      static_cast<std::uint64_t>(time.seconds * kTicksPerSecond + time.nanoseconds / 100);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool MoveWithFlags(const std::string& from, const std::string& to, DWORD flags) {
  return MoveFileExA(from.c_str(), to.c_str(), flags) || FailWithLastError(false);
}

}  // namespace

const rbm::PathSyntax& SystemPaths() {
  return kSystemPaths;
}

// Windows takes '/' for '\' too. No code page has 0x2F as the second byte of a character, so
// every '/' byte is one.
std::string Normalized(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string SystemToUtf8(const std::string& text) {
  const int size = static_cast<int>(text.size());
  const int wide_size =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide_size <= 0) return text;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wide_size);
  const int utf8_size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, utf8.data(), utf8_size, nullptr, nullptr);
  return utf8;
}

// rbm2bmp.exe speaks English: Debian has no gettext for MinGW-w64.
void UseTheUsersLanguage(const char*) {}

const char* Translated(const char*, const char* english) {
  return english;
}

// No Windows file name holds * or ?: such an argument is a wildcard the C runtime found nothing
// for.
bool IsUnmatchedWildcard(const std::string& argument) {
  return argument.find_first_of("*?") != std::string::npos;
}

int OpenForReading(const std::string& path) {
  return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

std::ptrdiff_t ReadSome(int fd, std::uint8_t* data, std::size_t size) {
  return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)));
}

// WriteFile itself rather than _write: a write that a full disk cuts short succeeds with fewer
// bytes, which _write reports as a failure with the thread's last error code, left over from
// some earlier call (0 on a fresh thread, which becomes "Invalid argument"). Writing the rest
// instead gets the true error from the system.
std::ptrdiff_t WriteSome(int fd, const std::uint8_t* data, std::size_t size) {
  DWORD written = 0;
  if (!WriteFile(HandleOf(fd), data, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)),
                 &written, nullptr)) {
    return FailWithLastError(-1);
  }
  if (written == 0) errno = ENOSPC;  // nothing taken, and no reason given
  return static_cast<std::ptrdiff_t>(written);
}

bool Close(int fd) {
  return _close(fd) == 0;
}

void StartWritingOut(int, std::uint64_t, std::size_t) {}

void SetBinaryMode(int fd) {
  _setmode(fd, _O_BINARY);
}

bool IsTerminal(int fd) {
  return _isatty(fd) != 0;
}

std::optional<std::uint64_t> AvailableMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status.ullAvailPhys;
}

std::uint8_t* AllocateLarge(std::size_t bytes) {
  return new (std::nothrow) std::uint8_t[bytes];
}

void FreeLarge(std::uint8_t* memory) {
  delete[] memory;
}

std::optional<std::uint64_t> SizeOfRegularFile(int fd) {
  const HANDLE file = HandleOf(fd);
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// The C runtime takes thousands of descriptors, and files opened by handle need none.
std::size_t DescriptorsLeft() {
  return SIZE_MAX;
}

// The C runtime keeps 0, 1 and 2 for the standard streams, open or not.
bool FillClosedStandardDescriptors() {
  return true;
}

std::optional<FileTimes> TimesOf(int fd) {
  FILETIME accessed, modified;
  if (!GetFileTime(HandleOf(fd), nullptr, &accessed, &modified)) {
    return FailWithLastError(std::optional<FileTimes>());
  }
  return FileTimes{TimestampOf(accessed), TimestampOf(modified)};
}

bool SetTimes(int fd, const FileTimes& times) {
  const FILETIME accessed = FiletimeOf(times.accessed), modified = FiletimeOf(times.modified);
  return SetFileTime(HandleOf(fd), nullptr, &accessed, &modified) || FailWithLastError(false);
}

std::optional<FileId> IdOf(int fd) {
  return IdOfHandle(HandleOf(fd));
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

int CurrentProcessId() {
  return _getpid();
}

bool PathExists(const std::string& path) {
  struct _stat info;
  return _stat(path.c_str(), &info) == 0;
}

PathKind KindOfPath(const std::string& path) {
  struct _stat info;
  if (_stat(path.c_str(), &info) != 0) return PathKind::kMissing;
  return (info.st_mode & _S_IFDIR) != 0 ? PathKind::kFolder : PathKind::kOther;
}

bool MakeFolder(const std::string& path) {
  return _mkdir(path.c_str()) == 0;
}

Folder::Folder(const std::string& path) : path_(path) {
  if (!path_.empty() && !rbm::FileNamePart(Normalized(path_), kSystemPaths).empty()) {
    path_ += '\\';
  }
}

Folder::~Folder() = default;

bool Folder::IsOpen() const {
  return true;  // a missing folder shows when a file is made in it
}

// CreateFileA rather than _open, which cannot ask for FILE_SHARE_DELETE.
int Folder::CreateNewFile(const std::string& name) const {
  const HANDLE file = CreateFileA((path_ + name).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailWithLastError(-1);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
}

// A file in use cannot be told from one left by a process that died, other than by trying to
// delete it, which would succeed on a file shared for deletion: nothing is removed.
Timestamp Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return TimestampOf(now);
}

bool Folder::RemoveIfAbandoned(const std::string&, Timestamp) const {
  return false;
}

std::vector<std::string> Folder::Names() const {
  return {};
}

std::optional<FileId> Folder::Id() const {
  return IdOf(path_.empty() ? "." : path_);
}

int Folder::CreateAnonymousFile() const {
  errno = EOPNOTSUPP;
  return -1;
}

bool Folder::Link(int, const std::string&) const {
  errno = EOPNOTSUPP;
  return false;
}

std::optional<int> ServeAsHelper(int, char**) {
  return std::nullopt;
}

int Folder::LinkOver(int, const std::string&, const std::string&) const {
  return EOPNOTSUPP;
}

std::optional<std::uint64_t> Folder::SizeIfOnlyName(const std::string&) const {
  return std::nullopt;
}

void Folder::ForgetCachedPages(const std::string&) const {}

int Folder::Hold(const std::string&) const {
  return -1;
}

bool Folder::RenameOver(const std::string& from, const std::string& to) const {
  return MoveWithFlags(path_ + from, path_ + to, MOVEFILE_REPLACE_EXISTING);
}

bool Folder::RenameWithoutReplacing(const std::string& from, const std::string& to) const {
  return MoveWithFlags(path_ + from, path_ + to, 0);
}

// The whole path is put together in a buffer of its own: a signal handler may not allocate.
bool Folder::Remove(const char* name) const {
  char path[MAX_PATH * 2];
  const std::size_t folder_length = path_.size(), name_length = std::strlen(name);
  if (folder_length + name_length >= sizeof path) return false;
  std::memcpy(path, path_.c_str(), folder_length);
  std::memcpy(path + folder_length, name, name_length + 1);
  return _unlink(path) == 0;
}

std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path) {
  // "C:" and "dir\\" end in a separator already; a name whose last character's second byte is
  // 0x5C does not.
  const bool ends_in_separator = rbm::FileNamePart(Normalized(path), kSystemPaths).empty();
  const std::string pattern = path + (ends_in_separator ? "*" : "\\*");
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return FailWithLastError(std::nullopt);
  std::vector<FolderEntry> entries;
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
  return entries;
}

void HandleTerminationSignals(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

void EndAsSignalled(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void SleepBriefly() {
  Sleep(1);
}

// The C runtime runs a handler for Ctrl+C on a thread of its own.
TerminationSignalsHeld::TerminationSignalsHeld() = default;
TerminationSignalsHeld::~TerminationSignalsHeld() = default;

}  // namespace rbm2bmp::platform
