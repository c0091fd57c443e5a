/*
 * Compares MD5 digests with known hex texts, for messages in memory and for files on disk. In
 * memory a context passes through init, update and finish, and toHex makes the text; digestOf
 * wraps that sequence. The file tests write into a scratch folder and expect the same text from
 * fileDigest, or "-1" when the file cannot be read.
 */
#include "digest/file_digest.h"
#include "digest/md5.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "md5_vectors.h"
#include "test_files.h"
#include "util/unique_handle.h"

namespace kiv {
namespace {

// Each piece is clamped to what is left, and the remainder goes in one last update. Pieces {63, 1,
// 0, 64} on 100 bytes feed 63, 1, 0, 36 and finally 0, so empty updates must not disturb the
// digest.
std::string digestOf(const std::string& message, const std::vector<std::uint32_t>& pieces = {}) {
    Md5 md5;
    Md5Context context;
    md5.init(context);
    std::size_t at = 0;
    for (std::uint32_t piece : pieces) {
        const std::uint32_t length = std::uint32_t(std::min<std::size_t>(piece, message.size() - at));
        md5.update(context, message.data() + at, length);
        at += length;
    }
    md5.update(context, message.data() + at, std::uint32_t(message.size() - at));
    std::uint8_t digest[16];
    md5.finish(digest, context);
    return Md5Hasher::toHex(digest);
}

std::string messageOf(const Md5Vector& v) {
    std::string message;
    while (message.size() < v.length) message += v.pattern;
    // Whole patterns can overshoot: 3 characters repeated for a length of 7 grow to 9 and are cut
    // back here.
    message.resize(v.length);
    return message;
}

// The test suite of RFC 1321, appendix A.5.
const struct {
    const char* message;
    const char* digest;
} rfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, GivesTheDigestsOfRfc1321) {
    for (const auto& c : rfcSuite) EXPECT_EQ(digestOf(c.message), c.digest) << c.message;
}

TEST(Md5, GivesStandardDigestsAroundThePaddingBoundaries) {
    for (const Md5Vector& v : md5Vectors) EXPECT_EQ(digestOf(messageOf(v)), v.digest) << v.length;
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
    const std::vector<std::vector<std::uint32_t>> splits = {
        {0, 0, 1}, {1, 1, 1, 1}, {63, 1, 0, 64}, {64, 64, 0}, {55, 9, 119}, {7, 13, 29, 1000}, {4095, 1},
    };
    for (const Md5Vector& v : md5Vectors) {
        const std::string message = messageOf(v);
        for (const auto& split : splits) EXPECT_EQ(digestOf(message, split), v.digest) << v.length;
    }
}

TEST(Md5, FinishLeavesOnlyZeroBytesInTheContext) {
    Md5 md5;
    Md5Context context;
    // Filled with nonzero bytes before init, so zeros found after finish cannot be left over from
    // memory that was already clear.
    std::memset(&context, 0xA5, sizeof context);
    md5.init(context);
    md5.update(context, "partial block", 13);
    std::uint8_t digest[16];
    md5.finish(digest, context);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&context);
    for (std::size_t n = 0; n < sizeof context; ++n) ASSERT_EQ(bytes[n], 0) << "byte " << n;
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
    Md5 md5;
    Md5Context context;
    md5.init(context);
    // Set after init, which would overwrite it. The 128 bytes add 0x400 bits: 0xFFFFFE00 + 0x400 =
    // 0x100000200, which leaves 0x200 in the low word and carries 1 into the high one.
    context.bitCount[0] = 0xFFFFFE00u;  // 64 bytes short of 2^32 bits: a block boundary
    const std::string block(128, 'k');
    md5.update(context, block.data(), 128);
    EXPECT_EQ(context.bitCount[0], 0x00000200u);
    EXPECT_EQ(context.bitCount[1], 1u);
}

TEST(Md5, TextIsThirtyTwoLowerCaseHexDigits) {
    // Values below 0x10 need their leading zero, and those from 0x80 up would show a sign
    // extension.
    const std::uint8_t digest[16] = {0x00, 0x01, 0x0a, 0x10, 0x7f, 0x80, 0xab, 0xcd,
                                     0xef, 0xf0, 0xfe, 0xff, 0x09, 0x90, 0x5a, 0xa5};
    EXPECT_EQ(Md5Hasher::toHex(digest), "00010a107f80abcdeff0feff09905aa5");
}

class FileDigestTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch;
};

TEST_F(FileDigestTest, DigestsWholeFilesOfAnyLength) {
    ASSERT_TRUE(test::writeFile(scratch / L"empty", ""));
    EXPECT_EQ(fileDigest(scratch / L"empty"), "d41d8cd98f00b204e9800998ecf8427e");
    for (const Md5Vector& v : md5Vectors) {
        ASSERT_TRUE(test::writeFile(scratch / L"message", messageOf(v)));
        EXPECT_EQ(fileDigest(scratch / L"message"), v.digest) << v.length;
    }
}

TEST_F(FileDigestTest, LargeFileMatchesTheDigestFedAtOnce) {
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    std::uint32_t x = 12345;
    // Unsigned arithmetic wraps, so the fixed seed gives the same bytes on every run. The top byte
    // is taken because the low bits of such a generator repeat quickly.
    for (char& b : bytes) b = char((x = x * 1103515245u + 12345u) >> 24);
    ASSERT_TRUE(test::writeFile(scratch / L"library.dll", bytes));
    EXPECT_EQ(fileDigest(scratch / L"library.dll"), digestOf(bytes));
}

TEST_F(FileDigestTest, UnreadableFilesGiveMinusOne) {
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"folder").c_str(), nullptr));
    EXPECT_EQ(fileDigest(scratch / L"missing"), "-1");
    EXPECT_EQ(fileDigest(scratch / L"folder"), "-1");
    EXPECT_EQ(fileDigest(L""), "-1");
}

TEST_F(FileDigestTest, FileHeldWithoutReadSharingGivesMinusOneAndWithSharingIsRead) {
    const std::wstring path = scratch / L"held.dll";
    ASSERT_TRUE(test::writeFile(path, "abc"));
    {
        // Share mode 0 refuses every other open until the handle closes at the end of this block;
        // the writer below could not open the file before that.
        UniqueFile exclusive(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(exclusive);
        EXPECT_EQ(fileDigest(path), "-1");
    }
    {
        // A reader gets in here only if its own share mode allows writing, since this handle
        // already has write access.
        UniqueFile writer(
            ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        EXPECT_EQ(fileDigest(path), "900150983cd24fb0d6963f7d28e17f72");
    }
}

}  // namespace
}  // namespace kiv
