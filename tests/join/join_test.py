#!/usr/bin/env python3
"""End-to-end tests of Sundrix_Join: files split by Sundrix_Console join back
and verify; hostile scripts, wrong pieces and taken names are refused with
nothing created; exact output and exit status. The same cases run against
the native programs and, with --wine, the Windows programs under Wine.

    join_test.py SUNDRIX_JOIN SUNDRIX_CONSOLE [SHELL_LAUNCHER --wine]

SHELL_LAUNCHER (Windows build) is tests/join/ShellLauncher.cpp built as
explorer.exe: it starts a program in a console of its own, as Explorer does.
"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from end_to_end import MiB, FolderCase, command, make_file, md5_of_files, output_encoding, run_program, shown_name  # noqa: E402

WINE = "--wine" in sys.argv[1:]
PROGRAMS = [os.path.abspath(a) for a in sys.argv[1:] if not a.startswith("-")]
JOIN, CONSOLE, LAUNCHER = (PROGRAMS + [None, None, None])[:3]
SEP = "\\" if WINE else "/"  # what the program puts between a folder it was given and a name

USAGE_TAIL = [
    "Usage:",
    "> {prog} [--verify] join script [output folder]",
    "  rebuilds the file that the join script names from its pieces, and checks it against the script's .md5 file.",
    "  if [output folder] is not entered, the join script's folder is used.",
    "  --verify only checks the pieces against the .md5 file; nothing is written.",
    "  ex. {prog} C:\\Users\\aaa\\aaa.bat C:\\Users\\Output",
]


def usage():
    return [""] + [line.format(prog=shown_name(JOIN, WINE)) for line in USAGE_TAIL]


def join(args, cwd):
    return run_program(JOIN, WINE, args, cwd)


def shown(text):
    """text as the redirected output can carry it (Windows: the ANSI code page)."""
    encoding = output_encoding("en_US.UTF-8", WINE)
    return text.encode(encoding, errors="replace").decode(encoding)


def in_folder(folder, name):
    """The path of name in a folder given without a final separator, as the
    program prints it. Paths it derives from the script's path keep the
    script path's own separators."""
    return folder + SEP + name


class JoinCase(FolderCase):
    def split(self, name, size, divide_mb, sparse=False):
        """Splits a new input with Sundrix_Console; returns the script's path (relative)."""
        make_file(self.path(name), size, sparse)
        status, out = run_program(CONSOLE, WINE, [name, str(divide_mb)], self.dir)
        self.assertEqual(status, 0, out)
        stem = os.path.splitext(name)[0]
        return os.path.join(stem, stem + ".bat")

    def expect_join(self, args, status_wanted, lines, tail):
        """Runs the joiner; checks the exit status and every line: the
        banner lines, then dots, then tail (the usage follows on failure)."""
        status, out = join(args, self.dir)
        self.assertEqual(status, status_wanted, out)
        got = out.split("\n")
        lines, tail = [shown(line) for line in lines], [shown(line) for line in tail]
        self.assertEqual(got[:len(lines)], lines, out)
        rest = got[len(lines):]
        if rest and rest[0] and rest[0].strip(".") == "":
            rest = rest[1:]  # the line of progress dots
        expected = tail + (usage() if status_wanted != 0 else []) + [""]
        self.assertEqual(rest, expected, out)


class CommandLine(JoinCase):
    def test_help_and_usage_errors(self):
        rows = [  # (arguments, exit, lines before the usage)
            ([], 1, []),
            (["--help"], 0, []),
            (["-h"], 0, []),
            (["-x", "a.bat"], 1, ["Unknown option: -x"]),
            (["a.bat", "out", "more"], 1, ["Too many arguments."]),
            (["--verify", "a.bat", "out"], 1, ["--verify writes nothing: it takes no output folder."]),
        ]
        for args, status_wanted, lines in rows:
            with self.subTest(args=args):
                status, out = join(args, self.dir)
                self.assertEqual(status, status_wanted)
                self.assertEqual(out.split("\n"), lines + usage() + [""])
        self.assertEqual(self.listing(), [])


