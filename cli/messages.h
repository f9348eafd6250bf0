// messages.h - what rbm2bmp says, in the user's language where it has a translation (Japanese,
// from po/ja.po), in English otherwise.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace rbm2bmp {

// Takes the language from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG). Call it once,
// first.
void UseTheUsersLanguage();

// `english` in the user's language, with %1, %2... replaced by `args` in order, wherever the
// translation puts them.
std::string Message(const char* english, std::initializer_list<std::string_view> args = {});

}  // namespace rbm2bmp
