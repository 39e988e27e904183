#!/usr/bin/env bash
# Packs the release from the native and the Windows build under BUILD
# (default "build") into OUT (default BUILD/dist), which holds nothing else
# afterwards; releases packed there before are replaced, and an OUT that holds
# anything else is refused, untouched:
#   sundrix_VERSION_amd64.deb          what the native build installs, with
#                                      the changelog, copyright and control
#                                      file Debian expects
#   Sundrix-VERSION-windows-x64.zip    what the Windows build installs
# Every file is dated by the last commit and packed in name order with fixed
# owners and modes, so that one commit always gives the same bytes.
set -euo pipefail
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-$build/dist}")
here=$(cd "$(dirname "$0")" && pwd)

source "$build/native/packaging/release.env"  # version, source_date_epoch
windows_version=$(source "$build/windows/packaging/release.env" && echo "$version")
if [ "$windows_version" != "$version" ]; then
  echo "dist: the native build is version $version, the Windows build $windows_version" >&2
  exit 1
fi
export SOURCE_DATE_EPOCH=$source_date_epoch TZ=UTC LC_ALL=C
umask 022

# What an earlier packing left in OUT: the only files it may replace.
release_files=(-type f \( -name 'sundrix_*_amd64.deb' -o -name 'Sundrix-*-windows-x64.zip' \))
others=
if [ -d "$out" ]; then
  others=$(find "$out" -mindepth 1 -maxdepth 1 ! \( "${release_files[@]}" \) -printf '  %P\n')
elif [ -e "$out" ]; then
  others="  (it is not a folder)"
fi
if [ -n "$others" ]; then
  printf 'dist: %s holds what no packing made, so it is left as it is:\n%s\n' "$out" "$others" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"

# Gives every file under $1 the release's date and the usual modes (0755
# for programs and folders, 0644 for the rest).
normalise() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  find "$1" -type f \( -path "$1/usr/bin/*" -o -name '*.exe' \) -exec chmod 0755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The Debian package, laid out as the Debian tools expect: debian/control,
# debian/changelog and the package's tree in debian/sundrix.
deb() {
  local root=$work/deb/debian/sundrix doc=usr/share/doc/sundrix
  mkdir -p "$root/DEBIAN"
  DESTDIR=$root cmake --install "$build/native" --prefix /usr >/dev/null
  strip --remove-section=.comment --remove-section=.note "$root"/usr/bin/*
  cp "$build/native/packaging/debian/control" "$build/native/packaging/debian/changelog" "$work/deb/debian/"
  cp "$build/native/packaging/debian/copyright" "$root/$doc/copyright"
  cp "$build/native/packaging/debian/changelog" "$root/$doc/changelog"
  gzip -9n "$root/$doc/changelog" "$root"/usr/share/man/man1/*
  (
    cd "$work/deb"
    dpkg-shlibdeps -Tdebian/sundrix.substvars debian/sundrix/usr/bin/*
    dpkg-gencontrol -psundrix -Pdebian/sundrix -Tdebian/sundrix.substvars -fdebian/files
    cd debian/sundrix
    find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums
  )
  normalise "$root"
  # One thread: xz's output depends on how many compress at once.
  dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$work/out/sundrix_${version}_amd64.deb" >/dev/null
}

# The Windows zip: flat, in name order, without the owners and the extra
# time stamps Info-ZIP stores by default (-X); times are read in UTC.
zip_release() {
  local root=$work/zip
  cmake --install "$build/windows" --prefix "$root" --strip >/dev/null
  normalise "$root"
  (cd "$root" && find . -type f -printf '%P\n' | sort | zip -X -D -9 -q "$work/out/Sundrix-${version}-windows-x64.zip" -@)
}

deb
zip_release

# Only now, with both packed, the earlier releases make way for the new ones.
mkdir -p "$out"
find "$out" -mindepth 1 -maxdepth 1 "${release_files[@]}" -delete
mv "$work/out/"* "$out/"
