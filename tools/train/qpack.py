"""The compact form of a parameter file in data/nnpara: its numbers as 8- or 16-bit integers q with
one step per tensor, step = s * 10^-d (s a whole number), so each number is exactly the decimal
q * s * 10^-d. `nnkit install` writes that decimal for every number, so the expanded text, and
its hash in SHA256SUMS, are the same wherever it is expanded.

File NAME.q.xz (xz) holds, little-endian: "PWQ1", bits (uint8, 8 or 16), d (uint8, at most 30),
s (uint32, at least 1), count (uint64), then count signed integers of that many bits.
Any network's tensors pack this way; `pack` takes {file name: float array}.
"""
import hashlib
import lzma
import math
import os
import struct

import numpy as np

MAGIC = b"PWQ1"
MAX_D = 30


def quantize(values, bits):
    """(q, s, d) for the float array values: the step s * 10^-d with s of three digits, the largest
    magnitude at most the top of the integer range."""
    v = np.asarray(values, np.float64).ravel()
    if not np.all(np.isfinite(v)):
        raise SystemExit("qpack: a value is not finite")
    top = (1 << (bits - 1)) - 1
    big = float(np.abs(v).max()) if v.size else 0.0
    if big == 0.0:
        return np.zeros(v.size, np.int64), 1, 0
    step = big / top
    d = int(math.ceil(-math.log10(step))) + 2
    if d > MAX_D:
        d = MAX_D
    if d < 0:
        raise SystemExit("qpack: values up to %g do not fit" % big)
    # Rounded up, so the largest magnitude still fits.
    s = max(1, int(math.ceil(step * 10 ** d)))
    q = np.clip(np.rint(v / (s * 10.0 ** -d)), -top, top).astype(np.int64)
    return q, s, d


def _decimal(n, d):
    """The exact decimal of n * 10^-d, without trailing zeros."""
    neg = n < 0
    digits = str(abs(n))
    if d > 0:
        digits = digits.rjust(d + 1, "0")
        whole, frac = digits[:-d], digits[-d:].rstrip("0")
        digits = whole + ("." + frac if frac else "")
    if digits == "0":
        return "0"
    return ("-" if neg else "") + digits


def _lookup(q, s, d, make, dtype):
    uniq, inv = np.unique(q, return_inverse=True)
    table = np.array([make(_decimal(int(u) * s, d)) for u in uniq], dtype=dtype)
    return table[inv]


def text(q, s, d):
    """The parameter file's text: the numbers separated by commas, no final line break."""
    return ",".join(_lookup(q, s, d, lambda t: t, object).tolist()).encode()


def encode(q, s, d, bits):
    dtype = "<i1" if bits == 8 else "<i2"
    return MAGIC + struct.pack("<BBIQ", bits, d, s, len(q)) + np.asarray(q).astype(dtype).tobytes()


def decode(blob):
    """(q, s, d, bits) of an expanded .q file."""
    if blob[:4] != MAGIC or len(blob) < 18:
        raise SystemExit("qpack: not a packed parameter file")
    bits, d, s, count = struct.unpack("<BBIQ", blob[4:18])
    dtype = {8: "<i1", 16: "<i2"}.get(bits)
    if dtype is None or d > MAX_D or s < 1 or len(blob) != 18 + count * bits // 8:
        raise SystemExit("qpack: a damaged packed parameter file")
    return np.frombuffer(blob, dtype, offset=18).astype(np.int64), s, d, bits


def pack(tensors, out, bits):
    """Writes NAME.q.xz for every {NAME: array} into out and merges their lines into
    out/SHA256SUMS (other files' lines stay); returns {NAME: the float64 values the text holds}."""
    os.makedirs(out, exist_ok=True)
    lines, held = {}, {}
    for name, arr in tensors.items():
        q, s, d = quantize(arr, bits)
        body = text(q, s, d)
        with open(os.path.join(out, name + ".q.xz"), "wb") as f:
            # Fixed preset and check, so the same numbers always pack to the same bytes.
            f.write(lzma.compress(encode(q, s, d, bits), format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64, preset=9))
        plain = os.path.join(out, name + ".xz")
        if os.path.exists(plain):
            os.remove(plain)
        lines[name] = hashlib.sha256(body).hexdigest()
        held[name] = _lookup(q, s, d, float, np.float64).reshape(np.shape(arr))
    merge_sums(out, lines)
    return held


def merge_sums(out, lines):
    """Puts {NAME: hash} into out/SHA256SUMS, keeping the lines of every other file."""
    path = os.path.join(out, "SHA256SUMS")
    have = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.strip():
                    h, n = line.rstrip("\n").split("  ", 1)
                    have[n] = h
    have.update(lines)
    with open(path, "w") as f:
        f.writelines("%s  %s\n" % (have[n], n) for n in sorted(have))
