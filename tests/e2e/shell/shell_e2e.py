#!/usr/bin/env python3
"""The program on a real display against an HTTPS stand-in of the hosted application.

    shell_e2e.py --program PATH --standin demo/standin.py --tls DIR --pages DIR

Run under scripts/with-display. Checks the main window, the page API on the login page, a second
launch and closing the window; exits non-zero listing every failed check.
"""
import os
import re
import socket
import subprocess
import sys
import time
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import Reports, check, failures, private_home, program_arguments, run, wait_for  # noqa: E402


def visible_windows():
    return run("xdotool", "search", "--onlyvisible", "--name", "^quorvane$").split()


def net_wm_state(window):
    return run("xprop", "-id", window, "_NET_WM_STATE")


def map_state(window):
    m = re.search(r"Map State: (\w+)", run("xwininfo", "-id", window))
    return m.group(1) if m else ""


def main():
    args = program_arguments("tls", "pages")

    home, env = private_home("quorvane-e2e-")

    log_path = os.path.join(home, "standin.log")
    log = open(log_path, "w")
    standin = subprocess.Popen([sys.executable, args.standin, "--cert", args.tls, "--port", "8443",
                                "--root", args.pages, "--verbose"], stderr=log)
    try:
        if not wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", 8443)) == 0, 10):
            check(False, "the stand-in listens on 8443")
            return
        first = subprocess.Popen([args.program], env=env)
        try:
            scenario(args, env, first, Reports(log_path))
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
    finally:
        standin.terminate()
        standin.wait()


def scenario(args, env, first, reports):
    windows = wait_for(visible_windows, 20)
    check(len(windows) == 1, f"one visible window titled quorvane (found {len(windows)})")
    if not windows:
        return
    window = windows[0]
    state = wait_for(lambda: "MAXIMIZED_HORZ" in net_wm_state(window) and net_wm_state(window), 10) or ""
    check("_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state,
          "the main window opens maximised")

    got = wait_for(lambda: "done" in reports.get() and reports.get(), 30) or reports.get()
    check(reports.requests()[:1] == ["/login"], "the first request is the hosted login page over https")
    check(got.get("api") == "object", "window.quorvane exists on the login page")
    check(got.get("handler-hidden") == "undefined", "the message handler is not visible to the page's scripts")
    check(got.get("version") == {"ok": "0.1.1"}, f"plugin:app|version answers 0.1.1 (got {got.get('version')})")
    check(got.get("title") == {"ok": "quorvane"}, f"plugin:window|title answers quorvane (got {got.get('title')})")
    check(got.get("set_title") == {"error": "Command plugin:window|set_title not allowed by ACL"},
          f"retitling is refused (got {got.get('set_title')})")
    check(got.get("updater") == {"error": "Command plugin:updater|check not allowed by ACL"},
          f"the update member's check is refused (got {got.get('updater')})")
    check(isinstance(got.get("event"), dict) and got["event"].get("payload") == {"n": 1},
          f"an emitted event reaches the page's listener (got {got.get('event')})")
    restored = got.get("restored") or {}
    size, position = restored.get("size") or {}, restored.get("position") or {}
    check(restored.get("maximized") is False and size == {"width": 1400, "height": 900},
          f"restored, the main window is 1400 by 900 (got {restored})")
    check(abs(position.get("x", 0) - (1920 - 1400) // 2) <= 10 and abs(position.get("y", 0) - (1080 - 900) // 2) <= 40,
          f"restored, the main window is centred on the 1920x1080 screen (got {position})")
    frame = wait_for(lambda: reports.get().get("frame"), 10)
    check(frame == {"error": "Command plugin:app|version not allowed by ACL"},
          f"a cross-origin sub-frame is refused at once (got {frame})")

    # A second launch, with the main window minimised: it hands over, ends with 0 and brings it back.
    run("xdotool", "windowminimize", window)
    check(wait_for(lambda: map_state(window) == "IsUnMapped", 5), "the main window can be minimised")
    started = time.monotonic()
    second = subprocess.run([args.program, "--some", "argument"], env=env, timeout=30)
    took = time.monotonic() - started
    check(second.returncode == 0, f"a second launch ends with exit code 0 (got {second.returncode})")
    check(took < 5, f"a second launch ends within a few seconds (took {took:.1f} s)")
    check(wait_for(lambda: map_state(window) == "IsViewable", 5), "the second launch restores the main window")
    check(wait_for(lambda: run("xdotool", "getactivewindow") == window, 5), "the restored main window has the focus")
    check(visible_windows() == [window], "the second launch opened no window of its own")
    check(first.poll() is None, "the first instance keeps running")

    # Closing the main window ends the program with exit code 0.
    run("xdotool", "windowactivate", "--sync", window)
    run("xdotool", "key", "--clearmodifiers", "alt+F4")
    try:
        code = first.wait(timeout=15)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, f"closing the main window ends the program with exit code 0 (got {code})")


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
