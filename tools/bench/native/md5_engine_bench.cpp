// md5_engine_bench: the updater's MD5 engine against OpenSSL's MD5, both built natively with the
// same compiler and flags, each digesting whole buffers of 1 KiB and of 4 MiB (init, one update,
// finish). The two are timed in turns, ours first in one round and OpenSSL first in the next, so
// that a change in the machine's speed falls on both; every round gives one ratio, and the
// median of those ratios is the figure.
//
//   md5_engine_bench ROUNDS OUT.json

#include <openssl/md5.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "digest/md5.h"

namespace {

// The processor time of this thread: a round that the scheduler interrupts is not made longer.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::uint8_t sink = 0;

void ours(const std::vector<std::uint8_t>& buffer, std::uint8_t digest[16]) {
    const kiv::Md5 engine;
    kiv::Md5Context context;
    engine.init(context);
    engine.update(context, buffer.data(), std::uint32_t(buffer.size()));
    engine.finish(digest, context);
}

void openssl(const std::vector<std::uint8_t>& buffer, std::uint8_t digest[16]) {
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, buffer.data(), buffer.size());
    MD5_Final(digest, &context);
}

// Seconds of processor time for `count` digests of the buffer.
template <void (*Digest)(const std::vector<std::uint8_t>&, std::uint8_t*)>
double timeDigests(const std::vector<std::uint8_t>& buffer, long count) {
    std::uint8_t digest[16];
    const double start = threadSeconds();
    for (long n = 0; n < count; ++n) {
        Digest(buffer, digest);
        sink ^= digest[n & 15];
    }
    return threadSeconds() - start;
}

struct SizeResult {
    std::string name;
    std::size_t bytes = 0;
    long digestsPerTurn = 0;
    std::vector<double> oursMBps, opensslMBps, ratios;
};

SizeResult measure(const char* name, std::size_t bytes, int rounds) {
    std::vector<std::uint8_t> buffer(bytes);
    std::uint32_t seed = 0x2545f491;
    for (auto& byte : buffer) {
        seed = seed * 1664525u + 1013904223u;
        byte = std::uint8_t(seed >> 24);
    }

    SizeResult result;
    result.name = name;
    result.bytes = bytes;
    // About 48 MiB per turn: long enough against the clock's grain, short enough for many rounds.
    result.digestsPerTurn = std::max<long>(1, long((48u << 20) / bytes));
    timeDigests<ours>(buffer, result.digestsPerTurn);
    timeDigests<openssl>(buffer, result.digestsPerTurn);

    const double megabytes = double(bytes) * double(result.digestsPerTurn) / 1e6;
    for (int round = 0; round < rounds; ++round) {
        double oursSeconds, opensslSeconds;
        if (round % 2 == 0) {
            oursSeconds = timeDigests<ours>(buffer, result.digestsPerTurn);
            opensslSeconds = timeDigests<openssl>(buffer, result.digestsPerTurn);
        } else {
            opensslSeconds = timeDigests<openssl>(buffer, result.digestsPerTurn);
            oursSeconds = timeDigests<ours>(buffer, result.digestsPerTurn);
        }
        result.oursMBps.push_back(megabytes / oursSeconds);
        result.opensslMBps.push_back(megabytes / opensslSeconds);
        result.ratios.push_back(opensslSeconds / oursSeconds);
    }
    return result;
}

std::string hex(const std::uint8_t digest[16]) {
    char text[33];
    for (int n = 0; n < 16; ++n) std::snprintf(text + 2 * n, 3, "%02x", digest[n]);
    return text;
}

// Both engines must agree on every buffer measured, or the comparison means nothing.
bool sameDigests() {
    for (std::size_t bytes : {std::size_t(0), std::size_t(3), std::size_t(1024), std::size_t(4u << 20)}) {
        std::vector<std::uint8_t> buffer(bytes);
        for (std::size_t n = 0; n < bytes; ++n) buffer[n] = std::uint8_t(n * 7 + 1);
        std::uint8_t a[16], b[16];
        ours(buffer, a);
        openssl(buffer, b);
        if (std::memcmp(a, b, 16) != 0) {
            std::fprintf(stderr, "md5_engine_bench: digests differ on %zu bytes: %s %s\n", bytes, hex(a).c_str(),
                         hex(b).c_str());
            return false;
        }
    }
    return true;
}

void writeList(std::FILE* out, const char* key, const std::vector<double>& values) {
    std::fprintf(out, "\"%s\": [", key);
    for (std::size_t n = 0; n < values.size(); ++n) std::fprintf(out, "%s%.4f", n ? ", " : "", values[n]);
    std::fprintf(out, "]");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: md5_engine_bench ROUNDS OUT.json\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    if (rounds < 1 || !sameDigests()) return 1;

    const SizeResult results[] = {measure("1 KiB", 1024, rounds), measure("4 MiB", 4u << 20, rounds)};

    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "{\"sizes\": [\n");
    for (std::size_t n = 0; n < 2; ++n) {
        const SizeResult& r = results[n];
        std::fprintf(out, "  {\"name\": \"%s\", \"bytes\": %zu, \"digests_per_turn\": %ld, ", r.name.c_str(), r.bytes,
                     r.digestsPerTurn);
        writeList(out, "ours_MBps", r.oursMBps);
        std::fprintf(out, ", ");
        writeList(out, "openssl_MBps", r.opensslMBps);
        std::fprintf(out, ", ");
        writeList(out, "ratio", r.ratios);
        std::fprintf(out, "}%s\n", n == 0 ? "," : "");
        std::printf("md5 %s: ours %.0f MB/s, OpenSSL %.0f MB/s, ratio %.3f\n", r.name.c_str(), median(r.oursMBps),
                    median(r.opensslMBps), median(r.ratios));
    }
    std::fprintf(out, "], \"sink\": %d}\n", sink);
    return std::fclose(out) == 0 ? 0 : 1;
}
