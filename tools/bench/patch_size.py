#!/usr/bin/env python3
"""patch_size.py TOOL ENCODER RELEASE_10 RELEASE_11 BUILD_PATCHES WORK WINEPREFIX OUT.json

The library patches made three times by the build's own procedure (make_patches.py, run as the
build runs it, in a stage of the same layout and names, so that each patch has the same
application header and is checked against the form and decoded once more by the build's delta
tool under Wine): with our encoder (ENCODER, natively), with the tool's own encoder at the
build's best settings for it, and with the tool's defaults and only what the form needs (no
secondary compression, one window that holds the whole new library). Writes the bytes of each
patch, the time of each encoding, our encoder's peak memory (GNU time's maximum resident set
size), and whether the patches of the encoder the build used for each (BUILD_PATCHES/
patch_encoders.txt) are byte for byte the ones the build embedded (BUILD_PATCHES). Our encoder's
figures are its own patches, never the tool's that the build keeps where they are smaller."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "payload"))
import make_patches  # noqa: E402

# The tool's defaults (its default level, 6), with only what the form asks for.
FORM_ONLY_OPTIONS = ["-e", "-S", "none", "-W", str(make_patches.LARGEST_WINDOW), "-f"]


def make(tool, release_10, release_11, out_dir, prefix, options, encoder=None):
    """Runs make_patches.py's own procedure with one encoder; the bytes of each patch, the
    seconds of each encoding and, for our encoder, its peak memory in KiB, by patch name."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    encodings, peaks = [], []

    def timed_run_tool(env, cwd, program, args):
        started = time.monotonic()
        result = make_patches.run_tool(env, cwd, program, args)
        if args[0] == "-e":
            encodings.append(time.monotonic() - started)
        return result

    def measured_run_encoder(cwd, args):
        with tempfile.NamedTemporaryFile("r", suffix=".time") as measured:
            started = time.monotonic()
            result = make_patches.run_native(cwd, ["/usr/bin/time", "-f", "%M", "-o", measured.name, *args])
            encodings.append(time.monotonic() - started)
            peaks.append(int(measured.read().split()[-1]))
        return result

    # Our encoder's own patches, without the build's keeping of the tool's where they are smaller.
    make_patches.make(tool, release_10, release_11, out_dir, prefix, options=options, run=timed_run_tool,
                      encoder=encoder, run_encoder=measured_run_encoder, keep_smaller=False)
    names = [patch for _, patch in make_patches.LIBRARIES]
    if len(encodings) != len(names):
        sys.exit("patch_size: expected one encoding for each patch, saw %d" % len(encodings))
    result = {"bytes": {name: os.path.getsize(os.path.join(out_dir, name)) for name in names},
              "encode_seconds": dict(zip(names, encodings))}
    if encoder:
        result["peak_kib"] = dict(zip(names, peaks))
    return result


def same_bytes(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def build_encoder(build_patches):
    """Which of the settings made each of the build's patches, by patch name, from the build's
    own record (one line a patch, its name first)."""
    with open(os.path.join(build_patches, "patch_encoders.txt")) as f:
        lines = f.read().splitlines()
    return {line.split(":", 1)[0]: "ours" if "made by our encoder" in line else "tool_best" for line in lines}


def main():
    if len(sys.argv) != 9:
        sys.exit(__doc__)
    tool, encoder, release_10, release_11, build_patches, work, prefix, out = sys.argv[1:]
    result = {"libraries": {}, "settings": {}}
    for library, patch in make_patches.LIBRARIES:
        result["libraries"][library] = {"1.0": os.path.getsize(os.path.join(release_10, library)),
                                        "1.1": os.path.getsize(os.path.join(release_11, library)), "patch": patch}
    settings = (("ours", "our encoder", make_patches.ENCODE_OPTIONS, encoder),
                ("tool_best", " ".join(make_patches.ENCODE_OPTIONS), make_patches.ENCODE_OPTIONS, None),
                ("form_only", " ".join(FORM_ONLY_OPTIONS), FORM_ONLY_OPTIONS, None))
    for label, description, options, program in settings:
        print("patch_size: %s" % description)
        made = make(tool, release_10, release_11, os.path.join(work, label), prefix, options, program)
        made["options"] = [] if program else options
        result["settings"][label] = made
    result["build_encoder"] = build_encoder(build_patches)
    result["as_embedded"] = all(
        same_bytes(os.path.join(work, result["build_encoder"][patch], patch), os.path.join(build_patches, patch))
        for _, patch in make_patches.LIBRARIES)
    if not result["as_embedded"]:
        print("patch_size: the patches made now differ from the ones the build embedded", file=sys.stderr)
    shutil.rmtree(work, ignore_errors=True)
    with open(out, "w") as f:
        json.dump(result, f, indent=1)
    total = {label: sum(result["settings"][label]["bytes"].values()) for label, *_ in settings}
    print("patch_size: both patches %d bytes by our encoder, %d by the tool at -9, %d at its defaults; "
          "ours / -9 %.4f" % (total["ours"], total["tool_best"], total["form_only"],
                              total["ours"] / total["tool_best"]))


if __name__ == "__main__":
    main()
