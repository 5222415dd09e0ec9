#!/usr/bin/env bash
# Configures and builds one flavour of the tree: scripts/build.sh [release|debug|sanitize]
# The release tree is built with GCC, the debug and sanitizer trees with clang
# (either compiler builds every tree); warnings are errors here.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
case "$flavour" in
  release)  dir=build;          cc=gcc;   cxx=g++;     args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  # Line tables only: stacks still name files and lines, and the tree builds a
  # fifth faster (configure with -DCMAKE_CXX_FLAGS_DEBUG=-g for a debugger's full view).
  # clang: on two cores it builds this tree in about half GCC's time, and its tests run faster.
  debug)    dir=build-debug;    cc=clang; cxx=clang++; args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1) ;;
  # The debug tree's compile of the deliverables against the iOS-shaped headers alone serves for both.
  # The sanitizer tree is built with clang, whose sanitizers build faster and see
  # what GCC's build does not; GCC builds the release tree (the demo, the benchmarks, an install).
  sanitize) dir=build-sanitize; cc=clang; cxx=clang++; args=(-DCMAKE_BUILD_TYPE=Debug -DMV_SANITIZE=ON -DMV_SEAM_CHECK=OFF) ;;
  *) echo "usage: $0 [release|debug|sanitize]" >&2; exit 2 ;;
esac
jobs=${MV_JOBS:-$(nproc 2>/dev/null || echo 2)}
# A tree configured with another compiler is configured anew.
cache="$here/$dir/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*/$cxx\$" "$cache"; then
  rm -rf "$cache" "$here/$dir/CMakeFiles"
fi
cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DMV_WERROR=ON \
  "${args[@]}" "${@:2}" >/dev/null
ninja -C "$here/$dir" -j "$jobs"
