#!/usr/bin/env python3
"""Times the benchmark's commands side by side, in rounds: each round runs
every command once, in the order listed, so that a drift of the machine
during the benchmark (a virtual machine's host busy elsewhere, memory handed
back to it) falls on all of them alike, where timing one command's runs
together (hyperfine) would put it into the ratios. A first round warms up
and is not counted. Before and after each run the command's outputs are
removed and the disk is synced, so one run's writes do not slow the next.

Writes NAME.json for each command, in the shape of hyperfine's
--export-json (median, min, max, mean, user and system as means, times),
which bench/report.py reads, and prints each command's figures.

    rounds.py RUNS LIST
LIST: a line per command, NAME<TAB>OUTPUTS<TAB>COMMAND (COMMAND run by bash;
OUTPUTS, words for rm -rf, may be empty). A command that ends with a status
other than 0 stops the benchmark.
"""
import json
import os
import statistics
import subprocess
import sys
import time


def shell(command):
    subprocess.run(["bash", "-c", command], check=True)


def clean(outputs):
    shell(("rm -rf %s; " % outputs if outputs else "") + "sync")


def timed(command):
    """Wall, user and system seconds of one run of command."""
    start = time.monotonic()
    child = subprocess.Popen(["bash", "-c", command], stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    status = os.waitstatus_to_exitcode(status)
    if status != 0:
        sys.exit("rounds.py: %s ended with status %d" % (command, status))
    return wall, usage.ru_utime, usage.ru_stime


def main():
    runs = int(sys.argv[1])
    with open(sys.argv[2]) as listing:
        commands = [line.rstrip("\n").split("\t") for line in listing if line.strip()]
    measured = {name: [] for name, _, _ in commands}
    for round_number in range(runs + 1):
        print("== Round %d of %d%s" % (round_number, runs, " (warm-up)" if round_number == 0 else ""), flush=True)
        for name, outputs, command in commands:
            clean(outputs)
            wall, user, system = timed(command)
            clean(outputs)
            print("  %-14s %7.3f s  (user %.3f s, sys %.3f s)" % (name, wall, user, system), flush=True)
            if round_number > 0:
                measured[name].append((wall, user, system))
    print()
    for name, _, command in commands:
        walls = [wall for wall, _, _ in measured[name]]
        result = {"command": command, "times": walls, "mean": statistics.mean(walls),
                  "median": statistics.median(walls), "min": min(walls), "max": max(walls),
                  "user": statistics.mean(user for _, user, _ in measured[name]),
                  "system": statistics.mean(system for _, _, system in measured[name])}
        with open(name + ".json", "w") as out:
            json.dump({"results": [result]}, out)
        print("%-14s median %7.3f s  (min %.3f, max %.3f; user %.3f s, sys %.3f s)"
              % (name, result["median"], result["min"], result["max"], result["user"], result["system"]))


if __name__ == "__main__":
    main()
