#!/usr/bin/python3
"""Trains the English-word network on written words of the vocabulary, exports its twenty
parameter files and measures them through the C++ chain.

    tools/train/run-english  (sets the environment and runs every step; resumable)
    english.py samples --nnkit BUILD/bin/nnkit --work DIR [--parts 0-3]
    english.py fit     --work DIR --epochs N [--init FOLDER] [--first-part K]   (goes on from the last
        finished epoch; --init: a fresh fit starts from the files of FOLDER/nnPara)
    english.py calibrate --work DIR [--epoch K]   (the output shift, on the validation pictures)
    english.py pack    --work DIR --out data/nnpara [--bits 8|16]   (the compact files, see qpack.py)
    english.py export  --work DIR [--epoch K]   (DIR/nnPara from the checkpoint of epoch K, default the last)
    english.py measure --nnkit BUILD/bin/nnkit --work DIR [--params FOLDER] [--epoch K]
        (the judge's figures on held-out words in held-out hands, through the C++ chain)

The training pictures come in parts of PART_SIZE; epoch e learns part K + e mod PARTS (an epoch
takes 4 to 6 minutes on six threads). A fit that goes on from an earlier fit's files takes
K = PARTS, so that it learns pictures that fit has not seen. Every epoch ends with a checkpoint
holding the model, the optimiser, the schedule and every random state: a restarted fit goes on
from there and ends with the same numbers as an uninterrupted one.
"""
import argparse
import glob
import json
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fitting  # noqa: E402
import fonts  # noqa: E402
import webfonts  # noqa: E402
import words as W  # noqa: E402

PARTS = 8
PART_SIZE = 20000
PART_SEED = 6001
# Shares of the training pictures written by the pen-path hand of separate letters, by the
# joined hand, by the print faces and by the npm registry's hand-like faces (webfonts.py); the
# rest by Debian's handwriting and script fonts.
PEN_SHARE = 0.25
JOINED_SHARE = 0.3
PRINT_SHARE = 0.1
WEB_SHARE = 0.2
VALID_SIZE = 2000
VALID_SEED = 6101
BATCH = 64
LR = 1e-3
WARMUP_STEPS = 300
# A fit that starts from trained files (--init) goes on at the full rate, after a shorter warm-up.
# The fits up to f701487's files went on at a third of it (--init-lr 3e-4); at the full rate a
# go-on fit rejected other words better at the same accept.
INIT_LR = 1e-3
INIT_WARMUP_STEPS = 100


def _torch(threads, seed=26):
    import torch

    torch.set_num_threads(threads)
    torch.manual_seed(seed)
    return torch


TEX_FONTS = "/usr/share/texlive/texmf-dist/fonts"
TEX_TYPE1 = TEX_FONTS + "/type1/public"
# Script faces that only the word network trains on.
SCRIPT_FACES = {
    "fonts-lobster": ("/usr/share/fonts/opentype/lobster/*.otf", "small"),
    "fonts-havana": ("/usr/share/fonts/opentype/havana/*.otf", "small"),
    "fonts-leckerli-one": ("/usr/share/fonts/truetype/leckerli-one/*.ttf", "small"),
    "fonts-joscelyn": ("/usr/share/fonts/opentype/joscelyn/*.otf", "small"),
    "fonts-urw-base35 (chancery)": ("/usr/share/fonts/opentype/urw-base35/Z003-*.otf", "small"),
    # Formal and calligraphic joined scripts of thick and thin strokes, and a joined brush
    # script. Not Miama or frcursive of the same package: the measure holds them out.
    "texlive-fonts-extra (calligra)": (TEX_TYPE1 + "/calligra-type1/callig15.pfb", "small"),
    "texlive-fonts-extra (brush script)": (TEX_TYPE1 + "/brushscr/BrushScriptX-Italic.pfa", "small"),
    "texlive-fonts-extra (aurical)": (
        [TEX_TYPE1 + "/aurical/" + name + ".pfb" for name in
         ("JanaSkrivana", "JanaSkrivanaBold", "LukasSvatba", "AuriocusKalligraphicus")], "small"),
}
# Serif print faces: students print as often as they join, and the handwriting faces are all
# plain-stroked. Not the URW Times: the held-out stroke faces hold a Times of their own.
PRINT_FACES = {
    "fonts-urw-base35 (schoolbook, palatino)": ("/usr/share/fonts/opentype/urw-base35/[CP]05[29]-*.otf", "small"),
    "fonts-urw-base35 (bookman)": ("/usr/share/fonts/opentype/urw-base35/URWBookman-*.otf", "small"),
    "fonts-dejavu-core": ("/usr/share/fonts/truetype/dejavu/DejaVuSerif*.ttf", "small"),
}


