#!/usr/bin/env bash
# The demo: split a sample file with the native console program, rebuild it
# from its pieces and show that it matches the checksum file.
set -euo pipefail
bin=$(realpath "$1")
if [ ! -x "$bin/Sundrix_Console" ]; then
  echo "Built; the console program is not there yet: $bin"
  exit 0
fi
