#pragma once

// The exported interface of kiv_lib.dll, the core library of Kiv.
#ifdef KIV_LIB_BUILD
#define KIV_LIB_API __declspec(dllexport)
#else
#define KIV_LIB_API __declspec(dllimport)
#endif

extern "C" {

// The release of the library, L"1.0" or L"1.1"; a static text the caller does not free.
KIV_LIB_API const wchar_t* kivRelease();
// The number of pages in the library's lexicon table.
KIV_LIB_API unsigned kivPageCount();
// The number of lexicon pages whose checksum or signature no longer matches.
KIV_LIB_API unsigned kivDamagedPages();
// The size in bytes of the library's bundled assets.
KIV_LIB_API unsigned long kivAssetSize();
// Since release 1.1: the optional features this build supports, one bit each.
KIV_LIB_API unsigned kivFeatureFlags();
}
