#!/usr/bin/python3
"""Straight edges and thin lines at shallow angles, through Skalora's own toolchain: the error
along each edge per angle, where notches (jaggies) show first.

One synthetic picture holds a tile per angle (1 to 45 degrees from the horizontal): in the upper
row an anti-aliased edge between two greys, in the lower row a thin anti-aliased line. It is
shrunk by area averaging and enlarged back by the processing script (noise reduction and
sharpening off) through data/avs2pipemod, as pipe_evaluation.py does with photographs. Only the
band within a few pixels of each edge counts, away from the tile borders, so the figure is the
error along the edge and nothing else.

    /usr/bin/python3 edges.py --data ../../build/skalora/data

Columns: Lanczos (3 taps), Skalora's settings (qual=2, pscrn=2) with the data folder's weights
or --weights, and the official network (qual=1, pscrn=0) when its reference file is found
(a yardstick only: it is written to a temporary file outside the repository).
"""
import argparse
import os
import sys
import tempfile

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pipe_evaluation  # noqa: E402
import reference  # noqa: E402

ANGLES = [1, 2, 3, 5, 7, 10, 15, 20, 30, 45]
FACTORS = [2, 4]
TILE = 128           # pixels of the original per tile side; a multiple of every factor
DARK, LIGHT = 48.0, 208.0
LINE_WIDTH = 1.5     # pixels of the original: a line that shrinks to well under a pixel
BAND = 3.0           # pixels either side of the edge (or line) that are measured
MARGIN = 20          # pixels of each tile border left out: its steps are not the edge measured
SUPERSAMPLING = 8
PROFILE_BIN = 0.25   # pixels of distance across the edge that count as one place of its profile

LANCZOS = "Lanczos (3 taps)"
SKALORA = "Skalora (qual=2, pscrn=2)"
OFFICIAL = "official network (qual=1, pscrn=0)"


def tile_distance(angle, offset=0.0):
    """Signed distance of every subsample to a line through the tile's centre at `angle` degrees
    from the horizontal, in pixels; shape (TILE, TILE, SUPERSAMPLING**2)."""
    sub = (np.arange(SUPERSAMPLING) + 0.5) / SUPERSAMPLING
    ys = np.arange(TILE)[:, None] + sub[None, :]
    xs = ys.copy()
    y = ys.reshape(-1)[:, None] - TILE / 2
    x = xs.reshape(-1)[None, :] - TILE / 2
    t = np.radians(angle)
    d = y * np.cos(t) - x * np.sin(t) + offset  # (TILE*S, TILE*S)
    return d.reshape(TILE, SUPERSAMPLING, TILE, SUPERSAMPLING).transpose(0, 2, 1, 3).reshape(
        TILE, TILE, -1)


def edge_tile(angle):
    """Box-filtered coverage of the half-plane below the line: what a camera or a renderer's
    anti-aliasing gives."""
    coverage = (tile_distance(angle) > 0).mean(axis=2)
    return DARK + (LIGHT - DARK) * coverage


def line_tile(angle):
    coverage = (np.abs(tile_distance(angle)) < LINE_WIDTH / 2).mean(axis=2)
    return LIGHT - (LIGHT - DARK) * coverage


def band_mask(angle, width):
    """The measured pixels of a tile (near the line through the centre, away from the borders)
    and each one's distance bin."""
    d = tile_distance(angle).mean(axis=2)
    mask = np.abs(d) <= width
    mask[:MARGIN, :] = mask[-MARGIN:, :] = False
    mask[:, :MARGIN] = mask[:, -MARGIN:] = False
    return mask, np.floor(d[mask] / PROFILE_BIN).astype(np.int64)


def notch(values, bins):
    """RMS deviation from the mean profile across the edge: a straight edge enlarged without
    jaggies has the same value at the same distance all along it, however soft it is."""
    index = bins - bins.min()
    counts = np.bincount(index)
    means = np.bincount(index, weights=values) / np.maximum(counts, 1)
    return float(np.sqrt(np.mean((values - means[index]) ** 2)))


