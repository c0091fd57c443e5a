// The carried delta tool, linked with our own run-time, against the same tool source on the
// MinGW C run-time (msvcrt.dll), started as the updater starts it, in turns that alternate which
// tool goes first: each decodes both patches against the 1.0 libraries, where starting the
// process under Wine takes most of the time; and each decodes a 64 MiB target made here from
// a 64 MiB source with a change in every 4 KiB, timed less the same tool's start and end alone
// (an empty file decoded from an empty patch, started and waited for in the same way), which
// leaves the decoding itself; of three of each, the quickest. Every decoded file is checked
// against the file it must give.
//
//   bench_tool_decode OURS CRT PATCH_FOLDER RELEASE_10 RELEASE_11 WORK ROUNDS OUT.json

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "payload/patch_runner.h"
#include "tests/driver/folder_tree.h"
#include "tools/bench/timing.h"
#include "util/unique_handle.h"

namespace {

using kiv::bench::now;
using kiv::e2e::readFile;

// Starts the tool through the updater's own start (no window, an environment of SystemRoot
// alone) and waits for it as the updater does, so that every run here, the start-up run too,
// pays the same for the process and its hidden console; the seconds from start to end, or a
// negative number when it could not be started. Its exit code is not told: each run is judged
// by the file it writes.
double timedRun(const std::wstring& tool, const std::wstring& commandLine) {
    const double started = now();
    if (!kiv::runAndWait(tool, commandLine)) return -1;
    return now() - started;
}

// " MODE -f -s source input output".
double runTool(const std::wstring& tool, const wchar_t* mode, const std::wstring& source, const std::wstring& input,
               const std::wstring& output) {
    return timedRun(tool,
                    std::wstring(L" ") + mode + L" -f -s \"" + source + L"\" \"" + input + L"\" \"" + output + L"\"");
}

double decode(const std::wstring& tool, const std::wstring& source, const std::wstring& patch,
              const std::wstring& target) {
    return runTool(tool, L"-d", source, patch, target);
}

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool writeAll(const std::wstring& path, const std::string& bytes) {
    kiv::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// A large pair like two builds of one file: the same bytes, with eight bytes changed in every
// 4 KiB and every 64th block moved by 100 bytes.
bool makeLargePair(const std::wstring& source, const std::wstring& target) {
    constexpr size_t size = 64u << 20;
    std::string old(size, '\0');
    unsigned state = 12345;
    for (char& byte : old) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    std::string changed = old;
    for (size_t block = 0; block + 4096 <= size; block += 4096) {
        for (size_t at = 0; at < 8; ++at)
            changed[block + 100 + at] = static_cast<char>(changed[block + 100 + at] ^ 0x5A);
        if ((block / 4096) % 64 == 0 && block + 4096 + 100 <= size) {
            changed.replace(block, 4096, old, block + 100, 4096);
        }
    }
    return writeAll(source, old) && writeAll(target, changed);
}

std::wstring series(const std::vector<double>& values) {
    std::wstring text = L"[";
    for (size_t at = 0; at < values.size(); ++at) {
        wchar_t number[32];
        swprintf(number, 32, L"%ls%.6f", at ? L", " : L"", values[at]);
        text += number;
    }
    return text + L"]";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 9) {
        fwprintf(stderr,
                 L"usage: bench_tool_decode OURS CRT PATCH_FOLDER RELEASE_10 RELEASE_11 WORK ROUNDS OUT.json\n");
        return 2;
    }
    const std::wstring tools[2] = {argv[1], argv[2]};
    const std::wstring patches = argv[3], release10 = argv[4], release11 = argv[5], work = argv[6];
    const int rounds = _wtoi(argv[7]);
    ::CreateDirectoryW(work.c_str(), nullptr);
    const wchar_t* const libraries[][2] = {{L"kiv_lib.dll", L"kiv_lib.diff"}, {L"TuvoLib.dll", L"TuvoLib.diff"}};

    // The large pair, encoded once by the C run-time build.
    const std::wstring largeSource = work + L"\\large 1.0.bin", largeTarget = work + L"\\large 1.1.bin";
    const std::wstring largePatch = work + L"\\large.diff", largeDecoded = work + L"\\large decoded.bin";
    if (!makeLargePair(largeSource, largeTarget) ||
        runTool(tools[1], L"-e -S none", largeSource, largeTarget, largePatch) < 0) {
        fwprintf(stderr, L"the large pair could not be made and encoded\n");
        return 1;
    }
    // The start-up run: a decode with the same options and flags that has nothing to decode.
    const std::wstring empty = work + L"\\empty.bin", emptyPatch = work + L"\\empty.diff";
    const std::wstring emptyDecoded = work + L"\\empty decoded.bin";
    if (!writeAll(empty, std::string()) || runTool(tools[1], L"-e -S none", empty, empty, emptyPatch) < 0 ||
        !exists(emptyPatch)) {
        fwprintf(stderr, L"the empty patch could not be made\n");
        return 1;
    }
    const std::string largeExpected = readFile(largeTarget);
    const size_t largePatchBytes = readFile(largePatch).size();

    std::vector<double> seconds[2], ratios, largeSeconds[2], largeRatios;
    for (int round = 0; round < rounds; ++round) {
        double turn[2] = {0, 0}, largeTurn[2] = {0, 0};
        for (int order = 0; order < 2; ++order) {
            const int which = (round + order) % 2;
            for (const auto& library : libraries) {
                const std::wstring target = work + L"\\" + library[0];
                ::DeleteFileW(target.c_str());
                const double taken =
                    decode(tools[which], release10 + L"\\" + library[0], patches + L"\\" + library[1], target);
                if (taken < 0 || readFile(target) != readFile(release11 + L"\\" + library[0])) {
                    fwprintf(stderr, L"%ls did not decode %ls to release 1.1\n", tools[which].c_str(), library[1]);
                    return 1;
                }
                turn[which] += taken;
            }
            // The quickest of three of each: a hiccup of the process start counts once at most.
            double alone = 1e9, decoded = 1e9;
            bool startedAlone = true;
            for (int repeat = 0; repeat < 3; ++repeat) {
                ::DeleteFileW(emptyDecoded.c_str());
                ::DeleteFileW(largeDecoded.c_str());
                alone = std::min(alone, decode(tools[which], empty, emptyPatch, emptyDecoded));
                startedAlone = startedAlone && exists(emptyDecoded) && readFile(emptyDecoded).empty();
                decoded = std::min(decoded, decode(tools[which], largeSource, largePatch, largeDecoded));
            }
            largeTurn[which] = decoded - alone;
            if (alone < 0 || !startedAlone || decoded < 0 || readFile(largeDecoded) != largeExpected) {
                fwprintf(stderr, L"%ls did not decode the large patch\n", tools[which].c_str());
                return 1;
            }
        }
        for (int which = 0; which < 2; ++which) {
            seconds[which].push_back(turn[which]);
            largeSeconds[which].push_back(largeTurn[which]);
        }
        ratios.push_back(turn[0] / turn[1]);
        largeRatios.push_back(largeTurn[0] / largeTurn[1]);
    }
    for (const std::wstring& file :
         {largeSource, largeTarget, largePatch, largeDecoded, empty, emptyPatch, emptyDecoded}) {
        ::DeleteFileW(file.c_str());
    }

    FILE* out = _wfopen(argv[8], L"w");
    if (out == nullptr) return 1;
    fwprintf(out,
             L"{\"ours_bytes\": %lu, \"crt_bytes\": %lu, \"large_patch_bytes\": %lu,\n"
             L" \"ours_seconds\": %ls,\n \"crt_seconds\": %ls,\n \"ratio\": %ls,\n"
             L" \"large_ours_seconds\": %ls,\n \"large_crt_seconds\": %ls,\n \"large_ratio\": %ls}\n",
             static_cast<unsigned long>(readFile(tools[0]).size()),
             static_cast<unsigned long>(readFile(tools[1]).size()), static_cast<unsigned long>(largePatchBytes),
             series(seconds[0]).c_str(), series(seconds[1]).c_str(), series(ratios).c_str(),
             series(largeSeconds[0]).c_str(), series(largeSeconds[1]).c_str(), series(largeRatios).c_str());
    fclose(out);
    wprintf(L"ours / C run-time build: both patches %.3f, decoding the 64 MiB patch %.3f (medians of %d rounds)\n",
            kiv::bench::median(ratios), kiv::bench::median(largeRatios), rounds);
    return 0;
}
