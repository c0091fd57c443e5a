// The moves that Windows makes at the restart, as the registry holds them under Wine.

#include "discovery/pending_restart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/driver/install_registry.h"
#include "util/unique_handle.h"

namespace kiv {
namespace {

// Writes the moves that Windows makes at the restart, as MoveFileExW would, and puts back at the
// end what the machine held before: the prefix's own moves are not the test's to drop.
class PendingMoves : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = e2e::savePendingRenames();
        ASSERT_TRUE(saved_) << "the pending moves cannot be read";
    }
    void TearDown() override {
        // Runs even when SetUp failed, and then there is nothing saved to write back.
        if (saved_) {
            EXPECT_TRUE(e2e::restorePendingRenames(*saved_));
        }
    }
    // An ASSERT in here returns from this function alone, so the caller has to check for a fatal
    // failure itself.
    static void set(const std::vector<std::wstring>& entries) {
        UniqueRegKey key;
        ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                                  KEY_SET_VALUE, key.put()),
                  ERROR_SUCCESS);
        // No moves is represented by the value being absent; deleting one that does not exist is
        // fine, so the result is ignored.
        if (entries.empty()) {
            ::RegDeleteValueW(key.get(), L"PendingFileRenameOperations");
            return;
        }
        std::wstring units;
        // Entries come in pairs, source then destination, and an empty destination means deletion.
        // It adds just a NUL, so an empty string may stand in the middle of the data; one more NUL
        // ends the list.
        for (const std::wstring& entry : entries) units += entry + L'\0';
        units += L'\0';
        ASSERT_EQ(::RegSetValueExW(key.get(), L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                                   reinterpret_cast<const BYTE*>(units.data()), DWORD(units.size() * 2)),
                  ERROR_SUCCESS);
    }

private:
    std::optional<e2e::SavedPendingRenames> saved_;
};

TEST_F(PendingMoves, CountOnlyWhenTheyNameAFileOfTheFolder) {
    const std::wstring folder = L"C:\\Program Files\\Kiv 1.0";
    struct Case {
        const char* what;
        std::vector<std::wstring> entries;
        bool pending;
    };
    // The deletion case is spelled in lower case, so letter case must not matter, and its match is
    // in the second pair, so the search must go past the first. "Kiv 1.0 Beta" shows that a common
    // beginning is not enough: the folder's name has to end at a separator.
    const Case cases[] = {
        {"none", {}, false},
        {"a move back into it",
         {L"\\??\\C:\\Program Files\\Kiv 1.0\\TuvoLib.dll.kivold", L"!\\??\\C:\\Program Files\\Kiv 1.0\\TuvoLib.dll"},
         true},
        {"a deletion in it, after another's move",
         {L"\\??\\C:\\Other\\a", L"!\\??\\C:\\Other\\b", L"\\??\\c:\\program files\\kiv 1.0\\ui\\Info.htm", L""},
         true},
        {"a move into it from elsewhere", {L"\\??\\C:\\Temp\\x", L"!\\??\\C:\\Program Files\\Kiv 1.0\\x"}, true},
        {"another folder whose name begins alike", {L"\\??\\C:\\Program Files\\Kiv 1.0 Beta\\x", L""}, false},
        {"the folder's parent", {L"\\??\\C:\\Program Files\\x", L""}, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        ASSERT_NO_FATAL_FAILURE(set(item.entries));
        EXPECT_EQ(restartWillChange(folder), item.pending);
        // A trailing backslash on the folder must not change the answer.
        EXPECT_EQ(restartWillChange(folder + L"\\"), item.pending);
    }
}

}  // namespace
}  // namespace kiv
