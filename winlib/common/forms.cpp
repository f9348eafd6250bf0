// What both implementations share: ownership, control state, handler and close-request rules.
#include "winlib/forms.h"

#include <algorithm>

namespace winlib {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

// Owned components go first, then the entry in the owner's list, so a component deleted early is
// not deleted again by its owner.
TComponent::~TComponent() {
  DestroyComponents();
  if (owner_) std::erase(owner_->components_, this);
}

// Takes the newest first, so a component goes before those created ahead of it.
void TComponent::DestroyComponents() {
  // Each component removes itself from the list as it goes.
  while (!components_.empty()) delete components_.back();
}

// ----------------------------------------------------------------------------------------------

TControl::TControl(TForm& form, const ControlDescription& description)
    : TComponent(&form),
      name_(description.name),
      id_(description.id),
      enabled_(description.enabled) {}

void TControl::SetEnabled(bool enabled) {
  enabled_ = enabled;
  ShowEnabled();
}

TLabel::TLabel(TForm& form, const ControlDescription& description)
    : TControl(form, description), caption_(description.caption) {}

void TLabel::SetCaption(const ByteString& caption) {
  caption_ = caption;
  ShowCaption();
}

TButton::TButton(TForm& form, const ControlDescription& description)
    : TControl(form, description), caption_(description.caption) {}

void TButton::Click() {
  if (!Enabled() || !OnClick) return;
  Application().RunHandler([this] { OnClick(this); });
}

TProgressBar::TProgressBar(TForm& form, const ControlDescription& description)
    : TControl(form, description), min_(description.min), max_(description.max) {}

void TProgressBar::SetMax(int max) {
  // With min_ 0 and position_ 80, SetMax(50) pulls the position down to 50 and SetMax(-5) gives a
  // maximum of 0. SetPosition needs min_ <= max_ for std::clamp.
  max_ = std::max(max, min_);
  position_ = std::min(position_, max_);
  ShowRange();
}

void TProgressBar::SetPosition(int position) {
  position_ = std::clamp(position, min_, max_);
  ShowPosition();
}

// ----------------------------------------------------------------------------------------------

TForm::TForm(TComponent* owner, const FormDescription& description,
             std::initializer_list<EventBinding> events)
    : TComponent(owner), caption_(description.caption) {
  CreateWindowHandle(description);
  for (const ControlDescription& control_description : description.controls) {
    TControl* control = nullptr;
    switch (control_description.kind) {
      case ControlKind::Label:
        control = new TLabel(*this, control_description);
        break;
      case ControlKind::Button:
        control = new TButton(*this, control_description);
        break;
      case ControlKind::ProgressBar:
        control = new TProgressBar(*this, control_description);
        break;
    }
    // For lookup only: the control's constructor has already made it a component of the form,
    // which deletes it.
    controls_.push_back(control);
    CreateControlHandle(*control, control_description);

    if (!control_description.on_click) continue;
    const auto event = std::find_if(events.begin(), events.end(), [&](const EventBinding& e) {
      return e.name == control_description.on_click;
    });
    auto* button = dynamic_cast<TButton*>(control);
    // A name without a binding, or a handler on a control that is no button, fails while the form
    // is built, not at the first click.
    if (event == events.end() || !button) {
      throw Exception(ByteString("handler ") + control_description.on_click + " not found");
    }
    button->OnClick = event->handler;
  }
  // Comes last, so a form whose controls could not be built never becomes the main form.
  Application().AddForm(*this);
}

// The application drops its pointers to the form first. The controls outlive the window handle:
// the base destructor deletes them afterwards.
TForm::~TForm() {
  Application().RemoveForm(*this);
  DestroyWindowHandle();
}

void TForm::Close() {
  Application().RequestClose(*this);
}

TControl* TForm::FindControl(std::string_view name) const {
  const auto found = std::find_if(controls_.begin(), controls_.end(),
                                  [&](const TControl* control) { return control->Name() == name; });
  return found == controls_.end() ? nullptr : *found;
}

// ----------------------------------------------------------------------------------------------

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  // The forms still reach the application while they go.
  DestroyComponents();
}

