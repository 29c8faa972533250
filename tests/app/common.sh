# Shared helpers for tests that run the Sorvanti application headless: a private X server, a private
# HOME and an ALSA configuration of their own, so that no display, sound card or user settings are
# needed or touched. Source this file, then call app_setup once; everything is removed on exit.
#
#   app_setup PROBE                makes $APP_TMP, $APP_HOME (exported as HOME) and starts Xvfb on
#                                  $DISPLAY; PROBE is the built sorvanti_app_probe
#   app_write_asoundrc IN OUT      ALSA "default": capture reads IN (raw S16_LE stereo 48 kHz),
#                                  playback writes OUT (raw FLOAT_LE stereo 48 kHz); no card involved
#   app_write_wrapper_settings K=V...  the wrapper's ~/.config/Sorvanti.settings with these values
#   app_start EXECUTABLE           starts the application, console output in $APP_TMP/console.txt
#   app_wait_for_window TITLE      waits until a top-level window with that exact name is mapped
#   app_screenshot FILE            PNG of the whole virtual screen
#   app_close TITLE                asks the window to close, as a window manager's close button does
#   app_wait_for_exit SECONDS      waits for the application to end; fails if it does not
#   app_fail MESSAGE               prints the message and the console output, exits 1

set -euo pipefail

APP_PID=""
XVFB_PID=""

app_cleanup() {
  if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then kill "$APP_PID" 2>/dev/null || true; fi
  if [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null; then kill "$XVFB_PID" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  if [ -n "${APP_TMP:-}" ] && [ -z "${APP_KEEP_TMP:-}" ]; then rm -rf "$APP_TMP"; fi
}

app_fail() {
  echo "FAIL: $*" >&2
  if [ -f "$APP_TMP/console.txt" ]; then
    echo "--- application console ---" >&2
    cat "$APP_TMP/console.txt" >&2
  fi
  exit 1
}

app_setup() {
  APP_PROBE="$1"
  for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/install-deps.sh)" >&2; exit 1; }
  done

  APP_TMP="$(mktemp -d /tmp/sorvanti-app-XXXXXX)"
  APP_HOME="$APP_TMP/home"
  mkdir -p "$APP_HOME/.config"
  export HOME="$APP_HOME"
  export XDG_CONFIG_HOME="$APP_HOME/.config"
  export XDG_RUNTIME_DIR="$APP_TMP/runtime"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  trap app_cleanup EXIT

  # Xvfb picks a free display number and writes it to the pipe. Clients reach it through its
  # abstract socket only, so it makes no socket folder in /tmp.
  local fifo="$APP_TMP/display"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -nolisten unix -noreset 3>"$fifo" >"$APP_TMP/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local number
  read -r -t 30 number <"$fifo" || app_fail "Xvfb did not start"
  export DISPLAY=":$number"

  # A bare server has no window manager, so nobody has created the window-manager protocol atoms
  # (-noreset keeps atoms made by a client that has gone).
  # JUCE only looks them up, and without them it would ignore a close request; create them here.
  "$APP_PROBE" prepare-display || app_fail "cannot prepare the X server"
}

app_write_asoundrc() {
  local input="$1" output="$2"
  cat >"$HOME/.asoundrc" <<ASOUND
pcm.sorvanti_capture_file {
  type file
  slave.pcm "null"
  file "/dev/null"
  infile "$input"
  format "raw"
}
pcm.sorvanti_playback_file {
  type file
  slave.pcm "null"
  file "$output"
  format "raw"
}
pcm.!default {
  type asym
  capture.pcm {
    type plug
    slave { pcm "sorvanti_capture_file" format S16_LE channels 2 rate 48000 }
  }
  playback.pcm {
    type plug
    slave { pcm "sorvanti_playback_file" format FLOAT_LE channels 2 rate 48000 }
  }
}
ASOUND
}

app_write_wrapper_settings() {
  local file="$HOME/.config/Sorvanti.settings"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<PROPERTIES>'
    local pair
    for pair in "$@"; do
      echo "  <VALUE name=\"${pair%%=*}\" val=\"${pair#*=}\"/>"
    done
    echo '</PROPERTIES>'
  } >"$file"
}

app_start() {
  "$1" >"$APP_TMP/console.txt" 2>&1 &
  APP_PID=$!
}

app_wait_for_window() {
  local title="$1" i
  for i in $(seq 1 300); do
    if xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1; then return 0; fi
    kill -0 "$APP_PID" 2>/dev/null || app_fail "the application ended before its window appeared"
    sleep 0.1
  done
  app_fail "no window named $title appeared"
}

app_close() {
  "$APP_PROBE" close "$1" || app_fail "no window named $1 to close"
}

app_screenshot() {
  import -window root "$1"
}

app_wait_for_exit() {
  local seconds="$1" i
  for i in $(seq 1 $((seconds * 10))); do
    if ! kill -0 "$APP_PID" 2>/dev/null; then
      local status=0
      wait "$APP_PID" || status=$?
      APP_PID=""
      [ "$status" -eq 0 ] || app_fail "the application exited with status $status"
      return 0
    fi
    sleep 0.1
  done
  app_fail "the application did not exit within $seconds s"
}
