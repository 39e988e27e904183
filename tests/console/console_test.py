#!/usr/bin/env python3
"""End-to-end tests of Sundrix_Console: exact output and exit status, round
trips checked against an independent MD5, the join script, refusals to
overwrite, write failures and file names. The same cases run against the
native program and, with --wine, the Windows program under Wine.

    console_test.py PROGRAM [--wine]
"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from end_to_end import MiB, FolderCase, join_script, make_file, md5_of_files, run_program, shown_name  # noqa: E402
from end_to_end import strace_env  # noqa: E402
import end_to_end  # noqa: E402
# Read before the test classes: some cases are skipped on one platform.
WINE = "--wine" in sys.argv[1:]
PROGRAMS = [a for a in sys.argv[1:] if not a.startswith("-")]
PROGRAM = os.path.abspath(PROGRAMS[0]) if PROGRAMS else None

USAGE_TAIL = [
    "Usage:",
    "> {prog} filename [divide size(MB) [output folder] ]",
    "  if [divide size] is not entered, 512MB is used.",
    "  if [output folder] is not entered, Input file folder + input file name w/o extension is used.",
    "  ex. {prog} C:\\Users\\aaa.iso 10 C:\\Users\\Output",
]


def usage(prog):
    return [""] + [line.format(prog=prog) for line in USAGE_TAIL]


def output_encoding(lang):
    return end_to_end.output_encoding(lang, WINE)


def run(args, cwd, lang="en_US.UTF-8"):
    """Runs the program; returns (exit status, stdout text)."""
    return run_program(PROGRAM, WINE, args, cwd, lang)


def prog_name():
    return shown_name(PROGRAM, WINE)


ConsoleCase = FolderCase


class Refusals(ConsoleCase):
    """Every row of the failure table: exit status and exact lines."""

    def test_no_argument_prints_only_the_usage(self):
        status, out = run([], self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(out.split("\n"), usage(prog_name()) + [""])

    def test_divide_size_argument(self):
        make_file(self.path("in.bin"), 3 * MiB)
        rows = [  # (size argument, messages, size shown, exit, engine lines)
            ("12a4", 1, "512", 7, None),
            ("5MB", 2, "512", 7, None),
            ("-5", 1, "512", 7, None),
            ("+5", 1, "512", 7, None),
            ("5 ", 1, "512", 7, None),
            ("1.5", 1, "512", 7, None),
            ("\uff11\uff12", 2, "512", 7, None),  # full-width digits
            ("0", 1, "0", 7, None),
            ("000", 1, "0", 7, None),
            ("", 1, "0", 7, None),
            ("0010", 0, "10", 6, ["No need to split."]),
            ("99999999999", 0, "2,147,483,647", 6, ["No need to split."]),
        ]
        for argument, messages, shown, status_wanted, engine in rows:
            with self.subTest(argument=argument):
                status, out = run(["in.bin", argument], self.dir)
                expected = ["Invalid Divide-size."] * messages + ["File: in.bin", f"Divide size: {shown}MB"]
                if engine is not None:
                    expected += ["Dividing....."] + engine
                self.assertEqual(status, status_wanted)
                self.assertEqual(out.split("\n"), expected + usage(prog_name()) + [""])
        self.assertEqual(self.listing(), ["in.bin %d" % (3 * MiB)])

    def test_engine_refusals(self):
        make_file(self.path("empty.iso"), 0)
        make_file(self.path("small.iso"), MiB - 1)
        make_file(self.path("noext"), 2 * MiB)
        os.mkdir(self.path("folder.iso"))
        rows = [  # (input, exit, lines the engine prints; None: one line of any text)
            ("missing.iso", 3, []),
            ("folder.iso", 4, []),
            ("empty.iso", 5, []),
            ("small.iso", 6, ["No need to split."]),
            ("noext", 10, None),
        ]
        for name, status_wanted, engine in rows:
            with self.subTest(input=name):
                status, out = run([name, "1"], self.dir)
                lines = out.split("\n")
                head = ["File: " + name, "Divide size: 1MB", "Dividing....."]
                self.assertEqual(status, status_wanted)
                self.assertEqual(lines[:3], head)
                if engine is None:
                    self.assertEqual(len(lines), 3 + 1 + 6 + 1)
                    self.assertNotEqual(lines[3], "")
                    lines = head + lines[4:]
                    engine = []
                self.assertEqual(lines, head + engine + usage(prog_name()) + [""])

    def test_existing_output_stops_the_run_with_nothing_written(self):
        for blocker in ["in.bin_2", "in.bat", "in.md5"]:
            with self.subTest(blocker=blocker):
                shutil.rmtree(self.path("in"), ignore_errors=True)
                make_file(self.path("in.bin"), 3 * MiB)
                os.mkdir(self.path("in"))
                with open(self.path("in", blocker), "wb") as f:
                    f.write(b"keep me")
                status, out = run(["in.bin", "1"], self.dir)
                self.assertEqual(status, 8)
                self.assertEqual(out.split("\n")[:4], ["File: in.bin", "Divide size: 1MB", "Dividing.....", ""])
                self.assertEqual(os.listdir(self.path("in")), [blocker])
                with open(self.path("in", blocker), "rb") as f:
                    self.assertEqual(f.read(), b"keep me")

    def test_folder_that_cannot_be_created_is_named_as_typed(self):
        make_file(self.path("in.bin"), 2 * MiB)
        make_file(self.path("f\u00e9"), 1)  # a file where a folder is wanted
        folder = "f\u00e9\\sub" if WINE else "f\u00e9/sub"
        status, out = run(["in.bin", "1", folder], self.dir)
        self.assertEqual(status, 10)
        self.assertIn(f"[{folder}]", out.split("\n")[4])

    def test_folder_name_ending_in_a_dot_or_blank(self):
        # Windows drops a final dot or blank from the folder it creates but
        # not from the pieces' paths inside it: refused before anything is
        # created. Linux keeps such a name as typed.
        make_file(self.path("in.bin"), 2 * MiB)
        sep = "\\" if WINE else "/"
        for folder in ["backup.", "backup ", "backup. ", "trail." + sep + "sub"]:
            with self.subTest(folder=folder):
                status, out = run(["in.bin", "1", folder], self.dir)
                if WINE:
                    self.assertEqual(status, 10, out)
                    self.assertIn("dot or a blank", out.split("\n")[4])
                    self.assertEqual(os.listdir(self.dir), ["in.bin"])
                else:
                    self.assertEqual(status, 0, out)
                    self.assertEqual(sorted(os.listdir(self.path(folder))), ["in.bat", "in.bin_1", "in.bin_2", "in.md5"])
                    shutil.rmtree(self.path(folder.split(sep)[0]))

    def test_output_folder_argument_and_its_line(self):
        make_file(self.path("in.bin"), 2 * MiB)
        status, out = run(["in.bin", "1", "out1"], self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(out, "File: in.bin\nDivide size: 1MB\nOutput Folder: out1\nDividing.....\n..")
        status, out = run(["in.bin", "1", "out2", "ignored"], self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(out, "File: in.bin\nDivide size: 1MB\nDividing.....\n..")
        self.assertEqual(sorted(os.listdir(self.path("out2"))), ["in.bat", "in.bin_1", "in.bin_2", "in.md5"])


class RoundTrips(ConsoleCase):
    """Pieces join back to the input; the checksum file is its MD5."""

    def check_round_trip(self, size, divide_mb, sparse=False, digest=None):
        make_file(self.path("in.bin"), size, sparse)
        status, out = run(["in.bin", str(divide_mb)], self.dir)
        self.assertEqual(status, 0, out)
        self.assertRegex(out, r"^File: in\.bin\nDivide size: [\d,]+MB\nDividing\.\.\.\.\.\n\.+$")
        pieces = -(-size // (divide_mb * MiB))
        names = [f"in.bin_{k}" for k in range(1, pieces + 1)]
        self.assertEqual(sorted(os.listdir(self.path("in"))), sorted(names + ["in.bat", "in.md5"]))
        for k, name in enumerate(names):
            expected = min(divide_mb * MiB, size - k * divide_mb * MiB)
            self.assertEqual(os.path.getsize(self.path("in", name)), expected, name)
        with open(self.path("in", "in.md5"), "rb") as f:
            stored = f.read()
        self.assertRegex(stored, rb"^[0-9a-f]{32}$")
        joined = md5_of_files([self.path("in", n) for n in names])
        self.assertEqual(stored.decode(), joined)
        self.assertEqual(joined, digest or md5_of_files([self.path("in.bin")]))
        with open(self.path("in", "in.bat"), "rb") as f:
            script = f.read()
        self.assertEqual(script, join_script(names, "in.bin"))
        return names

    def test_sizes_around_piece_boundaries(self):
        rows = [(3 * MiB, 1), (3 * MiB + 1, 1), (3 * MiB - 1, 1), (2 * MiB, 2), (12 * MiB + 5, 1)]
        for size, divide_mb in rows:
            with self.subTest(size=size, divide_mb=divide_mb):
                shutil.rmtree(self.path("in"), ignore_errors=True)
                self.check_round_trip(size, divide_mb)

    def test_sparse_input_above_4_gib(self):
        size = 4 * 1024 * MiB + 3
        names = self.check_round_trip(size, 4096, sparse=True, digest="4ca27e0aa2e7592739ca3de160d1c3a6")
        self.assertEqual(os.path.getsize(self.path("in", names[1])), 3)

    @unittest.skipUnless(WINE, "needs Wine's command interpreter")
    def test_join_script_rebuilds_the_input_under_cmd(self):
        make_file(self.path("disk.iso"), 3 * MiB + 17)
        status, _ = run(["disk.iso", "1"], self.dir)
        self.assertEqual(status, 0)
        subprocess.run(["wine", "cmd", "/c", "disk.bat"], cwd=self.path("disk"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True, timeout=120)
        self.assertEqual(md5_of_files([self.path("disk", "disk.iso")]), md5_of_files([self.path("disk.iso")]))


class Names(ConsoleCase):
    def test_non_ascii_name(self):
        name = "donn\u00e9es_\u30c7\u30fc\u30bf.bin"
        make_file(self.path(name), 2 * MiB + 1)
        status, out = run([name, "1"], self.dir)
        self.assertEqual(status, 0)
        shown = name.encode(output_encoding("en_US.UTF-8"), errors="replace").decode(output_encoding("en_US.UTF-8"))
        self.assertTrue(out.startswith(f"File: {shown}\nDivide size: 1MB\n"), out)
        folder = self.path("donn\u00e9es_\u30c7\u30fc\u30bf")
        self.assertEqual(sorted(os.listdir(folder)), sorted([name + "_1", name + "_2", name + "_3",
                                                              "donn\u00e9es_\u30c7\u30fc\u30bf.bat",
                                                              "donn\u00e9es_\u30c7\u30fc\u30bf.md5"]))
        with open(os.path.join(folder, "donn\u00e9es_\u30c7\u30fc\u30bf.bat"), "rb") as f:
            self.assertIn(f'"{name}_3" "{name}"'.encode("utf-8"), f.read())

    @unittest.skipIf(WINE, "Windows names are UTF-16")
    def test_name_that_is_not_utf8(self):
        raw = b"bad\xff\xfe.bin"
        make_file(os.path.join(self.dir.encode(), raw), 2 * MiB)
        env = dict(os.environ, LANG="en_US.UTF-8")
        done = subprocess.run([PROGRAM.encode(), raw, b"1"], cwd=self.dir, env=env, stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.startswith(b"File: " + raw + b"\n"), done.stdout)
        folder = os.path.join(self.dir.encode(), b"bad\xff\xfe")
        self.assertEqual(sorted(os.listdir(folder)), sorted([raw + b"_1", raw + b"_2", b"bad\xff\xfe.bat",
                                                             b"bad\xff\xfe.md5"]))

    def test_locale_that_is_not_installed_loses_no_output(self):
        make_file(self.path("in.bin"), 2 * MiB)
        status, out = run(["in.bin", "1024"], self.dir, lang="xx_YY.UTF-8")
        self.assertEqual(status, 6)
        self.assertRegex(out, r"^File: in\.bin\nDivide size: 1,?024MB\nDividing\.\.\.\.\.\nNo need to split\.\n")
        self.assertEqual(out.split("\n")[-7:], usage(prog_name()) + [""])

    def test_digit_grouping_follows_the_user_locale(self):
        make_file(self.path("in.bin"), 2 * MiB)
        for lang, shown in [("en_US.UTF-8", "1,024"), ("ja_JP.UTF-8", "1,024")]:
            with self.subTest(lang=lang):
                _, out = run(["in.bin", "1024"], self.dir, lang=lang)
                self.assertIn(f"Divide size: {shown}MB\n", out)


class StandardStreams(ConsoleCase):
    """However the standard streams are left, the pieces stay exact and the
    run ends with its own status."""

    def check_pieces(self, size):
        names = [self.path("d", f"d.iso_{k}") for k in range(1, -(-size // MiB) + 1)]
        self.assertEqual(md5_of_files(names), md5_of_files([self.path("d.iso")]))
        with open(self.path("d", "d.md5")) as f:
            self.assertEqual(f.read(), md5_of_files([self.path("d.iso")]))

    def test_closed_standard_output_never_reaches_a_piece(self):
        # Started with descriptor 1 closed, the input takes it; a piece
        # created after the reader closed the input would take it next and
        # receive the progress dots. Natively, strace holds back the first
        # piece's creation until the reader is done, so that order is sure.
        size = MiB + 100
        make_file(self.path("d.iso"), size)
        if WINE:
            command = ["wine", PROGRAM]
        elif shutil.which("strace"):
            command = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", "d/d.iso_1", "-e", "trace=openat",
                       "-e", "inject=openat:delay_enter=300000", PROGRAM]
        else:
            self.skipTest("strace is not installed (cmake/install-deps.sh installs it)")
        status = subprocess.run(command + ["d.iso", "1"], cwd=self.dir, stdin=subprocess.DEVNULL, env=strace_env(),
                                stderr=subprocess.DEVNULL, preexec_fn=lambda: os.close(1), timeout=120).returncode
        self.assertEqual(status, 0)
        self.check_pieces(size)

    def test_reader_that_goes_away_does_not_end_the_run(self):
        size = 8 * MiB
        make_file(self.path("d.iso"), size)
        command = (["wine", PROGRAM] if WINE else [PROGRAM]) + ["d.iso", "1"]
        with subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL) as process:
            process.stdout.read(20)
            process.stdout.close()  # as "| head -c 20" does
            status = process.wait(timeout=120)
        self.assertEqual(status, 0)
        self.check_pieces(size)


@unittest.skipIf(WINE, "strace injects faults into Linux system calls (the engine's fault tests cover Windows)")
class InjectedFaults(ConsoleCase):
    """Faults of a real file system, injected into the program's system calls:
    exact lines and status."""

    def test_faults(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed (cmake/install-deps.sh installs it)")
        make_file(self.path("d.iso"), 3 * MiB)
        rows = [  # (path, injection, dots before the failure, message)
            # A file system that serves less than the size it reports.
            ("d.iso", "read:retval=0:when=2+", 1, "File read error."),
            # A late write error that only the close reports (NFS, SMB).
            ("d/d.iso_2", "close:error=EIO", 2, "File write error."),
            ("d/d.md5", "close:error=EIO", 3, "File write error."),
            ("d/d.bat", "close:error=EIO", 0, "File write error."),
        ]
        for path, injection, dots, message in rows:
            with self.subTest(path=path, injection=injection):
                shutil.rmtree(self.path("d"), ignore_errors=True)
                command = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", self.path(path), "-e", "inject=" + injection,
                           PROGRAM, "d.iso", "1"]
                done = subprocess.run(command, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL, env=strace_env(), timeout=60)
                lines = done.stdout.decode().split("\n")
                self.assertEqual(done.returncode, 1, lines)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(lines[3], "." * dots + message)
                self.assertEqual(lines[4:], usage(PROGRAM) + [""])


class WriteFailure(ConsoleCase):
    """A full file system ends the run with "File write error." and 1."""

    def test_full_file_system(self):
        make_file(self.path("in.bin"), 3 * MiB)
        mount = self.path("small")
        os.mkdir(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot mount a small tmpfs here (needs root)")
        self.addCleanup(subprocess.run, ["umount", mount])
        status, out = run(["in.bin", "1", "small/out"], self.dir)
        self.assertEqual(status, 1)
        lines = out.split("\n")
        self.assertEqual(lines[:4], ["File: in.bin", "Divide size: 1MB", "Output Folder: small/out", "Dividing....."])
        self.assertRegex(lines[4], r"^\.+File write error\.$")  # progress dots, then the failure
        self.assertEqual(lines[5:], usage(prog_name()) + [""])
        self.assertFalse(os.path.exists(self.path("small", "out", "in.md5")))


if __name__ == "__main__":
    if PROGRAM is None:
        sys.exit(__doc__)
    sys.argv = [sys.argv[0]] + [a for a in sys.argv[1:] if a not in PROGRAMS and a != "--wine"]
    unittest.main(verbosity=2)