TApplication& Application() {
  static TApplication application;
  return application;
}

void TApplication::RunHandler(const std::function<void()>& handler) {
  ++handler_depth_;
  try {
    handler();
  } catch (const std::exception& error) {
    // The handler still counts as running here, so a close requested while the message is up waits
    // as well.
    ShowException(error);
  }
  // Handlers nest when one calls ProcessMessages: a Close() at depth 2 stays pending when the
  // inner handler returns to depth 1 and is taken at 0.
  if (--handler_depth_ == 0 && pending_close_) {
    TForm& form = *pending_close_;
    // Cleared before the form closes, so that a handler run meanwhile cannot take the same request
    // again.
    pending_close_ = nullptr;
    CloseForm(form);
  }
}

void TApplication::AddForm(TForm& form) {
  if (!main_form_) main_form_ = &form;
}

void TApplication::RemoveForm(TForm& form) {
  if (main_form_ == &form) main_form_ = nullptr;
  if (pending_close_ == &form) pending_close_ = nullptr;
}

void TApplication::RequestClose(TForm& form) {
  if (handler_depth_ > 0) {
    pending_close_ = &form;
    // A modal message box would keep the handler from returning, and the close waits for that
    // return.
    CloseShownMessage();
  } else {
    CloseForm(form);
  }
}

// ----------------------------------------------------------------------------------------------

namespace {

// number * numerator / denominator, rounded half away from zero, as the system's MulDiv.
int MulDivRounded(int number, int numerator, int denominator) {
  const long long product = static_cast<long long>(number) * numerator;
  // Division truncates toward zero, so half the denominator is added away from zero first: -7 * 1
  // / 2 becomes (-7 - 1) / 2 = -4. The denominator must be positive.
  const long long half = denominator / 2;
  return static_cast<int>((product >= 0 ? product + half : product - half) / denominator);
}

}  // namespace

int ScaledFontHeight(int height, int pixels_per_inch, int text_height, int design_text_height) {
  // Not just a shortcut: at 96 pixels per inch, -14 would pass through 11 points and come back as
  // -15.
  if (text_height == design_text_height) return height;
  // Height -12 at 96 pixels per inch is 9 points; scaled by 15/13 that rounds to 10, which gives
  // -13, where scaling the pixels directly would give -14.
  const int points = MulDivRounded(-height, 72, pixels_per_inch);
  const int scaled_points = MulDivRounded(points, text_height, design_text_height);
  return -MulDivRounded(scaled_points, pixels_per_inch, 72);
}

ByteString ExceptionDisplayText(const ByteString& message) {
  if (message.empty()) return message;
  // The first byte of the last character decides: a lead byte sorts after ".".
  const rbm::LeadByteTest is_lead = SystemPathSyntax().is_lead_byte;
  // Walks from the front, because a byte's role as first or second of a character shows only from
  // those before it.
  std::size_t last = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    last = i;
    if (is_lead && is_lead(static_cast<unsigned char>(message[i])) && i + 1 < message.size()) ++i;
  }
  // "Done" gains a ".", "Done!" does not, as "!" sorts lower. The cast keeps bytes above 0x7F from
  // comparing as negative.
  return static_cast<unsigned char>(message[last]) > '.' ? message + "." : message;
}

ByteString ApplicationTitleFor(const ByteString& program_path) {
  ByteString name = FileNamePart(program_path);
  name = name.substr(0, name.find('.'));  // "." is never the second byte of a character
  if (name.empty()) return name;
  const rbm::LeadByteTest is_lead = SystemPathSyntax().is_lead_byte;
  // A double-byte first character is kept whole, since its second byte alone could pass for a
  // letter and be changed. "MYAPP.V2.EXE" gives "Myapp".
  const std::size_t first =
      is_lead && is_lead(static_cast<unsigned char>(name[0])) && name.size() > 1 ? 2 : 1;
  return name.substr(0, first) + LowerCase(name.substr(first));
}

}  // namespace winlib
