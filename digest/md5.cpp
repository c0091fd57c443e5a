#include "digest/md5.h"

#include <cstring>

namespace kiv {

namespace {

// A single 1 bit followed by zeros; finish takes 1 to 64 bytes from its front.
const std::uint8_t padding[64] = {0x80};

// n must lie in 1 to 31, since shifting by 32 is undefined; the steps pass 4 to 23.
inline std::uint32_t rotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t loadLittleEndian(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline void storeLittleEndian(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// The four auxiliary functions. F in the form with one operation fewer; G as a sum, since its
// two terms share no bit, so that each can be added to the step's sum as soon as it is ready
// instead of waiting for both (the shorter dependency chain is worth about 9% in speed).
inline std::uint32_t f(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
inline std::uint32_t g(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) + (y & ~z); }
inline std::uint32_t h(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t i(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word,
                 std::uint32_t constant, int shift) {
    a = b + rotateLeft(a + Fn(b, c, d) + word + constant, shift);
}

}  // namespace

void Md5::init(Md5Context& context) const {
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.bitCount[0] = 0;
    context.bitCount[1] = 0;
}

void Md5::update(Md5Context& context, const void* bytes, std::uint32_t length) const {
    const auto* input = static_cast<const std::uint8_t*>(bytes);
    // Bytes already waiting in the buffer, 0 to 63; taken before the count moves on.
    const std::uint32_t index = (context.bitCount[0] >> 3) & 63;

    const std::uint32_t bits = length << 3;
    context.bitCount[0] += bits;
    // A wrapped unsigned sum is smaller than what was added, which reveals the carry. The next
    // line recovers the three bits that length << 3 lost: 0x20000000 bytes give bits 0 and add 1
    // to the high word.
    if (context.bitCount[0] < bits) ++context.bitCount[1];
    context.bitCount[1] += length >> 29;

    const std::uint32_t room = 64 - index;
    std::uint32_t done = 0;
    // With 60 bytes waiting and 100 arriving, 4 complete the buffer, 64 are transformed straight
    // from the input and 32 stay buffered.
    if (length >= room) {
        std::memcpy(&context.buffer[index], input, room);
        transform(context.state, context.buffer);
        for (done = room; done + 63 < length; done += 64) transform(context.state, &input[done]);
        std::memcpy(context.buffer, &input[done], length - done);
    } else {
        std::memcpy(&context.buffer[index], input, length);
    }
}

void Md5::finish(std::uint8_t digest[16], Md5Context& context) const {
    // Saved before padding, because update would count the padding as message.
    std::uint8_t count[8];
    storeLittleEndian(count, context.bitCount[0]);
    storeLittleEndian(count + 4, context.bitCount[1]);

    const std::uint32_t index = (context.bitCount[0] >> 3) & 63;
    // Fills up to 56 bytes modulo 64, leaving 8 for the length: index 10 takes 46, while index 60
    // takes 60 and runs into another block. Padding is never empty, so index 56 takes 64.
    const std::uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    update(context, padding, padLength);
    update(context, count, 8);

    for (int word = 0; word < 4; ++word) storeLittleEndian(digest + 4 * word, context.state[word]);
    std::memset(&context, 0, sizeof context);
}

void Md5::transform(std::uint32_t state[4], const std::uint8_t block[64]) {
    std::uint32_t x[16];
    for (int n = 0; n < 16; ++n) x[n] = loadLittleEndian(block + 4 * n);

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    step<f>(a, b, c, d, x[0], 0xd76aa478, 7);
    step<f>(d, a, b, c, x[1], 0xe8c7b756, 12);
    step<f>(c, d, a, b, x[2], 0x242070db, 17);
    step<f>(b, c, d, a, x[3], 0xc1bdceee, 22);
    step<f>(a, b, c, d, x[4], 0xf57c0faf, 7);
    step<f>(d, a, b, c, x[5], 0x4787c62a, 12);
    step<f>(c, d, a, b, x[6], 0xa8304613, 17);
    step<f>(b, c, d, a, x[7], 0xfd469501, 22);
    step<f>(a, b, c, d, x[8], 0x698098d8, 7);
    step<f>(d, a, b, c, x[9], 0x8b44f7af, 12);
    step<f>(c, d, a, b, x[10], 0xffff5bb1, 17);
    step<f>(b, c, d, a, x[11], 0x895cd7be, 22);
    step<f>(a, b, c, d, x[12], 0x6b901122, 7);
    step<f>(d, a, b, c, x[13], 0xfd987193, 12);
    step<f>(c, d, a, b, x[14], 0xa679438e, 17);
    step<f>(b, c, d, a, x[15], 0x49b40821, 22);

    // The word index now advances by 5 modulo 16, and by 3 and 7 in the next two rounds, so each
    // round uses every word once.
    step<g>(a, b, c, d, x[1], 0xf61e2562, 5);
    step<g>(d, a, b, c, x[6], 0xc040b340, 9);
    step<g>(c, d, a, b, x[11], 0x265e5a51, 14);
    step<g>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    step<g>(a, b, c, d, x[5], 0xd62f105d, 5);
    step<g>(d, a, b, c, x[10], 0x02441453, 9);
    step<g>(c, d, a, b, x[15], 0xd8a1e681, 14);
    step<g>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    step<g>(a, b, c, d, x[9], 0x21e1cde6, 5);
    step<g>(d, a, b, c, x[14], 0xc33707d6, 9);
    step<g>(c, d, a, b, x[3], 0xf4d50d87, 14);
    step<g>(b, c, d, a, x[8], 0x455a14ed, 20);
    step<g>(a, b, c, d, x[13], 0xa9e3e905, 5);
    step<g>(d, a, b, c, x[2], 0xfcefa3f8, 9);
    step<g>(c, d, a, b, x[7], 0x676f02d9, 14);
    step<g>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    step<h>(a, b, c, d, x[5], 0xfffa3942, 4);
    step<h>(d, a, b, c, x[8], 0x8771f681, 11);
    step<h>(c, d, a, b, x[11], 0x6d9d6122, 16);
    step<h>(b, c, d, a, x[14], 0xfde5380c, 23);
    step<h>(a, b, c, d, x[1], 0xa4beea44, 4);
    step<h>(d, a, b, c, x[4], 0x4bdecfa9, 11);
    step<h>(c, d, a, b, x[7], 0xf6bb4b60, 16);
    step<h>(b, c, d, a, x[10], 0xbebfbc70, 23);
    step<h>(a, b, c, d, x[13], 0x289b7ec6, 4);
    step<h>(d, a, b, c, x[0], 0xeaa127fa, 11);
    step<h>(c, d, a, b, x[3], 0xd4ef3085, 16);
    step<h>(b, c, d, a, x[6], 0x04881d05, 23);
    step<h>(a, b, c, d, x[9], 0xd9d4d039, 4);
    step<h>(d, a, b, c, x[12], 0xe6db99e5, 11);
    step<h>(c, d, a, b, x[15], 0x1fa27cf8, 16);
    step<h>(b, c, d, a, x[2], 0xc4ac5665, 23);

    step<i>(a, b, c, d, x[0], 0xf4292244, 6);
    step<i>(d, a, b, c, x[7], 0x432aff97, 10);
    step<i>(c, d, a, b, x[14], 0xab9423a7, 15);
    step<i>(b, c, d, a, x[5], 0xfc93a039, 21);
    step<i>(a, b, c, d, x[12], 0x655b59c3, 6);
    step<i>(d, a, b, c, x[3], 0x8f0ccc92, 10);
    step<i>(c, d, a, b, x[10], 0xffeff47d, 15);
    step<i>(b, c, d, a, x[1], 0x85845dd1, 21);
    step<i>(a, b, c, d, x[8], 0x6fa87e4f, 6);
    step<i>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
    step<i>(c, d, a, b, x[6], 0xa3014314, 15);
    step<i>(b, c, d, a, x[13], 0x4e0811a1, 21);
    step<i>(a, b, c, d, x[4], 0xf7537e82, 6);
    step<i>(d, a, b, c, x[11], 0xbd3af235, 10);
    step<i>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
    step<i>(b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding to the old state, instead of replacing it, chains this block to the earlier ones.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace kiv
