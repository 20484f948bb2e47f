#!/usr/bin/python3
"""Smoke run of the nnedi3 trainer: cut patches from a generated picture, train both networks
and the prescreener a few steps, export, and check the container and the plug-in arithmetic
that evaluates it."""
import importlib.util
import os
import struct
import sys
import tempfile

# The training stack is installed only on request (tools/install-deps.sh --training); without
# it there is nothing to smoke-test, which CTest reports as skipped rather than failed.
SKIPPED = 77
MISSING = [m for m in ("numpy", "PIL", "torch") if importlib.util.find_spec(m) is None]
if MISSING:
    print("SKIP: the training stack is not installed (missing: " + ", ".join(MISSING) + ")")
    sys.exit(SKIPPED)

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402
import torch  # noqa: E402

sys.path.insert(0, sys.argv[1])
import container  # noqa: E402
import reference  # noqa: E402
import train  # noqa: E402

PREDICTOR_FLOATS = 2 * 256 * (48 + 1)


def make_picture(path):
    y, x = np.mgrid[0:120, 0:160].astype(np.float64)
    rgb = np.stack([128 + 100 * np.sin(x / 7 + y / 11), 60 + 2 * x / 3 * (x > 60),
                    np.where((x - 80) ** 2 + (y - 60) ** 2 < 900, 220, 30)], axis=2)
    Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8)).save(path)


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def check_container(path, records):
    data = open(path, "rb").read()
    if data[:8] != b"SKNNEDI3" or struct.unpack_from("<II", data, 8) != (1, records):
        fail("container header")
    want = 16 + 2 * (12 + 4 * PREDICTOR_FLOATS) + 3 * (12 + 4 * 280)
    if len(data) != want:
        fail(f"container size {len(data)}, expected {want}")
    read = container.read(path)
    keys = sorted(read)
    if keys != [(1, 0, 4, 0, 0), (1, 0, 4, 0, 1), (3, 0, 0, 0, 0), (3, 0, 0, 0, 1), (3, 0, 0, 0, 2)]:
        fail(f"record keys {keys}")
    try:
        open(path + ".cut", "wb").write(data[:-4])
        container.read(path + ".cut")
        fail("a truncated container was accepted")
    except ValueError:
        pass
    return read


def check_arithmetic(read):
    """Kept lines stay, and every prescreened pixel is either its cubic value or the predictor's."""
    nets = [reference.PreparedPredictor(read[(1, 0, 4, 0, i)], 0, 4) for i in range(2)]
    screen = reference.PreparedPrescreener(read[(3, 0, 0, 0, 0)])
    rng = np.random.default_rng(3)
    plane = np.clip(np.cumsum(rng.integers(-20, 21, size=(36, 40)), axis=1) + 128, 0, 255).astype(np.uint8)
    for field in (0, 1):
        full = reference.vertical_pass(plane, field, nets)
        mixed = reference.vertical_pass(plane, field, nets, screen)
        kept = 0 if field == 1 else 1
        if not (np.array_equal(full[kept::2], plane) and np.array_equal(mixed[kept::2], plane)):
            fail("kept lines changed")
        pad = reference.fold_pad(plane).astype(np.int32)
        g0 = 1 if field == 1 else 0
        rows = np.arange(36) + g0 + 3
        cub = np.clip((19 * (pad[rows - 1] + pad[rows]) - 3 * (pad[rows - 2] + pad[rows + 1]) + 16) >> 5, 0, 255)[:, 32:72]
        new_full, new_mixed = full[1 - kept::2], mixed[1 - kept::2]
        if not np.all((new_mixed == new_full) | (new_mixed == cub)):
            fail("a prescreened pixel is neither cubic nor predicted")
    flat = np.full((20, 24), 77, dtype=np.uint8)
    if not np.all(reference.vertical_pass(flat, 1, nets) == 77):
        fail("a flat plane did not stay flat")
    # Carried in floating point, a pass gives the same pixels before their rounding.
    unrounded = reference.vertical_pass(plane.astype(np.float64), 1, nets)
    rounded = reference.vertical_pass(plane, 1, nets)
    if np.all(unrounded == np.round(unrounded)):
        fail("the floating-point pass rounded its pixels")
    if np.abs(unrounded - rounded).max() > 0.501:
        fail(f"an unrounded pass strays from the 8-bit one by {np.abs(unrounded - rounded).max()}")


