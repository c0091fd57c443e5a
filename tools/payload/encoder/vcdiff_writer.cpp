#include "vcdiff_writer.h"

namespace kiv::vcdiff {

int integerSize(uint64_t value) {
    int size = 1;
    while (value >>= 7) ++size;
    return size;
}

void appendInteger(Bytes& out, uint64_t value) {
    uint8_t groups[10];
    int count = 0;
    do {
        groups[count++] = value & 0x7F;
        value >>= 7;
    } while (value);
    // Most significant group first; every byte but the last has the continuation bit.
    while (count > 1) out.push_back(0x80 | groups[--count]);
    out.push_back(groups[0]);
}

AddressCache::AddressCache() : same_(kSameEntries, 0) { near_.fill(0); }

int AddressCache::cost(int mode, uint32_t address, uint32_t here) const {
    if (mode == kModeSelf) return integerSize(address);
    if (mode == kModeHere) return integerSize(here - address);
    if (mode < kFirstSameMode) {
        uint32_t base = near_[mode - kFirstNearMode];
        return address >= base ? integerSize(address - base) : -1;
    }
    uint32_t slot = address % kSameEntries;
    bool held = same_[slot] == address && static_cast<int>(slot / 256) == mode - kFirstSameMode;
    return held ? 1 : -1;
}

int AddressCache::cheapestMode(uint32_t address, uint32_t here, int modes) const {
    int best = kModeSelf, bestCost = cost(kModeSelf, address, here);
    for (int mode = 1; mode < modes; ++mode) {
        int c = cost(mode, address, here);
        if (c >= 0 && c < bestCost) best = mode, bestCost = c;
    }
    return best;
}

void AddressCache::encode(Bytes& out, int mode, uint32_t address, uint32_t here) const {
    if (mode == kModeSelf)
        appendInteger(out, address);
    else if (mode == kModeHere)
        appendInteger(out, here - address);
    else if (mode < kFirstSameMode)
        appendInteger(out, address - near_[mode - kFirstNearMode]);
    else
        out.push_back(address % 256);
}

void AddressCache::update(uint32_t address) {
    near_[nextSlot_] = address;
    nextSlot_ = (nextSlot_ + 1) % kNearSlots;
    same_[address % kSameEntries] = address;
}

uint8_t addOpcode(uint32_t size) { return static_cast<uint8_t>(1 + size); }

uint8_t copyOpcode(int mode, uint32_t size) { return static_cast<uint8_t>(19 + 16 * mode + (size ? size - 3 : 0)); }

bool addCopyPairs(uint32_t addSize, int mode, uint32_t copySize) {
    if (addSize < 1 || addSize > 4) return false;
    return mode < kFirstSameMode ? copySize >= 4 && copySize <= 6 : copySize == 4;
}

uint8_t addCopyOpcode(uint32_t addSize, int mode, uint32_t copySize) {
    if (mode < kFirstSameMode) return static_cast<uint8_t>(163 + 12 * mode + 3 * (addSize - 1) + (copySize - 4));
    return static_cast<uint8_t>(235 + 4 * (mode - kFirstSameMode) + (addSize - 1));
}

bool copyAddPairs(int, uint32_t copySize, uint32_t addSize) { return copySize == 4 && addSize == 1; }

uint8_t copyAddOpcode(int mode) { return static_cast<uint8_t>(247 + mode); }

namespace {

// The sizes the code table holds in the opcode itself; others follow it as an integer.
bool addSizeInOpcode(uint32_t size) { return size >= 1 && size <= 17; }
bool copySizeInOpcode(uint32_t size) { return size >= 4 && size <= 18; }

// Adds next to one another are one add: the parse may end one where the next begins.
std::vector<Instruction> mergedAdds(const std::vector<Instruction>& instructions) {
    std::vector<Instruction> merged;
    merged.reserve(instructions.size());
    for (const Instruction& ins : instructions) {
        if (ins.size == 0) continue;
        if (ins.kind == Instruction::Add && !merged.empty() && merged.back().kind == Instruction::Add)
            merged.back().size += ins.size;
        else
            merged.push_back(ins);
    }
    return merged;
}

class SectionWriter {
public:
    SectionWriter(const uint8_t* target, uint32_t sourceSize) : target_(target), sourceSize_(sourceSize) {}

    void add(const Instruction& ins) {
        if (addSizeInOpcode(ins.size)) {
            opcode(addOpcode(ins.size));
        } else {
            opcode(addOpcode(0));
            appendInteger(out_.instructions, ins.size);
        }
        addData(ins);
    }

    void run(const Instruction& ins) {
        opcode(0);
        appendInteger(out_.instructions, ins.size);
        out_.data.push_back(target_[ins.from]);
        position_ += ins.size;
    }

    void copy(const Instruction& ins, int mode) {
        if (copySizeInOpcode(ins.size)) {
            opcode(copyOpcode(mode, ins.size));
        } else {
            opcode(copyOpcode(mode, 0));
            appendInteger(out_.instructions, ins.size);
        }
        copyAddress(ins, mode);
    }

