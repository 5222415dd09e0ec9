#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build: third-party GIF encoders
# (ImageMagick, gifsicle), and the Debian packages whose pictures and GIFs the
# corpus takes (ImageMagick's documentation, Apache's icons). Then makes the corpus.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
PACKAGES=(imagemagick gifsicle imagemagick-6-doc apache2-data)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
"$here/bench/corpus/make-corpus.sh" "${1:-$here/build-bench/corpus}"
