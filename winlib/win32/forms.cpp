// Forms and controls as real windows: a top-level window of the form's own class, and a STATIC,
// BUTTON or msctls_progress32 child window per control, created in tab order with its control ID.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "winlib/forms.h"

namespace winlib {
namespace {

HINSTANCE Instance() {
  return GetModuleHandleA(nullptr);
}

int SystemColorIndex(TColor color) {
  switch (color) {
    case TColor::clBtnFace:
      return COLOR_BTNFACE;
    case TColor::clWindowText:
      return COLOR_WINDOWTEXT;
  }
  return COLOR_BTNFACE;
}

ByteString FaceOf(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  std::array<char, LF_FACESIZE> face{};
  GetTextFaceA(dc, static_cast<int>(face.size()), face.data());
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return face.data();
}

int TextHeight(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return static_cast<int>(metrics.tmHeight);
}

// Japanese faces to take where the form's face is missing, the most alike first.
constexpr const char* kJapaneseFaces[] = {
    "MS PGothic", "MS UI Gothic", "Meiryo UI",        "Meiryo",       "Yu Gothic UI",
    "IPAPGothic", "VL PGothic",   "Noto Sans CJK JP", "TakaoPGothic", "IPAGothic",
};

int CALLBACK TakeProportionalFace(const LOGFONTA* font, const TEXTMETRICA*, DWORD, LPARAM found) {
  // Faces starting with "@" are the vertical-writing variants.
  if (font->lfFaceName[0] == '@' || (font->lfPitchAndFamily & 3) != VARIABLE_PITCH) return 1;
  std::memcpy(reinterpret_cast<char*>(found), font->lfFaceName, LF_FACESIZE);
  return 0;
}

// A font of the face asked for, or of a Japanese face in its place: the font mapper substitutes
// any face for a missing one (under Wine a fixed-pitch one), so the face obtained is checked.
HFONT CreateJapaneseFont(const FontDescription& description, int height) {
  LOGFONTA font{};
  font.lfHeight = height;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = static_cast<BYTE>(description.charset);
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  const auto create = [&font](const char* face) {
    lstrcpynA(font.lfFaceName, face, LF_FACESIZE);
    return CreateFontIndirectA(&font);
  };

  std::vector<const char*> faces{description.face};
  faces.insert(faces.end(), std::begin(kJapaneseFaces), std::end(kJapaneseFaces));
  for (const char* face : faces) {
    HFONT created = create(face);
    const ByteString obtained = FaceOf(created);
    if (lstrcmpiA(obtained.c_str(), face) == 0 ||
        lstrcmpiA(obtained.c_str(), description.face) == 0) {
      return created;
    }
    DeleteObject(created);
  }

  // None of the known faces: any proportional face with the character set.
  std::array<char, LF_FACESIZE> found{};
  LOGFONTA wanted{};
  wanted.lfCharSet = font.lfCharSet;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExA(dc, &wanted, TakeProportionalFace, reinterpret_cast<LPARAM>(found.data()), 0);
  ReleaseDC(nullptr, dc);
  return create(found[0] ? found.data() : description.face);
}

void FitLabelToCaption(HWND label, const ByteString& caption) {
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32A(dc, caption.data(), static_cast<int>(caption.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool IsMinimizedShow(int show) {
  return show == SW_SHOWMINIMIZED || show == SW_MINIMIZE || show == SW_SHOWMINNOACTIVE ||
         show == SW_FORCEMINIMIZE;
}

}  // namespace

struct TForm::Native {
  HFONT window_font = nullptr;
  std::vector<HFONT> own_fonts;
  int pixels_per_inch = 96;     // of the screen
  int text_height = 12;         // of the window's font, as obtained
  int design_text_height = 12;  // of the window's font where the form was designed
  bool shown = false;
  HWND focused = nullptr;  // the control that had the focus when the form was last deactivated
  int default_button = 0;  // control ID of the button that Enter presses; 0: none

  // The focused button is the default one: drawn so, and pressed by Enter.
  void SetDefaultButton(TForm& form, int id);

  // Layout is scaled when the window's font is taller or shorter than the design's.
  int Scale(int value) const { return MulDiv(value, text_height, design_text_height); }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT HandleMessage(TForm& form, HWND window, UINT message, WPARAM wparam,
                               LPARAM lparam);
};

void TForm::Native::SetDefaultButton(TForm& form, int id) {
  default_button = id;
  for (TControl* control : form.controls_) {
    if (!dynamic_cast<TButton*>(control)) continue;
    SendMessageA(static_cast<HWND>(control->Handle()), BM_SETSTYLE,
                 control->Id() == id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  }
}

LRESULT CALLBACK TForm::Native::WindowProc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!form || !form->native_) return DefWindowProcA(window, message, wparam, lparam);
  // No exception goes on through the system's code.
  try {
    return HandleMessage(*form, window, message, wparam, lparam);
  } catch (const std::exception& error) {
    Application().ShowException(error);
    return 0;
  }
}

LRESULT TForm::Native::HandleMessage(TForm& form, HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // Called when a button is clicked: by the user, or by a BN_CLICKED posted to the form.
      if (HIWORD(wparam) == BN_CLICKED) {
        const int id = LOWORD(wparam);
        for (TControl* control : form.controls_) {
          auto* button = dynamic_cast<TButton*>(control);
          if (button && button->Id() == id) button->Click();
        }
        return 0;
      }
      // Called when a button takes the focus, by a click, Tab or the form: it becomes the default
      // button, which Enter presses.
      if (HIWORD(wparam) == BN_SETFOCUS) {
        form.native_->SetDefaultButton(form, LOWORD(wparam));
        return 0;
      }
      break;
    case DM_GETDEFID:
      // Called by the dialog keys (Tab, Enter) of IsDialogMessage, as for a dialog.
      return form.native_->default_button ? MAKELRESULT(form.native_->default_button, DC_HASDEFID)
                                          : 0;
    case DM_SETDEFID:
      form.native_->SetDefaultButton(form, static_cast<int>(wparam));
      return TRUE;
    case WM_ACTIVATE:
      // Called when the form is activated or deactivated: the focus goes back to the control
      // that had it, or to the first one in tab order that can take it.
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        form.native_->focused = focus && IsChild(window, focus) ? focus : nullptr;
      } else {
        HWND focus = form.native_->focused;
        if (!focus || !IsWindowEnabled(focus)) focus = GetNextDlgTabItem(window, nullptr, FALSE);
        if (focus) SetFocus(focus);
      }
      return 0;
    case WM_CLOSE:
      // Called when the user closes the window: at once, or when the running handler returns.
      form.Close();
      return 0;
    case WM_SYSCOMMAND:
      // Called when the minimise box is pressed: the taskbar button belongs to the application.
      if ((wparam & 0xFFF0) == SC_MINIMIZE && &form == Application().MainForm()) {
        form.MinimizeApplication();
        return 0;
      }
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void TForm::CreateWindowHandle(const FormDescription& description) {
  native_ = new Native;
  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof window_class;
  if (!GetClassInfoExA(Instance(), description.class_name, &window_class)) {
    window_class.lpfnWndProc = Native::WindowProc;
    window_class.hInstance = Instance();
    window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    window_class.hbrBackground =
        reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(SystemColorIndex(description.color) + 1));
    window_class.lpszClassName = description.class_name;
    if (!RegisterClassExA(&window_class)) throw Exception("cannot register the window class");
  }

  // The font's height is for the design's resolution; the screen may have another.
  HDC screen = GetDC(nullptr);
  native_->pixels_per_inch = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  native_->window_font = CreateJapaneseFont(
      description.font,
      MulDiv(description.font.height, native_->pixels_per_inch, description.pixels_per_inch));
  native_->text_height = TextHeight(native_->window_font);
  native_->design_text_height = description.text_height;

  // A fixed frame: no sizing border, no maximise box.
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
  if (description.border_icons & biSystemMenu) style |= WS_SYSMENU;
  if (description.border_icons & biMinimize) style |= WS_MINIMIZEBOX;
  RECT outer{0, 0, native_->Scale(description.client_width),
             native_->Scale(description.client_height)};
  AdjustWindowRectEx(&outer, style, FALSE, 0);

  handle_ = CreateWindowExA(0, description.class_name, description.caption, style, description.left,
                            description.top, outer.right - outer.left, outer.bottom - outer.top,
                            static_cast<HWND>(Application().handle_), nullptr, Instance(), this);
  if (!handle_) throw Exception("cannot create the window");
  SendMessageA(static_cast<HWND>(handle_), WM_SETFONT,
               reinterpret_cast<WPARAM>(native_->window_font), FALSE);
}

void TForm::CreateControlHandle(TControl& control, const ControlDescription& description) {
  const char* window_class = WC_STATICA;
  DWORD style = WS_CHILD | WS_VISIBLE;
  switch (description.kind) {
    case ControlKind::Label:
      style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX;  // one line, cut off at the window's edge
      break;
    case ControlKind::Button:
      window_class = WC_BUTTONA;
      style |= WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY;  // BN_SETFOCUS: see WM_COMMAND
      break;
    case ControlKind::ProgressBar:
      window_class = PROGRESS_CLASSA;
      break;
  }
  if (!description.enabled) style |= WS_DISABLED;

  // The edges are scaled, not the sizes, so that neighbours stay neighbours.
  const int left = native_->Scale(description.left);
  const int top = native_->Scale(description.top);
  const int right = native_->Scale(description.left + description.width);
  const int bottom = native_->Scale(description.top + description.height);
  HWND window = CreateWindowExA(0, window_class, description.caption, style, left, top,
                                right - left, bottom - top, static_cast<HWND>(handle_),
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(description.id)),
                                Instance(), nullptr);
  if (!window) throw Exception(ByteString("cannot create the control ") + description.name);
  control.handle_ = window;

