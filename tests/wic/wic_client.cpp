// wic_client - opens pictures through WIC as any Windows program would, for the tests under Wine.
//
//   wic_client [--bmp DIR] FILE...
//
// For each FILE, one line on standard output:
//   FILE: CONTAINER WIDTHxHEIGHT      opened (CONTAINER: rbm, png, jpeg, bmp, gif, or a GUID)
//   FILE: error 0xHRESULT             not opened
// Each file is opened twice, by CreateDecoderFromFilename and by CreateDecoderFromStream over a
// copy in memory; both must give the same pixels. An RBM picture is also read in rectangles with
// odd strides, which must agree with the whole picture, and bad rectangles, strides and buffers
// must be refused; WIC's information on its decoder must name RBM; and RBM's own decoder, made
// directly, must judge the file by QueryCapability as it was opened, leaving the stream where it
// was. With --bmp, each picture opened is written as DIR\FILE's name with .bmp, a 24-bit BMP file
// laid out as rbm2bmp writes one. Exit status 1 when a check failed, 0 otherwise (files that do not
// open are not failures).
#include <shlwapi.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rbm/bmp.h"

namespace {

constexpr CLSID kRbmDecoder = {
    0xf6a68152, 0x7e3b, 0x4d6d, {0x8b, 0xa3, 0x83, 0xe2, 0x20, 0x42, 0x68, 0xde}};
constexpr GUID kRbmContainer = {
    0xe28120cd, 0x4d2c, 0x4f93, {0xb0, 0xfe, 0x3d, 0x27, 0x4f, 0x10, 0xd4, 0x8a}};
constexpr GUID kPngContainer = {
    0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
constexpr GUID kJpegContainer = {
    0x19e4a5aa, 0x5662, 0x4fc5, {0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57}};
constexpr GUID kBmpContainer = {
    0x0af1d87e, 0xfcfe, 0x4188, {0xbd, 0xeb, 0xa7, 0x90, 0x64, 0x71, 0xcb, 0xe3}};
constexpr GUID kGifContainer = {
    0x1f8a5601, 0x7d4d, 0x4cbd, {0x9c, 0x82, 0x1b, 0xc8, 0xd4, 0xee, 0xb9, 0xa5}};
constexpr CLSID kImagingFactory = {
    0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
constexpr GUID kBgr24 = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0c}};
constexpr GUID kBgra32 = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f}};

int failures = 0;

void Fail(const std::wstring& file, const char* what, HRESULT result = S_OK) {
  std::fprintf(stderr, "wic_client: %ls: %s (0x%08lX)\n", file.c_str(), what,
               static_cast<unsigned long>(result));
  ++failures;
}

template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

std::string ContainerName(const GUID& format) {
  if (format == kRbmContainer) return "rbm";
  if (format == kPngContainer) return "png";
  if (format == kJpegContainer) return "jpeg";
  if (format == kBmpContainer) return "bmp";
  if (format == kGifContainer) return "gif";
  wchar_t text[40];
  StringFromGUID2(format, text, 40);
  char narrow[40];
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
  return narrow;
}

struct Opened {
  HRESULT result = S_OK;
  GUID container{};
  UINT width = 0, height = 0;
  std::vector<std::uint8_t> bgr;  // top row first, rows of width * 3 bytes
};

// The picture as 24-bit BGR, through WIC's converter to 32-bit BGRA (which Wine's converter makes
// of every format) with the alpha dropped.
Opened Read(IWICImagingFactory* factory, IWICBitmapDecoder* decoder,
            IWICBitmapSource** source_out) {
  Opened opened;
  decoder->GetContainerFormat(&opened.container);
  Ref<IWICBitmapFrameDecode> frame;
  opened.result = decoder->GetFrame(0, &frame);
  if (FAILED(opened.result)) return opened;
  Ref<IWICFormatConverter> converter;
  opened.result = factory->CreateFormatConverter(&converter);
  if (SUCCEEDED(opened.result)) {
    opened.result = converter->Initialize(frame.p, kBgra32, WICBitmapDitherTypeNone, nullptr, 0,
                                          WICBitmapPaletteTypeCustom);
  }
  if (SUCCEEDED(opened.result)) opened.result = converter->GetSize(&opened.width, &opened.height);
  if (FAILED(opened.result)) return opened;
  std::vector<std::uint8_t> bgra(std::size_t{opened.width} * opened.height * 4);
  opened.result =
      converter->CopyPixels(nullptr, opened.width * 4, static_cast<UINT>(bgra.size()), bgra.data());
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    opened.bgr.insert(opened.bgr.end(), bgra.begin() + static_cast<std::ptrdiff_t>(i),
                      bgra.begin() + static_cast<std::ptrdiff_t>(i + 3));
  }
  if (source_out != nullptr) {
    *source_out = frame.p;
    frame.p = nullptr;
  }
  return opened;
}

