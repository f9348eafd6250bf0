// strings.h - byte strings and the path and locale operations on them.
//
// Text is kept as bytes in the system's ANSI code page (932 on the Japanese systems the program is
// made for), never as characters: captions, messages and paths alike. The path operations walk
// characters, so the second byte of a double-byte character (0x5C in 表 or ソ) is never taken for a
// backslash.
#pragma once

#include <string>

#include "rbm/path.h"

namespace winlib {

using ByteString = std::string;

// "\" and ":" separators and the lead bytes of the system's ANSI code page.
const rbm::PathSyntax& SystemPathSyntax();

// Everything after the last separator; the whole path if there is none.
ByteString FileNamePart(const ByteString& path);
// From the last "." after the last separator, the "." included; empty if there is none.
ByteString Extension(const ByteString& path);
// The path without its extension, followed by `extension`.
ByteString ReplaceExtension(const ByteString& path, const ByteString& extension);
// The path up to its last separator; a drive root such as "C:\" keeps its backslash.
ByteString DirectoryPart(const ByteString& path);
// True when the last character of `path` is a backslash of its own.
bool EndsWithBackslash(const ByteString& path);

// `text` with its letters in lower case, as the system's locale defines them.
ByteString LowerCase(const ByteString& text);

// The full path of the running program's own file.
ByteString ProgramFilePath();

}  // namespace winlib
