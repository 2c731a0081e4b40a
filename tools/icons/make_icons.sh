#!/usr/bin/env bash
# Draws the viewer's four navigation icons (512 x 512, transparent) into resources/.
# prev/next: a triangle pointing back or forward; prevK/nextK: the triangle against a bar
# (jump to the previous or next key frame). Needs ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")/../../resources"

fill='#2f6fb5'
edge='#1d4675'
draw() { # name, draw primitives
  convert -size 512x512 xc:none -fill "$fill" -stroke "$edge" -strokewidth 12 \
          -draw "$2" -define png:exclude-chunks=date,time +set date:create +set date:modify \
          -strip "PNG32:$1"
}

draw next.png  "polygon 136,72 136,440 424,256"
draw prev.png  "polygon 376,72 376,440 88,256"
draw nextK.png "polygon 88,72 88,440 352,256 rectangle 376,72 440,440"
draw prevK.png "polygon 424,72 424,440 160,256 rectangle 72,72 136,440"
