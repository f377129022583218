#!/usr/bin/env python3
"""Till mode on a real display: each lock is the real key, click, wheel or drop sent to the real window.

    till_e2e.py --program PATH --standin demo/standin.py --tls DIR --pages DIR --policy-file PATH
                --admin PATH [--shots DIR]

Run under scripts/with-display. The stand-in of the application serves the test pages on the app
port (and, under another name, a foreign site); a stand-in sign-in provider on port 8444 sends the
till back to the application. Each launch writes the build's stand-in policy file. With till mode
on: the window fills the screen, a right click shows no menu, the developer tools, zoom, history and
caret keys do nothing, Ctrl+wheel does not zoom, the mouse's back button does not go back, a dropped
file is not opened, a download is refused, a foreign link shows the "blocked" page whose button
leads back, a new window is refused, a sign-in through an allowed site comes back, and Alt+F4 asks
for the PIN (three wrong ones bring the wait; the right one quits with 0). With till mode off, the
same inputs show the engine's own behaviour where it has any, so the locks are seen to hold. The
pages report what they see through requests the stand-in logs. Exits non-zero listing every failed
check. --shots keeps screenshots of the "blocked" page and the PIN dialog there.
"""
import argparse
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from support import check, failures, port_open, private_home, recording_opener, run, serve_https, wait_for  # noqa: E402

APP = "https://pos.quorvane.test:8443"
SIGN_IN = "https://127.0.0.1:8444"
PIN = "2468"
MARK = "#EA580C"  # the local pages' orange


def holds_for(predicate, seconds):
    """True when `predicate` stays true for the whole time: for things that must not happen."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not predicate():
            return False
        time.sleep(0.1)
    return predicate()


def viewable_windows():
    """Every window on the display that is shown now, menus and pop-ups included."""
    ids = re.findall(r"^\s+(0x[0-9a-f]+)", run("xwininfo", "-root", "-children"), re.M)
    return {w for w in ids if "IsViewable" in run("xwininfo", "-id", w)}


def windows_named(pattern):
    return run("xdotool", "search", "--onlyvisible", "--name", pattern).split()


class SignIn:
    """The stand-in sign-in provider: /authorize sends the browser back to the application."""

    def __init__(self, tls):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(302)
                self.send_header("Location", APP + "/signed-in?code=abc")
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = serve_https(Handler, tls, port=8444)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Launch:
    """One run of the program under `policies`, against the stand-in serving `pages`."""

    def __init__(self, args, name, policies):
        self.args, self.name = args, name
        self.home, env = private_home("quorvane-till-")
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)
        recording_opener(os.path.join(self.home, "bin"), os.path.join(self.home, "opened.jsonl"))
        # The user's browser, as GIO finds it: the recorder, named the handler of web addresses.
        applications = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=recorder\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % os.path.join(self.home, "bin", "xdg-open"))
        os.makedirs(os.path.join(self.home, ".config"))
        with open(os.path.join(self.home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
                    "x-scheme-handler/https=recorder.desktop\n")
        self.env = dict(env, PATH=os.path.join(self.home, "bin") + os.pathsep + env["PATH"],
                        XDG_DOWNLOAD_DIR=self.downloads)
        with open(args.policy_file, "w") as f:
            json.dump(dict(policies, UpdatesEnabled=0), f)
        self.standin_log = os.path.join(self.home, "standin.log")
        with open(self.standin_log, "w") as log:
            self.standin = subprocess.Popen([sys.executable, args.standin, "--cert", args.tls, "--port", "8443",
                                             "--root", args.site, "--verbose"], stderr=log)
        wait_for(lambda: port_open(8443), 10)
        self.output = open(os.path.join(self.home, "program.log"), "w")
        self.process = subprocess.Popen([args.program], env=self.env, stdout=self.output, stderr=subprocess.STDOUT)
        self.window = None

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.output.close()
        self.standin.terminate()
        self.standin.wait()
        os.remove(self.args.policy_file)
        if failures:
            print("--- %s: program output ---\n%s" % (self.name, open(os.path.join(self.home, "program.log"),
                                                                       errors="replace").read()), flush=True)

    # What the pages reported, in order: (name, value).
    def reports(self):
        with open(self.standin_log, encoding="utf-8", errors="replace") as f:
            paths = re.findall(r'"GET (\S+) HTTP', f.read())
        out = []
        for path in paths:
            parsed = urllib.parse.urlparse(path)
            if parsed.path == "/report":
                q = urllib.parse.parse_qs(parsed.query)
                out.append((q["name"][0], json.loads(q["value"][0])))
        return out

    def named(self, name):
        return [value for n, value in self.reports() if n == name]

    def requested(self, path):
        with open(self.standin_log, encoding="utf-8", errors="replace") as f:
            return ('"GET %s ' % path) in f.read()

    def log_lines(self, text):
        path = os.path.join(self.env["XDG_DATA_HOME"], "com.quorvane.pos", "quorvane.log")
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return [line for line in f.read().splitlines() if text in line]
        except OSError:
            return []

    def opened(self):
        try:
            with open(os.path.join(self.home, "opened.jsonl")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def start(self):
        windows = wait_for(lambda: windows_named("^quorvane$"), 25)
        if not check(len(windows) == 1, f"{self.name}: one main window opens (found {windows})"):
            return False
        self.window = windows[0]
        if not check(wait_for(lambda: self.named("loaded"), 20), f"{self.name}: the shop's page loads"):
            return False
        time.sleep(0.5)  # the window manager's full screen or maximised size has settled
        run("xdotool", "windowactivate", "--sync", self.window)
        return True

    def page_position(self, element):
        """Where `element` of the login page is, in the window's own coordinates."""
        rect = self.named("loaded")[-1]["rects"][element]
        return str(int(rect[0]) + 8), str(int(rect[1]) + 8)

    def click(self, element, button=1):
        x, y = self.page_position(element)
        run("xdotool", "mousemove", "--window", self.window, x, y, "click", str(button))

    def key(self, *keys):
        run("xdotool", "windowactivate", "--sync", self.window)
        run("xdotool", "key", "--clearmodifiers", *keys)

    def shot(self, name):
        if self.args.shots:
            os.makedirs(self.args.shots, exist_ok=True)
            run("import", "-window", "root", os.path.join(self.args.shots, name + ".png"))


