#!/usr/bin/python3
"""Trains the English-word network on written words of the vocabulary, exports its twenty
parameter files and measures them through the C++ chain.

    tools/train/run-english  (sets the environment and runs every step; resumable)
    english.py samples --nnkit BUILD/bin/nnkit --work DIR [--parts 0-3]
    english.py fit     --work DIR --epochs N   (goes on from the last finished epoch)
    english.py export  --work DIR [--epoch K]   (DIR/nnPara from the checkpoint of epoch K, default the last)
    english.py measure --nnkit BUILD/bin/nnkit --work DIR [--params FOLDER]

The training pictures come in parts of PART_SIZE; epoch e learns part e mod PARTS, so an epoch
takes about 25 minutes on two threads. Every epoch ends with a checkpoint holding the model, the
optimiser, the schedule and every random state: a restarted fit goes on from there and ends with
the same numbers as an uninterrupted one.
"""
import argparse
import glob
import json
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fonts  # noqa: E402
import words as W  # noqa: E402

PARTS = 8
PART_SIZE = 20000
PART_SEED = 6001
# Share of the training pictures written by the pen-path hand; the rest by the training fonts.
PEN_SHARE = 0.6
VALID_SIZE = 2000
VALID_SEED = 6101
BATCH = 64
LR = 1e-3
WARMUP_STEPS = 300


def _torch(threads, seed=26):
    import torch

    torch.set_num_threads(threads)
    torch.manual_seed(seed)
    return torch


def training_faces():
    """The training fonts that write every small letter."""
    return [path for path, chars in fonts.faces(fonts.TRAINING, "letter") if all(c in chars for c in W.LETTERS)]


def held_faces():
    return [path for path, chars in fonts.faces(fonts.HELD_OUT, "letter") if all(c in chars for c in W.LETTERS)]


def part_items(r, vocab, faces):
    """The (source, word, index) items of training part r."""
    rng = np.random.default_rng([PART_SEED, r])
    train = vocab["train"]
    items = []
    for k in range(PART_SIZE):
        word = train[int(rng.integers(0, len(train)))]
        source = W.PEN if rng.random() < PEN_SHARE else faces[int(rng.integers(0, len(faces)))]
        items.append((source, word, k))
    return items


def _save(path, **arrays):
    tmp = path + ".part.npz"
    np.savez(tmp, **arrays)
    os.replace(tmp, path)


def _parse_parts(text):
    if "-" in text:
        a, b = text.split("-")
        return list(range(int(a), int(b) + 1))
    return [int(v) for v in text.split(",")]


def cmd_samples(a):
    os.makedirs(a.work, exist_ok=True)
    vocab = W.splits(W.vocabulary())
    faces = training_faces()
    valid_path = os.path.join(a.work, "valid.npz")
    if not os.path.exists(valid_path):
        t0 = time.time()
        rng = np.random.default_rng(VALID_SEED)
        chosen = [vocab["valid"][int(rng.integers(0, len(vocab["valid"])))] for _ in range(VALID_SIZE)]
        x = W.make(a.nnkit, [(W.PEN, w, k) for k, w in enumerate(chosen)], VALID_SEED, a.workers)
        _save(valid_path, x=x, words=np.array(chosen))
        print("samples: %d validation pictures in %.0f s" % (len(chosen), time.time() - t0), flush=True)
    for r in _parse_parts(a.parts):
        path = os.path.join(a.work, "part-%02d.npz" % r)
        if os.path.exists(path):
            continue
        t0 = time.time()
        items = part_items(r, vocab, faces)
        x = W.make(a.nnkit, items, PART_SEED + 1000 * (r + 1), a.workers)
        _save(path, x=x, words=np.array([w for _, w, _ in items]))
        print("samples: part %d, %d pictures in %.0f s" % (r, len(items), time.time() - t0), flush=True)


def targets(word_list):
    return np.stack([W.word_code(w)[0] for w in word_list]).astype(np.float32)


def _wait_for(path):
    while not os.path.exists(path):
        time.sleep(20)


def scores(torch, net, x, batch=100):
    net.eval()
    import english_model as M

    out = []
    with torch.no_grad():
        for i in range(0, len(x), batch):
            out.append(torch.sigmoid(net(M.network_input(x[i:i + batch]))).numpy().astype(np.float64))
    return np.concatenate(out)


def verdict_figures(s, word_list, seed):
    """How often the judge accepts the written word and rejects another word of the same length
    and a one-letter change of it, on scores s."""
    rng = np.random.default_rng(seed)
    by_len = {}
    for w in sorted(set(word_list)):
        by_len.setdefault(len(w), []).append(w)
    acc = same = change = 0
    for k, w in enumerate(word_list):
        acc += W.judge(w, s[k])[0]
        pool = by_len[len(w)]
        other = w
        if len(pool) > 1:
            while other == w:
                other = pool[int(rng.integers(0, len(pool)))]
            same += not W.judge(other, s[k])[0]
        else:
            same += 1
        change += not W.judge(W.one_letter_change(w, rng), s[k])[0]
    n = len(word_list)
    return {"accept": acc / n, "reject_same_length": same / n, "reject_one_letter": change / n}


def _checkpoints(work):
    return sorted(glob.glob(os.path.join(work, "checkpoints", "epoch-*.pt")))


