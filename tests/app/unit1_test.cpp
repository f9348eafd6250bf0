// TForm1 against the scripted window library: the batch behind the convert and stop buttons, the
// conversion of one file, the output directory and the fatal errors.
#include "Unit1.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "winlib/script.h"

namespace {

namespace script = winlib::script;
using namespace std::string_literals;
using winlib::ByteString;

// Code page 932 bytes, as the program compiles them (checked byte for byte in InitialState).
constexpr char kPrompt[] = "変換ボタンを押してファイルを選択してください。";
constexpr char kConverting[] = "変換中．．．";
constexpr char kFinished[] = "変換終了しました。";
constexpr char kStopped[] = "変換中止しました。";
constexpr char kNoMemory[] = "メモリ確保できません！\n終了します。";

ByteString OpenError(const ByteString& path) {
  return "ファイルオープンエラー！\n" + path + "\n終了します。";
}

ByteString WriteError(const ByteString& path) {
  return "ファイル書き込みエラー！\n" + path + "\n終了します。";
}

// Chosen files; the program is in C:\Tools\Conv.
const ByteString kA = "D:\\in\\a.rbm", kB = "D:\\in\\b.rbm", kC = "D:\\in\\c.rbm",
                 kText = "D:\\in\\x.txt";
constexpr char kProgram[] = "C:\\Tools\\Conv\\rbmconv.exe";
constexpr char kOutputDir[] = "C:\\Tools\\Conv\\";

void PutLe16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8 & 0xFF);
}

void PutLe32(std::string& out, std::uint32_t value) {
  PutLe16(out, value & 0xFFFF);
  PutLe16(out, value >> 16);
}

// An RBM file: six unused bytes, width, height, then the compressed stream.
std::string Rbm(unsigned width, unsigned height, const std::string& stream = "") {
  std::string file = "RBM\x01\x02\x03";
  PutLe16(file, width);
  PutLe16(file, height);
  return file + stream;
}

// A BMP file's 54 header bytes, written out here field by field.
std::string BmpHeaders(std::uint32_t width, std::uint32_t height, std::uint32_t pixel_bytes) {
  std::string h = "BM";
  PutLe32(h, pixel_bytes + 54);
  PutLe32(h, 0);
  PutLe32(h, 54);
  PutLe32(h, 40);
  PutLe32(h, width);
  PutLe32(h, height);
  PutLe16(h, 1);
  PutLe16(h, 24);
  PutLe32(h, 0);
  PutLe32(h, pixel_bytes);
  for (int i = 0; i < 4; ++i) PutLe32(h, 0);
  return h;
}

