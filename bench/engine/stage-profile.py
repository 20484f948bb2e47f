#!/usr/bin/python3
"""Where the processor time of a pipe-tool run goes, by stage of the processing script, from
`perf record -e cpu-clock` samples. Works on any build, including old ones that lack the
engine's SKALORA_FILTER_TIMES report, so two builds can be compared stage by stage:

  perf record -e cpu-clock -o old.data <old build>/skalora/data/avs2pipemod job.avs -dll=... -benchmark
  perf record -e cpu-clock -o new.data <new build>/skalora/data/avs2pipemod job.avs -dll=... -benchmark
  bench/engine/stage-profile.py old.data new.data

Each column is milliseconds of processor time (summed over threads). Stages are told apart by
the library and the function a sample falls in; the first matching rule wins.
"""
import re
import subprocess
import sys
from collections import Counter

# (stage, library pattern, function pattern)
RULES = [
    ("nnedi3 predictor", r"nnedi3", r"predict|run_group_blocks|run_block|finish_pixel|Tile|amx"),
    ("nnedi3 prescreener", r"nnedi3", r"prescreen"),
    ("nnedi3 centring resize", r"nnedi3", r"WeighRows|weigh_rows|centring|run_pass|enlarge_plane_wide"),
    ("nnedi3 passes (windows, statistics, cubic, turning)", r"nnedi3", r""),
    ("SpatialSoften", r"avisynth", r"(?i)soften"),
    ("engine resizer", r"avisynth", r"(?i)resample|ExpandedRows"),
    ("Mask", r"avisynth", r"(?i)mask"),
    ("decode", r"libz|libjpeg|avisynth", r"(?i)inflate|jpeg|decode|reader|frameFromPicture"),
    # zlib's own functions are mostly static ([unknown] here); in these jobs they deflate.
    ("PNG encode", r"libz|avisynth", r"(?i)deflate|adler32|crc32|stripe|png|unknown"),
    ("conversions", r"avisynth", r"(?i)rgb|yuy2|yv24|convert|alpha"),
    ("aWarpSharp2", r"aWarpSharp", r""),
    ("libpng (reading and writing)", r"libpng", r""),
    ("kernel (page faults, freeing memory)", r"kernel", r""),
    ("copies and allocation (libc)", r"libc", r""),
]


def stage_times(path):
    """Milliseconds per stage: perf's cpu-clock samples come every 0.25 ms by default."""
    header = subprocess.run(["perf", "report", "-i", path, "--header-only"], capture_output=True,
                            text=True).stdout
    freq = re.search(r"sample_freq = (\d+)", header)
    ms_per_sample = 1000.0 / int(freq.group(1)) if freq else 0.25
    out = subprocess.run(["perf", "script", "-i", path, "-F", "ip,sym,dso"], capture_output=True,
                         text=True, check=True).stdout
    counts = Counter()
    for line in out.splitlines():
        # "  7f3a... skalora::nnedi3::predict_chunks<...> (/path/nnedi3.so)"
        match = re.match(r"\s*\S+\s+(.*)\s+\((.*)\)\s*$", line)
        sym, dso = (match.group(1), match.group(2)) if match else (line.strip(), "")
        for stage, dso_pattern, sym_pattern in RULES:
            if re.search(dso_pattern, dso) and re.search(sym_pattern, sym):
                counts[stage] += 1
                break
        else:
            counts["other"] += 1
    return {stage: n * ms_per_sample for stage, n in counts.items()}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    columns = [stage_times(p) for p in sys.argv[1:]]
    stages = [r[0] for r in RULES] + ["other"]
    print("| stage | " + " | ".join(sys.argv[1:]) + " |")
    print("|---|" + "---|" * len(columns))
    for stage in stages:
        if any(stage in c for c in columns):
            print(f"| {stage} | " + " | ".join(f"{c.get(stage, 0):.0f}" for c in columns) + " |")
    print("| all | " + " | ".join(f"{sum(c.values()):.0f}" for c in columns) + " |")


if __name__ == "__main__":
    main()
