"""The nnedi3 plug-in's integer predictor paths in torch, for quantisation-aware training.

Two forms, both as the plug-in derives them at load from a network's binary32 weights and runs
them (docs/nnedi3-weights-format.md):
- "bytes", the 8-bit path (SKALORA_NNEDI3_8BIT=1): per neuron the mean-removed weights scaled
  to +-127 and rounded half up; every window shifted to its smallest sample and stretched to
  0..127 in integer steps with 16 fraction bits (normalise_window), the stretch's unit folded
  into the inverse deviation;
- "int16", the default path: the same weights scaled to +-32767, the raw samples.
Then the float part of both: the window's binary32 mean and deviation, the fast exponential
(e0), the elliott function, the softmax-weighted mean.

The forward pass gives the plug-in's values: its integer sums exactly, its binary32 steps in the
same formulas (only the order in which the neurons' terms are added may differ, a few units in
the last place). The backward pass is straight-through: the gradient of each logit is that of
the float network's (the rounded weights and samples count as the mean-removed weights and the
stretched samples themselves, the fast exponential as the exponential of its own value), so
training moves the float weights that the file carries and from which both forms are derived.
"""
import torch

import networks

F32 = torch.float32
FLAT_VARIANCE = 2.0 ** -23
BYTE_WEIGHT_LIMIT = 127
BYTE_SAMPLE_TOP = 127
STRETCH_BITS = 16
INT16_LIMIT = 32767
MIN_SOFTMAX_SUM = 1e-10
EXP_CLAMP = 80.0
FORMS = ("bytes", "int16")


def window_stats(x):
    """Mean, deviation and its inverse of windows (M, N) of integer samples, in the plug-in's
    binary32 recipe: exact sums rounded once, mean = sum * (1/N), variance = squares * (1/N) -
    mean^2; a window of variance at most 2^-23 is flat (deviation and inverse zero)."""
    n = x.shape[1]
    xd = x.double()
    rho = torch.tensor(1.0, dtype=F32) / torch.tensor(float(n), dtype=F32)
    mean = xd.sum(dim=1).to(F32) * rho
    variance = (xd * xd).sum(dim=1).to(F32) * rho - mean * mean
    spread = variance > FLAT_VARIANCE
    sigma = torch.where(spread, torch.sqrt(variance.clamp_min(0)), torch.zeros_like(variance))
    inv = torch.where(spread, 1.0 / torch.where(spread, sigma, torch.ones_like(sigma)),
                      torch.zeros_like(sigma))
    return mean, sigma, inv


def normalise_windows(x):
    """Windows (M, N) of integer samples as the 8-bit kernels read them: (bytes as binary32
    values 0..127, unit). A sample s becomes ((s - low) * stretch + 2^15) >> 16 with stretch =
    ((127 << 16) + range / 2) / range in integers; the unit 65536 / stretch is what a byte step
    is worth in samples. Flat windows give zeros and unit 0."""
    xi = x.to(torch.int64)
    low = xi.min(dim=1, keepdim=True).values
    span = xi.max(dim=1, keepdim=True).values - low
    stretch = torch.where(span > 0,
                          torch.div((BYTE_SAMPLE_TOP << STRETCH_BITS) + torch.div(span, 2, rounding_mode="floor"),
                                    span.clamp_min(1), rounding_mode="floor"),
                          torch.zeros_like(span))
    half = 1 << (STRETCH_BITS - 1)
    values = ((xi - low) * stretch + half) >> STRETCH_BITS
    unit = torch.where(span > 0, torch.tensor(65536.0, dtype=F32) / stretch.to(F32).clamp_min(1),
                       torch.zeros(span.shape, dtype=F32))
    return values.to(F32), unit.squeeze(1)


def round_half_up(u):
    lower = torch.floor(u)
    return torch.where(u - lower < 0.5, lower, torch.ceil(u))


