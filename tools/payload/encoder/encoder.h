// The whole encoder: the limits of the patch form, the parse and the patch's bytes.
#pragma once

#include <string>

#include "parse.h"
#include "vcdiff_writer.h"

namespace kiv::vcdiff {

// The delta tool's largest window: the form's one window holds the whole target.
constexpr size_t kLargestTarget = 16u << 20;
// The parse keeps about 70 bytes for each byte of both files; a larger source would need more
// memory than a maker's machine is expected to have.
constexpr size_t kLargestSource = 256u << 20;

struct Patch {
    Bytes bytes;
    std::string error;                    // empty when bytes holds the patch
    std::array<uint32_t, 256> opcodes{};  // how often the window uses each opcode
};

// Why no patch of the form can be made from these files, or empty where one can.
std::string refusal(const Bytes& source, const Bytes& target);

// The source segment is the old file's first bytes, as far as the copies read. Never larger
// than the patch whose window is the whole target as one add.
Patch encode(const Bytes& source, const Bytes& target, const std::string& applicationHeader,
             const Progress& progress = {});

}  // namespace kiv::vcdiff
