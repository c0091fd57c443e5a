// The suffix array of a byte string, by induced sorting (linear time).
#pragma once

#include <cstdint>
#include <vector>

namespace kiv::vcdiff {

// The start of every suffix of text[0, size), in lexicographic order (a suffix that is a
// prefix of another comes first).
std::vector<int32_t> suffixArray(const uint8_t* text, int32_t size);

}  // namespace kiv::vcdiff
