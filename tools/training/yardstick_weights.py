#!/usr/bin/python3
"""Turns the official nnedi3 network of the reduced reference file (256 neurons, 8x6 window, one
network) into a temporary weights container, so the pipe evaluation can run the official network
beside Skalora's own through the same plug-in (SKALORA_NNEDI3_WEIGHTS).

The result is a yardstick and nothing else: it is never committed, shipped, trained towards or
distilled from. So this tool refuses to write into any work tree of this repository.

    /usr/bin/python3 yardstick_weights.py --out /tmp/skalora-yardstick/official.weights
"""
import argparse
import hashlib
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import container  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
REFERENCE_NAME = "nnedi3-reduced-weights.bin"
REFERENCE_SHA256 = "c98f0d347146daeddf687648b887b992219c0520c41ef72db0e1019fcf4ceae8"
REFERENCE_FLOATS = 83328
# The 8x6 window with 256 neurons per half: block 9 of the file, P records of 2N + 4 floats each
# (softmax weights, elliott weights, softmax bias, elliott bias, two zeros).
BLOCK_OFFSET, NEURONS, INPUTS = 57728, 256, 48
NSIZE_8X6, NNS_256 = 0, 4


def default_reference():
    """shared/ lies beside the main checkout; a separate work tree finds that through git."""
    if os.environ.get("SKALORA_SHARED_DIR"):
        return os.path.join(os.environ["SKALORA_SHARED_DIR"], "ref", REFERENCE_NAME)
    common = git_common_dir(REPO)
    roots = [REPO] + ([os.path.dirname(common)] if common else [])
    candidates = [os.path.join(r, "..", "shared", "ref", REFERENCE_NAME) for r in roots]
    return next((c for c in candidates if os.path.isfile(c)), candidates[0])


def git_common_dir(folder):
    run = subprocess.run(["git", "-C", folder, "rev-parse", "--path-format=absolute", "--git-common-dir"],
                         capture_output=True, text=True)
    return os.path.realpath(run.stdout.strip()) if run.returncode == 0 else None


def refuse_inside_repository(out):
    """The repository and every other work tree of it (they share one git folder)."""
    folder = os.path.dirname(os.path.abspath(out))
    real = os.path.realpath(folder)
    if os.path.commonpath([real, os.path.realpath(REPO)]) == os.path.realpath(REPO):
        raise SystemExit(f"refusing to write {out}: it lies inside the repository")
    existing = real
    while not os.path.isdir(existing):
        existing = os.path.dirname(existing)
    ours = git_common_dir(REPO)
    if ours is not None and git_common_dir(existing) == ours:
        raise SystemExit(f"refusing to write {out}: it lies inside a work tree of the repository")


def official_network(reference):
    with open(reference, "rb") as f:
        data = f.read()
    if hashlib.sha256(data).hexdigest() != REFERENCE_SHA256:
        raise SystemExit(f"{reference} is not the expected reduced reference file")
    floats = np.frombuffer(data, dtype="<f4")
    assert len(floats) == REFERENCE_FLOATS
    per_neuron = 2 * INPUTS + 4
    block = floats[BLOCK_OFFSET : BLOCK_OFFSET + NEURONS * per_neuron].reshape(NEURONS, per_neuron)
    if np.any(block[:, 2 * INPUTS + 2 :] != 0):
        raise SystemExit("unexpected layout: the two padding floats of a neuron are not zero")
    # The container wants the official file's order: all softmax weights, all elliott weights,
    # softmax biases, elliott biases. The values are already what the plug-in's load-time
    # preparation makes of them, and that preparation leaves them as they are.
    return np.concatenate([block[:, :INPUTS].ravel(), block[:, INPUTS : 2 * INPUTS].ravel(),
                           block[:, 2 * INPUTS], block[:, 2 * INPUTS + 1]])


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--reference", default=default_reference())
    ap.add_argument("--out", required=True, help="container to write, outside the repository")
    args = ap.parse_args(argv)
    refuse_inside_repository(args.out)
    values = official_network(args.reference)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    container.write(args.out, [dict(kind=container.KIND_PREDICTOR, nsize=NSIZE_8X6, nns=NNS_256, etype=0,
                                    index=0, floats=values)])
    print(f"wrote the official network (nsize=0, nns=4, qual=1 only) to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
