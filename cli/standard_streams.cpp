/*
 * Passes the program's use of descriptors 0, 1 and 2 to the platform layer, turning write errors
 * into exceptions.
 */
#include "standard_streams.h"

#include "file_error.h"
#include "messages.h"
#include "platform.h"

namespace rbm2bmp {

StandardOutput::StandardOutput() {
  // In text mode Windows would write each 0x0A byte of an image as 0x0D 0x0A.
  platform::SetBinaryMode(1);
}

void StandardOutput::Write(std::span<const std::uint8_t> bytes) {
  if (const int error = platform::WriteAll(1, bytes); error != 0) {
    throw FileError(Message("cannot write standard output: %1", {SystemReason(error)}));
  }
}

bool FillClosedStandardDescriptors() {
  // Without the qualifier this would call itself forever.
  return platform::FillClosedStandardDescriptors();
}

bool StandardInputIsTerminal() {
  return platform::IsTerminal(0);
}

bool StandardOutputIsTerminal() {
  return platform::IsTerminal(1);
}

bool StandardErrorIsTerminal() {
  return platform::IsTerminal(2);
}

}  // namespace rbm2bmp
