#!/usr/bin/python3
"""Trains the digit or letter network on font samples, exports its parameter files, packs them
for the source tree and measures them through the C++ chain.

    tools/train/run   (sets the environment and runs every step for both networks)
    train.py samples  --net digit --nnkit BUILD/bin/nnkit --work DIR
    train.py fit      --net digit --work DIR
    train.py sharpen  --net digit --work DIR   (the last layer, on the validation pictures)
    train.py pack     --work DIR --out data/nnpara
    train.py evaluate --net digit --nnkit BUILD/bin/nnkit --work DIR [--out FOLDER]
    train.py measure  --nnkit BUILD/bin/nnkit --work DIR [--out FOLDER]
        (the digit files of FOLDER, default the tree's, on the real test digits)
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fitting  # noqa: E402
import fonts  # noqa: E402
import mnist  # noqa: E402
import qpack  # noqa: E402
import samples  # noqa: E402

# Pictures per face and character: the training faces (per draw, see DRAWS), then the held-out ones.
PER_FACE = {"digit": (140, 20), "letter": (50, 10)}
SEED = {"digit": 2611, "letter": 2612}
HELD_SEED = {"digit": 9601, "letter": 9602}
# More pictures of the characters hands write in the most forms (the flagged "1", the open "4",
# the single-storey "a" and "g") and of those the networks mix up most.
MORE = {"digit": {"1": 1.6, "4": 1.4, "7": 1.4},
        "letter": {"a": 1.6, "g": 1.3, "m": 1.3, "r": 1.3, "i": 1.3}}
# Pen-path pictures (strokes.py) per character and draw, mixed into the training samples, and the
# validation set drawn from the same generator under its own seed. Shorter trials can also hold
# training faces back for validation (fit --hold-face); the held-out faces only measure.
# TRAIN_PEN_DIGIT, TRAIN_STRONG and TRAIN_WIDE_LETTERS (samples.py) only serve trials; the defaults
# make the committed files.
PEN = {"digit": int(os.environ.get("TRAIN_PEN_DIGIT", "4000")), "letter": 1000}
# The stronger hand of samples._finish on the training digits (never on validation or held-out).
STRONG = os.environ.get("TRAIN_STRONG", "1") == "1"
PEN_SEED = {"digit": 2613, "letter": 2614}
# Training pictures (font and pen) are drawn this many times, draw r under its seed plus 100 * r,
# so the first draw stays what a single draw gives. Three draws of digits read the held-out
# faces about a point better than one.
DRAWS = {"digit": 3, "letter": 1}
VALID_PER_CHAR = 100
# Letters of every training face per character, drawn apart from the training draws, for the
# letter sharpening.
FONT_VALID_PER_FACE = 6
VALID_SEED = {"digit": 2615, "letter": 2616}
# Real digits (mnist.py): the training split but its last digits, drawn REAL_DRAWS times under the
# training hand, draw r under REAL_SEED + 100 * r. The last digits, drawn as written, validate.
REAL_DRAWS = 2
REAL_SEED = 2617
# The real 1s again with a lead-in flag (mnist.flagged_one): each draw's flags and hand under
# FLAG_SEED + 100 * r; the validation 1s flagged under FLAG_VALID_SEED, drawn as written.
FLAG_SEED = 2618
FLAG_VALID_SEED = 2619


def _torch(threads, seed=26):
    import torch

    torch.set_num_threads(threads)
    torch.manual_seed(seed)
    return torch


def cmd_samples(a):
    os.makedirs(a.work, exist_ok=True)
    t0 = time.time()
    per_train, per_held = PER_FACE[a.net]
    draws = range(DRAWS[a.net])
    _, y, _ = samples.load_or_make(os.path.join(a.work, a.net + "-train.npz"), a.nnkit, a.net, fonts.TRAINING,
                                   per_train, [SEED[a.net] + 100 * r for r in draws], a.workers, MORE[a.net],
                                   STRONG)
    _, py = samples.load_or_make_pen(os.path.join(a.work, a.net + "-pen.npz"), a.nnkit, a.net, PEN[a.net],
                                     [PEN_SEED[a.net] + 100 * r for r in draws], a.workers, STRONG)
    _, vy = samples.load_or_make_pen(os.path.join(a.work, a.net + "-valid.npz"), a.nnkit, a.net, VALID_PER_CHAR,
                                     [VALID_SEED[a.net]], a.workers, False)
    if a.net == "letter":
        # As many again drawn by the training hand (wider forms, other pens, turns), for the
        # sharpening: the validation hand alone reads more surely than any hand it never saw.
        samples.load_or_make_pen(os.path.join(a.work, "letter-valid-wide.npz"), a.nnkit, a.net, VALID_PER_CHAR,
                                 [VALID_SEED[a.net] + 50], a.workers, True)
        # Fresh pictures of the training faces, drawn as written: the sharpening also holds on
        # printed and font-like letters, which read less surely than the pen hand.
        samples.load_or_make(os.path.join(a.work, "letter-valid-fonts.npz"), a.nnkit, a.net, fonts.TRAINING,
                             FONT_VALID_PER_FACE, [VALID_SEED[a.net] + 200], a.workers, None, False)
    print("samples: %s training %d font and %d pen pictures, %d for validation" % (a.net, len(y), len(py), len(vy)),
          flush=True)
    if a.real:
        make_real(a)
        make_flagged(a)
    held_dir = os.path.join(a.work, a.net + "-held")
    if not os.path.isdir(held_dir):
        write_held(a, held_dir, per_held)
    print("samples: %s ready in %.0f s" % (a.net, time.time() - t0), flush=True)


def make_real(a):
    """The real training and validation digits, cut and prepared as the digit check does."""
    train_path = os.path.join(a.work, "digit-real.npz")
    valid_path = os.path.join(a.work, "digit-real-valid.npz")
    if os.path.exists(train_path) and os.path.exists(valid_path):
        return
    x, y = mnist.load(mnist.fetch(a.work), "train")
    fit_x, fit_y = x[:-mnist.VALID], y[:-mnist.VALID]
    vx = mnist.prepared(a.nnkit, x[-mnist.VALID:], None, a.workers)
    np.savez(valid_path, x=vx, y=y[-mnist.VALID:])
    parts = [mnist.prepared(a.nnkit, fit_x, REAL_SEED + 100 * r, a.workers) for r in range(REAL_DRAWS)]
    np.savez(train_path, x=np.concatenate(parts), y=np.concatenate([fit_y] * REAL_DRAWS))
    print("samples: digit %d real training pictures, %d for validation" % (len(fit_y) * REAL_DRAWS, len(vx)),
          flush=True)


def make_flagged(a):
    """The real 1s of the training and validation digits with a drawn lead-in flag, cut and
    prepared like the other real digits."""
    train_path = os.path.join(a.work, "digit-real-flag.npz")
    valid_path = os.path.join(a.work, "digit-real-flag-valid.npz")
    if os.path.exists(train_path) and os.path.exists(valid_path):
        return
    x, y = mnist.load(mnist.fetch(a.work), "train")
    fit_ones = x[:-mnist.VALID][y[:-mnist.VALID] == 1]
    valid_ones = x[-mnist.VALID:][y[-mnist.VALID:] == 1]
    flags = np.stack([mnist.flagged_one(img, np.random.default_rng([FLAG_VALID_SEED, k]))
                      for k, img in enumerate(valid_ones)])
    vx = mnist.prepared(a.nnkit, flags, None, a.workers)
    np.savez(valid_path, x=vx, y=np.ones(len(vx), np.int64))
    parts = []
    for r in range(REAL_DRAWS):
        seed = FLAG_SEED + 100 * r
        flags = np.stack([mnist.flagged_one(img, np.random.default_rng([seed, k, 1]))
                          for k, img in enumerate(fit_ones)])
        parts.append(mnist.prepared(a.nnkit, flags, seed, a.workers))
    x = np.concatenate(parts)
    np.savez(train_path, x=x, y=np.ones(len(x), np.int64))
    print("samples: digit %d flagged real 1s, %d for validation" % (len(x), len(vx)), flush=True)


def write_held(a, held_dir, per_face):
    """The held-out pictures as files (named <number>-<character>.pgm) and prepared by the chain."""
    tmp = held_dir + ".part"
    os.makedirs(tmp, exist_ok=True)
    k = 0
    for path, chars in fonts.faces(fonts.HELD_OUT, a.net):
        for ch in chars:
            for _ in range(per_face):
                rng = np.random.default_rng([HELD_SEED[a.net], k])
                pic = None
                while pic is None:
                    pic = samples.draw(path, ch, rng)
                samples.write_pgm(os.path.join(tmp, "%05d-%s.pgm" % (k, ch)), pic)
                k += 1
    subprocess.run([a.nnkit, "prep", "--net", a.net, "--clean", "--batch", tmp, "--out",
                    os.path.join(tmp, "prepared.bin")], check=True)
    os.rename(tmp, held_dir)


def held_set(work, net):
    d = os.path.join(work, net + "-held")
    names = sorted(n for n in os.listdir(d) if n.endswith(".pgm"))
    x = np.fromfile(os.path.join(d, "prepared.bin"), np.uint8).reshape(len(names), 128, 128)
    y = np.array([fonts.label(net, n[6]) for n in names], np.int64)
    return names, x, y


def cmd_fit(a):
    torch = _torch(a.threads, a.seed)
    import model as M

    d = np.load(os.path.join(a.work, a.net + "-train.npz"))
    x, y, face = d["x"], d["y"], d["face"]
    valid = {}
    if a.hold_face:
        # A shorter trial: training faces whose file name holds this text validate instead.
        names = [os.path.basename(p) for p, _ in fonts.faces(fonts.TRAINING, a.net)]
        held = np.array([a.hold_face.lower() in names[k].lower() for k in face])
        valid["face"] = (x[held], y[held])
        x, y = x[~held], y[~held]
    if a.font_step > 1:
        x, y = x[::a.font_step], y[::a.font_step]
    xs, ys = [x], [y]
    if a.pen != 0:
        pen = np.load(os.path.join(a.work, a.net + "-pen.npz"))
        classes = 10 if a.net == "digit" else 26
        have = len(pen["y"]) // classes
        per = have if a.pen is None else a.pen
        if per == have:
            xs.append(pen["x"])
            ys.append(pen["y"])
        else:
            take = np.concatenate([np.arange(c * have, c * have + per) for c in range(classes)]).astype(np.int64)
            xs.append(pen["x"][take])
            ys.append(pen["y"][take])
        del pen
    if a.real:
        r = np.load(os.path.join(a.work, "digit-real.npz"))
        rx, ry = r["x"], r["y"]
        if a.real_count:
            # A fixed subset of every draw's pictures, in their order.
            pick = np.sort(np.random.default_rng(REAL_SEED).permutation(len(ry))[:a.real_count])
            rx, ry = rx[pick], ry[pick]
        if a.flagged:
            # The flagged 1s join the real source: a mix count takes from both.
            f = np.load(os.path.join(a.work, "digit-real-flag.npz"))
            rx, ry = np.concatenate([rx, f["x"]]), np.concatenate([ry, f["y"]])
            del f
            f = np.load(os.path.join(a.work, "digit-real-flag-valid.npz"))
            valid["flag"] = (f["x"], f["y"])
        xs.append(rx)
        ys.append(ry)
        r = np.load(os.path.join(a.work, "digit-real-valid.npz"))
        valid["real"] = (r["x"], r["y"])
    pen_valid = os.path.join(a.work, a.net + "-valid.npz")
    if os.path.exists(pen_valid):
        v = np.load(pen_valid)
        valid["pen"] = (v["x"], v["y"])
    sizes = [len(v) for v in ys]
    if a.mix and len(a.mix) != len(sizes):
        raise SystemExit("train: --mix gives %d counts for %d sources" % (len(a.mix), len(sizes)))
    # The sources stay apart (the pictures of all three fill several gigabytes).
    x, y = Stack(xs), np.concatenate(ys)
    del xs
    net = M.Net(a.net)
    if a.init:
        M.load(net, a.net, a.init)
    net = net.to(memory_format=torch.channels_last)
    first = 0
    if a.top:
        # Only the last convolutions and the dense layers learn; the first ones keep the init
        # files' values, so their activation is worked out once for every picture.
        if not a.init:
            raise SystemExit("train: --top goes with --init")
        first = len(net.convs) - a.top
        for conv in net.convs[:first]:
            conv.requires_grad_(False)
        x = lower_all(a, first, x)
        valid = {k: (lower_all(a, first, vx), vy) for k, (vx, vy) in valid.items()}
    opt = torch.optim.AdamW([q for q in net.parameters() if q.requires_grad], lr=1e-3, weight_decay=1e-3)
    per_epoch = sum(a.mix) if a.mix else len(y)
    steps = a.epochs * ((per_epoch + a.batch - 1) // a.batch)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=a.lr, total_steps=steps, pct_start=0.15)
    gen = torch.Generator().manual_seed(SEED[a.net] + 1000 * (a.seed - 26))
    # No label smoothing: the judges accept a letter whose probability passes 1e-4, so the
    # networks must give the classes they rule out next to nothing.
    loss_fn = torch.nn.CrossEntropyLoss()
    t0 = time.time()
    # A later stage of the same network (a fine-tune from an earlier fit's files) keeps its
    # state and report apart from that fit's.
    tag = a.net + ("-" + a.stage if a.stage else "")
    resume = os.path.join(a.work, tag + "-resume.pt")
    start, acc = (resume_fit(torch, resume, fit_settings(a), net, opt, sched, gen) if a.resume
                  else (0, {}))
    t0 -= acc.pop("seconds", 0)
    classes = {}
    for epoch in range(start, a.epochs):
        net.train()
        order = mixed_order(torch, gen, sizes, a.mix) if a.mix else torch.randperm(len(y), generator=gen).numpy()
        total, right = 0.0, 0
        for i in range(0, len(order), a.batch):
            idx = np.sort(order[i:i + a.batch])
            xb = torch.from_numpy(x[idx]) if first else M.network_input(x[idx])
            yb = torch.from_numpy(y[idx])
            out, loss = fitting.step(net, loss_fn, opt, sched, xb, yb, first)
            total += loss * len(idx)
            right += int((out.argmax(1) == yb).sum())
            if a.progress and (i // a.batch + 1) % a.progress == 0:
                print("fit: %s epoch %d, %d of %d pictures (%.0f s)" % (a.net, epoch + 1, i + len(idx), len(order),
                                                                       time.time() - t0), flush=True)
        guesses = {k: torch_probs(torch, M, net, vx, first).argmax(1) for k, (vx, _) in valid.items()}
        acc = {k: float((guesses[k] == valid[k][1]).mean()) for k in guesses}
        print("fit: %s epoch %d loss %.4f train %.4f validation %s (%.0f s)" %
              (a.net, epoch + 1, total / len(order), right / len(order),
               " ".join("%s %.4f" % kv for kv in sorted(acc.items())), time.time() - t0), flush=True)
        # A class can sink while the whole set hardly moves (a flagged 1 read as 7), so every
        # epoch also shows each set's weakest classes and commonest confusions.
        classes = {k: class_report(a.net, valid[k][1], guesses[k]) for k in sorted(guesses)}
        for k, r in classes.items():
            weakest = sorted(r["per_class"].items(), key=lambda kv: kv[1])[:3]
            print("fit: %s epoch %d %s weakest %s; confusions %s" %
                  (a.net, epoch + 1, k, " ".join("%s %.3f" % kv for kv in weakest), r["confusions"] or "none"),
                  flush=True)
        # Kept after every epoch, so a long run can be looked at before it ends.
        torch.save(net.state_dict(), os.path.join(a.work, tag + "-last-epoch.pt"))
        if a.resume:
            keep_fit(torch, resume, fit_settings(a), epoch + 1, net, opt, sched, gen,
                     dict(acc, seconds=time.time() - t0))
    torch.save(net.state_dict(), os.path.join(a.work, a.net + ".pt"))
    names = M.export(net, a.net, os.path.join(a.work, "nnPara"))
    with open(os.path.join(a.work, tag + "-fit.json"), "w") as f:
        json.dump({"seconds": time.time() - t0, "epochs": a.epochs, "samples": int(len(y)),
                   "validation": acc, "validation_classes": classes}, f)
    print("fit: %s exported %d files in %.0f s" % (a.net, len(names), time.time() - t0), flush=True)


class Stack:
    """The rows of several arrays as one, without copying them together."""

    def __init__(self, parts):
        self.parts = parts
        self.ends = np.cumsum([len(p) for p in parts])

    def __len__(self):
        return int(self.ends[-1]) if len(self.parts) else 0

    def __getitem__(self, idx):
        if len(self.parts) == 1:
            return self.parts[0][idx]
        if isinstance(idx, slice):
            idx = np.arange(len(self))[idx]
        idx = np.asarray(idx)
        part = np.searchsorted(self.ends, idx, side="right")
        starts = np.concatenate([[0], self.ends[:-1]])
        out = np.empty((len(idx),) + self.parts[0].shape[1:], self.parts[0].dtype)
        for k in np.unique(part):
            at = part == k
            out[at] = self.parts[k][idx[at] - starts[k]]
        return out


def mixed_order(torch, gen, sizes, counts):
    """One epoch's pictures: a fresh random choice of counts[k] pictures of source k (the sources'
    pictures one after the other, sizes[k] of each; a count above the size repeats pictures),
    all shuffled together."""
    picks, first = [], 0
    for size, count in zip(sizes, counts):
        whole, rest = divmod(count, size)
        picks += [torch.randperm(size, generator=gen).numpy() + first for _ in range(whole)]
        picks.append(torch.randperm(size, generator=gen).numpy()[:rest] + first)
        first += size
    order = np.concatenate(picks)
    return order[torch.randperm(len(order), generator=gen).numpy()]


def fit_settings(a):
    """What a resumed fit must share with the one it goes on from."""
    return {k: getattr(a, k) for k in ("net", "epochs", "batch", "lr", "seed", "mix", "init", "top", "real",
                                       "real_count", "pen", "font_step", "hold_face", "flagged")}


def keep_fit(torch, path, settings, epochs_done, net, opt, sched, gen, acc):
    """The fit's whole state after an epoch, replaced in one step, so that a stopped fit goes on
    from its last whole epoch exactly as it would have run."""
    state = {"settings": settings, "epochs_done": epochs_done, "net": net.state_dict(), "opt": opt.state_dict(),
             "sched": sched.state_dict(), "gen": gen.get_state(), "rng": torch.get_rng_state(), "acc": acc}
    torch.save(state, path + ".part")
    os.replace(path + ".part", path)


def resume_fit(torch, path, settings, net, opt, sched, gen):
    """The first epoch still to run and the last validation figures; 0 and none without a kept
    state. A state kept under other settings is refused rather than mixed into this fit."""
    if not os.path.exists(path):
        return 0, {}
    state = torch.load(path)
    if state["settings"] != settings:
        raise SystemExit("train: %s was kept under other settings: %s" % (path, state["settings"]))
    net.load_state_dict(state["net"])
    opt.load_state_dict(state["opt"])
    sched.load_state_dict(state["sched"])
    gen.set_state(state["gen"])
    torch.set_rng_state(state["rng"])
    print("fit: %s goes on after epoch %d" % (settings["net"], state["epochs_done"]), flush=True)
    return state["epochs_done"], dict(state["acc"])


def torch_probs(torch, M, net, x, first=0):
    """Probabilities of the prepared pictures x, or with first of their activations after the
    first `first` convolutions."""
    net.eval()
    out = []
    with torch.no_grad():
        for i in range(0, len(x), 32):
            xb = torch.from_numpy(x[i:i + 32]) if first else M.network_input(x[i:i + 32])
            out.append(torch.softmax(net(xb, first), 1).numpy())
    return np.concatenate(out)


def class_report(net, y, guess):
    """Accuracy per class of a labelled set and its commonest confusions, in class texts."""
    text = fonts.DIGITS if net == "digit" else fonts.SMALL
    per = {text[c]: float((guess[y == c] == c).mean()) for c in range(len(text)) if (y == c).any()}
    return {"per_class": per, "confusions": confusions([(text[t], text[g]) for t, g in zip(y, guess)])}


_lower_net = None


def _lower_start(net, init, upto):
    global _lower_net
    import torch
    import model as M

    torch.set_num_threads(1)
    _lower_net = (M.Net(net), upto)
    M.load(_lower_net[0], net, init)
    _lower_net[0].eval()


def _lower_chunk(x):
    import torch
    import model as M

    with torch.no_grad():
        return np.concatenate([_lower_net[0].lower(M.network_input(x[i:i + 32]), _lower_net[1]).numpy()
                               for i in range(0, len(x), 32)])


def lower_all(a, upto, x):
    """The activations of the init files' first `upto` convolutions on the prepared pictures x,
    worked out by a.workers processes of one thread each (the same numbers for any count)."""
    from multiprocessing import Pool

    t0 = time.time()
    with Pool(a.workers, _lower_start, (a.net, a.init, upto)) as pool:
        parts = pool.map(_lower_chunk, [x[i:i + 256] for i in range(0, len(x), 256)])
    print("fit: activations of %d pictures in %.0f s" % (len(x), time.time() - t0), flush=True)
    return np.ascontiguousarray(np.concatenate(parts))


# Factors a network's last layer may be scaled by; per network, the share of wrong classes the
# check may pass on each validation set, and the share of right ones it must still pass there.
SHARPEN = [1 + 0.25 * k for k in range(33)]
SHARPEN_WRONG = {"digit": 0.015, "letter": 0.05}
SHARPEN_RIGHT = {"digit": 0.99, "letter": 0.98}
# Validation sets of the sharpening, each of one or more files: the real digits; the pen-path
# letters, drawn both as validation and as training draws them, and the training faces' letters.
SHARPEN_VALID = {"digit": {"real": ["digit-real-valid.npz"]},
                 "letter": {"pen": ["letter-valid.npz", "letter-valid-wide.npz"], "fonts": ["letter-valid-fonts.npz"]}}


def sharpen_factor(logits, net):
    """The factor for the last layer, and the figures of every factor tried: the smallest factor
    of SHARPEN that keeps the check's passes of wrong classes at most SHARPEN_WRONG on every set
    of logits ({set: (logits, classes)}), unless the check would then pass fewer than
    SHARPEN_RIGHT of the right ones on some set: then the largest factor before that."""
    tried = []
    for factor in SHARPEN:
        figures = {}
        for name, (z, y) in logits.items():
            z = z * factor
            p = np.exp(z - z.max(1, keepdims=True))
            p /= p.sum(1, keepdims=True)
            figures[name] = check_figures(p, y, CHECK_BOUND[net])
        if tried and min(f["check_right"] for f in figures.values()) < SHARPEN_RIGHT[net]:
            break
        tried.append(dict(figures, factor=factor))
        if max(f["check_wrong"] for f in figures.values()) <= SHARPEN_WRONG[net]:
            break
    return tried[-1]["factor"], tried


def cmd_sharpen(a):
    """Scales the network's last layer so that its check (the best class, or any class whose
    probability passes CHECK_BOUND) passes few wrong classes on the validation sets, by the factor
    of sharpen_factor. The best class of every picture stays the same; only the probabilities
    sharpen."""
    torch = _torch(a.threads)
    import model as M

    net = M.Net(a.net)
    net.load_state_dict(torch.load(os.path.join(a.work, a.net + ".pt")))
    net.eval()
    logits = {}
    for name, files in SHARPEN_VALID[a.net].items():
        sets = [np.load(os.path.join(a.work, f)) for f in files]
        vx, vy = (np.concatenate([d[k] for d in sets]) for k in ("x", "y"))
        with torch.no_grad():
            z = np.concatenate([net(M.network_input(vx[i:i + 32])).numpy().astype(np.float64)
                                for i in range(0, len(vy), 32)])
        logits[name] = (z, vy)
    factor, tried = sharpen_factor(logits, a.net)
    with torch.no_grad():
        net.fc2.weight.mul_(factor)
        net.fc2.bias.mul_(factor)
    torch.save(net.state_dict(), os.path.join(a.work, a.net + ".pt"))
    M.export(net, a.net, os.path.join(a.work, "nnPara"))
    with open(os.path.join(a.work, a.net + "-sharpen.json"), "w") as f:
        json.dump(tried, f, indent=1)
    print("sharpen: %s factor %g, validation %s" % (a.net, factor, json.dumps(tried[-1])), flush=True)


# Bits a number of the packed digit and letter files (qpack.py).
PACK_BITS = 16


def cmd_pack(a):
    """The exported digit and letter files of the work folder in the compact form (qpack.py) into
    out; the other networks' files and sums stay."""
    import model as M

    src = os.path.join(a.work, "nnPara")
    tensors = {}
    for net in ("digit", "letter"):
        for stem in M.FILES[net].values():
            path = os.path.join(src, stem + ".csv")
            if os.path.exists(path):
                with open(path) as f:
                    tensors[stem + ".csv"] = np.array(f.read().split(","), np.float32)
    qpack.pack(tensors, a.out, PACK_BITS)
    print("pack: %d files into %s" % (len(tensors), a.out))


