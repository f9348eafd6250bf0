// Byte strings, the beep and the program's path, from the system.
#include <windows.h>

#include <vector>

#include "winlib/forms.h"
#include "winlib/strings.h"

namespace winlib {
namespace {

bool IsSystemLeadByte(unsigned char byte) {
  return IsDBCSLeadByte(byte) != FALSE;
}

}  // namespace

const rbm::PathSyntax& SystemPathSyntax() {
  static const rbm::PathSyntax syntax{'\\', ':', &IsSystemLeadByte};
  return syntax;
}

ByteString LowerCase(const ByteString& text) {
  ByteString lower = text;
  if (!lower.empty()) CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size()));
  return lower;
}

ByteString ProgramFilePath() {
  // A path longer than the buffer is cut short: try again with more room.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::vector<char> path(size);
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), size);
    if (length < size) return ByteString(path.data(), length);
  }
}

void MessageBeep(unsigned type) {
  ::MessageBeep(type);
}

}  // namespace winlib
