#!/usr/bin/env python3
"""A teacher's afternoon with the real Cadrel, driven through the X server by pointer and key
events: log in with the keys alone, scan a generated paper from the stand-in scanner (asked to
quit while it scans and while its save question is open), save, shrink the window to 1024 x
700, set the marking rule, review with a correction on the sheet picture, keep the
missing-answer flags, open the AI proofreading, note every sheet's total, sync the scores from
the review page, download the report and compare its totals, switch school, log off, reset the
password by SMS code and log in again with the new one. Each step waits for what it should show,
then leaves a screenshot NN-step.png in the output folder (NN-step-failed.png when it fails).

usage: desktop_walk.py BUILD_DIR OUT_DIR SCREENSHOT_TOOL
       (on an X display; ctest runs it under xvfb-run -a)
"""

import csv
import io
import os
import shutil
import sys
import traceback
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stage import Stage  # noqa: E402
from xdrive import Desktop, StepFailed, wait_until  # noqa: E402

# Generous: two busy cores may slow every process several times over.
LIMIT = 120
SHEETS = 4
# The sheet left blank: every choice question unanswered.
BLANK_SHEET = 3
# Questions judged by the networks: the fill-in (type 7) and the English word (type 8).
AI_QUESTIONS = 2
# The scanner waits before this page until the walk lets it go on: the run is busy meanwhile.
HOLD_AT_PAGE = 3
# The small window every page must still serve.
SMALL = (1024, 700)
# 王芳 (wang) of the sample school.
MOBILE = "13800000001"
NEW_PASSWORD = "Wang2025"


