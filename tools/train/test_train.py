#!/usr/bin/python3
"""Tests of the training tools' own parts: the real-digit files, their drawing into boxes and cut by
`nnkit segment`, the check figures of the measure, reading exported parameter files back, and the
sharpening of the digit network's last layer.

    NNKIT=BUILD/bin/nnkit /usr/bin/python3 tools/train/test_train.py
Exits 77 (skipped) where numpy or PIL is missing; the torch cases skip without torch.
"""
import os
import sys
import tempfile
import unittest

try:
    import numpy as np
    from PIL import Image, ImageDraw
except ImportError:
    print("numpy or PIL missing: skipped")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mnist  # noqa: E402
import train  # noqa: E402


def write_idx(folder, split, images, labels, magic=2051):
    with open(os.path.join(folder, split + "-images-idx3-ubyte"), "wb") as f:
        f.write(np.array([magic, len(images), 28, 28], ">u4").tobytes() + images.tobytes())
    with open(os.path.join(folder, split + "-labels-idx1-ubyte"), "wb") as f:
        f.write(np.array([2049, len(labels)], ">u4").tobytes() + labels.astype(np.uint8).tobytes())


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    head = data.split(b"\n", 3)
    w, h = map(int, head[1].split())
    return np.frombuffer(head[3], np.uint8).reshape(h, w)


def need_torch(case):
    """torch, or the case skips: the training packages are not part of the test setup."""
    try:
        import torch
    except ImportError:
        case.skipTest("torch missing")
    return torch


def bar_digit(rows, cols):
    """A 28 x 28 picture with a full-dark bar over the given rows and columns."""
    a = np.zeros((28, 28), np.uint8)
    a[rows[0]:rows[1], cols[0]:cols[1]] = 255
    return a


class DigitFiles(unittest.TestCase):
    def test_reads_images_and_labels_and_refuses_bad_files(self):
        with tempfile.TemporaryDirectory() as d:
            images = np.arange(3 * 28 * 28, dtype=np.uint32).astype(np.uint8).reshape(3, 28, 28)
            write_idx(d, "t10k", images, np.array([7, 0, 9]))
            x, y = mnist.load(d, "t10k")
            np.testing.assert_array_equal(x, images)
            self.assertEqual(y.tolist(), [7, 0, 9])
            write_idx(d, "t10k", images, np.array([7, 0, 9]), magic=2049)
            with self.assertRaises(SystemExit):
                mnist.load(d, "t10k")
            write_idx(d, "t10k", images, np.array([7, 0]))
            with self.assertRaises(SystemExit):
                mnist.load(d, "t10k")


class Written(unittest.TestCase):
    def test_as_written_the_set_height_becomes_the_box_height(self):
        a, ox, oy = mnist.written(bar_digit((4, 24), (12, 16)))
        rows = np.nonzero((a > 128).any(1))[0]
        self.assertAlmostEqual(rows[-1] - rows[0] + 1, mnist.HEIGHT, delta=2)
        self.assertEqual(ox, oy)
        self.assertLessEqual(ox + a.shape[1], mnist.CELL)

    def test_the_training_hand_keeps_every_digit_inside_its_box(self):
        for k in range(40):
            a, ox, oy = mnist.written(bar_digit((4, 24), (2, 26)), np.random.default_rng([3, k]))
            self.assertGreater(ox, mnist.RULE - 1)
            self.assertGreater(oy, mnist.RULE - 1)
            self.assertLessEqual(ox + a.shape[1], mnist.CELL)
            self.assertLessEqual(oy + a.shape[0], mnist.CELL)
            self.assertTrue((a > 40).any())


