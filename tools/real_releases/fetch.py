#!/usr/bin/env python3
"""fetch.py PAIRS SAMPLE_RELEASES OUT PAIR...

Lays out each named pair of pairs.tsv as a maker's release folder, OUT/PAIR/kiv-1.0/ and
OUT/PAIR/kiv-1.1/: the two libraries taken from the packages the table names, and the page
files of the sample product's trees in SAMPLE_RELEASES. Each package is fetched once with npm
into OUT/packages/ and kept there; a package whose digest is not the table's is refused, and so
is a library that is not a 32-bit Windows DLL."""

import base64
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources"))
import payload_table  # noqa: E402

# The page files, relative to a release tree: the files of the payload table.
PAGES = payload_table.installed_files()


def fail(message):
    sys.exit(f"real releases: {message}")


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                pair, release, name, package, version, member, integrity = line.rstrip("\n").split("\t")
                rows.append(dict(pair=pair, release=release, name=name, package=package, version=version,
                                 member=member, integrity=integrity))
    return rows


def integrity_of(path):
    with open(path, "rb") as f:
        return "sha512-" + base64.b64encode(hashlib.sha512(f.read()).digest()).decode("ascii")


def package_of(row):
    """The package and version as npm names them: name@version."""
    return f"{row['package']}@{row['version']}"


def package_file(row, packages):
    """The package's tarball, fetched unless a copy with the table's digest is kept already."""
    kept = os.path.join(packages, f"{row['package'].lstrip('@').replace('/', '-')}-{row['version']}.tgz")
    if os.path.exists(kept) and integrity_of(kept) == row["integrity"]:
        return kept
    os.makedirs(packages, exist_ok=True)
    package = package_of(row)
    with tempfile.TemporaryDirectory(dir=packages) as scratch:
        # npm's own cache goes with the scratch folder: the kept tarball is the only copy needed.
        env = dict(os.environ, npm_config_cache=os.path.join(scratch, "npm-cache"))
        result = subprocess.run(["npm", "pack", package, "--pack-destination", scratch, "--silent"],
                                cwd=scratch, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        names = [n for n in os.listdir(scratch) if n.endswith(".tgz")]
        if result.returncode != 0 or len(names) != 1:
            fail(f"npm could not fetch {package} ({result.returncode}):\n{result.stdout.decode(errors='replace')}")
        fetched = os.path.join(scratch, names[0])
        found = integrity_of(fetched)
        if found != row["integrity"]:
            fail(f"{package} has the digest {found}, not the one recorded in the table, {row['integrity']}")
        os.replace(fetched, kept)
    return kept


def check_dll(data, what):
    """A 32-bit (i386) PE image with the DLL flag."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        fail(f"{what} is not a Windows program image")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail(f"{what} has no PE header")
    machine, = struct.unpack_from("<H", data, pe + 4)
    characteristics, = struct.unpack_from("<H", data, pe + 22)
    magic, = struct.unpack_from("<H", data, pe + 24)
    if machine != 0x14C or magic != 0x10B or not characteristics & 0x2000:
        fail(f"{what} is not a 32-bit Windows DLL")


def library(row, packages):
    package = package_of(row)
    with tarfile.open(package_file(row, packages), "r:gz") as archive:
        try:
            member = archive.getmember("package/" + row["member"])
        except KeyError:
            fail(f"{package} holds no {row['member']}")
        data = archive.extractfile(member).read()
    check_dll(data, f"{row['member']} of {package}")
    return data


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) < 5:
        fail(__doc__)
    # npm runs in a scratch folder of its own and takes its destination from the command line:
    # a relative folder would name a place inside that scratch folder, so every folder is made
    # absolute here, once.
    table, sample, out = (os.path.abspath(path) for path in sys.argv[1:4])
    rows = read_table(table)
    packages = os.path.join(out, "packages")
    for pair in sys.argv[4:]:
        chosen = [row for row in rows if row["pair"] == pair]
        if not chosen:
            fail(f"{table} has no pair {pair}")
        folder = os.path.join(out, pair)
        for release in ("1.0", "1.1"):
            tree = os.path.join(folder, f"kiv-{release}")
            shutil.rmtree(tree, ignore_errors=True)
            for row in (r for r in chosen if r["release"] == release):
                write(os.path.join(tree, row["name"]), library(row, packages))
            for page in PAGES:
                with open(os.path.join(sample, f"kiv-{release}", page), "rb") as f:
                    write(os.path.join(tree, page), f.read())
            sizes = ", ".join(f"{r['name']} {os.path.getsize(os.path.join(tree, r['name']))} bytes "
                              f"({r['package']} {r['version']})" for r in chosen if r["release"] == release)
            print(f"{pair} kiv-{release}: {sizes}")


if __name__ == "__main__":
    main()