class RoundTrips(JoinCase):
    """Split, then join: the same bytes, verified, under every kind of name."""

    def test_names_and_piece_counts(self):
        rows = [  # (input name, size, divide size in MB)
            ("donn\u00e9es_\u30c7\u30fc\u30bf.bin", 2 * MiB + 1, 1),
            ("my disk image.iso", 3 * MiB, 1),
            ("100% sure %%PATH%%.iso", 2 * MiB + 5, 1),
            ("ten.iso", 12 * MiB + 5, 1),  # 13 pieces: _10 sorts before _2
        ]
        for name, size, divide_mb in rows:
            with self.subTest(name=name):
                script = self.split(name, size, divide_mb)
                stem = os.path.dirname(script)
                checksum = self.path(stem, stem + ".md5")
                with open(checksum) as f:
                    digest = f.read()
                verified = "MD5 verified: %s (%s)" % (digest, script[:-4] + ".md5")
                self.expect_join(["--verify", script], 0, ["Join script: " + script, "Verifying....."], [verified])
                self.expect_join([script, "out"], 0, ["Join script: " + script, "Output Folder: out", "Joining....."],
                                 [verified, "Joined: " + in_folder("out", name)])
                self.assertEqual(md5_of_files([self.path("out", name)]), md5_of_files([self.path(name)]))
                self.assertFalse(os.path.exists(self.path("out", "." + name + ".sundrix-part")))

    def test_default_output_folder_is_the_scripts(self):
        script = self.split("d.iso", 2 * MiB + 3, 1)
        status, out = join([script], self.dir)
        self.assertEqual(status, 0, out)
        self.assertTrue(out.endswith("Joined: d/d.iso\n"), out)
        self.assertEqual(md5_of_files([self.path("d", "d.iso")]), md5_of_files([self.path("d.iso")]))

    def test_output_folder_is_created(self):
        script = self.split("d.iso", 2 * MiB, 1)
        status, out = join([script, "new/deeper"], self.dir)
        self.assertEqual(status, 0, out)
        self.assertEqual(md5_of_files([self.path("new", "deeper", "d.iso")]), md5_of_files([self.path("d.iso")]))

    def test_script_with_lf_line_ends(self):
        script = self.split("d.iso", 3 * MiB, 1)
        with open(self.path(script), "rb") as f:
            text = f.read()
        with open(self.path(script), "wb") as f:
            f.write(text.replace(b"\r\n", b"\n"))
        status, out = join([script, "out"], self.dir)
        self.assertEqual(status, 0, out)
        self.assertEqual(md5_of_files([self.path("out", "d.iso")]), md5_of_files([self.path("d.iso")]))

    def test_no_checksum_file_joins_and_says_nothing_was_verified(self):
        script = self.split("d.iso", 2 * MiB, 1)
        os.remove(self.path("d", "d.md5"))
        self.expect_join([script, "out"], 0, ["Join script: " + script, "Output Folder: out", "Joining....."],
                         ["Joined: " + in_folder("out", "d.iso"), "No checksum file (d/d.md5): nothing was verified."])
        self.assertEqual(md5_of_files([self.path("out", "d.iso")]), md5_of_files([self.path("d.iso")]))
        self.expect_join(["--verify", script], 3, ["Join script: " + script, "Verifying....."],
                         ["The checksum file d/d.md5 was not found: there is nothing to verify against."])

    def test_piece_larger_than_4_gib(self):
        # Sparse pieces cost no disk to make; the join writes 4 GiB.
        os.mkdir(self.path("big"))
        make_file(self.path("big", "big.iso_1"), 4 * 1024 * MiB, sparse=True)
        make_file(self.path("big", "big.iso_2"), 3, sparse=True)
        with open(self.path("big", "big.bat"), "wb") as f:
            f.write(b'chcp 65001\r\ncopy /b "big.iso_1" + "big.iso_2" "big.iso"\r\n')
        with open(self.path("big", "big.md5"), "w") as f:
            f.write("4ca27e0aa2e7592739ca3de160d1c3a6")  # 4 GiB and 3 bytes of zeros
        status, out = join(["big/big.bat", "out"], self.dir)
        self.assertEqual(status, 0, out)
        joined = self.path("out", "big.iso")
        self.assertEqual(os.path.getsize(joined), 4 * 1024 * MiB + 3)
        self.assertEqual(subprocess.run(["cmp", "-s", "-n", str(4 * 1024 * MiB + 3), joined, "/dev/zero"]).returncode, 0)

    @unittest.skipUnless(WINE, "needs Wine's command interpreter")
    def test_same_bytes_as_the_join_script_under_cmd(self):
        script = self.split("disk.iso", 3 * MiB + 17, 1)
        subprocess.run(["wine", "cmd", "/c", "disk.bat"], cwd=self.path("disk"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True, timeout=120)
        status, out = join([script, "out"], self.dir)
        self.assertEqual(status, 0, out)
        with open(self.path("disk", "disk.iso"), "rb") as by_cmd, open(self.path("out", "disk.iso"), "rb") as by_us:
            self.assertTrue(by_cmd.read() == by_us.read())


class Refusals(JoinCase):
    """Whatever is wrong, it is found before anything is written."""

    def write_script(self, text):
        os.makedirs(self.path("in", "pieces"), exist_ok=True)
        for name in ["a_1", "a_2"]:
            with open(self.path("in", "pieces", name), "wb") as f:
                f.write(b"x" * 10)
        with open(self.path("in", "pieces", "a.bat"), "wb") as f:
            f.write(text)

    def test_hostile_scripts_create_nothing_anywhere(self):
        head = b"chcp 65001\r\n"
        rows = [  # (script, the line that explains, from its start)
            (head + b'del /q "a_1"\r\n', "Line 2 of the join script is not one that Sundrix writes"),
            (head + b'copy /b a_1 "a"\r\n', "Line 2 of the join script"),
            (head + b'copy /b "a_1" "a" & del "a_2"\r\n', "Line 2 of the join script"),
            (b'chcp 65001 & del "a_2"\r\ncopy /b "a_1" "a"\r\n', "Line 1 of the join script"),
            (head + b'copy /b "a_1" + "a_2" "a"\r\ncd ..\r\n', "Line 3 of the join script"),
            (head + b'copy /b "a_1" + "..\\a_2" "a"\r\n', 'The join script names "..\\a_2": '),
            (head + b'copy /b "a_1" + "a_2" "../../escaped"\r\n', 'The join script names "../../escaped": '),
            (head + b'copy /b "a_1" + "a_2" "C:\\Windows\\a"\r\n', 'The join script names "C:\\Windows\\a": '),
            (head + b'copy /b "a_1" + "a_2" "\\\\server\\share\\a"\r\n', 'The join script names "\\\\server\\share\\a": '),
            (head + b'copy /b "a_1" + "a_2" "a:stream"\r\n', 'The join script names "a:stream": '),
            (head + b'copy /b "a_1" + "a_2" ".."\r\n', 'The join script names "..": '),
            (head + b'copy /b "a_1" + "a_2" "CON"\r\n', 'The join script names "CON": a Windows device name'),
            (head + b'copy /b "a_1" + "a_2" "nul.txt"\r\n', 'The join script names "nul.txt": '),
            (head + b'copy /b "a_1" + "COM1" "a"\r\n', 'The join script names "COM1": '),
            (head + b'copy /b "a_1" + "a_2" "lpt9.iso"\r\n', 'The join script names "lpt9.iso": '),
            (head + b'copy /b "a_1" + "a\tb" "a"\r\n', 'The join script names "a\\x09b": a control character'),
            (head + b'copy /b "a_1" + "" "a"\r\n', 'The join script names "": an empty name'),
            (head + b'copy /b "a_1" + "a_2" "a_1"\r\n', 'The join script names "a_1" both as a piece'),
        ]
        for text, explanation in rows:
            with self.subTest(script=text):
                shutil.rmtree(self.path("in"), ignore_errors=True)
                self.write_script(text)
                before = self.listing()
                status, out = join([os.path.join("in", "pieces", "a.bat"), "out"], self.path())
                self.assertEqual(status, 13, out)
                lines = out.split("\n")
                self.assertEqual(lines[2], "Joining.....")
                self.assertTrue(lines[3].startswith(explanation), lines[3])
                self.assertEqual(lines[4:], usage() + [""])
                self.assertEqual(self.listing(), before)

    def test_wrong_pieces_and_taken_names(self):
        def truncate(path, size):
            with open(path, "r+b") as f:
                f.truncate(size)

        def put(path, data):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

        rows = [  # (what, change, verify only, exit, the line that explains)
            ("missing piece", lambda: os.remove(self.path("d", "d.iso_2")), False, 3,
             "The piece d/d.iso_2 was not found."),
            ("missing piece, verifying", lambda: os.remove(self.path("d", "d.iso_3")), True, 3,
             "The piece d/d.iso_3 was not found."),
            ("missing script", lambda: os.remove(self.path("d", "d.bat")), False, 3,
             "The join script d/d.bat was not found."),
            ("piece cut short", lambda: truncate(self.path("d", "d.iso_2"), 1000), False, 14,
             "The pieces do not fit together: d/d.iso_2 holds 1000 bytes, not 1048576."),
            ("piece cut short, verifying", lambda: truncate(self.path("d", "d.iso_1"), 0), True, 14,
             "The pieces do not fit together: d/d.iso_1 is empty."),
            ("destination exists", lambda: put(self.path("out", "d.iso"), b"keep me"), False, 8,
             "The file %s exists already." % in_folder("out", "d.iso")),
        ]
        for what, change, verify_only, status_wanted, explanation in rows:
            with self.subTest(what):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                script = self.split("d.iso", 2 * MiB + 9, 1)
                change()
                before = self.listing()
                args = ["--verify", script] if verify_only else [script, "out"]
                status, out = join(args, self.dir)
                self.assertEqual(status, status_wanted, out)
                banner = 2 if verify_only else 3
                lines = out.split("\n")
                self.assertEqual(lines[banner], explanation, out)
                self.assertEqual(lines[banner + 1:], usage() + [""])
                self.assertEqual(self.listing(), before)

    def test_one_flipped_byte_is_a_mismatch_in_both_modes(self):
        script = self.split("d.iso", 3 * MiB, 1)
        with open(self.path("d", "d.md5")) as f:
            stored = f.read()
        with open(self.path("d", "d.iso_2"), "r+b") as f:
            f.seek(777)
            byte = f.read(1)
            f.seek(777)
            f.write(bytes([byte[0] ^ 0x20]))
        pieces = [self.path("d", "d.iso_%d" % k) for k in (1, 2, 3)]
        mismatch = "MD5 mismatch: the pieces give %s, d/d.md5 holds %s." % (md5_of_files(pieces), stored)
        before = self.listing()
        self.expect_join(["--verify", script], 12, ["Join script: " + script, "Verifying....."], [mismatch])
        self.assertEqual(self.listing(), before)
        self.expect_join([script, "out"], 12, ["Join script: " + script, "Output Folder: out", "Joining....."],
                         [mismatch, "The joined data is kept as %s, not under its own name." % in_folder("out", "d.iso.md5-mismatch")])
        self.assertEqual(os.listdir(self.path("out")), ["d.iso.md5-mismatch"])
        self.assertEqual(md5_of_files([self.path("out", "d.iso.md5-mismatch")]), md5_of_files(pieces))


class OutputFolderNames(JoinCase):
    def test_folder_name_ending_in_a_dot_or_blank(self):
        # Windows drops a final dot or blank from the folder it creates but
        # not from the paths inside it: refused before anything is created.
        # Linux keeps such a name as typed.
        script = self.split("d.iso", MiB + 1, 1)
        for folder in ["out.", "out ", "out. ", "trail." + SEP + "sub"]:
            with self.subTest(folder=folder):
                before = self.listing()
                status, out = join([script, folder], self.dir)
                if WINE:
                    self.assertEqual(status, 10, out)
                    self.assertIn("dot or a blank", out)
                    self.assertEqual(self.listing(), before)
                else:
                    self.assertEqual(status, 0, out)
                    self.assertEqual(md5_of_files([self.path(folder, "d.iso")]), md5_of_files([self.path("d.iso")]))
                    shutil.rmtree(self.path(folder.split(SEP)[0]))


class StandardStreams(JoinCase):
    def test_closed_standard_output_never_reaches_the_joined_file(self):
        script = self.split("d.iso", 2 * MiB + 1, 1)
        status = subprocess.run(command(JOIN, WINE) + [script, "out"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=lambda: os.close(1), timeout=120).returncode
        self.assertEqual(status, 0)
        self.assertEqual(md5_of_files([self.path("out", "d.iso")]), md5_of_files([self.path("d.iso")]))

    def test_redirected_output_never_waits_for_a_key(self):
        # Standard input stays open and silent: a program that waited would
        # wait for ever (the timeout ends the test).
        script = self.split("d.iso", MiB + 1, 1)
        with subprocess.Popen(command(JOIN, WINE) + [script, "out"], cwd=self.dir, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as process:
            out, _ = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0)
        self.assertNotIn(b"Press any key", out)


@unittest.skipUnless(WINE, "Windows consoles only")
class OwnConsoleWindow(JoinCase):
    """Dropped onto the program in Explorer, the join runs in a console of its
    own: the result stays on screen until a key is pressed. Started by any
    other program, or sharing its console, or without a console to read the
    key from, it never waits: no one may be there to press it."""

    def run_on_terminal(self, shell_command):
        # `script` gives the program a terminal; its input is a pipe of ours.
        return subprocess.Popen(["script", "-qfec", shell_command, "/dev/null"], cwd=self.dir, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def launch(self, launcher_name, args):
        """Starts the joiner with args from the launcher under launcher_name,
        in a console of its own; returns the launcher's exit status and line."""
        shell = os.path.join(self.dir, "shell")
        os.makedirs(shell, exist_ok=True)
        launcher = os.path.join(shell, launcher_name)
        if not os.path.exists(launcher):
            shutil.copy(LAUNCHER, launcher)
        done = subprocess.run(command(launcher, True) + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
        return done.returncode, done.stdout.decode("utf-8", "replace").strip()

    def test_started_by_explorer_it_waits_for_a_key(self):
        script = self.split("d.iso", MiB + 1, 1)
        for name in ["explorer.exe", "EXPLORER.EXE"]:
            with self.subTest(launcher=name):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                self.assertEqual(self.launch(name, [JOIN, script, "out"]),
                                 (1, "waited for a key, then ended with status 0"))
                self.assertEqual(md5_of_files([self.path("out", "d.iso")]), md5_of_files([self.path("d.iso")]))

    def test_started_by_another_program_it_does_not_wait(self):
        # Task Scheduler, a service wrapper: a console of its own, no one at it.
        for name in ["taskeng.exe", "explorer2.exe"]:
            with self.subTest(launcher=name):
                self.assertEqual(self.launch(name, [JOIN, "--help"]), (0, "ended by itself with status 0"))

    def test_without_a_console_for_input_it_does_not_wait(self):
        self.assertEqual(self.launch("explorer.exe", ["--input-nul", JOIN, "--help"]),
                         (0, "ended by itself with status 0"))

    def test_started_on_a_terminal_by_no_shell_it_does_not_wait(self):
        # Wine gives a program started on a terminal a console of its own,
        # with no Windows parent at all.
        with self.run_on_terminal("wine '%s' --help" % JOIN) as process:
            seen = process.communicate(timeout=120)[0].decode("utf-8", "replace")
        self.assertEqual(process.returncode, 0)
        self.assertIn("Usage:", seen)
        self.assertNotIn("Press any key", seen)

    def test_started_from_a_prompt_it_does_not_wait(self):
        with self.run_on_terminal("wine cmd /c '%s' --help" % shown_name(JOIN, True)) as process:
            seen = process.communicate(timeout=120)[0].decode("utf-8", "replace")
        self.assertEqual(process.returncode, 0)
        self.assertIn("Usage:", seen)
        self.assertNotIn("Press any key", seen)


if __name__ == "__main__":
    if CONSOLE is None:
        sys.exit(__doc__)
    sys.argv = [sys.argv[0]] + [a for a in sys.argv[1:] if a.startswith("-") and a != "--wine"]
    unittest.main(verbosity=2)