def _whole(table):
    return [path for path, chars in fonts.faces(table, "letter") if all(c in chars for c in W.LETTERS)]


def training_faces(work=None):
    """The training fonts that write every small letter: (Debian's handwriting and script faces,
    print faces, the npm registry's faces). The last are fetched into work; without work the
    list is empty (for the checks that need no registry)."""
    web = webfonts.faces(work) if work else []
    return _whole(fonts.TRAINING) + _whole(SCRIPT_FACES), _whole(PRINT_FACES), web


def held_faces():
    return _whole(fonts.HELD_OUT)


def _source(rng, faces):
    hand, printed, web = faces
    r = rng.random()
    if r < PEN_SHARE:
        return W.PEN
    r -= PEN_SHARE
    if r < JOINED_SHARE:
        return W.JOINED
    r -= JOINED_SHARE
    group = printed if r < PRINT_SHARE else web if r < PRINT_SHARE + WEB_SHARE else hand
    if not group:
        raise SystemExit("english: no npm faces given (training_faces needs the work folder)")
    return group[int(rng.integers(0, len(group)))]


def part_items(r, vocab, faces):
    """The (source, word, index) items of training part r."""
    rng = np.random.default_rng([PART_SEED, r])
    train = vocab["train"]
    items = []
    for k in range(PART_SIZE):
        word = train[int(rng.integers(0, len(train)))]
        items.append((_source(rng, faces), word, k))
    return items


def valid_items(vocab, faces):
    """The (source, word, index) items of the validation pictures: validation words in the
    training's mix of hands."""
    rng = np.random.default_rng(VALID_SEED)
    chosen = [vocab["valid"][int(rng.integers(0, len(vocab["valid"])))] for _ in range(VALID_SIZE)]
    srng = np.random.default_rng([VALID_SEED, 1])
    return [(_source(srng, faces), w, k) for k, w in enumerate(chosen)]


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
    faces = training_faces(a.work)
    valid_path = os.path.join(a.work, "valid.npz")
    if not os.path.exists(valid_path):
        t0 = time.time()
        items = valid_items(vocab, faces)
        x = W.make(a.nnkit, items, VALID_SEED, a.workers)
        _save(valid_path, x=x, words=np.array([w for _, w, _ in items]))
        print("samples: %d validation pictures in %.0f s" % (len(items), time.time() - t0), flush=True)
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


