#pragma once

#include <cstddef>

namespace kiv {

// The library's own "ASSETS" resource of type "KIVDATA"; a size of 0 when it is missing.
struct AssetView {
    const unsigned char* start;
    std::size_t size;
};

AssetView libraryAssets();

}  // namespace kiv
