#pragma once
// The updater executable under test, loaded once as a resource-only image. Its path comes from
// the environment variable KIV_UPDATER_EXE or the program's first argument; a Unix path (as
// CMake passes it) is turned into the Wine drive Z: form.

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/unique_handle.h"

namespace kiv::test {

using kiv::UniqueModule;

// A resource type or name: a number (MAKEINTRESOURCE) or a text.
struct ResourceName {
    bool isNumber = false;
    WORD number = 0;
    std::wstring text;

    static ResourceName of(LPCWSTR name);
    static ResourceName of(WORD number) { return {true, number, {}}; }
    bool operator==(const ResourceName& other) const {
        return isNumber == other.isNumber && number == other.number && text == other.text;
    }
    bool operator<(const ResourceName& other) const;
};

struct ResourceEntry {
    ResourceName type;
    ResourceName name;
    WORD language = 0;
};

// Readable form for failure messages: "#5" for a number, the text otherwise.
std::string describe(const ResourceName& name);

class UpdaterImage {
public:
    static const UpdaterImage& instance();

    bool loaded() const { return static_cast<bool>(module_); }
    // Why the image is not loaded, for the failure message.
    const std::string& error() const { return error_; }
    const std::wstring& path() const { return path_; }
    HMODULE module() const { return module_.get(); }

    // Every resource of the image, one entry per language, in enumeration order.
    std::vector<ResourceEntry> resources() const;
    // A copy of the resource's bytes; empty when the image has no such resource.
    std::vector<uint8_t> resource(LPCWSTR type, LPCWSTR name) const;
    // The executable file's bytes as they are on disk; empty when it cannot be read.
    std::vector<uint8_t> fileBytes() const;

private:
    UpdaterImage();

    std::wstring path_;
    std::string error_;
    UniqueModule module_;
};

}  // namespace kiv::test
