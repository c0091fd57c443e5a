// vcdiff_encode SOURCE TARGET PATCH APP_HEADER: writes PATCH, the VCDIFF patch that rebuilds
// TARGET from SOURCE in one window, in the form the updater's delta tool decodes. Leaves no
// file at PATCH, and says why, where the files cannot have such a patch or it cannot be written.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "encoder.h"

namespace {

std::optional<kiv::vcdiff::Bytes> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    kiv::vcdiff::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Written beside PATCH and renamed over it once complete: a failed run leaves no patch.
bool writeFile(const std::string& path, const kiv::vcdiff::Bytes& bytes) {
    std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::remove(part.c_str());
            return false;
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "vcdiff_encode: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return fail("usage: vcdiff_encode SOURCE TARGET PATCH APP_HEADER");
    std::string sourcePath = argv[1], targetPath = argv[2], patchPath = argv[3], header = argv[4];
    std::remove(patchPath.c_str());
    auto source = readFile(sourcePath);
    if (!source) return fail("cannot read " + sourcePath);
    auto target = readFile(targetPath);
    if (!target) return fail("cannot read " + targetPath);

    if (std::string why = kiv::vcdiff::refusal(*source, *target); !why.empty()) return fail(targetPath + ": " + why);

    auto started = std::chrono::steady_clock::now();
    // Long encodes say how far they are, about every tenth of the target.
    uint32_t step = static_cast<uint32_t>(target->size() / 10);
    uint32_t nextReport = step;
    auto progress = [&](uint32_t done) {
        if (target->size() < (4u << 20) || done < nextReport) return;
        nextReport += step;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "vcdiff_encode: %s: %u of %zu bytes parsed (%.0f s)\n", targetPath.c_str(), done,
                     target->size(), seconds);
    };
    if (target->size() >= (4u << 20))
        std::fprintf(stderr, "vcdiff_encode: %s: sorting the suffixes of %zu bytes\n", targetPath.c_str(),
                     source->size() + target->size());
    auto patch = kiv::vcdiff::encode(*source, *target, header, progress);
    if (!patch.error.empty()) return fail(targetPath + ": " + patch.error);
    if (!writeFile(patchPath, patch.bytes)) return fail("cannot write " + patchPath);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("vcdiff_encode: %s: %zu bytes in %.1f s\n", patchPath.c_str(), patch.bytes.size(), seconds);
    return 0;
}
