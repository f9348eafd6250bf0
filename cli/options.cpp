/*
 * Turns the argument list into Options, a request for help or the version, or a usage error.
 * Parser walks the arguments once; the option readers and NextArgument share its index, so an
 * option can consume the argument after it. Long and short spellings meet in SetFlag and SetValue,
 * which store into one Options. Readers report failure by returning false with the text left in
 * error_, which Parse wraps in a UsageError. Rules about combinations are checked after the loop,
 * when the order of the options no longer matters.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "messages.h"

#ifdef RBM2BMP_PNG
#include "rbm/png.h"
#endif

namespace rbm2bmp {

// The extern declaration in options.h gives this array external linkage; a namespace-scope const
// would otherwise be local to this file. The limits are spelt out as plain text, so they must be
// changed together with the constants below.
const char kUsageText[] =
    "Usage: rbm2bmp [options] FILE...\n"
    "Converts RBM images to 24-bit BMP files or to PNG files. Each output is named after its\n"
    "source with the extension .bmp (or .png) and written next to it, replacing a file of that\n"
    "name. FILE - is standard input, with -c, or with -o (its output named stdin.bmp).\n"
#ifdef _WIN32
    "FILE may hold the wildcards * and ? (as in *.rbm), which rbm2bmp expands itself.\n"
#endif
    "\n"
    "  -f, --format bmp|png  the format of the outputs (default: bmp). A BMP file is written\n"
    "                        as the image is decoded, in a few MiB whatever its size; a PNG\n"
    "                        file stores the top row first, the image the bottom row first,\n"
    "                        so PNG output holds one decoded image in memory (3 bytes a pixel)\n"
#ifndef RBM2BMP_PNG
    "                        (not in this build, which writes BMP files only)\n"
#endif
    "      --level N         PNG compression from 1 (fastest) to 12 (smallest); default 8\n"
#if defined(_WIN32) && defined(RBM2BMP_PNG)
    "                        (this build compresses with zlib, whose levels end at 9: N gives\n"
    "                        zlib's 3N/4, rounded up)\n"
#endif
    "      --max-pixels N    refuse pictures of more than N pixels (per file; the batch goes\n"
    "                        on). Without it, a PNG picture may have as many pixels as its\n"
    "                        file's stream can fill, or 89478485 (Pillow's limit) if that is\n"
    "                        more; PNG files are converted at once only as far as the memory\n"
    "                        available holds them (3 bytes a pixel and a few MiB a thread)\n"
    "  -o, --output-dir DIR  write the outputs into DIR instead, making it if it is missing\n"
    "  -r, --recursive       convert the files named *.rbm in the folders among FILE and in\n"
    "                        their subfolders; with -o, the tree below each folder is mirrored\n"
    "                        into DIR. Symbolic links to folders are not followed\n"
    "  -c, --stdout          write the image of the one FILE to standard output\n"
    "  -n, --no-clobber      keep outputs that already exist and skip their sources\n"
    "  -p, --preserve-timestamps\n"
    "                        give each output its source's modification and access times\n"
    "  -j, --jobs N          convert N files at once (default: the number of processors); a\n"
    "                        single PNG file is compressed on the processors left over\n"
    "  -q, --quiet           report only the files that could not be converted\n"
    "      --dry-run         print each SOURCE -> OUTPUT pair and each skip; write nothing\n"
    "      --json            print one JSON object a line on standard output for each file:\n"
    "                        source, output, status (converted, skipped, failed; planned in a\n"
    "                        dry run), reason, width, height, bytes\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when every file was converted (or skipped by -n), 1 when any could not\n"
    "be, 2 for a usage error.\n";

namespace {

// PNG compression levels, as the help text gives them.
constexpr int kFastestLevel = 1;
constexpr int kSmallestLevel = 12;
#ifdef RBM2BMP_PNG
// The help text and the --level error message quote 1, 12 and 8 literally, so a PNG writer with
// other levels stops the build here.
static_assert(kFastestLevel == rbm::kFastestPngLevel && kSmallestLevel == rbm::kSmallestPngLevel &&
              rbm::kDefaultPngLevel == 8);
#endif

// A whole decimal number from `low` to `high`.
std::optional<unsigned> ParseNumber(std::string_view text, unsigned low, unsigned high) {
  // from_chars skips no spaces and takes no sign for an unsigned type, so " 4", "+4" and "-4"
  // fail. A number too large for unsigned comes back as an error, not wrapped round.
  unsigned number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The end check refuses trailing text: "4x" parses as 4 but stops before the x. Empty text is
  // refused through the error code.
  if (error != std::errc{} || end != text.data() + text.size() || number < low || number > high) {
    return std::nullopt;
  }
  return number;
}

// Options that have only a long name stand for themselves with these codes.
constexpr char kLevel = 1;
// These codes share one char with the short option letters, so they must differ from those
// letters, and from '\0', which LongOption uses for a name that takes no value.
constexpr char kDryRun = 2;
constexpr char kJson = 3;
constexpr char kMaxPixels = 4;

// The most pixels an RBM header can declare: 65535 x 65535.
constexpr unsigned kMostPixels = 65535u * 65535u;

// Holds the state of one parse. Parse expects fresh options_, error_ and help_, since it resets
// only next_.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ParsedCommandLine Parse() {
    bool options_ended = false;
    for (next_ = 0; next_ < args_.size();) {
      // The index moves on before the argument is examined, so that NextArgument, called from an
      // option reader, returns the one that follows.
      const std::string& arg = args_[next_++];
      // A lone "-" and an empty argument are too short to be options and count as files.
      if (options_ended || arg.size() < 2 || arg[0] != '-') {
        options_.files.push_back(arg);
      } else if (arg == "--") {
        options_ended = true;
      } else if (arg == "--help") {
        // Returns at once: an error in an earlier argument has already been reported, while later
        // arguments are never looked at.
        return ShowHelp{};
      } else if (arg == "--version") {
        return ShowVersion{};
      } else if (arg.starts_with("--")) {
        if (!LongOption(arg)) return UsageError{error_};
      } else if (!ShortOptions(arg)) {
        return UsageError{error_};
      } else if (help_) {
        // Reached only when ShortOptions succeeded, so "-qh" shows the help but "-xh" is an error
        // at the x.
        return ShowHelp{};
      }
    }
    if (options_.files.empty()) return UsageError{Message("no input files")};
    // Counted over all files, including those after "--", so "-- -" still means standard input; a
    // file of that name can be given as "./-".
    const auto standard_inputs =
        std::count(options_.files.begin(), options_.files.end(), kStandardInput);
    if (standard_inputs > 1) return UsageError{Message("- (standard input) can be read only once")};
    if (standard_inputs == 1 && !options_.to_stdout && !options_.output_dir) {
      return UsageError{Message("- (standard input) needs -c or -o")};
    }
    if (options_.to_stdout && options_.files.size() > 1) {
      return UsageError{Message("-c writes one image to standard output; %1 files were given",
                                {std::to_string(options_.files.size())})};
    }
    if (options_.to_stdout && (options_.output_dir || options_.no_clobber)) {
      return UsageError{Message("-c cannot be combined with -o or -n")};
    }
    if (options_.to_stdout &&
        (options_.recursive || options_.preserve_timestamps || options_.dry_run || options_.json)) {
      return UsageError{Message("-c cannot be combined with -r, -p, --dry-run or --json")};
    }
    // 0 can only mean that --level was not given, as SetValue accepts nothing below 1. Checked
    // here, so that "--level 9 -f png" works in either order.
    if (options_.png_level != 0 && options_.format != OutputFormat::kPng) {
      return UsageError{Message("--level is for PNG output (-f png)")};
    }
#ifndef RBM2BMP_PNG
    if (options_.format == OutputFormat::kPng) {
      return UsageError{Message("PNG output is not available in this build of rbm2bmp")};
    }
#endif
    return options_;
  }

 private:
  // "--name" or "--name=value".
  bool LongOption(std::string_view arg) {
    // The first equals sign divides name from value, so "--output-dir=a=b" gives the value "a=b".
    const std::size_t equals = arg.find('=');
    const bool has_attached_value = equals != arg.npos;
    // The count leaves out the two dashes: in "--jobs=4" the sign is at 6, so 4 characters are
    // taken, "jobs".
    const std::string name(arg.substr(2, has_attached_value ? equals - 2 : arg.npos));
    const char value_option = name == "output-dir"   ? 'o'
                              : name == "jobs"       ? 'j'
                              : name == "format"     ? 'f'
                              : name == "level"      ? kLevel
                              : name == "max-pixels" ? kMaxPixels
                                                     : '\0';
    if (value_option != '\0') {
      // An attached value may be empty, as in "--output-dir=". That counts as given and is left to
      // SetValue to refuse; only a missing next argument yields no value.
      const std::optional<std::string> value =
          has_attached_value ? std::string(arg.substr(equals + 1)) : NextArgument();
      if (!value) return Fail(Message("option %1 needs a value", {"--" + name}));
      return SetValue(value_option, *value);
    }
    if (has_attached_value) return Fail(Message("option %1 takes no value", {"--" + name}));
    if (name == "stdout") return SetFlag('c');
    if (name == "no-clobber") return SetFlag('n');
    if (name == "quiet") return SetFlag('q');
    if (name == "recursive") return SetFlag('r');
    if (name == "preserve-timestamps") return SetFlag('p');
    if (name == "dry-run") return SetFlag(kDryRun);
    if (name == "json") return SetFlag(kJson);
    return Fail(Message("unknown option %1", {"--" + name}));
  }

  // "-qn", "-oDIR", "-o DIR", "-j4".
  bool ShortOptions(std::string_view arg) {
    // Flags are applied one by one until a letter that takes a value claims the rest: "-qj4" sets
    // quiet and then 4 jobs, while "-oq" names the folder "q".
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const char option = arg[i];
      if (option == 'h') {
        // The bool result only tells success from failure, so the request for help travels in
        // help_. The letters after h are not read.
        help_ = true;
        return true;
      }
      if (option == 'o' || option == 'j' || option == 'f') {
        const std::optional<std::string> value =
            i + 1 < arg.size() ? std::string(arg.substr(i + 1)) : NextArgument();
        if (!value) return Fail(Message("option %1 needs a value", {std::string{'-', option}}));
        return SetValue(option, *value);
      }
      // An argument can contain the bytes used as codes for long options. Without this check, a
      // dash followed by byte 2 would reach SetFlag and switch on the dry run.
      if (option == kLevel || option == kDryRun || option == kJson || option == kMaxPixels) {
        return Fail(Message("unknown option %1", {std::string{'-', option}}));
      }
      if (!SetFlag(option)) return false;
    }
    return true;
  }

  // Takes a letter or one of the long-option codes. Giving a flag twice changes nothing.
  bool SetFlag(char option) {
    switch (option) {
      case 'c':
        options_.to_stdout = true;
        return true;
      case 'n':
        options_.no_clobber = true;
        return true;
      case 'q':
        options_.quiet = true;
        return true;
      case 'r':
        options_.recursive = true;
        return true;
      case 'p':
        options_.preserve_timestamps = true;
        return true;
      case kDryRun:
        options_.dry_run = true;
        return true;
      case kJson:
        options_.json = true;
        return true;
      default:
        return Fail(Message("unknown option %1", {std::string{'-', option}}));
    }
  }

  // Checks and stores the value of an option from either spelling. When an option is repeated, the
  // last value wins: "-j2 -j4" gives 4.
  bool SetValue(char option, const std::string& value) {
    if (option == 'o') {
      if (value.empty()) return Fail(Message("the output directory is empty"));
      options_.output_dir = value;
      return true;
    }
    if (option == 'f') {
      if (value != "bmp" && value != "png") {
        return Fail(Message("-f needs bmp or png, not '%1'", {value}));
      }
      // Only the two exact lower-case words get this far, so whatever is not png is bmp.
      options_.format = value == "png" ? OutputFormat::kPng : OutputFormat::kBmp;
      return true;
    }
    if (option == kLevel) {
      const std::optional<unsigned> level = ParseNumber(value, kFastestLevel, kSmallestLevel);
      if (!level) {
        return Fail(
            Message("--level needs a number from 1 (fastest) to 12 (smallest), not '%1'", {value}));
      }
      options_.png_level = static_cast<int>(*level);
      return true;
    }
    if (option == kMaxPixels) {
      const std::optional<unsigned> pixels = ParseNumber(value, 1, kMostPixels);
      if (!pixels) {
        return Fail(Message("--max-pixels needs a number of pixels from 1 to %1, not '%2'",
                            {std::to_string(kMostPixels), value}));
      }
      options_.max_pixels = *pixels;
      return true;
    }
    // The callers pass only o, f, j, kLevel and kMaxPixels, so j is what remains here. A new
    // option with a value needs its own branch above. The lower bound of 1 keeps 0 free to mean
    // that -j was not given.
    const std::optional<unsigned> jobs = ParseNumber(value, 1, kMaxJobs);
    if (!jobs) {
      return Fail(Message("-j needs a number of files from 1 to %1, not '%2'",
                          {std::to_string(kMaxJobs), value}));
    }
    options_.jobs = *jobs;
    return true;
  }

  // Takes the next argument as a value whatever it looks like: "-o -q" names the folder "-q".
  // Returns nothing at the end of the list.
  std::optional<std::string> NextArgument() {
    if (next_ == args_.size()) return std::nullopt;
    return args_[next_++];
  }

  // The result is always false, so that a reader can store the message and give up in one return
  // statement.
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Refers to the caller's list, which must outlive the parser; ParseCommandLine uses the parser
  // up within one expression.
  const std::vector<std::string>& args_;
  // Index of the first argument not yet consumed, advanced by both Parse and NextArgument.
  std::size_t next_ = 0;
  Options options_;
  std::string error_;
  bool help_ = false;  // -h
};

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  return Parser(args).Parse();
}

}  // namespace rbm2bmp
