#!/usr/bin/env bash
# Builds one fuzzer with clang in its own build tree and runs it for a bounded time.
# Usage: run-fuzz.sh BUILD_DIR [SECONDS] [TARGET]
#   TARGET is prom_reader_fuzz (the default) or plugin_state_fuzz.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build directory}"
seconds="${2:-60}"
target="${3:-prom_reader_fuzz}"

case "$target" in
  prom_reader_fuzz) seeds="$here/corpus" dict="$here/prom_dump.dict" max_len=16384 ;;
  plugin_state_fuzz) seeds="$here/state-corpus" dict="$here/state.dict" max_len=8192 ;;
  *) echo "unknown fuzzer $target" >&2; exit 1 ;;
esac

command -v clang++ > /dev/null || { echo "clang++ is needed to build the fuzzer" >&2; exit 1; }

mkdir -p "$build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > "$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
start=$SECONDS
cmake --build "$build" --target "$target" > "$build/build-$target.log" 2>&1 \
  || { cat "$build/build-$target.log" >&2; exit 1; }
echo "$target built in $((SECONDS - start)) s"

# The seeds stay read-only in the source tree; new inputs go to the build tree.
corpus="$build/corpus-$target"
artifacts="$build/artifacts-$target"
mkdir -p "$corpus" "$artifacts"

"$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
  -dict="$dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
  "$corpus" "$seeds"
