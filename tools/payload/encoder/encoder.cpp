#include "encoder.h"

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

Patch encode(const Bytes& source, const Bytes& target, const std::string& applicationHeader,
             const Progress& progress) {
  if (std::string why = refusal(source, target); !why.empty()) return {{}, why, {}};
  std::vector<Instruction> instructions = parse(source, target, progress);
  Sections sections = encodeInstructions(instructions, target.data(), static_cast<uint32_t>(source.size()));
  return {writePatch(applicationHeader, static_cast<uint32_t>(source.size()), target.data(),
                     static_cast<uint32_t>(target.size()), sections),
          {}, sections.opcodes};
}

}  // namespace kiv::vcdiff
