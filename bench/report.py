#!/usr/bin/env python3
"""The tables at the end of make bench, from what bench/run.sh left in the
current folder: NAME.json per command (bench/rounds.py), peak_NAME.txt and
waits_NAME.txt, Google Benchmark's hash.json (MD5, SHA-256, CRC-32) and galois16.json, openssl_speed_md5.txt and openssl_speed_sha256.txt, xfs.txt
(or xfs_missing.txt) and big.bin for its size.

    report.py OPENSSL_BLOCK SIZE XFS_SIZE PIECE_MIB
"""
import json
import os
import sys

block, size_text, xfs_size, piece = sys.argv[1:5]


def result(name):
    return json.load(open(name + ".json"))["results"][0]
rows = [("sundrix", "Sundrix_Console big.bin %s (MD5 + SHA-256, flushed)" % piece),
        ("no_checksum", "Sundrix split, no checksum (flushed)"),
        ("join", "Sundrix_Join (MD5 + SHA-256 per piece, flushed)"),
        ("join_plain", "Sundrix_Join, no checksum or sums file (flushed)"),
        ("verify", "Sundrix_Join --verify (MD5 + SHA-256)"),
        ("join_rebuilt", "Sundrix_Join, a middle piece rebuilt (flushed)"),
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
print("%-52s %10s %6s %6s %8s %6s" % ("Command", "median s", "min", "max", "user s", "sys s"))
for name, label in rows:
    r = result(name)
    print("%-52s %10.2f %6.2f %6.2f %8.2f %6.2f" % (label, r["median"], r["min"], r["max"], r["user"], r["system"]))
print("(user and sys: CPU seconds, mean of the runs)")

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
          ("Join with a piece rebuilt / join with every piece", median["join_rebuilt"] / median["join"], 1.5)]
print("\n%-48s %10s  %-10s %s" % ("Goal", "measured", "target", ""))
for label, ratio, limit in ratios:
    goal(label, "%.2f" % ratio, ratio <= limit, "<= %.2f" % limit if limit != float("inf") else "(shown)")
for name, label in [("console", "Sundrix_Console"), ("no_checksum", "split without checksum"),
                    ("join", "Sundrix_Join"), ("verify", "Sundrix_Join --verify (MD5 + SHA-256)")]:
    peak_mib = int(open("peak_%s.txt" % name).read()) / 1024
    goal("Peak memory, " + label, "%.1f MiB" % peak_mib, peak_mib < 16, "< 16 MiB")
peak_mib = int(open("peak_join_rebuilt.txt").read()) / 1024
goal("Peak memory, Sundrix_Join rebuilding a piece", "%.1f MiB" % peak_mib, peak_mib < 64, "< 64 MiB")

print("\n%-44s %s" % ("Time the copy's threads waited", "(sundrix_engine_run, one run each)"))
for name, label in [("split", "split with MD5 and SHA-256"), ("join", "join with MD5 and SHA-256"),
                    ("verify", "--verify with MD5 and SHA-256"),
                    ("join_rebuilt", "join, a piece rebuilt (copy stage)")]:
    print("%-44s %s" % (label, open("waits_%s.txt" % name).read().strip()))

# Google Benchmark's MB/s by row name ("PortableMd5UpdateBoth/64/0/min_time:2.000": "PortableMd5UpdateBoth/64/0").
speed = {b["name"].split("/min_time")[0]: b["MB"] for b in json.load(open("hash.json"))["benchmarks"]}
size = os.path.getsize("big.bin")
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

# The recovery files, written in the split's own pass over the input.
print("\n%-52s %10s %6s %6s %8s %6s" % ("Recovery files (PAR2), %s MiB pieces" % piece, "median s", "min", "max",
                                       "user s", "sys s"))
for name, label in [("recovery1", "Sundrix_Console --recovery=1 (MD5 + SHA-256 too)"),
                    ("recovery4", "Sundrix_Console --recovery=4 (MD5 + SHA-256 too)"),
                    ("par2_create", "par2 create -s<piece> -c1 -n1 over the pieces"),
                    ("md5sum", "md5sum")]:
    r = result(name)
    print("%-52s %10.2f %6.2f %6.2f %8.2f %6.2f" % (label, r["median"], r["min"], r["max"], r["user"], r["system"]))
recovery_median = {name: result(name)["median"] for name in ("recovery1", "recovery4", "par2_create")}
for label, ratio, limit in [
        ("Split, 1 recovery file / md5sum", recovery_median["recovery1"] / median["md5sum"], 1.4),
        ("Split, 4 recovery files / md5sum", recovery_median["recovery4"] / median["md5sum"], 1.6),
        ("Split, 1 recovery file / par2 create", recovery_median["recovery1"] / recovery_median["par2_create"], 0.5)]:
    goal(label, "%.2f" % ratio, ratio <= limit, "<= %.2f" % limit)
for name, label in [("recovery1", "Sundrix_Console --recovery=1"), ("recovery4", "Sundrix_Console --recovery=4")]:
    peak_mib = int(open("peak_%s.txt" % name).read()) / 1024
    goal("Peak memory, " + label, "%.1f MiB" % peak_mib, peak_mib <= 64, "<= 64 MiB")
print("%-44s %10.1f MiB" % ("Peak memory, par2 create", int(open("peak_par2_create.txt").read()) / 1024))
for name in ("recovery1", "recovery4"):
    print("%-44s %s" % ("Waits, split with --%s=%s" % (name[:-1], name[-1]), open("waits_%s.txt" % name).read().strip()))

print("\n%-44s %10s  %s" % ("%s on XFS with reflink, one run" % xfs_size, "seconds", "used space added"))
if os.path.exists("xfs_missing.txt"):
    print(open("xfs_missing.txt").read().strip())
for line in open("xfs.txt").read().splitlines():
    label, seconds, mib = line.split("|")
    print("%-44s %10.2f  %5d MiB  %s" % (label, float(seconds), int(mib),
                                         "" if label.startswith("cp") else "(goal < 64 MiB: %s)" % ("met" if int(mib) < 64 else "not met")))
