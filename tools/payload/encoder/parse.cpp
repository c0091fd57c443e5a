#include "parse.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <optional>

#include "suffix_array.h"

namespace kiv::vcdiff {

namespace {

// The shortest copy worth its opcode and address; the code table's copy sizes start here.
constexpr uint32_t kShortestCopy = 4;
// A match at least this long is taken at once, without weighing the positions it covers: the
// parse would find nothing cheaper there, and skipping them bounds its time.
constexpr uint32_t kLongMatch = 128;
// How many ranks on either side of a position's own the parse looks at for other addresses.
constexpr uint32_t kNearbyRanks = 32;
// How many of a path's last copies the parse looks through for the same cache's entries.
constexpr uint32_t kSameLookBack = 1024;
// How many of the latest addresses settled in each entry of the same cache, on any path, the
// parse keeps: the addresses it looks for on a path (four find all but 0.01% of the bytes that
// looking for every address saves).
constexpr size_t kSameWays = 4;
constexpr uint32_t kUnreached = std::numeric_limits<uint32_t>::max();
// The parse keeps one candidate for each number of address bytes, 1 to 5 (0 stays unused).
constexpr int kAddressCosts = 6;

uint32_t copySizeCost(uint32_t size) { return size >= 4 && size <= 18 ? 0 : integerSize(size); }

// The suffix array of the joined text (source, then target) with what the parse asks of it:
// for a target position, earlier positions whose suffixes share a long prefix with its own.
class MatchIndex {
public:
    MatchIndex(const Bytes& text, uint32_t sourceSize)
        : sourceSize_(sourceSize), sa_(suffixArray(text.data(), static_cast<int32_t>(text.size()))) {
        uint32_t targetSize = static_cast<uint32_t>(text.size()) - sourceSize;
        rank_.assign(targetSize, 0);
        for (uint32_t r = 0; r < sa_.size(); ++r)
            if (static_cast<uint32_t>(sa_[r]) >= sourceSize) rank_[sa_[r] - sourceSize] = r;
        computeLcp(text);
        computeEarlierNeighbours(targetSize);
    }

    // The nearest ranks on either side whose positions come earlier than this target position's:
    // the longest match with anything before it is with one of them.
    int32_t above(uint32_t k) const { return above_[k]; }
    int32_t below(uint32_t k) const { return below_[k]; }

    // Calls found(position, length) for the earlier positions among the `reach` ranks on either
    // side of target position k's whose common prefix with it is at least `shortest` bytes.
    template <typename Found>
    void nearby(uint32_t k, uint32_t reach, uint32_t shortest, Found found) const {
        uint32_t position = sourceSize_ + k;
        uint32_t r = rank_[k];
        uint32_t common = std::numeric_limits<uint32_t>::max();
        for (uint32_t step = 1; step <= reach && r >= step; ++step) {
            common = std::min(common, lcp_[r - step + 1]);
            if (common < shortest) break;
            uint32_t other = static_cast<uint32_t>(sa_[r - step]);
            if (other < position) found(other, common);
        }
        common = std::numeric_limits<uint32_t>::max();
        for (uint32_t step = 1; step <= reach && r + step < sa_.size(); ++step) {
            common = std::min(common, lcp_[r + step]);
            if (common < shortest) break;
            uint32_t other = static_cast<uint32_t>(sa_[r + step]);
            if (other < position) found(other, common);
        }
    }

private:
    // lcp_[r]: the common prefix of the suffixes at ranks r - 1 and r, by the permuted-LCP method
    // (each position's value at most one less than its predecessor's).
    void computeLcp(const Bytes& text) {
        uint32_t n = static_cast<uint32_t>(text.size());
        std::vector<uint32_t> previous(n);
        previous[sa_[0]] = n;  // none
        for (uint32_t r = 1; r < n; ++r) previous[sa_[r]] = sa_[r - 1];
        uint32_t common = 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t j = previous[i];
            if (j == n) {
                previous[i] = 0;
                common = 0;
                continue;
            }
            while (i + common < n && j + common < n && text[i + common] == text[j + common]) ++common;
            previous[i] = common;
            common = common > 0 ? common - 1 : 0;
        }
        lcp_.assign(n, 0);
        for (uint32_t r = 0; r < n; ++r) lcp_[r] = previous[sa_[r]];
    }

    // A stack of ranks whose positions grow, swept over the ranks in each direction.
    void computeEarlierNeighbours(uint32_t targetSize) {
        above_.assign(targetSize, -1);
        below_.assign(targetSize, -1);
        std::vector<int32_t> stack;
        auto visit = [&](int32_t position, std::vector<int32_t>& out) {
            while (!stack.empty() && stack.back() > position) stack.pop_back();
            if (static_cast<uint32_t>(position) >= sourceSize_ && !stack.empty())
                out[position - sourceSize_] = stack.back();
            stack.push_back(position);
        };
        for (size_t r = 0; r < sa_.size(); ++r) visit(sa_[r], above_);
        stack.clear();
        for (size_t r = sa_.size(); r-- > 0;) visit(sa_[r], below_);
    }