// Rectangles with odd strides must agree with the whole picture; bad ones must be refused.
void CheckRects(const std::wstring& file, IWICBitmapSource* frame, const Opened& whole) {
  WICPixelFormatGUID format;
  frame->GetPixelFormat(&format);
  if (format != kBgr24) Fail(file, "the frame's pixel format is not 24bppBGR");
  const INT w = static_cast<INT>(whole.width), h = static_cast<INT>(whole.height);
  const WICRect rects[] = {{0, 0, w, h},
                           {w - 1, h - 1, 1, 1},
                           {0, h / 2, w, 1},
                           {w / 3, 0, w - w / 3, h},
                           {w / 2, h / 3, (w + 1) / 3, h / 2}};
  for (const WICRect& rect : rects) {
    const UINT stride = static_cast<UINT>(rect.Width) * 3 + 5;  // padding the decoder must skip
    const UINT size =
        stride * static_cast<UINT>(rect.Height - 1) + static_cast<UINT>(rect.Width) * 3;
    std::vector<std::uint8_t> out(size, 0xAB);
    const HRESULT result = frame->CopyPixels(&rect, stride, size, out.data());
    if (FAILED(result)) {
      Fail(file, "CopyPixels of a rectangle failed", result);
      continue;
    }
    for (INT y = 0; y < rect.Height; ++y) {
      const auto* row = out.data() + std::size_t{stride} * static_cast<UINT>(y);
      const auto* expected =
          whole.bgr.data() +
          (std::size_t{whole.width} * static_cast<UINT>(rect.Y + y) + static_cast<UINT>(rect.X)) *
              3;
      if (!std::equal(row, row + rect.Width * 3, expected))
        Fail(file, "a rectangle's pixels differ");
      if (y + 1 < rect.Height && row[rect.Width * 3] != 0xAB)
        Fail(file, "CopyPixels wrote between rows");
    }
  }
  std::uint8_t pixel[3];
  const WICRect outside = {w - 1, 0, 2, 1};
  const WICRect negative = {-1, 0, 1, 1};
  const WICRect one = {0, 0, 1, 1};
  const WICRect two_rows = {0, 0, 1, h < 2 ? 1 : 2};
  const struct {
    const WICRect* rect;
    UINT stride, size;
    HRESULT expected;
    const char* what;
  } refused[] = {
      {&outside, 6, 6, E_INVALIDARG, "a rectangle past the right edge"},
      {&negative, 3, 3, E_INVALIDARG, "a rectangle left of the picture"},
      {&one, 2, 3, E_INVALIDARG, "a stride shorter than a row"},
      {&one, 3, 2, WINCODEC_ERR_INSUFFICIENTBUFFER, "a buffer shorter than a row"},
  };
  for (const auto& bad : refused) {
    const HRESULT result = frame->CopyPixels(bad.rect, bad.stride, bad.size, pixel);
    if (result != bad.expected) Fail(file, bad.what, result);
  }
  if (h >= 2) {
    std::uint8_t rows[5];  // two rows of one pixel, stride 3, need 6 bytes
    const HRESULT result = frame->CopyPixels(&two_rows, 3, sizeof rows, rows);
    if (result != WINCODEC_ERR_INSUFFICIENTBUFFER)
      Fail(file, "a buffer short of the last row", result);
  }
}

// What WIC tells of the decoder that opened an RBM file, from its registration.
void CheckDecoderInfo(const std::wstring& file, IWICBitmapDecoder* decoder) {
  Ref<IWICBitmapDecoderInfo> info;
  HRESULT result = decoder->GetDecoderInfo(&info);
  if (FAILED(result)) return Fail(file, "GetDecoderInfo failed", result);
  const auto text =
      [&](HRESULT (STDMETHODCALLTYPE IWICBitmapDecoderInfo::*get)(UINT, WCHAR*, UINT*)) {
        WCHAR value[64] = L"";
        UINT length = 0;
        return SUCCEEDED((info.p->*get)(64, value, &length)) ? std::wstring(value) : std::wstring();
      };
  if (text(&IWICBitmapDecoderInfo::GetFriendlyName) != L"RBM Decoder")
    Fail(file, "the friendly name");
  if (text(&IWICBitmapDecoderInfo::GetFileExtensions) != L".rbm") Fail(file, "the extension");
  if (text(&IWICBitmapDecoderInfo::GetMimeTypes) != L"image/x-rbm") Fail(file, "the MIME type");
  GUID container{};
  info->GetContainerFormat(&container);
  if (container != kRbmContainer) Fail(file, "the container format of the decoder's information");
}

