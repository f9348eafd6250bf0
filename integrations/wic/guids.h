// guids.h - the identities of the RBM decoder in COM and WIC, fixed once and for all: Windows and
// every program that asked for the decoder by them keep them in their registries and settings.
#pragma once

#include <windows.h>

namespace rbm::wic {

// The decoder's class. It sorts after the CLSIDs of Windows' and Wine's own decoders, which WIC
// tries in that order, so that a file they take never reaches this one first.
inline constexpr CLSID kDecoderClsid = {
    0xf6a68152, 0x7e3b, 0x4d6d, {0x8b, 0xa3, 0x83, 0xe2, 0x20, 0x42, 0x68, 0xde}};
// The container format "RBM", which IWICBitmapDecoder::GetContainerFormat reports.
inline constexpr GUID kContainerFormat = {
    0xe28120cd, 0x4d2c, 0x4f93, {0xb0, 0xfe, 0x3d, 0x27, 0x4f, 0x10, 0xd4, 0x8a}};
// The vendor: the rbmconv project.
inline constexpr GUID kVendor = {
    0xed8a53be, 0x03d0, 0x4ccc, {0x94, 0x59, 0xd2, 0x99, 0xcf, 0x89, 0xda, 0x0a}};

}  // namespace rbm::wic
