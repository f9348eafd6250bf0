// The parts of the window library that both implementations share, on the scripted system
// (Windows paths, code page 932).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "winlib/dialogs.h"
#include "winlib/forms.h"
#include "winlib/script.h"

namespace {

using winlib::ByteString;
using namespace std::string_literals;

TEST(ExceptionDisplayText, AppendsAPeriodUnlessTheLastCharacterSortsAtOrBeforeIt) {
  const struct {
    ByteString message, shown;
  } cases[] = {
      {"", ""},
      {"Invalid value", "Invalid value."},
      {"Done.", "Done."},
      {"Oops!", "Oops!"},  // "!" sorts before "."
      {"(a)", "(a)"},
      {"a-", "a-"},
      {"a/", "a/."},          // "/" sorts after "."
      {"エラー", "エラー."},  // a double-byte character: its lead byte sorts after "."
      {"表", "表."},          // 95 5C: the second byte is no character of its own
  };
  for (const auto& c : cases)
    EXPECT_EQ(winlib::ExceptionDisplayText(c.message), c.shown) << c.message;
}

TEST(ApplicationTitleFor, FileNameUpToTheFirstDotWithTheRestLowerCase) {
  const struct {
    ByteString program, title;
  } cases[] = {
      {"C:\\Tools\\rbmconv.exe", "rbmconv"},       {"C:\\Tools\\RBMCONV.EXE", "Rbmconv"},
      {"C:\\Tools.d\\My.Tool.exe", "My"},          {"C:\\Tools\\ConvTool", "Convtool"},
      {"C:\\Tools\\\x83\x41XY.exe", "\x83\x41xy"},  // ア (83 41) stays whole
  };
  for (const auto& c : cases)
    EXPECT_EQ(winlib::ApplicationTitleFor(c.program), c.title) << c.program;
}

TEST(ScaledFontHeight, ScalesThePointSizeInWholePoints) {
  const struct {
    int pixels_per_inch, text_height, scaled;
  } cases[] = {
      {96, 12, -16},   // not scaled
      {120, 12, -16},  // not scaled: the height stays, whatever the screen
      {96, 13, -17},   // 12 pt becomes 13 pt
      {96, 14, -19},   // 14 pt: 18.7 pixels
      {120, 15, -22},  // 9.6 pt is 10 pt, scaled to 12.5 pt: 13 pt, 21.7 pixels
      {120, 16, -22},  // 10 pt, scaled to 13.3 pt: 13 pt (pixels scaled: 21.3)
      {144, 18, -24},  // 8 pt, scaled to 12 pt
      {288, 38, -52},  // 4 pt, scaled to 12.7 pt: 13 pt
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winlib::ScaledFontHeight(-16, c.pixels_per_inch, c.text_height, 12), c.scaled)
        << c.pixels_per_inch << " ppi, text height " << c.text_height;
  }
}

TEST(LowerCase, LowersLettersButNotSecondBytes) {
  EXPECT_EQ(winlib::LowerCase(".RBM"), ".rbm");
  EXPECT_EQ(winlib::LowerCase("\x83\x41.Rbm"), "\x83\x41.rbm");  // ア is 83 41, not "A"
}

TEST(DialogFilter, BarsBecomeNulsAndTheListEndsInTwo) {
  EXPECT_EQ(winlib::DialogFilter("Images|*.RBM|All|*.*"), "Images\0*.RBM\0All\0*.*\0"s);
  // ポ is 83 7C: its second byte has the code of "|" and stays.
  EXPECT_EQ(winlib::DialogFilter("\x83\x7C|*.x"), "\x83\x7C\0*.x\0"s);
}