def recog(nnkit, net, folder, cwd, probs=False):
    """{file name: (best class text, [probabilities])} through `nnkit recog --clean`."""
    cmd = [nnkit, "recog", "--net", net, "--clean", "--batch", folder] + (["--probs"] if probs else [])
    out = subprocess.run(cmd, cwd=cwd, check=True, capture_output=True, text=True).stdout
    r = {}
    for line in out.splitlines():
        f = line.split()
        r[f[0]] = (f[1], [float(v) for v in f[3:]])
    return r


def confusions(pairs):
    c = {}
    for truth, got in pairs:
        if truth != got:
            c[(truth, got)] = c.get((truth, got), 0) + 1
    return ", ".join("%s->%s %d" % (t, g, n) for (t, g), n in sorted(c.items(), key=lambda kv: -kv[1])[:12])


# Pen-path letters turned 20-45 degrees either way, per letter, drawn as validation draws them
# under a seed of their own: they measure how the letter network reads a turned hand.
TURNED_PER_CHAR = 40
TURNED_SEED = 9612


def write_turned(folder):
    """The turned letters as files named <number>-<letter>.pgm."""
    tmp = folder + ".part"
    os.makedirs(tmp, exist_ok=True)
    k = 0
    for ch in fonts.SMALL:
        for _ in range(TURNED_PER_CHAR):
            rng = np.random.default_rng([TURNED_SEED, k])
            turn = float(rng.choice([-1, 1]) * rng.uniform(20, 45))
            pic = None
            while pic is None:
                pic = samples.draw_pen(ch, rng, turn=turn)
            samples.write_pgm(os.path.join(tmp, "%05d-%s.pgm" % (k, ch)), pic)
            k += 1
    os.rename(tmp, folder)


