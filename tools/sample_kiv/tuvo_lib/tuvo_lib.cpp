/*
 * Blends colours and reports on the library's own release, glyph pages and assets through a plain
 * C interface. The page and asset calls read the linked data afresh, and no state is kept. The
 * release macro picks the blending arithmetic at build time.
 */
#include "tuvo_lib.h"

#include "assets.h"
#include "page_table.h"
#include "release.h"

namespace {

constexpr char glyphMagic[] = "TUVP";

// Blending 0 with 255 at alpha 128 gives 128 in release 1.1 and 127 in 1.0.
unsigned blendChannel(unsigned first, unsigned second, unsigned alpha) {
#if KIV_RELEASE_MINOR >= 1
    // Release 1.1 rounds to nearest, so that alpha 255 gives the second colour exactly.
    return (first * (255 - alpha) + second * alpha + 127) / 255;
#else
    return (first * (256 - alpha) + second * alpha) >> 8;
#endif
}

}  // namespace

extern "C" {

TUVO_LIB_API const wchar_t* tuvoRelease() { return KIV_RELEASE_TEXT; }

TUVO_LIB_API unsigned tuvoBlend(unsigned first, unsigned second, unsigned alpha) {
    // Without this limit, 255 - alpha could wrap around in unsigned arithmetic.
    if (alpha > 255) alpha = 255;
    unsigned result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        unsigned channel = blendChannel((first >> shift) & 0xFFu, (second >> shift) & 0xFFu, alpha);
        result |= (channel > 255 ? 255 : channel) << shift;
    }
    return result;
}

TUVO_LIB_API unsigned tuvoGlyphPageCount() { return static_cast<unsigned>(kiv::pageCount()); }

TUVO_LIB_API unsigned tuvoDamagedGlyphPages() {
    unsigned damaged = 0;
    for (std::size_t i = 0; i < kiv::pageCount(); ++i) {
        if (!kiv::pageIntact(kiv::pageAt(i), glyphMagic)) ++damaged;
    }
    return damaged;
}

TUVO_LIB_API unsigned long tuvoAssetSize() { return static_cast<unsigned long>(kiv::libraryAssets().size); }
}
