"""The stage of a desktop run: a generated paper, the stand-in web service with the sample
school, that paper and its students, the stand-in scanner's picture folder, an application folder
laid out as an installation (the launcher and the plug-ins of the build's bin/qml), the networks in
the worker's working folder, a window manager, and Cadrel with its test hooks on."""

import json
import os
import secrets
import shutil
import sqlite3
import subprocess
import urllib.request

from xdrive import StepFailed, wait_until


class Stage:
    def __init__(self, build, out, log=print):
        self.build = build
        self.bin = os.path.join(build, "bin")
        self.out = out
        self.log = log
        self.procs = []
        self.key = secrets.token_hex(12)
        self.url = None

    # ---------------------------------------------------------------- the paper

    def make_paper(self, seed, sheets, judge_types, per_type, absent):
        paper = os.path.join(self.out, "paper")
        subprocess.run([os.path.join(self.build, "tools/sheetgen/sheetgen"), "--out", paper,
                        "--seed", str(seed), "--sheets", str(sheets), "--pages", "2",
                        "--judge-types", judge_types, "--per-type", per_type,
                        "--glyphs", "natural", "--absent", absent, "--format", "jpg",
                        "--skew", "-0.6:0.6"], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(paper, "truth.json"), encoding="utf-8") as f:
            self.truth = json.load(f)
        self.paper = paper
        return self.truth

    # ---------------------------------------------------------------- the web service

    def start_service(self):
        data = os.path.join(self.out, "service")
        os.makedirs(data, exist_ok=True)
        out = open(os.path.join(self.out, "service.out"), "w")
        err = open(os.path.join(self.out, "service.err"), "w")
        p = subprocess.Popen([os.path.join(self.bin, "webservice"), "--data", data, "--sample",
                              "--control-key", self.key, "--paper", os.path.join(self.paper, "template"),
                              "--paper-owner", "wang", "--students-from",
                              os.path.join(self.paper, "truth.json")], stdout=out, stderr=err)
        self.procs.append(p)

        def address():
            if p.poll() is not None:
                raise StepFailed("the web service ended (see service.err)")
            with open(os.path.join(self.out, "service.out"), encoding="utf-8") as f:
                line = f.readline()
            prefix = "webservice listening on "
            return line[len(prefix):].split()[0] if line.startswith(prefix) and line.endswith("\n") else None
        self.url = wait_until("the web service's address", address, 60)
        # For a look at the service while a held run stands (PW_WALK_HOLD).
        with open(os.path.join(self.out, "control.json"), "w") as f:
            json.dump({"url": self.url, "key": self.key}, f)
        return self.url

    def control(self, method, path, body=None):
        req = urllib.request.Request(self.url + path, method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"X-Control-Key": self.key, "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as r:
            text = r.read()
        return json.loads(text) if text else None

    def requests(self):
        return self.control("GET", "/_control/log")

    def wait_request(self, what, method, path_part, status=None, after=0, limit=60):
        """The first logged request past index `after` of that method whose path holds path_part."""
        def probe():
            log = self.requests()
            for e in log[after:]:
                if e["method"] == method and path_part in e["path"] and (status is None or e["status"] == status):
                    return e
            return None
        return wait_until(what, probe, limit)

    def newest_captcha(self):
        """The text of the picture captcha the service gave out last."""
        return self.control("GET", "/_control/captcha")["text"]

    def sms_code(self, mobile):
        """The last SMS code the service "sent" to that number."""
        return self.control("GET", "/_control/sms?mobile=" + mobile)["code"]

    def corrections(self, student_number):
        """The corrections stored for the sheet of that student number: (question, answer, score)."""
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.out, "service", "webservice.sqlite"), uri=True)
        try:
            return db.execute("SELECT c.number, c.answer, c.score FROM corrections c JOIN sheets s ON s.uuid = c.sheet "
                              "WHERE s.code = ?", (student_number,)).fetchall()
        finally:
            db.close()

    # ---------------------------------------------------------------- the application folder

    def make_app(self, hold_at_page=0):
        """With hold_at_page the scanner stops before that page until release_scanner()."""
        app = os.path.join(self.out, "app")
        os.makedirs(app)
        # Copies: the launcher and the worker find their folder by their own resolved path.
        for f in ("cadrel", "libCadrel.so", "Pagewright", "driver", "libTWAINDSM.so"):
            shutil.copy2(os.path.join(self.bin, f), os.path.join(app, f))
        os.symlink(os.path.join(self.bin, "qml"), os.path.join(app, "qml"))
        with open(os.path.join(app, "Cadrel.ini"), "w", encoding="utf-8") as f:
            f.write("[url]\napi=%s\ngotoWebUrl=%s\n" % (self.url, self.url))
        twain = os.path.join(self.out, "twain.json")
        with open(twain, "w", encoding="utf-8") as f:
            source = {"productName": "Test folder", "manufacturer": "Test",
                      "pages": os.path.join(self.paper, "scans") + "/", "default": True}
            if hold_at_page:
                self.scanner_gate = os.path.join(self.out, "scanner-go-on")
                source.update({"holdAtPage": hold_at_page, "holdUntil": self.scanner_gate})
            json.dump({"sources": [source]}, f)
        # The worker looks for the networks in its working folder, which is Cadrel's.
        work = os.path.join(self.out, "work")
        os.makedirs(work)
        nnkit = os.path.join(self.bin, "nnkit")
        # The trained networks, the English-word one among them, as the demo has them.
        subprocess.run([nnkit, "install", "--dir", work], check=True, stdout=subprocess.DEVNULL)
        self.app, self.twain, self.work = app, twain, work

    def release_scanner(self):
        open(self.scanner_gate, "w").close()

    # ---------------------------------------------------------------- window manager and Cadrel

    def start_window_manager(self):
        ready = os.path.join(self.out, "wm-ready")
        # openbox runs the start-up command once it manages the screen.
        p = subprocess.Popen(["openbox", "--sm-disable", "--startup", "touch " + ready],
                             stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.out, "wm.err"), "w"))
        self.procs.append(p)
        wait_until("the window manager", lambda: os.path.exists(ready) or p.poll() is not None, 60)
        if p.poll() is not None:
            raise StepFailed("the window manager ended (see wm.err)")

    def start_cadrel(self, socket_path):
        env = dict(os.environ)
        env.update({"CADREL_TEST_HOOKS": "1", "CADREL_SCENE_SOCKET": socket_path,
                    "PW_TWAIN_CONFIG": self.twain})
        env.pop("QT_QPA_PLATFORM", None)
        p = subprocess.Popen([os.path.join(self.app, "cadrel")], cwd=self.work, env=env,
                             stdout=open(os.path.join(self.out, "cadrel.out"), "w"),
                             stderr=subprocess.STDOUT)
        self.procs.append(p)
        self.cadrel = p
        return p

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
