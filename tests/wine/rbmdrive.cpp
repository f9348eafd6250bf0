// rbmdrive - drives the real rbmconv.exe from outside, through its window, its open dialog and its
// message boxes, the way a user would. Runs under the same Wine (or Windows) as the program.
//
//   rbmdrive SCRIPT        one command a line; relative paths are taken from the working directory
//
// The script is UTF-8; its texts are turned into the system's ANSI code page (932 under a Japanese
// locale) and compared byte for byte with what the program's windows hold. Words are separated by
// spaces; "a quoted word" may hold spaces; a word "@path" stands for the full path of path. Lines
// starting with # are comments. Commands:
//
//   mkdir DIR  |  copy FROM TO  |  text FILE CONTENT
//   rbm FILE WIDTH HEIGHT        a generated RBM file (literal and copy tokens)
//   rbms DIR COUNT STEM          COUNT RBM files of 1 x 1 pixel, DIR\STEM0001.rbm and on
//   grow FILE SIZE               FILE becomes SIZE bytes long, the bytes added zero (sparse)
//   fill FILE FREE               FILE grows or shrinks until about FREE bytes are left free on
//                                its disk; its bytes take room, they are not sparse
//   remove FILE                  deletes FILE
//   start EXE WORKDIR [ARG...]   starts EXE in WORKDIR, waits until its window is usable
//   show STATE                   the show state the next start asks for: normal, maximized,
//                                or minimized (without activation)
//   shown STATE                  the state the program is in; minimized is also a hidden
//                                window whose owner (the taskbar button) is minimised
//   restore                      restores the program, as from the taskbar
//   minimize                     minimises the program from the window's minimise box
//   move LEFT TOP  |  at LEFT TOP  moves the window there  |  the window is there
//   caption TEXT                 the main window's caption
//   client WIDTH HEIGHT FACE     the client size, scaled by FACE's text height / 12, that height
//                                taken at 12 pixels at 96 dpi, scaled to the screen's dpi
//   place CONTROL L T R B FACE   a control's edges in client pixels (label, start, stop, file,
//                                arc), scaled like the client size; * leaves an edge unchecked
//   dpi N                        the screen has N pixels per inch
//   centred                      the window is centred on the virtual desktop
//   frame                        fixed frame, system menu, minimise box, no maximise box
//   taskbar TITLE                the program has one button on the taskbar, with this title
//   label TEXT                   the status line
//   label-size PIXELS FACE       the status line is one line of its text in FACE, PIXELS high
//                                at a 12-pixel window font; where FACE's text height is not 12,
//                                its point size (at the screen's dpi) scaled by that height / 12
//                                in whole points
//   button start|stop enabled|disabled
//   bar file|arc POSITION MAX    a progress bar (its minimum must be 0)
//   click start|stop             a click on an enabled button
//   filter TEXT...               the open dialog lists these file types, the first selected
//   no-read-only-box             the open dialog shows no "read only" check box
//   choose DIR NAME...           in the open dialog, goes into DIR and opens the NAMEs;
//                                the one NAME * stands for every file in DIR
//   cancel                       cancels the open dialog
//   browse DIR  |  type NUMBER   in the open dialog, goes into DIR  |  selects the file type
//   listed COUNT                 the open dialog lists COUNT files and folders
//   refused NAME...              the open dialog refuses these names with a message, stays open
//   message TITLE LINE...        a message box with this title and text is up: no icon, one
//                                button OK, centred on the screen
//   ok                           presses the message box's OK
//   beeps COUNT                  so many beeps were heard: lines "bell" in bells.txt, which
//                                run-scenario.sh fills from the X display (xbell.c)
//   idle                         waits until StartButton is enabled again; no message box or
//                                dialog may come up meanwhile
//   close                        asks the main window to close
//   converting                   waits until StopButton is enabled: a batch runs
//   focus start|stop             the button has the keyboard focus and is the default button,
//                                the other one is not
//   mouse start|stop|close       a mouse click, as the user makes it (SendInput), on a button or
//                                on the main window's close box
//   key KEY...                   key strokes, as the user types them (SendInput), each KEY a key
//                                or keys held together: Return, space, Tab, Escape, F4, alt+F4,
//                                shift+Tab
//   taskbar-close                the taskbar button's "Close": SC_CLOSE to the window behind it
//   no-box                       waits until no message box or dialog of the program is up
//   exit CODE                    the program ends with this exit status
//   same-bmp BMP RBM             BMP holds exactly what the core makes of RBM
//   files DIR NAME...            DIR holds exactly these files and folders
//   lock FILE                    holds FILE open with no sharing, so no one else can open it
//   rename FROM TO               renames a file or folder
//   screenshot FILE              the window as it is on the screen, as a 24-bit BMP file
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rbm/bmp.h"
#include "rbm/rbm.h"
#include "rbm_fixture.h"

namespace {

constexpr DWORD kWaitMs = 20000;
constexpr DWORD kPollMs = 10;
constexpr int kFileNameBoxId = 0x47C;   // explorer-style dialog: ComboBoxEx32 with the name
constexpr int kFileTypeBoxId = 0x470;   // the combo box of file types
constexpr int kReadOnlyBoxId = 0x410;   // the "read only" check box
constexpr int kMessageTextId = 0xFFFF;  // a message box's text

// A failed expectation or a broken script line.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::wstring Widen(const std::string& text, UINT code_page) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length == 0) throw Failure("text is not valid in code page " + std::to_string(code_page));
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                      length);
  return wide;
}

std::string Narrow(const std::wstring& wide, UINT code_page) {
  if (wide.empty()) return {};
  BOOL lossy = FALSE;
  BOOL* const lossy_out = code_page == CP_UTF8 ? nullptr : &lossy;
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int length = WideCharToMultiByte(
      code_page, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, lossy_out);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()), text.data(),
                      length, nullptr, lossy_out);
  if (lossy) throw Failure("text has characters outside the ANSI code page");
  return text;
}

std::string AnsiFromUtf8(const std::string& text) {
  return Narrow(Widen(text, CP_UTF8), CP_ACP);
}

