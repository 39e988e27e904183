# Sourced: sets up Wine for the tests of the build folder $1 — a private
# prefix, one wineserver kept alive for the whole run, and an Xvfb display.
# Everything started here is stopped when the sourcing shell exits.
export WINEPREFIX="$(realpath -m "$1")/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono/Gecko install prompts
if [ -z "${SUNDRIX_DISPLAY_STARTED:-}" ]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display SUNDRIX_DISPLAY_STARTED=1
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
