#include "encoder.h"

#include <algorithm>

namespace kiv::vcdiff {

std::string refusal(const Bytes& source, const Bytes& target) {
    if (target.size() > kLargestTarget)
        return "the new file is " + std::to_string(target.size()) + " bytes, more than the " +
               std::to_string(kLargestTarget) + " bytes (16 MiB) of one window";
    // The form's window always has a source segment, and a segment is at least one byte.
    if (source.empty()) return "the old file is empty: the patch's source segment needs at least one byte";
    if (source.size() > kLargestSource)
        return "the old file is " + std::to_string(source.size()) + " bytes, more than the " +
               std::to_string(kLargestSource) + " bytes (256 MiB) this encoder takes";
    return {};
}

Patch encode(const Bytes& source, const Bytes& target, const std::string& applicationHeader, const Progress& progress) {
    if (std::string why = refusal(source, target); !why.empty()) return {{}, why, {}};
    uint32_t sourceSize = static_cast<uint32_t>(source.size()), targetSize = static_cast<uint32_t>(target.size());
    std::vector<Instruction> instructions = parse(source, target, progress);
    Patch best;
    auto consider = [&](const std::vector<Instruction>& list, uint32_t segment) {
        Sections sections = encodeInstructions(list, target.data(), segment);
        Bytes bytes = writePatch(applicationHeader, segment, target.data(), targetSize, sections);
        if (best.bytes.empty() || bytes.size() < best.bytes.size()) best = {std::move(bytes), {}, sections.opcodes};
    };
    consider(instructions, sourceSize);

    // The source segment need reach no further than the copies read: a shorter one is a shorter
    // length, and the target's addresses, which follow it, are smaller.
    uint32_t reach = 1;
    for (const Instruction& ins : instructions)
        if (ins.kind == Instruction::Copy && ins.from < sourceSize) reach = std::max(reach, ins.from + ins.size);
    if (reach < sourceSize) {
        for (Instruction& ins : instructions)
            if (ins.kind == Instruction::Copy && ins.from >= sourceSize) ins.from = ins.from - sourceSize + reach;
        consider(instructions, reach);
    }

    // The writer can spend a few bytes more than the parse expected (adds it merges, opcodes it
    // pairs otherwise): the whole target as one add bounds the patch, whatever the parse chose.
    if (targetSize > 0) consider({{Instruction::Add, targetSize, 0}}, 1);
    return best;
}

}  // namespace kiv::vcdiff
