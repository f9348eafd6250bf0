// decoder.h - the RBM decoder's COM objects: IWICBitmapDecoder, and IWICBitmapFrameDecode for its
// one frame.
#pragma once

#include <windows.h>

namespace rbm::wic {

// A new, uninitialised decoder with one reference, queried for `iid`.
HRESULT CreateDecoder(REFIID iid, void** object);

// Objects alive in this DLL, for DllCanUnloadNow.
LONG LiveObjects();
void AddLiveObject();
void RemoveLiveObject();

}  // namespace rbm::wic
