// Dialog template 101 behind every prompt, read field by field as an extended template.

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/resources/byte_reader.h"
#include "tests/resources/updater_image.h"
#include "tests/resources/number_fields.h"

namespace kiv::test {
namespace {

// Loads the dialog resource from the updater's image before each test and decodes it into a
// Template with its list of Items, which the tests compare with literal expected values. The
// format has variable-length fields and no offsets, so parseTemplate must read in exact file
// order; one field too many or too few shifts everything after it. The fixture keeps both the raw
// bytes and the decoded form, since the last test measures one against the other. A failed load or
// parse in SetUp keeps the test bodies from running on half-read data.
const uint16_t kButtonAtom = 0x0080;
const uint16_t kStaticAtom = 0x0082;

// A menu, class or text field: nothing (0x0000), an ordinal (0xFFFF, n) or a text.
struct NameOrOrdinal {
    bool isOrdinal = false;
    uint16_t ordinal = 0;
    std::wstring text;

    // All three members count, so ordinal 0 differs from an empty text. This works because the
    // reader and the two helpers below leave the unused member at its default.
    bool operator==(const NameOrOrdinal& other) const {
        return isOrdinal == other.isOrdinal && ordinal == other.ordinal && text == other.text;
    }
};

// Lets a failed comparison print the value. Hex mode sticks to a stream, so it is set back to
// decimal, and units outside ASCII become '?'.
std::ostream& operator<<(std::ostream& out, const NameOrOrdinal& value) {
    if (value.isOrdinal) return out << "ordinal 0x" << std::hex << value.ordinal << std::dec;
    out << '"';
    for (wchar_t unit : value.text) out << (unit < 0x80 ? static_cast<char>(unit) : '?');
    return out << '"';
}

NameOrOrdinal ordinal(uint16_t value) { return {true, value, {}}; }
NameOrOrdinal text(const wchar_t* value) { return {false, 0, value}; }

// The first unit decides the form, and for a text it is already part of it. "Next>" gives 'N' here
// and "ext>" from wideText(); a first unit of zero is the whole field and leaves an empty text.
NameOrOrdinal readNameOrOrdinal(ByteReader& in) {
    NameOrOrdinal out;
    uint16_t first = in.u16();
    if (first == 0xFFFF) {
        out.isOrdinal = true;
        out.ordinal = in.u16();
    } else if (first != 0) {
        out.text.push_back(static_cast<wchar_t>(first));
        out.text += in.wideText();
    }
    return out;
}

struct Item {
    uint32_t helpId, exStyle, style;
    int16_t x, y, cx, cy;
    uint32_t id;
    NameOrOrdinal windowClass, title;
    uint16_t extraCount;
};

struct Template {
    uint16_t dlgVer, signature;
    uint32_t helpId, exStyle, style;
    uint16_t itemCount;
    int16_t x, y, cx, cy;
    NameOrOrdinal menu, windowClass, title;
    uint16_t pointSize, weight;
    uint8_t italic, charset;
    std::wstring typeface;
    std::vector<Item> items;
    size_t end = 0;  // where the last item's data stops
};

// Reads DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items; each item starts on a 4-byte boundary.
bool parseTemplate(const std::vector<uint8_t>& bytes, Template& t) {
    // Nothing is checked between reads, because a read past the end gives zeros and the reader
    // remembers the failure. The signature is only stored here; the header test checks it.
    ByteReader in(bytes);
    t.dlgVer = in.u16();
    t.signature = in.u16();
    t.helpId = in.u32();
    t.exStyle = in.u32();
    t.style = in.u32();
    t.itemCount = in.u16();
    t.x = in.i16();
    t.y = in.i16();
    t.cx = in.i16();
    t.cy = in.i16();
    t.menu = readNameOrOrdinal(in);
    t.windowClass = readNameOrOrdinal(in);
    t.title = readNameOrOrdinal(in);
    // The font fields exist only with this style bit. Reading them without it would consume the
    // start of the first item; skipped, they keep the caller's values, zero in the fixture.
    if ((t.style & DS_SETFONT) != 0) {
        t.pointSize = in.u16();
        t.weight = in.u16();
        t.italic = in.u8();
        t.charset = in.u8();
        t.typeface = in.wideText();
    }
    // Checking ok() stops a truncated resource with a large item count from adding empty items up
    // to that count.
    for (uint16_t i = 0; i < t.itemCount && in.ok(); ++i) {
        // Padding comes before an item, not after it, and is counted from the start of the
        // resource. With the values expected below, the first item runs from byte 92 to 134, so
        // the second starts at 136.
        in.align(4);
        Item item{};
        item.helpId = in.u32();
        item.exStyle = in.u32();
        item.style = in.u32();
        item.x = in.i16();
        item.y = in.i16();
        item.cx = in.i16();
        item.cy = in.i16();
        item.id = in.u32();
        item.windowClass = readNameOrOrdinal(in);
        item.title = readNameOrOrdinal(in);
        item.extraCount = in.u16();
        // Creation data is stepped over unread, but its length must count or the next item would
        // be read from the wrong place.
        in.skip(item.extraCount);
        t.items.push_back(item);
    }
    // Taken before any alignment, so padding after the last item is not included; the expected
    // values give 212.
    t.end = in.position();
    return in.ok();
}

class DialogTemplate : public ::testing::Test {
protected:
    void SetUp() override {
        const UpdaterImage& image = UpdaterImage::instance();
        ASSERT_TRUE(image.loaded()) << image.error();
        bytes = image.resource(RT_DIALOG, MAKEINTRESOURCEW(101));
        ASSERT_FALSE(bytes.empty()) << "no RT_DIALOG 101";
        ASSERT_TRUE(parseTemplate(bytes, dialog)) << "the template runs past its end";
    }

