// Unit1.h - the main window: the conversion of chosen RBM files into BMP files.
#pragma once

#include <cstdint>

#include "winlib/forms.h"

class TForm1 : public winlib::TForm {
 public:
  winlib::TLabel* MessageLabel;           // status line: the prompt, or the file being converted
  winlib::TButton* StartButton;           // starts a batch
  winlib::TButton* StopButton;            // asks a running batch to stop
  winlib::TProgressBar* fileProgressBar;  // the current file: empty or full
  winlib::TProgressBar* arcProgressBar;   // the batch: one step per file
  winlib::ByteString OutputDir;           // the program's own folder and one backslash
  winlib::ByteString CurrentFile;         // full path of the file being converted
  bool StopFlag = false;                  // set by StopButton, cleared when a batch starts

  explicit TForm1(winlib::TComponent* Owner);
  ~TForm1() override;

  // Called when StartButton is clicked: lets the user choose files and converts them in turn.
  void StartButtonClick(winlib::TObject* Sender);
  // Called when StopButton is clicked: the batch ends at the next file's message processing.
  void StopButtonClick(winlib::TObject* Sender);

  // Converts the file named by CurrentFile. Returns -1 when it was skipped (not an .rbm file),
  // 0 when it was converted, 1 when StopFlag stopped it before it was read. A file that cannot be
  // opened or held in memory ends the program.
  int ConvertFile();
  // Writes the BMP file for the RBM file contents `data` into OutputDir, named after CurrentFile.
  // An output that cannot be written whole ends the program and leaves an existing one as it was.
  void WriteBmpFile(const std::uint8_t* data, std::int32_t size);
  // Expands the compressed pixel stream into `buffer`, after its first 16384 bytes (left zero).
  static void DecodeRbmData(const std::uint8_t* stream, std::uint8_t* buffer,
                            std::int32_t stream_length, std::uint32_t image_bytes);
};

extern TForm1* Form1;
