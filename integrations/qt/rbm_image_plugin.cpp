// The Qt image-format plugin for RBM pictures, over librbm's stream decoder: the file is read in
// pieces as the device gives them, each decoded row goes straight into its row of the image, and
// memory is the image's and a few kilobytes more, for files and for sequential devices alike.
//
// RBM has no magic number: the plugin claims a device only when Qt asks for the format "rbm",
// which it does for files named *.rbm or when a program names the format; a device of unknown
// content is never claimed.
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <utility>

#include "librbm.h"

namespace {

constexpr int kBytesPerPixel = 3;
constexpr qint64 kPieceBytes = 64 * 1024;
// How long a sequential device (a pipe, a socket) may stay silent before the picture is taken as
// ended: what arrived is shown and the rest stays black, as with any stream that ends early.
constexpr int kWaitForDataMs = 30 * 1000;

// Reads up to `size` bytes, waiting on a sequential device until they come or it ends.
qint64 ReadUpTo(QIODevice& device, char* out, qint64 size) {
  qint64 done = 0;
  while (done < size) {
    const qint64 read = device.read(out + done, size - done);
    if (read < 0) break;
    if (read == 0 && !device.waitForReadyRead(kWaitForDataMs)) break;
    done += read;
  }
  return done;
}

struct DecoderFree {
  void operator()(rbm_stream_decoder* decoder) const { rbm_stream_decoder_free(decoder); }
};

class RbmHandler : public QImageIOHandler {
 public:
  bool canRead() const override {
    if (device() == nullptr || !device()->isReadable()) return false;
    setFormat("rbm");
    return true;
  }

  bool read(QImage* image) override {
    char header[RBM_HEADER_BYTES];
    std::uint32_t width = 0, height = 0;
    if (ReadUpTo(*device(), header, RBM_HEADER_BYTES) != RBM_HEADER_BYTES) {
      return Fail(rbm_status_text(RBM_ERROR_SHORT_HEADER));
    }
    rbm_read_size(reinterpret_cast<const std::uint8_t*>(header), RBM_HEADER_BYTES, &width, &height);
    if (width == 0 || height == 0) return Fail("the RBM picture has no pixels");
    // The image holds every pixel, whatever the file can fill: a header may declare 65535 x 65535
    // pixels (12.9 GB) in 10 bytes. Viewers and thumbnailers get the library's budget.
    if (const rbm_status budget = rbm_check_budget(width, height, RBM_DEFAULT_MAX_PIXELS);
        budget != RBM_OK) {
      return Fail(rbm_status_text(budget));
    }

    // The stream holds blue, green, red: Qt's BGR888 takes its rows as they are.
    QImage picture(static_cast<int>(width), static_cast<int>(height), QImage::Format_BGR888);
    std::unique_ptr<rbm_stream_decoder, DecoderFree> decoder(rbm_stream_decoder_new(width, height));
    if (picture.isNull() || decoder == nullptr) return Fail("not enough memory for the picture");

    // Rows come bottom row first; `row` counts them from the bottom, `filled` bytes of it so far.
    const std::size_t row_bytes = std::size_t{width} * kBytesPerPixel;
    std::uint32_t row = 0;
    std::size_t filled = 0;
    auto row_to_fill = [&] {
      return picture.scanLine(static_cast<int>(height - 1 - row)) + filled;
    };
    auto advance = [&](std::size_t produced) {
      filled += produced;
      if (filled == row_bytes) ++row, filled = 0;
    };

    char piece[kPieceBytes];
    qint64 size;
    while (row < height && (size = ReadUpTo(*device(), piece, kPieceBytes)) > 0) {
      const auto* in = reinterpret_cast<const std::uint8_t*>(piece);
      auto left = static_cast<std::size_t>(size);
      while (left != 0 && row < height) {
        std::size_t consumed = 0, produced = 0;
        rbm_stream_decoder_decode(decoder.get(), in, left, &consumed, row_to_fill(),
                                  row_bytes - filled, &produced);
        in += consumed;
        left -= consumed;
        advance(produced);
      }
    }
    while (row < height) {
      std::size_t produced = 0;
      rbm_stream_decoder_finish(decoder.get(), row_to_fill(), row_bytes - filled, &produced);
      advance(produced);
    }
    *image = std::move(picture);
    return true;
  }

  bool supportsOption(ImageOption option) const override {
    return option == Size || option == ImageFormat;
  }

  // The size from the header alone, without reading past it (peek leaves the device where it was).
  QVariant option(ImageOption option) const override {
    if (option == ImageFormat) return QImage::Format_BGR888;
    if (option != Size || device() == nullptr) return {};
    const QByteArray header = device()->peek(RBM_HEADER_BYTES);
    std::uint32_t width = 0, height = 0;
    if (rbm_read_size(reinterpret_cast<const std::uint8_t*>(header.constData()),
                      static_cast<std::size_t>(header.size()), &width, &height) != RBM_OK) {
      return {};
    }
    return QSize(static_cast<int>(width), static_cast<int>(height));
  }

 private:
  static bool Fail(const char* reason) {
    qWarning("RBM image: %s", reason);
    return false;
  }
};

}  // namespace

class RbmImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "rbm.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format.toLower() != "rbm") return {};
    if (device == nullptr || device->isReadable()) return CanRead;
    return {};
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new RbmHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
  }
};

#include "rbm_image_plugin.moc"
