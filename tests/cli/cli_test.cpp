// rbm2bmp run as a process on small files written here, its outputs read back byte by byte and
// through Pillow, an independent BMP reader.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (const int b : bytes) s += static_cast<char>(b);
  return s;
}

// An RBM file: six header bytes nobody reads, width and height (little-endian), then the stream.
std::string Rbm(unsigned width, unsigned height, const std::string& stream) {
  return "RBMhdr" +
         Bytes({static_cast<int>(width & 0xFF), static_cast<int>(width >> 8),
                static_cast<int>(height & 0xFF), static_cast<int>(height >> 8)}) +
         stream;
}

// A 2 x 2 image, bottom row first:
const std::string kSquare = Rbm(2, 2,
                                Bytes({
                                    0x10,              // flags 0001 0000: three literals, a copy
                                    0x11, 0x12, 0x13,  // literal: bottom left
                                    0x21, 0x22, 0x23,  // literal: bottom right
                                    0x31, 0x32, 0x33,  // literal: top left
                                    0x20, 0x00,        // copy: run 1, distance 3 -> 11 12 13
                                }));

// Its BMP file, written out field by field.
const std::string kSquareBmp = Bytes({
    'B',  'M',                                 // bfType
    70,   0,    0,    0,                       // bfSize: 54 + 16
    0,    0,    0,    0,                       // bfReserved1, bfReserved2
    54,   0,    0,    0,                       // bfOffBits
    40,   0,    0,    0,                       // biSize
    2,    0,    0,    0,                       // biWidth
    2,    0,    0,    0,                       // biHeight: positive, bottom row first
    1,    0,                                   // biPlanes
    24,   0,                                   // biBitCount
    0,    0,    0,    0,                       // biCompression
    16,   0,    0,    0,                       // biSizeImage: two rows of 6 bytes padded to 8
    0,    0,    0,    0,    0,    0,    0, 0,  // biXPelsPerMeter, biYPelsPerMeter
    0,    0,    0,    0,    0,    0,    0, 0,  // biClrUsed, biClrImportant
    0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0, 0,  // bottom row and its padding
    0x31, 0x32, 0x33, 0x11, 0x12, 0x13, 0, 0,  // top row
});

const std::string kHelpHint = "Try 'rbm2bmp --help' for more information.\n";

