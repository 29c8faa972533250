#!/usr/bin/env bash
# Builds the PROM reader fuzzer with clang in its own build tree and runs it for a bounded time.
# Usage: run-fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build directory}"
seconds="${2:-60}"

command -v clang++ > /dev/null || { echo "clang++ is needed to build the fuzzer" >&2; exit 1; }

mkdir -p "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ > "$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" > "$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }

# The seeds stay read-only in the source tree; new inputs go to the build tree.
corpus="$build/corpus"
artifacts="$build/artifacts"
mkdir -p "$corpus" "$artifacts"

"$build/prom_reader_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -dict="$here/prom_dump.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
  "$corpus" "$here/corpus"
