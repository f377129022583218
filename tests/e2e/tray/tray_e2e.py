#!/usr/bin/env python3
"""The tray icon and its menu on a real display, with trayer as the system-tray host.

    tray_e2e.py --program PATH --standin demo/standin.py --tls DIR --pages DIR --fixtures DIR

Run under `scripts/with-display --tray`, with an interpreter that has the GObject bindings of
AT-SPI (the menu's labels are read through the accessibility bus, as a screen reader reads them).
Clicks go through the X server with xdotool. A second launch, against an update server over TLS,
shows that "Check for updates" obeys a halt but not a rollout's percentage. Exits non-zero listing
every failed check.
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import check, failures, private_home, program_arguments, recording_opener, run, wait_for  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "update_flow"))
from update_flow_e2e import (MANIFEST_PATH, PACKAGE_PATH, PACKAGE_URL, PLATFORM_KEY, Fixtures,  # noqa: E402
                             UpdateServer, update_log_lines)

MENU_LABELS = ["Toggle fullscreen", "Reload", "Check for updates", "Save diagnostics…", "Quit quorvane"]


def holds_for(predicate, seconds):
    """True when `predicate` stays true for the whole time: for things that must not happen."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not predicate():
            return False
        time.sleep(0.1)
    return predicate()


def map_state(window):
    m = re.search(r"Map State: (\w+)", run("xwininfo", "-id", window))
    return m.group(1) if m else ""


def net_wm_state(window):
    return run("xprop", "-id", window, "_NET_WM_STATE")


def tray_icon_window():
    """The window that the status icon embedded into trayer's panel, or None."""
    lines = run("xwininfo", "-root", "-tree").splitlines()
    for i, line in enumerate(lines):
        if '("panel" "trayer")' not in line:
            continue
        indent = len(line) - len(line.lstrip())
        for below in lines[i + 1:]:
            if len(below) - len(below.lstrip()) <= indent:
                break
            if '"quorvane":' in below:
                return below.split()[0]
    return None