def install(a, folder):
    """The packed files of a.out (default the tree's) installed into a fresh folder; returns it."""
    shutil.rmtree(folder, ignore_errors=True)
    cmd = [a.nnkit, "install", "--dir", folder]
    subprocess.run(cmd + (["--from", a.out] if a.out else []), check=True)
    return folder


def set_figures(net, truth, probs):
    """Accuracy, count, confusions and the check's figures of a labelled set (class texts, and
    probabilities in class order)."""
    text = fonts.DIGITS if net == "digit" else fonts.SMALL
    y = np.array([text.index(t) for t in truth])
    p = np.array(probs)
    r = {"accuracy": float((p.argmax(1) == y).mean()), "count": len(y),
         "confusions": confusions([(t, text[g]) for t, g in zip(truth, p.argmax(1))])}
    r.update(check_figures(p, y, CHECK_BOUND[net]))
    return r


def cmd_evaluate(a):
    """Accuracy and check figures of the packed files, installed by `nnkit install`, through the
    C++ chain on the held-out fonts, the natural glyphs and (letters) the turned letters, and their
    agreement with the trained network. Measures only: nothing here feeds a fit or a setting."""
    torch = _torch(a.threads)
    import model as M

    params = install(a, os.path.join(a.work, a.net + "-evaluate-params"))
    report = {}
    # Held-out fonts.
    held = os.path.join(a.work, a.net + "-held")
    res = recog(a.nnkit, a.net, held, params, probs=True)
    names, hx, hy = held_set(a.work, a.net)
    fig = set_figures(a.net, [n[6].lower() for n in names], [res[n][1] for n in names])
    report["held_out"] = fig.pop("accuracy")
    report["held_out_count"] = fig.pop("count")
    report["held_out_confusions"] = fig.pop("confusions")
    report["held_out_check"] = fig
    pairs = [(n[6].lower(), res[n][0]) for n in names]
    if a.net == "letter":
        small = [(t, g) for n, (t, g) in zip(names, pairs) if n[6].islower()]
        report["held_out_small"] = sum(t == g for t, g in small) / len(small)
        caps = [(t, g) for n, (t, g) in zip(names, pairs) if n[6].isupper()]
        report["held_out_capitals"] = sum(t == g for t, g in caps) / len(caps)
    # Per face, in the order write_held drew them.
    per_face = PER_FACE[a.net][1]
    faces, k = {}, 0
    for path, chars in fonts.faces(fonts.HELD_OUT, a.net):
        n = len(chars) * per_face
        faces[os.path.basename(path)] = sum(t == g for t, g in pairs[k:k + n]) / n
        k += n
    report["held_out_faces"] = faces
    # Natural pen-path glyphs.
    nat = os.path.join(a.work, "natural")
    if not os.path.isdir(nat):
        subprocess.run([a.nnkit, "glyphs", "--natural", "--seed", "26", "--count", str(a.natural_count),
                        "--out", nat], check=True)
    res_n = recog(a.nnkit, a.net, os.path.join(nat, a.net), params, probs=True)
    fig = set_figures(a.net, [n.split("-")[0] for n in sorted(res_n)], [res_n[n][1] for n in sorted(res_n)])
    report["natural"] = fig.pop("accuracy")
    report["natural_count"] = fig.pop("count")
    report["natural_confusions"] = fig.pop("confusions")
    report["natural_check"] = fig
    if a.net == "letter":
        turned = os.path.join(a.work, "letter-turned")
        if not os.path.isdir(turned):
            write_turned(turned)
        res_t = recog(a.nnkit, a.net, turned, params, probs=True)
        report["turned"] = set_figures(a.net, [n[6] for n in sorted(res_t)], [res_t[n][1] for n in sorted(res_t)])
    # Agreement of the trained network and the installed files on the first 1,000 held-out pictures.
    net = M.Net(a.net)
    net.load_state_dict(torch.load(os.path.join(a.work, a.net + ".pt")))
    net = net.to(memory_format=torch.channels_last)
    n = min(1000, len(names))
    tp = torch_probs(torch, M, net, hx[:n])
    cp = np.array([res[names[i]][1] for i in range(n)])
    report["agree_count"] = n
    report["agree_same_class"] = int((tp.argmax(1) == cp.argmax(1)).sum())
    report["agree_max_prob_diff"] = float(np.abs(tp - cp).max())
    with open(os.path.join(a.work, a.net + "-evaluate.json"), "w") as f:
        json.dump(report, f, indent=1)
    print(json.dumps(report, indent=1))