// RBM's decoder asked directly: its verdict must be the one the factory's decoder gave, and the
// stream must be where it was.
void CheckCapability(const std::wstring& file, IStream* stream, HRESULT opened_as_rbm) {
  Ref<IWICBitmapDecoder> decoder;
  HRESULT result =
      CoCreateInstance(kRbmDecoder, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICBitmapDecoder),
                       reinterpret_cast<void**>(&decoder));
  if (FAILED(result)) return Fail(file, "the RBM decoder is not registered", result);
  LARGE_INTEGER three;
  three.QuadPart = 3;
  stream->Seek(three, STREAM_SEEK_SET, nullptr);
  DWORD capability = 0;
  result = decoder->QueryCapability(stream, &capability);
  ULARGE_INTEGER now;
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_CUR, &now);
  if (now.QuadPart != 3) Fail(file, "QueryCapability moved the stream");
  if (SUCCEEDED(result) != SUCCEEDED(opened_as_rbm))
    Fail(file, "QueryCapability judged otherwise", result);
  // A file too short for the patterns reaches no decoder at all.
  const HRESULT expected = opened_as_rbm == WINCODEC_ERR_COMPONENTNOTFOUND
                               ? WINCODEC_ERR_UNKNOWNIMAGEFORMAT
                               : opened_as_rbm;
  if (FAILED(result) && result != expected)
    Fail(file, "QueryCapability gave another error", result);
  if (SUCCEEDED(result) && capability == 0) Fail(file, "QueryCapability gave no capability");
}

void WriteBmp(const std::wstring& path, const Opened& opened) {
  const auto layout = rbm::PlanBmp({opened.width, opened.height});
  if (!layout) return Fail(path, "too large for a BMP file");
  const auto headers = rbm::BmpHeaders(*layout);
  std::vector<std::uint8_t> file(headers.begin(), headers.end());
  file.resize(layout->file_bytes);
  for (UINT y = 0; y < opened.height; ++y) {  // BMP rows go bottom row first
    const auto* row = opened.bgr.data() + std::size_t{opened.width} * 3 * (opened.height - 1 - y);
    std::copy(row, row + layout->row_bytes,
              file.begin() + static_cast<std::ptrdiff_t>(rbm::kBmpHeaderBytes +
                                                         std::size_t{y} * layout->row_stride));
  }
  std::ofstream(std::filesystem::path(path), std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

std::vector<std::uint8_t> ReadFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Open(IWICImagingFactory* factory, const std::wstring& file, const std::wstring& bmp_dir) {
  Ref<IWICBitmapDecoder> by_name;
  HRESULT result = factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ,
                                                      WICDecodeMetadataCacheOnDemand, &by_name);
  Opened opened;
  Ref<IWICBitmapSource> frame;
  if (SUCCEEDED(result)) {
    opened = Read(factory, by_name.p, &frame);
    result = opened.result;
  }

  const std::vector<std::uint8_t> bytes = ReadFile(file);
  Ref<IStream> stream;
  stream.p = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
  Ref<IWICBitmapDecoder> by_stream;
  HRESULT stream_result =
      factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnLoad, &by_stream);
  Opened from_stream;
  if (SUCCEEDED(stream_result)) {
    from_stream = Read(factory, by_stream.p, nullptr);
    stream_result = from_stream.result;
  }
  if (result != stream_result)
    Fail(file, "the file and the stream open differently", stream_result);
  if (SUCCEEDED(result) && SUCCEEDED(stream_result) &&
      (from_stream.container != opened.container || from_stream.bgr != opened.bgr)) {
    Fail(file, "the file and the stream give different pictures");
  }

  const bool rbm = SUCCEEDED(result) && opened.container == kRbmContainer;
  if (rbm) {
    CheckRects(file, frame.p, opened);
    CheckDecoderInfo(file, by_name.p);
  }
  // Files named *.rbm that no other decoder took: RBM's decoder said yes or no to them.
  const bool named_rbm = file.size() > 4 && _wcsicmp(file.c_str() + file.size() - 4, L".rbm") == 0;
  if (rbm || (FAILED(result) && named_rbm)) CheckCapability(file, stream.p, result);

  const char* name = nullptr;
  std::string utf8(file.size() * 4 + 1, '\0');
  utf8.resize(static_cast<std::size_t>(
                  WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, nullptr)) -
              1);
  name = utf8.c_str();
  if (FAILED(result)) {
    std::printf("%s: error 0x%08lX\n", name, static_cast<unsigned long>(result));
    return;
  }
  std::printf("%s: %s %ux%u\n", name, ContainerName(opened.container).c_str(), opened.width,
              opened.height);
  if (!bmp_dir.empty()) {
    std::wstring base = file.substr(file.find_last_of(L"\\/") + 1);
    base = base.substr(0, base.find_last_of(L'.'));
    WriteBmp(bmp_dir + L"\\" + base + L".bmp", opened);
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring bmp_dir;
  int first = 1;
  if (argc > 2 && std::wstring(argv[1]) == L"--bmp") {
    bmp_dir = argv[2];
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: wic_client [--bmp DIR] FILE...\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    Ref<IWICImagingFactory> factory;
    const HRESULT result =
        CoCreateInstance(kImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         __uuidof(IWICImagingFactory), reinterpret_cast<void**>(&factory));
    if (FAILED(result)) {
      std::fprintf(stderr, "wic_client: no WIC imaging factory (0x%08lX)\n",
                   static_cast<unsigned long>(result));
      return 1;
    }
    for (int i = first; i < argc; ++i) Open(factory.p, argv[i], bmp_dir);
  }
  CoUninitialize();
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
