#!/usr/bin/env bash
# The wrapper's "Options" menu end to end, driven like a user under a private X server: panel
# controls moved away from their defaults, "Save current state..." to a file, "Reset to default
# state", a second save that must hold the defaults, then "Load a saved state..." of the first file,
# which brings the parameters back, while the three images stay loaded throughout. Both state files
# and the state the wrapper keeps at close are decoded and compared; screenshots of every stage are
# kept.
#
#   state-end-to-end.sh <Sorvanti executable> <sorvanti_app_probe> <sorvanti_panel_fixtures> <screenshot folder>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$4"
app="$(realpath "$1")"  # the application runs in a folder of its own
probe="$(realpath "$2")"
fixtures="$(realpath "$3")"
shots="$(realpath "$4")"
source "$here/common.sh"
source "$here/panel-helpers.sh"
app_setup "$probe"
rm -f "$shots"/state-*.png

# The sixteen parameters at their defaults, as the state block stores them.
declare -A defaults=(
  [/Sorvanti/Front/Input]=7 [/Sorvanti/Front/Direct]=7
  [/Sorvanti/Front/Delays_1_2]=7 [/Sorvanti/Front/Delays_3_4]=6
  [/Sorvanti/Front/Delays_5_6]=5 [/Sorvanti/Front/Delays_7_8]=4
  [/Sorvanti/Front/Feedback]=4 [/Sorvanti/Front/LF_EQ]=10 [/Sorvanti/Front/HF_EQ]=10
  [/Sorvanti/Front/Feedback_Source]=0 [/Sorvanti/Front/Reverb_Time]=0 [/Sorvanti/Front/Program]=1
  [/Sorvanti/Front/Output_Mode]=0 [/Sorvanti/Front/Echo_Delay]=120
  [/Sorvanti/Plugin/Output_Trim]=0 [/Sorvanti/Plugin/Converter_Idle]=0
)

#----------------------------------------------------------------------------------------------------

# Lamp centres in panel coordinates (18 px right of a station's left edge, halfway down its inner
# area): the bank button, the eight program buttons, then the switches Feedback Source, Reverb Time,
# Converter Idle and Output Mode, each lit in its second position.
lamp_names=(bank program0 program1 program2 program3 program4 program5 program6 program7
            "Feedback Source" "Reverb Time" "Converter Idle" "Output Mode")
lamp_points=("232,150")
for i in 0 1 2 3 4 5 6 7; do lamp_points+=("$((324 + 118 * (i % 4) + 18)),$((92 + 60 * (i / 4) + 28))"); done
lamp_points+=("614,458" "614,520" "44,577" "854,325")