def click_icon(icon, button):
    m = re.search(r"Width: (\d+).*Height: (\d+)", run("xwininfo", "-id", icon), re.S)
    width, height = (int(m.group(1)), int(m.group(2))) if m else (16, 16)
    run("xdotool", "mousemove", "--window", icon, str(width // 2), str(height // 2), "click", str(button))


class Accessibility:
    """The program's accessible objects, read afresh at every question."""

    def __init__(self, name):
        self.name = name

    def app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == self.name:
                app.clear_cache()
                return app
        return None

    def open_menus(self):
        """The menus now on screen, each as its list of (label, item)."""
        found = []

        def walk(node, depth):
            if node is None or depth > 12:
                return
            role = node.get_role()
            if role == Atspi.Role.DOCUMENT_WEB:
                return
            if role == Atspi.Role.MENU and node.get_state_set().contains(Atspi.StateType.SHOWING):
                items = [node.get_child_at_index(i) for i in range(node.get_child_count())]
                found.append([(item.get_name(), item) for item in items if item is not None])
                return
            for i in range(node.get_child_count()):
                walk(node.get_child_at_index(i), depth + 1)

        try:
            walk(self.app(), 0)
        except GLib.Error:
            return []  # the tree changed while it was read
        return found

    def menu_labels(self):
        menus = self.open_menus()
        return [[label for label, _ in menu] for menu in menus]


def choose(a11y, icon, label):
    """Opens the menu with a right click and clicks the item `label`; False if it cannot."""
    click_icon(icon, 3)
    menus = wait_for(a11y.open_menus, 10)
    items = dict(menus[0]) if len(menus) == 1 else {}
    item = items.get(label)
    if item is None:
        run("xdotool", "key", "Escape")
        return False
    extents = item.get_extents(Atspi.CoordType.SCREEN)
    run("xdotool", "mousemove", str(extents.x + extents.width // 2), str(extents.y + extents.height // 2))
    time.sleep(0.2)  # the item highlights on entering, as under a real pointer
    run("xdotool", "click", "1")
    return wait_for(lambda: not a11y.open_menus(), 5)


def gets(log_path, path):
    with open(log_path, encoding="utf-8", errors="replace") as f:
        return len(re.findall(r'"GET ' + re.escape(path) + r' HTTP', f.read()))


def main():
    args = program_arguments("tls", "pages", "fixtures")

    home, env = private_home("quorvane-tray-e2e-")
    # The menu is read through the accessibility bus, which the program joins only without this.
    env.pop("NO_AT_BRIDGE", None)

    log_path = os.path.join(home, "standin.log")
    log = open(log_path, "w")
    standin = subprocess.Popen([sys.executable, args.standin, "--cert", args.tls, "--port", "8443",
                                "--root", args.pages, "--verbose"], stderr=log)
    try:
        # Another server on the port would answer in its place, so the stand-in must be the listener.
        listening = wait_for(lambda: standin.poll() is not None or (
            "stand-in serving" in open(log_path).read() and socket.socket().connect_ex(("127.0.0.1", 8443)) == 0), 10)
        if not listening or standin.poll() is not None:
            check(False, "the stand-in listens on 8443")
            return
        plant_diagnostics_secrets(env)
        program = subprocess.Popen([args.program], env=env)
        try:
            scenario(program, Accessibility(os.path.basename(args.program)), log_path, home)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
        update_scenario(args)
    finally:
        standin.terminate()
        standin.wait()


# What "Save diagnostics…" must never let out: planted where a bundle could pick them up.
PLANTED_INSTALL_ID = "5f1c0a9e3b7d4e2f8a6c1b0d9e8f7a6b"
PLANTED_QUERY = "session=planted-query-4711"
PLANTED_PASSWORD = "planted-signing-password"


def plant_diagnostics_secrets(env):
    data = os.path.join(env["XDG_DATA_HOME"], "com.quorvane.pos")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "install-id"), "w") as f:
        f.write(PLANTED_INSTALL_ID + "\n")
    with open(os.path.join(data, "quorvane.log.1"), "w") as f:
        f.write("2027-01-02T10:00:00.000Z INFO  navigation: window main: loading https://pos.quorvane.test/till?%s\n"
                "2027-01-02T10:00:01.000Z WARN  release: QUORVANE_SIGNING_PASSWORD=%s\n"
                "2027-01-02T10:00:02.000Z INFO  update: install %s\n" % (PLANTED_QUERY, PLANTED_PASSWORD,
                                                                          PLANTED_INSTALL_ID))


def save_diagnostics(a11y, icon, home):
    """"Save diagnostics…": the system's save dialog, a path typed into it, the ZIP it writes."""
    target = os.path.join(home, "saved", "till-diagnostics.zip")
    os.makedirs(os.path.dirname(target))
    check(choose(a11y, icon, "Save diagnostics…"), "Save diagnostics… can be chosen")
    dialog = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^Save diagnostics$").split(), 10)
    check(bool(dialog), "Save diagnostics… opens the save dialog")
    if not dialog:
        return
    run("xdotool", "windowactivate", "--sync", dialog[0])
    # The name field has the focus, with the suggested name in it; a whole path names the folder too.
    run("xdotool", "key", "--clearmodifiers", "ctrl+a")
    run("xdotool", "type", "--delay", "20", target)
    run("xdotool", "key", "Return")
    check(wait_for(lambda: os.path.exists(target), 15), "the bundle is written where the dialog says")
    time.sleep(0.5)
    check(subprocess.run(["unzip", "-tq", target], capture_output=True).returncode == 0,
          "unzip finds the bundle whole")
    names = run("unzip", "-Z1", target).split()
    print("bundle: " + " ".join(names), flush=True)
    check({"log/quorvane.log", "log/quorvane.log.1", "about.json", "policies.json", "printers.json",
           "journal.json", "navigation.txt", "packages.json"} <= set(names), "the bundle lists its parts")
    contents = subprocess.run(["unzip", "-p", target], capture_output=True).stdout
    for planted in (PLANTED_INSTALL_ID, PLANTED_QUERY, PLANTED_PASSWORD):
        check(planted.encode() not in contents, f"the bundle holds no {planted}")
    check(b"navigation: window main: loading https://pos.quorvane.test/till?[removed]" in contents,
          "the navigation line is kept without its query")


def scenario(program, a11y, log_path, home):
    icon = wait_for(tray_icon_window, 20)
    check(icon is not None, "the tray icon is embedded in the system tray")
    # The icon's own window carries the program's title too.
    windows = [w for w in wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^quorvane$").split(), 20)
               if icon is None or int(w) != int(icon, 16)]
    check(len(windows) == 1, f"one visible main window (found {len(windows)})")
    if icon is None or len(windows) != 1:
        return
    window = windows[0]
    wait_for(lambda: "MAXIMIZED_HORZ" in net_wm_state(window), 10)

    # The user leaves the login page for another page of the application.
    check(wait_for(lambda: gets(log_path, "/login") == 1, 30), "the login page loads")
    run("xdotool", "windowactivate", "--sync", window)
    run("xdotool", "mousemove", "--window", window, "400", "300", "click", "1")
    check(wait_for(lambda: gets(log_path, "/till") == 1, 10), "a click on the login page opens the till page")

    # A right click opens the menu, with its items in order, and leaves the window minimised.
    run("xdotool", "windowminimize", "--sync", window)
    check(wait_for(lambda: map_state(window) == "IsUnMapped", 5), "the main window can be minimised")
    click_icon(icon, 3)
    labels = wait_for(a11y.menu_labels, 10)
    check(labels == [MENU_LABELS], f"a right click opens the menu {MENU_LABELS} (got {labels})")
    check(map_state(window) == "IsUnMapped", "the right click leaves the main window minimised")
    run("xdotool", "key", "Escape")
    check(wait_for(lambda: not a11y.open_menus(), 5), "Escape closes the menu")

    # A left click brings the minimised window back with the focus, and opens no menu.
    click_icon(icon, 1)
    check(wait_for(lambda: map_state(window) == "IsViewable", 5), "a left click restores the minimised main window")
    check(wait_for(lambda: run("xdotool", "getactivewindow") == window, 5), "the restored main window has the focus")
    check(holds_for(lambda: not a11y.open_menus(), 1.5), "a left click opens no menu")

    # "Toggle fullscreen" twice: full screen, then back to the former (maximised) mode. A full-screen
    # window covers the tray, so the user minimises it before reaching the icon again; the second
    # toggle then changes the mode without showing the window.
    check(choose(a11y, icon, "Toggle fullscreen"), "Toggle fullscreen can be chosen")
    check(wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in net_wm_state(window), 5),
          "Toggle fullscreen puts the main window in full screen")
    run("xdotool", "windowminimize", "--sync", window)
    check(wait_for(lambda: map_state(window) == "IsUnMapped", 5), "the full-screen main window can be minimised")
    check(choose(a11y, icon, "Toggle fullscreen"), "Toggle fullscreen can be chosen again")
    check(wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" not in net_wm_state(window), 5),
          "a second Toggle fullscreen leaves full screen")
    check(holds_for(lambda: map_state(window) == "IsUnMapped", 1), "the second toggle does not show the window")
    click_icon(icon, 1)
    check(wait_for(lambda: map_state(window) == "IsViewable", 5), "a left click shows the main window again")
    state = net_wm_state(window)
    check("_NET_WM_STATE_FULLSCREEN" not in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state,
          f"the main window is back in its former, maximised mode (got {state})")

    # "Reload" loads the page the user is on, not the start page.
    check(choose(a11y, icon, "Reload"), "Reload can be chosen")
    check(wait_for(lambda: gets(log_path, "/till") == 2, 10),
          f"Reload requests the till page again (GETs: {gets(log_path, '/till')})")
    check(gets(log_path, "/login") == 1, "Reload does not go back to the login page")

    save_diagnostics(a11y, icon, home)

    # "Quit quorvane" ends the program with exit code 0.
    check(choose(a11y, icon, "Quit quorvane"), "Quit quorvane can be chosen")
    try:
        code = program.wait(timeout=15)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, f"Quit quorvane ends the program with exit code 0 (got {code})")
    check(wait_for(lambda: tray_icon_window() is None, 5), "the tray icon is gone after quitting")


