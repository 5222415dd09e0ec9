#!/usr/bin/env bash
# Formats every C++ file of the tree with the checked-in .clang-format, or checks
# them: scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  exec clang-format --dry-run --Werror $files
fi
exec clang-format -i $files
