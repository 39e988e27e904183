#!/usr/bin/env python3
"""The tables at the end of make bench, from what bench/run.sh left in the
current folder: NAME.json per command (bench/rounds.py; the rows of commands
that were skipped are left out), skipped.txt (why), limited.txt (the memory
limit and piece size of the cgroup rows), waits_NAME.txt, Google
Benchmark's hash.json (MD5, SHA-256, CRC-32) and galois16.json,
openssl_speed_md5.txt and openssl_speed_sha256.txt, xfs.txt (or
xfs_missing.txt) and big.bin for its size.

    report.py OPENSSL_BLOCK SIZE XFS_SIZE PIECE_MIB TWO_CORES LOST_PIECE
"""
import json
import os
import sys

block, size_text, xfs_size, piece, two_cores, lost_piece = sys.argv[1:7]
size = os.path.getsize("big.bin")


def result(name):
    return json.load(open(name + ".json"))["results"][0]


def ran(name):
    return os.path.exists(name + ".json")


def peak_mib(name):
    return result(name)["max_rss_kib"] / 1024


def per_output(r, key):
    return "%.2f" % (r[key] / r["output_bytes"]) if r["output_bytes"] else "-"


def heading(label):
    print("%-52s %10s %6s %6s %8s %6s %6s %7s %6s %6s" % (label, "median s", "min", "max", "user s", "sys s",
                                                          "peak", "output", "read", "wrote"))


def table_row(label, name):
    """A command's line: its times, peak memory in MiB, the MiB of its outputs
    and the bytes it read from and wrote to the file system per byte of them."""
    r = result(name)
    print("%-52s %10.2f %6.2f %6.2f %8.2f %6.2f %6.0f %7.0f %6s %6s"
          % (label, r["median"], r["min"], r["max"], r["user"], r["system"], peak_mib(name),
             r["output_bytes"] / 1048576, per_output(r, "read_bytes"), per_output(r, "written_bytes")))


def legend():
    print("(user and sys: CPU seconds, mean of the runs; peak: the largest resident set, MiB; output: MiB written;"
          "\n read and wrote: file system reads and writes (/usr/bin/time's inputs and outputs) per byte of output)")


rows = [("sundrix", "Sundrix_Console big.bin %s (MD5 + SHA-256, flushed)" % piece),
        ("no_checksum", "Sundrix split, no checksum (flushed)"),
        ("join", "Sundrix_Join (MD5 + SHA-256 per piece, flushed)"),
        ("join_plain", "Sundrix_Join, no checksum or sums file (flushed)"),
        ("verify", "Sundrix_Join --verify (MD5 + SHA-256)"),
        ("join_rebuilt", "Sundrix_Join, piece %s rebuilt (flushed)" % lost_piece),
        ("openssl_md5", "openssl dgst -md5"),
        ("md5sum", "md5sum"),
        ("sha256sum", "sha256sum"),
        ("split", "split -b %sM" % piece),
        ("split_md5sum", "split -b %sM, then md5sum" % piece),
        ("split_sync", "split -b %sM, then sync" % piece),
        ("cat", "cat of the pieces into one file"),
        ("cat_sync", "cat of the pieces, then sync"),
        ("cp", "cp")]
median = {name: result(name)["median"] for name, _ in rows}
print("\n=== Results: %s page-cached input, %s MiB pieces, %d runs each; load average now %s\n"
      % (size_text, piece, len(result("sundrix")["times"]), " ".join(open("/proc/loadavg").read().split(" ")[:3])))
heading("Command")
for name, label in rows:
    table_row(label, name)
legend()

def goal(label, measured, met, target):
    print("%-48s %10s  %-10s %s" % (label, measured, target, "met" if met else "not met"))
