// The decoder reads the whole picture at Initialize, through the core's row decoder in pieces of
// the IStream, into one block of pixels, top row first as WIC wants them, that it and its frame
// share read-only from then on: so CopyPixels may be called from any thread, for any rectangle,
// as often as a client likes.
#include "decoder.h"

#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "guids.h"
#include "picture.h"
#include "rbm/rbm.h"
#include "rbm/rows.h"

namespace rbm::wic {
namespace {

std::atomic<LONG> live_objects{0};

// CLSID_WICImagingFactory, for the decoder's component information.
constexpr CLSID kImagingFactory = {
    0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
// GUID_WICPixelFormat24bppBGR: the stream's own pixel order.
constexpr GUID kPixelFormat = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0c}};
constexpr double kDpi = 96.0;  // RBM records no resolution: the screen's, as BMP readers assume
constexpr ULONG kReadPieceBytes = 64 * 1024;

// Runs a method's body; no exception may leave a COM call (a std::mutex or a shared_ptr's count
// may still throw where the body allocates with nothrow).
template <typename Body>
HRESULT Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

struct Picture {
  ImageSize size;
  std::size_t bytes = 0;                   // ImageBytes(size), which the budget keeps in size_t
  std::unique_ptr<std::uint8_t[]> pixels;  // BGR, top row first, rows back to back
};

HRESULT VerdictResult(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPicture:
      return S_OK;
    case Verdict::kNotRbm:
      return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    case Verdict::kTooLarge:
      return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  }
  return E_UNEXPECTED;
}

// Reads up to `size` bytes, fewer only at the end of the stream.
HRESULT ReadUpTo(IStream* stream, std::uint8_t* to, ULONG size, ULONG* got) {
  *got = 0;
  while (*got < size) {
    ULONG read = 0;
    const HRESULT result = stream->Read(to + *got, size - *got, &read);
    if (FAILED(result)) return WINCODEC_ERR_STREAMREAD;
    if (read == 0) break;
    *got += read;
  }
  return S_OK;
}

HRESULT Seek(IStream* stream, std::uint64_t to, DWORD origin, std::uint64_t* now = nullptr) {
  LARGE_INTEGER move;
  move.QuadPart = static_cast<LONGLONG>(to);
  ULARGE_INTEGER position;
  if (FAILED(stream->Seek(move, origin, &position))) return WINCODEC_ERR_STREAMREAD;
  if (now != nullptr) *now = position.QuadPart;
  return S_OK;
}

struct Header {
  std::uint64_t file_bytes = 0;
  ImageSize size;
};

// The stream's length and the picture size its header declares; leaves the stream right after
// the header.
HRESULT ReadHeader(IStream* stream, Header* header) {
  HRESULT result = Seek(stream, 0, STREAM_SEEK_END, &header->file_bytes);
  if (SUCCEEDED(result)) result = Seek(stream, 0, STREAM_SEEK_SET);
  std::uint8_t bytes[kRbmHeaderBytes];
  ULONG got = 0;
  if (SUCCEEDED(result)) result = ReadUpTo(stream, bytes, sizeof bytes, &got);
  if (SUCCEEDED(result)) header->size = ReadRbmSize(std::span(bytes, got));
  return result;
}

// Decodes the stream that follows the header into `picture`, whose size is set.
HRESULT DecodeStream(IStream* stream, std::uint64_t stream_bytes, Picture& picture) {
  picture.pixels.reset(new (std::nothrow) std::uint8_t[picture.bytes]);
  const RowLayout layout = PackedLayout(picture.size, PixelOrder::kBgr, RowOrder::kTopDown);
  auto rows = std::unique_ptr<RowDecoder>(new (std::nothrow) RowDecoder(
      picture.size, layout, std::span(picture.pixels.get(), picture.bytes)));
  auto piece = std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[kReadPieceBytes]);
  if (!picture.pixels || !rows || !piece) return E_OUTOFMEMORY;

  std::uint64_t left = std::min(stream_bytes, MostStreamBytesUsed(picture.size));
  while (left != 0 && rows->RowsDone() < picture.size.height) {
    ULONG got = 0;
    const HRESULT result =
        ReadUpTo(stream, piece.get(),
                 static_cast<ULONG>(std::min<std::uint64_t>(left, kReadPieceBytes)), &got);
    if (FAILED(result)) return result;
    if (got == 0) break;  // shorter than it said: the rest is black, as for any early end
    left -= got;
    rows->Decode(std::span(piece.get(), got));  // uses it all unless the picture is complete
  }
  rows->Finish();
  return S_OK;
}

