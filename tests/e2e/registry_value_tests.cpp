// The registry value that every run reads before its first question, seen from outside: the real
// updater.exe under Wine, with values of any type and any bytes, each checked against the rules
// by which the updater takes one, by the question it then asks. The variables that name the
// builds and folders are listed in install_runs.h (this program needs the updater, the release
// trees and the work folder).

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/driver/driver.h"
#include "tests/driver/expected_prompts.h"
#include "tests/driver/folder_tree.h"
#include "tests/driver/install_registry.h"
#include "tests/e2e/install_runs.h"
#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

constexpr size_t registryBufferBytes = 8192;

struct ValueCase {
    DWORD type;
    std::vector<BYTE> data;
};

enum class Verdict { WrongType, Empty, TooLong, OddSize, Unterminated, Accepted };

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::WrongType: return "not a string type";
        case Verdict::Empty: return "no bytes";
        case Verdict::TooLong: return "longer than the buffer";
        case Verdict::OddSize: return "odd byte count";
        case Verdict::Unterminated: return "no terminating NUL";
        case Verdict::Accepted: return "taken";
    }
    return "?";
}

// A REG_SZ or REG_EXPAND_SZ value is read into a buffer of 8192 bytes; it is taken only when it
// fits, is whole UTF-16 units and ends in a NUL unit.
Verdict verdictOf(const ValueCase& value) {
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return Verdict::WrongType;
    const size_t size = value.data.size();
    if (size == 0) return Verdict::Empty;
    if (size > registryBufferBytes) return Verdict::TooLong;
    if (size % 2 != 0) return Verdict::OddSize;
    if (value.data[size - 1] != 0 || value.data[size - 2] != 0) return Verdict::Unterminated;
    return Verdict::Accepted;
}

// The folder text that an accepted value gives: its units up to the first NUL.
std::wstring folderText(const ValueCase& value) {
    std::wstring units(value.data.size() / 2, L'\0');
    std::memcpy(units.data(), value.data.data(), units.size() * 2);
    return units.substr(0, units.find(L'\0'));
}

// The text names the installation when it is its path followed by nothing but backslashes: a
// run of backslashes resolves as one.
bool namesFolder(const std::wstring& text, const std::wstring& folder) {
    return text.compare(0, folder.size(), folder) == 0 &&
           text.find_first_not_of(L'\\', folder.size()) == std::wstring::npos;
}

std::vector<BYTE> bytesOf(const std::wstring& units) {
    const auto* first = reinterpret_cast<const BYTE*>(units.data());
    return std::vector<BYTE>(first, first + units.size() * 2);
}

// Values of random types in three shapes: the installation's path padded with backslashes, the
// path followed by a NUL and junk, and random bytes; terminated or not, at lengths around zero
// and around the buffer's end. The lengths take turns, so that every one of them is tried.
std::vector<ValueCase> generatedValues(const std::wstring& installation, std::uint32_t seed, size_t count) {
    std::mt19937 random(seed);
    // Mostly string types, since only those can be taken.
    const DWORD types[] = {
        REG_SZ,   REG_EXPAND_SZ, REG_SZ,    REG_EXPAND_SZ,     REG_SZ,   REG_EXPAND_SZ, REG_SZ,    REG_EXPAND_SZ,
        REG_SZ,   REG_EXPAND_SZ, REG_SZ,    REG_EXPAND_SZ,     REG_NONE, REG_BINARY,    REG_DWORD, REG_DWORD_BIG_ENDIAN,
        REG_LINK, REG_MULTI_SZ,  REG_QWORD, REG_RESOURCE_LIST, 0x7F,     0xFFFFFFFF};
    constexpr size_t ownLength = SIZE_MAX;
    const size_t lengths[] = {0, 1, 2, 3, 4, 8190, 8191, 8192, 8193, 8194, 12000, ownLength, ownLength, ownLength};
    std::vector<ValueCase> values;
    for (size_t index = 0; index < count; ++index) {
        ValueCase value{types[random() % std::size(types)], {}};
        const size_t wanted = lengths[index % std::size(lengths)];
        const size_t wantedUnits = wanted == ownLength ? 0 : (wanted + 1) / 2;
        const bool terminated = random() % 4 != 0;
        std::wstring units;
        switch (random() % 3) {
            case 0: units = installation; break;
            case 1: units = installation + L'\0' + static_cast<wchar_t>(L'a' + random() % 26) + L"junk"; break;
            default: {
                const size_t randomUnits = wanted == ownLength ? 9 : std::max<size_t>(wantedUnits, 1) - 1;
                for (size_t unit = 0; unit < randomUnits; ++unit) units += static_cast<wchar_t>(random() & 0xFFFF);
                break;
            }
        }
        if (units.size() + 1 < wantedUnits) units.append(wantedUnits - 1 - units.size(), L'\\');
        units += terminated ? L'\0' : L'\\';
        value.data = bytesOf(units);
        if (wanted != ownLength) value.data.resize(wanted);
        values.push_back(std::move(value));
    }
    return values;
}

