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

# What each library's data looks like, and what release 1.1 changed in it: one page
# inserted, and one record rewritten in every page whose id falls on the stride.
LIBRARIES = {
    "kiv_lib": {
        "description": "Kiv core library",
        "page_magic": b"KIVP",
        "pages": 384,
        "inserted_at": 150,
        "changed_stride": 41,
        "changed_phase": 7,
    },
    "TuvoLib": {
        "description": "Tuvo rendering library",
        "page_magic": b"TUVP",
        "pages": 500,
        "inserted_at": 300,
        "changed_stride": 53,
        "changed_phase": 11,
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
