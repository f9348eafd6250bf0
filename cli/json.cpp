/*
 * Turns the report of one file into a JSON object on a single line. Each name or reason is
 * converted to UTF-8, then walked character by character: well-formed ones are copied or escaped,
 * stray bytes become lone surrogates. The result is therefore well-formed UTF-8 whatever bytes a
 * name holds.
 */
#include "json.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform.h"

namespace rbm2bmp {
namespace {

// The length of the well-formed UTF-8 character at the start of `text`, or 0 if there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8CharacterLength(std::string_view text) {
  // Plain char may be signed; without the cast 0xC3 would be negative and miss the ranges below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // `text` must not be empty; JsonString calls this only while bytes remain.
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 A0 80 is U+0800, the first character that needs three bytes; ED 9F BF is U+D7FF, the last
    // before the surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 90 80 80 is U+10000, the first that needs four bytes; F4 8F BF BF is U+10FFFF, the last
    // there is.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so a character cut off at the end of the text is refused without
  // reading past it.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::string Escaped(unsigned code) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", code);
  return text;
}

std::string JsonString(const std::string& system_text) {
  const std::string text = platform::SystemToUtf8(system_text);
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8CharacterLength(std::string_view(text).substr(i));
    if (length == 0) {
      json += Escaped(0xDC00 + byte);
      ++i;
      continue;
    }
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += text[i];
    } else if (byte < 0x20) {
      json += Escaped(byte);
    } else {
      json.append(text, i, length);
    }
    i += length;
  }
  return json + '"';
}

std::string StatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kConverted:
      return "converted";
    case Outcome::kSkipped:
      return "skipped";
    case Outcome::kPlanned:
      return "planned";
    case Outcome::kFailed:
      break;
  }
  return "failed";
}

}  // namespace

std::string JsonLine(const FileReport& report) {
  const auto string_or_null = [](const std::optional<std::string>& text) {
    return text ? JsonString(*text) : "null";
  };
  const auto number_or_null = [&](std::uint32_t rbm::ImageSize::*field) {
    return report.size ? std::to_string((*report.size).*field) : "null";
  };
  return "{\"source\":" + JsonString(report.source) +
         ",\"output\":" + string_or_null(report.output) + ",\"status\":\"" +
         StatusOf(report.outcome) + "\",\"reason\":" + string_or_null(report.reason) +
         ",\"width\":" + number_or_null(&rbm::ImageSize::width) +
         ",\"height\":" + number_or_null(&rbm::ImageSize::height) +
         ",\"bytes\":" + std::to_string(report.bytes_written) + "}";
}

}  // namespace rbm2bmp
