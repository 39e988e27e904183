#!/usr/bin/env python3
"""The sizes that README.md and the manual pages give for the files the
divider writes (the recovery index, its packets, the volumes, the checksum
file), read from the documents' own words and checked against files that
Sundrix_Console writes: a drift in either fails here. With --wine the
Windows program writes the files under Wine.

    documented_sizes_test.py SUNDRIX_CONSOLE [--wine]
"""
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from end_to_end import MiB, FolderCase, make_file, run_program  # noqa: E402

WINE = "--wine" in sys.argv[1:]
PROGRAMS = [os.path.abspath(a) for a in sys.argv[1:] if not a.startswith("-")]
CONSOLE = PROGRAMS[0] if PROGRAMS else None
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def document(*parts):
    """A document's text with its line breaks and runs of blanks as one blank
    and roff's escaped minus as "-"."""
    with open(os.path.join(SOURCE, *parts), encoding="utf-8") as f:
        return " ".join(f.read().replace("\\-", "-").split())


README = document("README.md")
CONSOLE_PAGE = document("docs", "Sundrix_Console.1.in")


def figure(test, text, pattern):
    """The numbers that pattern (a regular expression with groups of
    digits, commas allowed) finds in text; fails when the text no longer
    says it."""
    found = re.search(pattern, text)
    test.assertIsNotNone(found, "no longer in the document: " + pattern)
    return [int(g.replace(",", "")) for g in found.groups()]


def packets(path):
    """The packets of a PAR2 file in order: (type, length, body)."""
    with open(path, "rb") as f:
        data = f.read()
    found, at = [], 0
    while at < len(data):
        magic, length = struct.unpack_from("<8sQ", data, at)
        assert magic == b"PAR2\0PKT", (path, at)
        kind = data[at + 48:at + 64].rstrip(b"\0").decode().replace("PAR 2.0\0", "")
        found.append((kind, length, data[at + 64:at + length]))
        at += length
    return found