def check_export_matches_training(read, tmp):
    """The exported records, evaluated with the plug-in's arithmetic, give what the trained
    modules give: this pins the record layouts (neuron order, interleaving, input-major second
    layer) and the input scaling."""
    import torch
    import networks
    patches = np.load(os.path.join(tmp, "u.npz"))["patches"][:400]
    pt = torch.from_numpy(patches.astype(np.float32))
    model, _, _ = train.load_predictor(os.path.join(tmp, "p0.pt"))
    with torch.no_grad():
        want = model(networks.predictor_windows(pt)).numpy()
    net = reference.PreparedPredictor(read[(1, 0, 4, 0, 0)], 0, 4, integer=False)
    x = networks.predictor_windows(pt).numpy().astype(np.uint8)
    mu, sigma, inv = reference.window_stats(x)
    got = reference.network_values(net, x, mu, sigma, inv, exact_exp=True)
    if np.max(np.abs(got - want)) > 0.02:
        fail(f"exported predictor differs from the trained one by {np.max(np.abs(got - want))}")
    screen = networks.Prescreener()
    screen.load_state_dict(torch.load(os.path.join(tmp, "s.pt"))["model"])
    with torch.no_grad():
        o = screen(networks.prescreener_windows(pt)).numpy()
    decided = reference.PreparedPrescreener(read[(3, 0, 0, 0, 0)]).wants_cubic(
        networks.prescreener_windows(pt).numpy().astype(np.uint8))
    clear = np.abs(o) > 1e-3
    if not np.array_equal(decided[clear], (o > 0)[clear]):
        fail("exported prescreener decides otherwise than the trained one")


def check_best_new_lines():
    """The fixed filter for the best new lines gives the least-squares solution through the
    final resize that the plug-in runs (taps 5, half a line back), away from the borders."""
    import windows
    rng = np.random.default_rng(5)
    picture = np.cumsum(np.cumsum(rng.normal(size=(160, 6)), axis=0), axis=0)
    picture = 128 + 100 * picture / np.abs(picture).max()
    kept = np.floor(0.5 * (picture[0::2] + picture[1::2]) + 0.5)
    resize = reference.axis_matrix(160, 160, reference.lanczos(5), 5, -0.5)
    exact = np.linalg.lstsq(resize[:, 1::2], picture - resize[:, 0::2] @ kept, rcond=None)[0]
    got = windows.best_new_lines(picture, kept)
    if np.max(np.abs(got - exact)[20:-20]) > 0.05:
        fail(f"best new lines differ from least squares by {np.max(np.abs(got - exact)[20:-20])}")


def check_init_and_keep(read, tmp):
    """A run started from an exported network starts from exactly its weights, and an export
    that trains one network anew keeps the file's other records."""
    import networks
    model = networks.Predictor(0, 4)
    train.load_exported(model, os.path.join(tmp, "w.weights"), 0, 1)
    if not np.array_equal(np.asarray(model.export_floats(), dtype=np.float32), read[(1, 0, 4, 0, 1)]):
        fail("a network started from the weights file differs from it")
    train.main(["export", "--predictor", os.path.join(tmp, "p1.pt"), "--keep-from",
                os.path.join(tmp, "w.weights"), "--out", os.path.join(tmp, "k.weights")])
    kept = container.read(os.path.join(tmp, "k.weights"))
    if sorted(kept) != sorted(read) or not np.array_equal(kept[(1, 0, 4, 0, 0)], read[(1, 0, 4, 0, 1)]) \
            or not np.array_equal(kept[(3, 0, 0, 0, 2)], read[(3, 0, 0, 0, 2)]):
        fail("export with --keep-from did not keep the other records")


