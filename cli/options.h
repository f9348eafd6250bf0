// options.h - the command line of rbm2bmp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace rbm2bmp {

// More files at once gain nothing; it also bounds the temporary files open at one time.
inline constexpr unsigned kMaxJobs = 256;

enum class OutputFormat { kBmp, kPng };

// The FILE that stands for standard input.
inline constexpr char kStandardInput[] = "-";
// The name its output is given in the -o folder, before its extension.
inline constexpr char kStandardInputOutputStem[] = "stdin";

struct Options {
  std::vector<std::string> files;
  std::optional<std::string>
      output_dir;           // -o: every output goes there instead of beside its source
  bool to_stdout = false;   // -c
  bool no_clobber = false;  // -n
  bool quiet = false;       // -q
  unsigned jobs = 0;        // -j; 0 until the number of processors is filled in
  OutputFormat format = OutputFormat::kBmp;  // -f
  int png_level = 0;                         // --level; 0: the PNG writer's default
  bool recursive = false;                    // -r
  bool preserve_timestamps = false;          // -p
  bool dry_run = false;                      // --dry-run
  bool json = false;                         // --json
  std::optional<std::uint64_t> max_pixels;   // --max-pixels
};

struct ShowHelp {};
struct ShowVersion {};
struct UsageError {
  std::string message;
};

using ParsedCommandLine = std::variant<Options, ShowHelp, ShowVersion, UsageError>;

// Parses the arguments after the program name. Options and files may be mixed; "--" ends the
// options. Short options may be bundled ("-qn") and take their value attached or as the next
// argument ("-oDIR", "-o DIR"); long ones as "--output-dir=DIR" or "--output-dir DIR".
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

extern const char kUsageText[];

}  // namespace rbm2bmp
