"""Drives a desktop program through the X server as a person would: the pointer travels to its
target along a curved path, then the button goes down and up; keys are typed one by one. Targets
come from the program's scene dump (CADREL_SCENE_SOCKET, served by its test hooks): every shown
item with its name, type, texts and the part of it on the screen in root-window pixels.

Every wait polls a state (the scene, a file, a log) until it holds or its limit runs out; a
failed wait leaves a screenshot named after the step and raises StepFailed."""

import json
import math
import os
import random
import re
import socket
import subprocess
import time


class StepFailed(Exception):
    pass


def wait_until(what, probe, limit, poll=0.1):
    """Returns probe()'s first true value; raises StepFailed naming `what` after `limit` s."""
    end = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise StepFailed("gave up waiting for " + what)
        time.sleep(poll)


class Scene:
    def __init__(self, data):
        self.windows = data.get("windows", [])
        self.items = data.get("items", [])

    def find_all(self, name=None, text=None, contains=None, type=None, window=None, enabled=None,
                 status=None):
        out = []
        for it in self.items:
            if name is not None and it.get("name") != name:
                continue
            if text is not None and it.get("text") != text:
                continue
            if contains is not None and contains not in str(it.get("text", "")):
                continue
            if type is not None and not str(it.get("type", "")).startswith(type):
                continue
            if window is not None and window not in (self.windows[it["window"]].get("name"),
                                                     self.windows[it["window"]].get("title")):
                continue
            if enabled is not None and it.get("enabled") != enabled:
                continue
            if status is not None and it.get("status") != status:
                continue
            out.append(it)
        return out

    def find(self, **kw):
        """The last match in paint order (the one in front), or None."""
        found = self.find_all(**kw)
        return found[-1] if found else None

    def texts(self):
        return [str(it["text"]) for it in self.items if it.get("text")]

    def has_text(self, fragment):
        return any(fragment in t for t in self.texts())

    def window(self, name):
        """The window of that object name or title, or None."""
        for w in self.windows:
            if name in (w.get("name"), w.get("title")):
                return w
        return None