def screen_shows_mark():
    pixels = run("import", "-window", "root", "-crop", "1x400+960+340", "-depth", "8", "txt:-").upper()
    return MARK in pixels


def window_geometry(window):
    info = run("xwininfo", "-id", window)
    found = {k: int(v) for k, v in re.findall(r"(Width|Height): (\d+)", info)}
    return found.get("Width"), found.get("Height")


def fullscreen(window):
    return "_NET_WM_STATE_FULLSCREEN" in run("xprop", "-id", window, "_NET_WM_STATE")


# ---------------------------------------------------------------------------------------------

DEV_TOOLS_KEYS = ["F12", "ctrl+shift+i", "ctrl+shift+j", "ctrl+shift+c"]
ZOOM_KEYS = ["ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+0", "ctrl+KP_Add"]
OPENING_KEYS = ["ctrl+p", "ctrl+s", "ctrl+o", "ctrl+f", "ctrl+n", "F7"]


def inputs_change_nothing(launch, till):
    """Sends every locked input; with till mode on nothing opens or changes; off, the engine's own
    menu and tools appear, so the test can tell."""
    name = launch.name
    before = viewable_windows()
    loaded = launch.named("loaded")[-1]

    launch.click("field", 3)
    menu = wait_for(lambda: viewable_windows() - before, 3 if not till else 0.1)
    if till:
        check(holds_for(lambda: viewable_windows() == before, 1.5), f"{name}: a right click shows no menu")
    else:
        check(menu, f"{name}: a right click shows the engine's menu")
        launch.key("Escape")
        wait_for(lambda: viewable_windows() == before, 3)

    for keys in DEV_TOOLS_KEYS:
        launch.key(keys)
        if till:
            check(holds_for(lambda: viewable_windows() == before, 1.0), f"{name}: {keys} opens nothing")

    width = loaded["width"]
    resized_before = len(launch.named("resized"))
    for keys in ZOOM_KEYS:
        launch.key(keys)
    x, y = launch.page_position("next")
    run("xdotool", "mousemove", "--window", launch.window, x, y, "keydown", "ctrl", "click", "4", "click", "4",
        "keyup", "ctrl")
    if till:
        check(holds_for(lambda: len(launch.named("resized")) == resized_before, 1.5),
              f"{name}: zoom keys and Ctrl+wheel leave the page's zoom alone")
    else:
        print("     (till mode off: %d resize reports after the zoom keys and Ctrl+wheel)" %
              (len(wait_for(lambda: launch.named("resized")[resized_before:], 2))), flush=True)
    for keys in OPENING_KEYS:
        launch.key(keys)
    if till:
        check(holds_for(lambda: viewable_windows() == before, 1.5),
              f"{name}: the print, save, open, find, new window and caret keys open nothing")
        keys_seen = [k["key"] for k in launch.named("key")]
        check(not any(k in keys_seen for k in ("F12", "F7")) and not any(
            k["ctrl"] and k["key"] in ("+", "=", "-", "0") for k in launch.named("key")),
            f"{name}: the kept keys never reach the engine (the page saw {keys_seen})")

    launch.click("print")
    if till:
        check(holds_for(lambda: viewable_windows() == before, 1.5) and launch.log_lines("print dialog was refused"),
              f"{name}: the page's print() opens no print dialog")
    else:
        check(wait_for(lambda: windows_named("^Print$"), 5), f"{name}: the page's print() opens the print dialog")
        launch.key("Escape")
        wait_for(lambda: not windows_named("^Print$"), 5)

    # The page still answers: the text field takes what is typed, as before.
    launch.click("field")
    launch.key("End", "x")
    check(wait_for(lambda: {"key": "x", "ctrl": False, "shift": False, "alt": False} in launch.named("key"), 5),
          f"{name}: the page still answers the keyboard")


