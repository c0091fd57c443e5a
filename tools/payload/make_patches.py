#!/usr/bin/env python3
"""make_patches.py [--encoder ours|tool] [--our-encoder ENCODER] TOOL OLD_TREE NEW_TREE OUT_DIR WINEPREFIX
make_patches.py --check-sizes NEW_TREE

Makes the two library patches, checks each against the form the updater expects, and proves,
before anything is embedded, that decoding it against the old library with the delta tool that
the updater carries (run under Wine, in the prefix WINEPREFIX, made for the run and removed after
it) gives the new library byte for byte. The encoder is our own (ENCODER, the build's
tools/payload/encoder program, run natively) unless --encoder tool asks for the delta tool's own
at its best settings. With our encoder the tool's own patch is made and proven as well, and
kept where it is smaller. OUT_DIR/patch_encoders.txt says which made each patch, and its size.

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

# The tool's own encoder settings (--encoder tool): its smallest patch within the form. -W makes
# the window the largest there is: at its default (8 MiB) the tool splits a larger library into several windows. Level 9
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


def run_native(cwd, args):
    result = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode(errors="replace")


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--check-sizes":
        messages = too_large(args[1])
        for message in messages:
            print(message, file=sys.stderr)
        sys.exit(1 if messages else 0)
    which, encoder = "ours", None
    while args and args[0] in ("--encoder", "--our-encoder"):
        if len(args) < 2:
            fail(__doc__)
        if args[0] == "--encoder":
            which = args[1]
        else:
            encoder = args[1]
        args = args[2:]
    if len(args) != 5 or which not in ("ours", "tool") or (which == "ours" and not encoder):
        fail(__doc__)
    make(*args, encoder=encoder if which == "ours" else None)
    # Only the patches are the build's: the prefix (some 600 MB) and the stage's copies of the
    # libraries go once the patches are proven. A failure exits above and leaves both to look at.
    prefix = args[4]
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(prefix)
    shutil.rmtree(os.path.join(args[3], "stage"))


def encoder_description(encoder, options):
    if encoder:
        return "our encoder (tools/payload/encoder)"
    return "the delta tool's own encoder (%s)" % " ".join(options)


def make(tool, old_tree, new_tree, out_dir, prefix, options=ENCODE_OPTIONS, run=run_tool, encoder=None,
         run_encoder=run_native, keep_smaller=True):
    """Makes, checks and proves both patches into out_dir: with our encoder, the program
    `encoder`, where one is given (`run_encoder` starts it), else with the tool and `options`;
    `run` starts the tool (the benchmark times both). With our encoder and `keep_smaller`, the
    tool's own patch at its best settings is made, checked and proven too, and kept where it is
    smaller: the payload is never larger than the tool's own would be."""
    for message in too_large(new_tree):
        fail(message)
    env = wine_environment(prefix)

    stage = os.path.join(out_dir, "stage")
    shutil.rmtree(stage, ignore_errors=True)
    for folder in ("PatchSource", "PatchTarget", "Decoded"):
        os.makedirs(os.path.join(stage, folder))
    shutil.copy(tool, os.path.join(stage, "xdelta3.exe"))
    made_by = []

    for library, patch_name in LIBRARIES:
        old = os.path.join(old_tree, library)
        new = os.path.join(new_tree, library)
        shutil.copy(old, os.path.join(stage, "PatchSource", library))
        shutil.copy(new, os.path.join(stage, "PatchTarget", library))
        try:
            patch, sections = make_one(env, stage, library, patch_name, old, new, encoder, options, run, run_encoder)
        except vcdiff_form.FormError as e:
            fail(f"{patch_name} has the wrong form: {e}")
        kept, description, note = patch_name, encoder_description(encoder, options), ""
        if encoder and keep_smaller:
            tools_name = patch_name + ".tool"
            try:
                tools, tools_sections = make_one(env, stage, library, tools_name, old, new, None, ENCODE_OPTIONS,
                                                 run, run_encoder)
            except vcdiff_form.FormError as e:
                # A window that reads nothing of the old library has no source segment at all.
                note = f"; the tool's own at {' '.join(ENCODE_OPTIONS)} is not of the form ({e})"
            else:
                if len(tools) < len(patch):
                    note = f", smaller than our encoder's {len(patch)} bytes"
                    patch, sections, kept = tools, tools_sections, tools_name
                    description = encoder_description(None, ENCODE_OPTIONS)
                else:
                    note = f"; the tool's own at {' '.join(ENCODE_OPTIONS)}: {len(tools)} bytes"

        shutil.copy(os.path.join(stage, kept), os.path.join(out_dir, patch_name))
        made_by.append(f"{patch_name}: {len(patch)} bytes, made by {description}{note}")
        print(f"{patch_name}: {len(patch)} bytes by {description}{note} (data {sections['data']}, instructions "
              f"{sections['instructions']}, addresses {sections['addresses']}; source segment "
              f"{sections['segment']} of {os.path.getsize(old)} bytes); decodes to {library}")
    with open(os.path.join(out_dir, "patch_encoders.txt"), "w") as f:
        f.write("".join(line + "\n" for line in made_by))
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_one(env, stage, library, patch_name, old, new, encoder, options, run, run_encoder):
    """Makes the patch `patch_name` in the stage from the old library to the new, with our
    encoder where one is given, else the tool's with `options`; checks its form (raising
    FormError) and proves it decodes. Returns its bytes and its sections' lengths."""
    # The tool records the names it was given in the application header, so it is run
    # from the stage folder with the relative Windows names.
    source = f"PatchSource\\{library}"
    target = f"PatchTarget\\{library}"
    if encoder:
        # The same application header as the tool writes for these names.
        code, output = run_encoder(stage, [encoder, os.path.join("PatchSource", library),
                                           os.path.join("PatchTarget", library), patch_name,
                                           f"{target}//{source}/"])
    else:
        code, output = run(env, stage, "xdelta3.exe", options + ["-s", source, target, patch_name])
    if code != 0:
        fail(f"encoding {library} failed ({code}):\n{output}")

    with open(os.path.join(stage, patch_name), "rb") as f:
        patch = f.read()
    with open(new, "rb") as f:
        target_bytes = f.read()
    sections = vcdiff_form.check(patch, f"{target}//{source}/", os.path.getsize(old), target_bytes)

    decoded = f"Decoded\\{library}"
    code, output = run(env, stage, "xdelta3.exe", ["-d", "-f", "-s", source, patch_name, decoded])
    decoded_path = os.path.join(stage, "Decoded", library)
    if code != 0 or not os.path.exists(decoded_path):
        fail(f"decoding {patch_name} failed ({code}):\n{output}")
    if md5(decoded_path) != md5(new):
        fail(f"decoding {patch_name} against the old {library} does not give the new {library}")
    return patch, sections


if __name__ == "__main__":
    main()
