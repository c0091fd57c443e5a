// The update flow seen from outside: the real updater.exe is started under Wine with a prepared
// registry, default folder and installations, and every prompt it shows is read and answered
// like a person would. Each row of the table is one run.
//
// Paths come from the environment that tests/e2e/CMakeLists.txt sets:
//   KIV_E2E_UPDATER     the updater executable (Unix or Windows path)
//   KIV_E2E_RELEASE_10  the release 1.0 tree, KIV_E2E_RELEASE_11 the release 1.1 tree
//   KIV_E2E_WORK        a scratch folder that each scenario empties and fills
//   KIV_E2E_SCREENS     optional: a folder that receives a PNG of every prompt

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/driver/driver.h"
#include "tests/driver/expected_prompts.h"
#include "tests/driver/folder_tree.h"
#include "tests/driver/install_registry.h"
#include "tests/driver/png_file.h"
#include "tests/driver/product_window.h"
#include "tests/driver/window_capture.h"
#include "tests/driver/wine_path.h"
#include "tests/e2e/install_runs.h"
#include "util/unique_handle.h"

namespace kiv::e2e {

// From install_runs.h, whose other names this file has of its own.
bool onWine();

namespace {

// What a folder of the fixture holds.
enum class Tree {
    Empty,         // the folder exists, with nothing in it
    V10,           // a copy of release 1.0
    V11,           // a copy of release 1.1
    Altered10,     // release 1.0 with one byte added to kiv_lib.dll
    StrayKept10,   // release 1.0 and a kept copy of kiv_lib.dll beside it that no journal names
    HardLinked10,  // release 1.0 whose ui\Terms.htm is also a file outside the installation
};

enum class Prompt {
    Welcome,
    CloseProduct,
    NotFound,
    AlreadyUpdated,
    RestartFirst,
    StrayKept,
    HardLink,
    Unchecked,
    Confirm,
};

struct Step {
    Prompt prompt;
    Answer answer;
    std::wstring folder;  // for AlreadyUpdated, RestartFirst and Confirm: the folder the text must name
};

Step welcome(Answer answer) { return {Prompt::Welcome, answer, {}}; }
Step closeProduct(Answer answer) { return {Prompt::CloseProduct, answer, {}}; }
Step notFound(Answer answer) { return {Prompt::NotFound, answer, {}}; }
Step alreadyUpdated(const std::wstring& folder, Answer answer) { return {Prompt::AlreadyUpdated, answer, folder}; }
Step restartFirst(const std::wstring& folder, Answer answer) { return {Prompt::RestartFirst, answer, folder}; }
Step strayKept(const std::wstring& folder, Answer answer) { return {Prompt::StrayKept, answer, folder}; }
Step hardLink(const std::wstring& folder, Answer answer) { return {Prompt::HardLink, answer, folder}; }
Step unchecked(const std::wstring& folder, Answer answer) { return {Prompt::Unchecked, answer, folder}; }
// The install stage is not part of this program yet: the confirm question is always declined.
Step confirm(const std::wstring& folder, Answer answer) { return {Prompt::Confirm, answer, folder}; }

struct RegistrySetup {
    enum class Kind { NoKey, KeyWithoutValue, Text } kind = Kind::NoKey;
    DWORD type = REG_SZ;
    std::wstring text;  // for Text: folder text with placeholders, see expand()
    bool terminated = true;
    std::vector<BYTE> extraBytes;  // appended after the text's bytes
};

RegistrySetup keyWithoutValue() { return {RegistrySetup::Kind::KeyWithoutValue, REG_SZ, {}, true, {}}; }
RegistrySetup stringValue(DWORD type, const std::wstring& text, bool terminated = true, std::vector<BYTE> extra = {}) {
    return {RegistrySetup::Kind::Text, type, text, terminated, std::move(extra)};
}

// One run of the updater. Folder texts may use the placeholders {work} (the scratch folder,
// without trailing backslash), {default} (the default installation folder), {padto:N}
// (backslashes up to a total length of N units) and {longto:N} (folders named in words, up to a
// total length of N units).
struct Scenario {
    std::string name;
    std::vector<std::pair<std::wstring, Tree>> folders;
    RegistrySetup registry;
    std::wstring runFrom;  // empty: the updater where the build put it; else a copy placed here
    std::wstring currentFolder = L"{work}";
    std::wstring arguments;
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    bool productRunning = false;
    // A folder of which an earlier run left a file for Windows to move back at the restart.
    std::wstring restartPendingFor;
    std::vector<Step> steps;

