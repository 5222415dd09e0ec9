#!/usr/bin/env bash
# Configures and builds one flavour of the tree: scripts/build.sh [release|debug|sanitize]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
case "$flavour" in
  release)  dir=build;          args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  debug)    dir=build-debug;    args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  sanitize) dir=build-sanitize; args=(-DCMAKE_BUILD_TYPE=Debug -DMV_SANITIZE=ON) ;;
  *) echo "usage: $0 [release|debug|sanitize]" >&2; exit 2 ;;
esac
jobs=${MV_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$here" -B "$here/$dir" -G Ninja "${args[@]}" "${@:2}" >/dev/null
ninja -C "$here/$dir" -j "$jobs"