# Checks a screenshot against the panel that the given values show; on a mismatch it sets
# $panel_problem and returns 1.
panel_shows() {  # file, program, feedback source, reverb time, converter idle, output mode
  local file="$1" program="$2" point format="" colours want i x y w h here_ other
  local lit=(0 0 0 0 0 0 0 0 0 "$3" "$4" "$5" "$6")
  [ "$program" -ge 8 ] && lit[0]=1
  lit[1 + program % 8]=1
  for point in "${lamp_points[@]}"; do
    format="$format %[hex:u.p{$(screen_x "${point%,*}"),$(screen_y "${point#*,}")}]"
  done
  read -r -a colours <<<"$(convert "$file" -format "$format" info:)"
  for i in "${!lamp_points[@]}"; do
    want="$lamp_off"; [ "${lit[$i]}" -eq 1 ] && want="$lamp_on"
    if ! near "${colours[$i]:-000000}" "$want" 8; then
      panel_problem="${lamp_names[$i]} lamp is ${colours[$i]:-missing}, expected $want"
      return 1
    fi
  done
  x="$(screen_x 300)" y="$(screen_y 12)"
  w=$(($(screen_x 990) - x)) h=$(($(screen_y 42) - y))
  here_="$(count_colour "$file" "$x" "$y" "$w" "$h" "$amber")"
  other="$(count_colour "$file" "$x" "$y" "$w" "$h" "$missing_status")"
  if [ "$here_" -le 20 ] || [ "$other" -ne 0 ]; then
    panel_problem="the status line has $here_ pixels of #$amber (all images) and $other of #$missing_status"
    return 1
  fi
}

# Takes screenshots until the panel shows the given values (the editor repaints asynchronously).
wait_for_panel() {  # stage name, seconds, then the values of panel_shows
  local name="$1" seconds="$2" i
  shift 2
  for i in $(seq 1 $((seconds * 4))); do
    read_layout
    app_screenshot "$shots/state-$name.png"
    panel_shows "$shots/state-$name.png" "$@" && return 0
    sleep 0.25
  done
  app_fail "state-$name.png: $panel_problem"
}

# JUCE's popup menu of the "Options" button: 2 px border, 22 px items, 10 px separators, in the
# order Audio/MIDI Settings..., separator, Save current state..., Load a saved state..., separator,
# Reset to default state.
menu_height=$((2 + 22 + 10 + 22 + 22 + 10 + 22 + 2))
declare -A menu_item_y=([save]=$((2 + 22 + 10 + 11)) [load]=$((2 + 22 + 10 + 22 + 11))
                        [reset]=$((2 + 22 + 10 + 22 + 22 + 10 + 11)))

choose_option() {  # save, load or reset
  local menu _
  read_layout
  timeout 5 xdotool windowfocus --sync "$main" 2>/dev/null || true
  # The button sits at (8, 6) in the window, 60 px wide, 8 px less high than the 26 px title bar.
  click_at "$main" 38 15
  menu="$(wait_for_window '^menu$' 10)"
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  [ "$HEIGHT" -eq "$menu_height" ] || app_fail "the Options menu is $HEIGHT px high, expected $menu_height"
  sleep 0.4  # JUCE ignores a click on a menu item in the first 250 ms after the menu opens
  for _ in 1 2 3; do
    xdotool mousemove --window "$menu" $((WIDTH / 2)) "${menu_item_y[$1]}"
    sleep 0.2
    xdotool click 1
    gone_within '^menu$' 10 && return 0
  done
  app_fail "the Options menu stayed open after choosing $1"
}

# JUCE's own 600 x 500 file dialog: the file name box above the buttons, the confirming button
# ("Save" or "Open") at the bottom right (positions measured in JUCE's layout of the dialog). The
# dialog opens on the last state file, which its list also selects; in an open dialog, the name box
# takes that selection back when it loses the focus to a button, so a typed name is confirmed with
# Return in the box itself.
confirm_dialog() {  # title, file name to type (empty: keep the one shown), screenshot stage name
  local title="$1" dialog
  dialog="$(wait_for_window "^$title\$" 20)"
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  sleep 0.5  # let the dialog finish coming up and take the focus it asks for
  timeout 5 xdotool windowfocus --sync "$dialog" || app_fail "cannot give the focus to the $title dialog"
  if [ -n "$2" ]; then
    click_at "$dialog" $((WIDTH / 2)) $((HEIGHT - 63))
    sleep 0.3
    xdotool key ctrl+a
    xdotool type --delay 15 "$2"
    sleep 0.3
    app_screenshot "$shots/state-$3.png"
    xdotool key Return
  else
    app_screenshot "$shots/state-$3.png"
    click_at "$dialog" $((WIDTH - 57)) $((HEIGHT - 24))
  fi
  wait_until_gone "^$title\$" 20
}

# The parameters of a state block as "ID VALUE" lines, and its hash attributes as "NAME VALUE".
params_of() { "$probe" state "$1" | sed -n 's/^param //p' | sort; }
hashes_of() { "$probe" state "$1" | sed -n 's/^attr \(promU15\|promU35\|promADS1\) /\1 /p'; }

declare -A value
read_values() {  # state file -> fills value[ID]; there must be exactly the sixteen parameters
  local id v count=0
  "$probe" state "$1" >/dev/null || app_fail "$(basename "$1") is not a valid state block"
  value=()
  while read -r id v; do
    [ -n "${defaults[$id]+set}" ] || app_fail "$(basename "$1") names an unknown parameter $id"
    value[$id]="$v"
    count=$((count + 1))
  done < <(params_of "$1")
  [ "$count" -eq 16 ] && [ "${#value[@]}" -eq 16 ] \
    || app_fail "$(basename "$1") holds $count parameter entries for ${#value[@]} parameters, expected 16"
}

expect_value() {  # file name for messages, id, expected value
  [ "${value[$2]}" = "$3" ] || app_fail "$1: $2 is ${value[$2]}, expected $3"
}

expect_image_hashes() {  # state file
  local expected
  expected="$(printf 'promU15 %s\npromU35 %s\npromADS1 %s' "$("$probe" fnv1a "$proms/u15.bin")" \
              "$("$probe" fnv1a "$proms/u35.bin")" "$("$probe" fnv1a "$proms/ads1.bin")")"
  [ "$(hashes_of "$1")" = "$expected" ] \
    || app_fail "$(basename "$1") does not carry the hashes of the loaded images: $(hashes_of "$1" | tr '\n' ' ')"
}

hex_of() { od -An -v -tx1 "$1" | tr -d ' \n'; }

#----------------------------------------------------------------------------------------------------
# The three synthetic images in the processor's settings file, as an earlier load leaves them.
proms="$APP_TMP/proms"
mkdir -p "$proms" "$HOME/.config/Sorvanti"
"$fixtures" "$proms" || app_fail "cannot write the synthetic images"
processor_settings="$HOME/.config/Sorvanti/Sorvanti.settings"
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<PROPERTIES>'
  for pair in promU15:u15.bin promU35:u35.bin promADS1:ads1.bin; do
    echo "  <VALUE name=\"${pair%%:*}\" val=\"$(hex_of "$proms/${pair#*:}")\"/>"
    echo "  <VALUE name=\"${pair%%:*}Name\" val=\"${pair#*:}\"/>"
  done
  echo '</PROPERTIES>'
} >"$processor_settings"

# The wrapper's dialogs start at its last state file, so the first save offers this new file.
states="$APP_TMP/states"
mkdir -p "$states"
saved="$states/saved.state"
defaults_file="$states/defaults.state"
app_write_asoundrc /dev/zero /dev/null
app_write_wrapper_settings "lastStateFile=$saved"

mkdir -p "$APP_TMP/cwd"
cd "$APP_TMP/cwd"
app_start "$app"
app_wait_for_window Sorvanti
wait_for_panel start 20 1 0 0 0 0  # "Room 2", Reverb, Medium, Quiet, Mixed; all three images

# Move controls away from their defaults: bank II and its sixth program ("Repeats 2", index 13),
# the Feedback Source, Reverb Time and Converter Idle switches, Echo Delay five wheel steps up,
# the Feedback knob three wheel steps up and the Direct knob two down.
read_layout
click_at "$main" "$(panel_x 264)" "$(panel_y 150)"
click_at "$main" "$(panel_x $((324 + 118 + 56)))" "$(panel_y $((92 + 60 + 28)))"
click_at "$main" "$(panel_x 691)" "$(panel_y 458)"
click_at "$main" "$(panel_x 691)" "$(panel_y 520)"
click_at "$main" "$(panel_x 101)" "$(panel_y 577)"
xdotool mousemove --window "$main" "$(panel_x 691)" "$(panel_y 600)" click --repeat 5 --delay 100 4
xdotool mousemove --window "$main" "$(panel_x 277)" "$(panel_y 482)" click --repeat 3 --delay 100 4
xdotool mousemove --window "$main" "$(panel_x 896)" "$(panel_y 152)" click --repeat 2 --delay 100 5
xdotool mousemove --window "$main" "$(panel_x 1000)" "$(panel_y 370)"
wait_for_panel changed 20 13 1 1 1 0

# "Save current state...": the dialog offers the new file; its name is kept.
choose_option save
confirm_dialog "Save current state" "" save-dialog
wait_for_file "$saved" 20
read_values "$saved"
for id in "${!defaults[@]}"; do
  case "$id" in
    */Program) expect_value saved.state "$id" 13 ;;
    */Feedback_Source | */Reverb_Time | */Converter_Idle) expect_value saved.state "$id" 1 ;;
    */Echo_Delay) expect_value saved.state "$id" 125 ;;
    */Front/Feedback)
      awk -v v="${value[$id]}" 'BEGIN { exit !(v > 4 && v < 10) }' \
        || app_fail "saved.state: the Feedback knob is ${value[$id]}, expected above 4 after the wheel" ;;
    */Direct)
      awk -v v="${value[$id]}" 'BEGIN { exit !(v > 0 && v < 7) }' \
        || app_fail "saved.state: the Direct knob is ${value[$id]}, expected below 7 after the wheel" ;;
    *) expect_value saved.state "$id" "${defaults[$id]}" ;;
  esac