// Reads the value back as the system stores it, to be sure that the case is what it says.
bool storedAs(const ValueCase& value) {
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kiv\\1.0", 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<BYTE> stored(value.data.size() + 16);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(stored.size());
    if (::RegQueryValueExW(key.get(), L"InstallPath", nullptr, &type, stored.data(), &size) != ERROR_SUCCESS) {
        return false;
    }
    stored.resize(size);
    return type == value.type && stored == value.data;
}

// Starts and ends with no install key, no default installation and an empty scratch folder. Each
// run ends at its first or second question, before any workspace is made.
class RegistryValues : public ::testing::Test {
protected:
    void SetUp() override {
        cleanUp();
        ASSERT_TRUE(makeFolders(environment().work));
    }
    void TearDown() override { cleanUp(); }
    static void cleanUp() {
        EXPECT_TRUE(deleteInstallKey());
        EXPECT_TRUE(removeTree(defaultInstallFolder));
        EXPECT_TRUE(removeTree(environment().work));
    }
};

// A refused value, or one that names no installation, leads to the 1.1 installation in the
// default folder; only a taken value that names the 1.0 installation leads to the question for
// it. Never an error box, never a crash.
TEST_F(RegistryValues, AreTakenOnlyWhenTheyAreTerminatedStringsThatFit) {
    const Environment& paths = environment();
    // Blanks in every folder name on the way, as a real installation has them.
    const std::wstring installation = paths.work + L"\\Program Files\\Kiv 1.0";
    const std::wstring temp = paths.work + L"\\Temp folder";
    ASSERT_TRUE(copyTree(paths.release10, installation));
    ASSERT_TRUE(copyTree(paths.release11, defaultInstallFolder));
    ASSERT_TRUE(makeFolders(temp));

    const std::vector<ValueCase> values = generatedValues(installation, 20240611, 48);
    std::map<Verdict, int> verdicts;
    int questions = 0;
    for (size_t index = 0; index < values.size(); ++index) {
        const ValueCase& value = values[index];
        const Verdict verdict = verdictOf(value);
        ++verdicts[verdict];
        SCOPED_TRACE("value " + std::to_string(index) + ": type " + std::to_string(value.type) + ", " +
                     std::to_string(value.data.size()) + " bytes, " + verdictName(verdict));
        ASSERT_TRUE(setInstallPath(value.type, value.data));
        ASSERT_TRUE(storedAs(value));

        std::unique_ptr<ProgramRun> run = startUpdater(paths.updater, temp);
        ASSERT_NE(run, nullptr);
        ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, welcomeText, L"Next>", Answer::Ok));
        // Wine resolves a path of 4095 units as it resolves a short one; on Windows a path that
        // long cannot be opened, and such a value would lead to the default folder instead.
        const std::wstring text = verdict == Verdict::Accepted ? folderText(value) : std::wstring();
        if (verdict == Verdict::Accepted && namesFolder(text, installation)) {
            ++questions;
            std::wstring shown = text;
            if (!shown.empty() && shown.back() == L'\\') shown.pop_back();
            ASSERT_NO_FATAL_FAILURE(expectPrompt(*run, confirmText(shown), L"Install", Answer::Cancel));
        } else {
            ASSERT_NO_FATAL_FAILURE(
                expectPrompt(*run, alreadyUpdatedText(defaultInstallFolder), nullptr, Answer::Cancel));
        }
        ASSERT_NO_FATAL_FAILURE(expectExit(*run, 0xFFFFFFFFu));
    }

    // The run is worth something only if it met every rule, and taken values more than once.
    for (Verdict verdict : {Verdict::WrongType, Verdict::Empty, Verdict::TooLong, Verdict::OddSize,
                            Verdict::Unterminated, Verdict::Accepted}) {
        EXPECT_GT(verdicts[verdict], 0) << "no value was " << verdictName(verdict);
    }
    EXPECT_GE(questions, 3);
    EXPECT_TRUE(readTree(temp).empty());
    expectTree(readTree(paths.release10), installation, "as it was");
}

}  // namespace

}  // namespace kiv::e2e
