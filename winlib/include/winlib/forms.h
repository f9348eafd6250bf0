// forms.h - the application object, forms and their controls.
//
//   int main() {
//     winlib::Application().Initialize();
//     winlib::Application().CreateForm(Form1);   // the first form becomes the main window
//     winlib::Application().Run();               // until the main window is closed
//   }
//
// A form is built from a FormDescription: its window and every control, in tab order, are data, so
// that the derived form only picks its controls by name and names its event handlers. Everything
// runs on one thread; a handler that works for long calls ProcessMessages to let input through.
//
// The interface has two implementations, chosen at link time: winlib_win32 shows real windows
// through the ANSI Win32 functions, winlib_scripted keeps the same state without windows and lets a
// test play the user (winlib/script.h).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "winlib/strings.h"

namespace winlib {

// The family of errors that the application's standard exception display shows.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const ByteString& message) : std::runtime_error(message) {}
  ByteString Message() const { return what(); }
};

class TObject {
 public:
  virtual ~TObject() = default;
};

// A component is destroyed with its owner, unless it is destroyed first.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

 protected:
  void DestroyComponents();

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using NativeHandle = void*;  // HWND in the Win32 implementation

// The text of the standard exception display: the message, with "." appended unless it is empty
// or its last character sorts at or before ".".
ByteString ExceptionDisplayText(const ByteString& message);

// The application's title for a program file: its name without directory and without everything
// from its first "." on, every letter after the first in lower case.
ByteString ApplicationTitleFor(const ByteString& program_path);

// The height of a control's own font (negative: the character height in pixels) on a screen of
// `pixels_per_inch`, on a form whose window font came out `text_height` high where the design had
// `design_text_height`. The font keeps its height unless the form is scaled; then its point size
// is scaled by the ratio, in whole points, as fonts are sized.
int ScaledFontHeight(int height, int pixels_per_inch, int text_height, int design_text_height);

// ----------------------------------------------------------------------------------------------
// Form descriptions

enum class TColor { clBtnFace, clWindowText };         // system colours
inline constexpr std::uint8_t kShiftJisCharset = 128;  // SHIFTJIS_CHARSET
enum class TFormBorderStyle { bsSingle };              // a fixed frame: not resizable
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2 };
enum class TPosition { poDesktopCenter };  // centred on the desktop when first shown

struct FontDescription {
  std::uint8_t charset;
  int height;  // negative: the character height in pixels at PixelsPerInch
  const char* face;
  TColor color;
};

enum class ControlKind { Label, Button, ProgressBar };

struct ControlDescription {
  ControlKind kind;
  const char* name;
  int id;  // the child window's control ID
  int left, top, width, height;
  const char* caption = "";
  bool enabled = true;
  const char* on_click = nullptr;         // name of the handler, for buttons
  int min = 0, max = 100;                 // for progress bars
  const FontDescription* font = nullptr;  // own font; nullptr: the form's
};

struct FormDescription {
  const char* class_name;
  const char* caption;
  int left, top;
  int client_width, client_height;
  TFormBorderStyle border_style;
  unsigned border_icons;  // TBorderIcon bits
  TColor color;
  FontDescription font;
  int pixels_per_inch, text_height;  // of the font on the screen the form was designed on
  TPosition position;
  std::span<const ControlDescription> controls;  // in tab order
};

// ----------------------------------------------------------------------------------------------
// Controls

class TForm;

class TControl : public TComponent {
 public:
  const ByteString& Name() const { return name_; }
  int Id() const { return id_; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  NativeHandle Handle() const { return handle_; }

 protected:
  TControl(TForm& form, const ControlDescription& description);

 private:
  friend class TForm;
  void ShowEnabled();
  ByteString name_;
  int id_;
  bool enabled_;
  NativeHandle handle_ = nullptr;
};

// A one-line text that sizes itself to its caption, keeping its left and top edges.
class TLabel : public TControl {
 public:
  TLabel(TForm& form, const ControlDescription& description);
  const ByteString& Caption() const { return caption_; }
  void SetCaption(const ByteString& caption);