def test_picture():
    """(grey picture, {(shape, angle): (row slice, column slice, mask)})."""
    rows = [("edge", edge_tile, BAND), ("line", line_tile, BAND + LINE_WIDTH / 2)]
    picture = np.zeros((TILE * len(rows), TILE * len(ANGLES)))
    regions = {}
    for r, (shape, draw, width) in enumerate(rows):
        for c, angle in enumerate(ANGLES):
            ys, xs = slice(r * TILE, (r + 1) * TILE), slice(c * TILE, (c + 1) * TILE)
            picture[ys, xs] = draw(angle)
            regions[(shape, angle)] = (ys, xs) + band_mask(angle, width)
    return np.round(picture).astype(np.uint8), regions


def methods(official, extra=()):
    lanczos = pipe_evaluation.METHODS[0][1]
    call = pipe_evaluation.NNEDI3_CALL
    chosen = [(LANCZOS, lanczos, pipe_evaluation.DATA_FOLDER_WEIGHTS),
              (SKALORA, call.replace("{qual}", "2").replace("{pscrn}", "2"), None)]
    if official:
        chosen.append((OFFICIAL, call.replace("{qual}", "1").replace("{pscrn}", "0"), official))
    return chosen + list(extra)


def measure(data, weights=None, official=None, factors=FACTORS, extra_methods=()):
    """{(factor, method, shape, angle): (RMS error, notch) in 8-bit levels along the edge}."""
    grey, regions = test_picture()
    rgb = np.repeat(grey[:, :, None], 3, axis=2)
    h, w = grey.shape
    errors = {}
    with tempfile.TemporaryDirectory(prefix="skalora-edges-") as folder:
        for f in factors:
            small = np.stack([reference.area_shrink(rgb[:, :, c], f) for c in range(3)], axis=2)
            source = os.path.join(folder, "small.png")
            Image.fromarray(small).save(source)
            for name, call, method_weights in methods(official, extra_methods):
                if name == SKALORA:
                    method_weights = weights or pipe_evaluation.DATA_FOLDER_WEIGHTS
                out, _ = pipe_evaluation.enlarge(data, folder, source, call.format(f=f, w=w, h=h),
                                                 method_weights)
                y = reference.luma(out)
                for (shape, angle), (ys, xs, mask, bins) in regions.items():
                    values = y[ys, xs][mask]
                    diff = values - grey[ys, xs][mask].astype(np.float64)
                    errors[(f, name, shape, angle)] = (float(np.sqrt(np.mean(diff ** 2))),
                                                       notch(values, bins))
    return errors


def official_weights(folder):
    """The official network's temporary file, or None where the reference file is absent."""
    import yardstick_weights

    source = yardstick_weights.default_reference()
    if not os.path.isfile(source):
        return None
    out = os.path.join(folder, "official.weights")
    yardstick_weights.main(["--out", out, "--reference", source])
    return out


def table(errors, factors=FACTORS):
    names = [n for n in (LANCZOS, SKALORA, OFFICIAL) if any(k[1] == n for k in errors)]
    lines = ["Along the edge (8-bit levels, lower is better; area-reduced, enlarged back through the "
             "pipe tool): RMS error against the original, and notch, the RMS deviation from the mean "
             "profile across the edge (jaggies).", "",
             "| shape | factor | angle | " + " | ".join(f"error {n}" for n in names) + " | "
             + " | ".join(f"notch {n}" for n in names) + " |",
             "|---|---|---|" + "---|" * (2 * len(names))]
    for shape in ("edge", "line"):
        for f in factors:
            for angle in ANGLES:
                values = [errors[(f, n, shape, angle)] for n in names]
                lines.append(f"| {shape} | x{f} | {angle}° | " + " | ".join(f"{v[0]:.2f}" for v in values)
                             + " | " + " | ".join(f"{v[1]:.2f}" for v in values) + " |")
    return lines


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True, help="Skalora's data folder (avs2pipemod, plug-ins, weights)")
    ap.add_argument("--weights", help="nnedi3 weights file instead of the one in the data folder")
    ap.add_argument("--no-official", action="store_true", help="leave the official network out")
    ap.add_argument("--out")
    args = ap.parse_args(argv)
    data = os.path.abspath(args.data)
    weights = os.path.abspath(args.weights) if args.weights else None
    with tempfile.TemporaryDirectory(prefix="skalora-yardstick-") as folder:
        official = None if args.no_official else official_weights(folder)
        errors = measure(data, weights, official)
    text = "\n".join(table(errors))
    print(text)
    if args.out:
        with open(args.out, "w") as fh:
            fh.write(text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