    uint32_t sourceSize_;
    std::vector<int32_t> sa_;
    std::vector<uint32_t> rank_, lcp_;
    std::vector<int32_t> above_, below_;
};

// The caches as the decoder holds them at a position on one path, and the displacements
// (address less the joined-text position written) of that path's last two copies.
struct PathState {
    std::array<uint32_t, kNearSlots> near{};
    std::array<int32_t, 2> displacement{};
    uint8_t nextSlot = 0;
    uint8_t displacements = 0;
};

PathState afterCopy(PathState state, uint32_t address, uint32_t here) {
    state.near[state.nextSlot] = address;
    state.nextSlot = (state.nextSlot + 1) % kNearSlots;
    int32_t d = static_cast<int32_t>(address) - static_cast<int32_t>(here);
    if (state.displacements == 0 || state.displacement[0] != d) {
        state.displacement[1] = state.displacement[0];
        state.displacement[0] = d;
        state.displacements = std::min<uint8_t>(state.displacements + 1, 2);
    }
    return state;
}

struct Candidate {
    uint32_t address;
    uint32_t length;
    uint32_t addressCost;         // in its cheapest mode
    uint32_t addressCostPairing;  // in the cheapest mode that pairs with sizes 5 and 6
};

enum class Arrival : uint8_t { Copy, CopyThenAdd, Run };

class Parser {
public:
    Parser(const Bytes& source, const Bytes& target)
        : sourceSize_(static_cast<uint32_t>(source.size())), targetSize_(static_cast<uint32_t>(target.size())) {
        text_.reserve(source.size() + target.size());
        text_.insert(text_.end(), source.begin(), source.end());
        text_.insert(text_.end(), target.begin(), target.end());
        size_t positions = static_cast<size_t>(targetSize_) + 1;
        cost_.assign(positions, kUnreached);
        arrivalCost_.assign(positions, kUnreached);
        arrivalFrom_.assign(positions, 0);
        arrivalAddress_.assign(positions, 0);
        arrivalKind_.assign(positions, Arrival::Copy);
        addSize_.assign(positions, 0);
        byAdd_.assign(positions, false);
        state_.resize(positions);
        for (std::array<uint32_t, kSameWays>& recent : same_) recent.fill(0);
    }

    std::vector<Instruction> run(const Progress& progress) {
        index_.emplace(text_, sourceSize_);
        uint32_t next = 0;
        uint32_t reported = 0;
        for (uint32_t k = 0; k <= targetSize_; ++k) {
            if (k < next) continue;  // inside a long match taken as a whole
            settle(k);
            if (k == targetSize_) break;
            next = relaxCopies(k);
            if (progress && k - reported >= (1u << 20)) {
                progress(k);
                reported = k;
            }
        }
        return path();
    }

private:
    uint32_t here(uint32_t k) const { return sourceSize_ + k; }

    void settle(uint32_t k) {
        if (k == 0) {
            cost_[0] = 0;
            return;
        }
        // On a tie the add wins: a short add pairs with the copy after it.
        auto [addCost, addStart] = cheapestAdd(k);
        if (addCost <= arrivalCost_[k]) {
            cost_[k] = addCost;
            byAdd_[k] = true;
            addSize_[k] = k - addStart;
            state_[k] = state_[addStart];
            return;
        }
        cost_[k] = arrivalCost_[k];
        uint32_t from = arrivalFrom_[k];
        if (arrivalKind_[k] == Arrival::Run) {
            state_[k] = state_[from];
        } else {
            uint32_t address = arrivalAddress_[k];
            state_[k] = afterCopy(state_[from], address, here(from));
            std::array<uint32_t, kSameWays>& recent = same_[address % kSameEntries];
            if (std::find(recent.begin(), recent.end(), address) == recent.end()) {
                std::copy_backward(recent.begin(), recent.end() - 1, recent.end());
                recent[0] = address;
            }
        }
    }

