#!/usr/bin/env python3
"""The Windows programs need nothing but Windows' own DLLs, and none of them
imports a run-time call that takes or returns a 32-bit file position: the
system's msvcrt.dll, which they link, may fail those beyond 2 or 4 GiB.

    imports_test.py OBJDUMP PROGRAM.exe...
"""
import re
import subprocess
import sys
import unittest

WINDOWS_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll",
                "bcrypt.dll", "msvcrt.dll", "advapi32.dll", "ole32.dll"}
# The 32-bit position forms; their 64-bit forms (_lseeki64, _fstat64, ...) are fine.
POSITION_32 = {"_lseek", "_tell", "_filelength", "_fstat", "_fstat32", "_fstati64", "_stat", "_stat32",
               "_wstat", "_wstat32", "_eof", "_chsize", "fseek", "ftell", "_findfirst", "_wfindfirst"}


def imports(objdump, program):
    """{dll name (lower case): set of function names} from the import table."""
    table, dll = {}, None
    for line in subprocess.run([objdump, "-p", program], stdout=subprocess.PIPE, check=True,
                               text=True).stdout.splitlines():
        if m := re.match(r"\s*DLL Name: (\S+)", line):
            dll = m.group(1).lower()
            table[dll] = set()
        elif dll and (m := re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)):
            table[dll].add(m.group(1))
    return table


class Imports(unittest.TestCase):
    def test_only_windows_dlls_and_64_bit_positions(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                table = imports(OBJDUMP, program)
                self.assertIn("kernel32.dll", table, "no import table read")
                self.assertEqual(set(table) - WINDOWS_DLLS, set())
                self.assertEqual(table.get("msvcrt.dll", set()) & POSITION_32, set())


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    OBJDUMP, PROGRAMS = sys.argv[1], sys.argv[2:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
