#!/usr/bin/python3
"""Tests of the English-word training tools: the word code and the comparison against the
worker's own (nnkit wordcode, nnkit wordjudge), the torch network against the C++ pass, the
export read back, the written-word pictures, and a fit that stops and goes on.

    NNKIT=BUILD/bin/nnkit /usr/bin/python3 tools/train/test_english.py
Exits 77 (skipped) where numpy, PIL or torch is missing.
"""
import argparse
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy as np
    from PIL import Image, ImageDraw
    import torch
except ImportError:
    print("numpy, PIL or torch missing: skipped")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import english  # noqa: E402
import english_model as M  # noqa: E402
import strokes  # noqa: E402
import webfonts  # noqa: E402
import words as W  # noqa: E402

NNKIT = os.environ.get("NNKIT", "nnkit")


def nnkit(*args, cwd=None):
    return subprocess.run([NNKIT, *args], cwd=cwd, check=True, capture_output=True, text=True).stdout


class WordCode(unittest.TestCase):
    def test_same_code_as_the_worker(self):
        for word in ["abc", "apple", "a", "Cat", "x1y", "mississippi", "aardvark", "zz", "QuIeTlY", "abcdefghijkl"]:
            flags, n = nnkit("wordcode", word).split()
            code, m = W.word_code(word)
            self.assertEqual("".join(map(str, code)), flags, word)
            self.assertEqual(m, int(n), word)
        self.assertEqual(W.word_code("abc")[1], 17)
        # apple: its two level-2 parts are "app" and "ple".
        code = W.word_code("apple")[0]
        part = lambda i: {W.LETTERS[k] for k in range(26) if code[52 * (1 + i) + k]}  # noqa: E731
        self.assertEqual((part(0), part(1)), ({"a", "p"}, {"p", "l", "e"}))

    def test_same_verdicts_as_the_worker(self):
        rng = np.random.default_rng(5)
        seen = set()
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "s.txt")
            for word in ["cat", "Cat", "apple", "pig", "quiz", "jig", "letters"]:
                for k in range(12):
                    # Scores near the code of the word, of a look-alike or of nothing.
                    base = W.word_code(word if k % 3 else W.one_letter_change(word.lower(), rng))[0]
                    s = np.clip(base * rng.uniform(0.3, 1.0) + rng.uniform(0, 0.6, 780) * (rng.random(780) < 0.1), 0, 1)
                    np.savetxt(path, s, fmt="%.17g")
                    right, level = nnkit("wordjudge", "--word", word, "--scores", path).split()
                    got = W.judge(word, s)
                    self.assertEqual(got, (right == "true", int(level)), (word, k))
                    seen.add(got)
        self.assertGreaterEqual(len(seen), 4, seen)

    def test_split_and_changes(self):
        for w in ("aardvark", "abaft", "abashed"):
            self.assertEqual(W.split_of(w), "held")
        rng = np.random.default_rng(1)
        for w in ("a", "to", "garden"):
            c = W.one_letter_change(w, rng)
            self.assertEqual(len(c), len(w))
            self.assertEqual(sum(x != y for x, y in zip(c, w)), 1)


class Network(unittest.TestCase):
    def test_forward_pass_equals_the_worker_and_export_reads_back(self):
        torch.manual_seed(3)
        with tempfile.TemporaryDirectory() as d:
            nnkit("gen", "--net", "english", "--seed", "7", "--dir", d)
            nnkit("picture", "--net", "english", "--seed", "7", "--index", "0", "--out", os.path.join(d, "p.bin"))
            pic = np.fromfile(os.path.join(d, "p.bin"), "<f8").reshape(128, 32).T.astype(np.float32)
            net = M.EnglishNet()
            M.load(net, os.path.join(d, "nnPara"))
            net.eval()
            c = np.array(nnkit("forward", "--net", "english", "--input", "p.bin", cwd=d).split(), dtype=np.float64)
            with torch.no_grad():
                t = torch.sigmoid(net(torch.from_numpy(pic)[None, None])).numpy()[0]
            self.assertLess(np.abs(t - c).max(), 1e-4)
            # A trained-looking network of its own, exported and read by the worker: the same pass.
            net = M.EnglishNet()
            with torch.no_grad():
                for p in net.parameters():
                    p.mul_(3.0)
            net.eval()
            params = os.path.join(d, "mine")
            M.export(net, os.path.join(params, "nnPara"))
            shutil.copy(os.path.join(d, "p.bin"), params)
            c = np.array(nnkit("forward", "--net", "english", "--input", "p.bin", cwd=params).split(), dtype=np.float64)
            with torch.no_grad():
                t = torch.sigmoid(net(torch.from_numpy(pic)[None, None])).numpy()[0]
            self.assertLess(np.abs(t - c).max(), 1e-4)
            self.assertGreater(np.abs(c - 0.5).max(), 0.01)


