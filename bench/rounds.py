#!/usr/bin/env python3
"""Times the benchmark's commands side by side, in rounds: each round runs
every command once, in the order listed, so that a drift of the machine
during the benchmark (a virtual machine's host busy elsewhere, memory handed
back to it) falls on all of them alike, where timing one command's runs
together (hyperfine) would put it into the ratios. A first round warms up
and is not counted. Before and after each run the command's outputs are
removed and the disk is synced, so one run's writes do not slow the next.

Besides the wall time, each run's user and system CPU seconds, and from
/usr/bin/time its peak resident set and the bytes it read from and wrote to
the file system ("File system inputs/outputs", 512-byte blocks: pages read
from the disk, pages dirtied, a page written back and dirtied again counting
twice), for the command and everything it waited for; and the size of what
the command wrote, so that the writes compare with the outputs. (A child
of this script starts with its resident set as its peak, so the peak is
measured by a small program in between.)

Writes NAME.json for each command, in the shape of hyperfine's
--export-json (median, min, max, mean, user and system as means, times),
plus max_rss_kib (the largest of the runs), read_bytes, written_bytes and
output_bytes (medians), which bench/report.py reads, and prints each
command's figures.

    rounds.py RUNS LIST
LIST: a line per command, NAME<TAB>OUTPUTS<TAB>COMMAND (COMMAND run by bash;
OUTPUTS, words for rm -rf, globs allowed, may be empty). A command that ends
with a status other than 0 stops the benchmark.
"""
import glob
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def shell(command):
    subprocess.run(["bash", "-c", command], check=True)


def clean(outputs):
    shell(("rm -rf %s; " % outputs if outputs else "") + "sync")


def size_of(outputs):
    """Bytes in the files that the words of outputs name, folders walked."""
    total = 0
    for path in (path for word in outputs.split() for path in glob.glob(word)):
        if os.path.isdir(path):
            total += sum(os.path.getsize(os.path.join(folder, name))
                         for folder, _, names in os.walk(path) for name in names)
        else:
            total += os.path.getsize(path)
    return total


def timed(command, outputs):
    """One run of command: wall, user and system seconds, peak resident set in
    KiB, bytes read and written, and the size of its outputs."""
    with tempfile.NamedTemporaryFile("r") as counters:
        start = time.monotonic()
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M %I %O", "-o", counters.name, "bash", "-c", command],
                                 stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        status = os.waitstatus_to_exitcode(status)
        if status != 0:
            sys.exit("rounds.py: %s ended with status %d" % (command, status))
        rss, read, written = (int(word) for word in counters.read().splitlines()[-1].split())
    return {"wall": wall, "user": usage.ru_utime, "system": usage.ru_stime, "rss": rss,
            "read": read * 512, "written": written * 512, "outputs": size_of(outputs)}


def mib(count):
    return count / 1048576


def main():
    runs = int(sys.argv[1])
    with open(sys.argv[2]) as listing:
        commands = [line.rstrip("\n").split("\t") for line in listing if line.strip()]
    measured = {name: [] for name, _, _ in commands}
    for round_number in range(runs + 1):
        print("== Round %d of %d%s" % (round_number, runs, " (warm-up)" if round_number == 0 else ""), flush=True)
        for name, outputs, command in commands:
            clean(outputs)
            run = timed(command, outputs)
            clean(outputs)
            print("  %-22s %7.3f s  (user %.3f s, sys %.3f s; %.0f MiB peak, read %.0f MiB, wrote %.0f MiB for %.0f MiB)"
                  % (name, run["wall"], run["user"], run["system"], run["rss"] / 1024, mib(run["read"]),
                     mib(run["written"]), mib(run["outputs"])), flush=True)
            if round_number > 0:
                measured[name].append(run)
    print()
    for name, _, command in commands:
        column = {key: [run[key] for run in measured[name]] for key in measured[name][0]}
        walls = column["wall"]
        result = {"command": command, "times": walls, "mean": statistics.mean(walls),
                  "median": statistics.median(walls), "min": min(walls), "max": max(walls),
                  "user": statistics.mean(column["user"]), "system": statistics.mean(column["system"]),
                  "max_rss_kib": max(column["rss"]), "read_bytes": statistics.median(column["read"]),
                  "written_bytes": statistics.median(column["written"]),
                  "output_bytes": statistics.median(column["outputs"])}
        with open(name + ".json", "w") as out:
            json.dump({"results": [result]}, out)
        print("%-22s median %7.3f s  (min %.3f, max %.3f; user %.3f s, sys %.3f s)"
              % (name, result["median"], result["min"], result["max"], result["user"], result["system"]))


if __name__ == "__main__":
    main()