class Turned(unittest.TestCase):
    def test_a_pen_letter_turns_by_the_given_angle(self):
        import samples

        def lean(a):
            """Degrees the ink's main axis leans its top to the left."""
            ys, xs = np.nonzero(a > 100)
            _, vecs = np.linalg.eigh(np.cov(np.vstack([xs - xs.mean(), ys - ys.mean()])))
            ux, uy = vecs[:, 1] * (-1 if vecs[1, 1] > 0 else 1)
            return np.degrees(np.arctan2(-ux, -uy))

        for k in range(8):
            lower, upright, upper = (lean(samples.draw_pen("l", np.random.default_rng([3, k]), turn=t))
                                     for t in (-40, 0, 40))
            # The same hand otherwise: the turn alone moves the stroke, its way and by roughly
            # its angle (the hand's width and bend, applied after the turn, change the angle).
            self.assertTrue(15 < upper - upright < 100 and 15 < upright - lower < 100, (k, lower, upright, upper))


def stem_digit(top, bottom, width):
    """A 28 x 28 stem of full ink and the given pen width from top (x, y) to bottom (x, y)."""
    img = Image.new("L", (28, 28), 0)
    ImageDraw.Draw(img).line([top, bottom], fill=255, width=width)
    return np.asarray(img)


class Flag(unittest.TestCase):
    def test_a_flag_hangs_from_the_stem_top_down_to_the_left_in_the_stem_pen(self):
        cases = [  # stem top and bottom, pen width
            ((14, 4), (14, 24), 2),
            ((14, 4), (14, 24), 4),
            ((18, 4), (11, 24), 3),   # leaning right, as most hands write
            ((11, 4), (16, 24), 3),   # leaning left
        ]
        for top, bottom, width in cases:
            one = stem_digit(top, bottom, width)
            stem = np.hypot(bottom[0] - top[0], bottom[1] - top[1])
            # Up the stem, and its normal on the left.
            ux, uy = (top[0] - bottom[0]) / stem, (top[1] - bottom[1]) / stem
            nx, ny = uy, -ux
            # The middle of the stem's top row of ink.
            ys, xs = np.nonzero(one > 128)
            top = (xs[ys == ys.min()].mean() + 0.5, ys.min() + 0.5)
            angles, lengths = [], []
            for k in range(30):
                flagged = mnist.flagged_one(one, np.random.default_rng([5, k]))
                self.assertTrue((flagged >= one).all(), (top, k))
                np.testing.assert_array_equal(flagged, mnist.flagged_one(one, np.random.default_rng([5, k])))
                ys, xs = np.nonzero(flagged.astype(int) - one > 100)
                self.assertGreater(len(xs), 0, (top, k))
                dx, dy = xs + 0.5 - top[0], ys + 0.5 - top[1]
                along, left = dx * ux + dy * uy, dx * nx + dy * ny
                # Not above the stem's top but for its round end, and away from the top on the
                # stem's left and below.
                self.assertTrue((along < width / 2 + 1).all(), (top, k))
                away = np.hypot(dx, dy) > width
                self.assertTrue(away.any() and (left[away] > 0).all() and (along[away] < 0).all(), (top, k))
                far = np.argmax(np.hypot(dx, dy))
                angles.append(np.degrees(np.arctan2(-along[far], left[far])))
                lengths.append((np.hypot(dx[far], dy[far]) - width / 2) / stem)
                # About the stem's pen: the flag's ink over its length.
                self.assertLess(len(xs) / max(1.0, lengths[-1] * stem), 2.2 * width, (top, k))
            lo, hi = mnist.FLAG_ANGLE
            self.assertTrue(lo - 15 <= min(angles) and max(angles) <= hi + 15, (top, angles))
            self.assertGreater(max(angles) - min(angles), 15, top)
            lo, hi = mnist.FLAG_LENGTH
            self.assertTrue(lo - 0.08 <= min(lengths) and max(lengths) <= hi + 0.08, (top, lengths))
            self.assertGreater(max(lengths) - min(lengths), 0.08, top)

    def test_a_picture_without_ink_stays_as_it_is(self):
        empty = np.zeros((28, 28), np.uint8)
        np.testing.assert_array_equal(mnist.flagged_one(empty, np.random.default_rng(1)), empty)


