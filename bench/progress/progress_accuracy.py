#!/usr/bin/env python3
"""How well the pipe tool's progress lines track the wall time.

Runs the window's seven-line processing script through data/avs2pipemod for a few jobs, stamps
every "skalora-progress <done> <total>" line as it arrives on stderr, and prints, for the
moments the line first said 25 %, 50 % and 75 %, which share of the job's wall time (from
starting the tool to its exit) had passed by then. A perfect bar prints 25/50/75.

    bench/progress/progress_accuracy.py --data build/skalora/data --picture photo.png

Timings on a shared machine are noisy: use --runs to repeat and read the spread.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

LINE = re.compile(rb"^skalora-progress (\d+) (\d+)$")

# (factor, noise level, sharpen level) as the window offers them.
DEFAULT_JOBS = ["2:0:0", "4:0:0", "4:3:5"]


def quoted(path):
    return '"' + path + '"'


def processing_script(data, picture, width, height, factor, noise, sharpen):
    chain = (f"nnedi3_rpow2(rfactor={factor},nsize=0,nns=4,qual=2,etype=0,pscrn=2,"
             f"cshift=\"LanczosResize\",fwidth={width},fheight={height},ep0=5)")
    if noise > 0:
        chain += f".ConvertToYUY2().SpatialSoften(16,{noise},{noise})"
    if sharpen > 0:
        chain += (".ConvertToYV24().aWarpSharp2(thresh=128, blur=2, type=0, "
                  f"depth={2 * sharpen}, chroma=4)")
    lines = [
        f"LoadPlugin({quoted(os.path.join(data, 'nnedi3.so'))})",
        f"LoadPlugin({quoted(os.path.join(data, 'aWarpSharp.so'))})",
        f"bild=ImageSource({quoted(picture)}, 0, 0, 1, true, false, \"RGB32\")",
        f"rgb=bild.ResetMask().ConvertToRGB24().{chain}.ConvertToRGB32",
        f"alpha=bild.ShowAlpha().ConvertToRGB24().{chain}.ConvertToRGB32",
        "rgb.mask(alpha)",
        "ImageWriter(\"temp_\", 0, 1, \"png\")",
    ]
    return "\ufeff" + "".join(line + "\r\n" for line in lines)


def picture_size(data, picture):
    """Width and height, as the pipe tool reports them for a plain ImageSource script."""
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "size.avs")
        with open(script, "w", encoding="utf-8") as out:
            out.write(f"ImageSource({quoted(picture)}, 0, 0, 1, true, false, \"RGB32\")\n")
        result = subprocess.run([os.path.join(data, "avs2pipemod"), script,
                                 "-dll=" + os.path.join(data, "avisynth.so"), "-benchmark"],
                                capture_output=True, check=True)
        match = re.search(rb"\((\d+)x(\d+)\)", result.stdout)
        return int(match.group(1)), int(match.group(2))


def run_job(data, picture, size, factor, noise, sharpen):
    width, height = size[0] * factor, size[1] * factor
    if noise > 0:
        width -= width % 2
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "temp.avs")
        with open(script, "w", encoding="utf-8", newline="") as out:
            out.write(processing_script(data, picture, width, height, factor, noise, sharpen))
        start = time.monotonic()
        tool = subprocess.Popen([os.path.join(data, "avs2pipemod"), script,
                                 "-dll=" + os.path.join(data, "avisynth.so"), "-benchmark"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=folder)
        stamps = []
        other = []
        for raw in tool.stderr:
            match = LINE.match(raw.rstrip(b"\n"))
            if match:
                stamps.append((time.monotonic() - start, int(match.group(1)),
                               int(match.group(2))))
            else:
                other.append(raw.decode(errors="replace").rstrip())
        code = tool.wait()
        wall = time.monotonic() - start
        if code != 0 or not stamps:
            sys.exit(f"job x{factor} noise {noise} sharpen {sharpen} failed ({code}): "
                     + " | ".join(other))
    return wall, stamps


def share_of_wall(wall, stamps, fraction):
    for when, done, total in stamps:
        if done >= fraction * total:
            return 100.0 * when / wall
    return float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", required=True, help="folder with avs2pipemod and the plug-ins")
    parser.add_argument("--picture", required=True, help="the source picture")
    parser.add_argument("--jobs", nargs="*", default=DEFAULT_JOBS,
                        help="factor:noise:sharpen, default %(default)s")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    data = os.path.abspath(args.data)
    picture = os.path.abspath(args.picture)
    size = picture_size(data, picture)
    print(f"picture {picture} ({size[0]}x{size[1]}), threads "
          f"{os.environ.get('SKALORA_THREADS', os.cpu_count())}")
    print("job                 wall s  lines  wall % at 25 / 50 / 75 % of the bar")
    for job in args.jobs:
        factor, noise, sharpen = (int(part) for part in job.split(":"))
        for _ in range(args.runs):
            wall, stamps = run_job(data, picture, size, factor, noise, sharpen)
            shares = [share_of_wall(wall, stamps, f) for f in (0.25, 0.5, 0.75)]
            print(f"x{factor} noise {noise} sharpen {sharpen:<3} {wall:8.1f} {len(stamps):6d}  "
                  + " / ".join(f"{s:5.1f}" for s in shares))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
