// bench_file_digest: what the file digest's 1 KiB reads cost. Times `fileDigest` on a file
// against the same engine digesting the file's bytes already in memory, in one update and in
// 1 KiB updates, in turns whose order rotates each round. Every round gives one ratio per form;
// the medians of those ratios are the figures.
//
//   bench_file_digest FILE ROUNDS OUT.json

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "digest/file_digest.h"
#include "digest/md5.h"
#include "util/unique_handle.h"
#include "tools/bench/timing.h"

namespace {

using kiv::bench::median;
using kiv::bench::now;

bool readWhole(const std::wstring& path, std::vector<std::uint8_t>& bytes) {
    const kiv::UniqueFile file(
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.get(), &size)) return false;
    bytes.resize(std::size_t(size.QuadPart));
    DWORD got = 0;
    return ::ReadFile(file.get(), bytes.data(), DWORD(bytes.size()), &got, nullptr) && got == bytes.size();
}

std::string memoryDigest(const std::vector<std::uint8_t>& bytes, std::uint32_t piece) {
    const kiv::Md5 engine;
    kiv::Md5Context context;
    engine.init(context);
    for (std::size_t done = 0; done < bytes.size(); done += piece) {
        engine.update(context, bytes.data() + done, std::uint32_t(std::min<std::size_t>(piece, bytes.size() - done)));
    }
    std::uint8_t digest[16];
    engine.finish(digest, context);
    return kiv::Md5Hasher::toHex(digest);
}

// A Unix path as Wine maps it (drive Z: is the root); any other path is taken as it is.
std::wstring windowsPath(std::wstring path) {
    if (path.empty() || path.front() != L'/') return path;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return L"Z:" + path;
}

enum Form { FromFile, Whole, Pieces, formCount };
const char* const formNames[formCount] = {"fileDigest", "memory_whole", "memory_1KiB"};

std::string digestOnce(Form form, const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    switch (form) {
        case FromFile: return kiv::fileDigest(path);
        case Whole: return memoryDigest(bytes, 0xffffffffu);
        default: return memoryDigest(bytes, 1024);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_file_digest FILE ROUNDS OUT.json\n");
        return 2;
    }
    const std::wstring path = windowsPath(argv[1]);
    const int rounds = _wtoi(argv[2]);
    std::vector<std::uint8_t> bytes;
    if (rounds < 1 || !readWhole(path, bytes)) {
        std::fprintf(stderr, "bench_file_digest: cannot read the file\n");
        return 1;
    }

    // Every form must give the same digest, and timing starts with the file in the cache.
    const std::string expected = digestOnce(FromFile, path, bytes);
    for (int form = 0; form < formCount; ++form) {
        if (digestOnce(Form(form), path, bytes) != expected || expected.size() != 32) {
            std::fprintf(stderr, "bench_file_digest: %s gives another digest\n", formNames[form]);
            return 1;
        }
    }

    // Enough digests per turn for about a tenth of a second, measured on the slowest form.
    double start = now();
    digestOnce(FromFile, path, bytes);
    const int perTurn = std::max(1, int(0.1 / std::max(now() - start, 1e-6)));

    std::vector<double> seconds[formCount];
    std::vector<double> ratioWhole, ratioPieces;
    for (int round = 0; round < rounds; ++round) {
        double taken[formCount];
        for (int k = 0; k < formCount; ++k) {
            const Form form = Form((round + k) % formCount);
            start = now();
            for (int n = 0; n < perTurn; ++n) {
                if (digestOnce(form, path, bytes) != expected) return 1;
            }
            taken[form] = (now() - start) / perTurn;
        }
        for (int form = 0; form < formCount; ++form) seconds[form].push_back(taken[form]);
        ratioWhole.push_back(taken[FromFile] / taken[Whole]);
        ratioPieces.push_back(taken[FromFile] / taken[Pieces]);
    }

    std::FILE* out = _wfopen(windowsPath(argv[3]).c_str(), L"w");
    if (out == nullptr) return 1;
    std::fprintf(out, "{\"bytes\": %zu, \"digests_per_turn\": %d, \"digest\": \"%s\",\n", bytes.size(), perTurn,
                 expected.c_str());
    for (int form = 0; form < formCount; ++form) {
        std::fprintf(out, " \"%s_seconds\": [", formNames[form]);
        for (std::size_t n = 0; n < seconds[form].size(); ++n)
            std::fprintf(out, "%s%.6f", n ? ", " : "", seconds[form][n]);
        std::fprintf(out, "],\n");
    }
    const std::vector<double>* ratios[] = {&ratioWhole, &ratioPieces};
    const char* ratioNames[] = {"ratio_file_to_whole", "ratio_file_to_1KiB"};
    for (int r = 0; r < 2; ++r) {
        std::fprintf(out, " \"%s\": [", ratioNames[r]);
        for (std::size_t n = 0; n < ratios[r]->size(); ++n) std::fprintf(out, "%s%.4f", n ? ", " : "", (*ratios[r])[n]);
        std::fprintf(out, "]%s\n", r == 0 ? "," : "}");
    }
    std::printf("fileDigest %.1f ms, memory whole %.1f ms, memory 1 KiB %.1f ms; file/whole %.3f, file/1KiB %.3f\n",
                median(seconds[FromFile]) * 1e3, median(seconds[Whole]) * 1e3, median(seconds[Pieces]) * 1e3,
                median(ratioWhole), median(ratioPieces));
    return std::fclose(out) == 0 ? 0 : 1;
}