@unittest.skipUnless(os.environ.get("NNKIT"), "NNKIT names the nnkit tool")
class Cut(unittest.TestCase):
    def test_each_box_gives_its_own_digit_in_order_without_the_rules(self):
        # Bars of growing width, one per box, over more than one row of boxes.
        count = mnist.PER_ROW + 3
        images = np.stack([bar_digit((6, 22), (13 - k % 6, 15 + k % 6)) for k in range(count)])
        with tempfile.TemporaryDirectory() as d:
            mnist.cut_all(os.environ["NNKIT"], images, d, None, workers=2, chunk=mnist.PER_ROW + 1)
            names = sorted(n for n in os.listdir(d) if n.endswith(".pgm"))
            self.assertEqual(names, ["%06d.pgm" % k for k in range(count)])
            widths = []
            for n in names:
                pic = read_pgm(os.path.join(d, n))
                cols = np.nonzero((pic > 128).any(0))[0]
                rows = np.nonzero((pic > 128).any(1))[0]
                # One bar: no rule runs along a whole side.
                self.assertLess(rows[-1] - rows[0] + 1, pic.shape[0] - 4, n)
                widths.append(cols[-1] - cols[0] + 1)
            self.assertEqual([w for w in widths[:6]], sorted(widths[:6]))
            self.assertEqual(widths[:6], widths[6:12])


class CheckFigures(unittest.TestCase):
    def test_the_check_passes_the_best_digit_and_any_above_a_thousandth(self):
        cases = [  # probabilities, expected digit, verdict
            ([0.9] + [0.1 / 9] * 9, 0, True),
            ([0.9] + [0.1 / 9] * 9, 1, True),          # 0.011 passes
            ([0.99999] + [0.00001 / 9] * 9, 3, False),
            ([0.0005, 0.9995] + [0.0] * 8, 0, False),
            ([0.001, 0.999] + [0.0] * 8, 0, False),    # the bound itself does not pass
            ([0.1] * 10, 0, True),                     # a tie goes to the first digit
        ]
        for p, d, want in cases:
            self.assertEqual(train.check_passes(np.array(p), d), want, (p, d))

    def test_the_letter_check_passes_any_letter_above_a_ten_thousandth(self):
        p = np.array([0.0005, 0.99948, 0.00002] + [0.0] * 23)
        cases = [  # bound, expected letter, verdict
            (train.CHECK_BOUND["letter"], 0, True),
            (train.CHECK_BOUND["digit"], 0, False),
            (train.CHECK_BOUND["letter"], 2, False),
        ]
        for bound, d, want in cases:
            self.assertEqual(train.check_passes(p, d, bound), want, (bound, d))
        f = train.check_figures(np.vstack([p, p]), np.array([1, 2]), train.CHECK_BOUND["letter"])
        self.assertAlmostEqual(f["check_right"], 1 / 2)
        # For the 1: only the 0 passes of 25 wrong letters; for the 2: the 0 and the best 1.
        self.assertAlmostEqual(f["check_wrong"], 3 / 50)

    def test_figures_count_right_wrong_and_any_wrong(self):
        sure = np.eye(10)[[3, 5]] * 0.99999 + 0.00001 / 10
        loose = np.full(10, 0.0001)
        loose[[2, 7]] = [0.5, 0.4992]
        f = train.check_figures(np.vstack([sure, loose]), np.array([3, 4, 2]))
        self.assertAlmostEqual(f["check_right"], 2 / 3)
        # The 5 passes for the 4, the 7 for the 2: 2 of 27 wrong digits.
        self.assertAlmostEqual(f["check_wrong"], 2 / 27)
        self.assertAlmostEqual(f["check_any_wrong"], 2 / 3)

    def test_a_class_report_shows_a_sinking_class_and_what_it_turns_into(self):
        cases = [
            # digits: half the 1s read as 7; classes without pictures are left out
            ("digit", [1, 1, 1, 1, 7, 7, 0], [1, 7, 7, 1, 7, 7, 0], {"0": 1.0, "1": 0.5, "7": 1.0}, "1->7 2"),
            ("letter", [0, 25, 25], [25, 25, 25], {"a": 0.0, "z": 1.0}, "a->z 1"),
            ("digit", [4, 9], [4, 9], {"4": 1.0, "9": 1.0}, ""),
        ]
        for net, y, guess, per, conf in cases:
            r = train.class_report(net, np.array(y), np.array(guess))
            self.assertEqual(r, {"per_class": per, "confusions": conf}, (net, y))


