#!/usr/bin/env bash
# Runs e2e_large_result (an x16 job of a 2000x1500 photograph in the real window, with the real
# toolchain) on a virtual X display with the xcb platform.
#   bench/ui/e2e-large-result.sh <build folder> [work folder] [screenshot folder]
# The work folder holds the source, the scratch folders and the saved 32000x24000 PNG (some
# 4 GB while it runs); it is emptied before, and after unless KEEP_SAVED=1 (which keeps the
# saved PNG for a closer look). The tool needs some 6 GB of memory.
set -euo pipefail

build=${1:?usage: $0 <build folder> [work folder] [screenshot folder]}
work=${2:-${TMPDIR:-/tmp}/skalora-e2e}
shots=${3:-$work/screenshots}
driver=$build/bench/ui/e2e_large_result

rm -rf "$work/scratch" "$work/gespeichert"
mkdir -p "$work" "$shots"
status=0
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" \
    /usr/bin/time -v -o "$work/time.txt" "$driver" "$work" "$shots" || status=$?
# Processor time of the window and the tool together (the tool is waited for by the window).
grep -E "Elapsed|User time|System time" "$work/time.txt" | sed 's/^\s*/  window and tool: /'
rm -rf "$work/scratch"
[ "${KEEP_SAVED:-0}" = 1 ] || rm -rf "$work/gespeichert"
exit $status