def scores(torch, net, x):
    return 1 / (1 + np.exp(-logits(torch, net, x)))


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
    init = os.path.abspath(a.init) if a.init else None
    init_lr = INIT_LR if a.init_lr is None else a.init_lr
    opt = torch.optim.AdamW(net.parameters(), lr=init_lr if init else LR, weight_decay=1e-4)
    steps_per_epoch = (PART_SIZE + BATCH - 1) // BATCH
    total = a.epochs * steps_per_epoch
    warmup = INIT_WARMUP_STEPS if init else WARMUP_STEPS

    def rate(step):
        # Warm-up, then a cosine down to a twentieth over the whole run.
        if step < warmup:
            return (step + 1) / warmup
        t = min(1.0, (step - warmup) / max(1, total - warmup))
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
        if ck.get("first_part", 0) != a.first_part:
            raise SystemExit("english: the run learns from part %d, not %d" % (ck.get("first_part", 0), a.first_part))
        if ck.get("init") != init:
            raise SystemExit("english: the run started from %s, not %s" % (ck.get("init") or "scratch", init or "scratch"))
        net.load_state_dict(ck["model"])
        opt.load_state_dict(ck["optimizer"])
        sched.load_state_dict(ck["schedule"])
        gen.set_state(ck["order_rng"])
        torch.set_rng_state(ck["torch_rng"])
        start = ck["epoch"]
        history = ck["history"]
        print("fit: going on after epoch %d" % start, flush=True)
    elif init:
        M.load(net, os.path.join(init, "nnPara"))
        print("fit: starting from %s" % init, flush=True)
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
        path = os.path.join(a.work, "part-%02d.npz" % (a.first_part + epoch % PARTS))
        _wait_for(path)
        d = np.load(path)
        x, y = d["x"], targets([str(w) for w in d["words"]])
        net.train()
        order = torch.randperm(len(y), generator=gen).numpy()
        total_loss = 0.0
        for i in range(0, len(order), BATCH):
            idx = np.sort(order[i:i + BATCH])
            _, loss = fitting.step(net, loss_fn, opt, sched, M.network_input(x[idx]), torch.from_numpy(y[idx]))
            total_loss += loss * len(idx)
        s = scores(torch, net, vx)
        figures = verdict_figures(s, vwords, VALID_SEED)
        code = targets(vwords)
        figures["attribute_error"] = float(((s > 0.5) != (code > 0.5)).mean())
        entry = dict(figures, epoch=epoch + 1, loss=total_loss / len(y), seconds=time.time() - t0,
                     lr=float(sched.get_last_lr()[0]))
        history.append(entry)
        ck = {"model": net.state_dict(), "optimizer": opt.state_dict(), "schedule": sched.state_dict(),
              "order_rng": gen.get_state(), "torch_rng": torch.get_rng_state(), "epoch": epoch + 1,
              "epochs_planned": a.epochs, "init": init, "first_part": a.first_part, "history": history}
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


# Shifts of every output's logit that calibrate may choose, and the bars it weighs them by.
SHIFTS = [0.25 * k for k in range(-8, 9)]
ACCEPT_BAR, REJECT_BAR = 0.95, 0.97


def logits(torch, net, x, batch=100):
    import english_model as M

    net.eval()
    with torch.no_grad():
        return np.concatenate([net(M.network_input(x[i:i + batch])).numpy().astype(np.float64)
                               for i in range(0, len(x), batch)])


def cmd_calibrate(a):
    """One shift added to every output's logit (folded into the last bias by export), chosen on
    the validation pictures: the shift whose worse margin over the bars (accepting the written
    word, rejecting another word of the same length) is largest. The one-letter change is left
    out: the comparison accepts it even for exact scores."""
    torch = _torch(a.threads)
    net, ck = load_checkpoint(torch, a.work, a.epoch)
    v = np.load(os.path.join(a.work, "valid.npz"))
    z = logits(torch, net, v["x"])
    vwords = [str(w) for w in v["words"]]
    tried = []
    for shift in SHIFTS:
        f = verdict_figures(1 / (1 + np.exp(-(z + shift))), vwords, VALID_SEED)
        f["shift"] = shift
        f["margin"] = min(f["accept"] - ACCEPT_BAR, f["reject_same_length"] - REJECT_BAR)
        tried.append(f)
    best = max(tried, key=lambda f: (f["margin"], -abs(f["shift"])))
    with open(os.path.join(a.work, "calibration.json"), "w") as f:
        json.dump({"epoch": ck["epoch"], "shift": best["shift"], "tried": tried}, f, indent=1)
    print("calibrate: epoch %d, shift %g: %s" % (ck["epoch"], best["shift"], json.dumps(best)), flush=True)


def calibrated(torch, work, epoch=None):
    """The checkpoint's network with the calibration's shift in its last bias (when it was made
    for the same epoch)."""
    net, ck = load_checkpoint(torch, work, epoch)
    path = os.path.join(work, "calibration.json")
    if os.path.exists(path):
        with open(path) as f:
            cal = json.load(f)
        if cal["epoch"] == ck["epoch"]:
            with torch.no_grad():
                net.fc2.bias.add_(cal["shift"])
    return net, ck


# The packed files must give the trained network's verdicts on at least this share of the
# validation comparisons; 8 bits are tried first, 16 where they fall short.
PACK_AGREE = 0.999


def validation_verdicts(torch, net, x, vwords):
    s = scores(torch, net, x)
    rng = np.random.default_rng(VALID_SEED)
    return np.array([[W.judge(w, s[k])[0], W.judge(W.one_letter_change(w, rng), s[k])[0]]
                     for k, w in enumerate(vwords)])


