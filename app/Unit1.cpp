#include "Unit1.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>

#include <stdio.h>      // fseeko, ftello
#include <sys/types.h>  // off_t

#include "form_ids.h"
#include "rbm/bmp.h"
#include "rbm/rbm.h"
#include "winlib/dialogs.h"
#include "winlib/files.h"

TForm1* Form1 = nullptr;

namespace {

#include "Unit1.form.inc"

constexpr char kPrompt[] = "変換ボタンを押してファイルを選択してください。";
constexpr char kConverting[] = "変換中．．．";
constexpr char kFinishedMessage[] = "変換終了しました。";
constexpr char kStoppedMessage[] = "変換中止しました。";
constexpr char kOpenError[] = "ファイルオープンエラー！\n";
constexpr char kWriteError[] = "ファイル書き込みエラー！\n";
constexpr char kWillEnd[] = "\n終了します。";
constexpr char kNoMemory[] = "メモリ確保できません！\n終了します。";
constexpr char kFilter[] = "モスリナータ(*.rbm)|*.RBM|All files (*.*)|*.*";

// The decode buffer keeps this many zero bytes in front of the image. Nothing reads them: the
// decoder itself writes black for copies that reach before the image.
constexpr std::size_t kHistoryBytes = 16384;

enum ConversionStatus { kSkipped = -1, kConverted = 0, kStopped = 1 };

// A failure to open, write or allocate ends the program once the user has read why.
[[noreturn]] void Fail(const winlib::ByteString& message) {
  winlib::ShowMessage(message);
  std::exit(1);
}

[[noreturn]] void FailToOpen(const winlib::ByteString& path) {
  Fail(kOpenError + path + kWillEnd);
}

}  // namespace

TForm1::TForm1(winlib::TComponent* Owner)
    : TForm(Owner, kForm1,
            {{"StartButtonClick", [this](winlib::TObject* Sender) { StartButtonClick(Sender); }},
             {"StopButtonClick", [this](winlib::TObject* Sender) { StopButtonClick(Sender); }}}),
      MessageLabel(Component<winlib::TLabel>("MessageLabel")),
      StartButton(Component<winlib::TButton>("StartButton")),
      StopButton(Component<winlib::TButton>("StopButton")),
      fileProgressBar(Component<winlib::TProgressBar>("fileProgressBar")),
      arcProgressBar(Component<winlib::TProgressBar>("arcProgressBar")) {
  // The output goes next to the program, whatever the working directory.
  OutputDir = winlib::DirectoryPart(winlib::ProgramFilePath()) + "\\";
}

TForm1::~TForm1() = default;

void TForm1::StartButtonClick(winlib::TObject*) {
  StartButton->SetEnabled(false);
  {
    winlib::TOpenDialog dialog(nullptr);
    dialog.Filter = kFilter;
    dialog.Options << winlib::ofAllowMultiSelect << winlib::ofPathMustExist
                   << winlib::ofFileMustExist;
    if (dialog.Execute()) {
      MessageLabel->SetCaption(kConverting);
      StopFlag = false;
      StopButton->SetEnabled(true);
      arcProgressBar->SetMax(static_cast<int>(dialog.Files().size()));
      arcProgressBar->SetPosition(0);

      int last_status = kSkipped;
      for (const winlib::ByteString& file : dialog.Files()) {
        fileProgressBar->SetMax(0);
        fileProgressBar->SetPosition(0);
        CurrentFile = file;
        last_status = ConvertFile();
        if (StopFlag) break;
        arcProgressBar->SetPosition(arcProgressBar->Position() + 1);
      }

      winlib::MessageBeep(winlib::kMbIconWarning);
      // The message tells how the last file processed ended; a skipped one gets none.
      if (last_status == kConverted) {
        winlib::ShowMessage(kFinishedMessage);
      } else if (last_status == kStopped) {
        winlib::ShowMessage(kStoppedMessage);
      }
      StopButton->SetEnabled(false);
      MessageLabel->SetCaption(kPrompt);
    }
  }
  StartButton->SetEnabled(true);
}

void TForm1::StopButtonClick(winlib::TObject*) {
  StopFlag = true;
}

