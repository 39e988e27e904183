"""What the end-to-end tests of the console programs share: running a
program natively or under Wine and reading what it printed, input files of
a given size, the MD5 of files, and a test case with a folder of its own."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

MiB = 1048576


def output_encoding(lang, wine):
    # Redirected output of a Windows program is in the ANSI code page of the
    # user's locale; a native program writes the locale's encoding.
    if not wine:
        return "utf-8"
    return "cp932" if lang.startswith("ja_JP") else "cp1252"


def command(program, wine):
    """The start of a command line that runs program."""
    return ["wine", program] if wine else [program]


def environment(lang="en_US.UTF-8"):
    """The environment of a run in the user locale lang."""
    return dict(os.environ, LANG=lang, LC_ALL="")


def strace_env(base=None):
    """The environment for a run under strace (base, else this process's):
    LeakSanitizer (in the sanitizer build) cannot work under ptrace and
    would fail the run."""
    env = dict(os.environ if base is None else base)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def traced_calls(test, command, cwd, calls, paths=False):
    """Runs command in cwd under strace -f, tracing calls (strace's trace=
    list; with paths, each descriptor shown with its path, -y); checks the
    status 0 and returns the traced calls in order, without their process
    ids."""
    trace = os.path.join(cwd, "trace")
    done = subprocess.run(["strace", "-f", "-qq"] + (["-y"] if paths else []) + ["-o", trace, "-e", "trace=" + calls]
                          + command, cwd=cwd, env=strace_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL, timeout=600)
    test.assertEqual(done.returncode, 0, done.stdout)
    with open(trace) as f:
        return [line.split(None, 1)[1] for line in f if " " in line]


def text_of(stdout, wine, lang="en_US.UTF-8"):
    """What a program wrote to its redirected output, as text with LF line ends."""
    return stdout.decode(output_encoding(lang, wine), errors="surrogateescape").replace("\r\n", "\n")


def run_program(program, wine, args, cwd, lang="en_US.UTF-8"):
    """Runs program with its output redirected; returns (exit status, text)."""
    done = subprocess.run(command(program, wine) + list(args), cwd=cwd, env=environment(lang), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=600)
    return done.returncode, text_of(done.stdout, wine, lang)


def shown_name(program, wine):
    # What a program prints as its own name (argument 0): Wine hands a
    # Windows program its path on drive Z:, which maps the Unix root.
    return "Z:" + program.replace("/", "\\") if wine else program


# Inputs of 4 GiB and more take minutes in a sanitizer build, which tests the
# programs' memory, not their sizes: tests/run.sh sets SUNDRIX_SKIP_LARGE_FILES
# there, and the cases that need one are skipped (they run in the native and
# the Windows build).
LARGE_FILE = 4 * 1024 * MiB


def make_file(path, size, sparse=False):
    """Writes a file of size bytes at path (a hole when sparse); raises
    unittest.SkipTest for a large one when SUNDRIX_SKIP_LARGE_FILES is set."""
    if size >= LARGE_FILE and os.environ.get("SUNDRIX_SKIP_LARGE_FILES"):
        raise unittest.SkipTest("input of %d bytes: SUNDRIX_SKIP_LARGE_FILES is set" % size)
    with open(path, "wb") as f:
        if sparse:
            f.truncate(size)
        else:
            block = bytes(range(251)) * 4177  # not a multiple of any power of two
            left = size
            while left > 0:
                f.write(block[:left])
                left -= min(left, len(block))


def join_script(names, target):
    """The join script the divider writes for these pieces (one copy line)."""
    quoted = b" +".join(b' "%s"' % n.encode() for n in names).lstrip()
    return b"chcp 65001\r\ncopy /b " + quoted + b' "%s"\r\n' % target.encode()


def md5_of_files(paths):
    digest = hashlib.md5()
    for path in paths:
        with open(path, "rb") as f:
            while chunk := f.read(8 * MiB):
                digest.update(chunk)
    return digest.hexdigest()


def sums_file(folder, names):
    """The sums file for these pieces in folder, as sha256sum prints it,
    computed here with hashlib (names given as str or as raw bytes)."""
    lines = b""
    for name in names:
        raw = name if isinstance(name, bytes) else name.encode()
        digest = hashlib.sha256()
        with open(os.path.join(os.fsencode(folder), raw), "rb") as f:
            while chunk := f.read(8 * MiB):
                digest.update(chunk)
        lines += digest.hexdigest().encode() + b"  " + raw + b"\n"
    return lines


class FolderCase(unittest.TestCase):
    """A test case with a fresh folder, removed with everything in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sundrix-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def listing(self):
        """Every file and folder below the test's folder, with file sizes."""
        entries = []
        for root, dirs, files in os.walk(self.dir):
            for name in dirs:
                entries.append(os.path.relpath(os.path.join(root, name), self.dir) + "/")
            for name in files:
                full = os.path.join(root, name)
                entries.append("%s %d" % (os.path.relpath(full, self.dir), os.path.getsize(full)))
        return sorted(entries)
