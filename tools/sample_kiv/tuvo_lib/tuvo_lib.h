#pragma once

// The exported interface of TuvoLib.dll, the drawing library of Kiv.
#ifdef TUVO_LIB_BUILD
#define TUVO_LIB_API __declspec(dllexport)
#else
#define TUVO_LIB_API __declspec(dllimport)
#endif

extern "C" {

// The release of the library, L"1.0" or L"1.1"; a static text the caller does not free.
TUVO_LIB_API const wchar_t* tuvoRelease();
// Blends two 0x00RRGGBB colours; alpha 0 gives the first, 255 the second.
TUVO_LIB_API unsigned tuvoBlend(unsigned first, unsigned second, unsigned alpha);
// The number of pages in the library's glyph table.
TUVO_LIB_API unsigned tuvoGlyphPageCount();
// The number of glyph pages whose checksum or signature no longer matches.
TUVO_LIB_API unsigned tuvoDamagedGlyphPages();
// The size in bytes of the library's bundled assets.
TUVO_LIB_API unsigned long tuvoAssetSize();
}
