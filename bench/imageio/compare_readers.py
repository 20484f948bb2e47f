#!/usr/bin/python3
"""Compares the program's picture readers with established ones over folders of pictures.

Each file is read by `decode_picture` (the program's own reading, written out as RGBA PNG) and,
where they can, by Pillow, gdk-pixbuf (through PyGObject), ImageMagick's `convert` and, for WMF
and EMF, LibreOffice (`soffice --convert-to png`, which draws the picture centred on a page; it
is cut out there). Every
reader's result is turned upright by its orientation tag, as the program does. A file counts as
identical or within one level when it matches at least one other reader that way; colour is
not compared where both pictures are fully transparent. gdk-pixbuf is not counted for BMP: the
program reads BMP through it, so agreeing with it proves nothing.

    compare_readers.py --decoder build/bench/imageio/decode_picture [--csv out.csv]
                       [--baseline before.csv] FOLDER...

Prints one table row per format. A file the program refuses counts as "refused, others read
it" when another reader shows it and "refused by all" otherwise. With --baseline (the --csv of
an earlier run, such as one with an older decoder) it also lists every file whose outcome
changed. EMF files are converted by data/emf-to-svg: its folder is taken from $SKALORA_DATA_DIR,
or else from the decoder's build folder (build/skalora/data).

The public test suites it was run on come from Debian's source packages (deb-src lines in the
apt sources): `apt-get source --download-only pillow libemf2svg libreoffice`, then Pillow's
Tests/images, libemf2svg's tests/resources and LibreOffice's emfio/qa and vcl/qa (extracted
from its orig tarball alone). Needs python3-numpy and python3-pil; gdk-pixbuf, ImageMagick
and LibreOffice (libreoffice-draw-nogui) are used when installed. A file that is not within one
level everywhere has the share of its pixels within one level in its detail, and counts as "90%
within one level" when that share is at least 90% (LibreOffice smooths edges, the program's
metafile readers do not all).
"""

import argparse
import collections
import csv
import os
import resource
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageOps

Image.MAX_IMAGE_PIXELS = None  # the program's own limit applies; Pillow's would stop the run

EXTENSIONS = ("png", "jpg", "jpeg", "bmp", "gif", "tif", "tiff", "ico", "webp", "wmf", "emf")
FORMAT_OF = {"jpeg": "jpg", "tiff": "tif"}
TIMEOUT_SECONDS = 60
# Pillow and gdk-pixbuf read in this process; a file claiming billions of pixels (Pillow's
# bmp/b/reallybig.bmp) would otherwise bring the kernel's out-of-memory killer onto the whole run.
# The readers run as programs (the decoder, ImageMagick) keep their own limits.
OWN_ADDRESS_SPACE_BYTES = 8 << 30
# ImageMagick starts a process per file; it is asked only where the other two are weak.
MAGICK_FORMATS = ("bmp", "tif", "ico", "wmf", "emf")
# LibreOffice is the one installed reader that draws metafiles; it takes a second a file.
LIBREOFFICE_FORMATS = ("wmf", "emf")
# LibreOffice draws a picture centred on a page, to a pixel or so; the picture is found there by
# trying the places this many pixels around the centre.
PAGE_SEARCH_PIXELS = 4
MOSTLY_WITHIN_ONE_LEVEL = 0.9

try:
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
except (ImportError, ValueError):
    GdkPixbuf = None


def limit_own_memory():
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    if hard == resource.RLIM_INFINITY or hard > OWN_ADDRESS_SPACE_BYTES:
        resource.setrlimit(resource.RLIMIT_AS, (OWN_ADDRESS_SPACE_BYTES, hard))


def unlimited_child():
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))


def read_ours(decoder, path, scratch):
    out = os.path.join(scratch, "ours.png")
    if os.path.exists(out):
        os.remove(out)
    try:
        done = subprocess.run([decoder, path, out], capture_output=True, text=True,
                              timeout=TIMEOUT_SECONDS, preexec_fn=unlimited_child)
    except subprocess.TimeoutExpired:
        return None, "timeout"
    if done.returncode != 0:
        return None, done.stderr.strip()
    with Image.open(out) as image:
        return np.asarray(image.convert("RGBA")), ""


