"""Pictures the trainer renders itself: text pages from the Debian fonts and icons from Papirus's
SVG sources, drawn large.

Nothing here is committed as a picture. pictures.tsv names each generated picture by a
relative path such as `generated/text/DejaVuSans-14-aa-dark.png`; the name alone says how it is
drawn, so `materialise` can draw it again into the cache folder (outside the repository) on any
machine. Drawing is deterministic for a given Pillow/FreeType and librsvg: the same fonts, the
same words from a seeded generator, the same colours.
"""
import io
import os
import subprocess

import numpy as np
from PIL import Image, ImageDraw, ImageFont

PREFIX = "generated/"
FONT_DIRS = {
    "fonts-dejavu-core": "/usr/share/fonts/truetype/dejavu",
    "fonts-liberation2": "/usr/share/fonts/truetype/liberation2",
    "fonts-noto-core": "/usr/share/fonts/truetype/noto",
}
# Training faces; the serif families of Liberation and Noto are kept for the validation pages
# only, so no validation page shares its letter shapes with a training page.
TRAIN_FONTS = {
    "fonts-dejavu-core": ["DejaVuSans", "DejaVuSans-Bold", "DejaVuSerif", "DejaVuSerif-Bold",
                          "DejaVuSansMono", "DejaVuSansMono-Bold"],
    "fonts-liberation2": ["LiberationSans-Regular", "LiberationSans-Bold", "LiberationSans-Italic",
                          "LiberationMono-Regular"],
    "fonts-noto-core": ["NotoSans-Regular", "NotoSans-Bold", "NotoSans-Italic"],
}
TRAIN_SIZES = [10, 12, 14, 18, 24]
# (face, package, size, anti-aliased, dark on light)
VALIDATION_PAGES = [
    ("LiberationSerif-Regular", "fonts-liberation2", 13, True, True),
    ("NotoSerif-Regular", "fonts-noto-core", 16, False, True),
    ("LiberationSerif-Italic", "fonts-liberation2", 20, True, False),
]
PAGE_SIZE = 640
# Seeds of the word sequences: validation pages never repeat a training page's text.
TRAIN_TEXT_SEED, VALIDATION_TEXT_SEED = 11, 97

ICON_SIZE = 512
ICON_DIRS = ["/usr/share/icons/Papirus/64x64/apps", "/usr/share/icons/Papirus/64x64/places",
             "/usr/share/icons/Papirus/64x64/devices"]
ICON_EVERY = 25  # every 25th distinct icon: a varied sample rather than thousands of similar ones
VALIDATION_ICONS = ["gimp", "inkscape"]

# A small vocabulary of our own, German and English, with digits and signs, so pages carry the
# shapes that screens and documents show: capitals, descenders, punctuation, numbers.
WORDS = """
Bild Größe Vergrößerung Schärfe Rauschen Fenster Datei Öffnen Speichern Abbrechen Einstellungen
Ergebnis Vorschau Qualität Hilfe über Bearbeiten Ansicht zurück weiter fertig Auflösung Pixel
Zeile Spalte Seite Schrift Linie Kante Fläche Farbe Helligkeit Kontrast groß klein hell dunkel
the picture window file open save cancel settings result preview quality help about edit view
back next done resolution line column page font edge colour brightness contrast large small
quick brown fox jumps over lazy dog while hazy queen vexes jolly wizard; mixing 0 1 2 3 4 5 6 7
8 9 10 25 100 1024 3.14 42% 2026-12-18 12:30 (x2) [x4] {ok} "Text" 'quote' a/b a-b a+b = ? ! & #
""".split()
COLOURS_DARK_ON_LIGHT = [((0, 0, 0), (255, 255, 255)), ((30, 40, 70), (246, 243, 235)),
                         ((70, 20, 20), (255, 255, 240))]
COLOURS_LIGHT_ON_DARK = [((255, 255, 255), (0, 0, 0)), ((230, 230, 210), (35, 38, 45)),
                         ((180, 220, 255), (20, 30, 50))]


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.environ.get("SKALORA_TRAINING_CACHE") or os.path.join(base, "skalora-training")


def is_generated(path):
    return path.startswith(PREFIX)


def local_path(path):
    return os.path.join(cache_dir(), path) if is_generated(path) else path


# ---- text pages -----------------------------------------------------------------------------

def text_name(face, size, antialiased, dark_on_light):
    return (f"{PREFIX}text/{face}-{size}-{'aa' if antialiased else 'mono'}-"
            f"{'dark' if dark_on_light else 'light'}.png")


def parse_text_name(path):
    stem = os.path.splitext(os.path.basename(path))[0]
    face, size, aa, polarity = stem.rsplit("-", 3)
    return face, int(size), aa == "aa", polarity == "dark"


