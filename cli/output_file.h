// output_file.h - an output written out of sight and put in place whole, and the cleanup that
// keeps an interrupt from leaving a part of one behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <thread>

#include "byte_stream.h"
#include "platform.h"

namespace rbm2bmp {

// A file written out of sight and given its final path by Commit(). Until then the final path
// is untouched: an existing file there stays as it was. Failures are thrown as FileError.
//
// On Linux the file has no name while it is written (O_TMPFILE): one that is new gets its final
// name at once when it is complete; one that replaces a file is given a short temporary name
// only at the instant it is renamed over that file, so that nothing is left behind by an
// interrupt nor by SIGKILL (a kill at that instant leaves the name to a process that removes it,
// see Folder::LinkOver). Elsewhere, and on file systems that
// cannot make such files, it has a short name of its own in the output's folder, whatever the
// length of the output's name; that file is removed when the object goes away, when a write
// fails or when the process is interrupted (see InstallInterruptCleanup).
class OutputFile final : public ByteSink {
 public:
  enum class IfTaken { kReplace, kKeep };  // what Commit() does with a file at the final path

  // `exists`: whether a file (or link) was found at `path` just before.
  OutputFile(const std::string& path, IfTaken if_taken, bool exists);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::span<const std::uint8_t> bytes) override;
  // Gives the file these times, which Commit() keeps.
  void SetTimes(const platform::FileTimes& times);
  // Gives the file its final path. With kKeep, a file that is there already, also one that
  // appeared while this one was written, is kept: this one is then dropped and false returned.
  bool Commit();

 private:
  int CreateNamed();
  bool CommitAnonymous();
  bool MoveNamed();
  void Discard();
  [[noreturn]] void Fail(int error);

  std::string path_;         // as given, for messages
  platform::Folder folder_;  // the output's folder
  std::string name_;         // the output's name in it
  IfTaken if_taken_;
  bool anonymous_ = false;  // no name yet: O_TMPFILE
  std::string temp_name_;   // when not anonymous
  int fd_ = -1;
  int cleanup_slot_ = -1;
  bool replaces_a_file_;  // one is there now, and Commit() will rename this one over it
  std::uint64_t written_ = 0;
  std::jthread forgetting_;  // dropping the replaced file's cached pages meanwhile
};

// Makes the signals that end the process (SIGINT and SIGTERM; elsewhere than on Windows SIGHUP,
// SIGPIPE, SIGUSR1 and others) stop outputs from being put in place, wait for those being renamed
// at that moment, and remove the temporary files of unfinished outputs before the process ends as
// the signal says, unless the parent had them ignored.
// Ignores SIGXFSZ, so that a write beyond the file size limit fails (EFBIG) and is reported on
// that file's line, and the batch goes on.
void InstallInterruptCleanup();

}  // namespace rbm2bmp
