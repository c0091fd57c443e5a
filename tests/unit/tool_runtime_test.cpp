// The delta tool's own run-time against the C run-time (msvcrt) that this test program is
// linked with: the same format, number or command line must give the same result.

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/driver/wine_path.h"
#include "tests/unit/test_files.h"
#include "tool_runtime.h"
#include "util/path_text.h"
#include "util/system_paths.h"
#include "util/unique_handle.h"

namespace kiv {
namespace {

struct Formatted {
    std::string text;
    int result;
    bool operator==(const Formatted& other) const { return text == other.text && result == other.result; }
};

std::ostream& operator<<(std::ostream& out, const Formatted& formatted) {
    return out << "\"" << formatted.text << "\" (" << formatted.result << ")";
}

// Both formatters into a buffer of `size` bytes, filled with '#' first so that what each one
// leaves past its text shows too.
Formatted formatWith(bool ours, size_t size, const char* format, ...) {
    std::vector<char> buffer(size + 1, '#');
    va_list arguments;
    va_start(arguments, format);
    const int result = ours ? krt_vsnprintf(buffer.data(), size, format, arguments)
                            : _vsnprintf(buffer.data(), size, format, arguments);
    va_end(arguments);
    return {std::string(buffer.data(), size + 1), result};
}

#define EXPECT_FORMATS_ALIKE(size, ...) \
    EXPECT_EQ(formatWith(true, size, __VA_ARGS__), formatWith(false, size, __VA_ARGS__)) << #__VA_ARGS__

TEST(ToolRuntime, FormatsIntegersAsTheCRuntime) {
    const unsigned long long big = 18446744073709551615ull;
    EXPECT_FORMATS_ALIKE(64, "%u|%u|%d|%d|%i", 0u, 4294967295u, -1, INT_MIN, 12);
    EXPECT_FORMATS_ALIKE(64, "%6u|%-6u|%06u|%03u|%08X|%x|%X", 42u, 42u, 42u, 7u, 0xDEADBEEFu, 255u, 0xABCu);
    EXPECT_FORMATS_ALIKE(64, "%#x|%#X|%#o|%o|%#o|%#x", 255u, 255u, 8u, 0u, 0u, 0u);
    EXPECT_FORMATS_ALIKE(64, "%+d|% d|%+d|% d|%.3d|%.0d|%5.3d|%-08d|%08.3d", 5, 5, -5, -5, 7, 0, -7, 3, 4);
    EXPECT_FORMATS_ALIKE(64, "%*d|%-*d|%.*d|%*d", 5, 1, 5, 2, 3, 3, -4, 9);
    EXPECT_FORMATS_ALIKE(96, "%I64u|%llu|%lld|%I64d|%06I64u|%-6I64u|", big, big, LLONG_MIN, -5ll, 42ull, 42ull);
    EXPECT_FORMATS_ALIKE(64, "%lu|%zu|%hu|%hhu|%I32u|%ju", 7ul, size_t{8}, 65537u, 257u, 9u, std::uintmax_t{10});
}

TEST(ToolRuntime, FormatsTextCharactersAndPointersAsTheCRuntime) {
    const char* none = nullptr;
    EXPECT_FORMATS_ALIKE(64, "%s|%.2s|%-5s|%5s|%s|%%|%c|%3c|%-3c|", "abc", "abc", "ab", "ab", none, 'x', 'y', 'z');
    EXPECT_FORMATS_ALIKE(64, "%p|%p", reinterpret_cast<void*>(0x12AB), static_cast<void*>(nullptr));
    EXPECT_FORMATS_ALIKE(64, "xdelta3: %s: %s\n", "file open failed", "Z:\\tmp\\\xCE\xA9");
}

TEST(ToolRuntime, FormatsFixedPointAsTheCRuntime) {
    EXPECT_FORMATS_ALIKE(64, "%.1f|%.1f|%.1f|%.1f", 0.05, 0.25, 1.45, 12.35);
    EXPECT_FORMATS_ALIKE(64, "%.2f|%.2f|%.2f|%.2f|%0.2f", 36009.1415, 0.125, 0.375, 2.675, 100.0);
    EXPECT_FORMATS_ALIKE(64, "%.3f|%.3f|%0.3f|%f|%f", 0.0005, 1e-7, 2.0 / 3.0, 3.14159265, 1.0 / 3.0);
    EXPECT_FORMATS_ALIKE(64, "%.0f|%.0f|%.0f|%.0f|%#.0f", 0.5, 1.5, 2.5, 99.5, 3.0);
    EXPECT_FORMATS_ALIKE(64, "%10.3f|%-10.2f|%+.2f|%010.2f|% .1f", 3.14159, 2.5, 1.0, -3.5, 7.25);
    EXPECT_FORMATS_ALIKE(64, "%.2f|%.2f|%f|%.2f", -0.0, -0.004, 0.0, 1e15 + 0.5);
    EXPECT_FORMATS_ALIKE(64, "%.2f|%.1f|%.3f", 123456789.987654, 9.96, 0.9995);
}

// _vsnprintf's own rules at the buffer's end: the text and a NUL when it fits, the text alone
// when it is exactly the buffer's size, and -1 with the buffer filled when it is longer.
TEST(ToolRuntime, FormattingStopsAtTheBufferAsTheCRuntime) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{4}, size_t{5}, size_t{6}, size_t{7}, size_t{20}}) {
        SCOPED_TRACE(size);
        EXPECT_FORMATS_ALIKE(size, "%s%d", "abc", 42);
        EXPECT_FORMATS_ALIKE(size, "%.2f", 3.14159);
    }
}

