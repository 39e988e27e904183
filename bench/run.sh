#!/usr/bin/env bash
# make bench: on one page-cached file of random bytes (2 GiB, BENCH_SIZE
# sets another size for head -c, e.g. 512M), times side by side:
#   the divider: Sundrix_Console splitting it into 100 MiB pieces with its
#     MD5 and the SHA-256 of each piece, and the same split without a
#     checksum (sundrix_engine_run);
#   the joiner: Sundrix_Join rebuilding it from those pieces with both
#     digests (the MD5 and each piece's SHA-256), without a checksum or sums
#     file, and --verify alone (both digests);
#   the peers: openssl dgst -md5, md5sum, sha256sum, GNU split -b 100M alone and
#     followed by md5sum, cat of the pieces into one file, and cp.
# Each time is the median of several hyperfine runs; before each run the
# previous outputs are removed and the disk is synced, so one run's writes
# do not slow the next. Then the peak memory of every program
# (/usr/bin/time -v), how long the copy's threads waited for each other
# (sundrix_engine_run), the MD5 and SHA-256 speed of the hash layer (Google
# Benchmark) next to openssl speed, and, as root, splits and joins of a 1.5 GiB file on
# a loop-mounted XFS file system with reflink: time and used space. Ends
# with one table, each goal with its ratio and whether it is met.
# The file is made afresh in a new scratch folder, removed at the end.
# Usage: bench/run.sh [BUILD]     BENCH_RUNS=n sets the runs per command (5),
# BENCH_SIZE, BENCH_XFS_SIZE and BENCH_PIECE_MB the sizes (2G, 1536M, 100).
set -euo pipefail
bin=$(realpath "${1:-build}")/native/bin
runs=${BENCH_RUNS:-5}
size=${BENCH_SIZE:-2G}
xfs_size=${BENCH_XFS_SIZE:-1536M}  # the input of the XFS rows
piece=${BENCH_PIECE_MB:-100}  # MiB
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sundrix-bench.XXXXXX")
cleanup() {
  if mountpoint -q "$scratch/xfs" 2>/dev/null; then umount "$scratch/xfs"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"

echo "== $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); working in $scratch"
echo "== Writing big.bin ($size of random bytes), syncing it and reading it once into the page cache"
head -c "$size" /dev/urandom > big.bin
sync
cat big.bin > /dev/null

echo "== Pieces to join: Sundrix_Console big.bin $piece pieces; a copy of them without the checksum and sums files in plain"
"$bin/Sundrix_Console" big.bin $piece pieces > /dev/null
mkdir plain
ln pieces/big.bin_* pieces/big.bat plain/
piece_list=$(cd pieces && ls big.bin_* | sort -t_ -k2n | sed 's|^|pieces/|' | tr '\n' ' ')

# measure NAME OUTPUTS COMMAND: times COMMAND into NAME.json; OUTPUTS (what
# it writes) are removed before each run and after the last.
measure() {
  echo; echo "== $1: $3"
  hyperfine --style basic --runs "$runs" --warmup 1 --prepare "rm -rf $2; sync" --cleanup "rm -rf $2; sync" \
    --export-json "$1.json" --command-name "$1" "$3"
}
measure sundrix sundrix "'$bin/Sundrix_Console' big.bin $piece sundrix"
measure no_checksum no_checksum "'$bin/sundrix_engine_run' divide big.bin $piece no_checksum --no-checksum 2>/dev/null"
measure join joined "'$bin/Sundrix_Join' pieces/big.bat joined"
measure join_plain joined "'$bin/Sundrix_Join' plain/big.bat joined"
measure verify "" "'$bin/Sundrix_Join' --verify pieces/big.bat"
measure openssl_md5 "" "openssl dgst -md5 big.bin"
measure md5sum "" "md5sum big.bin"
measure sha256sum "" "sha256sum big.bin"
measure split split "mkdir split && split -b ${piece}M big.bin split/big.bin_"
measure split_md5sum split "mkdir split && split -b ${piece}M big.bin split/big.bin_ && md5sum big.bin"
measure cat cat.bin "cat $piece_list > cat.bin"
measure cp copy.bin "cp big.bin copy.bin"

echo; echo "== Peak memory (/usr/bin/time -v) and the copy's waits (sundrix_engine_run)"
# peak NAME OUTPUTS COMMAND...: the largest resident set of COMMAND, in KiB.
peak() {
  local name=$1 outputs=$2
  shift 2
  sync
  /usr/bin/time -v "$@" > /dev/null 2> time.txt
  sed -n 's/^\tMaximum resident set size (kbytes): //p' time.txt > "peak_$name.txt"
  rm -rf $outputs
}
peak console memory "$bin/Sundrix_Console" big.bin $piece memory
peak join joined "$bin/Sundrix_Join" pieces/big.bat joined
peak verify "" "$bin/Sundrix_Join" --verify pieces/big.bat
peak no_checksum memory "$bin/sundrix_engine_run" divide big.bin $piece memory --no-checksum
# waits NAME ARGS...: the line sundrix_engine_run prints on standard error.
waits() {
  local name=$1
  shift
  sync
  "$bin/sundrix_engine_run" "$@" 2>&1 >/dev/null | sed -n 's/^waited: //p' > "waits_$name.txt"
  rm -rf waits_out
}
waits split divide big.bin $piece waits_out
waits join join pieces/big.bat waits_out
waits verify verify pieces/big.bat
cat waits_*.txt

echo; echo "== MD5 and SHA-256 of the hash layer (PlatformHash_Factory, 1 MiB updates)"
"$bin/sundrix_hash_benchmark" --benchmark_out=hash.json --benchmark_out_format=json
block=1048576
openssl speed -help 2>&1 | grep -q -- '-bytes' || block=16384  # the largest standard block
for digest in md5 sha256; do
  echo; echo "== openssl speed -evp $digest ($block-byte blocks)"
  speed_args=(-mr -evp $digest -seconds 3)
  ((block == 1048576)) && speed_args+=(-bytes "$block")
  openssl speed "${speed_args[@]}" 2>/dev/null | sed -n 's/^+F:.*:\([0-9.]*\)$/\1/p' > openssl_speed_$digest.txt
  cat openssl_speed_$digest.txt
done

# Extent sharing: a 1.5 GiB input on XFS with reflink; each run once, its
# time and what it added to the used space (after a sync).
echo; echo "== Extent sharing: $xfs_size on a loop-mounted XFS file system with reflink"
: > xfs.txt
xfs_row() {
  local label=$1 outputs=$2
  shift 2
  rm -rf $outputs
  sync
  local before start end after
  before=$(df -B1 --output=used . | tail -1)
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  sync
  after=$(df -B1 --output=used . | tail -1)
  echo "$label|$(awk "BEGIN { print $end - $start }")|$(( (after - before) / 1048576 ))" | tee -a ../xfs.txt
}
if [[ $(id -u) == 0 ]] && command -v mkfs.xfs > /dev/null && truncate -s 4G xfs.img &&
  mkfs.xfs -q -m reflink=1 -f xfs.img && mkdir xfs && mount -o loop xfs.img xfs; then
  (
    cd xfs
    head -c "$xfs_size" /dev/urandom > in.bin
    sync
    xfs_row "split with MD5 and SHA-256 (Sundrix_Console)" "split_md5" "$bin/Sundrix_Console" in.bin $piece split_md5
    xfs_row "split without checksum" "split_plain" "$bin/sundrix_engine_run" divide in.bin $piece split_plain --no-checksum
    xfs_row "join with verification" "joined" "$bin/Sundrix_Join" split_md5/in.bat joined
    xfs_row "join without checksum file" "joined" "$bin/Sundrix_Join" split_plain/in.bat joined
    xfs_row "cp --reflink=never (a real copy)" "copy.bin" cp --reflink=never in.bin copy.bin
  )
else
  echo "XFS with reflink not available here (needs root, mkfs.xfs and a loop device): no extent-sharing rows" | tee xfs_missing.txt
fi

python3 - "$block" "$size" "$xfs_size" "$piece" <<'EOF'
import json, os, sys
def result(name):
    return json.load(open(name + ".json"))["results"][0]
rows = [("sundrix", "Sundrix_Console big.bin %s (MD5 + SHA-256)" % sys.argv[4]),
        ("no_checksum", "Sundrix split, no checksum"),
        ("join", "Sundrix_Join (MD5 + SHA-256 per piece)"),
        ("join_plain", "Sundrix_Join, no checksum or sums file"),
        ("verify", "Sundrix_Join --verify (MD5 + SHA-256)"),
        ("openssl_md5", "openssl dgst -md5"),
        ("md5sum", "md5sum"),
        ("sha256sum", "sha256sum"),
        ("split", "split -b %sM" % sys.argv[4]),
        ("split_md5sum", "split -b %sM, then md5sum" % sys.argv[4]),
        ("cat", "cat of the pieces into one file"),
        ("cp", "cp")]
median = {name: result(name)["median"] for name, _ in rows}
print("\n=== Results: %s page-cached input, %s MiB pieces, %d runs each; load average now %s\n"
      % (sys.argv[2], sys.argv[4], len(result("sundrix")["times"]), " ".join(open("/proc/loadavg").read().split(" ")[:3])))
print("%-44s %10s %6s %6s %8s %6s" % ("Command", "median s", "min", "max", "user s", "sys s"))
for name, label in rows:
    r = result(name)
    print("%-44s %10.2f %6.2f %6.2f %8.2f %6.2f" % (label, r["median"], r["min"], r["max"], r["user"], r["system"]))
print("(user and sys: CPU seconds, mean of the runs)")

def goal(label, measured, met, target):
    print("%-44s %10s  %-10s %s" % (label, measured, target, "met" if met else "not met"))
ratios = [("Split with MD5 and SHA-256 / md5sum", median["sundrix"] / median["md5sum"], 1.05),
          ("Split with MD5 and SHA-256 / sha256sum", median["sundrix"] / median["sha256sum"], float("inf")),
          ("Split with MD5 and SHA-256 / (split + md5sum)", median["sundrix"] / median["split_md5sum"], 0.75),
          ("Join with MD5 and SHA-256 / md5sum", median["join"] / median["md5sum"], 1.15),
          ("Join with MD5 and SHA-256 / sha256sum", median["join"] / median["sha256sum"], float("inf")),
          ("Join --verify, MD5 and SHA-256 / md5sum", median["verify"] / median["md5sum"], 1.0),
          ("Join --verify, MD5 and SHA-256 / sha256sum", median["verify"] / median["sha256sum"], float("inf")),
          ("Split without checksum / split -b %sM" % sys.argv[4], median["no_checksum"] / median["split"], 1.0),
          ("Join without checksum or sums file / cat", median["join_plain"] / median["cat"], 1.0)]
print("\n%-44s %10s  %-10s %s" % ("Goal", "measured", "target", ""))
for label, ratio, limit in ratios:
    goal(label, "%.2f" % ratio, ratio <= limit, "<= %.2f" % limit if limit != float("inf") else "(shown)")
for name, label in [("console", "Sundrix_Console"), ("no_checksum", "split without checksum"),
                    ("join", "Sundrix_Join"), ("verify", "Sundrix_Join --verify")]:
    peak_mib = int(open("peak_%s.txt" % name).read()) / 1024
    goal("Peak memory, " + label, "%.1f MiB" % peak_mib, peak_mib < 16, "< 16 MiB")

print("\n%-44s %s" % ("Time the copy's threads waited", "(sundrix_engine_run, one run each)"))
for name, label in [("split", "split with MD5 and SHA-256"), ("join", "join with MD5 and SHA-256"),
                    ("verify", "--verify with MD5 and SHA-256")]:
    print("%-44s %s" % (label, open("waits_%s.txt" % name).read().strip()))

benchmarks = json.load(open("hash.json"))["benchmarks"]
size = os.path.getsize("big.bin")
for index, (digest, shown) in enumerate([("md5", "MD5"), ("sha256", "SHA-256")]):
    openssl = float(open("openssl_speed_%s.txt" % digest).read()) / 1e6
    print("\n%-44s %10s  %s" % (shown + " speed", "MB/s", "the input takes"))
    for label, speed in [("hash layer, 1 MiB updates (Google Benchmark)", benchmarks[index]["MB"]),
                         ("openssl speed -evp %s, %s-byte blocks" % (digest, sys.argv[1]), openssl)]:
        print("%-44s %10.0f  %.2f s" % (label, speed, size / 1e6 / speed))

print("\n%-44s %10s  %s" % ("%s on XFS with reflink, one run" % sys.argv[3], "seconds", "used space added"))
if os.path.exists("xfs_missing.txt"):
    print(open("xfs_missing.txt").read().strip())
for line in open("xfs.txt").read().splitlines():
    label, seconds, mib = line.split("|")
    print("%-44s %10.2f  %5d MiB  %s" % (label, float(seconds), int(mib),
                                         "" if label.startswith("cp") else "(goal < 64 MiB: %s)" % ("met" if int(mib) < 64 else "not met")))
EOF
