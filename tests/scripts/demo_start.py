#!/usr/bin/env python3
"""The README's desktop demo as a reader starts it: `bash scripts/desktop-demo` on an X display
with a window manager, until its login window shows; then the window is closed with Alt+F4, and
the script must end by itself with exit code 0 and its web service stopped. The script's own
output, the demo folder and a screenshot of the login window stay in OUT_DIR.

usage: demo_start.py SOURCE_DIR BUILD_DIR OUT_DIR SCREENSHOT_TOOL   (on an X display)
"""

import os
import shutil
import signal
import subprocess
import sys
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from xdrive import Desktop, StepFailed, wait_until  # noqa: E402

# Generous: the demo generates its paper and installs the networks before the window shows, and
# two busy cores may slow every process several times over.
LIMIT = 300


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 3
    source, build, out, screenshot_tool = sys.argv[1:5]
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    demo = os.path.join(out, "demo")
    sock = os.path.join(out, "scene.sock")
    desk = Desktop(out, sock, screenshot_tool)
    procs = []
    script = None
    try:
        ready = os.path.join(out, "wm-ready")
        wm = subprocess.Popen(["openbox", "--sm-disable", "--startup", "touch " + ready],
                              stdout=subprocess.DEVNULL, stderr=open(os.path.join(out, "wm.err"), "w"))
        procs.append(wm)
        wait_until("the window manager", lambda: os.path.exists(ready) or wm.poll() is not None, 60)
        if wm.poll() is not None:
            raise StepFailed("the window manager ended (see wm.err)")

        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        # The build is complete (ctest runs after it): the script must not configure or build it
        # again under the running suite. The test hooks only serve the scene to this driver.
        env.update({"PW_BUILD_DIR": build, "PW_BUILD_READY": "1", "PW_DEMO_DIR": demo,
                    "CADREL_TEST_HOOKS": "1", "CADREL_SCENE_SOCKET": sock})
        script_out = os.path.join(out, "desktop-demo.out")
        script = subprocess.Popen(["bash", os.path.join(source, "scripts", "desktop-demo")], env=env,
                                  stdout=open(script_out, "w"), stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, start_new_session=True)
        procs.append(script)

        def login_shown():
            if script.poll() is not None:
                raise StepFailed("desktop-demo ended with exit code %d before its login window showed"
                                 % script.returncode)
            sc = desk.scene()
            return sc is not None and sc.find(name="usernameField", window="loginWindow") is not None
        wait_until("the demo's login window", login_shown, LIMIT)
        with open(script_out, encoding="utf-8") as f:
            printed = f.read()
        for line in ("web service: http://127.0.0.1:", "log in as: wang / Wang2024"):
            if line not in printed:
                raise StepFailed("desktop-demo did not print %r" % line)
        url = printed.split("web service: ", 1)[1].split()[0]
        desk.screenshot("login")

        # A click into the window makes it the active one; Alt+F4 asks the window manager to close it.
        desk.click_item("the user name field", name="usernameField", window="loginWindow")
        desk.key("alt+F4")
        try:
            code = script.wait(LIMIT)
        except subprocess.TimeoutExpired:
            raise StepFailed("desktop-demo still runs after its login window was closed")
        if code != 0:
            raise StepFailed("desktop-demo ended with exit code %d" % code)

        # The script stops its service on the way out.
        def refused():
            try:
                urllib.request.urlopen(url + "/", timeout=5).close()
            except urllib.error.HTTPError:
                return False
            except OSError:
                return True
            return False
        wait_until("the demo's web service to stop", refused, 60)
    except Exception as e:
        desk.screenshot("failed")
        try:
            with open(os.path.join(out, "desktop-demo.out"), encoding="utf-8", errors="replace") as f:
                print("".join(f.readlines()[-20:]), flush=True)
        except OSError:
            pass
        print("desktop-demo start FAILED: %s; its output and screenshots are in %s" % (e, out), flush=True)
        return 1
    finally:
        # The script's group holds its service and the desktop: none is left behind.
        if script is not None and script.poll() is None:
            os.killpg(script.pid, signal.SIGTERM)
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
    print("desktop-demo started, showed its login window and ended when it was closed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
