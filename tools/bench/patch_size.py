#!/usr/bin/env python3
"""patch_size.py TOOL RELEASE_10 RELEASE_11 BUILD_PATCHES WORK WINEPREFIX OUT.json

The library patches made twice by the build's own procedure (make_patches.py, run as the build
runs it, with the build's delta tool under Wine, in a stage of the same layout and names, so
that each patch has the same application header and is checked against the form and decoded
once more): once with the build's encoder settings, and once with the tool's defaults and only
what the form needs (no secondary compression, one window that holds the whole new library).
Writes the bytes of each patch, the time of each encoding and whether the patches of the build's
settings are byte for byte the ones the build embedded (BUILD_PATCHES)."""

import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "payload"))
import make_patches  # noqa: E402

# The tool's defaults (its default level, 6), with only what the form asks for.
FORM_ONLY_OPTIONS = ["-e", "-S", "none", "-W", str(make_patches.LARGEST_WINDOW), "-f"]


def make(tool, release_10, release_11, out_dir, prefix, options):
    """Runs make_patches.py's own procedure with other encoder settings; the bytes of each patch
    and the seconds of each encoding, by patch name."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    encodings = []

    def timed_run_tool(env, cwd, program, args):
        started = time.monotonic()
        result = make_patches.run_tool(env, cwd, program, args)
        if args[0] == "-e":
            encodings.append(time.monotonic() - started)
        return result

    make_patches.make(tool, release_10, release_11, out_dir, prefix, options=options, run=timed_run_tool)
    names = [patch for _, patch in make_patches.LIBRARIES]
    if len(encodings) != len(names):
        sys.exit("patch_size: expected one encoding for each patch, saw %d" % len(encodings))
    return ({name: os.path.getsize(os.path.join(out_dir, name)) for name in names},
            dict(zip(names, encodings)))


def same_bytes(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def main():
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    tool, release_10, release_11, build_patches, work, prefix, out = sys.argv[1:]
    result = {"libraries": {}, "settings": {}}
    for library, patch in make_patches.LIBRARIES:
        result["libraries"][library] = {"1.0": os.path.getsize(os.path.join(release_10, library)),
                                        "1.1": os.path.getsize(os.path.join(release_11, library)), "patch": patch}
    for label, options in (("ours", make_patches.ENCODE_OPTIONS), ("form_only", FORM_ONLY_OPTIONS)):
        print("patch_size: %s" % " ".join(options))
        sizes, seconds = make(tool, release_10, release_11, os.path.join(work, label), prefix, options)
        result["settings"][label] = {"options": options, "bytes": sizes, "encode_seconds": seconds}
    result["ours_as_embedded"] = all(
        same_bytes(os.path.join(work, "ours", patch), os.path.join(build_patches, patch))
        for _, patch in make_patches.LIBRARIES)
    if not result["ours_as_embedded"]:
        print("patch_size: the patches made now differ from the ones the build embedded", file=sys.stderr)
    shutil.rmtree(work, ignore_errors=True)
    with open(out, "w") as f:
        json.dump(result, f, indent=1)
    ours = sum(result["settings"]["ours"]["bytes"].values())
    form_only = sum(result["settings"]["form_only"]["bytes"].values())
    print("patch_size: both patches %d bytes with the build's settings, %d with the defaults within the form, "
          "ratio %.4f" % (ours, form_only, ours / form_only))


if __name__ == "__main__":
    main()
