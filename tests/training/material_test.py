#!/usr/bin/python3
"""The trainer's picture list, yardstick and blending: training never takes a validation
picture, each kind of picture gets the share of patches asked for, the drawn text pages are
deterministic and really without anti-aliasing when asked, the official network's temporary
file is the reference file's network in the container's order and never lands inside the
repository, and a blend of two files mixes their predictors only."""
import importlib.util
import os
import subprocess
import sys
import tempfile

SKIPPED = 77
MISSING = [m for m in ("numpy", "PIL") if importlib.util.find_spec(m) is None]
if MISSING:
    print("SKIP: the training stack is not installed (missing: " + ", ".join(MISSING) + ")")
    sys.exit(SKIPPED)

import numpy as np  # noqa: E402

TOOLS = sys.argv[1]
sys.path.insert(0, TOOLS)
import container  # noqa: E402
import generated  # noqa: E402
import pictures  # noqa: E402
import windows  # noqa: E402
import blend_weights  # noqa: E402
import yardstick_weights  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def write_list(path, rows):
    with open(path, "w") as f:
        f.write("# path\twidth\theight\tpackage\tsha256\tsplit\tkind\n")
        for r in rows:
            f.write("\t".join(r) + "\n")


def training_refuses_validation_pictures(folder):
    def row(path, digest, split="train"):
        return (path, "8", "8", "p", digest, split, "photo-detail" if split == "validation" else "")

    val = row("/pictures/a.jpg", "aaaa", "validation")
    cases = [
        ("a distinct training picture is taken", [val, row("/pictures/b.jpg", "bbbb")], True),
        ("a copy of a validation picture under another name is refused",
         [val, row("/pictures/c.jpg", "aaaa")], False),
        ("a picture of a named validation folder is refused",
         [val, row("/usr/share/wallpapers/Path/contents/images/1x1.jpg", "cccc")], False),
    ]
    for name, rows, accepted in cases:
        path = os.path.join(folder, "list.tsv")
        write_list(path, rows)
        try:
            files = pictures.training_files(path)
            check(accepted and all(f != val[0] for f in files), name)
        except SystemExit:
            check(not accepted, name)


def kinds_get_their_share():
    # One huge clip-art sheet beside small photographs: by area it would take nearly everything.
    areas = [40_000_000, 1_000_000, 3_000_000, 2_000_000]
    kinds = ["drawing", "wallpaper", "wallpaper", "painting"]
    by_area = windows.picture_quotas(areas, 46_000)
    check(list(by_area) == [40_000, 1_000, 3_000, 2_000], f"without shares, by area: {by_area}")
    shared = windows.picture_quotas(areas, 10_000, kinds, {"drawing": 1, "wallpaper": 2, "painting": 1})
    check(list(shared) == [2_500, 1_250, 3_750, 2_500],
          f"each kind its share, by area within the kind: {shared}")
    check(min(windows.picture_quotas(areas, 10, kinds, {"drawing": 0.98, "wallpaper": 0.01,
                                                        "painting": 0.01})) == 1,
          "every picture gives at least one patch")
    left_out = windows.picture_quotas(areas, 3_000, kinds, {"drawing": 0, "wallpaper": 1, "painting": 2})
    check(list(left_out) == [0, 250, 750, 2_000], f"a share of 0 leaves a kind out: {left_out}")
    for name, shares in [("a kind without a share is refused", {"drawing": 1, "wallpaper": 1}),
                         ("a negative share is refused", {"drawing": 1, "wallpaper": 1, "painting": -1})]:
        try:
            windows.picture_quotas(areas, 100, kinds, shares)
            check(False, name)
        except ValueError:
            pass


def a_band_gives_the_whole_planes_targets():
    # Cut from a band of a plane, the kept and new lines must be those of the whole plane there:
    # the band's context lines hold everything the best target's filter reaches.
    plane = (np.random.default_rng(2).random((900, 40)) * 255).astype(np.float32)
    kept, new = windows.degrade(plane, "best", 1)
    first, last, top, bottom = windows.random_band(900, 40, 2, 1, np.random.default_rng(5))
    check(0 < first and last < 900 and first % 2 == 0, f"a band inside the plane: {first} {last}")
    band_kept, band_new = windows.degrade(plane[first:last], "best", 1)
    n = len(band_kept) - top - bottom
    at = first // 2 + top
    check(np.array_equal(band_kept[top : top + n], kept[at : at + n]), "a band keeps the plane's lines")
    check(np.abs(band_new[top : top + n] - new[at : at + n]).max() < 1e-3,
          "a band's new lines are the whole plane's")


