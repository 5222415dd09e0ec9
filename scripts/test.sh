#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: once in a debug
# build (message encodings checked), once under AddressSanitizer and
# UndefinedBehaviorSanitizer. The two trees' tests run at once: each
# leaves the processor idle at times, and the other fills it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
jobs=${MV_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Runs a step and says how long it took; its exit status is the step's.
step() {
  local started=$SECONDS rc=0
  "$@" || rc=$?
  echo "   ($(( SECONDS - started )) s)"
  return $rc
}

echo "== debug build"
step "$here/scripts/build.sh" debug
echo "== sanitizer build"
step "$here/scripts/build.sh" sanitize

echo "== sanitizer tests (address, undefined), the debug tree's tests meanwhile"
debug_log=$(mktemp)
trap 'rm -f "$debug_log"' EXIT
# Each tree's tests keep the tools' cache (the sample device the theme commands
# judge on) to themselves: nothing another tree or a user's run left there counts.
XDG_CACHE_HOME="$here/build-debug/test-cache" \
  step ctest --test-dir "$here/build-debug" --output-on-failure -j "$jobs" > "$debug_log" 2>&1 &
debug_tests=$!
sanitized=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$here/tests/lsan.supp" XDG_CACHE_HOME="$here/build-sanitize/test-cache" \
  step ctest --test-dir "$here/build-sanitize" --output-on-failure -j "$jobs" || sanitized=$?
debugged=0
wait "$debug_tests" || debugged=$?
echo "== debug tests"
cat "$debug_log"
[ "$sanitized" -eq 0 ] && [ "$debugged" -eq 0 ]
