// The driver's own parts, against the real Win32 API under Wine: the PNG writer, the path
// conversion, the fixture helpers, reading and answering a system message box, and its screenshot.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/driver/driver.h"
#include "tests/driver/folder_tree.h"
#include "tests/driver/install_registry.h"
#include "tests/driver/png_file.h"
#include "tests/driver/product_window.h"
#include "tests/driver/wine_path.h"
#include "tests/driver/window_capture.h"
#include "util/unique_handle.h"

namespace kiv::e2e {

namespace {

std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

TEST(PngFile, ChecksumsMatchTheirReferenceValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0xCBF43926u);
    const std::string word = "Wikipedia";
    EXPECT_EQ(adler32(reinterpret_cast<const std::uint8_t*>(word.data()), word.size()), 0x11E60398u);
}

// Unpacks the stored blocks again and checks every length field and checksum, over an image
// large enough to need several blocks.
TEST(PngFile, StoresRowsInValidChunksAndBlocks) {
    RgbImage image;
    image.width = 300;
    image.height = 100;
    for (int i = 0; i < image.width * image.height * 3; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i * 7));
    const std::vector<std::uint8_t> png = encodePng(image);

    ASSERT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    std::vector<std::uint8_t> zlib;
    std::vector<std::string> types;
    for (size_t at = 8; at < png.size();) {
        const std::uint32_t length = bigEndian(png, at);
        types.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        EXPECT_EQ(bigEndian(png, at + 8 + length), crc32(png.data() + at + 4, length + 4)) << types.back();
        if (types.back() == "IHDR") {
            EXPECT_EQ(bigEndian(png, at + 8), 300u);
            EXPECT_EQ(bigEndian(png, at + 12), 100u);
            EXPECT_EQ(png[at + 16], 8);
            EXPECT_EQ(png[at + 17], 2);
        }
        if (types.back() == "IDAT") zlib.assign(png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

    ASSERT_GE(zlib.size(), 6u);
    EXPECT_EQ((zlib[0] * 256 + zlib[1]) % 31, 0);
    std::vector<std::uint8_t> raw;
    size_t at = 2;
    int blocks = 0;
    for (bool last = false; !last; ++blocks) {
        last = (zlib[at] & 1) != 0;
        const unsigned length = zlib[at + 1] | (zlib[at + 2] << 8);
        const unsigned inverse = zlib[at + 3] | (zlib[at + 4] << 8);
        ASSERT_EQ(length ^ 0xFFFFu, inverse);
        raw.insert(raw.end(), zlib.begin() + at + 5, zlib.begin() + at + 5 + length);
        at += 5 + length;
    }
    EXPECT_GT(blocks, 1);
    EXPECT_EQ(bigEndian(zlib, at), adler32(raw.data(), raw.size()));
    EXPECT_EQ(at + 4, zlib.size());

    ASSERT_EQ(raw.size(), 100u * (1 + 900));
    for (int y = 0; y < 100; ++y) {
        EXPECT_EQ(raw[y * 901], 0) << "filter byte of row " << y;
        EXPECT_TRUE(std::equal(image.pixels.begin() + y * 900, image.pixels.begin() + (y + 1) * 900,
                               raw.begin() + y * 901 + 1));
    }
}

TEST(WinePath, MapsTheUnixRootToDriveZ) {
    EXPECT_EQ(toWinePath("/work/main/build e2e/bin/updater.exe"), L"Z:\\work\\main\\build e2e\\bin\\updater.exe");
    EXPECT_EQ(toWinePath("C:/Program Files/Kiv 1.0"), L"C:\\Program Files\\Kiv 1.0");
    EXPECT_EQ(toWinePath(""), L"");
    EXPECT_EQ(showControls(L"a\r\nb\tc"), L"a\\r\\nb\\tc");
}

TEST(InstallRegistry, StoresExactlyTheBytesGiven) {
    ASSERT_TRUE(setInstallPath(REG_EXPAND_SZ, textBytes(L"C:\\Kiv", false)));
    UniqueRegKey key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kiv\\1.0", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(::RegQueryValueExW(key.get(), L"InstallPath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(size, 12u);

    ASSERT_TRUE(createEmptyInstallKey());
    EXPECT_EQ(::RegQueryValueExW(key.get(), L"InstallPath", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    key = UniqueRegKey();
    EXPECT_TRUE(deleteInstallKey());
    EXPECT_NE(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kiv\\1.0", 0, KEY_READ, key.put()), ERROR_SUCCESS);
}

// The machine's pending renames, put back after a test changed them: the same type and bytes
// (here a list without its closing NUL unit, which RegSetValueExW would lengthen unless told the
// exact size with something other than NUL after it), or again no value at all.
TEST(InstallRegistry, PutsBackThePendingRenamesFound) {
    const std::optional<SavedPendingRenames> machine = savePendingRenames();
    ASSERT_TRUE(machine);
    const SavedPendingRenames unclosedList{true, REG_MULTI_SZ, textBytes(L"\\??\\C:\\a", true)};
    for (const SavedPendingRenames& state : {unclosedList, SavedPendingRenames{}}) {
        SCOPED_TRACE(state.present ? "a value" : "no value");
        ASSERT_TRUE(restorePendingRenames(state));
        const std::optional<SavedPendingRenames> found = savePendingRenames();
        ASSERT_TRUE(found);
        ASSERT_TRUE(::MoveFileExW(L"C:\\kiv test b", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
        ASSERT_TRUE(restorePendingRenames(*found));
        const std::optional<SavedPendingRenames> after = savePendingRenames();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->present, state.present);
        if (state.present) {
            EXPECT_EQ(after->type, state.type);
        }
        EXPECT_EQ(after->bytes, state.bytes);
    }
    EXPECT_TRUE(restorePendingRenames(*machine));
}

TEST(FolderTree, CopiesAndRemovesNestedFolders) {
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring root = std::wstring(temp) + L"kiv e2e tree";
    ASSERT_TRUE(removeTree(root));
    ASSERT_TRUE(makeFolders(root + L"\\from\\ui"));
    {
        UniqueFile file(::CreateFileW((root + L"\\from\\ui\\a.htm").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_READONLY, nullptr));
        ASSERT_TRUE(file);
    }
    ASSERT_TRUE(copyTree(root + L"\\from", root + L"\\to\\deeper"));
    EXPECT_NE(::GetFileAttributesW((root + L"\\to\\deeper\\ui\\a.htm").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(removeTree(root));
    EXPECT_FALSE(folderExists(root));
}

TEST(ProductWindow, IsFoundByItsClassWhileOpen) {
    {
        std::unique_ptr<ProductWindow> product = ProductWindow::open();
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(::FindWindowW(productWindowClass, nullptr), product->handle());
    }
    EXPECT_EQ(::FindWindowW(productWindowClass, nullptr), nullptr);
}

std::wstring messageBoxProgram() {
    const char* path = std::getenv("KIV_E2E_MESSAGE_BOX");
    return toWinePath(path != nullptr ? path : "");
}

TEST(ProgramRun, ReadsAndDismissesAnErrorBox) {
    std::wstring error;
    std::unique_ptr<ProgramRun> run = ProgramRun::start({messageBoxProgram(), L"", L"", {}}, error);
    ASSERT_NE(run, nullptr) << narrow(error);

    const Event box = run->next();
    ASSERT_EQ(box.kind, Event::Kind::Window) << narrow(box.detail);
    EXPECT_TRUE(box.screen.isErrorBox()) << narrow(describe(box.screen));
    EXPECT_FALSE(box.screen.isPrompt());
    EXPECT_EQ(box.screen.text, L"Unable to copy a file.\nMake sure that Kiv is not running.");
    // Wine builds its message box like Windows: the text is static control 0xFFFF.
    EXPECT_NE(::GetDlgItem(box.screen.window, 0xFFFF), nullptr);
    EXPECT_TRUE(box.screen.ok.visible);
    EXPECT_FALSE(box.screen.cancel.exists);

    // Nothing new comes while the box is open: the wait ends by its time limit and says so.
    const Event nothing = run->next(300);
    EXPECT_EQ(nothing.kind, Event::Kind::TimedOut);
    EXPECT_NE(nothing.detail.find(L"Error"), std::wstring::npos) << narrow(nothing.detail);

    ASSERT_TRUE(run->answer(box.screen, Answer::Ok, error)) << narrow(error);
    const Event end = run->next();
    ASSERT_EQ(end.kind, Event::Kind::Exited);
    EXPECT_EQ(end.exitCode, 0xFFFFFFFFu);
}

TEST(ProgramRun, RefusesToClickAMissingButton) {
    std::wstring error;
    std::unique_ptr<ProgramRun> run = ProgramRun::start({messageBoxProgram(), L"", L"", {}}, error);
    ASSERT_NE(run, nullptr) << narrow(error);
    const Event box = run->next();
    ASSERT_EQ(box.kind, Event::Kind::Window);
    EXPECT_FALSE(run->answer(box.screen, Answer::Cancel, error));
    EXPECT_NE(error.find(L"missing"), std::wstring::npos) << narrow(error);
    ASSERT_TRUE(run->answer(box.screen, Answer::Escape, error)) << narrow(error);
    DWORD exitCode = 0;
    ASSERT_TRUE(run->waitForExit(exitCode));
    EXPECT_EQ(exitCode, 0xFFFFFFFFu);
}

// The driver's clicks carry their position in SendInput's absolute units: every pixel of both
// axes must come back as itself, or a click could land one pixel beside a small target.
TEST(ProgramRun, AbsolutePositionsGiveBackEveryPixel) {
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    auto moveTo = [&](LONG x, LONG y) {
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dx = absoluteCoordinate(x, width);
        input.mi.dy = absoluteCoordinate(y, height);
        input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        POINT cursor{-1, -1};
        return ::SendInput(1, &input, sizeof(input)) == 1 && ::GetCursorPos(&cursor) ? cursor : POINT{-1, -1};
    };
    int wrong = 0;
    for (LONG x = 0; x < width; ++x) {
        const POINT cursor = moveTo(x, height / 2);
        if (cursor.x != x && ++wrong <= 5) ADD_FAILURE() << "x " << x << " came back as " << cursor.x;
    }
    for (LONG y = 0; y < height; ++y) {
        const POINT cursor = moveTo(width / 2, y);
        if (cursor.y != y && ++wrong <= 5) ADD_FAILURE() << "y " << y << " came back as " << cursor.y;
    }
    EXPECT_EQ(wrong, 0);
}

// The title bar as a user sees it, in the screenshots as well: the close box is a cross. Wine,
// which draws the frames itself here (there is no window manager on the test display), draws the
// cross as the Marlett font's letter "r", and without the font shows the letter itself; a themed
// Windows draws a bitmap of its theme instead. A cross is the same mirrored both ways; an "r" is
// not. The button is found as drawn, by its face's colour inside the area that the hit test calls
// the close box: Wine 8 makes that area the button itself, Wine 10 the caption's full height
// and a width as much, with caption beside the button.
TEST(WindowCapture, ShowsTheCloseBoxAsACross) {
    std::wstring error;
    std::unique_ptr<ProgramRun> run = ProgramRun::start({messageBoxProgram(), L"", L"", {}}, error);
    ASSERT_NE(run, nullptr) << narrow(error);
    const Event box = run->next();
    ASSERT_EQ(box.kind, Event::Kind::Window) << narrow(box.detail);

    RECT window{}, area{};
    ::GetWindowRect(box.screen.window, &window);
    const bool found = closeBoxRect(box.screen.window, area);
    const std::optional<RgbImage> image = captureWindow(box.screen.window);
    ASSERT_TRUE(run->answer(box.screen, Answer::Ok, error)) << narrow(error);
    DWORD exitCode = 0;
    ASSERT_TRUE(run->waitForExit(exitCode));
    ASSERT_TRUE(found) << "no close box";
    ASSERT_TRUE(image.has_value());

    const int areaLeft = area.left - window.left, areaRight = area.right - window.left;
    const int areaTop = area.top - window.top, areaBottom = area.bottom - window.top;
    ASSERT_TRUE(areaLeft >= 0 && areaTop >= 0 && areaRight <= image->width && areaBottom <= image->height);
    auto rgb = [&](int x, int y) { return &image->pixels[(size_t(y) * image->width + x) * 3]; };
    auto dark = [&](int x, int y) { return rgb(x, y)[0] + rgb(x, y)[1] + rgb(x, y)[2] < 3 * 140; };
    const COLORREF faceColour = ::GetSysColor(COLOR_BTNFACE);
    auto face = [&](int x, int y) {
        return rgb(x, y)[0] == GetRValue(faceColour) && rgb(x, y)[1] == GetGValue(faceColour) &&
               rgb(x, y)[2] == GetBValue(faceColour);
    };
    auto picture = [&](int left, int top, int right, int bottom) {
        std::string text;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) text += face(x, y) ? '.' : dark(x, y) ? '#' : '+';
            text += '\n';
        }
        return text;
    };

    // The button's face: inside its raised edge, holding the glyph.
    int left = areaRight, right = -1, top = areaBottom, bottom = -1;
    for (int y = areaTop; y < areaBottom; ++y) {
        for (int x = areaLeft; x < areaRight; ++x) {
            if (!face(x, y)) continue;
            left = std::min(left, x), right = std::max(right, x + 1), top = std::min(top, y),
            bottom = std::max(bottom, y + 1);
        }
    }
    ASSERT_TRUE(right - left >= 8 && bottom - top >= 8)
        << "no button face in the close box's area (. face, # dark, + other):\n"
        << picture(areaLeft, areaTop, areaRight, areaBottom);

    int x0 = right, x1 = -1, y0 = bottom, y1 = -1;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            if (!dark(x, y)) continue;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    }
    const std::string button = picture(left, top, right, bottom);
    ASSERT_TRUE(x1 - x0 >= 4 && y1 - y0 >= 4) << "no glyph in the close box:\n" << button;
    int pixels = 0, unmatched = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (!dark(x, y)) continue;
            ++pixels;
            if (!dark(x0 + x1 - x, y) || !dark(x, y0 + y1 - y)) ++unmatched;
        }
    }
    EXPECT_LE(unmatched * 10, pixels) << "the close box shows no cross:\n" << button;
}

// An error box of the message box program, whoever started it.
bool errorBoxIsOpen() { return ::FindWindowW(L"#32770", L"Error") != nullptr; }

bool becomesWithin(DWORD ms, bool (*condition)()) {
    for (const DWORD started = ::GetTickCount(); !condition(); ::Sleep(10)) {
        if (::GetTickCount() - started > ms) return false;
    }
    return true;
}

// What a program started ends with its run, also when the program itself ended before: here the
// command interpreter starts the message box program and ends at once.
TEST(ProgramRun, EndsWhatTheProgramStarted) {
    ASSERT_FALSE(errorBoxIsOpen());
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    {
        std::wstring error;
        std::unique_ptr<ProgramRun> run = ProgramRun::start(
            {std::wstring(system) + L"\\cmd.exe", L"/c start \"\" \"" + messageBoxProgram() + L"\"", L"", {}}, error);
        ASSERT_NE(run, nullptr) << narrow(error);
        DWORD exitCode = 0;
        ASSERT_TRUE(run->waitForExit(exitCode));
        ASSERT_TRUE(becomesWithin(defaultTimeoutMs, errorBoxIsOpen)) << "the started program showed no box";
    }
    EXPECT_TRUE(becomesWithin(5000, [] { return !errorBoxIsOpen(); })) << "the started program outlived the run";
}

TEST(ProgramRun, ReportsAProgramThatCannotStart) {
    std::wstring error;
    EXPECT_EQ(ProgramRun::start({L"Z:\\no\\such\\program.exe", L"", L"", {}}, error), nullptr);
    EXPECT_NE(error.find(L"CreateProcessW"), std::wstring::npos);
}

}  // namespace

}  // namespace kiv::e2e
