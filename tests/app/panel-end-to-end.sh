#!/usr/bin/env bash
# The application with its front panel, driven like a user under a private X server: "LOAD PROMS...",
# a folder of synthetic images picked in JUCE's own file dialog, the report box read and closed, a
# program chosen with the bank button, the window dragged to its minimum size by the panel's corner,
# and the window closed with its close button. Screenshots of every stage are kept.
#
#   panel-end-to-end.sh <Sorvanti executable> <sorvanti_app_probe> <sorvanti_panel_fixtures> <screenshot folder>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
app="$1"
probe="$2"
fixtures="$3"
shots="$4"
source "$here/common.sh"
source "$here/panel-helpers.sh"
app_setup "$probe"
mkdir -p "$shots"
rm -f "$shots"/panel-*.png

proms="$APP_TMP/proms"
mkdir -p "$proms"
"$fixtures" "$proms" || app_fail "cannot write the synthetic images"
app_write_asoundrc /dev/zero "$APP_TMP/output.raw"

#----------------------------------------------------------------------------------------------------

expect_lamp() {  # file, name, panel x, panel y of the lamp's centre, lit or dark
  local want="$lamp_off" got
  [ "$5" = lit ] && want="$lamp_on"
  got="$(pixel "$1" "$(screen_x "$3")" "$(screen_y "$4")")"
  near "$got" "$want" 8 || app_fail "$(basename "$1"): $2 lamp is $got, expected $5 ($want)"
}

expect_status() {  # file, colour that must be there, colour that must not
  local x y w h here_ other
  x="$(screen_x 300)" y="$(screen_y 12)"
  w=$(($(screen_x 990) - x)) h=$(($(screen_y 42) - y))
  here_="$(count_colour "$1" "$x" "$y" "$w" "$h" "$2")"
  other="$(count_colour "$1" "$x" "$y" "$w" "$h" "$3")"
  [ "$here_" -gt 20 ] && [ "$other" -eq 0 ] \
    || app_fail "$(basename "$1"): status line has $here_ pixels of #$2 and $other of #$3"
}

# The lamps of the bank button and the eight program buttons for program p (panel coordinates of
# each lamp's centre: 18 px right of a button's left edge, halfway down its inner area).
expect_program_lamps() {  # file, program index
  local p="$2" i x y state
  state=dark; [ "$p" -ge 8 ] && state=lit
  expect_lamp "$1" "bank" 232 150 "$state"
  for i in 0 1 2 3 4 5 6 7; do
    x=$((324 + 118 * (i % 4) + 18)) y=$((92 + 60 * (i / 4) + 28))
    state=dark; [ $((p % 8)) -eq "$i" ] && state=lit
    expect_lamp "$1" "program button $i" "$x" "$y" "$state"
  done
}

hex_of() { od -An -v -tx1 "$1" | tr -d ' \n'; }

expect_settings_images() {  # processor settings file
  local flat key file
  flat="$(tr '\n' ' ' <"$1")"
  for pair in promU15:u15.bin promU35:u35.bin promADS1:ads1.bin; do
    key="${pair%%:*}" file="${pair#*:}"
    grep -Eq "name=\"$key\"[[:space:]]+val=\"$(hex_of "$proms/$file")\"" <<<"$flat" \
      || app_fail "the settings file does not hold $file as $key"
    grep -Eq "name=\"${key}Name\"[[:space:]]+val=\"$file\"" <<<"$flat" \
      || app_fail "the settings file does not name $file as ${key}Name"
  done
}

#----------------------------------------------------------------------------------------------------
# Start in an empty folder: the dialog opens in the working folder, so nothing can be found by chance.
mkdir -p "$APP_TMP/cwd"
cd "$APP_TMP/cwd"
app_start "$app"
app_wait_for_window Sorvanti
sleep 1
read_layout
[ "$editor_w" -eq 1003 ] || app_fail "the editor starts $editor_w wide, expected 1003"
app_screenshot "$shots/panel-start.png"
expect_status "$shots/panel-start.png" "$missing_status" "$amber"
expect_program_lamps "$shots/panel-start.png" 1  # the default program, "Room 2"

