#!/usr/bin/env python3
"""End-to-end tests of the recovery files Sundrix_Console writes with
--recovery=N: par2cmdline (Debian's par2, run natively) verifies a fresh
split and repairs lost and damaged pieces from the files, byte for byte, in
place. Each recovery file is written once, under a temporary name, and
takes its name whole; past the memory budget (here a memory cgroup the test
makes, as root) the recovery data comes from a second pass over the pieces.
With --wine the Windows program writes the files under Wine and the native
par2 checks them.

    recovery_files_test.py PROGRAM [--wine]
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from end_to_end import MiB, FolderCase, command, environment, make_file, md5_of_files, run_program, strace_env  # noqa: E402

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
    # With more than four recovery slices the copy's bytes are multiplied in
    # batches of 16 MiB, one filled while the other is multiplied; with
    # fewer, chunk by chunk.
    ("input of several batches", "in.bin", 41 * MiB + 3, 4, 5, [2], [9], False),
    ("large input, a few recovery files", "in.bin", 41 * MiB + 3, 4, 2, [1], [11], False),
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
        # On two cores the piece's and the input's MD5 share one pass and the
        # copier takes the recovery data; with more, each is a thread of its
        # own: both ways are checked where the machine has the cores.
        all_cores = os.sched_getaffinity(0)
        for cores in [all_cores, set(sorted(all_cores)[:2])]:
            os.sched_setaffinity(0, cores)  # the programs started below inherit it
            try:
                for what, name, size, divide_mb, count, lost, damaged, drop_index in CASES:
                    with self.subTest(what, cores=len(cores)):
                        self.split_lose_and_repair(name, size, divide_mb, count, lost, damaged, drop_index)
            finally:
                os.sched_setaffinity(0, all_cores)

    def split_lose_and_repair(self, name, size, divide_mb, count, lost, damaged, drop_index):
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


def memory_cgroup(limit):
    """A new memory cgroup (v2, else v1) limited to limit bytes: the file a
    process id is written to for it to join, and a function that removes
    the group; or (None, reason) where none can be made."""
    if os.geteuid() != 0:
        return None, "not root"
    name = "sundrix-test-%d" % os.getpid()
    candidates = []
    for root in ("/sys/fs/cgroup", "/sys/fs/cgroup/unified"):
        try:
            with open(os.path.join(root, "cgroup.controllers")) as f:
                if "memory" in f.read().split():
                    candidates.append((os.path.join(root, name), "memory.max"))
        except OSError:
            pass
    candidates.append(("/sys/fs/cgroup/memory/" + name, "memory.limit_in_bytes"))
    reasons = []
    for folder, limit_file in candidates:
        try:
            os.mkdir(folder)
        except OSError as e:
            reasons.append("%s: %s" % (folder, e))
            continue
        try:
            with open(os.path.join(folder, limit_file), "w") as f:
                f.write(str(limit))
        except OSError as e:
            os.rmdir(folder)
            reasons.append("%s: %s" % (limit_file, e))
            continue
        return os.path.join(folder, "cgroup.procs"), lambda: os.rmdir(folder)
    return None, "no memory cgroup can be made (" + "; ".join(reasons) + ")"


def traced(arguments, cwd, procs=None):
    """Runs the program natively under strace (in the cgroup whose process
    file is procs); returns (status, output, the traced calls, each with its
    descriptors' paths)."""
    # One file per thread (-ff), so that no call is cut in two by another's.
    trace = os.path.join(cwd, "trace")
    run = ["strace", "-ff", "-qq", "-y", "-o", trace, "-e",
           "trace=openat,read,pread64,write,pwrite64,copy_file_range,rename,renameat2,link,unlink"]
    run += command(PROGRAM, False) + arguments
    env = strace_env(environment())
    if procs is not None:
        run = ["sh", "-c", 'echo $$ > "$0" && exec "$@"', procs] + run
        # The address sanitizer's quarantine of freed memory (256 MiB in the
        # sanitizer build) would not fit the group.
        env["ASAN_OPTIONS"] += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
    done = subprocess.run(run, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=600)
    calls = []
    for name in sorted(os.listdir(cwd)):
        if name.startswith("trace."):
            with open(os.path.join(cwd, name)) as f:
                calls += [line.rstrip("\n") for line in f]
            os.remove(os.path.join(cwd, name))
    return done.returncode, done.stdout.decode(errors="replace"), calls


def bytes_by_path(calls, names, verbs):
    """Bytes moved by the calls verbs on descriptors whose path ends in one
    of names, per name."""
    moved = dict.fromkeys(names, 0)
    for call in calls:
        m = re.match(r"(\w+)\((\d+)<([^>]*)>.*= (\d+)$", call)
        if not m or m.group(1) not in verbs:
            continue
        base = os.path.basename(m.group(3))
        if base in moved:
            moved[base] += int(m.group(4))
    return moved


@unittest.skipIf(WINE or shutil.which("strace") is None, "strace of the native program only")
class WrittenOnce(FolderCase):
    def check_set(self, procs, size, divide_mb, count, second_pass):
        make_file(self.path("in.bin"), size)
        status, out, calls = traced(["--recovery=%d" % count, "in.bin", str(divide_mb)], self.dir, procs)
        self.assertEqual(status, 0, out)
        folder = self.path("in")
        pieces = ["in.bin_%d" % k for k in range(1, -(-size // (divide_mb * MiB)) + 1)]
        outputs = ["in.par2"] + ["in.vol%0*d+1.par2" % (len(str(count)), v) for v in range(count)]
        temporaries = ["." + name + ".sundrix-part" for name in outputs]
        self.assertEqual(sorted(os.listdir(folder)), sorted(pieces + outputs + ["in.bat", "in.md5", "in.sha256"]))
        # Each recovery file written once, all of it under its temporary
        # name, which it leaves by a rename that never replaces.
        written = bytes_by_path(calls, temporaries + outputs, ("write", "pwrite64"))
        for name, temporary in zip(outputs, temporaries):
            self.assertEqual(written[temporary], os.path.getsize(os.path.join(folder, name)), name)
            self.assertEqual(written[name], 0, name)
            self.assertTrue(any(c.startswith("renameat2(") and temporary in c and "RENAME_NOREPLACE" in c
                                for c in calls), name)
        self.assertFalse([c for c in calls if c.startswith("openat(") and "O_CREAT" in c
                          and any('/%s"' % name in c for name in outputs)])
        # The input read once (a kernel copy of a piece takes the pages just
        # read); the pieces read back only in a second pass, each byte once.
        read = bytes_by_path(calls, ["in.bin"] + pieces, ("read", "pread64"))
        sizes = [os.path.getsize(os.path.join(folder, piece)) for piece in pieces]
        self.assertEqual(read["in.bin"], size + sum(min(16384, s) for s in sizes))  # and each piece's first 16 KiB
        for piece, piece_size in zip(pieces, sizes):
            self.assertEqual(read[piece], piece_size if second_pass else 0, piece)
        status, out = par2(["verify", "in.par2"], folder)
        self.assertEqual(status, 0, out)

    @unittest.skipIf(PAR2 is None, "par2 (par2cmdline) is not installed")
    def test_within_the_memory_budget_the_input_is_read_once(self):
        self.check_set(None, 5 * MiB + 3, 1, 3, False)

    @unittest.skipIf(PAR2 is None, "par2 (par2cmdline) is not installed")
    def test_past_the_memory_budget_the_pieces_are_read_back_once(self):
        # 64 MiB of recovery data against a budget of half the 96 MiB the
        # group may hold.
        procs, remove = memory_cgroup(96 * MiB)
        if procs is None:
            self.skipTest("SKIPPED: the second pass needs a memory cgroup: " + remove)
        self.addCleanup(remove)
        self.check_set(procs, 64 * MiB, 8, 8, True)


if __name__ == "__main__":
    if PROGRAM is None:
        sys.exit(__doc__)
    sys.argv = [sys.argv[0]] + [a for a in sys.argv[1:] if a not in PROGRAMS and a != "--wine"]
    unittest.main(verbosity=2)
