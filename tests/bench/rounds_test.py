#!/usr/bin/env python3
"""Tests of bench/rounds.py, which times the benchmark's commands: the peak
memory, outputs and status it reports for each command are the command's own.

    rounds_test.py
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

ROUNDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "rounds.py")


def rounds(folder, commands):
    """Runs rounds.py for one round over commands, (NAME, OUTPUTS, COMMAND)
    each, in folder; returns its status and the results by name."""
    with open(os.path.join(folder, "list.tsv"), "w") as listing:
        listing.writelines("\t".join(command) + "\n" for command in commands)
    status = subprocess.run([sys.executable, ROUNDS, "1", "list.tsv"], cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    results = {}
    for name, _, _ in commands:
        path = os.path.join(folder, name + ".json")
        if os.path.exists(path):
            results[name] = json.load(open(path))["results"][0]
    return status, results


class RoundsTest(unittest.TestCase):
    def test_figures_are_the_commands_own(self):
        with tempfile.TemporaryDirectory() as folder:
            status, results = rounds(folder, [
                # A shell alone holds a few MiB; a Python holding 64 MiB more.
                ("shell", "", "true"),
                ("holds", "", "%s -c 'b = bytearray(64 << 20); b[::4096] = b\"x\" * (16 << 10)'" % sys.executable),
                # Outputs: a folder walked and a glob, both removed after the run.
                ("writes", "out part.*", "mkdir -p out/in && head -c 300000 /dev/zero > out/in/a && "
                                          "head -c 5000 /dev/zero > part.1 && head -c 7 /dev/zero > part.2")])
            self.assertEqual(status, 0)
            # rounds.py itself holds more than the shell: its children's
            # peaks must not start from it.
            self.assertLess(results["shell"]["max_rss_kib"], 8 * 1024)
            self.assertGreaterEqual(results["holds"]["max_rss_kib"], 64 * 1024)
            self.assertEqual(results["writes"]["output_bytes"], 305007)
            self.assertEqual(results["shell"]["output_bytes"], 0)
            self.assertEqual(sorted(os.listdir(folder)), ["holds.json", "list.tsv", "shell.json", "writes.json"])

    def test_a_failing_command_stops_the_rounds(self):
        with tempfile.TemporaryDirectory() as folder:
            status, results = rounds(folder, [("fails", "", "exit 3"), ("after", "", "true")])
            self.assertNotEqual(status, 0)
            self.assertEqual(results, {})


if __name__ == "__main__":
    unittest.main()
