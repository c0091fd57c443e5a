#!/usr/bin/env python3
"""damage_patch.py PATCH OUT: copies PATCH with a few bytes of its data section flipped. The
headers stay intact, so the patch is still read as a patch; only what it decodes to is wrong."""
import sys

data = bytearray(open(sys.argv[1], "rb").read())
# Well past the file and window headers, inside the data section.
for offset in range(len(data) // 2, len(data) // 2 + 64, 8):
    data[offset] ^= 0xFF
open(sys.argv[2], "wb").write(data)
