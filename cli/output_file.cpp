#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "file_error.h"
#include "options.h"
#include "paths.h"

namespace rbm2bmp {
namespace {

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
    if (slot.armed.load()) platform::RemoveFile(slot.path);
  }
  platform::EndAsSignalled(signal_number);
}

std::atomic<unsigned> temporary_files_made{0};

}  // namespace

OutputFile::OutputFile(std::string path, IfTaken if_taken)
    : path_(std::move(path)),
      if_taken_(if_taken),
      replaces_a_file_(if_taken == IfTaken::kReplace && platform::PathExists(path_)) {
  const std::string folder = SiblingPath(path_, "");
  fd_ = platform::CreateAnonymousFile(folder.empty() ? "." : folder);
  anonymous_ = fd_ >= 0;
  if (fd_ < 0 && errno != EOPNOTSUPP) Fail(errno);
  if (fd_ < 0) {
    const int error = NameTemporarily([this](const std::string& temp_path) {
      fd_ = platform::CreateNewFile(temp_path);
      return fd_ >= 0;
    });
    if (error != 0) Fail(error);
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
    throw FileError("cannot set the times of " + QuotedPath(path_) + ": " + SystemReason(error));
  }
}

bool OutputFile::Commit() {
  if (!anonymous_) return MoveNamed();
  if (if_taken_ == IfTaken::kReplace) {
    // A file can only be renamed over another once it has a name.
    const int error = NameTemporarily([this](const std::string& temp_path) {
      return platform::LinkAnonymousFile(fd_, temp_path);
    });
    if (error != 0) {
      Discard();
      Fail(error);
    }
    anonymous_ = false;
    return MoveNamed();
  }
  if (!platform::LinkAnonymousFile(fd_, path_)) {
    const int error = errno;
    Discard();
    if (error == EEXIST) return false;
    Fail(error);
  }
  const bool closed = platform::Close(fd_);
  const int error = errno;
  fd_ = -1;
  if (!closed) {
    platform::RemoveFile(path_.c_str());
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
  const std::string prefix = ".rbm2bmp-" + std::to_string(platform::CurrentProcessId()) + "-";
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
  const bool closed = platform::Close(fd_);
  fd_ = -1;
  const bool moved = closed && (if_taken_ == IfTaken::kReplace
                                    ? platform::RenameOver(temp_path_, path_)
                                    : platform::MoveWithoutReplacing(temp_path_, path_));
  const int error = errno;
  if (!moved) platform::RemoveFile(temp_path_.c_str());
  DisarmCleanup(cleanup_slot_);
  if (moved) return true;
  if (closed && error == EEXIST && if_taken_ == IfTaken::kKeep) return false;
  Fail(error);
}

void OutputFile::Discard() {
  platform::Close(fd_);
  fd_ = -1;
  if (!anonymous_) platform::RemoveFile(temp_path_.c_str());
  DisarmCleanup(cleanup_slot_);
}

void OutputFile::Fail(int error) {
  throw FileError("cannot write " + QuotedPath(path_) + ": " + SystemReason(error));
}

void InstallInterruptCleanup() {
  platform::HandleTerminationSignals(RemoveTemporaryFilesAndExit);
}

}  // namespace rbm2bmp