def cmd_pack(a):
    """The calibrated checkpoint's twenty files in the compact form (qpack.py) into out: 8 bits a
    number where the packed network gives the trained one's verdicts on at least PACK_AGREE of
    the validation comparisons, else 16."""
    torch = _torch(a.threads)
    import english_model as M
    import qpack

    net, ck = calibrated(torch, a.work, a.epoch)
    v = np.load(os.path.join(a.work, "valid.npz"))
    vwords = [str(w) for w in v["words"]]
    want = validation_verdicts(torch, net, v["x"], vwords)
    tensors = {M.FILES[k] + ".csv": arr for k, arr in M.tensors(net).items()}
    for bits in ([a.bits] if a.bits else [8, 16]):
        held = qpack.pack(tensors, a.out, bits)
        packed = M.EnglishNet()
        M.put(packed, {k: held[M.FILES[k] + ".csv"] for k in M.FILES})
        agree = float((validation_verdicts(torch, packed, v["x"], vwords) == want).mean())
        if agree >= PACK_AGREE:
            break
    report = {"epoch": ck["epoch"], "bits": bits, "validation_verdicts_agree": agree,
              "fit_seconds": float(sum(h["seconds"] for h in ck["history"])), "last_epoch": ck["history"][-1]}
    with open(os.path.join(a.work, "english-pack.json"), "w") as f:
        json.dump(report, f, indent=1)
    print("pack: %s" % json.dumps(report), flush=True)


