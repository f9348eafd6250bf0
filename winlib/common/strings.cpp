#include "winlib/strings.h"

namespace winlib {

ByteString FileNamePart(const ByteString& path) {
  return ByteString(rbm::FileNamePart(path, SystemPathSyntax()));
}

ByteString Extension(const ByteString& path) {
  return ByteString(rbm::Extension(path, SystemPathSyntax()));
}

ByteString ReplaceExtension(const ByteString& path, const ByteString& extension) {
  return rbm::ReplaceExtension(path, extension, SystemPathSyntax());
}

ByteString DirectoryPart(const ByteString& path) {
  return ByteString(rbm::DirectoryPart(path, SystemPathSyntax()));
}

bool EndsWithBackslash(const ByteString& path) {
  // The file-name part after a trailing separator is empty; a trailing ":" is no backslash.
  return !path.empty() && path.back() == '\\' && FileNamePart(path).empty();
}

}  // namespace winlib
