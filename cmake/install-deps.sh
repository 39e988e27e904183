#!/usr/bin/env bash
# Installs, on Debian, the packages one need of Sundrix's asks for, and
# nothing else:
#   native    build the native programs (make demo)
#   demo      par2cmdline, which repairs pieces from the recovery files in make demo
#   windows   cross-build the Windows programs with MinGW-w64
#   tests     build and run the tests: GoogleTest, Python, par2cmdline, Wine and Xvfb
#             for the Windows programs, the locales the tests switch
#             between, strace and XFS tools
#   fuzz      clang and libFuzzer
#   release   pack and check the Debian package and the Windows zip
#   bench     the benchmark's tools (par2cmdline to compare with)
# Usage: cmake/install-deps.sh GROUP...   (no group: every group)
# Silent when everything is there. Installing needs root: run as another
# user, it only names what is missing and the command that installs it.
set -euo pipefail

declare -A group=(
  [native]="cmake make g++ libssl-dev"
  [windows]="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools"
  [tests]="libgtest-dev python3 openssl par2 strace xfsprogs wine wine64 xvfb imagemagick fonts-noto-cjk locales"
  [fuzz]="clang libclang-rt-dev"
  [release]="dpkg-dev lintian man-db zip unzip"
  [bench]="python3 openssl time libbenchmark-dev xfsprogs par2"
  [demo]="par2"
)
# The tests run under English, Japanese and French user locales.
test_locales=(en_US.UTF-8 ja_JP.UTF-8 fr_FR.UTF-8)

wanted=("$@")
((${#wanted[@]})) || wanted=(native demo windows tests fuzz release bench)
packages=()
for name in "${wanted[@]}"; do
  if [ -z "${group[$name]:-}" ]; then
    echo "install-deps: no group '$name'; the groups are: native demo windows tests fuzz release bench" >&2
    exit 2
  fi
  read -ra list <<<"${group[$name]}"
  packages+=("${list[@]}")
done

# One dpkg-query for all: the installed ones among the wanted packages.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$NF == "installed" {print $1}' || true)
missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done

missing_locales=()
if [[ " ${wanted[*]} " == *" tests "* ]]; then
  have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
  for l in "${test_locales[@]}"; do
    grep -qx "$(tr 'A-Z' 'a-z' <<<"$l" | sed 's/utf-8/utf8/')" <<<"$have" || missing_locales+=("$l")
  done
fi

((${#missing[@]} + ${#missing_locales[@]})) || exit 0

if [ "$(id -u)" != 0 ]; then
  {
    ((${#missing[@]})) && echo "Missing packages: ${missing[*]}"
    ((${#missing_locales[@]})) && echo "Missing locales: ${missing_locales[*]}"
    echo "Installing them needs root. Run:"
    echo "    sudo bash $0 ${wanted[*]}"
  } >&2
  exit 1
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
if ((${#missing_locales[@]})); then
  echo "Generating locales: ${missing_locales[*]}"
  for l in "${missing_locales[@]}"; do
    grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" >>/etc/locale.gen
  done
  locale-gen >/dev/null
fi
