"""The nnedi3 plug-in's arithmetic in numpy, to check exported weights the way the plug-in will
use them: load-time preparation with integer weights, binary32 evaluation with the fast
exponential, the new prescreener, cubic interpolation, doubling passes and nnedi3_rpow2 with
the final Lanczos centre correction. Plus the plain resizers and the quality measures.
"""
import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

import container

F32 = np.float32
WINDOW = {0: (8, 6), 1: (16, 6), 2: (32, 6), 3: (48, 6), 4: (8, 4), 5: (16, 4), 6: (32, 4)}
NEURONS = {0: 16, 1: 32, 2: 64, 3: 128, 4: 256}
FLAT_VARIANCE = F32(2.0 ** -23)
CHUNK = 8192


def quantise(d):
    """Per-row 16-bit integer weights and scale, rounding half up."""
    amax = np.abs(d).max(axis=1)
    safe = np.where(amax > 0, amax, 1.0)
    u = d * (32767.0 / safe)[:, None]
    q = np.floor(u)
    q += (u - q) >= 0.5
    q = np.clip(q, -32768, 32767)
    return q, (amax / 32767.0).astype(F32)


class PreparedPredictor:
    def __init__(self, floats, nsize, nns, integer=True):
        width, height = WINDOW[nsize]
        n, p = width * height, NEURONS[nns]
        a = np.asarray(floats, dtype=np.float64)
        w = a[: 2 * p * n].reshape(2 * p, n)
        b = a[2 * p * n :].copy()
        d = w - w.mean(axis=1, keepdims=True)
        d[:p] -= d[:p].mean(axis=0)
        b[:p] -= b[:p].mean()
        self.neurons, self.inputs, self.integer = p, n, integer
        self.bias = b.astype(F32)
        if integer:
            self.q, self.scale = quantise(d)
            self.qt = self.q.T.astype(F32)
        else:
            self.w = d.astype(F32).T.copy()


def window_stats(x):
    if x.dtype.kind == "f":
        return float_window_stats(x)
    n = x.shape[1]
    xi = x.astype(np.int64)
    s, q = xi.sum(axis=1), (xi * xi).sum(axis=1)
    rho = F32(1.0 / n)
    mu = (s.astype(F32) * rho).astype(F32)
    v = ((q.astype(F32) * rho).astype(F32) - (mu * mu).astype(F32)).astype(F32)
    flat = v <= FLAT_VARIANCE
    sigma = np.where(flat, F32(0), np.sqrt(np.maximum(v, 0)).astype(F32)).astype(F32)
    with np.errstate(divide="ignore"):
        inv = np.where(flat, F32(0), (F32(1) / np.where(flat, F32(1), sigma)).astype(F32)).astype(F32)
    return mu, sigma, inv


def float_window_stats(x):
    """Mean, deviation and its inverse of windows of a plane kept in floating point (binary64
    sums, where the 8-bit windows have exact integer ones)."""
    mu = x.mean(axis=1, dtype=np.float64)
    v = (x.astype(np.float64) ** 2).mean(axis=1) - mu * mu
    flat = v <= FLAT_VARIANCE
    sigma = np.where(flat, 0.0, np.sqrt(np.maximum(v, 0)))
    inv = np.where(flat, 0.0, 1 / np.where(flat, 1.0, sigma))
    return mu.astype(F32), sigma.astype(F32), inv.astype(F32)


def fast_exp(z):
    u = (z * F32(12102203.0)).astype(F32) + F32(1064866816.0)
    return u.astype(F32).astype(np.int32).view(F32)


