#!/usr/bin/python3
"""Straight edges and thin lines at 1 to 45 degrees through the pipe tool (tools/training/edges.py):
the shipped weights enlarge every one of them closer to the original than Lanczos does, with no
more jaggies than a loose floor above Lanczos allows, and (where the reference file is found) not
far behind the official network. The floors are set so that today's weights pass with room and a
network that notches shallow edges, or blurs them like a plain resizer, does not. Seconds."""
import importlib.util
import os
import sys
import tempfile

SKIPPED = 77
MISSING = [m for m in ("numpy", "PIL") if importlib.util.find_spec(m) is None]
if MISSING:
    print("SKIP: numpy and PIL are not installed (missing: " + ", ".join(MISSING) + ")")
    sys.exit(SKIPPED)

TOOLS, DATA = sys.argv[1], os.path.abspath(sys.argv[2])
sys.path.insert(0, TOOLS)
import edges  # noqa: E402

# Levels of 8 bits. Today's weights: at least 1.9 below Lanczos' error everywhere; at most 3.4
# more notch than Lanczos (x4, edge at 3 degrees); at most 2.0 more error than the official
# network (x2, line at 1 degree).
NOTCH_ABOVE_LANCZOS = 4.5
ERROR_ABOVE_OFFICIAL = 3.0

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def check_measure_sees_jaggies(official):
    """Nearest-neighbour enlargement is all jaggies: the notch must show them, or the floors
    below would pass anything."""
    point = ("point", "PointResize({w},{h})", edges.pipe_evaluation.DATA_FOLDER_WEIGHTS)
    errors = edges.measure(DATA, official=official, extra_methods=[point])
    for (f, name, shape, angle), (_, notch) in errors.items():
        if name == "point" and angle <= 10:
            lanczos = errors[(f, edges.LANCZOS, shape, angle)][1]
            check(notch > lanczos + 2, f"x{f} {shape} {angle}°: nearest neighbour's notch {notch:.2f} "
                  f"is not above Lanczos' {lanczos:.2f}; the measure does not see jaggies")
    return errors


def check_floors(errors, official):
    for (f, name, shape, angle), (error, notch) in sorted(errors.items()):
        if name != edges.SKALORA:
            continue
        where = f"x{f} {shape} {angle}°"
        lanczos_error, lanczos_notch = errors[(f, edges.LANCZOS, shape, angle)]
        check(error < lanczos_error, f"{where}: error {error:.2f} is not below Lanczos' {lanczos_error:.2f}")
        check(notch <= lanczos_notch + NOTCH_ABOVE_LANCZOS,
              f"{where}: notch {notch:.2f} is more than {NOTCH_ABOVE_LANCZOS} above Lanczos' {lanczos_notch:.2f}")
        if official:
            official_error = errors[(f, edges.OFFICIAL, shape, angle)][0]
            check(error <= official_error + ERROR_ABOVE_OFFICIAL,
                  f"{where}: error {error:.2f} is more than {ERROR_ABOVE_OFFICIAL} above the official "
                  f"network's {official_error:.2f}")


with tempfile.TemporaryDirectory(prefix="skalora-yardstick-") as folder:
    official = edges.official_weights(folder)
    if not official:
        print("the reference file is absent: the official network's column is left out")
    errors = check_measure_sees_jaggies(official)
    check_floors(errors, official)
    print("\n".join(edges.table({k: v for k, v in errors.items() if k[1] != "point"})))

for f in failures:
    print("FAIL:", f)
print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
sys.exit(1 if failures else 0)