def cmd_measure(a):
    """The digit files on the real test digits, through the judges' cut and the digit check's
    cleaning: accuracy per class, the top confusions and how often the check passes the right
    digit and a wrong one. Measures only: nothing here feeds a fit or a choice of settings."""
    params = install(a, os.path.join(a.work, "measure-params"))
    tx, ty = mnist.load(mnist.fetch(a.work), "t10k")
    cut = os.path.join(a.work, "mnist-test-cut")
    if not os.path.isdir(cut):
        mnist.cut_all(a.nnkit, tx, cut + ".part", None, a.workers)
        os.rename(cut + ".part", cut)
    res = recog(a.nnkit, "digit", cut, params, probs=True)
    names = sorted(res)
    if len(names) != len(ty):
        raise SystemExit("train: %d cut pictures for %d test digits" % (len(names), len(ty)))
    p = np.array([res[n][1] for n in names])
    best = p.argmax(1)
    report = check_figures(p, ty)
    report["count"] = len(ty)
    report["accuracy"] = float((best == ty).mean())
    report.update(class_report("digit", ty, best))
    report["sure_errors"] = int(((best != ty) & (p.max(1) > 0.9)).sum())
    # The check itself, picture by picture, on the first ones: it must agree with the figures
    # derived from the probabilities.
    n = min(a.check_count, len(ty))
    agree = 0
    for i in range(n):
        for d in (int(ty[i]), (int(ty[i]) + 1 + i % 9) % 10):
            out = subprocess.run([a.nnkit, "check", "--kind", "digit", "--expect", str(d),
                                  os.path.join(cut, names[i])], cwd=params, check=True, capture_output=True,
                                 text=True).stdout.split()
            agree += (out[-1] == "true") == check_passes(p[i], d)
    report["check_agree"] = "%d of %d" % (agree, 2 * n)
    with open(os.path.join(a.work, "digit-real-test.json"), "w") as f:
        json.dump(report, f, indent=1)
    print(json.dumps(report, indent=1))


