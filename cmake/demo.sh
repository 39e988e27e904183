#!/usr/bin/env bash
# The demo: split a sample file with the native console program, show the
# sums file and how sha256sum -c and Sundrix_Join --verify name a damaged
# piece, rebuild the file from its pieces with Sundrix_Join (which verifies
# it against the checksum file and the sums file on the way), and compare
# the result with the sample. Then split it again with two recovery files,
# let Sundrix_Join rebuild a deleted piece from them, and par2 repair a
# deleted and a damaged piece in place.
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
echo "== The sums file: the SHA-256 of every piece, as sha256sum writes it"
cat sample/sample.sha256
echo
echo "== Finding a damaged piece without Sundrix: a byte of a copy of sample.iso_2 flipped, then sha256sum -c"
echo "   (on Windows: certutil -hashfile sample.iso_2 SHA256, or Get-FileHash sample.iso_2, compared with its line)"
mkdir damaged
cp sample/sample.iso_* sample/sample.sha256 damaged/
byte=$(od -An -tu1 -j1000 -N1 damaged/sample.iso_2)
printf "\\x$(printf %02x $(((byte + 1) % 256)))" | dd of=damaged/sample.iso_2 bs=1 seek=1000 conv=notrunc status=none
(cd damaged && sha256sum -c sample.sha256) || echo "   (sha256sum -c ends with 1: fetch again the piece marked FAILED)"

echo
echo "== Finding it with Sundrix: Sundrix_Join --verify damaged/sample.sha256 (the join script need not be there)"
"$bin/Sundrix_Join" --verify damaged/sample.sha256 || echo "   (Sundrix_Join ends with $?: copy again the piece it names)"

echo
echo
echo "== Sundrix_Join --verify sample/sample.bat (checks the pieces, writes nothing)"
"$bin/Sundrix_Join" --verify sample/sample.bat

echo
echo "== Sundrix_Join sample/sample.bat rebuilt (rebuilds and verifies)"
"$bin/Sundrix_Join" sample/sample.bat rebuilt

echo
cmp sample.iso rebuilt/sample.iso && echo "rebuilt/sample.iso is identical to sample.iso"

echo
echo "== Sundrix_Console --recovery=2 sample.iso 2 with-recovery: two PAR2 recovery files beside the pieces"
"$bin/Sundrix_Console" --recovery=2 sample.iso 2 with-recovery
echo
echo
ls -l with-recovery

echo
echo "== A copy without sample.iso_2: Sundrix_Join rebuilds the lost piece from the recovery files"
mkdir lost
cp with-recovery/sample.* lost/
rm lost/sample.iso_2
"$bin/Sundrix_Join" lost/sample.bat lost-rebuilt
cmp sample.iso lost-rebuilt/sample.iso && echo "lost-rebuilt/sample.iso is identical to sample.iso"

if command -v par2 > /dev/null; then
  echo
  echo "== Without Sundrix: sample.iso_1 deleted and a byte of sample.iso_3 flipped; par2 repair rebuilds both in place"
  echo "   (on Windows: open sample.par2 in MultiPar)"
  rm with-recovery/sample.iso_1
  printf 'X' | dd of=with-recovery/sample.iso_3 bs=1 seek=100 conv=notrunc status=none
  (cd with-recovery && par2 repair -q sample.par2)
  cat with-recovery/sample.iso_1 with-recovery/sample.iso_2 with-recovery/sample.iso_3 | cmp - sample.iso &&
    echo "the repaired pieces join to sample.iso"
else
  echo "(par2 is not installed: apt-get install par2 to see the repair)"
fi
