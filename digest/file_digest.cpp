#include "digest/file_digest.h"

#include <windows.h>

#include "util/unique_handle.h"

namespace kiv {

const char unreadableFileDigest[] = "-1";

namespace {

// What one read for a file's digest takes at most.
constexpr std::uint32_t readSize = 1024;

}  // namespace

Md5Hasher::Md5Hasher() : engine_(new Md5) {}
Md5Hasher::~Md5Hasher() = default;

std::string Md5Hasher::toHex(const std::uint8_t digest[16]) {
    static const char hexDigits[] = "0123456789abcdef";
    char text[33];
    for (int n = 0; n < 16; ++n) {
        text[2 * n] = hexDigits[digest[n] >> 4];
        text[2 * n + 1] = hexDigits[digest[n] & 0x0f];
    }
    text[32] = '\0';
    return std::string(text, 32);
}

std::string Md5Hasher::hashFile(std::wstring path) {
    // Others may keep reading and writing the file meanwhile; a file held without read sharing
    // fails to open and so matches no digest.
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return unreadableFileDigest;
    std::uint8_t digest[16];
    digestFrom(file.get(), digest);
    file.reset();
    return toHex(digest);
}

std::string Md5Hasher::hashOpenFile(void* file) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return unreadableFileDigest;
    std::uint8_t digest[16];
    digestFrom(file, digest);
    return toHex(digest);
}

// Reads the file from where it stands to its end in reads of at most 1 KiB. A failed read ends
// the digest like the end of the file does.
void Md5Hasher::digestFrom(void* file, std::uint8_t digest[16]) {
    Md5Context context;
    engine_->init(context);
    std::uint8_t chunk[readSize];
    DWORD got = 0;
    while (::ReadFile(file, chunk, readSize, &got, nullptr) && got != 0) engine_->update(context, chunk, got);
    engine_->finish(digest, context);
}

std::string fileDigest(const std::wstring& path) {
    Md5Hasher hasher;
    return hasher.hashFile(path);
}

std::string openFileDigest(void* file) {
    Md5Hasher hasher;
    return hasher.hashOpenFile(file);
}

}  // namespace kiv
