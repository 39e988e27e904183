# Sourced: sets up Wine for the tests of the build folder $1 — a private
# prefix, one wineserver kept alive for the whole run, and an Xvfb display.
# Everything started here is stopped when the sourcing shell exits.
export WINEPREFIX="$(realpath -m "$1")/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko install prompts
if [ -z "${SUNDRIX_DISPLAY_STARTED:-}" ]; then
  # Xvfb picks a free display itself and writes its number to the pipe once
  # it accepts connections: no collision with another run or a leftover
  # server, and no client starts too early. If it dies first, the read ends
  # on the closed pipe.
  display_pipe=$(mktemp -u "${TMPDIR:-/tmp}/sundrix-xvfb.XXXXXX")
  mkfifo -m 600 "$display_pipe"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_pipe" >/dev/null 2>&1 &
  xvfb_pid=$!
  display_number=
  read -r display_number <"$display_pipe" || true
  rm -f "$display_pipe"
  if [ -z "$display_number" ]; then
    echo "wine-env: Xvfb did not start" >&2
    return 1 2>/dev/null || exit 1
  fi
  export DISPLAY=:$display_number SUNDRIX_DISPLAY_STARTED=1
  trap 'wineserver -k 2>/dev/null || true; kill $xvfb_pid 2>/dev/null || true' EXIT
else
  trap 'wineserver -k 2>/dev/null || true' EXIT
fi
mkdir -p "$WINEPREFIX"  # wineserver needs the folder; wineboot fills it
wineserver -p
# Start Wine's own services now, detached from our output: if the first Wine
# program of a ctest run started them, they would hold ctest's output pipe
# open and ctest would wait for them forever.
wineboot -i >/dev/null 2>&1 </dev/null
