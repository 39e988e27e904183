#!/usr/bin/env python3
"""End-to-end tests of Sundrix_Join with the recovery sets another PAR2
client makes: par2cmdline (Debian's par2) creates them over the pieces that
Sundrix_Console writes, with par2's own defaults (about 2000 slices of 5 KB,
volumes of 1, 2, 4, ... blocks), slices from 4 KiB to a whole piece, other
volume counts (-n), uniform volumes (-u) and recovery counts (-c) around
what is lost. Against each set: pieces lost, a byte damaged, a volume cut
short, the index lost (volumes only), more lost than the set rebuilds.

par2 is the judge: where `par2 verify` says that a repair is possible,
Sundrix_Join and Sundrix_Join --verify end with 0 and the joined file has
the input's bytes; where par2 says "You need N more recovery blocks", both
end with 12, say that N more recovery slices are needed and join nothing.
The pieces and the recovery files are left as they were. With --wine the
Windows Sundrix_Join runs under Wine (the divider and par2 natively too, as
the receiver of a set would have them).

    par2_clients_test.py SUNDRIX_JOIN SUNDRIX_CONSOLE [--wine]
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from end_to_end import MiB, FolderCase, md5_of_files, run_program  # noqa: E402

WINE = "--wine" in sys.argv[1:]
PROGRAMS = [os.path.abspath(a) for a in sys.argv[1:] if not a.startswith("-")]
JOIN, CONSOLE = (PROGRAMS + [None, None])[:2]
PAR2 = shutil.which("par2")

# The sets: name -> (input size, divide size in MiB, par2 create's options,
# the input's name: in.bin unless given). The pieces of x.y are x.y_1, ...
# in the folder x/, beside the join script x/x.bat, and the set is x/x.par2.
SETS = {
    "par2's defaults": (10000000, 3, []),  # -r5: 100 recovery blocks of 5004 bytes
    "-r10": (10000000, 3, ["-r10"]),
    "-r40": (10000000, 3, ["-r40"]),  # 800 blocks in 10 volumes, the largest 289
    "-s4096 -c1300": (8 * MiB, 1, ["-s4096", "-c1300"]),
    "-s4096 -c1500": (8 * MiB, 1, ["-s4096", "-c1500"]),
    "-s65536 -c40 -n3": (5 * MiB + 4321, 1, ["-s65536", "-c40", "-n3"]),
    "-s262144 -c12 -n4 -u": (5 * MiB + 4321, 1, ["-s262144", "-c12", "-n4", "-u"], "donn\u00e9es 100%.iso"),
    "-s1048576 -r10": (9 * MiB, 3, ["-s1048576", "-r10"]),  # 9 slices, one recovery block
    "-s3145728 -c2 -n2 -u": (10000000, 3, ["-s3145728", "-c2", "-n2", "-u"]),  # a slice per piece, as ours
}


def input_name(set_name):
    return (SETS[set_name] + ("in.bin",))[3]


# (set, pieces lost, pieces with a byte damaged, the largest volume cut in
#  the middle, the index lost, the status par2 leads to)
CASES = [
    ("par2's defaults", [], [1, 3], False, False, 0),
    ("par2's defaults", [4], [], False, False, 12),  # 113 slices, 100 blocks
    ("-r10", [], [2], False, False, 0),  # one slice of a 3 MiB piece
    ("-r10", [4], [], False, True, 0),
    ("-r10", [2], [], False, False, 12),  # 629 slices, 200 blocks
    ("-r40", [2], [], False, False, 0),
    ("-r40", [2, 4], [], False, False, 0),
    ("-r40", [2], [], False, True, 0),
    ("-r40", [1, 4], [], True, False, 12),
    ("-r40", [1, 2], [], False, False, 12),
    ("-s4096 -c1300", [2, 3, 4, 5, 6], [], False, False, 0),  # 1,280 slices
    ("-s4096 -c1300", [2, 3, 4, 5, 6, 7], [], False, False, 12),
    ("-s4096 -c1500", [3], [], False, False, 0),
    ("-s4096 -c1500", [3], [7], True, True, 0),
    ("-s65536 -c40 -n3", [2], [5], False, False, 0),
    ("-s65536 -c40 -n3", [6], [1], True, True, 0),
    ("-s65536 -c40 -n3", [1, 2, 3], [], False, False, 12),
    ("-s262144 -c12 -n4 -u", [1, 6], [3], False, False, 0),
    ("-s262144 -c12 -n4 -u", [1, 2, 4], [], True, False, 12),  # 12 slices, 10 blocks whole
    ("-s262144 -c12 -n4 -u", [5], [], False, True, 0),
    ("-s1048576 -r10", [], [2], False, False, 0),
    ("-s1048576 -r10", [2], [], False, False, 12),  # par2: "You need 2 more recovery blocks"
    ("-s3145728 -c2 -n2 -u", [1, 4], [], False, True, 0),
    ("-s3145728 -c2 -n2 -u", [1, 2, 3], [], False, False, 12),
]


def par2(args, cwd):
    """Runs par2 on one thread (its threads wait for each other at every
    block, which on a busy machine costs minutes for small slices); returns
    (exit status, output)."""
    done = subprocess.run([PAR2, args[0], "-t1"] + args[1:], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=900)
    return done.returncode, done.stdout.decode(errors="replace")


def blocks_needed(par2_output):
    """How many more recovery blocks par2 verify says a repair needs (None: repair is possible)."""
    found = re.search(r"You need (\d+) more recovery blocks", par2_output)
    return int(found.group(1)) if found else None


def slices_needed(output):
    """How many more recovery slices Sundrix_Join says a repair needs. Where
    every volume holds one slice, a count of files is one of slices too."""
    found = re.search(r"(\d+) more recovery (?:slices?|files?)\b", output)
    return int(found.group(1)) if found else None


def flip_byte(path, at):
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0x5A]))


@unittest.skipIf(PAR2 is None, "par2 (par2cmdline) is not installed")
class SetsFromPar2(FolderCase):
    made = {}  # set name -> its folder in sets_dir, made once for every case that uses it

    @classmethod
    def setUpClass(cls):
        cls.sets_dir = tempfile.mkdtemp(prefix="sundrix-par2-sets-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.sets_dir, True)

    def made_set(self, name):
        """The folder holding the input, the divider's pieces and script, its
        sums and checksum files, and par2's set over the pieces."""
        if name not in self.made:
            size, divide_mb, options = SETS[name][:3]
            source = input_name(name)
            stem = os.path.splitext(source)[0]
            home = tempfile.mkdtemp(dir=self.sets_dir)
            with open(os.path.join(home, source), "wb") as f:
                f.write(random.Random(size).randbytes(size))
            status, out = run_program(CONSOLE, WINE, [source, str(divide_mb)], home)
            self.assertEqual(status, 0, out)
            folder = os.path.join(home, stem)
            pieces = ["%s_%d" % (source, k) for k in range(1, -(-size // (divide_mb * MiB)) + 1)]
            status, out = par2(["create", "-q", "-q"] + options + [stem + ".par2"] + pieces, folder)
            self.assertEqual(status, 0, out)
            self.made[name] = home
        return self.made[name]

    def spoil(self, stem, source, lost, damaged, cut, index_lost):
        """Does the case's harm to the copy in the test's folder; returns the
        name of the volume cut short, or None."""
        folder = self.path(stem)
        for k in lost:
            os.remove(os.path.join(folder, "%s_%d" % (source, k)))
        for k in damaged:
            piece = os.path.join(folder, "%s_%d" % (source, k))
            flip_byte(piece, os.path.getsize(piece) // 3)
        volume = None
        if cut:
            volumes = sorted(n for n in os.listdir(folder) if n.startswith(stem + ".vol"))
            volume = max(volumes, key=lambda n: os.path.getsize(os.path.join(folder, n)))  # the first of equals
            path = os.path.join(folder, volume)
            os.truncate(path, os.path.getsize(path) // 2)
        if index_lost:
            os.remove(os.path.join(folder, stem + ".par2"))
        return volume

    def test_sundrix_join_ends_as_par2_repair_does(self):
        for name, lost, damaged, cut, index_lost, status in CASES:
            with self.subTest(set=name, lost=lost, damaged=damaged, cut=cut, index_lost=index_lost):
                source = input_name(name)
                stem = os.path.splitext(source)[0]
                shutil.rmtree(self.dir)
                shutil.copytree(self.made_set(name), self.dir)
                cut_volume = self.spoil(stem, source, lost, damaged, cut, index_lost)
                folder = self.path(stem)
                given = stem + ".par2" if not index_lost else sorted(n for n in os.listdir(folder)
                                                                     if n.startswith(stem + ".vol"))[0]
                verdict, said = par2(["verify", "-q", given], folder)
                needed = blocks_needed(said)
                self.assertEqual((verdict, needed is None), (1, True) if status == 0 else (2, False), said)
                before = self.listing()
                script = "%s/%s.bat" % (stem, stem)
                # Without the index, the join is given a volume, as a piece may be.
                for args in (["--verify", script], [stem + "/" + given if index_lost else script, "out"]):
                    got, out = run_program(JOIN, WINE, args, self.dir)
                    self.assertEqual(got, status, out)
                    if cut_volume:
                        self.assertIn('"%s/%s"' % (stem, cut_volume), out)  # the volume cut short is named
                    if status == 0:
                        for k in sorted(lost + damaged):
                            self.assertIn('Rebuilt "%s/%s_%d" from the recovery files.' % (stem, source, k), out)
                    else:
                        self.assertEqual(slices_needed(out), needed, out)
                    if args[0] != "--verify":
                        self.assertEqual(os.listdir(self.path("out")), [] if status else [source], out)
                        if status == 0:
                            self.assertEqual(md5_of_files([self.path("out", source)]), md5_of_files([self.path(source)]))
                        shutil.rmtree(self.path("out"))
                    self.assertEqual(self.listing(), before, out)  # pieces and recovery files untouched


if __name__ == "__main__":
    if CONSOLE is None:
        sys.exit(__doc__)
    sys.argv = [sys.argv[0]] + [a for a in sys.argv[1:] if a.startswith("-") and a != "--wine"]
    unittest.main(verbosity=2)
