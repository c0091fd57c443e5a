"""Checks that a patch has the one form the updater carries: a VCDIFF file header with an
application header, exactly one window whose source segment starts at the first byte of the old
file and whose target is the whole new file, no secondary compression, an Adler-32 checksum, and
nothing after the window.

The source segment is the part of the old file that the window's copies may read. Both our
encoder and the delta tool's own make it the span their copies reach, which for a library is the
whole old file or, where no copy reaches the old file's last bytes, a shorter span from its
first byte (our encoder: at least one byte, where no copy reads the old file at all); decoding
reads just that span of the installed file, so both decode alike. A segment that starts
anywhere else, or runs past the old file's end, is refused."""

import zlib


class FormError(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def byte(self, what):
        if self.at >= len(self.data):
            raise FormError(f"file ends before {what}")
        value = self.data[self.at]
        self.at += 1
        return value

    def take(self, count, what):
        if self.at + count > len(self.data):
            raise FormError(f"file ends inside {what}")
        chunk = self.data[self.at:self.at + count]
        self.at += count
        return chunk

    def integer(self, what):
        """A VCDIFF integer: seven bits a byte, most significant group first."""
        value = 0
        for _ in range(10):
            b = self.byte(what)
            value = (value << 7) | (b & 0x7F)
            if not b & 0x80:
                return value
        raise FormError(f"{what} is not a valid VCDIFF integer")


def expect(actual, wanted, what):
    if actual != wanted:
        raise FormError(f"{what} is {actual!r}, must be {wanted!r}")


def check(patch, app_header, source_size, target):
    """Raises FormError naming the first check that fails."""
    r = Reader(patch)
    expect(r.take(3, "the magic"), b"\xd6\xc3\xc4", "the magic")
    expect(r.byte("the version"), 0, "the version")
    expect(r.byte("the header indicator"), 0x04,
           "the header indicator (application header only: no secondary compressor, no code table)")
    length = r.integer("the application header length")
    expect(r.take(length, "the application header").decode("ascii", "replace"), app_header,
           "the application header")

    expect(r.byte("the window indicator"), 0x05, "the window indicator (source window with Adler-32)")
    segment = r.integer("the source segment length")
    if not 0 < segment <= source_size:
        raise FormError(f"the source segment length is {segment}, must be from 1 to the old file's "
                        f"{source_size} bytes")
    expect(r.integer("the source segment position"), 0, "the source segment position")
    delta_length = r.integer("the delta encoding length")
    delta_start = r.at
    expect(r.integer("the target window length"), len(target),
           "the target window length (the whole new file in one window)")
    expect(r.byte("the delta indicator"), 0x00, "the delta indicator (no secondary compression)")
    data_length = r.integer("the data section length")
    inst_length = r.integer("the instructions section length")
    addr_length = r.integer("the addresses section length")
    checksum = int.from_bytes(r.take(4, "the checksum"), "big")
    expect(checksum, zlib.adler32(target) & 0xFFFFFFFF, "the window's Adler-32 checksum")
    r.take(data_length + inst_length + addr_length, "the sections")
    expect(r.at - delta_start, delta_length, "the delta encoding length against the bytes it covers")
    if r.at != len(patch):
        raise FormError(f"{len(patch) - r.at} bytes follow the only window")
    return {
        "segment": segment, "delta": delta_length, "data": data_length, "instructions": inst_length,
        "addresses": addr_length,
    }
