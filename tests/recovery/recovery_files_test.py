#!/usr/bin/env python3
"""End-to-end tests of the recovery files Sundrix_Console writes with
--recovery=N: par2cmdline (Debian's par2, run natively) verifies a fresh
split and repairs lost and damaged pieces from the files, byte for byte, in
place. With --wine the Windows program writes the files under Wine and the
native par2 checks them.

    recovery_files_test.py PROGRAM [--wine]
"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from end_to_end import MiB, FolderCase, make_file, md5_of_files, run_program  # noqa: E402

WINE = "--wine" in sys.argv[1:]
PROGRAMS = [a for a in sys.argv[1:] if not a.startswith("-")]
PROGRAM = os.path.abspath(PROGRAMS[0]) if PROGRAMS else None
PAR2 = shutil.which("par2")


def par2(args, cwd):
    """Runs par2; returns (exit status, output)."""
    done = subprocess.run([PAR2] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, timeout=600)
    return done.returncode, done.stdout.decode(errors="replace")


def flip_bytes(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        data = f.read(4)
        f.seek(offset)
        f.write(bytes(b ^ 0xFF for b in data))


# (what, input name, input size, divide size in MiB, N, pieces lost,
#  pieces damaged, index deleted)
CASES = [
    ("first piece lost", "in.bin", 3 * MiB + MiB // 2, 1, 1, [1], [], False),
    ("middle damaged, first lost", "in.bin", 5 * MiB + 3, 1, 2, [1], [3], False),
    ("short last lost, a volume alone", "in.bin", 3 * MiB + 5, 1, 1, [4], [], True),
    ("ten of thirteen pieces lost", "in.bin", 12 * MiB + 1, 1, 10, [1, 2, 5, 6, 7, 8, 9, 11, 12, 13], [], False),
    ("names not ASCII", "donn\u00e9es \u65e5\u672c.iso", 3 * MiB + 7, 1, 2, [2], [1], False),
    ("two extensions, pieces of 2 MiB", "disk.tar.gz", 7 * MiB, 2, 2, [4], [2], False),
]


@unittest.skipIf(PAR2 is None, "par2 (par2cmdline) is not installed")
class Par2Repairs(FolderCase):
    def split(self, name, size, divide_mb, count):
        """Splits name with count recovery files; returns the output folder,
        the piece names and the index name."""
        make_file(self.path(name), size)
        status, out = run_program(PROGRAM, WINE, ["--recovery=%d" % count, name, str(divide_mb)], self.dir)
        self.assertEqual(status, 0, out)
        self.assertIn("Recovery files: %d\n" % count, out)
        stem = os.path.splitext(name)[0]
        folder = self.path(stem)
        pieces = ["%s_%d" % (name, k) for k in range(1, -(-size // (divide_mb * MiB)) + 1)]
        digits = len(str(count))
        volumes = ["%s.vol%0*d+1.par2" % (stem, digits, v) for v in range(count)]
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(pieces + volumes + [stem + ".par2", stem + ".bat", stem + ".md5", stem + ".sha256"]))
        # Each volume: one piece's worth of recovery data behind its 68-byte
        # packet header, then the critical packets, which are the index.
        index_size = os.path.getsize(os.path.join(folder, stem + ".par2"))
        for volume in volumes:
            self.assertEqual(os.path.getsize(os.path.join(folder, volume)), divide_mb * MiB + 68 + index_size)
        return folder, pieces, stem + ".par2", volumes

    def test_par2_verifies_a_fresh_split_and_repairs_each_loss(self):
        for what, name, size, divide_mb, count, lost, damaged, drop_index in CASES:
            with self.subTest(what):
                folder, pieces, index, volumes = self.split(name, size, divide_mb, count)
                status, out = par2(["verify", index], folder)
                self.assertEqual(status, 0, out)
                self.assertIn("All files are correct", out)
                digests = {p: md5_of_files([os.path.join(folder, p)]) for p in pieces}
                for k in lost:
                    os.remove(os.path.join(folder, pieces[k - 1]))
                for k in damaged:
                    flip_bytes(os.path.join(folder, pieces[k - 1]), 1000)
                given = index
                if drop_index:
                    os.remove(os.path.join(folder, index))
                    given = volumes[-1]
                status, out = par2(["repair", given], folder)
                self.assertEqual(status, 0, out)
                for p in pieces:
                    self.assertEqual(md5_of_files([os.path.join(folder, p)]), digests[p], p)
                shutil.rmtree(folder)

    def test_more_losses_than_recovery_files_are_refused_by_par2(self):
        folder, pieces, index, _ = self.split("in.bin", 4 * MiB + 1, 1, 2)
        for k in (1, 2, 5):
            os.remove(os.path.join(folder, pieces[k - 1]))
        status, out = par2(["repair", index], folder)
        self.assertNotEqual(status, 0, out)
        self.assertIn("Repair is not possible", out)

    def test_checksum_file_is_the_inputs_md5(self):
        # With recovery files the input's MD5 comes from their own pass.
        folder, pieces, index, _ = self.split("in.bin", 2 * MiB + 9, 1, 1)
        with open(os.path.join(folder, "in.md5")) as f:
            self.assertEqual(f.read(), md5_of_files([self.path("in.bin")]))


if __name__ == "__main__":
    if PROGRAM is None:
        sys.exit(__doc__)
    sys.argv = [sys.argv[0]] + [a for a in sys.argv[1:] if a not in PROGRAMS and a != "--wine"]
    unittest.main(verbosity=2)