// For the log: the program's texts are ANSI, the terminal wants UTF-8.
std::string Readable(const std::string& ansi) {
  try {
    return Narrow(Widen(ansi, CP_ACP), CP_UTF8);
  } catch (const Failure&) {
    return ansi;
  }
}

std::string Quoted(const std::string& ansi) {
  std::string quoted = "\"";
  quoted.append(Readable(ansi)).push_back('"');
  return quoted;
}

std::string FullPath(const std::string& path) {
  char buffer[MAX_PATH * 4];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  if (length == 0 || length >= sizeof buffer) throw Failure("no full path for " + Quoted(path));
  return std::string(buffer, length);
}

// Splits a script line (already ANSI) into words; see the header for "quotes" and @paths.
std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string::npos) break;
    std::string word;
    if (line[at] == '"') {
      const std::size_t end = line.find('"', at + 1);
      if (end == std::string::npos) throw Failure("unterminated quote");
      word = line.substr(at + 1, end - at - 1);
      at = end + 1;
    } else {
      const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
      word = line.substr(at, end - at);
      at = end;
    }
    if (!word.empty() && word[0] == '@') word = FullPath(word.substr(1));
    words.push_back(word);
  }
  return words;
}

void WaitUntil(const std::function<bool()>& done, const std::string& what) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > kWaitMs) throw Failure("timed out waiting for " + what);
    Sleep(kPollMs);
  }
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Reads a window's text through WM_GETTEXT, which Wine and Windows carry across processes.
std::string TextOf(HWND window) {
  const LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const LRESULT got = SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                   reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(got));
  return text;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM windows) {
  reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
  return TRUE;
}

std::vector<HWND> TopLevelWindowsOf(DWORD process_id) {
  std::vector<HWND> all, owned;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all));
  for (HWND window : all) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process_id) owned.push_back(window);
  }
  return owned;
}

RECT ClientRectIn(HWND parent, HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void Expect(bool holds, const std::string& what) {
  if (!holds) throw Failure(what);
}

template <typename T>
void ExpectEqual(const T& actual, const T& expected, const std::string& what) {
  if (!(actual == expected)) {
    std::ostringstream text;
    text << what << ": expected " << expected << ", got " << actual;
    throw Failure(text.str());
  }
}

void ExpectText(const std::string& actual, const std::string& expected, const std::string& what) {
  if (actual != expected) {
    throw Failure(what + ": expected " + Quoted(expected) + ", got " + Quoted(actual));
  }
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + Quoted(path));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw Failure("cannot write " + Quoted(path));
}

// What the core makes of an RBM file: the reference the program's output is compared with.
std::vector<std::uint8_t> ReferenceBmp(const std::vector<std::uint8_t>& rbm_file) {
  const auto layout = rbm::PlanBmp(rbm::ReadRbmSize(rbm_file));
  if (!layout) throw Failure("the fixture is too large for a BMP file");
  const auto headers = rbm::BmpHeaders(*layout);
  std::vector<std::uint8_t> bmp(headers.begin(), headers.end());
  std::vector<std::uint8_t> pixels(layout->pixel_bytes, 0);
  const std::span<std::uint8_t> image(pixels.data(),
                                      static_cast<std::size_t>(rbm::ImageBytes(layout->size)));
  rbm::DecodeRbm(rbm::RbmStream(rbm_file), image);
  rbm::PadRowsInPlace(pixels, *layout);
  bmp.insert(bmp.end(), pixels.begin(), pixels.end());
  return bmp;
}

