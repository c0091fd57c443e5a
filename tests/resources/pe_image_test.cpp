// The executable file itself: a 32-bit x86 program of the graphical subsystem that needs no DLL
// besides the system's, read from its headers on disk; and the delta tool it carries, a 32-bit
// console program that imports from KERNEL32.dll alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "payload_table.h"
#include "tests/resources/byte_reader.h"
#include "tests/resources/updater_image.h"

namespace kiv::test {
namespace {

struct Section {
    std::string name;
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

struct PeImage {
    uint16_t machine = 0;
    uint16_t optionalMagic = 0;
    uint16_t subsystem = 0;
    std::vector<std::string> imports;
    std::vector<std::string> importedFunctions;  // by name, of every DLL
    uint32_t headersSize = 0;
    std::vector<Section> sections;
    uint32_t certificateBytes = 0;  // the signature appended to the file, if it is signed
    std::string error;
};

// File offset of a relative virtual address, or 0 when no section holds it.
size_t fileOffset(const std::vector<Section>& sections, uint32_t rva) {
    for (const Section& s : sections) {
        uint32_t extent = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && rva < s.virtualAddress + extent && rva - s.virtualAddress < s.rawSize)
            return s.rawOffset + (rva - s.virtualAddress);
    }
    return 0;
}

std::string readText(const std::vector<uint8_t>& bytes, size_t offset) {
    std::string text;
    while (offset < bytes.size() && bytes[offset] != 0) text.push_back(static_cast<char>(bytes[offset++]));
    return text;
}

PeImage failed(PeImage pe, const char* why) {
    pe.error = why;
    return pe;
}

PeImage parsePe(const std::vector<uint8_t>& bytes) {
    PeImage pe;
    ByteReader in(bytes);
    if (in.u16() != 0x5A4D) return failed(std::move(pe), "no MZ header");
    in.seek(0x3C);
    uint32_t ntHeaders = in.u32();
    in.seek(ntHeaders);
    if (in.u32() != 0x00004550) return failed(std::move(pe), "no PE signature");
    pe.machine = in.u16();
    uint16_t sectionCount = in.u16();
    in.skip(12);  // time stamp, symbol table, symbol count
    uint16_t optionalSize = in.u16();
    in.skip(2);  // characteristics
    size_t optional = in.position();
    pe.optionalMagic = in.u16();
    if (pe.optionalMagic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return failed(std::move(pe), "not PE32");
    in.seek(optional + 68);
    pe.subsystem = in.u16();
    in.seek(optional + 60);
    pe.headersSize = in.u32();
    in.seek(optional + 92);
    uint32_t directoryCount = in.u32();
    in.seek(optional + 96 + 8 * IMAGE_DIRECTORY_ENTRY_IMPORT);
    uint32_t importRva = in.u32();
    if (directoryCount > IMAGE_DIRECTORY_ENTRY_SECURITY) {
        in.seek(optional + 96 + 8 * IMAGE_DIRECTORY_ENTRY_SECURITY + 4);  // a file offset, then the size
        pe.certificateBytes = in.u32();
    }
    in.seek(optional + optionalSize);
    std::vector<Section>& sections = pe.sections;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const std::vector<uint8_t> name = in.bytes(8);
        Section s{};
        s.name.assign(name.begin(), std::find(name.begin(), name.end(), 0));
        s.virtualSize = in.u32();
        s.virtualAddress = in.u32();
        s.rawSize = in.u32();
        s.rawOffset = in.u32();
        in.skip(16);
        sections.push_back(s);
    }
    if (!in.ok()) return failed(std::move(pe), "headers run past the end of the file");
    if (directoryCount <= IMAGE_DIRECTORY_ENTRY_IMPORT || importRva == 0) return pe;

    size_t descriptor = fileOffset(sections, importRva);
    if (descriptor == 0) return failed(std::move(pe), "import table outside every section");
    // The descriptor list ends with an all-zero entry; its fourth field names the DLL.
    ByteReader imports(bytes, descriptor);
    for (;;) {
        uint32_t fields[5];
        for (uint32_t& field : fields) field = imports.u32();
        if (!imports.ok()) return failed(std::move(pe), "import table runs past the end of the file");
        if (std::all_of(std::begin(fields), std::end(fields), [](uint32_t f) { return f == 0; })) break;
        size_t name = fileOffset(sections, fields[3]);
        if (name == 0) return failed(std::move(pe), "import name outside every section");
        pe.imports.push_back(readText(bytes, name));
        // The lookup table (the first field, or the address table when there is none): one
        // entry per function, by ordinal when the top bit is set, else the RVA of a hint and name.
        const size_t lookup = fileOffset(sections, fields[0] != 0 ? fields[0] : fields[4]);
        if (lookup == 0) return failed(std::move(pe), "import lookup table outside every section");
        ByteReader entries(bytes, lookup);
        for (uint32_t entry; (entry = entries.u32()) != 0 && entries.ok();) {
            if ((entry & 0x80000000u) != 0) continue;
            const size_t hint = fileOffset(sections, entry);
            if (hint == 0) return failed(std::move(pe), "imported name outside every section");
            pe.importedFunctions.push_back(readText(bytes, hint + 2));
        }
    }
    return pe;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool inSystemFolder(const std::string& dll) {
    wchar_t folder[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    std::wstring path = std::wstring(folder, length) + L"\\" + std::wstring(dll.begin(), dll.end());
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

class PeHeaders : public ::testing::Test {
protected:
    void SetUp() override {
        const UpdaterImage& image = UpdaterImage::instance();
        ASSERT_TRUE(image.loaded()) << image.error();
        std::vector<uint8_t> bytes = image.fileBytes();
        ASSERT_FALSE(bytes.empty()) << "cannot read the file";
        pe = parsePe(bytes);
        ASSERT_TRUE(pe.error.empty()) << pe.error;
    }

    PeImage pe;
};

TEST_F(PeHeaders, IsA32BitX86GuiProgram) {
    EXPECT_EQ(pe.machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(pe.optionalMagic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_EQ(pe.subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI) << "opens a console";
}

// The run-time libraries are linked in statically; a DLL of the compiler's would not be found
// on the machines the update is given to. Wine's system folder holds a file for every DLL it
// provides, so the same check holds there.
TEST_F(PeHeaders, ImportsOnlySystemDlls) {
    ASSERT_FALSE(pe.imports.empty());
    for (const std::string& dll : pe.imports) {
        std::string name = lower(dll);
        for (const char* runtime : {"libstdc++", "libgcc", "libwinpthread"}) {
            EXPECT_NE(name.rfind(runtime, 0), 0u) << dll << " is a compiler run-time DLL";
        }
        EXPECT_TRUE(inSystemFolder(name)) << dll << " is not in the system folder";
    }
}

// Every library that the loader resolves before the updater's first line of code is one that
// Windows loads from its own folder whatever the search order: a KnownDLL (the list that Windows
// 7 to 11 all keep under Session Manager\KnownDLLs), or ntdll, which every process has loaded
// first. Any other import (COMCTL32, which the manifest redirects but the loader may still look
// for beside the executable, VERSION, a DLL of the compiler's) could be found in the folder the
// elevated updater was started from, a downloads folder say: such a library is loaded after the
// search order is the system folder's alone. (Wine takes every library from its own folder, so
// only the import table can show this.)
TEST_F(PeHeaders, ImportsOnlyLibrariesThatWindowsLoadsFromItsOwnFolder) {
    const std::vector<std::string> known = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll",  "ole32.dll",
                                            "rpcrt4.dll",   "user32.dll",   "gdi32.dll",  "shell32.dll"};
    ASSERT_FALSE(pe.imports.empty());
    for (const std::string& dll : pe.imports) {
        EXPECT_NE(std::find(known.begin(), known.end(), lower(dll)), known.end())
            << dll << " is no library that Windows always loads from its own folder";
    }
}

// No build of the updater leaves anything for Windows to do at its next start: a move by path
// that Windows makes as the system, long after the run, in a folder its user may write, would
// go wherever a link put there by then leads. The updater imports no function that schedules one.
TEST_F(PeHeaders, SchedulesNothingForTheRestart) {
    ASSERT_FALSE(pe.importedFunctions.empty());
    for (const char* deferred : {"MoveFileExW", "MoveFileExA", "MoveFileWithProgressW", "MoveFileWithProgressA"}) {
        EXPECT_EQ(std::find(pe.importedFunctions.begin(), pe.importedFunctions.end(), deferred),
                  pe.importedFunctions.end())
            << deferred << " is imported";
    }
}

// Functions that not every Windows the updater runs on has are looked up at run time, never
// imported: a missing import would stop the updater before its first prompt. (Wine has them
// all, so only the import table can show this.)
TEST_F(PeHeaders, ImportsNoFunctionThatOlderWindowsLacks) {
    ASSERT_FALSE(pe.importedFunctions.empty());
    EXPECT_NE(std::find(pe.importedFunctions.begin(), pe.importedFunctions.end(), "CreateFileW"),
              pe.importedFunctions.end())
        << "the import table was not read";
    for (const char* later : {"SetDefaultDllDirectories", "AddDllDirectory", "RemoveDllDirectory"}) {
        EXPECT_EQ(std::find(pe.importedFunctions.begin(), pe.importedFunctions.end(), later),
                  pe.importedFunctions.end())
            << later << " is imported";
    }
}

// The product's code throws and catches nothing, and a few run-time hooks of its own keep the C++
// run-time's exception machinery out: its unwinder, the thread library under it and the
// demangler come to some 150 KB, more than all the rest of the code. A library call that needs
// them (the nothrow operator new of a temporary buffer did) brings them back, and with them
// their own names and texts.
TEST_F(PeHeaders, CarriesNoExceptionMachinery) {
    const std::vector<uint8_t> bytes = UpdaterImage::instance().fileBytes();
    const std::string text(bytes.begin(), bytes.end());
    for (const char* mark : {"__cxxabiv1", "winpthreads", "std::bad_exception", "terminate called"}) {
        EXPECT_EQ(text.find(mark), std::string::npos) << "the image holds \"" << mark << "\"";
    }
}

// What the updater adds to the files it carries, measured as tools/bench.sh does (the file less
// its FILEDATA resources), is held to 80 KiB, about nine tenths of the smallest NSIS installer.
// The signature that the maker appends is not the updater's and is left out. The bytes of one
// library call can be large: std::to_wstring brought the C library's wide printf and its
// floating-point conversions, some 27 KB, into the image.
TEST_F(PeHeaders, StaysWithinItsSizeBudget) {
    const size_t budget = 80 * 1024;
    const UpdaterImage& image = UpdaterImage::instance();
    size_t payload = 0;
    for (const ResourceEntry& entry : image.resources()) {
        if (entry.type.isNumber || entry.type.text != L"FILEDATA" || !entry.name.isNumber) continue;
        HRSRC found = ::FindResourceW(image.module(), MAKEINTRESOURCEW(entry.name.number), L"FILEDATA");
        ASSERT_NE(found, nullptr) << "blob " << entry.name.number << " is listed but not found";
        payload += ::SizeofResource(image.module(), found);
    }
    ASSERT_GT(payload, 0u) << "no payload found";
    const size_t outside = image.fileBytes().size() - pe.certificateBytes - payload;
    std::string sections = "headers " + std::to_string(pe.headersSize);
    for (const Section& section : pe.sections) {
        if (section.rawSize != 0) sections += ", " + section.name + " " + std::to_string(section.rawSize);
    }
    EXPECT_LE(outside, budget) << "updater.exe holds " << outside << " bytes outside its payload, " << outside - budget
                               << " over the budget of " << budget << ". Bytes in the file by section: " << sections
                               << " (.rsrc holds the payload). Which functions and run-time members "
                               << "grew: the link map in tools/bench.sh's report, section 4.";
}

// The delta tool's blob (5001) is the program the updater writes out and starts: a console
// program (started without a window) that depends on no C run-time DLL, so that nothing the
// system's search order finds beside it can be loaded into it.
TEST(DeltaToolBlob, IsA32BitConsoleProgramImportingOnlyKernel32) {
    const UpdaterImage& image = UpdaterImage::instance();
    ASSERT_TRUE(image.loaded()) << image.error();
    const std::vector<uint8_t> tool = image.resource(L"FILEDATA", MAKEINTRESOURCEW(payload_table::toolBlobId));
    ASSERT_FALSE(tool.empty()) << "no blob " << payload_table::toolBlobId;
    const PeImage pe = parsePe(tool);
    ASSERT_TRUE(pe.error.empty()) << pe.error;
    EXPECT_EQ(pe.machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(pe.subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
    ASSERT_EQ(pe.imports.size(), 1u) << "imports from " << pe.imports.size() << " DLLs, the second "
                                     << (pe.imports.size() > 1 ? pe.imports[1] : std::string());
    EXPECT_EQ(lower(pe.imports.front()), "kernel32.dll");
}

}  // namespace
}  // namespace kiv::test