def history_stays(launch, till):
    name = launch.name
    launch.click("next")
    if not check(wait_for(lambda: launch.named("till"), 10), f"{name}: a link of the shop opens the till page"):
        return
    time.sleep(0.5)
    loads = len(launch.named("loaded"))
    launch.key("alt+Left")
    run("xdotool", "mousemove", "--window", launch.window, "400", "600", "click", "8")
    went_back = lambda: len(launch.named("loaded")) > loads or launch.named("restored")  # noqa: E731
    if till:
        check(holds_for(lambda: not went_back(), 2.0), f"{name}: Alt+Left and the mouse's back button stay on the page")
    else:
        # This engine binds neither: the control only says what it saw.
        print("     (till mode off: Alt+Left and the back button %s)" %
              ("went back" if wait_for(went_back, 3) else "stayed"), flush=True)


def links_and_windows(launch, till):
    name = launch.name
    # The page shown now (the start page or the till page, a copy of it) has the links at the same places.
    for link in ("file", "data"):
        keys = len(launch.named("key"))
        launch.click(link)
        time.sleep(1.0)
        launch.key("y")
        if till or link == "file":
            check(wait_for(lambda: len(launch.named("key")) > keys, 5),
                  f"{name}: a {link}: link leaves the page where it is")

    before = viewable_windows()
    launch.click("popup")
    time.sleep(1.5)
    if till:
        check(not launch.opened() and viewable_windows() == before and not launch.named("elsewhere"),
              f"{name}: a new window for a foreign site is refused (opened {launch.opened()})")
        check(launch.log_lines("new window for https://evil.test:8443 was refused in till mode"),
              f"{name}: the refused new window is logged")
    else:
        opened = wait_for(launch.opened, 5)
        check(opened and "https://evil.test:8443/elsewhere" in opened[0],
              f"{name}: a new window is handed to the user's browser (opened {opened})")

    launch.click("download")
    time.sleep(1.5)
    if till:
        check(launch.requested("/receipt.bin") and not os.listdir(launch.downloads) and
              launch.log_lines("a download from https://pos.quorvane.test:8443 was refused in till mode"),
              f"{name}: a download is refused and logged (saved: {os.listdir(launch.downloads)})")

    launch.click("foreign")
    if till:
        check(wait_for(lambda: launch.log_lines("navigation to https://evil.test:8443 was stopped in till mode"), 10),
              f"{name}: a link to a foreign site is stopped and logged")
        check(wait_for(screen_shows_mark, 10), f"{name}: the blocked page is shown")
        check(not launch.named("elsewhere"), f"{name}: the foreign page never runs")
        launch.shot("blocked")
        loads = len(launch.named("loaded"))
        run("xdotool", "key", "--clearmodifiers", "Tab", "Return")
        check(wait_for(lambda: len(launch.named("loaded")) > loads, 10), f"{name}: \"Back to the shop\" returns")
        time.sleep(0.5)
        launch.click("signin")
        check(wait_for(lambda: launch.named("signed-in"), 10) == ["?code=abc"],
              f"{name}: a sign-in through an allowed site comes back (got {launch.named('signed-in')})")
    else:
        check(wait_for(lambda: launch.named("elsewhere"), 10), f"{name}: a link to a foreign site opens it")