// The program under test and what the driver knows of its windows.
class Program {
 public:
  ~Program() {
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      CloseHandle(process_);
    }
  }

  void Start(const std::string& exe, const std::string& work_dir,
             const std::vector<std::string>& arguments, WORD show) {
    Expect(process_ == nullptr, "the program is already running");
    std::string command_line = "\"" + exe + "\"";
    for (const std::string& argument : arguments)
      command_line.append(" \"").append(argument) += '"';
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = show;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        work_dir.c_str(), &startup, &info)) {
      throw Failure("cannot start " + Quoted(exe) + " (error " + std::to_string(GetLastError()) +
                    ")");
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    process_id_ = info.dwProcessId;
    // WaitForInputIdle returns before the window is usable: wait for the window and its controls.
    WaitUntil(
        [&] {
          main_ = FindMainWindow();
          return main_ != nullptr;
        },
        "the main window with its two buttons and two progress bars");
  }

  HWND Main() const {
    Expect(main_ != nullptr, "the program has not been started");
    return main_;
  }

  // Buttons and bars are told apart by where they sit: StartButton left of StopButton,
  // fileProgressBar above arcProgressBar.
  HWND Button(const std::string& which) const {
    const auto buttons = ControlsOf(Main(), "Button", true);
    if (which == "start") return buttons.at(0);
    if (which == "stop") return buttons.at(1);
    throw Failure("no button " + which + " (start or stop)");
  }
  HWND Bar(const std::string& which) const {
    const auto bars = ControlsOf(Main(), PROGRESS_CLASSA, false);
    if (which == "file") return bars.at(0);
    if (which == "arc") return bars.at(1);
    throw Failure("no bar " + which + " (file or arc)");
  }
  // MessageLabel: the one child that is neither a button nor a progress bar.
  HWND Label() const {
    for (HWND child : Children(Main())) {
      const std::string name = ClassOf(child);
      if (name != "Button" && name != PROGRESS_CLASSA) return child;
    }
    throw Failure("the main window has no status line control");
  }

  // The program's windows that have a button on the taskbar: visible top-level windows that no
  // other window owns and that are no tool windows, and those that ask for a button.
  std::vector<HWND> TaskbarWindows() const {
    std::vector<HWND> found;
    for (HWND window : TopLevelWindowsOf(process_id_)) {
      const auto ex_style = static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE));
      const bool unowned = GetWindow(window, GW_OWNER) == nullptr;
      if (IsWindowVisible(window) &&
          (ex_style & WS_EX_APPWINDOW || (unowned && !(ex_style & WS_EX_TOOLWINDOW)))) {
        found.push_back(window);
      }
    }
    return found;
  }

  // The top-level windows of the program other than the main window: dialogs and message boxes.
  std::vector<HWND> OtherWindows() const {
    std::vector<HWND> found;
    for (HWND window : TopLevelWindowsOf(process_id_)) {
      if (window != main_ && IsWindowVisible(window) && ClassOf(window) == "#32770") {
        found.push_back(window);
      }
    }
    return found;
  }

  HWND WaitForOpenDialog() const {
    return WaitForOtherWindow(
        [](HWND window) { return GetDlgItem(window, kFileNameBoxId) != nullptr; },
        "the open dialog");
  }

  HWND WaitForMessageBox() const {
    return WaitForOtherWindow(
        [](HWND window) {
          return GetDlgItem(window, kMessageTextId) && !GetDlgItem(window, kFileNameBoxId);
        },
        "a message box");
  }

  // The last of OtherWindows() that `is_it` takes, once there is one.
  template <class Test>
  HWND WaitForOtherWindow(Test is_it, const std::string& what) const {
    HWND found = nullptr;
    WaitUntil(
        [&] {
          for (HWND window : OtherWindows()) {
            if (is_it(window)) found = window;
          }
          return found != nullptr;
        },
        what);
    return found;
  }

  // Keys go to the foreground window, which a window just shown may not be yet.
  void WaitForKeyboard() const {
    WaitUntil(
        [&] {
          DWORD owner = 0;
          GetWindowThreadProcessId(GetForegroundWindow(), &owner);
          return owner == process_id_;
        },
        "the program's window to come to the foreground");
  }

  // For a failure's report: the program's visible windows and what they say.
  std::string Describe() const {
    std::string description;
    for (HWND window : TopLevelWindowsOf(process_id_)) {
      if (!IsWindowVisible(window)) continue;
      description += "     window " + ClassOf(window) + " " + Quoted(TextOf(window));
      if (HWND text = GetDlgItem(window, kMessageTextId)) description += " " + Quoted(TextOf(text));
      description += "\n";
    }
    return description;
  }

  DWORD WaitForExit() {
    Expect(process_ != nullptr, "the program has not been started");
    if (WaitForSingleObject(process_, kWaitMs) != WAIT_OBJECT_0) {
      throw Failure("timed out waiting for the program to end");
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    main_ = nullptr;
    return code;
  }

 private:
  static std::vector<HWND> ControlsOf(HWND parent, const std::string& class_name, bool by_left) {
    std::vector<HWND> found;
    for (HWND child : Children(parent)) {
      if (ClassOf(child) == class_name) found.push_back(child);
    }
    std::sort(found.begin(), found.end(), [&](HWND a, HWND b) {
      const RECT ra = ClientRectIn(parent, a), rb = ClientRectIn(parent, b);
      return by_left ? ra.left < rb.left : ra.top < rb.top;
    });
    if (found.size() != 2) {
      throw Failure("expected 2 controls of class " + class_name + ", found " +
                    std::to_string(found.size()));
    }
    return found;
  }

  // The window with the two buttons and two progress bars, once it is shown: visible, or hidden
  // behind its minimised owner when the program started minimised.
  HWND FindMainWindow() const {
    for (HWND window : TopLevelWindowsOf(process_id_)) {
      HWND owner = GetWindow(window, GW_OWNER);
      if (!IsWindowVisible(window) && !(owner && IsIconic(owner))) continue;
      int buttons = 0, bars = 0;
      for (HWND child : Children(window)) {
        const std::string name = ClassOf(child);
        buttons += name == "Button";
        bars += name == PROGRESS_CLASSA;
      }
      if (buttons == 2 && bars == 2) return window;
    }
    return nullptr;
  }

  HANDLE process_ = nullptr;
  DWORD process_id_ = 0;
  HWND main_ = nullptr;
};

HFONT CreateFormFont(int pixels, const std::string& face) {
  return CreateFontA(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// The text height that a face gives at the form's font: 12 pixels at 96 pixels per inch, scaled
// to the screen's resolution first, as the window measures it.
int TextHeightOf(const std::string& face) {
  HDC dc = GetDC(nullptr);
  HFONT font = CreateFormFont(MulDiv(12, GetDeviceCaps(dc, LOGPIXELSY), 96), face);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA metrics = {};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return metrics.tmHeight;
}

// A font `pixels` high on a form laid out for a 12-pixel window font, on a form whose window font
// is `text_height` high: the form scales the font's point size, in whole points.
int LabelFontPixels(int pixels, int text_height) {
  if (text_height == 12) return pixels;
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  const int points = MulDiv(MulDiv(pixels, 72, dpi), text_height, 12);
  return MulDiv(points, dpi, 72);
}

// The size of one line of text in a face, `pixels` high.
SIZE TextExtentOf(const std::string& text, int pixels, const std::string& face) {
  HDC dc = GetDC(nullptr);
  HFONT font = CreateFormFont(pixels, face);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size = {};
  GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return size;
}

void Click(HWND parent, HWND button) {
  // Under Wine a click message reaches even a disabled button, so look first. Posting the
  // command, rather than sending it, keeps the driver free while the handler runs its dialog.
  Expect(IsWindowEnabled(button) != FALSE, "the button is disabled");
  const int id = GetDlgCtrlID(button);
  PostMessageA(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Presses a button of a dialog or message box and waits until the box has gone.
void PressDialogButton(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, "the box to close");
}

HWND FileNameEdit(HWND dialog) {
  HWND box = GetDlgItem(dialog, kFileNameBoxId);
  if (ClassOf(box) == WC_COMBOBOXEXA) {
    return reinterpret_cast<HWND>(SendMessageA(box, CBEM_GETEDITCONTROL, 0, 0));
  }
  if (ClassOf(box) == "ComboBox") return FindWindowExA(box, nullptr, "Edit", nullptr);
  return box;
}

void SetFileName(HWND dialog, const std::string& text) {
  HWND edit = FileNameEdit(dialog);
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  ExpectText(TextOf(edit), text, "the dialog's file name");
}

// A folder in the name box and OK: the dialog goes into the folder and stays open. Sent, so that
// it is there when this returns; a timeout means the dialog showed an error.
void Browse(HWND dialog, const std::string& folder) {
  SetFileName(dialog, folder);
  DWORD_PTR ignored = 0;
  if (!SendMessageTimeoutA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                           reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)), SMTO_NORMAL, kWaitMs,
                           &ignored)) {
    throw Failure("the dialog did not go into " + Quoted(folder));
  }
  Expect(IsWindow(dialog) && IsWindowVisible(dialog), "the dialog closed on " + Quoted(folder));
}