    // The cheapest add that ends at k, as (cost, start): over every reached start, the start's
    // cost, the opcode, the bytes and the size field, whose bytes depend on the add's length. For
    // each length of size field the cheapest start is the front of a queue of the starts whose
    // add would have that field, kept by growing start and growing cost less start.
    std::pair<uint32_t, uint32_t> cheapestAdd(uint32_t k) {
        std::pair<uint32_t, uint32_t> best{kUnreached, 0};
        for (AddStarts& starts : addStarts_) {
            if (k < starts.shortest) continue;
            for (; starts.pushed + starts.shortest <= k; ++starts.pushed) {
                uint32_t s = starts.pushed;
                if (cost_[s] == kUnreached) continue;
                // A later start as cheap replaces an earlier one: its caches hold the latest copies.
                while (!starts.queue.empty() && key(starts.queue.back()) >= key(s)) starts.queue.pop_back();
                starts.queue.push_back(s);
            }
            while (!starts.queue.empty() && k - starts.queue.front() > starts.longest) starts.queue.pop_front();
            if (starts.queue.empty()) continue;
            uint32_t s = starts.queue.front();
            uint32_t cost = cost_[s] + 1 + (k - s) + starts.sizeBytes;
            if (cost < best.first || (cost == best.first && s > best.second)) best = {cost, s};
        }
        return best;
    }

    int64_t key(uint32_t s) const { return static_cast<int64_t>(cost_[s]) - s; }

    uint32_t matchLength(uint32_t address, uint32_t position, uint32_t limit) const {
        if (address < sourceSize_) limit = std::min(limit, sourceSize_ - address);
        const uint8_t* a = text_.data() + address;
        const uint8_t* b = text_.data() + position;
        uint32_t length = 0;
        while (length < limit && a[length] == b[length]) ++length;
        return length;
    }

    uint32_t addressCost(const PathState& state, uint32_t address, uint32_t k, int modes) const {
        uint32_t best = integerSize(address);
        best = std::min<uint32_t>(best, integerSize(here(k) - address));
        for (int slot = 0; slot < kNearSlots && slot < modes - kFirstNearMode; ++slot)
            if (address >= state.near[slot]) best = std::min<uint32_t>(best, integerSize(address - state.near[slot]));
        // Only an address among the latest few settled in its entry on any path is looked for on
        // this path: looking for every address would take thirty times as long.
        if (modes > kFirstSameMode && best > 1) {
            const std::array<uint32_t, kSameWays>& recent = same_[address % kSameEntries];
            if (std::find(recent.begin(), recent.end(), address) != recent.end() && sameHolds(k, address)) best = 1;
        }
        return best;
    }

    // Whether the same cache on the path to k holds address: the path's latest copy whose
    // address falls in the same entry. Looked for among the path's last copies only; beyond them
    // the answer is no, which at worst leaves a cheaper address unused.
    bool sameHolds(uint32_t k, uint32_t address) const {
        uint32_t entry = address % kSameEntries;
        for (uint32_t copies = 0; k > 0 && copies < kSameLookBack;) {
            if (byAdd_[k]) {
                k -= addSize_[k];
                continue;
            }
            if (arrivalKind_[k] != Arrival::Run) {
                uint32_t earlier = arrivalAddress_[k];
                if (earlier % kSameEntries == entry) return earlier == address;
                ++copies;
            }
            k = arrivalFrom_[k];
        }
        return k == 0 && address == 0;  // the caches start with every entry 0
    }

    // The matches at k worth weighing: the continuations of the path's last copies, the earlier
    // suffixes nearest to k's in the suffix array and more around it. Of those, only the longest
    // of each address cost counts, and only where it is longer than every cheaper one: out holds
    // them by address cost, cheapest first.
    int candidates(uint32_t k, Candidate* out) const {
        const PathState& state = state_[k];
        uint32_t position = here(k);
        uint32_t limit = targetSize_ - k;
        Candidate best[kAddressCosts];
        for (Candidate& c : best) c.length = 0;
        auto offer = [&](uint32_t address, uint32_t length) {
            if (address < sourceSize_) length = std::min(length, sourceSize_ - address);
            if (length < kShortestCopy) return;
            uint32_t cost = addressCost(state, address, k, kModes);
            Candidate& slot = best[cost];
            if (length > slot.length)
                slot = Candidate{address, length, cost, addressCost(state, address, k, kFirstSameMode)};
        };
        for (int i = 0; i < state.displacements; ++i) {
            int64_t address = static_cast<int64_t>(position) + state.displacement[i];
            if (address >= 0 && address < position)
                offer(static_cast<uint32_t>(address), matchLength(static_cast<uint32_t>(address), position, limit));
        }
        for (int32_t neighbour : {index_->above(k), index_->below(k)})
            if (neighbour >= 0) offer(static_cast<uint32_t>(neighbour), matchLength(neighbour, position, limit));
        index_->nearby(k, kNearbyRanks, kShortestCopy, offer);
        int found = 0;
        uint32_t longest = 0;
        for (const Candidate& c : best)
            if (c.length > longest) {
                out[found++] = c;
                longest = c.length;
            }
        return found;
    }

    void relax(uint32_t to, uint32_t cost, uint32_t from, uint32_t address, Arrival kind) {
        if (cost < arrivalCost_[to]) {
            arrivalCost_[to] = cost;
            arrivalFrom_[to] = from;
            arrivalAddress_[to] = address;
            arrivalKind_[to] = kind;
        }
    }

