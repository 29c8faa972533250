#!/usr/bin/env bash
# Runs a test binary on a private virtual X server large enough for the editor's largest window;
# the server is ended when the binary ends. PROBE is the built sorvanti_app_probe, which makes the
# window-manager atoms that a bare server lacks (see tests/app/common.sh).
# Usage: run-under-xvfb.sh PROBE BINARY [ARGUMENTS...]
set -euo pipefail

probe="$1"
binary="$2"
shift 2
command -v Xvfb >/dev/null || { echo "missing Xvfb (run scripts/install-deps.sh)" >&2; exit 1; }

tmp="$(mktemp -d /tmp/sorvanti-window-XXXXXX)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the pipe; -noreset keeps the atoms the probe
# makes after it has gone. Clients reach it through its abstract socket only, so it makes no
# socket folder in /tmp.
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -nolisten unix -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! read -r -t 30 number <"$tmp/display"; then
  echo "Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
"$probe" prepare-display

"$binary" "$@"
