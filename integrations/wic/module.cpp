// The DLL's entry points for COM: the class factory of the one class it serves, the RBM decoder.
#include <windows.h>

#include <atomic>

#include "decoder.h"
#include "guids.h"

namespace rbm::wic {

HINSTANCE module_instance = nullptr;  // for the DLL's own path, which registration writes

namespace {

std::atomic<LONG> server_locks{0};

// A static object: its references do not count, and it lives as long as the DLL.
class DecoderFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CreateDecoder(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++server_locks;
    } else {
      --server_locks;
    }
    return S_OK;
  }
};

DecoderFactory decoder_factory;

}  // namespace
}  // namespace rbm::wic

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    rbm::wic::module_instance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (clsid != rbm::wic::kDecoderClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return rbm::wic::decoder_factory.QueryInterface(iid, object);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
  return rbm::wic::LiveObjects() == 0 && rbm::wic::server_locks == 0 ? S_OK : S_FALSE;
}
