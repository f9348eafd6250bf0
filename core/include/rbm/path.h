// path.h - the five operations on byte-string paths that the converters use.
//
// Paths are byte strings in the system's code page. Where the code page has double-byte characters
// (Shift-JIS: code page 932), a byte that is the second byte of such a character belongs to it and
// is never taken for a separator: in "\x95\x5C" (the character 表) the 0x5C is not a backslash.
// A byte is such a second byte when the run of lead bytes directly before it has odd length.
#pragma once

#include <string>
#include <string_view>

namespace rbm {

using LeadByteTest = bool (*)(unsigned char);

struct PathSyntax {
  char directory_separator;   // '\\' on Windows, '/' elsewhere
  char drive_separator;       // ':' on Windows; '\0' where there is none
  LeadByteTest is_lead_byte;  // nullptr where the code page has no double-byte characters
};

// Code page 932's lead bytes: 0x81..0x9F and 0xE0..0xFC.
bool IsCp932LeadByte(unsigned char byte);

inline constexpr PathSyntax kWindowsCp932Paths{'\\', ':', &IsCp932LeadByte};
inline constexpr PathSyntax kPosixPaths{'/', '\0', nullptr};

// Everything after the last separator; the whole path if there is none.
std::string_view FileNamePart(std::string_view path, const PathSyntax& syntax);

// From the last '.' after the last separator to the end, the '.' included; empty if none.
std::string_view Extension(std::string_view path, const PathSyntax& syntax);

// The path without its extension, followed by `extension` (appended where there is none).
std::string ReplaceExtension(std::string_view path, std::string_view extension,
                             const PathSyntax& syntax);

// The path up to and including its last separator, except that a directory separator that is not
// the first byte is dropped unless the byte before it is a drive separator or a directory separator
// of its own. "C:\Tools\Conv\x.exe" gives "C:\Tools\Conv", "C:\x.exe" gives "C:\", "C:x" gives
// "C:", and a path without a separator gives "".
std::string_view DirectoryPart(std::string_view path, const PathSyntax& syntax);

// The name of the BMP file made from `source`: its file-name part with the last extension
// replaced by ".bmp". "dir\a.b.RBM" gives "a.b.bmp".
std::string BmpFileName(std::string_view source, const PathSyntax& syntax);

}  // namespace rbm