class Walk:
    def __init__(self, build, out, screenshot_tool):
        self.out = out
        self.stage = Stage(build, out, log=self.log)
        self.desk = Desktop(out, os.path.join(out, "scene.sock"), screenshot_tool, log=self.log)

    def log(self, text):
        print(text, flush=True)

    def step(self, name, action):
        self.log("== " + name)
        try:
            action()
        except Exception:
            self.desk.screenshot(name + "-failed")
            raise
        self.desk.screenshot(name)

    # ---------------------------------------------------------------- the steps

    def login_window_ready(self, field):
        """The login window active, the keys going to `field`."""
        d = self.desk
        d.wait_scene("the login window active with the focus in " + field,
                     lambda s: (s.window("loginWindow") or {}).get("active")
                     and (s.find(name=field, window="loginWindow") or {}).get("focus"), LIMIT)

    def logged_in(self):
        sc = self.desk.wait_scene("the main window with the user's label",
                                  lambda s: s.find(name="userLabel", contains="王芳") is not None, LIMIT)
        if sc.window("loginWindow") is not None:
            raise StepFailed("the login window is still shown")

    def login(self):
        """The keys alone: the window opens with the focus in its first empty field."""
        d = self.desk
        self.login_window_ready("usernameField")
        d.type_text("wang")
        d.key("Tab")
        d.type_text("Wang2024")
        d.key("Return")
        self.logged_in()

    def in_front(self, title):
        """The box of that title in front of every window, with the keys; no box open hides
        another wholly."""
        d = self.desk
        last = {}

        # The scene and the window manager's stacking are two reads: a box that closes or opens
        # between them is read again, so that both describe the same windows.
        def probe():
            sc = d.scene()
            if sc is None or not (sc.window(title) or {}).get("active"):
                last["why"] = "the box %s active" % title
                return None
            order = [t for _, t in d.stacking()]
            boxes = [w for w in sc.windows if w.get("title") in ("提示", "请确认")]
            if any(b["title"] not in order for b in boxes) or \
                    any(t in ("提示", "请确认") and sc.window(t) is None for t in order):
                last["why"] = "the scene and the stacking order to list the same boxes"
                return None
            if order[-1] != title:
                last["why"] = "the box %s in front; %r stands before it" % (title, order[-1])
                return None
            return sc, order, boxes

        try:
            sc, order, boxes = wait_until("the box %s in front" % title, probe, LIMIT)
        except StepFailed:
            raise StepFailed("gave up waiting for " + last["why"])
        for low in boxes:
            for high in boxes:
                if low is not high and order.index(low["title"]) < order.index(high["title"]) \
                        and self.inside(low, high):
                    raise StepFailed("the box %s hides %s wholly" % (high["title"], low["title"]))
        return sc

    def ask_to_quit(self, question):
        """Closes the main window with its title bar's close button: the question opens in front
        and says `question`."""
        d = self.desk
        main = d.wait_scene("the main window", lambda s: s.window("mainWindow"), LIMIT).window("mainWindow")
        x, y = d.close_button(main)
        d.move_to(x, y)
        d.xdotool("click", 1)
        d.log("clicked the main window's close button at %d,%d" % (x, y))
        sc = self.in_front("提示")
        box = sc.find(name="messageBoxText", window="提示")
        if box is None or not box["text"].startswith(question):
            raise StepFailed("the quit question says %r" % (box or {}).get("text"))

    def scan(self):
        d = self.desk
        d.click_item("the scan entry", name="navItem_1")
        d.click_item("paper scanning", name="choice_paperScan_button")
        d.click_item("start", name="startButton", enabled=True)
        # The scanner waits at page HOLD_AT_PAGE: quitting now would stop a running scan.
        d.wait_item(name="runStatus", text="正在扫描", limit=LIMIT)
        self.ask_to_quit("正在扫描试卷，退出将停止扫描")
        d.screenshot("quit-question")
        # Left open while the scan goes on and ends: the question whether to save comes in front.
        self.stage.release_scanner()
        d.wait_scene("every sheet uploaded", lambda s: s.find(name="countUploaded", text=str(SHEETS)) is not None,
                     LIMIT * 3)
        d.wait_item(name="messageBoxText", text="成功上传所有试卷，是否立即保存？", limit=LIMIT)
        self.in_front("请确认")
        sc = d.scene()
        rows = [t for t in sc.texts() if t == "√"]
        if len(rows) < SHEETS:
            raise StepFailed("%d rows with a tick, %d sheets" % (len(rows), SHEETS))

    def save(self):
        d = self.desk
        before = len(self.stage.requests())
        # Return is the save question's Yes; then Escape, the quit question's No.
        d.key("Return")
        self.in_front("提示")
        d.key("Escape")
        d.wait_scene("the quit question answered", lambda s: s.window("提示") is None, LIMIT)
        d.wait_item(name="completeSummary", text="您已经成功扫描%d份试卷，数据已经保存成功！" % SHEETS, limit=LIMIT)
        self.stage.wait_request("the saved sheets", "POST", "", after=before, limit=LIMIT)

    def uuid(self):
        return self.stage.truth["Uuid"]

    def marking_rule(self):
        d = self.desk
        d.click_item("the review entry", name="navItem_2")
        # The new paper waits for its marking rule; its row's own "设置".
        row = d.wait_item(text=self.uuid(), limit=LIMIT)
        sc = d.scene()
        links = [it for it in sc.find_all(text="设置") if it.get("name", "").startswith("unset_设置_")
                 and abs(it["y"] + it["h"] / 2 - (row["y"] + row["h"] / 2)) < row["h"] / 2]
        if not links:
            raise StepFailed("no 设置 link on the row of paper " + self.uuid())
        d.click_item("设置 of the new paper", name=links[0]["name"])
        d.wait_item(contains="纸上读卷", window="设置", limit=LIMIT)
        d.screenshot("marking-rule-dialog")
        d.click_item("确定", name="settingOk")
        d.wait_item(name="messageBoxText", contains="确定提交当前设置吗", limit=LIMIT)
        before = len(self.stage.requests())
        d.click_item("Yes", name="messageBoxButton_Yes", window="提示")
        self.stage.wait_request("the marking rule", "POST", "scorerules", after=before, limit=LIMIT)
        # The review of the paper opens with its sheets.
        d.wait_item(name="paperNumber", text=self.uuid(), limit=LIMIT)
        d.wait_scene("every sheet listed", lambda s: s.find(name="countLink", text=str(SHEETS)) is not None, LIMIT)
        # The first sheet's front shown (Image.Ready).
        d.wait_item(name="picture_0", status="1", limit=LIMIT)

    def sheet_row(self, scene, number):
        """The sheet row (sheetRow_N) holding that student number."""
        rows = [r for r in scene.find_all(type="QQuickRectangle") if r.get("name", "").startswith("sheetRow_")]
        for cell in scene.find_all(text=number):
            for row in rows:
                if row["y"] <= cell["y"] < row["y"] + row["h"] and row["x"] <= cell["x"] < row["x"] + row["w"]:
                    return row
        return None

    def pictures_loaded(self, scene):
        pictures = [it for it in scene.items if it.get("name", "").startswith("picture_")]
        return bool(pictures) and all(p.get("status") == "1" for p in pictures)

    def cells(self, scene, question):
        return sorted(b["cell"] for b in scene.find_all(type="hitBox") if b["question"] == question and b["selected"])

    def open_sheet(self, sheet, first=None):
        """Clicks the sheet's row and waits for its number, and for its pictures' answer cells
        showing its first question with the cells `first` (by default as the generator filled
        them in), not the last sheet's."""
        d = self.desk
        number = sheet["StudentNumber"]
        if first is None:
            first = self.questions(sheet)[0]["Cells"]
        row = d.wait_scene("the row of " + number, lambda s: self.sheet_row(s, number) is not None, LIMIT)
        d.click_item("the row of " + number, name=self.sheet_row(row, number)["name"])
        d.wait_item(name="codeField", text=number, limit=LIMIT)
        # Until its picture has loaded, the overlay places its cells at the picture's own scale,
        # where nothing is drawn yet: only a loaded picture's cells are clicked.
        d.wait_scene("the answer cells of " + number,
                     lambda s: self.cells(s, "1") == sorted(first)
                     and (s.find(name="picture_0") or {}).get("status") == "1", LIMIT)

    def questions(self, sheet):
        q = sheet["Questions"]
        return q if isinstance(q, list) else list(q.values())

    def correction(self):
        d = self.desk
        # A sheet whose single choice scored: another answer takes its points off the total.
        sheet = next(s for s in self.stage.truth["Sheets"] if not s["Absent"] and self.questions(s)[0]["Score"] > 0)
        self.open_sheet(sheet)
        sc = d.scene()
        total = sc.find(name="scoreText")["text"]
        # Question 1 is a single choice: a click on another cell moves the answer there.
        cell = next(b for b in sc.find_all(type="hitBox") if b["question"] == "1" and not b["selected"])
        d.click_where("cell %d of question 1" % cell["cell"],
                      lambda s: next((b for b in s.find_all(type="hitBox")
                                      if b["question"] == "1" and b["cell"] == cell["cell"]), None), LIMIT)
        d.wait_scene("the clicked cell alone selected", lambda s: self.cells(s, "1") == [cell["cell"]], LIMIT)
        self.corrected = (sheet, cell["cell"])
        after = d.wait_scene("the total changed",
                             lambda s: s.find(name="scoreText")["text"] != total, LIMIT).find(name="scoreText")
        self.log("total of %s: %s, after the correction %s" % (sheet["StudentNumber"], total, after["text"]))

    def missing_answer_flags(self):
        d = self.desk
        count = lambda s: (s.find(name="unknownAutoLink") or {}).get("text")
        before = count(d.scene())
        if before in (None, "0"):
            raise StepFailed("no sheet is flagged unanswered (%s)" % before)
        blank_sheet = next(s for s in self.stage.truth["Sheets"] if s["Absent"])
        blank = blank_sheet["StudentNumber"]
        self.open_sheet(blank_sheet)
        # Viewed, then left for another sheet: the flag stays on its row and in the count.
        corrected, cell = self.corrected
        self.open_sheet(next(s for s in self.stage.truth["Sheets"] if not s["Absent"] and s is not corrected))
        # And the corrected sheet shown again keeps its correction.
        self.open_sheet(corrected, [cell])
        sc = d.scene()
        row = self.sheet_row(sc, blank)
        flags = [t for t in sc.find_all(contains="漏答")
                 if row and row["y"] <= t["y"] < row["y"] + row["h"]]
        if not flags:
            raise StepFailed("the blank sheet %s lost its missing-answer flag" % blank)
        # Every row's flags whole, inside the list.
        table = sc.find(name="sheetTable")
        for flag in [t for t in sc.items if t.get("name", "").startswith("sheetFlags_") and t.get("text")]:
            if flag.get("clipped") or flag.get("truncated") or not self.inside(flag, table):
                raise StepFailed("the flags %r are cut: %s" % (flag["text"], flag))
        if count(sc) != before:
            raise StepFailed("sheets flagged unanswered: %s before viewing, %s after" % (before, count(sc)))

    def ai_proofreading(self):
        d = self.desk
        d.click_item("the view menu", name="menuButton")
        d.click_item("AI proofreading", name="menuAI")
        # The fill-in and the English word are the questions judged by the networks.
        d.wait_item(name="aiProofread", limit=LIMIT)
        d.wait_text("共找到%d道题目为人工智能批改" % AI_QUESTIONS, LIMIT)
        d.wait_text("学号：" + self.corrected[0]["StudentNumber"], LIMIT)
        self.desk.screenshot("ai-proofreading-page")
        d.click_item("the view menu", name="menuButton")
        d.click_item("back to the review", name="menuBack")
        d.wait_item(name="syncButton", limit=LIMIT)
        # The review page is made anew and its pictures load one by one; a page still loading
        # holds its place blank, so the page is looked at once every picture has loaded.
        d.wait_scene("the sheet's pictures loaded", self.pictures_loaded, LIMIT)

    def review_totals(self):
        """Every sheet's total as the review page shows it, one sheet after the other."""
        d = self.desk
        corrected, cell = self.corrected
        self.totals = {}
        for sheet in self.stage.truth["Sheets"]:
            self.open_sheet(sheet, [cell] if sheet is corrected else None)
            self.totals[sheet["StudentNumber"]] = float(d.scene().find(name="scoreText")["text"])
        self.log("totals on the review page: %s" % self.totals)

    def paper_row(self, sc, name_prefix):
        """The item named name_prefix + N on the sync list's row of the paper, or None."""
        cell = sc.find(text=self.uuid(), type="QQuickText")
        if cell is None:
            return None
        return next((it for it in sc.items if it.get("name", "").startswith(name_prefix)
                     and cell["y"] <= it["y"] < cell["y"] + cell["h"]), None)

    def sync_time(self, sc):
        """The sync time on the paper's row of the sync list, or None."""
        cell = sc.find(text=self.uuid(), type="QQuickText")
        if cell is None or self.paper_row(sc, "sync_分数同步_") is None:
            return None
        return next((t["text"] for t in sc.find_all(type="QQuickText")
                     if cell["y"] <= t["y"] < cell["y"] + cell["h"] and t["text"] not in ("", "纸读")
                     and (t["text"] == "无" or t["text"].startswith("20"))), None)

    def score_sync(self):
        d = self.desk
        # The review's own button sends the sheets' answers with the correction, then leaves.
        before = len(self.stage.requests())
        d.click_item("分数同步 of the review", name="syncButton")
        self.stage.wait_request("the answers", "POST", "/papers/%s/answers" % self.uuid(), status=201,
                                after=before, limit=LIMIT)
        # The correction reached the service: question 1 of the corrected sheet, its new answer and
        # no points.
        sheet, cell = self.corrected
        wait_until("the correction in the service's store",
                   lambda: ("1", str(cell), 0.0) in self.stage.corrections(sheet["StudentNumber"]), LIMIT)
        # The review's own sync stamps the time: back on the list, the paper's row shows it and
        # offers the report at once, without the row's own 分数同步.
        sc = d.wait_scene("the sync's time on the paper's row", lambda s: (self.sync_time(s) or "无") != "无", LIMIT)
        d.wait_scene("下载报表 on the paper's row", lambda s: self.paper_row(s, "sync_下载报表_") is not None, LIMIT)
        counted = [e for e in self.stage.requests()[before:] if "/aif/scores" in e["path"]]
        if counted:
            raise StepFailed("the list counted the scores itself: %s" % counted[0]["path"])
        self.log("synchronised from the review at " + self.sync_time(sc))
        d.screenshot("synchronised-from-review")
        # The list's 分数同步 has the scores gathered, shows the time and opens the review again.
        before = len(self.stage.requests())
        d.click_where("分数同步 of the paper's row", lambda s: self.paper_row(s, "sync_分数同步_"), LIMIT)
        self.stage.wait_request("the score sync", "GET", "/aif/scores?paper_id=" + self.uuid(), status=200,
                                after=before, limit=LIMIT)
        d.wait_item(name="syncButton", limit=LIMIT)
        d.click_item("阅卷管理", name="crumb_0")
        sc = d.wait_scene("the time of the sync on the paper's row",
                          lambda s: (self.sync_time(s) or "无") != "无", LIMIT)
        self.log("synchronised at " + self.sync_time(sc))

    def report(self):
        """下载报表 on the paper's row, saved through the save dialog by keys; every sheet's total
        in its scores.csv is the one the review page showed."""
        d = self.desk
        target = os.path.join(self.out, "report.zip")
        d.click_where("下载报表 of the paper's row", lambda s: self.paper_row(s, "sync_下载报表_"), LIMIT)
        dialog = wait_until("the save dialog", lambda: d.window_titled("选择文件"), LIMIT)
        # Keys go to the active window: the dialog, with its file name field focused.
        wait_until("the save dialog active", lambda: d.active_window() == dialog, LIMIT)
        d.screenshot("report-save-dialog")
        d.type_text(target)
        d.key("Return")

        def saved():
            try:
                with zipfile.ZipFile(target) as z:
                    return z.read("scores.csv").decode("utf-8-sig")
            except (OSError, KeyError, zipfile.BadZipFile):
                return None
        text = wait_until("the saved report", saved, LIMIT)
        rows = list(csv.reader(io.StringIO(text)))
        if rows[0] != ["学号", "姓名", "分卷", "总分"]:
            raise StepFailed("the report's header is %s" % rows[0])
        report = {r[0]: float(r[3]) for r in rows[1:] if r}
        self.log("totals in the report: %s" % report)
        if set(report) != set(self.totals):
            raise StepFailed("the report lists %s, the review %s" % (sorted(report), sorted(self.totals)))
        wrong = {n: (report[n], self.totals[n]) for n in report if abs(report[n] - self.totals[n]) > 1e-6}
        if wrong:
            raise StepFailed("report and review differ (report, review): %s" % wrong)

    def open_user_menu(self):
        d = self.desk
        d.click_item("the user label", name="userLabelArea")
        d.wait_item(name="userMenu_logoff", limit=LIMIT)

    def switch_school(self):
        d = self.desk
        label = d.wait_item(name="userLabel", limit=LIMIT)["text"]
        self.open_user_menu()
        sc = d.scene()
        entries = [it for it in sc.find_all(type="QQuickRectangle")
                   if it.get("name", "").startswith("userMenu_") and it["name"] != "userMenu_logoff"]
        target = None
        for e in entries:
            text = next((t for t in sc.find_all(type="QQuickText") if e["y"] <= t["y"] < e["y"] + e["h"]
                         and e["x"] <= t["x"] < e["x"] + e["w"]), None)
            if text and not label.startswith(text["text"]):
                target = (e, text["text"])
        if target is None:
            raise StepFailed("no other school in the user menu")
        d.click_item("school " + target[1], name=target[0]["name"])
        d.wait_scene("the user label of " + target[1],
                     lambda s: (s.find(name="userLabel") or {}).get("text", "").startswith(target[1]), LIMIT)

    def log_off(self):
        d = self.desk
        self.open_user_menu()
        d.click_item("退出登陆", name="userMenu_logoff")
        sc = d.wait_scene("the log-in window or a question",
                          lambda s: s.window("loginWindow") is not None or s.find(name="messageBoxButton_Yes"), LIMIT)
        if sc.window("loginWindow") is None:
            d.click_item("Yes", name="messageBoxButton_Yes")
        d.wait_item(name="usernameField", window="loginWindow", limit=LIMIT)
        sc = d.wait_scene("the main window gone", lambda s: s.window("mainWindow") is None, LIMIT)
        # The login window comes back where it first stood: in the middle of the screen.
        width, height = (int(v) for v in d.xdotool("getdisplaygeometry").split())
        w = sc.window("loginWindow")
        off = (abs(w["x"] + w["w"] / 2 - width / 2), abs(w["y"] + w["h"] / 2 - height / 2))
        if max(off) > 40:
            raise StepFailed("the login window stands %d,%d px off the screen's middle" % off)

    # ---------------------------------------------------------------- a small window

    def small_window(self):
        """Out of the maximised state with a double click on the title bar, then the frame's
        corner dragged until the window is SMALL inside."""
        d = self.desk
        main = d.wait_scene("the main window", lambda s: s.window("mainWindow"), LIMIT).window("mainWindow")
        x, y = d.title_bar_point(main, 0.4)
        d.move_to(x, y)
        d.xdotool("click", "--repeat", 2, "--delay", 80, 1)
        d.wait_scene("the main window restored", lambda s: (s.window("mainWindow") or main)["w"] < main["w"], LIMIT)
        for _ in range(4):
            w = d.settled("the main window", lambda s: s.window("mainWindow"), LIMIT)
            if (w["w"], w["h"]) == SMALL:
                break
            gx, gy = d.bottom_right_grip(w)
            d.drag("the window's corner", (gx, gy), (gx + SMALL[0] - w["w"], gy + SMALL[1] - w["h"]))
            d.wait_scene("the window resized", lambda s: s.window("mainWindow") is not None
                         and (s.window("mainWindow")["w"], s.window("mainWindow")["h"]) != (w["w"], w["h"]), LIMIT)
        w = d.settled("the main window", lambda s: s.window("mainWindow"), LIMIT)
        if (w["w"], w["h"]) != SMALL:
            raise StepFailed("the main window is %dx%d, not %dx%d" % ((w["w"], w["h"]) + SMALL))

    def inside(self, item, box):
        return (box["x"] <= item["x"] and item["x"] + item["w"] <= box["x"] + box["w"]
                and box["y"] <= item["y"] and item["y"] + item["h"] <= box["y"] + box["h"])

    def apart(self, a, b):
        return (a["x"] + a["w"] <= b["x"] or b["x"] + b["w"] <= a["x"]
                or a["y"] + a["h"] <= b["y"] or b["y"] + b["h"] <= a["y"])

    def whole_texts(self, sc, items, what):
        """Every text of `items` shown whole: inside the main window and not elided."""
        main = sc.window("mainWindow")
        for it in items:
            if it.get("truncated") or not self.inside(it, main):
                raise StepFailed("%s: %r is cut (%s)" % (what, it.get("text"), it))

    def small_review_home(self):
        """The unset tasks at SMALL: each row's links stand in their own column, clear of the
        scan time, and every text of the row is whole."""
        d = self.desk
        d.click_item("the review entry", name="navItem_2")
        d.wait_item(text=self.uuid(), limit=LIMIT)
        sc = d.wait_scene("the unset rows laid out", lambda s: s.find(name="unsetTime_0") is not None, LIMIT)
        rows = [it for it in sc.items if it.get("name", "").startswith("unsetRow_")]
        if not rows:
            raise StepFailed("no unset rows")
        for row in rows:
            n = row["name"][len("unsetRow_"):]
            time = sc.find(name="unsetTime_" + n)
            links = sc.find(name="unsetLinks_" + n)
            column = sc.find(name="unsetLinkColumn_" + n)
            if time is None or links is None or column is None:
                raise StepFailed("row %s lacks its time or links" % n)
            if not self.inside(links, column) or not self.apart(links, time):
                raise StepFailed("row %s: the links %s cover the scan time %s" % (n, links, time))
            # Names and numbers may elide; the time and the links stay whole.
            self.whole_texts(sc, [time] + [t for t in sc.find_all(type="QQuickText") if self.inside(t, links)
                                           and t.get("text", "").strip()], "unset row " + n)
        # The sync list's rows too.
        for row in [it for it in sc.items if it.get("name", "").startswith("syncRow_")]:
            n = row["name"][len("syncRow_"):]
            time = sc.find(name="syncTime_" + n)
            links, column = sc.find(name="syncLinks_" + n), sc.find(name="syncLinkColumn_" + n)
            if time is None or links is None or column is None or not self.inside(links, column):
                raise StepFailed("sync row %s: links %s outside their column %s" % (n, links, column))
            self.whole_texts(sc, [time] + [t for t in sc.find_all(type="QQuickText") if self.inside(t, links)],
                             "sync row " + n)

    def small_review_page(self):
        """The review page at SMALL: the top bar's paper number and every button whole."""
        d = self.desk
        sc = d.scene()
        main = sc.window("mainWindow")
        label = sc.find(name="paperNumberLabel")
        number = sc.find(name="paperNumber", text=self.uuid())
        if label is None or number is None:
            raise StepFailed("the paper number is not shown")
        self.whole_texts(sc, [label, number], "the top bar")
        bar = sc.find(name="topBar")
        cut = [it for it in sc.items if it.get("clipped") and it["window"] == bar["window"] and self.inside(it, bar)
               and (it.get("name") or it["type"] == "QQuickText")]
        if cut:
            raise StepFailed("cut in the top bar: %s" % cut)
        size = sc.find(name="toggleLeft")
        for name in ("zoomBox", "toggleLeft", "toggleRight", "prevButton", "nextButton", "syncButton"):
            it = sc.find(name=name)
            if it is None or not self.inside(it, main):
                raise StepFailed("%s is not wholly in the window: %s" % (name, it))
            if name.endswith("Button") and name != "syncButton" and (it["w"], it["h"]) != (size["w"], size["h"]):
                raise StepFailed("%s is cut: %dx%d" % (name, it["w"], it["h"]))

    # ---------------------------------------------------------------- the password reset

    def password_reset(self):
        """From the login window: a mistyped picture captcha brings a new picture, the right one
        an SMS code, which the service lets a test read; the new password is set."""
        d, st = self.desk, self.stage
        d.click_item("忘记密码？", name="forgetLink", window="loginWindow")
        d.click_item("the mobile field", name="phoneField", window="forgetWindow", limit=LIMIT)
        d.type_text(MOBILE)
        d.click_item("获取验证码", name="getCodeButton", window="forgetWindow")
        d.wait_item(name="captchaPicture", window="captchaWindow", status="1", limit=LIMIT)
        # No captcha has a 0: this one is wrong for sure.
        d.click_item("the picture code field", name="pictureCodeField", window="captchaWindow")
        before = len(st.requests())
        d.type_text("0000")
        d.click_item("确定", name="confirmPictureButton", window="captchaWindow")
        d.wait_item(name="pictureWrongWarning", text="验证码不正确", limit=LIMIT)
        st.wait_request("a new captcha", "PUT", "/captchas", status=200, after=before, limit=LIMIT)
        st.wait_request("its picture", "GET", "/captchas/", after=before, limit=LIMIT)
        d.wait_item(name="captchaPicture", window="captchaWindow", status="1", limit=LIMIT)
        d.wait_item(name="pictureCodeField", window="captchaWindow", text="", limit=LIMIT)
        d.screenshot("new-captcha")
        d.click_item("the picture code field", name="pictureCodeField", window="captchaWindow")
        d.type_text(st.newest_captcha())
        d.click_item("确定", name="confirmPictureButton", window="captchaWindow")
        d.wait_scene("the SMS countdown", lambda s: s.window("captchaWindow") is None
                     and s.find(name="getCodeButton", contains="重新获取(") is not None, LIMIT)
        code = st.sms_code(MOBILE)
        d.click_item("the SMS code field", name="smsCodeField", window="forgetWindow")
        d.type_text(code)
        d.click_item("the new password field", name="newPasswordField", window="forgetWindow")
        d.type_text(NEW_PASSWORD)
        d.click_item("the repeat field", name="repeatPasswordField", window="forgetWindow")
        d.type_text(NEW_PASSWORD)
        before = len(st.requests())
        d.click_item("重置密码", name="resetButton", window="forgetWindow")
        st.wait_request("the new password", "PUT", "/passwords", status=200, after=before, limit=LIMIT)
        d.wait_scene("the reset window closed", lambda s: s.window("forgetWindow") is None, LIMIT)
        # The picture of a dropped captcha was never asked for, nor any address with a token
        # printed.
        with open(os.path.join(self.out, "cadrel.out"), encoding="utf-8", errors="replace") as f:
            printed = [line for line in f if "/captchas/" in line]
        if printed:
            raise StepFailed("a captcha address in the output: " + printed[0].strip())

    def login_again(self):
        """The keys alone again: the user name is remembered, so they go to the password."""
        d = self.desk
        d.wait_item(name="usernameField", window="loginWindow", text="wang", limit=LIMIT)
        self.login_window_ready("passwordField")
        d.type_text(NEW_PASSWORD)
        d.key("Return")
        self.logged_in()

    def run(self):
        st = self.stage
        st.make_paper(seed=57, sheets=SHEETS, judge_types="1,2,5,9,7,8", per_type="2,2,1,1,1,1",
                      absent=str(BLANK_SHEET))
        st.start_service()
        st.make_app(hold_at_page=HOLD_AT_PAGE)
        st.start_window_manager()
        st.start_cadrel(self.desk.socket_path)
        self.step("login", self.login)
        self.step("scan", self.scan)
        self.step("save", self.save)
        self.step("small-window", self.small_window)
        self.step("small-review-home", self.small_review_home)
        self.step("marking-rule", self.marking_rule)
        self.step("small-review-page", self.small_review_page)
        self.step("correction", self.correction)
        self.step("missing-answer-flags", self.missing_answer_flags)
        self.step("ai-proofreading", self.ai_proofreading)
        self.step("review-totals", self.review_totals)
        self.step("score-sync", self.score_sync)
        self.step("report", self.report)
        self.step("switch-school", self.switch_school)
        self.step("log-off", self.log_off)
        self.step("password-reset", self.password_reset)
        self.step("login-again", self.login_again)
        self.hold()

    def hold(self):
        """With PW_WALK_HOLD=FILE everything stays up until FILE is removed: for looking on."""
        hold = os.environ.get("PW_WALK_HOLD")
        if hold:
            open(hold, "w").close()
            self.log("holding until %s is removed" % hold)
            wait_until("the hold file's removal", lambda: not os.path.exists(hold), 3600, poll=0.5)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 3
    build, out, screenshot_tool = sys.argv[1:4]
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    walk = Walk(build, out, screenshot_tool)
    try:
        walk.run()
    except Exception:
        traceback.print_exc()
        print("desktop walk FAILED; screenshots and logs in " + out, flush=True)
        walk.hold()
        return 1
    finally:
        walk.stage.stop()
    print("desktop walk passed; screenshots in " + out, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
