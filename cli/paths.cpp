/*
 * Derives the names and folders of outputs from source paths, and quotes paths for report lines.
 * The functions that split a path find its file-name part in a Normalized copy, under this
 * system's path syntax. Those that return a piece of the path cut it from the caller's own bytes,
 * while the BMP and PNG names come from the copy.
 */
#include "paths.h"

#include <algorithm>
#include <string_view>

#include "platform.h"
#include "rbm/path.h"

namespace rbm2bmp {
namespace {

using platform::Normalized;
const rbm::PathSyntax& kSystemPaths = platform::SystemPaths();

bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// A control byte as a C escape: "\n", or three octal digits for those without a letter.
std::string EscapedControlByte(char c) {
  constexpr std::string_view kLetters = "abtnvfr";  // bytes 7 to 13
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 7 && byte <= 13) return {'\\', kLetters[byte - 7]};
  // The byte is split into 2, 3 and 3 bits: 0x7F gives 1, 7 and 7, written \177.
  return {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
          static_cast<char>('0' + (byte & 7))};
}

}  // namespace

std::string BmpFileNameOf(const std::string& source) {
  return rbm::BmpFileName(Normalized(source), kSystemPaths);
}

std::string PngFileNameOf(const std::string& source) {
  const std::string normalized = Normalized(source);
  return rbm::ReplaceExtension(rbm::FileNamePart(normalized, kSystemPaths), ".png", kSystemPaths);
}

bool HasRbmExtension(const std::string& source) {
  const std::string normalized = Normalized(source);
  const std::string_view extension = rbm::Extension(normalized, kSystemPaths);
  constexpr std::string_view kRbm = ".rbm";
  // Only the ASCII letters A to Z are folded, so the result does not depend on the locale. The
  // four-iterator form also compares lengths, so a longer or empty extension does not match.
  return std::equal(
      extension.begin(), extension.end(), kRbm.begin(), kRbm.end(),
      [](char c, char rbm) { return (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == rbm; });
}

std::string FileNameOf(const std::string& path) {
  const std::string normalized = Normalized(path);
  // Counting from the end relies on Normalized leaving the byte length of the file-name part
  // unchanged.
  return path.substr(path.size() - rbm::FileNamePart(normalized, kSystemPaths).size());
}

std::string SiblingPath(const std::string& source, const std::string& name) {
  const std::string normalized = Normalized(source);
  const std::size_t name_length = rbm::FileNamePart(normalized, kSystemPaths).size();
  return source.substr(0, source.size() - name_length) + name;
}

namespace {

// A path ends in a separator when its file-name part is empty; a separator is a single byte.
std::string StripSeparatorsAtEnd(std::string path) {
  // The path is examined again after each byte removed, so a run of separators goes entirely and
  // "/" becomes empty.
  while (!path.empty() && rbm::FileNamePart(Normalized(path), kSystemPaths).empty()) {
    path.pop_back();
  }
  return path;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  // The inner strip makes "a/b/c/" end in a name, which SiblingPath then removes; the outer one
  // takes off the separator left in "a/b/".
  return StripSeparatorsAtEnd(SiblingPath(StripSeparatorsAtEnd(path), ""));
}

std::string WithoutSeparatorsAtEnd(const std::string& path) {
  const std::string stripped = StripSeparatorsAtEnd(path);
  return stripped.empty() ? path : stripped;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  const std::string normalized = Normalized(dir);
  // An empty `dir` also has an empty file-name part, so the result is `name` alone, not a path
  // from the root.
  const bool ends_in_separator = rbm::FileNamePart(normalized, kSystemPaths).empty();
  return ends_in_separator ? dir + name : dir + kSystemPaths.directory_separator + name;
}

// The name goes in single quotes; each run of control bytes closes them and goes in $'...', and a
// quote is written '\''.
std::string QuotedPath(const std::string& path) {
  if (std::none_of(path.begin(), path.end(), IsControlByte)) return path;
  std::string quoted = "'";
  bool in_escapes = false;
  for (const char c : path) {
    if (IsControlByte(c)) {
      // Closes the plain quotes and opens $'...', once for a whole run of control bytes.
      if (!in_escapes) quoted += "'$'";
      in_escapes = true;
      quoted += EscapedControlByte(c);
    } else if (c == '\'') {
      // The first quote here closes whichever kind of quoting is open and the last opens a plain
      // one, so this also ends a run of escapes.
      quoted += "'\\''";
      in_escapes = false;
    } else {
      // Closes $'...' and opens plain quotes again before an ordinary character.
      if (in_escapes) quoted += "''";
      in_escapes = false;
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace rbm2bmp
