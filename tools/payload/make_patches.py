#!/usr/bin/env python3
"""make_patches.py TOOL OLD_TREE NEW_TREE OUT_DIR WINEPREFIX
make_patches.py --check-sizes NEW_TREE

Makes the two library patches with the delta tool that the updater carries (run under Wine, in
the prefix WINEPREFIX, made for the run and removed after it), checks each against the form the
updater expects, and proves, before anything is embedded, that decoding it against the old
library gives the new library byte for byte.

With --check-sizes, only says whether every new library can be rebuilt by a patch of that form
(exit code 0) or names each one that cannot (exit code 1): the build asks before it builds."""

import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources"))
import payload_table  # noqa: E402
import vcdiff_form  # noqa: E402

# (library, patch name) for each patch of the payload table, in its order.
LIBRARIES = payload_table.libraries()

# The tool's largest window. A patch of the form has exactly one window, holding the whole new
# library, so a new library of more than this many bytes cannot be carried at all.
LARGEST_WINDOW = 16 * 1024 * 1024

# Encoder settings: the smallest patch within the form. -W makes the window the largest there
# is: at its default (8 MiB) the tool splits a larger library into several windows. Level 9
# searches hardest (2.2% smaller than the default level on the sample libraries); -S none keeps
# the sections free of secondary compression, which the form excludes (djw would save another
# 1.4% but sets the header's secondary-compressor bit). A larger source block (-B) or an
# unlimited instruction buffer (-I 0) changes nothing here: the default 64 MiB block already
# holds a whole library.
ENCODE_OPTIONS = ["-e", "-9", "-S", "none", "-W", str(LARGEST_WINDOW), "-f"]


def fail(message):
    sys.exit(f"make_patches: {message}")


def too_large(new_tree):
    """A message for each new library that is larger than one window can be."""
    messages = []
    for library, _ in LIBRARIES:
        path = os.path.join(new_tree, library)
        size = os.path.getsize(path)
        if size > LARGEST_WINDOW:
            messages.append(f"{path} is {size} bytes, more than the {LARGEST_WINDOW} bytes (16 MiB) "
                            f"that a patch can rebuild: the updater's patches are one window of the "
                            f"delta tool, and its largest window is 16 MiB")
    return messages


def wine_environment(prefix):
    """The Wine environment that tools/wine-env.sh sets for every program of the project's, with
    `prefix` as the prefix; and no display: the tool is a console program."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine-env.sh")
    os.makedirs(prefix, exist_ok=True)
    listed = subprocess.run(["bash", "-c", 'source "$0" "$1" >/dev/null && env -0', script, os.path.dirname(prefix)],
                            stdout=subprocess.PIPE, check=True).stdout.decode()
    env = dict(entry.split("=", 1) for entry in listed.split("\0") if "=" in entry)
    env["WINEPREFIX"] = prefix
    env.pop("DISPLAY", None)
    return env


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def run_tool(env, cwd, tool, args):
    result = subprocess.run(["wine", tool, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode(errors="replace")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check-sizes":
        messages = too_large(sys.argv[2])
        for message in messages:
            print(message, file=sys.stderr)
        sys.exit(1 if messages else 0)
    if len(sys.argv) != 6:
        fail(__doc__)
    make(*sys.argv[1:])
    # Only the patches are the build's: the prefix (some 600 MB) and the stage's copies of the
    # libraries go once the patches are proven. A failure exits above and leaves both to look at.
    prefix = sys.argv[5]
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(prefix)
    shutil.rmtree(os.path.join(sys.argv[4], "stage"))


def make(tool, old_tree, new_tree, out_dir, prefix, options=ENCODE_OPTIONS, run=run_tool):
    """Makes, checks and proves both patches into out_dir, encoding with `options`; `run`
    starts the tool (the benchmark times it)."""
    for message in too_large(new_tree):
        fail(message)
    env = wine_environment(prefix)

    stage = os.path.join(out_dir, "stage")
    shutil.rmtree(stage, ignore_errors=True)
    for folder in ("PatchSource", "PatchTarget", "Decoded"):
        os.makedirs(os.path.join(stage, folder))
    shutil.copy(tool, os.path.join(stage, "xdelta3.exe"))

    for library, patch_name in LIBRARIES:
        old = os.path.join(old_tree, library)
        new = os.path.join(new_tree, library)
        shutil.copy(old, os.path.join(stage, "PatchSource", library))
        shutil.copy(new, os.path.join(stage, "PatchTarget", library))
        # The tool records the names it was given in the application header, so it is run
        # from the stage folder with the relative Windows names.
        source = f"PatchSource\\{library}"
        target = f"PatchTarget\\{library}"
        code, output = run(env, stage, "xdelta3.exe", options + ["-s", source, target, patch_name])
        if code != 0:
            fail(f"encoding {library} failed ({code}):\n{output}")

        patch_path = os.path.join(stage, patch_name)
        with open(patch_path, "rb") as f:
            patch = f.read()
        with open(new, "rb") as f:
            target_bytes = f.read()
        try:
            sections = vcdiff_form.check(patch, f"{target}//{source}/", os.path.getsize(old), target_bytes)
        except vcdiff_form.FormError as e:
            fail(f"{patch_name} has the wrong form: {e}")

        decoded = f"Decoded\\{library}"
        code, output = run(env, stage, "xdelta3.exe", ["-d", "-f", "-s", source, patch_name, decoded])
        decoded_path = os.path.join(stage, "Decoded", library)
        if code != 0 or not os.path.exists(decoded_path):
            fail(f"decoding {patch_name} failed ({code}):\n{output}")
        if md5(decoded_path) != md5(new):
            fail(f"decoding {patch_name} against the old {library} does not give the new {library}")

        shutil.copy(patch_path, os.path.join(out_dir, patch_name))
        print(f"{patch_name}: {len(patch)} bytes (data {sections['data']}, instructions "
              f"{sections['instructions']}, addresses {sections['addresses']}; source segment "
              f"{sections['segment']} of {os.path.getsize(old)} bytes); decodes to {library}")
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
