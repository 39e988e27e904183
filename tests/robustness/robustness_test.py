#!/usr/bin/env python3
"""Sundrix_Console and Sundrix_Join when the world does not hold still: an
input that another process writes to during the run, a run killed at any
moment, and two runs started together on one output. The same cases run
against the native programs and, with --wine, the Windows programs under
Wine, except where a case says why its platform differs.

    robustness_test.py SUNDRIX_CONSOLE SUNDRIX_JOIN [--wine] [TEST...]

SUNDRIX_KILLS and SUNDRIX_RACES set how many runs each kill and race test
makes; SUNDRIX_KILL_SEED repeats the kill moments of an earlier run (each
failure names its seed).
"""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import end_to_end as e2e  # noqa: E402

MiB = e2e.MiB
WINE = "--wine" in sys.argv[1:]
PROGRAMS = [os.path.abspath(a) for a in sys.argv[1:3] if not a.startswith("-")]
CONSOLE, JOIN = (PROGRAMS + [None, None])[:2]
KILLS = int(os.environ.get("SUNDRIX_KILLS", "10" if WINE else "30"))
RACES = int(os.environ.get("SUNDRIX_RACES", "10" if WINE else "30"))


def strace_or_skip(case):
    if not shutil.which("strace"):
        case.skipTest("strace is not installed (cmake/install-deps.sh installs it)")


