#!/usr/bin/env python3
"""Build steps of the sample Kiv product: generated library data, page files, release checks.

Every output is a pure function of the arguments and of the constants below, so the
same sources always give the same bytes.
"""

import argparse
import hashlib
import os
import string
import struct
import sys
import zlib

PAGE_SIZE = 4096
PAGE_HEADER = struct.Struct("<4sIII")  # magic, page id, revision, CRC-32 of the body
RECORD_SIZE = 256
FILE_ALIGNMENT = 512

# What each library's data looks like, and what release 1.1 changed in it. The page
# table gains one page and has one record rewritten in every page whose id falls on the
# stride; the code stream (below) has this many functions in release 1.0.
LIBRARIES = {
    "kiv_lib": {
        "description": "Kiv core library",
        "page_magic": b"KIVP",
        "pages": 48,
        "inserted_at": 19,
        "changed_stride": 7,
        "changed_phase": 3,
        "functions": 20000,
    },
    "TuvoLib": {
        "description": "Tuvo rendering library",
        "page_magic": b"TUVP",
        "pages": 56,
        "inserted_at": 37,
        "changed_stride": 9,
        "changed_phase": 5,
        "functions": 20000,
    },
}
RELEASES = ("1.0", "1.1")
FILL_MAGIC = b"KIVDATA\x1a"


class BuildError(Exception):
    pass


def stream(label, size):
    """Deterministic pseudo-random bytes; a longer request extends a shorter one."""
    return hashlib.shake_256(label.encode("ascii")).digest(size)


