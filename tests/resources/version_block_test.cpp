// The version block (RT_VERSION 1) that the shell shows as the file's properties: parsed node by
// node here, and read once more through the system's version functions.

#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/resources/byte_reader.h"
#include "tests/resources/updater_image.h"

namespace kiv::test {
namespace {

const uint16_t kTextValue = 1;

// One node of the block: wLength, wValueLength, wType, szKey, then the value and the children,
// each starting on a 4-byte boundary of the resource.
struct VersionNode {
    std::wstring key;
    uint16_t type = 0;
    // The length as stored in the block: UTF-16 units when type is kTextValue, bytes otherwise.
    // The value vector's size is in bytes in both cases.
    uint16_t valueLength = 0;
    std::vector<uint8_t> value;
    std::vector<VersionNode> children;

    // A text value without its terminating null.
    std::wstring text() const {
        std::wstring out;
        // Units are stored low byte first, so 0x4B 0x00 gives K. The bound i + 1 ignores a last
        // odd byte, and a value without a null is taken to its end.
        for (size_t i = 0; i + 1 < value.size(); i += 2) {
            wchar_t unit = static_cast<wchar_t>(value[i] | value[i + 1] << 8);
            if (unit == 0) break;
            out.push_back(unit);
        }
        return out;
    }
    std::vector<std::wstring> childKeys() const {
        std::vector<std::wstring> keys;
        for (const VersionNode& child : children) keys.push_back(child.key);
        return keys;
    }
    // Returns the first child with exactly this key, or null. The pointer leads into children, so
    // it holds only while that vector is unchanged.
    const VersionNode* child(const std::wstring& name) const {
        for (const VersionNode& node : children) {
            if (node.key == name) return &node;
        }
        return nullptr;
    }
};

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8. It works on offsets from the start
// of the whole resource, not from the start of a node.
size_t aligned(size_t offset) { return (offset + 3) & ~size_t{3}; }

// Parses the node at the reader's position; false when it overruns its parent or the data.
bool parseNode(ByteReader& in, size_t limit, VersionNode& node) {
    // The node's own length field covers its header, key, value and children, so end is fixed
    // before any of them is read. Children are parsed recursively with this end as their limit,
    // which keeps each one inside its parent.
    size_t start = in.position();
    uint16_t length = in.u16();
    node.valueLength = in.u16();
    node.type = in.u16();
    node.key = in.wideText();
    size_t end = start + length;
    // The three leading 16-bit fields take 6 bytes, so a smaller length cannot be a node. The last
    // condition catches a key that runs past the node's declared end.
    if (!in.ok() || length < 6 || end > limit || in.position() > end) return false;
    // A text value counts its length in UTF-16 units, a binary one in bytes.
    size_t valueBytes = node.type == kTextValue ? node.valueLength * 2u : node.valueLength;
    if (valueBytes > 0) {
        // The range is checked before the seek, so a false length is refused without reading into
        // the next node.
        if (aligned(in.position()) + valueBytes > end) return false;
        in.seek(aligned(in.position()));
        node.value = in.bytes(valueBytes);
    }
    // Comparing the aligned position means that padding at the end of a node is not taken for
    // another child. The loop ends because a parsed child is at least 6 bytes long and leaves the
    // reader at its own end.
    while (aligned(in.position()) < end) {
        in.seek(aligned(in.position()));
        VersionNode child;
        if (!parseNode(in, end, child)) return false;
        node.children.push_back(std::move(child));
    }
    // Moves past any padding left in this node, so the caller goes on exactly where the declared
    // length says, wherever the last child stopped.
    in.seek(end);
    return in.ok();
}

class VersionBlock : public ::testing::Test {
protected:
    void SetUp() override {
        const UpdaterImage& image = UpdaterImage::instance();
        ASSERT_TRUE(image.loaded()) << image.error();
        bytes = image.resource(RT_VERSION, MAKEINTRESOURCEW(1));
        ASSERT_FALSE(bytes.empty()) << "no RT_VERSION 1";
        ByteReader in(bytes);
        // The root's limit is the whole resource, but the root may end earlier: bytes after it do
        // not fail the parse.
        ASSERT_TRUE(parseNode(in, bytes.size(), root)) << "the version block does not parse";
    }

