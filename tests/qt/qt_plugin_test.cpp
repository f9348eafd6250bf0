// The Qt image-format plugin in Qt itself: QImageReader, on the offscreen platform, finds the
// plugin of the build tree (QT_PLUGIN_PATH) and must give the pixels that rbm2bmp writes, byte for
// byte, for real pictures read from files and from sequential devices in pieces.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

QTemporaryDir* pictures = nullptr;

// Runs a shell command; the test fails when it does.
void RunShell(const QString& command) {
  ASSERT_EQ(std::system(command.toLocal8Bit().constData()), 0) << command.toStdString();
}

QString In(const QString& name) {
  return pictures->filePath(name);
}

QByteArray Contents(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// The reference: rbm2bmp's BMP file of the same RBM file, read by Qt's own BMP reader.
QImage Rbm2bmpImage(const QString& rbm) {
  const QString bmp = rbm + ".bmp";
  RunShell(QStringLiteral("'%1' -q -c -- '%2' >'%3'").arg(RBM2BMP, rbm, bmp));
  QImage image(bmp, "bmp");
  EXPECT_FALSE(image.isNull()) << bmp.toStdString();
  return image.convertToFormat(QImage::Format_RGB888);
}

// Every pixel the same, rows compared without their padding.
void ExpectSamePixels(const QImage& actual, const QImage& expected) {
  ASSERT_FALSE(actual.isNull());
  ASSERT_EQ(actual.size(), expected.size());
  const QImage rgb = actual.convertToFormat(QImage::Format_RGB888);
  const auto row_bytes = static_cast<std::size_t>(rgb.width()) * 3;
  for (int y = 0; y < rgb.height(); ++y) {
    ASSERT_EQ(std::memcmp(rgb.constScanLine(y), expected.constScanLine(y), row_bytes), 0)
        << "row " << y;
  }
}

// A sequential device that hands out at most `piece` bytes a read, as a pipe or socket might.
class Trickle : public QIODevice {
 public:
  Trickle(QByteArray data, qint64 piece) : data_(std::move(data)), piece_(piece) {
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return data_.size() - at_ + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* out, qint64 max) override {
    const qint64 size = std::min({max, piece_, data_.size() - at_});
    if (size <= 0) return at_ == data_.size() ? -1 : 0;
    std::memcpy(out, data_.constData() + at_, static_cast<std::size_t>(size));
    at_ += size;
    return size;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray data_;
  qint64 piece_;
  qint64 at_ = 0;
};

class QtPlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pictures = new QTemporaryDir;
    ASSERT_TRUE(pictures->isValid());
    // ImageMagick's rose (70 x 46), its logo at an odd width, a photograph from Debian's
    // wallpapers: each encoded by the test encoder.
    const QString photo = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";
    RunShell(
        QStringLiteral(
            "cd '%1' && convert rose: rose.ppm && convert logo: -resize 201x151! logo.ppm"
            " && convert '%2' -gravity center -crop 1000x700+0+0 +repage -strip -depth 8 photo.ppm")
            .arg(pictures->path(), photo));
    for (const char* name : {"rose", "logo", "photo"}) {
      RunShell(QStringLiteral("'%1' '%2.ppm' '%2.rbm'").arg(RBM_ENCODE, In(name)));
    }
  }
  static void TearDownTestSuite() {
    delete pictures;
    pictures = nullptr;
  }
};

