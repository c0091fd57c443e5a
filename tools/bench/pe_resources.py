#!/usr/bin/env python3
"""Where the bytes of a 32-bit PE executable lie: its sections and its resources.

    pe_resources.py EXE OUT.json

Reads the section table and walks the resource directory (type, name, language) down to each
data entry, and writes the file size, each section's size in the file, each resource's type,
name and size, and the total of the FILEDATA resources (the updater's payload blobs).
"""

import json
import struct
import sys


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        machine, section_count, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic != 0x10B:
            raise ValueError("not a PE32 image")
        self.headers_size = struct.unpack_from("<I", data, optional + 60)[0]
        directory_count = struct.unpack_from("<I", data, optional + 92)[0]
        directories = [struct.unpack_from("<II", data, optional + 96 + 8 * n) for n in range(directory_count)]
        self.resource_rva, self.resource_size = directories[2] if directory_count > 2 else (0, 0)
        self.sections = []
        table = optional + optional_size
        for n in range(section_count):
            raw = table + 40 * n
            name = data[raw:raw + 8].rstrip(b"\0").decode("ascii", "replace")
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, raw + 8)
            self.sections.append({"name": name, "rva": rva, "virtual_size": virtual_size,
                                  "file_offset": raw_offset, "file_size": raw_size})

    def offset(self, rva):
        for section in self.sections:
            if section["rva"] <= rva < section["rva"] + max(section["virtual_size"], section["file_size"]):
                return section["file_offset"] + rva - section["rva"]
        raise ValueError("RVA 0x%x lies in no section" % rva)

    def resources(self):
        """Every resource as (type, name, language, size)."""
        if not self.resource_rva:
            return []
        base = self.offset(self.resource_rva)
        found = []

        def label(value):
            if value & 0x80000000:
                at = base + (value & 0x7FFFFFFF)
                length = struct.unpack_from("<H", self.data, at)[0]
                return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return value

        def walk(at, path):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for n in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * n)
                here = path + [label(name)]
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), here)
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, base + target)
                    found.append((here, size))

        walk(base, [])
        return [{"type": path[0], "name": path[1] if len(path) > 1 else None,
                 "language": path[2] if len(path) > 2 else None, "size": size} for path, size in found]


RESOURCE_TYPE_NAMES = {1: "CURSOR", 2: "BITMAP", 3: "ICON", 4: "MENU", 5: "DIALOG", 6: "STRING",
                       14: "GROUP_ICON", 16: "VERSION", 24: "MANIFEST"}


def main():
    exe, out = sys.argv[1:3]
    with open(exe, "rb") as f:
        data = f.read()
    image = PeImage(data)
    resources = image.resources()
    for resource in resources:
        if isinstance(resource["type"], int):
            resource["type"] = RESOURCE_TYPE_NAMES.get(resource["type"], str(resource["type"]))
    payload = sum(r["size"] for r in resources if r["type"] == "FILEDATA")
    summary = {
        "file": exe,
        "file_size": len(data),
        "headers_size": image.headers_size,
        "sections": image.sections,
        "resource_directory_size": image.resource_size,
        "resources": resources,
        "payload_blobs": sum(1 for r in resources if r["type"] == "FILEDATA"),
        "payload_bytes": payload,
        "outside_payload_bytes": len(data) - payload,
    }
    # Whatever follows the last section (a symbol table, say) belongs to no section.
    end = max(s["file_offset"] + s["file_size"] for s in image.sections)
    summary["after_sections_bytes"] = len(data) - end
    with open(out, "w") as f:
        json.dump(summary, f, indent=1)


if __name__ == "__main__":
    main()
