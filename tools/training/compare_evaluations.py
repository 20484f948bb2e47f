#!/usr/bin/python3
"""Two outputs of pipe_evaluation.py (per-picture rows of the same pictures, one nnedi3 method),
side by side per validation group and factor: the means and their difference, and the picture
that lost most. For example the 8-bit predictor against the 16-bit one:

    /usr/bin/python3 pipe_evaluation.py --data ../../build/skalora/data \
        --method "nnedi3 qual=2 pscrn=2" --crop 1024 --out /tmp/int16.md
    SKALORA_NNEDI3_8BIT=1 /usr/bin/python3 pipe_evaluation.py ... --out /tmp/8bit.md
    /usr/bin/python3 compare_evaluations.py /tmp/int16.md /tmp/8bit.md
"""
import argparse
import collections
import re

import pictures

ROW = re.compile(r"\| (.+?) \| x(\d) \| (nnedi3[^|]*) \| ([\d.]+) \| ([\d.]+) \|")


def nnedi3_rows(path):
    """(picture, factor) -> luma PSNR of the nnedi3 rows of one output."""
    rows = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line)
            if m:
                rows[(m[1], int(m[2]))] = float(m[4])
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--list", default=pictures.DEFAULT_LIST)
    args = ap.parse_args()
    kinds = {pictures.picture_name(r["path"]): r["kind"]
             for r in pictures.read_list(args.list, split="validation")}
    before, after = nnedi3_rows(args.before), nnedi3_rows(args.after)
    groups = collections.defaultdict(list)
    for (name, factor), psnr in before.items():
        if (name, factor) in after:
            groups[(kinds.get(name, "?"), factor)].append((after[(name, factor)] - psnr, name, psnr,
                                                           after[(name, factor)]))
    print("| group | factor | pictures | before (dB) | after (dB) | difference (dB) | worst picture (dB) |")
    print("|---|---|---|---|---|---|---|")
    for (kind, factor) in sorted(groups):
        g = groups[(kind, factor)]
        worst = min(g)
        mean = lambda i: sum(x[i] for x in g) / len(g)
        print(f"| {kind} | x{factor} | {len(g)} | {mean(2):.3f} | {mean(3):.3f} | {mean(0):+.3f} "
              f"| {worst[0]:+.2f} ({worst[1]}) |")


if __name__ == "__main__":
    main()
