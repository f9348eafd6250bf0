#include "winlib/dialogs.h"

#include <cstddef>

namespace winlib {

ByteString DialogFilter(const ByteString& filter) {
  const rbm::LeadByteTest is_lead = SystemPathSyntax().is_lead_byte;
  ByteString result = filter;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (is_lead && is_lead(static_cast<unsigned char>(result[i]))) {
      ++i;  // the second byte may be 0x7C, the code of "|"
    } else if (result[i] == '|') {
      result[i] = '\0';
    }
  }
  result += '\0';  // with the NUL that ends every string, the list ends in two
  return result;
}

std::vector<ByteString> ChosenFiles(const ByteString& names) {
  std::vector<ByteString> parts;
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find('\0', start);
    if (end == ByteString::npos) end = names.size();
    if (end == start) break;
    parts.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() <= 1) return parts;

  const ByteString& folder = parts.front();
  const ByteString separator = EndsWithBackslash(folder) ? "" : "\\";
  std::vector<ByteString> files;
  for (std::size_t i = 1; i < parts.size(); ++i) files.push_back(folder + separator + parts[i]);
  return files;
}

}  // namespace winlib
