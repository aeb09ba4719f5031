#!/usr/bin/python3
"""Independent reference for the hand-writing networks, used to make the golden files.

It works in the plain numpy form of each network: pictures and activations as [channel][row]
[column] arrays, parameter tensors exactly as they stand in their files ([KH][KW][Cin][Cout]
kernels, [Nin][Nout] dense matrices), and never in the worker's column-by-column layout. The
seeded parameters and pictures are drawn here anew by the rule of tools/nnkit/seeded.h.

    oracle.py OUTDIR [SEED]

writes OUTDIR/layers.txt (small single-layer fixtures, exact values) and OUTDIR/<net>.txt (the
outputs of the four networks on seeded pictures 0 and 1). Each file is a list of blocks:
a line "name count" and then count values, one per line.
"""
import sys

import numpy as np

MASK = (1 << 64) - 1
G = 0x9E3779B97F4A7C15


def fin_int(z):
    z &= MASK
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def fin_arr(z):
    with np.errstate(over="ignore"):
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return z ^ (z >> np.uint64(31))


def draws(seed, stream, count):
    """Draws 0 .. count-1 of a stream, as uint64."""
    base = fin_int((fin_int((seed + G) & MASK) + (stream + 1) * G) & MASK)
    p = np.arange(1, count + 1, dtype=np.uint64)
    with np.errstate(over="ignore"):
        z = np.uint64(base) + p * np.uint64(G)
    return fin_arr(z)


def signed(z, kmax):
    """k / 1024 with k = z % (2 kmax + 1) - kmax."""
    k = (z % np.uint64(2 * kmax + 1)).astype(np.int64) - kmax
    return k.astype(np.float64) / 1024.0


# ---- The networks as their files describe them ----

NETS = ["digit", "letter", "hanzi", "english"]


def square_shapes(c1, c2, c3, c4, fc1, fc2):
    return [[3, 3, 1, c1], [c1], [3, 3, c1, c2], [c2], [3, 3, c2, c3], [c3], [3, 3, c3, c4], [c4],
            [16 * c4, fc1], [fc1], [fc1, fc2], [fc2]]


def english_shapes():
    shapes = []
    cin = 1
    for c in [32, 64, 128, 256]:
        shapes += [[1, 3, cin, c], [c], [3, 1, c, c], [c]]
        cin = c
    return shapes + [[4096, 2048], [2048], [2048, 780], [780]]


SHAPES = {
    "digit": square_shapes(16, 32, 64, 128, 128, 10),
    "letter": square_shapes(8, 16, 32, 64, 512, 26),
    "hanzi": square_shapes(16, 32, 64, 128, 1024, 3755),
    "english": english_shapes(),
}


def isqrt(q):
    r = int(q ** 0.5)
    while r * r > q:
        r -= 1
    while (r + 1) * (r + 1) <= q:
        r += 1
    return r