def check_pair(read, tmp):
    """The two networks of qual=2 trained together start from the file's two networks in
    order, and export back as two records in that order (a step at rate 0 changes nothing),
    but only when asked: alone, neither network of a pair is a predictor."""
    j = lambda name: os.path.join(tmp, name)  # noqa: E731
    train.main(["predictor", "--pair", "--cache", j("c.npz"), "--init-weights", j("w.weights"), "0",
                "--checkpoint", j("pair.pt"), "--log", j("pair.txt"), "--steps", "1", "--total", "2",
                "--lr", "0", "--batch", "32", "--threads", "1"])
    try:
        train.main(["export", "--predictor", j("pair.pt"), "--out", j("refused.weights")])
        fail("a pair was exported without --allow-pair")
    except SystemExit:
        if os.path.exists(j("refused.weights")):
            fail("a refused pair export left a file")
    train.main(["export", "--predictor", j("pair.pt"), "--allow-pair", "--out", j("pair.weights")])
    exported = container.read(j("pair.weights"))
    if sorted(exported) != [(1, 0, 4, 0, 0), (1, 0, 4, 0, 1)]:
        fail(f"a pair exported the records {sorted(exported)}")
    for index in (0, 1):
        if not np.array_equal(exported[(1, 0, 4, 0, index)], read[(1, 0, 4, 0, index)]):
            fail(f"network {index} of a pair at rate 0 differs from the file it started from")
    # Two indices start the pair's networks from those networks of the file: the same one twice
    # (the second a copy of the first) or in the other order.
    for indices in (["0", "0"], ["1", "0"]):
        train.main(["predictor", "--pair", "--cache", j("c.npz"), "--init-weights", j("w.weights")]
                   + indices + ["--checkpoint", j("chosen.pt"), "--log", j("pair.txt"), "--steps", "1",
                                "--total", "2", "--lr", "0", "--batch", "32", "--threads", "1"])
        train.main(["export", "--predictor", j("chosen.pt"), "--allow-pair", "--out", j("chosen.weights")])
        chosen = container.read(j("chosen.weights"))
        for slot, index in enumerate(indices):
            if not np.array_equal(chosen[(1, 0, 4, 0, slot)], read[(1, 0, 4, 0, int(index))]):
                fail(f"--init-weights ... {' '.join(indices)}: network {slot} is not the file's {index}")
        os.remove(j("chosen.pt"))
    # Two indices for one network, an index that is no number, three indices: refused at once.
    for pair, wrong in (([], ["0", "0"]), (["--pair"], ["0", "x"]), (["--pair"], ["0", "1", "2"])):
        try:
            train.main(["predictor", "--cache", j("c.npz"), "--init-weights", j("w.weights")] + wrong
                       + pair + ["--checkpoint", j("wrong.pt"), "--log", j("pair.txt"), "--steps", "1"])
            fail(f"--init-weights FILE {' '.join(wrong)} {' '.join(pair)} was taken")
        except SystemExit:
            if os.path.exists(j("wrong.pt")):
                fail(f"a refused --init-weights {' '.join(wrong)} left a checkpoint")
    train.main(["predictor", "--pair", "--cache", j("c.npz"), "--checkpoint", j("pair.pt"),
                "--log", j("pair.txt"), "--steps", "2", "--total", "2", "--batch", "32",
                "--threads", "1"])
    train.main(["export", "--predictor", j("pair.pt"), "--allow-pair", "--out", j("pair.weights")])
    trained = container.read(j("pair.weights"))
    if all(np.array_equal(trained[k], exported[k]) for k in exported):
        fail("training the pair changed neither network")
    # With the first network held, it stays the whole predictor that qual=1 runs, so the pair
    # exports without being asked; only the second network learns.
    train.main(["predictor", "--pair", "--freeze-first", "--cache", j("c.npz"), "--init-weights",
                j("w.weights"), "0", "--checkpoint", j("held.pt"), "--log", j("held.txt"),
                "--steps", "2", "--total", "2", "--batch", "32", "--threads", "1"])
    train.main(["export", "--predictor", j("held.pt"), "--out", j("held.weights")])
    held = container.read(j("held.weights"))
    if not np.array_equal(held[(1, 0, 4, 0, 0)], read[(1, 0, 4, 0, 0)]):
        fail("the held first network changed")
    if np.array_equal(held[(1, 0, 4, 0, 1)], read[(1, 0, 4, 0, 1)]):
        fail("the second network of a held pair did not learn")


