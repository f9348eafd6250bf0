/*
 * Reads a source through a file descriptor, opened from a path or borrowed from standard input,
 * and turns failed system calls into FileError. Identity, times and size are asked of the
 * descriptor, not of the path.
 */
#include "input_file.h"

#include <cerrno>
#include <optional>

#include "file_error.h"
#include "messages.h"

namespace rbm2bmp {

InputFile::InputFile(const std::string& path) : fd_(platform::OpenForReading(path)) {
  if (fd_ >= 0) return;
  if (platform::IsUnmatchedWildcard(path))
    throw FileError(Message("no file matches this wildcard"));
  throw FileError(Message("cannot read: %1", {SystemReason(errno)}));
}

InputFile InputFile::StandardInput() {
  platform::SetBinaryMode(0);
  // Not owned, so the destructor leaves descriptor 0 open.
  return InputFile(0, false);
}

InputFile::~InputFile() {
  if (owned_) platform::Close(fd_);
}

std::size_t InputFile::Read(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  // One call may give less than was asked for, as pipes do, so only a count below the buffer's
  // size tells the caller that the input has ended.
  while (filled < buffer.size()) {
    const std::ptrdiff_t got =
        platform::ReadSome(fd_, buffer.data() + filled, buffer.size() - filled);
    // A signal arrived before any data did; nothing was lost, so the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError(Message("cannot read: %1", {SystemReason(errno)}));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

bool InputFile::IsSameFileAs(const std::string& path) const {
  const std::optional<platform::FileId> mine = platform::IdOf(fd_);
  return mine && mine == platform::IdOf(path);
}

platform::FileTimes InputFile::Times() const {
  const std::optional<platform::FileTimes> times = platform::TimesOf(fd_);
  if (!times) throw FileError(Message("cannot read its times: %1", {SystemReason(errno)}));
  return *times;
}

std::optional<std::uint64_t> InputFile::Size() const {
  return platform::SizeOfRegularFile(fd_);
}

}  // namespace rbm2bmp
