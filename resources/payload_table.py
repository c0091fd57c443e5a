"""The payload table, resources/payload.tsv, for the build's Python tools. The build checks the
table when it configures (cmake/payload_table.cmake); this only reads it."""

import os

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "payload.tsv")
COLUMNS = ("id", "kind", "name", "subfolder", "rebuilds", "digest")


def rows(kind):
    """The rows of one kind (tool, patch or file), in the table's order, by column."""
    with open(TABLE, encoding="utf-8") as f:
        lines = [line.rstrip("\r\n") for line in f if line.strip() and not line.startswith("#")]
    return [row for row in (dict(zip(COLUMNS, line.split("\t"))) for line in lines) if row["kind"] == kind]


def libraries():
    """Each patch as (the library it rebuilds, the patch's name)."""
    return [(row["rebuilds"], row["name"]) for row in rows("patch")]


def installed_files():
    """The files installed unchanged, as paths relative to the installation, with "/"."""
    return [row["name"] if row["subfolder"] == "-" else f"{row['subfolder']}/{row['name']}" for row in rows("file")]
