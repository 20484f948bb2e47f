#!/usr/bin/env bash
# Time and peak memory until inputs that are no picture files are refused: a link named like a
# picture to /dev/zero and a FIFO, named in the call and inside a folder, for skalora-cli, for
# data/picture-info and for the pipe tool's ImageSource. Each is refused, not read; the figures
# show it happens at once and in little memory. Also a PNG of a few hundred bytes whose iTXt
# chunk claims 1.7 GB: libpng allocated what it claimed before reading it.
# Usage: bench/cli/special-inputs.sh [build folder] [repeats]   (default: build, 5)
set -euo pipefail
build=$(realpath "${1:-build}")
repeats=${2:-5}
bin=$build/skalora
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s /dev/zero "$work/zero.png"
mkfifo "$work/pipe.png"
mkdir "$work/folder"
ln -s /dev/zero "$work/folder/zero.png"
mkfifo "$work/folder/pipe.png"
printf 'ImageSource("zero.png", 0, 0, 1, true, false, "RGB32")\r\n' >"$work/zero.avs"
python3 - "$work/claims.png" <<'PYTHON'
import struct, sys, zlib
def chunk(kind, data, length=None):
    body = kind + data
    return struct.pack(">I", len(data) if length is None else length) + body + \
        struct.pack(">I", zlib.crc32(body))
with open(sys.argv[1], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 6, 0, 0, 0)))
    out.write(chunk(b"iTXt", b"XML:com.adobe.xmp\0" + bytes(300), length=1734693477))
PYTHON

# One command $repeats times: the slowest wall time and the largest resident size.
measure() {
  local label=$1
  shift
  local worst_seconds=0 worst_kb=0
  for _ in $(seq "$repeats"); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || true
    # A failing command gets a line of its own before the figures.
    read -r seconds kb < <(tail -n 1 "$work/time")
    worst_seconds=$(awk -v a="$worst_seconds" -v b="$seconds" 'BEGIN { print (b > a) ? b : a }')
    ((kb > worst_kb)) && worst_kb=$kb
  done
  printf '%-46s %6.2f s %8d kB\n' "$label" "$worst_seconds" "$worst_kb"
}

export XDG_RUNTIME_DIR=$work
cd "$work"
echo "slowest of $repeats runs: wall time, peak resident memory"
measure "skalora-cli -s 2 zero.png" "$bin/skalora-cli" -s 2 zero.png
measure "skalora-cli -s 2 pipe.png" "$bin/skalora-cli" -s 2 pipe.png
measure "skalora-cli -s 2 -o out folder/" "$bin/skalora-cli" -s 2 -o out folder/
measure "picture-info zero.png" "$bin/data/picture-info" zero.png
measure "picture-info pipe.png" "$bin/data/picture-info" pipe.png
measure "picture-info claims.png (iTXt of 1.7 GB)" "$bin/data/picture-info" claims.png
measure "avs2pipemod zero.avs (ImageSource)" "$bin/data/avs2pipemod" -benchmark \
  -dll="$bin/data/avisynth.so" zero.avs
