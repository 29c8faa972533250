# Helpers for the tests that drive the Sorvanti panel with xdotool and read it from screenshots.
# Source after common.sh (they use app_fail and $APP_PID).

# Panel colours (ARGB words of the palette; the shades follow JUCE's Colour::brighter,
# c' = 255 - (255 - c) / (1 + amount) per channel, truncated).
amber="d67c30"             # status line with all three images
missing_status="d18c5c"    # copper c8763c brightened by 0.2: status line while an image is missing
lamp_on="de9659"           # amber brightened by 0.25: a lit station or switch lamp
lamp_off="2d3538"          # well 0e171b brightened by 0.15: an unlit lamp

window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }

wait_for_window() {  # regex, seconds -> prints the window id
  local i id
  for i in $(seq 1 $(($2 * 10))); do
    id="$(window_of "$1")"
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    kill -0 "$APP_PID" 2>/dev/null || app_fail "the application ended while waiting for $1"
    sleep 0.1
  done
  app_fail "no window matching $1 appeared within $2 s"
}

gone_within() {  # regex, seconds; fails quietly
  local i
  for i in $(seq 1 $(($2 * 10))); do
    [ -z "$(window_of "$1")" ] && return 0
    sleep 0.1
  done
  return 1
}

wait_until_gone() { gone_within "$1" "$2" || app_fail "the window matching $1 did not close within $2 s"; }

wait_for_file() {  # path, seconds
  local i
  for i in $(seq 1 $(($2 * 10))); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  app_fail "$1 was not written within $2 s"
}

click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; }  # window, x, y in the window

# Where the editor sits in the main window: a 4 px border, the title bar and the "audio input is
# muted" strip above it, so the editor is measured from the bottom edge (as in the panel test).
read_layout() {
  main="$(window_of '^Sorvanti$')"
  [ -n "$main" ] || app_fail "the main window is gone"
  eval "$(xdotool getwindowgeometry --shell "$main")"
  win_x=$X win_y=$Y win_w=$WIDTH win_h=$HEIGHT
  editor_w=$((win_w - 8))
  editor_h=$(((editor_w * 660 + 590) / 1180))
  editor_x=4
  editor_y=$((win_h - 4 - editor_h))
}

# A panel point (1180 x 660 coordinates) in main-window and in screen coordinates.
panel_x() { echo $((editor_x + $1 * editor_w / 1180)); }
panel_y() { echo $((editor_y + $1 * editor_w / 1180)); }
screen_x() { echo $((win_x + $(panel_x "$1"))); }
screen_y() { echo $((win_y + $(panel_y "$1"))); }

pixel() { convert "$1" -format "%[hex:u.p{$2,$3}]" info:; }  # file, screen x, y -> RRGGBB

near() {  # actual, expected, tolerance per channel
  local a="$1" e="$2" t="$3" k
  for k in 0 2 4; do
    local d=$(( 16#${a:$k:2} - 16#${e:$k:2} ))
    [ ${d#-} -le "$t" ] || return 1
  done
}

count_colour() {  # file, screen x, y, width, height, colour -> pixels of exactly that colour
  convert "$1" -crop "$4x$5+$2+$3" +repage -fill white -opaque "#$6" -fill black +opaque white \
    -format '%[fx:round(mean*w*h)]' info:
}