def tensors(net, seed):
    """The network's tensors in load order, each as an array of its file shape."""
    out = []
    last = 1
    for k, shape in enumerate(SHAPES[net]):
        if len(shape) == 1:
            kmax = max(1, last // 8)
        else:
            fan_in = shape[0] * shape[1] * shape[2] if len(shape) == 4 else shape[0]
            kmax = isqrt(6291456 // fan_in)
            last = kmax
        count = int(np.prod(shape))
        out.append(signed(draws(seed, NETS.index(net) * 32 + k, count), kmax).reshape(shape))
    return out


def picture(net, seed, j):
    """Seeded picture j as [rows][columns]."""
    h, w = (32, 128) if net == "english" else (128, 128)
    z = draws(seed, NETS.index(net) * 32 + 24 + j, h * w)
    if j == 0:
        k = z % np.uint64(1025)
    else:
        k = np.where(z % np.uint64(4) == 0, (z >> np.uint64(11)) % np.uint64(1025), np.uint64(0))
    return (k.astype(np.float64) / 1024.0).reshape(h, w)


# ---- Layers ----

def conv(act, kernel, bias):
    """act [Cin][H][W]; kernel [KH][KW][Cin][Cout] as in its file; same extents, zero outside,
    kernel centred and not flipped; then ReLU."""
    kh, kw, cin, cout = kernel.shape
    _, h, w = act.shape
    top, left = (kh - 1) // 2, (kw - 1) // 2
    padded = np.zeros((cin, h + kh - 1, w + kw - 1))
    padded[:, top:top + h, left:left + w] = act
    out = np.zeros((cout, h, w)) + bias[:, None, None]
    for ky in range(kh):
        for kx in range(kw):
            out += np.einsum("ihw,io->ohw", padded[:, ky:ky + h, kx:kx + w], kernel[ky, kx])
    return np.maximum(out, 0.0)


def pool(act, s):
    c, h, w = act.shape
    return act.reshape(c, h // s, s, w // s, s).max(axis=(2, 4))


def flatten(act):
    """[C][H][W] to the dense input: row, then column, then channel."""
    return np.transpose(act, (1, 2, 0)).ravel()


def dense(x, weight, bias):
    return x @ weight + bias


def softmax(v):
    e = np.exp(v - v.max())
    return e / e.sum()


def forward(net, params, pic):
    act = pic[None, :, :]
    if net == "english":
        for stage in range(4):
            w13, b13, w31, b31 = params[4 * stage:4 * stage + 4]
            act = pool(conv(conv(act, w13, b13), w31, b31), 2)
        x = flatten(act)
        x = np.maximum(dense(x, params[16], params[17]), 0.0)
        x = dense(x, params[18], params[19])
        return 1.0 / (1.0 + np.exp(-x))
    for stage in range(4):
        act = pool(conv(act, params[2 * stage], params[2 * stage + 1]), 4 if stage == 0 else 2)
    x = flatten(act)
    x = np.maximum(dense(x, params[8], params[9]), 0.0)
    x = dense(x, params[10], params[11])
    return softmax(x)


# ---- Output ----

def block(f, name, values, fmt):
    values = np.asarray(values, dtype=np.float64).ravel()
    f.write("%s %d\n" % (name, values.size))
    for v in values:
        f.write(fmt % v + "\n")


def digest(act):
    """Two sums that stay exact for k/1024 values: all values, and each times (position % 7 + 1)
    with positions in [channel][row][column] order."""
    flat = act.ravel()
    weights = (np.arange(flat.size) % 7 + 1).astype(np.float64)
    return [flat.sum(), (flat * weights).sum()]


def fixture(seed, stream, shape, kmax):
    return signed(draws(seed, stream, int(np.prod(shape))), kmax).reshape(shape)


def layers(out, seed):
    exact = "%.17g"
    with open(out + "/layers.txt", "w") as f:
        # Convolution 3 x 3 over 3 channels to 4, 5 rows by 7 columns.
        a = fixture(seed, 200, (3, 5, 7), 1024)
        k = fixture(seed, 201, (3, 3, 3, 4), 512)
        b = fixture(seed, 202, (4,), 256)
        block(f, "conv3x3", conv(a, k, b), exact)
        # 1 x 3 and 3 x 1 kernels on the same 2-channel picture, 4 rows by 6 columns.
        a = fixture(seed, 203, (2, 4, 6), 1024)
        block(f, "conv1x3", conv(a, fixture(seed, 204, (1, 3, 2, 3), 512), fixture(seed, 205, (3,), 256)), exact)
        block(f, "conv3x1", conv(a, fixture(seed, 206, (3, 1, 2, 3), 512), fixture(seed, 207, (3,), 256)), exact)
        # Max pooling, s = 2, 2 channels of 6 rows by 8 columns.
        block(f, "pool2", pool(fixture(seed, 208, (2, 6, 8), 1024), 2), exact)
        # Dense 37 to 11, without ReLU.
        x = fixture(seed, 209, (37,), 1024)
        block(f, "dense", dense(x, fixture(seed, 210, (37, 11), 512), fixture(seed, 211, (11,), 256)), exact)
        # Flattening of 3 channels of 2 rows by 4 columns.
        block(f, "flatten", flatten(fixture(seed, 212, (3, 2, 4), 1024)), exact)
        # The first convolution of the digit and English networks on their picture 0.
        digit = tensors("digit", seed)
        block(f, "digit_conv1_digest", digest(conv(picture("digit", seed, 0)[None], digit[0], digit[1])), exact)
        english = tensors("english", seed)
        block(f, "english_conv1x3_digest",
              digest(conv(picture("english", seed, 0)[None], english[0], english[1])), exact)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: oracle.py OUTDIR [SEED]")
    out = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    layers(out, seed)
    for net in NETS:
        params = tensors(net, seed)
        with open("%s/%s.txt" % (out, net), "w") as f:
            for j in range(2):
                block(f, "picture%d" % j, forward(net, params, picture(net, seed, j)), "%.11e")


if __name__ == "__main__":
    main()