 private:
  void ShowCaption();
  ByteString caption_;
};

class TButton : public TControl {
 public:
  TButton(TForm& form, const ControlDescription& description);
  const ByteString& Caption() const { return caption_; }
  // A click of the user: runs OnClick, unless the button is disabled.
  void Click();

  TNotifyEvent OnClick;

 private:
  ByteString caption_;
};

// Position always lies within Min..Max, as in the native control.
class TProgressBar : public TControl {
 public:
  TProgressBar(TForm& form, const ControlDescription& description);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetMax(int max);
  void SetPosition(int position);

 private:
  friend class TForm;
  void ShowRange();
  void ShowPosition();
  int min_, max_, position_ = 0;
};

// ----------------------------------------------------------------------------------------------
// Forms and the application

struct EventBinding {
  std::string_view name;
  TNotifyEvent handler;
};

class TForm : public TComponent {
 public:
  ~TForm() override;
  const ByteString& Caption() const { return caption_; }
  NativeHandle Handle() const { return handle_; }
  // A request to close the form. While a handler runs it waits until the outermost one returns;
  // closing the main form ends the application's message loop.
  void Close();

 protected:
  // Builds the form and its controls from `description`; every handler that the description
  // names must be among `events`.
  TForm(TComponent* owner, const FormDescription& description,
        std::initializer_list<EventBinding> events);

  // The control named `name`, of the class the description gives it.
  template <class Control>
  Control* Component(std::string_view name) const {
    auto* control = dynamic_cast<Control*>(FindControl(name));
    if (!control) throw Exception("control " + ByteString(name) + " not found");
    return control;
  }

 private:
  friend class TApplication;
  friend class TLabel;
  TControl* FindControl(std::string_view name) const;
  void CreateWindowHandle(const FormDescription& description);
  void CreateControlHandle(TControl& control, const ControlDescription& description);
  void ShowFirstTime();  // centred, in the show state the program was started with
  void MinimizeApplication();
  void DestroyWindowHandle();

  ByteString caption_;
  std::vector<TControl*> controls_;  // in tab order; owned as components
  NativeHandle handle_ = nullptr;
  struct Native;
  Native* native_ = nullptr;  // what the implementation keeps beyond the handle
};

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  void Initialize();
  // Creates a form owned by the application; the first one becomes the main form.
  template <class Form>
  void CreateForm(Form*& reference) {
    reference = new Form(this);
  }
  // Shows the main form and dispatches messages until it is closed.
  void Run();
  // Dispatches every message that is waiting, then returns.
  void ProcessMessages();
  // The standard display of an exception: a message box with the error icon.
  void ShowException(const std::exception& error);

  // The program file's name up to its first ".", its letters after the first in lower case.
  ByteString Title() const { return ApplicationTitleFor(ProgramFilePath()); }
  TForm* MainForm() const { return main_form_; }
  // True when the main form was asked to close while a handler ran: message boxes shown before
  // the handler returns close by themselves, and so does one that is up when the request comes.
  bool ClosePending() const { return pending_close_ != nullptr; }
  bool Terminated() const { return terminated_; }

  // Runs an event handler. An exception that escapes it is shown and goes no further; a close
  // request made meanwhile is taken when the outermost handler has returned.
  void RunHandler(const std::function<void()>& handler);

 private:
  friend class TForm;
  void AddForm(TForm& form);
  void RemoveForm(TForm& form);
  void RequestClose(TForm& form);
  void CloseForm(TForm& form);  // destroys the window; the main form's ends the message loop
  void CloseShownMessage();     // the simple message box that is up, if any, closes
  struct Native;

  TForm* main_form_ = nullptr;
  int handler_depth_ = 0;
  TForm* pending_close_ = nullptr;
  bool terminated_ = false;
  NativeHandle handle_ = nullptr;  // the hidden window behind the taskbar button
};

TApplication& Application();

// The simple message box: modal, no icon, one OK button, titled with the application's title.
void ShowMessage(const ByteString& text);

inline constexpr unsigned kMbIconWarning = 0x30;  // MB_ICONWARNING
void MessageBeep(unsigned type);

}  // namespace winlib
