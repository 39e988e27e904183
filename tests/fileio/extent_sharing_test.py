#!/usr/bin/env python3
"""Extent sharing for real: on a loop-mounted XFS file system with reflink,
splits and joins, with and without a checksum, must give the right bytes and
checksum while the used space stays where it was (the outputs share the
input's blocks). Then a split and a join onto another file system, where the
kernel refuses to share and the ordinary write takes over.

    extent_sharing_test.py SUNDRIX_CONSOLE SUNDRIX_JOIN SUNDRIX_ENGINE_RUN

Making the file system needs root, mkfs.xfs and a loop device. Where one is
missing the test says so and exits 77, which ctest shows as skipped; as root
under CI=true it fails instead, so that CI never skips it silently.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from end_to_end import MiB, md5_of_files as md5_of  # noqa: E402

INPUT_SIZE = 300 * MiB + 12345  # the last piece ends inside a block
PIECE_MIB = 64
ROOM = 64 * MiB  # what a run may add to the used space: metadata, not data
CONSOLE, JOIN, ENGINE = [os.path.abspath(a) for a in sys.argv[1:4]]
SKIPPED = 77


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          timeout=600)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def used_bytes(folder):
    os.sync()
    status = os.statvfs(folder)
    return (status.f_blocks - status.f_bfree) * status.f_frsize


def pieces_in(folder):
    names = [n for n in os.listdir(folder) if n.startswith("in.bin_")]
    return [os.path.join(folder, n) for n in sorted(names, key=lambda n: int(n.rsplit("_", 1)[1]))]


class Mount:
    """A 2 GiB XFS file system with reflink in a sparse image, loop-mounted."""

    def __init__(self, scratch):
        self.image = os.path.join(scratch, "xfs.img")
        self.dir = os.path.join(scratch, "mnt")
        self.mounted = False

    def make(self):
        """Returns None when mounted, else why it could not be."""
        if os.geteuid() != 0:
            return "mounting needs root"
        if shutil.which("mkfs.xfs") is None:
            return "mkfs.xfs is missing (Debian package xfsprogs; cmake/install-deps.sh installs it)"
        os.mkdir(self.dir)
        with open(self.image, "wb") as f:
            f.truncate(2048 * MiB)
        for args in (["mkfs.xfs", "-q", "-m", "reflink=1", "-f", self.image], ["mount", "-o", "loop", self.image, self.dir]):
            status, out = run(args, None)
            if status != 0:
                return "%s failed: %s" % (" ".join(args), out.strip())
        self.mounted = True
        return None

    def remove(self):
        if self.mounted:
            subprocess.run(["umount", self.dir], check=False)


class ExtentSharing(unittest.TestCase):
    def setUp(self):
        self.input_md5 = INPUT_MD5

    def expect_run(self, args, cwd, wanted_text, wanted_status=0):
        status, out = run(args, cwd)
        self.assertEqual(status, wanted_status, out)
        self.assertIn(wanted_text, out)

    def test_splits_and_joins_share_the_input_blocks(self):
        # name, command, output folder, expected text, checksum file expected, status
        # (a join with nothing to verify against ends with 15)
        cases = [
            ("split with checksum", [CONSOLE, "in.bin", str(PIECE_MIB), "split_md5"], "split_md5", "Dividing", True, 0),
            ("split without checksum", [ENGINE, "divide", "in.bin", str(PIECE_MIB), "split_plain", "--no-checksum"],
             "split_plain", "", False, 0),
            ("join with checksum", [JOIN, "split_md5/in.bat", "joined_md5"], "joined_md5", "MD5 verified", None, 0),
            ("join without checksum", [JOIN, "split_plain/in.bat", "joined_plain"], "joined_plain",
             "nothing was verified", None, 15),
        ]
        for name, args, folder, text, checksum, status in cases:
            with self.subTest(name):
                before = used_bytes(MOUNT.dir)
                self.expect_run(args, MOUNT.dir, text, status)
                grown = used_bytes(MOUNT.dir) - before
                self.assertLess(grown, ROOM, "the used space grew by %d bytes" % grown)
                out = os.path.join(MOUNT.dir, folder)
                if checksum is None:  # a join
                    self.assertEqual(md5_of([os.path.join(out, "in.bin")]), self.input_md5)
                    continue
                self.assertEqual(len(pieces_in(out)), 5)
                self.assertEqual(md5_of(pieces_in(out)), self.input_md5)
                self.assertEqual(os.path.exists(os.path.join(out, "in.md5")), checksum)
                if checksum:
                    with open(os.path.join(out, "in.md5")) as f:
                        self.assertEqual(f.read(), self.input_md5)
        self.expect_run([JOIN, "--verify", "split_md5/in.bat"], MOUNT.dir, "MD5 verified")

    def test_another_file_system_gets_ordinary_writes(self):
        # The kernel refuses to share or copy across these file systems; the
        # runs fall back to reading and writing, with the same outputs.
        elsewhere = tempfile.mkdtemp(prefix="sundrix-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        split = os.path.join(elsewhere, "split")
        self.expect_run([ENGINE, "divide", "in.bin", str(PIECE_MIB), split, "--no-checksum"], MOUNT.dir, "")
        self.assertEqual(md5_of(pieces_in(split)), self.input_md5)
        joined = os.path.join(MOUNT.dir, "joined_back")
        self.expect_run([JOIN, os.path.join(split, "in.bat"), joined], MOUNT.dir, "nothing was verified", 15)
        self.assertEqual(md5_of([os.path.join(joined, "in.bin")]), self.input_md5)
        shutil.rmtree(joined)


def make_input(path):
    digest = hashlib.md5()
    with open(path, "wb") as f:
        left = INPUT_SIZE
        while left > 0:
            block = os.urandom(min(left, 8 * MiB))
            digest.update(block)
            f.write(block)
            left -= len(block)
    return digest.hexdigest()


if __name__ == "__main__":
    scratch = tempfile.mkdtemp(prefix="sundrix-xfs-")
    MOUNT = Mount(scratch)
    try:
        why = MOUNT.make()
        if why is not None:
            strict = os.environ.get("CI") == "true" and os.geteuid() == 0
            print("*** extent_sharing_test %s: no XFS file system with reflink: %s"
                  % ("FAILED (CI=true, running as root)" if strict else "SKIPPED", why), flush=True)
            sys.exit(1 if strict else SKIPPED)
        INPUT_MD5 = make_input(os.path.join(MOUNT.dir, "in.bin"))
        result = unittest.main(argv=sys.argv[:1], exit=False).result
        sys.exit(0 if result.wasSuccessful() else 1)
    finally:
        MOUNT.remove()
        shutil.rmtree(scratch, True)
