#!/usr/bin/python3
"""Installs the Debian packages that the nnedi3 training learns from and lists their pictures.

Wallpapers (photographs and graphics), clip art and line art, screenshots of the GIMP manual,
painted portraits and landscapes of Wesnoth, GNOME's backgrounds, and pictures the trainer
draws itself (generated.py): text pages from the DejaVu, Liberation and Noto fonts and Papirus
icons rendered large. Several packages ship the same picture at many sizes; each picture is
kept once, at its largest size, and byte-identical files are dropped by content hash. The list
(pictures.tsv) names every picture used and whether it is trained on or held back for
validation, so a run elsewhere uses exactly the same pictures.

Validation pictures are chosen by name and are never trained on; neither is anything close to
them (the same picture in another variant, the same icon under another name, the rest of the
folder a validation screenshot or clip comes from), which is left out of the list altogether.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys

from PIL import Image

import generated

# Debian's own files; some clip art is drawn at poster size and only its size is read here.
Image.MAX_IMAGE_PIXELS = None

WALLPAPER_PACKAGES = ["mate-backgrounds", "lomiri-wallpapers-16.04", "plasma-workspace-wallpapers",
                      "lxqt-themes"]
# (package, folder, smallest side, most pixels, kind of the training material). Clip art below
# 400 pixels is mostly small symbols; poster-sized clip art (up to 170 megapixels) would outweigh
# everything else, since material is cut in proportion to area.
MATERIAL = [
    ("openclipart-png", "/usr/share/openclipart/png/", 400, 12_000_000, "drawing"),
    ("gimp-help-en", "/usr/share/gimp/2.0/help/en/images/", 256, None, "screen-text"),
    ("wesnoth-1.16-data", "/usr/share/games/wesnoth/1.16/data/core/images/portraits/", 300, None,
     "painting"),
    ("wesnoth-1.16-data", "/usr/share/games/wesnoth/1.16/data/core/images/story/", 300, None, "painting"),
    ("gnome-backgrounds", "/usr/share/backgrounds/gnome/", 600, None, "background"),
]
GENERATOR_PACKAGES = ["fonts-dejavu-core", "fonts-liberation2", "fonts-noto-core", "papirus-icon-theme",
                      "librsvg2-bin"]
# Packages that only validation draws on: of these, only the pictures VALIDATION names are
# listed, so nothing else from them (a second view of the same street, the rest of a sample
# folder) can reach training by a later change of the wallpaper folders.
OPENCV_DATA = "/usr/share/doc/opencv-doc/examples/"
SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data/"
VALIDATION_ONLY = [
    ("opencv-doc", OPENCV_DATA),
    ("python3-skimage", SKIMAGE_DATA),
    ("lomiri-wallpapers-20.04", "/usr/share/backgrounds/"),
    ("ukui-wallpapers", "/usr/share/backgrounds/"),
]
VALIDATION_ONLY_MIN_SIDE = 300  # sample pictures of image-processing libraries are small
PACKAGES = (WALLPAPER_PACKAGES + sorted({m[0] for m in MATERIAL}) + GENERATOR_PACKAGES
            + [p for p, _ in VALIDATION_ONLY])
WALLPAPER_DIRS = ["/usr/share/backgrounds/", "/usr/share/wallpapers/", "/usr/share/lxqt/wallpapers/"]
EXTENSIONS = (".jpg", ".jpeg", ".png", ".webp")
MIN_SIDE = 600  # wallpapers

# The groups the quality bar compares, each of at least six pictures.
GROUPS = {
    "photo-detail": "photographs with fine detail",
    "screen-text": "screens and text",
    "drawing": "drawings and line art",
    "painting": "paintings",
    "architecture": "architecture and straight edges at shallow angles",
    "fur": "fur and hair",
}
# Chosen by name so the split does not move when a package update adds pictures. "photo" (smooth,
# nearly noise-free photographs) and "graphic" are the first validation set, kept apart so
# earlier tables stay comparable.
GIMP = "/usr/share/gimp/2.0/help/en/images/"
CLIPART = "/usr/share/openclipart/png/"
WESNOTH = "/usr/share/games/wesnoth/1.16/data/core/images/"
VALIDATION = {
    "photo": [
        "/usr/share/backgrounds/mate/nature/LadyBird.jpg",
        "/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg",
        "/usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg",
        "/usr/share/lxqt/wallpapers/fog.jpg",
        "/usr/share/wallpapers/Kite/",
    ],
    "graphic": [
        "/usr/share/backgrounds/mate/abstract/Silk.png",
        "/usr/share/lxqt/wallpapers/triangles.png",
        "/usr/share/wallpapers/Cluster/",
    ],
    "photo-detail": [
        "/usr/share/backgrounds/mate/nature/Dune.jpg",
        "/usr/share/wallpapers/Path/",
        "/usr/share/wallpapers/EveningGlow/",
        "/usr/share/wallpapers/OneStandsOut/",
        "/usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg",
        "/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg",
    ],
    "screen-text": [
        GIMP + "preferences/prefs-color-management.png",
        GIMP + "preferences/prefs-image-window-title.png",
        GIMP + "preferences/prefs-system-resources.png",
    ] + [generated.text_name(f, s, a, d) for f, _, s, a, d in generated.VALIDATION_PAGES],
    "drawing": [
        CLIPART + "science/astronomy/saturn_dan_gerhards_01.png",
        CLIPART + "animals/fish/arctic_greyling_ganson.png",
        CLIPART + "animals/fish/crawfish1_bw_ganson.png",
        CLIPART + "animals/fish/orca_matthew_gates_r.png",
    ] + [generated.icon_name(f"apps-{s}") for s in generated.VALIDATION_ICONS],
    "painting": [
        WESNOTH + "story/landscape-coast.jpg",
        WESNOTH + "story/landscape-mountains-04.jpg",
        WESNOTH + "story/swamp-02.jpg",
        WESNOTH + "portraits/drakes/glider.png",
        WESNOTH + "portraits/dwarves/runemaster.png",
        "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg",
    ],
    # Window frames, balconies, railings, brick courses and roofs: long straight edges a few
    # degrees off the grid, where a network that notches them loses most.
    "architecture": [
        OPENCV_DATA + "data/building.jpg",
        OPENCV_DATA + "data/leuvenA.jpg",
        OPENCV_DATA + "data/home.jpg",
        OPENCV_DATA + "text/scenetext03.jpg",
        OPENCV_DATA + "text/scenetext04.jpg",
        OPENCV_DATA + "text/scenetext06.jpg",
        SKIMAGE_DATA + "brick.png",
    ],
    # Coats, whiskers, hair and feathers: fine strands of one direction each.
    "fur": [
        OPENCV_DATA + "data/baboon.jpg",
        OPENCV_DATA + "data/squirrel_cls.jpg",
        SKIMAGE_DATA + "chelsea.png",
        SKIMAGE_DATA + "astronaut.png",
        "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg",
        "/usr/share/backgrounds/the-mouse.jpg",
    ],
}
# Folders that a validation picture comes from and whose other pictures share most of it (the
# same dialog frame, the same artist's series): used nowhere.
HELD_OUT_FOLDERS = [GIMP + "preferences/", CLIPART + "science/astronomy/", CLIPART + "animals/fish/"]

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_LIST = os.path.join(HERE, "pictures.tsv")


def install_packages():
    missing = [p for p in PACKAGES if subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True).stdout
        != "install ok installed"]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                   check=True, env=env)


def package_files(package, folders):
    out = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=True).stdout
    files = []
    for path in out.splitlines():
        if not path.lower().endswith(EXTENSIONS) or "screenshot" in path.lower():
            continue
        if any(path.startswith(d) for d in folders) and os.path.isfile(path):
            files.append(path)
    return files


def variant_group(path):
    """Files that are the same picture at other sizes, or in another variant, share a group."""
    if "/contents/" in path:  # plasma: one folder per picture, one subfolder per light/dark
        return os.path.dirname(path)
    stem, _ = os.path.splitext(path)
    if "/wesnoth/" in path:  # portraits also come cut out, in a "transparent" subfolder
        stem = stem.replace("/transparent/", "/")
    if path.startswith("/usr/share/backgrounds/gnome/"):  # one picture, a light and a dark scheme
        stem = re.sub(r"-[ld]$", "", stem)
    return re.sub(r"_\d+x\d+$", "", stem)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def validation_kind(path):
    for kind, names in VALIDATION.items():
        if any(path == n or (n.endswith("/") and path.startswith(n)) for n in names):
            return kind
    return ""


def candidates():
    """(path, width, height, package, kind) of every packaged picture that qualifies."""
    sources = [(p, WALLPAPER_DIRS, MIN_SIDE, None, "") for p in WALLPAPER_PACKAGES]
    sources += [(p, [folder], side, most, kind) for p, folder, side, most, kind in MATERIAL]
    found = []
    for package, folders, min_side, max_pixels, kind in sources:
        for path in package_files(package, folders):
            if any(path.startswith(d) for d in HELD_OUT_FOLDERS) and not validation_kind(path):
                continue
            with Image.open(path) as im:
                w, h = im.size
            if min(w, h) < min_side or (max_pixels and w * h > max_pixels):
                continue
            found.append((path, w, h, package, kind))
    return found + validation_only_candidates()


def validation_only_candidates():
    found = []
    for package, folder in VALIDATION_ONLY:
        for path in package_files(package, [folder]):
            if not validation_kind(path):
                continue
            with Image.open(path) as im:
                w, h = im.size
            if min(w, h) >= VALIDATION_ONLY_MIN_SIDE:
                found.append((path, w, h, package, ""))
    return found


def collect():
    best = {}
    for path, w, h, package, kind in candidates():
        group = variant_group(path)
        # The largest variant, and of equal ones the validation picture itself when named.
        rank = (w * h, bool(validation_kind(path)))
        if group not in best or rank > best[group][0]:
            best[group] = (rank, (path, w, h, package, kind))
    rows, seen = [], set()
    # Validation pictures first, so a byte-identical copy elsewhere is the one dropped.
    for path, w, h, package, kind in sorted((v[1] for v in best.values()),
                                            key=lambda r: (not validation_kind(r[0]), r[0])):
        digest = sha256(path)
        if digest in seen:
            continue
        seen.add(digest)
        group = validation_kind(path)
        rows.append((path, w, h, package, digest, "validation" if group else "train", group or kind))
    rows += generated_rows()
    rows.sort(key=lambda r: r[0])
    check_validation_found(rows)
    return rows


def generated_rows():
    """Text pages and icons; the SHA-256 is the source's (font or SVG), which fixes the drawing."""
    rows = []
    for name, package, source, split in generated.text_pages() + generated.icons():
        source_file = generated.font_file(source) if "/text/" in name else source
        with Image.open(generated.materialise(name)) as im:
            w, h = im.size
        kind = validation_kind(name) if split == "validation" else (
            "screen-text" if "/text/" in name else "drawing")
        rows.append((name, w, h, package, sha256(source_file), split, kind))
    return rows