class Pictures(unittest.TestCase):
    def test_seeded_and_cut_like_a_writing_area(self):
        a = W.picture(W.PEN, "garden", np.random.default_rng([3, 4]))
        b = W.picture(W.PEN, "garden", np.random.default_rng([3, 4]))
        np.testing.assert_array_equal(a, b)
        self.assertFalse(np.array_equal(a, W.picture(W.PEN, "garden", np.random.default_rng([3, 5]))))
        for word in ("at", "mountaineers"):
            p = W.picture(W.PEN, word, np.random.default_rng([1, len(word)]))
            self.assertTrue(330 <= p.shape[1] < 460 and 95 <= p.shape[0] < 140, p.shape)
            self.assertGreater(int((p > 100).sum()), 50)


class JoinedHand(unittest.TestCase):
    WORDS = ["minimum", "attack", "hello", "brownie", "quiz", "effort", "awkward", "hobby", "ox"]

    @staticmethod
    def one_piece(path):
        """Whether the path, drawn with a pen, is one piece of ink."""
        xs, ys = [x for x, _ in path], [y for _, y in path]
        img = Image.new("L", (int(40 * (max(xs) - min(xs))) + 20, int(40 * (max(ys) - min(ys))) + 20), 0)
        strokes.pen_line(ImageDraw.Draw(img), [(10 + 40 * (x - min(xs)), 10 + 40 * (y - min(ys))) for x, y in path], 3)
        ys, xs = np.nonzero(np.asarray(img))
        ImageDraw.floodfill(img, (int(xs[0]), int(ys[0])), 128)
        return not (np.asarray(img) == 255).any()

    def test_school_hand_writes_a_word_in_one_stroke_and_letters_stay_linked(self):
        import joined

        school = 0
        for seed in range(60):
            word = self.WORDS[seed % len(self.WORDS)]
            paths, marks, hand = joined.word_strokes(word, np.random.default_rng([11, seed]))
            self.assertTrue(all(self.one_piece(path) for path in paths), (word, seed))
            xs = [x for path in paths for x, _ in path]
            self.assertGreater(max(xs) - min(xs), 0.4 * len(word), (word, seed))
            if hand["style"].school:
                school += 1
                self.assertEqual(len(paths), 1, (word, seed))
            else:
                self.assertLessEqual(len(paths), len(word), (word, seed))
            self.assertEqual(len(marks), sum(word.count(c) for c in "ijtx"), (word, seed))
        self.assertGreater(school, 10)

    def test_slant_covers_its_range_and_stays_in_it(self):
        import joined

        slants = []
        for seed in range(300):
            slants += joined.word_strokes("garden", np.random.default_rng([13, seed]))[2]["slants"]
        self.assertGreaterEqual(min(slants), joined.SLANT_MIN)
        self.assertLessEqual(max(slants), joined.SLANT_MAX)
        self.assertLess(min(slants), joined.SLANT_MIN + 3)
        self.assertGreater(max(slants), joined.SLANT_MAX - 3)
        # A stem leans as its letter's slant says: the top of a plain "t" moves right by tan(slant)
        # times its height.
        for seed in range(40):
            paths, _, hand = joined.word_strokes("t", np.random.default_rng([14, seed]))
            if hand["style"].lead_in:
                continue
            path = np.array(paths[0])
            top, bottom = path[0, 1], path[:, 1].max()
            stem = path[:int(np.argmax(path[:, 1]))]
            stem = stem[stem[:, 1] <= top + 0.6 * (bottom - top)]
            lean = -np.polyfit(stem[:, 1], stem[:, 0], 1)[0]
            self.assertAlmostEqual(lean, np.tan(np.radians(hand["slants"][0])), delta=0.08)

    def test_a_broad_nib_is_thick_across_its_edge_and_a_hairline_along_it(self):
        import joined

        # (dx, dy, nib angle, width): y grows downwards, the edge rises to the right.
        cases = [(1, -1, 45, 2.0), (-1, 1, 45, 2.0), (1, 1, 45, 10.0), (0, 1, 0, 10.0), (1, 0, 0, 2.0),
                 (0, 1, 90, 2.0), (0, 0, 45, 10.0)]
        for dx, dy, angle, want in cases:
            self.assertAlmostEqual(joined.nib_width(dx, dy, 10.0, angle, 0.2), want, places=6, msg=(dx, dy, angle))
        # A downstroke at a common nib angle lies between the two.
        self.assertTrue(2.0 < joined.nib_width(0, 1, 10.0, 40, 0.2) < 10.0)

    def test_a_pointed_pen_swells_on_strokes_drawn_down_along_the_slant(self):
        import joined

        s30, c30 = math.sin(math.radians(30)), math.cos(math.radians(30))
        # (dx, dy, slant, width): y grows downwards; pen 10, hairline share 0.2.
        cases = [(0, 1, 0, 10.0), (0, -1, 0, 2.0), (1, 0, 0, 2.0), (-1, 0, 0, 2.0), (-s30, c30, 30, 10.0),
                 (s30, -c30, 30, 2.0), (0, 1, 30, 2.0 + 8.0 * c30 ** 2), (0, 0, 30, 10.0)]
        for dx, dy, slant, want in cases:
            self.assertAlmostEqual(joined.pointed_width(dx, dy, 10.0, slant, 0.2), want, places=6,
                                   msg=(dx, dy, slant))

    def test_formal_script_is_written_small_between_long_ascenders_and_descenders(self):
        import joined

        formal = 0
        for seed in range(80):
            paths, _, hand = joined.word_strokes("hold", np.random.default_rng([15, seed]))
            s = hand["style"]
            if not s.formal:
                continue
            formal += 1
            self.assertTrue(s.school and s.lift == 0 and s.print_forms == 0)
            ys = [y for path in paths for _, y in path]
            # The x-height is 1 unit; the ascenders of h, l and d rise at least one more.
            self.assertLess(min(ys), -0.9, seed)
        self.assertGreater(formal, 10)

    def test_seeded(self):
        import joined

        a = joined.draw("garden", np.random.default_rng([3, 4]))
        np.testing.assert_array_equal(a, joined.draw("garden", np.random.default_rng([3, 4])))
        b = joined.draw("garden", np.random.default_rng([3, 5]))
        self.assertFalse(a.shape == b.shape and np.array_equal(a, b))