def network_values(net, x, mu, sigma, inv, exact_exp=False):
    if net.integer:
        # The exact integer sum rounded to binary32 is what the plug-in scales; a binary32
        # matrix product differs from it by a few units in the last place at most, far below
        # what the output rounding keeps, and is twice as fast as an exact one.
        i = x.astype(F32) @ net.qt
        d = (i.astype(F32) * net.scale).astype(F32)
    else:
        d = (x.astype(F32) @ net.w).astype(F32)
    z = ((d * inv[:, None]).astype(F32) + net.bias).astype(F32)
    p = net.neurons
    soft = np.clip(z[:, :p], -80, 80)
    e = np.exp(soft).astype(F32) if exact_exp else fast_exp(soft)
    ell = z[:, p:]
    t = (ell / (F32(1) + np.abs(ell))).astype(F32)
    v = (e * t).sum(axis=1, dtype=F32)
    total = e.sum(axis=1, dtype=F32)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        y = (((F32(5) * v) / total).astype(F32) * sigma).astype(F32) + mu
    return np.where(total > F32(1e-10), y, mu).astype(F32)


def predict(nets, x, exact_exp=False, rounded=True):
    """Rounded predictor pixels of windows x (M, N); nets holds one (qual 1) or two networks.
    rounded=False gives the same values before the rounding, for planes kept in floating point."""
    out = np.empty(len(x), dtype=np.uint8 if rounded else np.float64)
    q = F32(1.0 / len(nets))
    for s in range(0, len(x), CHUNK):
        xs = x[s : s + CHUNK]
        mu, sigma, inv = window_stats(xs)
        acc = np.zeros(len(xs), dtype=F32)
        for net in nets:
            acc = (acc + network_values(net, xs, mu, sigma, inv, exact_exp)).astype(F32)
        if rounded:
            r = np.trunc(((acc * q).astype(F32) + F32(0.5)).astype(F32))
            out[s : s + CHUNK] = np.clip(r, 0, 255).astype(np.uint8)
        else:
            out[s : s + CHUNK] = np.clip((acc * q).astype(F32), 0, 255)
    return out


