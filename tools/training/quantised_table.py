#!/usr/bin/python3
"""The quality table of a fine-tune for the 8-bit path (train.py quantised): two outputs of
`pipe_evaluation.py --groups --candidate FINE_TUNED`, one run as it is (the int16 path) and one
with SKALORA_NNEDI3_8BIT=1, give per validation group and factor the four columns

    int16 shipped | int16 fine-tuned | 8-bit shipped (post-training) | 8-bit fine-tuned

with their differences, the picture that lost most in each, and every picture that misses the
per-picture floor (the official network minus 0.05 dB, and Lanczos; both from the int16 run).

    SKALORA_THREADS=1 /usr/bin/python3 pipe_evaluation.py --data ../../build/skalora/data --groups \\
        --jobs 4 --official /tmp/official.weights --candidate work/q.weights --out /tmp/int16.md
    SKALORA_NNEDI3_8BIT=1 SKALORA_THREADS=1 /usr/bin/python3 pipe_evaluation.py ... --out /tmp/8bit.md
    /usr/bin/python3 quantised_table.py /tmp/int16.md /tmp/8bit.md
"""
import argparse
import re

import pictures
import pipe_evaluation

ROW = re.compile(r"\| (.+?) \| (.+?) \| x(\d) \| (.+?) \| ([\d.]+) \| ([\d.]+) \| [\d.]+ \|$")
FLOOR_BEHIND_OFFICIAL = 0.05
BAR = 0.02
COLUMNS = ["int16 shipped", "int16 fine-tuned", "8-bit shipped", "8-bit fine-tuned"]


def picture_rows(path):
    """(group title, picture, factor, method) -> luma PSNR of an output's per-picture rows."""
    rows = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line.strip())
            if m:
                rows[(m[1], m[2], int(m[3]), m[4])] = float(m[5])
    return rows


def columns(int16_rows, byte_rows):
    """(group, picture, factor) -> {column: PSNR, "official": .., "Lanczos": ..}."""
    sources = {"int16 shipped": (int16_rows, pipe_evaluation.SHIPPED),
               "int16 fine-tuned": (int16_rows, pipe_evaluation.CANDIDATE),
               "8-bit shipped": (byte_rows, pipe_evaluation.SHIPPED),
               "8-bit fine-tuned": (byte_rows, pipe_evaluation.CANDIDATE),
               "official": (int16_rows, pipe_evaluation.OFFICIAL),
               "Lanczos": (int16_rows, pipe_evaluation.METHODS[0][0])}
    out = {}
    for (group, name, factor, method), _ in int16_rows.items():
        if method != pipe_evaluation.SHIPPED:
            continue
        key = (group, name, factor)
        try:
            out[key] = {c: rows[(group, name, factor, m)] for c, (rows, m) in sources.items()}
        except KeyError as e:
            raise SystemExit(f"{e.args[0]} is missing from one of the outputs")
    return out


def worst(values, a, b):
    """The picture where b is furthest below a: (difference, picture)."""
    return min((v[b] - v[a], name) for name, v in values)


def mean(values, column):
    return sum(v[column] for _, v in values) / len(values)


def group_lines(table):
    lines = ["| group | factor | " + " | ".join(COLUMNS) + " | 8-bit fine-tuned vs int16 fine-tuned "
             "| int16 fine-tuned vs shipped | 8-bit shipped vs int16 shipped | 8-bit fine-tuned vs int16 shipped |",
             "|---" * 10 + "|"]
    bars = []
    for title in pictures.GROUPS.values():
        for factor in sorted({k[2] for k in table}):
            values = [(k[1], v) for k, v in table.items() if k[0] == title and k[2] == factor]
            if not values:
                continue
            means = [mean(values, c) for c in COLUMNS]

            def diff(a, b):
                d, name = worst(values, a, b)
                return f"{mean(values, b) - mean(values, a):+.3f} (worst {d:+.3f} {name})"

            lines.append(f"| {title} | x{factor} | " + " | ".join(f"{m:.3f}" for m in means) + " | "
                         + " | ".join([diff("int16 fine-tuned", "8-bit fine-tuned"),
                                       diff("int16 shipped", "int16 fine-tuned"),
                                       diff("int16 shipped", "8-bit shipped"),
                                       diff("int16 shipped", "8-bit fine-tuned")]) + " |")
            gap = means[3] - means[1]
            moved = means[1] - means[0]
            worst_moved = worst(values, "int16 shipped", "int16 fine-tuned")[0]
            bars.append(f"| {title} | x{factor} | {'yes' if gap >= -BAR else 'no'} ({gap:+.3f}) | "
                        f"{'yes' if moved >= 0 else 'no'} ({moved:+.3f}; worst picture {worst_moved:+.3f}) |")
    return lines + ["", f"| group | factor | 8-bit fine-tuned within {BAR} dB of int16 fine-tuned "
                    "| int16 fine-tuned not below int16 shipped |", "|---|---|---|---|"] + bars


def floor_lines(table):
    """Every picture and factor where a column misses the floor; the misses marked."""
    lines = ["| group | picture | factor | official | Lanczos | " + " | ".join(COLUMNS) + " |",
             "|---" * (5 + len(COLUMNS)) + "|"]
    for (title, name, factor), v in sorted(table.items()):
        floor = max(v["official"] - FLOOR_BEHIND_OFFICIAL, v["Lanczos"])
        if all(v[c] >= floor for c in COLUMNS):
            continue
        cells = [f"{v[c]:.3f}" + (" (miss)" if v[c] < floor else "") for c in COLUMNS]
        lines.append(f"| {title} | {name} | x{factor} | {v['official']:.3f} | {v['Lanczos']:.3f} | "
                     + " | ".join(cells) + " |")
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("int16", help="pipe_evaluation.py --groups --candidate output, the int16 path")
    ap.add_argument("eight_bit", help="the same with SKALORA_NNEDI3_8BIT=1")
    args = ap.parse_args()
    table = columns(picture_rows(args.int16), picture_rows(args.eight_bit))
    print("\n".join(group_lines(table) + ["", "Pictures below the per-picture floor (official network "
                                          f"- {FLOOR_BEHIND_OFFICIAL} dB, and Lanczos):", ""]
                    + floor_lines(table)))


if __name__ == "__main__":
    main()