class ExportedFiles(unittest.TestCase):
    def test_loading_exported_files_gives_the_same_tensors(self):
        torch = need_torch(self)
        import model as M

        torch.manual_seed(5)
        net = M.Net("digit")
        with tempfile.TemporaryDirectory() as d:
            M.export(net, "digit", d)
            again = M.Net("digit")
            M.load(again, "digit", d)
        for name, arr in M.tensors(net).items():
            np.testing.assert_array_equal(M.tensors(again)[name], arr, name)


def nnkit():
    path = os.environ.get("NNKIT")
    if not path:
        raise unittest.SkipTest("NNKIT not set")
    return os.path.abspath(path)


class CompactFiles(unittest.TestCase):
    def test_install_expands_the_packed_numbers_to_the_hashed_text(self):
        import subprocess

        import qpack

        rng = np.random.default_rng(3)
        tensors = {
            "1.csv": rng.normal(0, 0.05, 5000).astype(np.float32),
            # Tiny, large, negative only, a single value and all zero.
            "22.csv": np.array([1e-9, -3e-8, 2e-9], np.float32),
            "333.csv": np.array([-1234.5, 0.001, 777.25], np.float32),
            "4444.csv": np.array([-0.25], np.float32),
            "55555.csv": np.zeros(7, np.float32),
        }
        for bits in (8, 16):
            with tempfile.TemporaryDirectory() as d:
                out = os.path.join(d, "packed")
                os.makedirs(out)
                # A line of another network stays in the list.
                with open(os.path.join(out, "SHA256SUMS"), "w") as f:
                    f.write("%s  9.csv\n" % ("ab" * 32))
                held = qpack.pack(tensors, out, bits)
                with open(os.path.join(out, "SHA256SUMS")) as f:
                    self.assertIn("ab" * 32 + "  9.csv\n", f.read())
                os.remove(os.path.join(out, "SHA256SUMS"))
                qpack.merge_sums(out, {n: l for n, l in self._sums(out, tensors, bits).items()})
                subprocess.run([nnkit(), "install", "--dir", d, "--from", out], check=True)
                for name, arr in tensors.items():
                    with open(os.path.join(d, "nnPara", name)) as f:
                        text = f.read()
                    got = np.array(text.split(","), np.float64)
                    np.testing.assert_array_equal(got, held[name].ravel(), name)
                    step = np.abs(arr).max() / ((1 << (bits - 1)) - 1)
                    # Within half a step of the trained numbers (the step rounded up to three digits).
                    self.assertLessEqual(np.abs(got - arr).max(), step * 0.51 + 1e-30, name)

    @staticmethod
    def _sums(out, tensors, bits):
        import hashlib

        import qpack

        sums = {}
        for name, arr in tensors.items():
            q, s, d = qpack.quantize(arr, bits)
            sums[name] = hashlib.sha256(qpack.text(q, s, d)).hexdigest()
        return sums