def read_pillow(path):
    with Image.open(path) as image:
        image.seek(0)
        upright = ImageOps.exif_transpose(image)
        return np.asarray(upright.convert("RGBA"))


def read_gdk(path):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    pixbuf = pixbuf.apply_embedded_orientation() or pixbuf
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = np.frombuffer(pixbuf.get_pixels(), dtype=np.uint8)
    rows = [data[y * stride:y * stride + width * 4] for y in range(height)]
    return np.stack(rows).reshape(height, width, 4)


def read_magick(path, scratch):
    out = os.path.join(scratch, "magick.png")
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["convert", "-limit", "memory", "1GiB", path + "[0]", "-auto-orient",
                    "-depth", "8", "PNG32:" + out], capture_output=True, timeout=TIMEOUT_SECONDS,
                   check=True, preexec_fn=unlimited_child)
    with Image.open(out) as image:
        return np.asarray(image.convert("RGBA"))


class PageDrawing:
    """A picture drawn centred on a larger page, cut out where it matches best."""

    def __init__(self, page):
        self.page = page

    def cut_to(self, ours):
        height, width = ours.shape[:2]
        page_height, page_width = self.page.shape[:2]
        best = None
        for dy in range(-PAGE_SEARCH_PIXELS, PAGE_SEARCH_PIXELS + 1):
            for dx in range(-PAGE_SEARCH_PIXELS, PAGE_SEARCH_PIXELS + 1):
                top, left = (page_height - height) // 2 + dy, (page_width - width) // 2 + dx
                if top < 0 or left < 0 or top + height > page_height or left + width > page_width:
                    continue
                cut = self.page[top:top + height, left:left + width]
                mean = np.abs(cut.astype(np.int16) - ours.astype(np.int16)).mean()
                if best is None or mean < best[0]:
                    best = (mean, cut)
        return None if best is None else best[1]


def read_libreoffice(path, scratch):
    out = os.path.join(scratch, "libreoffice")
    shutil.rmtree(out, ignore_errors=True)
    profile = "file://" + os.path.join(scratch, "libreoffice-profile")
    subprocess.run(["soffice", "--headless", "--norestore", "-env:UserInstallation=" + profile,
                    "--convert-to", "png", "--outdir", out, path], capture_output=True,
                   timeout=TIMEOUT_SECONDS, check=True, preexec_fn=unlimited_child)
    name = os.path.splitext(os.path.basename(path))[0] + ".png"
    with Image.open(os.path.join(out, name)) as image:
        page = np.asarray(image.convert("RGBA"))
    # A file LibreOffice cannot import still becomes a page, an empty one.
    if (page[..., :3] == 255).all():
        raise ValueError("LibreOffice drew nothing")
    return PageDrawing(page)


def difference(ours, other):
    """Largest and mean difference in levels and the share of pixels within one level, or None
    when the sizes differ."""
    if isinstance(other, PageDrawing):
        other = other.cut_to(ours)
    if other is None or ours.shape != other.shape or ours.ndim != 3:
        return None
    a, b = ours.astype(np.int16), other.astype(np.int16)
    both_clear = (a[..., 3] == 0) & (b[..., 3] == 0)
    diff = np.abs(a - b)
    diff[..., :3][both_clear] = 0
    return int(diff.max()), float(diff.mean()), float((diff.max(axis=2) <= 1).mean())


def independent(name, fmt):
    return not (name == "gdk-pixbuf" and fmt == "bmp")


def other_readers(scratch):
    readers = {"pillow": read_pillow}
    if GdkPixbuf is not None:
        readers["gdk-pixbuf"] = read_gdk
    if shutil.which("convert") and subprocess.run(["convert", "-version"], capture_output=True,
                                                  text=True).stdout.startswith("Version"):
        readers["imagemagick"] = lambda path: read_magick(path, scratch)
    if shutil.which("soffice"):
        readers["libreoffice"] = lambda path: read_libreoffice(path, scratch)
    return readers


