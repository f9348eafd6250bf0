/*
 * Answers what paths name, and lists and makes folders, on top of the platform layer. Failures
 * that layer leaves in errno, or in a listed entry, become FileError with a readable reason. Two
 * paths are compared by the volume and index platform::IdOf gives, so spelling does not matter.
 */
#include "folders.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "file_error.h"
#include "messages.h"
#include "paths.h"

namespace rbm2bmp {

bool PathExists(const std::string& path) {
  return platform::PathExists(path);
}

bool AreSameFile(const std::string& a, const std::string& b) {
  // A path without an id equals nothing: if `a` has none the result is false, even when `b` has
  // none either.
  const std::optional<platform::FileId> id = platform::IdOf(a);
  return id && id == platform::IdOf(b);
}

PathKind KindOfPath(const std::string& path) {
  return platform::KindOfPath(path);
}

std::string FolderKey(const std::string& path) {
  const std::optional<platform::FileId> id = platform::IdOf(path.empty() ? "." : path);
  // The prefixes keep the two kinds of key apart, so a missing path can never match the key of an
  // existing folder.
  if (!id) return "path " + path;
  return "folder " + std::to_string(id->volume) + " " + std::to_string(id->index);
}

void MakeFolders(const std::string& path) {
  if (path.empty() || KindOfPath(path) == PathKind::kFolder) return;
  if (platform::MakeFolder(path)) return;
  // ENOENT means a folder above is missing. For "a/b/c" with only "a" there, the call for "a/b"
  // succeeds first, then "a/b/c" is tried once more.
  if (errno == ENOENT) {
    MakeFolders(FolderOf(path));
    if (platform::MakeFolder(path)) return;
  }
  // Saved at once, because KindOfPath may change errno before the message is built.
  const int error = errno;
  // Another conversion may have made it meanwhile.
  if (error == EEXIST && KindOfPath(path) == PathKind::kFolder) return;
  throw FileError(
      Message("cannot make the folder %1: %2", {QuotedPath(path), SystemReason(error)}));
}

std::vector<FolderEntry> ListFolder(const std::string& path) {
  std::optional<std::vector<FolderEntry>> entries = platform::ListFolder(path);
  if (!entries) throw FileError(Message("cannot read the folder: %1", {SystemReason(errno)}));
  // Names but no more: the folder may be read but not entered.
  for (const FolderEntry& entry : *entries) {
    if (entry.kind == FolderEntry::Kind::kUnexamined && entry.error == EACCES) {
      throw FileError(Message("cannot enter the folder: %1", {SystemReason(entry.error)}));
    }
  }
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return std::move(*entries);
}

}  // namespace rbm2bmp
