/*
 * Looks up the translation of a message and puts the arguments in place of %1 to %9.
 */
#include "messages.h"

#include "platform.h"

namespace rbm2bmp {

void UseTheUsersLanguage() {
  platform::UseTheUsersLanguage("rbm2bmp");
}

std::string Message(const char* english, std::initializer_list<std::string_view> args) {
  const std::string_view text = platform::Translated("rbm2bmp", english);
  std::string message;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%2" gives index 1; with only one argument it stays as written. Inserted text is not scanned
    // again, so a file name containing "%1" survives.
    const std::size_t arg = i + 1 < text.size() ? static_cast<std::size_t>(text[i + 1] - '1') : 0;
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && arg < args.size()) {
      message += *(args.begin() + arg);
      ++i;
    } else {
      message += text[i];
    }
  }
  return message;
}

}  // namespace rbm2bmp