# The digit check passes the best digit or any whose probability passes 0.001; the letter check
# the same with 0.0001.
CHECK_BOUND = {"digit": 0.001, "letter": 0.0001}


def check_passes(prob, d, bound=CHECK_BOUND["digit"]):
    """The check's verdict on a picture with these probabilities for the expected class d."""
    return int(prob.argmax()) == d or prob[d] > bound


def check_figures(p, y, bound=CHECK_BOUND["digit"]):
    """How often the check passes the right class, a wrong one (over every wrong class of every
    picture) and any wrong class of a picture."""
    p, y = np.asarray(p), np.asarray(y)
    rows = np.arange(len(y))
    best = p.argmax(1)
    passes = (p > bound) | (np.arange(p.shape[1]) == best[:, None])
    right = passes[rows, y]
    wrong = passes.copy()
    wrong[rows, y] = False
    n = p.shape[1] - 1
    return {"check_right": float(right.mean()), "check_wrong": float(wrong.sum() / (len(y) * n)),
            "check_any_wrong": float(wrong.any(1).mean())}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("step", choices=["samples", "fit", "sharpen", "pack", "evaluate", "measure"])
    p.add_argument("--net", choices=["digit", "letter"])
    p.add_argument("--nnkit")
    p.add_argument("--work", required=True)
    p.add_argument("--out")
    p.add_argument("--epochs", type=int, default=6)
    p.add_argument("--batch", type=int, default=32)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--natural-count", type=int, default=40)
    p.add_argument("--check-count", type=int, default=100,
                   help="measure: pictures whose check verdicts are also taken from the check itself")
    p.add_argument("--hold-face", help="fit: a shorter trial validating on these training faces")
    p.add_argument("--font-step", type=int, default=1, help="fit: every n-th font picture only")
    p.add_argument("--pen", type=int, help="fit: pen pictures per character (at most the samples' count; 0: none)")
    p.add_argument("--init", help="fit: start from the parameter files of this folder (an earlier fit's export)")
    p.add_argument("--real", action="store_true", help="samples: also make the real digit pictures; fit: add them")
    p.add_argument("--real-count", type=int, help="fit: only this many real pictures, a fixed subset")
    p.add_argument("--flagged", action="store_true",
                   help="fit: with --real, the flagged real 1s join the real pictures and validate on their own")
    p.add_argument("--stage", help="fit: a later stage's name; its state and report are kept as <net>-<stage>-*")
    p.add_argument("--top", type=int, help="fit: with --init, only the last TOP convolutions and the dense layers learn")
    p.add_argument("--lr", type=float, default=2e-3, help="fit: the one-cycle schedule's largest rate")
    p.add_argument("--mix", type=lambda v: [int(n) for n in v.split(",")],
                   help="fit: pictures per epoch from each source (font,pen[,real]), a fresh choice every epoch")
    p.add_argument("--progress", type=int, default=0, help="fit: a line after every PROGRESS batches")
    p.add_argument("--resume", action="store_true",
                   help="fit: keep the state after every epoch and go on from a kept one")
    p.add_argument("--seed", type=int, default=26,
                   help="fit: seed of the first weights, dropout and order (26 makes the committed files; "
                        "others only measure the spread between runs)")
    a = p.parse_args()
    if a.batch > 32:
        p.error("--batch is at most 32")
    # measure runs nnkit inside a folder of its own: a relative work folder would point elsewhere there.
    a.work = os.path.abspath(a.work)
    {"samples": cmd_samples, "fit": cmd_fit, "sharpen": cmd_sharpen, "pack": cmd_pack, "evaluate": cmd_evaluate,
     "measure": cmd_measure}[a.step](a)


if __name__ == "__main__":
    main()
