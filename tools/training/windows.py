"""Training material: degraded low-resolution planes cut into patches for line doubling.

A patch is what the plug-in reads around a group of four new pixels of one gap: the 6 kept
lines L[g-3] ... L[g+2] over 16 columns x0-6 ... x0+9, with the true values of the four new
pixels x0 ... x0+3 between L[g-1] and L[g]. The predictor window (8x6) of pixel x0+i is
columns i+3 ... i+10 of the patch, the new prescreener window (16x4) is rows 1 ... 4, and the
cubic taps are column i+6 of rows 1 ... 4, so one cache feeds both networks.
"""
import functools

import numpy as np
from PIL import Image

PATCH_ROWS, PATCH_COLS = 6, 16
LUMA = np.array([0.299, 0.587, 0.114], dtype=np.float32)


# Cut-out pictures (clip art, icons, portraits, dialog shadows) are seen on a page: their
# transparent parts are white. Under transparency they store anything, often black, which would
# draw black lines on black. The wallpapers keep the reading that the first caches had.
WHITE_BACKGROUND = ("/usr/share/openclipart/", "/usr/share/gimp/", "/usr/share/games/wesnoth/")


def over_white(path):
    return path.startswith(WHITE_BACKGROUND) or "/generated/icons/" in path


def load_rgb(path, alpha_as_grey=True):
    """The picture as float RGB. A few wallpapers are one flat colour drawn only through their
    alpha; for those the alpha, as grey, is the picture (Skalora enlarges alpha that way too).
    Without alpha_as_grey they stay flat, as the first shipped caches read them."""
    with Image.open(path) as im:
        if over_white(path):
            rgba = im.convert("RGBA")
            page = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
            return np.asarray(Image.alpha_composite(page, rgba).convert("RGB"), dtype=np.float32)
        rgb = np.asarray(im.convert("RGB"), dtype=np.float32)
        if alpha_as_grey and rgb.min() == rgb.max() and "A" in im.getbands():
            alpha = np.asarray(im.getchannel("A"), dtype=np.float32)
            rgb = np.repeat(alpha[:, :, None], 3, axis=2)
        return rgb


def box_resize(plane, width, height):
    """Area-average resize of a float plane (PIL's box filter averages exactly the covered area)."""
    if plane.shape == (height, width):
        return plane
    return np.asarray(Image.fromarray(plane, mode="F").resize((width, height), Image.BOX))


def to_8bit(plane):
    return np.clip(np.floor(plane + 0.5), 0, 255).astype(np.uint8)


CSHIFT_TAPS = 5


@functools.lru_cache(maxsize=None)
def centre_shift_taps():
    """The stationary weights of the processing script's final resize on a doubled column:
    Lanczos (5 taps) half a doubled line back, so output line j is sum_d w[d] D[j - 5 + d]."""
    d = np.arange(-CSHIFT_TAPS, CSHIFT_TAPS) + 0.5
    w = np.sinc(d) * np.sinc(d / CSHIFT_TAPS)
    return w / w.sum()


