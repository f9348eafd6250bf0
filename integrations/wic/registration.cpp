// DllRegisterServer, DllUnregisterServer and DllInstall: the registry entries through which WIC
// finds the decoder, and Explorer shows *.rbm files as pictures with the thumbnails WIC makes.
//
//   regsvr32 rbm_wic.dll                 for every user, below HKLM\Software\Classes
//   regsvr32 /n /i:user rbm_wic.dll      for the current user, below HKCU\Software\Classes
//   regsvr32 /u [/n /i:user] rbm_wic.dll removes what the same registration wrote
//
// A 32-bit and a 64-bit DLL each register in their own view of the registry (Windows keeps the
// 32-bit CLSIDs apart), and both write the same .rbm entries, which removal takes out only where
// they still hold what registration wrote, so that nothing another program put there goes.
#include <shlobj.h>
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "guids.h"
#include "patterns.h"

namespace rbm::wic {

extern HINSTANCE module_instance;

namespace {

constexpr wchar_t kDecoderKey[] = L"CLSID\\{F6A68152-7E3B-4D6D-8BA3-83E2204268DE}";
constexpr wchar_t kDecoderClsidText[] = L"{F6A68152-7E3B-4D6D-8BA3-83E2204268DE}";
constexpr wchar_t kContainerText[] = L"{E28120CD-4D2C-4F93-B0FE-3D274F10D48A}";
constexpr wchar_t kVendorText[] = L"{ED8A53BE-03D0-4CCC-9459-D299CF89DA0A}";
constexpr wchar_t kFormatKey[] = L"Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC90C}";  // 24bppBGR
// CATID_WICBitmapDecoders: the category WIC enumerates for decoders.
constexpr wchar_t kCategoryEntryKey[] =
    L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\"
    L"{F6A68152-7E3B-4D6D-8BA3-83E2204268DE}";
constexpr wchar_t kFriendlyName[] = L"RBM Decoder";
constexpr wchar_t kMimeType[] = L"image/x-rbm";
constexpr wchar_t kExtension[] = L".rbm";

// The shell's own handlers for pictures that WIC decodes: IThumbnailProvider's interface and
// Windows' WIC thumbnail provider; Photo Viewer's preview on the context menu.
constexpr wchar_t kThumbnailKey[] = L".rbm\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
constexpr wchar_t kThumbnailProvider[] = L"{C7657C4A-9F68-40FA-A4DF-96BC08EB3551}";
constexpr wchar_t kImagePreviewKey[] = L".rbm\\ShellEx\\ContextMenuHandlers\\ShellImagePreview";
constexpr wchar_t kImagePreview[] = L"{FFE2A43C-56B9-4BF5-9A79-CC6D4285608A}";

class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  LSTATUS Create(HKEY parent, const wchar_t* path) {
    return RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                           nullptr);
  }
  LSTATUS Open(HKEY parent, const wchar_t* path) {
    return RegOpenKeyExW(parent, path, 0, KEY_READ | KEY_WRITE, &key_);
  }
  LSTATUS SetText(const wchar_t* name, const wchar_t* text) {
    const auto bytes = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
  }
  LSTATUS SetNumber(const wchar_t* name, DWORD number) {
    return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                          sizeof number);
  }
  LSTATUS SetBytes(const wchar_t* name, const std::uint8_t* bytes, std::size_t size) {
    return RegSetValueExW(key_, name, 0, REG_BINARY, bytes, static_cast<DWORD>(size));
  }
  // Whether the value `name` (nullptr: the default value) is the text `text`.
  bool Holds(const wchar_t* name, const wchar_t* text) const {
    wchar_t value[64];
    DWORD bytes = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
      return false;
    }
    value[bytes / sizeof(wchar_t)] = L'\0';
    return _wcsicmp(value, text) == 0;
  }
  bool Empty() const {
    DWORD subkeys = 0, values = 0;
    return RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys == 0 && values == 0;
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

HRESULT Result(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// Stops at the first failure and keeps it.
struct Writes {
  LSTATUS status = ERROR_SUCCESS;
  void operator+=(LSTATUS next) {
    if (status == ERROR_SUCCESS) status = next;
  }
};

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(module_instance, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // a long path, cut short: ask again with more room
  }
}

LSTATUS WriteDecoder(HKEY classes, const std::wstring& module_path) {
  Writes writes;
  Key decoder;
  writes += decoder.Create(classes, kDecoderKey);
  if (writes.status != ERROR_SUCCESS) return writes.status;
  writes += decoder.SetText(nullptr, kFriendlyName);
  writes += decoder.SetText(L"FriendlyName", kFriendlyName);
  writes += decoder.SetText(L"Author", L"the rbmconv authors");
  writes += decoder.SetText(L"Vendor", kVendorText);
  writes += decoder.SetText(L"Version", RBMCONV_VERSION_WIDE);
  writes += decoder.SetText(L"ContainerFormat", kContainerText);
  writes += decoder.SetText(L"MimeTypes", kMimeType);
  writes += decoder.SetText(L"FileExtensions", kExtension);
  writes += decoder.SetNumber(L"SupportAnimation", 0);
  writes += decoder.SetNumber(L"SupportChromakey", 0);
  writes += decoder.SetNumber(L"SupportLossless", 1);
  writes += decoder.SetNumber(L"SupportMultiframe", 0);

  Key server;
  writes += server.Create(decoder.get(), L"InprocServer32");
  writes += server.SetText(nullptr, module_path.c_str());
  writes += server.SetText(L"ThreadingModel", L"Both");
  Key format;
  writes += format.Create(decoder.get(), kFormatKey);

  // Patterns left by an older version go first: WIC reads them by number from 0.
  const LSTATUS deleted = RegDeleteTreeW(decoder.get(), L"Patterns");
  if (deleted != ERROR_FILE_NOT_FOUND) writes += deleted;
  const std::vector<BytePattern> patterns = RbmPatterns();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    Key pattern;
    writes += pattern.Create(decoder.get(), (L"Patterns\\" + std::to_wstring(i)).c_str());
    writes += pattern.SetNumber(L"Position", 0);
    writes += pattern.SetNumber(L"Length", static_cast<DWORD>(kPatternBytes));
    writes += pattern.SetBytes(L"Pattern", patterns[i].pattern.data(), kPatternBytes);
    writes += pattern.SetBytes(L"Mask", patterns[i].mask.data(), kPatternBytes);
    writes += pattern.SetNumber(L"EndOfStream", 0);
  }

  Key entry;
  writes += entry.Create(classes, kCategoryEntryKey);
  writes += entry.SetText(L"CLSID", kDecoderClsidText);
  writes += entry.SetText(L"FriendlyName", kFriendlyName);
  return writes.status;
}

