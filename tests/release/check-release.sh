#!/usr/bin/env bash
# The release check: packs the release from the native and the Windows build
# under BUILD, and again from a second build of a copy of the sources in
# another folder (its path of another length), and compares the bytes; then
# checks the Debian package
# (fields, files, owners and modes, lintian, manual pages, installing it with
# dpkg, its programs at work) and the Windows zip (its files, CR LF texts,
# imported DLLs, link time stamps, version, its programs under Wine).
# Needs Wine set up first:  source tests/wine-env.sh BUILD  (as tests/run.sh does).
set -euo pipefail
export LANG=en_US.UTF-8 LC_ALL= TZ=UTC
build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
dist=$here/../../packaging/dist.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# check DESCRIPTION COMMAND...: runs the command, its output shown only on failure.
check() {
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then ok "$what"; else fail "$what"; sed 's/^/    /' "$work/out"; fi
}
same() { [ "$1" = "$2" ] || { printf 'expected:\n%s\ngot:\n%s\n' "$2" "$1"; return 1; }; }

source "$build/native/packaging/release.env"  # version, programs (native)
native_programs=$programs
windows_programs=$(source "$build/windows/packaging/release.env" && echo "$programs")
deb=sundrix_${version}_amd64.deb
zip=Sundrix-${version}-windows-x64.zip
has() { [[ " $1 " == *" $2 "* ]]; }
# Sundrix_Join is packaged and checked wherever it is built.
join_is_packaged() {  # BUILT_PROGRAM PACKAGED_PROGRAMS
  if has "$2" Sundrix_Join; then
    return
  elif [ -e "$build/$1" ]; then
    fail "$1 is built, but the release does not hold it"
  else
    echo "note: $1 is not built here: the release does not hold it, and it is not checked"
  fi
}
join_is_packaged native/bin/Sundrix_Join "$native_programs"
join_is_packaged windows/bin/Sundrix_Join.exe "$windows_programs"