def classify(decoder, path, fmt, readers, scratch):
    try:
        ours, message = read_ours(decoder, path, scratch)
    except Exception as error:  # a picture the comparison itself cannot hold
        return "not compared", str(error)[:80], ""
    results = {}
    for name, read in readers.items():
        if ((name == "imagemagick" and fmt not in MAGICK_FORMATS)
                or (name == "libreoffice" and fmt not in LIBREOFFICE_FORMATS)
                or not independent(name, fmt)):
            continue
        try:
            results[name] = read(path)
        except Exception:  # every reader has its own ways of refusing a file
            results[name] = None
    loaded = [name for name, picture in results.items() if picture is not None]
    if ours is None:
        outcome = "refused, others read it" if loaded else "refused by all"
        return outcome, message, ",".join(loaded)
    if not loaded:
        return "no other reader", "", ""
    best = None
    for name in loaded:
        d = difference(ours, results[name])
        if d is not None and (best is None or d < best[1]):
            best = (name, d)
    if best is None:
        return "size differs", "", ",".join(loaded)
    (name, (largest, mean, close)) = best
    if largest == 0:
        return "identical", name, ""
    if largest <= 1:
        return "within one level", name, ""
    # Readers that smooth edges (LibreOffice) differ from unsmoothed ones along every edge.
    if close >= MOSTLY_WITHIN_ONE_LEVEL:
        return "90% within one level", f"{name}: max {largest}, {100 * close:.1f}% within one", ""
    return "differs", f"{name}: max {largest}, mean {mean:.2f}, {100 * close:.1f}% within one", ""


def pictures(folders):
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                extension = name.rsplit(".", 1)[-1].lower() if "." in name else ""
                if extension in EXTENSIONS:
                    yield os.path.join(root, name), FORMAT_OF.get(extension, extension)


def use_emf_program(decoder):
    """Points the decoder at data/emf-to-svg of its build folder unless one is named already."""
    if os.environ.get("SKALORA_DATA_DIR"):
        return
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(decoder))))
    data = os.path.join(build, "skalora", "data")
    if os.path.isfile(os.path.join(data, "emf-to-svg")):
        os.environ["SKALORA_DATA_DIR"] = data


def read_outcomes(path):
    with open(path, newline="") as table:
        return {row["file"]: row for row in csv.DictReader(table)}


def print_changes(baseline, current):
    changed = [(path, baseline[path]["outcome"], row["outcome"], row["detail"])
               for path, row in current.items()
               if path in baseline and baseline[path]["outcome"] != row["outcome"]]
    print(f"\n{len(changed)} files changed their outcome against the baseline:")
    for path, before, after, detail in sorted(changed):
        print(f"- {path}: {before} -> {after}" + (f" ({detail})" if detail else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--decoder", required=True)
    parser.add_argument("--csv")
    parser.add_argument("--baseline", help="the --csv of an earlier run to list changes against")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    use_emf_program(args.decoder)
    limit_own_memory()
    columns = ["identical", "within one level", "90% within one level", "differs", "size differs",
               "refused, others read it", "refused by all", "no other reader", "not compared"]
    current = {}
    counts = collections.defaultdict(collections.Counter)
    log = open(args.csv, "w", newline="") if args.csv else None
    if log:
        csv.writer(log).writerow(["format", "file", "outcome", "detail", "loaded by"])
    with tempfile.TemporaryDirectory() as scratch:
        readers = other_readers(scratch)
        print("other readers:", ", ".join(readers), file=sys.stderr)
        for path, fmt in pictures(args.folders):
            outcome, detail, others = classify(args.decoder, path, fmt, readers, scratch)
            counts[fmt][outcome] += 1
            current[path] = {"outcome": outcome, "detail": detail}
            if log:  # row by row, so that a long run can be read while it goes on
                csv.writer(log).writerow([fmt, path, outcome, detail, others])
                log.flush()
    if log:
        log.close()
    print("| format | files | " + " | ".join(columns) + " |")
    print("|---" * (len(columns) + 2) + "|")
    for fmt in sorted(counts):
        c = counts[fmt]
        print(f"| {fmt} | {sum(c.values())} | " + " | ".join(str(c[k]) for k in columns) + " |")
    if args.baseline:
        print_changes(read_outcomes(args.baseline), current)


if __name__ == "__main__":
    main()
