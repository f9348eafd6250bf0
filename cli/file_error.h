// file_error.h - how the parts of rbm2bmp that touch the disk report a failure.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace rbm2bmp {

// The text is the reason shown after the file's name: "cannot read: No such file or directory".
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's words for an errno value: "No such file or directory".
inline std::string SystemReason(int error) {
  return std::generic_category().message(error);
}

}  // namespace rbm2bmp