void TypeFileNames(HWND dialog, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "\"" : " \"") + name + "\"";
  SetFileName(dialog, list);
}

void Choose(const Program& program, const std::string& folder,
            const std::vector<std::string>& names) {
  HWND dialog = program.WaitForOpenDialog();
  Browse(dialog, folder);
  TypeFileNames(dialog, names);
  PressDialogButton(dialog, IDOK);
}

// The dialog refuses the names with a message of its own, and stays open once that is dismissed.
void ExpectRefused(const Program& program, const std::vector<std::string>& names) {
  HWND dialog = program.WaitForOpenDialog();
  TypeFileNames(dialog, names);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  PressDialogButton(program.WaitForMessageBox(), IDOK);
  Expect(IsWindow(dialog) && IsWindowVisible(dialog), "the dialog closed");
}

// Selects a file type the way the user does, and waits for the file list to follow.
void SelectFileType(HWND dialog, int number) {
  HWND types_box = GetDlgItem(dialog, kFileTypeBoxId);
  SendMessageA(types_box, CB_SETCURSEL, static_cast<WPARAM>(number - 1), 0);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(dialog, WM_COMMAND, MAKEWPARAM(kFileTypeBoxId, CBN_SELENDOK),
                      reinterpret_cast<LPARAM>(types_box), SMTO_NORMAL, kWaitMs, &ignored);
}

// The number of entries (files and folders) in the dialog's list.
LRESULT ListedEntries(HWND dialog) {
  HWND view = FindWindowExA(dialog, nullptr, "SHELLDLL_DefView", nullptr);
  HWND list = view ? FindWindowExA(view, nullptr, WC_LISTVIEWA, nullptr) : nullptr;
  Expect(list != nullptr, "the dialog has no file list");
  return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
}

// The open dialog shows no "read only" check box. (Wine's dialog can be resized whether it is
// asked to or not, so that option cannot be seen here.)
void ExpectNoReadOnlyBox(const Program& program) {
  HWND dialog = program.WaitForOpenDialog();
  HWND read_only = GetDlgItem(dialog, kReadOnlyBoxId);
  Expect(!read_only || !IsWindowVisible(read_only), "the open dialog shows a read-only check box");
}

