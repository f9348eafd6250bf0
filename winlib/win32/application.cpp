// The application object: the window behind the taskbar button, the message loop and the message
// boxes.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include "winlib/forms.h"

namespace winlib {
namespace {

constexpr char kApplicationClass[] = "TApplication";
constexpr UINT kPassFocus = WM_APP;

// Set when minimising the application hid the main form, which its restoring shows again.
bool form_hidden_by_minimize = false;

void Dispatch(MSG& message) {
  TForm* form = Application().MainForm();
  // Tab and the arrow keys move between the controls, as in a dialog.
  if (form && form->Handle() && IsDialogMessageA(static_cast<HWND>(form->Handle()), &message)) {
    return;
  }
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

HWND MessageBoxOwner() {
  TForm* form = Application().MainForm();
  return form ? static_cast<HWND>(form->Handle()) : nullptr;
}

}  // namespace

struct TApplication::Native {
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
};

LRESULT CALLBACK TApplication::Native::WindowProc(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  TForm* form = Application().MainForm();
  HWND form_window = form ? static_cast<HWND>(form->Handle()) : nullptr;
  switch (message) {
    case WM_CLOSE:
      // Called when the taskbar button's menu closes the program.
      if (form) form->Close();
      return 0;
    case WM_SIZE:
      // Called when the taskbar button minimises or restores the program.
      if (wparam == SIZE_MINIMIZED && form_window) {
        ShowWindow(form_window, SW_HIDE);
        form_hidden_by_minimize = true;
      } else if (wparam == SIZE_RESTORED && form_window && form_hidden_by_minimize) {
        form_hidden_by_minimize = false;
        ShowWindow(form_window, SW_SHOW);
      }
      return 0;
    case WM_SETFOCUS:
      // Called when the taskbar button activates the application: once the activation is
      // over, the focus goes on to the main form, or to the dialog that holds it disabled.
      PostMessageA(window, kPassFocus, 0, 0);
      return 0;
    case kPassFocus:
      if (form_window && GetFocus() == window && !IsIconic(window)) {
        HWND target = IsWindowEnabled(form_window) ? form_window : GetLastActivePopup(form_window);
        if (IsWindowVisible(target)) SetActiveWindow(target);
      }
      return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void TApplication::Initialize() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = Native::WindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  window_class.lpszClassName = kApplicationClass;
  if (!RegisterClassExA(&window_class)) throw Exception("cannot register the application class");

  // Visible but of no size: it owns the forms and carries the title of the taskbar button.
  handle_ =
      CreateWindowExA(0, kApplicationClass, Title().c_str(), WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX,
                      0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!handle_) throw Exception("cannot create the application window");
}

void TApplication::Run() {
  if (!main_form_) return;
  main_form_->ShowFirstTime();
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) Dispatch(message);
}

void TApplication::ProcessMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // For the message loop, once the running handler has returned.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    Dispatch(message);
  }
}

void TApplication::CloseForm(TForm& form) {
  const bool main = &form == main_form_;
  form.DestroyWindowHandle();
  if (main) {
    terminated_ = true;
    PostQuitMessage(0);
  }
}

void TApplication::ShowException(const std::exception& error) {
  // Shown while a close request waits for the running handler, the box closes by itself: with
  // WM_QUIT in the queue it returns at once, and the quit message is posted again.
  if (ClosePending()) PostQuitMessage(0);
  MessageBoxA(MessageBoxOwner(), ExceptionDisplayText(error.what()).c_str(), Title().c_str(),
              MB_OK | MB_ICONERROR);
}

}  // namespace winlib
