// paths.h - the paths of rbm2bmp's outputs, spelt as this system spells paths.
#pragma once

#include <string>

namespace rbm2bmp {

// The name of the BMP file made from `source`: "dir/a.b.RBM" -> "a.b.bmp". On Windows both '\\'
// and '/' separate folders and the system's code page says which bytes begin double-byte
// characters; elsewhere only '/' does and every byte stands alone.
std::string BmpFileNameOf(const std::string& source);
// The name of the PNG file made from `source`: "dir/a.b.RBM" -> "a.b.png".
std::string PngFileNameOf(const std::string& source);
// True when the extension of `source` is ".rbm" in any letter case.
bool HasRbmExtension(const std::string& source);
// The file-name part of `path`: "dir/x.rbm" -> "x.rbm".
std::string FileNameOf(const std::string& path);
// `source` with its file-name part replaced by `name`: "dir/x.rbm" -> "dir/NAME".
std::string SiblingPath(const std::string& source, const std::string& name);
// The folder that holds `path`, without a separator at its end: "a/b/c" and "a/b/c/" -> "a/b",
// "c" -> "".
std::string FolderOf(const std::string& path);
// `path` without the separators at its end, unless it is nothing else: "a/b//" -> "a/b", "/" ->
// "/".
std::string WithoutSeparatorsAtEnd(const std::string& path);
// `dir` followed by `name`, with a separator between them unless `dir` ends in one.
std::string JoinPath(const std::string& dir, const std::string& name);
// `path` as a report line shows it: as it is, unless it holds control bytes, which could split the
// line or work on the terminal; then quoted as GNU tools quote such names, for a POSIX shell:
// "a<LF>b" -> 'a'$'\n''b'.
std::string QuotedPath(const std::string& path);

}  // namespace rbm2bmp