void ExpectFilter(const Program& program, const std::vector<std::string>& types) {
  HWND types_box = GetDlgItem(program.WaitForOpenDialog(), kFileTypeBoxId);
  const LRESULT count = SendMessageA(types_box, CB_GETCOUNT, 0, 0);
  std::vector<std::string> listed;
  for (LRESULT index = 0; index < count; ++index) {
    // Wine carries CB_GETLBTEXT to another process only in its wide form.
    const LRESULT length = SendMessageW(types_box, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(types_box, CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    listed.push_back(Narrow(text, CP_ACP));
  }
  ExpectEqual(listed.size(), types.size(), "number of file types");
  for (std::size_t i = 0; i < types.size(); ++i) {
    ExpectText(listed[i], types[i], "file type " + std::to_string(i + 1));
  }
  ExpectEqual(SendMessageA(types_box, CB_GETCURSEL, 0, 0), LRESULT{0}, "selected file type");
}

// The width of a text in the font of message boxes.
int MessageTextWidth(const std::string& text) {
  NONCLIENTMETRICSA metrics = {};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  HFONT font = CreateFontIndirectA(&metrics.lfMessageFont);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size = {};
  GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return size.cx;
}

// A message box's text holds the message's lines, each broken further where it would pass half
// the screen's width: after a space, or else after as many characters as fit.
void ExpectWrappedText(const std::string& shown, const std::vector<std::string>& lines) {
  std::string expected;
  for (const std::string& line : lines) expected.append(expected.empty() ? "" : "\n").append(line);
  const auto mismatch = [&](const std::string& why) {
    throw Failure("the message box's text: expected " + Quoted(expected) + ", got " +
                  Quoted(shown) + ": " + why);
  };
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t feed = shown.find('\n', start);
    pieces.push_back(shown.substr(start, feed - start));
    if (feed == std::string::npos) break;
    start = feed + 1;
  }
  const int half_screen = GetSystemMetrics(SM_CXSCREEN) / 2;
  std::size_t next = 0;
  for (const std::string& line : lines) {
    std::string joined;
    do {
      if (next == pieces.size()) mismatch("lines are missing");
      const std::string& piece = pieces[next++];
      if (MessageTextWidth(piece) > half_screen) mismatch(Quoted(piece) + " is too wide");
      joined += piece;
      if (joined.size() < line.size() && piece.find(' ') == std::string::npos) {
        const std::size_t length = IsDBCSLeadByte(static_cast<BYTE>(line[joined.size()])) ? 2 : 1;
        if (MessageTextWidth(piece + line.substr(joined.size(), length)) <= half_screen) {
          mismatch(Quoted(piece) + " is broken before it is full");
        }
      }
    } while (joined.size() < line.size());
    if (joined != line) mismatch("the lines differ");
  }
  if (next != pieces.size()) mismatch("there are more lines");
}

void ExpectMessage(const Program& program, const std::string& title,
                   const std::vector<std::string>& lines) {
  HWND box = program.WaitForMessageBox();
  ExpectText(TextOf(box), title, "the message box's title");
  ExpectWrappedText(TextOf(GetDlgItem(box, kMessageTextId)), lines);
  std::vector<int> buttons;
  for (HWND child : Children(box)) {
    if (ClassOf(child) == "Button") {
      buttons.push_back(GetDlgCtrlID(child));
      ExpectText(TextOf(child), "OK", "the message box's button");
    }
    const auto style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
    const bool icon = ClassOf(child) == "Static" && (style & SS_TYPEMASK) == SS_ICON;
    Expect(!icon || SendMessageA(child, STM_GETICON, 0, 0) == 0, "the message box shows an icon");
  }
  Expect(buttons == std::vector<int>{IDOK}, "the message box has other buttons than one OK");
  RECT rect;
  GetWindowRect(box, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  ExpectEqual<long>(rect.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2, "message box left");
  ExpectEqual<long>(rect.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2, "message box top");
}

void WaitForIdle(const Program& program) {
  HWND start = program.Button("start");
  WaitUntil(
      [&] {
        const auto others = program.OtherWindows();
        if (!others.empty()) {
          throw Failure("a window came up before the batch ended: " + Quoted(TextOf(others[0])) +
                        " " + Quoted(TextOf(GetDlgItem(others[0], kMessageTextId))));
        }
        return IsWindowEnabled(start) != FALSE;
      },
      "StartButton to be enabled again");
}

// Real input: what SendInput queues is handled as the mouse's and the keyboard's own input,
// by whichever window is under the cursor or has the focus.
void Send(std::vector<INPUT> inputs) {
  const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  ExpectEqual<std::size_t>(sent, inputs.size(), "inputs sent");
}

POINT CentreOf(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// The middle of the close box: the last caption button, inside the fixed frame. Asked of the
// window itself, so that a close box drawn elsewhere is noticed.
POINT CloseBoxCentre(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  const POINT centre = {
      rect.right - GetSystemMetrics(SM_CXFIXEDFRAME) - GetSystemMetrics(SM_CXSIZE) / 2,
      rect.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYSIZE) / 2};
  DWORD_PTR hit = HTNOWHERE;
  SendMessageTimeoutA(window, WM_NCHITTEST, 0, MAKELPARAM(centre.x, centre.y), SMTO_NORMAL, kWaitMs,
                      &hit);
  ExpectEqual<DWORD_PTR>(hit, HTCLOSE, "hit test at the close box");
  return centre;
}

void ClickWithMouse(POINT at) {
  INPUT move = {}, down = {}, up = {};
  move.type = down.type = up.type = INPUT_MOUSE;
  // Absolute positions run from 0 to 65535 across the screen.
  move.mi.dx = MulDiv(at.x, 65536, GetSystemMetrics(SM_CXSCREEN)) + 1;
  move.mi.dy = MulDiv(at.y, 65536, GetSystemMetrics(SM_CYSCREEN)) + 1;
  move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
  // As a hand does it: the pointer comes to rest before the button goes down. (Under Wine a click
  // sent together with the move misses the close box.)
  Send({move});
  Sleep(100);
  Send({down, up});
}

INPUT KeyInput(WORD key, bool up) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

// "alt+F4": the keys are pressed in turn, then let go in the other order.
void TypeKeys(const std::string& keys) {
  static const std::pair<const char*, WORD> kKeys[] = {
      {"Return", VK_RETURN}, {"space", VK_SPACE}, {"Tab", VK_TAB}, {"Escape", VK_ESCAPE},
      {"alt", VK_MENU},      {"shift", VK_SHIFT}, {"F4", VK_F4},
  };
  std::vector<WORD> held;
  for (std::size_t start = 0; start <= keys.size();) {
    const std::size_t end = std::min(keys.find('+', start), keys.size());
    const std::string name = keys.substr(start, end - start);
    const auto* found = std::find_if(std::begin(kKeys), std::end(kKeys),
                                     [&](const auto& key) { return name == key.first; });
    if (found == std::end(kKeys)) throw Failure("no key " + name);
    held.push_back(found->second);
    start = end + 1;
  }
  std::vector<INPUT> inputs;
  for (WORD key : held) inputs.push_back(KeyInput(key, false));
  for (auto key = held.rbegin(); key != held.rend(); ++key) inputs.push_back(KeyInput(*key, true));
  Send(inputs);
}

bool IsDefaultButton(HWND button) {
  return (GetWindowLongA(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

// The focus settles once the window has been activated: wait for it.
void ExpectFocus(const Program& program, const std::string& which) {
  HWND button = program.Button(which);
  HWND other = program.Button(which == "start" ? "stop" : "start");
  const auto state = [&] {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(program.Main(), nullptr), &info);
    std::string text = info.hwndFocus == button ? "focused" : "not focused";
    text += IsDefaultButton(button) ? ", the default button" : ", not the default button";
    if (IsDefaultButton(other)) text += ", the other button is the default";
    return text;
  };
  const std::string wanted = "focused, the default button";
  try {
    WaitUntil([&] { return state() == wanted; }, which + " to be " + wanted);
  } catch (const Failure&) {
    throw Failure("the " + which + " button: expected " + wanted + ", got " + state());
  }
}

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  Expect(search != INVALID_HANDLE_VALUE, "cannot list " + Quoted(folder));
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined.append(joined.empty() ? "" : " ").append(name);
  return joined;
}

// Free bytes on the disk that holds `path`.
std::uint64_t FreeBytesFor(const std::string& path) {
  ULARGE_INTEGER available = {};
  const std::string full = FullPath(path);
  const std::string folder = full.substr(0, full.rfind('\\') + 1);
  Expect(GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr) != FALSE,
         "cannot see the free space of " + Quoted(folder));
  return available.QuadPart;
}

void Fill(const std::string& path, std::uint64_t leave_free) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  Expect(file != INVALID_HANDLE_VALUE, "cannot open " + Quoted(path));
  LARGE_INTEGER size = {};
  GetFileSizeEx(file, &size);
  const std::uint64_t free = FreeBytesFor(path);
  bool done = true;
  if (free > leave_free) {
    // Written, not just extended, so that the disk really holds the bytes.
    const std::vector<char> zeros(65536, 0);
    SetFilePointer(file, 0, nullptr, FILE_END);
    for (std::uint64_t left = free - leave_free; left > 0 && done;) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(left, zeros.size()));
      DWORD wrote = 0;
      done = WriteFile(file, zeros.data(), chunk, &wrote, nullptr) && wrote == chunk;
      left -= chunk;
    }
  } else {
    const auto size_now = static_cast<std::uint64_t>(size.QuadPart);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size_now - std::min(leave_free - free, size_now));
    done = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  }
  CloseHandle(file);
  Expect(done, "cannot fill the disk with " + Quoted(path));
}