def wait_for(what, condition, timeout=120):
    """Polls condition until it gives a true value, which is returned."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.005)
    raise AssertionError(f"timed out waiting for {what}")


def traced_program(strace_pid, program):
    """The pid of the program strace started, once it runs (strace starts
    short-lived children of its own too)."""
    try:
        with open(f"/proc/{strace_pid}/task/{strace_pid}/children") as f:
            for child in f.read().split():
                if os.readlink(f"/proc/{child}/exe") == os.path.realpath(program):
                    return int(child)
    except FileNotFoundError:
        pass
    return None


def read_position(pid, path):
    """Where process pid reads the file at path (its descriptor's position), or None."""
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                    return int(f.readline().split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


def snapshot(folder):
    """Name -> (size, modification and status-change times, inode) of each file in folder."""
    if not os.path.isdir(folder):
        return {}
    status = {name: os.stat(os.path.join(folder, name)) for name in os.listdir(folder)}
    return {name: (s.st_size, s.st_mtime_ns, s.st_ctime_ns, s.st_ino) for name, s in status.items()}


def content(path):
    with open(path, "rb") as f:
        return f.read()


class Case(e2e.FolderCase):
    def run_program(self, program, args):
        return e2e.run_program(program, WINE, args, self.dir)

    def split(self, name, size, divide_mb):
        """Makes an input and its pieces; returns the input's bytes."""
        e2e.make_file(self.path(name), size)
        status, out = self.run_program(CONSOLE, [name, str(divide_mb)])
        self.assertEqual(status, 0, out)
        return content(self.path(name))

    def held_at_second_read(self, program, args, path, change):
        """Runs program under strace, which stops it (every thread) right
        after its second read of the file at path until change() is done;
        returns (exit status, output lines)."""
        return self.held(program, args, path, "read", 2, path, 2 * MiB, change)

    def held(self, program, args, path, call, when, read_path, read_to, change):
        """Runs program under strace, which stops it (every thread) at its
        when-th system call named call on the file at path until change() is
        done, once the program has read the file at read_path up to read_to;
        returns (exit status, output lines)."""
        command = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=" + call,
                   "-e", f"inject={call}:signal=SIGSTOP:when={when}", program] + args
        with subprocess.Popen(command, cwd=self.dir, env=e2e.strace_env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL) as process:
            pid = wait_for("the program to start", lambda: traced_program(process.pid, program))
            wait_for(f"the read up to {read_to}", lambda: read_position(pid, read_path) == read_to)
            change()

            # A SIGCONT that comes before strace has made the stop is lost:
            # repeat it until the program has ended.
            def resume_until_ended():
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
                return process.poll() is not None

            wait_for("the program to go on and end", resume_until_ended)
            return process.returncode, e2e.text_of(process.stdout.read(), WINE).split("\n")

    def kill_at_random_moments(self, args, check):
        """Runs args (a program and its arguments) once whole, then KILLS
        times killed at a random moment of such a run; check(context) looks
        at what each run left and clears it for the next."""
        seed = int(os.environ.get("SUNDRIX_KILL_SEED", str(random.randrange(1 << 32))))
        moments = random.Random(seed)
        started = time.monotonic()
        status, out = self.run_program(args[0], args[1:])
        length = time.monotonic() - started
        self.assertEqual(status, 0, out)
        check("whole run")
        for i in range(KILLS):
            delay = moments.uniform(0, length)
            with subprocess.Popen(e2e.command(args[0], WINE) + args[1:], cwd=self.dir, env=e2e.environment(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  stdin=subprocess.DEVNULL) as process:
                time.sleep(delay)
                process.kill()
            check(f"kill {i + 1} of {KILLS} after {delay:.3f} s (SUNDRIX_KILL_SEED={seed})")

    def rerun_refuses(self, args, folder, context):
        """A new run stops with 8 and touches nothing in folder."""
        before = snapshot(folder)
        status, out = self.run_program(args[0], args[1:])
        self.assertEqual(status, 8, f"{context}: rerun\n{out}")
        self.assertEqual(snapshot(folder), before, f"{context}: the rerun touched nothing")

    def race(self, args, check):
        """Starts two runs of args at one moment, RACES times; check(context,
        loser's output lines) after each. Returns how often the loser was
        refused by a check (no line after the banner) and by a create."""
        lost = {"at a check": 0, "at a create": 0}
        for i in range(RACES):
            # Both wait at a gate that opens for both at once.
            gate_read, gate_write = os.pipe()
            runs = [subprocess.Popen(["sh", "-c", f'read -r _ <&{gate_read} && exec "$@"', "sh"]
                                     + e2e.command(args[0], WINE) + args[1:], cwd=self.dir, env=e2e.environment(),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                     pass_fds=(gate_read,)) for _ in range(2)]
            os.close(gate_read)
            os.write(gate_write, b"\n\n")
            os.close(gate_write)
            results = [(e2e.text_of(process.communicate(timeout=600)[0], WINE), process.returncode)
                       for process in runs]
            context = f"round {i + 1}: {results!r}"
            self.assertEqual(sorted(status for _, status in results), [0, 8], context)
            loser = next(out for out, status in results if status == 8).split("\n")
            lost["at a create" if "Output File exist." in loser else "at a check"] += 1
            check(context, loser)
        print(f"\nthe second run lost {lost}", file=sys.stderr)


@unittest.skipIf(WINE, "Windows opens every file it reads with a share mode that keeps writers out (the engine "
                       "and file-layer tests show it under Wine); a Linux process writing is outside Wine's share checks")
class InputChange(Case):
    CHANGED = ("...The input file changed while it was read; the pieces may not match it, "
               "and no checksum file was written.")

    def test_divider_input_appended_to_fails_without_a_checksum_file(self):
        strace_or_skip(self)
        e2e.make_file(self.path("d.iso"), 3 * MiB)
        original = e2e.md5_of_files([self.path("d.iso")])

        def append():
            with open(self.path("d.iso"), "ab") as f:
                f.write(b"more")

        status, lines = self.held_at_second_read(CONSOLE, ["d.iso", "1"], self.path("d.iso"), append)
        self.assertEqual(status, 1, lines)
        self.assertEqual(lines[3], self.CHANGED)
        self.assertEqual(lines[4:6], ["", "Usage:"])
        # Every piece was written, of what was read; no checksum file vouches for them.
        self.assertEqual(e2e.md5_of_files([self.path("d", f"d.iso_{k}") for k in (1, 2, 3)]), original)
        self.assertEqual(sorted(os.listdir(self.path("d"))), ["d.bat", "d.iso_1", "d.iso_2", "d.iso_3"])

    def test_divider_input_rewritten_between_hash_and_kernel_copy_writes_no_checksum_file(self):
        # The first chunk is read and hashed, then the kernel copies it into
        # piece 1, reading the input again: held at the piece's first seek,
        # which comes right before that copy, 8 bytes of the chunk are
        # rewritten in place. Piece 1 holds them and the digest does not.
        strace_or_skip(self)
        e2e.make_file(self.path("d.iso"), 3 * MiB)

        def rewrite():
            with open(self.path("d.iso"), "r+b") as f:
                f.seek(100)
                f.write(b"XXXXXXXX")

        status, lines = self.held(CONSOLE, ["d.iso", "1"], self.path("d", "d.iso_1"), "lseek", 1,
                                  self.path("d.iso"), MiB, rewrite)
        self.assertEqual(status, 1, lines)
        self.assertEqual(lines[3], self.CHANGED)
        self.assertEqual(content(self.path("d", "d.iso_1"))[100:108], b"XXXXXXXX")
        self.assertFalse(os.path.exists(self.path("d", "d.md5")), "a checksum file vouches for bytes it did not hash")

    def test_joiner_piece_appended_to_fails_and_leaves_nothing(self):
        strace_or_skip(self)
        self.split("j.iso", 9 * MiB, 3)
        piece = self.path("j", "j.iso_2")

        def append():
            with open(piece, "ab") as f:
                f.write(b"more")

        # Held after the second of piece 2's three reads.
        status, lines = self.held_at_second_read(JOIN, [os.path.join("j", "j.bat"), "out"], piece, append)
        self.assertEqual(status, 1, lines)
        shown = os.path.join("j", "j.iso_2")
        self.assertIn(f'The piece "{shown}" changed while it was read; the data read may not match it.', lines)
        self.assertEqual(os.listdir(self.path("out")), [])


class Interruption(Case):
    """A run killed at any moment leaves a state the rules below describe,
    and a new run refuses it without touching anything."""

    SIZE = 200 * MiB + 12345
    DIVIDE_MB = 7

    def setUp(self):
        # Hundreds of megabytes written again and again: memory, where there is a tmpfs.
        shm = "/dev/shm"
        self.dir = tempfile.mkdtemp(prefix="sundrix-kill-", dir=shm if os.access(shm, os.W_OK) else None)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.divide = self.DIVIDE_MB * MiB
        self.names = [f"big.iso_{k}" for k in range(1, -(-self.SIZE // self.divide) + 1)]
        self.split_args = [CONSOLE, "big.iso", str(self.DIVIDE_MB)]

    def check_divider_state(self, context):
        """Checks what a stopped divider left in big/ and that a rerun refuses it."""
        folder = self.path("big")
        present = set(os.listdir(folder)) if os.path.isdir(folder) else set()
        self.assertLessEqual(present, set(self.names) | {"big.bat", "big.sha256", "big.md5"}, context)
        pieces = [name for name in self.names if name in present]
        self.assertEqual(pieces, self.names[:len(pieces)], f"{context}: pieces are 1 to k")
        # The join script and the checksum file are each written in one
        # call right after their creation: whole, or empty when the run was
        # stopped between the two.
        if "big.bat" in present:
            self.assertIn(content(self.path("big", "big.bat")), (self.script, b""), context)
        if pieces:
            self.assertEqual(content(self.path("big", "big.bat")), self.script, f"{context}: pieces come after the script")
        for k, name in enumerate(pieces):
            data, planned = content(self.path("big", name)), self.data[k * self.divide:(k + 1) * self.divide]
            if k + 1 < len(pieces):
                self.assertTrue(data == planned, f"{context}: {name} is whole")
            else:
                self.assertTrue(data == planned[:len(data)], f"{context}: {name} is a prefix of its bytes")
        # The sums file comes after every piece, the checksum file after it;
        # each whole, or empty when the run was stopped right after its creation.
        if "big.sha256" in present:
            self.assertEqual(len(pieces), len(self.names), f"{context}: sums file only after every piece")
            self.assertIn(content(self.path("big", "big.sha256")), (self.sums, b""), context)
        if "big.md5" in present:
            self.assertEqual(content(self.path("big", "big.sha256")), self.sums, f"{context}: checksum file after the sums file")
            self.assertEqual(len(content(self.path("big", self.names[-1]))),
                             self.SIZE - (len(self.names) - 1) * self.divide, context)
            self.assertIn(content(self.path("big", "big.md5")), (self.digest, b""), context)
        if present:  # with nothing left there is nothing to refuse
            self.rerun_refuses(self.split_args, folder, context)
        return present

    def make_input(self):
        e2e.make_file(self.path("big.iso"), self.SIZE)
        self.data = content(self.path("big.iso"))
        self.digest = hashlib.md5(self.data).hexdigest().encode()
        self.sums = b"".join(hashlib.sha256(self.data[k * self.divide:(k + 1) * self.divide]).hexdigest().encode() +
                             b"  " + name.encode() + b"\n" for k, name in enumerate(self.names))
        self.script = e2e.join_script(self.names, "big.iso")

    def test_divider_killed_at_random_moments(self):
        self.make_input()

        def check(context):
            self.check_divider_state(context)
            shutil.rmtree(self.path("big"), ignore_errors=True)

        self.kill_at_random_moments(self.split_args, check)

    @unittest.skipIf(WINE, "strace stops Linux system calls (the random kills run under Wine too)")
    def test_divider_killed_between_creating_and_writing_a_file(self):
        # The moments random kills rarely hit: right after a file's creation,
        # before its first write (or, for pieces, its first copy by the kernel).
        strace_or_skip(self)
        self.make_input()
        rows = [  # (file whose first write is the moment, what is left)
            ("big/big.bat", ["big.bat"]),
            ("big/big.iso_2", ["big.bat", "big.iso_1", "big.iso_2"]),
            ("big/big.sha256", ["big.bat", "big.sha256"] + self.names),
            ("big/big.md5", ["big.bat", "big.sha256", "big.md5"] + self.names),
        ]
        for path, left in rows:
            with self.subTest(path=path):
                shutil.rmtree(self.path("big"), ignore_errors=True)
                subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-P", self.path(path),
                                "-e", "inject=write,copy_file_range:error=EIO:signal=SIGKILL:when=1"] + self.split_args,
                               cwd=self.dir, env=e2e.strace_env(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=600)
                self.assertEqual(sorted(self.check_divider_state(path)), sorted(left))
                self.assertEqual(os.path.getsize(self.path(path)), 0)

    def test_joiner_killed_at_random_moments(self):
        self.data = self.split("big.iso", self.SIZE, self.DIVIDE_MB)
        pieces = snapshot(self.path("big"))
        join_args = [JOIN, os.path.join("big", "big.bat"), "out"]

        def check(context):
            # Nothing under the destination's name but the whole, verified
            # file; a killed join leaves at most its temporary file, holding
            # the start of the data, and the next join refuses to take it over.
            present = set(os.listdir(self.path("out"))) if os.path.isdir(self.path("out")) else set()
            self.assertIn(present, ({"big.iso"}, {".big.iso.sundrix-part"}, set()), context)
            if "big.iso" in present:
                self.assertTrue(content(self.path("out", "big.iso")) == self.data, f"{context}: the joined file is whole")
            if ".big.iso.sundrix-part" in present:
                data = content(self.path("out", ".big.iso.sundrix-part"))
                self.assertTrue(data == self.data[:len(data)], f"{context}: the temporary file is a prefix of the data")
            if present:
                self.rerun_refuses(join_args, self.path("out"), context)
            self.assertEqual(snapshot(self.path("big")), pieces, f"{context}: the pieces are untouched")
            shutil.rmtree(self.path("out"), ignore_errors=True)

        self.kill_at_random_moments(join_args, check)


class Races(Case):
    """Two runs started together on one output: one writes everything, the
    other ends with 8 having written nothing."""

    def test_two_divides_into_one_folder(self):
        e2e.make_file(self.path("r.iso"), 20 * MiB + 3)
        names = [f"r.iso_{k}" for k in range(1, 22)]
        expected = {"r.bat": e2e.join_script(names, "r.iso"), "r.md5": e2e.md5_of_files([self.path("r.iso")]),
                    "r.sha256": None}

        def check(context, loser):
            # Refused by the check of existing outputs (no line), or by the
            # exclusive creation of its first file; never after a piece (a dot).
            self.assertIn(loser[3], ("", "Output File exist."), context)
            self.assertEqual(sorted(os.listdir(self.path("r"))), sorted(names + list(expected)), context)
            self.assertEqual(e2e.md5_of_files([self.path("r", n) for n in names]), expected["r.md5"], context)
            self.assertEqual(content(self.path("r", "r.md5")).decode(), expected["r.md5"], context)
            self.assertEqual(content(self.path("r", "r.bat")), expected["r.bat"], context)
            self.assertEqual(content(self.path("r", "r.sha256")), e2e.sums_file(self.path("r"), names), context)
            shutil.rmtree(self.path("r"))

        self.race([CONSOLE, "r.iso", "1"], check)

    def test_two_joins_to_one_destination(self):
        data = self.split("r.iso", 20 * MiB + 3, 1)

        def check(context, loser):
            # The loser wrote no data: no progress dots, and nothing but the
            # winner's whole file in the output folder.
            self.assertFalse(any(line and line.strip(".") == "" for line in loser), context)
            self.assertEqual(os.listdir(self.path("out")), ["r.iso"], context)
            self.assertTrue(content(self.path("out", "r.iso")) == data, context)
            shutil.rmtree(self.path("out"))

        self.race([JOIN, os.path.join("r", "r.bat"), "out"], check)


if __name__ == "__main__":
    if JOIN is None:
        sys.exit(__doc__)
    sys.argv = [sys.argv[0]] + [a for a in sys.argv[3:] if a != "--wine"]  # the rest names tests to run
    unittest.main(verbosity=2)
