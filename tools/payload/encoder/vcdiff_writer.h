// Writing VCDIFF: the default code table's opcodes, the address caches and the one window of
// the form the carried delta tool decodes (a source segment, Adler-32, no secondary compression).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::vcdiff {

using Bytes = std::vector<uint8_t>;

// How many bytes a VCDIFF integer of this value takes: seven bits a byte.
int integerSize(uint64_t value);
void appendInteger(Bytes& out, uint64_t value);

// The address modes of the default cache: self, here, four near slots and three same blocks.
constexpr int kNearSlots = 4;
constexpr int kSameBlocks = 3;
constexpr int kModeSelf = 0;
constexpr int kModeHere = 1;
constexpr int kFirstNearMode = 2;
constexpr int kFirstSameMode = kFirstNearMode + kNearSlots;
constexpr int kModes = kFirstSameMode + kSameBlocks;
constexpr uint32_t kSameEntries = kSameBlocks * 256;

// The decoder's address caches, which both sides update alike after every copy.
class AddressCache {
public:
    AddressCache();
    // The bytes a copy from `address` at `here` takes in the address section in `mode`, or -1
    // where the mode cannot express it.
    int cost(int mode, uint32_t address, uint32_t here) const;
    // The mode of fewest bytes among the first `modes` modes (ties: the lower mode).
    int cheapestMode(uint32_t address, uint32_t here, int modes = kModes) const;
    // Appends the address in `mode` to the address section.
    void encode(Bytes& out, int mode, uint32_t address, uint32_t here) const;
    void update(uint32_t address);

    const std::array<uint32_t, kNearSlots>& near() const { return near_; }

private:
    std::array<uint32_t, kNearSlots> near_;
    int nextSlot_ = 0;
    std::vector<uint32_t> same_;
};

// One instruction of a window as the parse chose it, before it is given opcodes.
struct Instruction {
    enum Kind : uint8_t { Add, Copy, Run } kind;
    uint32_t size;
    // Add and Run: the bytes' position in the target; Copy: the address (source segment first,
    // then the target).
    uint32_t from;
};

// The default code table's opcodes.
uint8_t addOpcode(uint32_t size);             // size 0 means "size follows"
uint8_t copyOpcode(int mode, uint32_t size);  // likewise
bool addCopyPairs(uint32_t addSize, int mode, uint32_t copySize);
uint8_t addCopyOpcode(uint32_t addSize, int mode, uint32_t copySize);
bool copyAddPairs(int mode, uint32_t copySize, uint32_t addSize);
uint8_t copyAddOpcode(int mode);

struct Sections {
    Bytes data, instructions, addresses;
    // How often each opcode was written: what the encoding used, for tests and figures.
    std::array<uint32_t, 256> opcodes{};
};

// Gives the instructions opcodes and addresses: each copy in its cheapest mode under the caches,
// and an add or copy paired with its neighbour where the code table has an opcode for both.
// `sourceSize` is the source segment's length, the start of the target's addresses.
Sections encodeInstructions(const std::vector<Instruction>& instructions, const uint8_t* target, uint32_t sourceSize);

uint32_t adler32(const uint8_t* data, size_t size);

// The whole patch: the file header with the application header, and the one window.
Bytes writePatch(const std::string& applicationHeader, uint32_t sourceSize, const uint8_t* target, uint32_t targetSize,
                 const Sections& sections);

}  // namespace kiv::vcdiff
