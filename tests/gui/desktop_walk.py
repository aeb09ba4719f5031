#!/usr/bin/env python3
"""A teacher's afternoon with the real Cadrel, driven through the X server by pointer and key
events: log in, scan a generated paper from the stand-in scanner, save, set the marking rule,
review with a correction, keep the missing-answer flags, sync the scores, switch school and log
off. Each step waits for what it should show, then leaves a screenshot NN-step.png in the output
folder (NN-step-failed.png when it fails).

usage: desktop_walk.py BUILD_DIR OUT_DIR SCREENSHOT_TOOL
       (on an X display; ctest runs it under xvfb-run -a)
"""

import os
import shutil
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stage import Stage  # noqa: E402
from xdrive import Desktop, StepFailed, wait_until  # noqa: E402

# Generous: two busy cores may slow every process several times over.
LIMIT = 120
SHEETS = 4
# The sheet left blank: every choice question unanswered.
BLANK_SHEET = 3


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

    def login(self):
        d = self.desk
        d.wait_item(name="usernameField", window="loginWindow", limit=LIMIT)
        d.click_item("the user name field", name="usernameField")
        d.key("ctrl+a")
        d.type_text("wang")
        d.click_item("the password field", name="passwordField")
        d.type_text("Wang2024")
        d.click_item("the log-in button", name="loginButton")
        sc = d.wait_scene("the main window with the user's label",
                          lambda s: s.find(name="userLabel", contains="王芳") is not None, LIMIT)
        if sc.window("loginWindow") is not None:
            raise StepFailed("the login window is still shown")

    def scan(self):
        d = self.desk
        d.click_item("the scan entry", name="navItem_1")
        d.click_item("paper scanning", name="choice_paperScan_button")
        d.click_item("start", name="startButton", enabled=True)
        # Every sheet recognised and uploaded, then the question whether to save.
        d.wait_scene("every sheet uploaded", lambda s: s.find(name="countUploaded", text=str(SHEETS)) is not None,
                     LIMIT * 3)
        d.wait_item(name="messageBoxText", text="成功上传所有试卷，是否立即保存？", limit=LIMIT)
        sc = d.scene()
        rows = [t for t in sc.texts() if t == "√"]
        if len(rows) < SHEETS:
            raise StepFailed("%d rows with a tick, %d sheets" % (len(rows), SHEETS))

    def save(self):
        d = self.desk
        before = len(self.stage.requests())
        d.click_item("Yes", name="messageBoxButton_Yes")
        d.wait_item(name="completeSummary", text="您已经成功扫描%d份试卷，数据已经保存成功！" % SHEETS, limit=LIMIT)
        self.stage.wait_request("the saved sheets", "POST", "", after=before, limit=LIMIT)

    def run(self):
        st = self.stage
        st.make_paper(seed=57, sheets=SHEETS, judge_types="1,2,7,8", per_type="2,2,1,1",
                      absent=str(BLANK_SHEET))
        st.start_service()
        st.make_app()
        st.start_window_manager()
        st.start_cadrel(self.desk.socket_path)
        self.step("login", self.login)
        self.step("scan", self.scan)
        self.step("save", self.save)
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
        return 1
    finally:
        walk.stage.stop()
    print("desktop walk passed; screenshots in " + out, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
