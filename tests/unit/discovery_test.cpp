#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "digest/file_digest.h"
#include "discovery/install_locator.h"
#include "discovery/install_state.h"
#include "discovery/release_digests.h"
#include "test_files.h"
#include "tests/driver/wine_path.h"
#include "util/unique_handle.h"

namespace kiv {
namespace {

const std::wstring release10 = KIV_TEST_RELEASE_10;
const std::wstring release11 = KIV_TEST_RELEASE_11;

class ClassifyFolderTest : public ::testing::Test {
protected:
    // Puts a copy of a release's libraries into the scratch folder.
    void install(const std::wstring& release) {
        // The copies replace files already there, which lets a test go from one release to the
        // other by calling this twice. A failed ASSERT ends this helper but not the test that
        // called it.
        ASSERT_TRUE(test::copyFile(release + L"\\kiv_lib.dll", scratch / L"kiv_lib.dll"));
        ASSERT_TRUE(test::copyFile(release + L"\\TuvoLib.dll", scratch / L"TuvoLib.dll"));
    }
    test::ScratchFolder scratch;
};

// An update that did not end left its journal: the installation is one to update, whichever
// release the main library is of now, or while it is aside under its kept name; but only a
// folder that holds a library of Kiv's.
TEST_F(ClassifyFolderTest, AnInterruptedUpdateIsOneToUpdate) {
    struct Case {
        const char* what;
        const wchar_t* journal;
        const wchar_t* mainLibraryFrom;  // the release whose kiv_lib.dll is there, or null
        const wchar_t* asideFrom;        // the release whose kiv_lib.dll is there as kiv_lib.dll.kivold
        InstallState expected;
    };
    const std::wstring r10 = release10, r11 = release11;
    const Case cases[] = {
        {"main library of 1.1, journal", L"kiv_update.journal", r11.c_str(), nullptr, InstallState::Version10},
        {"main library of 1.1, committed", L"kiv_update.committed", r11.c_str(), nullptr, InstallState::Version10},
        {"main library aside", L"kiv_update.journal", nullptr, r10.c_str(), InstallState::Version10},
        {"main library of 1.0, journal", L"kiv_update.journal", r10.c_str(), nullptr, InstallState::Version10},
        {"no library at all", L"kiv_update.journal", nullptr, nullptr, InstallState::NotFound},
        {"1.1 aside is no release to undo to", L"kiv_update.journal", nullptr, r11.c_str(), InstallState::NotFound},
        // Without a journal too: the kept library is the only copy, which the run puts back.
        {"main library aside, no journal", nullptr, nullptr, r10.c_str(), InstallState::Version10},
        {"1.1 aside, no journal", nullptr, nullptr, r11.c_str(), InstallState::NotFound},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        test::ScratchFolder folder;
        ASSERT_TRUE(test::copyFile(release11 + L"\\TuvoLib.dll", folder / L"TuvoLib.dll"));
        if (item.mainLibraryFrom) {
            ASSERT_TRUE(test::copyFile(std::wstring(item.mainLibraryFrom) + L"\\kiv_lib.dll", folder / L"kiv_lib.dll"));
        }
        if (item.asideFrom) {
            ASSERT_TRUE(
                test::copyFile(std::wstring(item.asideFrom) + L"\\kiv_lib.dll", folder / L"kiv_lib.dll.kivold"));
        }
        if (item.journal) ASSERT_TRUE(test::writeFile(folder / item.journal, "journal"));
        EXPECT_EQ(classifyFolder(folder.path()), item.expected);
    }
}

TEST_F(ClassifyFolderTest, TellsTheReleasesApartWithOrWithoutTrailingBackslash) {
    std::wstring bare = scratch.path();
    // The scratch path ends in a backslash. Removing it gives the second spelling of the same
    // folder, and both must lead to the same state.
    bare.pop_back();
    EXPECT_EQ(classifyFolder(bare), InstallState::NotFound);
    install(release10);
    EXPECT_EQ(classifyFolder(bare), InstallState::Version10);
    EXPECT_EQ(classifyFolder(scratch.path()), InstallState::Version10);
    install(release11);  // replaced between two calls: the second sees the new file
    EXPECT_EQ(classifyFolder(bare), InstallState::AlreadyUpdated);
    EXPECT_EQ(classifyFolder(scratch.path()), InstallState::AlreadyUpdated);
}

// An update that stopped after the main library (which is installed last) cannot have happened,
// but a half-restored one can: only both libraries of 1.1 make an updated installation, and
// anything else beside a 1.1 main library is one to update.
TEST_F(ClassifyFolderTest, AMainLibraryOf11BesideAnotherSecondLibraryIsToBeUpdated) {
    install(release11);
    EXPECT_EQ(classifyFolder(scratch.path()), InstallState::AlreadyUpdated);
    // Only the second library goes back to 1.0. The main library is still of 1.1, yet the state
    // changes from AlreadyUpdated to Version10, so the main library's digest cannot settle the
    // answer alone.
    ASSERT_TRUE(test::copyFile(release10 + L"\\TuvoLib.dll", scratch / L"TuvoLib.dll"));
    EXPECT_EQ(classifyFolder(scratch.path()), InstallState::Version10);
    std::string bytes = test::readFile(release11 + L"\\TuvoLib.dll");
    // Flips one bit in the middle of the file. Size and name stay the same, so only a look at the
    // contents can tell it from the library of 1.1.
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(test::writeFile(scratch / L"TuvoLib.dll", bytes));
    EXPECT_EQ(classifyFolder(scratch.path()), InstallState::Version10);
    // A missing second library is treated like a foreign one: the installation is still to be
    // updated, not unknown.
    ASSERT_TRUE(::DeleteFileW((scratch / L"TuvoLib.dll").c_str()));
    EXPECT_EQ(classifyFolder(scratch.path()), InstallState::Version10);
}

TEST_F(ClassifyFolderTest, ASingleChangedByteIsNoRelease) {
    std::string bytes = test::readFile(release10 + L"\\kiv_lib.dll");
    ASSERT_FALSE(bytes.empty());
    // Unlike a changed second library, a changed main library leaves nothing to recognise the
    // release by, and with no journal present the result is NotFound.
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(test::writeFile(scratch / L"kiv_lib.dll", bytes));
    EXPECT_EQ(classifyFolder(scratch.path()), InstallState::NotFound);
}

TEST_F(ClassifyFolderTest, AFolderNamedLikeTheLibraryIsNotFound) {
    // The name exists but cannot be read as a file, so checking for existence alone would give a
    // wrong answer here.
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"kiv_lib.dll").c_str(), nullptr));
    EXPECT_EQ(classifyFolder(scratch.path()), InstallState::NotFound);
}

