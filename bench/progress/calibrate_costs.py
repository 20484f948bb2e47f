#!/usr/bin/env python3
"""Measures the work costs the filters declare for progress, on one thread, in CPU time.

Runs small scripts through data/avs2pipemod with SKALORA_THREADS=1 and takes the difference of
the CPU time (user + system, best of --runs) between a script with a stage and one without, so
a loaded machine disturbs little. Prints nanoseconds per pixel (or per new pixel, byte-tap)
beside the constant the code declares; retune the constants when the kernels change.

    bench/progress/calibrate_costs.py --data build/skalora/data --picture photo.png
"""
import argparse
import os
import resource
import subprocess
import tempfile


def cpu_seconds(data, script_text, runs):
    best = float("inf")
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "c.avs")
        with open(script, "w", encoding="utf-8") as out:
            out.write(script_text)
        for _ in range(runs):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            subprocess.run([os.path.join(data, "avs2pipemod"), script,
                            "-dll=" + os.path.join(data, "avisynth.so"), "-benchmark"],
                           check=True, capture_output=True, cwd=folder,
                           env=dict(os.environ, SKALORA_THREADS="1"))
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            best = min(best, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", required=True)
    parser.add_argument("--picture", required=True, help="a photograph, about 1500x1000")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    data = os.path.abspath(args.data)
    load = (f"LoadPlugin(\"{data}/nnedi3.so\")\nLoadPlugin(\"{data}/aWarpSharp.so\")\n"
            f"ImageSource(\"{os.path.abspath(args.picture)}\", 0, 0, 1, true, false, \"RGB32\")"
            ".ConvertToRGB24()\n")
    size_out = subprocess.run([os.path.join(data, "avs2pipemod"), "-benchmark",
                               "-dll=" + os.path.join(data, "avisynth.so"), "/dev/stdin"],
                              input=load.encode(), capture_output=True).stdout
    w, h = (int(v) for v in size_out.split(b"(")[1].split(b")")[0].split(b"x"))
    W, H = 2 * w, 2 * h
    big = f"LanczosResize({W}, {H})"
    nn = "nnedi3_rpow2(rfactor={},nsize=0,nns=4,qual=2,etype=0,pscrn=2)"

    def t(chain):
        return cpu_seconds(data, load + chain + "\n", args.runs)

    base = t("last")
    at_big = t(big)
    rows = []
    # nnedi3: new pixels of three planes.
    x2 = t(nn.format(2))
    x4 = t(nn.format(4))
    rows.append(("nnedi3 first step, per new pixel and plane", (x2 - base) / (3 * 3 * w * h), 36 + 0.30 * 660))
    rows.append(("nnedi3 later step, per new pixel and plane", (x4 - x2) / (3 * 12 * w * h), 36 + 0.08 * 660))
    # Resampling passes on RGB24 at the enlarged size, taps=5 at scale 1 (10 taps).
    horizontal = t(big + f".LanczosResize({W}, {H}, src_left=0.3, taps=5)")
    vertical = t(big + f".LanczosResize({W}, {H}, src_top=0.3, taps=5)")
    rows.append(("resampling horizontal, per byte and tap", (horizontal - at_big) / (W * H * 3 * 10), 16 / 16))
    rows.append(("resampling vertical, per byte and tap", (vertical - at_big) / (W * H * 3 * 10), 6 / 16))
    yuy2 = t(big + ".ConvertToYUY2()")
    rows.append(("ConvertToYUY2, per pixel", (yuy2 - at_big) / (W * H), 16))
    soften = t(big + ".ConvertToYUY2().SpatialSoften(16,3,3)")
    rows.append(("SpatialSoften radius 16, per pixel", (soften - yuy2) / (W * H), 16 + 1089 * 4 / 64))
    yv24 = t(big + ".ConvertToYV24()")
    rows.append(("ConvertToYV24, per pixel", (yv24 - at_big) / (W * H), 16))
    warp = t(big + ".ConvertToYV24().aWarpSharp2(thresh=128, blur=2, type=0, depth=10, chroma=4)")
    rows.append(("aWarpSharp2 window settings, per pixel", (warp - yv24) / (W * H), 6 * 3))
    rgb32 = t(big + ".ConvertToRGB32()")
    rows.append(("ConvertToRGB32, per pixel", (rgb32 - at_big) / (W * H), 16))
    png = t(big + ".ConvertToRGB32().ImageWriter(\"w_\", 0, 1, \"png\")")
    rows.append(("PNG writing, per pixel", (png - rgb32) / (W * H), 28))
    print(f"picture {w}x{h}, enlarged {W}x{H}; CPU time on one thread, best of {args.runs}")
    print(f"{'stage':45s} {'ns':>8s} {'declared':>9s}")
    for name, seconds, declared in rows:
        print(f"{name:45s} {seconds * 1e9:8.2f} {declared:9.2f}")


if __name__ == "__main__":
    main()