TEST(ToolRuntime, ParsesNumbersAsTheCRuntime) {
    struct Case {
        const char* text;
        int base;
    };
    const Case cases[] = {
        {"123", 10},
        {"  -42x", 10},
        {"+7", 10},
        {"\t\n 9", 10},
        {"0x1F", 16},
        {"0x1F", 0},
        {"0X1f", 0},
        {"0x", 16},
        {"0xg", 0},
        {"077", 0},
        {"08", 0},
        {"0", 0},
        {"-0", 10},
        {"", 10},
        {"  ", 10},
        {"-", 10},
        {"+-1", 10},
        {"z", 36},
        {"Zz", 36},
        {"1010", 2},
        {"12", 2},
        {"12", 1},
        {"12", 37},
        {"2147483647", 10},
        {"2147483648", 10},
        {"-2147483648", 10},
        {"-2147483649", 10},
        {"4294967296", 10},
        {"9223372036854775807", 10},
        {"9223372036854775808", 10},
        {"-9223372036854775808", 10},
        {"-9223372036854775809", 10},
        {"99999999999999999999999", 10},
        {"ffffffffffffffff", 16},
        {"16777216", 10},
        {"64M", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base));
        char* ourEnd = nullptr;
        char* theirEnd = nullptr;
        EXPECT_EQ(krt_strtoll(c.text, &ourEnd, c.base), strtoll(c.text, &theirEnd, c.base));
        EXPECT_EQ(ourEnd - c.text, theirEnd - c.text);
        EXPECT_EQ(krt_strtol(c.text, &ourEnd, c.base), strtol(c.text, &theirEnd, c.base));
        EXPECT_EQ(ourEnd - c.text, theirEnd - c.text);
    }
}

// The arguments as the C run-time splits them: argv_probe.exe, started with the line, writes
// them to a file.
std::vector<std::wstring> splitByTheCRuntime(const std::wstring& program, const std::wstring& line,
                                             const std::wstring& output) {
    ::SetEnvironmentVariableW(L"KIV_ARGV_OUT", output.c_str());
    std::wstring commandLine = line;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    UniqueProcessInformation process;
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
        return {L"(not started)"};
    }
    process.adopt(info);
    ::WaitForSingleObject(process.process(), INFINITE);
    const std::string bytes = test::readFile(output);
    std::vector<std::wstring> arguments;
    std::wstring units(bytes.size() / 2, L'\0');
    memcpy(units.data(), bytes.data(), units.size() * 2);
    for (size_t at = 0; at < units.size();) {
        const size_t end = units.find(L'\0', at);
        arguments.push_back(units.substr(at, end - at));
        at = end + 1;
    }
    return arguments;
}

std::vector<std::wstring> splitByOurs(const std::wstring& line) {
    std::vector<wchar_t*> arguments(line.size() + 2);
    std::vector<wchar_t> text(line.size() * 2 + 2);
    const int count =
        krt_split_command_line(line.c_str(), arguments.data(), static_cast<int>(arguments.size()), text.data());
    if (count < 0) return {L"(too many)"};
    return std::vector<std::wstring>(arguments.begin(), arguments.begin() + count);
}

std::string shown(const std::vector<std::wstring>& arguments) {
    std::string text;
    for (const std::wstring& argument : arguments) text += "[" + e2e::narrow(argument) + "]";
    return text;
}

TEST(ToolRuntime, SplitsTheCommandLineAsTheCRuntime) {
    const std::wstring program = moduleFolder() + L"argv_probe.exe";
    ASSERT_NE(::GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES) << "argv_probe.exe is missing";
    test::ScratchFolder scratch;
    const std::wstring output = scratch.path() + L"argv.bin";
    const std::wstring quoted = L"\"" + program + L"\"";
    const std::wstring guid = L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
    // What the updater passes: the source, the patch and the target, each quoted.
    const std::vector<std::wstring> lines = {
        quoted + L" -d -s \"C:\\Program Files\\Kiv 1.0\\kiv_lib.dll\" \"C:\\Temp\\" + guid +
            L"\\kiv_lib.diff\" \"C:\\Temp\\" + guid + L"\\kiv_lib.dll\"",
        quoted + L" -d -s \"C:\\Kiv \u03A9mega\\TuvoLib.dll\" \"C:\\Users\\\u0141ukasz\\Temp\\" + guid +
            L"\\TuvoLib.diff\" \"C:\\Kiv \u4E2D\u6587\\TuvoLib.dll\"",
        quoted + L" -d -s \"C:\\Kiv\\\" \"next\" \"last\"",
        quoted + L" -d -s \"C:\\Kiv\\\\\" \"next\"",
        quoted + L"  a\tb   \"\" \"a\"\"b\" \"x\"\"\" c\\\\\\\"d \\\\server\\share\\ e\\\\\"f g\" ",
        // The program name keeps what follows its closing quote up to a blank. (Wine's msvcrt
        // also reads two quotes inside quotes there as one, where Windows drops both; the
        // updater's command line begins with a blank, an empty program name, so neither meets it.)
        quoted + L"glued after",
        quoted,
        program + L" unquoted name",
        L"\"" + program + L"\"x\"y z",
    };
    for (const std::wstring& line : lines) {
        SCOPED_TRACE(shown({line}));
        EXPECT_EQ(shown(splitByOurs(line)), shown(splitByTheCRuntime(program, line, output)));
    }
}

}  // namespace
}  // namespace kiv
