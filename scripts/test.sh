#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: once in a debug
# build (message encodings checked), once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
jobs=${MV_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Each step's time, for whoever waits on it.
step() {
  local started=$SECONDS
  "$@"
  echo "   ($(( SECONDS - started )) s)"
}

echo "== debug build (GCC) and tests"
step "$here/scripts/build.sh" debug
step ctest --test-dir "$here/build-debug" --output-on-failure -j "$jobs"

echo "== sanitizer build (clang) and tests (address, undefined)"
step "$here/scripts/build.sh" sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$here/tests/lsan.supp" \
  step ctest --test-dir "$here/build-sanitize" --output-on-failure -j "$jobs"