class PreparedPrescreener:
    def __init__(self, floats):
        a = np.asarray(floats, dtype=np.float64)
        w = np.empty((4, 64))
        for j in range(4):
            for k in range(64):
                w[j, k] = a[32 * (k // 8) + 8 * j + (k % 8)]
        d = (w - w.mean(axis=1, keepdims=True)) / 127.5
        self.q, self.scale = quantise(d)
        self.qt = self.q.T.copy()
        self.b1 = a[256:260].astype(F32)
        self.u = np.array([[a[260 + 4 * j + i] for j in range(4)] for i in range(4)], dtype=F32)
        self.b2 = a[276:280].astype(F32)

    def wants_cubic(self, x):
        """(M, 64) windows -> (M, 4) booleans."""
        i = x.astype(np.float64) @ self.qt
        h = ((i.astype(F32) * self.scale).astype(F32) + self.b1).astype(F32)
        a = (h / (F32(1) + np.abs(h))).astype(F32)
        o = np.zeros((len(x), 4), dtype=F32)
        for j in range(4):
            o = (o + (self.u[:, j][None, :] * a[:, j : j + 1]).astype(F32)).astype(F32)
        o = (o + self.b2).astype(F32)
        return o > 0


def load_networks(path, nsize=0, nns=4, etype=0, integer=True):
    """The predictors (one per network present) and the new prescreener's levels, keyed by
    pscrn 2, 3, 4, of a weights file, prepared as the plug-in prepares them."""
    records = container.read(path)
    keys = [(container.KIND_PREDICTOR, nsize, nns, etype, i) for i in range(2)]
    nets = [PreparedPredictor(records[k], nsize, nns, integer) for k in keys if k in records]
    screens = {2 + level: PreparedPrescreener(records[(container.KIND_NEW_PRESCREENER, 0, 0, 0, level)])
               for level in range(3) if (container.KIND_NEW_PRESCREENER, 0, 0, 0, level) in records}
    return nets, screens


def vertical_pass(plane, field, nets, prescreener=None, nsize=0, stats=None):
    """Doubles the lines of a plane; returns the (2n, w) plane. A uint8 plane gets the plug-in's
    rounded pixels; a float plane (no prescreener) keeps every new pixel unrounded."""
    n, w = plane.shape
    rounded = plane.dtype == np.uint8
    if not rounded and prescreener is not None:
        raise ValueError("the prescreener works on 8-bit planes only")
    width, height = WINDOW[nsize]
    half = height // 2
    padded = np.pad(plane, ((3, 3), (32, 32)), mode="reflect") if min(n, w) > 32 else \
        fold_pad(plane)
    gaps = np.arange(1, n + 1) if field == 1 else np.arange(0, n)
    rows_top = gaps + 3 - half  # padded row of L[g - half]
    left = 32 - (width // 2 - 1)
    win = sliding_window_view(padded, (height, width))
    new = np.empty((n, w), dtype=plane.dtype)
    for s in range(0, n, max(1, CHUNK // w)):
        block = slice(s, min(n, s + max(1, CHUNK // w)))
        g = gaps[block]
        if prescreener is not None:
            up2, up1, dn0, dn1 = (padded[g + 3 + o, 32 : 32 + w].astype(np.int32) for o in (-2, -1, 0, 1))
            cub = np.clip((19 * (up1 + dn0) - 3 * (up2 + dn1) + 16) >> 5, 0, 255).astype(np.uint8)
            groups = (w + 3) // 4
            pwin = sliding_window_view(padded, (4, 16))[g + 1][:, 26 : 26 + 4 * groups : 4]
            decide = prescreener.wants_cubic(pwin.reshape(-1, 64)).reshape(len(g), groups * 4)[:, :w]
            result = cub
            todo = ~decide
        else:
            result = np.empty((len(g), w), dtype=plane.dtype)
            todo = np.ones((len(g), w), dtype=bool)
        x = win[rows_top[block]][:, left : left + w].reshape(len(g), w, -1)
        result[todo] = predict(nets, x[todo], rounded=rounded)
        if stats is not None:
            stats["predicted"] = stats.get("predicted", 0) + int(todo.sum())
            stats["new"] = stats.get("new", 0) + todo.size
        new[block] = result
    out = np.empty((2 * n, w), dtype=plane.dtype)
    keep, fresh = (0, 1) if field == 1 else (1, 0)
    out[keep::2] = plane
    out[fresh::2] = new
    return out


def fold_pad(plane):
    """Mirror padding for planes too small for one reflection: fold the index repeatedly."""
    n, w = plane.shape

    def fold(idx, size):
        if size == 1:
            return np.zeros_like(idx)
        period = 2 * (size - 1)
        m = np.mod(idx, period)
        return np.where(m < size, m, period - m)

    rows = fold(np.arange(-3, n + 3), n)
    cols = fold(np.arange(-32, w + 32), w)
    return plane[rows[:, None], cols[None, :]]


def horizontal_pass(plane, field, nets, prescreener=None, nsize=0, stats=None):
    rotated = np.ascontiguousarray(np.rot90(plane, -1))
    doubled = vertical_pass(rotated, field, nets, prescreener, nsize, stats)
    return np.ascontiguousarray(np.rot90(doubled, 1))


def rpow2(plane, rfactor, nets, prescreener=None, nsize=0, stats=None, cshift_taps=5):
    """nnedi3_rpow2 on one plane, fork pass order (horizontal first), fields 1, 0, 0, ...,
    then the Lanczos centre correction to rfactor times the size. A float plane is carried
    through without any 8-bit rounding (see vertical_pass)."""
    steps = int(np.log2(rfactor))
    out = plane
    for step in range(steps):
        field = 1 if step == 0 else 0
        out = horizontal_pass(out, field, nets, prescreener, nsize, stats)
        out = vertical_pass(out, field, nets, prescreener, nsize, stats)
    h, w = out.shape
    return resize(out, w, h, lanczos(cshift_taps), cshift_taps, src_left=-0.5, src_top=-0.5,
                  rounded=out.dtype == np.uint8)


# ---- resizers -------------------------------------------------------------------------------

def lanczos(taps):
    def k(x):
        x = np.abs(x)
        return np.where(x < taps, np.sinc(x) * np.sinc(x / taps), 0.0)
    return k


def bicubic(b=1 / 3, c=1 / 3):
    def k(x):
        x = np.abs(x)
        near = ((12 - 9 * b - 6 * c) * x ** 3 + (-18 + 12 * b + 6 * c) * x ** 2 + (6 - 2 * b)) / 6
        far = ((-b - 6 * c) * x ** 3 + (6 * b + 30 * c) * x ** 2 + (-12 * b - 48 * c) * x
               + (8 * b + 24 * c)) / 6
        return np.where(x < 1, near, np.where(x < 2, far, 0.0))
    return k


def axis_matrix(src_size, target, kernel, support, offset=0.0, src_extent=None):
    extent = src_size if src_extent is None else src_extent
    stretch = max(1.0, extent / target)
    reach = support * stretch
    m = np.zeros((target, src_size))
    for i in range(target):
        centre = offset + (i + 0.5) * extent / target - 0.5
        j = np.arange(int(np.floor(centre - reach)), int(np.ceil(centre + reach)) + 1)
        j = j[(j >= 0) & (j < src_size)]
        wts = kernel((j - centre) / stretch)
        m[i, j] = wts / wts.sum()
    return m


def resize(plane, width, height, kernel, support, src_left=0.0, src_top=0.0, rounded=True):
    """The engine's two-pass resize; rounded=False keeps the result and the intermediate
    unrounded (clamped to 0..255) instead of 8-bit."""
    h, w = plane.shape
    def frame(p):
        return np.clip(np.floor(p + 0.5) if rounded else p, 0, 255)

    mv = axis_matrix(h, height, kernel, support, src_top)
    mh = axis_matrix(w, width, kernel, support, src_left)
    p = plane.astype(np.float64)
    if h * width < w * height:
        p = frame(mv @ p) @ mh.T
    else:
        p = mv @ frame(p @ mh.T)
    return frame(p).astype(np.uint8) if rounded else frame(p)


def area_shrink(plane, factor):
    h, w = plane.shape
    h, w = h // factor * factor, w // factor * factor
    p = plane[:h, :w].astype(np.float64).reshape(h // factor, factor, w // factor, factor)
    return np.clip(np.floor(p.mean(axis=(1, 3)) + 0.5), 0, 255).astype(np.uint8)


# ---- quality --------------------------------------------------------------------------------

def luma(rgb):
    return rgb.astype(np.float64) @ np.array([0.299, 0.587, 0.114])


def psnr(a, b, border=8):
    d = (a - b)[border:-border, border:-border]
    return 10 * np.log10(255.0 ** 2 / max(np.mean(d * d), 1e-12))


def pooled_psnr(psnrs):
    """PSNR of the mean squared error of several pictures, given their PSNRs."""
    return 10 * np.log10(255.0 ** 2 / np.mean([255.0 ** 2 / 10 ** (v / 10) for v in psnrs]))


def _gauss_filter(p, sigma=1.5, radius=5):
    """Separable Gaussian over the valid region, as shifted sums (fast on large pictures)."""
    t = np.arange(-radius, radius + 1)
    g = np.exp(-0.5 * (t / sigma) ** 2)
    g /= g.sum()
    size = 2 * radius + 1
    rows = sum(g[k] * p[k : p.shape[0] - size + 1 + k] for k in range(size))
    return sum(g[k] * rows[:, k : rows.shape[1] - size + 1 + k] for k in range(size))


def ssim(a, b, border=8):
    a = a[border:-border, border:-border]
    b = b[border:-border, border:-border]
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    ma, mb = _gauss_filter(a), _gauss_filter(b)
    va = _gauss_filter(a * a) - ma * ma
    vb = _gauss_filter(b * b) - mb * mb
    cab = _gauss_filter(a * b) - ma * mb
    s = ((2 * ma * mb + c1) * (2 * cab + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2))
    return float(s.mean())