void WriteFile(const ByteString& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

std::string ReadFile(const ByteString& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Exists(const ByteString& path) {
  return std::filesystem::exists(path);
}

// The names in the working directory, where the scripted paths' files are, sorted.
std::vector<ByteString> FilesHere() {
  std::vector<ByteString> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsRbmName(const ByteString& path) {
  return path.ends_with(".rbm");
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// The message boxes shown, written to stderr by an exit routine: a death test reads them there.
void PrintMessagesAtExit() {
  std::atexit([] {
    for (const script::ShownMessage& shown : script::Messages()) {
      std::fprintf(stderr, "%s %s\n", shown.closed_by_itself ? "auto" : "box",
                   Hex(shown.text).c_str());
    }
  });
}

std::pair<int, int> PositionAndMax(const winlib::TProgressBar* bar) {
  return {bar->Position(), bar->Max()};
}

// The scripted system with the program in C:\Tools\Conv, and a fresh working directory. The
// scripted paths are Windows paths; the files they name are created in that directory, backslashes
// and all, so "C:\Tools\Conv\a.bmp" is one file name there.
class ScriptedSystem {
 public:
  ScriptedSystem() {
    script::Reset();
    script::SetProgramPath(kProgram);
    std::string pattern = (std::filesystem::temp_directory_path() / "unit1_test.XXXXXX").string();
    directory_ = mkdtemp(pattern.data());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_);
  }
  ~ScriptedSystem() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }

 private:
  std::filesystem::path directory_, previous_;
};

class Unit1Test : public ::testing::Test, protected ScriptedSystem {
 protected:
  // Creates the chosen files: a 4 x 1 RBM file for each name ending in ".rbm", text for others.
  static void CreateFiles(const std::vector<ByteString>& files) {
    for (const ByteString& file : files) WriteFile(file, IsRbmName(file) ? Rbm(4, 1) : "text");
  }

  TForm1 form{nullptr};
};

TEST_F(Unit1Test, InitialState) {
  EXPECT_EQ(Hex(form.MessageLabel->Caption()),
            "95cf8ab7837b835e839382f0899f82b582c4837483408343838b82f0914991f082b582c482ad82be82b3"
            "82a28142");
  EXPECT_EQ(Hex(form.Caption()), "817583828358838a8369815b835e817695cf8ab78376838d834f83898380");
  EXPECT_EQ(form.StartButton->Caption(), "変換");
  EXPECT_EQ(form.StopButton->Caption(), "中止");
  EXPECT_TRUE(form.StartButton->Enabled());
  EXPECT_FALSE(form.StopButton->Enabled());
  for (const winlib::TProgressBar* bar : {form.fileProgressBar, form.arcProgressBar}) {
    EXPECT_EQ(bar->Min(), 0);
    EXPECT_EQ(PositionAndMax(bar), std::pair(0, 100));
  }
  EXPECT_EQ(form.OutputDir, kOutputDir);
  EXPECT_EQ(form.CurrentFile, "");
  EXPECT_FALSE(form.StopFlag);
  EXPECT_EQ(winlib::Application().MainForm(), &form);
}

TEST_F(Unit1Test, OutputDirIsTheProgramsFolderWithOneBackslash) {
  const struct {
    ByteString program;
    ByteString output_dir;
  } cases[] = {
      {"C:\\Tools\\Conv\\rbmconv.exe", "C:\\Tools\\Conv\\"},
      {"C:\\rbmconv.exe", "C:\\\\"},  // a drive root keeps its backslash and gets a second
      // ソ is 83 5C: its second byte is no separator, and one backslash follows it.
      {"C:\\Tools\\\x83\x5C\\rbmconv.exe", "C:\\Tools\\\x83\x5C\\"},
      {"C:\\\x83\x5C\\rbmconv.exe", "C:\\\x83\x5C\\"},
      {"\\\\server\\share\\rbmconv.exe", "\\\\server\\share\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    script::SetProgramPath(c.program);
    EXPECT_EQ(TForm1(nullptr).OutputDir, c.output_dir);
  }
}

TEST_F(Unit1Test, DialogHasTheFilterAndOptions) {
  script::CancelDialog();
  form.StartButton->Click();
  ASSERT_EQ(script::DialogsShown().size(), 1u);
  const script::DialogShown& dialog = script::DialogsShown()[0];
  EXPECT_EQ(dialog.filter, "モスリナータ(*.rbm)|*.RBM|All files (*.*)|*.*");
  EXPECT_EQ(dialog.filter_index, 1);
  // ofHideReadOnly 2, ofAllowMultiSelect 6, ofPathMustExist 8, ofFileMustExist 9, ofEnableSizing 19
  EXPECT_EQ(dialog.options, 1u << 2 | 1u << 6 | 1u << 8 | 1u << 9 | 1u << 19);
}

// A user action during a batch: it waits from the start of the call-th ProcessMessages (during),
// or from its end, as if made while the file was read and converted (after).
struct UserAction {
  enum Kind { kStopClick, kCloseRequest } kind;
  enum Moment { kDuring, kAfter } moment;
  int call;
};

struct BatchCase {
  const char* name;
  std::vector<ByteString> files;
  std::vector<UserAction> actions;
  std::vector<ByteString> messages;  // shown after the beep
  int process_messages_calls;
  std::pair<int, int> arc, file;  // Position and Max after the batch
  std::vector<ByteString> converted;
  ByteString label_while_message_shown;  // empty: no message the user can look behind
  bool closed;                           // the close request ended the program after the batch
};

void PrintTo(const BatchCase& batch, std::ostream* out) {
  *out << batch.name;
}

class BatchTest : public Unit1Test, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchTest, RunsAsTheButtonsAndFilesSay) {
  const BatchCase& c = GetParam();
  CreateFiles(c.files);
  script::ChooseFiles(c.files);
  for (const UserAction& action : c.actions) {
    script::Action act = [this, kind = action.kind] {
      if (kind == UserAction::kStopClick) {
        form.StopButton->Click();
      } else {
        form.Close();
      }
    };
    if (action.moment == UserAction::kDuring) {
      script::AtProcessMessages(action.call, act);
    } else {
      script::AfterProcessMessages(action.call, act);
    }
  }
  // Delivered while the closing message is open, as the user looks at the window behind it.
  ByteString label_seen;
  if (!c.label_while_message_shown.empty()) {
    script::AfterProcessMessages(c.process_messages_calls, [&] {
      label_seen = form.MessageLabel->Caption();
      EXPECT_TRUE(form.StopButton->Enabled());
      EXPECT_FALSE(form.StartButton->Enabled());
    });
  }

  form.StartButton->Click();
  winlib::Application().Run();

  std::vector<script::ShownMessage> expected_messages;
  for (const ByteString& text : c.messages) expected_messages.push_back({text, c.closed});
  EXPECT_EQ(script::Messages(), expected_messages);
  EXPECT_EQ(script::Beeps(), std::vector<unsigned>{0x30});
  EXPECT_EQ(script::ProcessMessagesCalls(), c.process_messages_calls);
  EXPECT_EQ(PositionAndMax(form.arcProgressBar), c.arc);
  EXPECT_EQ(PositionAndMax(form.fileProgressBar), c.file);
  EXPECT_EQ(label_seen, c.label_while_message_shown);
  for (const ByteString& file : c.files) {
    if (!IsRbmName(file)) continue;
    const ByteString bmp = winlib::ReplaceExtension(winlib::FileNamePart(file), ".bmp");
    const bool converted =
        std::find(c.converted.begin(), c.converted.end(), bmp) != c.converted.end();
    EXPECT_EQ(Exists(kOutputDir + bmp), converted) << bmp;
  }
  // Back to idle.
  EXPECT_EQ(form.MessageLabel->Caption(), kPrompt);
  EXPECT_TRUE(form.StartButton->Enabled());
  EXPECT_FALSE(form.StopButton->Enabled());
  EXPECT_EQ(winlib::Application().Terminated(), c.closed);
}

using enum UserAction::Kind;
using enum UserAction::Moment;
const ByteString kConvertingB = ByteString(kConverting) + "b.rbm";

INSTANTIATE_TEST_SUITE_P(
    Batches, BatchTest,
    ::testing::Values(
        BatchCase{"ThreeFilesConverted",
                  {kA, kB, kC},
                  {},
                  {kFinished},
                  3,
                  {3, 3},
                  {1, 1},
                  {"a.bmp", "b.bmp", "c.bmp"},
                  ByteString(kConverting) + "c.rbm",
                  false},
        // Skipped files advance the batch, process no messages and end it without a message.
        BatchCase{"LastFileSkipped", {kA, kText}, {}, {}, 1, {2, 2}, {0, 0}, {"a.bmp"}, "", false},
        BatchCase{"OnlyFileSkipped", {kText}, {}, {}, 0, {1, 1}, {0, 0}, {}, "", false},
        // A click while the first file converts is noticed when the second processes messages.
        BatchCase{"StopWhileFirstConverts",
                  {kA, kB, kC},
                  {{kStopClick, kAfter, 1}},
                  {kStopped},
                  2,
                  {1, 3},
                  {0, 1},
                  {"a.bmp"},
                  kConvertingB,
                  false},
        BatchCase{"StopNoticedPastSkippedFile",
                  {kA, kText, kB},
                  {{kStopClick, kAfter, 1}},
                  {kStopped},
                  2,
                  {2, 3},
                  {0, 1},
                  {"a.bmp"},
                  kConvertingB,
                  false},
        BatchCase{"StopDuringMessageProcessing",
                  {kA, kB},
                  {{kStopClick, kDuring, 2}},
                  {kStopped},
                  2,
                  {1, 2},
                  {0, 1},
                  {"a.bmp"},
                  kConvertingB,
                  false},
        // A click after the last RBM file's message processing changes nothing.
        BatchCase{"StopAfterLastRbmFile",
                  {kA, kB},
                  {{kStopClick, kAfter, 2}},
                  {kFinished},
                  2,
                  {2, 2},
                  {1, 1},
                  {"a.bmp", "b.bmp"},
                  kConvertingB,
                  false},
        BatchCase{"StopAfterLastRbmFileThenSkipped",
                  {kA, kText},
                  {{kStopClick, kAfter, 1}},
                  {},
                  1,
                  {2, 2},
                  {0, 0},
                  {"a.bmp"},
                  "",
                  false},
        // A close request waits for the batch; the closing message then closes by itself.
        BatchCase{"CloseRequestDuringBatch",
                  {kA, kB, kC},
                  {{kCloseRequest, kDuring, 2}},
                  {kFinished},
                  3,
                  {3, 3},
                  {1, 1},
                  {"a.bmp", "b.bmp", "c.bmp"},
                  "",
                  true},
        // A close request while the closing message is up closes it at once.
        BatchCase{"CloseRequestWhileTheMessageIsShown",
                  {kA, kB},
                  {{kCloseRequest, kAfter, 2}},
                  {kFinished},
                  2,
                  {2, 2},
                  {1, 1},
                  {"a.bmp", "b.bmp"},
                  "",
                  true},
        BatchCase{"CloseRequestAndStop",
                  {kA, kB, kC},
                  {{kCloseRequest, kDuring, 1}, {kStopClick, kAfter, 1}},
                  {kStopped},
                  2,
                  {1, 3},
                  {0, 1},
                  {"a.bmp"},
                  "",
                  true},
        BatchCase{"CloseRequestLastFileSkipped",
                  {kA, kText},
                  {{kCloseRequest, kDuring, 1}},
                  {},
                  1,
                  {2, 2},
                  {0, 0},
                  {"a.bmp"},
                  "",
                  true}),
    [](const ::testing::TestParamInfo<BatchCase>& param) { return param.param.name; });

TEST_F(Unit1Test, StopFlagLeftByALateClickIsClearedByTheNextBatch) {
  CreateFiles({kA, kB});
  script::ChooseFiles({kA});
  script::AfterProcessMessages(1, [&] { form.StopButton->Click(); });
  form.StartButton->Click();
  ASSERT_TRUE(form.StopFlag);

  script::ChooseFiles({kB});
  form.StartButton->Click();
  EXPECT_FALSE(form.StopFlag);
  EXPECT_TRUE(Exists(ByteString(kOutputDir) + "b.bmp"));
  EXPECT_EQ(script::Messages().back().text, kFinished);
}

TEST_F(Unit1Test, CancelledOrFailedDialogChangesNothing) {
  for (auto end_dialog : {script::CancelDialog, script::FailDialog}) {
    form.MessageLabel->SetCaption("label");
    form.fileProgressBar->SetMax(1);
    form.fileProgressBar->SetPosition(1);
    form.arcProgressBar->SetMax(3);
    form.arcProgressBar->SetPosition(2);
    form.StopFlag = true;
    end_dialog();
    form.StartButton->Click();

    EXPECT_EQ(form.MessageLabel->Caption(), "label");
    EXPECT_EQ(PositionAndMax(form.fileProgressBar), std::pair(1, 1));
    EXPECT_EQ(PositionAndMax(form.arcProgressBar), std::pair(2, 3));
    EXPECT_TRUE(form.StopFlag);
    EXPECT_TRUE(form.StartButton->Enabled());
    EXPECT_FALSE(form.StopButton->Enabled());
  }
  EXPECT_TRUE(script::Beeps().empty());
  EXPECT_TRUE(script::Messages().empty());
  EXPECT_EQ(script::DialogsShown().size(), 2u);
}

TEST_F(Unit1Test, StartButtonIsDisabledWhileTheBatchRuns) {
  CreateFiles({kA});
  script::ChooseFiles({kA});
  script::ChooseFiles({kA});  // for a second batch, which must not start
  script::AtProcessMessages(1, [&] { form.StartButton->Click(); });
  form.StartButton->Click();
  EXPECT_EQ(script::DialogsShown().size(), 1u);
}

TEST_F(Unit1Test, ConvertFileAcceptsOnlyTheRbmExtension) {
  const struct {
    ByteString file;
    int status;
  } cases[] = {
      {"D:\\in\\picture.rbm", 0},   {"D:\\in\\picture.RBM", 0},
      {"D:\\in\\picture.Rbm", 0},   {"D:\\in\\a.b.rbm", 0},
      {"D:\\in\\picture.rbmx", -1}, {"D:\\in\\picture.bmp", -1},
      {"D:\\in\\picture", -1},      {"D:\\in.rbm\\picture", -1},
      {"D:\\in\\\x83\x41.RBM", 0},  // ア is 83 41: a second byte with the code of "A"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(c.file, Rbm(4, 1));
    form.MessageLabel->SetCaption("before");
    form.fileProgressBar->SetMax(0);
    form.CurrentFile = c.file;
    const int calls = script::ProcessMessagesCalls();

    EXPECT_EQ(form.ConvertFile(), c.status);
    if (c.status == 0) {
      EXPECT_EQ(form.MessageLabel->Caption(), kConverting + winlib::FileNamePart(c.file));
      EXPECT_EQ(PositionAndMax(form.fileProgressBar), std::pair(1, 1));
      EXPECT_EQ(script::ProcessMessagesCalls(), calls + 1);
    } else {
      EXPECT_EQ(form.MessageLabel->Caption(), "before");
      EXPECT_EQ(PositionAndMax(form.fileProgressBar), std::pair(0, 0));
      EXPECT_EQ(script::ProcessMessagesCalls(), calls);
    }
  }
}

TEST_F(Unit1Test, ConvertFileStopsBeforeReadingWhenAClickWaits) {
  WriteFile(kA, Rbm(4, 1));
  form.CurrentFile = kA;
  form.StopButton->SetEnabled(true);
  script::AtProcessMessages(1, [&] { form.StopButton->Click(); });

  EXPECT_EQ(form.ConvertFile(), 1);
  EXPECT_EQ(form.MessageLabel->Caption(), ByteString(kConverting) + "a.rbm");
  EXPECT_EQ(PositionAndMax(form.fileProgressBar), std::pair(0, 1));
  EXPECT_FALSE(Exists(ByteString(kOutputDir) + "a.bmp"));
}

TEST_F(Unit1Test, OutputFileBytes) {
  const std::string zeros12(12, '\0');
  const struct {
    const char* what;
    std::string rbm;
    std::string bmp;
  } cases[] = {
      {"empty stream: black", Rbm(4, 1), BmpHeaders(4, 1, 12) + zeros12},
      {"width 0: headers only", Rbm(0, 3), BmpHeaders(0, 3, 0)},
      {"shorter than the header: 0 x 0", "RBM", BmpHeaders(0, 0, 0)},
      {"empty file: 0 x 0", "", BmpHeaders(0, 0, 0)},
      // flag 00, four literal pixels; rows of 6 bytes padded to 8
      {"padded rows", Rbm(2, 2, "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"s),
       BmpHeaders(2, 2, 16) + "\x01\x02\x03\x04\x05\x06\x00\x00\x07\x08\x09\x0a\x0b\x0c\x00\x00"s},
      // flag 40: literal 01 02 03, copy 01 00 (run 2, distance 1); stream bytes past the image
      {"copy, rest ignored", Rbm(3, 1, "\x40\x01\x02\x03\x01\x00\xff\xff\xff"s),
       BmpHeaders(3, 1, 12) + "\x01\x02\x03\x01\x02\x03\x01\x02\x03\x00\x00\x00"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(kA, c.rbm);
    form.CurrentFile = kA;
    ASSERT_EQ(form.ConvertFile(), 0);
    EXPECT_EQ(Hex(ReadFile(ByteString(kOutputDir) + "a.bmp")), Hex(c.bmp));
  }
}

TEST_F(Unit1Test, ReplacingAnOutputLeavesNoOtherFile) {
  const ByteString output = ByteString(kOutputDir) + "a.bmp";
  WriteFile(output, "the old output");
  WriteFile(kA, Rbm(4, 1));
  form.CurrentFile = kA;
  ASSERT_EQ(form.ConvertFile(), 0);
  EXPECT_EQ(Hex(ReadFile(output)), Hex(BmpHeaders(4, 1, 12) + std::string(12, '\0')));
  EXPECT_EQ(FilesHere(), (std::vector<ByteString>{output, kA}));
}

TEST_F(Unit1Test, OutputNameIsTheSourceNameWithBmpInOutputDir) {
  const struct {
    ByteString source;
    ByteString output;
  } cases[] = {
      {"D:\\in\\a.b.RBM", "a.b.bmp"},  // only the last extension is replaced
      {"D:\\in\\X.RBM", "X.bmp"},
      {"D:\\in\\noext", "noext.bmp"},
      {"D:\\in\\\x95\x5C.rbm", "\x95\x5C.bmp"},  // 表 is 95 5C
      {"D:\\\x83\x5C\\x.rbm", "x.bmp"},          // in the folder ソ (83 5C)
      {"x.rbm", "x.bmp"},
  };
  const std::string rbm = Rbm(1, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    form.CurrentFile = c.source;
    form.WriteBmpFile(reinterpret_cast<const std::uint8_t*>(rbm.data()),
                      static_cast<std::int32_t>(rbm.size()));
    EXPECT_TRUE(Exists(kOutputDir + c.output));
  }
}

// Each fatal error shows its message, then ends the process with status 1 through exit, whose
// registered routines run (one of them prints the messages shown).
using Unit1DeathTest = Unit1Test;

TEST_F(Unit1DeathTest, SourceThatCannotBeOpened) {
  const ByteString gone = "D:\\in\\gone.txt";  // before the extension is looked at
  form.CurrentFile = gone;
  EXPECT_EXIT((PrintMessagesAtExit(), form.ConvertFile()), ::testing::ExitedWithCode(1),
              "^box " + Hex(OpenError(gone)) + "\n$");
}

TEST_F(Unit1DeathTest, OutputFolderThatCannotBeWritten) {
  WriteFile(kA, Rbm(4, 1));
  script::SetProgramPath("missing/folder\\rbmconv.exe");
  TForm1 elsewhere(nullptr);
  elsewhere.CurrentFile = kA;
  EXPECT_EXIT((PrintMessagesAtExit(), elsewhere.ConvertFile()), ::testing::ExitedWithCode(1),
              "^box " + Hex(OpenError("missing/folder\\a.bmp")) + "\n$");
}

// Writes that fail, as on a full disk (here a limit on the size of files), leave an existing output
// as it was and no file of the program's own; the program says so and ends with status 1.
TEST_F(Unit1DeathTest, WriteFailureKeepsTheOldOutput) {
  const ByteString output = ByteString(kOutputDir) + "a.bmp";
  WriteFile(output, "the old output");
  WriteFile(kA, Rbm(100, 100));  // a BMP file of 30,054 bytes
  form.CurrentFile = kA;
  const auto convert_with_small_files = [&] {
    PrintMessagesAtExit();
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    form.ConvertFile();
  };
  EXPECT_EXIT(convert_with_small_files(), ::testing::ExitedWithCode(1),
              "^box " + Hex(WriteError(output)) + "\n$");
  EXPECT_EQ(ReadFile(output), "the old output");
  EXPECT_EQ(FilesHere(), (std::vector<ByteString>{output, kA}));
}

TEST_F(Unit1DeathTest, OutputNameTakenByAFolder) {
  const ByteString output = ByteString(kOutputDir) + "a.bmp";
  std::filesystem::create_directory(output);
  WriteFile(kA, Rbm(4, 1));
  form.CurrentFile = kA;
  EXPECT_EXIT((PrintMessagesAtExit(), form.ConvertFile()), ::testing::ExitedWithCode(1),
              "^box " + Hex(OpenError(output)) + "\n$");
  EXPECT_TRUE(std::filesystem::is_directory(output));
  EXPECT_EQ(FilesHere(), (std::vector<ByteString>{output, kA}));
}

TEST_F(Unit1DeathTest, ImageTooLargeForABmpFile) {
  WriteFile(kA, Rbm(65535, 65535));  // 12.9 GB of pixels: more than the 32-bit sizes hold
  form.CurrentFile = kA;
  EXPECT_EXIT((PrintMessagesAtExit(), form.ConvertFile()), ::testing::ExitedWithCode(1),
              "^box " + Hex(kNoMemory) + "\n$");
}

// A file of 2 GiB or more does not fit the signed 32-bit size: it is taken like a failed
// allocation, not cut down to its size modulo 4 GiB. The files are sparse: they take no disk.
TEST_F(Unit1DeathTest, FileOf2GiBOrMore) {
  for (const std::uintmax_t size : {std::uintmax_t{1} << 31, (std::uintmax_t{1} << 32) + 10}) {
    SCOPED_TRACE(size);
    WriteFile(kA, Rbm(4, 1));
    std::filesystem::resize_file(kA, size);
    form.CurrentFile = kA;
    EXPECT_EXIT((PrintMessagesAtExit(), form.ConvertFile()), ::testing::ExitedWithCode(1),
                "^box " + Hex(kNoMemory) + "\n$");
  }
}

TEST_F(Unit1DeathTest, FileDeletedBeforeItsTurnEndsTheBatch) {
  const ByteString gone = "D:\\in\\gone.rbm";
  CreateFiles({kA});
  script::ChooseFiles({kA, gone, kB});
  EXPECT_EXIT((PrintMessagesAtExit(), form.StartButton->Click()), ::testing::ExitedWithCode(1),
              "^box " + Hex(OpenError(gone)) + "\n$");
  EXPECT_TRUE(Exists(ByteString(kOutputDir) + "a.bmp"));
}

TEST_F(Unit1DeathTest, FatalMessageClosesByItselfAfterACloseRequest) {
  const ByteString gone = "D:\\in\\gone.rbm";
  CreateFiles({kA});
  script::ChooseFiles({kA, gone});
  script::AtProcessMessages(1, [&] { form.Close(); });
  EXPECT_EXIT((PrintMessagesAtExit(), form.StartButton->Click()), ::testing::ExitedWithCode(1),
              "^auto " + Hex(OpenError(gone)) + "\n$");
}

TEST_F(Unit1DeathTest, FatalMessageClosesWhenACloseRequestComesWhileItIsShown) {
  const ByteString gone = "D:\\in\\gone.rbm";
  CreateFiles({kA});
  script::ChooseFiles({kA, gone});
  // Made while a.rbm is converted, taken by the loop of the message about gone.rbm.
  script::AfterProcessMessages(1, [&] { form.Close(); });
  EXPECT_EXIT((PrintMessagesAtExit(), form.StartButton->Click()), ::testing::ExitedWithCode(1),
              "^auto " + Hex(OpenError(gone)) + "\n$");
}

}  // namespace
