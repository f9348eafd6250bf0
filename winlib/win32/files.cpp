/*
 * Creates temporary files and moves files over existing ones.
 */
#include "winlib/files.h"

#include <windows.h>

namespace winlib {

ByteString CreateTemporaryFile(const ByteString& folder) {
  char path[MAX_PATH];
  // Passing 0 also creates the file, reserving its name.
  if (!GetTempFileNameA(folder.c_str(), "rbm", 0, path)) return {};
  return path;
}

bool MoveFileReplacing(const ByteString& from, const ByteString& to) {
  // Without MOVEFILE_COPY_ALLOWED, moving to another volume fails.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

}  // namespace winlib