struct ProcessResult {
  int status;  // exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

int StatusOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a test changes in the surroundings that rbm2bmp starts in.
struct Surroundings {
  // Writing a file beyond that many bytes fails (EFBIG): a full disk for one process.
  std::optional<rlim_t> file_size_limit = std::nullopt;
  std::optional<rlim_t> open_files_limit = std::nullopt;  // descriptors, as ulimit -n sets
  std::vector<int> closed = {};                           // of the descriptors 0, 1 and 2
  fs::path input = "/dev/null";                           // standard input
  std::vector<int> ignored_signals = {};  // as nohup or a shell's background job leave them
  std::vector<std::pair<std::string, std::string>> environment = {};  // set, or replaced
  // Folders' permissions hold for root too, as for everyone else: root's powers to read and
  // enter any folder are dropped.
  bool permissions_bind_root = false;
};

// Starts `argv` in `cwd` with standard input from /dev/null and its output into files, every
// signal at its default action unless `surroundings` ignore it.
pid_t Start(const fs::path& cwd, const std::vector<std::string>& argv, const fs::path& out,
            const fs::path& err, const Surroundings& surroundings = {}) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(surroundings.input.c_str(), O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out_fd < 0 || err_fd < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // Only the three standard descriptors, as from a shell: whatever ran the tests may have left
    // others open, which would count against the tests' limits of open files.
    close_range(3, ~0U, 0);
    for (const int fd : surroundings.closed) close(fd);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      std::signal(signal_number, SIG_DFL);
    }
    for (const int signal_number : surroundings.ignored_signals) {
      std::signal(signal_number, SIG_IGN);
    }
    // Messages in English unless a test asks for another language.
    unsetenv("LANGUAGE");
    setenv("LC_ALL", "C", 1);
    for (const auto& [name, value] : surroundings.environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    if (surroundings.permissions_bind_root && geteuid() == 0) {
      for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) _exit(126);
      }
    }
    if (surroundings.file_size_limit) {
      const rlimit limit{*surroundings.file_size_limit, *surroundings.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (surroundings.open_files_limit) {
      const rlimit limit{*surroundings.open_files_limit, *surroundings.open_files_limit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// How many files under `folder` process `pid` has open for writing: the outputs it is writing,
// whether or not they have a name yet.
int FilesBeingWritten(pid_t pid, const fs::path& folder) {
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  const std::string prefix = fs::canonical(folder).string() + "/";
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with(prefix)) continue;
    std::ifstream info(fs::path("/proc") / std::to_string(pid) / "fdinfo" /
                       entry.path().filename());
    std::string field;
    unsigned flags = 0;
    while (info >> field) {
      if (field == "flags:") info >> std::oct >> flags;
    }
    if ((flags & O_ACCMODE) != O_RDONLY) ++count;
  }
  return count;
}

// Waits until `pid` writes a file under `folder`; false after 30 seconds.
bool WaitUntilWriting(pid_t pid, const fs::path& folder) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (FilesBeingWritten(pid, folder) == 0) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A source that arrives through a pipe, as slowly as the test writes it.
class PipedSource {
 public:
  explicit PipedSource(const fs::path& path) : path_(path) {
    if (mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path;
  }
  ~PipedSource() { Close(); }
  PipedSource(const PipedSource&) = delete;
  PipedSource& operator=(const PipedSource&) = delete;

  // Blocks until the process opens the pipe.
  void Open() { fd_ = open(path_.c_str(), O_WRONLY); }
  void Write(const std::string& bytes) {
    EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// The header of a 100 x 100 image and its first pixel: the rest stays to come, or stays black.
const std::string kSlowStart = Rbm(100, 100, Bytes({0x00, 1, 2, 3}));

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "rbm2bmp-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root_ = name;
    fs::create_directory(dir_ = root_ / "work");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs rbm2bmp with `args` in dir_.
  ProcessResult Rbm2bmp(const std::vector<std::string>& args) {
    std::vector<std::string> argv{RBM2BMP};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }

  ProcessResult RunProgram(const std::vector<std::string>& argv,
                           const Surroundings& surroundings = {}) {
    const int status =
        StatusOf(Start(dir_, argv, root_ / "stdout", root_ / "stderr", surroundings));
    return {status, ReadFile(root_ / "stdout"), ReadFile(root_ / "stderr")};
  }

  void Put(const std::string& name, const std::string& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    WriteFile(dir_ / name, bytes);
  }
  std::string Get(const std::string& name) { return ReadFile(dir_ / name); }

  // The names in a folder of dir_, sorted: shows both the outputs and that no temporary file is
  // left behind.
  std::vector<std::string> Listing(const std::string& folder = ".") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(CliTest, WritesThePaddedBmpNextToItsSource) {
  Put("pics/square.rbm", kSquare);
  const ProcessResult run = Rbm2bmp({"pics/square.rbm"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Get("pics/square.bmp"), kSquareBmp);
  EXPECT_THAT(Listing("pics"), ElementsAre("square.bmp", "square.rbm"));
}

// Every width from 1 to 8 (widths 4 and 8 need no padding) as Pillow reads it: the pixels that
// were encoded, rows in their order.
TEST_F(CliTest, PillowSeesTheEncodedPixelsForWidthsOneToEight) {
  constexpr unsigned kHeight = 3;
  std::vector<std::string> args;
  std::vector<std::string> expected;
  for (unsigned width = 1; width <= 8; ++width) {
    std::string stream;  // only literal tokens: one flag byte 00 before each eight of them
    std::vector<std::string> rows(kHeight);  // as Pillow gives them: RGB, top row first
    for (unsigned i = 0; i < width * kHeight; ++i) {
      if (i % 8 == 0) stream += '\0';
      const int blue = static_cast<int>(width * 16 + i), green = static_cast<int>(0x80 + i);
      const int red = static_cast<int>(0xF0 - i);
      stream += Bytes({blue, green, red});
      rows[kHeight - 1 - i / width] += Bytes({red, green, blue});
    }
    const std::string name = "w" + std::to_string(width);
    Put(name + ".rbm", Rbm(width, kHeight, stream));
    args.push_back(name + ".rbm");
    std::ostringstream line;
    line << width << ' ' << kHeight << " RGB ";
    for (const std::string& row : rows) {
      for (const char byte : row)
        line << std::hex << (static_cast<unsigned char>(byte) >> 4)
             << (static_cast<unsigned char>(byte) & 15);
    }
    expected.push_back(line.str());
  }
  ASSERT_EQ(Rbm2bmp(args).status, 0);

  std::vector<std::string> argv{PYTHON3, PILLOW_PIXELS};
  for (unsigned width = 1; width <= 8; ++width)
    argv.push_back("w" + std::to_string(width) + ".bmp");
  const ProcessResult pillow = RunProgram(argv);
  ASSERT_EQ(pillow.status, 0) << pillow.err;
  std::istringstream lines(pillow.out);
  for (const std::string& want : expected) {
    std::string got;
    std::getline(lines, got);
    EXPECT_EQ(got, want);
  }
}

// Each file that cannot be converted gets one line, in command-line order, and the files around
// it are still converted.
TEST_F(CliTest, ReportsEachFailedFileAndGoesOn) {
  struct Bad {
    const char* name;
    std::optional<std::string> contents;  // nullopt: a folder of that name
    const char* reason;
  };
  const Bad bads[] = {
      {"gone.rbm", "", "cannot read: No such file or directory"},  // removed below
      {"folder.rbm", std::nullopt, "is a folder; -r converts the .rbm files in it"},
      {"empty.rbm", "", "shorter than the 10-byte RBM header (0 bytes)"},
      {"one.rbm", "R", "shorter than the 10-byte RBM header (1 byte)"},
      {"nine.rbm", Rbm(2, 2, "").substr(0, 9), "shorter than the 10-byte RBM header (9 bytes)"},
      // 65535 x 3 bytes padded to 196608, times 65535 rows: more than a 32-bit size can hold.
      {"huge.rbm", Rbm(65535, 65535, ""), "too large for a BMP file (65535 x 65535 pixels)"},
  };
  std::vector<std::string> args{"first.rbm"};
  std::string expected_err;
  Put("first.rbm", kSquare);
  for (const Bad& bad : bads) {
    if (bad.contents) {
      Put(bad.name, *bad.contents);
    } else {
      fs::create_directory(dir_ / bad.name);
    }
    args.push_back(bad.name);
    expected_err += std::string("rbm2bmp: ") + bad.name + ": " + bad.reason + "\n";
  }
  fs::remove(dir_ / "gone.rbm");
  args.push_back("last.rbm");
  Put("last.rbm", kSquare);

  const ProcessResult run = Rbm2bmp(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, expected_err);
  EXPECT_EQ(Get("first.bmp"), kSquareBmp);
  EXPECT_EQ(Get("last.bmp"), kSquareBmp);
  EXPECT_THAT(Listing(), ElementsAre("empty.rbm", "first.bmp", "first.rbm", "folder.rbm",
                                     "huge.rbm", "last.bmp", "last.rbm", "nine.rbm", "one.rbm"));
}

// A name with control bytes would split its report line, or work on the terminal: it is quoted
// for a shell, as GNU tools quote such names. Other names are shown as they are.
TEST_F(CliTest, QuotesNamesWithControlBytesInReportLines) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"new\nline.rbm", "'new'$'\\n''line.rbm'"},
      {"\ttab first.rbm", "''$'\\t''tab first.rbm'"},
      {"it's\x1b[31m.rbm", "'it'\\''s'$'\\033''[31m.rbm'"},
      {"\x7f\x01\a.rbm", "''$'\\177\\001\\a''.rbm'"},
      {"it's plain.rbm", "it's plain.rbm"},
  };
  std::vector<std::string> args;
  std::string expected_err;
  for (const Case& c : cases) {
    Put(c.name, "RBM");
    args.push_back(c.name);
    expected_err += "rbm2bmp: " + c.shown + ": shorter than the 10-byte RBM header (3 bytes)\n";
  }
  Put("ends in\r", "RBM");
  args.push_back("ends in\r");
  expected_err +=
      "rbm2bmp: 'ends in'$'\\r': warning: not named .rbm; converting it anyway\n"
      "rbm2bmp: 'ends in'$'\\r': shorter than the 10-byte RBM header (3 bytes)\n";
  const ProcessResult run = Rbm2bmp(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, expected_err);

  Put("a.rbm", kSquare);
  Put("b.rbm", kSquare);
  Put("out\n/b.bmp", "older");
  const ProcessResult to_folder = Rbm2bmp({"-n", "-o", "out\n", "a.rbm", "b.rbm"});
  EXPECT_EQ(to_folder.status, 0);
  EXPECT_EQ(to_folder.err, "rbm2bmp: b.rbm: skipped: 'out'$'\\n''/b.bmp' already exists\n");
  fs::create_directories(dir_ / "no\ndir/a.bmp");  // a folder where the output would go
  const ProcessResult missing = Rbm2bmp({"-o", "no\ndir", "a.rbm"});
  EXPECT_EQ(missing.err, "rbm2bmp: a.rbm: cannot write 'no'$'\\n''dir/a.bmp': Is a directory\n");
}

TEST_F(CliTest, WritesIntoTheOutputDirectory) {
  for (const std::vector<std::string>& spelling :
       std::vector<std::vector<std::string>>{{"-o", "out"},
                                             {"-oout"},
                                             {"--output-dir", "out"},
                                             {"--output-dir=out"},
                                             {"-o", "out/"}}) {
    fs::remove_all(dir_);
    Put("in/square.rbm", kSquare);
    fs::create_directory(dir_ / "out");
    std::vector<std::string> args = spelling;
    args.push_back("in/square.rbm");
    const ProcessResult run = Rbm2bmp(args);
    EXPECT_EQ(run.status, 0) << spelling[0];
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Get("out/square.bmp"), kSquareBmp);
    EXPECT_THAT(Listing("in"), ElementsAre("square.rbm"));
  }
}

// An output directory that is a file is one usage error, before any file is touched; a missing one
// is made with the folders above it. A path under a regular file cannot be made, even by root
// (whom permissions do not stop).
TEST_F(CliTest, MakesAMissingOutputDirectoryOrSaysWhyItCannot) {
  Put("square.rbm", kSquare);
  Put("plain-file", "not a folder");
  const ProcessResult file = Rbm2bmp({"-o", "plain-file", "square.rbm", "square.rbm"});
  EXPECT_EQ(file.status, 2);
  EXPECT_EQ(file.err, "rbm2bmp: the output directory plain-file is not a folder\n" + kHelpHint);

  const ProcessResult slash = Rbm2bmp({"-o", "plain-file/", "square.rbm"});
  EXPECT_EQ(slash.status, 2);
  EXPECT_EQ(slash.err, "rbm2bmp: the output directory plain-file/ is not a folder\n" + kHelpHint);

  const ProcessResult under_file = Rbm2bmp({"-o", "plain-file/sub", "square.rbm", "square.rbm"});
  EXPECT_EQ(under_file.status, 1);
  EXPECT_EQ(under_file.err, "rbm2bmp: cannot make the folder plain-file/sub: Not a directory\n");
  EXPECT_THAT(Listing(), ElementsAre("plain-file", "square.rbm"));

  const ProcessResult missing = Rbm2bmp({"-o", "new/deeper/", "square.rbm"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.err, "");
  EXPECT_EQ(Get("new/deeper/square.bmp"), kSquareBmp);
}

TEST_F(CliTest, AFailureLeavesTheExistingOutputAsItWas) {
  Put("short.rbm", "RBM");
  Put("short.bmp", "precious");
  Put("huge.rbm", Rbm(65535, 65535, ""));
  Put("huge.bmp", "precious too");
  EXPECT_EQ(Rbm2bmp({"short.rbm", "huge.rbm"}).status, 1);
  EXPECT_EQ(Get("short.bmp"), "precious");
  EXPECT_EQ(Get("huge.bmp"), "precious too");
  EXPECT_THAT(Listing(), ElementsAre("huge.bmp", "huge.rbm", "short.bmp", "short.rbm"));
}

// How outputs are written, on a file system that makes files without a name (ext4, tmpfs, btrfs,
// XFS) and on one that cannot (vfat, NFS, many FUSE ones), where rbm2bmp names them itself.
enum class FileSystem { kWithAnonymousFiles, kWithoutAnonymousFiles };

class OutputTest : public CliTest, public ::testing::WithParamInterface<FileSystem> {
 protected:
  bool AnonymousFiles() const { return GetParam() == FileSystem::kWithAnonymousFiles; }

  // `surroundings` on this test's file system.
  Surroundings On(Surroundings surroundings = {}) const {
    if (!AnonymousFiles()) {
      const char* asan_options = std::getenv("ASAN_OPTIONS");
      surroundings.environment.emplace_back("LD_PRELOAD", NO_TMPFILE);
      // The sanitizers' runtime would rather be loaded first.
      surroundings.environment.emplace_back(
          "ASAN_OPTIONS",
          std::string(asan_options ? asan_options : "") + ":verify_asan_link_order=0");
    }
    return surroundings;
  }
  ProcessResult Rbm2bmpOn(const std::vector<std::string>& args, Surroundings surroundings = {}) {
    std::vector<std::string> argv{RBM2BMP};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, On(std::move(surroundings)));
  }
  pid_t StartRbm2bmp(const std::vector<std::string>& args) {
    std::vector<std::string> argv{RBM2BMP};
    argv.insert(argv.end(), args.begin(), args.end());
    return Start(dir_, argv, root_ / "stdout", root_ / "stderr", On());
  }
};

INSTANTIATE_TEST_SUITE_P(FileSystems, OutputTest,
                         ::testing::Values(FileSystem::kWithAnonymousFiles,
                                           FileSystem::kWithoutAnonymousFiles),
                         [](const auto& test) {
                           return test.param == FileSystem::kWithAnonymousFiles
                                      ? "WithAnonymousFiles"
                                      : "WithoutAnonymousFiles";
                         });

TEST_P(OutputTest, ReplacesAnExistingOutputUnlessToldNotTo) {
  Put("square.rbm", kSquare);
  Put("square.bmp", "older");
  const ProcessResult kept = Rbm2bmpOn({"-n", "square.rbm"});
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(kept.err, "rbm2bmp: square.rbm: skipped: square.bmp already exists\n");
  EXPECT_EQ(Get("square.bmp"), "older");

  const ProcessResult quiet = Rbm2bmpOn({"--no-clobber", "-q", "square.rbm"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(Get("square.bmp"), "older");

  const ProcessResult replaced = Rbm2bmpOn({"square.rbm"});
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(Get("square.bmp"), kSquareBmp);
  EXPECT_THAT(Listing(), ElementsAre("square.bmp", "square.rbm"));
}

// A write that fails part-way through (here: the file size limit, as a full disk would) leaves
// neither a partial BMP nor a damaged older one, and the batch goes on, whether or not the
// parent had SIGXFSZ ignored.
TEST_P(OutputTest, AFailedWriteLeavesNoPartialFile) {
  Put("old.rbm", Rbm(100, 100, ""));  // 30,054 bytes of BMP file
  // Large enough that its pages are dropped from the cache while the new file is written.
  const std::string precious(5 << 20, 'p');
  Put("old.bmp", precious);
  Put("new.rbm", Rbm(100, 100, ""));
  for (const std::vector<int>& ignored : {std::vector<int>{}, std::vector<int>{SIGXFSZ}}) {
    const ProcessResult run =
        Rbm2bmpOn({"old.rbm", "new.rbm"}, {.file_size_limit = 1000, .ignored_signals = ignored});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "rbm2bmp: old.rbm: cannot write old.bmp: File too large\n"
              "rbm2bmp: new.rbm: cannot write new.bmp: File too large\n");
    EXPECT_EQ(Get("old.bmp"), precious);
    EXPECT_THAT(Listing(), ElementsAre("new.rbm", "old.bmp", "old.rbm"));
  }
}

// A signal while the output is being written leaves no temporary file and the existing output
// alone. The input is a pipe that delivers the header and then stalls, so that the signal surely
// comes in the middle of the conversion. Where the output has no name until it is complete, not
// even SIGKILL leaves a file behind.
TEST_P(OutputTest, ASignalLeavesNoTemporaryFile) {
  std::vector<int> signal_numbers{SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1};
  if (AnonymousFiles()) signal_numbers.push_back(SIGKILL);
  for (const int signal_number : signal_numbers) {
    const std::string what = strsignal(signal_number);
    Put("slow.bmp", "precious");
    PipedSource source(dir_ / "slow.rbm");
    const pid_t pid = StartRbm2bmp({"slow.rbm"});
    source.Open();
    source.Write(kSlowStart);
    ASSERT_TRUE(WaitUntilWriting(pid, dir_)) << what;
    EXPECT_EQ(Listing().size(), AnonymousFiles() ? 2u : 3u) << what << ": the file being written";
    kill(pid, signal_number);
    EXPECT_EQ(StatusOf(pid), 128 + signal_number) << what;
    source.Close();
    EXPECT_THAT(Listing(), ElementsAre("slow.bmp", "slow.rbm")) << what;
    EXPECT_EQ(Get("slow.bmp"), "precious") << what;
    fs::remove(dir_ / "slow.rbm");
  }
}

// Where outputs are written under a temporary name, SIGKILL leaves the unfinished file behind;
// the next run that writes into that folder removes it, but not the one that another rbm2bmp,
// still running, is writing there.
TEST_P(OutputTest, TheNextRunRemovesWhatSigkillLeft) {
  if (AnonymousFiles()) GTEST_SKIP() << "nothing is left to remove";
  Put("square.rbm", kSquare);
  PipedSource killed_source(dir_ / "killed.rbm");
  const pid_t killed = StartRbm2bmp({"killed.rbm"});
  killed_source.Open();
  killed_source.Write(kSlowStart);
  ASSERT_TRUE(WaitUntilWriting(killed, dir_));
  kill(killed, SIGKILL);
  EXPECT_EQ(StatusOf(killed), 128 + SIGKILL);
  killed_source.Close();
  fs::remove(dir_ / "killed.rbm");
  ASSERT_EQ(Listing().size(), 2u) << "square.rbm and the unfinished file";

  PipedSource live_source(dir_ / "live.rbm");
  const pid_t live = StartRbm2bmp({"live.rbm"});
  live_source.Open();
  live_source.Write(kSlowStart);
  ASSERT_TRUE(WaitUntilWriting(live, dir_));
  const ProcessResult next = Rbm2bmpOn({"square.rbm"});
  EXPECT_EQ(next.status, 0);
  std::vector<std::string> temporary;
  for (const std::string& name : Listing()) {
    if (name.ends_with(".tmp")) temporary.push_back(name);
  }
  EXPECT_THAT(temporary, ElementsAre(".rbm2bmp-" + std::to_string(live) + "-0.tmp"));
  live_source.Close();
  EXPECT_EQ(StatusOf(live), 0);
  EXPECT_THAT(Listing(), ElementsAre("live.bmp", "live.rbm", "square.bmp", "square.rbm"));
}

// A file or a link that appeared at the output's path while the output was being written: -n
// keeps it, as whatever is there by the time the output is complete; without -n it is replaced,
// as any older output, and nothing is left beside it.
TEST_P(OutputTest, AFileThatAppearsMeanwhileIsKeptOnlyWithNoClobber) {
  const std::vector<std::string> kNoClobber{"-n", "slow.rbm"};
  const std::vector<std::string> kReplacing{"slow.rbm"};
  for (const bool no_clobber : {true, false}) {
    for (const bool link : {false, true}) {
      PipedSource source(dir_ / "slow.rbm");
      const pid_t pid = StartRbm2bmp(no_clobber ? kNoClobber : kReplacing);
      source.Open();
      source.Write(kSlowStart);
      ASSERT_TRUE(WaitUntilWriting(pid, dir_));
      if (link) {
        fs::create_symlink("nowhere", dir_ / "slow.bmp");
      } else {
        Put("slow.bmp", "appeared");
      }
      source.Close();
      EXPECT_EQ(StatusOf(pid), 0);
      if (no_clobber) {
        EXPECT_EQ(ReadFile(root_ / "stderr"),
                  "rbm2bmp: slow.rbm: skipped: slow.bmp already exists\n");
        if (link) {
          EXPECT_EQ(fs::read_symlink(dir_ / "slow.bmp"), "nowhere");
        } else {
          EXPECT_TRUE(Get("slow.bmp") == "appeared");  // not a 30 kB BMP file
        }
      } else {
        EXPECT_EQ(ReadFile(root_ / "stderr"), "");
        EXPECT_FALSE(fs::is_symlink(dir_ / "slow.bmp"));
        EXPECT_EQ(Get("slow.bmp").size(), 54u + 100 * 100 * 3);
      }
      EXPECT_THAT(Listing(), ElementsAre("slow.bmp", "slow.rbm"));
      fs::remove(dir_ / "slow.bmp");
      fs::remove(dir_ / "slow.rbm");
    }
  }
}

// The longest names the file system takes (255 bytes) work as well as short ones: the file being
// written has no name of the output's length.
TEST_P(OutputTest, TakesNamesUpToTheLongestTheSystemAllows) {
  for (const std::size_t length : {243u, 250u, 255u}) {
    const std::string stem(length - 4, 'x');
    fs::remove_all(dir_);
    Put(stem + ".rbm", kSquare);
    fs::create_directory(dir_ / "out");
    const std::vector<std::string> runs[] = {
        {stem + ".rbm"}, {"-n", "-o", "out", stem + ".rbm"}, {"-o", "out/", stem + ".rbm"}};
    for (const std::vector<std::string>& args : runs) {
      const ProcessResult run = Rbm2bmpOn(args);
      EXPECT_EQ(run.status, 0) << length;
      EXPECT_EQ(run.err, "") << length;
    }
    EXPECT_EQ(Get(stem + ".bmp"), kSquareBmp) << length;
    EXPECT_EQ(Get("out/" + stem + ".bmp"), kSquareBmp) << length;
    EXPECT_EQ(Listing().size(), 3u);
    EXPECT_EQ(Listing("out").size(), 1u);
  }
}

// How many times each signal interrupts the big batch below: RBM2BMP_INTERRUPT_RUNS, or once in an
// ordinary test run.
int InterruptRuns() {
  const char* runs = std::getenv("RBM2BMP_INTERRUPT_RUNS");
  return runs != nullptr ? std::atoi(runs) : 1;
}

// Interrupted at any moment, a batch of many small files converted at once, each replacing an
// older output, leaves no temporary file: not on Ctrl+C, not on SIGTERM, and not on SIGKILL where
// outputs have no name until they are put in place. Each run is cut short at a random moment of
// what a whole run takes.
TEST_P(OutputTest, AnInterruptedBatchLeavesNoTemporaryFile) {
  constexpr int kFiles = 2000;
  std::vector<std::string> args{"-j", "15", "-q"};
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "many/" + std::to_string(i) + ".rbm";
    Put(name, Rbm(16, 16, Bytes({0x00, i & 0xFF, i >> 8, 7})));
    args.push_back(name);
  }
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Rbm2bmpOn(args).status, 0);  // the older outputs
  const auto whole_run = std::chrono::steady_clock::now() - started;

  std::vector<int> signal_numbers{SIGINT, SIGTERM};
  if (AnonymousFiles()) signal_numbers.push_back(SIGKILL);
  std::mt19937 random(2024);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  for (const int signal_number : signal_numbers) {
    int left_behind = 0;
    for (int run = 0; run < InterruptRuns(); ++run) {
      const pid_t pid = StartRbm2bmp(args);
      std::this_thread::sleep_for(whole_run *
                                  std::uniform_real_distribution<double>(0.05, 0.95)(random));
      kill(pid, signal_number);
      const int status = StatusOf(pid);
      EXPECT_TRUE(status == 0 || status == 128 + signal_number) << status;
      // A rename under way at that instant finishes in a process of its own, which this test
      // (their subreaper) inherits and waits for.
      while (waitpid(-1, nullptr, 0) > 0) {
      }
      for (const std::string& name : Listing("many")) left_behind += name.ends_with(".tmp");
    }
    EXPECT_EQ(left_behind, 0) << strsignal(signal_number) << ", " << InterruptRuns() << " runs";
    EXPECT_EQ(Listing("many").size(), 2u * kFiles);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// nohup, or a shell running a script's job in the background, starts a program with some signals
// ignored so that a logout or Ctrl+C does not end it: rbm2bmp keeps them ignored.
TEST_F(CliTest, SignalsIgnoredByTheParentStayIgnored) {
  Put("copy.rbm", kSlowStart);
  const ProcessResult expected = Rbm2bmp({"-c", "copy.rbm"});
  for (const int signal_number : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) {
    const std::string what = strsignal(signal_number);
    PipedSource source(dir_ / "slow.rbm");
    const pid_t pid = Start(dir_, {RBM2BMP, "slow.rbm"}, root_ / "stdout", root_ / "stderr",
                            {.ignored_signals = {signal_number}});
    source.Open();
    source.Write(kSlowStart);
    ASSERT_TRUE(WaitUntilWriting(pid, dir_)) << what;
    kill(pid, signal_number);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source.Close();
    EXPECT_EQ(StatusOf(pid), 0) << what;
    EXPECT_TRUE(Get("slow.bmp") == expected.out) << what;  // 30 kB: not shown when they differ
    fs::remove(dir_ / "slow.rbm");
  }
}

// With any of standard input, output and error closed, the files opened next would take their
// numbers, and a line written to standard error could go into a BMP file. The files rbm2bmp
// opens stay clear of them.
TEST_F(CliTest, ClosedStandardDescriptorsTakeNoFile) {
  Put("copy.rbm", kSlowStart);
  const ProcessResult expected = Rbm2bmp({"-c", "copy.rbm"});
  ASSERT_EQ(expected.status, 0);
  const std::vector<int> closed_sets[] = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closed_sets) {
    const std::string what = "closed:" + ::testing::PrintToString(closed);
    PipedSource source(dir_ / "slow.rbm");
    const pid_t pid =
        Start(dir_, {RBM2BMP, "slow.rbm"}, root_ / "stdout", root_ / "stderr", {.closed = closed});
    source.Open();
    source.Write(kSlowStart);
    ASSERT_TRUE(WaitUntilWriting(pid, dir_)) << what;
    for (int fd = 0; fd <= 2; ++fd) {
      std::error_code error;
      const fs::path target =
          fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
      EXPECT_FALSE(target.string().starts_with(fs::canonical(dir_).string()))
          << what << ": descriptor " << fd << " is " << target;
    }
    source.Close();
    EXPECT_EQ(StatusOf(pid), 0) << what;
    EXPECT_TRUE(Get("slow.bmp") == expected.out) << what;  // 30 kB: not shown when they differ
    fs::remove(dir_ / "slow.rbm");
  }

  // Standard output is still no place to write to.
  const ProcessResult to_closed = RunProgram({RBM2BMP, "-c", "copy.rbm"}, {.closed = {1}});
  EXPECT_EQ(to_closed.status, 1);
  EXPECT_EQ(to_closed.err,
            "rbm2bmp: copy.rbm: cannot write standard output: Bad file descriptor\n");
}

TEST_F(CliTest, WritesOneImageToStandardOutput) {
  Put("square.rbm", kSquare);
  for (const char* option : {"-c", "--stdout"}) {
    const ProcessResult run = Rbm2bmp({option, "square.rbm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, kSquareBmp);
  }
  const ProcessResult failed = Rbm2bmp({"-c", "missing.rbm"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "rbm2bmp: missing.rbm: cannot read: No such file or directory\n");
  EXPECT_EQ(failed.out, "");
  EXPECT_THAT(Listing(), ElementsAre("square.rbm"));
}

// "-" is standard input: written to standard output with -c, or into the -o folder as stdin.bmp.
TEST_F(CliTest, ReadsStandardInput) {
  Put("square.rbm", kSquare);
  const ProcessResult piped = RunProgram({RBM2BMP, "-c", "-"}, {.input = dir_ / "square.rbm"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, kSquareBmp);

  const ProcessResult into_folder = RunProgram({RBM2BMP, "--json", "-f", "png", "-o", "out", "-"},
                                               {.input = dir_ / "square.rbm"});
  EXPECT_EQ(into_folder.status, 0);
  EXPECT_EQ(into_folder.out,
            "{\"source\":\"-\",\"output\":\"out/stdin.png\",\"status\":\"converted\","
            "\"reason\":null,\"width\":2,\"height\":2,\"bytes\":" +
                std::to_string(fs::file_size(dir_ / "out/stdin.png")) + "}\n");

  const ProcessResult empty = RunProgram({RBM2BMP, "-c", "-"});  // from /dev/null
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "rbm2bmp: -: shorter than the 10-byte RBM header (0 bytes)\n");
}

TEST_F(CliTest, RefusesBadCommandLines) {
  Put("a.rbm", kSquare);
  Put("b.rbm", kSquare);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "no input files"},
      {{"-q"}, "no input files"},
      {{"-c", "a.rbm", "b.rbm"}, "-c writes one image to standard output; 2 files were given"},
      {{"-c", "-o", "out", "a.rbm"}, "-c cannot be combined with -o or -n"},
      {{"-cn", "a.rbm"}, "-c cannot be combined with -o or -n"},
      {{"-x", "a.rbm"}, "unknown option -x"},
      {{"--bogus", "a.rbm"}, "unknown option --bogus"},
      {{"--quiet=yes", "a.rbm"}, "option --quiet takes no value"},
      {{"a.rbm", "-o"}, "option -o needs a value"},
      {{"a.rbm", "--jobs"}, "option --jobs needs a value"},
      {{"-o", "", "a.rbm"}, "the output directory is empty"},
      {{"-j", "0", "a.rbm"}, "-j needs a number of files from 1 to 256, not '0'"},
      {{"-j", "257", "a.rbm"}, "-j needs a number of files from 1 to 256, not '257'"},
      {{"--jobs=2x", "a.rbm"}, "-j needs a number of files from 1 to 256, not '2x'"},
      {{"-f", "gif", "a.rbm"}, "-f needs bmp or png, not 'gif'"},
      {{"--format=PNG", "a.rbm"}, "-f needs bmp or png, not 'PNG'"},
      {{"-f", "png", "--level", "0", "a.rbm"},
       "--level needs a number from 1 (fastest) to 12 (smallest), not '0'"},
      {{"-f", "png", "--level=13", "a.rbm"},
       "--level needs a number from 1 (fastest) to 12 (smallest), not '13'"},
      {{"--level", "5", "a.rbm"}, "--level is for PNG output (-f png)"},
      {{"-c", "-r", "a.rbm"}, "-c cannot be combined with -r, -p, --dry-run or --json"},
      {{"-c", "--json", "a.rbm"}, "-c cannot be combined with -r, -p, --dry-run or --json"},
      {{"--dry-run=yes", "a.rbm"}, "option --dry-run takes no value"},
      {{"-"}, "- (standard input) needs -c or -o"},
      {{"-o", "out", "-", "a.rbm", "-"}, "- (standard input) can be read only once"},
      {{"--max-pixels", "0", "a.rbm"},
       "--max-pixels needs a number of pixels from 1 to 4294836225, not '0'"},
      {{"--max-pixels=1e6", "a.rbm"},
       "--max-pixels needs a number of pixels from 1 to 4294836225, not '1e6'"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = Rbm2bmp(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.err, "rbm2bmp: " + c.message + "\n" + kHelpHint);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_THAT(Listing(), ElementsAre("a.rbm", "b.rbm"));
}

// Where the locale is Japanese, rbm2bmp speaks Japanese: its help, usage errors and the reasons
// on report lines, from the catalog built beside it; names and numbers stay as they are.
TEST_F(CliTest, SpeaksJapaneseWhereTheLocaleIsJapanese) {
  Put("short.rbm", "RBM");
  const Surroundings japanese{.environment = {{"LC_ALL", "ja_JP.UTF-8"}}};
  const ProcessResult usage = RunProgram({RBM2BMP, "-x", "short.rbm"}, japanese);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err,
            "rbm2bmp: 不明なオプション -x\n詳しくは 'rbm2bmp --help' を実行してください。\n");
  const ProcessResult failed = RunProgram({RBM2BMP, "short.rbm", "missing.rbm"}, japanese);
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err,
              StartsWith("rbm2bmp: short.rbm: 10 バイトの RBM ヘッダーより短いファイルで"
                         "す (3 バイト)\nrbm2bmp: missing.rbm: 読み込めません: "));
  const ProcessResult help = RunProgram({RBM2BMP, "-h"}, japanese);
  EXPECT_THAT(help.out, StartsWith("使い方: rbm2bmp [オプション] FILE...\n"));
  EXPECT_THAT(help.out, HasSubstr("  -n, --no-clobber      既にある出力は残し"));

  const ProcessResult english =
      RunProgram({RBM2BMP, "-x", "short.rbm"}, {.environment = {{"LC_ALL", "C"}}});
  EXPECT_EQ(english.err, "rbm2bmp: unknown option -x\n" + kHelpHint);
}

TEST_F(CliTest, TakesEverythingAfterDoubleDashAsFiles) {
  Put("-q.rbm", kSquare);
  const ProcessResult run = Rbm2bmp({"--", "-q.rbm"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Get("-q.bmp"), kSquareBmp);
}

TEST_F(CliTest, ShowsHelpAndVersion) {
  const ProcessResult help = Rbm2bmp({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("Usage: rbm2bmp [options] FILE...\n"));
  EXPECT_THAT(help.out, HasSubstr("--no-clobber"));
  for (const char* short_help : {"-h", "-qh"}) {
    const ProcessResult run = Rbm2bmp({short_help, "ignored.rbm"});
    EXPECT_EQ(run.status, 0) << short_help;
    EXPECT_EQ(run.out, help.out) << short_help;
  }
  const ProcessResult version = Rbm2bmp({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, StartsWith("rbm2bmp (rbmconv) "));
}

// Any extension is converted; one other than .rbm (in any letter case) is mentioned.
TEST_F(CliTest, WarnsAboutNamesNotEndingInRbm) {
  struct Case {
    const char* source;
    const char* output;
    bool warned;
  };
  const Case cases[] = {
      {"upper.RBM", "upper.bmp", false},
      {"mixed.Rbm", "mixed.bmp", false},
      {"a.b.rbm", "a.b.bmp", false},
      {"longer.rbmx", "longer.bmp", true},
      {"no-extension", "no-extension.bmp", true},
      {"back\\slash.x", "back\\slash.bmp", true},
  };
  std::vector<std::string> args;
  std::string warnings;
  for (const Case& c : cases) {
    Put(c.source, kSquare);
    args.push_back(c.source);
    if (c.warned) {
      warnings +=
          std::string("rbm2bmp: ") + c.source + ": warning: not named .rbm; converting it anyway\n";
    }
  }
  const ProcessResult run = Rbm2bmp(args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, warnings);
  for (const Case& c : cases) EXPECT_EQ(Get(c.output), kSquareBmp) << c.output;

  args.insert(args.begin(), "-q");
  const ProcessResult quiet = Rbm2bmp(args);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// An image of width or height 0 is what its file holds, so its BMP file is written, but many
// programs refuse a BMP file without pixels (Pillow and ImageMagick among them): it is mentioned.
TEST_F(CliTest, WarnsAboutAnImageWithoutPixels) {
  struct Case {
    unsigned width, height;
  };
  std::vector<std::string> args;
  std::string warnings;
  for (const Case c : {Case{0, 0}, Case{0, 3}, Case{3, 0}}) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    Put(name + ".rbm", Rbm(c.width, c.height, Bytes({0x00, 1, 2, 3})));
    args.push_back(name + ".rbm");
    warnings += "rbm2bmp: " + name + ".rbm: warning: the image has no pixels (" +
                std::to_string(c.width) + " x " + std::to_string(c.height) +
                "); many programs cannot open its BMP file\n";
  }
  const ProcessResult run = Rbm2bmp(args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, warnings);
  const std::string bmp = Get("3x0.bmp");
  EXPECT_EQ(bmp.size(), 54u);                                     // the headers alone
  EXPECT_EQ(bmp.substr(18, 8), Bytes({3, 0, 0, 0, 0, 0, 0, 0}));  // biWidth, biHeight
  EXPECT_EQ(Get("0x3.bmp").substr(18, 8), Bytes({0, 0, 0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(Get("0x0.bmp").size(), 54u);

  const ProcessResult to_stdout = Rbm2bmp({"-c", "3x0.rbm"});
  EXPECT_EQ(to_stdout.status, 0);
  EXPECT_THAT(to_stdout.err, HasSubstr("warning: the image has no pixels (3 x 0)"));
  EXPECT_EQ(to_stdout.out, bmp);
  EXPECT_EQ(Rbm2bmp({"-q", "3x0.rbm"}).err, "");
}

// When a file's output is one that an earlier file of the same run wrote, the later one wins, as
// in runs of one file each; that is mentioned on the later one. How the paths are spelt does not
// matter, only whether they name one file.
TEST_F(CliTest, WarnsWhenTwoFilesHaveTheSameOutput) {
  Put("a.rbm", kSquare);
  Put("a.RBM", kSquare);
  Put("x/a.rbm", kSquare);
  Put("y/a.rbm", kSquare);
  Put("z/a.rbm", "RBM");
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"a.rbm", "a.RBM"}, "rbm2bmp: a.RBM: warning: a.bmp is also the output of a.rbm\n"},
      {{"-o", "out", "x/a.rbm", "a.rbm", "y/a.rbm"},
       "rbm2bmp: a.rbm: warning: out/a.bmp is also the output of x/a.rbm\n"
       "rbm2bmp: y/a.rbm: warning: out/a.bmp is also the output of a.rbm\n"},
      {{"x/a.rbm", "./x//a.rbm"},
       "rbm2bmp: ./x//a.rbm: warning: ./x//a.bmp is also the output of "
       "x/a.rbm\n"},
      {{"-n", "-o", "out", "x/a.rbm", "y/a.rbm"},
       "rbm2bmp: y/a.rbm: warning: out/a.bmp is also the output of x/a.rbm\n"
       "rbm2bmp: y/a.rbm: skipped: out/a.bmp already exists\n"},
      {{"x/a.rbm", "y/a.rbm"}, ""},          // two outputs
      {{"-o", "out", "z/a.rbm", "y/a.rbm"},  // the first wrote nothing
       "rbm2bmp: z/a.rbm: shorter than the 10-byte RBM header (3 bytes)\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    const ProcessResult run = Rbm2bmp(c.args);
    EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.args);
  }
}

// A file whose output would be itself (however the path is spelt) is left alone and reported.
TEST_F(CliTest, NeverWritesOverItsOwnInput) {
  Put("pics/square.bmp", kSquare);  // an RBM file that happens to be named .bmp
  fs::create_symlink("pics", dir_ / "link");
  const std::vector<std::string> spellings[] = {
      {"pics/square.bmp"},
      {"-o", "pics", "pics/square.bmp"},
      {"-o", "./pics/", "pics/square.bmp"},
      {"-o", "link", "pics/square.bmp"},
  };
  for (const std::vector<std::string>& args : spellings) {
    const ProcessResult run = Rbm2bmp(args);
    const std::string output =
        args.size() == 1 ? "pics/" : (args[1].ends_with('/') ? args[1] : args[1] + "/");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "rbm2bmp: pics/square.bmp: warning: not named .rbm; converting it anyway\n"
              "rbm2bmp: pics/square.bmp: its output " +
                  output + "square.bmp is this file itself\n");
    EXPECT_EQ(Get("pics/square.bmp"), kSquare);
  }
  EXPECT_THAT(Listing("pics"), ElementsAre("square.bmp"));
}

TEST_F(CliTest, HandlesUtf8Names) {
  Put("写真/表ソ能 ①.rbm", kSquare);
  fs::create_directory(dir_ / "出力");
  EXPECT_EQ(Rbm2bmp({"写真/表ソ能 ①.rbm"}).status, 0);
  EXPECT_EQ(Get("写真/表ソ能 ①.bmp"), kSquareBmp);
  EXPECT_EQ(Rbm2bmp({"-o", "出力", "写真/表ソ能 ①.rbm"}).status, 0);
  EXPECT_EQ(Get("出力/表ソ能 ①.bmp"), kSquareBmp);

  Put("写真/短い.rbm", "RBM");
  const ProcessResult run = Rbm2bmp({"写真/短い.rbm"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "rbm2bmp: 写真/短い.rbm: shorter than the 10-byte RBM header (3 bytes)\n");
}

// On a terminal: a progress line for a batch (how often it is redrawn depends on how the files
// finish), erased again at the end, and no BMP image poured
// onto the screen.
TEST_F(CliTest, KnowsWhenItTalksToATerminal) {
  Put("a.rbm", kSquare);
  Put("b.rbm", kSquare);
  const ProcessResult batch =
      RunProgram({PYTHON3, ON_TERMINAL, RBM2BMP, "-j", "1", "a.rbm", "b.rbm"});
  EXPECT_EQ(batch.status, 0);
  const std::string last_line = "rbm2bmp: 2 of 2 files done";
  EXPECT_THAT(batch.out, EndsWith(last_line + "\r" + std::string(last_line.size(), ' ') + "\r"));

  const ProcessResult quiet = RunProgram({PYTHON3, ON_TERMINAL, RBM2BMP, "-q", "a.rbm", "b.rbm"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");

  const ProcessResult image = RunProgram({PYTHON3, ON_TERMINAL, RBM2BMP, "-c", "a.rbm"});
  EXPECT_EQ(image.status, 2);
  EXPECT_EQ(image.out,
            "rbm2bmp: -c would write a BMP image to the terminal; redirect standard output\r\n" +
                std::string("Try 'rbm2bmp --help' for more information.\r\n"));
}

// Converting files at once changes nothing that can be seen: the same outputs, the same lines in
// the same order, the same exit status. Files with the same output name are converted in order,
// so the later one wins, and with -n the first one's output is kept.
TEST_F(CliTest, ParallelBatchesBehaveLikeOneFileAtATime) {
  std::vector<std::string> files;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "in/" + std::to_string(i) + (i % 5 == 3 ? ".txt" : ".rbm");
    Put(name, i % 7 == 2 ? "short" : Rbm(3, 1, Bytes({0x00, i, i, i, 1, 2, 3, 4, 5, 6})));
    files.push_back(name);
  }
  files.push_back("missing.rbm");
  Put("a/same.rbm", Rbm(1, 1, Bytes({0x00, 0xAA, 0xAA, 0xAA})));
  Put("b/same.rbm", Rbm(1, 1, Bytes({0x00, 0xBB, 0xBB, 0xBB})));
  files.insert(files.begin() + 5, "a/same.rbm");
  files.push_back("b/same.rbm");

  for (const bool no_clobber : {false, true}) {
    std::optional<ProcessResult> first;
    std::optional<std::vector<std::string>> first_outputs;
    for (const char* jobs : {"1", "8"}) {
      fs::remove_all(dir_ / "out");
      fs::create_directory(dir_ / "out");
      std::vector<std::string> args{"-j", jobs, "-o", "out"};
      if (no_clobber) args.push_back("-n");
      args.insert(args.end(), files.begin(), files.end());
      const ProcessResult run = Rbm2bmp(args);
      std::vector<std::string> outputs;
      for (const std::string& name : Listing("out"))
        outputs.push_back(name + "=" + Get("out/" + name));
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(Get("out/same.bmp")[54], no_clobber ? '\xAA' : '\xBB');
      if (!first) {
        first = run;
        first_outputs = outputs;
        continue;
      }
      EXPECT_EQ(run.err, first->err) << "-j " << jobs;
      EXPECT_EQ(outputs, *first_outputs);
    }
  }
}

// Files of one name in different folders have different outputs, and are converted at once: the
// second source, a pipe, is opened while the first is still waiting for its bytes.
TEST_F(CliTest, SameNamesInDifferentFoldersConvertAtOnce) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  PipedSource first(dir_ / "a/image.rbm");
  PipedSource second(dir_ / "b/image.rbm");
  const pid_t pid = Start(dir_, {RBM2BMP, "-j", "2", "a/image.rbm", "b/image.rbm"},
                          root_ / "stdout", root_ / "stderr");
  // Opening a pipe without waiting succeeds only once its other end is open.
  int second_end = -1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (second_end < 0 && std::chrono::steady_clock::now() < give_up) {
    second_end = open((dir_ / "b/image.rbm").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (second_end < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(second_end, 0) << "b/image.rbm was not opened while a/image.rbm was waiting";
  if (second_end >= 0) close(second_end);
  first.Open();
  first.Close();
  if (second_end < 0) {
    second.Open();
    second.Close();
  }
  EXPECT_EQ(StatusOf(pid), 1);  // both were cut short before the header
}

// A report that cannot be written (a full disk, a closed standard output) fails the run, as a
// BMP written there with -c does, though the conversions themselves went well.
TEST_F(CliTest, AReportThatCannotBeWrittenFailsTheRun) {
  Put("square.rbm", kSquare);
  struct Case {
    std::vector<std::string> args;
    bool closed;  // standard output closed, else /dev/full
    std::string reason;
  };
  const Case cases[] = {
      {{"--json", "square.rbm"}, false, "No space left on device"},
      {{"--dry-run", "square.rbm"}, false, "No space left on device"},
      {{"--json", "square.rbm"}, true, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{RBM2BMP};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const pid_t pid =
        Start(dir_, argv, c.closed ? root_ / "stdout" : fs::path("/dev/full"), root_ / "stderr",
              {.closed = c.closed ? std::vector{1} : std::vector<int>{}});
    EXPECT_EQ(StatusOf(pid), 1) << c.args[0] << " " << c.reason;
    EXPECT_EQ(ReadFile(root_ / "stderr"),
              "rbm2bmp: cannot write standard output: " + c.reason + "\n");
  }
}

// Under a low limit of open files (ulimit -n), a batch runs as many files at once as it can
// rather than failing the others with "Too many open files".
TEST_F(CliTest, RunsFewerFilesAtOnceWhenDescriptorsRunShort) {
  std::vector<std::string> argv{RBM2BMP, "-j", "15"};
  for (int i = 0; i < 40; ++i) {
    Put("many/" + std::to_string(i) + ".rbm", kSquare);
    argv.push_back("many/" + std::to_string(i) + ".rbm");
  }
  const ProcessResult run = RunProgram(argv, {.open_files_limit = 16});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Listing("many").size(), 80u);
}

// PNG output, folders, timestamps, dry runs and JSON reports.

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// An RBM file of random pixels, all literal tokens, and its pixels as PNG readers give them: RGB,
// top row first.
struct RandomPicture {
  std::string rbm;
  std::string rgb;
};

RandomPicture MakeRandomPicture(unsigned width, unsigned height) {
  std::mt19937 rng(width * 31 + height);
  std::string stream;
  std::vector<std::string> rows(height);
  for (unsigned i = 0; i < width * height; ++i) {
    if (i % 8 == 0) stream += '\0';  // flags: eight literals
    // Smooth but noisy, so that the PNG filters have something to find.
    const auto channel = [&](unsigned scale) {
      return static_cast<int>((i % width * scale + i / width + rng() % 8) & 0xFF);
    };
    const int blue = channel(1), green = channel(2), red = channel(3);
    stream += Bytes({blue, green, red});
    rows[height - 1 - i / width] += Bytes({red, green, blue});
  }
  RandomPicture picture{Rbm(width, height, stream), ""};
  for (const std::string& row : rows) picture.rgb += row;
  return picture;
}

TEST_F(CliTest, PillowAndImageMagickReadTheDecodedPixelsFromPngFiles) {
  struct Size {
    unsigned width, height;
  };
  const Size sizes[] = {{1, 1}, {3, 5}, {5, 3}, {7, 2}, {1, 2000}, {2000, 1}, {1200, 900}};
  std::vector<std::string> args{"-f", "png", "-j", "3"};
  std::vector<RandomPicture> pictures;
  for (const Size size : sizes) {
    pictures.push_back(MakeRandomPicture(size.width, size.height));
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    Put(name + ".rbm", pictures.back().rbm);
    args.push_back(name + ".rbm");
  }
  const ProcessResult run = Rbm2bmp(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::string png =
        std::to_string(sizes[i].width) + "x" + std::to_string(sizes[i].height) + ".png";
    SCOPED_TRACE(png);
    const ProcessResult pillow = RunProgram({PYTHON3, PILLOW_PIXELS, png});
    ASSERT_EQ(pillow.status, 0) << pillow.err;
    // Pictures of 256 pixels or fewer have no more colours than that: palette files.
    const char* mode = sizes[i].width * sizes[i].height <= 256 ? " P " : " RGB ";
    EXPECT_TRUE(pillow.out == std::to_string(sizes[i].width) + " " +
                                  std::to_string(sizes[i].height) + mode + Hex(pictures[i].rgb) +
                                  "\n");
    const ProcessResult magick = RunProgram({CONVERT, png, "-depth", "8", "rgb:-"});
    ASSERT_EQ(magick.status, 0) << magick.err;
    EXPECT_TRUE(magick.out == pictures[i].rgb);
  }
}

TEST_F(CliTest, APngFileNeedsAtLeastOnePixel) {
  Put("flat.rbm", Rbm(5, 0, ""));
  Put("thin.rbm", Rbm(0, 5, ""));
  Put("square.rbm", kSquare);
  const ProcessResult run = Rbm2bmp({"-f", "png", "flat.rbm", "thin.rbm", "square.rbm"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "rbm2bmp: flat.rbm: has no pixels (5 x 0); a PNG file needs at least one\n"
            "rbm2bmp: thin.rbm: has no pixels (0 x 5); a PNG file needs at least one\n");
  EXPECT_THAT(Listing(), ElementsAre("flat.rbm", "square.png", "square.rbm", "thin.rbm"));
}

// A file of a few bytes may declare 65535 x 65535 pixels, 12.9 GB held in memory for a PNG
// file: such a picture, far more than its stream can fill, is refused at once without memory
// for it, and the rest of the batch converts. --max-pixels caps every picture, in either format
// (the ImageMagick delegate's temporary BMP file among them), and lets a PNG picture be larger.
TEST_F(CliTest, PicturesBeyondTheMemoryBudgetAreRefused) {
  Put("bomb.rbm", Rbm(65535, 65535, ""));
  Put("wide.rbm", Rbm(9000, 10000, ""));  // 90 M pixels, black: just over the default
  Put("square.rbm", kSquare);
  const ProcessResult png = Rbm2bmp({"-f", "png", "bomb.rbm", "wide.rbm", "square.rbm"});
  EXPECT_EQ(png.status, 1);
  EXPECT_EQ(png.err,
            "rbm2bmp: bomb.rbm: image too large for the memory budget (65535 x 65535 pixels, "
            "which its 0 bytes of stream cannot fill; --max-pixels raises the budget)\n"
            "rbm2bmp: wide.rbm: image too large for the memory budget (9000 x 10000 pixels, "
            "which its 0 bytes of stream cannot fill; --max-pixels raises the budget)\n");
  EXPECT_THAT(Listing(), ElementsAre("bomb.rbm", "square.png", "square.rbm", "wide.rbm"));

  const ProcessResult capped = Rbm2bmp({"--max-pixels", "3", "-c", "square.rbm"});
  EXPECT_EQ(capped.status, 1);
  EXPECT_EQ(capped.err,
            "rbm2bmp: square.rbm: image too large for the memory budget (2 x 2 pixels, more than "
            "--max-pixels 3)\n");
  EXPECT_EQ(capped.out, "");
  const ProcessResult delegate = Rbm2bmp({"-q", "-c", "--max-pixels", "134217728", "bomb.rbm"});
  EXPECT_EQ(delegate.status, 1);
  EXPECT_EQ(delegate.out, "");

  const ProcessResult raised =
      Rbm2bmp({"--dry-run", "-f", "png", "--max-pixels=90000000", "wide.rbm"});
  EXPECT_EQ(raised.status, 0);
  EXPECT_EQ(raised.out, "wide.rbm -> wide.png\n");

  // Only the rows a short stream fills are held; the black ones above them come out the same.
  Put("short.rbm", Rbm(300, 200, Bytes({0x00, 9, 8, 7})));
  ASSERT_EQ(Rbm2bmp({"-f", "png", "short.rbm"}).status, 0);
  ASSERT_EQ(Rbm2bmp({"short.rbm"}).status, 0);
  const ProcessResult pixels = RunProgram(
      {PYTHON3, PILLOW_PIXELS, (dir_ / "short.png").string(), (dir_ / "short.bmp").string()});
  const std::size_t line_end = pixels.out.find('\n');
  ASSERT_NE(line_end, std::string::npos) << pixels.err;
  // The PNG file is a palette file (the picture has few colours), the BMP file RGB: the pixels
  // after the mode are the same.
  const auto pixels_of = [](const std::string& line) { return line.substr(line.rfind(' ')); };
  EXPECT_TRUE(pixels_of(pixels.out.substr(0, line_end + 1)) ==
              pixels_of(pixels.out.substr(line_end + 1)));
}

TEST_F(CliTest, RecursionMirrorsTheTreeIntoTheOutputDirectory) {
  Put("shots/b.rbm", kSquare);
  Put("shots/写真/2024/表.RBM", kSquare);
  Put("shots/写真/notes.txt", "not a picture");
  Put("shots/nothing here/x.bmp", "not a picture either");
  Put("elsewhere/c.rbm", kSquare);
  fs::create_directory_symlink("../elsewhere", dir_ / "shots/link");  // not followed
  Put("loose.rbm", kSquare);

  const ProcessResult mirrored = Rbm2bmp({"-r", "-o", "out", "shots", "loose.rbm"});
  EXPECT_EQ(mirrored.status, 0);
  EXPECT_EQ(mirrored.err, "");
  EXPECT_THAT(Listing("out"), ElementsAre("b.bmp", "loose.bmp", "写真"));
  EXPECT_THAT(Listing("out/写真"), ElementsAre("2024"));
  EXPECT_EQ(Get("out/写真/2024/表.bmp"), kSquareBmp);

  const ProcessResult beside = Rbm2bmp({"--recursive", "-f", "png", "shots/"});
  EXPECT_EQ(beside.status, 0);
  EXPECT_EQ(beside.err, "");
  EXPECT_THAT(Listing("shots/写真/2024"), ElementsAre("表.RBM", "表.png"));
  EXPECT_THAT(Listing("elsewhere"), ElementsAre("c.rbm"));

  const ProcessResult flat = Rbm2bmp({"shots"});
  EXPECT_EQ(flat.status, 1);
  EXPECT_EQ(flat.err, "rbm2bmp: shots: is a folder; -r converts the .rbm files in it\n");
}

// -r reports every path it finds but cannot look into: a folder it may list but not enter, one
// it may not list, a link named *.rbm that leads nowhere or round in a circle. Each is a failure
// with its line and its JSON record; the rest of the tree converts.
TEST_F(CliTest, RecursionReportsEveryPathItCannotExamine) {
  Put("tree/a.rbm", kSquare);
  Put("tree/locked/b.rbm", kSquare);
  Put("tree/closed/c.rbm", kSquare);
  fs::create_symlink("missing.rbm", dir_ / "tree/gone.rbm");
  fs::create_symlink("loop.rbm", dir_ / "tree/loop.rbm");
  fs::create_symlink("missing", dir_ / "tree/not-a-picture");  // no .rbm: none of its business
  fs::permissions(dir_ / "tree/locked", fs::perms(0444));      // r--r--r--
  fs::permissions(dir_ / "tree/closed", fs::perms(0333));      // -wx-wx-wx
  const ProcessResult run =
      RunProgram({RBM2BMP, "--json", "-r", "tree"}, {.permissions_bind_root = true});
  fs::permissions(dir_ / "tree/locked", fs::perms::owner_all);
  fs::permissions(dir_ / "tree/closed", fs::perms::owner_all);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "rbm2bmp: tree/closed: cannot read the folder: Permission denied\n"
            "rbm2bmp: tree/gone.rbm: is a symbolic link to a missing file\n"
            "rbm2bmp: tree/locked: cannot enter the folder: Permission denied\n"
            "rbm2bmp: tree/loop.rbm: cannot examine: Too many levels of symbolic links\n");
  const auto record = [](const std::string& source, const std::string& reason) {
    return "{\"source\":\"" + source + "\",\"output\":null,\"status\":\"failed\",\"reason\":\"" +
           reason + "\",\"width\":null,\"height\":null,\"bytes\":0}\n";
  };
  EXPECT_EQ(run.out,
            "{\"source\":\"tree/a.rbm\",\"output\":\"tree/a.bmp\",\"status\":\"converted\","
            "\"reason\":null,\"width\":2,\"height\":2,\"bytes\":70}\n" +
                record("tree/closed", "cannot read the folder: Permission denied") +
                record("tree/gone.rbm", "is a symbolic link to a missing file") +
                record("tree/locked", "cannot enter the folder: Permission denied") +
                record("tree/loop.rbm", "cannot examine: Too many levels of symbolic links"));
  EXPECT_EQ(Get("tree/a.bmp"), kSquareBmp);
}

// A folder `depth` levels below `top` (made as needed), opened by names relative to the folder
// above, which works however long its path is.
int OpenDeepFolder(const fs::path& top, int depth, const std::string& level_name) {
  fs::create_directories(top);
  int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < depth && folder >= 0; ++level) {
    mkdirat(folder, level_name.c_str(), 0755);
    const int below = openat(folder, level_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = below;
  }
  return folder;
}

std::string ReadFileIn(int folder, const std::string& name) {
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(got));
  if (fd >= 0) close(fd);
  return bytes;
}

// Paths below a deep folder can be longer than the system takes in one piece (PATH_MAX, 4096
// bytes): -r walks and converts them relative to their folders, beside the sources and mirrored
// into -o.
TEST_F(CliTest, RecursionConvertsTreesDeeperThanTheLongestPath) {
  const std::string level = "level-" + std::string(20, 'x');  // 26 bytes and a separator
  constexpr int kMiddle = 100, kBottom = 300;                 // 2,700 and 8,100 bytes deep
  for (const auto& [depth, name] :
       {std::pair{kMiddle, "middle.rbm"}, std::pair{kBottom, "bottom.rbm"}}) {
    const int folder = OpenDeepFolder(dir_ / "tree", depth, level);
    ASSERT_GE(folder, 0);
    const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(write(fd, kSquare.data(), kSquare.size()), static_cast<ssize_t>(kSquare.size()));
    close(fd);
    close(folder);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-r", "tree"},
        std::vector<std::string>{"-r", "-o", "out", "tree"}}) {
    const ProcessResult run = Rbm2bmp(args);
    EXPECT_EQ(run.status, 0) << args.size();
    EXPECT_EQ(run.err, "") << args.size();
  }
  for (const char* top : {"tree", "out"}) {
    for (const auto& [depth, name] :
         {std::pair{kMiddle, "middle.bmp"}, std::pair{kBottom, "bottom.bmp"}}) {
      const int folder = OpenDeepFolder(dir_ / top, depth, level);
      EXPECT_TRUE(ReadFileIn(folder, name) == kSquareBmp) << top << "/.../" << name;
      close(folder);
    }
  }
  // std::filesystem removes by whole paths, which fail this deep; rm works folder by folder.
  EXPECT_EQ(
      std::system(("rm -rf " + (dir_ / "tree").string() + " " + (dir_ / "out").string()).c_str()),
      0);
}

TEST_F(CliTest, KeepsTheSourceTimesWhenAsked) {
  // An access time before the modification time: reading the file may well move it (relatime),
  // so each output has a source of its own.
  const timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  for (const char* name : {"a.rbm", "b.rbm", "c.rbm"}) {
    Put(name, kSquare);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0), 0);
  }
  ASSERT_EQ(Rbm2bmp({"-p", "a.rbm"}).status, 0);
  ASSERT_EQ(Rbm2bmp({"--preserve-timestamps", "-f", "png", "b.rbm"}).status, 0);
  ASSERT_EQ(Rbm2bmp({"c.rbm"}).status, 0);
  for (const char* output : {"a.bmp", "b.png"}) {
    struct stat info;
    ASSERT_EQ(stat((dir_ / output).c_str(), &info), 0);
    EXPECT_EQ(info.st_atim.tv_sec, times[0].tv_sec) << output;
    EXPECT_EQ(info.st_atim.tv_nsec, times[0].tv_nsec) << output;
    EXPECT_EQ(info.st_mtim.tv_sec, times[1].tv_sec) << output;
    EXPECT_EQ(info.st_mtim.tv_nsec, times[1].tv_nsec) << output;
  }
  struct stat unkept;
  ASSERT_EQ(stat((dir_ / "c.bmp").c_str(), &unkept), 0);
  EXPECT_GT(unkept.st_mtim.tv_sec, times[1].tv_sec);
}

TEST_F(CliTest, ADryRunWritesNothing) {
  Put("shots/a.rbm", kSquare);
  Put("shots/sub/b.rbm", kSquare);
  Put("kept.rbm", kSquare);
  Put("short.rbm", "RBM");
  Put("out/kept.png", "older");
  const ProcessResult run = Rbm2bmp(
      {"--dry-run", "-r", "-n", "-f", "png", "-o", "out", "shots", "kept.rbm", "short.rbm"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "shots/a.rbm -> out/a.png\nshots/sub/b.rbm -> out/sub/b.png\n");
  EXPECT_EQ(run.err,
            "rbm2bmp: kept.rbm: skipped: out/kept.png already exists\n"
            "rbm2bmp: short.rbm: shorter than the 10-byte RBM header (3 bytes)\n");
  EXPECT_THAT(Listing("out"), ElementsAre("kept.png"));
  EXPECT_EQ(Get("out/kept.png"), "older");

  const ProcessResult fresh = Rbm2bmp({"--dry-run", "-o", "fresh/deeper", "kept.rbm"});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.out, "kept.rbm -> fresh/deeper/kept.bmp\n");
  EXPECT_THAT(Listing(), ElementsAre("kept.rbm", "out", "short.rbm", "shots"));
}

TEST_F(CliTest, JsonGivesOneObjectALineForEachFile) {
  Put("a.rbm", kSquare);
  Put("short.rbm", "RBM");
  Put("kept.rbm", kSquare);
  Put("out/kept.bmp", "older");
  Put("caf\xE9 \"1\".rbm", kSquare);  // Latin-1, not UTF-8, and quotes
  Put("名前.rbm", kSquare);
  const ProcessResult run = Rbm2bmp({"--json", "-n", "-o", "out", "a.rbm", "short.rbm", "kept.rbm",
                                     "caf\xE9 \"1\".rbm", "名前.rbm"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "rbm2bmp: short.rbm: shorter than the 10-byte RBM header (3 bytes)\n"
            "rbm2bmp: kept.rbm: skipped: out/kept.bmp already exists\n");
  EXPECT_EQ(run.out,
            "{\"source\":\"a.rbm\",\"output\":\"out/a.bmp\",\"status\":\"converted\","
            "\"reason\":null,\"width\":2,\"height\":2,\"bytes\":70}\n"
            "{\"source\":\"short.rbm\",\"output\":\"out/short.bmp\",\"status\":\"failed\","
            "\"reason\":\"shorter than the 10-byte RBM header (3 bytes)\",\"width\":null,"
            "\"height\":null,\"bytes\":0}\n"
            "{\"source\":\"kept.rbm\",\"output\":\"out/kept.bmp\",\"status\":\"skipped\","
            "\"reason\":\"out/kept.bmp already exists\",\"width\":null,\"height\":null,"
            "\"bytes\":0}\n"
            "{\"source\":\"caf\\udce9 \\\"1\\\".rbm\",\"output\":\"out/caf\\udce9 \\\"1\\\".bmp\","
            "\"status\":\"converted\",\"reason\":null,\"width\":2,\"height\":2,\"bytes\":70}\n"
            "{\"source\":\"名前.rbm\",\"output\":\"out/名前.bmp\",\"status\":\"converted\","
            "\"reason\":null,\"width\":2,\"height\":2,\"bytes\":70}\n");

  WriteFile(root_ / "report.json", run.out);
  const ProcessResult parsed = RunProgram({PYTHON3, JSON_LINES, (root_ / "report.json").string()});
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(parsed.out, Hex("a.rbm") + " converted\n" + Hex("short.rbm") + " failed\n" +
                            Hex("kept.rbm") + " skipped\n" + Hex("caf\xE9 \"1\".rbm") +
                            " converted\n" + Hex("名前.rbm") + " converted\n");
}

}  // namespace
