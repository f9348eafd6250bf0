// Files of the scripted system: its Windows paths name files in the working directory as they are.
#include "winlib/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace winlib {

ByteString CreateTemporaryFile(const ByteString& folder) {
  // Names as the system's own: "rbm", four hexadecimal digits, ".tmp".
  for (unsigned number = 1; number <= 0xFFFF; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "rbm%04X.tmp", number);
    const ByteString path = folder + name;
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (file >= 0) {
      close(file);
      return path;
    }
    if (errno != EEXIST) break;
  }
  return {};
}

bool MoveFileReplacing(const ByteString& from, const ByteString& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace winlib