TEST(ChosenFiles, OnePathOrAFolderAndNames) {
  const struct {
    ByteString names;
    std::vector<ByteString> files;
  } cases[] = {
      {"C:\\in\\a.rbm"s, {"C:\\in\\a.rbm"}},
      {"C:\\in\0a.rbm\0b.rbm"s, {"C:\\in\\a.rbm", "C:\\in\\b.rbm"}},
      {"C:\\\0b.rbm\0a.rbm"s, {"C:\\b.rbm", "C:\\a.rbm"}},  // in the dialog's order
      // A folder ending in ソ (83 5C) gets its backslash.
      {"C:\\\x83\x5C\0a.rbm\0b.rbm"s, {"C:\\\x83\x5C\\a.rbm", "C:\\\x83\x5C\\b.rbm"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(winlib::ChosenFiles(c.names), c.files);
}

TEST(TOpenOptions, BitsAreTheMembersNumbers) {
  winlib::TOpenDialog dialog(nullptr);
  EXPECT_EQ(dialog.Options.Bits(), 1u << 2 | 1u << 19);  // ofHideReadOnly, ofEnableSizing
  dialog.Options << winlib::ofAllowMultiSelect << winlib::ofPathMustExist
                 << winlib::ofFileMustExist;
  EXPECT_EQ(dialog.Options.Bits(), 1u << 2 | 1u << 6 | 1u << 8 | 1u << 9 | 1u << 19);
}

// A form with one progress bar.
constexpr winlib::ControlDescription kBar{.kind = winlib::ControlKind::ProgressBar,
                                          .name = "bar",
                                          .id = 1,
                                          .left = 0,
                                          .top = 0,
                                          .width = 10,
                                          .height = 10};
constexpr winlib::FormDescription kForm{.class_name = "TTest",
                                        .caption = "",
                                        .left = 0,
                                        .top = 0,
                                        .client_width = 10,
                                        .client_height = 10,
                                        .border_style = winlib::TFormBorderStyle::bsSingle,
                                        .border_icons = 0,
                                        .color = winlib::TColor::clBtnFace,
                                        .font = {},
                                        .pixels_per_inch = 96,
                                        .text_height = 12,
                                        .position = winlib::TPosition::poDesktopCenter,
                                        .controls = {&kBar, 1}};

struct TestForm : winlib::TForm {
  TestForm() : TForm(nullptr, kForm, {}) {}
  winlib::TProgressBar* bar = Component<winlib::TProgressBar>("bar");
};

TEST(TProgressBar, PositionStaysWithinTheRange) {
  TestForm form;
  form.bar->SetPosition(150);
  EXPECT_EQ(form.bar->Position(), 100);
  form.bar->SetMax(0);
  EXPECT_EQ(form.bar->Position(), 0);
  form.bar->SetMax(1);
  form.bar->SetPosition(form.bar->Position() + 1);
  EXPECT_EQ(form.bar->Position(), 1);
  form.bar->SetPosition(-1);
  EXPECT_EQ(form.bar->Position(), 0);
}

TEST(TApplication, HandlerExceptionsGoToTheExceptionDisplay) {
  winlib::script::Reset();
  winlib::Application().RunHandler([] { throw winlib::Exception("Bad thing"); });
  winlib::Application().RunHandler([] { throw std::runtime_error("Worse thing!"); });
  EXPECT_EQ(winlib::script::ExceptionsShown(),
            (std::vector<ByteString>{"Bad thing.", "Worse thing!"}));
}

TEST(TApplication, CloseRequestWaitsForTheOutermostHandler) {
  winlib::script::Reset();
  TestForm form;
  winlib::Application().RunHandler([&] {
    winlib::Application().RunHandler([&] { form.Close(); });
    EXPECT_TRUE(winlib::Application().ClosePending());
    EXPECT_FALSE(winlib::Application().Terminated());
  });
  EXPECT_FALSE(winlib::Application().ClosePending());
  EXPECT_TRUE(winlib::Application().Terminated());
}

TEST(TApplication, CloseRequestWhileIdleEndsAtOnce) {
  winlib::script::Reset();
  TestForm form;
  form.Close();
  EXPECT_TRUE(winlib::Application().Terminated());
}

}  // namespace