    explicit Scenario(std::string scenarioName) : name(std::move(scenarioName)) {}
    Scenario& folder(const std::wstring& path, Tree tree) {
        folders.emplace_back(path, tree);
        return *this;
    }
    Scenario& withRegistry(RegistrySetup setup) {
        registry = std::move(setup);
        return *this;
    }
    Scenario& from(const std::wstring& folder) {
        runFrom = folder;
        return *this;
    }
    Scenario& in(const std::wstring& folder) {
        currentFolder = folder;
        return *this;
    }
    Scenario& withArguments(const std::wstring& text) {
        arguments = text;
        return *this;
    }
    Scenario& withVariable(const std::wstring& variable, const std::wstring& value) {
        environment.emplace_back(variable, value);
        return *this;
    }
    Scenario& withProduct() {
        productRunning = true;
        return *this;
    }
    Scenario& withRestartPendingFor(const std::wstring& folder) {
        restartPendingFor = folder;
        return *this;
    }
    Scenario& expect(std::vector<Step> sequence) {
        steps = std::move(sequence);
        return *this;
    }
};

std::ostream& operator<<(std::ostream& out, const Scenario& scenario) { return out << scenario.name; }

struct Environment {
    std::wstring updater = winePathFromEnvironment("KIV_E2E_UPDATER");
    std::wstring release10 = winePathFromEnvironment("KIV_E2E_RELEASE_10");
    std::wstring release11 = winePathFromEnvironment("KIV_E2E_RELEASE_11");
    std::wstring work = winePathFromEnvironment("KIV_E2E_WORK");
    std::wstring screens = winePathFromEnvironment("KIV_E2E_SCREENS");
};

const Environment& environment() {
    static const Environment paths;
    return paths;
}

std::wstring expand(const std::wstring& text) {
    std::wstring result;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 6, L"{work}") == 0) {
            result += environment().work;
            at += 6;
        } else if (text.compare(at, 9, L"{default}") == 0) {
            result += defaultInstallFolder;
            at += 9;
        } else if (text.compare(at, 8, L"{longto:") == 0) {
            const size_t end = text.find(L'}', at);
            const size_t total = std::stoul(text.substr(at + 8, end - at - 8));
            // Names with blanks, as real folders have them, so that the prompt's lines break
            // between words; no name ends in a blank, which Windows would drop.
            const std::wstring name = L"\\Programs of the drawing office";
            for (size_t next = 0; result.size() < total; next = (next + 1) % name.size()) {
                const bool last = result.size() + 1 == total;
                result += last && (name[next] == L' ' || name[next] == L'\\') ? L'x' : name[next];
            }
            at = end + 1;
        } else if (text.compare(at, 7, L"{padto:") == 0) {
            const size_t end = text.find(L'}', at);
            const size_t total = std::stoul(text.substr(at + 7, end - at - 7));
            if (result.size() < total) result.append(total - result.size(), L'\\');
            at = end + 1;
        } else {
            result += text[at++];
        }
    }
    return result;
}

std::wstring expectedText(const Step& step) {
    switch (step.prompt) {
        case Prompt::Welcome: return welcomeText;
        case Prompt::CloseProduct: return closeProductText;
        case Prompt::NotFound: return notFoundText;
        case Prompt::AlreadyUpdated: return alreadyUpdatedText(expand(step.folder));
        case Prompt::RestartFirst: return restartFirstText(expand(step.folder));
        case Prompt::StrayKept: return strayKeptText(expand(step.folder), L"kiv_lib.dll.kivold");
        case Prompt::HardLink: return linkRefusedText(expand(step.folder), L"ui\\Terms.htm is a hard link");
        // With the system's reason: under Wine, where alone a run ends here, the held folder's path
        // past MAX_PATH gives ERROR_MORE_DATA.
        case Prompt::Unchecked:
            return linkRefusedText(expand(step.folder), L"the folder could not be checked") + L" " +
                   systemText(ERROR_MORE_DATA);
        case Prompt::Confirm: return confirmText(expand(step.folder));
    }
    return {};
}

bool appendByte(const std::wstring& file) {
    UniqueFile owned(::CreateFileW(file.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!owned) return false;
    const BYTE extra = 0x5A;
    DWORD written = 0;
    return ::WriteFile(owned.get(), &extra, 1, &written, nullptr) && written == 1;
}

// The form of a path that Windows takes past MAX_PATH too.
std::wstring longForm(const std::wstring& path) {
    return path.size() >= 2 && path[1] == L':' ? L"\\\\?\\" + path : path;
}

bool makeTree(const std::wstring& path, Tree tree) {
    const std::wstring folder = longForm(path);
    switch (tree) {
        case Tree::Empty: return makeFolders(folder);
        case Tree::V10: return copyTree(environment().release10, folder);
        case Tree::V11: return copyTree(environment().release11, folder);
        case Tree::Altered10: return copyTree(environment().release10, folder) && appendByte(folder + L"\\kiv_lib.dll");
        case Tree::StrayKept10:
            return copyTree(environment().release10, folder) &&
                   ::CopyFileW((folder + L"\\kiv_lib.dll").c_str(), (folder + L"\\kiv_lib.dll.kivold").c_str(), TRUE);
        case Tree::HardLinked10:
            return copyTree(environment().release10, folder) &&
                   ::CreateHardLinkW((environment().work + L"\\Terms twin.htm").c_str(),
                                     (folder + L"\\ui\\Terms.htm").c_str(), nullptr);
    }
    return false;
}

bool applyRegistry(const RegistrySetup& setup) {
    switch (setup.kind) {
        case RegistrySetup::Kind::NoKey: return deleteInstallKey();
        case RegistrySetup::Kind::KeyWithoutValue: return createEmptyInstallKey();
        case RegistrySetup::Kind::Text: {
            std::vector<BYTE> bytes = textBytes(expand(setup.text), setup.terminated);
            bytes.insert(bytes.end(), setup.extraBytes.begin(), setup.extraBytes.end());
            return setInstallPath(setup.type, bytes);
        }
    }
    return false;
}

// Entries of the temporary folder: the install stage makes its workspace there, so a new entry
// after a declined run means something was written that must not be.
std::set<std::wstring> temporaryEntries() {
    std::set<std::wstring> names;
    wchar_t buffer[MAX_PATH + 1] = {};
    if (::GetTempPathW(MAX_PATH + 1, buffer) == 0) return names;
    WIN32_FIND_DATAW data{};
    const UniqueFind find(::FindFirstFileW((std::wstring(buffer) + L"*").c_str(), &data));
    if (!find) return names;
    do {
        names.insert(data.cFileName);
    } while (::FindNextFileW(find.get(), &data));
    return names;
}

std::string show(const std::wstring& text) { return narrow(showControls(text)); }

void removeFixture() {
    EXPECT_TRUE(deleteInstallKey());
    EXPECT_TRUE(removeTree(defaultInstallFolder));
    EXPECT_TRUE(removeTree(longForm(environment().work)));
    EXPECT_TRUE(clearPendingRenames());
}

class UpdateFlow : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        // The machine's pending renames are cleared for the test and put back after it.
        renamesFound_ = savePendingRenames();
        ASSERT_TRUE(renamesFound_) << "the pending renames cannot be read";
        const Environment& paths = environment();
        ASSERT_FALSE(paths.updater.empty()) << "KIV_E2E_UPDATER is not set";
        ASSERT_FALSE(paths.release10.empty() || paths.release11.empty()) << "KIV_E2E_RELEASE_1x are not set";
        ASSERT_FALSE(paths.work.empty()) << "KIV_E2E_WORK is not set";
        cleanUp();
        ASSERT_TRUE(makeFolders(paths.work)) << show(paths.work);
    }

    void TearDown() override {
        cleanUp();
        if (renamesFound_) {
            EXPECT_TRUE(restorePendingRenames(*renamesFound_));
        }
    }

    void cleanUp() {
        for (const auto& [name, value] : GetParam().environment) ::SetEnvironmentVariableW(name.c_str(), nullptr);
        removeFixture();
    }

    void savePicture(const Screen& screen, size_t index) {
        if (environment().screens.empty()) return;
        makeFolders(environment().screens);
        if (std::optional<RgbImage> image = captureWindow(screen.window)) {
            writePng(
                environment().screens + L"\\" + widen(GetParam().name) + L"_" + std::to_wstring(index + 1) + L".png",
                *image);
        }
    }

    std::optional<SavedPendingRenames> renamesFound_;
};

