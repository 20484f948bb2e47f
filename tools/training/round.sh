#!/usr/bin/env bash
# The training round of the shipped nnedi3 weights, whole: from a fresh clone after
# `tools/install-deps.sh --training`, every cache, network, level offset and the exported file
# are made here, in a work folder of their own (tools/training/work/round unless --work says
# otherwise), which must not exist yet. Nothing committed is written: the new file is
# WORK/skalora-nnedi3.weights until someone copies it into plugins/nnedi3/weights on purpose.
#
# Run twice on one machine with the same options, it writes the same file byte for byte: every
# stage is seeded before its network is built, torch runs its deterministic kernels on the
# thread count given here, and the NumPy stages run on one thread each.
#
#   tools/training/round.sh [--work DIR] [--threads N] [--scale N] [--data DIR]
#
#   --threads N  threads of each training stage (default 6); a stage's result depends on it
#   --scale N    every patch count and step count divided by N: a short run that checks the
#                round end to end (and its byte identity) in minutes instead of hours
#   --data DIR   Skalora's built data folder: then also the group table of the new file beside
#                Lanczos, the official network and the data folder's own file (WORK/eval-groups.md)
#                and the edge table (WORK/edges.md)
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
PY=/usr/bin/python3   # Debian's, which has torch; a version manager's python3 may not
WORK=$HERE/work/round
THREADS=6
SCALE=1
DATA=

usage() {
  echo "usage: $0 [--work DIR] [--threads N] [--scale N] [--data DIR]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --work) WORK=$2; shift 2 ;;
    --threads) THREADS=$2; shift 2 ;;
    --scale) SCALE=$2; shift 2 ;;
    --data) DATA=$(cd "$2" && pwd); shift 2 ;;
    *) usage ;;
  esac
done
[[ $THREADS =~ ^[1-9][0-9]*$ && $SCALE =~ ^[1-9][0-9]*$ ]] || usage
if [ -e "$WORK" ]; then
  echo "$WORK exists: a round starts in a folder of its own (remove it or give --work)" >&2
  exit 1
fi
mkdir -p "$WORK/logs"
WORK=$(cd "$WORK" && pwd)
START=$(date +%s)

# Drawn text pages and icons go to the work folder too, drawn once before the parallel cuts.
export SKALORA_TRAINING_CACHE=$WORK/generated
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
cd "$HERE"
"$PY" -c "import pictures; pictures.read_list()"

P="$PY train.py"
n() { echo $(( $1 / SCALE > 0 ? $1 / SCALE : 1 )); }   # a count or a step count, scaled

# At most THREADS cuts at once, each on one thread; `barrier` waits for all and fails with any.
pids=()
spawn() {
  "$@" > /dev/null &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$THREADS" ]; do sleep 1; done
}
barrier() {
  for pid in "${pids[@]}"; do wait "$pid"; done
  pids=()
}
stage() { echo "$(date +%T) $*"; }

stage "cutting the caches"
WP="--kind-shares wallpaper=1 background=0 screen-text=0 drawing=0 painting=0"
SH="wallpaper=0.4 screen-text=0.25 drawing=0.15 painting=0.15 background=0.05"
for k in 0 1 2 3; do
  spawn $P extract --mode area --count "$(n 3000000)" --seed 51 $WP --part $k/4 --out "$WORK/c-area-$k.npz"
  spawn $P extract --mode sharp --count "$(n 1000000)" --seed 52 $WP --part $k/4 --out "$WORK/c-sharp-$k.npz"
  spawn $P extract --mode best --count "$(n 2000000)" --seed 53 $WP --part $k/4 --out "$WORK/c-best-$k.npz"
  spawn $P extract --mode best --uniform --count "$(n 3000000)" --seed 54 $WP --part $k/4 \
    --out "$WORK/c-bestu-$k.npz"
done
for k in 0 1 2 3 4 5 6 7; do
  spawn $P extract --mode best --count "$(n 4000000)" --seed 41 --kind-shares $SH --part $k/8 \
    --out "$WORK/train-r5-$k.npz"
done
for k in 0 1 2; do
  spawn $P extract --mode best --uniform --count "$(n 2000000)" --seed 42 --kind-shares $SH --part $k/3 \
    --out "$WORK/train-r5u-$k.npz"
done
# Validation caches only measure (the loss logs), one per group the networks are judged by;
# they are small, so --scale leaves them whole.
VAL_GROUPS=$("$PY" -c "import pictures; print(' '.join(pictures.GROUPS))")
for g in $VAL_GROUPS; do
  pics=$("$PY" -c "import pictures; print(' '.join('--picture ' + r['file'] for r in
         pictures.read_list(split='validation') if r['kind'] == '$g'))")
  spawn $P extract --mode best --split validation $pics --count 30000 --seed 17 \
    --out "$WORK/val-$g.npz"
