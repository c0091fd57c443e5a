#pragma once
// A minimal PNG writer for screenshots: 8-bit RGB, no compression (zlib stored blocks).

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::e2e {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, three bytes (R, G, B) per pixel
};

// The whole file's bytes.
std::vector<std::uint8_t> encodePng(const RgbImage& image);

// Writes the image to `path`; false if the file cannot be written.
bool writePng(const std::wstring& path, const RgbImage& image);

// Checksums of the format, exposed for the encoder's own tests.
std::uint32_t crc32(const std::uint8_t* data, size_t size, std::uint32_t crc = 0);
std::uint32_t adler32(const std::uint8_t* data, size_t size);

}  // namespace kiv::e2e