class HanziNetwork(unittest.TestCase):
    def test_the_torch_network_gives_the_outputs_of_the_worker_pass(self):
        torch = need_torch(self)
        import subprocess

        import model as M

        tool = nnkit()
        with tempfile.TemporaryDirectory() as d:
            subprocess.run([tool, "gen", "--net", "hanzi", "--seed", "7", "--dir", d], check=True)
            pic = os.path.join(d, "p.bin")
            subprocess.run([tool, "picture", "--net", "hanzi", "--seed", "7", "--index", "0", "--out", pic], check=True)
            out = subprocess.run([tool, "forward", "--net", "hanzi", "--input", pic], cwd=d, check=True,
                                 capture_output=True, text=True).stdout
            worker = np.array(out.split(), np.float64)
            net = M.Net("hanzi")
            M.load(net, "hanzi", os.path.join(d, "nnPara"))
            # The working layout holds the plane column by column.
            x = np.fromfile(pic, "<f8").reshape(128, 128).T.astype(np.float32)
        net.eval()
        with torch.no_grad():
            p = torch.softmax(net(torch.from_numpy(x.copy()).view(1, 1, 128, 128)).double(), 1).numpy()[0]
        self.assertEqual(len(worker), 3755)
        np.testing.assert_allclose(p, worker, atol=1e-6)
        self.assertEqual(int(p.argmax()), int(worker.argmax()))


class HanziSamples(unittest.TestCase):
    def test_a_shard_gives_every_class_its_pictures_from_faces_that_draw_it(self):
        import hanzi

        faces = [("a.ttf", 0, list(range(hanzi.CLASSES))), ("b.ttc", 2, [5, 9])]
        items = hanzi.shard_items(faces, 3)
        self.assertEqual(items, hanzi.shard_items(faces, 3))
        per = hanzi.SHARD_FONT + hanzi.SHARD_PEN
        self.assertEqual(len(items), hanzi.CLASSES * per)
        for c in (0, 5, 3754):
            mine = items[c * per:(c + 1) * per]
            self.assertTrue(all(it[-2] == c for it in mine))
            self.assertEqual(sum(it[0] == "pen" for it in mine), hanzi.SHARD_PEN)
            used = {it[1] for it in mine if it[0] == "font"}
            self.assertTrue(used <= ({"a.ttf", "b.ttc"} if c == 5 else {"a.ttf"}), used)
        # Every picture draws from a seed of its own, never one of another shard's.
        seeds = {tuple(it[-1]) for it in items}
        self.assertEqual(len(seeds), len(items))
        self.assertFalse(seeds & {tuple(it[-1]) for it in hanzi.shard_items(faces, 4)})
        # The parts of a shard's epochs take every picture once and every class in each part.
        y = np.array([it[-2] for it in items])
        parts = [np.arange(len(items))[k::hanzi.PARTS] for k in range(hanzi.PARTS)]
        self.assertEqual(sorted(np.concatenate(parts).tolist()), list(range(len(items))))
        for part in parts:
            self.assertEqual(len(np.unique(y[part])), hanzi.CLASSES)

    def test_prepared_pictures_keep_one_bit_and_read_as_the_network_input(self):
        torch = need_torch(self)
        import hanzi

        x = (np.random.default_rng(4).random((3, 128, 128)) < 0.1).astype(np.uint8) * 255
        got = hanzi.network_input(torch, hanzi._pack_bits(x)).numpy()[:, 0]
        np.testing.assert_allclose(got, x / 255.0 - 0.3, atol=1e-7)
        with self.assertRaises(SystemExit):
            hanzi._pack_bits(np.full((1, 128, 128), 128, np.uint8))


