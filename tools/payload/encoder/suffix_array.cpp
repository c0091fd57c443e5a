#include "suffix_array.h"

#include <algorithm>

namespace kiv::vcdiff {

namespace {

// Induced sorting over a string whose last symbol is a sentinel, smaller than all the others
// and found nowhere else. Symbols are 0 to alphabet - 1. `sa` has room for `n` entries; the
// recursion keeps its reduced string in sa's upper part.
template <typename Symbol>
class InducedSort {
public:
    InducedSort(const Symbol* s, int32_t* sa, int32_t n, int32_t alphabet)
        : s_(s), sa_(sa), n_(n), alphabet_(alphabet), larger_(n), buckets_(alphabet) {}

    void run() {
        classify();
        placeLmsSuffixes();
        induce();
        int32_t lmsCount = compactLms();
        int32_t names = nameLmsSubstrings(lmsCount);
        sortReduced(lmsCount, names);
        placeSortedLms(lmsCount);
        induce();
    }

private:
    // A suffix is L-type (larger than the one after it) or S-type (smaller).
    void classify() {
        larger_[n_ - 1] = false;
        for (int32_t i = n_ - 2; i >= 0; --i) larger_[i] = s_[i] > s_[i + 1] || (s_[i] == s_[i + 1] && larger_[i + 1]);
    }

    bool isLms(int32_t i) const { return i > 0 && !larger_[i] && larger_[i - 1]; }

    void bucketBounds(bool ends) {
        std::fill(buckets_.begin(), buckets_.end(), 0);
        for (int32_t i = 0; i < n_; ++i) ++buckets_[s_[i]];
        int32_t sum = 0;
        for (int32_t c = 0; c < alphabet_; ++c) {
            sum += buckets_[c];
            buckets_[c] = ends ? sum : sum - buckets_[c];
        }
    }

    void placeLmsSuffixes() {
        bucketBounds(true);
        std::fill(sa_, sa_ + n_, -1);
        for (int32_t i = 1; i < n_; ++i)
            if (isLms(i)) sa_[--buckets_[s_[i]]] = i;
    }

    void induce() {
        bucketBounds(false);
        for (int32_t i = 0; i < n_; ++i) {
            int32_t j = sa_[i] - 1;
            if (sa_[i] > 0 && larger_[j]) sa_[buckets_[s_[j]]++] = j;
        }
        bucketBounds(true);
        for (int32_t i = n_ - 1; i >= 0; --i) {
            int32_t j = sa_[i] - 1;
            if (sa_[i] > 0 && !larger_[j]) sa_[--buckets_[s_[j]]] = j;
        }
    }

    int32_t compactLms() {
        int32_t count = 0;
        for (int32_t i = 0; i < n_; ++i)
            if (isLms(sa_[i])) sa_[count++] = sa_[i];
        return count;
    }

    bool sameLmsSubstring(int32_t a, int32_t b) const {
        for (int32_t d = 0;; ++d) {
            if (s_[a + d] != s_[b + d] || larger_[a + d] != larger_[b + d]) return false;
            if (d > 0 && (isLms(a + d) || isLms(b + d))) return isLms(a + d) && isLms(b + d);
        }
    }

    // Numbers the sorted LMS substrings, equal ones alike, into sa's upper half by position.
    int32_t nameLmsSubstrings(int32_t lmsCount) {
        std::fill(sa_ + lmsCount, sa_ + n_, -1);
        int32_t names = 0, previous = -1;
        for (int32_t i = 0; i < lmsCount; ++i) {
            int32_t position = sa_[i];
            if (previous < 0 || !sameLmsSubstring(position, previous)) {
                ++names;
                previous = position;
            }
            sa_[lmsCount + position / 2] = names - 1;
        }
        for (int32_t i = n_ - 1, j = n_ - 1; i >= lmsCount; --i)
            if (sa_[i] >= 0) sa_[j--] = sa_[i];
        return names;
    }

    void sortReduced(int32_t lmsCount, int32_t names) {
        int32_t* reduced = sa_ + n_ - lmsCount;
        if (names < lmsCount) {
            InducedSort<int32_t>(reduced, sa_, lmsCount, names).run();
        } else {
            for (int32_t i = 0; i < lmsCount; ++i) sa_[reduced[i]] = i;
        }
    }

    void placeSortedLms(int32_t lmsCount) {
        int32_t* reduced = sa_ + n_ - lmsCount;
        for (int32_t i = 1, j = 0; i < n_; ++i)
            if (isLms(i)) reduced[j++] = i;
        for (int32_t i = 0; i < lmsCount; ++i) sa_[i] = reduced[sa_[i]];
        std::fill(sa_ + lmsCount, sa_ + n_, -1);
        bucketBounds(true);
        for (int32_t i = lmsCount - 1; i >= 0; --i) {
            int32_t j = sa_[i];
            sa_[i] = -1;
            sa_[--buckets_[s_[j]]] = j;
        }
    }

    const Symbol* s_;
    int32_t* sa_;
    int32_t n_;
    int32_t alphabet_;
    std::vector<bool> larger_;
    std::vector<int32_t> buckets_;
};

}  // namespace

std::vector<int32_t> suffixArray(const uint8_t* text, int32_t size) {
    // Symbols one above the bytes, so that 0 is left for the sentinel at the end.
    std::vector<uint16_t> symbols(static_cast<size_t>(size) + 1);
    for (int32_t i = 0; i < size; ++i) symbols[i] = static_cast<uint16_t>(text[i] + 1);
    symbols[size] = 0;
    std::vector<int32_t> sa(static_cast<size_t>(size) + 1);
    InducedSort<uint16_t>(symbols.data(), sa.data(), size + 1, 257).run();
    // The sentinel's suffix sorts first.
    sa.erase(sa.begin());
    return sa;
}

}  // namespace kiv::vcdiff
