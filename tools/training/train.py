#!/usr/bin/python3
"""Skalora's nnedi3 trainer: training material, predictor and prescreener training with
checkpoints, export to the weights container, and evaluation with the plug-in's arithmetic.

Every step is a subcommand; tools/training/README.md lists the exact commands of the shipped
weights. Long runs go in pieces: a run stops after --steps more steps and the next run with the
same checkpoint goes on where it stopped (model, optimiser, data order and schedule restored).
"""
import argparse
import os
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import container  # noqa: E402
import networks  # noqa: E402
import pictures  # noqa: E402
import quantised  # noqa: E402
import reference  # noqa: E402
import windows  # noqa: E402

WORK = os.path.join(HERE, "work")
LOGS = os.path.join(HERE, "logs")


def log_to(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)

    def log(msg):
        line = f"{time.strftime('%Y-%m-%d %H:%M:%S')} {msg}"
        print(line, flush=True)
        with open(path, "a") as f:
            f.write(line + "\n")
    return log


def picture_paths(split, list_path):
    """Training material comes from the training pictures only (checked against the validation
    ones); validation caches, which only measure, from the validation pictures."""
    if split == "train":
        return pictures.training_files(list_path)
    return [r["file"] for r in pictures.read_list(list_path, split="validation")]


# ---- extract --------------------------------------------------------------------------------

def parse_kind_shares(items):
    """["wallpaper=0.35", "drawing=0.2", ...] -> {"wallpaper": 0.35, "drawing": 0.2, ...}"""
    shares = {}
    for item in items:
        kind, _, value = item.partition("=")
        try:
            shares[kind] = float(value)
        except ValueError:
            raise SystemExit(f"--kind-shares takes KIND=SHARE, not {item!r}")
    return shares


def parse_part(text):
    """"K/N" -> (K, N), the K-th of N parts of a cache (from 0)."""
    try:
        index, parts = (int(v) for v in text.split("/"))
    except ValueError:
        raise SystemExit(f"--part takes K/N, not {text!r}")
    if parts < 1 or not 0 <= index < parts:
        raise SystemExit(f"--part {text}: K must be 0 .. N-1")
    return index, parts


def cmd_extract(args):
    paths = args.picture or picture_paths(args.split, args.list)
    if args.picture and args.split == "train":
        held = {r["file"] for r in pictures.read_list(args.list, split="validation", draw=False)}
        if any(p in held or pictures.validation_kind(p) for p in paths):
            raise SystemExit("a validation picture is never training material")
    kinds, shares = None, None
    if args.kind_shares:
        if args.picture or args.split != "train":
            raise SystemExit("--kind-shares weighs the kinds of the training list")
        shares = parse_kind_shares(args.kind_shares)
        kinds = [pictures.kind_of(r) for r in pictures.training_rows(args.list)]
    log = log_to(args.log) if args.log else print
    log(f"extract {args.mode} {args.split} count={args.count} seed={args.seed} "
        f"uniform={args.uniform} pictures={len(paths)}"
        + (f" kind shares {' '.join(args.kind_shares)}" if shares else ""))
    try:
        patches, targets = windows.extract(paths, args.mode, args.count, args.seed,
                                           texture_bias=not args.uniform, log=print,
                                           alpha_as_grey=not args.ignore_alpha,
                                           kinds=kinds, kind_shares=shares,
                                           part=parse_part(args.part))
    except ValueError as e:
        raise SystemExit(str(e))
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    np.savez(args.out, patches=patches, targets=targets)
    log(f"wrote {len(patches)} patches to {args.out}")


def load_cache(path):
    with np.load(path) as z:
        return z["patches"], z["targets"].astype(np.float32)


def load_material(paths):
    """Joins the training caches into one material: a cache of some kinds only raises their share."""
    caches = [load_cache(c) for c in paths]
    return np.concatenate([c[0] for c in caches]), np.concatenate([c[1] for c in caches])


def load_validation(paths):
    """One validation cache per picture group, so the log shows which group a change helps or hurts."""
    return [(os.path.basename(v).replace(".npz", ""), load_cache(v)) for v in paths or []]


# ---- training common ------------------------------------------------------------------------