class Hershey(unittest.TestCase):
    # The exclamation mark of a Hershey font: its edges, a stem, the pen lifted, a dot.
    MARK = "    1  9MWRFRT RRYQZR[SZRY"

    def test_records_parse_across_lines_and_pen_lifts(self):
        import hershey

        want = [(-5, 5, [[(0, -12), (0, 2)], [(0, 7), (-1, 8), (0, 9), (1, 8), (0, 7)]])]
        cases = {"one line": self.MARK + "\n", "run on": self.MARK[:15] + "\n" + self.MARK[15:] + "\n",
                 "two records": self.MARK + "\n" + self.MARK + "\n"}
        for name, text in cases.items():
            got = hershey.parse(text)
            self.assertEqual(got, want * (2 if name == "two records" else 1), name)
        for bad in (self.MARK[:-3] + "\n", "    1 xxMWRF\n"):
            with self.assertRaises(ValueError):
                hershey.parse(bad)

    def test_a_face_draws_letters_and_not_what_it_lacks(self):
        import hershey

        path = os.path.join(hershey.FOLDER, "scripts.jhf")
        if not os.path.exists(path):
            self.skipTest("hershey-fonts-data is not installed")
        font = hershey.load(path)
        self.assertEqual(len(font), 95)
        narrow, wide = hershey.picture(path, "il", 40, 2), hershey.picture(path, "mw", 40, 2)
        self.assertGreater(wide.size[0], narrow.size[0])
        self.assertGreater(int((np.asarray(narrow) > 128).sum()), 50)
        self.assertIsNone(hershey.picture(path, "caf\u00e9", 40, 2))