TEST_F(ClassifyFolderTest, ALibraryHeldWithoutReadSharingIsNotFound) {
    install(release10);
    UniqueFile held(
        ::CreateFileW((scratch / L"kiv_lib.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(classifyFolder(scratch.path()), InstallState::NotFound);
}

TEST_F(ClassifyFolderTest, AnEmptyFolderTextLooksInTheCurrentFolder) {
    // The current folder belongs to the whole process, so it is saved here and set back before the
    // result is checked. Otherwise later tests would start in the scratch folder, which Windows
    // also cannot remove while it is current.
    wchar_t saved[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    install(release10);
    ASSERT_TRUE(::SetCurrentDirectoryW(scratch.path().c_str()));
    const InstallState state = classifyFolder(L"");
    ::SetCurrentDirectoryW(saved);
    EXPECT_EQ(state, InstallState::Version10);
}

TEST(InstallLocation, TakesOnlyAbsolutePaths) {
    const struct {
        const wchar_t* path;
        bool absolute;
    } cases[] = {
        {L"C:\\Program Files\\Kiv 1.0", true},
        {L"c:/Kiv", true},
        {L"D:\\", true},
        {L"\\\\server\\share\\Kiv", true},
        {L"\\\\server\\share", true},
        {L"\\\\?\\C:\\Kiv", true},
        {L"\\\\?\\UNC\\server\\share\\Kiv", true},
        {L"", false},
        {L"Kiv 1.0", false},
        {L"%ProgramFiles%\\Kiv", false},
        {L"..\\Kiv", false},
        {L"C:Kiv", false},  // the drive's current folder
        {L"C:", false},
        {L"\\Kiv", false},       // the current drive's root
        {L"\\\\server", false},  // no share
        {L"\\\\\\share", false},
        {L"\\\\?\\Kiv", false},
        {L"\\\\?\\UNC\\server", false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(isAbsolutePath(item.path), item.absolute) << e2e::narrow(item.path);
    }
}

TEST(ReleaseDigests, AreDigestTextsOfTheReleaseFiles) {
    for (const char* digest : {expectedDigestV10, expectedDigestV11, expectedDigestTuvoLibV11}) {
        // 32 lowercase hexadecimal digits make a 128-bit digest. The case matters, because the
        // texts are compared with fileDigest's result as they stand.
        ASSERT_EQ(std::string(digest).size(), 32u);
        EXPECT_EQ(std::string(digest).find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
    }
    // One side is made a std::string so that the characters are compared. Two plain pointers would
    // be compared by address.
    EXPECT_NE(std::string(expectedDigestV10), expectedDigestV11);
    // Ties the constants to the real files: if a release file or a constant changes, these fail
    // before the folder tests have to be puzzled over.
    EXPECT_EQ(fileDigest(release10 + L"\\kiv_lib.dll"), expectedDigestV10);
    EXPECT_EQ(fileDigest(release11 + L"\\kiv_lib.dll"), expectedDigestV11);
    EXPECT_EQ(fileDigest(release11 + L"\\TuvoLib.dll"), expectedDigestTuvoLibV11);
}

// The reader under a key of the test's own, so the tests touch no product key.
class RegistryValueTest : public ::testing::Test {
protected:
    static constexpr const wchar_t* keyPath = L"Software\\KivUpdaterTests\\Discovery";

    void SetUp() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, keyPath);
        ASSERT_EQ(
            ::RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.put(), nullptr),
            ERROR_SUCCESS);
    }
    void TearDown() override {
        key_ = UniqueRegKey();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, keyPath);
    }

    // Stores the given type and byte count without checking that they fit together, which is what
    // lets the tests write malformed values.
    void setRaw(DWORD type, const void* data, DWORD bytes) {
        ASSERT_EQ(::RegSetValueExW(key_.get(), L"InstallPath", 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
    }
    // The text's units and, when `terminated`, its NUL. RegSetValueExW counts a terminator that
    // the caller left out when the unit after the data is NUL, so an unterminated value is
    // written from a buffer that goes on with another character.
    void setText(DWORD type, const std::wstring& text, bool terminated = true) {
        const std::wstring buffer = terminated ? text : text + L'X';
        // For the six units of C:\Kiv this is 14 bytes with the terminator and 12 without.
        setRaw(type, buffer.c_str(), DWORD((text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t)));
    }
    // No value means that the reader refused or found nothing. That differs from an empty text,
    // which is a valid result.
    std::optional<std::wstring> read() { return readFolderValue(HKEY_CURRENT_USER, keyPath, L"InstallPath"); }

    UniqueRegKey key_;
};

TEST_F(RegistryValueTest, StringValuesAreTakenLiterally) {
    // Quotes, trailing blanks, doubled backslashes and %ProgramFiles% must all come back
    // unchanged, even for REG_EXPAND_SZ. The last row is the longest text that fits: 4095 units
    // and the terminator make 4096 units, or 8192 bytes.
    const struct {
        DWORD type;
        std::wstring text;
    } cases[] = {
        {REG_SZ, L"C:\\Kiv"},
        {REG_SZ, L"C:\\Kiv\\"},
        {REG_SZ, L"C:\\Kiv\\\\"},
        {REG_SZ, L"\"C:\\Kiv\" "},
        {REG_EXPAND_SZ, L"%ProgramFiles%\\Kiv 1.0"},
        {REG_SZ, L""},
        {REG_SZ, std::wstring(4095, L'k')},
    };
    for (const auto& c : cases) {
        setText(c.type, c.text);
        EXPECT_EQ(read(), std::optional<std::wstring>(c.text)) << c.text.size();
    }
}

TEST_F(RegistryValueTest, RefusesWhatIsNoTerminatedStringThatFits) {
    const DWORD number = 42;
    // Five bytes whose last two are zero, so the value seems terminated and only its odd length
    // gives it away.
    const BYTE odd[] = {'C', 0, ':', 0, 0};
    setRaw(REG_DWORD, &number, sizeof number);
    EXPECT_EQ(read(), std::nullopt) << "REG_DWORD";
    // The 14 bytes are a well-formed text with its terminator, so the type alone is the reason for
    // the refusal.
    setRaw(REG_BINARY, L"C:\\Kiv", 14);
    EXPECT_EQ(read(), std::nullopt) << "REG_BINARY";
    setRaw(REG_MULTI_SZ, L"C:\\Kiv\0", 16);
    EXPECT_EQ(read(), std::nullopt) << "REG_MULTI_SZ";
    setText(REG_SZ, L"C:\\Kiv", false);
    EXPECT_EQ(read(), std::nullopt) << "unterminated";
    setRaw(REG_SZ, odd, sizeof odd);
    EXPECT_EQ(read(), std::nullopt) << "odd byte count";
    // No bytes at all is not the empty string: that one is stored as a 2-byte terminator and is
    // accepted in the test above.
    setRaw(REG_SZ, L"", 0);
    EXPECT_EQ(read(), std::nullopt) << "zero bytes";
    // With the terminator this is 4097 units, or 8194 bytes, just over the limit of 8192.
    setText(REG_SZ, std::wstring(4096, L'k'));
    EXPECT_EQ(read(), std::nullopt) << "4096 characters";
    // Exactly 8192 bytes, so the size fits and only the missing terminator is wrong. A reader that
    // trusted the size would run past its buffer.
    setText(REG_SZ, std::wstring(4096, L'k'), false);
    EXPECT_EQ(read(), std::nullopt) << "4096 characters filling the buffer, unterminated";
}

TEST_F(RegistryValueTest, EmbeddedNulEndsTheText) {
    // 24 bytes are 12 units: six of path, a NUL, four of junk and the final NUL. The value is
    // properly terminated, so it is accepted, but cut at the first NUL.
    setRaw(REG_SZ, L"C:\\Kiv\0junk", 24);
    EXPECT_EQ(read(), std::optional<std::wstring>(L"C:\\Kiv"));
}

// Generated values of every type and shape, judged against the acceptance rules applied to the
// bytes the registry actually holds (read back raw, since the system may add a terminator).
TEST_F(RegistryValueTest, GeneratedValuesAreNeverWronglyAccepted) {
    std::uint32_t seed = 20261218;
    auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    const DWORD types[] = {REG_SZ,       REG_EXPAND_SZ, REG_SZ,    REG_EXPAND_SZ,
                           REG_MULTI_SZ, REG_BINARY,    REG_DWORD, REG_QWORD,
                           REG_NONE,     REG_LINK,      42};
    const DWORD lengths[] = {0, 1, 2, 3, 4, 8, 9, 100, 8188, 8189, 8190, 8191, 8192, 8193, 8194, 8196, 9000, 20000};
    for (int n = 0; n < 600; ++n) {
        const DWORD type = types[next(sizeof types / sizeof types[0])];
        const DWORD length = next(3) == 0 ? next(300) : lengths[next(sizeof lengths / sizeof lengths[0])];
        std::string bytes(length + 2, '\0');
        const int nulChance = int(next(4));  // from no NULs at all to many
        for (char& b : bytes) b = (nulChance > 0 && next(40) < std::uint32_t(nulChance)) ? '\0' : char(1 + next(255));
        if (next(2) == 0 && length >= 2) bytes[length - 2] = bytes[length - 1] = '\0';  // terminated
        setRaw(type, bytes.data(), length);

        DWORD storedType = 0;
        DWORD storedLength = 0;
        ASSERT_EQ(::RegQueryValueExW(key_.get(), L"InstallPath", nullptr, &storedType, nullptr, &storedLength),
                  ERROR_SUCCESS);
        std::string stored(storedLength, '\0');
        ASSERT_EQ(::RegQueryValueExW(key_.get(), L"InstallPath", nullptr, &storedType,
                                     reinterpret_cast<BYTE*>(stored.data()), &storedLength),
                  ERROR_SUCCESS);
        const bool acceptable = (storedType == REG_SZ || storedType == REG_EXPAND_SZ) && storedLength > 0 &&
                                storedLength <= 8192 && storedLength % 2 == 0 && stored[storedLength - 1] == '\0' &&
                                stored[storedLength - 2] == '\0';
        std::optional<std::wstring> expected;
        if (acceptable) expected = std::wstring(reinterpret_cast<const wchar_t*>(stored.data()));

        EXPECT_EQ(read(), expected) << "case " << n << ": type " << type << ", " << length << " bytes";
    }
}

TEST_F(RegistryValueTest, MissingValueOrKeyIsRefused) {
    // SetUp has just made the key without values, so here the key exists and only the value is
    // missing. The next check covers a key that does not exist.
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(readFolderValue(HKEY_CURRENT_USER, L"Software\\KivUpdaterTests\\NoSuchKey", L"InstallPath"),
              std::nullopt);
}

}  // namespace
}  // namespace kiv
