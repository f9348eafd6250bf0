// dialogs.h - the file-open dialog.
//
//   winlib::TOpenDialog dialog(nullptr);
//   dialog.Filter = "Images (*.rbm)|*.RBM|All files (*.*)|*.*";   // description|mask pairs
//   dialog.Options << winlib::ofAllowMultiSelect;
//   if (dialog.Execute()) for (const auto& path : dialog.Files()) ...
#pragma once

#include <cstdint>
#include <vector>

#include "winlib/forms.h"

namespace winlib {

// Members of the dialog's option set, numbered by their bit in it.
enum TOpenOption : unsigned {
  ofHideReadOnly = 2,      // no "read only" check box
  ofAllowMultiSelect = 6,  // several files may be chosen at once
  ofPathMustExist = 8,
  ofFileMustExist = 9,
  ofEnableSizing = 19,  // the dialog can be resized
};

class TOpenOptions {
 public:
  TOpenOptions(std::initializer_list<TOpenOption> options) {
    for (TOpenOption option : options) *this << option;
  }
  TOpenOptions& operator<<(TOpenOption option) {
    bits_ |= std::uint32_t{1} << option;
    return *this;
  }
  bool Contains(TOpenOption option) const { return bits_ >> option & 1; }
  std::uint32_t Bits() const { return bits_; }

 private:
  std::uint32_t bits_ = 0;
};

// The dialog's name buffer holds the folder and every chosen name; a choice that does not fit
// makes the dialog fail.
inline constexpr std::size_t kOpenDialogBufferBytes = 65519;

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}

  // Shows the dialog modally. True when the user chose files; false on cancel or failure.
  bool Execute();
  // The full paths of the chosen files, in the order the dialog lists them.
  const std::vector<ByteString>& Files() const { return files_; }

  ByteString Filter;
  int FilterIndex = 1;  // 1 selects the first entry of Filter
  TOpenOptions Options{ofHideReadOnly, ofEnableSizing};

 private:
  std::vector<ByteString> files_;
};

// The filter as the system's dialog takes it: every "|" becomes a NUL, and a NUL ends the list.
ByteString DialogFilter(const ByteString& filter);

// The chosen files from the dialog's name buffer, which holds one full path, or a folder followed
// by the names chosen in it; each string ends with a NUL and an empty one ends the list.
std::vector<ByteString> ChosenFiles(const ByteString& names);

}  // namespace winlib