def cmd_export(a):
    torch = _torch(a.threads)
    import english_model as M

    net, ck = calibrated(torch, a.work, a.epoch)
    names = M.export(net, os.path.join(a.work, "nnPara"))
    print("export: epoch %d, %d files into %s" % (ck["epoch"], len(names), os.path.join(a.work, "nnPara")))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("step", choices=["samples", "fit", "calibrate", "pack", "export", "measure"])
    p.add_argument("--nnkit")
    p.add_argument("--work", required=True)
    p.add_argument("--parts", default="0-%d" % (PARTS - 1), help="samples: the training parts to make (0-7 or 0,3)")
    p.add_argument("--epochs", type=int, default=40)
    p.add_argument("--first-part", type=int, default=0, help="fit: epoch e learns part first-part + e mod %d" % PARTS)
    p.add_argument("--init", help="fit: start from the trained files of this folder (holding nnPara/), not from scratch")
    p.add_argument("--init-lr", type=float, help="fit: the top rate of a fit that starts from --init (default %g)" % INIT_LR)
    p.add_argument("--epoch", type=int, help="calibrate, export, measure: this epoch's checkpoint (default the last)")
    p.add_argument("--out", help="pack: the folder of the compact files (data/nnpara)")
    p.add_argument("--bits", type=int, choices=[8, 16], help="pack: bits a number (default 8, or 16 where 8 fall short)")
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--params", help="measure: the folder holding nnPara/ (default: nnkit install of this tree's data/nnpara)")
    p.add_argument("--check-count", type=int, default=20,
                   help="measure: pictures whose verdicts are also taken from nnkit wordjudge")
    a = p.parse_args()
    {"samples": cmd_samples, "fit": cmd_fit, "calibrate": cmd_calibrate, "pack": cmd_pack,
     "export": cmd_export, "measure": measure}[a.step](a)


# Held-out measuring: words of the held-out split only, in hands training never used: the
# worker's natural hand (C++, nnkit glyphs --natural --words), the pen-path and joined hands under
# seeds far from every training seed, the held-out fonts, the Hershey stroke fonts that write
# letters (not the blackletter ones: no student writes those), a looped script face and a French
# school cursive. Nothing here feeds a fit or a setting.
HELD_COUNT = 1000
HERSHEY_FACES = ["cursive", "futural", "futuram", "rowmand", "rowmans", "rowmant", "scriptc", "scripts", "timesi",
                 "timesib", "timesr", "timesrb"]
HELD_FACES = {"miama": TEX_FONTS + "/opentype/public/miama/miama.otf",
              "frcursive": TEX_TYPE1 + "/frcursive/frcr10.pfb"}


def held_hands():
    """{hand: source} of every held-out hand, in the report's order; natural and fonts have none
    (the worker's hand, and the held-out fonts in turn)."""
    import hershey

    hands = {"natural": None, "pen": W.PEN, "fonts": None, "joined": W.JOINED}
    for name in HERSHEY_FACES:
        hands["hershey-" + name] = W.HERSHEY + os.path.join(hershey.FOLDER, name + ".jhf")
    for name, path in HELD_FACES.items():
        if not os.path.exists(path):
            raise SystemExit("english: %s is missing (run scripts/setup-training: package texlive-fonts-extra)" % path)
        hands[name] = path
    return hands


HELD_SEED = {"natural": 900001, "pen": 900002, "fonts": 900003, "joined": 900004}
HELD_SEED.update({h: 900100 + k for k, h in enumerate(["hershey-" + n for n in HERSHEY_FACES] + list(HELD_FACES))})


def held_words(seed):
    rng = np.random.default_rng(seed)
    held = W.splits(W.vocabulary())["held"]
    return [held[int(rng.integers(0, len(held)))] for _ in range(HELD_COUNT)]


def write_held(a, kind, folder):
    """The held-out cuts of one hand as <k>-<word>.pgm files."""
    import shutil
    import subprocess

    tmp = folder + ".part"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    chosen = held_words(HELD_SEED[kind])
    if kind == "natural":
        with open(os.path.join(tmp, "words.txt"), "w") as f:
            f.write("".join(w + "\n" for w in chosen))
        subprocess.run([a.nnkit, "glyphs", "--natural", "--seed", str(HELD_SEED[kind]), "--words",
                        os.path.join(tmp, "words.txt"), "--out", tmp], check=True)
    faces = held_faces()
    source = held_hands()[kind]
    for k, word in enumerate(chosen):
        rng = np.random.default_rng([HELD_SEED[kind], k])
        if kind == "natural":
            from PIL import Image

            ink = np.asarray(Image.open(os.path.join(tmp, "word", "%05d-%s.pgm" % (k, word))), dtype=np.float32)
            pic = None
            while pic is None:
                pic = W.cut(ink, rng)
        else:
            pic = W.picture(source or faces[k % len(faces)], word, rng)
        W.write_pgm(os.path.join(tmp, "%05d-%s.pgm" % (k, word)), pic)
    if kind == "natural":
        shutil.rmtree(os.path.join(tmp, "word"))
        os.remove(os.path.join(tmp, "words.txt"))
    os.rename(tmp, folder)


def cpp_scores(nnkit, folder, params):
    """{file name: 780 scores} through `nnkit recog --net english --clean --batch` (the judge's
    cleaning, preparation and forward pass) with the networks of params/nnPara."""
    import subprocess

    out = subprocess.run([nnkit, "recog", "--net", "english", "--clean", "--batch", folder], cwd=params, check=True,
                         capture_output=True, text=True).stdout
    r = {}
    for line in out.splitlines():
        f = line.split()
        r[f[0]] = np.array([float(v) for v in f[1:]])
    return r


def comparisons(word_list, seed):
    """Per picture the written word, another held-out word of the same length and a one-letter
    change of the word."""
    rng = np.random.default_rng(seed)
    vocab = W.vocabulary()
    by_len = {}
    for w in W.splits(vocab)["held"]:
        by_len.setdefault(len(w), []).append(w)
    for n, pool in by_len.items():
        if len(pool) < 2:
            # A length with one held-out word (there is one of two letters): the other word comes
            # from the whole vocabulary; it is only compared with, never drawn.
            by_len[n] = [w for w in vocab if len(w) == n]
    out = []
    for w in word_list:
        pool = by_len[len(w)]
        other = w
        while other == w:
            other = pool[int(rng.integers(0, len(pool)))]
        out.append((w, other, W.one_letter_change(w, rng)))
    return out


def verdicts(s, comps):
    return np.array([[W.judge(c, s[k])[0] for c in row] for k, row in enumerate(comps)])


def rates(v):
    return {"accept": float(v[:, 0].mean()), "reject_same_length": float(1 - v[:, 1].mean()),
            "reject_one_letter": float(1 - v[:, 2].mean())}


def measure(a):
    """The judge's figures with the installed files on every held-out hand, the agreement of the
    files' verdicts with the checkpoint's, and what the comparison allows at best (every score
    exactly the written word's code)."""
    import subprocess

    torch = _torch(a.threads)
    params = a.params
    if not params:
        params = os.path.join(a.work, "measure-params")
        import shutil

        shutil.rmtree(params, ignore_errors=True)
        # This tree's files, where pack wrote them: nnkit alone would install those of the tree
        # it was built from, which may be another checkout.
        tree = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "nnpara")
        subprocess.run([a.nnkit, "install", "--from", os.path.normpath(tree), "--dir", params], check=True)
    if _checkpoints(a.work):
        net, ck = calibrated(torch, a.work, a.epoch)
    else:
        # No fit in this folder (a measure of files trained elsewhere): torch reads those files.
        import english_model as M

        net, ck = M.EnglishNet(), {"epoch": None}
        M.load(net, os.path.join(params, "nnPara"))
        net.eval()
    report = {"checkpoint_epoch": ck["epoch"], "hands": {}}
    agree = total = 0
    faces = held_faces()
    for kind in held_hands():
        folder = os.path.join(a.work, "held-" + kind)
        if not os.path.isdir(folder):
            write_held(a, kind, folder)
        names = sorted(n for n in os.listdir(folder) if n.endswith(".pgm"))
        word_list = [n.split("-", 1)[1][:-4] for n in names]
        comps = comparisons(word_list, HELD_SEED[kind] + 7)
        res = cpp_scores(a.nnkit, folder, params)
        cs = np.stack([res[n] for n in names])
        cv = verdicts(cs, comps)
        prepared = os.path.join(a.work, "held-%s.bin" % kind)
        if not os.path.exists(prepared):
            subprocess.run([a.nnkit, "prep", "--net", "english", "--clean", "--batch", folder, "--out", prepared],
                           check=True)
        tx = np.fromfile(prepared, np.uint8).reshape(len(names), 32, 128)
        tv = verdicts(scores(torch, net, tx), comps)
        agree += int((tv == cv).sum())
        total += tv.size
        best = verdicts(np.stack([W.word_code(w)[0].astype(np.float64) for w in word_list]), comps)
        report["hands"][kind] = dict(rates(cv), count=len(names), torch=rates(tv), exact_scores=rates(best))
        if kind == "fonts":
            # Each held-out font on its own: the cuts take the fonts in turn.
            face = np.array([int(n.split("-", 1)[0]) % len(faces) for n in names])
            report["hands"][kind]["faces"] = {os.path.basename(faces[f]): dict(rates(cv[face == f]),
                                                                               count=int((face == f).sum()))
                                              for f in range(len(faces))}
        # The comparison itself, for the first pictures, from the worker's code: it must agree.
        same = 0
        for k in range(min(a.check_count, len(names))):
            path = os.path.join(a.work, "scores.txt")
            np.savetxt(path, cs[k], fmt="%.17g")
            for j, word in enumerate(comps[k]):
                out = subprocess.run([a.nnkit, "wordjudge", "--word", word, "--scores", path], check=True,
                                     capture_output=True, text=True).stdout.split()
                same += (out[0] == "true") == bool(cv[k, j])
        report["hands"][kind]["wordjudge_agree"] = "%d of %d" % (same, 3 * min(a.check_count, len(names)))
    report["verdicts_agree"] = agree / total
    report["verdicts_compared"] = total
    hands = report["hands"].values()
    report["all"] = {k: float(np.mean([h[k] for h in hands])) for k in ("accept", "reject_same_length",
                                                                          "reject_one_letter")}
    report["worst"] = {"accept": min(h["accept"] for h in hands),
                       "reject_same_length": min(h["reject_same_length"] for h in hands)}
    with open(os.path.join(a.work, "english-measure.json"), "w") as f:
        json.dump(report, f, indent=1)
    print(json.dumps(report, indent=1))
    print("%-18s %8s %8s %8s" % ("hand", "accept", "same", "letter"))
    rows = [(k, h) for k, h in report["hands"].items()]
    rows += [("fonts/" + k, h) for k, h in report["hands"]["fonts"]["faces"].items()]
    for k, h in rows:
        print("%-18s %7.1f%% %7.1f%% %7.1f%%" % (k, 100 * h["accept"], 100 * h["reject_same_length"],
                                                 100 * h["reject_one_letter"]))


if __name__ == "__main__":
    main()