done
barrier
# The prescreener learns from parts 0-2 of the unbiased wallpaper patches; part 3 sets its levels.
"$PY" - "$WORK" <<'EOF'
import sys
import numpy as np
work = sys.argv[1]
parts = [np.load(f"{work}/c-bestu-{k}.npz") for k in range(3)]
np.savez(f"{work}/c-bestu-012.npz", patches=np.concatenate([p["patches"] for p in parts]),
         targets=np.concatenate([p["targets"] for p in parts]))
EOF

parts() { for k in $2; do echo -n " --cache $WORK/$1-$k.npz"; done; }
VAL=$(for g in $VAL_GROUPS; do echo -n " --val-cache $WORK/val-$g.npz"; done)
R5="$(parts train-r5 '0 1 2 3 4 5 6 7') $(parts train-r5u '0 1 2')"
# One training at a time: two side by side slow each other far more than they gain.
export OMP_NUM_THREADS=$THREADS OPENBLAS_NUM_THREADS=$THREADS
T="$P predictor --etype 0 --batch 1024 --threads $THREADS"
train() {  # name, steps, options
  local name=$1 steps; steps=$(n "$2"); shift 2
  stage "training $name ($steps steps)"
  $T "$@" --checkpoint "$WORK/$name.pt" --log "$WORK/logs/$name.log" --steps "$steps" --total "$steps" \
    > /dev/null
}
# Network 1, photographs: the area target, the sharp one, best, best on unbiased patches.
train net1-area 24000 $(parts c-area '0 1 2 3') --seed 1
train net1-sharp 1500 $(parts c-sharp '0 1 2 3') --init "$WORK/net1-area.pt" --seed 31 --lr 5e-4
train net1-sharp2 3000 $(parts c-sharp '0 1 2 3') --init "$WORK/net1-sharp.pt" --seed 41 --lr 3e-4
train net1-best 16000 $(parts c-best '0 1 2 3') $VAL --init "$WORK/net1-sharp2.pt" --seed 51 --lr 5e-4
train net1-bestu 16000 $(parts c-bestu '0 1 2 3') $VAL --init "$WORK/net1-best.pt" --seed 61 --lr 5e-4
# Network 2, all kinds, then with the wallpaper caches added so that photographs weigh more.
train net2-mixed 100000 $R5 $VAL --seed 61 --lr 2e-3
train net2-mixed-photo 4000 $R5 $(parts c-best '0 1 2 3') $(parts c-bestu '0 1 2 3') $VAL \
  --init "$WORK/net2-mixed.pt" --seed 72 --lr 3e-4

PREDICTORS="--predictor $WORK/net1-bestu.pt --predictor $WORK/net2-mixed-photo.pt"
LIMIT=$(n 3000128)
stage "training the prescreener ($(n 20000) steps)"
$P prescreener --cache "$WORK/c-bestu-012.npz" --val-cache "$WORK/c-bestu-3.npz" $PREDICTORS \
  --checkpoint "$WORK/prescreener.pt" --log "$WORK/logs/prescreener.log" --steps "$(n 20000)" \
  --total "$(n 20000)" --threads "$THREADS" --limit "$LIMIT" --penalty 1.0 --log-every "$(n 5000)" \
  > /dev/null
stage "levels and export"
$P levels --prescreener "$WORK/prescreener.pt" --cache "$WORK/c-bestu-3.npz" $PREDICTORS \
  --limit "$LIMIT" --shares 0.24 0.55 0.70 | tee "$WORK/levels.txt"
read -r -a OFFSETS < <(tail -n 1 "$WORK/levels.txt")
# The etype=1 networks (which Skalora does not use) come unchanged from the committed file.
cp "$REPO/plugins/nnedi3/weights/skalora-nnedi3.weights" "$WORK/keep-from.weights"
$P export $PREDICTORS --prescreener "$WORK/prescreener.pt" --level-offsets "${OFFSETS[@]}" \
  --keep-from "$WORK/keep-from.weights" --out "$WORK/skalora-nnedi3.weights"

# Stages that refine the exported file go here, one call each: seeded, on $THREADS threads, reading
# the work folder only; each writes its file beside $WORK/skalora-nnedi3.weights and moves it into
# that name, so that the evaluation below and the SHA-256 at the end are those of the file to ship.

if [ -n "$DATA" ]; then
  stage "evaluation"
  # The official network's file is a yardstick: it is written outside the repository.
  YARDSTICK=$(mktemp -d)
  trap 'rm -rf "$YARDSTICK"' EXIT
  "$PY" yardstick_weights.py --out "$YARDSTICK/official.weights" > /dev/null
  SKALORA_THREADS=1 "$PY" pipe_evaluation.py --data "$DATA" --groups --jobs "$THREADS" \
    --official "$YARDSTICK/official.weights" --candidate "$WORK/skalora-nnedi3.weights" \
    --out "$WORK/eval-groups.md" > /dev/null
  "$PY" edges.py --data "$DATA" --weights "$WORK/skalora-nnedi3.weights" --out "$WORK/edges.md" > /dev/null
fi
stage "done in $(( $(date +%s) - START )) s"
sha256sum "$WORK/skalora-nnedi3.weights"