void expectButtons(const Screen& screen, Prompt prompt) {
    const bool notice = prompt != Prompt::Welcome && prompt != Prompt::CloseProduct && prompt != Prompt::Confirm;
    ASSERT_TRUE(screen.ok.exists && screen.cancel.exists) << show(describe(screen));
    EXPECT_EQ(screen.ok.visible, !notice) << show(describe(screen));
    if (!notice) {
        EXPECT_EQ(show(screen.ok.caption), prompt == Prompt::Confirm ? "Install" : "Next>");
    }
    EXPECT_TRUE(screen.cancel.visible) << show(describe(screen));
    EXPECT_EQ(show(screen.cancel.caption), notice ? "Close" : "Cancel");
}

// The font that the dialog template names (8 points, "MS Shell Dlg" with DS_SHELLFONT, which
// Windows draws as "MS Shell Dlg 2"), made in this process: a font handle of another process
// cannot be used here. That it is the prompt's own font is shown by the dialog units it gives,
// which must turn the template's sizes into the control's width and the buttons' height in
// pixels exactly; of the two faces the one that does is taken, and none doing so fails.
struct DialogFont {
    UniqueFont font;
    std::wstring problem;
};

DialogFont promptFont(HDC dc, const Screen& screen, const RECT& control) {
    RECT button{};
    ::GetWindowRect(::GetDlgItem(screen.window, IDCANCEL), &button);
    DialogFont found;
    found.problem = L"no face gives the control's " + std::to_wstring(control.right) + L" pixels for 183 dialog units";
    for (const wchar_t* face : {L"MS Shell Dlg 2", L"MS Shell Dlg"}) {
        LOGFONTW wanted{};
        wanted.lfHeight = -::MulDiv(8, ::GetDeviceCaps(dc, LOGPIXELSY), 72);
        wanted.lfWeight = FW_NORMAL;
        wanted.lfCharSet = DEFAULT_CHARSET;
        std::wstring(face).copy(wanted.lfFaceName, LF_FACESIZE - 1);
        UniqueFont font(::CreateFontIndirectW(&wanted));
        const HGDIOBJ before = ::SelectObject(dc, font.get());
        // The dialog manager's base units: the average width of the 52 letters, rounded, and
        // the font's height.
        SIZE letters{};
        ::GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
        TEXTMETRICW metrics{};
        ::GetTextMetricsW(dc, &metrics);
        ::SelectObject(dc, before);
        const int baseX = (letters.cx / 26 + 1) / 2;
        if (::MulDiv(183, baseX, 4) == control.right &&
            ::MulDiv(14, metrics.tmHeight, 8) == button.bottom - button.top) {
            found.font = std::move(font);
            found.problem.clear();
            return found;
        }
    }
    return found;
}

