#!/usr/bin/python3
"""Quality of the whole enlargement on the validation pictures, measured through Skalora's own
toolchain: each picture is shrunk by area averaging, enlarged back by the processing script
(noise reduction and sharpening off) through data/avs2pipemod, and compared with the original
on luma. Beside it the engine's LanczosResize (3 taps) and BicubicResize on the same small
picture, and the nnedi3 variants that the quality bar compares (qual 1 and 2, pscrn 0 and 2).

    /usr/bin/python3 pipe_evaluation.py --data ../../build/skalora/data --out logs/eval-pipe.md

With --groups it compares, per validation group (photographs with fine detail, screens and
text, drawings and line art, paintings, architecture with shallow edges, fur and hair), Lanczos, the official network (qual=1, pscrn=0, from a
temporary file that yardstick_weights.py writes outside the repository) and Skalora's shipped
settings (qual=2, pscrn=2); --candidate adds a newly trained file beside them. Pictures larger
than --crop are cut to a centred square of that size to keep the run short.

    /usr/bin/python3 yardstick_weights.py --out /tmp/skalora-yardstick/official.weights
    /usr/bin/python3 pipe_evaluation.py --data ../../build/skalora/data --groups \
        --official /tmp/skalora-yardstick/official.weights --out logs/eval-groups.md
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pictures  # noqa: E402
import reference  # noqa: E402
import windows  # noqa: E402

NNEDI3_CALL = ("nnedi3_rpow2(rfactor={f},nsize=0,nns=4,qual={qual},etype=0,pscrn={pscrn},"
               "cshift=\"LanczosResize\",fwidth={w},fheight={h},ep0=5)")
METHODS = [
    ("Lanczos (3 taps)", "LanczosResize({w},{h},taps=3)"),
    ("bicubic", "BicubicResize({w},{h})"),
    ("nnedi3 qual=1 pscrn=0", NNEDI3_CALL.replace("{qual}", "1").replace("{pscrn}", "0")),
    ("nnedi3 qual=2 pscrn=0", NNEDI3_CALL.replace("{qual}", "2").replace("{pscrn}", "0")),
    ("nnedi3 qual=2 pscrn=2 (Skalora)", NNEDI3_CALL.replace("{qual}", "2").replace("{pscrn}", "2")),
]


def script_text(data, source, call):
    """The processing script's seven lines with the enlargement call in place of the chain."""
    return "\r\n".join([
        f'LoadPlugin("{data}/nnedi3.so")',
        f'LoadPlugin("{data}/aWarpSharp.so")',
        f'bild=ImageSource("{source}", 0, 0, 1, true, false, "RGB32")',
        f"rgb=bild.ResetMask().ConvertToRGB24().{call}.ConvertToRGB32",
        f"alpha=bild.ShowAlpha().ConvertToRGB24().{call}.ConvertToRGB32",
        "rgb.mask(alpha)",
        'ImageWriter("temp_", 0, 1, "png")',
    ]) + "\r\n"


DATA_FOLDER_WEIGHTS = ""


def enlarge(data, folder, source, call, weights=None):
    """weights: the file SKALORA_NNEDI3_WEIGHTS names for this run; DATA_FOLDER_WEIGHTS for the
    file shipped in the data folder; None leaves the environment as it is."""
    script = os.path.join(folder, "temp.avs")
    result = os.path.join(folder, "temp_000000.png")
    if os.path.exists(result):
        os.remove(result)
    with open(script, "w", encoding="utf-8-sig", newline="") as f:
        f.write(script_text(data, source, call))
    env = dict(os.environ)
    if weights == DATA_FOLDER_WEIGHTS:
        env.pop("SKALORA_NNEDI3_WEIGHTS", None)
    elif weights is not None:
        env["SKALORA_NNEDI3_WEIGHTS"] = weights
    start = time.time()
    run = subprocess.run([os.path.join(data, "avs2pipemod"), script, f"-dll={data}/avisynth.so",
                          "-benchmark"], capture_output=True, text=True, env=env)
    seconds = time.time() - start
    if run.returncode != 0 or not os.path.exists(result):
        raise RuntimeError(f"avs2pipemod failed for {call}: {run.stdout} {run.stderr}")
    with Image.open(result) as im:
        return np.asarray(im.convert("RGB")), seconds


