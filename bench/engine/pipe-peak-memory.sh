#!/usr/bin/env bash
# Peak memory and time of the pipe tool for a 1000x1000 to 16000x16000 LanczosResize, alone and
# inside the colour/alpha chain of the processing script (with the PNG written).
# Usage: bench/engine/pipe-peak-memory.sh [build folder]   (default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
data=$build/skalora/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/source.png" <<'PY'
import sys
from PIL import Image
im = Image.new("RGBA", (1000, 1000))
im.putdata([((x * 7) & 255, (y * 5) & 255, (x + y) & 255, 255 if x > 100 else 0)
            for y in range(1000) for x in range(1000)])
im.save(sys.argv[1])
PY

resize='LanczosResize(16000, 16000, src_left=-0.5, src_top=-0.5, taps=5)'
printf 'ImageSource("source.png", 0, 0, 1, true, false, "RGB32").%s\n' "$resize" >"$work/resize.avs"
printf '%s\r\n' \
  'bild=ImageSource("source.png", 0, 0, 1, true, false, "RGB32")' \
  "rgb=bild.ResetMask().ConvertToRGB24().$resize.ConvertToRGB32" \
  "alpha=bild.ShowAlpha().ConvertToRGB24().$resize.ConvertToRGB32" \
  'rgb.mask(alpha)' \
  'ImageWriter("temp_", 0, 1, "png")' >"$work/chain.avs"

for script in resize chain; do
  echo "== $script.avs (one 16000x16000 RGB32 frame is 1024 MB)"
  /usr/bin/time -f "peak %M KB, %e s wall, %U s user" \
    "$data/avs2pipemod" "$work/$script.avs" -dll="$data/avisynth.so" -benchmark
done