class MixedFit(unittest.TestCase):
    def test_a_stack_reads_rows_across_its_parts_as_one_array(self):
        parts = [np.arange(k * 10, k * 10 + n * 2).reshape(n, 2) for k, n in enumerate((3, 1, 4))]
        whole = np.concatenate(parts)
        st = train.Stack(parts)
        self.assertEqual(len(st), 8)
        for idx in ([0, 2, 3, 4, 7], [7, 0, 3], [3], [], slice(2, 6), slice(None, None, 3)):
            np.testing.assert_array_equal(st[idx], whole[idx], idx)

    def test_every_epoch_takes_its_count_of_each_source_afresh(self):
        torch = need_torch(self)
        gen = torch.Generator().manual_seed(3)
        sizes, counts = (50, 20, 30), (10, 45, 30)
        seen = []
        for _ in range(2):
            order = train.mixed_order(torch, gen, sizes, counts)
            src = np.searchsorted(np.cumsum(sizes), order, side="right")
            self.assertEqual(np.bincount(src, minlength=3).tolist(), list(counts))
            self.assertEqual(len(set(order[src == 0])), 10)      # below the size: no repeats
            self.assertEqual(len(set(order[src == 2])), 30)      # the whole source once
            self.assertEqual(np.bincount(order[src == 1] - 50).min(), 2)  # above: every picture twice or more
            self.assertFalse((np.diff(src) >= 0).all())           # the sources are shuffled together
            seen.append(set(order[src == 0]))
        self.assertNotEqual(seen[0], seen[1])

    def test_a_stopped_fit_goes_on_from_its_last_epoch_as_if_never_stopped(self):
        torch = need_torch(self)
        import argparse
        import contextlib
        import io

        rng = np.random.default_rng(4)
        with tempfile.TemporaryDirectory() as d:
            for name, n in (("digit-train", 12), ("digit-pen", 10), ("digit-real", 8), ("digit-real-valid", 4)):
                extra = {"face": np.zeros(n, np.int64)} if name == "digit-train" else {}
                np.savez(os.path.join(d, name + ".npz"), x=rng.integers(0, 256, (n, 128, 128), dtype=np.uint8),
                         y=np.arange(n) % 10, **extra)

            def fit(epochs):
                a = argparse.Namespace(net="digit", work=d, epochs=epochs, batch=8, threads=1, workers=1, seed=26,
                                       lr=2e-3, mix=[6, 4, 6], resume=True, init=None, top=None, real=True,
                                       real_count=None, pen=None, font_step=1, hold_face=None, progress=1,
                                       flagged=False, stage=None)
                with contextlib.redirect_stdout(io.StringIO()) as out:
                    train.cmd_fit(a)
                return torch.load(os.path.join(d, "digit.pt")), out.getvalue()

            whole, _ = fit(2)
            state_path = os.path.join(d, "digit-resume.pt")
            os.remove(state_path)

            class Stopped(Exception):
                pass

            keep = train.keep_fit

            def keep_then_stop(*args):
                keep(*args)
                if args[3] == 1:
                    raise Stopped()

            train.keep_fit = keep_then_stop
            try:
                with self.assertRaises(Stopped):
                    fit(2)
            finally:
                train.keep_fit = keep
            resumed, log = fit(2)
            self.assertIn("goes on after epoch 1", log)
            self.assertTrue(all(torch.equal(resumed[k], whole[k]) for k in whole))
            with self.assertRaises(SystemExit):
                fit(3)


