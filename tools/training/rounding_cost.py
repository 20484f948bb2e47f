#!/usr/bin/python3
"""What the 8-bit frames of the pipeline cost at x2: each validation photograph is shrunk by
area averaging, and the centre of the small picture is enlarged back twice with nnedi3_rpow2
(qual 2, pscrn 0, Lanczos 5 centre correction) and with Lanczos 3, once with every
intermediate frame rounded to 8 bits as the plug-in and the engine do, once carried in floating
point throughout. Luma PSNR against the original, 8-pixel border left out.

    /usr/bin/python3 rounding_cost.py --weights ../../plugins/nnedi3/weights/skalora-nnedi3.weights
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

FACTOR = 2
COLUMNS = ("Lanczos 8-bit", "Lanczos float", "nnedi3 8-bit", "nnedi3 float")


def enlargements(small, nets):
    """The four enlargements of one small RGB picture, as float RGB."""
    h, w = small.shape[:2]
    lanczos = reference.lanczos(3)

    def each_channel(enlarge):
        return np.stack([np.asarray(enlarge(small[:, :, c]), dtype=np.float64) for c in range(3)], axis=2)

    return {
        "Lanczos 8-bit": each_channel(lambda p: reference.resize(p, FACTOR * w, FACTOR * h, lanczos, 3)),
        "Lanczos float": each_channel(lambda p: reference.resize(p, FACTOR * w, FACTOR * h, lanczos, 3,
                                                                 rounded=False)),
        "nnedi3 8-bit": each_channel(lambda p: reference.rpow2(p, FACTOR, nets)),
        "nnedi3 float": each_channel(lambda p: reference.rpow2(p.astype(np.float64), FACTOR, nets)),
    }


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--weights", required=True)
    ap.add_argument("--list", default=pictures.DEFAULT_LIST)
    ap.add_argument("--crop", type=int, default=384, help="side of the small picture's centre crop")
    args = ap.parse_args(argv)
    nets, _ = reference.load_networks(args.weights, integer=False)
    print("| photo | " + " | ".join(COLUMNS) + " | nnedi3 − Lanczos, 8-bit | nnedi3 − Lanczos, float |")
    print("|---" * (len(COLUMNS) + 3) + "|")
    results = []
    for r in pictures.read_list(args.list):
        if r["split"] != "validation" or r["kind"] != "photo":
            continue
        rgb = windows.load_rgb(r["file"]).round().astype(np.uint8)
        small = np.stack([reference.area_shrink(rgb[:, :, c], FACTOR) for c in range(3)], axis=2)
        side = min(args.crop, *small.shape[:2])
        top, left = (small.shape[0] - side) // 2, (small.shape[1] - side) // 2
        original = reference.luma(rgb[FACTOR * top : FACTOR * (top + side), FACTOR * left : FACTOR * (left + side)])
        outs = enlargements(small[top : top + side, left : left + side], nets)
        p = {name: reference.psnr(original, reference.luma(out)) for name, out in outs.items()}
        results.append(p)
        print(row(pictures.picture_name(r["path"]), p), flush=True)
    print(row("mean", {name: np.mean([p[name] for p in results]) for name in COLUMNS}))


def row(label, p):
    return (f"| {label} | " + " | ".join(f"{p[name]:.2f}" for name in COLUMNS) +
            f" | {p['nnedi3 8-bit'] - p['Lanczos 8-bit']:+.2f} | {p['nnedi3 float'] - p['Lanczos float']:+.2f} |")


if __name__ == "__main__":
    main()