# "LOAD PROMS..." opens JUCE's own dialog (no desktop dialog is installed).
click_at "$main" "$(panel_x 1084)" "$(panel_y 27)"
dialog="$(wait_for_window '^Select the PROM images \(U15, U35, ADS-1\): files, a folder or a \.zip$' 10)"
eval "$(xdotool getwindowgeometry --shell "$dialog")"
dialog_w=$WIDTH dialog_h=$HEIGHT

# With several items allowed, the dialog's file box is read-only: type the folder into the path box
# at the top and press Return, and the dialog shows the folder; "Open" with nothing selected then
# chooses the folder itself. (Positions measured in JUCE's layout of its 600 x 500 dialog.)
sleep 0.7  # let the dialog finish coming up and take the focus it asks for
xdotool windowfocus --sync "$dialog"
click_at "$dialog" $((dialog_w / 2 - 30)) 60
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 15 "$proms"
xdotool key Return
sleep 0.7
app_screenshot "$shots/panel-chooser.png"
click_at "$dialog" $((dialog_w - 57)) $((dialog_h - 24))
wait_until_gone '^Select the PROM images' 10

# The report box says the images are loaded; close it with its OK button.
box="$(wait_for_window '^PROMs (loaded|incomplete)$' 20)"
[ "$(xdotool getwindowname "$box")" = "PROMs loaded" ] \
  || app_fail "the report box is titled \"$(xdotool getwindowname "$box")\""
sleep 0.3
app_screenshot "$shots/panel-report.png"
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool windowfocus --sync "$box"
click_at "$box" $((WIDTH / 2)) $((HEIGHT - 39))
wait_until_gone '^PROMs (loaded|incomplete)$' 10

# The load saved the processor's settings file at once.
processor_settings="$HOME/.config/Sorvanti/Sorvanti.settings"
[ -f "$processor_settings" ] || app_fail "the load did not save the processor's settings file"
expect_settings_images "$processor_settings"

# The bank button moves "Room 2" to the same position in bank II ("Cloud").
read_layout
click_at "$main" "$(panel_x 264)" "$(panel_y 150)"
sleep 0.5
app_screenshot "$shots/panel-loaded.png"
expect_status "$shots/panel-loaded.png" "$amber" "$missing_status"
expect_program_lamps "$shots/panel-loaded.png" 9
expect_lamp "$shots/panel-loaded.png" "LIMIT" 75 365 dark  # the input is muted: no peaks
taps="$(count_colour "$shots/panel-loaded.png" "$(screen_x 822)" "$(screen_y 428)" \
          $(($(screen_x 1152) - $(screen_x 822))) $(($(screen_y 634) - $(screen_y 428))) "$amber")"
[ "$taps" -gt 20 ] || app_fail "the tap map shows no output taps ($taps amber pixels)"

# Drag the panel's corner resizer far up and left: the window stops at its minimum, 708 x 396.
corner_x=$((win_x + editor_x + editor_w - 6)) corner_y=$((win_y + editor_y + editor_h - 6))
xdotool mousemove "$corner_x" "$corner_y" mousedown 1
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((corner_x - 100 * step)) $((corner_y - 60 * step))
  sleep 0.05
done
xdotool mouseup 1
sleep 0.7
read_layout
[ "$editor_w" -eq 708 ] && [ "$editor_h" -eq 396 ] \
  || app_fail "the window's editor is ${editor_w} x ${editor_h} after the drag, expected 708 x 396"
app_screenshot "$shots/panel-minimum.png"
expect_status "$shots/panel-minimum.png" "$amber" "$missing_status"
expect_program_lamps "$shots/panel-minimum.png" 9

# Close with the window's own close button (the right end of its 26 px title bar).
click_at "$main" $((win_w - 4 - 15)) $((4 + 13))
app_wait_for_exit 30

wrapper_settings="$HOME/.config/Sorvanti.settings"
[ -f "$wrapper_settings" ] || app_fail "the wrapper did not write its settings file"
for key in audioSetup shouldMuteInput filterState windowX windowY; do
  tr '\n' ' ' <"$wrapper_settings" | grep -q "name=\"$key\"" || app_fail "the wrapper's settings lack $key"
done
expect_settings_images "$processor_settings"

if [ -s "$APP_TMP/console.txt" ]; then
  app_fail "the application wrote to the console"
fi

echo "panel end to end: passed; screenshots in $shots"
