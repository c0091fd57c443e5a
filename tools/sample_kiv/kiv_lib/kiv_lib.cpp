/*
 * Answers questions about the library's own release, lexicon pages and assets through a plain C
 * interface. Each call asks the page table or the resource again, as no state is kept here. The
 * release macro decides at build time whether the repeated-id check and the feature flags exist at
 * all.
 */
#include "kiv_lib.h"

#include "assets.h"
#include "page_table.h"
#include "release.h"

namespace {

constexpr char lexiconMagic[] = "KIVP";

#if KIV_RELEASE_MINOR >= 1
constexpr unsigned featureSpellCheck = 1u << 0;
constexpr unsigned featureAutoSave = 1u << 1;
constexpr unsigned featureWideTables = 1u << 2;

// Release 1.1 also rejects a page that repeats an id seen before it, which a
// half-written table from 1.0's installer could contain.
bool idRepeated(std::size_t index) {
    const kiv::PageHeader* page = kiv::pageAt(index);
    for (std::size_t i = 0; i < index; ++i) {
        if (kiv::pageAt(i)->id == page->id) return true;
    }
    return false;
}
#endif

}  // namespace

extern "C" {

KIV_LIB_API const wchar_t* kivRelease() { return KIV_RELEASE_TEXT; }

KIV_LIB_API unsigned kivPageCount() { return static_cast<unsigned>(kiv::pageCount()); }

KIV_LIB_API unsigned kivDamagedPages() {
    unsigned damaged = 0;
    for (std::size_t i = 0; i < kiv::pageCount(); ++i) {
        bool bad = !kiv::pageIntact(kiv::pageAt(i), lexiconMagic);
#if KIV_RELEASE_MINOR >= 1
        // A page that fails both checks still counts once. With ids 5, 7, 5 only the third page is
        // a repeat.
        bad = bad || idRepeated(i);
#endif
        if (bad) ++damaged;
    }
    return damaged;
}

KIV_LIB_API unsigned long kivAssetSize() { return static_cast<unsigned long>(kiv::libraryAssets().size); }

#if KIV_RELEASE_MINOR >= 1
KIV_LIB_API unsigned kivFeatureFlags() {
    unsigned flags = featureSpellCheck | featureAutoSave;
    if (kiv::findPage(kivPageCount() - 1) != nullptr) flags |= featureWideTables;
    return flags;
}
#endif
}
