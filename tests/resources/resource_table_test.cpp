// The updater's resource table: which resources exist, under which identifiers and language.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "payload_table.h"
#include "tests/resources/updater_image.h"

namespace kiv::test {
namespace {

// 1033 is 0x0409: primary language 9 (English) with sublanguage 1 (US) in the bits from 10 up, 1 *
// 1024 + 9.
const WORD kEnglishUs = 1033;
const wchar_t kPayloadType[] = L"FILEDATA";

using NameSet = std::set<ResourceName>;

// Both ends are included: numbers(1, 5) holds #1 to #5. `last` has to stay below 65535, since no
// WORD is greater than that and the loop ends only once `n` passes `last`.
NameSet numbers(WORD first, WORD last) {
    NameSet names;
    for (WORD n = first; n <= last; ++n) names.insert(ResourceName::of(n));
    return names;
}

// Equal sets give equal strings because a set iterates in sorted order, so the tests compare these
// texts and a mismatch prints both lists.
std::string describe(const NameSet& names) {
    std::string out;
    for (const ResourceName& name : names) out += (out.empty() ? "" : " ") + kiv::test::describe(name);
    return out.empty() ? "(none)" : out;
}

class ResourceTable : public ::testing::Test {
protected:
    void SetUp() override {
        const UpdaterImage& image = UpdaterImage::instance();
        ASSERT_TRUE(image.loaded()) << image.error();
        entries = image.resources();
        // A name present in two languages becomes one element here, so repeats can be counted only
        // from `entries`.
        for (const ResourceEntry& entry : entries) byType[entry.type].insert(entry.name);
    }

    std::vector<ResourceEntry> entries;
    std::map<ResourceName, NameSet> byType;
};

TEST_F(ResourceTable, EveryResourceIsInEnglishUsOnly) {
    ASSERT_FALSE(entries.empty());
    // The key needs the type as well, since a name is unique only within its type: the manifest,
    // the version and the first icon are all #1.
    std::map<std::pair<ResourceName, ResourceName>, int> languagesPerResource;
    for (const ResourceEntry& entry : entries) {
        EXPECT_EQ(entry.language, kEnglishUs) << "type " << describe(entry.type) << " name " << describe(entry.name);
        ++languagesPerResource[{entry.type, entry.name}];
    }
    for (const auto& [key, count] : languagesPerResource) {
        EXPECT_EQ(count, 1) << "type " << describe(key.first) << " name " << describe(key.second)
                            << " exists in several languages";
    }
}

TEST_F(ResourceTable, HoldsExactlyTheDocumentedResources) {
    struct Row {
        LPCWSTR type;
        NameSet names;
    };
    const Row rows[] = {
        {RT_MANIFEST, {ResourceName::of(1)}},     {RT_DIALOG, {ResourceName::of(101)}},
        {RT_GROUP_ICON, {ResourceName::of(102)}}, {RT_ICON, numbers(1, 5)},
        {RT_VERSION, {ResourceName::of(1)}},
    };
    // The payload type has no row below, so its blobs may be absent here; their identifiers have a
    // test of their own.
    std::set<ResourceName> documented{ResourceName::of(kPayloadType)};
    for (const Row& row : rows) {
        ResourceName type = ResourceName::of(row.type);
        documented.insert(type);
        // For a type the image lacks, operator[] adds an empty set, which reads "(none)" and so
        // differs from the row's names.
        EXPECT_EQ(describe(byType[type]), describe(row.names)) << "type " << describe(type);
    }
    for (const auto& [type, names] : byType) {
        if (!names.empty()) {
            EXPECT_TRUE(documented.count(type))
                << "unexpected resource type " << describe(type) << " with " << describe(names);
        }
    }
}

// The payload blobs arrive with the payload build; until then the type may be missing, but any
// blob present must carry one of the payload identifiers, those of resources/payload.tsv.
TEST_F(ResourceTable, PayloadBlobsUseOnlyPayloadIdentifiers) {
    const NameSet allowed = numbers(payload_table::toolBlobId, payload_table::lastBlobId);
    for (const ResourceName& name : byType[ResourceName::of(kPayloadType)]) {
        EXPECT_TRUE(allowed.count(name)) << "FILEDATA " << describe(name);
    }
}

TEST_F(ResourceTable, CarriesNoStringTableMenuOrAccelerators) {
    for (LPCWSTR type : {RT_STRING, RT_MENU, RT_ACCELERATOR}) {
        EXPECT_EQ(describe(byType[ResourceName::of(type)]), "(none)") << "type " << describe(ResourceName::of(type));
    }
}

}  // namespace
}  // namespace kiv::test