def learning_rate(step, total, base):
    """Flat for the first half, then a cosine down to a twentieth."""
    if step < total // 2:
        return base
    t = (step - total // 2) / max(1, total - total // 2)
    return base * (0.05 + 0.95 * 0.5 * (1 + np.cos(np.pi * min(1.0, t))))


def save_checkpoint(path, model, optimiser, step, rng, meta):
    tmp = path + ".tmp"
    torch.save(dict(model=model.state_dict(), optimiser=optimiser.state_dict(), step=step,
                    rng=rng.bit_generator.state, torch_rng=torch.get_rng_state(), meta=meta), tmp)
    os.replace(tmp, path)


def start_or_resume(path, model, optimiser, seed, meta, log):
    rng = np.random.default_rng(seed)
    torch.manual_seed(seed)
    if path and os.path.exists(path):
        ck = torch.load(path)
        model.load_state_dict(ck["model"])
        optimiser.load_state_dict(ck["optimiser"])
        rng.bit_generator.state = ck["rng"]
        torch.set_rng_state(ck["torch_rng"])
        log(f"resumed {path} at step {ck['step']}")
        return ck["step"], rng
    log(f"new run {meta}")
    return 0, rng


def batch_tensors(patches, targets, idx, rng):
    p = torch.from_numpy(patches[idx].astype(np.float32))
    t = torch.from_numpy(targets[idx])
    # Upside down, a gap keeps its place between the middle lines, so this doubles the material.
    flip = torch.from_numpy(rng.random(len(idx)) < 0.5)
    p = torch.where(flip[:, None, None], p.flip(1), p)
    return p, t


# ---- predictor ------------------------------------------------------------------------------

def predictor_loss(y, t, loss):
    """Mean absolute error (etype=0's networks, unless --loss says otherwise) or mean squared
    error (etype=1's)."""
    return (y - t).abs().mean() if loss == "absolute" else ((y - t) ** 2).mean()


def edge_weights(p, strength):
    """Per new pixel, 1 plus `strength` times the contrast between the kept lines just above
    and below it (full at 64 levels): a shallow edge crosses the gap there, and its notches,
    rare among all pixels, are what a plain mean lets through."""
    contrast = (p[:, 2, 6:10] - p[:, 3, 6:10]).abs().reshape(-1)
    return 1 + strength * torch.clamp(contrast / 64, max=1)


def weighted_loss(y, t, loss, weights):
    e = (y - t).abs() if loss == "absolute" else (y - t) ** 2
    return (weights * e).sum() / weights.sum()


def loss_of(args):
    return args.loss or ("absolute" if args.etype == 0 else "squared")


def evaluate_predictor(model, patches, targets, nsize, loss):
    with torch.no_grad():
        total, n = 0.0, 0
        for s in range(0, len(patches), 8192):
            p = torch.from_numpy(patches[s : s + 8192].astype(np.float32))
            t = torch.from_numpy(targets[s : s + 8192]).reshape(-1)
            y = model(networks.predictor_windows(p, nsize))
            total += float(predictor_loss(y, t, loss)) * len(t)
            n += len(t)
    return total / n


def validation_text(model, vals, args):
    text = ""
    for name, (vp, vt) in vals:
        label = "val" if len(vals) == 1 else f"val {name}"
        text += f" {label} {evaluate_predictor(model, vp[:20000], vt[:20000], args.nsize, loss_of(args)):.4f}"
    return text


def reproducible(seed, threads):
    """Seeds before any network is built, so that a stage started from scratch starts from the
    same weights in every run, and the same results from the same kernels on a thread count
    fixed by the command, not by the machine's load."""
    torch.set_num_threads(threads)
    torch.use_deterministic_algorithms(True)
    torch.manual_seed(seed)
    np.random.seed(seed)


def init_indices(values, pair):
    """The container's networks that --init-weights FILE INDEX [INDEX] starts each network of
    the run from: a pair takes INDEX and the next unless a second INDEX says otherwise."""
    if len(values) not in (2, 3) or (len(values) == 3 and not pair):
        raise SystemExit("--init-weights takes FILE INDEX, or FILE INDEX INDEX with --pair")
    try:
        indices = [int(v) for v in values[1:]]
    except ValueError:
        raise SystemExit("--init-weights: an INDEX is a whole number")
    return indices if len(indices) == 2 or not pair else [indices[0], indices[0] + 1]


def cmd_predictor(args):
    reproducible(args.seed, args.threads)
    if args.init_weights:
        init_indices(args.init_weights, args.pair)  # a wrong call fails before anything loads
    log = log_to(args.log)
    if args.freeze_first and not (args.pair and (args.init or args.init_weights)):
        raise SystemExit("--freeze-first keeps the first network of a --pair as it starts")
    model = (networks.PredictorPair if args.pair else networks.Predictor)(args.nsize, args.nns)
    if args.freeze_first:
        # The first network stays a whole predictor (qual=1 runs it alone); the second learns
        # what, averaged with it, enlarges best.
        model.nets[0].requires_grad_(False)
    optimiser = torch.optim.Adam([p for p in model.parameters() if p.requires_grad], lr=args.lr)
    meta = dict(nsize=args.nsize, nns=args.nns, etype=args.etype, seed=args.seed,
                cache=" ".join(os.path.basename(c) for c in args.cache), total=args.total,
                batch=args.batch, lr=args.lr, pair=args.pair, loss=loss_of(args),
                freeze_first=args.freeze_first)
    if args.edge_weight:
        meta["edge_weight"] = args.edge_weight
    step, rng = start_or_resume(args.checkpoint, model, optimiser, args.seed, meta, log)
    if step == 0 and args.init:
        # Starting from a trained network (say the etype 0 one for etype 1) saves most of the
        # schedule; only the weights are taken, the optimiser starts afresh.
        model.load_state_dict(torch.load(args.init)["model"])
        log(f"initialised from {args.init}")
    if step == 0 and args.init_weights:
        path, indices = args.init_weights[0], init_indices(args.init_weights, args.pair)
        for net, index in zip(single_networks(model), indices):
            load_exported(net, path, args.etype, index)
        log(f"initialised from network{'s' if len(indices) > 1 else ''} "
            f"{' and '.join(map(str, indices))} of {path}")
    patches, targets = load_material(args.cache)
    vals = load_validation(args.val_cache)
    if step == 0 and vals and (args.init or args.init_weights):
        log("step 0" + validation_text(model, vals, args))  # where the fine-tuning starts
    end = min(args.total, step + args.steps)
    running, count, t0 = 0.0, 0, time.time()
    while step < end:
        for g in optimiser.param_groups:
            g["lr"] = learning_rate(step, args.total, args.lr)
        idx = rng.integers(0, len(patches), size=args.batch)
        p, t = batch_tensors(patches, targets, idx, rng)
        y = model(networks.predictor_windows(p, args.nsize))
        if args.edge_weight:
            loss = weighted_loss(y, t.reshape(-1), loss_of(args), edge_weights(p, args.edge_weight))
        else:
            loss = predictor_loss(y, t.reshape(-1), loss_of(args))
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        step += 1
        running += float(loss)
        count += 1
        if step % args.log_every == 0 or step == end:
            msg = f"step {step} train {running / count:.4f} lr {learning_rate(step, args.total, args.lr):.2e} " \
                  f"{count * args.batch * 4 / (time.time() - t0):.0f} windows/s"
            if vals and (step % (args.log_every * 5) == 0 or step == end):
                msg += validation_text(model, vals, args)
            log(msg)
            running, count, t0 = 0.0, 0, time.time()
        if step % args.save_every == 0 or step == end:
            save_checkpoint(args.checkpoint, model, optimiser, step, rng, meta)
    if end == 0:
        # No steps: the checkpoint holds the starting weights, so that an exported network can
        # be exported again beside a newly trained one.
        save_checkpoint(args.checkpoint, model, optimiser, step, rng, meta)


def load_exported(model, path, etype, index):
    """Sets the module to an exported network: the container holds the weights as trained."""
    floats = container.read(path)[(container.KIND_PREDICTOR, model.nsize, model.nns, etype, index)]
    outputs = 2 * model.neurons
    with torch.no_grad():
        model.linear.weight.copy_(torch.from_numpy(floats[: outputs * model.inputs]).reshape(outputs, -1))
        model.linear.bias.copy_(torch.from_numpy(floats[outputs * model.inputs :]))


def load_predictor(path):
    ck = torch.load(path)
    meta = ck["meta"]
    kind = networks.PredictorPair if meta.get("pair") else networks.Predictor
    model = kind(meta["nsize"], meta["nns"])
    model.load_state_dict(ck["model"])
    model.eval()
    return model, meta, ck["step"]


def single_networks(model):
    """The networks of a checkpoint as the plug-in holds them: one, or a pair's two."""
    return list(model.nets) if isinstance(model, networks.PredictorPair) else [model]


# ---- prescreener ----------------------------------------------------------------------------

def predictor_pixels(paths, patches, targets):
    """The plug-in's qual-2 predictor pixels for every patch, with the exported arithmetic."""
    nets = []
    for p in paths:
        model, meta, _ = load_predictor(p)
        # Float weights: labels need not be bit-exact, and this is many times cheaper.
        nets += [reference.PreparedPredictor(net.export_floats(), meta["nsize"], meta["nns"],
                                             integer=False) for net in single_networks(model)]
    pt = torch.from_numpy(patches)
    x = networks.predictor_windows(pt, meta["nsize"]).numpy()
    return reference.predict(nets, x).reshape(-1, 4).astype(np.float32)


def prescreener_material(args, cache):
    patches, targets = load_cache(cache)
    patches, targets = patches[: args.limit], targets[: args.limit]
    # Named after the predictors and their steps, so a predictor trained further is not
    # judged by its old outputs.
    tags = [f"{os.path.basename(p).replace('.pt', '')}@{torch.load(p)['step']}" for p in args.predictor]
    store = cache.replace(".npz", "") + f"-{len(patches)}-pred-" + "-".join(tags) + ".npy"
    if os.path.exists(store):
        pred = np.load(store)
    else:
        pred = predictor_pixels(args.predictor, patches, targets)
        np.save(store, pred)
    cub = networks.cubic(torch.from_numpy(patches.astype(np.int64))).numpy().astype(np.float32)
    return patches, targets, pred, cub


def prescreener_choice(model, patches, bias_shift=0.0):
    with torch.no_grad():
        o = []
        for s in range(0, len(patches), 65536):
            p = torch.from_numpy(patches[s : s + 65536].astype(np.float32))
            o.append(model(networks.prescreener_windows(p)) + bias_shift)
        return (torch.cat(o) <= 0).numpy()  # True: predictor


def prescreener_report(choice, targets, pred, cub):
    err_p = (pred - targets) ** 2
    err_c = (cub - targets) ** 2
    mixed = np.where(choice, err_p, err_c).mean()
    cost_db = 10 * np.log10(mixed / err_p.mean())
    return choice.mean(), cost_db


def cmd_prescreener(args):
    reproducible(args.seed, args.threads)
    log = log_to(args.log)
    model = networks.Prescreener()
    optimiser = torch.optim.Adam(model.parameters(), lr=args.lr)
    meta = dict(seed=args.seed, cache=os.path.basename(args.cache), total=args.total,
                batch=args.batch, lr=args.lr, penalty=args.penalty,
                predictors=[os.path.basename(p) for p in args.predictor])
    step, rng = start_or_resume(args.checkpoint, model, optimiser, args.seed, meta, log)
    patches, targets, pred, cub = prescreener_material(args, args.cache)
    vpatches, vtargets, vpred, vcub = prescreener_material(args, args.val_cache)
    # Squared errors: what PSNR counts. A pixel is worth the predictor when it saves more than
    # the penalty, which buys the share of cubic pixels.
    gain = torch.from_numpy((cub - targets) ** 2 - (pred - targets) ** 2)
    end = min(args.total, step + args.steps)
    running, count = 0.0, 0
    while step < end:
        for g in optimiser.param_groups:
            g["lr"] = learning_rate(step, args.total, args.lr)
        idx = rng.integers(0, len(patches), size=args.batch)
        p, _ = batch_tensors(patches, targets, idx, rng)
        # A flipped patch has the same four targets, so the gains stay valid.
        o = model(networks.prescreener_windows(p))
        to_predictor = torch.sigmoid(-o * args.sharpness)
        loss = (to_predictor * (args.penalty - gain[idx])).mean()
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        step += 1
        running += float(loss)
        count += 1
        if step % args.log_every == 0 or step == end:
            share, cost = prescreener_report(prescreener_choice(model, vpatches), vtargets, vpred, vcub)
            log(f"step {step} loss {running / count:.4f} validation: predictor share {share:.3f} "
                f"cost {cost:.3f} dB (new pixels only)")
            running, count = 0.0, 0
        if step % args.save_every == 0 or step == end:
            save_checkpoint(args.checkpoint, model, optimiser, step, rng, meta)


def level_offsets(model, patches, shares):
    """Bias shifts (added to every output bias) at which the prescreener sends the given
    shares of pixels to the predictor."""
    with torch.no_grad():
        o = []
        for s in range(0, len(patches), 65536):
            p = torch.from_numpy(patches[s : s + 65536].astype(np.float32))
            o.append(model(networks.prescreener_windows(p)))
        o = torch.cat(o).reshape(-1).numpy()
    # predictor when o + shift <= 0, i.e. o <= -shift
    return [float(-np.quantile(o, s)) for s in shares]


# ---- export ---------------------------------------------------------------------------------

def cmd_export(args):
    records = []
    for path in args.predictor:
        model, meta, step = load_predictor(path)
        if meta.get("pair") and not meta.get("freeze_first") and not args.allow_pair:
            # Trained on their mean only, each network alone may be far off: qual=1, and every
            # script that does not ask for qual=2, would run the first network by itself.
            raise SystemExit(f"{path} trains two networks on their mean; neither is a predictor "
                             "alone (qual=1 uses one), so it is not exported without --allow-pair")
        for net in single_networks(model):
            index = sum(1 for r in records if r["kind"] == container.KIND_PREDICTOR
                        and (r["nsize"], r["nns"], r["etype"]) == (meta["nsize"], meta["nns"], meta["etype"]))
            records.append(dict(kind=container.KIND_PREDICTOR, nsize=meta["nsize"], nns=meta["nns"],
                                etype=meta["etype"], index=index, floats=net.export_floats()))
            print(f"predictor nsize={meta['nsize']} nns={meta['nns']} etype={meta['etype']} "
                  f"network {index + 1}: {path} (step {step})")
    if args.prescreener:
        ck = torch.load(args.prescreener)
        model = networks.Prescreener()
        model.load_state_dict(ck["model"])
        offsets = [float(v) for v in args.level_offsets]
        for level, offset in enumerate(offsets):
            records.append(dict(kind=container.KIND_NEW_PRESCREENER, nsize=0, nns=0, etype=0,
                                index=level, floats=model.export_floats(offset)))
        print(f"new prescreener levels {offsets}: {args.prescreener} (step {ck['step']})")
    if args.keep_from:
        # Networks not trained anew in this run come unchanged from an earlier file.
        written = {(r["kind"], r["nsize"], r["nns"], r["etype"], r["index"]) for r in records}
        for key, floats in sorted(container.read(args.keep_from).items()):
            if key not in written:
                records.append(dict(zip(("kind", "nsize", "nns", "etype", "index"), key), floats=floats))
                print(f"kept {key} from {args.keep_from}")
    container.write(args.out, records)
    container.read(args.out)
    print(f"wrote {len(records)} records, {os.path.getsize(args.out)} bytes to {args.out}")


def cmd_levels(args):
    """Prints the bias shifts that give the wanted predictor shares on a cache, and what each
    costs against sending every pixel to the predictor."""
    ck = torch.load(args.prescreener)
    model = networks.Prescreener()
    model.load_state_dict(ck["model"])
    patches, targets, pred, cub = prescreener_material(args, args.cache)
    shifts = level_offsets(model, patches, args.shares)
    for shift in shifts:
        share, cost = prescreener_report(prescreener_choice(model, patches, shift), targets, pred, cub)
        print(f"shift {shift:.4f}: predictor share {share:.3f}, cost {cost:.3f} dB (new pixels only)")
    print(" ".join(f"{v:.4f}" for v in shifts))


# ---- quantisation-aware fine-tune ----------------------------------------------------------

def predictor_keys(records, nsize, nns, etype):
    keys = [(container.KIND_PREDICTOR, nsize, nns, etype, i) for i in range(2)]
    return [k for k in keys if k in records]


def quantised_values(nets, x, form):
    """Each network's value in `form`, (len(nets), M)."""
    stats = quantised.window_stats(x)
    return torch.stack([quantised.network_values(net, x, form, stats) for net in nets])


def quantised_report(students, teachers, patches, targets, nsize):
    """Per form, how far the pair's mean strays from the file's own int16 path (RMS, levels)
    and its squared error against the cache's targets, on the new pixels; plus the file's."""
    with torch.no_grad():
        x = networks.predictor_windows(torch.from_numpy(patches.astype(np.float32)), nsize)
        t = torch.from_numpy(targets).reshape(-1)
        base = quantised_values(teachers, x, "int16").mean(dim=0)
        text = f" file int16 {float(((base - t) ** 2).mean()):.4f}"
        for form in ("int16", "bytes"):
            y = quantised_values(students, x, form).mean(dim=0)
            name = "8-bit" if form == "bytes" else form
            text += (f", {name} {float(((y - t) ** 2).mean()):.4f} "
                     f"(off {float(((y - base) ** 2).mean().sqrt()):.4f})")
    return text


def cmd_quantised(args):
    """Fine-tunes the predictor networks of a weights file so that the plug-in's 8-bit path
    gives what its int16 path gives with the file as it comes in: each network's 8-bit value
    (and its int16 value, which moves with the float weights) is pulled towards the int16
    value of the network read in, on the cache's windows. The target is the file's own int16
    path, not the cache's targets: the networks are to lose nothing to the quantisation, not
    to learn anything new (fine-tuning towards the targets moves the picture groups against
    each other). Every other record is copied unchanged."""
    reproducible(args.seed, args.threads)
    log = log_to(args.log) if args.log else print
    records = container.read(args.weights)
    keys = predictor_keys(records, args.nsize, args.nns, args.etype)
    if not keys:
        raise SystemExit(f"{args.weights} holds no predictor for nsize={args.nsize}, nns={args.nns}, "
                         f"etype={args.etype}")
    if os.path.abspath(args.out) == os.path.abspath(args.weights):
        raise SystemExit("--out must name a new file, not the one read")
    students = [quantised.predictor_from_floats(records[k], args.nsize, args.nns) for k in keys]
    teachers = [quantised.predictor_from_floats(records[k], args.nsize, args.nns) for k in keys]
    for net in teachers:
        net.requires_grad_(False)
    optimiser = torch.optim.Adam([p for net in students for p in net.parameters()], lr=args.lr)
    rng = np.random.default_rng(args.seed)
    log(f"quantised fine-tune of {args.weights}: networks {[k[4] for k in keys]}, steps {args.steps}, "
        f"batch {args.batch}, lr {args.lr}, int16 weight {args.int16_weight}, seed {args.seed}, "
        f"threads {args.threads}, caches {' '.join(os.path.basename(c) for c in args.cache)}")
    patches, targets = load_material(args.cache)
    vals = load_validation(args.val_cache)

    def validation(step):
        for name, (vp, vt) in vals:
            log(f"step {step} val {name}:" + quantised_report(students, teachers, vp[: args.val_limit],
                                                              vt[: args.val_limit], args.nsize))

    validation(0)
    running, count, t0 = 0.0, 0, time.time()
    for step in range(1, args.steps + 1):
        for g in optimiser.param_groups:
            g["lr"] = learning_rate(step - 1, args.steps, args.lr)
        idx = rng.integers(0, len(patches), size=args.batch)
        p, _ = batch_tensors(patches, targets, idx, rng)
        x = networks.predictor_windows(p, args.nsize)
        with torch.no_grad():
            want = quantised_values(teachers, x, "int16")
        loss = ((quantised_values(students, x, "bytes") - want) ** 2).mean()
        if args.int16_weight:
            loss = loss + args.int16_weight * ((quantised_values(students, x, "int16") - want) ** 2).mean()
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        running += float(loss)
        count += 1
        if step % args.log_every == 0 or step == args.steps:
            log(f"step {step} loss {running / count:.5f} lr {learning_rate(step, args.steps, args.lr):.2e} "
                f"{count * args.batch * 4 / (time.time() - t0):.0f} windows/s")
            running, count, t0 = 0.0, 0, time.time()
        if vals and (step % (5 * args.log_every) == 0 or step == args.steps):
            validation(step)
    out = [dict(zip(("kind", "nsize", "nns", "etype", "index"), key), floats=floats)
           for key, floats in sorted(records.items())]
    for key, net in zip(keys, students):
        next(r for r in out if (r["kind"], r["nsize"], r["nns"], r["etype"], r["index"]) == key)[
            "floats"] = net.export_floats()
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    container.write(args.out, out)
    container.read(args.out)
    log(f"wrote {args.out}")


# ---- evaluation -----------------------------------------------------------------------------

def center_crop(rgb, size):
    h, w = rgb.shape[:2]
    size = min(size, h // 4 * 4, w // 4 * 4)
    top, left = (h - size) // 2, (w - size) // 2
    return rgb[top : top + size, left : left + size]


def cmd_evaluate(args):
    rows = [r for r in pictures.read_list(args.list) if r["split"] == "validation"]
    nets, screens = reference.load_networks(args.weights, args.nsize, args.nns, args.etype)
    configs = [("nnedi3 qual=1 pscrn=0", nets[:1], None)]
    if len(nets) == 2:
        configs.append(("nnedi3 qual=2 pscrn=0", nets, None))
    configs += [(f"nnedi3 qual=2 pscrn={p}", nets, s) for p, s in sorted(screens.items())
                if p in args.pscrn]
    results, per_picture = {}, []
    for r in rows:
        rgb = center_crop(windows.load_rgb(r["file"]).round().astype(np.uint8), args.size)
        y0 = reference.luma(rgb)
        h, w = y0.shape
        for f in args.factors:
            small = [reference.area_shrink(rgb[:, :, c], f) for c in range(3)]
            outs = {
                "Lanczos (3 taps)": [reference.resize(s, w, h, reference.lanczos(3), 3) for s in small],
                "bicubic": [reference.resize(s, w, h, reference.bicubic(), 2) for s in small],
            }
            for name, n, screen in configs:
                stats = {}
                outs[name] = [reference.rpow2(s, f, n, screen, args.nsize, stats) for s in small]
                if screen is not None:
                    results.setdefault((r["kind"], f, name + " share"), []).append(
                        stats["predicted"] / stats["new"])
            for name, planes in outs.items():
                y = reference.luma(np.stack(planes, axis=2))
                key = (r["kind"], f, name)
                results.setdefault(key, []).append((reference.psnr(y0, y), reference.ssim(y0, y)))
                per_picture.append(f"| {pictures.picture_name(r['path'])} | x{f} | {name} | "
                                   f"{results[key][-1][0]:.2f} | {results[key][-1][1]:.4f} |")
            print(f"{pictures.picture_name(r['path'])} x{f}: " + ", ".join(
                f"{k} {results[(r['kind'], f, k)][-1][0]:.2f}" for k in outs), flush=True)
    # Mean of per-picture PSNR, and PSNR of the mean squared error over the pictures: the
    # first lets a few nearly noise-free pictures (over 50 dB, where the extra roundings of
    # any doubling pipeline decide) weigh as much as detailed ones; the second does not.
    lines = ["| pictures | factor | method | luma PSNR (dB) | vs Lanczos | PSNR of mean MSE | vs Lanczos "
             "| luma SSIM | predictor share |", "|---|---|---|---|---|---|---|---|---|"]
    kinds = sorted({k[0] for k in results}, key=lambda k: (k not in ("photo", "graphic"), k))
    for kind in kinds:
        for f in args.factors:
            lanczos = results[(kind, f, "Lanczos (3 taps)")]
            base = np.mean([v[0] for v in lanczos])
            base_pooled = reference.pooled_psnr([v[0] for v in lanczos])
            for name in ["Lanczos (3 taps)", "bicubic"] + [c[0] for c in configs]:
                vals = results[(kind, f, name)]
                share = results.get((kind, f, name + " share"))
                ps, ss = np.mean([v[0] for v in vals]), np.mean([v[1] for v in vals])
                pp = reference.pooled_psnr([v[0] for v in vals])
                lines.append(f"| {kind} ({len(vals)}) | x{f} | {name} | {ps:.2f} | {ps - base:+.2f} | "
                             f"{pp:.2f} | {pp - base_pooled:+.2f} | {ss:.4f} | "
                             f"{'' if share is None else f'{np.mean(share):.2f}'} |")
    lines += ["", "| picture | factor | method | luma PSNR (dB) | luma SSIM |", "|---|---|---|---|---|"]
    lines += per_picture
    table = "\n".join(lines)
    print(table)
    if args.out:
        with open(args.out, "w") as fh:
            fh.write(table + "\n")


# ---- command line ---------------------------------------------------------------------------

def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__)
    sub = ap.add_subparsers(dest="cmd", required=True)

    e = sub.add_parser("extract", help="cut degraded patches from the pictures into a cache")
    e.add_argument("--mode", choices=["area", "sharp", "best", "drop"], default="area")
    e.add_argument("--split", choices=["train", "validation"], default="train")
    e.add_argument("--picture", action="append", help="use this picture instead of the list")
    e.add_argument("--list", default=pictures.DEFAULT_LIST)
    e.add_argument("--count", type=int, default=3_000_000)
    e.add_argument("--uniform", action="store_true", help="keep flat places (prescreener material)")
    e.add_argument("--seed", type=int, default=1)
    e.add_argument("--ignore-alpha", action="store_true",
                   help="read alpha-only wallpapers as their flat colour (the shipped train caches)")
    e.add_argument("--kind-shares", nargs="+", metavar="KIND=SHARE",
                   help="fixed share of the patches per kind of the training list (wallpaper, "
                        "drawing, screen-text, painting, background), by area within a kind")
    e.add_argument("--part", default="0/1", metavar="K/N",
                   help="cut only the K-th of N parts (every N-th picture); the parts together, "
                        "given to the trainer as caches of their own, are the whole cache")
    e.add_argument("--out", required=True)
    e.add_argument("--log")
    e.set_defaults(func=cmd_extract)

    p = sub.add_parser("predictor", help="train (or go on training) one predictor network")
    p.add_argument("--cache", action="append", required=True, help="training cache; may be given again")
    p.add_argument("--val-cache", action="append", help="validation cache; may be given again")
    p.add_argument("--checkpoint", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--nsize", type=int, default=0)
    p.add_argument("--nns", type=int, default=4)
    p.add_argument("--etype", type=int, choices=[0, 1], default=0)
    p.add_argument("--loss", choices=["absolute", "squared"],
                   help="the error minimised (default: absolute for etype 0, squared for etype 1)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--init", help="start a new run from this checkpoint's weights")
    p.add_argument("--init-weights", nargs="+", metavar="FILE INDEX",
                   help="start a new run from network INDEX of this weights container (with "
                        "--pair, INDEX and the next, or the two INDEXes given: 0 0 starts both "
                        "as the first network)")
    p.add_argument("--pair", action="store_true",
                   help="train the two networks of qual=2 together, on the mean the plug-in takes")
    p.add_argument("--freeze-first", action="store_true",
                   help="with --pair: train only the second network, against the first as it starts")
    p.add_argument("--edge-weight", type=float, default=0.0,
                   help="weigh each new pixel's loss by 1 + this times the contrast across the gap")
    p.add_argument("--steps", type=int, default=1000, help="steps in this run")
    p.add_argument("--total", type=int, default=100000, help="steps of the whole schedule")
    p.add_argument("--batch", type=int, default=1024, help="patches per step (4 windows each)")
    p.add_argument("--lr", type=float, default=2e-3)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--log-every", type=int, default=200)
    p.add_argument("--save-every", type=int, default=1000)
    p.set_defaults(func=cmd_predictor)

    s = sub.add_parser("prescreener", help="train the new prescreener against trained predictors")
    s.add_argument("--cache", required=True)
    s.add_argument("--val-cache", required=True)
    s.add_argument("--predictor", action="append", required=True)
    s.add_argument("--checkpoint", required=True)
    s.add_argument("--log", required=True)
    s.add_argument("--seed", type=int, default=1)
    s.add_argument("--limit", type=int, default=250000, help="patches used from each cache")
    s.add_argument("--steps", type=int, default=1000)
    s.add_argument("--total", type=int, default=4000)
    s.add_argument("--batch", type=int, default=4096)
    s.add_argument("--lr", type=float, default=3e-3)
    s.add_argument("--penalty", type=float, default=4.0,
                   help="squared-error saving that a predictor pixel must bring")
    s.add_argument("--sharpness", type=float, default=4.0)
    s.add_argument("--threads", type=int, default=2)
    s.add_argument("--log-every", type=int, default=250)
    s.add_argument("--save-every", type=int, default=500)
    s.set_defaults(func=cmd_prescreener)

    lv = sub.add_parser("levels", help="bias shifts for given predictor shares")
    lv.add_argument("--prescreener", required=True)
    lv.add_argument("--cache", required=True)
    lv.add_argument("--predictor", action="append", required=True)
    lv.add_argument("--limit", type=int, default=250000)
    lv.add_argument("--shares", type=float, nargs="+", default=[0.4, 0.55, 0.7])
    lv.set_defaults(func=cmd_levels)

    x = sub.add_parser("export", help="write the weights container")
    x.add_argument("--predictor", action="append", required=True,
                   help="checkpoint; the first of a configuration is network 1")
    x.add_argument("--prescreener")
    x.add_argument("--level-offsets", nargs="+", default=["0"],
                   help="output-bias shift of each new prescreener level (pscrn 2, 3, 4)")
    x.add_argument("--allow-pair", action="store_true",
                   help="export networks trained as a pair (only for trials at qual=2)")
    x.add_argument("--keep-from", help="take every record not written here from this weights file")
    x.add_argument("--out", required=True)
    x.set_defaults(func=cmd_export)

    q = sub.add_parser("quantised",
                       help="fine-tune a weights file's predictors for the 8-bit path (quantisation-aware)")
    q.add_argument("--weights", required=True, help="the weights file read (not changed)")
    q.add_argument("--out", required=True, help="the fine-tuned file written")
    q.add_argument("--cache", action="append", required=True, help="training cache; may be given again")
    q.add_argument("--val-cache", action="append", help="validation cache; may be given again")
    q.add_argument("--val-limit", type=int, default=20000, help="patches of each validation cache used")
    q.add_argument("--log")
    q.add_argument("--nsize", type=int, default=0)
    q.add_argument("--nns", type=int, default=4)
    q.add_argument("--etype", type=int, choices=[0, 1], default=0)
    q.add_argument("--int16-weight", type=float, default=0.25,
                   help="share of the int16 path's deviation in the loss (0: the 8-bit path only)")
    q.add_argument("--seed", type=int, default=1)
    q.add_argument("--steps", type=int, default=1500)
    q.add_argument("--batch", type=int, default=2048, help="patches per step (4 windows each)")
    q.add_argument("--lr", type=float, default=1e-5)
    q.add_argument("--threads", type=int, default=2)
    q.add_argument("--log-every", type=int, default=100)
    q.set_defaults(func=cmd_quantised)

    v = sub.add_parser("evaluate", help="quality table on the validation pictures")
    v.add_argument("--weights", required=True)
    v.add_argument("--list", default=pictures.DEFAULT_LIST)
    v.add_argument("--etype", type=int, default=0)
    v.add_argument("--nsize", type=int, default=0)
    v.add_argument("--nns", type=int, default=4)
    v.add_argument("--factors", type=int, nargs="+", default=[2, 4])
    v.add_argument("--pscrn", type=int, nargs="+", default=[2])
    v.add_argument("--size", type=int, default=512, help="centre crop of each picture")
    v.add_argument("--out")
    v.set_defaults(func=cmd_evaluate)

    args = ap.parse_args(argv)
    args.func(args)


if __name__ == "__main__":
    main()
