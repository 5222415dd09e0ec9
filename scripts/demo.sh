#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole road on a fresh sample
# device: morvane-sim demo [FOLDER] (default ./morvane-demo).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" release
exec "$here/build/bin/morvane-sim" demo "$@"
