#!/usr/bin/env bash
# The demo: split a sample file with the native console program, rebuild it
# from its pieces with Sundrix_Join (which verifies it against the checksum
# file on the way), and compare the result with the sample.
set -euo pipefail
bin=$(realpath "$1")
work=$(mktemp -d /tmp/sundrix-demo.XXXXXX)
cd "$work"

echo "== A 5 MiB sample file: $work/sample.iso"
head -c $((5 * 1048576 + 12345)) /dev/urandom > sample.iso

echo "== Sundrix_Console sample.iso 2"
"$bin/Sundrix_Console" sample.iso 2
echo
echo
echo "== What was written, in $work/sample:"
ls -l sample

echo
echo "== The join script (run it on Windows in that folder to rebuild sample.iso):"
cat sample/sample.bat

echo
echo "== Sundrix_Join --verify sample/sample.bat (checks the pieces, writes nothing)"
"$bin/Sundrix_Join" --verify sample/sample.bat

echo
echo "== Sundrix_Join sample/sample.bat rebuilt (rebuilds and verifies)"
"$bin/Sundrix_Join" sample/sample.bat rebuilt

echo
cmp sample.iso rebuilt/sample.iso && echo "rebuilt/sample.iso is identical to sample.iso"
