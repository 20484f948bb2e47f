#!/usr/bin/env bash
# Runs e2e_large_result (an x16 job of a 2000x1500 photograph in the real window, with the real
# toolchain) on a virtual X display with the xcb platform.
#   bench/ui/e2e-large-result.sh <build folder> [work folder] [screenshot folder]
# The work folder holds the source, the scratch folders and the saved 32000x24000 PNG (some
# 100 MB each); it is emptied before, and after unless KEEP_SAVED=1 (which keeps the saved PNG
# for a closer look). The tool needs some 6 GB of memory.
set -euo pipefail

build=${1:?usage: $0 <build folder> [work folder] [screenshot folder]}
work=${2:-${TMPDIR:-/tmp}/skalora-e2e}
shots=${3:-$work/screenshots}
driver=$build/bench/ui/e2e_large_result

photo=/usr/share/backgrounds/mate/nature/Garden.jpg
if [ ! -r "$photo" ]; then
  echo "$photo is missing: tools/install-deps.sh --training installs mate-backgrounds" >&2
  exit 2
fi
rm -rf "$work/scratch" "$work/gespeichert"
mkdir -p "$work" "$shots"
status=0
# Wall and processor time of the window, the tool and the X server together.
TIMEFORMAT='  window, tool and X server: %R s wall, %U s user, %S s system'
time QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$driver" "$work" "$shots" || status=$?
rm -rf "$work/scratch"
[ "${KEEP_SAVED:-0}" = 1 ] || rm -rf "$work/gespeichert"
exit $status