class Pack(unittest.TestCase):
    def test_packing_one_network_keeps_the_other_networks_sums_and_files(self):
        need_torch(self)  # model.py holds the file names beside the torch network
        import argparse
        import contextlib
        import hashlib
        import io

        import model as M
        import qpack

        digit = sorted(M.FILES["digit"].values())
        letter = sorted(M.FILES["letter"].values())
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, "nnPara"), os.path.join(d, "out")
            os.makedirs(src)
            os.makedirs(out)
            with open(os.path.join(out, "SHA256SUMS"), "w") as f:
                f.writelines("%064d  %s.csv\n" % (k, stem) for k, stem in enumerate(digit + letter))
            # Earlier files in the plain form: install takes a plain file first, so the packed
            # network's must go, the other network's stay.
            for stem in digit[:2] + letter[:2]:
                with open(os.path.join(out, stem + ".csv.xz"), "wb") as f:
                    f.write(b"old")
            for stem in digit:
                with open(os.path.join(src, stem + ".csv"), "w") as f:
                    f.write("1.5,-2,0.25")
            with contextlib.redirect_stdout(io.StringIO()):
                train.cmd_pack(argparse.Namespace(work=d, out=out))
            with open(os.path.join(out, "SHA256SUMS")) as f:
                sums = dict(reversed(line.split()) for line in f)
            files = set(os.listdir(out))
        self.assertEqual(sorted(sums), sorted(s + ".csv" for s in digit + letter))
        q, step, dec = qpack.quantize(np.array([1.5, -2, 0.25], np.float32), train.PACK_BITS)
        packed = hashlib.sha256(qpack.text(q, step, dec)).hexdigest()
        self.assertTrue(all(sums[s + ".csv"] == packed for s in digit))
        self.assertEqual([sums[s + ".csv"] for s in letter],
                         ["%064d" % (len(digit) + k) for k in range(len(letter))])
        self.assertTrue(all(s + ".csv.q.xz" in files and s + ".csv.xz" not in files for s in digit))
        self.assertTrue(all(s + ".csv.xz" in files for s in letter[:2]))