def centre_crop(rgb, size):
    h, w = rgb.shape[:2]
    top, left = max(0, (h - size) // 2), max(0, (w - size) // 2)
    return rgb[top : top + size, left : left + size]


def evaluate_picture(data, folder, path, factors, log, methods=None, crop=None, weights=None):
    """methods: (name, call, weights file or None); without them the standard list with the
    weights given for the whole run."""
    methods = methods or [(name, call, weights) for name, call in METHODS]
    rgb = windows.load_rgb(path).round().astype(np.uint8)
    if crop:
        rgb = centre_crop(rgb, crop)
    h, w = rgb.shape[0] // 4 * 4, rgb.shape[1] // 4 * 4
    rgb = rgb[:h, :w]
    original = reference.luma(rgb)
    rows = []
    for f in factors:
        small = np.stack([reference.area_shrink(rgb[:, :, c], f) for c in range(3)], axis=2)
        source = os.path.join(folder, "small.png")
        Image.fromarray(small).save(source)
        for name, call, method_weights in methods:
            out, seconds = enlarge(data, folder, source, call.format(f=f, w=w, h=h), method_weights)
            y = reference.luma(out)
            rows.append((f, name, reference.psnr(original, y), reference.ssim(original, y), seconds))
            log(f"{pictures.picture_name(path)} x{f} {name}: {rows[-1][2]:.2f} dB {rows[-1][3]:.4f} "
                f"{seconds:.1f} s")
    return rows


def evaluate_pictures(data, rows, factors, jobs, methods=None, crop=None):
    """evaluate_picture for each listed picture, `jobs` at a time, each in a scratch folder of
    its own; the results in the order of the list. With several jobs every pipe tool runs on
    one thread, so the jobs share the cores instead of fighting over them."""
    def one(path):
        with tempfile.TemporaryDirectory(prefix="skalora-eval-") as folder:
            return evaluate_picture(data, folder, path, factors, print, methods, crop)

    if jobs <= 1:
        return [one(r["file"]) for r in rows]
    os.environ["SKALORA_THREADS"] = "1"
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(one, [r["file"] for r in rows]))


def table(results, factors):
    """Mean of the per-picture PSNR and SSIM, the difference from Lanczos, and the PSNR of the
    pooled squared error (which lets detailed pictures weigh more than nearly flat ones)."""
    lines = ["| pictures | factor | method | luma PSNR (dB) | vs Lanczos | PSNR of mean MSE | vs Lanczos "
             "| luma SSIM |", "|---|---|---|---|---|---|---|---|"]
    for kind in sorted({k for k, _ in results}, key=lambda k: (k not in ("photo", "graphic"), k)):
        picked = [rows for k, rows in results if k == kind]
        if not picked:
            continue
        for f in factors:
            def column(name):
                return [r for rows in picked for r in rows if r[0] == f and r[1] == name]

            def pooled(rs):
                return reference.pooled_psnr([r[2] for r in rs])

            base = column(METHODS[0][0])
            base_mean, base_pooled = np.mean([r[2] for r in base]), pooled(base)
            for name, _ in METHODS:
                rs = column(name)
                mean = np.mean([r[2] for r in rs])
                lines.append(f"| {kind} ({len(rs)}) | x{f} | {name} | {mean:.2f} | {mean - base_mean:+.2f} | "
                             f"{pooled(rs):.2f} | {pooled(rs) - base_pooled:+.2f} | "
                             f"{np.mean([r[3] for r in rs]):.4f} |")
    return lines


OFFICIAL = "official network (qual=1, pscrn=0)"
SHIPPED = "Skalora shipped (qual=2, pscrn=2)"
CANDIDATE = "Skalora candidate (qual=2, pscrn=2)"


def group_methods(official, candidate=None):
    lanczos = METHODS[0]
    methods = [(lanczos[0], lanczos[1], DATA_FOLDER_WEIGHTS),
               (OFFICIAL, NNEDI3_CALL.replace("{qual}", "1").replace("{pscrn}", "0"), official),
               (SHIPPED, NNEDI3_CALL.replace("{qual}", "2").replace("{pscrn}", "2"), DATA_FOLDER_WEIGHTS)]
    if candidate:
        methods.append((CANDIDATE, methods[-1][1], candidate))
    return methods


def group_table(results, factors, methods):
    """Mean luma PSNR and SSIM per group, factor and method, with the differences the quality
    bar reads: each Skalora method against the official network and against Lanczos."""
    lines = ["| group | factor | method | luma PSNR (dB) | vs official | vs Lanczos | luma SSIM "
             "| SSIM vs official |", "|---|---|---|---|---|---|---|---|"]
    for group, title in pictures.GROUPS.items():
        picked = [rows for g, rows in results if g == group]
        if not picked:
            continue
        for f in factors:
            def mean(name, column):
                return float(np.mean([r[column] for rows in picked for r in rows
                                      if r[0] == f and r[1] == name]))

            lanczos, official = mean(methods[0][0], 2), mean(OFFICIAL, 2)
            official_ssim = mean(OFFICIAL, 3)
            for name, _, _ in methods:
                p, s = mean(name, 2), mean(name, 3)
                lines.append(f"| {title} ({len(picked)}) | x{f} | {name} | {p:.2f} | {p - official:+.2f} | "
                             f"{p - lanczos:+.2f} | {s:.4f} | {s - official_ssim:+.4f} |")
    return lines


