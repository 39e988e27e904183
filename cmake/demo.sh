#!/usr/bin/env bash
# The demo: split a sample file with the native console program, rebuild it
# from its pieces as the join script would, and show that its MD5 matches
# the checksum file.
set -euo pipefail
console=$(realpath "$1")/Sundrix_Console
work=$(mktemp -d /tmp/sundrix-demo.XXXXXX)
cd "$work"

echo "== A 5 MiB sample file: $work/sample.iso"
head -c $((5 * 1048576 + 12345)) /dev/urandom > sample.iso

echo "== Sundrix_Console sample.iso 2"
"$console" sample.iso 2
echo
echo
echo "== What was written, in $work/sample:"
ls -l sample

echo
echo "== The join script (run it on Windows in that folder to rebuild sample.iso):"
cat sample/sample.bat

echo
echo "== Rebuilt from the pieces in order (what copy /b does):"
cat sample/sample.iso_1 sample/sample.iso_2 sample/sample.iso_3 > rebuilt.iso
cmp sample.iso rebuilt.iso && echo "rebuilt.iso is identical to sample.iso"
echo "checksum file: $(cat sample/sample.md5)"
echo "md5sum:        $(md5sum < rebuilt.iso | cut -d' ' -f1)"
[ "$(cat sample/sample.md5)" = "$(md5sum < rebuilt.iso | cut -d' ' -f1)" ] && echo "The MD5 matches."
