// Round trips through the delta tool that the updater carries: each pair's patch, written by the
// encoder, is decoded by the tool (a Windows program, run under Wine) against the source with
// the command line the updater uses, and must give the target byte for byte. Across the table
// the patches use every kind of instruction and every address mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "encoder.h"

namespace kiv::vcdiff {
namespace {

namespace fs = std::filesystem;

// Deterministic bytes that repeat nowhere.
Bytes noise(size_t size, uint32_t seed) {
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

Bytes slice(const Bytes& from, size_t at, size_t size) { return Bytes(from.begin() + at, from.begin() + at + size); }

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A rebuilt library in small: the old bytes with a few bytes changed every `every` bytes, as
// code whose addresses moved.
Bytes edited(Bytes bytes, size_t every, uint32_t seed) {
    Bytes changes = noise(bytes.size() / every + 1, seed);
    for (size_t i = every / 2, n = 0; i < bytes.size(); i += every, ++n) bytes[i] ^= changes[n] | 1;
    return bytes;
}

// The same few blocks of the source again and again, out of order, each with two bytes changed
// differently, so that the target does not repeat itself: an address comes back after more
// than four other copies, from the same cache.
Bytes reusedBlocks(const Bytes& source) {
    Bytes out;
    for (int i = 0; i < 60; ++i) {
        size_t block = (i * 7) % 12;
        Bytes b = slice(source, 4096 + block * 3000, 40);
        b[20] ^= static_cast<uint8_t>(i + 1);
        b[39] ^= static_cast<uint8_t>(i + 1);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Pieces from four places of the source in turn, each a little past its last: every near slot
// holds the address that its next copy is closest to.
Bytes interleaved(const Bytes& source) {
    Bytes out;
    for (size_t piece = 0; piece < 40; ++piece)
        for (size_t place = 0; place < 4; ++place) {
            Bytes b = slice(source, place * 9000 + piece * 15, 12);
            out.insert(out.end(), b.begin(), b.end());
        }
    return out;
}

// A long copy, then four bytes from elsewhere and a byte of the target's own, again and again:
// the copy of four and the add of one share an opcode.
Bytes shortCopies(const Bytes& source) {
    Bytes out;
    Bytes own = noise(50, 18);
    for (size_t i = 0; i < 50; ++i) {
        Bytes b = joined({slice(source, 100 + i * 50, 30), slice(source, 20000 + i * 9, 4), Bytes{own[i]}});
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

struct Pair {
    std::string name;
    Bytes source, target;
};

std::vector<Pair> pairs() {
    Bytes small = noise(5000, 1);
    Bytes medium = noise(40000, 16);
    Bytes large = noise(3u << 20, 2);  // addresses of four bytes
    Bytes pattern = noise(100, 3);
    Bytes repeated;
    for (int i = 0; i < 50; ++i) repeated.insert(repeated.end(), pattern.begin(), pattern.end());
    return {
        {"empty target", small, {}},
        {"one byte", small, {small[17]}},
        {"one byte source", {42}, joined({Bytes{42}, noise(30, 4)})},
        {"runs", small, joined({Bytes(1000, 'x'), slice(small, 0, 300), Bytes(4, 0), noise(3, 5), Bytes(200000, 0)})},
        {"target copying from itself", small, joined({noise(20, 6), repeated, slice(small, 100, 50), repeated})},
        {"source larger than target", large,
         joined({slice(large, 3000000, 700), slice(large, 5, 900), slice(large, 1500000, 64), noise(17, 7),
                 slice(large, (3u << 20) - 500, 500)})},
        {"rebuilt code", small, edited(small, 23, 8)},
        {"blocks used again", medium, reusedBlocks(medium)},
        {"four places in turn", medium, interleaved(medium)},
        {"a byte changed in every five", small, edited(small, 5, 17)},
        {"short copies between long ones", medium, shortCopies(medium)},
        {"adds at the size bounds", small,
         joined({noise(17, 9), slice(small, 0, 30), noise(18, 10), slice(small, 60, 30), noise(127, 11),
                 slice(small, 200, 40), noise(128, 12), slice(small, 400, 19), noise(1, 13), slice(small, 800, 18),
                 noise(2, 14), slice(small, 900, 4)})},
        {"target unlike the source", small, noise(70000, 15)},
    };
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class RoundTrip : public testing::Test {
protected:
    void SetUp() override {
        const char* tool = std::getenv("KIV_DELTA_TOOL");
        ASSERT_NE(tool, nullptr) << "KIV_DELTA_TOOL names the delta tool to decode with";
        tool_ = tool;
        const char* work = std::getenv("KIV_ENCODER_WORK");
        work_ = work ? fs::path(work) : fs::temp_directory_path() / "vcdiff_round_trip";
        fs::remove_all(work_);
        fs::create_directories(work_);
    }

    // The tool's exit code, decoding patch against source into decoded in the work folder, by
    // the relative names the updater uses too.
    int decode(const Bytes& source, const Bytes& patch) {
        writeFile(work_ / "source.bin", source);
        writeFile(work_ / "patch.vcdiff", patch);
        fs::remove(work_ / "decoded.bin");
        std::string command = "cd " + shellQuoted(work_.string()) + " && wine " + shellQuoted(tool_) +
                              " -d -f -s source.bin patch.vcdiff decoded.bin </dev/null >output.txt 2>&1";
        return std::system(command.c_str());
    }

    // The tool's own patch from source to target, at its best settings and in the form the
    // build makes (one window of the whole target, no secondary compression); empty if it failed.
    Bytes toolsPatch(const Bytes& source, const Bytes& target) {
        writeFile(work_ / "source.bin", source);
        writeFile(work_ / "target.bin", target);
        fs::remove(work_ / "tool.vcdiff");
        std::string command = "cd " + shellQuoted(work_.string()) + " && wine " + shellQuoted(tool_) +
                              " -e -9 -S none -W 16777216 -f -s source.bin target.bin tool.vcdiff"
                              " </dev/null >output.txt 2>&1";
        if (std::system(command.c_str()) != 0) return {};
        return readFile(work_ / "tool.vcdiff");
    }

    std::string tool_;
    fs::path work_;
};

TEST_F(RoundTrip, TheToolDecodesEveryPairToItsTarget) {
    std::array<uint32_t, 256> used{};
    for (const Pair& pair : pairs()) {
        SCOPED_TRACE(pair.name);
        Patch patch = encode(pair.source, pair.target, "decoded.bin//source.bin/");
        ASSERT_EQ(patch.error, "");
        ASSERT_EQ(decode(pair.source, patch.bytes), 0) << readFile(work_ / "output.txt").data();
        EXPECT_TRUE(readFile(work_ / "decoded.bin") == pair.target);
        for (int op = 0; op < 256; ++op) used[op] += patch.opcodes[op];
    }
    // What the table is for: each kind of instruction and each address mode, in some patch.
    auto count = [&](std::function<bool(int)> which) {
        uint32_t n = 0;
        for (int op = 0; op < 256; ++op) n += which(op) ? used[op] : 0;
        return n;
    };
    EXPECT_GT(used[0], 0u) << "run";
    EXPECT_GT(count([](int op) { return op >= 1 && op <= 18; }), 0u) << "add";
    EXPECT_GT(used[addOpcode(0)], 0u) << "add with its size after the opcode";
    EXPECT_GT(count([](int op) { return op >= 163 && op <= 246; }), 0u) << "add and copy";
    EXPECT_GT(count([](int op) { return op >= 247; }), 0u) << "copy and add";
    for (int mode = 0; mode < kModes; ++mode) {
        uint32_t n = count([&](int op) {
            if (op >= 19 && op <= 162) return (op - 19) / 16 == mode;
            if (op >= 163 && op <= 234) return (op - 163) / 12 == mode;
            if (op >= 235 && op <= 246) return kFirstSameMode + (op - 235) / 4 == mode;
            return op >= 247 && op - 247 == mode;
        });
        EXPECT_GT(n, 0u) << "copies in mode " << mode;
    }
}

// Data with nothing worth copying: the random bytes of the target repeat only by chance, four
// bytes here and there, and a copy of those costs more than the bytes it saves. Our patch is
// never larger than the tool's own at its best settings, nor than the target as one add. (Where
// no copy reads the source, the tool's window has no source segment, which the build's form
// requires; ours then has one of a single byte.)
TEST_F(RoundTrip, NoLargerThanTheToolsOwnWhereNothingIsWorthCopying) {
    Bytes source = noise(256u << 10, 21);
    Bytes inserted = source;
    for (uint32_t piece = 0; piece < 8; ++piece)
        inserted.insert(inserted.begin() + piece * 30000 + 1000, 300 + piece * 400, static_cast<uint8_t>(0));
    Bytes pieces = noise(inserted.size(), 24);
    for (size_t i = 0; i < inserted.size(); ++i) inserted[i] = inserted[i] ? inserted[i] : pieces[i];
    const Pair cases[] = {
        {"target unrelated to the source", source, noise(256u << 10, 22)},
        {"random bytes appended", source, joined({source, noise(256u << 10, 23)})},
        {"random bytes inserted", source, inserted},
    };
    const std::string header = "target.bin//source.bin/";
    for (const Pair& pair : cases) {
        SCOPED_TRACE(pair.name);
        Patch patch = encode(pair.source, pair.target, header);
        ASSERT_EQ(patch.error, "");
        ASSERT_EQ(decode(pair.source, patch.bytes), 0) << readFile(work_ / "output.txt").data();
        EXPECT_TRUE(readFile(work_ / "decoded.bin") == pair.target);

        Bytes tools = toolsPatch(pair.source, pair.target);
        ASSERT_FALSE(tools.empty()) << readFile(work_ / "output.txt").data();
        EXPECT_LE(patch.bytes.size(), tools.size());

        // The target as one add: the file header, the window's header and its three sections'
        // lengths, the checksum, the add's opcode and size, and the target's bytes.
        size_t n = pair.target.size();
        size_t delta = 3 * integerSize(n) + 1 + 1 + 1 + 4 + 1 + n;
        size_t oneAdd = 4 + 1 + integerSize(header.size()) + header.size() + 1 + integerSize(pair.source.size()) + 1 +
                        integerSize(delta) + delta;
        EXPECT_LE(patch.bytes.size(), oneAdd);
    }
}

// A patch with one address byte off decodes to something else or not at all: the comparison
// above can fail.
TEST_F(RoundTrip, ADamagedPatchDoesNotGiveTheTarget) {
    Bytes source = noise(5000, 1);
    Bytes target = edited(source, 23, 8);
    Patch patch = encode(source, target, "decoded.bin//source.bin/");
    ASSERT_EQ(patch.error, "");
    patch.bytes[patch.bytes.size() - 3] ^= 0x01;
    int code = decode(source, patch.bytes);
    EXPECT_TRUE(code != 0 || readFile(work_ / "decoded.bin") != target);
}

}  // namespace
}  // namespace kiv::vcdiff
