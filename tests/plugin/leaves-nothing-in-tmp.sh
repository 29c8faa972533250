#!/usr/bin/env bash
# Runs tests of a JUCE test binary that write into its private HOME and into a scoped HOME of their
# own (a bound socket among what they leave there), and fails if either folder is still there when
# the binary has ended. Run it alone: other test processes make and remove such folders too.
# Usage: leaves-nothing-in-tmp.sh BINARY GTEST_FILTER
set -euo pipefail
binary="$1"
filter="$2"

# The private HOME is made in /tmp, a scoped HOME in JUCE's temporary folder.
homes() {
  find /tmp "${TMPDIR:-/tmp}" -maxdepth 1 \( -name 'sorvanti-test-home-*' -o -name 'temp_*.home' \) -print 2>/dev/null | sort -u
}

before="$(homes)"
"$binary" --gtest_brief=1 --gtest_filter="$filter"
left="$(comm -13 <(printf '%s\n' "$before") <(homes))"

if [ -n "$left" ]; then
  echo "FAIL: the test process left behind:" >&2
  while IFS= read -r folder; do find "$folder" >&2; done <<<"$left"
  exit 1
fi
echo "nothing left in /tmp"
