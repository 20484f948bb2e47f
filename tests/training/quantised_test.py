#!/usr/bin/python3
"""The trainer's quantised forward (tools/training/quantised.py) gives the plug-in's pixels: two
small networks with large weights, so that a byte more or less in a window moves the pixel by
levels, run through the pipe tool on a small picture with SKALORA_NNEDI3_8BIT=1 and without, by
the scalar reference (every pixel alike) and by the dispatched kernels (within a level). The
same check is shown to fail for each way the mirror could drift from the plug-in (the stretch's
rounding, the samples' rounding, the weights' range and rounding, the 16-bit form for the 8-bit
one), and the fine-tune command is run a few steps: it brings the 8-bit values nearer the file's
int16 ones, keeps every other record, and writes the same file twice. Seconds."""
import contextlib
import importlib.util
import os
import sys
import tempfile

SKIPPED = 77
MISSING = [m for m in ("numpy", "PIL", "torch") if importlib.util.find_spec(m) is None]
if MISSING:
    print("SKIP: the training stack is not installed (missing: " + ", ".join(MISSING) + ")")
    sys.exit(SKIPPED)

import numpy as np  # noqa: E402
import torch  # noqa: E402
from PIL import Image  # noqa: E402

TOOLS, DATA = sys.argv[1], os.path.abspath(sys.argv[2])
sys.path.insert(0, TOOLS)
import container  # noqa: E402
import networks  # noqa: E402
import pipe_evaluation  # noqa: E402
import quantised  # noqa: E402
import train  # noqa: E402

HEIGHT, WIDTH = 40, 48
# Agreement within the float part's freedom: the order in which the neurons' terms are added
# may flip a pixel's rounding now and then, by one level.
MOST_DIFFERING = 0.005
CALL = "nnedi3(field=1,dh=true,nsize=0,nns=0,qual={qual},etype=0,pscrn=0)"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def make_networks():
    torch.manual_seed(3)
    nets = []
    for _ in range(2):
        net = networks.Predictor(0, 0)
        with torch.no_grad():
            net.linear.weight.normal_(0, 0.3)
            net.linear.bias.normal_(0, 0.5)
        nets.append(net)
    return nets


def make_picture():
    """Texture over the whole range, a nearly flat strip (windows of a range of a few levels,
    stretched most) and a hard diagonal (windows from 5 to 250)."""
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    base = 128 + 90 * np.sin(x / 5 + y / 7) + rng.normal(0, 12, (HEIGHT, WIDTH))
    base[:, :12] = 100 + rng.integers(0, 4, (HEIGHT, 12))
    rgb = np.stack([base, 255 - base, np.where(x > y, 250, 5) + rng.integers(0, 3, (HEIGHT, WIDTH))], 2)
    return np.clip(rgb, 0, 255).astype(np.uint8)


def windows_of(rgb):
    """The 8x6 windows of the new lines between lines i and i+1, columns 3 .. WIDTH-5 (those the
    borders do not reach): lines i-2 .. i+3, columns c-3 .. c+4."""
    out = []
    for c in range(3):
        plane = rgb[:, :, c].astype(np.float32)
        out += [plane[i - 2 : i + 4, x - 3 : x + 5].reshape(-1)
                for i in range(2, HEIGHT - 3) for x in range(3, WIDTH - 4)]
    return torch.from_numpy(np.array(out))


def new_pixels(out):
    inner = out[1::2][2 : HEIGHT - 3, 3 : WIDTH - 4]
    return np.concatenate([inner[:, :, c].reshape(-1) for c in range(3)]).astype(np.float64)


def plugin_pixels(folder, source, weights, qual, eight_bit, isa):
    os.environ["SKALORA_THREADS"] = "1"
    for name, value in (("SKALORA_NNEDI3_8BIT", "1" if eight_bit else None), ("SKALORA_ISA", isa)):
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value
    out, _ = pipe_evaluation.enlarge(DATA, folder, source, CALL.format(qual=qual), weights)
    return out


def differences(nets, form, x, want):
    got = quantised.predicted_pixels(nets, x, form).numpy().astype(np.float64)
    d = np.abs(got - want)
    return float((d > 0).mean()), float(d.max())


def agrees(share, largest):
    return share <= MOST_DIFFERING and largest <= 1


@contextlib.contextmanager
def replaced(name, value):
    old = getattr(quantised, name)
    setattr(quantised, name, value)
    try:
        yield
    finally:
        setattr(quantised, name, old)


def normalise_with(stretch_half, sample_half):
    """normalise_windows with either half step of its rounding left out."""
    def normalise(x):
        xi = x.to(torch.int64)
        low = xi.min(dim=1, keepdim=True).values
        span = xi.max(dim=1, keepdim=True).values - low
        top = (127 << 16) + (torch.div(span, 2, rounding_mode="floor") if stretch_half else 0)
        stretch = torch.where(span > 0, torch.div(top, span.clamp_min(1), rounding_mode="floor"), 0 * span)
        values = ((xi - low) * stretch + ((1 << 15) if sample_half else 0)) >> 16
        unit = torch.where(span > 0, 65536.0 / stretch.to(torch.float32).clamp_min(1),
                           torch.zeros(span.shape))
        return values.to(torch.float32), unit.squeeze(1)
    return normalise


