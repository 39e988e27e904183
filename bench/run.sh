#!/usr/bin/env bash
# make bench: on one page-cached 2 GiB file of random bytes, times the native
# Sundrix_Console splitting it into 100 MiB pieces (with its MD5), the same
# split without a checksum, Sundrix_Join rebuilding the file from such pieces
# (with its MD5 check) and verifying them, openssl dgst -md5, md5sum, GNU
# split -b 100M alone and followed by md5sum, and cp. Each time is the median of several
# hyperfine runs; before each run the previous outputs are removed and the
# disk is synced, so one run's writes do not slow the next. Then the peak
# memory of Sundrix_Console (/usr/bin/time -v), and the MD5 speed of the hash
# layer (Google Benchmark) next to openssl speed. Ends with one table.
# The file is made afresh in a new scratch folder, removed at the end.
# Usage: bench/run.sh [BUILD]     BENCH_RUNS=n sets the runs per command (5);
# BENCH_SIZE (2G, as head -c takes it) and BENCH_PIECE_MB (100) make a quick
# trial of the script itself possible.
set -euo pipefail
bin=$(realpath "${1:-build}")/native/bin
runs=${BENCH_RUNS:-5}
size=${BENCH_SIZE:-2G}
piece_mb=${BENCH_PIECE_MB:-100}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sundrix-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

echo "== $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); working in $scratch"
echo "== Writing big.bin ($size of random bytes), syncing it and reading it once into the page cache"
head -c "$size" /dev/urandom > big.bin
sync
cat big.bin > /dev/null

# measure NAME OUTPUTS COMMAND: times COMMAND into NAME.json; OUTPUTS (what
# it writes) are removed before each run and after the last.
measure() {
  echo; echo "== $1: $3"
  hyperfine --style basic --runs "$runs" --warmup 1 --prepare "rm -rf $2; sync" --cleanup "rm -rf $2; sync" \
    --export-json "$1.json" --command-name "$1" "$3"
}
measure sundrix sundrix "'$bin/Sundrix_Console' big.bin $piece_mb sundrix"
measure no_checksum no_checksum "'$bin/sundrix_divide_without_checksum' big.bin $piece_mb no_checksum"
echo; echo "== The pieces the join rows read: Sundrix_Console big.bin $piece_mb pieces"
"$bin/Sundrix_Console" big.bin "$piece_mb" pieces > /dev/null
sync
measure join joined "'$bin/Sundrix_Join' pieces/big.bat joined"
measure join_verify "" "'$bin/Sundrix_Join' --verify pieces/big.bat"
rm -rf pieces
measure openssl_md5 "" "openssl dgst -md5 big.bin"
measure md5sum "" "md5sum big.bin"
measure split split "mkdir split && split -b ${piece_mb}M big.bin split/big.bin_"
measure split_md5sum split "mkdir split && split -b ${piece_mb}M big.bin split/big.bin_ && md5sum big.bin"
measure cp copy.bin "cp big.bin copy.bin"

echo; echo "== Peak memory: /usr/bin/time -v Sundrix_Console big.bin $piece_mb memory"
sync
/usr/bin/time -v "$bin/Sundrix_Console" big.bin "$piece_mb" memory > /dev/null 2> time.txt
sed -n 's/^\tMaximum resident set size (kbytes): //p' time.txt > peak_kib.txt
rm -rf memory

echo; echo "== MD5 of the hash layer (PlatformHash_Factory, 1 MiB updates)"
"$bin/sundrix_hash_benchmark" --benchmark_out=hash.json --benchmark_out_format=json
block=1048576
openssl speed -help 2>&1 | grep -q -- '-bytes' || block=16384  # the largest standard block
echo; echo "== openssl speed -evp md5 ($block-byte blocks)"
speed_args=(-mr -evp md5 -seconds 3)
((block == 1048576)) && speed_args+=(-bytes "$block")
openssl speed "${speed_args[@]}" 2>/dev/null | sed -n 's/^+F:.*:\([0-9.]*\)$/\1/p' > openssl_speed.txt
cat openssl_speed.txt

python3 - "$block" "$size" "$piece_mb" <<'EOF'
import json, sys
def result(name):
    return json.load(open(name + ".json"))["results"][0]
size, piece_mb = sys.argv[2], sys.argv[3]
rows = [("sundrix", "Sundrix_Console big.bin %s (with MD5)" % piece_mb),
        ("no_checksum", "Sundrix, no checksum (Divide(..., false))"),
        ("join", "Sundrix_Join pieces/big.bat (with MD5 check)"),
        ("join_verify", "Sundrix_Join --verify pieces/big.bat"),
        ("openssl_md5", "openssl dgst -md5"),
        ("md5sum", "md5sum"),
        ("split", "split -b %sM" % piece_mb),
        ("split_md5sum", "split -b %sM, then md5sum" % piece_mb),
        ("cp", "cp")]
median = {name: result(name)["median"] for name, _ in rows}
print("\n=== Results: %s page-cached input, %s MiB pieces, %d runs each; load average now %s\n"
      % (size, piece_mb, len(result("sundrix")["times"]), open("/proc/loadavg").read().split(" ")[0]))
print("%-44s %10s %6s %6s %8s %6s" % ("Command", "median s", "min", "max", "user s", "sys s"))
for name, label in rows:
    r = result(name)
    print("%-44s %10.2f %6.2f %6.2f %8.2f %6.2f" % (label, r["median"], r["min"], r["max"], r["user"], r["system"]))
print("(user and sys: CPU seconds, mean of the runs)")

def goal(label, measured, met, target):
    print("%-44s %10s  %-10s %s" % (label, measured, target, "met" if met else "not met"))
ratios = [("Sundrix / md5sum", median["sundrix"] / median["md5sum"], 0.95),
          ("Sundrix / (split + md5sum)", median["sundrix"] / median["split_md5sum"], 0.75),
          ("no checksum / split", median["no_checksum"] / median["split"], 1.0),
          ("Sundrix_Join / md5sum", median["join"] / median["md5sum"], 1.0),
          ("Sundrix_Join --verify / md5sum", median["join_verify"] / median["md5sum"], 1.02)]
print("\n%-44s %10s  %-10s %s" % ("Goal", "measured", "target", ""))
for label, ratio, limit in ratios:
    goal(label, "%.2f" % ratio, ratio <= limit, "<= %.2f" % limit)
peak_mib = int(open("peak_kib.txt").read()) / 1024
goal("Peak memory of Sundrix_Console", "%.1f MiB" % peak_mib, peak_mib < 16, "< 16 MiB")

bench = json.load(open("hash.json"))["benchmarks"][0]
openssl = float(open("openssl_speed.txt").read()) / 1e6
print("\n%-44s %10s  %s" % ("MD5 speed", "MB/s", "2 GiB takes"))
for label, speed in [("hash layer, 1 MiB updates (Google Benchmark)", bench["MB"]),
                     ("openssl speed -evp md5, %s-byte blocks" % sys.argv[1], openssl)]:
    print("%-44s %10.0f  %.2f s" % (label, speed, 2**31 / 1e6 / speed))
EOF
