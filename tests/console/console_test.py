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
from end_to_end import strace_env, sums_file  # noqa: E402
import end_to_end  # noqa: E402
# Read before the test classes: some cases are skipped on one platform.
WINE = "--wine" in sys.argv[1:]
PROGRAMS = [a for a in sys.argv[1:] if not a.startswith("-")]
PROGRAM = os.path.abspath(PROGRAMS[0]) if PROGRAMS else None

USAGE_TAIL = [
    "Usage:",
    "> {prog} filename [divide size(MB) [output folder] ]",
    "> {prog} --recovery=N filename [divide size(MB) [output folder] ]",
    "  if [divide size] is not entered, 512MB is used.",
    "  if [output folder] is not entered, Input file folder + input file name w/o extension is used.",
    "  --recovery=N (or --recovery N), N from 1 to the number of pieces: also writes N PAR2 recovery files,",
    "  with which any N lost or damaged pieces can be rebuilt. Options come before the filename; -- ends them.",
    "  ex. {prog} " + ("C:\\Users\\aaa.iso 10 C:\\Users\\Output" if WINE else "/home/aaa/aaa.iso 10 /home/aaa/Output"),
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


def check_sums_file(test, folder, sums_name, names):
    """The sums file holds what sha256sum prints for the pieces, and
    sha256sum -c accepts it as it is (natively; under Wine the pieces'
    digests come from hashlib)."""
    with open(os.path.join(os.fsencode(folder), os.fsencode(sums_name)), "rb") as f:
        stored = f.read()
    test.assertEqual(stored, sums_file(folder, names))
    if not WINE:
        printed = subprocess.run(["sha256sum", "--"] + [os.fsencode(n) for n in names], cwd=folder,
                                 stdout=subprocess.PIPE, check=True, timeout=600).stdout
        test.assertEqual(stored, printed)
        checked = subprocess.run(["sha256sum", "-c", "--strict", os.fsencode(sums_name)], cwd=folder,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        test.assertEqual(checked.returncode, 0, checked.stdout)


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
                    self.assertEqual(len(lines), 3 + 1 + len(usage(prog_name())) + 1)
                    self.assertNotEqual(lines[3], "")
                    lines = head + lines[4:]
                    engine = []
                self.assertEqual(lines, head + engine + usage(prog_name()) + [""])

    def test_existing_output_stops_the_run_with_nothing_written(self):
        # A link that leads nowhere counts too: creating the output would fail
        # on it, after the outputs before it. Wine hides such a link from
        # every query yet refuses to create a file in its place, so there the
        # run still stops only at that output.
        rows = [(blocker, False) for blocker in ["in.bin_2", "in.bat", "in.md5", "in.sha256"]]
        if not WINE:
            rows += [(blocker, True) for blocker in ["in.bin_3", "in.bat", "in.md5", "in.sha256"]]
        for blocker, link in rows:
            with self.subTest(blocker=blocker, link=link):
                shutil.rmtree(self.path("in"), ignore_errors=True)
                make_file(self.path("in.bin"), 3 * MiB)
                os.mkdir(self.path("in"))
                if link:
                    os.symlink("/nonexistent", self.path("in", blocker))
                else:
                    with open(self.path("in", blocker), "wb") as f:
                        f.write(b"keep me")
                status, out = run(["in.bin", "1"], self.dir)
                self.assertEqual(status, 8)
                self.assertEqual(out.split("\n")[:4], ["File: in.bin", "Divide size: 1MB", "Dividing.....", ""])
                self.assertEqual(os.listdir(self.path("in")), [blocker])
                if not link:
                    with open(self.path("in", blocker), "rb") as f:
                        self.assertEqual(f.read(), b"keep me")

    def test_input_named_like_its_join_script_checksum_or_sums_file(self):
        # The join script's last line would rebuild the input over the
        # script itself, or over the checksum or sums file; names compare as
        # on Windows, where the script runs.
        for name in ["setup.bat", "SETUP.BAT", "sums.md5", "Sums.MD5", "parts.Sha256"]:
            with self.subTest(name=name):
                make_file(self.path(name), 2 * MiB)
                status, out = run([name, "1"], self.dir)
                self.assertEqual(status, 1)
                self.assertEqual(out.split("\n"), [f"File: {name}", "Divide size: 1MB", "Dividing.....",
                                                   f'The input file has the name of its own join script, checksum file '
                                                   f'or sums file ("{name}"), which the join would overwrite; rename the input '
                                                   f'file first.'] + usage(prog_name()) + [""])
                self.assertEqual(self.listing(), [f"{name} {2 * MiB}"])
                os.remove(self.path(name))

    def test_folder_that_cannot_be_created_is_named_as_typed(self):
        make_file(self.path("in.bin"), 2 * MiB)
        make_file(self.path("f\u00e9"), 1)  # a file where a folder is wanted
        folder = "f\u00e9\\sub" if WINE else "f\u00e9/sub"
        status, out = run(["in.bin", "1", folder], self.dir)
        self.assertEqual(status, 10)
        self.assertIn(f"[{folder}]", out.split("\n")[4])

    def test_control_characters_in_paths_reach_no_line_raw(self):
        evil = "\x1b[31mEVIL\x1b[0m"
        shown = "\\x1b[31mEVIL\\x1b[0m"
        make_file(self.path("in.bin"), 2 * MiB)
        make_file(self.path("f"), 1)  # a file where a folder is wanted: a filesystem_error names the path
        sep = "\\" if WINE else "/"
        status, out = run(["in.bin", "1", "f" + sep + evil], self.dir)
        self.assertEqual(status, 10, out)
        self.assertNotIn("\x1b", out)
        lines = out.split("\n")
        self.assertEqual(lines[2], "Output Folder: f" + sep + shown)
        self.assertIn(shown, lines[4])
        if not WINE:  # Windows names hold no control character; the join script could not either
            make_file(self.path(evil + ".bin"), 2 * MiB)
            status, out = run([evil + ".bin", "1"], self.dir)
            self.assertEqual(status, 1, out)
            self.assertNotIn("\x1b", out)
            self.assertEqual(out.split("\n")[0], "File: " + shown + ".bin")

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
                    self.assertEqual(sorted(os.listdir(self.path(folder))), ["in.bat", "in.bin_1", "in.bin_2", "in.md5", "in.sha256"])
                    shutil.rmtree(self.path(folder.split(sep)[0]))

    def test_output_folder_argument_and_its_line(self):
        make_file(self.path("in.bin"), 2 * MiB)
        status, out = run(["in.bin", "1", "out1"], self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(out, "File: in.bin\nDivide size: 1MB\nOutput Folder: out1\nDividing.....\n..")
        status, out = run(["in.bin", "1", "out2", "ignored"], self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(out, "File: in.bin\nDivide size: 1MB\nDividing.....\n..")
        self.assertEqual(sorted(os.listdir(self.path("out2"))),
                         ["in.bat", "in.bin_1", "in.bin_2", "in.md5", "in.sha256"])


class Options(ConsoleCase):
    """--recovery=N (or --recovery N) before the file name; -- ends the options."""

    def test_usage_errors_create_nothing(self):
        make_file(self.path("in.bin"), 3 * MiB)

        def bad_count(text):
            return f'Invalid number of recovery files: "{text}" (a whole number from 1 to 32768).'
        rows = [  # (arguments before "in.bin 1", the line before the usage)
            (["--recovery=0"], bad_count("0")),
            (["--recovery=000"], bad_count("000")),
            (["--recovery="], bad_count("")),
            (["--recovery=+1"], bad_count("+1")),
            (["--recovery=-1"], bad_count("-1")),
            (["--recovery= 1"], bad_count(" 1")),
            (["--recovery=1 "], bad_count("1 ")),
            (["--recovery=0x10"], bad_count("0x10")),
            (["--recovery=1.0"], bad_count("1.0")),
            (["--recovery=1e3"], bad_count("1e3")),
            # A full-width digit, which redirected ANSI output under Wine shows as its best fit.
            (["--recovery=\uff12"], bad_count("2" if WINE else "\uff12")),
            (["--recovery=32769"], bad_count("32769")),
            (["--recovery=99999999999999999999"], bad_count("99999999999999999999")),
            (["--recovery", "+1"], bad_count("+1")),
            (["--recovery"], bad_count("in.bin")),  # the file name is taken as N
            (["--recovery=2", "--recovery=0"], bad_count("0")),
            (["--x"], "Unknown option: --x"),
            (["-r", "2"], "Unknown option: -r"),
            (["--Recovery=2"], "Unknown option: --Recovery=2"),
            (["--recovery2"], "Unknown option: --recovery2"),
            (["--recovery=2", "--verify"], "Unknown option: --verify"),
        ]
        for before, line in rows:
            with self.subTest(arguments=before):
                status, out = run(before + ["in.bin", "1"], self.dir)
                self.assertEqual(status, 1)
                self.assertEqual(out.split("\n"), [line] + usage(prog_name()) + [""])
        status, out = run(["--recovery"], self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(out.split("\n"), ["--recovery needs the number of recovery files."] + usage(prog_name()) + [""])
        status, out = run(["--recovery=2"], self.dir)  # no file name
        self.assertEqual(status, 1)
        self.assertEqual(out.split("\n"), usage(prog_name()) + [""])
        self.assertEqual(self.listing(), ["in.bin %d" % (3 * MiB)])

    def test_counts_the_divide_can_not_have_create_nothing(self):
        rows = [  # (input size, divide size, N, the line before the usage)
            (3 * MiB, "1", "4", "Invalid number of recovery files: 4 (a whole number from 1 to the number of pieces, 3)."),
            (3 * MiB + 1, "1", "5", "Invalid number of recovery files: 5 (a whole number from 1 to the number of pieces, 4)."),
        ]
        for size, divide, count, line in rows:
            with self.subTest(count=count):
                make_file(self.path("in.bin"), size)
                status, out = run(["--recovery=" + count, "in.bin", divide], self.dir)
                self.assertEqual(status, 1)
                self.assertEqual(out.split("\n")[4:], [line] + usage(prog_name()) + [""])
                self.assertEqual(self.listing(), ["in.bin %d" % size])

    def test_count_is_echoed_after_the_other_banner_lines(self):
        rows = [  # (arguments before the file name, the count shown)
            (["--recovery=1"], "1"),
            (["--recovery", "2"], "2"),
            (["--recovery=007"], "7"),
            (["--recovery=32768"], "32,768"),  # grouped like the divide size
            (["--recovery=2", "--recovery=5"], "5"),  # the last one counts
            (["--recovery=3", "--"], "3"),
        ]
        for before, shown in rows:
            with self.subTest(arguments=before):
                status, out = run(before + ["missing.iso", "1", "out"], self.dir)
                self.assertEqual(status, 3)
                self.assertEqual(out.split("\n"), ["File: missing.iso", "Divide size: 1MB", "Output Folder: out",
                                                   f"Recovery files: {shown}", "Dividing....."] + usage(prog_name()) + [""])
        status, out = run(["--recovery=2", "missing.iso"], self.dir)
        self.assertEqual(out.split("\n")[:4], ["File: missing.iso", "Divide size: 512MB", "Recovery files: 2", "Dividing....."])

    def test_file_names_that_look_like_options(self):
        rows = [  # (arguments, input name, status): after the file name nothing is an option
            (["--", "--x.iso", "1", "out"], "--x.iso", 0),
            (["--recovery=1", "--", "--recovery=1.iso", "1", "out"], "--recovery=1.iso", 0),
            (["-", "1", "out"], "-", 0),
            (["in.iso", "--recovery=2"], "in.iso", 7),  # the divide size, with 11 characters that are no digits
        ]
        for arguments, name, status_wanted in rows:
            with self.subTest(arguments=arguments):
                make_file(self.path(name), 2 * MiB)
                status, out = run(arguments, self.dir)
                self.assertEqual(status, status_wanted, out)
                self.assertIn(f"File: {name}\n", out)
                if status_wanted == 0:
                    stem = name.replace(".iso", "")
                    recovery = [stem + ".par2", stem + ".vol0+1.par2"] if "--recovery=1" in arguments else []
                    self.assertEqual(sorted(os.listdir(self.path("out"))),
                                     sorted([f"{name}_1", f"{name}_2"] + [stem + ext for ext in [".bat", ".md5", ".sha256"]]
                                            + recovery))
                    shutil.rmtree(self.path("out"))
                os.remove(self.path(name))


class RoundTrips(ConsoleCase):
    """Pieces join back to the input; the checksum file is its MD5."""

    def check_round_trip(self, size, divide_mb, sparse=False, digest=None):
        make_file(self.path("in.bin"), size, sparse)
        status, out = run(["in.bin", str(divide_mb)], self.dir)
        self.assertEqual(status, 0, out)
        self.assertRegex(out, r"^File: in\.bin\nDivide size: [\d,]+MB\nDividing\.\.\.\.\.\n\.+$")
        pieces = -(-size // (divide_mb * MiB))
        names = [f"in.bin_{k}" for k in range(1, pieces + 1)]
        self.assertEqual(sorted(os.listdir(self.path("in"))), sorted(names + ["in.bat", "in.md5", "in.sha256"]))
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
        check_sums_file(self, self.path("in"), "in.sha256", names)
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
                                                              "donn\u00e9es_\u30c7\u30fc\u30bf.md5",
                                                              "donn\u00e9es_\u30c7\u30fc\u30bf.sha256"]))
        check_sums_file(self, folder, "donn\u00e9es_\u30c7\u30fc\u30bf.sha256",
                                   [name + "_1", name + "_2", name + "_3"])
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
        # Its bytes are shown escaped, and Windows would read other characters.
        self.assertEqual(done.stdout.split(b"\n")[:4], [
            b"File: bad\\xff\\xfe.bin", b"Divide size: 1MB", b"Dividing.....",
            b'The join script will not work on Windows: "bad\\xff\\xfe.bin" is not a name Windows takes '
            b"(a name whose bytes are not UTF-8). Join the pieces with Sundrix_Join here."])
        folder = os.path.join(self.dir.encode(), b"bad\xff\xfe")
        self.assertEqual(sorted(os.listdir(folder)), sorted([raw + b"_1", raw + b"_2", b"bad\xff\xfe.bat",
                                                             b"bad\xff\xfe.md5", b"bad\xff\xfe.sha256"]))
        check_sums_file(self, folder, b"bad\xff\xfe.sha256", [raw + b"_1", raw + b"_2"])

    @unittest.skipIf(WINE, "a Windows name holds no backslash")
    def test_name_with_a_backslash_is_escaped_in_the_sums_file_as_sha256sum_does(self):
        make_file(self.path("a\\b.bin"), MiB + 1)
        status, _ = run(["a\\b.bin", "1"], self.dir)
        self.assertEqual(status, 0)
        with open(self.path("a\\b", "a\\b.sha256"), "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual([line[:1] + line[65:] for line in lines],
                         [b"\\  a\\\\b.bin_1", b"\\  a\\\\b.bin_2", b""])
        checked = subprocess.run(["sha256sum", "-c", "--strict", "a\\b.sha256"], cwd=self.path("a\\b"),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stdout)

    @unittest.skipIf(WINE, "Windows has no such names")
    def test_name_windows_refuses_splits_with_a_line_that_says_so(self):
        rows = [  # (input name, why Windows refuses it)
            ("aux.log", "a Windows device name, not a file"),
            ("con.iso", "a Windows device name, not a file"),
            ("backup 12:30.tar", 'a name with "\\", "/" or ":" leads out of the folder'),
            ("a\\b.iso", 'a name with "\\", "/" or ":" leads out of the folder'),
            ("a*b.iso", 'a name with *, ?, <, >, | or " in it'),
            ("what?.iso", 'a name with *, ?, <, >, | or " in it'),
            ("<x>.iso", 'a name with *, ?, <, >, | or " in it'),
            ("p|q.iso", 'a name with *, ?, <, >, | or " in it'),
        ]
        for name, why in rows:
            with self.subTest(name=name):
                make_file(self.path(name), 2 * MiB)
                status, out = run([name, "1"], self.dir)
                self.assertEqual(status, 0, out)
                self.assertEqual(out, f"File: {name}\nDivide size: 1MB\nDividing.....\n"
                                      f'The join script will not work on Windows: "{name}" is not a name Windows takes '
                                      f"({why}). Join the pieces with Sundrix_Join here.\n..")
                stem = name.rsplit(".", 1)[0]
                with open(self.path(stem, stem + ".md5")) as f:
                    self.assertEqual(f.read(), md5_of_files([self.path(name)]))

    def test_locale_that_is_not_installed_loses_no_output(self):
        make_file(self.path("in.bin"), 2 * MiB)
        status, out = run(["in.bin", "1024"], self.dir, lang="xx_YY.UTF-8")
        self.assertEqual(status, 6)
        self.assertRegex(out, r"^File: in\.bin\nDivide size: 1,?024MB\nDividing\.\.\.\.\.\nNo need to split\.\n")
        self.assertEqual(out.split("\n")[-len(usage(prog_name())) - 1:], usage(prog_name()) + [""])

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
            # Write-back that failed, seen by the flushes that end a run:
            # of the file system (pieces, script, sums file), of the
            # checksum file, of the folder.
            ("d", "syncfs:error=EIO", 3, "File write error."),
            ("d/d.md5", "fdatasync:error=EIO", 3, "File write error."),
            ("d", "fsync:error=EIO", 3, "File write error."),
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


@unittest.skipIf(WINE, "traces the native program's system calls (Windows flushes each piece as it is closed)")
class FlushedAlongTheWay(ConsoleCase):
    def traced_split(self, piece_mb=16):
        """Splits 96 MiB into pieces of piece_mb MiB under strace -y, tracing
        the opens, the flushes and the page cache hints; returns the traced
        calls in order."""
        if not shutil.which("strace"):
            self.skipTest("strace is not installed (cmake/install-deps.sh installs it)")
        make_file(self.path("d.iso"), 96 * MiB)
        return end_to_end.traced_calls(self, [PROGRAM, "d.iso", str(piece_mb)], self.dir,
                                       "openat,syncfs,fdatasync,fadvise64,sync_file_range", paths=True)

    def test_finished_pieces_are_flushed_while_the_next_are_written(self):
        # A disk (or a virtual machine's host) flushed only at the end made
        # the split wait there for all it had been given, half a second a
        # GiB. A flush of the whole file system along the way also wrote out
        # the piece being written, whose next writes then waited for it.
        calls = self.traced_split()
        last_piece = next(k for k, c in enumerate(calls) if c.startswith("openat(") and "d.iso_6>" in c)
        before = calls[:last_piece]
        self.assertTrue(any(c.startswith("fdatasync(") and "d.iso_1>" in c for c in before), calls)
        self.assertFalse(any(c.startswith("syncfs(") for c in before), calls)
        self.assertTrue(any(c.startswith("syncfs(") for c in calls[last_piece:]), calls)

    def test_pieces_leave_the_page_cache_once_flushed(self):
        # Pieces smaller than what writing behind keeps stayed cached whole:
        # a split into small pieces took fresh memory for all of its output.
        calls = self.traced_split()
        for n in range(1, 7):
            piece = f"d.iso_{n}>"
            created = next(k for k, c in enumerate(calls) if c.startswith("openat(") and piece in c)
            flushed = next(k for k in range(created, len(calls))
                           if calls[k].startswith("syncfs(") or (calls[k].startswith("fdatasync(") and piece in calls[k]))
            self.assertTrue(any(c.startswith("fadvise64(") and piece in c and ", 0, 0, POSIX_FADV_DONTNEED" in c
                                for c in calls[flushed:]), (n, calls))

    def test_a_piece_leaves_the_page_cache_while_it_is_written(self):
        # Its write-back was started only by the drop itself, too late for
        # the drop: a piece stayed cached whole until its flush, and a split
        # took fresh memory for its first 100-150 MiB.
        calls = self.traced_split(48)
        piece = "d.iso_1>"
        second = next(k for k, c in enumerate(calls) if c.startswith("openat(") and "d.iso_2>" in c)

        def first_window_call(name, flag):
            """Where the piece's first 8 MiB get call name with flag, before the second piece is opened."""
            return next((k for k, c in enumerate(calls[:second])
                         if c.startswith(name + "(") and piece in c and ", 0, 8388608, " + flag in c), None)

        started = first_window_call("sync_file_range", "SYNC_FILE_RANGE_WRITE")
        dropped = first_window_call("fadvise64", "POSIX_FADV_DONTNEED")
        self.assertIsNotNone(started, calls)
        self.assertIsNotNone(dropped, calls)
        self.assertLess(started, dropped, calls)


class UnreadableInput(ConsoleCase):
    """An input that can not be read is refused before anything is written,
    so that no join script is left behind to block the next run."""

    def check_refused(self, status, out):
        self.assertEqual(status, 1)
        self.assertEqual(out.split("\n"), ["File: d.iso", "Divide size: 1MB", "Dividing.....",
                                           "The input file can not be read: Permission denied."]
                         + usage(prog_name()) + [""])
        self.assertEqual(self.listing(), [f"d.iso {3 * MiB}"])

    @unittest.skipIf(WINE, "the engine tests hold the input open without sharing under Wine")
    def test_without_read_permission(self):
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("setpriv is not installed")
        make_file(self.path("d.iso"), 3 * MiB)
        os.chmod(self.path("d.iso"), 0o200)  # writable, not readable
        os.chmod(self.dir, 0o777)  # the user may create the output folder
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        done = subprocess.run(nobody + [PROGRAM, "d.iso", "1"], cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, env=end_to_end.environment(),
                              timeout=60)
        if done.returncode != 0 and b"File:" not in done.stdout:
            self.skipTest("can not run as another user here")
        self.check_refused(done.returncode, done.stdout.decode())

    @unittest.skipIf(WINE, "strace injects faults into Linux system calls")
    def test_open_refused(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed (cmake/install-deps.sh installs it)")
        make_file(self.path("d.iso"), 3 * MiB)
        # The program opens the input by the name it was given.
        done = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-P", "d.iso",
                               "-e", "inject=openat:error=EACCES", PROGRAM, "d.iso", "1"], cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                              env=strace_env(), timeout=60)
        self.check_refused(done.returncode, done.stdout.decode())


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
        self.assertFalse(os.path.exists(self.path("small", "out", "in.sha256")))


if __name__ == "__main__":
    if PROGRAM is None:
        sys.exit(__doc__)
    sys.argv = [sys.argv[0]] + [a for a in sys.argv[1:] if a not in PROGRAMS and a != "--wine"]
    unittest.main(verbosity=2)
