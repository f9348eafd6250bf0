// Forms without windows: the controls keep their state, and nothing is shown.
#include "winlib/forms.h"

namespace winlib {

void TForm::CreateWindowHandle(const FormDescription&) {}
void TForm::CreateControlHandle(TControl&, const ControlDescription&) {}
void TForm::ShowFirstTime() {}
void TForm::DestroyWindowHandle() {}

void TControl::ShowEnabled() {}
void TLabel::ShowCaption() {}
void TProgressBar::ShowRange() {}
void TProgressBar::ShowPosition() {}

}  // namespace winlib
