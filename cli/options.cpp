#include "options.h"

#include <charconv>
#include <string_view>

namespace rbm2bmp {

const char kUsageText[] =
    "Usage: rbm2bmp [options] FILE...\n"
    "Converts RBM images to 24-bit BMP files. Each output is named after its source with the\n"
    "extension .bmp and written next to it, replacing a file of that name.\n"
    "\n"
    "  -o, --output-dir DIR  write the outputs into DIR instead\n"
    "  -c, --stdout          write the BMP of the one FILE to standard output\n"
    "  -n, --no-clobber      keep outputs that already exist and skip their sources\n"
    "  -j, --jobs N          convert N files at once (default: the number of processors)\n"
    "  -q, --quiet           report only the files that could not be converted\n"
    "      --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when every file was converted (or skipped by -n), 1 when any could not\n"
    "be, 2 for a usage error.\n";

namespace {

std::optional<unsigned> ParseJobs(std::string_view text) {
  unsigned jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (error != std::errc{} || end != text.data() + text.size() || jobs == 0 || jobs > kMaxJobs) {
    return std::nullopt;
  }
  return jobs;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ParsedCommandLine Parse() {
    bool options_ended = false;
    for (next_ = 0; next_ < args_.size();) {
      const std::string& arg = args_[next_++];
      if (options_ended || arg.size() < 2 || arg[0] != '-') {
        options_.files.push_back(arg);
      } else if (arg == "--") {
        options_ended = true;
      } else if (arg == "--help") {
        return ShowHelp{};
      } else if (arg == "--version") {
        return ShowVersion{};
      } else if (arg.starts_with("--")) {
        if (!LongOption(arg)) return UsageError{error_};
      } else if (!ShortOptions(arg)) {
        return UsageError{error_};
      }
    }
    if (options_.files.empty()) return UsageError{"no input files"};
    if (options_.to_stdout && options_.files.size() > 1) {
      return UsageError{"-c writes one image to standard output; " +
                        std::to_string(options_.files.size()) + " files were given"};
    }
    if (options_.to_stdout && (options_.output_dir || options_.no_clobber)) {
      return UsageError{"-c cannot be combined with -o or -n"};
    }
    return options_;
  }

 private:
  // "--name" or "--name=value".
  bool LongOption(std::string_view arg) {
    const std::size_t equals = arg.find('=');
    const bool has_attached_value = equals != arg.npos;
    const std::string name(arg.substr(2, has_attached_value ? equals - 2 : arg.npos));
    if (name == "output-dir" || name == "jobs") {
      const std::optional<std::string> value =
          has_attached_value ? std::string(arg.substr(equals + 1)) : NextArgument();
      if (!value) return Fail("option --" + name + " needs a value");
      return SetValue(name == "jobs" ? 'j' : 'o', *value);
    }
    if (has_attached_value) return Fail("option --" + name + " takes no value");
    if (name == "stdout") return SetFlag('c');
    if (name == "no-clobber") return SetFlag('n');
    if (name == "quiet") return SetFlag('q');
    return Fail("unknown option --" + name);
  }

  // "-qn", "-oDIR", "-o DIR", "-j4".
  bool ShortOptions(std::string_view arg) {
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const char option = arg[i];
      if (option == 'o' || option == 'j') {
        const std::optional<std::string> value =
            i + 1 < arg.size() ? std::string(arg.substr(i + 1)) : NextArgument();
        if (!value) return Fail(std::string("option -") + option + " needs a value");
        return SetValue(option, *value);
      }
      if (!SetFlag(option)) return false;
    }
    return true;
  }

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
      default:
        return Fail(std::string("unknown option -") + option);
    }
  }

  bool SetValue(char option, const std::string& value) {
    if (option == 'o') {
      if (value.empty()) return Fail("the output directory is empty");
      options_.output_dir = value;
      return true;
    }
    const std::optional<unsigned> jobs = ParseJobs(value);
    if (!jobs) {
      return Fail("-j needs a number of files from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                  value + "'");
    }
    options_.jobs = *jobs;
    return true;
  }

  std::optional<std::string> NextArgument() {
    if (next_ == args_.size()) return std::nullopt;
    return args_[next_++];
  }

  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
  Options options_;
  std::string error_;
};

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  return Parser(args).Parse();
}

}  // namespace rbm2bmp