def bar_lines(results, factors, method):
    """Where `method` meets the bar: >= 0.1 dB ahead of the official network, ahead of Lanczos,
    SSIM not below the official network's, in every group and factor."""
    lines = [f"| group | factor | {method}: PSNR >= official + 0.1 dB | ahead of Lanczos "
             "| SSIM >= official |", "|---|---|---|---|---|"]
    for group, title in pictures.GROUPS.items():
        picked = [rows for g, rows in results if g == group]
        for f in factors:
            def mean(name, column):
                return float(np.mean([r[column] for rows in picked for r in rows
                                      if r[0] == f and r[1] == name]))

            if not picked:
                continue
            p, s = mean(method, 2), mean(method, 3)
            lead = p - mean(OFFICIAL, 2)
            ahead = p - mean(METHODS[0][0], 2)
            ssim = s - mean(OFFICIAL, 3)
            lines.append(f"| {title} | x{f} | {'yes' if lead >= 0.1 else 'no'} ({lead:+.2f} dB) | "
                         f"{'yes' if ahead > 0 else 'no'} ({ahead:+.2f} dB) | "
                         f"{'yes' if ssim >= 0 else 'no'} ({ssim:+.4f}) |")
    return lines


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", required=True, help="Skalora's data folder (avs2pipemod, plug-ins, weights)")
    ap.add_argument("--list", default=pictures.DEFAULT_LIST)
    ap.add_argument("--factors", type=int, nargs="+", default=[2, 4])
    ap.add_argument("--picture", action="append", help="only these validation pictures (file names)")
    ap.add_argument("--method", action="append", help="only the methods whose names start so")
    ap.add_argument("--weights", help="nnedi3 weights file instead of the one in the data folder")
    ap.add_argument("--groups", action="store_true",
                    help="the validation groups: Lanczos, official network, Skalora")
    ap.add_argument("--official", help="with --groups: the official network's temporary weights file")
    ap.add_argument("--candidate", help="with --groups: a newly trained weights file to compare too")
    ap.add_argument("--crop", type=int, help="centred square crop (default 1024 with --groups)")
    ap.add_argument("--jobs", type=int, default=1,
                    help="pictures enlarged at a time (each pipe tool then on one thread)")
    ap.add_argument("--out")
    args = ap.parse_args(argv)
    if args.groups:
        return main_groups(args)
    data = os.path.abspath(args.data)
    if args.method:
        METHODS[:] = [m for m in METHODS if m[0] == METHODS[0][0] or m[0].startswith(tuple(args.method))]
    if args.weights:
        os.environ["SKALORA_NNEDI3_WEIGHTS"] = os.path.abspath(args.weights)
    chosen = pictures.read_list(args.list, split="validation")
    if args.picture:
        chosen = [r for r in chosen if pictures.picture_name(r["path"]) in args.picture]
    results, per_picture = [], []
    for r, rows in zip(chosen, evaluate_pictures(data, chosen, args.factors, args.jobs, crop=args.crop)):
        results.append((r["kind"], rows))
        per_picture += [f"| {pictures.picture_name(r['path'])} | x{f} | {name} | {p:.3f} | {s:.4f} | {t:.1f} |"
                        for f, name, p, s, t in rows]
    lines = table(results, args.factors)
    lines += ["", "| picture | factor | method | luma PSNR (dB) | luma SSIM | seconds |", "|---|---|---|---|---|---|"]
    lines += per_picture
    text = "\n".join(lines)
    print(text)
    if args.out:
        with open(args.out, "w") as fh:
            fh.write(text + "\n")



def main_groups(args):
    if not args.official:
        raise SystemExit("--groups needs --official (yardstick_weights.py writes it)")
    data = os.path.abspath(args.data)
    methods = group_methods(os.path.abspath(args.official),
                            os.path.abspath(args.candidate) if args.candidate else None)
    crop = args.crop or 1024
    chosen = [r for r in pictures.read_list(args.list, split="validation") if r["kind"] in pictures.GROUPS]
    if args.picture:
        chosen = [r for r in chosen if pictures.picture_name(r["path"]) in args.picture]
    results, per_picture = [], []
    for r, rows in zip(chosen, evaluate_pictures(data, chosen, args.factors, args.jobs, methods, crop)):
        results.append((r["kind"], rows))
        name = pictures.picture_name(r["path"])
        per_picture += [f"| {pictures.GROUPS[r['kind']]} | {name} | x{f} | {m} | {p:.3f} | {s:.4f} "
                        f"| {t:.1f} |" for f, m, p, s, t in rows]
    lines = [f"Validation pictures cut to a centred {crop}x{crop} square where larger; luma PSNR and "
             "SSIM with an 8-pixel border left out; means over the pictures of each group.", ""]
    lines += group_table(results, args.factors, methods)
    for method in [m[0] for m in methods[2:]]:
        lines += [""] + bar_lines(results, args.factors, method)
    lines += ["", "| group | picture | factor | method | luma PSNR (dB) | luma SSIM | seconds |",
              "|---|---|---|---|---|---|---|"]
    lines += per_picture
    text = "\n".join(lines)
    print(text)
    if args.out:
        with open(args.out, "w") as fh:
            fh.write(text + "\n")
    return 0


if __name__ == "__main__":
    main()