def cmd_fit(a):
    torch = _torch(a.threads)
    import english_model as M

    net = M.EnglishNet()
    opt = torch.optim.AdamW(net.parameters(), lr=LR, weight_decay=1e-4)
    steps_per_epoch = (PART_SIZE + BATCH - 1) // BATCH
    total = a.epochs * steps_per_epoch

    def rate(step):
        # Warm-up, then a cosine down to a twentieth over the whole run.
        if step < WARMUP_STEPS:
            return (step + 1) / WARMUP_STEPS
        t = min(1.0, (step - WARMUP_STEPS) / max(1, total - WARMUP_STEPS))
        return 0.05 + 0.95 * 0.5 * (1 + np.cos(np.pi * t))

    sched = torch.optim.lr_scheduler.LambdaLR(opt, rate)
    gen = torch.Generator().manual_seed(PART_SEED)
    os.makedirs(os.path.join(a.work, "checkpoints"), exist_ok=True)
    start = 0
    done = _checkpoints(a.work)
    history = []
    if done:
        ck = torch.load(done[-1])
        if ck["epochs_planned"] != a.epochs:
            raise SystemExit("english: the run was planned for %d epochs, not %d" % (ck["epochs_planned"], a.epochs))
        net.load_state_dict(ck["model"])
        opt.load_state_dict(ck["optimizer"])
        sched.load_state_dict(ck["schedule"])
        gen.set_state(ck["order_rng"])
        torch.set_rng_state(ck["torch_rng"])
        start = ck["epoch"]
        history = ck["history"]
        print("fit: going on after epoch %d" % start, flush=True)
    else:
        # The output biases start at the share of set flags, so the first steps learn letters
        # rather than that most flags are clear.
        with torch.no_grad():
            net.fc2.bias.fill_(float(np.log(0.04 / 0.96)))
    v = np.load(os.path.join(a.work, "valid.npz"))
    vx, vwords = v["x"], [str(w) for w in v["words"]]
    loss_fn = torch.nn.BCEWithLogitsLoss()
    for epoch in range(start, a.epochs):
        t0 = time.time()
        path = os.path.join(a.work, "part-%02d.npz" % (epoch % PARTS))
        _wait_for(path)
        d = np.load(path)
        x, y = d["x"], targets([str(w) for w in d["words"]])
        net.train()
        order = torch.randperm(len(y), generator=gen).numpy()
        total_loss = 0.0
        for i in range(0, len(order), BATCH):
            idx = np.sort(order[i:i + BATCH])
            out = net(M.network_input(x[idx]))
            loss = loss_fn(out, torch.from_numpy(y[idx]))
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total_loss += float(loss) * len(idx)
        s = scores(torch, net, vx)
        figures = verdict_figures(s, vwords, VALID_SEED)
        code = targets(vwords)
        figures["attribute_error"] = float(((s > 0.5) != (code > 0.5)).mean())
        entry = dict(figures, epoch=epoch + 1, loss=total_loss / len(y), seconds=time.time() - t0,
                     lr=float(sched.get_last_lr()[0]))
        history.append(entry)
        ck = {"model": net.state_dict(), "optimizer": opt.state_dict(), "schedule": sched.state_dict(),
              "order_rng": gen.get_state(), "torch_rng": torch.get_rng_state(), "epoch": epoch + 1,
              "epochs_planned": a.epochs, "history": history}
        tmp = os.path.join(a.work, "checkpoints", "epoch-%03d.pt.part" % (epoch + 1))
        torch.save(ck, tmp)
        os.replace(tmp, tmp[:-5])
        # Only the last two checkpoints are kept (each about 125 MB).
        for old in _checkpoints(a.work)[:-2]:
            os.remove(old)
        with open(os.path.join(a.work, "fit-history.json"), "w") as f:
            json.dump(history, f, indent=1)
        print("fit: epoch %d %s" % (epoch + 1, json.dumps(entry)), flush=True)


def load_checkpoint(torch, work, epoch=None):
    import english_model as M

    done = _checkpoints(work)
    if epoch is not None:
        done = [p for p in done if p.endswith("epoch-%03d.pt" % epoch)]
    if not done:
        raise SystemExit("english: no checkpoint in %s" % work)
    net = M.EnglishNet()
    ck = torch.load(done[-1])
    net.load_state_dict(ck["model"])
    net.eval()
    return net, ck


def cmd_export(a):
    torch = _torch(a.threads)
    import english_model as M

    net, ck = load_checkpoint(torch, a.work, a.epoch)
    names = M.export(net, os.path.join(a.work, "nnPara"))
    print("export: epoch %d, %d files into %s" % (ck["epoch"], len(names), os.path.join(a.work, "nnPara")))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("step", choices=["samples", "fit", "export", "measure"])
    p.add_argument("--nnkit")
    p.add_argument("--work", required=True)
    p.add_argument("--parts", default="0-%d" % (PARTS - 1), help="samples: the training parts to make (0-7 or 0,3)")
    p.add_argument("--epochs", type=int, default=40)
    p.add_argument("--epoch", type=int, help="export: this epoch's checkpoint (default the last)")
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--params", help="measure: the parameter folder (default: install data/nnpara)")
    a = p.parse_args()
    {"samples": cmd_samples, "fit": cmd_fit, "export": cmd_export, "measure": lambda a: measure(a)}[a.step](a)


def measure(a):
    raise SystemExit("english: measure is not ready")


if __name__ == "__main__":
    main()
