#!/usr/bin/env bash
# Time and peak memory until inputs that are no picture files are refused: a link named like a
# picture to /dev/zero and a FIFO, named in the call and inside a folder, for skalora-cli, for
# data/picture-info and for the pipe tool's ImageSource. Each is refused, not read; the figures
# show it happens at once and in little memory.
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
measure "avs2pipemod zero.avs (ImageSource)" "$bin/data/avs2pipemod" -benchmark \
  -dll="$bin/data/avisynth.so" zero.avs