# A flushed split (or join) hashes the data and writes it to disk: the
# slower of the two bounds it.
flushed_bound = max(median["md5sum"], median["cat_sync"])
ratios = [("Flushed split / max(md5sum, cat + sync)", median["sundrix"] / flushed_bound, 0.95),
          ("Split with MD5 and SHA-256 / md5sum", median["sundrix"] / median["md5sum"], 1.05),
          ("Split with MD5 and SHA-256 / sha256sum", median["sundrix"] / median["sha256sum"], float("inf")),
          ("Split with MD5 and SHA-256 / (split + md5sum)", median["sundrix"] / median["split_md5sum"], 0.75),
          ("Flushed join / max(md5sum, cat + sync)", median["join"] / flushed_bound, 1.1),
          ("Join with MD5 and SHA-256 / md5sum", median["join"] / median["md5sum"], 1.15),
          ("Join with MD5 and SHA-256 / sha256sum", median["join"] / median["sha256sum"], float("inf")),
          ("Join --verify, MD5 and SHA-256 / md5sum", median["verify"] / median["md5sum"], 1.0),
          ("Join --verify, MD5 and SHA-256 / sha256sum", median["verify"] / median["sha256sum"], float("inf")),
          ("Split without checksum / (split -b %sM + sync)" % piece, median["no_checksum"] / median["split_sync"], 1.0),
          ("Join without checksum or sums file / (cat + sync)", median["join_plain"] / median["cat_sync"], 1.0),
          ("Join with a piece rebuilt / join with every piece", median["join_rebuilt"] / median["join"], 1.15)]
print("\n%-48s %10s  %-10s %s" % ("Goal", "measured", "target", ""))
for label, ratio, limit in ratios:
    goal(label, "%.2f" % ratio, ratio <= limit, "<= %.2f" % limit if limit != float("inf") else "(shown)")
for name, label in [("sundrix", "Sundrix_Console"), ("no_checksum", "split without checksum"),
                    ("join", "Sundrix_Join"), ("verify", "Sundrix_Join --verify (MD5 + SHA-256)")]:
    goal("Peak memory, " + label, "%.1f MiB" % peak_mib(name), peak_mib(name) < 16, "< 16 MiB")
goal("Peak memory, Sundrix_Join rebuilding a piece", "%.1f MiB" % peak_mib("join_rebuilt"),
     peak_mib("join_rebuilt") < 64, "< 64 MiB")

print("\n%-44s %s" % ("Time the copy's threads waited", "(sundrix_engine_run, one run each)"))
for name, label in [("split", "split with MD5 and SHA-256"), ("join", "join with MD5 and SHA-256"),
                    ("verify", "--verify with MD5 and SHA-256"),
                    ("join_rebuilt", "join, a piece rebuilt (copy stage)")]:
    print("%-44s %s" % (label, open("waits_%s.txt" % name).read().strip()))

# Google Benchmark's MB/s by row name ("PortableMd5UpdateBoth/64/0/min_time:2.000": "PortableMd5UpdateBoth/64/0").
speed = {b["name"].split("/min_time")[0]: b["MB"] for b in json.load(open("hash.json"))["benchmarks"]}
for digest, shown, row in [("md5", "MD5", "PlatformHashMd5/64"), ("sha256", "SHA-256", "PlatformHashSha256/64")]:
    openssl = float(open("openssl_speed_%s.txt" % digest).read()) / 1e6
    print("\n%-44s %10s  %s" % (shown + " speed", "MB/s", "the input takes"))
    for label, mb in [("hash layer, 1 MiB updates (Google Benchmark)", speed[row]),
                      ("openssl speed -evp %s, %s-byte blocks" % (digest, block), openssl)]:
        print("%-44s %10.0f  %.2f s" % (label, mb, size / 1e6 / mb))
    if digest == "md5":
        one = speed["PortableMd5/64"]
        print("%-44s %10.0f  %.2f s" % ("portable MD5, one stream", one, size / 1e6 / one))
        for row, label in [("PortableMd5UpdateBoth/64/0", "portable MD5, two streams, per stream"),
                           ("PortableMd5UpdateBoth/64/1", "  the same, 1 byte apart"),
                           ("PortableMd5UpdateThree/64", "portable MD5, three streams, per stream")]:
            both = speed[row]
            print("%-44s %10.0f  %.2f s, %.2fx the time of one stream" % (label, both, size / 1e6 / both, one / both))