def integer_weights(net, limit):
    """The load-time derivation of one network (networks.Predictor) for a form of +-limit:
    (mean-removed weights d in binary64 with their gradient, integer weights q, scales as
    binary32 without gradient, biases as binary32 with their gradient). Each neuron's mean is
    removed, the softmax neurons' mean filter and mean bias too (a shift common to all softmax
    logits, which the softmax does not see); then q = d * limit / max|d| rounded half up."""
    p = net.neurons
    w = net.linear.weight.double()
    b = net.linear.bias.double()
    d = w - w.mean(dim=1, keepdim=True)
    d = torch.cat([d[:p] - d[:p].mean(dim=0, keepdim=True), d[p:]])
    bias = torch.cat([b[:p] - b[:p].mean(), b[p:]]).to(F32)
    with torch.no_grad():
        largest = d.abs().max(dim=1, keepdim=True).values
        safe = torch.where(largest > 0, largest, torch.ones_like(largest))
        q = torch.where(largest > 0, round_half_up(d * (limit / safe)), torch.zeros_like(d))
        q = q.clamp(-limit, limit) if limit == BYTE_WEIGHT_LIMIT else q.clamp(-32768, 32767)
        scale = torch.where(largest > 0, largest / limit, torch.zeros_like(largest))
    return d, q, scale.squeeze(1).to(F32), bias, safe / limit


def fast_exp(z):
    """The plug-in's e0 exponential: the bits of clamp(z) * 12102203 + 1064866816 truncated to
    an integer, read as binary32. Its gradient is taken as that of exp at its own value."""
    u = z.clamp(-EXP_CLAMP, EXP_CLAMP) * 12102203.0 + 1064866816.0
    e = u.detach().to(torch.int32).view(F32)
    return e * (1 + (z - z.detach()))


def straight_through(exact, surrogate):
    """exact in the forward pass, surrogate's gradient in the backward pass (the difference of
    a tensor with itself is exactly zero)."""
    return exact + (surrogate - surrogate.detach())


def logits(net, x, form, stats):
    """(M, 2P) binary32 logits of windows x (M, N) in `form`."""
    mean, sigma, inv = stats
    limit = BYTE_WEIGHT_LIMIT if form == "bytes" else INT16_LIMIT
    d, q, scale, bias, step = integer_weights(net, limit)
    if form == "bytes":
        samples, unit = normalise_windows(x)
        inv = inv * unit
        # Sums of at most 288 products of 127 * 127 stay below 2^24: binary32 holds them exactly,
        # in any order of addition.
        exact = samples @ q.to(F32).t()
    else:
        samples = x.to(F32)
        with torch.no_grad():
            exact = (samples.double() @ q.t()).to(F32)
    # The gradient of sum * scale is that of samples . d: q stands for d / scale.
    surrogate = samples @ (d / step).to(F32).t()
    sums = straight_through(exact, surrogate)
    return (sums * scale) * inv[:, None] + bias


def network_values(net, x, form, stats=None):
    """The value y of one network for windows x (M, N) of integer samples (binary32, in sample
    units), as the plug-in computes it in `form`; differentiable in the network's weights."""
    stats = stats or window_stats(x)
    mean, sigma, _ = stats
    z = logits(net, x, form, stats)
    p = net.neurons
    e = fast_exp(z[:, :p])
    ell = z[:, p:]
    t = ell / (1 + ell.abs())
    weighted = (e * t).sum(dim=1)
    total = e.sum(dim=1)
    y = ((5 * weighted) / total) * sigma + mean
    return torch.where(total > MIN_SOFTMAX_SUM, y, mean)


def predicted_sum(nets, x, form):
    """The sum of the networks' values (qual = len(nets)), in the plug-in's order."""
    stats = window_stats(x)
    total = None
    for net in nets:
        y = network_values(net, x, form, stats)
        total = y if total is None else total + y
    return total


def predicted_pixels(nets, x, form, scale=1.0, top=255.0):
    """The plug-in's predicted samples: the sum halved for qual=2, times `scale` (a power of
    two), truncated after adding a half, within 0..top."""
    with torch.no_grad():
        total = predicted_sum(nets, x, form)
        value = torch.trunc(total * (0.5 if len(nets) == 2 else 1.0) * scale + 0.5)
        return value.clamp(0, top)


def predictor_from_floats(floats, nsize=0, nns=4):
    """A networks.Predictor holding one exported record's values."""
    net = networks.Predictor(nsize, nns)
    outputs = 2 * net.neurons
    f = torch.as_tensor(floats, dtype=F32)
    with torch.no_grad():
        net.linear.weight.copy_(f[: outputs * net.inputs].reshape(outputs, -1))
        net.linear.bias.copy_(f[outputs * net.inputs :])
    return net