int BeepsHeard() {
  std::ifstream in("bells.txt");
  int bells = 0;
  for (std::string line; std::getline(in, line);) bells += line == "bell";
  return bells;
}

// The X server reports a bell a moment after the program rang it.
void ExpectBeeps(int count) {
  WaitUntil([&] { return BeepsHeard() >= count; }, std::to_string(count) + " beeps");
  ExpectEqual(BeepsHeard(), count, "beeps");
}

// Half of what the virtual desktop's width and height leave of the window's, never negative;
// the desktop's origin plays no part, even where a monitor lies left of or above the primary one.
void ExpectCentred(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  const int desktop_width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int desktop_height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  ExpectEqual<long>(rect.left, std::max(0, (desktop_width - width) / 2), "window left");
  ExpectEqual<long>(rect.top, std::max(0, (desktop_height - height) / 2), "window top");
}

void ExpectFixedFrame(HWND window) {
  const auto style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  Expect((style & WS_CAPTION) == WS_CAPTION, "the window has no caption");
  Expect((style & WS_SYSMENU) != 0, "the window has no system menu");
  Expect((style & WS_MINIMIZEBOX) != 0, "the window has no minimise box");
  Expect((style & WS_MAXIMIZEBOX) == 0, "the window has a maximise box");
  Expect((style & WS_THICKFRAME) == 0, "the window can be resized");
}

