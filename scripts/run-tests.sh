#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest (the application
# end-to-end test included), then runs the engine and processor tests under AddressSanitizer with
# UndefinedBehaviorSanitizer and the audio-thread tests under ThreadSanitizer, each sanitizer in a
# build tree of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

sanitized_build() {
  local dir="$1" sanitizers="$2"
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSORVANTI_SANITIZE="$sanitizers" -DSORVANTI_BUILD_BENCH=OFF
  cmake --build "$dir" -j "$jobs" --target "$@"
}

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: engine and processor tests"
sanitized_build build-asan address,undefined engine_tests plugin_tests
# New heap memory is filled with "A", a hexadecimal digit: a parser that runs on past the end of
# its text while it reads digits then goes on into the red zone and is reported, where the default
# fill byte would stop it first.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:malloc_fill_byte=65"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
build-asan/tests/engine_tests --gtest_brief=1
build-asan/tests/plugin_tests --gtest_brief=1

echo "== ThreadSanitizer: audio callback and engine swap under load"
sanitized_build build-tsan thread plugin_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  build-tsan/tests/plugin_tests --gtest_brief=1 --gtest_filter='EngineSwap.*:AudioCallback.*'

echo "All tests passed."
