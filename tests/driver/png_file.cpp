#include "tests/driver/png_file.h"

#include <windows.h>

#include <algorithm>
#include <array>

#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

const std::array<std::uint32_t, 256>& crcTable() {
    // Built once, on the first call. Each entry is the CRC step for one byte value, lowest bit
    // first: 128 shifts down to 1 in seven rounds, and the eighth gives 0xEDB88320.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// PNG fields and the zlib checksum put the highest byte first: 258 becomes 0, 0, 1, 2.
void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void putChunk(std::vector<std::uint8_t>& out, const char type[5], const std::vector<std::uint8_t>& data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // Kept as an offset, since the inserts below may move the vector's storage.
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The chunk's CRC covers its type and its data, not its length.
    putBigEndian(out, crc32(out.data() + typeAt, 4 + data.size()));
}

// A zlib stream of stored (uncompressed) blocks: screenshots are small and this keeps the
// encoder short enough to check by eye.
std::vector<std::uint8_t> zlibStored(const std::vector<std::uint8_t>& raw) {
    // Read as one big-endian number, the two header bytes must be a multiple of 31: 0x7801 is 31 *
    // 991.
    std::vector<std::uint8_t> out{0x78, 0x01};
    size_t at = 0;
    // The body runs at least once, so empty input still gets the final block that the stream
    // needs.
    do {
        // A stored block's length has 16 bits. 70000 bytes become blocks of 65535 and 4465, and
        // only the second is marked last.
        const size_t length = std::min<size_t>(raw.size() - at, 65535);
        const bool last = at + length == raw.size();
        out.push_back(last ? 1 : 0);
        // Length, then its complement, both low byte first: 4465 (0x1171) is written as 71 11 8E
        // EE.
        out.push_back(static_cast<std::uint8_t>(length));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(~length));
        out.push_back(static_cast<std::uint8_t>(~length >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    } while (at < raw.size());
    // Covers the raw bytes only, not the block headers.
    putBigEndian(out, adler32(raw.data(), raw.size()));
    return out;
}

}  // namespace

// Inverting on entry and on exit lets the result for one piece be passed as `crc` for the next; 0
// starts afresh.
std::uint32_t crc32(const std::uint8_t* data, size_t size, std::uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = crcTable()[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t adler32(const std::uint8_t* data, size_t size) {
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (size_t i = 0; i < size; ++i) {
        // Reducing at each step keeps both sums below 65521, so each fits its 16-bit half. The
        // single byte 97 gives 98 in both, 0x00620062.
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

std::vector<std::uint8_t> encodePng(const RgbImage& image) {
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

    std::vector<std::uint8_t> header;
    putBigEndian(header, static_cast<std::uint32_t>(image.width));
    putBigEndian(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filter set 0, no interlace
    putChunk(out, "IHDR", header);

    // Rows are packed without padding: a 2 by 2 image has 6 bytes a row and 14 raw bytes with the
    // filter bytes.
    const size_t rowBytes = static_cast<size_t>(image.width) * 3;
    std::vector<std::uint8_t> raw;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // filter type None
        const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<size_t>(y));
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
    }
    putChunk(out, "IDAT", zlibStored(raw));
    putChunk(out, "IEND", {});
    return out;
}

bool writePng(const std::wstring& path, const RgbImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
        return false;
    }
    const std::vector<std::uint8_t> bytes = encodePng(image);
    UniqueFile file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    return ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

}  // namespace kiv::e2e