    uint32_t runLength(uint32_t k) const {
        const uint8_t* p = text_.data() + here(k);
        uint32_t limit = targetSize_ - k, length = 1;
        while (length < limit && p[length] == p[0]) ++length;
        return length;
    }

    // Offers every copy from k to the positions it reaches; returns the next position to weigh
    // (past a long match taken whole, else k + 1).
    uint32_t relaxCopies(uint32_t k) {
        uint32_t base = cost_[k];
        if (base == kUnreached) return k + 1;
        Candidate found[kAddressCosts];
        int count = candidates(k, found);
        uint32_t run = runLength(k);
        if (run >= kShortestCopy) relax(k + run, base + 2 + integerSize(run), k, 0, Arrival::Run);
        if (count == 0) return run >= kLongMatch ? k + run : k + 1;

        const Candidate* longest = &found[count - 1];
        if (longest->length >= kLongMatch || run >= kLongMatch) {
            if (run > longest->length) return k + run;
            relax(k + longest->length, base + 1 + copySizeCost(longest->length) + longest->addressCost, k,
                  longest->address, Arrival::Copy);
            return k + longest->length;
        }

        // Each length goes to the cheapest candidate that reaches it.
        bool afterShortAdd = byAdd_[k] && addSize_[k] <= 4;
        uint32_t covered = kShortestCopy - 1;
        for (int i = 0; i < count; ++i) {
            const Candidate& c = found[i];
            for (uint32_t length = covered + 1; length <= c.length; ++length) {
                uint32_t cost = base + 1 + copySizeCost(length) + c.addressCost;
                if (afterShortAdd && length <= 6) {
                    // The add's opcode holds this copy too.
                    uint32_t paired = length == 4 ? base + c.addressCost : base + c.addressCostPairing;
                    cost = std::min(cost, paired);
                }
                relax(k + length, cost, k, c.address, Arrival::Copy);
            }
            covered = std::max(covered, c.length);
        }
        if (k + kShortestCopy + 1 <= targetSize_)
            relax(k + kShortestCopy + 1, base + 2 + found[0].addressCost, k, found[0].address, Arrival::CopyThenAdd);
        return k + 1;
    }

    std::vector<Instruction> path() const {
        std::vector<Instruction> reversed;
        uint32_t k = targetSize_;
        while (k > 0) {
            if (byAdd_[k]) {
                uint32_t size = addSize_[k];
                reversed.push_back({Instruction::Add, size, k - size});
                k -= size;
                continue;
            }
            uint32_t from = arrivalFrom_[k];
            switch (arrivalKind_[k]) {
                case Arrival::Run: reversed.push_back({Instruction::Run, k - from, from}); break;
                case Arrival::CopyThenAdd:
                    reversed.push_back({Instruction::Add, 1, k - 1});
                    reversed.push_back({Instruction::Copy, k - 1 - from, arrivalAddress_[k]});
                    break;
                case Arrival::Copy: reversed.push_back({Instruction::Copy, k - from, arrivalAddress_[k]}); break;
            }
            k = from;
        }
        return std::vector<Instruction>(reversed.rbegin(), reversed.rend());
    }

    uint32_t sourceSize_, targetSize_;
    Bytes text_;
    std::optional<MatchIndex> index_;
    std::vector<uint32_t> cost_, arrivalCost_, arrivalFrom_, arrivalAddress_, addSize_;
    std::vector<Arrival> arrivalKind_;
    std::vector<bool> byAdd_;
    std::vector<PathState> state_;
    // The adds' starts by the bytes of their size field: none up to 17 bytes (the opcode holds
    // the size), then one more for each seven bits of the size.
    struct AddStarts {
        AddStarts(uint32_t shortest, uint32_t longest, uint32_t sizeBytes)
            : shortest(shortest), longest(longest), sizeBytes(sizeBytes) {}
        uint32_t shortest, longest, sizeBytes;
        uint32_t pushed = 0;  // the starts up to here have been offered
        std::deque<uint32_t> queue;
    };
    std::array<AddStarts, 5> addStarts_{AddStarts{1, 17, 0}, AddStarts{18, 127, 1}, AddStarts{128, 16383, 2},
                                        AddStarts{16384, 2097151, 3}, AddStarts{2097152, kUnreached, 4}};
    // The latest addresses settled by copies in each entry of the same cache, on any path, newest
    // first: the candidates for a path's own entry.
    std::array<std::array<uint32_t, kSameWays>, kSameEntries> same_;
};

}  // namespace

std::vector<Instruction> parse(const Bytes& source, const Bytes& target, const Progress& progress) {
    if (target.empty()) return {};
    return Parser(source, target).run(progress);
}

}  // namespace kiv::vcdiff
