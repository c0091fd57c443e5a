#pragma once
// MD5 (RFC 1321) and the digest text by which the updater recognises files: 32 lower-case
// hexadecimal characters, digest byte 0 first.

#include <cstdint>
#include <memory>
#include <string>

namespace kiv {

// The running state of one digest. A plain record: copying it forks the digest.
struct Md5Context {
    std::uint32_t state[4];
    std::uint32_t bitCount[2];  // message length in bits, low word first, modulo 2^64
    std::uint8_t buffer[64];    // the current incomplete block
};

// The MD5 engine. It has no state of its own; every call works on the caller's context.
// A digest is always init, any number of updates, one finish.
class Md5 {
public:
    void init(Md5Context& context) const;
    void update(Md5Context& context, const void* bytes, std::uint32_t length) const;
    // Writes the 16-byte digest, then overwrites the whole context with zero bytes.
    void finish(std::uint8_t digest[16], Md5Context& context) const;

    static void transform(std::uint32_t state[4], const std::uint8_t block[64]);
};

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