class HeldOut(unittest.TestCase):
    def test_no_held_out_hand_is_a_training_source(self):
        try:
            hands = english.held_hands()
            faces = english.training_faces()
            vocab = W.splits(W.vocabulary())
        except SystemExit as e:
            self.skipTest(str(e))
        # The pen-path and joined hands are training hands, held out by their seeds alone.
        held = {src for src in hands.values() if src not in (None, W.PEN, W.JOINED)} | set(english.held_faces())
        names = lambda paths: {os.path.basename(p).split(".")[0].lower() for p in paths}  # noqa: E731
        # The npm faces by the names they are installed under, without fetching them.
        self.assertEqual(faces[2], [])
        faces = faces[:2] + ([os.path.join("/webfonts", n + ".ttf") for n in sorted(webfonts.PACKAGES)],)
        every = faces[0] + faces[1] + faces[2]
        self.assertFalse(held & set(every))
        self.assertFalse(names(held) & names(every))
        # Nor another cut of a held-out family (frcr10 is the French school cursive).
        families = {n.split("-")[0] for n in names(p for p in held if not p.startswith(W.HERSHEY))}
        families |= {"hershey", "frcursive"}
        self.assertFalse({(f, n) for f in families for n in webfonts.PACKAGES if f in n.replace("-", "")})
        drawn = {src for src, _, _ in english.part_items(0, vocab, faces)}
        self.assertFalse(drawn & held)
        self.assertTrue(all(drawn & set(group) for group in faces))

    def test_type1_faces_write_every_letter_they_list(self):
        # The TeX faces have no character map: their letters come from glyph names, and each name
        # must draw its own letter.
        import fonts
        import samples

        try:
            hand = english.training_faces()[0]
        except SystemExit as e:
            self.skipTest(str(e))
        type1 = [p for p in hand if p.endswith((".pfb", ".pfa"))]
        self.assertEqual(len(type1), 6)
        for path in type1:
            with self.subTest(face=os.path.basename(path)):
                self.assertTrue(set(fonts.SMALL) <= fonts._characters(path))
                self.assertIsNone(samples.text_picture(path, "\u4e00", 40))
                shapes = set()
                for ch in fonts.SMALL:
                    a = np.asarray(samples.text_picture(path, ch, 40))
                    self.assertGreater(int((a > 128).sum()), 10, ch)
                    shapes.add((a.shape, a.tobytes()))
                self.assertEqual(len(shapes), 26)

    def test_words_keep_each_letters_own_form_in_a_face_with_contextual_alternates(self):
        # Joscelyn's alternates turn s into a long s (an f to a reader) before some letters: the
        # word's label would then name a letter its picture does not show.
        import samples
        from PIL import Image, ImageDraw, ImageFont

        path = "/usr/share/fonts/opentype/joscelyn/Joscelyn-Regular.otf"
        if not os.path.exists(path):
            self.skipTest("fonts-joscelyn is not installed")
        font = ImageFont.truetype(path, 48)

        def written(features):
            left, top, right, bottom = font.getbbox("sister", features=features)
            img = Image.new("L", (right - left + 48, bottom - top + 48), 0)
            ImageDraw.Draw(img).text((24 - left, 24 - top), "sister", font=font, fill=255, features=features)
            return np.asarray(img)

        drawn = np.asarray(samples.text_picture(path, "sister", 48))
        self.assertFalse(np.array_equal(written(None), written(["-calt"])))
        np.testing.assert_array_equal(drawn, written(["-calt"]))

    def test_every_held_out_word_is_compared_with_another_of_its_length(self):
        try:
            held = W.splits(W.vocabulary())["held"]
        except SystemExit as e:
            self.skipTest(str(e))
        # Lengths with a single held-out word among them, and common ones.
        lone = [w for w in held if sum(len(v) == len(w) for v in held) == 1]
        for w, other, change in english.comparisons(lone + ["garden", "ox"], 3):
            self.assertEqual(len(other), len(w))
            self.assertNotEqual(other, w)
            self.assertEqual(sum(a != b for a, b in zip(change, w)), 1)