class Sharpen(unittest.TestCase):
    def _sharpened(self, net_name, labels_of):
        """Sharpens a seeded network on 24 random pictures labelled by labels_of(probabilities);
        returns the probabilities before and after, the tried factors' figures, the logits and
        the labels."""
        torch = need_torch(self)
        import argparse
        import contextlib
        import io
        import json

        import model as M

        torch.manual_seed(7)
        net = M.Net(net_name)
        with torch.no_grad():
            # A seeded network is all but even over the classes; spread its scores the way a
            # fitted one's are, but short of the check's bound.
            net.fc2.weight.mul_(60 if net_name == "digit" else 150)
        x = np.random.default_rng(7).integers(0, 256, (24, 128, 128), dtype=np.uint8)
        before = train.torch_probs(torch, M, net, x)
        y = labels_of(before)
        with tempfile.TemporaryDirectory() as d:
            torch.save(net.state_dict(), os.path.join(d, net_name + ".pt"))
            # Split over the network's validation files, set by set.
            files = [f for names in train.SHARPEN_VALID[net_name].values() for f in names]
            for k, name in enumerate(files):
                np.savez(os.path.join(d, name), x=x[k::len(files)], y=y[k::len(files)])
            with contextlib.redirect_stdout(io.StringIO()):
                train.cmd_sharpen(argparse.Namespace(work=d, threads=1, net=net_name))
            with open(os.path.join(d, net_name + "-sharpen.json")) as f:
                tried = json.load(f)
            again = M.Net(net_name)
            M.load(again, net_name, os.path.join(d, "nnPara"))
        after = train.torch_probs(torch, M, again, x)
        return before, after, tried, np.log(before), y

    @staticmethod
    def _sets(net_name, values):
        """The rows of values (in picture order) that make up each validation set."""
        files = [f for names in train.SHARPEN_VALID[net_name].values() for f in names]
        out, k = {}, 0
        for name, names in train.SHARPEN_VALID[net_name].items():
            out[name] = np.concatenate([values[j::len(files)] for j in range(k, k + len(names))])
            k += len(names)
        return out

    def test_the_last_layer_sharpens_until_few_wrong_classes_pass_and_no_best_class_changes(self):
        for net_name in ("digit", "letter"):
            before, after, tried, logp, y = self._sharpened(net_name, lambda p: p.argmax(1))
            np.testing.assert_array_equal(after.argmax(1), before.argmax(1), net_name)
            self.assertTrue((after.max(1) >= before.max(1) - 1e-6).all(), net_name)
            factors = [t["factor"] for t in tried]
            self.assertEqual(factors, train.SHARPEN[:len(factors)], net_name)
            sets = list(train.SHARPEN_VALID[net_name])
            # The first factor that meets the bound on every set, or the largest of all.
            met = [max(t[k]["check_wrong"] for k in sets) <= train.SHARPEN_WRONG[net_name] for t in tried]
            self.assertTrue(met[-1] or len(tried) == len(train.SHARPEN), (net_name, tried))
            self.assertFalse(any(met[:-1]), net_name)
            self.assertGreater(len(tried), 1, net_name)
            for k in sets:
                self.assertLess(tried[-1][k]["check_wrong"], tried[0][k]["check_wrong"], (net_name, k))
            # The exported last layer is the trained one times the factor.
            ratio = np.log(after[:, 0] / after[:, 1]) / np.log(before[:, 0] / before[:, 1])
            np.testing.assert_allclose(ratio, tried[-1]["factor"], rtol=1e-3, err_msg=net_name)
            # Its figures are those of each set's validation pictures.
            z = logp * tried[-1]["factor"]
            p = np.exp(z - z.max(1, keepdims=True))
            ps, ys = self._sets(net_name, p / p.sum(1, keepdims=True)), self._sets(net_name, y)
            for name in sets:
                want = train.check_figures(ps[name], ys[name], train.CHECK_BOUND[net_name])
                for k, v in want.items():
                    self.assertAlmostEqual(tried[-1][name][k], v, 6, (net_name, name, k))

    def test_it_stops_before_the_check_fails_too_many_right_letters(self):
        # A third of the pictures are labelled with their tenth likeliest letter: the sharper the
        # network, the more of them the check fails, long before few wrong letters pass.
        def tenth_for_a_third(p):
            y = p.argmax(1)
            y[::3] = np.argsort(p[::3], 1)[:, -10]
            return y

        _, _, tried, logp, y = self._sharpened("letter", tenth_for_a_third)
        floor = train.SHARPEN_RIGHT["letter"]
        sets = list(train.SHARPEN_VALID["letter"])
        self.assertGreater(len(tried), 2)
        self.assertGreaterEqual(min(tried[-1][k]["check_right"] for k in sets), floor)
        self.assertGreater(max(tried[-1][k]["check_wrong"] for k in sets), train.SHARPEN_WRONG["letter"])
        nxt = train.SHARPEN[len(tried)]
        z = logp * nxt
        p = np.exp(z - z.max(1, keepdims=True))
        ps, ys = self._sets("letter", p / p.sum(1, keepdims=True)), self._sets("letter", y)
        self.assertLess(min(train.check_figures(ps[k], ys[k], train.CHECK_BOUND["letter"])["check_right"]
                            for k in sets), floor)

    def test_the_factor_holds_on_every_set_not_on_their_sum(self):
        # Three classes; each picture's scores: the right class 0, one wrong class at -d, the
        # other at -30. The check passes the close wrong class until the factor pushes its
        # probability under the bound: exp(-f d) < 1e-4, f > 9.21 / d.
        def pictures(d, n):
            z = np.tile([0.0, -d, -30.0], (n, 1))
            return z, np.zeros(n, np.int64)

        cases = [
            # (name, {set: close-class gap d}, factor chosen)
            ("one set", {"a": 9.21 / 1.6}, 1.75),
            ("the harder set rules", {"a": 9.21 / 1.1, "b": 9.21 / 2.1}, 2.25),
            ("the harder set rules, other order", {"a": 9.21 / 2.1, "b": 9.21 / 1.1}, 2.25),
        ]
        for name, gaps, want in cases:
            logits = {k: pictures(d, 10) for k, d in gaps.items()}
            factor, tried = train.sharpen_factor(logits, "letter")
            self.assertEqual(factor, want, name)
            self.assertEqual(set(tried[-1]) - {"factor"}, set(gaps), name)
            for k in gaps:
                self.assertEqual(tried[-1][k]["check_wrong"], 0.0, (name, k))


if __name__ == "__main__":
    unittest.main()
