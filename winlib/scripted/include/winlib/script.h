// script.h - the user and the system, played by a test, for the scripted implementation.
//
//   winlib::script::Reset();
//   winlib::script::ChooseFiles({"C:\\in\\a.rbm", "C:\\in\\b.rbm"});     // the next dialog
//   winlib::script::AfterProcessMessages(1, [&] { form.StopButton->Click(); });
//   form.StartButton->Click();
//   EXPECT_EQ(winlib::script::Messages()[0].text, ...);
//
// There are no windows: user actions wait in a queue, and ProcessMessages, the message box's own
// loop and Run deliver them, as the system delivers posted messages. Paths follow Windows with
// code page 932 ("\" and ":" separators, Shift-JIS lead bytes); fopen sees them as they are.
#pragma once

#include <functional>
#include <vector>

#include "winlib/dialogs.h"
#include "winlib/forms.h"

namespace winlib::script {

using Action = std::function<void()>;

// Forgets every scripted action and everything recorded; the program's path becomes the default.
void Reset();

// The full path that ProgramFilePath returns.
void SetProgramPath(const ByteString& path);

// What the next TOpenDialog::Execute calls return, in turn. With nothing queued, the user cancels.
void ChooseFiles(const std::vector<ByteString>& files);
void CancelDialog();
void FailDialog();  // as when the chosen names do not fit the dialog's buffer

// `action` waits in the message queue from the start of the `call`-th ProcessMessages (counted
// from 1 since Reset), which delivers it.
void AtProcessMessages(int call, Action action);
// `action` is queued when the `call`-th ProcessMessages returns, as a click made while the
// program works: the next loop of any kind delivers it.
void AfterProcessMessages(int call, Action action);

struct ShownMessage {
  ByteString text;
  bool closed_by_itself;  // shown while a close request waited, or closed when one came
  friend bool operator==(const ShownMessage&, const ShownMessage&) = default;
};

struct DialogShown {
  ByteString filter;
  int filter_index;
  std::uint32_t options;  // TOpenOptions bits
};

const std::vector<ShownMessage>& Messages();       // simple message boxes, in order
const std::vector<ByteString>& ExceptionsShown();  // texts of the exception display
const std::vector<unsigned>& Beeps();              // MessageBeep types
const std::vector<DialogShown>& DialogsShown();
int ProcessMessagesCalls();

}  // namespace winlib::script
