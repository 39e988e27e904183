#!/usr/bin/env python3
"""End-to-end tests of Sundrix_Join: files split by Sundrix_Console join back
and verify; hostile scripts, wrong pieces and taken names are refused with
nothing created; exact output and exit status. The same cases run against
the native programs and, with --wine, the Windows programs under Wine.

    join_test.py SUNDRIX_JOIN SUNDRIX_CONSOLE [SHELL_LAUNCHER --wine]

SHELL_LAUNCHER (Windows build) is tests/join/ShellLauncher.cpp built as
explorer.exe: it starts a program in a console of its own, as Explorer does.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from end_to_end import (MiB, FolderCase, command, environment, join_script, make_file, md5_of_files,  # noqa: E402
                        output_encoding, run_program, shown_name, traced_calls)

WINE = "--wine" in sys.argv[1:]
PROGRAMS = [os.path.abspath(a) for a in sys.argv[1:] if not a.startswith("-")]
JOIN, CONSOLE, LAUNCHER = (PROGRAMS + [None, None, None])[:3]
SEP = "\\" if WINE else "/"  # what the program puts between a folder it was given and a name

USAGE_TAIL = [
    "Usage:",
    "> {prog} [--verify] join script [output folder]",
    "  rebuilds the file that the join script names from its pieces, and checks it against the script's .md5 file",
    "  and each piece against the script's .sha256 file.",
    "  instead of the join script, its .sha256, .md5 or .par2 file or any one piece may be given.",
    "  if [output folder] is not entered, the join script's folder is used.",
    "  --verify only checks the pieces against the .md5 and .sha256 files and names each damaged piece; nothing is written.",
    "  a lost or damaged piece is rebuilt from the .par2 recovery files beside the pieces, when there are any.",
    "  ex. {prog} " + ("C:\\Users\\aaa\\aaa.bat C:\\Users\\Output" if WINE else "/home/aaa/aaa/aaa.bat /home/aaa/Output"),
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
        banner lines, then dots, then tail (a failed join is no usage error:
        no usage text follows)."""
        status, out = join(args, self.dir)
        self.assertEqual(status, status_wanted, out)
        got = out.split("\n")
        lines, tail = [shown(line) for line in lines], [shown(line) for line in tail]
        self.assertEqual(got[:len(lines)], lines, out)
        rest = got[len(lines):]
        if rest and rest[0] and rest[0].strip(".") == "":
            rest = rest[1:]  # the line of progress dots
        expected = tail + [""]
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
                verified = 'MD5 verified: %s ("%s")' % (digest, script[:-4] + ".md5")
                pieces_verified = 'SHA-256 verified: every piece matches its line in "%s".' % (script[:-4] + ".sha256")
                self.expect_join(["--verify", script], 0, ["Join script: " + script, "Verifying....."],
                                 [verified, pieces_verified])
                self.expect_join([script, "out"], 0, ["Join script: " + script, "Output Folder: out", "Joining....."],
                                 [verified, pieces_verified, 'Joined: "%s"' % in_folder("out", name)])
                self.assertEqual(md5_of_files([self.path("out", name)]), md5_of_files([self.path(name)]))
                self.assertFalse(os.path.exists(self.path("out", "." + name + ".sundrix-part")))

    def test_default_output_folder_is_the_scripts(self):
        script = self.split("d.iso", 2 * MiB + 3, 1)
        status, out = join([script], self.dir)
        self.assertEqual(status, 0, out)
        self.assertTrue(out.endswith('Joined: "d/d.iso"\n'), out)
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

    def test_no_checksum_file_joins_but_never_ends_with_0(self):
        # What a split stopped during its last piece leaves: no checksum
        # file, no sums file, the last piece short. `Sundrix_Join x.bat &&
        # rm -r pieces` must not remove the pieces then.
        script = self.split("d.iso", 2 * MiB + 5, 1)
        os.remove(self.path("d", "d.md5"))
        os.remove(self.path("d", "d.sha256"))
        with open(self.path("d", "d.iso_3"), "r+b") as f:
            f.truncate(2)
        self.expect_join([script, "out"], 15, ["Join script: " + script, "Output Folder: out", "Joining....."],
                         ['Joined: "%s"' % in_folder("out", "d.iso"), 'No checksum file ("d/d.md5"): nothing was verified.'])
        self.assertEqual(os.path.getsize(self.path("out", "d.iso")), 2 * MiB + 2)
        self.expect_join(["--verify", script], 3, ["Join script: " + script, "Verifying....."],
                         ['Neither the checksum file "d/d.md5" nor the sums file "d/d.sha256" was found: '
                          'there is nothing to verify against.'])

    def test_checksum_file_as_md5sum_writes_it(self):
        script = self.split("d e.iso", 2 * MiB + 5, 1)
        digest = md5_of_files([self.path("d e.iso")])
        rows = [  # (checksum file, exit)
            (digest + "  d e.iso\n", 0),
            (digest + " *d e.iso\r\n", 0),
            ("\ufeff" + digest.upper() + "\r\n", 0),
            ("\ufeff" + digest + "  d e.iso\n", 0),
            (digest + "  other.iso\n", 13),
        ]
        for text, status_wanted in rows:
            with self.subTest(text=text):
                with open(self.path("d e", "d e.md5"), "w", encoding="utf-8", newline="") as f:
                    f.write(text)
                status, out = join(["--verify", script], self.dir)
                self.assertEqual(status, status_wanted, out)
        if not WINE and shutil.which("md5sum"):
            with open(self.path("d e", "d e.md5"), "wb") as f:
                f.write(subprocess.run(["md5sum", "d e.iso"], cwd=self.dir, stdout=subprocess.PIPE, check=True).stdout)
            status, out = join([script, "out"], self.dir)
            self.assertEqual(status, 0, out)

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
        # Names only Windows refuses: a Linux joiner reads them, and then
        # finds pieces that the divider would not have named so.
        on_windows = lambda windows, linux: windows if WINE else linux
        rows = [  # (script, the line that explains, from its start)
            (head + b'del /q "a_1"\r\n', "Line 2 of the join script is not one that Sundrix writes"),
            (head + b'copy /b a_1 "a"\r\n', "Line 2 of the join script"),
            (head + b'copy /b "a_1" "a" & del "a_2"\r\n', "Line 2 of the join script"),
            (b'chcp 65001 & del "a_2"\r\ncopy /b "a_1" "a"\r\n', "Line 1 of the join script"),
            (head + b'copy /b "a_1" + "a_2" "a"\r\ncd ..\r\n', "Line 3 of the join script"),
            (head + b'copy /b "a_1" + "..\\a_2" "a"\r\n', 'The join script names "..\\a_2"'),
            (head + b'copy /b "a_1" + "a_2" "../../escaped"\r\n', 'The join script names "../../escaped": '),
            (head + b'copy /b "a_1" + "a_2" "C:\\Windows\\a"\r\n',
             on_windows('The join script names "C:\\Windows\\a": ', 'The join script names "a_1" as piece 1')),
            (head + b'copy /b "a_1" + "a_2" "\\\\server\\share\\a"\r\n',
             on_windows('The join script names "\\\\server\\share\\a": ', 'The join script names "a_1" as piece 1')),
            (head + b'copy /b "a_1" + "a_2" "a:stream"\r\n',
             on_windows('The join script names "a:stream": ', 'The join script names "a_1" as piece 1')),
            (head + b'copy /b "a_1" + "a_2" ".."\r\n', 'The join script names "..": '),
            (head + b'copy /b "a_1" + "a_2" "CON"\r\n',
             on_windows('The join script names "CON": a Windows device name', 'The join script names "a_1" as piece 1')),
            (head + b'copy /b "a_1" + "a_2" "nul.txt"\r\n',
             on_windows('The join script names "nul.txt": ', 'The join script names "a_1" as piece 1')),
            (head + b'copy /b "a_1" + "COM1" "a"\r\n', on_windows('The join script names "COM1": ', 'The join script names "COM1" as piece 2')),
            (head + b'copy /b "a_1" + "a_2" "lpt9.iso"\r\n',
             on_windows('The join script names "lpt9.iso": ', 'The join script names "a_1" as piece 1')),
            (head + b'copy /b "a_1" + "a\tb" "a"\r\n', 'The join script names "a\\x09b": a control character'),
            (head + b'copy /b "a_1" + "" "a"\r\n', 'The join script names "": an empty name'),
            (head + b'copy /b "a_1" + "a_2" "a_1"\r\n', 'The join script names "a_1" as piece 1, which Sundrix names "a_1_1".'),
            (head + b'copy /b "a_1" + "a_1" + "a_1" "a"\r\n', 'The join script names "a_1" as piece 2, which Sundrix names "a_2".'),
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
                self.assertEqual(lines[4:], [""])
                self.assertEqual(self.listing(), before)

    def test_wrong_pieces_and_taken_names(self):
        def truncate(path, size):
            with open(path, "r+b") as f:
                f.truncate(size)

        def put(path, data):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

        def edit_sums(change):
            with open(self.path("d", "d.sha256"), "rb") as f:
                data = f.read()
            put(self.path("d", "d.sha256"), change(data))

        rows = [  # (what, change, verify only, exit, the line that explains)
            ("missing piece", lambda: os.remove(self.path("d", "d.iso_2")), False, 3,
             'The piece "d/d.iso_2" was not found.'),
            ("missing piece, verifying", lambda: os.remove(self.path("d", "d.iso_3")), True, 3,
             'The piece "d/d.iso_3" was not found.'),
            ("missing script", lambda: os.remove(self.path("d", "d.bat")), False, 3,
             'The join script "d/d.bat" was not found.'),
            ("piece cut short", lambda: truncate(self.path("d", "d.iso_2"), 1000), False, 14,
             'The pieces do not fit together: "d/d.iso_2" holds 1000 bytes, not 1048576.'),
            ("piece cut short, verifying", lambda: truncate(self.path("d", "d.iso_1"), 0), True, 14,
             'The pieces do not fit together: "d/d.iso_1" is empty.'),
            ("destination exists", lambda: put(self.path("out", "d.iso"), b"keep me"), False, 8,
             'The file "%s" exists already.' % in_folder("out", "d.iso")),
            ("a piece twice", lambda: put(self.path("d", "d.bat"), join_script(["d.iso_1", "d.iso_1", "d.iso_3"], "d.iso")),
             False, 13, 'The join script names "d.iso_1" as piece 2, which Sundrix names "d.iso_2".'),
            ("sums file cut short", lambda: edit_sums(lambda b: b[:-40]), False, 13,
             '"d/d.sha256": Line 3 of the sums file is not one that Sundrix writes (at byte 35).'),
            ("sums line missing", lambda: edit_sums(lambda b: b"".join(b.splitlines(True)[:2])), False, 13,
             'The sums file "d/d.sha256" names 2 pieces, the join script 3.'),
            ("sums file with an extra line", lambda: edit_sums(lambda b: b + b"0" * 64 + b"  d.iso_4\n"), True, 13,
             'The sums file "d/d.sha256" names 4 pieces, the join script 3.'),
            ("sums lines out of order", lambda: edit_sums(lambda b: b"".join([b.splitlines(True)[i] for i in (0, 2, 1)])),
             False, 13, '"d/d.sha256": Line 2 of the sums file names "d.iso_3" where "d.iso_2" belongs.'),
            ("sums file of other pieces", lambda: edit_sums(lambda b: b.replace(b"d.iso", b"e.iso")), False, 13,
             'The sums file "d/d.sha256" names the pieces of "e.iso", not those of "d.iso" that the join script names.'),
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
                self.assertEqual(lines[banner + 1:], [""])
                self.assertEqual(self.listing(), before)

    def test_one_flipped_byte_is_a_mismatch_in_both_modes(self):
        # Without a sums file (lost, or from an older divider) only the MD5 tells.
        script = self.split("d.iso", 3 * MiB, 1)
        os.remove(self.path("d", "d.sha256"))
        with open(self.path("d", "d.md5")) as f:
            stored = f.read()
        with open(self.path("d", "d.iso_2"), "r+b") as f:
            f.seek(777)
            byte = f.read(1)
            f.seek(777)
            f.write(bytes([byte[0] ^ 0x20]))
        pieces = [self.path("d", "d.iso_%d" % k) for k in (1, 2, 3)]
        mismatch = 'MD5 mismatch: the pieces give %s, "d/d.md5" holds %s.' % (md5_of_files(pieces), stored)
        before = self.listing()
        self.expect_join(["--verify", script], 12, ["Join script: " + script, "Verifying....."], [mismatch])
        self.assertEqual(self.listing(), before)
        self.expect_join([script, "out"], 12, ["Join script: " + script, "Output Folder: out", "Joining....."],
                         [mismatch, 'The joined data is kept as "%s", not under its own name.' % in_folder("out", "d.iso.md5-mismatch")])
        self.assertEqual(os.listdir(self.path("out")), ["d.iso.md5-mismatch"])
        self.assertEqual(md5_of_files([self.path("out", "d.iso.md5-mismatch")]), md5_of_files(pieces))


class SumsFile(JoinCase):
    """Each piece is checked against its SHA-256 in the sums file as it is
    read; the sums file, or any piece, can stand for a lost join script."""

    def flip(self, *names):
        for name in names:
            with open(self.path("d", name), "r+b") as f:
                f.seek(12345)
                byte = f.read(1)
                f.seek(12345)
                f.write(bytes([byte[0] ^ 0x01]))

    @staticmethod
    def damaged(name):
        return '"d/%s" is damaged (its SHA-256 differs from when it was written): copy this piece again.' % name

    def test_flipped_byte_in_piece_k_is_named(self):
        for k in (1, 3, 5):
            with self.subTest(piece=k):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                script = self.split("d.iso", 5 * MiB - 7, 1)
                with open(self.path("d", "d.md5")) as f:
                    stored = f.read()
                self.flip("d.iso_%d" % k)
                pieces = [self.path("d", "d.iso_%d" % n) for n in range(1, 6)]
                mismatch = 'MD5 mismatch: the pieces give %s, "d/d.md5" holds %s.' % (md5_of_files(pieces), stored)
                before = self.listing()
                self.expect_join(["--verify", script], 12, ["Join script: " + script, "Verifying....."],
                                 [self.damaged("d.iso_%d" % k), mismatch])
                self.expect_join([script, "out"], 12, ["Join script: " + script, "Output Folder: out", "Joining....."],
                                 [self.damaged("d.iso_%d" % k),
                                  "Nothing was joined. Verifying (--verify) lists every damaged piece."])
                self.assertEqual(os.listdir(self.path("out")), [])
                shutil.rmtree(self.path("out"))
                self.assertEqual(self.listing(), before)

    def test_verify_names_every_damaged_piece(self):
        script = self.split("d.iso", 4 * MiB, 1)
        os.remove(self.path("d", "d.md5"))
        self.flip("d.iso_2", "d.iso_4")
        self.expect_join(["--verify", script], 12, ["Join script: " + script, "Verifying....."],
                         [self.damaged("d.iso_2"), self.damaged("d.iso_4")])

    def test_sums_file_alone_verifies(self):
        script = self.split("d.iso", 3 * MiB + 1, 1)
        os.remove(self.path("d", "d.md5"))
        verified = 'SHA-256 verified: every piece matches its line in "d/d.sha256".'
        self.expect_join(["--verify", script], 0, ["Join script: " + script, "Verifying....."], [verified])
        self.expect_join([script, "out"], 0, ["Join script: " + script, "Output Folder: out", "Joining....."],
                         [verified, 'Joined: "%s"' % in_folder("out", "d.iso")])
        self.assertEqual(md5_of_files([self.path("out", "d.iso")]), md5_of_files([self.path("d.iso")]))

    def test_checksum_file_and_sums_file_that_disagree(self):
        script = self.split("d.iso", 3 * MiB + 1, 1)
        digest = md5_of_files([self.path("d.iso")])
        other = "0123456789abcdef0123456789abcdef"
        with open(self.path("d", "d.md5"), "w") as f:
            f.write(other)
        pieces_match = ('The checksum file "d/d.md5" and the sums file "d/d.sha256" disagree: '
                        'every piece matches its SHA-256, but the MD5 does not.')
        self.expect_join(["--verify", script], 12, ["Join script: " + script, "Verifying....."],
                         ['MD5 mismatch: the pieces give %s, "d/d.md5" holds %s.' % (digest, other), pieces_match])
        with open(self.path("d", "d.md5"), "w") as f:
            f.write(digest)
        with open(self.path("d", "d.sha256"), "r+b") as f:
            f.write(b"0" * 64)
        self.expect_join(["--verify", script], 12, ["Join script: " + script, "Verifying....."],
                         [self.damaged("d.iso_1"), 'MD5 verified: %s ("d/d.md5")' % digest,
                          'The checksum file "d/d.md5" and the sums file "d/d.sha256" disagree: '
                          'the MD5 matches, but not every piece its SHA-256.'])

    def test_join_from_the_sums_file_or_a_dropped_piece(self):
        rows = [  # (what is given, keep the script, keep the checksum file, the plan found)
            ("d/d.sha256", False, True, None),
            ("d/d.sha256", False, False, None),
            ("d/d.iso_2", True, True, "d/d.bat"),
            ("d/d.iso_3", False, True, "d/d.sha256"),
            ("d/d.iso_1", False, False, "d/d.sha256"),
        ]
        for given, keep_script, keep_checksum, found in rows:
            with self.subTest(given=given, script=keep_script, checksum=keep_checksum):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.split("d.iso", 3 * MiB - 1, 1)
                if not keep_script:
                    os.remove(self.path("d", "d.bat"))
                if not keep_checksum:
                    os.remove(self.path("d", "d.md5"))
                label = ("Sums file: " if given.endswith(".sha256") else "Piece: ") + given
                status, out = join(["--verify", given], self.dir)
                self.assertEqual(status, 0, out)
                self.assertEqual(out.split("\n")[:2], [label, "Verifying....."], out)
                if found:
                    self.assertEqual(out.split("\n")[2], 'Found "%s" beside the piece.' % found, out)
                status, out = join([given, "out"], self.dir)
                self.assertEqual(status, 0, out)
                self.assertTrue(out.endswith('Joined: "%s"\n' % in_folder("out", "d.iso")), out)
                self.assertEqual(md5_of_files([self.path("out", "d.iso")]), md5_of_files([self.path("d.iso")]))

    def test_join_from_the_checksum_file(self):
        # As a dropped piece is: the join script beside it, else the sums file.
        for keep_script, found in [(True, "d/d.bat"), (False, "d/d.sha256")]:
            with self.subTest(script=keep_script):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.split("d.iso", 3 * MiB - 1, 1)
                if not keep_script:
                    os.remove(self.path("d", "d.bat"))
                status, out = join(["d/d.md5", "out"], self.dir)
                self.assertEqual(status, 0, out)
                self.assertEqual(out.split("\n")[:4], ["Checksum file: d/d.md5", "Output Folder: out", "Joining.....",
                                                       'Found "%s" beside the checksum file.' % found], out)
                self.assertTrue(out.endswith('Joined: "%s"\n' % in_folder("out", "d.iso")), out)
                self.assertEqual(md5_of_files([self.path("out", "d.iso")]), md5_of_files([self.path("d.iso")]))

    def test_plan_one_piece_short_is_refused_naming_the_piece(self):
        # Five pieces; the sums file (and the script) lose their last line:
        # the join would rebuild four fifths of the file and say it is verified.
        def cut_last_line(name):
            if name == "d.bat":  # its one copy line, naming the first four
                with open(self.path("d", name), "wb") as f:
                    f.write(join_script(["d.iso_%d" % k for k in range(1, 5)], "d.iso"))
                return
            with open(self.path("d", name), "rb") as f:
                lines = f.read().splitlines(True)
            with open(self.path("d", name), "wb") as f:
                f.write(b"".join(lines[:-1]))
        rows = [  # (what, files removed, plan files cut, given, the line that explains)
            ("piece given", ["d.bat", "d.md5"], ["d.sha256"], "d/d.iso_5",
             'The piece "d/d.iso_5" is not among the 4 pieces that "d/d.sha256" names: '),
            ("sums file given", ["d.bat", "d.md5"], ["d.sha256"], "d/d.sha256",
             'The piece "d/d.iso_5" lies beside the pieces, but "d/d.sha256" names only 4: '),
            ("script and sums file cut", ["d.md5"], ["d.sha256", "d.bat"], "d/d.bat",
             'The piece "d/d.iso_5" lies beside the pieces, but "d/d.bat" names only 4: '),
        ]
        for what, removed, cut, given, explanation in rows:
            with self.subTest(what):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.split("d.iso", 5 * MiB, 1)
                for name in removed:
                    os.remove(self.path("d", name))
                for name in cut:
                    cut_last_line(name)
                before = self.listing()
                status, out = join([given, "out"], self.dir)
                self.assertEqual(status, 13, out)
                self.assertIn(explanation + "the plan names fewer pieces than the folder holds.", out)
                self.assertEqual(self.listing(), before)

    def test_dropped_piece_alone_says_what_to_put_beside_it(self):
        self.split("d.iso", 2 * MiB, 1)
        os.remove(self.path("d", "d.bat"))
        os.remove(self.path("d", "d.sha256"))
        before = self.listing()
        self.expect_join(["d/d.iso_2"], 3, ["Piece: d/d.iso_2", "Joining....."],
                         ['"d/d.iso_2" is a piece, but neither its join script "d/d.bat" nor its sums file "d/d.sha256" '
                          "lies beside it: put one of them in the pieces' folder."])
        self.assertEqual(self.listing(), before)


class RecoveryFiles(JoinCase):
    """PAR2 recovery files beside the pieces (made here by par2cmdline over
    Sundrix's pieces, one slice per piece) rebuild missing and damaged pieces
    into the joined file; the pieces stay as they are."""

    def setUp(self):
        super().setUp()
        if shutil.which("par2") is None:
            self.skipTest("par2 (par2cmdline) is not installed")

    def split_with_recovery(self, count, size=5 * MiB - 7, slice_size=MiB, files=None):
        script = self.split("d.iso", size, 1)
        pieces = sorted(n for n in os.listdir(self.path("d")) if n.startswith("d.iso_"))
        files = files or count
        subprocess.run(["par2", "create", "-q", "-q", "-s%d" % slice_size, "-c%d" % count, "-n%d" % files, "-u", "d.par2"]
                       + pieces, cwd=self.path("d"), check=True, stdout=subprocess.DEVNULL)
        return script

    def flip(self, name, at=12345):
        with open(self.path("d", name), "r+b") as f:
            f.seek(at)
            byte = f.read(1)
            f.seek(at)
            f.write(bytes([byte[0] ^ 0x01]))

    def test_lost_and_damaged_pieces_are_rebuilt_or_named(self):
        md5_line = 'MD5 verified: %s ("d/d.md5")'
        sums_line = 'SHA-256 verified: every piece matches its line in "d/d.sha256".'
        set_line = 'Checked: every piece matches its checksums in the recovery files ("d/d.par2").'
        rows = [  # (recovery files, pieces lost, pieces damaged, keep the checksum file, keep the sums file, status,
                  #  lines after the per-piece ones, or the lines of a refusal)
            (1, [3], [], True, True, 0, [md5_line, sums_line]),
            (2, [1, 5], [], True, True, 0, [md5_line, sums_line]),  # the first and the short last
            (1, [], [2], True, True, 0, [md5_line, sums_line]),
            (1, [], [4], False, True, 0, [sums_line]),
            (2, [2], [4], False, False, 0, [set_line]),
            (1, [5], [], True, False, 0, [md5_line, set_line]),
            (1, [2], [4], True, True, 12, ['The piece "d/d.iso_2" was not found.',
                                           '"d/d.iso_4" is damaged (its SHA-256 differs from when it was written): '
                                           'copy this piece again.',
                                           "The recovery files can not rebuild 2 pieces: 1 more recovery file is needed."]),
            (1, [1, 2], [3], False, False, 12, ['The piece "d/d.iso_1" was not found.',
                                                'The piece "d/d.iso_2" was not found.',
                                                '"d/d.iso_3" is damaged (it differs from its checksums in the recovery '
                                                'files).',
                                                "The recovery files can not rebuild 3 pieces: 2 more recovery files are "
                                                "needed."]),
        ]
        for count, lost, damaged, keep_checksum, keep_sums, status, tail in rows:
            with self.subTest(count=count, lost=lost, damaged=damaged, checksum=keep_checksum, sums=keep_sums):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                script = self.split_with_recovery(count)
                digest = md5_of_files([self.path("d.iso")])
                for k in lost:
                    os.remove(self.path("d", "d.iso_%d" % k))
                for k in damaged:
                    self.flip("d.iso_%d" % k)
                if not keep_checksum:
                    os.remove(self.path("d", "d.md5"))
                if not keep_sums:
                    os.remove(self.path("d", "d.sha256"))
                tail = [line % digest if line.startswith("MD5") else line for line in tail]
                before = self.listing()
                if status == 0:
                    rebuilt = ['Rebuilt "d/d.iso_%d" from the recovery files.' % k for k in sorted(lost + damaged)]
                    self.expect_join(["--verify", script], 0, ["Join script: " + script, "Verifying....."],
                                     rebuilt + tail)
                    self.expect_join([script, "out"], 0,
                                     ["Join script: " + script, "Output Folder: out", "Joining....."],
                                     rebuilt + tail + ['Joined: "%s"' % in_folder("out", "d.iso")])
                    self.assertEqual(md5_of_files([self.path("out", "d.iso")]), digest)
                    shutil.rmtree(self.path("out"))
                else:
                    self.expect_join(["--verify", script], status, ["Join script: " + script, "Verifying....."], tail)
                    tail[-1] += " Nothing was joined."
                    self.expect_join([script, "out"], status,
                                     ["Join script: " + script, "Output Folder: out", "Joining....."], tail)
                    self.assertEqual(os.listdir(self.path("out")), [])
                    shutil.rmtree(self.path("out"))
                self.assertEqual(self.listing(), before)  # the pieces untouched

    def test_what_is_still_needed_is_counted_in_slices_unless_each_volume_holds_a_piece(self):
        rows = [  # (par2 create's options, pieces lost, the end of the refusal)
            (["-s%d" % MiB, "-r10"], [2], "2 more recovery slices (blocks) are needed."),  # one volume of 1 block
            (["-s%d" % MiB, "-c2", "-n1"], [1, 3], "4 more recovery slices (blocks) are needed."),
            (["-s%d" % MiB, "-c2", "-n1"], [1], "1 more recovery slice (block) is needed."),
            (["-s%d" % (MiB // 2), "-c5", "-n1"], [1, 2, 3], "13 more recovery slices (blocks) are needed."),
            (["-s%d" % (MiB // 2), "-c6", "-n1"], [1, 2, 3], "2 more recovery files are needed."),  # 6 slices a piece
            (["-s%d" % MiB, "-c6", "-u", "-n2"], [1, 2, 3], "1 more recovery file is needed."),  # 3 slices a volume
        ]
        for options, lost, end in rows:
            with self.subTest(options=options, lost=lost):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                script = self.split("d.iso", 9 * MiB, 3)
                subprocess.run(["par2", "create", "-q", "-q"] + options + ["d.par2", "d.iso_1", "d.iso_2", "d.iso_3"],
                               cwd=self.path("d"), check=True, stdout=subprocess.DEVNULL)
                for k in lost:
                    os.remove(self.path("d", "d.iso_%d" % k))
                status, out = join(["--verify", script], self.dir)
                self.assertEqual(status, 12, out)
                self.assertIn("The recovery files can not rebuild %d piece%s: %s" % (len(lost), "s" if len(lost) > 1 else "", end),
                              out)

    def test_a_verification_that_rebuilds_needs_no_room_on_a_nearly_full_medium(self):
        # A 24 MiB medium holding a split with one recovery file, piece 2
        # lost, filled to 3 MiB free: the rebuilt slices stay in memory.
        if not hasattr(os, "geteuid") or os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        stick = self.path("stick")
        os.mkdir(stick)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", stick]).returncode != 0:
            self.skipTest("no tmpfs could be mounted")
        self.addCleanup(subprocess.run, ["umount", stick])
        make_file(self.path("in.bin"), 9 * MiB)
        status, out = run_program(CONSOLE, WINE, ["--recovery=1", "in.bin", "3", "stick/in"], self.dir)
        self.assertEqual(status, 0, out)
        os.remove(self.path("stick", "in", "in.bin_2"))
        free = os.statvfs(stick).f_bavail * os.statvfs(stick).f_frsize
        with open(os.path.join(stick, "fill"), "wb") as fill:
            fill.write(b"\0" * (free - 3 * MiB))
        before = self.listing()
        status, out = join(["--verify", "stick/in/in.bat"], self.dir)
        self.assertEqual(status, 0, out)
        self.assertIn('Rebuilt "stick/in/in.bin_2" from the recovery files.', out)
        self.assertEqual(self.listing(), before)

    def test_slices_smaller_than_a_piece(self):
        # par2cmdline's other slice sizes: each piece is several slices, the
        # last one of each piece short; the whole piece is rebuilt.
        for slice_size in [MiB // 2, 700000]:
            with self.subTest(slice_size=slice_size):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                script = self.split_with_recovery(6, slice_size=slice_size, files=3)
                os.remove(self.path("d", "d.iso_2"))
                self.flip("d.iso_4")
                status, out = join([script, "out"], self.dir)
                self.assertEqual(status, 0, out)
                self.assertIn('Rebuilt "d/d.iso_2" from the recovery files.\nRebuilt "d/d.iso_4" from the recovery files.',
                              out)
                self.assertEqual(md5_of_files([self.path("out", "d.iso")]), md5_of_files([self.path("d.iso")]))

    def test_index_or_volume_given_in_place_of_the_script(self):
        for given in ["d/d.par2", "d/d.vol0+1.par2"]:
            with self.subTest(given=given):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.split_with_recovery(1)
                os.remove(self.path("d", "d.iso_2"))
                status, out = join([given, "out"], self.dir)
                self.assertEqual(status, 0, out)
                self.assertEqual(out.split("\n")[:4], ["Recovery file: " + given, "Output Folder: out", "Joining.....",
                                                       'Found "d/d.bat" beside the recovery file.'], out)
                self.assertIn('Rebuilt "d/d.iso_2" from the recovery files.', out)
                self.assertEqual(md5_of_files([self.path("out", "d.iso")]), md5_of_files([self.path("d.iso")]))

    def test_hostile_recovery_files_are_not_used(self):
        def corrupt_packet(folder):
            self.flip("d.vol0+1.par2", 5000)

        def link_volume(folder):
            if WINE:
                self.skipTest("links are not tested under Wine")
            os.rename(self.path("d", "d.vol0+1.par2"), self.path("elsewhere.par2"))
            os.symlink(os.path.join("..", "elsewhere.par2"), self.path("d", "d.vol0+1.par2"))

        def other_files(folder):
            for name in os.listdir(self.path("d")):
                if name.endswith(".par2"):
                    os.remove(self.path("d", name))
            subprocess.run(["par2", "create", "-q", "-q", "-s%d" % MiB, "-c1", "-n1", "d.par2", "d.iso_1", "d.iso_3"],
                           cwd=self.path("d"), check=True, stdout=subprocess.DEVNULL)

        rows = [  # (what is done to the recovery files, a line the join gives)
            (corrupt_packet, None),
            (link_volume, 'The recovery file "d/d.vol0+1.par2" is a link'),
            (other_files, 'A recovery set beside "d/d.bat" is not used: '),
        ]
        for spoil, line in rows:
            with self.subTest(spoil=spoil.__name__):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                script = self.split_with_recovery(1)
                os.remove(self.path("d", "d.iso_2"))
                spoil(self.path("d"))
                status, out = join(["--verify", script], self.dir)
                self.assertNotEqual(status, 0, out)
                if line:
                    self.assertIn(line, out)
                self.assertNotIn("Rebuilt", out)


def par2_packet(set_id, kind, body):
    """A PAR2 packet of set set_id, with its MD5: kind is the type's text after "PAR 2.0\\0"."""
    body += b"\0" * (-len(body) % 4)
    rest = set_id + (b"PAR 2.0\0" + kind).ljust(16, b"\0") + body
    return b"PAR2\0PKT" + struct.pack("<Q", 64 + len(body)) + hashlib.md5(rest).digest() + rest


def par2_index(files, slice_size):
    """The critical packets of a set for files ((name, bytes) pairs), every
    packet's MD5 right, its slice checksums zero: a set written by hand
    that states what its sender likes."""
    described = []
    for name, data in files:
        first = hashlib.md5(data[:16384]).digest()
        file_id = hashlib.md5(first + struct.pack("<Q", len(data)) + name).digest()
        described.append((file_id, hashlib.md5(data).digest() + first + struct.pack("<Q", len(data)) + name,
                          -(-len(data) // slice_size)))
    described.sort(key=lambda d: d[0][::-1])  # by file id as a little-endian number
    main = struct.pack("<QI", slice_size, len(described)) + b"".join(d[0] for d in described)
    set_id = hashlib.md5(main).digest()
    packets = par2_packet(set_id, b"Main", main)
    for file_id, description, slices in described:
        packets += par2_packet(set_id, b"FileDesc", file_id + description)
        packets += par2_packet(set_id, b"IFSC", file_id + b"\0" * 20 * slices)
    return packets + par2_packet(set_id, b"Creator", b"by hand")


def contents(path):
    with open(path, "rb") as f:
        return f.read()


class RecoveryFilesFromAnyClient(JoinCase):
    """Recovery files as PAR2 clients write them (par2cmdline with its own
    defaults and options), cut or damaged, or written by a sender who lies:
    what the joiner can use it uses, and the rest is named in short lines."""

    def setUp(self):
        super().setUp()
        if shutil.which("par2") is None:
            self.skipTest("par2 (par2cmdline) is not installed")

    def split_pieces(self, size):
        script = self.split("d.iso", size, 1)
        return script, sorted(n for n in os.listdir(self.path("d")) if n.startswith("d.iso_"))

    def test_sets_par2_writes_rebuild_lost_pieces(self):
        size = 2 * MiB + 100000  # pieces of 1 MiB, 1 MiB and 100,000 bytes
        rows = [  # (par2 create options, pieces lost)
            (["-r5"], [3]),  # its defaults: 2000 slices of about 1 KB, volumes of 1, 2, 4, ... packets
            (["-r40"], [3]),  # 800 recovery packets
            (["-s4096", "-c300"], [2]),
            (["-s65536", "-c20", "-n3"], [2]),
            (["-s65536", "-c20", "-n4", "-u"], [2, 3]),
            (["-s%d" % MiB, "-c2"], [1, 3]),  # a slice a piece
        ]
        for options, lost in rows:
            with self.subTest(options=options, lost=lost):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                script, pieces = self.split_pieces(size)
                os.remove(self.path("d", "d.sha256"))
                subprocess.run(["par2", "create", "-q", "-q", "-t1"] + options + ["d.par2"] + pieces,
                               cwd=self.path("d"), check=True, stdout=subprocess.DEVNULL)
                for k in lost:
                    os.remove(self.path("d", "d.iso_%d" % k))
                status, out = join(["--verify", script], self.dir)
                self.assertEqual(status, 0, out)
                status, out = join([script, "out"], self.dir)
                self.assertEqual(status, 0, out)
                for k in lost:
                    self.assertIn('Rebuilt "d/d.iso_%d" from the recovery files.' % k, out)
                self.assertNotIn("recovery file \"", out)  # no file was cut short or damaged
                self.assertEqual(md5_of_files([self.path("out", "d.iso")]), md5_of_files([self.path("d.iso")]))

    def test_lying_slice_size_leaves_the_set_unused(self):
        # Slices of 2^62 bytes, every packet's MD5 right: the join neither
        # hangs nor uses the set, and the checksum file verifies it.
        script, pieces = self.split_pieces(3 * MiB + 5000)
        os.remove(self.path("d", "d.sha256"))
        files = [(name.encode(), contents(self.path("d", name))) for name in pieces]
        with open(self.path("d", "d.par2"), "wb") as f:
            f.write(par2_index(files, 1 << 62))
        digest = md5_of_files([self.path("d.iso")])
        unused = ('A recovery set beside "%s" is not used: its slice size (4611686018427387904 bytes) is larger than '
                  'its largest file (1048576 bytes), and no recovery data of that size was found' % script)
        for args in [["--verify", script], [script, "out"]]:
            with self.subTest(args=args):
                status, out = join(args, self.dir)
                self.assertEqual(status, 0, out)
                self.assertIn(unused, out.split("\n"))
                self.assertIn('MD5 verified: %s ("d/d.md5")' % digest, out)
        self.assertEqual(md5_of_files([self.path("out", "d.iso")]), digest)

    def test_names_a_sender_wrote_are_short_and_its_own(self):
        script, pieces = self.split_pieces(3 * MiB)
        os.remove(self.path("d", "d.sha256"))
        real = [(name.encode(), contents(self.path("d", name))) for name in [pieces[0], pieces[2]]]
        # A set of two pieces and a file whose name sorts after theirs (not
        # a piece); then 15 sets (16 in all, what a join reads) whose third
        # file has a name of 1,040,000 bytes.
        sets = par2_index(real + [(b"d.iso_9", b"x" * 100)], 4096)
        for k in range(15):
            sets += par2_index(real + [(b"%02d" % k + b"\xe3\x83\x87" * 346666, b"x")], 4096)
        with open(self.path("d", "d.par2"), "wb") as f:
            f.write(sets)
        status, out = join(["--verify", script], self.dir)
        self.assertEqual(status, 0, out)
        self.assertIn('is not used: its files are not the pieces (it names "d.iso_9")', out)
        long_lines = [line for line in out.split("\n") if shown("\u30c7" * 20) in line]
        self.assertEqual(len(long_lines), 15, out[:2000])
        for k, line in enumerate(long_lines):
            self.assertTrue(line.endswith('(it names "%02d%s...")' % (k, shown("\u30c7" * 31))), line[:300])
        self.assertLess(len(out), 8000)

    def test_cut_or_damaged_volume_is_named_with_what_it_gives(self):
        def cut(data):
            start = data.find(b"PAR 2.0\0RecvSlic") - 48
            return data[:start + 68 + MiB // 2]

        def damaged(data):
            start = data.find(b"PAR 2.0\0RecvSlic") - 48
            return data[:start + 1000] + bytes([data[start + 1000] ^ 1]) + data[start + 1001:]

        def overlapping(data):
            # Headers every 64 bytes, each claiming to run to the end.
            size = 4 * MiB
            return b"".join(b"PAR2\0PKT" + struct.pack("<Q", size - at) + b"\0" * 32 + b"PAR 2.0\0RecvSlic"
                            for at in range(0, size, 64))

        rows = [  # (what is done to the second volume, pieces lost, status, a line of the end)
            (cut, [2, 3], 12, "The recovery files can not rebuild 2 pieces: 1 more recovery file is needed."),
            (damaged, [2, 3], 12, "The recovery files can not rebuild 2 pieces: 1 more recovery file is needed."),
            (cut, [2], 0, 'MD5 verified: %s ("d/d.md5")'),
            (overlapping, [2], 0, 'MD5 verified: %s ("d/d.md5")'),
        ]
        for spoil, lost, status_wanted, end_line in rows:
            with self.subTest(spoil=spoil.__name__, lost=lost):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                script, pieces = self.split_pieces(3 * MiB)
                os.remove(self.path("d", "d.sha256"))
                subprocess.run(["par2", "create", "-q", "-q", "-t1", "-s%d" % MiB, "-c2", "-n2", "-u", "d.par2"] + pieces,
                               cwd=self.path("d"), check=True, stdout=subprocess.DEVNULL)
                volume = self.path("d", "d.vol1+1.par2")
                data = spoil(contents(volume))
                with open(volume, "wb") as f:
                    f.write(data)
                # What follows the spoilt recovery packet is whole again after a flip, not after a cut.
                start = data.find(b"PAR 2.0\0RecvSlic") - 48
                in_no_packet = len(data) - start if spoil is cut else struct.unpack_from("<Q", data, start + 8)[0]
                named = ("was read only in part: its packets overlap more than a scan of twice its size reads."
                         if spoil is overlapping else
                         "is cut short or damaged: %d of its bytes are in no whole packet." % in_no_packet)
                for k in lost:
                    os.remove(self.path("d", "d.iso_%d" % k))
                status, out = join(["--verify", script], self.dir)
                self.assertEqual(status, status_wanted, out)
                self.assertIn('The recovery file "d/d.vol1+1.par2" %s 0 recovery slices in it can be used.' % named,
                              out.split("\n"))
                self.assertNotIn("d.vol0+1.par2", out)
                self.assertIn(end_line.replace("%s", md5_of_files([self.path("d.iso")])), out.split("\n"), out)


class NamesAndFiles(JoinCase):
    """What this platform's divider splits joins back; what would reach
    outside the script's folder, or rebuild over the script, is refused
    with nothing written."""

    @unittest.skipIf(WINE, "names that only Linux allows")
    def test_names_linux_allows_split_and_join(self):
        for name in ["aux.log", "backup 12:30.tar", "a\\b.iso", "con.iso", "n" * 242 + ".iso", "\u30c7" * 80 + ".iso"]:
            with self.subTest(name=name[:20]):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                script = self.split(name, MiB + 3, 1)
                status, out = join([script, "out"], self.dir)
                self.assertEqual(status, 0, out)
                self.assertEqual(md5_of_files([self.path("out", name)]), md5_of_files([self.path(name)]))
                self.assertEqual(os.listdir(self.path("out")), [name])

    def test_destination_named_like_the_script_is_refused_beside_it(self):
        os.mkdir(self.path("setup"))
        for k, size in [(1, 10), (2, 4)]:
            with open(self.path("setup", "Setup.BAT_%d" % k), "wb") as f:
                f.write(b"x" * size)
        script_bytes = join_script(["Setup.BAT_1", "Setup.BAT_2"], "Setup.BAT")
        with open(self.path("setup", "setup.bat"), "wb") as f:
            f.write(script_bytes)
        before = self.listing()
        self.expect_join(["setup/setup.bat"], 1, ["Join script: setup/setup.bat", "Joining....."],
                         ['The file to rebuild, "Setup.BAT", would replace the join script itself: give another output folder.'])
        self.assertEqual(self.listing(), before)
        status, out = join(["setup/setup.bat", "out"], self.dir)
        self.assertEqual(status, 15, out)
        with open(self.path("setup", "setup.bat"), "rb") as f:
            self.assertEqual(f.read(), script_bytes)

    def test_names_from_the_script_never_reach_the_terminal_raw(self):
        name = "a\u009b31m\x7f.iso"
        os.mkdir(self.path("in"))
        with open(self.path("in", "a.bat"), "wb") as f:
            f.write(join_script([name + "_1", name + "_2"], name))
        with open(self.path("in", name + "_1"), "wb") as f:
            f.write(b"12345")
        done = subprocess.run(command(JOIN, WINE) + ["in/a.bat", "out"], cwd=self.dir, env=environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(done.returncode, 3)
        self.assertIn(b'a\\x9b31m\\x7f.iso_2" was not found.', done.stdout)
        self.assertNotIn(b"\x7f", done.stdout)
        self.assertNotIn(b"\x9b", done.stdout)
        self.assertNotIn("\u009b".encode(), done.stdout)
        with open(self.path("in", name + "_2"), "wb") as f:
            f.write(b"12")
        done = subprocess.run(command(JOIN, WINE) + ["in/a.bat", "out"], cwd=self.dir, env=environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual(done.returncode, 15)
        self.assertIn(b'Joined: "out' + SEP.encode() + b'a\\x9b31m\\x7f.iso"', done.stdout)
        self.assertNotIn(b"\x7f", done.stdout)
        self.assertNotIn("\u009b".encode(), done.stdout)

    @unittest.skipIf(WINE, "Wine follows Linux links as if they were files")
    def test_links_are_no_pieces_and_take_their_names(self):
        script = self.split("a.iso", 2 * MiB, 1)
        os.remove(self.path("a", "a.iso_2"))
        os.symlink("/etc/passwd", self.path("a", "a.iso_2"))
        before = os.listdir(self.path("a"))
        status, out = join([script, "out"], self.dir)
        self.assertEqual(status, 13, out)
        self.assertIn('The piece "a/a.iso_2" is a link; Sundrix reads only files in the join script\'s folder.', out)
        self.assertFalse(os.path.exists(self.path("out")))
        self.assertEqual(os.listdir(self.path("a")), before)

        os.remove(self.path("a", "a.iso_2"))
        make_file(self.path("a", "a.iso_2"), MiB)
        os.mkdir(self.path("out"))
        os.symlink("/nonexistent", self.path("out", "a.iso"))
        status, out = join([script, "out"], self.dir)
        self.assertEqual(status, 8, out)
        self.assertEqual(os.listdir(self.path("out")), ["a.iso"])

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_unreadable_piece_is_named_before_anything_is_created(self):
        script = self.split("a.iso", 2 * MiB, 1)
        os.chmod(self.path("a", "a.iso_2"), 0)
        self.addCleanup(os.chmod, self.path("a", "a.iso_2"), 0o644)
        status, out = join([script, "out"], self.dir)
        self.assertEqual(status, 1, out)
        self.assertIn('The piece "a/a.iso_2" can not be read: Permission denied.', out)
        self.assertFalse(os.path.exists(self.path("out")))

    @unittest.skipIf(WINE, "measures the native program's memory")
    @unittest.skipIf("ASAN_OPTIONS" in os.environ, "the address sanitizer's own memory would count")
    def test_large_hostile_scripts_take_little_memory(self):
        # Scripts of 67 MB: one naming a piece that does not exist at the
        # end of a long row, one naming a piece millions of times.
        os.mkdir(self.path("in"))
        with open(self.path("in", "a_1"), "wb") as f:
            f.write(b"x")
        def write_script(names):
            """Writes the script in the divider's shape, copy lines of 300
            pieces, without holding it (the test's own memory counts in its
            child's until the child starts the program)."""
            with open(self.path("in", "a.bat"), "w") as f:
                f.write("chcp 65001\r\ncopy /b")
                for k, name in enumerate(names):
                    if k == 300:
                        f.write(' "a"')
                    if k % 300 == 0 and k > 0:
                        f.write('\r\ncopy /b "a"')
                    f.write(' "%s"' % name if k == 0 else ' + "%s"' % name)
                f.write("\r\n")

        last = 4_800_000
        rows = [
            (lambda: ("a_%d" % k for k in range(1, last)), 3, 'The piece "in/a_2" was not found.'),
            (lambda: ("a_1" if k <= 300 else "a_%d" % k for k in range(1, last)), 13,
             'The join script names "a_1" as piece 2'),
            (lambda: ("a_%d" % k if k < last else "a_1" for k in range(1, last + 1)), 13,
             'The join script names "a_1" as piece %d' % last),
        ]
        for names, status_wanted, explanation in rows:
            with self.subTest(explanation=explanation):
                write_script(names())
                self.assertGreater(os.path.getsize(self.path("in", "a.bat")), 60 * 1000 * 1000)
                process = subprocess.Popen([JOIN, "in/a.bat", "out"], cwd=self.dir, stdout=subprocess.PIPE,
                                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                out = process.stdout.read().decode()
                _, status, usage = os.wait4(process.pid, 0)
                process.returncode = os.waitstatus_to_exitcode(status)
                self.assertEqual(process.returncode, status_wanted, out)
                self.assertIn(explanation, out)
                self.assertLess(usage.ru_maxrss * 1024, 64 * MiB)
                self.assertFalse(os.path.exists(self.path("out")))


class Durability(JoinCase):
    def traced_join(self, script, calls):
        """Joins script into out under strace, tracing calls; checks the
        status 0 and returns the traced calls in order."""
        return traced_calls(self, [JOIN, script, "out"], self.dir, calls)

    @unittest.skipIf(WINE, "traces the native program's system calls")
    def test_data_then_folder_are_flushed_before_the_status_0(self):
        # A power cut right after the status 0 (and the user's "rm -r pieces")
        # must not lose the file: its data is flushed before the rename that
        # publishes it, and its folder after.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed (cmake/install-deps.sh installs it)")
        script = self.split("d.iso", 3 * MiB, 1)
        calls = self.traced_join(script, "openat,fdatasync,fsync,rename,renameat2,link")
        def first(test, after=-1):
            return next(k for k, call in enumerate(calls) if k > after and test(call))
        created = first(lambda c: c.startswith("openat(") and ".d.iso.sundrix-part" in c and "O_CREAT" in c)
        descriptor = calls[created].rsplit("= ", 1)[1].strip()
        flushed = first(lambda c: c.startswith("fdatasync(%s)" % descriptor) and c.endswith("= 0\n"), created)
        published = first(lambda c: ("rename" in c or c.startswith("link(")) and "sundrix-part" in c, created)
        folder = first(lambda c: c.startswith("openat(") and '"out"' in c and "O_DIRECTORY" in c, published)
        folder_descriptor = calls[folder].rsplit("= ", 1)[1].strip()
        first(lambda c: c.startswith("fsync(%s)" % folder_descriptor) and c.endswith("= 0\n"), folder)
        self.assertLess(flushed, published)

    @unittest.skipIf(WINE, "traces the native program's system calls (Windows has no flush of a file system "
                           "for ordinary users)")
    def test_file_system_is_flushed_while_the_data_is_written(self):
        # A disk (or a virtual machine's host) flushed only at the end made
        # the join wait there for all it had been given, half a second a GiB.
        # The first flush comes once 128 MiB are written.
        if not shutil.which("strace"):
            self.skipTest("strace is not installed (cmake/install-deps.sh installs it)")
        script = self.split("d.iso", 160 * MiB, 16)
        calls = self.traced_join(script, "openat,syncfs,fdatasync")
        created = next(k for k, c in enumerate(calls) if "sundrix-part" in c and "O_CREAT" in c)
        last_piece = next(k for k, c in enumerate(calls) if k > created and "d.iso_10" in c)  # its copy, not its survey
        self.assertTrue(any(c.startswith("syncfs(") for c in calls[created:last_piece]), calls)

    @unittest.skipIf(WINE, "sets the native program's descriptor limit")
    def test_many_pieces_join_under_a_small_descriptor_limit(self):
        # Never every piece open at once: 300 pieces under a limit of 64.
        import resource
        os.mkdir(self.path("in"))
        names = ["m.bin_%d" % k for k in range(1, 301)]
        for name in names:
            with open(self.path("in", name), "wb") as f:
                f.write(b"0123456789")
        with open(self.path("in", "m.bat"), "wb") as f:
            f.write(join_script(names, "m.bin"))
        limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
        done = subprocess.run([JOIN, "in/m.bat", "out"], cwd=self.dir, env=environment(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=600, preexec_fn=limit)
        self.assertEqual(done.returncode, 15, done.stdout)
        self.assertEqual(os.path.getsize(self.path("out", "m.bin")), 3000)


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
