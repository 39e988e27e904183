#!/usr/bin/env bash
# Installs what building and testing Sundrix needs on Debian: the native and
# MinGW-w64 toolchains, Wine and Xvfb to run the Windows programs, the
# locales the tests switch between, the fuzzers' clang, XFS tools for the
# extent-sharing tests, the release tools, and the benchmark's tools. Quick when
# everything is already there.
set -euo pipefail

packages=(
  cmake make g++ python3 libgtest-dev libssl-dev openssl
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  wine wine64 xvfb imagemagick fonts-noto-cjk locales
  hyperfine time libbenchmark-dev
  strace clang libclang-rt-dev xfsprogs
  dpkg-dev lintian man-db zip unzip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

# The tests run under English, Japanese and French user locales.
wanted_locales=(en_US.UTF-8 ja_JP.UTF-8 fr_FR.UTF-8)
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
need_gen=0
for l in "${wanted_locales[@]}"; do
  norm=$(echo "$l" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
  if ! grep -qx "$norm" <<<"$have"; then
    need_gen=1
    grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" >> /etc/locale.gen
  fi
done
if ((need_gen)); then
  locale-gen >/dev/null
fi
