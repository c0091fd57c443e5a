#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv {

// The fixed-size pages of a library's generated table, linked read-only into the image.
struct PageHeader {
    char magic[4];
    std::uint32_t id;
    std::uint32_t revision;
    std::uint32_t bodyCrc;
};

constexpr std::size_t pageSize = 4096;

std::size_t pageCount();
// Null past the last page.
const PageHeader* pageAt(std::size_t index);
const PageHeader* findPage(std::uint32_t id);
// True when the page's magic matches and its body still has the recorded CRC-32.
bool pageIntact(const PageHeader* page, const char (&magic)[5]);

}  // namespace kiv
