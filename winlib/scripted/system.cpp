// The scripted system: Windows paths in code page 932, and a record of what the program showed.
#include <deque>
#include <map>

#include "winlib/script.h"

namespace winlib {
namespace {

constexpr char kDefaultProgramPath[] = "C:\\Program Files\\rbmconv\\rbmconv.exe";

struct DialogResult {
  bool chosen;
  std::vector<ByteString> files;
};

struct ScriptState {
  ByteString program_path = kDefaultProgramPath;
  std::deque<DialogResult> dialog_results;
  std::multimap<int, script::Action> at_call, after_call;
  std::deque<script::Action> queue;
  int calls = 0;
  std::vector<script::ShownMessage> messages;
  bool message_shown = false;  // the last of `messages` is up
  std::vector<ByteString> exceptions;
  std::vector<unsigned> beeps;
  std::vector<script::DialogShown> dialogs;
};

ScriptState& State() {
  static ScriptState state;
  return state;
}

void Enqueue(std::multimap<int, script::Action>& actions, int call) {
  const auto [first, last] = actions.equal_range(call);
  for (auto it = first; it != last; ++it) State().queue.push_back(it->second);
  actions.erase(first, last);
}

// The waiting actions, and those they queue in turn, first come first served.
void DeliverWaiting() {
  while (!State().queue.empty()) {
    script::Action action = std::move(State().queue.front());
    State().queue.pop_front();
    action();
  }
}

}  // namespace

const rbm::PathSyntax& SystemPathSyntax() {
  return rbm::kWindowsCp932Paths;
}

ByteString LowerCase(const ByteString& text) {
  ByteString lower = text;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const auto byte = static_cast<unsigned char>(lower[i]);
    if (rbm::IsCp932LeadByte(byte)) {
      ++i;  // a second byte may have the code of a letter
    } else if (byte >= 'A' && byte <= 'Z') {
      lower[i] = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return lower;
}

ByteString ProgramFilePath() {
  return State().program_path;
}

void MessageBeep(unsigned type) {
  State().beeps.push_back(type);
}

void ShowMessage(const ByteString& text) {
  const bool closing = Application().ClosePending();
  State().messages.push_back({text, closing});
  if (closing) return;
  // While the box is open, its loop delivers what waits; the user then presses OK. A close
  // request among the waiting actions closes the box, and what is left waits for the next loop.
  State().message_shown = true;
  while (State().message_shown && !State().queue.empty()) {
    script::Action action = std::move(State().queue.front());
    State().queue.pop_front();
    action();
  }
  State().message_shown = false;
}

void TApplication::CloseShownMessage() {
  if (!State().message_shown) return;
  State().message_shown = false;
  State().messages.back().closed_by_itself = true;
}

void TApplication::Initialize() {}

void TApplication::Run() {
  DeliverWaiting();
}

void TApplication::ProcessMessages() {
  const int call = ++State().calls;
  Enqueue(State().at_call, call);
  DeliverWaiting();
  Enqueue(State().after_call, call);
}

void TApplication::CloseForm(TForm& form) {
  form.DestroyWindowHandle();
  if (&form == main_form_) terminated_ = true;
}

void TApplication::ShowException(const std::exception& error) {
  State().exceptions.push_back(ExceptionDisplayText(error.what()));
}

bool TOpenDialog::Execute() {
  State().dialogs.push_back({Filter, FilterIndex, Options.Bits()});
  files_.clear();
  if (State().dialog_results.empty()) return false;
  DialogResult result = std::move(State().dialog_results.front());
  State().dialog_results.pop_front();
  if (result.chosen) files_ = std::move(result.files);
  return !files_.empty();
}

namespace script {

void Reset() {
  State() = ScriptState{};
}

void SetProgramPath(const ByteString& path) {
  State().program_path = path;
}

void ChooseFiles(const std::vector<ByteString>& files) {
  State().dialog_results.push_back({true, files});
}
void CancelDialog() {
  State().dialog_results.push_back({false, {}});
}
void FailDialog() {
  State().dialog_results.push_back({false, {}});
}

void AtProcessMessages(int call, Action action) {
  State().at_call.emplace(call, std::move(action));
}
void AfterProcessMessages(int call, Action action) {
  State().after_call.emplace(call, std::move(action));
}

const std::vector<ShownMessage>& Messages() {
  return State().messages;
}
const std::vector<ByteString>& ExceptionsShown() {
  return State().exceptions;
}
const std::vector<unsigned>& Beeps() {
  return State().beeps;
}
const std::vector<DialogShown>& DialogsShown() {
  return State().dialogs;
}
int ProcessMessagesCalls() {
  return State().calls;
}

}  // namespace script
}  // namespace winlib
