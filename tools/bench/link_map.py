#!/usr/bin/env python3
"""Where an executable's code and data come from, read from its GNU ld link map (-Wl,-Map).

    link_map.py MAP OUT.json

Sums the bytes of every input section placed in the file's sections by archive and by archive
member, names the reference that pulled each archive member in, and measures each symbol as
the distance to the next one in its input section. The tool chain's archives (libstdc++,
libgcc, the MinGW run-time, winpthread) are told apart from the project's own code and from
the import stubs of system DLLs.

The product is optimised at link time as one program: its code comes from one temporary object
of the optimiser's, given here the stable name WHOLE_PROGRAM, and its functions are known by
their input sections (.text$NAME), whose names are demangled.
"""

import json
import os
import re
import subprocess
import sys
from collections import defaultdict

# Output sections that take room in the file; .bss and the debug sections do not (the product
# is stripped).
FILE_SECTIONS = {".text", ".data", ".rdata", ".eh_frame", ".pdata", ".xdata", ".CRT", ".tls", ".idata", ".rsrc"}

INPUT_ONE_LINE = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
INPUT_NAME_ONLY = re.compile(r"^ (\S+)$")
CONTINUATION = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
SYMBOL = re.compile(r"^\s+0x([0-9a-f]+)\s+([^=\s][^=]*)$")
OUTPUT_SECTION = re.compile(r"^(\.\S+)")
MEMBER = re.compile(r"^(.*?)\(([^()]+)\)$")
IMPORT_MEMBER = re.compile(r"^lib.*(s\d+|h|t)\.o$|^d\d+\.o$|^dk\w+\.o$")
# The link-time optimiser's output, a temporary file under a new name at every link.
LTRANS_OBJECT = re.compile(r"\S*/[^/\s]+\.ltrans\d+\.ltrans\.o")
WHOLE_PROGRAM = "whole-program.o"


def demangled(names):
    """The C++ names of the mangled names given, where c++filt is at hand; else the names."""
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                             check=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        return list(names)
    return out[:len(names)] if len(out) >= len(names) else list(names)


def split_member(path):
    """(archive or object path, member or None)."""
    match = MEMBER.match(path)
    return (match.group(1), match.group(2)) if match else (path, None)


def origin(path):
    """'toolchain', 'system imports' or 'project' for an input file."""
    archive, member = split_member(path)
    normal = os.path.normpath(archive)
    if "/i686-w64-mingw32/" in normal or "/gcc/" in normal:
        name = os.path.basename(normal)
        if member and IMPORT_MEMBER.match(member) and name not in ("libmingw32.a", "libmingwex.a", "libmsvcrt.a",
                                                                     "libstdc++.a", "libgcc.a", "libgcc_eh.a",
                                                                     "libpthread.a", "libwinpthread.a"):
            return "system imports"
        return "toolchain"
    return "project"


def parse(lines):
    pulled_by = {}
    i = 0
    while i < len(lines) and not lines[i].startswith("Archive member included"):
        i += 1
    i += 1
    while i < len(lines) and not lines[i].startswith(("Discarded input sections", "Memory Configuration",
                                                      "Allocating common symbols")):
        line = lines[i].rstrip("\n")
        if line and not line[0].isspace() and i + 1 < len(lines) and lines[i + 1].startswith(" "):
            pulled_by[line.strip()] = lines[i + 1].strip()
            i += 2
            continue
        i += 1

    while i < len(lines) and not lines[i].startswith("Linker script and memory map"):
        i += 1

    inputs = []  # (output section, input section name, address, size, file, symbols)
    output = None
    pending = None
    for line in lines[i:]:
        line = line.rstrip("\n")
        if not line:
            continue
        if not line[0].isspace():
            match = OUTPUT_SECTION.match(line)
            output = match.group(1) if match else None
            pending = None
            continue
        if output is None:
            continue
        if pending is not None:
            match = CONTINUATION.match(line)
            pending_name, pending = pending, None
            if match:
                inputs.append([output, pending_name, int(match.group(1), 16), int(match.group(2), 16),
                               match.group(3).strip(), []])
                continue
        match = INPUT_ONE_LINE.match(line)
        if match and not match.group(1).startswith("*"):
            inputs.append([output, match.group(1), int(match.group(2), 16), int(match.group(3), 16),
                           match.group(4).strip(), []])
            continue
        if match:  # *fill* and the like
            continue
        match = INPUT_NAME_ONLY.match(line)
        if match and not match.group(1).startswith("*"):
            pending = match.group(1)
            continue
        match = SYMBOL.match(line)
        if match and inputs and inputs[-1][0] == output:
            inputs[-1][5].append((int(match.group(1), 16), match.group(2).strip()))
    return pulled_by, inputs


def main():
    map_path, out = sys.argv[1:3]
    with open(map_path, encoding="utf-8", errors="replace") as f:
        pulled_by, inputs = parse([LTRANS_OBJECT.sub(WHOLE_PROGRAM, line) for line in f])

    by_origin = defaultdict(int)
    by_archive = defaultdict(int)
    by_member = defaultdict(lambda: defaultdict(int))
    by_output = defaultdict(lambda: defaultdict(int))
    symbols = []
    for output, name, address, size, path, syms in inputs:
        if output not in FILE_SECTIONS or size == 0:
            continue
        where = origin(path)
        archive, member = split_member(path)
        archive_name = os.path.basename(archive)
        if where == "system imports":
            archive_name = "import stubs (" + archive_name + ")"
        by_origin[where] += size
        by_archive[(where, archive_name)] += size
        member_key = (where, archive_name, member or "")
        by_member[member_key][output] += size
        by_output[where][output] += size
        inside = sorted(s for s in syms if address <= s[0] < address + size)
        for n, (at, symbol) in enumerate(inside):
            end = inside[n + 1][0] if n + 1 < len(inside) else address + size
            symbols.append({"symbol": symbol, "bytes": end - at, "section": output,
                            "origin": where, "archive": archive_name, "member": member or ""})
        if not inside and where != "system imports":
            symbols.append({"symbol": "(" + name + ")", "bytes": size, "section": output,
                            "origin": where, "archive": archive_name, "member": member or ""})

    members = []
    for (where, archive_name, member), sections in by_member.items():
        full = None
        for path in pulled_by:
            a, m = split_member(path)
            if m == member and os.path.basename(a) == archive_name.replace("import stubs (", "").rstrip(")"):
                full = path
                break
        members.append({"origin": where, "archive": archive_name, "member": member,
                        "bytes": sum(sections.values()), "sections": dict(sections),
                        "pulled_by": pulled_by.get(full) if full else None})
    members.sort(key=lambda m: -m["bytes"])
    symbols.sort(key=lambda s: -s["bytes"])
    symbols = symbols[:60]
    # A function of the optimised program is known by its section: .text$ and its mangled name.
    sectioned = [s for s in symbols if re.match(r"^\(\.\w+\$_Z", s["symbol"])]
    names = demangled([s["symbol"][1:-1].split("$", 1)[1] for s in sectioned])
    for symbol, name in zip(sectioned, names):
        symbol["symbol"] = name
    result = {
        "by_origin": dict(by_origin),
        "by_origin_and_section": {k: dict(v) for k, v in by_output.items()},
        "by_archive": sorted(({"origin": w, "archive": a, "bytes": b} for (w, a), b in by_archive.items()),
                             key=lambda e: -e["bytes"]),
        "members": members,
        "symbols": symbols,
    }
    with open(out, "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
