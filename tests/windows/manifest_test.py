#!/usr/bin/env python3
"""The console programs carry a manifest of their own (resource type 24, id
1) that declares them long-path aware, so that on a Windows with long paths
enabled they pass 260 characters as the dialog program does; having no
window, they ask for no common controls and no DPI setting.

    manifest_test.py Sundrix_Console.exe Sundrix_Join.exe
"""
import struct
import sys
import unittest

RT_MANIFEST = 24


def resources(program):
    """{(type id, name id): bytes} of the resources in the PE file program."""
    data = open(program, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional_size
    rsrc = None
    for i in range(sections):
        name, _, rva, _, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".rsrc":
            rsrc = (rva, raw)
    if rsrc is None:
        return {}
    rva, raw = rsrc

    def entries(offset):
        named, numbered = struct.unpack_from("<12xHH", data, raw + offset)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, raw + offset + 16 + 8 * i)
            yield ident, target

    found = {}
    for type_id, type_target in entries(0):
        for name_id, name_target in entries(type_target & 0x7FFFFFFF):
            for _, language_target in entries(name_target & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", data, raw + language_target)
                found[(type_id, name_id)] = data[raw + data_rva - rva:raw + data_rva - rva + size]
    return found


class Manifests(unittest.TestCase):
    def test_each_console_program_is_long_path_aware_and_asks_for_nothing_else(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                manifest = resources(program).get((RT_MANIFEST, 1), b"").decode("utf-8")
                self.assertIn(">true</longPathAware>", manifest)
                self.assertIn('level="asInvoker"', manifest)
                self.assertNotIn("Common-Controls", manifest)
                self.assertNotIn("dpiAware", manifest)
                self.assertNotIn("dpiAwareness", manifest)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    PROGRAMS = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
