// The simple message box: a dialog of its own, since the system's message box neither wraps at
// half the screen's width nor centres itself on the screen. It keeps the system box's make-up
// (a "#32770" dialog, its text a STATIC with ID 0xFFFF, its button IDOK), which drivers rely on.
#include <windows.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "winlib/forms.h"

namespace winlib {
namespace {

constexpr int kTextId = 0xFFFF;

struct MessageBoxData {
  const ByteString* text;
  HFONT font = nullptr;
};

HWND shown_box = nullptr;  // the box that is up; boxes are modal, so there is one at most

int TextWidth(HDC dc, std::string_view text) {
  SIZE size{};
  GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
  return static_cast<int>(size.cx);
}

std::size_t CharacterLength(std::string_view text, std::size_t i) {
  const rbm::LeadByteTest is_lead = SystemPathSyntax().is_lead_byte;
  return is_lead && is_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

// The text broken at each line feed, and wherever a line would be wider than `max_width`: after
// the last space that keeps it narrow enough, or else between two characters.
std::vector<ByteString> WrapLines(HDC dc, const ByteString& text, int max_width) {
  std::vector<ByteString> lines;
  std::string_view rest = text;
  for (;;) {
    const std::size_t feed = rest.find('\n');  // a line feed is never a second byte
    std::string_view line = rest.substr(0, feed);
    while (TextWidth(dc, line) > max_width) {
      std::size_t fits = 0, after_space = 0;
      for (std::size_t i = 0; i < line.size();) {
        const std::size_t next = i + CharacterLength(line, i);
        if (TextWidth(dc, line.substr(0, next)) > max_width) break;
        if (line[i] == ' ') after_space = next;
        fits = i = next;
      }
      const std::size_t cut = after_space ? after_space : fits ? fits : CharacterLength(line, 0);
      lines.emplace_back(line.substr(0, cut));
      line.remove_prefix(cut);
    }
    lines.emplace_back(line);
    if (feed == std::string_view::npos) return lines;
    rest.remove_prefix(feed + 1);
  }
}

void LayOut(HWND dialog, MessageBoxData& data) {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  data.font = CreateFontIndirectA(&metrics.lfMessageFont);

  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, data.font);
  TEXTMETRICA text_metrics{};
  GetTextMetricsA(dc, &text_metrics);
  const std::vector<ByteString> lines =
      WrapLines(dc, *data.text, GetSystemMetrics(SM_CXSCREEN) / 2);
  int text_width = 0;
  ByteString wrapped;
  for (const ByteString& line : lines) {
    text_width = std::max(text_width, TextWidth(dc, line));
    wrapped += (wrapped.empty() ? "" : "\n") + line;
  }
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);

  // Margins and the button grow with the font.
  const int line_height = static_cast<int>(text_metrics.tmHeight);
  const int margin = line_height;
  const int text_height = line_height * static_cast<int>(lines.size());
  const int button_width = MulDiv(88, line_height, 16);
  const int button_height = MulDiv(26, line_height, 16);
  const int client_width = std::max(text_width, button_width) + 2 * margin;
  const int client_height = text_height + button_height + 3 * margin;

  HINSTANCE instance = GetModuleHandleA(nullptr);
  HWND text = CreateWindowExA(
      0, "STATIC", wrapped.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, margin,
      margin, text_width, text_height, dialog,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), instance, nullptr);
  HWND button = CreateWindowExA(
      0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
      (client_width - button_width) / 2, text_height + 2 * margin, button_width, button_height,
      dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), instance, nullptr);
  for (HWND control : {text, button}) {
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(data.font), FALSE);
  }
  SetFocus(button);

  // Centred on the screen.
  RECT outer{0, 0, client_width, client_height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(dialog, GWL_EXSTYLE)));
  const int width = static_cast<int>(outer.right - outer.left);
  const int height = static_cast<int>(outer.bottom - outer.top);
  SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowTextA(dialog, Application().Title().c_str());
}

INT_PTR CALLBACK MessageBoxProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* data = reinterpret_cast<MessageBoxData*>(lparam);
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      LayOut(dialog, *data);
      // Shown while a close request waits for the running handler, the box closes by itself.
      if (Application().ClosePending()) {
        EndDialog(dialog, IDOK);
      } else {
        shown_box = dialog;
      }
      return FALSE;  // the focus is on the button already
    }
    case WM_COMMAND:
      // Called when OK is pressed, or the box is closed by Escape or its close box.
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wparam));
        return TRUE;
      }
      break;
    case WM_DESTROY:
      if (shown_box == dialog) shown_box = nullptr;
      if (auto* data = reinterpret_cast<MessageBoxData*>(GetWindowLongPtrA(dialog, DWLP_USER))) {
        DeleteObject(data->font);
      }
      break;
  }
  return FALSE;
}

}  // namespace

// Called when a close request comes while the box is up: it closes as if OK had been pressed.
void TApplication::CloseShownMessage() {
  if (shown_box) EndDialog(shown_box, IDOK);
}

void ShowMessage(const ByteString& text) {
  // The template has no controls, title or font: the dialog makes them in ANSI when it starts.
  struct alignas(DWORD) {
    DLGTEMPLATE dialog;
    WORD menu, window_class, title;
  } const kTemplate{
      {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 0, 0, 0, 0}, 0, 0, 0};

  TForm* form = Application().MainForm();
  MessageBoxData data{&text};
  DialogBoxIndirectParamA(GetModuleHandleA(nullptr), &kTemplate.dialog,
                          form ? static_cast<HWND>(form->Handle()) : nullptr, MessageBoxProc,
                          reinterpret_cast<LPARAM>(&data));
}

}  // namespace winlib
