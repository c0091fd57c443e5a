"""The release build's checks on a maker's files: the form of a patch, and the largest library
a patch can rebuild."""

import os
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "payload"))
import make_patches  # noqa: E402
import vcdiff_form  # noqa: E402

APP_HEADER = "PatchTarget\\kiv_lib.dll//PatchSource\\kiv_lib.dll/"
OLD_SIZE = 5000
TARGET = bytes(range(256)) * 12


def integer(value):
    """A VCDIFF integer: seven bits a byte, most significant group first."""
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(groups))


def patch(header_indicator=0x04, app_header=APP_HEADER, window_indicator=0x05, segment=OLD_SIZE,
          position=0, target_length=len(TARGET), delta_indicator=0x00, checksum=None,
          delta_length_change=0, after=b""):
    """A patch of the form, but for the one field a case changes. The sections' bytes are not
    instructions: the form check reads their lengths, and the build decodes every patch besides."""
    data, instructions, addresses = b"\x01\x02\x03", b"\x13\x14", b"\x00"
    if checksum is None:
        checksum = zlib.adler32(TARGET)
    encoding = (integer(target_length) + bytes([delta_indicator]) + integer(len(data)) +
                integer(len(instructions)) + integer(len(addresses)) + checksum.to_bytes(4, "big") +
                data + instructions + addresses)
    header = b"\xd6\xc3\xc4\x00" + bytes([header_indicator]) + integer(len(app_header)) + app_header.encode()
    window = (bytes([window_indicator]) + integer(segment) + integer(position) +
              integer(len(encoding) + delta_length_change) + encoding)
    return header + window + after


class PatchForm(unittest.TestCase):
    def test_accepted(self):
        for name, segment in (("the whole old file", OLD_SIZE),
                              ("the old file's first bytes, where no copy reaches its last ones", 4000),
                              ("one byte", 1)):
            with self.subTest(name):
                sections = vcdiff_form.check(patch(segment=segment), APP_HEADER, OLD_SIZE, TARGET)
                self.assertEqual(sections["segment"], segment)
                self.assertEqual((sections["data"], sections["instructions"], sections["addresses"]), (3, 2, 1))

    def test_refused(self):
        cases = (
            ("a secondary compressor", dict(header_indicator=0x05), "the header indicator"),
            ("a code table", dict(header_indicator=0x06), "the header indicator"),
            ("another application header", dict(app_header="PatchTarget\\x//PatchSource\\x/"),
             "the application header"),
            ("a window without a checksum", dict(window_indicator=0x01), "the window indicator"),
            ("a window of the target's own bytes", dict(window_indicator=0x06), "the window indicator"),
            ("a segment past the old file's end", dict(segment=OLD_SIZE + 1), "the source segment length is 5001"),
            ("no segment", dict(segment=0), "the source segment length is 0"),
            ("a segment that starts later", dict(position=1), "the source segment position"),
            ("a window shorter than the new file", dict(target_length=len(TARGET) - 1), "the target window length"),
            ("secondary compression of a section", dict(delta_indicator=0x01), "the delta indicator"),
            ("a wrong checksum", dict(checksum=1), "Adler-32"),
            ("a delta length that covers too little", dict(delta_length_change=-1), "the delta encoding length"),
            ("a second window", dict(after=b"\x05\x01\x00"), "3 bytes follow the only window"),
        )
        for name, change, reason in cases:
            with self.subTest(name):
                with self.assertRaises(vcdiff_form.FormError) as refused:
                    vcdiff_form.check(patch(**change), APP_HEADER, OLD_SIZE, TARGET)
                self.assertIn(reason, str(refused.exception))

    def test_a_patch_cut_short_is_refused(self):
        whole = patch()
        for end in (2, 6, 20, len(whole) - 1):
            with self.subTest(end=end), self.assertRaises(vcdiff_form.FormError):
                vcdiff_form.check(whole[:end], APP_HEADER, OLD_SIZE, TARGET)


class LargestLibrary(unittest.TestCase):
    def tree(self, sizes):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        folder = scratch.name
        for name, size in sizes.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.truncate(size)
        return folder

    def test_one_window_of_the_largest_size_is_the_limit(self):
        limit = 16 * 1024 * 1024
        self.assertEqual(make_patches.too_large(self.tree({"kiv_lib.dll": limit, "TuvoLib.dll": 3462144})), [])
        folder = self.tree({"kiv_lib.dll": 3466240, "TuvoLib.dll": limit + 1})
        messages = make_patches.too_large(folder)
        self.assertEqual(len(messages), 1)
        self.assertIn(os.path.join(folder, "TuvoLib.dll"), messages[0])
        self.assertIn("16777217 bytes", messages[0])
        self.assertIn("16777216 bytes (16 MiB)", messages[0])


if __name__ == "__main__":
    unittest.main()
