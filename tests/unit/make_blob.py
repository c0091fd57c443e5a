"""make_blob.py OUT SIZE: a test blob of SIZE bytes whose every byte depends on its offset."""
import sys

out, size = sys.argv[1], int(sys.argv[2])
with open(out, "wb") as f:
    f.write(bytes((n * 7 + (n >> 8)) & 0xFF for n in range(size)))
