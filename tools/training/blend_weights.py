#!/usr/bin/python3
"""Blends two weights containers of the same networks: each predictor record becomes
(1 - share) * A + share * B, and every other record (the prescreeners) is A's.

Fine-tuning on new material moves a network away from what it did well before. Both files must
come from the same training line (B fine-tuned from A), so that the networks' neurons
correspond; the blend then keeps much of A on A's material and much of B's gain on the new
material, and the pipe evaluation picks the share.

    /usr/bin/python3 blend_weights.py A.weights B.weights --share 0.5 --out blended.weights
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import container  # noqa: E402


def blend(a, b, share):
    """a, b: records as container.read returns them. Returns the records container.write takes."""
    if set(a) != set(b):
        raise ValueError("the two files hold different networks")
    if not 0.0 <= share <= 1.0:
        raise ValueError("the share must lie in 0 .. 1")
    records = []
    for key in sorted(a):
        kind, nsize, nns, etype, index = key
        floats = a[key]
        if kind == container.KIND_PREDICTOR:
            floats = ((1.0 - share) * a[key].astype("f8") + share * b[key].astype("f8")).astype("f4")
        records.append(dict(kind=kind, nsize=nsize, nns=nns, etype=etype, index=index, floats=floats))
    return records


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("a", help="the file the other was fine-tuned from")
    ap.add_argument("b", help="the fine-tuned file")
    ap.add_argument("--share", type=float, required=True, help="B's share of each predictor weight")
    ap.add_argument("--out", required=True)
    args = ap.parse_args(argv)
    container.write(args.out, blend(container.read(args.a), container.read(args.b), args.share))


if __name__ == "__main__":
    main()