LSTATUS WriteFileType(HKEY classes) {
  Writes writes;
  Key type;
  writes += type.Create(classes, kExtension);
  writes += type.SetText(L"Content Type", kMimeType);
  writes += type.SetText(L"PerceivedType", L"image");
  Key thumbnail;
  writes += thumbnail.Create(classes, kThumbnailKey);
  writes += thumbnail.SetText(nullptr, kThumbnailProvider);
  Key preview;
  writes += preview.Create(classes, kImagePreviewKey);
  writes += preview.SetText(nullptr, kImagePreview);
  return writes.status;
}

void DeleteIfEmpty(HKEY classes, const wchar_t* path) {
  bool empty = false;
  {
    Key key;
    empty = key.Open(classes, path) == ERROR_SUCCESS && key.Empty();
  }
  if (empty) RegDeleteKeyW(classes, path);
}

// Deletes the key `path` if it holds nothing but the default value `handler`.
void DeleteHandler(HKEY classes, const wchar_t* path, const wchar_t* handler) {
  bool ours = false;
  {
    Key key;
    if (key.Open(classes, path) == ERROR_SUCCESS && key.Holds(nullptr, handler)) {
      ours = RegDeleteValueW(key.get(), nullptr) == ERROR_SUCCESS;
    }
  }
  if (ours) DeleteIfEmpty(classes, path);
}

void RemoveFileType(HKEY classes) {
  DeleteHandler(classes, kThumbnailKey, kThumbnailProvider);
  DeleteHandler(classes, kImagePreviewKey, kImagePreview);
  DeleteIfEmpty(classes, L".rbm\\ShellEx\\ContextMenuHandlers");
  DeleteIfEmpty(classes, L".rbm\\ShellEx");
  {
    Key type;
    if (type.Open(classes, kExtension) == ERROR_SUCCESS) {
      if (type.Holds(L"Content Type", kMimeType)) RegDeleteValueW(type.get(), L"Content Type");
      if (type.Holds(L"PerceivedType", L"image")) RegDeleteValueW(type.get(), L"PerceivedType");
    }
  }
  DeleteIfEmpty(classes, kExtension);
}

HRESULT Register(HKEY root) {
  const std::wstring module_path = ModulePath();
  if (module_path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  Key classes;
  LSTATUS status = classes.Create(root, L"Software\\Classes");
  if (status == ERROR_SUCCESS) status = WriteDecoder(classes.get(), module_path);
  if (status == ERROR_SUCCESS) status = WriteFileType(classes.get());
  // Explorer forgets the empty thumbnails it made of *.rbm files before it knew them.
  if (status == ERROR_SUCCESS) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return Result(status);
}

HRESULT Unregister(HKEY root) {
  Key classes;
  const LSTATUS opened = classes.Open(root, L"Software\\Classes");
  if (opened == ERROR_FILE_NOT_FOUND) return S_OK;
  if (opened != ERROR_SUCCESS) return Result(opened);
  LSTATUS status = RegDeleteTreeW(classes.get(), kDecoderKey);
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
    status = RegDeleteKeyW(classes.get(), kCategoryEntryKey);
  }
  if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  RemoveFileType(classes.get());
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return Result(status);
}

}  // namespace
}  // namespace rbm::wic

extern "C" HRESULT WINAPI DllRegisterServer() {
  return rbm::wic::Register(HKEY_LOCAL_MACHINE);
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
  return rbm::wic::Unregister(HKEY_LOCAL_MACHINE);
}

// regsvr32 /n /i:user: the registration of the current user alone, which needs no administrator.
extern "C" HRESULT WINAPI DllInstall(BOOL install, LPCWSTR command_line) {
  const HKEY root = command_line != nullptr && _wcsicmp(command_line, L"user") == 0
                        ? HKEY_CURRENT_USER
                        : HKEY_LOCAL_MACHINE;
  return install ? rbm::wic::Register(root) : rbm::wic::Unregister(root);
}