  HFONT font = native_->window_font;
  if (description.font) {
    font = CreateJapaneseFont(*description.font,
                              ScaledFontHeight(description.font->height, native_->pixels_per_inch,
                                               native_->text_height, native_->design_text_height));
    native_->own_fonts.push_back(font);
  }
  SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  if (auto* bar = dynamic_cast<TProgressBar*>(&control)) {
    bar->ShowRange();
  } else if (description.kind == ControlKind::Label) {
    FitLabelToCaption(window, description.caption);
  }
}

void TForm::ShowFirstTime() {
  if (native_->shown) return;
  native_->shown = true;
  HWND window = static_cast<HWND>(handle_);

  // Centred on the virtual desktop that spans all monitors, never off its top or left edge.
  RECT outer{};
  GetWindowRect(window, &outer);
  const int width = static_cast<int>(outer.right - outer.left);
  const int height = static_cast<int>(outer.bottom - outer.top);
  const int left = std::max(0, (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2);
  const int top = std::max(0, (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2);
  SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  // The show state the program was started with: a minimised start minimises the application
  // (the form appears when it is restored), anything else shows the form that way.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWNORMAL;
  if (show == SW_HIDE) show = SW_SHOWNORMAL;  // a hidden main window could never be closed
  HWND application = static_cast<HWND>(Application().handle_);
  if (IsMinimizedShow(show)) {
    ShowWindow(application, show);
  } else {
    ShowWindow(application, SW_SHOWNA);
    ShowWindow(window, show);
  }
}

void TForm::MinimizeApplication() {
  ShowWindow(static_cast<HWND>(Application().handle_), SW_MINIMIZE);
}

void TForm::DestroyWindowHandle() {
  for (TControl* control : controls_) control->handle_ = nullptr;
  if (handle_) DestroyWindow(static_cast<HWND>(handle_));
  handle_ = nullptr;
  if (!native_) return;
  if (native_->window_font) DeleteObject(native_->window_font);
  for (HFONT font : native_->own_fonts) DeleteObject(font);
  delete native_;
  native_ = nullptr;
}

// ----------------------------------------------------------------------------------------------

void TControl::ShowEnabled() {
  HWND window = static_cast<HWND>(handle_);
  if (!window) return;
  EnableWindow(window, enabled_);
  // A control that is disabled loses the focus: the first control that can take it gets it.
  HWND form = GetParent(window);
  HWND focus = GetFocus();
  if (GetActiveWindow() == form && (!focus || focus == form)) {
    if (HWND next = GetNextDlgTabItem(form, nullptr, FALSE)) SetFocus(next);
  }
}

void TLabel::ShowCaption() {
  HWND window = static_cast<HWND>(Handle());
  if (!window) return;
  SetWindowTextA(window, caption_.c_str());
  FitLabelToCaption(window, caption_);
}

void TProgressBar::ShowRange() {
  HWND window = static_cast<HWND>(Handle());
  if (!window) return;
  SendMessageA(window, PBM_SETRANGE32, static_cast<WPARAM>(min_), max_);
  SendMessageA(window, PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

void TProgressBar::ShowPosition() {
  if (Handle())
    SendMessageA(static_cast<HWND>(Handle()), PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

}  // namespace winlib
