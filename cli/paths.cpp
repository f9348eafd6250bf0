#include "paths.h"

#include <algorithm>
#include <string_view>

#include "rbm/path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace rbm2bmp {
namespace {

#ifdef _WIN32
bool IsSystemLeadByte(unsigned char byte) {
  return IsDBCSLeadByte(byte) != 0;
}
constexpr rbm::PathSyntax kSystemPaths{'\\', ':', &IsSystemLeadByte};

// Windows takes '/' for '\' too. No code page has 0x2F as the second byte of a character, so
// every '/' byte is one.
std::string Normalized(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}
#else
constexpr rbm::PathSyntax kSystemPaths = rbm::kPosixPaths;
std::string Normalized(std::string path) {
  return path;
}
#endif

}  // namespace

std::string BmpFileNameOf(const std::string& source) {
  return rbm::BmpFileName(Normalized(source), kSystemPaths);
}

bool HasRbmExtension(const std::string& source) {
  const std::string normalized = Normalized(source);
  const std::string_view extension = rbm::Extension(normalized, kSystemPaths);
  constexpr std::string_view kRbm = ".rbm";
  return std::equal(
      extension.begin(), extension.end(), kRbm.begin(), kRbm.end(),
      [](char c, char rbm) { return (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == rbm; });
}

std::string FileNameOf(const std::string& path) {
  const std::string normalized = Normalized(path);
  return path.substr(path.size() - rbm::FileNamePart(normalized, kSystemPaths).size());
}

std::string SiblingPath(const std::string& source, const std::string& name) {
  const std::string normalized = Normalized(source);
  const std::size_t name_length = rbm::FileNamePart(normalized, kSystemPaths).size();
  return source.substr(0, source.size() - name_length) + name;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  const std::string normalized = Normalized(dir);
  const bool ends_in_separator = rbm::FileNamePart(normalized, kSystemPaths).empty();
  return ends_in_separator ? dir + name : dir + kSystemPaths.directory_separator + name;
}

}  // namespace rbm2bmp
