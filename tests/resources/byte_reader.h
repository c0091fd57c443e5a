#pragma once
// Little-endian reader over the bytes of a resource or a file. Reading past the end yields
// zeros and clears ok(), so a parser can read a whole structure and check once at the end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::test {

class ByteReader {
public:
    explicit ByteReader(const std::vector<uint8_t>& bytes, size_t offset = 0)
        : data_(bytes.data()), size_(bytes.size()), pos_(offset), ok_(offset <= bytes.size()) {}
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return ok_ && pos_ <= size_ ? size_ - pos_ : 0; }
    void seek(size_t offset) {
        if (offset > size_) ok_ = false;
        pos_ = offset;
    }

    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    int16_t i16() { return static_cast<int16_t>(u16()); }

    void skip(size_t count) {
        if (count > remaining()) ok_ = false;
        pos_ += count;
    }
    // Moves on to the next multiple of `alignment`, counted from the start of the data.
    void align(size_t alignment) {
        size_t rest = pos_ % alignment;
        if (rest != 0) skip(alignment - rest);
    }

    // A null-terminated UTF-16 text; the terminator is consumed, not returned.
    std::wstring wideText() {
        std::wstring text;
        while (ok_) {
            wchar_t unit = static_cast<wchar_t>(u16());
            if (!ok_ || unit == 0) break;
            text.push_back(unit);
        }
        return text;
    }

    std::vector<uint8_t> bytes(size_t count) {
        if (count > remaining()) {
            ok_ = false;
            return {};
        }
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + count);
        pos_ += count;
        return out;
    }

private:
    uint64_t take(size_t count) {
        if (count > remaining()) {
            ok_ = false;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < count; ++i) value |= uint64_t{data_[pos_ + i]} << (8 * i);
        pos_ += count;
        return value;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace kiv::test