TEST_F(QtPlugin, ReadsFilesNamedRbmWithRbm2bmpsPixels) {
  for (const char* name : {"rose", "logo", "photo"}) {
    SCOPED_TRACE(name);
    QImageReader reader(In(QString(name) + ".rbm"));
    EXPECT_EQ(reader.format(), "rbm");
    EXPECT_EQ(reader.size(), Rbm2bmpImage(In(QString(name) + ".rbm")).size());
    ExpectSamePixels(reader.read(), Rbm2bmpImage(In(QString(name) + ".rbm")));
  }
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("rbm"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-rbm"));
}

TEST_F(QtPlugin, ClaimsOtherNamesOnlyWhenTheFormatIsNamed) {
  QFile::copy(In("rose.rbm"), In("rose.data"));
  EXPECT_NE(QImageReader(In("rose.data")).format(), "rbm");  // no magic number to know it by
  ExpectSamePixels(QImageReader(In("rose.data"), "rbm").read(), Rbm2bmpImage(In("rose.rbm")));
  ExpectSamePixels(QImage(In("rose.data"), "RBM"), Rbm2bmpImage(In("rose.rbm")));
}

TEST_F(QtPlugin, SequentialDevicesInPiecesGiveTheSamePixels) {
  const QByteArray photo = Contents(In("photo.rbm"));
  const QImage expected = Rbm2bmpImage(In("photo.rbm"));
  for (qint64 piece : {1, 7, 4096, 1 << 20}) {
    SCOPED_TRACE(piece);
    Trickle device(photo, piece);
    QImageReader reader(&device, "rbm");
    ExpectSamePixels(reader.read(), expected);
  }
}

// A pipe whose writer pauses inside the header and inside the stream: the reader waits for the
// rest instead of taking the pause for the end.
TEST_F(QtPlugin, APipeThatPausesGivesTheSamePixels) {
  QProcess writer;
  writer.setProgram("sh");
  writer.setArguments({"-c",
                       "head -c 5 \"$0\"; sleep 0.3; head -c 5000 \"$0\" | tail -c +6; "
                       "sleep 0.3; tail -c +5001 \"$0\"",
                       In("photo.rbm")});
  writer.start(QIODevice::ReadOnly);
  ASSERT_TRUE(writer.waitForStarted());
  QImageReader reader(&writer, "rbm");
  ExpectSamePixels(reader.read(), Rbm2bmpImage(In("photo.rbm")));
  writer.waitForFinished();
}

TEST_F(QtPlugin, AStreamThatEndsEarlyLeavesTheRestBlackAsRbm2bmpDoes) {
  const QByteArray photo = Contents(In("photo.rbm"));
  using Size = decltype(photo.size());
  for (Size cut : {Size{10}, Size{11}, photo.size() / 3}) {
    SCOPED_TRACE(cut);
    QFile cut_file(In("cut.rbm"));
    ASSERT_TRUE(cut_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cut_file.write(photo.left(cut));
    cut_file.close();
    ExpectSamePixels(QImageReader(In("cut.rbm")).read(), Rbm2bmpImage(In("cut.rbm")));
  }
}

TEST_F(QtPlugin, BadInputIsACleanError) {
  const struct {
    const char* what;
    QByteArray data;
  } cases[] = {
      {"empty", {}},
      {"shorter than the header", QByteArray(9, '\0')},
      {"no columns", QByteArray::fromHex("000000000000"
                                         "0000"
                                         "0500") +
                         QByteArray(30, '\0')},
      {"no rows", QByteArray::fromHex("000000000000"
                                      "0500"
                                      "0000") +
                      QByteArray(30, '\0')},
      // Headers that declare more pixels than the budget, in 10 bytes: refused before any
      // memory is taken for them (20000 x 20000 is an image Qt 5 would allocate, 1.2 GB).
      {"20000 x 20000", QByteArray::fromHex("000000000000"
                                            "204e"
                                            "204e")},
      {"65535 x 65535", QByteArray::fromHex("000000000000"
                                            "ffff"
                                            "ffff")},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.what);
    QBuffer buffer;
    buffer.setData(bad.data);
    QImageReader reader(&buffer, "rbm");
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_EQ(reader.error(), QImageReader::InvalidDataError) << reader.errorString().toStdString();
  }
}

}  // namespace

// The offscreen platform keeps its screen to the end of the process: LeakSanitizer, in the
// sanitized build, is told so rather than failing every run on Qt's objects.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt5Gui.so\nleak:libQt6Gui.so\nleak:libqoffscreen.so\n";
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
