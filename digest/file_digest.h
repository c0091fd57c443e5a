#pragma once
// The digest of a file, and the digest text by which the updater recognises files: 32
// lower-case hexadecimal characters, digest byte 0 first.

#include <cstdint>
#include <memory>
#include <string>

#include "digest/md5.h"

namespace kiv {

// Digest of a file, and the text form of a digest.
class Md5Hasher {
public:
    Md5Hasher();
    ~Md5Hasher();
    Md5Hasher(const Md5Hasher&) = delete;
    Md5Hasher& operator=(const Md5Hasher&) = delete;

    static std::string toHex(const std::uint8_t digest[16]);

    // The digest text of the file's contents, or "-1" when the file cannot be opened. A read
    // error ends the digest early; only the comparison with an expected digest detects it.
    std::string hashFile(std::wstring path);

    // The digest text of everything in an open file, read from its start.
    std::string hashOpenFile(void* file);

private:
    void digestFrom(void* file, std::uint8_t digest[16]);

    std::unique_ptr<Md5> engine_;
};

// The text given in place of a digest for a file that cannot be opened. Never 32 characters
// long, so it matches no digest.
extern const char unreadableFileDigest[];

// The digest text of a file, or "-1". Each call has its own engine; nothing is kept.
std::string fileDigest(const std::wstring& path);

// The digest text of a file that the caller holds open for reading (a HANDLE), so that what is
// checked is what the caller goes on to use.
std::string openFileDigest(void* file);

}  // namespace kiv