class Desktop:
    """One X display with a window manager and the program under test."""

    def __init__(self, out_dir, socket_path, screenshot_tool, log=print):
        self.out = out_dir
        self.socket_path = socket_path
        self.screenshot_tool = screenshot_tool
        self.log = log
        self.shots = 0
        self.rng = random.Random(57)

    # ---------------------------------------------------------------- reading the scene

    def scene(self):
        """The current scene, or None while the program does not answer."""
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(20)
                s.connect(self.socket_path)
                chunks = []
                while True:
                    b = s.recv(1 << 16)
                    if not b:
                        break
                    chunks.append(b)
            return Scene(json.loads(b"".join(chunks)))
        except (OSError, ValueError):
            return None

    def wait_scene(self, what, predicate, limit=60):
        """The first scene for which predicate(scene) is true."""
        def probe():
            sc = self.scene()
            return sc if sc is not None and predicate(sc) else None
        return wait_until(what, probe, limit)

    def wait_item(self, limit=60, **kw):
        found = {}

        def probe(sc):
            it = sc.find(**kw)
            if it is not None:
                found["it"] = it
            return it is not None
        self.wait_scene("an item " + json.dumps(kw, ensure_ascii=False), probe, limit)
        return found["it"]

    def wait_text(self, fragment, limit=60):
        return self.wait_scene("the text " + fragment, lambda sc: sc.has_text(fragment), limit)

    # ---------------------------------------------------------------- X windows

    def window_titled(self, title):
        """The id of a shown window with exactly that title (also one the scene does not hold,
        such as a file dialog), or None."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                           capture_output=True, text=True)
        ids = r.stdout.split()
        return ids[-1] if r.returncode == 0 and ids else None

    def active_window(self):
        r = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
        return r.stdout.strip() if r.returncode == 0 else None

    # ---------------------------------------------------------------- screenshots

    def screenshot(self, step):
        self.shots += 1
        path = os.path.join(self.out, "%02d-%s.png" % (self.shots, step))
        r = subprocess.run([self.screenshot_tool, path], capture_output=True, text=True)
        if r.returncode != 0:
            self.log("screenshot %s failed: %s" % (path, r.stderr.strip()))
        return path

    # ---------------------------------------------------------------- input

    def xdotool(self, *args):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True)
        if r.returncode != 0:
            raise StepFailed("xdotool %s: %s" % (" ".join(map(str, args)), r.stderr.strip()))
        return r.stdout

    def pointer(self):
        out = self.xdotool("getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def move_to(self, x, y):
        """The pointer travels from where it is to (x, y) on a bowed path, quick in the middle
        and slow at both ends, as a hand moves a mouse; each step is a real motion event."""
        x0, y0 = self.pointer()
        dist = math.hypot(x - x0, y - y0)
        if dist < 1:
            return
        steps = max(8, min(40, int(dist / 15)))
        # The bow: a control point off the straight line, to one side or the other.
        bow = self.rng.uniform(-0.2, 0.2) * dist
        cx = (x0 + x) / 2 - (y - y0) / dist * bow
        cy = (y0 + y) / 2 + (x - x0) / dist * bow
        args = []
        for i in range(1, steps + 1):
            t = 0.5 - 0.5 * math.cos(math.pi * i / steps)
            px = (1 - t) ** 2 * x0 + 2 * (1 - t) * t * cx + t * t * x
            py = (1 - t) ** 2 * y0 + 2 * (1 - t) * t * cy + t * t * y
            args += ["mousemove", int(round(px)), int(round(py)), "sleep", "0.012"]
        args[-4:-2] = [int(x), int(y)]
        self.xdotool(*args)

    def aim(self, item, fx=0.5, fy=0.5):
        return (int(item["x"] + item["w"] * fx), int(item["y"] + item["h"] * fy))

    def settled(self, what, pick, limit=60):
        """The item pick(scene) returns once two scenes in a row show it at the same place."""
        last = {}

        def probe(sc):
            it = pick(sc)
            place = None if it is None else (it["x"], it["y"], it["w"], it["h"])
            same = place is not None and last.get("place") == place
            last["place"], last["it"] = place, it
            return same
        self.wait_scene(what + " in place", probe, limit)
        return last["it"]

    def click_where(self, what, pick, limit=60, fx=0.5, fy=0.5, button=1):
        """Moves to the item pick(scene) returns once it stands still, and clicks it once it is
        still there when the pointer arrives (a page still laying out moves its items)."""
        item = self.settled(what, pick, limit)
        x, y = self.aim(item, fx, fy)
        self.move_to(x, y)
        again = self.settled(what, pick, limit)
        if self.aim(again, fx, fy) != (x, y):
            x, y = self.aim(again, fx, fy)
            self.move_to(x, y)
        self.xdotool("click", button)
        self.log("clicked %s at %d,%d" % (what, x, y))
        return again

    def click_item(self, what, limit=60, fx=0.5, fy=0.5, button=1, **kw):
        """click_where for the front item matching kw (see Scene.find_all)."""
        return self.click_where(what, lambda sc: sc.find(**kw), limit, fx, fy, button)

    def drag(self, what, start, end, button=1):
        """Presses at start, moves the way a hand drags to end, and lets go there."""
        self.move_to(*start)
        self.xdotool("mousedown", button)
        try:
            self.move_to(*end)
        finally:
            self.xdotool("mouseup", button)
        self.log("dragged %s from %d,%d to %d,%d" % ((what,) + tuple(start) + tuple(end)))

    def type_text(self, text):
        self.xdotool("type", "--delay", "40", text)

    def key(self, *keys):
        self.xdotool("key", "--delay", "40", *keys)

    # ---------------------------------------------------------------- the window manager's frames

    def stacking(self):
        """The managed windows from the bottom to the top: [(id, title)]."""
        out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True,
                             text=True).stdout
        ids = re.findall(r"0x[0-9a-fA-F]+", out)
        return [(i, subprocess.run(["xdotool", "getwindowname", str(int(i, 16))], capture_output=True,
                                   text=True).stdout.rstrip("\n")) for i in ids]

    def window_id(self, title):
        """The topmost managed window of that title."""
        found = [i for i, t in self.stacking() if t == title]
        if not found:
            raise StepFailed("no window titled " + title)
        return found[-1]

    def frame(self, window):
        """The frame around a window of the scene ({x, y, w, h} of its inside): left, right,
        top and bottom, as the window manager gives them."""
        out = subprocess.run(["xprop", "-id", self.window_id(window["title"]), "_NET_FRAME_EXTENTS"],
                             capture_output=True, text=True).stdout
        values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[-1])]
        if len(values) != 4:
            raise StepFailed("no frame extents for " + window["title"] + ": " + out.strip())
        return values

    def title_bar_point(self, window, fx=0.5):
        """A point on the window's title bar, fx of the way along."""
        left, right, top, _ = self.frame(window)
        return (int(window["x"] - left + (window["w"] + left + right) * fx), int(window["y"] - top / 2))

    def close_button(self, window):
        """The close button at the right end of the window's title bar."""
        left, right, top, _ = self.frame(window)
        return (int(window["x"] + window["w"] + right - top / 2 - 2), int(window["y"] - top / 2))

    def bottom_right_grip(self, window):
        """The frame's bottom right corner, which resizes the window."""
        _, right, _, bottom = self.frame(window)
        return (int(window["x"] + window["w"] + right - 2), int(window["y"] + window["h"] + bottom - 2))