def up4(n):
    return -(-n // 4) * 4


class DocumentedSizes(FolderCase):
    def split(self, name, size, divide_mb, count):
        """Splits a new input with count recovery files; returns the folder."""
        make_file(self.path(name), size)
        status, out = run_program(CONSOLE, WINE, ["--recovery=%d" % count, name, str(divide_mb)], self.dir)
        self.assertEqual(status, 0, out)
        return self.path(os.path.splitext(name)[0])

    def test_index_and_volumes_are_the_sizes_the_readme_gives(self):
        main, = figure(self, README, r"is (\d+) \+ 16F bytes for the Main packet")
        file_desc, = figure(self, README, r"per piece (\d+) \+ its name's UTF-8 bytes rounded up to a multiple of 4 "
                                          r"\(FileDesc\)")
        ifsc, per_slice = figure(self, README, r"and (\d+) \+ (\d+)s \(slice checksums\)")
        creator, = figure(self, README, r"and (\d+) \+ the creator \"Sundrix <version>\" rounded up to 4 \(Creator\)")
        recovery, = figure(self, README, r"each volume is s recovery packets of S \+ (\d+) bytes, followed by the same "
                                         r"critical packets as the index")
        # Names of 9 to 23 UTF-8 bytes (every remainder by 4), one of them not ASCII.
        for name, size, divide_mb, count in [("a.b", 4 * MiB + 1, 1, 1), ("disk.iso", 7 * MiB, 2, 2),
                                             ("donn\u00e9es \u65e5\u672c.tar", 3 * MiB + 5, 1, 3),
                                             ("x.bin", MiB, 1, 1)]:
            with self.subTest(name=name):
                folder = self.split(name, size, divide_mb, count)
                stem = os.path.splitext(name)[0]
                pieces = -(-size // (divide_mb * MiB))
                index = packets(os.path.join(folder, stem + ".par2"))
                kinds = [kind for kind, _, _ in index]
                self.assertEqual(sorted(kinds), sorted(["Main", "Creator"] + ["FileDesc", "IFSC"] * pieces))
                names = [body[56:].rstrip(b"\0") for kind, _, body in index if kind == "FileDesc"]
                self.assertEqual(sorted(names), sorted(("%s_%d" % (name, k)).encode() for k in range(1, pieces + 1)))
                for kind, length, body in index:
                    if kind == "Main":
                        self.assertEqual(length, main + 16 * pieces)
                        slice_size, = struct.unpack_from("<Q", body)
                        self.assertEqual(slice_size, divide_mb * MiB)  # a piece is one slice
                    elif kind == "FileDesc":
                        self.assertEqual(length, file_desc + up4(len(body[56:].rstrip(b"\0"))))
                    elif kind == "IFSC":
                        self.assertEqual(length, ifsc + per_slice * 1)
                    else:
                        text = body.rstrip(b"\0").decode()
                        self.assertRegex(text, r"^Sundrix \d+\.\d+")
                        self.assertEqual(length, creator + up4(len(text)))
                index_size = os.path.getsize(os.path.join(folder, stem + ".par2"))
                self.assertEqual(index_size, sum(length for _, length, _ in index))
                # "A few hundred bytes per piece."
                self.assertTrue(100 <= (index_size - main - 16 * pieces) / pieces < 1000, index_size)
                with open(os.path.join(folder, stem + ".par2"), "rb") as f:
                    index_bytes = f.read()
                for v in range(count):
                    path = os.path.join(folder, "%s.vol%d+1.par2" % (stem, v))
                    self.assertEqual(os.path.getsize(path), divide_mb * MiB + recovery + index_size)
                    with open(path, "rb") as f:
                        self.assertTrue(f.read().endswith(index_bytes), path)  # the same critical packets
                    self.assertEqual([kind for kind, _, _ in packets(path)][0], "RecvSlic")

    def test_the_readmes_example_volume(self):
        divide_mb, data, header = figure(
            self, README, r"For (\d+) MiB pieces named `[\w.]+_1` \.\.\.: ([\d,]+) \+ (\d+) \+ the index")
        stem_name = re.search(r"For \d+ MiB pieces named `([\w.]+)_1`", README).group(1)
        self.assertEqual(data, divide_mb * MiB)
        folder = self.split(stem_name, 2 * divide_mb * MiB + 17, divide_mb, 1)
        stem = os.path.splitext(stem_name)[0]
        index_size = os.path.getsize(os.path.join(folder, stem + ".par2"))
        self.assertEqual(os.path.getsize(os.path.join(folder, stem + ".vol0+1.par2")), data + header + index_size)

    def test_volumes_are_what_the_console_page_says(self):
        # "Each volume is, exactly, one piece's worth of recovery data, 68
        # bytes per slice, and a copy of the index."
        per_slice, = figure(self, CONSOLE_PAGE, r"Each volume is, exactly, one piece's worth of recovery data, (\d+) "
                                                r"bytes per slice, and a copy of the index")
        folder = self.split("v.img", 5 * MiB + 3, 2, 2)
        index_size = os.path.getsize(os.path.join(folder, "v.par2"))
        for v in range(2):
            self.assertEqual(os.path.getsize(os.path.join(folder, "v.vol%d+1.par2" % v)),
                             2 * MiB + per_slice + index_size)

    def test_checksum_file_is_32_hex_digits(self):
        digits, = figure(self, README, r"the checksum file `disk.md5` \((\d+) lower-case hex digits\)")
        folder = self.split("c.bin", MiB + 1, 1, 1)
        with open(os.path.join(folder, "c.md5"), "rb") as f:
            self.assertRegex(f.read().decode(), r"\A[0-9a-f]{%d}\Z" % digits)


if __name__ == "__main__":
    if CONSOLE is None:
        sys.exit(__doc__)
    sys.argv = [sys.argv[0]] + [a for a in sys.argv[1:] if a.startswith("-") and a != "--wine"]
    unittest.main(verbosity=2)
