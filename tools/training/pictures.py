#!/usr/bin/python3
"""Installs the Debian wallpaper packages that the nnedi3 training uses and lists their pictures.

Only the wallpapers of these four packages are training material. Several packages ship the
same picture at many sizes; each picture is kept once, at its largest size, and byte-identical
files are dropped by content hash. The list (pictures.tsv) names every file used and whether it
belongs to the fixed validation set, so a run elsewhere uses exactly the same pictures.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys

from PIL import Image

PACKAGES = ["mate-backgrounds", "lomiri-wallpapers-16.04", "plasma-workspace-wallpapers", "lxqt-themes"]
WALLPAPER_DIRS = ["/usr/share/backgrounds/", "/usr/share/wallpapers/", "/usr/share/lxqt/wallpapers/"]
EXTENSIONS = (".jpg", ".jpeg", ".png")
MIN_SIDE = 600

# About a tenth of the pictures, photographs and graphics, never trained on. Chosen by name so
# the split does not move when a package update adds pictures.
VALIDATION = {
    "photo": [
        "/usr/share/backgrounds/mate/nature/LadyBird.jpg",
        "/usr/share/backgrounds/mate/nature/Dune.jpg",
        "/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg",
        "/usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg",
        "/usr/share/lxqt/wallpapers/fog.jpg",
        "/usr/share/wallpapers/Path/",
        "/usr/share/wallpapers/Kite/",
    ],
    "graphic": [
        "/usr/share/backgrounds/mate/abstract/Silk.png",
        "/usr/share/lxqt/wallpapers/triangles.png",
        "/usr/share/wallpapers/Cluster/",
    ],
}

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


def package_files(package):
    out = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=True).stdout
    files = []
    for path in out.splitlines():
        if not path.lower().endswith(EXTENSIONS) or "screenshot" in path.lower():
            continue
        if any(path.startswith(d) for d in WALLPAPER_DIRS) and os.path.isfile(path):
            files.append(path)
    return files


def variant_group(path):
    """Files that are the same picture at other sizes share a group."""
    if "/contents/" in path:  # plasma: one folder per picture, one subfolder per light/dark
        return os.path.dirname(path)
    stem, _ = os.path.splitext(path)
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


def collect():
    best = {}
    for package in PACKAGES:
        for path in package_files(package):
            with Image.open(path) as im:
                w, h = im.size
            if min(w, h) < MIN_SIDE:
                continue
            group = variant_group(path)
            if group not in best or w * h > best[group][1] * best[group][2]:
                best[group] = (path, w, h, package)
    rows, seen = [], set()
    for path, w, h, package in sorted(best.values()):
        digest = sha256(path)
        if digest in seen:
            continue
        seen.add(digest)
        kind = validation_kind(path)
        rows.append((path, w, h, package, digest, "validation" if kind else "train", kind))
    return rows


def picture_name(path):
    """Plasma names its files by size; its folder names the picture."""
    if "/contents/" in path:
        return path.split("/contents/")[0].rsplit("/", 1)[-1]
    return os.path.basename(path)


def read_list(path=DEFAULT_LIST):
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            p, w, h, package, digest, split, kind = line.rstrip("\n").split("\t")
            rows.append(dict(path=p, width=int(w), height=int(h), package=package, sha256=digest,
                             split=split, kind=kind))
    return rows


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
    return 0


if __name__ == "__main__":
    sys.exit(main())
