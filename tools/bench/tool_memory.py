#!/usr/bin/env python3
"""tool_memory.py OURS CRT PATCH_FOLDER RELEASE_10 RELEASE_11 WORK ROUNDS OUT.json

The delta tool's peak memory while it decodes each library patch, under Wine, in the Wine
environment of the caller (its prefix, with its server running).

What is measured: the peak resident set (ru_maxrss, as GNU time reports it from wait4) of the
Unix process that `wine TOOL ...` becomes, which is the tool's own Windows process: Wine's loader
runs the program in the process it was started as, and the tool starts no process of its own. The same figure for the same tool doing no work (printing its version) is Wine's own share:
its loader, its system libraries and the tool's image, mapped and touched. Each decode has the
updater's command line ("-d -s SOURCE PATCH TARGET") on Windows paths, and its result is checked
against the 1.1 library. Measured for the carried tool (OURS) and for the same source on the C
run-time DLL (CRT), in turns that alternate which goes first.

Under Wine every page of a read's buffer is touched, whatever the read returns, and the tool reads
its source into a buffer of its source window (-B, by default 64 MiB), so the figure holds that
whole buffer however small the library. For comparison, the carried tool decodes once more with
-B at the 1.0 library's size rounded up to a power of two, the least buffer that holds it.

Windows' own figure is no use under Wine: GetProcessMemoryInfo on the tool's process handle gives
zeros once the process has ended, and while it runs its "peak" figures are the current ones."""

import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "payload"))
import make_patches  # noqa: E402


GNU_TIME = "/usr/bin/time"


def windows_path(path):
    """A Unix path as Wine's drive Z: (the root) names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def peak_kib(tool, args):
    """The peak resident set of one run of the tool, in KiB.

    Taken by GNU time, whose own small process is the one that forks: a process's ru_maxrss keeps
    the peak of the memory it had before its exec, so a child forked (or vforked) from this script
    would count this script's memory as well."""
    with tempfile.NamedTemporaryFile("r") as peak, tempfile.TemporaryFile() as errors:
        code = subprocess.run([GNU_TIME, "-f", "%M", "-o", peak.name, "wine", tool, *args], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=errors).returncode
        if code != 0:
            errors.seek(0)
            sys.exit("tool_memory: %s %s failed (%d): %s" % (tool, " ".join(args), code,
                                                             errors.read().decode(errors="replace")))
        return int(peak.read().split()[-1])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    if len(sys.argv) != 9:
        sys.exit(__doc__)
    ours, crt, patches, release_10, release_11, work, rounds, out = sys.argv[1:]
    tools = {"ours": ours, "crt": crt}
    os.makedirs(work, exist_ok=True)
    result = {"libraries": {}, "idle_kib": {name: [] for name in tools},
              "decode_kib": {name: {library: [] for library, _ in make_patches.LIBRARIES} for name in tools},
              "sized_source_kib": {library: [] for library, _ in make_patches.LIBRARIES}}
    for library, patch in make_patches.LIBRARIES:
        size = os.path.getsize(os.path.join(release_10, library))
        result["libraries"][library] = {"1.0": size, "1.1": os.path.getsize(os.path.join(release_11, library)),
                                        "patch": os.path.getsize(os.path.join(patches, patch)),
                                        "sized_source_window": 1 << max(size - 1, 1).bit_length()}
    def decode(tool, library, patch, options=()):
        """The peak of one decode, its result checked."""
        target = os.path.join(work, library)
        if os.path.exists(target):
            os.remove(target)
        # The updater's own command line: the tool refuses to overwrite a target.
        peak = peak_kib(tool, ["-d", *options, "-s", windows_path(os.path.join(release_10, library)),
                               windows_path(os.path.join(patches, patch)), windows_path(target)])
        if read(target) != read(os.path.join(release_11, library)):
            sys.exit("tool_memory: %s did not decode %s to the 1.1 %s" % (tool, patch, library))
        os.remove(target)
        return peak

    for round_ in range(int(rounds)):
        for name in (("ours", "crt") if round_ % 2 == 0 else ("crt", "ours")):
            tool = tools[name]
            result["idle_kib"][name].append(peak_kib(tool, ["-V"]))
            for library, patch in make_patches.LIBRARIES:
                result["decode_kib"][name][library].append(decode(tool, library, patch))
                if name == "ours":
                    window = str(result["libraries"][library]["sized_source_window"])
                    result["sized_source_kib"][library].append(decode(tool, library, patch, ("-B", window)))
    os.rmdir(work)
    with open(out, "w") as f:
        json.dump(result, f, indent=1)
    for library, _ in make_patches.LIBRARIES:
        peaks = sorted(result["decode_kib"]["ours"][library])
        idle = sorted(result["idle_kib"]["ours"])
        print("tool_memory: %s, peak %d KiB less %d KiB idle, library %d bytes" % (
            library, peaks[len(peaks) // 2], idle[len(idle) // 2], result["libraries"][library]["1.1"]))


if __name__ == "__main__":
    main()
