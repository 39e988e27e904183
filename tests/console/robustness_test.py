#!/usr/bin/env python3
"""Sundrix_Console when the world does not hold still: an input that another
process writes to during the run, a run killed at any moment, and two runs
started together on one output folder. The same cases run against the
native program and, with --wine, the Windows program under Wine, except
where a case says why its platform differs.

    robustness_test.py PROGRAM [--wine] [TEST...]

SUNDRIX_KILLS and SUNDRIX_RACES set how many runs the kill and the race test
make; SUNDRIX_KILL_SEED repeats the kill moments of an earlier run (each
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
PROGRAMS = [os.path.abspath(a) for a in sys.argv[1:2] if not a.startswith("-")]
CONSOLE = PROGRAMS[0] if PROGRAMS else None


def run(args, cwd):
    return e2e.run_program(CONSOLE, WINE, args, cwd)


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


def traced_program(strace_pid):
    """The pid of the program strace started, once it runs (strace starts
    short-lived children of its own too)."""
    try:
        with open(f"/proc/{strace_pid}/task/{strace_pid}/children") as f:
            for child in f.read().split():
                if os.readlink(f"/proc/{child}/exe") == os.path.realpath(CONSOLE):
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


@unittest.skipIf(WINE, "Windows opens the input with a share mode that keeps writers out (the engine and file-layer "
                       "tests show it under Wine); a Linux process writing to it is outside Wine's share checks")
class InputChange(e2e.FolderCase):
    def test_input_appended_to_during_the_run_fails_after_the_closing_steps(self):
        strace_or_skip(self)
        size = 3 * MiB
        input_path = self.path("d.iso")
        e2e.make_file(input_path, size)
        original = e2e.md5_of_files([input_path])
        # strace stops the program (every thread) right after its second
        # read of the input, until we have appended and let it go on.
        command = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", input_path, "-e", "trace=read",
                   "-e", "inject=read:signal=SIGSTOP:when=2", CONSOLE, "d.iso", "1"]
        with subprocess.Popen(command, cwd=self.dir, env=e2e.strace_env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL) as process:
            program = wait_for("the program to start", lambda: traced_program(process.pid))
            wait_for("the second read", lambda: read_position(program, input_path) == 2 * MiB)
            with open(input_path, "ab") as f:
                f.write(b"more")
            # A SIGCONT that comes before strace has made the stop is lost:
            # repeat it until the program has ended.
            def resume_until_ended():
                try:
                    os.kill(program, signal.SIGCONT)
                except ProcessLookupError:
                    pass
                return process.poll() is not None

            wait_for("the program to go on and end", resume_until_ended)
            stdout = process.stdout.read()
        lines = e2e.text_of(stdout, WINE).split("\n")
        self.assertEqual(process.returncode, 1, lines)
        self.assertEqual(lines[3], "...The input file changed while it was read; the pieces may not match it.")
        self.assertEqual(lines[4:6], ["", "Usage:"])
        # The closing steps were done: every piece, and the checksum of what was read.
        pieces = [self.path("d", f"d.iso_{k}") for k in (1, 2, 3)]
        self.assertEqual(e2e.md5_of_files(pieces), original)
        with open(self.path("d", "d.md5")) as f:
            self.assertEqual(f.read(), original)


def snapshot(folder):
    """Name -> (size, modification and status-change times, inode) of each file in folder."""
    if not os.path.isdir(folder):
        return {}
    status = {name: os.stat(os.path.join(folder, name)) for name in os.listdir(folder)}
    return {name: (s.st_size, s.st_mtime_ns, s.st_ctime_ns, s.st_ino) for name, s in status.items()}


class Interruption(e2e.FolderCase):
    """A run killed at any moment leaves a state the rules below describe,
    and a new run refuses it without touching anything."""

    SIZE = 200 * MiB + 12345
    DIVIDE_MB = 7

    def setUp(self):
        # Hundreds of megabytes written again and again: memory, where there is a tmpfs.
        shm = "/dev/shm"
        self.dir = tempfile.mkdtemp(prefix="sundrix-kill-", dir=shm if os.access(shm, os.W_OK) else None)
        self.addCleanup(shutil.rmtree, self.dir, True)
        e2e.make_file(self.path("big.iso"), self.SIZE)
        with open(self.path("big.iso"), "rb") as f:
            self.data = f.read()
        self.digest = hashlib.md5(self.data).hexdigest().encode()
        self.divide = self.DIVIDE_MB * MiB
        self.names = [f"big.iso_{k}" for k in range(1, -(-self.SIZE // self.divide) + 1)]
        self.script = e2e.join_script(self.names, "big.iso")

    def check_state(self, context):
        """Checks what a stopped run left in big/ and that a rerun refuses it."""
        folder = self.path("big")
        present = set(os.listdir(folder)) if os.path.isdir(folder) else set()
        self.assertLessEqual(present, set(self.names) | {"big.bat", "big.md5"}, context)
        pieces = [name for name in self.names if name in present]
        self.assertEqual(pieces, self.names[:len(pieces)], f"{context}: pieces are 1 to k")

        def content(name):
            with open(os.path.join(folder, name), "rb") as f:
                return f.read()

        # The join script and the checksum file are each written in one
        # call right after their creation: whole, or empty when the run was
        # stopped between the two.
        if "big.bat" in present:
            self.assertIn(content("big.bat"), (self.script, b""), context)
        if pieces:
            self.assertEqual(content("big.bat"), self.script, f"{context}: pieces come after the whole script")
        for k, name in enumerate(pieces):
            data, planned = content(name), self.data[k * self.divide:(k + 1) * self.divide]
            if k + 1 < len(pieces):
                self.assertTrue(data == planned, f"{context}: {name} is whole")
            else:
                self.assertTrue(data == planned[:len(data)], f"{context}: {name} is a prefix of its bytes")
        if "big.md5" in present:
            self.assertEqual(len(pieces), len(self.names), f"{context}: checksum file only after every piece")
            self.assertEqual(len(content(self.names[-1])), self.SIZE - (len(self.names) - 1) * self.divide, context)
            self.assertIn(content("big.md5"), (self.digest, b""), context)

        before = snapshot(folder)
        if before:  # with nothing left there is nothing to refuse
            status, out = run(["big.iso", str(self.DIVIDE_MB)], self.dir)
            self.assertEqual(status, 8, f"{context}: rerun\n{out}")
            self.assertEqual(snapshot(folder), before, f"{context}: the rerun touched nothing")
        return present

    def test_killed_at_random_moments(self):
        kills = int(os.environ.get("SUNDRIX_KILLS", "10" if WINE else "30"))
        seed = int(os.environ.get("SUNDRIX_KILL_SEED", str(random.randrange(1 << 32))))
        moments = random.Random(seed)
        # A whole run first: it must be whole, and its length spreads the kills.
        started = time.monotonic()
        status, _ = run(["big.iso", str(self.DIVIDE_MB)], self.dir)
        length = time.monotonic() - started
        self.assertEqual(status, 0)
        self.assertEqual(len(self.check_state("whole run")), len(self.names) + 2)
        for i in range(kills):
            shutil.rmtree(self.path("big"), ignore_errors=True)
            delay = moments.uniform(0, length)
            with subprocess.Popen(e2e.command(CONSOLE, WINE) + ["big.iso", str(self.DIVIDE_MB)], cwd=self.dir,
                                  env=e2e.environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  stdin=subprocess.DEVNULL) as process:
                time.sleep(delay)
                process.kill()
            self.check_state(f"kill {i + 1} of {kills} after {delay:.3f} s (SUNDRIX_KILL_SEED={seed})")

    @unittest.skipIf(WINE, "strace stops Linux system calls (the random kills run under Wine too)")
    def test_killed_between_creating_and_writing_a_file(self):
        # The moments random kills rarely hit: right after a file's creation.
        strace_or_skip(self)
        rows = [  # (file whose first write is the moment, what is left)
            ("big/big.bat", ["big.bat"]),
            ("big/big.iso_2", ["big.bat", "big.iso_1", "big.iso_2"]),
            ("big/big.md5", ["big.bat", "big.md5"] + self.names),
        ]
        for path, left in rows:
            with self.subTest(path=path):
                shutil.rmtree(self.path("big"), ignore_errors=True)
                subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-P", self.path(path),
                                "-e", "inject=write:error=EIO:signal=SIGKILL:when=1", CONSOLE, "big.iso",
                                str(self.DIVIDE_MB)], cwd=self.dir, env=e2e.strace_env(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=600)
                self.assertEqual(sorted(self.check_state(path)), sorted(left))
                self.assertEqual(os.path.getsize(self.path(path)), 0)


class Races(e2e.FolderCase):
    """Two runs started together on one input and output folder: one writes
    everything, the other ends with 8 having written nothing."""

    def test_two_runs_at_the_same_moment(self):
        size = 20 * MiB + 3
        e2e.make_file(self.path("r.iso"), size)
        names = [f"r.iso_{k}" for k in range(1, 22)]
        expected = {"r.bat": e2e.join_script(names, "r.iso"), "r.md5": e2e.md5_of_files([self.path("r.iso")])}
        rounds = int(os.environ.get("SUNDRIX_RACES", "10" if WINE else "30"))
        lost_where = {"at the check": 0, "at a create": 0}
        for i in range(rounds):
            shutil.rmtree(self.path("r"), ignore_errors=True)
            # Both wait at a gate that opens for both at once.
            gate_read, gate_write = os.pipe()
            runs = [subprocess.Popen(["sh", "-c", f'read -r _ <&{gate_read} && exec "$@"', "sh"]
                                     + e2e.command(CONSOLE, WINE) + ["r.iso", "1"], cwd=self.dir, env=e2e.environment(),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                     pass_fds=(gate_read,)) for _ in range(2)]
            os.close(gate_read)
            os.write(gate_write, b"\n\n")
            os.close(gate_write)
            results = [(process.communicate(timeout=600)[0], process.returncode) for process in runs]
            context = f"round {i + 1}: " + repr([(status, e2e.text_of(out, WINE)) for out, status in results])
            self.assertEqual(sorted(status for _, status in results), [0, 8], context)
            loser = e2e.text_of(next(out for out, status in results if status == 8), WINE).split("\n")
            # Refused by the check of existing outputs (no line), or by the
            # exclusive creation of its first file; never after a piece (a dot).
            self.assertIn(loser[3], ("", "Output File exist."), context)
            lost_where["at the check" if loser[3] == "" else "at a create"] += 1
            self.assertEqual(sorted(os.listdir(self.path("r"))), sorted(names + list(expected)), context)
            self.assertEqual(e2e.md5_of_files([self.path("r", n) for n in names]), expected["r.md5"], context)
            with open(self.path("r", "r.md5")) as f:
                self.assertEqual(f.read(), expected["r.md5"], context)
            with open(self.path("r", "r.bat"), "rb") as f:
                self.assertEqual(f.read(), expected["r.bat"], context)
        print(f"\nthe second run lost {lost_where}", file=sys.stderr)


if __name__ == "__main__":
    if CONSOLE is None:
        sys.exit(__doc__)
    sys.argv = [sys.argv[0]] + [a for a in sys.argv[2:] if a != "--wine"]  # the rest names tests to run
    unittest.main(verbosity=2)