def check_validation_found(rows):
    listed = {r[0] for r in rows if r[5] == "validation"}
    for kind, names in VALIDATION.items():
        for n in names:
            if not any(p == n or (n.endswith("/") and p.startswith(n)) for p in listed):
                raise SystemExit(f"validation picture {n} ({kind}) is not installed or was dropped")
    for kind in GROUPS:
        if len(VALIDATION[kind]) < 6:
            raise SystemExit(f"validation group {kind} has fewer than six pictures")


def picture_name(path):
    """Plasma names its files by size; its folder names the picture."""
    if "/contents/" in path:
        return path.split("/contents/")[0].rsplit("/", 1)[-1]
    return os.path.basename(path)


def read_list(path=DEFAULT_LIST, split=None, draw=True):
    """The listed pictures; `file` is where to read each (generated ones are drawn into the cache
    when missing, unless draw is false). With split, only that split: training takes "train"
    and nothing else."""
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            p, w, h, package, digest, s, kind = line.rstrip("\n").split("\t")
            if split is not None and s != split:
                continue
            rows.append(dict(path=p, width=int(w), height=int(h), package=package, sha256=digest,
                             split=s, kind=kind))
    for r in rows:
        generated_file = generated.materialise if draw else generated.local_path
        r["file"] = generated_file(r["path"]) if generated.is_generated(r["path"]) else r["path"]
    return rows


