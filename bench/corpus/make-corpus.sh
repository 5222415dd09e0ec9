#!/usr/bin/env bash
# Makes the benchmarks' GIFs that the project did not write, into OUT (default
# build-bench/corpus), once: a file already there is kept.
#   OUT/third-party/  encoded here by ImageMagick and gifsicle from pictures that
#                     Debian's ImageMagick documentation ships (photos, art)
#   OUT/debian/       GIFs as Debian packages ship them
#   OUT/icons/        24 icons of 180 px, 60 frames, dithered photos (about 1.5 MB
#                     each, as common encoders make them), for a theme that plays
# Needs bench/setup.sh to have run.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$here/build-bench/corpus}
pics=/usr/share/doc/imagemagick-6-common/html/images
im=(/usr/bin/convert -limit thread 1)  # /usr/bin: a stand-in may come first on PATH
mkdir -p "$out/third-party" "$out/debian" "$out/icons"

make() {  # make FILE COMMAND...: runs the command unless FILE is there, writing FILE.part then FILE
    local file=$1
    shift
    [ -s "$file" ] && return 0
    "$@" "$file.part.gif"
    mv "$file.part.gif" "$file"
}
# An animation of N frames of SIZE px from PICTURE, turning by STEP degrees a frame.
turning() {  # turning PICTURE SIZE N STEP [encoder options...] OUT
    local pic=$1 size=$2 n=$3 step=$4
    shift 4
    "${im[@]}" "$pic" -resize "${size}x${size}^" -gravity center -extent "${size}x${size}" -duplicate $((n - 1)) \
        -virtual-pixel mirror -distort SRT "%[fx:t*$step]" -set delay 5 -loop 0 "$@"
}
# A screen capture: a tall picture scrolled through a WxH window in N frames.
scrolling() {  # scrolling PICTURE W H N [encoder options...] OUT
    local pic=$1 w=$2 h=$3 n=$4
    shift 4
    local frames=()
    for ((i = 0; i < n; i++)); do frames+=("(" -clone 0 -crop "${w}x${h}+0+$((i * 40))" +repage ")"); done
    "${im[@]}" "$pic" -resize "${w}x" "${frames[@]}" -delete 0 -set delay 8 -loop 0 "$@"
}
gifsicled() {  # gifsicled IN OPTIONS... OUT: gifsicle's encoding of IN
    local in=$1
    shift
    local args=("$@")
    local dest=${args[-1]}
    unset 'args[-1]'
    /usr/bin/gifsicle "${args[@]}" "$in" -o "$dest"
}

t=$out/third-party
make "$t/icon-photo-rose-180-dithered-im.gif" turning "$pics/rose.jpg" 180 60 6 -dither FloydSteinberg -colors 256 -layers Optimize
make "$t/icon-photo-bluebells-180-ordered-im.gif" turning "$pics/bluebells_lin.jpg" 180 40 9 -ordered-dither o8x8,8 -layers Optimize
make "$t/icon-art-julia-120-flat-im.gif" turning "$pics/julia-set.png" 120 30 12 +dither -colors 48 -layers Optimize
make "$t/icon-art-granite-120-im.gif" turning "$pics/granite.png" 120 24 15 -dither Riemersma -colors 128
make "$t/icon-photo-frame-180-transparent-im.gif" turning "$pics/rose-over.png" 180 36 10 -background none -dither FloydSteinberg -colors 255 -layers OptimizeTransparency
make "$t/photo-bluebells-384-full-frames-im.gif" turning "$pics/bluebells_lin.jpg" 384 12 30 -dither FloydSteinberg -colors 256
make "$t/capture-photo-examples-1170x2532-scroll-im.gif" scrolling "$pics/examples.jpg" 1170 2532 6 -dither FloydSteinberg -colors 256 -layers Optimize
make "$t/capture-art-logo-1170x1170-flat-im.gif" turning "$pics/logo.png" 1170 4 5 +dither -colors 64 -layers Optimize
make "$t/icon-photo-rose-180-gifsicle-o3.gif" gifsicled "$t/icon-photo-rose-180-dithered-im.gif" -O3 --colors 128
make "$t/icon-art-julia-120-gifsicle-interlaced.gif" gifsicled "$t/icon-art-julia-120-flat-im.gif" --interlace -O2
make "$t/photo-bluebells-384-gifsicle-lossy-colors.gif" gifsicled "$t/photo-bluebells-384-full-frames-im.gif" -O2 --colors 64 --dither
make "$t/capture-photo-examples-1170x2532-gifsicle-o3.gif" gifsicled "$t/capture-photo-examples-1170x2532-scroll-im.gif" -O3

# Every GIF of ImageMagick's documentation, and the 24 largest of Apache's icons.
for f in "$pics"/*.gif; do cp -n "$f" "$out/debian/imagemagick-doc-$(basename "$f")"; done
ls -S /usr/share/apache2/icons/*.gif | head -24 | while read -r f; do cp -n "$f" "$out/debian/apache2-$(basename "$f")"; done

# The theme of 24 large icons: the photos turned at speeds of their own.
i=0
for pic in rose.jpg bluebells_lin.jpg bluebells_darker.jpg frame.jpg julia-set.png granite.png; do
    for step in 3 5 7 11; do
        make "$out/icons/icon$(printf %02d $i).gif" turning "$pics/$pic" 180 60 $step -dither FloydSteinberg -colors 256 -layers Optimize
        i=$((i + 1))
    done
done
