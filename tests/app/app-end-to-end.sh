#!/usr/bin/env bash
# The application, end to end: it restores images from its settings file, finds the missing one
# next to its executable, plays a fed signal through the emulation with the input unmuted, and on a
# window-manager close writes both settings files. Nothing is written to the console.
#
#   app-end-to-end.sh <Sorvanti executable> <sorvanti_app_probe> [folder for the screenshot]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
app="$1"
probe="$2"
shots="${3:-}"
source "$here/common.sh"
app_setup "$probe"

# A copy of the executable with the ADS-1 image beside it; U15 and U35 come from the settings file.
bin="$APP_TMP/bin"
mkdir -p "$bin"
cp "$app" "$bin/Sorvanti"
"$probe" fixtures "$HOME" "$bin" || app_fail "cannot write the fixtures"
mv "$bin/input.raw" "$bin/ads1.hex" "$APP_TMP/"

app_write_asoundrc "$APP_TMP/input.raw" "$APP_TMP/output.raw"
app_write_wrapper_settings shouldMuteInput=0

app_start "$bin/Sorvanti"
app_wait_for_window Sorvanti
sleep 3
app_screenshot "$APP_TMP/window.png"
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  cp "$APP_TMP/window.png" "$shots/app-end-to-end.png"
fi

app_close Sorvanti
app_wait_for_exit 30

# The audio callback ran through the emulation: sound on both channels, and left and right differ.
[ -s "$APP_TMP/output.raw" ] || app_fail "the application wrote no audio"
"$probe" analyse "$APP_TMP/output.raw" || app_fail "the captured output is silent or only the direct path"

# Both settings files were written.
wrapper="$HOME/.config/Sorvanti.settings"
processor="$HOME/.config/Sorvanti/Sorvanti.settings"
flat() { tr '\n' ' ' <"$1"; }
for key in audioSetup shouldMuteInput filterState windowX windowY; do
  flat "$wrapper" | grep -q "name=\"$key\"" || app_fail "the wrapper's settings lack $key"
done
flat "$wrapper" | grep -Eq 'name="shouldMuteInput"[[:space:]]+val="0"' || app_fail "the input was muted again"

ads1="$(cat "$APP_TMP/ads1.hex")"
flat "$processor" | grep -Eq "name=\"promADS1\"[[:space:]]+val=\"$ads1\"" \
  || app_fail "the ADS-1 image found next to the executable was not written to the settings file"
flat "$processor" | grep -Eq 'name="promADS1Name"[[:space:]]+val="Sorvanti ADS-1.bin"' \
  || app_fail "the ADS-1 image's name was not written"
for key in promU15 promU35; do
  flat "$processor" | grep -Eq "name=\"$key\"[[:space:]]+val=\"[0-9a-f]{512}\"" || app_fail "$key was lost"
done

# Nothing on the console.
if [ -s "$APP_TMP/console.txt" ]; then
  app_fail "the application wrote to the console"
fi

echo "application end to end: passed"