    std::vector<uint8_t> bytes;
    Template dialog{};
};

TEST_F(DialogTemplate, HeaderHoldsTheDocumentedFields) {
    // DS_SHELLFONT, not DS_CENTER or WS_VISIBLE: the code centres the dialog itself.
    const uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
    expectFields(
        {
            {"dlgVer", dialog.dlgVer, 1},
            {"signature", dialog.signature, 0xFFFF},
            {"helpID", dialog.helpId, 0},
            {"exStyle", dialog.exStyle, 0},
            {"style", dialog.style, style},
            {"cDlgItems", dialog.itemCount, 3},
            {"x", static_cast<uint16_t>(dialog.x), 0},
            {"y", static_cast<uint16_t>(dialog.y), 0},
            {"cx", static_cast<uint16_t>(dialog.cx), 197},
            {"cy", static_cast<uint16_t>(dialog.cy), 78},
            {"pointsize", dialog.pointSize, 8},
            {"weight", dialog.weight, FW_NORMAL},
            {"italic", dialog.italic, 0},
            {"charset", dialog.charset, DEFAULT_CHARSET},
        },
        "dialog ");
    EXPECT_EQ(dialog.menu, text(L"")) << "menu";
    EXPECT_EQ(dialog.windowClass, text(L"")) << "window class";
    EXPECT_EQ(dialog.title, text(L"Kiv v1 updater"));
    EXPECT_EQ(dialog.typeface, L"MS Shell Dlg");
}

TEST_F(DialogTemplate, ControlsAreTheTwoButtonsAndTheMessageInTabOrder) {
    struct Row {
        uint32_t id;
        NameOrOrdinal windowClass;
        NameOrOrdinal title;
        uint32_t style;
        int16_t x, y, cx, cy;
    };
    const uint32_t child = WS_CHILD | WS_VISIBLE;
    const Row rows[] = {
        {IDOK, ordinal(kButtonAtom), text(L"Next>"), child | WS_TABSTOP | BS_DEFPUSHBUTTON, 84, 59, 50, 14},
        {IDCANCEL, ordinal(kButtonAtom), text(L"Cancel"), child | WS_TABSTOP | BS_PUSHBUTTON, 140, 59, 50, 14},
        {1001, ordinal(kStaticAtom), text(L""), child | WS_GROUP | SS_LEFT | SS_NOPREFIX, 7, 7, 183, 47},
    };
    ASSERT_EQ(dialog.items.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Item& item = dialog.items[i];
        const Row& row = rows[i];
        std::string where = "control " + std::to_string(i + 1) + " ";
        expectFields(
            {
                {"id", item.id, row.id},
                {"helpID", item.helpId, 0},
                {"exStyle", item.exStyle, 0},
                {"style", item.style, row.style},
                {"x", static_cast<uint16_t>(item.x), static_cast<uint16_t>(row.x)},
                {"y", static_cast<uint16_t>(item.y), static_cast<uint16_t>(row.y)},
                {"cx", static_cast<uint16_t>(item.cx), static_cast<uint16_t>(row.cx)},
                {"cy", static_cast<uint16_t>(item.cy), static_cast<uint16_t>(row.cy)},
                {"creation data size", item.extraCount, 0},
            },
            where);
        EXPECT_EQ(item.windowClass, row.windowClass) << where << "class";
        EXPECT_EQ(item.title, row.title) << where << "text";
    }
}

// Nothing may follow the last control but the padding to the resource's 4-byte size.
TEST_F(DialogTemplate, EndsAfterTheLastControl) {
    // Checked first because the sizes are unsigned: an end beyond the resource would make the
    // subtraction below wrap to a huge number.
    ASSERT_LE(dialog.end, bytes.size());
    EXPECT_LT(bytes.size() - dialog.end, 4u);
    for (size_t i = dialog.end; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

}  // namespace
}  // namespace kiv::test
