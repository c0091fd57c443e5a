#pragma once
// A table of numeric fields read from a structure, each checked against its documented value.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::test {

struct NumberField {
    const char* name;
    uint32_t actual;
    uint32_t expected;
};

// `where` names the structure, e.g. "icon entry 2: ".
inline void expectFields(const std::vector<NumberField>& fields, const std::string& where) {
    for (const NumberField& field : fields) {
        EXPECT_EQ(field.actual, field.expected)
            << where << field.name << ": 0x" << std::hex << field.actual << ", expected 0x" << field.expected;
    }
}

}  // namespace kiv::test
