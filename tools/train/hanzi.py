#!/usr/bin/python3
"""Trains the Hanzi network (3,755 classes) on face and pen-path pictures, packs its parameter
files for the source tree and measures them.

    tools/train/run-hanzi BUILD WORK    (every step, resumable; see tools/README.md)
    hanzi.py samples --nnkit BUILD/bin/nnkit --work DIR [--shards N] [--fixed]
    hanzi.py fit     --work DIR --epochs N [--threads 3]
    hanzi.py pack    --work DIR --out data/nnpara [--bits 16]
    hanzi.py measure --nnkit BUILD/bin/nnkit --work DIR [--from data/nnpara]

The training pictures come in shards of SHARD_FONT + SHARD_PEN pictures of every class, each read
in PARTS epochs (part k: every PARTS-th picture from the k-th); epoch e reads part e % PARTS of
shard (e // PARTS) % SHARDS, so a run can start once the first shard is there while the others
are still being made. Every epoch leaves a checkpoint, and fit goes on from the last one.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fitting  # noqa: E402
import hanzi_draw as H  # noqa: E402
import samples  # noqa: E402

CLASSES = 3755
# Per class and shard: pictures from the training faces (faces drawn at random among those that
# have the character) and pen-path pictures.
SHARD_FONT = 10
SHARD_PEN = 10
SHARDS = 8
PARTS = 4
# Seeds. The pen-path hands of training, validation and the held-out measure never meet: each
# picture's generator is seeded with [seed, shard or 0, index].
TRAIN_SEED = 5901
VALID_SEED = 5902
HELD_SEED = 5903
# Validation: per class one picture of a training face and one pen-path picture under
# VALID_SEED; the held-out faces and pen-path seeds only measure.
HELD_PEN = 2
BATCH = 128
LR = 1.5e-3
WD = 1e-4
DROPOUT = 0.1


def _pack_bits(prepared):
    """The prepared pictures hold 0 and 255 only (the recogniser binarises them): 1 bit each."""
    if np.any((prepared != 0) & (prepared != 255)):
        raise SystemExit("hanzi: a prepared picture holds a value other than 0 and 255")
    return np.packbits(prepared.reshape(len(prepared), -1) > 127, axis=1)


def network_input(torch, packed):
    """Packed prepared pictures as the network reads them: v / 255 - 0.3."""
    bits = np.unpackbits(packed, axis=1).reshape(len(packed), 1, 128, 128)
    x = torch.from_numpy(bits).float() - 0.3
    return x.contiguous(memory_format=torch.channels_last)


_job = {}


def _start(nnkit, work, chars):
    _job.update(nnkit=nnkit, chars=chars, medians=H.fetch_strokes(work))


def _draw(item):
    """item: ("font", path, number, class, seed list) or ("pen", class, seed list)."""
    rng = np.random.default_rng(item[-1])
    ch = _job["chars"][item[-2]]
    # A draw can come out empty (nothing left in the cell); the next draw of the same generator
    # takes its place.
    for _ in range(20):
        pic = H.draw_font(item[1], item[2], ch, rng) if item[0] == "font" else H.draw_pen(_job["medians"][ch], rng)
        if pic is not None:
            return pic
    raise SystemExit("hanzi: no picture of %s from %s" % (ch, item[:3]))


def _chunk(job):
    """Draws one chunk of pictures and prepares them as the Hanzi check does; keeps the pictures
    as files under keep when given."""
    items, keep = job
    tmp = tempfile.mkdtemp(prefix="hanzi-chunk-")
    try:
        for k, item in enumerate(items):
            samples.write_pgm(os.path.join(tmp, "%06d.pgm" % k), _draw(item))
        out = os.path.join(tmp, "prepared.bin")
        subprocess.run([_job["nnkit"], "prep", "--net", "hanzi", "--clean", "--batch", tmp, "--out", out], check=True)
        data = np.fromfile(out, np.uint8)
        if data.size != len(items) * 128 * 128:
            raise SystemExit("hanzi: nnkit prep gave %d bytes for %d pictures" % (data.size, len(items)))
        if keep:
            for k, (name, _) in enumerate(keep):
                shutil.move(os.path.join(tmp, "%06d.pgm" % k), name)
        return _pack_bits(data.reshape(len(items), 128, 128))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def _make(pool, items, keep_dir=None, chunk=400):
    keep = None
    if keep_dir:
        os.makedirs(keep_dir, exist_ok=True)
        keep = [(os.path.join(keep_dir, "%06d-%04d.pgm" % (k, it[-2])), it) for k, it in enumerate(items)]
    jobs = [(items[i:i + chunk], keep[i:i + chunk] if keep else None) for i in range(0, len(items), chunk)]
    return np.concatenate(pool.map(_chunk, jobs))


def _save(path, **arrays):
    tmp = path + ".part.npz"
    np.savez(tmp, **arrays)
    os.rename(tmp, path)


def shard_items(train_faces, shard):
    rng = np.random.default_rng([TRAIN_SEED, shard])
    by_class = [[] for _ in range(CLASSES)]
    for path, number, classes in train_faces:
        for c in classes:
            by_class[c].append((path, number))
    items = []
    for c in range(CLASSES):
        for _ in range(SHARD_FONT):
            path, number = by_class[c][int(rng.integers(0, len(by_class[c])))]
            items.append(("font", path, number, c, [TRAIN_SEED, shard, len(items)]))
        for _ in range(SHARD_PEN):
            items.append(("pen", c, [TRAIN_SEED + 100, shard, len(items)]))
    return items


def _shard(a, pool, train_faces, shard, t0):
    path = os.path.join(a.work, "hanzi-shard-%02d.npz" % shard)
    if os.path.exists(path):
        return
    items = shard_items(train_faces, shard)
    _save(path, x=_make(pool, items), y=np.array([it[-2] for it in items], np.int16))
    print("samples: shard %d, %d pictures (%.0f s)" % (shard, len(items), time.time() - t0), flush=True)


def cmd_samples(a):
    os.makedirs(a.work, exist_ok=True)
    chars = H.table(a.nnkit)
    H.fetch_strokes(a.work)
    train_faces = H.faces(H.TRAINING, chars)
    missing = [chars[c] for c in range(CLASSES) if not any(c in f[2] for f in train_faces)]
    if missing:
        raise SystemExit("hanzi: no training face draws %s" % "".join(missing))
    with Pool(a.workers, _start, (a.nnkit, a.work, chars)) as pool:
        t0 = time.time()
        path = os.path.join(a.work, "hanzi-valid.npz")
        if not os.path.exists(path):
            rng = np.random.default_rng(VALID_SEED)
            items = []
            for c in range(CLASSES):
                f = [x for x in train_faces if c in x[2]]
                path_, number, _ = f[int(rng.integers(0, len(f)))]
                items.append(("font", path_, number, c, [VALID_SEED, 0, len(items)]))
                items.append(("pen", c, [VALID_SEED + 100, 0, len(items)]))
            x = _make(pool, items)
            _save(path, x=x, y=np.array([it[-2] for it in items], np.int16),
                  pen=np.array([it[0] == "pen" for it in items]))
            print("samples: %d validation pictures (%.0f s)" % (len(items), time.time() - t0), flush=True)
        # The first shard before the held-out pictures: a run can start on it.
        _shard(a, pool, train_faces, 0, t0)
        held = os.path.join(a.work, "hanzi-held")
        if not os.path.isdir(held):
            items = []
            for k, (path_, number, classes) in enumerate(H.faces(H.HELD_OUT, chars)):
                items += [("font", path_, number, c, [HELD_SEED, k, c]) for c in classes]
            items += [("pen", c, [HELD_SEED + 100, r, c]) for r in range(HELD_PEN) for c in range(CLASSES)]
            kinds = np.array([0 if it[0] == "pen" else 1 + it[-1][1] for it in items], np.int8)
            x = _make(pool, items, held + ".part")
            _save(os.path.join(held + ".part", "prepared.npz"), x=x, y=np.array([it[-2] for it in items], np.int16),
                  kind=kinds)
            os.rename(held + ".part", held)
            print("samples: %d held-out pictures (%.0f s)" % (len(items), time.time() - t0), flush=True)
        for shard in range(1, a.shards if not a.fixed else 1):
            _shard(a, pool, train_faces, shard, t0)


def _torch(threads):
    import torch

    torch.set_num_threads(threads)
    return torch


def _schedule(step, total, warm):
    """Learning-rate factor: a linear warm-up, then a cosine down to 2 %."""
    import math

    if step < warm:
        return 0.1 + 0.9 * step / warm
    t = min(1.0, (step - warm) / max(1, total - warm))
    return 0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * t))


def _wait_for(path, log_every=300):
    t0 = time.time()
    while not os.path.exists(path):
        if time.time() - t0 > log_every:
            print("fit: waiting for %s" % path, flush=True)
            t0 = time.time()
        time.sleep(10)


def probs(torch, net, packed, logits=False):
    net.eval()
    out = []
    with torch.no_grad():
        for i in range(0, len(packed), 256):
            z = net(network_input(torch, packed[i:i + 256]))
            out.append((z if logits else torch.softmax(z, 1)).numpy())
    return np.concatenate(out)


def new_net(torch):
    """The network with the starting values of a fit: He-normal weights for the layers before a
    ReLU and small ones for the last, zero biases. (With torch's own starting values the
    3,755-way output stays flat for the first epochs: no layer normalises the activations.)"""
    import model as M

    net = M.Net("hanzi")
    net.drop.p = DROPOUT
    for m in list(net.convs) + [net.fc1]:
        torch.nn.init.kaiming_normal_(m.weight, nonlinearity="relu")
        torch.nn.init.zeros_(m.bias)
    torch.nn.init.normal_(net.fc2.weight, std=0.01)
    torch.nn.init.zeros_(net.fc2.bias)
    return net.to(memory_format=torch.channels_last)


def cmd_fit(a):
    import fcntl

    # One fit per work folder: a second one would train the same checkpoint over.
    lock = open(os.path.join(a.work, "hanzi-fit.lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        raise SystemExit("hanzi: another fit is training in %s" % a.work)
    torch = _torch(a.threads)
    torch.manual_seed(TRAIN_SEED)
    net = new_net(torch)
    opt = torch.optim.AdamW(net.parameters(), lr=LR, weight_decay=WD)
    per_epoch = (CLASSES * (SHARD_FONT + SHARD_PEN) // PARTS + BATCH - 1) // BATCH
    total = a.epochs * per_epoch
    sched = torch.optim.lr_scheduler.LambdaLR(opt, lambda s: _schedule(s, total, per_epoch))
    ckpt = os.path.join(a.work, "hanzi-ckpt.pt")
    state = {"epoch": 0, "history": [], "seconds": 0.0}
    if os.path.exists(ckpt):
        c = torch.load(ckpt)
        if c["epochs"] != a.epochs:
            raise SystemExit("hanzi: the checkpoint belongs to a run of %d epochs" % c["epochs"])
        net.load_state_dict(c["model"])
        opt.load_state_dict(c["opt"])
        sched.load_state_dict(c["sched"])
        state = c["state"]
        print("fit: going on after epoch %d" % state["epoch"], flush=True)
    _wait_for(os.path.join(a.work, "hanzi-valid.npz"))
    v = np.load(os.path.join(a.work, "hanzi-valid.npz"))
    # Each epoch validates on the pictures of every second class, which keeps it short.
    keep = v["y"] % 2 == 0
    vx, vy, vpen = v["x"][keep], v["y"][keep].astype(np.int64), v["pen"][keep]
    loss_fn = torch.nn.CrossEntropyLoss()
    for epoch in range(state["epoch"], a.epochs):
        t0 = time.time()
        path = os.path.join(a.work, "hanzi-shard-%02d.npz" % ((epoch // PARTS) % SHARDS))
        _wait_for(path)
        d = np.load(path)
        part = epoch % PARTS
        x, y = d["x"][part::PARTS], d["y"][part::PARTS].astype(np.int64)
        # The batch order and the dropout of an epoch depend on the epoch alone, so a resumed
        # run goes on as an unbroken one would.
        gen = torch.Generator().manual_seed(TRAIN_SEED * 1000 + epoch)
        torch.manual_seed(TRAIN_SEED * 1000 + epoch)
        order = torch.randperm(len(y), generator=gen).numpy()
        net.train()
        loss_sum, right = 0.0, 0
        for i in range(0, len(order), BATCH):
            idx = np.sort(order[i:i + BATCH])
            xb = network_input(torch, x[idx])
            yb = torch.from_numpy(y[idx])
            out, loss = fitting.step(net, loss_fn, opt, sched, xb, yb)
            loss_sum += loss * len(idx)
            right += int((out.argmax(1) == yb).sum())
        p = probs(torch, net, vx).argmax(1)
        pen = vpen
        rec = {"epoch": epoch + 1, "loss": loss_sum / len(y), "train": right / len(y),
               "valid_face": float((p[~pen] == vy[~pen]).mean()), "valid_pen": float((p[pen] == vy[pen]).mean()),
               "seconds": time.time() - t0}
        state["history"].append(rec)
        state["epoch"] = epoch + 1
        state["seconds"] += rec["seconds"]
        tmp = ckpt + ".part"
        torch.save({"epochs": a.epochs, "model": net.state_dict(), "opt": opt.state_dict(),
                    "sched": sched.state_dict(), "state": state}, tmp)
        os.replace(tmp, ckpt)
        print("fit: epoch %d/%d loss %.4f train %.4f validation face %.4f pen %.4f (%.0f s, %.0f s in all)" %
              (epoch + 1, a.epochs, rec["loss"], rec["train"], rec["valid_face"], rec["valid_pen"], rec["seconds"],
               state["seconds"]), flush=True)
    with open(os.path.join(a.work, "hanzi-fit.json"), "w") as f:
        json.dump(state, f, indent=1)


def trained(torch, work):
    """The network of the last checkpoint."""
    net = new_net(torch)
    c = torch.load(os.path.join(work, "hanzi-ckpt.pt"))
    net.load_state_dict(c["model"])
    return net, c["state"]


def cmd_pack(a):
    """The last checkpoint's tensors in the compact form (qpack.py) into out, and how often the
    packed numbers give the same class as the trained ones on the validation pictures."""
    torch = _torch(a.threads)
    import model as M
    import qpack

    net, state = trained(torch, a.work)
    names = M.FILES["hanzi"]
    held = qpack.pack({names[k] + ".csv": v for k, v in M.tensors(net).items()}, a.out, a.bits)
    packed = new_net(torch)
    M.put(packed, {k: held[names[k] + ".csv"] for k in names})
    v = np.load(os.path.join(a.work, "hanzi-valid.npz"))["x"]
    same = float((probs(torch, net, v, True).argmax(1) == probs(torch, packed, v, True).argmax(1)).mean())
    report = {"epochs": state["epoch"], "train_seconds": state["seconds"], "bits": a.bits,
              "validation_same_class": same, "last_epoch": state["history"][-1] if state["history"] else None}
    with open(os.path.join(a.work, "hanzi-pack.json"), "w") as f:
        json.dump(report, f, indent=1)
    print("pack: %s" % json.dumps(report), flush=True)


def _split_run(a, cmd_for, groups):
    """Runs one nnkit process per group (in the work folder's measure-params) side by side;
    returns their outputs' lines in group order."""
    cwd = os.path.join(a.work, "measure-params")
    procs = [subprocess.Popen(cmd_for(k, g), cwd=cwd, stdout=subprocess.PIPE, text=True)
             for k, g in enumerate(groups)]
    lines = []
    for p in procs:
        out, _ = p.communicate()
        if p.returncode != 0:
            raise SystemExit("hanzi: nnkit ended with %d" % p.returncode)
        lines += out.splitlines()
    return lines


def cmd_measure(a):
    """The installed files on the held-out faces and pen-path seeds through the C++ chain: top-1
    per face and for the pen paths, the Hanzi check on the right character and on a random wrong
    one (nnkit check itself), and the agreement with the trained model's class."""
    torch = _torch(a.threads)
    params = os.path.join(a.work, "measure-params")
    shutil.rmtree(params, ignore_errors=True)
    subprocess.run([a.nnkit, "install", "--dir", params] + (["--from", getattr(a, "from")] if getattr(a, "from")
                   else []), check=True, stdout=subprocess.DEVNULL)
    chars = H.table(a.nnkit)
    held = os.path.join(a.work, "hanzi-held")
    names = sorted(n for n in os.listdir(held) if n.endswith(".pgm"))
    d = np.load(os.path.join(held, "prepared.npz"))
    y, kind = d["y"].astype(np.int64), d["kind"]
    if len(names) != len(y) or any(int(n[7:11]) != c for n, c in zip(names, y)):
        raise SystemExit("hanzi: the held-out pictures do not match their list")
    t0 = time.time()
    # Classes through nnkit recog --clean, in a.workers parts of linked pictures.
    split = os.path.join(a.work, "measure-split")
    shutil.rmtree(split, ignore_errors=True)
    groups = [names[k::a.workers] for k in range(a.workers)]
    for k, g in enumerate(groups):
        os.makedirs(os.path.join(split, str(k)))
        for n in g:
            os.symlink(os.path.join(held, n), os.path.join(split, str(k), n))
    got = {}
    for line in _split_run(a, lambda k, g: [a.nnkit, "recog", "--net", "hanzi", "--clean", "--batch",
                                             os.path.join(split, str(k))], groups):
        f = line.split()
        got[f[0]] = f[1]
    index = {c: k for k, c in enumerate(chars)}
    cpp = np.array([index.get(got[n], -1) for n in names])
    right = cpp == y
    report = {"pictures": len(names)}
    faces = [os.path.basename(f[1]) for f in H.HELD_OUT]
    for k, face in enumerate(faces):
        report["top1_" + face] = float(right[kind == k + 1].mean())
    report["top1_faces"] = float(right[kind > 0].mean())
    report["top1_pen"] = float(right[kind == 0].mean())
    # The check, on the right character and on a wrong one drawn for each picture.
    rng = np.random.default_rng(HELD_SEED + 7)
    wrong = (y + rng.integers(1, CLASSES, len(y))) % CLASSES
    lists = []
    for k, g in enumerate(groups):
        path = os.path.join(split, "check-%d.txt" % k)
        with open(path, "w") as f:
            for i in range(k, len(names), a.workers):
                f.write("%s %s\n%s %s\n" % (chars[y[i]], os.path.join(held, names[i]), chars[wrong[i]],
                                             os.path.join(held, names[i])))
        lists.append(path)
    verdicts = {}
    for line in _split_run(a, lambda k, g: [a.nnkit, "check", "--kind", "hanzi", "--list", lists[k]], groups):
        f = line.split()
        if len(f) == 3 and f[2] in ("true", "false"):
            verdicts[(os.path.basename(f[0]), f[1])] = f[2] == "true"
    ok_right = np.array([verdicts[(n, chars[c])] for n, c in zip(names, y)])
    ok_wrong = np.array([verdicts[(n, chars[c])] for n, c in zip(names, wrong)])
    report["check_right"] = float(ok_right.mean())
    report["check_wrong"] = float(ok_wrong.mean())
    for part, sel in (("faces", kind > 0), ("pen", kind == 0)):
        report["check_right_" + part] = float(ok_right[sel].mean())
        report["check_wrong_" + part] = float(ok_wrong[sel].mean())
    # The trained model's class against the installed files' (C++ forward pass).
    net, state = trained(torch, a.work)
    tp = probs(torch, net, d["x"])
    report["agree_same_class"] = float((tp.argmax(1) == cpp).mean())
    report["epochs"] = state["epoch"]
    report["train_seconds"] = state["seconds"]
    report["measure_seconds"] = time.time() - t0
    with open(os.path.join(a.work, "hanzi-measure.json"), "w") as f:
        json.dump(report, f, indent=1)
    print(json.dumps(report, indent=1))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("samples")
    s.add_argument("--nnkit", required=True)
    s.add_argument("--work", required=True)
    s.add_argument("--shards", type=int, default=SHARDS)
    s.add_argument("--fixed", action="store_true", help="only the validation, held-out and first shard")
    s.add_argument("--workers", type=int, default=2)
    f = sub.add_parser("fit")
    f.add_argument("--work", required=True)
    f.add_argument("--epochs", type=int, required=True)
    f.add_argument("--threads", type=int, default=3)
    k = sub.add_parser("pack")
    k.add_argument("--work", required=True)
    k.add_argument("--out", required=True)
    k.add_argument("--bits", type=int, choices=(8, 16), default=16)
    k.add_argument("--threads", type=int, default=3)
    m = sub.add_parser("measure")
    m.add_argument("--nnkit", required=True)
    m.add_argument("--work", required=True)
    m.add_argument("--from", help="the packed files (default the tree's data/nnpara)")
    m.add_argument("--workers", type=int, default=3)
    m.add_argument("--threads", type=int, default=3)
    a = p.parse_args()
    {"samples": cmd_samples, "fit": cmd_fit, "pack": cmd_pack, "measure": cmd_measure}[a.cmd](a)


if __name__ == "__main__":
    main()
