// The encoding of integers, addresses and instructions, against cases worked out by hand from
// the format's definition of the default code table and address caches.
#include <gtest/gtest.h>

#include "encoder.h"
#include "vcdiff_writer.h"

namespace kiv::vcdiff {
namespace {

Bytes integer(uint64_t value) {
    Bytes out;
    appendInteger(out, value);
    return out;
}

TEST(Integers, SevenBitsAByteMostSignificantFirst) {
    struct Case {
        uint64_t value;
        Bytes bytes;
    };
    for (const Case& c : {Case{0, {0x00}}, Case{127, {0x7F}}, Case{128, {0x81, 0x00}}, Case{16383, {0xFF, 0x7F}},
                          Case{16384, {0x81, 0x80, 0x00}}, Case{123456789, {0xBA, 0xEF, 0x9A, 0x15}}}) {
        EXPECT_EQ(integer(c.value), c.bytes) << c.value;
        EXPECT_EQ(integerSize(c.value), static_cast<int>(c.bytes.size())) << c.value;
    }
}

TEST(Opcodes, DefaultCodeTable) {
    EXPECT_EQ(addOpcode(0), 1);
    EXPECT_EQ(addOpcode(1), 2);
    EXPECT_EQ(addOpcode(17), 18);
    EXPECT_EQ(copyOpcode(0, 0), 19);
    EXPECT_EQ(copyOpcode(0, 4), 20);
    EXPECT_EQ(copyOpcode(0, 18), 34);
    EXPECT_EQ(copyOpcode(1, 0), 35);
    EXPECT_EQ(copyOpcode(8, 18), 162);
    EXPECT_EQ(addCopyOpcode(1, 0, 4), 163);
    EXPECT_EQ(addCopyOpcode(1, 0, 6), 165);
    EXPECT_EQ(addCopyOpcode(2, 0, 4), 166);
    EXPECT_EQ(addCopyOpcode(4, 5, 6), 234);
    EXPECT_EQ(addCopyOpcode(1, 6, 4), 235);
    EXPECT_EQ(addCopyOpcode(4, 8, 4), 246);
    EXPECT_EQ(copyAddOpcode(0), 247);
    EXPECT_EQ(copyAddOpcode(8), 255);
    EXPECT_TRUE(addCopyPairs(4, 5, 6));
    EXPECT_FALSE(addCopyPairs(5, 0, 4));
    EXPECT_FALSE(addCopyPairs(1, 6, 5));  // the same modes pair with copies of 4 bytes only
}

TEST(AddressCache, EachModeAndItsBytes) {
    AddressCache cache;
    // Fresh caches: near slots and same entries all hold 0.
    EXPECT_EQ(cache.cost(kModeSelf, 15000, 20000), 2);
    EXPECT_EQ(cache.cost(kModeHere, 19990, 20000), 1);
    EXPECT_EQ(cache.cost(kFirstNearMode, 100, 20000), 1);
    EXPECT_EQ(cache.cheapestMode(19990, 20000), kModeHere);

    for (uint32_t address : {5000u, 9000u, 9100u, 9200u, 9300u}) cache.update(address);
    // Five copies on four near slots: the fifth took the first slot again.
    EXPECT_EQ(cache.near()[0], 9300u);
    EXPECT_EQ(cache.near()[1], 9000u);
    EXPECT_EQ(cache.cost(kFirstNearMode + 1, 9010, 20000), 1);
    EXPECT_EQ(cache.cost(kFirstNearMode + 1, 8999, 20000), -1);  // below the slot's address
    // 5000 is held by the same cache's entry 5000 mod 768 = 392: block 1, byte 136.
    EXPECT_EQ(cache.cost(kFirstSameMode + 1, 5000, 20000), 1);
    EXPECT_EQ(cache.cost(kFirstSameMode, 5000, 20000), -1);
    EXPECT_EQ(cache.cheapestMode(5000, 20000), kFirstSameMode + 1);
    Bytes out;
    cache.encode(out, kFirstSameMode + 1, 5000, 20000);
    cache.encode(out, kFirstNearMode + 1, 9010, 20000);
    cache.encode(out, kModeHere, 19000, 20000);
    cache.encode(out, kModeSelf, 15000, 20000);
    EXPECT_EQ(out, (Bytes{136, 10, 0x87, 0x68, 0xF5, 0x18}));
}

TEST(Instructions, OpcodesSizesAndAddressesOfAWindow) {
    Bytes target(60);
    for (size_t i = 0; i < target.size(); ++i) target[i] = static_cast<uint8_t>(i);
    const uint32_t source = 20000;
    std::vector<Instruction> list = {
        {Instruction::Copy, 10, 15000},  // self, 2 address bytes: near slots and here are farther
        {Instruction::Copy, 20, 15010},  // 10 past the first near slot; size 20 follows the opcode
        {Instruction::Add, 3, 30},       // an add of 3 and a copy of 5: one opcode
        {Instruction::Copy, 5, 15000},   // near slot 0 (offset 0), the lowest mode of 1 byte
        {Instruction::Copy, 4, 20005},   // a copy of 4 from the target and an add of 1: one opcode
        {Instruction::Add, 1, 42},      {Instruction::Run, 17, 43},
    };
    Sections s = encodeInstructions(list, target.data(), source);
    EXPECT_EQ(s.instructions, (Bytes{copyOpcode(0, 10), copyOpcode(2, 0), 20, addCopyOpcode(3, 2, 5),
                                     copyAddOpcode(kModeHere), 0, 17}));
    // The copy of 4 reads at here = 20038, 33 bytes back.
    EXPECT_EQ(s.addresses, (Bytes{0xF5, 0x18, 10, 0, 33}));
    EXPECT_EQ(s.data, (Bytes{30, 31, 32, 42, 43}));
    EXPECT_EQ(s.opcodes[0], 1u);
    EXPECT_EQ(s.opcodes[copyAddOpcode(kModeHere)], 1u);
}

TEST(Instructions, SizesAtTheTableBounds) {
    Bytes target(200, 7);
    std::vector<Instruction> list = {
        {Instruction::Add, 17, 0},  {Instruction::Copy, 3, 0},  {Instruction::Copy, 18, 0},
        {Instruction::Copy, 19, 0}, {Instruction::Add, 18, 57}, {Instruction::Add, 2, 75},
    };
    Sections s = encodeInstructions(list, target.data(), 100);
    // Adds next to one another are one: 18 + 2 = 20 bytes, whose size follows the opcode.
    EXPECT_EQ(s.instructions,
              (Bytes{addOpcode(17), copyOpcode(0, 0), 3, copyOpcode(0, 18), copyOpcode(0, 0), 19, addOpcode(0), 20}));
    EXPECT_EQ(s.data.size(), 37u);
}

TEST(Patch, HeaderAndWindowOfAnEmptyTarget) {
    Patch patch = encode(Bytes(300, 1), Bytes{}, "T//S/");
    ASSERT_EQ(patch.error, "");
    EXPECT_EQ(patch.bytes, (Bytes{0xD6, 0xC3, 0xC4, 0x00, 0x04, 5, 'T', '/', '/', 'S', '/', 0x05,
                                  0x01, 0x00, 9,    0,    0x00, 0, 0,   0,   0,   0,   0,   1}));
}

// The segment ends where the copies' reach does, where its length then takes fewer bytes.
TEST(Patch, TheSourceSegmentEndsWhereTheCopiesReach) {
    Bytes source(3000);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 256);
    Bytes target(source.begin() + 10, source.begin() + 100);
    Patch patch = encode(source, target, "h");
    ASSERT_EQ(patch.error, "");
    // After the file header of 7 bytes: the window indicator, the segment's length and position.
    ASSERT_GT(patch.bytes.size(), 10u);
    EXPECT_EQ((Bytes{patch.bytes[7], patch.bytes[8], patch.bytes[9]}), (Bytes{0x05, 100, 0}));
}

TEST(Patch, RefusedInputs) {
    EXPECT_NE(encode(Bytes(10, 1), Bytes(kLargestTarget + 1, 2), "h").error.find("16 MiB"), std::string::npos);
    EXPECT_NE(encode(Bytes{}, Bytes(10, 2), "h").error.find("old file is empty"), std::string::npos);
    EXPECT_TRUE(encode(Bytes(10, 1), Bytes(kLargestTarget + 1, 2), "h").bytes.empty());
}

TEST(Checksum, Adler32) {
    const char* text = "Wikipedia";
    EXPECT_EQ(adler32(reinterpret_cast<const uint8_t*>(text), 9), 0x11E60398u);
    EXPECT_EQ(adler32(nullptr, 0), 1u);
}

}  // namespace
}  // namespace kiv::vcdiff
