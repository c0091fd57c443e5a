// Choosing the instructions of a window: matches found with a suffix array over the source and
// the target, then a forward parse that reaches every target position by its cheapest way in
// bytes of the patch, under the address caches of the path that reached it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vcdiff_writer.h"

namespace kiv::vcdiff {

// Called now and then with the target bytes parsed so far.
using Progress = std::function<void(uint32_t done)>;

// The instructions that rebuild target from source: copies from the source segment (addresses
// from 0) and from the target already written (addresses from source.size()), adds and runs.
std::vector<Instruction> parse(const Bytes& source, const Bytes& target, const Progress& progress = {});

}  // namespace kiv::vcdiff
