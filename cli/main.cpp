// rbm2bmp: converts RBM images to 24-bit BMP files.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>
#include <variant>

#include "batch.h"
#include "file_error.h"
#include "folders.h"
#include "messages.h"
#include "options.h"
#include "output_file.h"
#include "paths.h"
#include "platform.h"
#include "standard_streams.h"

namespace {

// Returns 2 for main to exit with, which tells a wrong command line from the status 1 main gives
// when the system refuses something.
int ReportUsageError(const std::string& message) {
  std::fprintf(stderr, "rbm2bmp: %s\n%s\n", message.c_str(),
               rbm2bmp::Message("Try 'rbm2bmp --help' for more information.").c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rbm2bmp;
  // Comes before everything else: a process started as a helper ends here with its own status and
  // never parses the arguments as a user's command line.
  if (const std::optional<int> status = platform::ServeAsHelper(argc, argv)) return *status;
  if (!FillClosedStandardDescriptors()) {
    std::fputs("rbm2bmp: cannot open /dev/null in place of a closed standard stream\n", stderr);
    return 1;
  }
  UseTheUsersLanguage();  // only now: finding the language may open files
  const ParsedCommandLine parsed =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (std::holds_alternative<ShowHelp>(parsed)) {
    std::fputs(Message(kUsageText).c_str(), stdout);
    return 0;
  }
  if (std::holds_alternative<ShowVersion>(parsed)) {
    std::puts("rbm2bmp (rbmconv) " RBMCONV_VERSION);
    return 0;
  }
  if (const auto* error = std::get_if<UsageError>(&parsed)) return ReportUsageError(error->message);

  // The other alternatives have returned above, so this holds Options. It is a copy, because the
  // number of jobs may be filled in below.
  Options options = std::get<Options>(parsed);
  // Checked before any conversion starts, so no binary data reaches the terminal.
  if (options.to_stdout && StandardOutputIsTerminal()) {
    const char* format = options.format == OutputFormat::kPng ? "PNG" : "BMP";
    return ReportUsageError(
        Message("-c would write a %1 image to the terminal; redirect standard output", {format}));
  }
  if (std::find(options.files.begin(), options.files.end(), kStandardInput) !=
          options.files.end() &&
      StandardInputIsTerminal()) {
    return ReportUsageError(
        Message("- would read an image from the terminal; redirect standard input"));
  }
  if (options.output_dir) {
    // Settled before any file is touched: one message, not one for each file.
    // "file/" names no folder, and no folder can be made there either.
    const PathKind kind = KindOfPath(WithoutSeparatorsAtEnd(*options.output_dir));
    // Something other than a folder has the name, which counts as a usage error; a folder that
    // cannot be made ends with status 1 instead.
    if (kind == PathKind::kOther) {
      return ReportUsageError(
          Message("the output directory %1 is not a folder", {QuotedPath(*options.output_dir)}));
    }
    // A dry run leaves the disk as it is, so a missing folder is accepted and not made.
    if (kind == PathKind::kMissing && !options.dry_run) {
      try {
        MakeFolders(*options.output_dir);
      } catch (const FileError& error) {
        std::fprintf(stderr, "rbm2bmp: %s\n", error.what());
        return 1;
      }
    }
  }
  if (options.jobs == 0) {
    // hardware_concurrency() may return 0 when the number is unknown; the clamp makes that one
    // job, and holds large machines to kMaxJobs.
    options.jobs = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs);
  }
  // Must come before the batch, so that the handlers are in place by the time the first temporary
  // file exists.
  InstallInterruptCleanup();
  return RunBatch(options);
}