done
expect_image_hashes "$saved"
saved_params="$(params_of "$saved")"
cp "$saved" "$APP_TMP/saved.copy"

# "Reset to default state": a new processor and editor, the parameters at their defaults, the
# images still there (the status line is amber again once the new editor has painted).
choose_option reset
wait_for_panel reset 20 1 0 0 0 0

# A second save must hold the defaults, and the hashes of the same three images.
choose_option save
confirm_dialog "Save current state" "$(basename "$defaults_file")" defaults-dialog
wait_for_file "$defaults_file" 20
read_values "$defaults_file"
for id in "${!defaults[@]}"; do
  expect_value defaults.state "$id" "${defaults[$id]}"
done
expect_image_hashes "$defaults_file"

# "Load a saved state..." of the first file: the panel shows the saved values again.
choose_option load
confirm_dialog "Load a saved state" "$(basename "$saved")" load-dialog
wait_for_panel loaded 20 13 1 1 1 0
cmp -s "$saved" "$APP_TMP/saved.copy" || app_fail "saved.state changed after it was written"

# The state that the wrapper keeps at close holds exactly the saved parameters, and the images stay.
app_close Sorvanti
app_wait_for_exit 30
wrapper_settings="$HOME/.config/Sorvanti.settings"
"$probe" filter-state "$wrapper_settings" "$APP_TMP/closed.state" || app_fail "cannot decode filterState"
read_values "$APP_TMP/closed.state"
[ "$(params_of "$APP_TMP/closed.state")" = "$saved_params" ] \
  || app_fail "the state kept at close differs from saved.state:
$(diff <(echo "$saved_params") <(params_of "$APP_TMP/closed.state") || true)"
expect_image_hashes "$APP_TMP/closed.state"
tr '\n' ' ' <"$wrapper_settings" | grep -Eq "name=\"lastStateFile\"[[:space:]]+val=\"$saved\"" \
  || app_fail "the wrapper did not remember the loaded file as its last state file"
flat="$(tr '\n' ' ' <"$processor_settings")"
for pair in promU15:u15.bin promU35:u35.bin promADS1:ads1.bin; do
  grep -Eq "name=\"${pair%%:*}\"[[:space:]]+val=\"$(hex_of "$proms/${pair#*:}")\"" <<<"$flat" \
    || app_fail "the processor's settings file lost ${pair#*:}"
done

if [ -s "$APP_TMP/console.txt" ]; then
  app_fail "the application wrote to the console"
fi

echo "state end to end: passed; screenshots in $shots"
