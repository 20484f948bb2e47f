#!/usr/bin/env bash
# Wall time of the seven-line processing script the window writes, enlarging a 1024x768
# picture x4 (4096x3072) through the pipe tool of a build: once with noise reduction and
# sharpening off, once with noise 3 and sharpen 5. Prints the best of several runs (wall time,
# and processor time, user + system, which a loaded machine inflates far less) and, from the
# engine's and nnedi3's SKALORA_FILTER_TIMES reports, where the time of the last run went.
#
# Usage: bench/engine/whole-script.sh [build folder] [picture]   (default: build, and a made-up
#        photo-like picture; a real 1024x768 photograph gives the figures that count)
#        RUNS=n sets the number of runs per case (default 3). SKALORA_THREADS limits the threads;
#        SKALORA_ISA=avx2 (or avx512bw, avx512, ...) runs every kernel as on an older processor.
set -euo pipefail
build=$(realpath "${1:-build}")
data=$build/skalora/data
work=$(mktemp -d)
[[ -n "${KEEP:-}" ]] || trap 'rm -rf "$work"' EXIT
runs=${RUNS:-3}

if [[ -n "${2:-}" ]]; then
  cp "$2" "$work/source.png"
else
  # Smooth shading, hard edges and grain.
  /usr/bin/python3 - "$work/source.png" <<'PY'
import math, random, struct, sys, zlib
w, h = 1024, 768
random.seed(7)
raw = bytearray()
for y in range(h):
    raw.append(0)
    for x in range(w):
        shade = 0.5 + 0.5 * math.sin(x * 0.01) * math.cos(y * 0.013)
        disc = math.hypot(x - 520, y - 380) < 200
        stripe = ((x + 2 * y) // 9) % 5 == 0 and y > 560
        for c in range(3):
            base = 220 - 60 * c if disc else 30 if stripe else 40 + 160 * shade
            raw.append(max(0, min(255, int(base + random.randint(-6, 6)))))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
PY
fi

# The script exactly as the window writes it (see job/ProcessingScript.cpp).
write_script() { # noise sharpen
  local chain='nnedi3_rpow2(rfactor=4,nsize=0,nns=4,qual=2,etype=0,pscrn=2,cshift="LanczosResize",fwidth=4096,fheight=3072,ep0=5)'
  [[ $1 -gt 0 ]] && chain+=".ConvertToYUY2().SpatialSoften(16,$1,$1)"
  [[ $2 -gt 0 ]] && chain+=".ConvertToYV24().aWarpSharp2(thresh=128, blur=2, type=0, depth=$((2 * $2)), chroma=4)"
  printf '\xEF\xBB\xBF'
  printf '%s\r\n' \
    "LoadPlugin(\"$data/nnedi3.so\")" \
    "LoadPlugin(\"$data/aWarpSharp.so\")" \
    'bild=ImageSource("source.png", 0, 0, 1, true, false, "RGB32")' \
    "rgb=bild.ResetMask().ConvertToRGB24().$chain.ConvertToRGB32" \
    "alpha=bild.ShowAlpha().ConvertToRGB24().$chain.ConvertToRGB32" \
    'rgb.mask(alpha)' \
    'ImageWriter("temp_", 0, 1, "png")'
}

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores"
for case in "0 0" "3 5"; do
  set -- $case
  write_script "$1" "$2" >"$work/job.avs"
  best=
  best_cpu=
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/temp_*.png
    start=$(date +%s.%N)
    if ((i == runs - 1)); then
      SKALORA_FILTER_TIMES=1 /usr/bin/time -o "$work/time" -f "%U %S %M" "$data/avs2pipemod" \
        "$work/job.avs" -dll="$data/avisynth.so" -benchmark >/dev/null 2>"$work/report"
    else
      /usr/bin/time -o "$work/time" -f "%U %S %M" "$data/avs2pipemod" "$work/job.avs" \
        -dll="$data/avisynth.so" -benchmark >/dev/null 2>/dev/null
    fi
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    read -r user sys peak <"$work/time"
    cpu=$(echo "$user + $sys" | bc)
    [[ -f "$work/temp_000000.png" ]] || { echo "no picture written" >&2; exit 1; }
    if [[ -z "$best" ]] || (($(echo "$seconds < $best" | bc))); then best=$seconds; fi
    if [[ -z "$best_cpu" ]] || (($(echo "$cpu < $best_cpu" | bc))); then best_cpu=$cpu; fi
  done
  printf '== noise %s, sharpen %s: best of %d runs %.2f s wall, %.2f s processor (user + system)\n' \
    "$1" "$2" "$runs" "$best" "$best_cpu"
  echo "peak ${peak} KB (last run)"
  grep -v '^skalora-progress' "$work/report" || true
done