def fake_package(folder, name, face="/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", member=None):
    """A package tarball laid out as the registry's, its Latin face a Debian font as WOFF, in
    folder; returns its SHA-1."""
    import hashlib
    import io
    import tarfile

    from fontTools.ttLib import TTFont

    font = TTFont(face)
    font.flavor = "woff"
    data = io.BytesIO()
    font.save(data)
    member = member or "package/files/%s-latin-400-normal.woff" % name
    tgz = os.path.join(folder, webfonts._tarball(name, "1.0.0"))
    with tarfile.open(tgz, "w:gz") as t:
        info = tarfile.TarInfo(member)
        info.size = len(data.getvalue())
        t.addfile(info, io.BytesIO(data.getvalue()))
    with open(tgz, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


class WebFaces(unittest.TestCase):
    def test_a_package_becomes_a_face_that_writes_every_letter_and_a_wrong_one_is_refused(self):
        import fonts
        import samples

        if not os.path.exists("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"):
            self.skipTest("fonts-dejavu-core is not installed")
        with tempfile.TemporaryDirectory() as d:
            sha = fake_package(d, "plain")
            out = os.path.join(d, "webfonts")
            os.makedirs(out)
            webfonts.install(out, d, {"plain": ("1.0.0", sha)})
            path = os.path.join(out, "plain.ttf")
            self.assertTrue(set(fonts.SMALL) <= fonts._characters(path))
            self.assertGreater(int((np.asarray(samples.text_picture(path, "minimum", 40)) > 128).sum()), 100)
            # Installed once: the work folder's faces are taken without asking the registry.
            run = webfonts.subprocess.run
            webfonts.subprocess.run = None
            try:
                self.assertEqual(webfonts.faces(d, {"plain": ("1.0.0", sha)}), [path])
            finally:
                webfonts.subprocess.run = run
            for case, packages in (("changed tarball", {"plain": ("1.0.0", "0" * 40)}),
                                   ("no Latin face", {"other": ("1.0.0", fake_package(d, "other", member="package/x"))})):
                with self.subTest(case=case):
                    bad = os.path.join(d, "bad-" + case.split()[0])
                    os.makedirs(bad)
                    with self.assertRaises(SystemExit):
                        webfonts.install(bad, d, packages)
                    self.assertEqual(os.listdir(bad), [])


def tiny(monkey):
    """english with sizes small enough for a test."""
    saved = {k: getattr(english, k) for k in monkey}
    for k, v in monkey.items():
        setattr(english, k, v)
    return saved


class Fit(unittest.TestCase):
    def setUp(self):
        self.saved = tiny({"PART_SIZE": 16, "VALID_SIZE": 8, "PARTS": 2, "WARMUP_STEPS": 2})
        # One npm face, made here: the fit needs no registry.
        self.tarballs = tempfile.mkdtemp()
        self.packages = webfonts.PACKAGES
        webfonts.PACKAGES = {"plain": ("1.0.0", fake_package(self.tarballs, "plain"))}

    def tearDown(self):
        for k, v in self.saved.items():
            setattr(english, k, v)
        webfonts.PACKAGES = self.packages
        shutil.rmtree(self.tarballs)

    def run_fit(self, work, epochs, init=None, first_part=0, init_lr=None):
        faces = os.path.join(work, "webfonts")
        if not os.path.isdir(faces):
            os.makedirs(faces)
            webfonts.install(faces, self.tarballs)
        a = argparse.Namespace(work=work, nnkit=NNKIT, parts="%d-%d" % (first_part, first_part + 1), workers=1,
                               epochs=epochs, threads=1, init=init, first_part=first_part, init_lr=init_lr)
        english.cmd_samples(a)
        english.cmd_fit(a)

    def test_a_fit_that_stops_goes_on_to_the_same_numbers(self):
        with tempfile.TemporaryDirectory() as d:
            whole, cut = os.path.join(d, "whole"), os.path.join(d, "cut")
            self.run_fit(whole, 3)
            shutil.copytree(whole, cut)
            # Stopped after epoch 2: its checkpoint is the last one.
            os.remove(os.path.join(cut, "checkpoints", "epoch-003.pt"))
            self.run_fit(cut, 3)
            a = torch.load(os.path.join(whole, "checkpoints", "epoch-003.pt"))
            b = torch.load(os.path.join(cut, "checkpoints", "epoch-003.pt"))
            for k in a["model"]:
                self.assertTrue(torch.equal(a["model"][k], b["model"][k]), k)
            self.assertEqual(a["history"], [dict(h, seconds=a["history"][i]["seconds"]) for i, h in
                                            enumerate(b["history"])])
            self.assertEqual(sorted(os.listdir(os.path.join(cut, "checkpoints"))), ["epoch-002.pt", "epoch-003.pt"])
            with self.assertRaises(SystemExit):
                self.run_fit(cut, 5)

            # Calibrated and packed: the compact files install, and the worker's pass over them
            # is the torch pass over the numbers the pack reports.
            a = argparse.Namespace(work=cut, epoch=None, threads=1, out=os.path.join(d, "packed"), bits=None)
            english.cmd_calibrate(a)
            english.cmd_pack(a)
            with open(os.path.join(cut, "english-pack.json")) as f:
                report = json.load(f)
            self.assertEqual((report["epoch"], report["bits"]), (3, 8))
            self.assertGreaterEqual(report["validation_verdicts_agree"], english.PACK_AGREE)
            params = os.path.join(d, "params")
            nnkit("install", "--dir", params, "--from", os.path.join(d, "packed"))
            packed = M.EnglishNet()
            M.load(packed, os.path.join(params, "nnPara"))
            packed.eval()
            x = np.load(os.path.join(cut, "valid.npz"))["x"][:1]
            x.astype(np.float64).T.reshape(-1).astype("<f8").tofile(os.path.join(params, "p.bin"))
            c = np.array(nnkit("forward", "--net", "english", "--input", "p.bin", cwd=params).split(), dtype=np.float64)
            np.testing.assert_allclose(english.scores(torch, packed, x)[0], c, atol=1e-4)

            # A fit that starts from those files, on the parts after the ones they learnt: at a
            # rate of nought it keeps them exactly, it reads only its own parts, and it will not go
            # on from another start or other parts.
            opened = []
            wait_for = english._wait_for
            saved = tiny({"_wait_for": lambda path: (opened.append(os.path.basename(path)), wait_for(path))})
            try:
                onward = os.path.join(d, "onward")
                shutil.copytree(cut, onward, ignore=shutil.ignore_patterns("checkpoints"))
                self.run_fit(onward, 2, init=params, first_part=2, init_lr=0.0)
            finally:
                tiny(saved)
            self.assertEqual(opened, ["part-02.npz", "part-03.npz"])
            ck = torch.load(os.path.join(onward, "checkpoints", "epoch-002.pt"))
            self.assertEqual(ck["first_part"], 2)
            for k, v in packed.state_dict().items():
                self.assertTrue(torch.equal(ck["model"][k], v), k)
            with self.assertRaises(SystemExit):
                self.run_fit(onward, 2, first_part=2, init_lr=0.0)
            with self.assertRaises(SystemExit):
                self.run_fit(onward, 2, init=params, init_lr=0.0)


if __name__ == "__main__":
    torch.set_num_threads(1)
    unittest.main()