    std::vector<uint8_t> bytes;
    VersionNode root;
};

TEST_F(VersionBlock, FixedFileInfoHoldsTheDocumentedValues) {
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    EXPECT_EQ(root.type, 0);
    // Fatal, because the loop below reads one 32-bit value per row and would otherwise run on a
    // value of another size.
    ASSERT_EQ(root.valueLength, sizeof(VS_FIXEDFILEINFO));
    ByteReader info(root.value);
    struct Field {
        const char* name;
        uint32_t expected;
    };
    // The rows stand in the order of the structure's members, as the loop reads them one after the
    // other without looking at the names. The version pairs hold two 16-bit numbers each:
    // 0x00010000 and 0x00000001 together are 1.0.0.1.
    const Field fields[] = {
        {"dwSignature", 0xFEEF04BD},
        {"dwStrucVersion", 0x00010000},
        {"dwFileVersionMS", 0x00010000},
        {"dwFileVersionLS", 0x00000001},
        {"dwProductVersionMS", 0x00010000},
        {"dwProductVersionLS", 0x00000001},
        {"dwFileFlagsMask", 0x17},
        {"dwFileFlags", 0},
        {"dwFileOS", 4},
        {"dwFileType", 1},
        {"dwFileSubtype", 0},
        {"dwFileDateMS", 0},
        {"dwFileDateLS", 0},
    };
    for (const Field& field : fields) {
        uint32_t actual = info.u32();
        EXPECT_EQ(actual, field.expected) << field.name << " is 0x" << std::hex << actual;
    }
    // Confirms that the values came from inside the block and not from reads past its end.
    EXPECT_TRUE(info.ok());
}

TEST_F(VersionBlock, HoldsOneEnglishUnicodeStringTableWithTheDocumentedKeys) {
    std::vector<std::wstring> sections = root.childKeys();
    // Sorted, so the two sections may come in either order. The keys of the string table further
    // down are compared unsorted, so there the order counts.
    std::sort(sections.begin(), sections.end());
    EXPECT_EQ(sections, (std::vector<std::wstring>{L"StringFileInfo", L"VarFileInfo"}));
    const VersionNode* stringInfo = root.child(L"StringFileInfo");
    ASSERT_NE(stringInfo, nullptr);
    // Requires exactly one table, which is what makes children[0] valid below. The key is
    // hexadecimal text: 0409 is US English (1033) and 04b0 is code page 1200, UTF-16.
    ASSERT_EQ(stringInfo->childKeys(), std::vector<std::wstring>{L"040904b0"});
    const VersionNode& table = stringInfo->children[0];

    // An empty expected value stands for a maker setting, which only has to be filled in.
    struct Row {
        const wchar_t* key;
        const wchar_t* value;
    };
    const Row rows[] = {
        {L"CompanyName", L""},
        {L"FileDescription", L"Patch to update from Kiv v1.0 to v1.1"},
        {L"FileVersion", L"1, 0, 0, 1"},
        {L"InternalName", L""},
        {L"LegalCopyright", L""},
        {L"OriginalFilename", L""},
        {L"ProductName", L"Kiv v1.1 Update"},
        {L"ProductVersion", L"1, 0, 0, 1"},
    };
    std::vector<std::wstring> expectedKeys;
    for (const Row& row : rows) expectedKeys.push_back(row.key);
    // Must stay fatal: once the key lists are equal, table.children and rows have the same length
    // and order, and the loop may use one index for both.
    ASSERT_EQ(table.childKeys(), expectedKeys) << "keys or their order differ";
    for (size_t i = 0; i < std::size(rows); ++i) {
        const VersionNode& entry = table.children[i];
        EXPECT_EQ(entry.type, kTextValue) << rows[i].key << " is not a text value";
        if (*rows[i].value == L'\0') {
            EXPECT_FALSE(entry.text().empty()) << rows[i].key << " is empty";
        } else {
            EXPECT_EQ(entry.text(), rows[i].value) << rows[i].key;
        }
    }
}

TEST_F(VersionBlock, TranslationIsEnglishUsUnicode) {
    const VersionNode* varInfo = root.child(L"VarFileInfo");
    ASSERT_NE(varInfo, nullptr);
    ASSERT_EQ(varInfo->childKeys(), std::vector<std::wstring>{L"Translation"});
    const VersionNode& translation = varInfo->children[0];
    EXPECT_EQ(translation.type, 0);
    // The bytes are two 16-bit numbers stored low byte first, so 09 04 is 0x0409 and B0 04 is
    // 0x04B0. Comparing the whole vector also rules out a second pair.
    EXPECT_EQ(translation.value, (std::vector<uint8_t>{0x09, 0x04, 0xB0, 0x04}))
        << "expected the one pair 0x0409, 0x04B0";
}

// What the shell's property page gets: the same values through GetFileVersionInfoW.
TEST_F(VersionBlock, SystemReadsTheSameValues) {
    const std::wstring& path = UpdaterImage::instance().path();
    // This goes to the file by its path, not to the loaded image, so the system finds and parses
    // the block on its own. A size of 0 means that it found none.
    DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_NE(size, 0u);
    std::vector<uint8_t> data(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

    void* value = nullptr;
    UINT length = 0;
    // The query returns a pointer into data, not a copy, so data has to outlive each use of value.
    // The single backslash asks for the root's fixed information.
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 1u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 1u);

    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // Four bytes are one pair of WORDs, so the two reads below stay within the value and a second
    // translation would fail here.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0409);
    EXPECT_EQ(static_cast<const WORD*>(value)[1], 0x04B0);

    struct Row {
        const wchar_t* query;
        const wchar_t* value;
    };
    const Row rows[] = {
        {L"\\StringFileInfo\\040904b0\\FileDescription", L"Patch to update from Kiv v1.0 to v1.1"},
        {L"\\StringFileInfo\\040904b0\\ProductName", L"Kiv v1.1 Update"},
        {L"\\StringFileInfo\\040904b0\\FileVersion", L"1, 0, 0, 1"},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(::VerQueryValueW(data.data(), row.query, &value, &length)) << row.query;
        // The string is built up to its null, so the length from the query is not needed.
        EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), row.value) << row.query;
    }
}

}  // namespace
}  // namespace kiv::test
