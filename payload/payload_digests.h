#pragma once
// The digest of every payload blob, computed by the build from the files it embeds.

namespace kiv {

struct BlobDigest {
    unsigned id;
    const char* digest;
};

extern const BlobDigest payloadDigests[];
extern const unsigned payloadDigestCount;

// The digest text blob `id` must have once written out, or null for a blob not in the payload.
inline const char* expectedBlobDigest(unsigned id) {
    for (unsigned n = 0; n < payloadDigestCount; ++n) {
        if (payloadDigests[n].id == id) return payloadDigests[n].digest;
    }
    return nullptr;
}

}  // namespace kiv