// IUnknown for the objects that clients hold: a reference count that starts at one and deletes
// the object at zero, each object counted live for DllCanUnloadNow, and QueryInterface answering
// for `Interface` and the interfaces it derives from (`Bases`).
template <class Self, class Interface, class... Bases>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) final {
    if (object == nullptr) return E_INVALIDARG;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface) ||
        ((iid == __uuidof(Bases)) || ...)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() final { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() final {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 protected:
  ComObject() { AddLiveObject(); }
  ~ComObject() { RemoveLiveObject(); }

 private:
  std::atomic<ULONG> references_{1};
};

class Frame final : public ComObject<Frame, IWICBitmapFrameDecode, IWICBitmapSource> {
 public:
  explicit Frame(std::shared_ptr<const Picture> picture) : picture_(std::move(picture)) {}

  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    *width = picture_->size.width;
    *height = picture_->size.height;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = kPixelFormat;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetResolution(double* dpi_x, double* dpi_y) override {
    if (dpi_x == nullptr || dpi_y == nullptr) return E_INVALIDARG;
    *dpi_x = kDpi;
    *dpi_y = kDpi;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* wic_rect, UINT stride, UINT buffer_bytes,
                                       BYTE* buffer) override {
    if (buffer == nullptr) return E_INVALIDARG;
    const ImageSize size = picture_->size;
    const Rect rect = wic_rect != nullptr
                          ? Rect{wic_rect->X, wic_rect->Y, wic_rect->Width, wic_rect->Height}
                          : Rect{0, 0, static_cast<std::int32_t>(size.width),
                                 static_cast<std::int32_t>(size.height)};
    switch (CopyRect(std::span(picture_->pixels.get(), picture_->bytes), size, rect, stride,
                     std::span(buffer, buffer_bytes))) {
      case CopyStatus::kCopied:
        return S_OK;
      case CopyStatus::kBadRect:
      case CopyStatus::kBadStride:
        return E_INVALIDARG;
      case CopyStatus::kBufferTooSmall:
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    return E_UNEXPECTED;
  }

  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader**) override {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource**) override {
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }

 private:
  const std::shared_ptr<const Picture> picture_;
};

class Decoder final : public ComObject<Decoder, IWICBitmapDecoder> {
 public:
  // Looks at the header only, and leaves the stream where it was.
  HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
    if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
    *capability = 0;
    std::uint64_t position = 0;
    HRESULT result = Seek(stream, 0, STREAM_SEEK_CUR, &position);
    if (FAILED(result)) return result;
    Header header;
    result = ReadHeader(stream, &header);
    if (SUCCEEDED(result)) result = VerdictResult(Judge(header.file_bytes, header.size));
    const HRESULT restored = Seek(stream, position, STREAM_SEEK_SET);
    if (FAILED(result)) return result;
    if (FAILED(restored)) return restored;
    // No magic number: the file looks like an RBM picture, which is all this decoder can tell.
    *capability = WICBitmapDecoderCapabilityCanDecodeSomeImages;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
    if (stream == nullptr) return E_INVALIDARG;
    return Guarded([&] {
      const std::lock_guard lock(mutex_);
      if (picture_) return WINCODEC_ERR_WRONGSTATE;
      Header header;
      HRESULT result = ReadHeader(stream, &header);
      if (SUCCEEDED(result)) result = VerdictResult(Judge(header.file_bytes, header.size));
      if (FAILED(result)) return result;
      if (ImageBytes(header.size) > SIZE_MAX) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
      auto picture = std::make_shared<Picture>(
          Picture{header.size, static_cast<std::size_t>(ImageBytes(header.size)), nullptr});
      result = DecodeStream(stream, header.file_bytes - kRbmHeaderBytes, *picture);
      if (FAILED(result)) return result;
      picture_ = std::move(picture);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
    if (format == nullptr) return E_INVALIDARG;
    *format = kContainerFormat;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    IWICImagingFactory* factory = nullptr;
    HRESULT result =
        CoCreateInstance(kImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         __uuidof(IWICImagingFactory), reinterpret_cast<void**>(&factory));
    if (FAILED(result)) return result;
    IWICComponentInfo* component = nullptr;
    result = factory->CreateComponentInfo(kDecoderClsid, &component);
    factory->Release();
    if (FAILED(result)) return result;
    result =
        component->QueryInterface(__uuidof(IWICBitmapDecoderInfo), reinterpret_cast<void**>(info));
    component->Release();
    return result;
  }

  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader**) override {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource**) override {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  }
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource**) override {
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
  }

  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    return Guarded([&] {
      const std::lock_guard lock(mutex_);
      if (!picture_) return WINCODEC_ERR_NOTINITIALIZED;
      *count = 1;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    return Guarded([&] {
      const std::lock_guard lock(mutex_);
      if (!picture_) return WINCODEC_ERR_NOTINITIALIZED;
      if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
      *frame = new Frame(picture_);
      return S_OK;
    });
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const Picture> picture_;  // set once, by Initialize
};

}  // namespace

HRESULT CreateDecoder(REFIID iid, void** object) {
  Decoder* decoder = new (std::nothrow) Decoder;
  if (decoder == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = decoder->QueryInterface(iid, object);
  decoder->Release();
  return result;
}

LONG LiveObjects() {
  return live_objects;
}
void AddLiveObject() {
  ++live_objects;
}
void RemoveLiveObject() {
  --live_objects;
}

}  // namespace rbm::wic
