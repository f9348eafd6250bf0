#include "rbm/path.h"

#include <cstddef>

namespace rbm {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Where the last separator and the last '.' after it stand, found in one walk over the characters
// so that the second byte of a double-byte character is never taken for either.
struct PathMarks {
  std::size_t last_separator = kNone;
  std::size_t last_dot = kNone;  // only a dot after last_separator
};

bool IsSeparator(char c, const PathSyntax& syntax) {
  return c == syntax.directory_separator || (syntax.drive_separator && c == syntax.drive_separator);
}

std::size_t CharLength(std::string_view path, std::size_t i, const PathSyntax& syntax) {
  const bool lead = syntax.is_lead_byte && syntax.is_lead_byte(static_cast<unsigned char>(path[i]));
  return lead && i + 1 < path.size() ? 2 : 1;
}

PathMarks FindMarks(std::string_view path, const PathSyntax& syntax) {
  PathMarks marks;
  for (std::size_t i = 0; i < path.size(); i += CharLength(path, i, syntax)) {
    if (IsSeparator(path[i], syntax)) {
      marks.last_separator = i;
      marks.last_dot = kNone;
    } else if (path[i] == '.') {
      marks.last_dot = i;
    }
  }
  return marks;
}

// True when the byte at i is a character of its own, not the second byte of a double-byte one.
bool StartsCharacter(std::string_view path, std::size_t i, const PathSyntax& syntax) {
  if (!syntax.is_lead_byte) return true;
  std::size_t leads = 0;
  while (leads < i && syntax.is_lead_byte(static_cast<unsigned char>(path[i - leads - 1]))) ++leads;
  return leads % 2 == 0;
}

}  // namespace

bool IsCp932LeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::string_view FileNamePart(std::string_view path, const PathSyntax& syntax) {
  const PathMarks marks = FindMarks(path, syntax);
  return marks.last_separator == kNone ? path : path.substr(marks.last_separator + 1);
}

std::string_view Extension(std::string_view path, const PathSyntax& syntax) {
  const PathMarks marks = FindMarks(path, syntax);
  return marks.last_dot == kNone ? std::string_view{} : path.substr(marks.last_dot);
}

std::string ReplaceExtension(std::string_view path, std::string_view extension,
                             const PathSyntax& syntax) {
  const PathMarks marks = FindMarks(path, syntax);
  std::string result(marks.last_dot == kNone ? path : path.substr(0, marks.last_dot));
  result += extension;
  return result;
}

std::string_view DirectoryPart(std::string_view path, const PathSyntax& syntax) {
  const std::size_t sep = FindMarks(path, syntax).last_separator;
  if (sep == kNone) return {};
  // A directory separator is the end of a folder name and goes, unless it is the root of the path
  // ("\x" or "C:\x") or follows another one ("\\server").
  const bool keep = path[sep] != syntax.directory_separator || sep == 0 ||
                    (IsSeparator(path[sep - 1], syntax) && StartsCharacter(path, sep - 1, syntax));
  return path.substr(0, keep ? sep + 1 : sep);
}

std::string BmpFileName(std::string_view source, const PathSyntax& syntax) {
  return ReplaceExtension(FileNamePart(source, syntax), ".bmp", syntax);
}

}  // namespace rbm