crc = speed["Crc32Speed/64"]
print("\n%-44s %10.0f  %.2f s" % ("CRC-32 (PCLMULQDQ where there is one)", crc, size / 1e6 / crc))

# Rows "Galois16_VERSION/factors:N[/one_pass|/passes]/BYTES/min_time:T", the
# versions in the order the program ranks them, fastest last.
print("\n%-56s %8s" % ("GF(2^16) multiply-add, version/factors/mode/bytes", "GB/s"))
chosen = None
solves = []
for row in json.load(open("galois16.json"))["benchmarks"]:
    if row["name"].startswith("RepairSolve/"):  # wall time of one Solve, r slices
        solves.append((row["name"].split("/")[1], row["real_time"] / 1000))
        continue
    name = row["name"].split("/min_time")[0][len("Galois16_"):]
    print("%-56s %8.1f" % (name, row["GB"]))
    if name.endswith("/factors:1/65536"):
        chosen = (name.split("/")[0], row["GB"])
goal("Multiply-add, one factor, 64 KiB (%s)" % chosen[0], "%.1f GB/s" % chosen[1], chosen[1] >= 6, ">= 6 GB/s")
for slices, seconds in solves:
    print("%-56s %8.2f" % ("Reed-Solomon Solve, %s slices (s)" % slices, seconds))

# The recovery files, written in the split's own pass over the input, beside
# PAR2 clients over the pieces alone, and the joins that rebuild a piece.
print()
for line in open("skipped.txt").read().splitlines():
    print(line.lstrip("= "))
print()
heading("Recovery files (PAR2), %s MiB pieces, all cores" % piece)
for name, label in [("sundrix", "Sundrix_Console, no recovery (MD5 + SHA-256)"),
                    ("recovery1", "Sundrix_Console --recovery=1 (MD5 + SHA-256 too)"),
                    ("recovery4", "Sundrix_Console --recovery=4 (MD5 + SHA-256 too)"),
                    ("par2_create", "par2cmdline create -s<piece> -c1 -n1, the pieces"),
                    ("turbo_create1", "turbo create -s<piece> -c1 -n1 over the pieces"),
                    ("turbo_create4", "turbo create -s<piece> -c4 -n4 over the pieces"),
                    ("md5sum", "md5sum"),
                    ("join", "Sundrix_Join (verified)"),
                    ("join_rebuilt", "Sundrix_Join, piece %s deleted and rebuilt" % lost_piece),
                    ("turbo_repair", "turbo repair of that set, the piece deleted"),
                    ("par2_repair", "par2cmdline repair of that set, the same")]:
    if ran(name):
        table_row(label, name)
if ran("sundrix_2cores"):
    print()
    heading("The same on two cores (taskset -c %s)" % two_cores)
    for name, label in [("sundrix_2cores", "Sundrix_Console, no recovery"),
                        ("recovery1_2cores", "Sundrix_Console --recovery=1"),
                        ("recovery4_2cores", "Sundrix_Console --recovery=4"),
                        ("turbo_create1_2cores", "turbo create -s<piece> -c1 -n1 over the pieces"),
                        ("turbo_create4_2cores", "turbo create -s<piece> -c4 -n4 over the pieces"),
                        ("md5sum_2cores", "md5sum")]:
        if ran(name):
            table_row(label, name)
