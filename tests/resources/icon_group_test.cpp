// The file icon: group 102 and its five RT_ICON images, each an uncompressed DIB with a mask.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/resources/byte_reader.h"
#include "tests/resources/updater_image.h"
#include "tests/resources/number_fields.h"

namespace kiv::test {
namespace {

// One expected icon, checked twice: against its entry in the group directory and against the
// header of the image itself. `size` serves as both width and height, and `bytes` is the whole
// resource: header, palette, colour rows and mask. For icon 3 that is 40 + 16 * 4 + 16 * 8 + 16 *
// 4 = 296.
struct ImageFormat {
    uint16_t iconId;
    uint8_t size;
    uint16_t bitCount;
    uint32_t bytes;
};

// The group's entries in their order; 256-colour entries store their colour count as 0.
const ImageFormat kImages[] = {
    {1, 32, 4, 744}, {2, 48, 4, 1640}, {3, 16, 4, 296}, {4, 32, 8, 2216}, {5, 48, 8, 3752},
};

// DIB rows are padded to a multiple of four bytes. A 48-pixel mask row has 48 bits, and (48 + 31)
// / 32 * 4 gives 8 bytes rather than 6.
uint32_t rowBytes(uint32_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// True when the 1-bit mask marks pixel (x, y), counted from the top, as transparent.
bool transparent(const std::vector<uint8_t>& image, uint32_t maskOffset, uint32_t size, uint32_t x, uint32_t y) {
    uint32_t row = size - 1 - y;  // DIB rows run bottom-up
    uint8_t byte = image[maskOffset + row * rowBytes(size, 1) + x / 8];
    return (byte >> (7 - x % 8)) & 1;
}

class IconGroup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(image().loaded()) << image().error();
        group = image().resource(RT_GROUP_ICON, MAKEINTRESOURCEW(102));
        ASSERT_FALSE(group.empty()) << "no RT_GROUP_ICON 102";
    }
    static const UpdaterImage& image() { return UpdaterImage::instance(); }

    std::vector<uint8_t> group;
};

TEST_F(IconGroup, DirectoryListsTheFiveImagesInOrder) {
    ByteReader in(group);
    expectFields({{"reserved", in.u16(), 0}, {"type", in.u16(), 1}, {"count", in.u16(), 5}}, "group ");
    for (const ImageFormat& format : kImages) {
        std::string where = "entry " + std::to_string(format.iconId) + " ";
        uint32_t colours = format.bitCount == 8 ? 0 : 1u << format.bitCount;
        expectFields(
            {
                {"width", in.u8(), format.size},
                {"height", in.u8(), format.size},
                {"colour count", in.u8(), colours},
                {"reserved", in.u8(), 0},
                {"planes", in.u16(), 1},
                {"bit count", in.u16(), format.bitCount},
                {"bytes", in.u32(), format.bytes},
                {"icon id", in.u16(), format.iconId},
            },
            where);
    }
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.remaining(), 0u);
}

TEST_F(IconGroup, EachImageIsAnUncompressedDibOfItsEntrysFormat) {
    for (const ImageFormat& format : kImages) {
        std::string where = "icon " + std::to_string(format.iconId) + " ";
        std::vector<uint8_t> icon = image().resource(RT_ICON, MAKEINTRESOURCEW(format.iconId));
        ASSERT_EQ(icon.size(), format.bytes) << where << "size";

        ByteReader in(icon);
        uint32_t headerSize = in.u32();
        uint32_t width = in.u32();
        uint32_t height = in.u32();
        uint32_t planes = in.u16();
        uint32_t bitCount = in.u16();
        uint32_t compression = in.u32();
        in.skip(12);  // biSizeImage, biXPelsPerMeter, biYPelsPerMeter: free
        uint32_t coloursUsed = in.u32();
        ASSERT_TRUE(in.ok()) << where;
        // A zero biClrUsed means the full palette for the bit count.
        uint32_t palette = coloursUsed != 0 ? coloursUsed : 1u << bitCount;
        expectFields(
            {
                {"biSize", headerSize, sizeof(BITMAPINFOHEADER)},
                {"biWidth", width, format.size},
                {"biHeight (colour bitmap and mask)", height, 2u * format.size},
                {"biPlanes", planes, 1},
                {"biBitCount", bitCount, format.bitCount},
                {"biCompression", compression, BI_RGB},
                {"palette entries", palette, 1u << format.bitCount},
            },
            where);

        uint32_t maskOffset = 40 + 4 * palette + format.size * rowBytes(format.size, format.bitCount);
        ASSERT_EQ(maskOffset + format.size * rowBytes(format.size, 1), format.bytes)
            << where << "header, palette, bitmap and mask do not fill the image";
        // The picture stands on a transparent background.
        uint32_t last = format.size - 1, middle = format.size / 2;
        EXPECT_TRUE(transparent(icon, maskOffset, format.size, 0, 0)) << where << "top left";
        EXPECT_TRUE(transparent(icon, maskOffset, format.size, last, last)) << where << "bottom right";
        EXPECT_FALSE(transparent(icon, maskOffset, format.size, middle, middle)) << where << "centre";
    }
}

}  // namespace
}  // namespace kiv::test
