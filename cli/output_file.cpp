#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "file_error.h"
#include "messages.h"
#include "options.h"
#include "paths.h"

namespace rbm2bmp {
namespace {

// The temporary files that an interrupt must remove: one slot per output being written, since
// at most kMaxJobs are written at once. A signal handler may only look at lock-free atomics and
// call async-signal-safe functions such as unlink, so each name sits in a fixed buffer, beside
// the folder it is in.
struct CleanupSlot {
  std::atomic<bool> taken{false};
  std::atomic<bool> armed{false};  // folder and name hold a file to remove
  const platform::Folder* folder = nullptr;
  char name[64];
};
CleanupSlot cleanup_slots[kMaxJobs];

int ArmCleanup(const platform::Folder& folder, const std::string& name) {
  if (name.size() >= sizeof(CleanupSlot::name)) return -1;
  for (int i = 0; i < static_cast<int>(kMaxJobs); ++i) {
    CleanupSlot& slot = cleanup_slots[i];
    bool expected = false;
    if (!slot.taken.compare_exchange_strong(expected, true)) continue;
    slot.folder = &folder;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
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

// Once a termination signal has come, no file gets a name any more. A thread names files only
// inside a NamingGate, which holds the signals off that thread, so that the handler never runs
// in the middle of one and, on whichever thread it runs, can wait for the gates that are open.
std::atomic<bool> interrupted{false};
std::atomic<int> open_gates{0};

class NamingGate {
 public:
  NamingGate() { open_gates.fetch_add(1); }
  ~NamingGate() { open_gates.fetch_sub(1); }
  NamingGate(const NamingGate&) = delete;
  NamingGate& operator=(const NamingGate&) = delete;

  // False once the process is being interrupted: the file must then stay without a new name.
  // Asked after the gate is counted, so that the handler either waits for this gate or this
  // gate sees that it came.
  bool MayName() const { return !interrupted.load(); }

 private:
  platform::TerminationSignalsHeld held_;  // first: no handler on this thread while it is open
};

constexpr int kLongestWaitForRenames = 2000;  // milliseconds; a rename takes microseconds

extern "C" void RemoveTemporaryFilesAndExit(int signal_number) {
  interrupted.store(true);
  for (int waited = 0; open_gates.load() > 0 && waited < kLongestWaitForRenames; ++waited) {
    platform::SleepBriefly();
  }
  for (CleanupSlot& slot : cleanup_slots) {
    if (slot.armed.load()) slot.folder->Remove(slot.name);
  }
  platform::EndAsSignalled(signal_number);
}

std::atomic<unsigned> temporary_files_made{0};

constexpr std::string_view kTemporaryPrefix = ".rbm2bmp-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// A short name of a hidden file beside the output, of this process alone.
std::string NextTemporaryName() {
  return std::string(kTemporaryPrefix) + std::to_string(platform::CurrentProcessId()) + "-" +
         std::to_string(temporary_files_made++) + std::string(kTemporarySuffix);
}

// Whether `name` is spelt as NextTemporaryName spells names: .rbm2bmp-PID-N.tmp.
bool IsTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  name = name.substr(kTemporaryPrefix.size(),
                     name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  const std::size_t dash = name.find('-');
  const auto digits = [](std::string_view part) {
    return !part.empty() &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dash != name.npos && digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

const platform::Timestamp run_started = platform::Now();

// A temporary file under a name is left behind when its process is killed outright (SIGKILL, a
// power cut) while writing it. The first time this process names an output's file in a folder, it
// removes the temporary files there that no process holds any more and that are older than this
// run.
void RemoveAbandonedTemporaryFiles(const platform::Folder& folder) {
  static std::mutex mutex;
  static std::set<std::pair<std::uint64_t, std::uint64_t>> cleaned;
  const std::optional<platform::FileId> id = folder.Id();
  if (!id) return;
  {
    const std::lock_guard lock(mutex);
    if (!cleaned.emplace(id->volume, id->index).second) return;
  }
  for (const std::string& name : folder.Names()) {
    if (IsTemporaryName(name)) folder.RemoveIfAbandoned(name, run_started);
  }
}

// Keeps the file that an output replaces until the rename is over. Letting go of a file's last
// reference frees its pages and its blocks (on ext4 mounted with discard, waiting for the disk to
// discard them); done by the rename itself, that happens with the folder locked, so that outputs
// renamed into one folder at once wait for each other's.
class ReplacedFile {
 public:
  ReplacedFile(const platform::Folder& folder, const std::string& name, bool replacing)
      : fd_(replacing ? folder.Hold(name) : -1) {}
  ~ReplacedFile() {
    if (fd_ >= 0) platform::Close(fd_);
  }
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

 private:
  int fd_;
};

}  // namespace

// Letting go of a replaced file drops its cached pages one by one: for an output of tens of
// megabytes, milliseconds spent after the new file is complete. They are dropped while it is
// written instead, on a thread of their own, unless the file is smaller than this (a thread would
// cost more than it saves) or has another name that keeps its data.
constexpr std::uint64_t kCacheWorthForgetting = 4 << 20;

OutputFile::OutputFile(const std::string& path, IfTaken if_taken, bool exists)
    : path_(path),
      folder_(SiblingPath(path, "")),
      name_(FileNameOf(path)),
      if_taken_(if_taken),
      replaces_a_file_(if_taken == IfTaken::kReplace && exists) {
  if (!folder_.IsOpen()) Fail(errno);
  if (replaces_a_file_ && folder_.SizeIfOnlyName(name_).value_or(0) >= kCacheWorthForgetting) {
    forgetting_ = std::jthread([this] { folder_.ForgetCachedPages(name_); });
  }
  fd_ = folder_.CreateAnonymousFile();
  anonymous_ = fd_ >= 0;
  if (fd_ < 0 && errno != EOPNOTSUPP) Fail(errno);
  if (fd_ < 0) {
    RemoveAbandonedTemporaryFiles(folder_);
    if (const int error = CreateNamed(); error != 0) Fail(error);
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) Discard();
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  if (const int error = platform::WriteAll(fd_, bytes); error != 0) {
    Discard();
    Fail(error);
  }
  if (replaces_a_file_) platform::StartWritingOut(fd_, written_, bytes.size());
  written_ += bytes.size();
}

void OutputFile::SetTimes(const platform::FileTimes& times) {
  if (!platform::SetTimes(fd_, times)) {
    const int error = errno;
    Discard();
    throw FileError(
        Message("cannot set the times of %1: %2", {QuotedPath(path_), SystemReason(error)}));
  }
}

bool OutputFile::Commit() {
  if (forgetting_.joinable()) forgetting_.join();  // done with the file there before it goes
  return anonymous_ ? CommitAnonymous() : MoveNamed();
}

// A file can only be renamed over another once it has a name: it gets one only for that rename,
// the two at once. The file is closed after them: its open descriptor is what links it.
bool OutputFile::CommitAnonymous() {
  int error = 0;
  {
    const ReplacedFile replaced(folder_, name_, replaces_a_file_);
    const NamingGate gate;
    if (!gate.MayName()) {
      error = EINTR;
    } else if (if_taken_ == IfTaken::kKeep) {
      error = folder_.Link(fd_, name_) ? 0 : errno;
    } else {
      // A name that was free when the file was opened most likely still is: linked there at
      // once, the file needs no temporary name and no process to rename it.
      error = !replaces_a_file_ && folder_.Link(fd_, name_) ? 0 : EEXIST;
      while (error == EEXIST) error = folder_.LinkOver(fd_, NextTemporaryName(), name_);
    }
  }
  if (error != 0) {
    Discard();
    if (error == EEXIST) return false;  // kKeep: the name was taken
    Fail(error);
  }
  const bool closed = platform::Close(fd_);
  fd_ = -1;
  if (!closed) Fail(errno);
  return true;
}

// Makes the file under a new temporary name beside the output, and keeps that name in
// temp_name_. Each name is armed for cleanup before the file exists, so that no interrupt finds
// it there unarmed; an interrupt just after a name was found taken removes that file, which can
// only be a leftover of an earlier process with our process id. Returns 0, or the errno of the
// failure.
int OutputFile::CreateNamed() {
  const NamingGate gate;
  if (!gate.MayName()) return EINTR;
  for (;;) {
    temp_name_ = NextTemporaryName();
    cleanup_slot_ = ArmCleanup(folder_, temp_name_);
    fd_ = folder_.CreateNewFile(temp_name_);
    if (fd_ >= 0) return 0;
    const int error = errno;
    DisarmCleanup(std::exchange(cleanup_slot_, -1));
    temp_name_.clear();
    if (error != EEXIST) return error;
  }
}

// Closes the file under its temporary name and moves it to the final path.
bool OutputFile::MoveNamed() {
  const bool closed = platform::Close(fd_);
  fd_ = -1;
  bool moved = false;
  int error = errno;
  if (closed) {
    const ReplacedFile replaced(folder_, name_, replaces_a_file_);
    const NamingGate gate;
    moved = gate.MayName() &&
            (if_taken_ == IfTaken::kReplace ? folder_.RenameOver(temp_name_, name_)
                                            : folder_.RenameWithoutReplacing(temp_name_, name_));
    error = gate.MayName() ? errno : EINTR;
  }
  if (!moved) folder_.Remove(temp_name_.c_str());
  DisarmCleanup(std::exchange(cleanup_slot_, -1));
  if (moved) return true;
  if (closed && error == EEXIST && if_taken_ == IfTaken::kKeep) return false;
  Fail(error);
}

void OutputFile::Discard() {
  platform::Close(fd_);
  fd_ = -1;
  if (!anonymous_ && !temp_name_.empty()) folder_.Remove(temp_name_.c_str());
  DisarmCleanup(std::exchange(cleanup_slot_, -1));
}

void OutputFile::Fail(int error) {
  throw FileError(Message("cannot write %1: %2", {QuotedPath(path_), SystemReason(error)}));
}

void InstallInterruptCleanup() {
  platform::HandleTerminationSignals(RemoveTemporaryFilesAndExit);
}

}  // namespace rbm2bmp