    void addThenCopy(const Instruction& add, const Instruction& copy, int mode) {
        opcode(addCopyOpcode(add.size, mode, copy.size));
        addData(add);
        copyAddress(copy, mode);
    }

    void copyThenAdd(const Instruction& copy, int mode, const Instruction& add) {
        opcode(copyAddOpcode(mode));
        copyAddress(copy, mode);
        addData(add);
    }

    uint32_t here() const { return sourceSize_ + position_; }
    const AddressCache& cache() const { return cache_; }
    Sections take() { return std::move(out_); }

private:
    void addData(const Instruction& ins) {
        out_.data.insert(out_.data.end(), target_ + ins.from, target_ + ins.from + ins.size);
        position_ += ins.size;
    }

    void copyAddress(const Instruction& ins, int mode) {
        cache_.encode(out_.addresses, mode, ins.from, here());
        cache_.update(ins.from);
        position_ += ins.size;
    }

    void opcode(uint8_t value) {
        out_.instructions.push_back(value);
        ++out_.opcodes[value];
    }

    const uint8_t* target_;
    uint32_t sourceSize_;
    uint32_t position_ = 0;
    AddressCache cache_;
    Sections out_;
};

}  // namespace

Sections encodeInstructions(const std::vector<Instruction>& instructions, const uint8_t* target, uint32_t sourceSize) {
    std::vector<Instruction> list = mergedAdds(instructions);
    SectionWriter writer(target, sourceSize);
    for (size_t i = 0; i < list.size(); ++i) {
        const Instruction& ins = list[i];
        const Instruction* next = i + 1 < list.size() ? &list[i + 1] : nullptr;
        if (ins.kind == Instruction::Run) {
            writer.run(ins);
        } else if (ins.kind == Instruction::Add) {
            if (next && next->kind == Instruction::Copy && ins.size <= 4 && next->size >= 4 && next->size <= 6) {
                // The copy's address is read after the add's bytes are written.
                uint32_t here = writer.here() + ins.size;
                const AddressCache& cache = writer.cache();
                int best = cache.cheapestMode(next->from, here);
                int paired = next->size == 4 ? best : cache.cheapestMode(next->from, here, kFirstSameMode);
                // One opcode for both saves a byte: worth an address up to a byte longer.
                if (cache.cost(paired, next->from, here) <= cache.cost(best, next->from, here) + 1) {
                    writer.addThenCopy(ins, *next, paired);
                    ++i;
                    continue;
                }
            }
            writer.add(ins);
        } else {
            int mode = writer.cache().cheapestMode(ins.from, writer.here());
            if (next && next->kind == Instruction::Add && copyAddPairs(mode, ins.size, next->size)) {
                writer.copyThenAdd(ins, mode, *next);
                ++i;
            } else {
                writer.copy(ins, mode);
            }
        }
    }
    return writer.take();
}

uint32_t adler32(const uint8_t* data, size_t size) {
    constexpr uint32_t kBase = 65521;
    uint32_t a = 1, b = 0;
    while (size > 0) {
        // The sums stay below 2^32 for 5552 bytes between reductions.
        size_t chunk = size < 5552 ? size : 5552;
        size -= chunk;
        while (chunk--) {
            a += *data++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}

Bytes writePatch(const std::string& applicationHeader, uint32_t sourceSize, const uint8_t* target, uint32_t targetSize,
                 const Sections& sections) {
    constexpr uint8_t kApplicationHeader = 0x04;
    constexpr uint8_t kSourceWindow = 0x01;
    constexpr uint8_t kAdler32 = 0x04;
    Bytes out = {0xD6, 0xC3, 0xC4, 0x00, kApplicationHeader};
    appendInteger(out, applicationHeader.size());
    out.insert(out.end(), applicationHeader.begin(), applicationHeader.end());

    Bytes encoding;
    appendInteger(encoding, targetSize);
    encoding.push_back(0x00);  // no section is compressed further
    appendInteger(encoding, sections.data.size());
    appendInteger(encoding, sections.instructions.size());
    appendInteger(encoding, sections.addresses.size());
    uint32_t checksum = adler32(target, targetSize);
    for (int shift = 24; shift >= 0; shift -= 8) encoding.push_back(static_cast<uint8_t>(checksum >> shift));

    out.push_back(kSourceWindow | kAdler32);
    appendInteger(out, sourceSize);
    appendInteger(out, 0);  // the segment starts at the source's first byte
    appendInteger(out,
                  encoding.size() + sections.data.size() + sections.instructions.size() + sections.addresses.size());
    out.insert(out.end(), encoding.begin(), encoding.end());
    for (const Bytes* section : {&sections.data, &sections.instructions, &sections.addresses})
        out.insert(out.end(), section->begin(), section->end());
    return out;
}

}  // namespace kiv::vcdiff