def page(lib, layout, page_id, revision):
    body = bytearray(stream(f"{lib}/page/{page_id}", PAGE_SIZE - PAGE_HEADER.size))
    if revision:
        slot = page_id % ((len(body) // RECORD_SIZE) - 1)
        body[slot * RECORD_SIZE:(slot + 1) * RECORD_SIZE] = stream(
            f"{lib}/page/{page_id}/revision/{revision}", RECORD_SIZE)
    header = PAGE_HEADER.pack(layout["page_magic"], page_id, revision, zlib.crc32(body))
    return header + bytes(body)


def page_table(lib, release):
    layout = LIBRARIES[lib]
    if release == "1.0":
        return b"".join(page(lib, layout, i, 0) for i in range(layout["pages"]))
    pages = []
    for i in range(layout["pages"]):
        if i == layout["inserted_at"]:
            pages.append(page(lib, layout, layout["pages"], 0))
        changed = i % layout["changed_stride"] == layout["changed_phase"]
        pages.append(page(lib, layout, i, 1 if changed else 0))
    return b"".join(pages)


# The code stream: generated machine code that fills most of each library's code section,
# so that release 1.1 differs from 1.0 as a rebuilt release of real code does. A function
# is a frame set-up, a body of x86-like instructions of 1 to 6 bytes and a return, padded
# with int3 to 16 bytes as a compiler aligns functions. Some instructions carry the 32-bit
# absolute address of another function (push offset, mov reg, offset) or of a global in
# the data area that follows the code (mov eax, [global], call [import slot]); calls are
# relative (E8 rel32). Addresses are those at the library's preferred load address, taken
# as if the stream began the code section. Release 1.1 inserts new functions, drops some,
# edits a few instructions of some others, moves some runs of functions elsewhere and adds
# globals, so every function address past an insertion shifts, every call across one
# changes, and so does every reference to a global past a new one. Rates are per mille.
CODE_MODEL = {
    # Share in percent of each kind of instruction in a body.
    "mix": (("register", 26), ("frame", 16), ("field", 12), ("imm8", 8), ("imm32", 3),
            ("stack", 10), ("branch", 9), ("function address", 3), ("call", 4), ("global", 9)),
    "body_min": 8,           # instructions in a body: body_min plus two draws below body_spread
    "body_spread": 40,
    "near_target": 60,       # percent of calls and function addresses that go to a function
    "near_span": 40,         # at most this many functions before or after the caller
    "globals": 8000,         # 32-bit slots of the data area in release 1.0
    "new_globals": 20,       # 1.1: a new slot before a slot of 1.0
    "inserted": 8,           # 1.1: a new function before a 1.0 function
    "dropped": 6,            # 1.1: a 1.0 function left out; its callers go to the next one
    "changed": 80,           # 1.1: a 1.0 function with some instructions edited,
    "edited": 60,            # each instruction of it rewritten at this rate, one new inserted
                             # before it at half the rate, and removed at half the rate
    "moved_runs": 40,        # 1.1: runs of 2 to 11 consecutive functions moved elsewhere
    "run_min": 2,
    "run_spread": 10,
}
CODE_ALIGNMENT = 16
DATA_ALIGNMENT = 0x1000  # the data area starts at the first page boundary after the code
MIX = tuple(kind for kind, share in CODE_MODEL["mix"] for _ in range(share))
assert len(MIX) == 100
FUNCTION_ADDRESS, CALL, GLOBAL = 1, 2, 3


class Draw:
    """Deterministic 32-bit numbers from a label, read in order from its SHAKE-256 stream."""

    def __init__(self, label, count=256):
        self.label = label
        self.at = 0
        self.words = ()
        self.grow(count)

    def grow(self, count):
        self.words = struct.unpack(f"<{count}I", stream(self.label, 4 * count))

    def word(self):
        if self.at == len(self.words):
            self.grow(4 * len(self.words))
        w = self.words[self.at]
        self.at += 1
        return w

    def below(self, n):
        return self.word() % n


def instruction(draw, caller, functions):
    """One instruction as (fixed bytes, kind of address that follows or 0, its target)."""
    w = draw.word()
    kind = MIX[w % 100]
    w //= 100
    reg, rm, sel, val = w & 7, (w >> 3) & 7, (w >> 6) & 0xFF, w >> 14
    if kind == "register":
        return bytes((b"\x8b\x89\x03\x2b\x33\x3b\x85\x23\x0b"[sel % 9], 0xC0 | reg << 3 | rm)), 0, 0
    if kind == "frame":
        disp = 256 - 4 * (1 + val % 12) if sel & 3 else 8 + 4 * (val % 6)
        return bytes((b"\x8b\x89\x8d\x3b\x03\x39"[(sel >> 2) % 6], 0x45 | reg << 3, disp)), 0, 0
    if kind == "field":
        return bytes((b"\x8b\x89\x8d\x3b\x03"[sel % 5], 0x40 | reg << 3 | b"\0\1\2\3\6\7"[rm % 6],
                      4 * (val % 16))), 0, 0
    if kind == "imm8":
        return bytes((0x83, 0xC0 | rm << 3 | reg, val % 32)), 0, 0
    if kind == "imm32":
        return bytes((0xB8 | reg,)) + struct.pack("<I", val), 0, 0
    if kind == "stack":
        return bytes(((0x50 if sel & 1 else 0x58) | reg,)), 0, 0
    if kind == "branch":
        return bytes((0x70 | sel & 15, 2 + val % 40)), 0, 0
    if kind == "global":
        fixed = (b"\xa1", b"\xa3", bytes((0x8B, 0x05 | reg << 3)), b"\xff\x15")[sel & 3]
        return fixed, GLOBAL, draw.below(CODE_MODEL["globals"])
    t = draw.word()
    if t % 100 < CODE_MODEL["near_target"]:
        span = CODE_MODEL["near_span"]
        target = min(max(caller + (t // 100) % (2 * span + 1) - span, 0), functions - 1)
    else:
        target = (t // 100) % functions
    if kind == "call":
        return b"\xe8", CALL, target
    return bytes((b"\x68\xb8\xb9\xba\xbe\xbf"[sel % 6],)), FUNCTION_ADDRESS, target


class Function:
    def __init__(self, lib, number, functions):
        """Function `number` of the stream; its calls and addresses go to 1.0's functions."""
        draw = Draw(f"{lib}/function/{number}")
        self.number = number
        w = draw.word()
        saved = bytes((0x53, 0x56, 0x57)[:w % 4])
        frame = bytes((0x83, 0xEC, 4 * (1 + (w >> 2) % 16))) if (w >> 6) % 3 else b""
        self.prologue = b"\x55\x8b\xec" + frame + saved
        self.epilogue = bytes(r + 8 for r in reversed(saved)) + (
            b"\xc9\xc3" if (w >> 8) & 1 else b"\x8b\xe5\x5d\xc3")
        spread = CODE_MODEL["body_spread"]
        w = draw.word()
        count = CODE_MODEL["body_min"] + (w & 0xFF) % spread + (w >> 8 & 0xFF) % spread
        self.body = [instruction(draw, number, functions) for _ in range(count)]
        self.functions = functions

    def edit(self, lib):
        """Release 1.1's version of the function: some instructions rewritten, added, removed."""
        draw = Draw(f"{lib}/function/{self.number}/1.1")
        rate = CODE_MODEL["edited"]
        body = []
        for old in self.body:
            c = draw.below(1000)
            if c < rate:
                body.append(instruction(draw, self.number, self.functions))
            elif c < rate * 3 // 2:
                body += [instruction(draw, self.number, self.functions), old]
            elif c >= rate * 2:
                body.append(old)
        self.body = body

    def size(self):
        size = len(self.prologue) + len(self.epilogue) + sum(
            len(fixed) + (4 if kind else 0) for fixed, kind, _ in self.body)
        return -(-size // CODE_ALIGNMENT) * CODE_ALIGNMENT


def release_functions(lib, release):
    """The functions of the release in the order they are laid out."""
    count = LIBRARIES[lib]["functions"]
    functions = [Function(lib, n, count) for n in range(count)]
    if release == "1.0":
        return functions
    draw = Draw(f"{lib}/release/1.1")
    laid_out = []
    new = count
    for f in functions:
        if draw.below(1000) < CODE_MODEL["inserted"]:
            laid_out.append(Function(lib, new, count))
            new += 1
        if draw.below(1000) < CODE_MODEL["dropped"] and f.number != count - 1:
            continue
        if draw.below(1000) < CODE_MODEL["changed"]:
            f.edit(lib)
        laid_out.append(f)
    for _ in range(CODE_MODEL["moved_runs"]):
        length = CODE_MODEL["run_min"] + draw.below(CODE_MODEL["run_spread"])
        start = draw.below(len(laid_out) - length)
        run = laid_out[start:start + length]
        del laid_out[start:start + length]
        to = draw.below(len(laid_out) + 1)
        laid_out[to:to] = run
    return laid_out


def global_slots(lib, release):
    """Where each global of release 1.0 lies in the release's data area, in 32-bit slots."""
    count = CODE_MODEL["globals"]
    if release == "1.0":
        return range(count)
    draw = Draw(f"{lib}/globals/1.1")
    slots = []
    at = 0
    for _ in range(count):
        if draw.below(1000) < CODE_MODEL["new_globals"]:
            at += 1
        slots.append(at)
        at += 1
    return slots


def code_stream(lib, release, code_base):
    functions = release_functions(lib, release)
    start = {}
    at = 0
    for f in functions:
        start[f.number] = at
        at += f.size()
    # A dropped function's callers go to the next function of 1.0 that is kept; the last
    # function is never dropped.
    target = {}
    kept = None
    for n in reversed(range(LIBRARIES[lib]["functions"])):
        if n in start:
            kept = n
        target[n] = start[kept]
    data_base = -(-(code_base + at) // DATA_ALIGNMENT) * DATA_ALIGNMENT
    slots = global_slots(lib, release)
    out = bytearray()
    for f in functions:
        out += f.prologue
        for fixed, kind, to in f.body:
            out += fixed
            if kind == FUNCTION_ADDRESS:
                out += struct.pack("<I", code_base + target[to])
            elif kind == CALL:
                out += struct.pack("<i", target[to] - (len(out) + 4))
            elif kind == GLOBAL:
                out += struct.pack("<I", data_base + 4 * slots[to])
        out += f.epilogue
        out += b"\xcc" * (-len(out) % CODE_ALIGNMENT)
    return bytes(out)


def fill(lib, size):
    if size < len(FILL_MAGIC):
        raise BuildError(f"{lib}: data resource of {size} bytes is too small")
    return FILL_MAGIC + stream(f"{lib}/assets", size - len(FILL_MAGIC))


def write_if_changed(path, data):
    """Leaves an unchanged file alone so that its dependants are not rebuilt."""
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def write_resources(lib, release, fill_size, template, out_rc, out_bin):
    layout = LIBRARIES[lib]
    write_if_changed(out_bin, fill(lib, fill_size))
    with open(template, "r", encoding="ascii") as f:
        text = string.Template(f.read()).substitute(
            lib=lib,
            description=layout["description"],
            release=release,
            version=release.replace(".", ",") + ",0,0",
            fill=os.path.abspath(out_bin).replace("\\", "/"),
        )
    write_if_changed(out_rc, text.encode("ascii"))


def cmd_table(a):
    write_if_changed(a.out, page_table(a.lib, a.release))


def cmd_code(a):
    # The code section starts one page into the image.
    write_if_changed(a.out, code_stream(a.lib, a.release, a.image_base + 0x1000))


def cmd_resources(a):
    write_resources(a.lib, a.release, a.fill_size, a.template, a.out_rc, a.out_bin)


def cmd_fit(a):
    # The data resource sits in .rsrc, after every section that holds code, data or
    # relocated addresses, so growing it by whole file-alignment units grows the file
    # by exactly that much and moves nothing that the relocations describe.
    probe_size = os.path.getsize(a.probe)
    missing = a.size - probe_size
    if missing % FILE_ALIGNMENT:
        raise BuildError(f"{a.lib} {a.release}: probe is {probe_size} bytes; "
                         f"{a.size} is not reachable in steps of {FILE_ALIGNMENT}")
    fill_size = a.probe_fill_size + missing
    if fill_size < a.probe_fill_size:
        raise BuildError(f"{a.lib} {a.release}: code and tables already take {probe_size} "
                         f"bytes, more than the release size {a.size}")
    write_resources(a.lib, a.release, fill_size, a.template, a.out_rc, a.out_bin)


def check_pe(data, name, dll):
    """Rejects anything but a well-formed 32-bit PE image without an overlay."""
    def fail(why):
        raise BuildError(f"{name}: {why}")

    if data[:2] != b"MZ":
        fail("no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail("no PE signature")
    machine, nsections, stamp, _, _, opt_size, characteristics = struct.unpack_from(
        "<HHIIIHH", data, pe + 4)
    if machine != 0x14C:
        fail(f"machine {machine:#x} is not i386")
    if stamp != 0:
        fail("the header carries a link time stamp")
    if bool(characteristics & 0x2000) != dll:
        fail("DLL flag does not match the kind of file")
    opt = pe + 24
    if struct.unpack_from("<H", data, opt)[0] != 0x10B:
        fail("not a PE32 optional header")
    section_align, file_align = struct.unpack_from("<II", data, opt + 32)
    size_of_image, size_of_headers, checksum = struct.unpack_from("<III", data, opt + 56)
    security_rva, security_size = struct.unpack_from("<II", data, opt + 96 + 4 * 8)
    if security_rva or security_size:
        fail("carries a certificate table")
    end = size_of_headers
    image_end = 0
    for i in range(nsections):
        sname, vsize, va, raw_size, raw_ptr = struct.unpack_from(
            "<8sIIII", data, opt + opt_size + 40 * i)
        label = sname.rstrip(b"\0").decode("ascii", "replace")
        if raw_size % file_align or (raw_size and raw_ptr % file_align):
            fail(f"section {label} is not file-aligned")
        if raw_size:
            if raw_ptr != end:
                fail(f"section {label} does not follow the previous one")
            end = raw_ptr + raw_size
        image_end = va + -(-vsize // section_align) * section_align
    if end != len(data):
        fail(f"{len(data) - end} bytes after the last section")
    if image_end != size_of_image:
        fail("SizeOfImage does not match the sections")


def cmd_release(a):
    with open(a.src, "rb") as f:
        data = f.read()
    name = f"{os.path.basename(a.dst)} of release {a.release}"
    check_pe(data, name, a.dll)
    if a.size is not None and len(data) != a.size:
        raise BuildError(f"{name} is {len(data)} bytes; the release needs exactly {a.size}")
    for folder in a.forbid:
        for form in (folder.encode(), folder.encode("utf-16-le")):
            if form in data:
                raise BuildError(f"{name} contains the build path {folder}")
    write_if_changed(a.dst, data)


def cmd_page(a):
    with open(a.src, "rb") as f:
        raw = f.read()
    name = os.path.basename(a.dst) + f" of release {a.release}"
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError as e:
        raise BuildError(f"{a.src}: not ASCII at byte {e.start}")
    lines = text.replace("\r\n", "\n").split("\n")
    if lines[-1] == "":
        lines.pop()
    if "\r" in text.replace("\r\n", ""):
        raise BuildError(f"{a.src}: stray carriage return")
    if a.fragment and (not lines or lines[-1] == ""):
        raise BuildError(f"{a.src}: a fragment must end with its last line of markup")
    # A fragment is spliced into a host page, so it must not end with a line break.
    out = "\r\n".join(lines) + ("" if a.fragment else "\r\n")
    data = out.encode("ascii")
    if a.size is not None and len(data) != a.size:
        raise BuildError(f"{name} is {len(data)} bytes; the release needs exactly {a.size}")
    write_if_changed(a.dst, data)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    sub = p.add_subparsers(dest="command", required=True)

    t = sub.add_parser("table", help="write a library's page table")
    t.add_argument("--lib", choices=LIBRARIES, required=True)
    t.add_argument("--release", choices=RELEASES, required=True)
    t.add_argument("--out", required=True)
    t.set_defaults(run=cmd_table)

    k = sub.add_parser("code", help="write a library's code stream")
    k.add_argument("--lib", choices=LIBRARIES, required=True)
    k.add_argument("--release", choices=RELEASES, required=True)
    k.add_argument("--image-base", type=lambda text: int(text, 0), required=True,
                   help="the library's preferred load address")
    k.add_argument("--out", required=True)
    k.set_defaults(run=cmd_code)

    for cmd, run in (("resources", cmd_resources), ("fit", cmd_fit)):
        r = sub.add_parser(cmd, help="write a library's resource script and data resource"
                           if cmd == "resources" else
                           "the same, with the data resource sized to give the release size")
        r.add_argument("--lib", choices=LIBRARIES, required=True)
        r.add_argument("--release", choices=RELEASES, required=True)
        r.add_argument("--template", required=True)
        r.add_argument("--out-rc", required=True)
        r.add_argument("--out-bin", required=True)
        if cmd == "resources":
            r.add_argument("--fill-size", type=int, required=True)
        else:
            r.add_argument("--probe", required=True, help="the library linked with the probe resource")
            r.add_argument("--probe-fill-size", type=int, required=True)
            r.add_argument("--size", type=int, required=True, help="file size the release needs")
        r.set_defaults(run=run)

    c = sub.add_parser("release", help="check a linked file and place it in a release tree")
    c.add_argument("--release", choices=RELEASES, required=True)
    c.add_argument("--size", type=int)
    c.add_argument("--dll", action="store_true")
    c.add_argument("--forbid", action="append", default=[], help="a path the file must not contain")
    c.add_argument("src")
    c.add_argument("dst")
    c.set_defaults(run=cmd_release)

    g = sub.add_parser("page", help="write a page file with CR LF line ends")
    g.add_argument("--release", choices=RELEASES, required=True)
    g.add_argument("--size", type=int)
    g.add_argument("--fragment", action="store_true", help="no line end after the last line")
    g.add_argument("src")
    g.add_argument("dst")
    g.set_defaults(run=cmd_page)

    a = p.parse_args()
    try:
        a.run(a)
    except BuildError as e:
        print(f"sample product: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
