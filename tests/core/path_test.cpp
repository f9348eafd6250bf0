#include <gtest/gtest.h>

#include <string>

#include "rbm/path.h"

namespace rbm {
namespace {

// Code page 932 characters whose second byte is 0x5C, the byte of a backslash.
#define HYO "\x95\x5C"  // 表
#define SO "\x83\x5C"   // ソ
#define NOU "\x94\x5C"  // 能

struct PathCase {
  std::string path;
  std::string file_name;
  std::string extension;
  std::string directory;
  std::string bmp_name;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.path);
}

class WindowsPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(WindowsPathTest, Operations) {
  const PathCase& c = GetParam();
  EXPECT_EQ(FileNamePart(c.path, kWindowsCp932Paths), c.file_name);
  EXPECT_EQ(Extension(c.path, kWindowsCp932Paths), c.extension);
  EXPECT_EQ(DirectoryPart(c.path, kWindowsCp932Paths), c.directory);
  EXPECT_EQ(BmpFileName(c.path, kWindowsCp932Paths), c.bmp_name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsPathTest,
    testing::Values(
        PathCase{"C:\\Tools\\Conv\\rbmconv.exe", "rbmconv.exe", ".exe", "C:\\Tools\\Conv",
                 "rbmconv.bmp"},
        // A drive root keeps its backslash; a bare drive keeps its colon.
        PathCase{"C:\\x.rbm", "x.rbm", ".rbm", "C:\\", "x.bmp"},
        PathCase{"C:x.rbm", "x.rbm", ".rbm", "C:", "x.bmp"},
        PathCase{"\\x.rbm", "x.rbm", ".rbm", "\\", "x.bmp"},
        // A UNC server's double backslash stays.
        PathCase{"\\\\server\\x.rbm", "x.rbm", ".rbm", "\\\\server", "x.bmp"},
        PathCase{"\\\\x", "x", "", "\\\\", "x.bmp"},
        // Only the last extension goes; the new one is lower case; none is appended to.
        PathCase{"d\\a.b.rbm", "a.b.rbm", ".rbm", "d", "a.b.bmp"},
        PathCase{"X.RBM", "X.RBM", ".RBM", "", "X.bmp"},
        PathCase{"d\\picture", "picture", "", "d", "picture.bmp"},
        PathCase{"d.x\\picture", "picture", "", "d.x", "picture.bmp"},
        PathCase{"d\\.rbm", ".rbm", ".rbm", "d", ".bmp"}, PathCase{"d\\", "", "", "d", ".bmp"},
        PathCase{"", "", "", "", ".bmp"},
        // Double-byte characters with 0x5C as second byte are not separators.
        PathCase{"C:\\" SO HYO "\\" NOU ".rbm", NOU ".rbm", ".rbm", "C:\\" SO HYO, NOU ".bmp"},
        PathCase{"C:\\" HYO "\\x.rbm", "x.rbm", ".rbm", "C:\\" HYO, "x.bmp"},
        PathCase{SO ".rbm", SO ".rbm", ".rbm", "", SO ".bmp"},
        // A folder name ending in such a character: the one real backslash after it is dropped,
        // and the 0x5C inside it does not count as "a backslash before the separator".
        PathCase{"C:\\" NOU "\\a.exe", "a.exe", ".exe", "C:\\" NOU, "a.bmp"},
        // A run of lead bytes: 81 81 is one character, so the 5C after it is a real separator.
        PathCase{"\x81\x81\\x.rbm", "x.rbm", ".rbm", "\x81\x81", "x.bmp"},
        PathCase{"\x81\x81\x81\\x.rbm", "\x81\x81\x81\\x.rbm", ".rbm", "", "\x81\x81\x81\\x.bmp"},
        // Single-byte katakana (A1..DF) are characters of their own.
        PathCase{"\xB1\\x.rbm", "x.rbm", ".rbm", "\xB1", "x.bmp"}));

TEST(WindowsPathTest, ReplaceExtensionKeepsTheDirectory) {
  EXPECT_EQ(ReplaceExtension("C:\\d.x\\a.b.RBM", ".bmp", kWindowsCp932Paths), "C:\\d.x\\a.b.bmp");
  EXPECT_EQ(ReplaceExtension("C:\\d.x\\a", ".bmp", kWindowsCp932Paths), "C:\\d.x\\a.bmp");
  EXPECT_EQ(ReplaceExtension(HYO "\\" HYO, ".bmp", kWindowsCp932Paths), HYO "\\" HYO ".bmp");
}

// Without double-byte support every byte stands alone and every backslash is a separator.
TEST(WindowsPathTest, WithoutLeadBytesEveryBackslashSeparates) {
  const PathSyntax single_byte{'\\', ':', nullptr};
  EXPECT_EQ(FileNamePart("C:\\" HYO "x.rbm", single_byte), "x.rbm");
  EXPECT_EQ(DirectoryPart("C:\\" HYO "x.rbm", single_byte), "C:\\\x95");
}

TEST(PosixPathTest, Operations) {
  EXPECT_EQ(FileNamePart("/home/u/a.b.rbm", kPosixPaths), "a.b.rbm");
  EXPECT_EQ(DirectoryPart("/home/u/a.rbm", kPosixPaths), "/home/u");
  EXPECT_EQ(DirectoryPart("/a.rbm", kPosixPaths), "/");
  EXPECT_EQ(DirectoryPart("a.rbm", kPosixPaths), "");
  // Backslashes and colons are ordinary bytes of a POSIX name.
  EXPECT_EQ(BmpFileName("dir/c:\\x.RBM", kPosixPaths), "c:\\x.bmp");
  // UTF-8 names are bytes like any other.
  EXPECT_EQ(BmpFileName("写真/画像.rbm", kPosixPaths), "画像.bmp");
}

TEST(Cp932LeadByteTest, Ranges) {
  for (int b = 0; b < 256; ++b) {
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    EXPECT_EQ(IsCp932LeadByte(static_cast<unsigned char>(b)), lead) << b;
  }
}

}  // namespace
}  // namespace rbm
