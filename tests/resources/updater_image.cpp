/*
 * Finds the executable under test and reads it in two ways: through the Windows resource
 * functions, on a module mapped as data, and as plain bytes from disk. A single shared instance is
 * built on first use; its constructor keeps a failure as text instead of throwing, so a test
 * checks for that before it relies on the contents. Listing the resources nests three callbacks,
 * from type to name to language, which pass along one vector as their context. A resource or file
 * that cannot be read comes back as an empty vector.
 */
#include "tests/resources/updater_image.h"

#include <shellapi.h>

#include <memory>

#include "util/unique_handle.h"

namespace kiv::test {

namespace {

const wchar_t kPathVariable[] = L"KIV_UPDATER_EXE";

// Wine maps drive Z: to the Unix root by default, so /tmp/a.exe becomes Z:\tmp\a.exe. A path that
// does not start with a slash is returned unchanged.
std::wstring winePath(std::wstring path) {
    if (path.empty() || path[0] != L'/') return path;
    for (wchar_t& unit : path) {
        if (unit == L'/') unit = L'\\';
    }
    return L"Z:" + path;
}

// CommandLineToArgvW puts the pointers and the strings in one block, so a single LocalFree
// releases both.
struct LocalFreeDeleter {
    void operator()(LPWSTR* argv) const { ::LocalFree(argv); }
};

// The first program argument that GoogleTest does not claim, or the environment variable.
std::wstring updaterPathSetting() {
    int argc = 0;
    std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    // Index 0 is the program itself. If the command line could not be split, `argv` is null and
    // the environment variable decides.
    for (int i = 1; argv && i < argc; ++i) {
        std::wstring argument = argv.get()[i];
        if (argument.rfind(L"--gtest", 0) != 0) return argument;
    }
    // Without a buffer the call returns the size including the final null, and the second call
    // returns the length without it: 9, then 8, for a value of 8 characters. The resize drops that
    // null.
    DWORD needed = ::GetEnvironmentVariableW(kPathVariable, nullptr, 0);
    if (needed == 0) return {};
    std::wstring value(needed, L'\0');
    DWORD written = ::GetEnvironmentVariableW(kPathVariable, value.data(), needed);
    value.resize(written);
    return value;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

// Runs once per language, so a resource held in two languages yields two entries. Returning TRUE
// keeps the enumeration going.
BOOL CALLBACK onLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context) {
    auto* entries = reinterpret_cast<std::vector<ResourceEntry>*>(context);
    entries->push_back({ResourceName::of(type), ResourceName::of(name), language});
    return TRUE;
}

BOOL CALLBACK onName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
    ::EnumResourceLanguagesW(module, type, name, onLanguage, context);
    return TRUE;
}

BOOL CALLBACK onType(HMODULE module, LPWSTR type, LONG_PTR context) {
    ::EnumResourceNamesW(module, type, onName, context);
    return TRUE;
}

}  // namespace

ResourceName ResourceName::of(LPCWSTR name) {
    // A numeric identifier is carried in the pointer's low 16 bits, so this test must come before
    // the pointer is read as a string.
    if (IS_INTRESOURCE(name)) return of(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
    return {false, 0, name};
}

// Numbers sort before texts, which gives sets and maps one consistent order over both kinds.
bool ResourceName::operator<(const ResourceName& other) const {
    if (isNumber != other.isNumber) return isNumber;
    return isNumber ? number < other.number : text < other.text;
}

std::string describe(const ResourceName& name) {
    return name.isNumber ? "#" + std::to_string(name.number) : narrow(name.text);
}

const UpdaterImage& UpdaterImage::instance() {
    static const UpdaterImage image;
    return image;
}

UpdaterImage::UpdaterImage() : path_(winePath(updaterPathSetting())) {
    if (path_.empty()) {
        error_ = "no updater path: set KIV_UPDATER_EXE or pass the path as the first argument";
        return;
    }
    // As a data file the image is mapped for its resources only: none of its code runs.
    module_ = UniqueModule(
        ::LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module_) {
        // Read at once, before building the message can make a call that changes the last error.
        DWORD code = ::GetLastError();
        error_ = "cannot load " + narrow(path_) + " (error " + std::to_string(code) + ")";
    }
}

std::vector<ResourceEntry> UpdaterImage::resources() const {
    std::vector<ResourceEntry> entries;
    if (module_) ::EnumResourceTypesW(module_.get(), onType, reinterpret_cast<LONG_PTR>(&entries));
    return entries;
}

std::vector<uint8_t> UpdaterImage::resource(LPCWSTR type, LPCWSTR name) const {
    if (!module_) return {};
    // FindResourceW takes the name before the type, the reverse of this method's parameters.
    HRSRC found = ::FindResourceW(module_.get(), name, type);
    if (found == nullptr) return {};
    DWORD size = ::SizeofResource(module_.get(), found);
    HGLOBAL loaded = ::LoadResource(module_.get(), found);
    const auto* data = loaded ? static_cast<const uint8_t*>(::LockResource(loaded)) : nullptr;
    if (data == nullptr) return {};
    return std::vector<uint8_t>(data, data + size);
}

std::vector<uint8_t> UpdaterImage::fileBytes() const {
    UniqueFile file(::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    // The limit is 67,108,864 bytes, which also keeps the casts to size_t and DWORD below
    // lossless.
    if (!file || !::GetFileSizeEx(file.get(), &size) || size.QuadPart > (64 << 20)) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // A short read counts as a failure, so a caller gets the whole file or nothing.
    if (!bytes.empty() && (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size())) {
        return {};
    }
    return bytes;
}

}  // namespace kiv::test