def forms_of(nets, x, eight_bit_pixels):
    """Every way the mirror could drift must show against the plug-in's 8-bit pixels."""
    drifts = [
        ("the stretch without its half step", lambda: replaced("normalise_windows", normalise_with(False, True))),
        ("the samples truncated", lambda: replaced("normalise_windows", normalise_with(True, False))),
        ("weights to +-126", lambda: replaced("BYTE_WEIGHT_LIMIT", 126)),
        ("weights truncated", lambda: replaced("round_half_up", torch.trunc)),
    ]
    for qual, want in eight_bit_pixels.items():
        for what, drift in drifts:
            with drift():
                share, largest = differences(nets[:qual], "bytes", x, want)
            check(not agrees(share, largest), f"qual={qual}: with {what} the mirror still agrees with "
                  f"the 8-bit path ({share:.2%} of the pixels differ, by at most {largest:.0f})")
        share, largest = differences(nets[:qual], "int16", x, want)
        check(not agrees(share, largest), f"qual={qual}: the 16-bit form agrees with the 8-bit path: "
              "the plug-in did not run it")


def check_against_plugin(folder, nets, weights):
    rgb = make_picture()
    source = os.path.join(folder, "picture.png")
    Image.fromarray(rgb).save(source)
    x = windows_of(rgb)
    eight_bit_pixels = {}
    for qual in (1, 2):
        for eight_bit, form in ((False, "int16"), (True, "bytes")):
            for isa in ("scalar", None):
                out = plugin_pixels(folder, source, weights, qual, eight_bit, isa)
                check(np.array_equal(out[0::2], rgb), "the kept lines changed: the windows are not "
                      "where the test takes them")
                want = new_pixels(out)
                share, largest = differences(nets[:qual], form, x, want)
                where = f"qual={qual}, {'8-bit' if eight_bit else 'int16'}, {isa or 'dispatched'} kernels"
                print(f"{where}: {share:.2%} of {len(want)} pixels differ, by at most {largest:.0f}")
                if isa == "scalar":
                    check(share <= MOST_DIFFERING and largest <= 1,
                          f"{where}: {share:.2%} of the pixels differ from the mirror, by at most {largest:.0f}")
                    if eight_bit:
                        eight_bit_pixels[qual] = want
                else:
                    check(agrees(share, largest), f"{where}: {share:.2%} of the pixels differ from the "
                          f"mirror, by at most {largest:.0f}")
    forms_of(nets, x, eight_bit_pixels)


def eight_bit_offset(path, patches):
    """RMS of the 8-bit values of a file's two networks against the int16 values of `path`."""
    read = container.read(path)
    x = networks.predictor_windows(torch.from_numpy(patches.astype(np.float32)))
    return lambda other: float(torch.stack([
        quantised.network_values(quantised.predictor_from_floats(container.read(other)[k], 0, 0), x, "bytes")
        - quantised.network_values(quantised.predictor_from_floats(read[k], 0, 0), x, "int16")
        for k in [(1, 0, 0, 0, 0), (1, 0, 0, 0, 1)]]).detach().pow(2).mean().sqrt())


def check_fine_tune(folder, weights):
    j = lambda name: os.path.join(folder, name)  # noqa: E731
    rgb = make_picture()
    rng = np.random.default_rng(2)
    tops, lefts, channels = (rng.integers(0, HEIGHT - 6, 600), rng.integers(0, WIDTH - 16, 600),
                             rng.integers(0, 3, 600))
    patches = np.stack([rgb[t : t + 6, s : s + 16, c] for t, s, c in zip(tops, lefts, channels)])
    np.savez(j("cache.npz"), patches=patches, targets=np.zeros((len(patches), 4), np.float32))
    args = ["quantised", "--weights", weights, "--cache", j("cache.npz"), "--nns", "0", "--steps", "40",
            "--batch", "64", "--lr", "1e-4", "--threads", "1", "--log-every", "20"]
    for name in ("a.weights", "b.weights"):
        torch.rand(5 if name == "a.weights" else 11)  # other work before must not matter
        train.main(args + ["--out", j(name)])
    with open(j("a.weights"), "rb") as a, open(j("b.weights"), "rb") as b:
        check(a.read() == b.read(), "two fine-tunes with the same seed wrote different files")
    before, after = container.read(weights), container.read(j("a.weights"))
    check(sorted(before) == sorted(after), "the fine-tune changed which records the file holds")
    check(np.array_equal(before[(3, 0, 0, 0, 0)], after[(3, 0, 0, 0, 0)]), "the prescreener changed")
    for k in [(1, 0, 0, 0, 0), (1, 0, 0, 0, 1)]:
        check(not np.array_equal(before[k], after[k]), f"network {k[4]} did not change")
    offset = eight_bit_offset(weights, patches)
    check(offset(j("a.weights")) < 0.9 * offset(weights),
          f"the 8-bit values did not come nearer the int16 ones: RMS {offset(weights):.3f} before, "
          f"{offset(j('a.weights')):.3f} after")
    try:
        train.main(args + ["--out", weights])
        check(False, "a fine-tune was allowed to overwrite the file it reads")
    except SystemExit:
        pass


def main():
    nets = make_networks()
    with tempfile.TemporaryDirectory(prefix="skalora-quantised-") as folder:
        weights = os.path.join(folder, "small.weights")
        screen = np.linspace(-1, 1, container.expected_floats(container.KIND_NEW_PRESCREENER, 0, 0))
        container.write(weights, [dict(kind=container.KIND_PREDICTOR, nsize=0, nns=0, etype=0, index=i,
                                       floats=net.export_floats()) for i, net in enumerate(nets)]
                        + [dict(kind=container.KIND_NEW_PRESCREENER, nsize=0, nns=0, etype=0, index=0,
                                floats=screen)])
        check_against_plugin(folder, nets, weights)
        check_fine_tune(folder, weights)
    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