def quits_with_pin(launch):
    name = launch.name
    launch.key("alt+F4")
    dialog = wait_for(lambda: windows_named("^Quit quorvane$"), 5)
    if not check(dialog and launch.process.poll() is None, f"{name}: Alt+F4 asks for the PIN (dialog {dialog})"):
        return
    launch.shot("pin-dialog")
    for wrong in ("1111", "2222", "3333"):
        run("xdotool", "type", "--delay", "30", wrong)
        run("xdotool", "key", "Return")
        time.sleep(1.0)
    check(len(launch.log_lines("a wrong exit PIN was given")) == 3, f"{name}: three wrong PINs are logged")
    launch.shot("pin-dialog-wait")
    # During the wait the right PIN is not even taken.
    run("xdotool", "type", "--delay", "30", PIN)
    run("xdotool", "key", "Return")
    check(holds_for(lambda: launch.process.poll() is None, 3), f"{name}: during the wait the right PIN does not quit")
    time.sleep(28)
    dialog = windows_named("^Quit quorvane$")
    if dialog:
        run("xdotool", "windowactivate", "--sync", dialog[0])
    run("xdotool", "type", "--delay", "30", PIN)
    run("xdotool", "key", "Return")
    code = wait_for(lambda: launch.process.poll() is not None, 15) and launch.process.returncode
    check(code == 0 and launch.process.returncode == 0, f"{name}: after the wait the right PIN quits with 0 "
          f"(exit {launch.process.poll()})")


def drop_file(launch, till):
    """Drags a file from a small GTK window of the test's own onto the till with the mouse."""
    source = os.path.join(here, "drag_source.py")
    dropped = os.path.join(launch.home, "dropped.html")
    with open(dropped, "w") as f:
        f.write('<body style="background:#654321"><script>fetch("%s/report?name=elsewhere&value=2")</script>' % APP)
    proc = subprocess.Popen([launch.args.gtk_python, source, "file://" + dropped], env=launch.env)
    try:
        found = wait_for(lambda: windows_named("^drag source$"), 10)
        if not check(found, f"{launch.name}: the drag source opens"):
            return
        run("xdotool", "windowactivate", "--sync", found[0])
        run("xdotool", "mousemove", "--window", found[0], "40", "40", "mousedown", "1")
        for step in range(1, 11):
            run("xdotool", "mousemove", str(100 + step * 60), str(100 + step * 40))
            time.sleep(0.05)
        run("xdotool", "mousemove", "960", "540")
        time.sleep(0.3)
        run("xdotool", "mouseup", "1")
        time.sleep(2)
        url = launch.named("loaded")[-1]["url"] if launch.named("loaded") else None
        check(not launch.named("elsewhere"), f"{launch.name}: a file dropped on the window is not opened (url {url})")
        check(wait_for(lambda: launch.named("key")[-1:] == [{"key": "z", "ctrl": False, "shift": False, "alt": False}]
                       if launch.key("z") or True else False, 5), f"{launch.name}: the page still answers after the drop")
    finally:
        proc.terminate()
        proc.wait()