void Screenshot(HWND window, const std::string& path) {
  RECT rect;
  GetWindowRect(window, &rect);
  const auto layout = rbm::PlanBmp({static_cast<std::uint32_t>(rect.right - rect.left),
                                    static_cast<std::uint32_t>(rect.bottom - rect.top)});
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(layout->size.width);
  info.bmiHeader.biHeight = static_cast<LONG>(layout->size.height);  // bottom-up, as in the file
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  Sleep(200);  // the program paints in its own time
  BitBlt(memory, 0, 0, static_cast<int>(layout->size.width), static_cast<int>(layout->size.height),
         screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const auto headers = rbm::BmpHeaders(*layout);
  std::vector<std::uint8_t> file(headers.begin(), headers.end());
  const auto* pixels = static_cast<const std::uint8_t*>(bits);
  file.insert(file.end(), pixels, pixels + layout->pixel_bytes);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  WriteFileBytes(path, file.data(), file.size());
}

std::string ShownState(HWND window) {
  HWND owner = GetWindow(window, GW_OWNER);
  if (IsIconic(window) || (!IsWindowVisible(window) && owner && IsIconic(owner)))
    return "minimized";
  if (!IsWindowVisible(window)) return "hidden";
  return IsZoomed(window) ? "maximized" : "normal";
}

WORD ShowCommand(const std::string& state) {
  if (state == "normal") return SW_SHOWNORMAL;
  if (state == "maximized") return SW_SHOWMAXIMIZED;
  if (state == "minimized") return SW_SHOWMINNOACTIVE;
  throw Failure("no show state " + state + " (normal, maximized or minimized)");
}

int ToInt(const std::string& word) {
  std::size_t used = 0;
  const int value = std::stoi(word, &used);
  if (used != word.size()) throw Failure("not a number: " + word);
  return value;
}

// The commands of a script: a name, the words it takes after it (exactly, or at least), and what
// it does.
class Script {
 public:
  using Words = std::vector<std::string>;

  std::string Describe() const { return program_.Describe(); }

  void Run(const Words& w) {
    const std::string& name = w.at(0);
    const Command* command = Find(name);
    if (command == nullptr) throw Failure("unknown command " + name);
    const std::size_t words = w.size() - 1;
    if (command->at_least ? words < command->words : words != command->words) {
      throw Failure(name + " takes " + (command->at_least ? "at least " : "") +
                    std::to_string(command->words) + " words");
    }
    command->run(*this, w);
  }

 private:
  struct Command {
    std::string_view name;
    std::size_t words;
    bool at_least;
    void (*run)(Script&, const Words&);
  };
  static const Command kFileCommands[];
  static const Command kWindowCommands[];
  static const Command kUserCommands[];

  static const Command* Find(std::string_view name);

  Program program_;
  WORD show_ = SW_SHOWNORMAL;
  std::vector<HANDLE> locked_;
};

// Files and folders made, changed and checked.
const Script::Command Script::kFileCommands[] = {
    {"mkdir", 1, false,
     [](Script&, const Words& w) {
       Expect(CreateDirectoryA(w[1].c_str(), nullptr) != FALSE, "cannot make " + Quoted(w[1]));
     }},
    {"copy", 2, false,
     [](Script&, const Words& w) {
       Expect(CopyFileA(w[1].c_str(), w[2].c_str(), FALSE) != FALSE,
              "cannot copy to " + Quoted(w[2]));
     }},
    {"text", 2, false,
     [](Script&, const Words& w) { WriteFileBytes(w[1], w[2].data(), w[2].size()); }},
    {"rbm", 3, false,
     [](Script&, const Words& w) {
       const auto file = MakeRbmFixture(static_cast<std::uint16_t>(ToInt(w[2])),
                                        static_cast<std::uint16_t>(ToInt(w[3])));
       WriteFileBytes(w[1], file.data(), file.size());
     }},
    {"rbms", 3, false,
     [](Script&, const Words& w) {
       const auto file = MakeRbmFixture(1, 1);
       for (int i = 1; i <= ToInt(w[2]); ++i) {
         char number[8];
         std::snprintf(number, sizeof number, "%04d", i);
         WriteFileBytes(w[1] + "\\" + w[3] + number + ".rbm", file.data(), file.size());
       }
     }},
    {"grow", 2, false,
     [](Script&, const Words& w) {
       const std::uint64_t size = std::stoull(w[2]);
       HANDLE file = CreateFileA(w[1].c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
       Expect(file != INVALID_HANDLE_VALUE, "cannot open " + Quoted(w[1]));
       LARGE_INTEGER end;
       end.QuadPart = static_cast<LONGLONG>(size);
       const bool grown = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
       CloseHandle(file);
       Expect(grown, "cannot grow " + Quoted(w[1]));
     }},
    {"fill", 2, false, [](Script&, const Words& w) { Fill(w[1], std::stoull(w[2])); }},
    {"remove", 1, false,
     [](Script&, const Words& w) {
       Expect(DeleteFileA(w[1].c_str()) != FALSE, "cannot remove " + Quoted(w[1]));
     }},
    {"same-bmp", 2, false,
     [](Script&, const Words& w) {
       const auto actual = ReadFileBytes(w[1]);
       const auto expected = ReferenceBmp(ReadFileBytes(w[2]));
       ExpectEqual(actual.size(), expected.size(), Readable(w[1]) + " size");
       const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
       ExpectEqual<std::ptrdiff_t>(diff.first - actual.begin(),
                                   static_cast<std::ptrdiff_t>(actual.size()),
                                   Readable(w[1]) + " first differing byte");
     }},
    {"files", 1, true,
     [](Script&, const Words& w) {
       std::vector<std::string> expected(w.begin() + 2, w.end());
       std::sort(expected.begin(), expected.end());
       ExpectText(Joined(FilesIn(w[1])), Joined(expected), "files in " + Readable(w[1]));
     }},
    {"lock", 1, false,
     [](Script& s, const Words& w) {
       HANDLE file = CreateFileA(w[1].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
       Expect(file != INVALID_HANDLE_VALUE, "cannot open " + Quoted(w[1]));
       s.locked_.push_back(file);  // closed when the driver ends
     }},
    {"rename", 2, false,
     [](Script&, const Words& w) {
       Expect(MoveFileA(w[1].c_str(), w[2].c_str()) != FALSE, "cannot rename " + Quoted(w[1]));
     }},
};

// The program started, and its window as it stands.
const Script::Command Script::kWindowCommands[] = {
    {"start", 2, true,
     [](Script& s, const Words& w) {
       s.program_.Start(FullPath(w[1]), FullPath(w[2]), {w.begin() + 3, w.end()}, s.show_);
     }},
    {"show", 1, false, [](Script& s, const Words& w) { s.show_ = ShowCommand(w[1]); }},
    {"shown", 1, false,
     [](Script& s, const Words& w) {
       ShowCommand(w[1]);
       ExpectText(ShownState(s.program_.Main()), w[1], "the window's state");
     }},
    {"restore", 0, false,
     [](Script& s, const Words&) {
       HWND main = s.program_.Main();
       HWND owner = GetWindow(main, GW_OWNER);
       HWND minimized = owner && IsIconic(owner) ? owner : main;
       PostMessageA(minimized, WM_SYSCOMMAND, SC_RESTORE, 0);
       WaitUntil([&] { return ShownState(main) == "normal"; }, "the window to be restored");
     }},
    {"minimize", 0, false,
     [](Script& s, const Words&) {
       HWND main = s.program_.Main();
       PostMessageA(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
       WaitUntil([&] { return ShownState(main) == "minimized"; }, "the window to be minimised");
     }},
    {"move", 2, false,
     [](Script& s, const Words& w) {
       SetWindowPos(s.program_.Main(), nullptr, ToInt(w[1]), ToInt(w[2]), 0, 0,
                    SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
     }},
    {"at", 2, false,
     [](Script& s, const Words& w) {
       RECT rect;
       GetWindowRect(s.program_.Main(), &rect);
       ExpectEqual<long>(rect.left, ToInt(w[1]), "window left");
       ExpectEqual<long>(rect.top, ToInt(w[2]), "window top");
     }},
    {"caption", 1, false,
     [](Script& s, const Words& w) { ExpectText(TextOf(s.program_.Main()), w[1], "caption"); }},
    {"client", 3, false,
     [](Script& s, const Words& w) {
       const int text_height = TextHeightOf(w[3]);
       RECT client;
       GetClientRect(s.program_.Main(), &client);
       ExpectEqual<long>(client.right, MulDiv(ToInt(w[1]), text_height, 12), "client width");
       ExpectEqual<long>(client.bottom, MulDiv(ToInt(w[2]), text_height, 12), "client height");
     }},
    {"place", 6, false,
     [](Script& s, const Words& w) {
       const int text_height = TextHeightOf(w[6]);
       HWND control = w[1] == "label"                   ? s.program_.Label()
                      : w[1] == "file" || w[1] == "arc" ? s.program_.Bar(w[1])
                                                        : s.program_.Button(w[1]);
       const RECT rect = ClientRectIn(s.program_.Main(), control);
       const long edges[] = {rect.left, rect.top, rect.right, rect.bottom};
       const char* const names[] = {"left", "top", "right", "bottom"};
       for (int i = 0; i < 4; ++i) {
         const std::string& design = w[static_cast<std::size_t>(i) + 2];
         if (design == "*") continue;
         ExpectEqual<long>(edges[i], MulDiv(ToInt(design), text_height, 12), w[1] + " " + names[i]);
       }
     }},
    {"dpi", 1, false,
     [](Script&, const Words& w) {
       HDC dc = GetDC(nullptr);
       const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
       ReleaseDC(nullptr, dc);
       ExpectEqual(dpi, ToInt(w[1]), "pixels per inch");
     }},
    {"centred", 0, false, [](Script& s, const Words&) { ExpectCentred(s.program_.Main()); }},
    {"taskbar", 1, false,
     [](Script& s, const Words& w) {
       const auto buttons = s.program_.TaskbarWindows();
       ExpectEqual<std::size_t>(buttons.size(), 1, "taskbar buttons");
       ExpectText(TextOf(buttons[0]), w[1], "the taskbar button's title");
     }},
    {"frame", 0, false, [](Script& s, const Words&) { ExpectFixedFrame(s.program_.Main()); }},
    {"label", 1, false,
     [](Script& s, const Words& w) {
       ExpectText(TextOf(s.program_.Label()), w[1], "status line");
     }},
    {"label-size", 2, false,
     [](Script& s, const Words& w) {
       HWND label = s.program_.Label();
       const int pixels = LabelFontPixels(ToInt(w[1]), TextHeightOf(w[2]));
       const SIZE line = TextExtentOf(TextOf(label), pixels, w[2]);
       const RECT rect = ClientRectIn(s.program_.Main(), label);
       ExpectEqual<long>(rect.right - rect.left, line.cx, "status line width");
       ExpectEqual<long>(rect.bottom - rect.top, line.cy, "status line height");
     }},
    {"button", 2, false,
     [](Script& s, const Words& w) {
       Expect(w[2] == "enabled" || w[2] == "disabled", "button state is enabled or disabled");
       const bool enabled = IsWindowEnabled(s.program_.Button(w[1])) != FALSE;
       ExpectEqual<std::string>(enabled ? "enabled" : "disabled", w[2], w[1] + " button");
     }},
    {"bar", 3, false,
     [](Script& s, const Words& w) {
       HWND bar = s.program_.Bar(w[1]);
       ExpectEqual(SendMessageA(bar, PBM_GETRANGE, TRUE, 0), LRESULT{0}, w[1] + " bar minimum");
       ExpectEqual(SendMessageA(bar, PBM_GETPOS, 0, 0), LRESULT{ToInt(w[2])},
                   w[1] + " bar position");
       ExpectEqual(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), LRESULT{ToInt(w[3])},
                   w[1] + " bar maximum");
     }},
    {"screenshot", 1, false,
     [](Script& s, const Words& w) { Screenshot(s.program_.Main(), w[1]); }},
};

// What the user does, and the dialogs and boxes that answer.
const Script::Command Script::kUserCommands[] = {
    {"click", 1, false,
     [](Script& s, const Words& w) { Click(s.program_.Main(), s.program_.Button(w[1])); }},
    {"filter", 1, true,
     [](Script& s, const Words& w) {
       ExpectFilter(s.program_, {w.begin() + 1, w.end()});
     }},
    {"no-read-only-box", 0, false,
     [](Script& s, const Words&) { ExpectNoReadOnlyBox(s.program_); }},
    {"choose", 2, true,
     [](Script& s, const Words& w) {
       const bool every_file = w.size() == 3 && w[2] == "*";
       Choose(s.program_, w[1],
              every_file ? FilesIn(w[1]) : std::vector<std::string>(w.begin() + 2, w.end()));
     }},
    {"browse", 1, false,
     [](Script& s, const Words& w) { Browse(s.program_.WaitForOpenDialog(), w[1]); }},
    {"type", 1, false,
     [](Script& s, const Words& w) {
       SelectFileType(s.program_.WaitForOpenDialog(), ToInt(w[1]));
     }},
    {"refused", 1, true,
     [](Script& s, const Words& w) {
       ExpectRefused(s.program_, {w.begin() + 1, w.end()});
     }},
    {"listed", 1, false,
     [](Script& s, const Words& w) {
       HWND dialog = s.program_.WaitForOpenDialog();
       const auto expected = static_cast<LRESULT>(ToInt(w[1]));
       WaitUntil([&] { return ListedEntries(dialog) == expected; },
                 "the dialog to list " + w[1] + " entries (it lists " +
                     std::to_string(ListedEntries(dialog)) + ")");
     }},
    {"cancel", 0, false,
     [](Script& s, const Words&) { PressDialogButton(s.program_.WaitForOpenDialog(), IDCANCEL); }},
    {"message", 2, true,
     [](Script& s, const Words& w) {
       ExpectMessage(s.program_, w[1], {w.begin() + 2, w.end()});
     }},
    {"ok", 0, false,
     [](Script& s, const Words&) { PressDialogButton(s.program_.WaitForMessageBox(), IDOK); }},
    {"beeps", 1, false, [](Script&, const Words& w) { ExpectBeeps(ToInt(w[1])); }},
    {"idle", 0, false, [](Script& s, const Words&) { WaitForIdle(s.program_); }},
    {"close", 0, false,
     [](Script& s, const Words&) { PostMessageA(s.program_.Main(), WM_CLOSE, 0, 0); }},
    {"converting", 0, false,
     [](Script& s, const Words&) {
       HWND stop = s.program_.Button("stop");
       WaitUntil([&] { return IsWindowEnabled(stop) != FALSE; }, "a batch to run");
     }},
    {"focus", 1, false, [](Script& s, const Words& w) { ExpectFocus(s.program_, w[1]); }},
    {"mouse", 1, false,
     [](Script& s, const Words& w) {
       ClickWithMouse(w[1] == "close" ? CloseBoxCentre(s.program_.Main())
                                      : CentreOf(s.program_.Button(w[1])));
     }},
    {"key", 1, true,
     [](Script& s, const Words& w) {
       s.program_.WaitForKeyboard();
       for (auto key = w.begin() + 1; key != w.end(); ++key) TypeKeys(*key);
     }},
    {"no-box", 0, false,
     [](Script& s, const Words&) {
       WaitUntil([&] { return s.program_.OtherWindows().empty(); }, "the boxes to close");
     }},
    {"taskbar-close", 0, false,
     [](Script& s, const Words&) {
       const auto buttons = s.program_.TaskbarWindows();
       ExpectEqual<std::size_t>(buttons.size(), 1, "taskbar buttons");
       PostMessageA(buttons[0], WM_SYSCOMMAND, SC_CLOSE, 0);
     }},
    {"exit", 1, false,
     [](Script& s, const Words& w) {
       ExpectEqual(s.program_.WaitForExit(), static_cast<DWORD>(ToInt(w[1])), "exit status");
     }},
};

const Script::Command* Script::Find(std::string_view name) {
  const std::span<const Command> tables[] = {kFileCommands, kWindowCommands, kUserCommands};
  for (const auto table : tables) {
    for (const Command& command : table) {
      if (command.name == name) return &command;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rbmdrive SCRIPT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "rbmdrive: cannot read %s\n", argv[1]);
    return 2;
  }
  Script script;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    try {
      const std::string ansi = AnsiFromUtf8(line);
      script.Run(SplitWords(ansi));
      std::printf("ok   %s\n", Readable(ansi).c_str());
      std::fflush(stdout);  // in step with what the program and Wine write meanwhile
    } catch (const std::exception& failure) {
      std::printf("FAIL %s:%d: %s\n     %s\n%s", argv[1], number, line.c_str(), failure.what(),
                  script.Describe().c_str());
      return 1;
    }
  }
  return 0;
}