# Reproducible: a copy of the sources in another folder, built in another
# build folder, packs to the same bytes, so no path of either leaks into the
# release. The copy holds what the first build was built from (the files git
# tracks or would add, as they are now) and builds, without tests and
# without a compiler cache (which could hand back the first build's
# objects), only the packaged programs.
bash "$dist" "$build" "$work/one"
check "make dist leaves exactly $deb and $zip" same "$(ls "$work/one")" "$(printf '%s\n' "$deb" "$zip" | sort)"
sources=$(cd "$here/../.." && pwd)
copy=$work/a-second-copy-of-the-sources
[ ${#copy} != ${#sources} ] || copy=$copy-x
mkdir -p "$copy"
if git -C "$sources" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$sources" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$copy"
else
  (cd "$sources" && tar --exclude="./$(basename "$build")" -cf - .) | tar -xf - -C "$copy"
fi
second=$work/second-build
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/native/CMakeCache.txt")
build_copy() {  # FOLDER PROGRAMS [CMAKE OPTIONS...]
  local folder=$1 programs=$2
  shift 2
  SOURCE_DATE_EPOCH=$source_date_epoch CCACHE_DISABLE=1 cmake -S "$copy" -B "$second/$folder" \
    -DCMAKE_BUILD_TYPE="$build_type" -DSUNDRIX_TESTS=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= "$@" >"$work/build-$folder.log" 2>&1 &&
    CCACHE_DISABLE=1 cmake --build "$second/$folder" -j "$(nproc)" --target $programs >>"$work/build-$folder.log" 2>&1 ||
    { tail -n 30 "$work/build-$folder.log"; return 1; }
}
echo "Building the packaged programs again from a copy of the sources in $copy"
build_copy native "$native_programs"
build_copy windows "$windows_programs" -DCMAKE_TOOLCHAIN_FILE="$copy/cmake/mingw-w64-x86_64.cmake"
bash "$dist" "$second" "$work/two"
# identical ONE TWO SUMS: cmp, and on a difference the files whose sums (as
# the command SUMS lists them) differ.
identical() {
  cmp "$1" "$2" || { echo "the files that differ:"; diff <($3 "$1") <($3 "$2"); return 1; }
}
deb_sums() { dpkg-deb -I "$1" md5sums; }
zip_sums() { unzip -v "$1" | awk 'length($7) == 8 && $7 ~ /^[0-9a-f]+$/ {print $7, $8}'; }
check "another copy of the sources, built in another folder, packs to identical bytes" \
  identical "$work/one/$deb" "$work/two/$deb" deb_sums
check "another copy of the sources, built in another folder, packs to an identical zip" \
  identical "$work/one/$zip" "$work/two/$zip" zip_sums
deb=$work/one/$deb
zip=$work/one/$zip

# --- The Debian package ---------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "package name, version, architecture, section, priority" same \
  "$(field Package) $(field Version) $(field Architecture) $(field Section) $(field Priority)" \
  "sundrix $version amd64 utils optional"
check "maintainer and description are given" test -n "$(field Maintainer)" -a -n "$(field Description)"
depends_on() { [[ ", $(field Depends)," == *", $1 (>= "* ]]; }
check "Depends names libc6, libssl3 and libstdc++6 with the versions the binaries need" \
  eval 'depends_on libc6 && depends_on libssl3 && depends_on "libstdc++6"'

expected_files=$(
  for program in $native_programs; do
    echo "-rwxr-xr-x root/root ./usr/bin/$program"
    echo "-rw-r--r-- root/root ./usr/share/man/man1/$program.1.gz"
  done
  for file in README.md changelog.gz copyright; do
    echo "-rw-r--r-- root/root ./usr/share/doc/sundrix/$file"
  done
)
check "files, owners and modes" same "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort)" \
  "$(sort <<<"$expected_files")"
check "folders are root's, mode 0755" same "$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ {print $1, $2}' | sort -u)" \
  "drwxr-xr-x root/root"
check "every file is dated by the last commit" same \
  "$(dpkg-deb -c "$deb" | awk '{print $4, $5}' | sort -u)" "$(date -u -d "@$source_date_epoch" '+%F %H:%M')"

check "lintian finds no error and no warning" lintian --fail-on error,warning --display-info "$deb"
grep -v 'running with root privileges' "$work/out" | sed 's/^/    lintian: /' || true

# Installed with dpkg into a private root and database, which knows only the
# packages Depends names, as this system has them.
admin=$work/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$work/installed"
touch "$admin/available"
for package in $(field Depends | sed 's/([^)]*)//g; s/[,|]/ /g'); do
  dpkg-query -s "$package" >>"$admin/status"
  echo >>"$admin/status"
done
check "dpkg installs it with its dependencies met" \
  dpkg --admindir="$admin" --instdir="$work/installed" -i "$deb"
root=$work/installed

for program in $native_programs; do
  page=$root/usr/share/man/man1/$program.1.gz
  MANWIDTH=80 MANPATH=$root/usr/share/man man --warnings -E UTF-8 "$program" >"$work/man" 2>"$work/man-warnings" || true
  check "man $program renders without warnings" same "$(cat "$work/man-warnings")" ""
  check "man $program has every section" same \
    "$(grep -E '^(NAME|SYNOPSIS|DESCRIPTION|EXIT STATUS|FILES|EXAMPLES|SEE ALSO)$' "$work/man")" \
    "$(printf '%s\n' NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' FILES EXAMPLES 'SEE ALSO')"
  check "man finds $program's page by name" same "$(MANPATH=$root/usr/share/man man -w "$program")" "$page"
done

# Splits a sample of 2.5 MiB whose name has a blank, a % and an accent with
# DIVIDER in the new folder FOLDER, checks the pieces, the MD5 and the sums
# file, and
# when JOINER is given, verifies the pieces and rebuilds the sample with it.
round_trip() (
  local divider=$1 joiner=$2 folder=$work/$3 name='données 100%'
  mkdir -p "$folder" && cd "$folder" || return 1
  head -c $((5 * 524288)) /dev/urandom >"$name.bin"
  $divider "$name.bin" 1 >divider.out || { echo "divider failed: $?"; cat divider.out; return 1; }
  same "$(ls "$name")" "$(printf '%s\n' "$name.bat" "$name.bin_"{1,2,3} "$name.md5" "$name.sha256")" || return 1
  same "$(cat "$name/$name.md5")" "$(md5sum <"$name.bin" | cut -c1-32)" || return 1
  (cd "$name" && sha256sum -c --strict --quiet "$name.sha256") || return 1
  if [ -n "$joiner" ]; then
    $joiner --verify "$name/$name.bat" >verify.out || { echo "--verify failed: $?"; cat verify.out; return 1; }
    $joiner "$name/$name.bat" rebuilt >join.out || { echo "join failed: $?"; cat join.out; return 1; }
    cmp "$name.bin" "rebuilt/$name.bin" || return 1
  fi
)
joiner=
has "$native_programs" Sundrix_Join && joiner=$root/usr/bin/Sundrix_Join
check "the package's programs split ${joiner:+and join }a sample" round_trip "$root/usr/bin/Sundrix_Console" "$joiner" deb

# --- The Windows zip ------------------------------------------------------
expected_names=$(for program in $windows_programs; do echo "$program.exe"; done; echo README.txt; echo LICENSE.txt)
check "the zip holds $(wc -w <<<"$expected_names") files" same "$(unzip -Z1 "$zip" | sort)" "$(sort <<<"$expected_names")"
check "the zip stores no owners and no extra time stamps" same \
  "$(zipinfo -v "$zip" | grep -c 'length of extra field: *0 bytes')" "$(unzip -Z1 "$zip" | wc -l)"
unzip -q "$zip" -d "$work/zip"
crlf_only() { [ -s "$1" ] && [ "$(grep -c $'\r$' "$1")" = "$(grep -c '' "$1")" ] && [ "$(tail -c1 "$1" | od -An -c | tr -d ' ')" = '\n' ]; }
for text in README.txt LICENSE.txt; do
  check "$text has CR LF line ends only" crlf_only "$work/zip/$text"
done
# sed reads to the end: head would close the pipe early, and under pipefail
# the writer's SIGPIPE would fail the check.
check "LICENSE.txt is the repository's licence" eval "tr -d '\r' <'$work/zip/LICENSE.txt' | sed -n '1,$(wc -l <"$here/../../LICENSE")p' | cmp - '$here/../../LICENSE'"

exes=$(for program in $windows_programs; do echo "$work/zip/$program.exe"; done)
check "the zip's programs import only Windows' own DLLs" \
  python3 "$here/../windows/imports_test.py" x86_64-w64-mingw32-objdump $exes
for exe in $exes; do
  check "$(basename "$exe") is stamped with the release's date, not the time of linking" \
    grep -q "^Time/Date[[:space:]]*$(date -u -d "@$source_date_epoch" '+%a %b %e %T %Y')\$" \
    <(x86_64-w64-mingw32-objdump -p "$exe")
done
check "Sundrix.exe's version resource is the release version" \
  grep -q "FILEVERSION ${version//./, }\$" <(x86_64-w64-mingw32-windres -i "$work/zip/Sundrix.exe" -O rc)

winejoin=
has "$windows_programs" Sundrix_Join && winejoin="wine $work/zip/Sundrix_Join.exe"
check "the zip's programs split ${winejoin:+and join }a sample under Wine" \
  round_trip "wine $work/zip/Sundrix_Console.exe" "$winejoin" zip

echo
if ((failures)); then
  echo "release check: $failures failed"
  exit 1
fi
echo "release check: all passed"
