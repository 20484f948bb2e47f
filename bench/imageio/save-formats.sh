#!/bin/sh
# File sizes, save times and peak memory of one result saved in every format: a photograph
# brought to 4000 x 3000 and enlarged x2 by skalora-cli (8000 x 6000, opaque), then saved from
# the tool's PNG by build/bench/imageio/save_result, one process per save, each REPEAT times.
# Each save is run again with the photograph's metadata carried in ("+ metadata").
# Run: bench/imageio/save-formats.sh BUILD [PHOTO] [REPEAT]
# The photograph defaults to a MATE wallpaper (Debian package mate-backgrounds, installed by
# tools/install-deps.sh --training). Pin it to cores with taskset on a shared machine.
set -eu
build=${1:?Aufruf: save-formats.sh BUILD [FOTO] [WIEDERHOLUNGEN]}
photo=${2:-/usr/share/backgrounds/mate/nature/Wood.jpg}
repeat=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/skalora/skalora-cli" -q --width 4000 -o "$work/source.jpg" "$photo"
"$build/skalora/skalora-cli" -q --strip -s 2 -o "$work/result.png" "$work/source.jpg"
echo "result: $("$build/skalora/data/picture-info" "$work/result.png"), tool PNG $(stat -c %s "$work/result.png") bytes"

for target in out.png out.jpg out.webp out.webp:lossless out.tif; do
  name=${target%%:*}
  mode=${target#*:}
  [ "$mode" = "$target" ] && mode=lossy
  for carried in "" "$work/source.jpg"; do
    i=0
    while [ "$i" -lt "$repeat" ]; do
      rm -f "$work/$name"
      "$build/bench/imageio/save_result" "$work/result.png" "$work/$name" 92 "$mode" $carried
      i=$((i + 1))
    done
    [ -n "$carried" ] && echo "  (above: + metadata)"
  done
done