@functools.lru_cache(maxsize=None)
def best_new_line_taps(reach=20, lines=128):
    """Least-squares weights that turn the residual (picture minus what the kept lines give
    through the final resize) into the new line that brings the picture back best. Far from
    the borders the solution is a fixed filter; it is read off the middle of a long column.
    Returns (first offset, weights) relative to the picture line 2k of new line k."""
    w = centre_shift_taps()
    size = 2 * lines
    m = np.zeros((size, size))
    for j in range(size):
        for d in range(2 * CSHIFT_TAPS):
            m[j, min(max(j - CSHIFT_TAPS + d, 0), size - 1)] += w[d]
    row = np.linalg.pinv(m[:, 1::2])[lines // 2]
    centre = 2 * (lines // 2)
    return -reach, row[centre - reach : centre + reach + 2]


def shifted_sum(plane, taps, first):
    """out[j] = sum_d taps[d] * plane[j + first + d] along axis 0, edges repeated."""
    pad_top, pad_bottom = max(0, -first), max(0, first + len(taps) - 1)
    p = np.pad(plane, ((pad_top, pad_bottom), (0, 0)), mode="edge")
    n = plane.shape[0]
    out = np.zeros_like(plane, dtype=np.float64)
    for d, t in enumerate(taps):
        start = pad_top + first + d
        out += t * p[start : start + n]
    return out


def best_new_lines(plane, kept):
    """The new lines that, with the kept lines, give the picture back best (least squares)
    after the final centre-correcting resize of the processing script."""
    n = kept.shape[0]
    doubled_kept = np.zeros((2 * n, plane.shape[1]))
    doubled_kept[0::2] = kept
    from_kept = shifted_sum(doubled_kept, centre_shift_taps(), -CSHIFT_TAPS)
    residual = plane[: 2 * n] - from_kept
    first, taps = best_new_line_taps()
    return shifted_sum(residual, taps, first)[0::2]


def degrade(plane, mode, hfactor):
    """Returns kept lines L (uint8) and the true new lines T (float32), T[k] lying between L[k]
    and L[k+1].

    area: the low-resolution picture is an area-average shrink; a new line is what the same
    shrink gives half a low-resolution line further down (a two-line box at stride one, then
    every other line). drop: the picture's own odd lines are the new lines, even lines are kept.
    sharp and best keep the area lines; sharp's new line is the picture half-way between them,
    best's the least-squares new line for the final resize (best_new_lines).
    Horizontally both shrink by hfactor (1 mimics the second pass of a step, which sees a
    plane already doubled across).
    """
    h, w = plane.shape
    plane = box_resize(plane, max(1, int(round(w / hfactor))), h)
    if mode in ("area", "sharp", "best"):
        lines = 0.5 * (plane[:-1] + plane[1:])
    elif mode == "drop":
        lines = plane
    else:
        raise ValueError(f"unknown degradation {mode}")
    kept = to_8bit(lines[0::2])
    new = lines[1::2].astype(np.float32)
    if mode == "sharp":
        # Same kept lines as area, but the new line is the picture itself half-way between
        # them (4-tap interpolation) rather than its two-line average: what the final
        # centre-correcting resize needs to give back the original.
        sharp = (9 * (plane[1:-2] + plane[2:-1]) - (plane[:-3] + plane[3:])) / 16
        new = sharp[0::2][: len(new)].astype(np.float32)
    elif mode == "best":
        new = best_new_lines(plane, kept)[: len(new)].astype(np.float32)
    return kept, new


def cut_patches(kept, new, count, rng, texture_bias):
    """Cuts up to count patches at random places. With texture_bias, flat places are mostly
    skipped: they teach the predictor nothing (a flat window returns its mean) and would fill
    the cache."""
    n, w = kept.shape
    gaps = np.arange(3, min(n - 2, new.shape[0] + 1))
    if len(gaps) == 0 or w < PATCH_COLS:
        return None
    tries = count * (4 if texture_bias else 1)
    g = rng.integers(3, gaps[-1] + 1, size=tries)
    x0 = rng.integers(6, w - 9, size=tries)
    rows = g[:, None] + np.arange(-3, 3)[None, :]
    cols = x0[:, None] + np.arange(-6, 10)[None, :]
    patches = kept[rows[:, :, None], cols[:, None, :]]
    targets = new[(g - 1)[:, None], x0[:, None] + np.arange(4)[None, :]]
    if texture_bias:
        std = patches.reshape(tries, -1).astype(np.float32).std(axis=1)
        keep = (std >= 3.0) | (rng.random(tries) < 0.2)
        patches, targets = patches[keep][:count], targets[keep][:count]
    return patches, targets


def picture_variants(rgb, rng, variants, count):
    """Planes taken from one picture: luma or one colour channel, either orientation, shrunk
    first by a random factor so that detail of every scale appears. Only a band of each
    (random_band, for count patches) is made: the lines of the picture that shrink into it.
    Yields the band, its horizontal factor and its context-only lines at top and bottom."""
    for _ in range(variants):
        channel = rng.integers(0, 4)
        transpose = rng.random() < 0.5
        shrink = rng.choice([1.0, 1.5, 2.0, 3.0])
        h, w = (rgb.shape[1], rgb.shape[0]) if transpose else rgb.shape[:2]
        small_w, small_h = max(64, int(w / shrink)), max(64, int(h / shrink))
        hfactor = 2 if rng.random() < 0.7 else 1
        first, last, top, bottom = random_band(small_h, small_w, count, hfactor, rng)
        # The picture's lines that the band's lines cover (the band's own edges are context).
        r0 = int(np.floor(first * h / small_h))
        r1 = min(h, int(np.ceil(last * h / small_h)))
        part = rgb[:, r0:r1] if transpose else rgb[r0:r1]
        plane = part @ LUMA if channel == 3 else part[:, :, channel]
        if transpose:
            plane = plane.T
        plane = box_resize(np.ascontiguousarray(plane, dtype=np.float32), small_w, last - first)
        yield plane, hfactor, top, bottom


def picture_quotas(areas, total, kinds=None, kind_shares=None):
    """Patches to cut from each picture: in proportion to its area, within its kind's fixed
    share of the total when kind_shares is given. By area clip art is half of the material;
    cut by area alone it would drown the few large photographs and the paintings. Every kind
    in the list needs a share, so none is left out unnoticed; a share of 0 leaves a kind out
    (its pictures are not even read), and shares need not sum to one."""
    areas = np.asarray(areas, dtype=np.float64)
    if kind_shares is None:
        return np.maximum(1, np.round(total * areas / areas.sum())).astype(int)
    kinds = np.asarray(kinds)
    unnamed = sorted(set(kinds) - set(kind_shares))
    if unnamed:
        raise ValueError(f"no share given for the kinds {unnamed}")
    present = {k: v for k, v in kind_shares.items() if k in set(kinds)}
    whole = sum(present.values())
    if whole <= 0 or any(v < 0 for v in present.values()):
        raise ValueError("kind shares must be positive")
    quotas = np.zeros(len(areas), dtype=int)
    for kind, share in present.items():
        mine = kinds == kind
        if share > 0:
            quotas[mine] = np.maximum(1, np.round(total * share / whole * areas[mine] / areas[mine].sum()))
    return quotas


# Low-resolution places offered per patch asked for, and the plane lines above and below a band
# that only give the new lines their context (the best target's filter, with the final resize
# behind it, reaches 26 lines).
PLACES_PER_PATCH = 256
BAND_MARGIN = 32


def random_band(h, w, count, hfactor, rng):
    """Lines first ... last of an h x w plane: a band at a random height large enough to offer
    PLACES_PER_PATCH places for each of count patches, with BAND_MARGIN context lines on either
    side where the plane goes on. Degrading a whole 12-megapixel drawing to cut forty patches
    from it would cost most of the extraction. Also returns how many low-resolution lines at
    the band's top and bottom are context only (a plane's own edges are kept, as without a
    band). Bands start on even lines, so their lines pair up as the whole plane's do."""
    lines = int(np.ceil(2 * hfactor * PLACES_PER_PATCH * count / w))
    if lines + 2 * BAND_MARGIN >= h:
        return 0, h, 0, 0
    start = int(rng.integers(0, (h - lines) // 2 + 1)) * 2
    first, last = max(0, start - BAND_MARGIN), min(h, start + lines + BAND_MARGIN)
    top = (start - first) // 2 if first > 0 else 0
    bottom = (last - start - lines) // 2 if last < h else 0
    return first, last, top, bottom


def extract(paths, mode, total, seed, texture_bias=True, variants=4, log=print, alpha_as_grey=True,
            kinds=None, kind_shares=None, part=(0, 1)):
    """Builds a cache of about total patches from the pictures, each picture contributing in
    proportion to its area (within its kind's share, see picture_quotas). part=(k, n) cuts only
    every n-th picture from the k-th on, with the quotas of the whole list, so that n processes
    with the same arguments but k = 0 .. n-1 together cut the whole cache."""
    index, parts = part
    rng = np.random.default_rng([seed, index] if parts > 1 else seed)
    areas = []
    for p in paths:
        with Image.open(p) as im:
            areas.append(im.size[0] * im.size[1])
    per_picture = picture_quotas(areas, total, kinds, kind_shares)
    all_patches, all_targets = [], []
    for i, (path, quota) in enumerate(zip(paths, per_picture)):
        if quota == 0 or i % parts != index:
            continue
        rgb = load_rgb(path, alpha_as_grey)
        count = int(np.ceil(quota / variants))
        for plane, hfactor, top, bottom in picture_variants(rgb, rng, variants, count):
            kept, new = degrade(plane, mode, hfactor)
            kept, new = kept[top : len(kept) - bottom], new[top : len(kept) - bottom]
            cut = cut_patches(kept, new, count, rng, texture_bias)
            if cut is not None:
                all_patches.append(cut[0])
                all_targets.append(cut[1])
        log(f"  {i + 1}/{len(paths)} {path}")
    patches = np.concatenate(all_patches)
    targets = np.concatenate(all_targets)
    order = rng.permutation(len(patches))
    return patches[order], targets[order]