def parts_together_cut_the_whole_cache(folder):
    # Cut in parts by several processes, each picture is read by exactly one part and gives the
    # patches of its quota in the whole list, so the parts add up to the cache cut in one go.
    from PIL import Image
    rng = np.random.default_rng(4)
    paths = []
    for i, (w, h) in enumerate([(220, 180), (300, 200), (260, 240)]):
        paths.append(os.path.join(folder, f"part-{i}.png"))
        Image.fromarray((rng.random((h, w, 3)) * 255).astype(np.uint8)).save(paths[-1])

    def sizes(part):
        patches, _ = windows.extract(paths, "area", 900, 3, texture_bias=False, log=lambda m: None,
                                     part=part)
        return len(patches)

    whole = sizes((0, 1))
    check(whole > 0 and sizes((0, 2)) + sizes((1, 2)) == whole,
          f"two parts give the whole cache's {whole} patches")
    check(sizes((0, 3)) + sizes((1, 3)) + sizes((2, 3)) == whole, "three parts, one picture each")


def text_pages_are_deterministic(folder):
    os.environ["SKALORA_TRAINING_CACHE"] = folder
    face = generated.TRAIN_FONTS["fonts-dejavu-core"][0]
    try:
        generated.font_file(face)
    except FileNotFoundError:
        print("skip text pages: fonts not installed")
        return
    mono = generated.text_name(face, 12, False, True)
    aa = generated.text_name(face, 12, True, False)
    first = np.asarray(generated.render_text(mono))
    check(np.array_equal(first, np.asarray(generated.render_text(mono))), "a page draws the same twice")
    check(len(np.unique(first.reshape(-1, 3), axis=0)) == 2, "a page without anti-aliasing has two colours")
    light = np.asarray(generated.render_text(aa), dtype=np.float64)
    check(len(np.unique(light.reshape(-1, 3), axis=0)) > 2, "an anti-aliased page has in-between colours")
    check(np.median(light) < 128 < np.median(first), "light on dark is dark on the whole, and the reverse")
    names = [p[0] for p in generated.text_pages()]
    check(len(names) == len(set(names)), "text page names are unique")
    held = {n for n, _, _, s in generated.text_pages() if s == "validation"}
    train_faces = {generated.parse_text_name(n)[0] for n, _, _, s in generated.text_pages() if s == "train"}
    check(not {generated.parse_text_name(n)[0] for n in held} & train_faces,
          "validation pages use faces no training page uses")


def yardstick_file(folder):
    reference = yardstick_weights.default_reference()
    if not os.path.isfile(reference):
        print("skip yardstick: reference file absent")
        return
    script = os.path.join(TOOLS, "yardstick_weights.py")
    inside = os.path.join(TOOLS, "work", "never.weights")
    run = subprocess.run([sys.executable, script, "--out", inside], capture_output=True, text=True)
    check(run.returncode != 0 and not os.path.exists(inside), "refuses to write inside the repository")
    out = os.path.join(folder, "official.weights")
    run = subprocess.run([sys.executable, script, "--out", out], capture_output=True, text=True)
    check(run.returncode == 0, f"writes outside the repository: {run.stderr}")
    records = container.read(out)
    check(list(records) == [(1, 0, 4, 0, 0)], "one record: nsize=0, nns=4, etype=0, network 1")
    values = records[(1, 0, 4, 0, 0)]
    raw = np.fromfile(reference, dtype="<f4")[57728:57728 + 25600].reshape(256, 100)
    # Neuron 7 of each half, as the reference file interleaves them and the container does not.
    n, inputs = 7, 48
    check(np.array_equal(values[n * inputs:(n + 1) * inputs], raw[n, :48]), "softmax weights in place")
    elliott = 256 * inputs + n * inputs
    check(np.array_equal(values[elliott:elliott + inputs], raw[n, 48:96]), "elliott weights in place")
    check(values[2 * 256 * inputs + n] == raw[n, 96], "softmax bias in place")
    check(values[2 * 256 * inputs + 256 + n] == raw[n, 97], "elliott bias in place")


def blending_mixes_only_the_predictors():
    rng = np.random.default_rng(3)

    def records(offset):
        keys = [(1, 0, 4, 0, 0), (1, 0, 4, 0, 1), (3, 0, 0, 0, 2)]
        return {k: (rng.standard_normal(container.expected_floats(k[0], k[1], k[2])) + offset)
                .astype("f4") for k in keys}

    a, b = records(0.0), records(1.0)
    for share in (0.0, 0.25, 1.0):
        out = {(r["kind"], r["nsize"], r["nns"], r["etype"], r["index"]): r["floats"]
               for r in blend_weights.blend(a, b, share)}
        check(set(out) == set(a), "the blend keeps every record")
        for key, floats in out.items():
            expected = a[key] if key[0] != container.KIND_PREDICTOR else (1 - share) * a[key] + share * b[key]
            check(np.allclose(floats, expected, atol=1e-6), f"record {key} at share {share}")
    del b[(1, 0, 4, 0, 1)]
    try:
        blend_weights.blend(a, b, 0.5)
        check(False, "files of different networks are refused")
    except ValueError:
        pass


with tempfile.TemporaryDirectory(prefix="skalora-material-") as folder:
    training_refuses_validation_pictures(folder)
    kinds_get_their_share()
    a_band_gives_the_whole_planes_targets()
    parts_together_cut_the_whole_cache(folder)
    text_pages_are_deterministic(folder)
    yardstick_file(folder)
    blending_mixes_only_the_predictors()
if failures:
    sys.exit(1)
print("ok")