def font_file(face):
    for folder in FONT_DIRS.values():
        candidate = os.path.join(folder, face + ".ttf")
        if os.path.isfile(candidate):
            return candidate
    raise FileNotFoundError(f"font {face} not found; install the training packages")


def text_pages():
    """(name, package, source file, split) of every text page."""
    pages = []
    for package, faces in TRAIN_FONTS.items():
        for face in faces:
            for size in TRAIN_SIZES:
                for aa in (True, False):
                    for dark in (True, False):
                        pages.append((text_name(face, size, aa, dark), package, face, "train"))
    for face, package, size, aa, dark in VALIDATION_PAGES:
        pages.append((text_name(face, size, aa, dark), package, face, "validation"))
    return pages


def render_text(path):
    face, size, antialiased, dark_on_light = parse_text_name(path)
    validation = any(text_name(f, s, a, d) == path for f, _, s, a, d in VALIDATION_PAGES)
    # The seed depends on the page's name, so each page has its own text and colours.
    key = sum(ord(c) * (i + 1) for i, c in enumerate(os.path.basename(path)))
    rng = np.random.default_rng([VALIDATION_TEXT_SEED if validation else TRAIN_TEXT_SEED, key])
    palette = COLOURS_DARK_ON_LIGHT if dark_on_light else COLOURS_LIGHT_ON_DARK
    fg, bg = palette[rng.integers(len(palette))]
    page = Image.new("RGB", (PAGE_SIZE, PAGE_SIZE), bg)
    draw = ImageDraw.Draw(page)
    draw.fontmode = "L" if antialiased else "1"
    body = ImageFont.truetype(font_file(face), size)
    heading = ImageFont.truetype(font_file(face), int(size * 1.8))
    margin, x = size, size
    y = margin
    draw.text((x, y), " ".join(rng.choice(WORDS, 3)).capitalize(), font=heading, fill=fg)
    y += int(size * 1.8 * 1.5)
    line_height = int(round(size * 1.3))
    while y + line_height < PAGE_SIZE - margin:
        line, width = [], 0
        while True:
            word = str(rng.choice(WORDS))
            w = draw.textlength(word + " ", font=body)
            if width + w > PAGE_SIZE - 2 * margin:
                break
            line.append(word)
            width += w
        draw.text((x, y), " ".join(line), font=body, fill=fg)
        y += line_height
        if rng.random() < 0.12:  # paragraph break
            y += line_height // 2
    return page


# ---- icons ----------------------------------------------------------------------------------

def icon_name(stem):
    return f"{PREFIX}icons/{stem}.png"


def icon_sources():
    """Distinct Papirus icons (many names are links to one drawing): {stem: svg file}."""
    by_target = {}
    for folder in ICON_DIRS:
        for entry in sorted(os.listdir(folder)):
            if not entry.endswith(".svg"):
                continue
            target = os.path.realpath(os.path.join(folder, entry))
            stem = os.path.splitext(os.path.basename(target))[0]
            by_target.setdefault(target, (os.path.basename(folder), stem))
    return {f"{group}-{stem}": target for target, (group, stem) in sorted(by_target.items())}


def icons():
    """(name, package, source file, split) of every icon. A validation icon is left out of the
    training sample under every name that links to its drawing."""
    sources = icon_sources()
    held = {f"apps-{s}" for s in VALIDATION_ICONS}
    missing = held - sources.keys()
    if missing:
        raise FileNotFoundError(f"validation icons not found: {sorted(missing)}")
    rows = [(icon_name(s), "papirus-icon-theme", sources[s], "validation") for s in sorted(held)]
    sample = [s for s in sorted(sources) if s not in held][::ICON_EVERY]
    rows += [(icon_name(s), "papirus-icon-theme", sources[s], "train") for s in sample]
    return rows


def render_icon(path):
    stem = os.path.splitext(os.path.basename(path))[0]
    source = icon_sources()[stem]
    out = subprocess.run(["rsvg-convert", "-w", str(ICON_SIZE), "-h", str(ICON_SIZE), source],
                         capture_output=True, check=True).stdout
    with Image.open(io.BytesIO(out)) as im:
        return im.convert("RGBA").copy()


# ---- cache ----------------------------------------------------------------------------------

def materialise(path):
    """Draws the generated picture into the cache unless it is there; returns its file."""
    target = local_path(path)
    if os.path.isfile(target):
        return target
    os.makedirs(os.path.dirname(target), exist_ok=True)
    picture = render_text(path) if "/text/" in path else render_icon(path)
    tmp = target + ".tmp.png"
    picture.save(tmp)
    os.replace(tmp, target)
    return target