int TForm1::ConvertFile() {
  std::FILE* file = std::fopen(CurrentFile.c_str(), "rb");
  if (!file) FailToOpen(CurrentFile);
  if (winlib::LowerCase(winlib::Extension(CurrentFile)) != ".rbm") {
    std::fclose(file);
    return kSkipped;
  }

  MessageLabel->SetCaption(kConverting + winlib::FileNamePart(CurrentFile));
  fileProgressBar->SetMax(1);
  // The one moment of a file's conversion where a click on StopButton gets through.
  winlib::Application().ProcessMessages();
  if (StopFlag) {
    std::fclose(file);
    return kStopped;
  }

  // The position in 64 bits: a 32-bit one wraps, and would take a file of 4 GiB and 10 bytes for
  // one of 10 bytes.
  static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
  fseeko(file, 0, SEEK_END);
  const off_t size = ftello(file);
  fseeko(file, 0, SEEK_SET);
  // A file of 2 GiB or more cannot be held by this 32-bit program.
  if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) Fail(kNoMemory);
  // One byte at least, so that an empty file is no failed allocation.
  auto* contents =
      static_cast<std::uint8_t*>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1));
  if (!contents) Fail(kNoMemory);
  std::fread(contents, 1, static_cast<std::size_t>(size), file);
  WriteBmpFile(contents, static_cast<std::int32_t>(size));
  std::free(contents);
  fileProgressBar->SetPosition(fileProgressBar->Position() + 1);
  std::fclose(file);
  return kConverted;
}

void TForm1::WriteBmpFile(const std::uint8_t* data, std::int32_t size) {
  const winlib::ByteString output_path =
      OutputDir + winlib::ReplaceExtension(winlib::FileNamePart(CurrentFile), ".bmp");
  const std::span<const std::uint8_t> file(data, size > 0 ? static_cast<std::size_t>(size) : 0);
  const rbm::ImageSize image_size = rbm::ReadRbmSize(file);

  // An image whose BMP file would pass the 32-bit sizes, or whose buffer this program's address
  // space cannot hold, is a memory failure like any other.
  const std::optional<rbm::BmpLayout> layout = rbm::PlanBmp(image_size);
  if (!layout || layout->pixel_bytes > std::numeric_limits<std::size_t>::max() - kHistoryBytes) {
    Fail(kNoMemory);
  }
  // Room for the padded rows, which are longer than the decoded ones when padding is needed.
  auto* buffer = static_cast<std::uint8_t*>(std::calloc(kHistoryBytes + layout->pixel_bytes, 1));
  if (!buffer) Fail(kNoMemory);
  const std::array<std::uint8_t, rbm::kBmpHeaderBytes> headers = rbm::BmpHeaders(*layout);

  const std::span<const std::uint8_t> stream = rbm::RbmStream(file);
  DecodeRbmData(stream.data(), buffer, static_cast<std::int32_t>(stream.size()),
                static_cast<std::uint32_t>(rbm::ImageBytes(image_size)));
  rbm::PadRowsInPlace(std::span(buffer + kHistoryBytes, layout->pixel_bytes), *layout);

  // The BMP file is written whole under a name of its own and takes the output's name only then:
  // a full disk or a failed write leaves an existing output as it was.
  const winlib::ByteString temporary_path = winlib::CreateTemporaryFile(OutputDir);
  if (temporary_path.empty()) FailToOpen(output_path);
  std::FILE* output = std::fopen(temporary_path.c_str(), "wb");
  if (!output) {
    std::remove(temporary_path.c_str());
    FailToOpen(output_path);
  }
  const std::uint8_t* const pixels = buffer + kHistoryBytes;
  bool written = std::fwrite(headers.data(), 1, 14, output) == 14;             // file header
  written = std::fwrite(headers.data() + 14, 1, 40, output) == 40 && written;  // information header
  written = std::fwrite(pixels, 1, layout->pixel_bytes, output) == layout->pixel_bytes && written;
  // The last bytes reach the disk at the close, which can fail as well.
  written = std::fclose(output) == 0 && written;
  if (!written) {
    std::remove(temporary_path.c_str());
    Fail(kWriteError + output_path + kWillEnd);
  }
  // Where the output's name cannot be taken (a folder, a read-only file, a file held open),
  // it could not have been opened for writing either.
  if (!winlib::MoveFileReplacing(temporary_path, output_path)) {
    std::remove(temporary_path.c_str());
    FailToOpen(output_path);
  }
  std::free(buffer);
}

void TForm1::DecodeRbmData(const std::uint8_t* stream, std::uint8_t* buffer,
                           std::int32_t stream_length, std::uint32_t image_bytes) {
  const std::size_t length = stream_length > 0 ? static_cast<std::size_t>(stream_length) : 0;
  rbm::DecodeRbm(std::span(stream, length), std::span(buffer + kHistoryBytes, image_bytes));
}