def training_files(path=DEFAULT_LIST):
    """The files to train on. Refuses a list in which a training picture is a validation one
    (by name or content), which would hide overfitting in every later comparison."""
    return [r["file"] for r in training_rows(path)]


def kind_of(row):
    """The kind a training row belongs to; wallpapers carry none in the list."""
    return row["kind"] or "wallpaper"


def training_rows(path=DEFAULT_LIST):
    """The listed training rows, with the checks of training_files."""
    rows = read_list(path)
    validation = [r for r in rows if r["split"] == "validation"]
    held_names = {r["path"] for r in validation}
    held_digests = {r["sha256"] for r in validation if not generated.is_generated(r["path"])}
    train = [r for r in rows if r["split"] == "train"]
    clash = [r["path"] for r in train if r["path"] in held_names or validation_kind(r["path"])
             or (r["sha256"] in held_digests and not generated.is_generated(r["path"]))]
    if clash:
        raise SystemExit(f"training list holds validation pictures: {clash[:5]}")
    return train


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--no-install", action="store_true", help="only list what is installed")
    ap.add_argument("--out", default=DEFAULT_LIST)
    args = ap.parse_args()
    if not args.no_install:
        install_packages()
    rows = collect()
    with open(args.out, "w") as f:
        f.write("# path\twidth\theight\tpackage\tsha256\tsplit\tkind\n")
        for r in rows:
            f.write("\t".join(str(v) for v in r) + "\n")
    mp = sum(r[1] * r[2] for r in rows) / 1e6
    nval = sum(r[5] == "validation" for r in rows)
    print(f"{len(rows)} pictures, {mp:.0f} megapixels, {nval} for validation -> {args.out}")
    for kind in sorted({r[6] for r in rows}):
        chosen = [r for r in rows if r[6] == kind]
        print(f"  {kind or 'wallpaper'}: {sum(r[5] == 'train' for r in chosen)} train, "
              f"{sum(r[5] == 'validation' for r in chosen)} validation, "
              f"{sum(r[1] * r[2] for r in chosen) / 1e6:.0f} megapixels")
    return 0


if __name__ == "__main__":
    sys.exit(main())