def check_exported_again_beside_new(read, tmp):
    """A run of no steps from an exported network exports it unchanged, so the file's first
    network can stand beside a second one trained anew (here with edge-weighted loss)."""
    j = lambda name: os.path.join(tmp, name)  # noqa: E731
    common = ["--cache", j("c.npz"), "--log", j("log.txt"), "--batch", "32", "--threads", "1"]
    train.main(["predictor", "--init-weights", j("w.weights"), "0", "--checkpoint", j("n1.pt"),
                "--steps", "0", "--total", "0"] + common)
    train.main(["predictor", "--init-weights", j("w.weights"), "1", "--checkpoint", j("n2.pt"),
                "--edge-weight", "3", "--steps", "2", "--total", "2"] + common)
    train.main(["export", "--predictor", j("n1.pt"), "--predictor", j("n2.pt"), "--keep-from",
                j("w.weights"), "--out", j("n.weights")])
    again = container.read(j("n.weights"))
    if not np.array_equal(again[(1, 0, 4, 0, 0)], read[(1, 0, 4, 0, 0)]):
        fail("a network run for no steps was not exported as it was read")
    if np.array_equal(again[(1, 0, 4, 0, 1)], read[(1, 0, 4, 0, 1)]):
        fail("edge-weighted steps left the second network unchanged")
    if not np.array_equal(again[(3, 0, 0, 0, 1)], read[(3, 0, 0, 0, 1)]):
        fail("export with --keep-from did not keep the prescreener")


def check_reproducible(tmp):
    """A stage started from scratch twice with one seed gives one file byte for byte, whatever
    ran before it in the process: the networks are built after the seed is set."""
    j = lambda name: os.path.join(tmp, name)  # noqa: E731
    for run in ("a", "b"):
        torch.rand(100 if run == "a" else 7)  # other work before the stage moves the global generator
        train.main(["predictor", "--cache", j("c.npz"), "--seed", "5", "--checkpoint", j(f"r{run}.pt"),
                    "--log", j("log.txt"), "--steps", "2", "--total", "2", "--batch", "32",
                    "--threads", "1"])
        torch.rand(3)
        train.main(["prescreener", "--cache", j("u.npz"), "--val-cache", j("u.npz"),
                    "--predictor", j(f"r{run}.pt"), "--checkpoint", j(f"rs{run}.pt"), "--seed", "6",
                    "--log", j("log.txt"), "--steps", "2", "--total", "2", "--batch", "64",
                    "--threads", "1"])
        train.main(["export", "--predictor", j(f"r{run}.pt"), "--prescreener", j(f"rs{run}.pt"),
                    "--out", j(f"r{run}.weights")])
    with open(j("ra.weights"), "rb") as a, open(j("rb.weights"), "rb") as b:
        if a.read() != b.read():
            fail("two runs with the same seeds exported different files")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        pic = os.path.join(tmp, "picture.png")
        make_picture(pic)
        j = lambda name: os.path.join(tmp, name)  # noqa: E731
        train.main(["extract", "--picture", pic, "--count", "3000", "--mode", "best", "--out", j("c.npz")])
        train.main(["extract", "--picture", pic, "--count", "3000", "--uniform", "--seed", "2",
                    "--out", j("u.npz")])
        for net in (0, 1):
            args = ["predictor", "--cache", j("c.npz"), "--val-cache", j("c.npz"), "--seed", str(net + 1),
                    "--checkpoint", j(f"p{net}.pt"), "--log", j("log.txt"), "--steps", "2", "--total", "4",
                    "--batch", "32", "--log-every", "1", "--save-every", "2", "--threads", "1"]
            train.main(args)
            train.main(args)  # resumes and finishes the schedule
        if "step 4 " not in open(j("log.txt")).read():
            fail("resumed training did not reach its last step")
        train.main(["prescreener", "--cache", j("u.npz"), "--val-cache", j("u.npz"),
                    "--predictor", j("p0.pt"), "--predictor", j("p1.pt"), "--checkpoint", j("s.pt"),
                    "--log", j("log.txt"), "--steps", "3", "--total", "3", "--batch", "64",
                    "--threads", "1"])
        train.main(["export", "--predictor", j("p0.pt"), "--predictor", j("p1.pt"),
                    "--prescreener", j("s.pt"), "--level-offsets", "0", "-0.5", "-1",
                    "--out", j("w.weights")])
        read = check_container(j("w.weights"), 5)
        check_export_matches_training(read, tmp)
        check_arithmetic(read)
        check_init_and_keep(read, tmp)
        check_pair(read, tmp)
        check_exported_again_beside_new(read, tmp)
        check_reproducible(tmp)
    check_best_new_lines()
    print("training smoke run passed")


if __name__ == "__main__":
    main()