def update_scenario(args):
    """"Check for updates" is the shop asking now: it takes a release its rollout has not reached
    this till yet, but never one that is halted."""
    work = tempfile.mkdtemp(prefix="quorvane-tray-update-work-")
    fx = Fixtures(work, args.fixtures)

    def manifest(rollout):
        return json.dumps({"version": "0.2.0", "notes": "Fixes.", "rollout": rollout,
                           "platforms": {PLATFORM_KEY: {"url": PACKAGE_URL, "signature": fx.signature}}}).encode()

    routes = {MANIFEST_PATH: manifest({"percent": 100, "halted": True}), PACKAGE_PATH: fx.package}
    opened = os.path.join(work, "opened.jsonl")
    recording_opener(os.path.join(work, "bin"), opened)
    home, env = private_home("quorvane-tray-update-")
    env["PATH"] = os.path.join(work, "bin") + os.pathsep + env["PATH"]
    env.pop("NO_AT_BRIDGE", None)
    server = UpdateServer(args.tls, routes)
    program = subprocess.Popen([args.program], env=env)
    try:
        a11y = Accessibility(os.path.basename(args.program))
        icon = wait_for(tray_icon_window, 20)
        if not check(icon is not None, "update launch: the tray icon is there"):
            return
        packages = lambda: [p for p in server.requests() if p == PACKAGE_PATH]  # noqa: E731
        check(wait_for(lambda: MANIFEST_PATH in server.requests(), 20), "the start-up check reads the manifest")
        check(choose(a11y, icon, "Check for updates"), "Check for updates can be chosen")
        check(wait_for(lambda: server.requests().count(MANIFEST_PATH) >= 2, 10),
              "Check for updates reads the manifest again")
        check(holds_for(lambda: not packages(), 2), "a halted release is not downloaded, also when asked for")
        check(wait_for(lambda: sum("version 0.2.0 is halted" in line for line in update_log_lines(env)) >= 2, 5),
              "both runs log the halt")

        routes[MANIFEST_PATH] = manifest({"percent": 0})
        check(choose(a11y, icon, "Check for updates"), "Check for updates can be chosen again")
        try:
            code = program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0 and packages() == [PACKAGE_PATH],
              f"asked for, a release at 0% is downloaded and handed off (exit {code}, requests {server.requests()})")
        check(wait_for(lambda: os.path.exists(opened), 5), "the package went to the installer")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        server.stop()


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
