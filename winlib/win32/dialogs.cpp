#include "winlib/dialogs.h"

#include <windows.h>
// after windows.h, which it needs
#include <commdlg.h>

#include <utility>

namespace winlib {
namespace {

DWORD OpenFileNameFlags(const TOpenOptions& options) {
  static constexpr std::pair<TOpenOption, DWORD> kFlags[] = {
      {ofHideReadOnly, OFN_HIDEREADONLY},   {ofAllowMultiSelect, OFN_ALLOWMULTISELECT},
      {ofPathMustExist, OFN_PATHMUSTEXIST}, {ofFileMustExist, OFN_FILEMUSTEXIST},
      {ofEnableSizing, OFN_ENABLESIZING},
  };
  DWORD flags = OFN_EXPLORER;  // names come back NUL-separated, not space-separated
  for (const auto& [option, flag] : kFlags) {
    if (options.Contains(option)) flags |= flag;
  }
  return flags;
}

}  // namespace

bool TOpenDialog::Execute() {
  files_.clear();
  const ByteString filter = DialogFilter(Filter);
  // Zero-filled, so that the list of names ends in two NULs whatever the dialog returns.
  ByteString names(kOpenDialogBufferBytes, '\0');

  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  TForm* main_form = Application().MainForm();
  dialog.hwndOwner = main_form ? static_cast<HWND>(main_form->Handle()) : nullptr;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = static_cast<DWORD>(FilterIndex);
  dialog.lpstrFile = names.data();
  dialog.nMaxFile = static_cast<DWORD>(names.size());
  dialog.Flags = OpenFileNameFlags(Options);

  // A failure (CommDlgExtendedError, such as a choice too long for the buffer) ends like a cancel.
  if (!GetOpenFileNameA(&dialog)) return false;

  // Wine hands back a choice too long for the buffer cut short instead of failing: a list that
  // does not end in two NULs inside the buffer is such a choice, and fails like one.
  const std::size_t end = names.find(ByteString(2, '\0'));
  if (end == ByteString::npos) return false;
  names.resize(end);
  files_ = ChosenFiles(names);
  return !files_.empty();
}

}  // namespace winlib
