#!/usr/bin/python3
"""Share of the new pixels that pscrn=2 sends to the predictor in the quality evaluation's own
runs: each validation photograph is shrunk by area averaging by 2 and by 4, and the centre of
the small picture is enlarged back with nnedi3_rpow2 (qual 2, pscrn 2), all three channels, in
the plug-in's arithmetic (reference.py).

    /usr/bin/python3 prescreener_share.py --weights ../../plugins/nnedi3/weights/skalora-nnedi3.weights
"""
import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pictures  # noqa: E402
import reference  # noqa: E402
import windows  # noqa: E402

FACTORS = (2, 4)


def predicted_share(small, factor, nets, screen):
    stats = {}
    for c in range(3):
        reference.rpow2(small[:, :, c], factor, nets, screen, stats=stats)
    return stats["predicted"] / stats["new"]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--weights", required=True)
    ap.add_argument("--list", default=pictures.DEFAULT_LIST)
    ap.add_argument("--crop", type=int, default=2048,
                    help="side of the enlarged centre (the small picture's crop is this over the factor)")
    args = ap.parse_args(argv)
    # Float weights: the share hardly depends on the last bits, and this is many times cheaper.
    nets, screens = reference.load_networks(args.weights, integer=False)
    screen = screens[2]
    print("| photo | " + " | ".join(f"x{f}" for f in FACTORS) + " |")
    print("|---" * (len(FACTORS) + 1) + "|")
    shares = {f: [] for f in FACTORS}
    for r in pictures.read_list(args.list):
        if r["split"] != "validation" or r["kind"] != "photo":
            continue
        rgb = windows.load_rgb(r["file"]).round().astype(np.uint8)
        for f in FACTORS:
            small = np.stack([reference.area_shrink(rgb[:, :, c], f) for c in range(3)], axis=2)
            side = min(args.crop // f, *small.shape[:2])
            top, left = (small.shape[0] - side) // 2, (small.shape[1] - side) // 2
            shares[f].append(predicted_share(small[top : top + side, left : left + side], f, nets, screen))
        print(f"| {pictures.picture_name(r['path'])} | " + " | ".join(f"{shares[f][-1]:.3f}" for f in FACTORS) + " |",
              flush=True)
    print("| mean | " + " | ".join(f"{np.mean(shares[f]):.3f}" for f in FACTORS) + " |")


if __name__ == "__main__":
    main()