def till_on(args, sites_allowed=True):
    policies = {"TillMode": 1, "ExitPin": hash_pin(args.admin, PIN)}
    if sites_allowed:
        policies["AllowedSites"] = [SIGN_IN]
    launch = Launch(args, "till mode", policies)
    try:
        if not launch.start():
            return
        check(fullscreen(launch.window) and window_geometry(launch.window) == (1920, 1080),
              f"till mode: the window fills the screen without a frame ({window_geometry(launch.window)})")
        inputs_change_nothing(launch, True)
        drop_file(launch, True)
        history_stays(launch, True)
        links_and_windows(launch, True)
        quits_with_pin(launch)
    finally:
        launch.close()


def till_off(args):
    launch = Launch(args, "till mode off", {})
    try:
        if not launch.start():
            return
        check(not fullscreen(launch.window), "till mode off: the window is not full screen")
        inputs_change_nothing(launch, False)
        drop_file(launch, False)
        history_stays(launch, False)
        links_and_windows(launch, False)
        launch.key("alt+F4")
        code = wait_for(lambda: launch.process.poll() is not None, 10) and launch.process.returncode
        check(launch.process.poll() == 0, f"till mode off: Alt+F4 quits with 0 (exit {launch.process.poll()})")
    finally:
        launch.close()


def till_without_pin(args):
    launch = Launch(args, "till mode without a PIN", {"TillMode": 1})
    try:
        if not launch.start():
            return
        launch.key("alt+F4")
        wait_for(lambda: launch.process.poll() is not None, 10)
        check(launch.process.poll() == 0 and not windows_named("^Quit quorvane$"),
              f"till mode without a PIN: Alt+F4 quits with 0 as before (exit {launch.process.poll()})")
    finally:
        launch.close()


def hash_pin(admin, pin):
    done = subprocess.run([admin, "hash-pin"], input=pin + "\n", capture_output=True, text=True)
    check(done.returncode == 0 and done.stdout.startswith("$argon2id$"), f"quorvane-admin hash-pin prints a hash "
          f"({done.stdout.strip()!r}, {done.stderr.strip()!r})")
    return done.stdout.strip()


CASES = {"on": till_on, "off": till_off, "no_pin": till_without_pin}


def main():
    ap = argparse.ArgumentParser()
    for name in ("program", "standin", "tls", "pages", "policy-file", "admin"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--gtk-python", default=sys.executable, help="an interpreter with GTK's GObject bindings")
    ap.add_argument("--shots")
    ap.add_argument("--case", action="append", choices=sorted(CASES))
    args = ap.parse_args()
    if not all(check(not port_open(port), f"port {port} is free before the test") for port in (8443, 8444)):
        return
    os.makedirs(os.path.dirname(args.policy_file), exist_ok=True)
    # The pages, with a file the server answers as a download, made here rather than kept.
    work = os.path.join(private_home("quorvane-till-site-")[0], "site")
    shutil.copytree(args.pages, work)
    with open(os.path.join(work, "receipt.bin"), "wb") as f:
        f.write(os.urandom(2048))
    args.site = work
    sign_in = SignIn(args.tls)
    try:
        for name in args.case or sorted(CASES):
            CASES[name](args)
    finally:
        sign_in.stop()


if __name__ == "__main__":
    main()
    if failures:
        print("%d check(s) failed" % len(failures))
    sys.exit(1 if failures else 0)