// Every line of the prompt's text lies inside its control, measured as the control draws it
// (SS_LEFT | SS_NOPREFIX: broken at words or inside a longer word, tabs expanded) at the
// control's width; the control lies above the buttons, the buttons inside the dialog, the
// dialog inside the work area.
void expectWhole(const Screen& screen) {
    const HWND text = ::GetDlgItem(screen.window, messageControlId);
    RECT control{};
    ASSERT_TRUE(::GetClientRect(text, &control));
    const UniqueWindowDc dc(nullptr, nullptr);
    DialogFont font = promptFont(dc.get(), screen, control);
    ASSERT_TRUE(font.font) << show(font.problem);
    RECT needed{0, 0, control.right, 0};
    const HGDIOBJ before = ::SelectObject(dc.get(), font.font.get());
    ::DrawTextW(dc.get(), screen.text.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    ::SelectObject(dc.get(), before);
    EXPECT_LE(needed.bottom, control.bottom)
        << "the text needs " << needed.bottom << " pixels, the control has " << control.bottom;
    EXPECT_LE(needed.right, control.right);

    RECT shown{};
    ::GetWindowRect(text, &shown);
    RECT inside{};
    ::GetClientRect(screen.window, &inside);
    ::MapWindowPoints(screen.window, nullptr, reinterpret_cast<POINT*>(&inside), 2);
    for (const int id : {IDOK, IDCANCEL}) {
        const HWND button = ::GetDlgItem(screen.window, id);
        if ((::GetWindowLongW(button, GWL_STYLE) & WS_VISIBLE) == 0) continue;
        RECT place{};
        ::GetWindowRect(button, &place);
        EXPECT_LE(shown.bottom, place.top) << "the text runs under button " << id;
        EXPECT_TRUE(place.left >= inside.left && place.right <= inside.right && place.top >= inside.top &&
                    place.bottom <= inside.bottom)
            << "button " << id << " lies outside the dialog";
    }
    RECT area{};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    EXPECT_TRUE(screen.rect.left >= area.left && screen.rect.right <= area.right && screen.rect.top >= area.top &&
                screen.rect.bottom <= area.bottom)
        << "the dialog does not fit the work area";
}

// The updater's prompts have no owner, so each must sit centred in the work area.
void expectCentred(const Screen& screen) {
    RECT area{};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    const LONG width = screen.rect.right - screen.rect.left;
    const LONG height = screen.rect.bottom - screen.rect.top;
    EXPECT_NEAR(screen.rect.left, area.left + (area.right - area.left - width) / 2, 1);
    EXPECT_NEAR(screen.rect.top, area.top + (area.bottom - area.top - height) / 2, 1);
}

TEST_P(UpdateFlow, ShowsThePromptsInOrderAndEndsWithMinusOne) {
    const Scenario& scenario = GetParam();
    const Environment& paths = environment();

    for (const auto& [folder, tree] : scenario.folders) {
        ASSERT_TRUE(makeTree(expand(folder), tree)) << show(expand(folder));
    }
    ASSERT_TRUE(applyRegistry(scenario.registry));
    std::wstring program = paths.updater;
    if (!scenario.runFrom.empty()) {
        const std::wstring folder = expand(scenario.runFrom);
        program = folder + L"\\updater.exe";
        ASSERT_TRUE(makeFolders(folder));
        ASSERT_TRUE(::CopyFileW(paths.updater.c_str(), program.c_str(), FALSE)) << show(program);
    }
    for (const auto& [name, value] : scenario.environment) {
        ::SetEnvironmentVariableW(name.c_str(), expand(value).c_str());
    }
    if (!scenario.restartPendingFor.empty()) {
        const std::wstring folder = expand(scenario.restartPendingFor);
        ASSERT_TRUE(::MoveFileExW((folder + L"\\TuvoLib.dll.kivold").c_str(), (folder + L"\\TuvoLib.dll").c_str(),
                                  MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    }
    std::unique_ptr<ProductWindow> product;
    if (scenario.productRunning) {
        product = ProductWindow::open();
        ASSERT_NE(product, nullptr);
    }
    const std::set<std::wstring> temporaryBefore = temporaryEntries();

    std::wstring error;
    std::unique_ptr<ProgramRun> run =
        ProgramRun::start({program, scenario.arguments, expand(scenario.currentFolder), {}}, error);
    ASSERT_NE(run, nullptr) << show(error);

    for (size_t index = 0; index < scenario.steps.size(); ++index) {
        const Step& step = scenario.steps[index];
        SCOPED_TRACE("prompt " + std::to_string(index + 1));
        const Event event = run->next();
        ASSERT_EQ(event.kind, Event::Kind::Window)
            << (event.kind == Event::Kind::Exited ? "the updater ended with " + std::to_string(event.exitCode)
                                                  : show(event.detail));
        const Screen& screen = event.screen;
        savePicture(screen, index);
        ASSERT_TRUE(screen.isPrompt()) << show(describe(screen));
        EXPECT_EQ(show(screen.text), show(expectedText(step)));
        EXPECT_NE(screen.textStyle & SS_NOPREFIX, 0) << "an \"&\" in the text would be shown as a mnemonic";
        expectButtons(screen, step.prompt);
        expectCentred(screen);
        expectWhole(screen);
        ASSERT_TRUE(run->answer(screen, step.answer, error)) << show(error);
    }

    const Event last = run->next();
    ASSERT_EQ(last.kind, Event::Kind::Exited)
        << (last.kind == Event::Kind::Window ? "unexpected window: " + show(describe(last.screen)) : show(last.detail));
    EXPECT_EQ(last.exitCode, 0xFFFFFFFFu);

    std::vector<std::wstring> added;
    for (const std::wstring& name : temporaryEntries()) {
        if (temporaryBefore.count(name) == 0) added.push_back(name);
    }
    EXPECT_TRUE(added.empty()) << "new in the temporary folder: " << show(added.front());
    for (const auto& [folder, tree] : scenario.folders) {
        if (tree == Tree::V10) {
            // A declined update leaves release 1.0 as it was: same main library, same size.
            WIN32_FILE_ATTRIBUTE_DATA installed{};
            WIN32_FILE_ATTRIBUTE_DATA released{};
            ASSERT_TRUE(::GetFileAttributesExW(longForm(expand(folder) + L"\\kiv_lib.dll").c_str(),
                                               GetFileExInfoStandard, &installed));
            ASSERT_TRUE(
                ::GetFileAttributesExW((paths.release10 + L"\\kiv_lib.dll").c_str(), GetFileExInfoStandard, &released));
            EXPECT_EQ(installed.nFileSizeLow, released.nFileSizeLow) << show(expand(folder));
            EXPECT_EQ(::CompareFileTime(&installed.ftLastWriteTime, &released.ftLastWriteTime), 0);
        }
    }
}

// Folder names with blanks, as real installations have them.
const std::wstring registered = L"{work}\\Kiv registered";
const std::wstring besideUpdater = L"{work}\\Kiv module";
const std::wstring literalReference = L"{work}\\%KIV_E2E_HOME%\\Kiv";

std::vector<Scenario> scenarios() {
    const Answer refusals[] = {Answer::Cancel, Answer::Escape, Answer::CloseBox, Answer::AltF4};
    auto suffix = [](Answer answer) {
        switch (answer) {
            case Answer::Cancel: return "Cancel";
            case Answer::Escape: return "Escape";
            case Answer::CloseBox: return "CloseBox";
            case Answer::AltF4: return "AltF4";
            default: return "Other";
        }
    };

    std::vector<Scenario> table;

    // Every refusal of every question ends the run at once. A 1.0 installation in the default
    // folder is ready, so a prompt after the refusal would show.
    for (Answer refusal : refusals) {
        table.push_back(Scenario(std::string("WelcomeRefusedBy") + suffix(refusal))
                            .folder(L"{default}", Tree::V10)
                            .withProduct()
                            .expect({welcome(refusal)}));
        table.push_back(Scenario(std::string("CloseProductRefusedBy") + suffix(refusal))
                            .folder(L"{default}", Tree::V10)
                            .withProduct()
                            .expect({welcome(Answer::Ok), closeProduct(refusal)}));
        table.push_back(Scenario(std::string("ConfirmRefusedBy") + suffix(refusal))
                            .folder(L"{default}", Tree::V10)
                            .expect({welcome(Answer::Ok), confirm(L"{default}", refusal)}));
    }

    // The close-the-product question: only while a "KivMainWindow" exists; Next> goes on
    // although the product is still running.
    table.push_back(
        Scenario("ProductRunningNextGoesOn")
            .folder(L"{default}", Tree::V10)
            .withProduct()
            .expect({welcome(Answer::Ok), closeProduct(Answer::Ok), confirm(L"{default}", Answer::Cancel)}));
    table.push_back(Scenario("ProductRunningEnterGoesOn")
                        .folder(L"{default}", Tree::V11)
                        .withProduct()
                        .expect({welcome(Answer::Enter), closeProduct(Answer::Enter),
                                 alreadyUpdated(L"{default}", Answer::Cancel)}));
    table.push_back(Scenario("EnterOnWelcomeIsConsent")
                        .folder(L"{default}", Tree::V10)
                        .expect({welcome(Answer::Enter), confirm(L"{default}", Answer::Escape)}));

    // Notices: one Close button, and -1 however they are closed.
    table.push_back(Scenario("NothingInstalled").expect({welcome(Answer::Ok), notFound(Answer::Cancel)}));
    table.push_back(Scenario("NoticeClosedByEscape").expect({welcome(Answer::Ok), notFound(Answer::Escape)}));
    table.push_back(Scenario("NoticeClosedByEnter").expect({welcome(Answer::Ok), notFound(Answer::Enter)}));
    table.push_back(Scenario("NoticeClosedByCloseBox").expect({welcome(Answer::Ok), notFound(Answer::CloseBox)}));
    table.push_back(Scenario("DefaultFolderWithoutLibrary")
                        .folder(L"{default}", Tree::Empty)
                        .expect({welcome(Answer::Ok), notFound(Answer::Cancel)}));
    table.push_back(Scenario("AlteredLibraryIsNoInstallation")
                        .folder(L"{default}", Tree::Altered10)
                        .expect({welcome(Answer::Ok), notFound(Answer::Cancel)}));
    // Moves that Windows makes at the restart would undo an update made now, or put a file of
    // release 1.0 back into one reported as updated: the user is told to restart first.
    table.push_back(Scenario("RestartPendingForTheInstallation")
                        .folder(L"{default}", Tree::V10)
                        .withRestartPendingFor(L"{default}")
                        .expect({welcome(Answer::Ok), restartFirst(L"{default}", Answer::Cancel)}));
    table.push_back(Scenario("RestartPendingForAnUpdatedInstallation")
                        .folder(L"{default}", Tree::V11)
                        .withRestartPendingFor(L"{default}")
                        .expect({welcome(Answer::Ok), restartFirst(L"{default}", Answer::Cancel)}));
    // Only moves of the installation's own files count.
    table.push_back(Scenario("RestartPendingElsewhere")
                        .folder(L"{default}", Tree::V11)
                        .withRestartPendingFor(L"{work}")
                        .expect({welcome(Answer::Ok), alreadyUpdated(L"{default}", Answer::Cancel)}));
    table.push_back(Scenario("DefaultFolderAlreadyUpdated")
                        .folder(L"{default}", Tree::V11)
                        .expect({welcome(Answer::Ok), alreadyUpdated(L"{default}", Answer::AltF4)}));

    // The candidates in order: the updater's own folder, the registry value, the default folder.
    table.push_back(Scenario("ModuleFolderBeatsRegistryAndDefault")
                        .folder(besideUpdater, Tree::V10)
                        .folder(registered, Tree::V11)
                        .folder(L"{default}", Tree::V11)
                        .withRegistry(stringValue(REG_SZ, registered))
                        .from(besideUpdater)
                        .expect({welcome(Answer::Ok), confirm(besideUpdater, Answer::Cancel)}));
    table.push_back(Scenario("ModuleFolderAlreadyUpdatedBeatsRegistry")
                        .folder(besideUpdater, Tree::V11)
                        .folder(registered, Tree::V10)
                        .withRegistry(stringValue(REG_SZ, registered))
                        .from(besideUpdater)
                        .expect({welcome(Answer::Ok), alreadyUpdated(besideUpdater, Answer::Cancel)}));
    table.push_back(Scenario("ModuleFolderWithoutInstallationFallsToRegistry")
                        .folder(besideUpdater, Tree::Altered10)
                        .folder(registered, Tree::V10)
                        .withRegistry(stringValue(REG_SZ, registered))
                        .from(besideUpdater)
                        .expect({welcome(Answer::Ok), confirm(registered, Answer::Cancel)}));
    table.push_back(Scenario("RegistryBeatsDefault")
                        .folder(registered, Tree::V10)
                        .folder(L"{default}", Tree::V11)
                        .withRegistry(stringValue(REG_SZ, registered))
                        .expect({welcome(Answer::Ok), confirm(registered, Answer::Cancel)}));
    table.push_back(Scenario("RegistryAlreadyUpdatedBeatsDefault")
                        .folder(registered, Tree::V11)
                        .folder(L"{default}", Tree::V10)
                        .withRegistry(stringValue(REG_SZ, registered))
                        .expect({welcome(Answer::Ok), alreadyUpdated(registered, Answer::Cancel)}));
    table.push_back(Scenario("RegistryWithoutInstallationFallsToDefault")
                        .folder(registered, Tree::Empty)
                        .folder(L"{default}", Tree::V10)
                        .withRegistry(stringValue(REG_SZ, registered))
                        .expect({welcome(Answer::Ok), confirm(L"{default}", Answer::Cancel)}));
    table.push_back(Scenario("KeyWithoutValueFallsToDefault")
                        .folder(L"{default}", Tree::V10)
                        .withRegistry(keyWithoutValue())
                        .expect({welcome(Answer::Ok), confirm(L"{default}", Answer::Cancel)}));

    // The folder is shown with one trailing backslash removed, never more.
    table.push_back(Scenario("RegistryValueWithTrailingBackslash")
                        .folder(registered, Tree::V10)
                        .withRegistry(stringValue(REG_SZ, registered + L"\\"))
                        .expect({welcome(Answer::Ok), confirm(registered, Answer::Cancel)}));
    table.push_back(Scenario("RegistryValueWithTwoTrailingBackslashes")
                        .folder(registered, Tree::V10)
                        .withRegistry(stringValue(REG_SZ, registered + L"\\\\"))
                        .expect({welcome(Answer::Ok), confirm(registered + L"\\", Answer::Cancel)}));

    // Values that must not be read, though their bytes spell the path of a 1.0 installation:
    // the run must end at the 1.1 installation in the default folder instead.
    const std::vector<std::pair<const char*, RegistrySetup>> refused = {
        {"DwordValue", stringValue(REG_DWORD, registered)},
        {"BinaryValue", stringValue(REG_BINARY, registered)},
        {"MultiStringValue", stringValue(REG_MULTI_SZ, registered, true, {0, 0})},
        {"UnterminatedValue", stringValue(REG_SZ, registered, false)},
        {"OddByteCount", stringValue(REG_SZ, registered, true, {0})},
        // 4096 characters and the NUL do not fit the 8192-byte buffer.
        {"ValueOf4096Characters", stringValue(REG_SZ, registered + L"{padto:4096}")},
    };
    for (const auto& [name, setup] : refused) {
        table.push_back(Scenario(std::string("Refuses") + name)
                            .folder(registered, Tree::V10)
                            .folder(L"{default}", Tree::V11)
                            .withRegistry(setup)
                            .expect({welcome(Answer::Ok), alreadyUpdated(L"{default}", Answer::Cancel)}));
    }
    // The longest value that fits. Wine collapses the run of backslashes when it resolves the
    // path, and has no MAX_PATH limit there, so the padded text still names the installation;
    // on Windows the same path would be too long to open and the run would end at the default.
    table.push_back(Scenario("ReadsValueOf4095Characters")
                        .folder(registered, Tree::V10)
                        .folder(L"{default}", Tree::V11)
                        .withRegistry(stringValue(REG_SZ, registered + L"{padto:4095}"))
                        .expect({welcome(Answer::Ok), confirm(registered + L"{padto:4094}", Answer::Cancel)}));

    // REG_EXPAND_SZ is read as it stands: the reference is not expanded.
    table.push_back(Scenario("ExpandStringTakenLiterally")
                        .folder(literalReference, Tree::V10)
                        .folder(L"{work}\\home\\Kiv", Tree::V11)
                        .withVariable(L"KIV_E2E_HOME", L"home")
                        .withRegistry(stringValue(REG_EXPAND_SZ, literalReference))
                        .expect({welcome(Answer::Ok), confirm(literalReference, Answer::Cancel)}));
    table.push_back(Scenario("ExpandStringNotExpanded")
                        .folder(L"{work}\\home\\Kiv", Tree::V10)
                        .withVariable(L"KIV_E2E_HOME", L"home")
                        .withRegistry(stringValue(REG_EXPAND_SZ, literalReference))
                        .expect({welcome(Answer::Ok), notFound(Answer::Cancel)}));

    // A value that is no absolute path would be resolved against the current folder, which
    // whoever starts the updater chooses: it counts as no folder, even where the current folder
    // holds an installation. So does an empty one, and a reference left unexpanded.
    table.push_back(Scenario("EmptyValueIsNoFolder")
                        .folder(registered, Tree::V10)
                        .withRegistry(stringValue(REG_SZ, L""))
                        .in(registered)
                        .expect({welcome(Answer::Ok), notFound(Answer::Cancel)}));
    table.push_back(Scenario("RelativeValueIsNoFolder")
                        .folder(registered, Tree::V10)
                        .withRegistry(stringValue(REG_SZ, L"Kiv registered"))
                        .expect({welcome(Answer::Ok), notFound(Answer::Cancel)}));
    table.push_back(Scenario("UnexpandedReferenceIsNoFolder")
                        .folder(L"{work}\\%KIV_E2E_HOME%\\Kiv", Tree::V10)
                        .withVariable(L"KIV_E2E_HOME", L"home")
                        .withRegistry(stringValue(REG_EXPAND_SZ, L"%KIV_E2E_HOME%\\Kiv"))
                        .expect({welcome(Answer::Ok), notFound(Answer::Cancel)}));

    // A long installation folder takes many lines: each prompt that names it shows its whole
    // text, though the template has room for four lines.
    const std::wstring folderOf180 = L"{work}{longto:180}";
    table.push_back(Scenario("ConfirmQuestionOfAFolderOf180")
                        .folder(folderOf180, Tree::V10)
                        .withRegistry(stringValue(REG_SZ, folderOf180))
                        .expect({welcome(Answer::Ok), confirm(folderOf180, Answer::Cancel)}));
    table.push_back(Scenario("AlreadyUpdatedNoticeOfAFolderOf180")
                        .folder(folderOf180, Tree::V11)
                        .withRegistry(stringValue(REG_SZ, folderOf180))
                        .expect({welcome(Answer::Ok), alreadyUpdated(folderOf180, Answer::Cancel)}));
    table.push_back(Scenario("KeptFileNoticeOfAFolderOf180")
                        .folder(folderOf180, Tree::StrayKept10)
                        .withRegistry(stringValue(REG_SZ, folderOf180))
                        .expect({welcome(Answer::Ok), strayKept(folderOf180, Answer::Cancel)}));
    table.push_back(Scenario("HardLinkNoticeOfAFolderOf180")
                        .folder(folderOf180, Tree::HardLinked10)
                        .withRegistry(stringValue(REG_SZ, folderOf180))
                        .expect({welcome(Answer::Ok), hardLink(folderOf180, Answer::Cancel)}));
    table.push_back(Scenario("RestartFirstNoticeOfAFolderOf180")
                        .folder(folderOf180, Tree::V10)
                        .withRegistry(stringValue(REG_SZ, folderOf180))
                        .withRestartPendingFor(folderOf180)
                        .expect({welcome(Answer::Ok), restartFirst(folderOf180, Answer::Cancel)}));
    // A folder of 260 characters, Windows' MAX_PATH. Under Wine (8 and 10) the held folder's
    // path cannot be read past MAX_PATH (GetFinalPathNameByHandleW gives nothing), so the run
    // ends at the notice that the folder could not be checked, where Windows asks the confirm
    // question.
    const std::wstring folderOf260 = L"{work}{longto:260}";
    table.push_back(Scenario("FirstPromptNamingAFolderOf260")
                        .folder(folderOf260, Tree::V10)
                        .withRegistry(stringValue(REG_SZ, folderOf260))
                        .expect({welcome(Answer::Ok), onWine() ? unchecked(folderOf260, Answer::Cancel)
                                                               : confirm(folderOf260, Answer::Cancel)}));
    // A value of 260 characters that names a shorter folder, since the system reads a run of
    // backslashes as one: the prompts show all 260 (less the one trailing backslash removed).
    const std::wstring folder = L"{work}{longto:200}";
    const std::wstring valueOf261 = folder + L"{padto:261}";
    const std::wstring shownAs260 = folder + L"{padto:260}";
    table.push_back(Scenario("ConfirmQuestionOfAValueOf260")
                        .folder(folder, Tree::V10)
                        .withRegistry(stringValue(REG_SZ, valueOf261))
                        .expect({welcome(Answer::Ok), confirm(shownAs260, Answer::Cancel)}));
    table.push_back(Scenario("AlreadyUpdatedNoticeOfAValueOf260")
                        .folder(folder, Tree::V11)
                        .withRegistry(stringValue(REG_SZ, valueOf261))
                        .expect({welcome(Answer::Ok), alreadyUpdated(shownAs260, Answer::Cancel)}));
    table.push_back(Scenario("KeptFileNoticeOfAValueOf260")
                        .folder(folder, Tree::StrayKept10)
                        .withRegistry(stringValue(REG_SZ, valueOf261))
                        .expect({welcome(Answer::Ok), strayKept(shownAs260, Answer::Cancel)}));

    // Whatever the command line says, the run is the same.
    table.push_back(Scenario("JunkCommandLine")
                        .folder(L"{default}", Tree::V10)
                        .withArguments(L"/S /D=C:\\elsewhere --install \"x y\" %TEMP% -1")
                        .expect({welcome(Answer::Ok), confirm(L"{default}", Answer::Cancel)}));
    table.push_back(Scenario("JunkCommandLineFromModuleFolder")
                        .folder(besideUpdater, Tree::V11)
                        .from(besideUpdater)
                        .withArguments(L"/uninstall")
                        .expect({welcome(Answer::Ok), alreadyUpdated(besideUpdater, Answer::Cancel)}));
    return table;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UpdateFlow, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// What reaches a prompt in the double-click time after it appears. The confirm question comes
// at the welcome's place with "Install" where "Next>" was, within some tens of milliseconds, so
// that a double click on "Next>" or Enter pressed twice would answer both. A 1.0 installation
// waits in the default folder.
class EarlyInput : public ::testing::Test {
protected:
    void SetUp() override {
        const Environment& paths = environment();
        ASSERT_FALSE(paths.updater.empty() || paths.release10.empty() || paths.work.empty())
            << "KIV_E2E_UPDATER, KIV_E2E_RELEASE_10 and KIV_E2E_WORK must be set";
        removeFixture();
        ASSERT_TRUE(makeFolders(paths.work));
        ASSERT_TRUE(makeTree(defaultInstallFolder, Tree::V10));
        std::wstring error;
        // Looked at every millisecond, so that the test sees each prompt as soon as it is there.
        run = ProgramRun::start({paths.updater, L"", paths.work, {}, 1}, error);
        ASSERT_NE(run, nullptr) << show(error);
    }
    void TearDown() override {
        run.reset();
        removeFixture();
    }

    // The next window is the prompt with this text.
    Screen expectPrompt(const std::wstring& text) {
        const Event event = run->next();
        EXPECT_EQ(event.kind, Event::Kind::Window) << show(event.detail) << " exit code " << event.exitCode;
        EXPECT_TRUE(event.screen.isPrompt()) << show(describe(event.screen));
        EXPECT_EQ(show(event.screen.text), show(text));
        return event.screen;
    }

    void expectInstallationUntouched() {
        EXPECT_EQ(readFile(std::wstring(defaultInstallFolder) + L"\\kiv_lib.dll"),
                  readFile(environment().release10 + L"\\kiv_lib.dll"));
    }

    std::unique_ptr<ProgramRun> run;
    const DWORD doubleClickTime = ::GetDoubleClickTime();
};

enum class Twice { Click, Enter };
std::ostream& operator<<(std::ostream& out, Twice twice) { return out << (twice == Twice::Click ? "click" : "Enter"); }

class TwiceOnNext : public EarlyInput, public ::testing::WithParamInterface<Twice> {
protected:
    // A click at the point, or Enter for the foreground window.
    bool give(POINT point) { return GetParam() == Twice::Click ? clickAt(point) : pressKey(VK_RETURN); }
};

// The first click or Enter answers the welcome, which has been on the screen for longer than
// the double-click time; the second, given once the confirm question is there, is dropped, and
// the question stays until a later click answers it.
TEST_P(TwiceOnNext, AnswersOnlyTheWelcome) {
    const Screen welcome = expectPrompt(welcomeText);
    ASSERT_FALSE(HasFailure());
    ::Sleep(doubleClickTime + 100);
    const POINT next = middleOf(welcome.window, IDOK);
    ASSERT_TRUE(bringToForeground(welcome.window));
    const DWORD firstAt = ::GetTickCount();
    ASSERT_TRUE(give(next));

    const Screen confirm = expectPrompt(confirmText(defaultInstallFolder));
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(::WindowFromPoint(next), ::GetDlgItem(confirm.window, IDOK)) << "\"Install\" is not where \"Next>\" was";
    // As fast as a double click is, but no faster.
    const LONG sinceFirst = static_cast<LONG>(::GetTickCount() - firstAt);
    if (sinceFirst < 60) ::Sleep(60 - sinceFirst);
    // Enter goes to the foreground window, which a new dialog of the foreground process becomes
    // as it appears; this test must not see it go elsewhere.
    if (GetParam() == Twice::Enter) ASSERT_TRUE(bringToForeground(confirm.window));
    ASSERT_TRUE(give(next));
    const DWORD secondAfter = ::GetTickCount() - confirm.seenAt;
    // Sent later, the input would be no early one, and this test would show nothing. (The
    // margin is for the tick count's steps, some 16 ms on Windows.)
    ASSERT_LT(secondAfter, doubleClickTime - 50) << "the second input came " << secondAfter << " ms after the question";

    const Event after = run->next(doubleClickTime + 500);
    ASSERT_EQ(after.kind, Event::Kind::TimedOut)
        << (after.kind == Event::Kind::Exited ? "the updater ended with " + std::to_string(after.exitCode)
                                              : "a new window: " + show(describe(after.screen)));
    EXPECT_TRUE(::IsWindowVisible(confirm.window)) << "the confirm question was answered";
    expectInstallationUntouched();

    std::wstring error;
    ASSERT_TRUE(run->answer(confirm, Answer::Cancel, error)) << show(error);
    const Event last = run->next();
    ASSERT_EQ(last.kind, Event::Kind::Exited) << show(describe(last.screen));
    EXPECT_EQ(last.exitCode, 0xFFFFFFFFu);
    expectInstallationUntouched();
}

INSTANTIATE_TEST_SUITE_P(Inputs, TwiceOnNext, ::testing::Values(Twice::Click, Twice::Enter),
                         [](const ::testing::TestParamInfo<Twice>& info) {
                             return info.param == Twice::Click ? "DoubleClick" : "EnterTwice";
                         });

// What a program sends or posts is no input: BM_CLICK on "Next>" the moment the welcome is
// there, and WM_COMMAND with IDCANCEL the moment the confirm question is, answer them at once.
TEST_F(EarlyInput, CommandsOfAProgramAnswerAtOnce) {
    const Screen welcome = expectPrompt(welcomeText);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(::PostMessageW(::GetDlgItem(welcome.window, IDOK), BM_CLICK, 0, 0));
    // Posted later, the command would be no early one, and this test would show nothing.
    EXPECT_LT(::GetTickCount() - welcome.seenAt, doubleClickTime - 50);

    const Screen confirm = expectPrompt(confirmText(defaultInstallFolder));
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(::PostMessageW(confirm.window, WM_COMMAND, IDCANCEL, 0));
    EXPECT_LT(::GetTickCount() - confirm.seenAt, doubleClickTime - 50);
    const Event last = run->next();
    ASSERT_EQ(last.kind, Event::Kind::Exited) << show(last.detail);
    EXPECT_EQ(last.exitCode, 0xFFFFFFFFu);
    expectInstallationUntouched();
}

}  // namespace

}  // namespace kiv::e2e
