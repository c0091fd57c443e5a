#pragma once
// The MD5 engine (RFC 1321): the computation alone, on memory the caller gives it. The digest
// of a file and its text form are in digest/file_digest.h.

#include <cstdint>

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

}  // namespace kiv