if ran("limited_split"):
    limit, limited_piece = open("limited.txt").read().split()
    print()
    heading("In a %d MiB memory cgroup, %s MiB pieces" % (int(limit) // 1048576, limited_piece))
    for name, label in [("limited_split", "Sundrix_Console, no recovery"),
                        ("limited_recovery2", "Sundrix_Console --recovery=2"),
                        ("limited_turbo", "turbo create -m<limit/4> -c2 -n2 over the pieces")]:
        if ran(name):
            table_row(label, name)
legend()

print("\n%-48s %10s  %-10s %s" % ("Goal", "measured", "target", ""))


def ratio_goals(rows):
    """Each (label, name, peer, limit) whose two commands ran: the ratio of
    their medians at most limit."""
    for label, name, peer, limit in rows:
        if ran(name) and ran(peer):
            ratio = result(name)["median"] / result(peer)["median"]
            goal(label, "%.2f" % ratio, ratio <= limit, "<= %.2f" % limit)


ratio_goals([("Split, 1 recovery file / md5sum", "recovery1", "md5sum", 1.4),
             ("Split, 4 recovery files / md5sum", "recovery4", "md5sum", 1.6),
             ("Split, 1 recovery file / par2cmdline create", "recovery1", "par2_create", 0.5)])
for suffix, cores in [("", ""), ("_2cores", ", 2 cores")]:
    ratio_goals([("Split, %d recovery file%s / turbo create%s" % (n, "s" if n > 1 else "", cores),
                  "recovery%d%s" % (n, suffix), "turbo_create%d%s" % (n, suffix), 1.0) for n in (1, 4)] +
                [("Split, %d recovery file%s / no recovery%s" % (n, "s" if n > 1 else "", cores),
                  "recovery%d%s" % (n, suffix), "sundrix" + suffix, 1.25) for n in (1, 4)])
ratio_goals([("Join with a piece rebuilt / turbo repair", "join_rebuilt", "turbo_repair", 1.0)])
for n in (1, 4):
    most = 64 + n * int(piece)
    goal("Peak memory, Sundrix_Console --recovery=%d" % n, "%.1f MiB" % peak_mib("recovery%d" % n),
         peak_mib("recovery%d" % n) <= most, "<= %d MiB" % most)
# The divider writes each output once and reads the input once within its
# memory, at most twice past it.
for name, label, most_reads in [("sundrix", "no recovery", 1), ("recovery1", "1 recovery file", 1),
                                ("recovery4", "4 recovery files", 1), ("limited_split", "no recovery, cgroup", 1),
                                ("limited_recovery2", "2 recovery files, cgroup", 2)]:
    if ran(name):
        r = result(name)
        goal("Split, %s: writes / outputs" % label, per_output(r, "written_bytes"),
             r["written_bytes"] <= 1.03 * r["output_bytes"], "<= 1.03")
        goal("Split, %s: reads / input" % label, "%.2f" % (r["read_bytes"] / size),
             r["read_bytes"] <= most_reads * size, "<= %d" % most_reads)
if ran("limited_turbo"):
    apart = result("limited_split")["median"] + result("limited_turbo")["median"]
    ratio = result("limited_recovery2")["median"] / apart
    goal("Split, 2 recovery files / (split + turbo), cgroup", "%.2f" % ratio, ratio <= 1.0, "<= 1.00")
for name, label in [("par2_create", "par2cmdline create"), ("turbo_create1", "turbo create -c1"),
                    ("turbo_create4", "turbo create -c4")]:
    if ran(name):
        print("%-44s %10.1f MiB" % ("Peak memory, " + label, peak_mib(name)))
for name in ("recovery1", "recovery4", "recovery1_2cores", "recovery4_2cores"):
    if os.path.exists("waits_%s.txt" % name):
        print("%-44s %s" % ("Waits, split with --recovery=%s%s" % (name[8], ", 2 cores" if "2cores" in name else ""),
                            open("waits_%s.txt" % name).read().strip()))

print("\n%-44s %10s  %s" % ("%s on XFS with reflink, one run" % xfs_size, "seconds", "used space added"))
if os.path.exists("xfs_missing.txt"):
    print(open("xfs_missing.txt").read().strip())
for line in open("xfs.txt").read().splitlines():
    label, seconds, mib = line.split("|")
    print("%-44s %10.2f  %5d MiB  %s" % (label, float(seconds), int(mib),
                                         "" if label.startswith("cp") else "(goal < 64 MiB: %s)" % ("met" if int(mib) < 64 else "not met")))
