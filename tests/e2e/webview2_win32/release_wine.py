#!/usr/bin/env python3
"""The release tool's own Windows packages under Wine, with the real program updating itself.

    release_wine.py --source DIR --fixtures DIR --standin DLL --sumatra EXE --wrestool PATH --work DIR

Run under scripts/with-display. Makes 0.1.1, 0.2.0 and 0.2.1 with scripts/release.sh, configured for
the stand-in hosts and the test keys; no WebView2 runtime exists under Wine, so the packages ship the
engine stand-in's loader, and this test plays the engine: every start of the program that asks for
its page is shown it. An HTTPS update server offers the releases to the installed program.

- MSI: 0.1.1 installed with msiexec /qn updates itself to 0.2.0 through its own hand-off.
- NSIS: 0.1.1 installed by hand updates itself to a 0.2.0 made to abort at start; after its two
  trial starts 0.1.1 is installed again and runs, and 0.2.0 is not taken again. Then 0.2.1 is
  offered: it is installed, shows its page and is marked good. Before the update the installed
  0.1.1's page keeps five sales in the journal; they are still pending after the revert and after
  0.2.1 has started.
Uses a Wine prefix of its own. Exits non-zero listing every failed check.
"""
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.dirname(here)
for folder in (e2e, os.path.join(e2e, "update_flow"), os.path.join(e2e, "release"),
               os.path.join(e2e, "..", "integration", "installer")):
    sys.path.insert(0, folder)
import test_installer as base  # noqa: E402
from release_tool import BASE_URL, release  # noqa: E402
from support import check, wait_for  # noqa: E402
from test_installer import UNINSTALL_KEY, file_version, reg_value, wine  # noqa: E402
from test_msi import registrations  # noqa: E402
from test_revert import Till  # noqa: E402
from update_flow_e2e import MANIFEST_PATH, UpdateServer  # noqa: E402
from webview2_e2e import Engine  # noqa: E402
from cases import APP  # noqa: E402


class Engines:
    """The engine's side for every start of the program: the page it asks for is shown at once."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.shown = []
        self.on_page = None  # (engine, document, url) for every page shown, on the engine's thread
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._show, args=(Engine(conn),), daemon=True).start()

    def _show(self, engine):
        navigate = engine.wait_event(lambda e: e.get("event") == "navigate", 120)
        if navigate:
            loaded = engine.call("load", url=navigate["url"])
            engine.call("complete", url=navigate["url"], success=True)
            with self.lock:
                self.shown.append(navigate["url"])
            if self.on_page and "document" in loaded:
                self.on_page(engine, loaded["document"], navigate["url"])

    def close(self):
        self.listener.close()


class Releases:
    """The three releases and the update server that offers one of them at a time."""

    def __init__(self, work):
        o = base.opts
        # Only the Windows packages: the Linux ones would be built for nothing.
        extra = ["--only", "windows", "-D", "QUORVANE_PACKAGED_WEBVIEW2_LOADER=" + os.path.abspath(o.standin)]
        self.out = {v: release(o.source, o.fixtures, work, v, os.path.abspath(o.sumatra), extra)
                    for v in ("0.1.1", "0.2.0", "0.2.1")}
        self.routes = {}
        self.server = UpdateServer(os.path.join(o.fixtures, "tls"), self.routes)

    def path(self, version, kind):
        name = {"setup": "quorvane-%s-setup.exe", "msi": "quorvane-%s-x64.msi"}[kind] % version
        return os.path.join(self.out[version], name)

    def offer(self, version):
        self.routes.clear()
        with open(os.path.join(self.out[version], "latest.json"), "rb") as f:
            self.routes[MANIFEST_PATH] = f.read()
        for kind in ("setup", "msi"):
            with open(self.path(version, kind), "rb") as f:
                self.routes["/downloads/" + os.path.basename(self.path(version, kind))] = f.read()

    def downloads(self, version):
        return [p for p in self.server.requests() if version in p and p != MANIFEST_PATH]


def log_text(till):
    try:
        with open(os.path.join(till.data, "quorvane.log"), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def start_program(till, engines, **extra):
    """The installed program as the Start menu starts it; it and what it starts run on by themselves."""
    env = dict(base.env, QUORVANE_WEBVIEW2_STANDIN_PORT=str(engines.port), **extra)
    return subprocess.Popen(["wine", till.program_win], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_programs():
    wine("taskkill", "/f", "/im", "quorvane.exe")
    wine("taskkill", "/f", "/im", "quorvane-watcher.exe")


def clean_start(till):
    """What an earlier run left in the kept prefix goes first: an installation of a newer version
    would refuse 0.1.1, and the data folder remembers the version that run took back."""
    stop_programs()
    for key in registrations():
        if key.endswith("}"):
            wine("msiexec", "/x", key.rsplit("\\", 1)[-1], "/qn", timeout=300)
    wine("reg", "delete", UNINSTALL_KEY, "/f")
    shutil.rmtree(till.install, ignore_errors=True)
    shutil.rmtree(till.data, ignore_errors=True)


def page_call(engine, document, ident, cmd, args):
    """A call posted by the shown document, as its page script posts it; the reply, or None."""
    start = engine.count()
    engine.call("post", text=engine.marked(json.dumps({"id": ident, "cmd": cmd, "args": args})))
    got = engine.wait_event(lambda e: e.get("event") == "reply" and json.loads(e["text"]).get("id") == ident
                            and e["document"] >= document, 60, start)
    return json.loads(got["text"]) if got else None


def pending_sales(till):
    """(seq, record) of the stream "sales" as the journal's database holds them, in order."""
    path = os.path.join(till.data, "journal", "journal.sqlite3")
    if not os.path.isfile(path):
        return []
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=10)
    try:
        return [(seq, json.loads(record)) for seq, record in
                db.execute("SELECT seq, record FROM records WHERE stream = 'sales' ORDER BY seq")]
    finally:
        db.close()


def keep_sales(till, releases, engines):
    """The installed 0.1.1 runs once with nothing offered, and its page keeps five sales in the
    journal; the records as the journal holds them, or None."""
    releases.routes.clear()
    replies = []
    done = threading.Event()

    def page(engine, document, url):
        if not url.startswith(APP):
            return
        for i in range(5):
            replies.append(page_call(engine, document, 7000 + i, "journal_append", {"stream": "sales", "record": {"sale": i}}))
        done.set()

    engines.on_page = page
    try:
        start_program(till, engines)
        done.wait(180)
    finally:
        engines.on_page = None
        stop_programs()
    kept = pending_sales(till)
    seqs = [(r or {}).get("value", {}).get("seq") for r in replies]
    if not check(seqs == [1, 2, 3, 4, 5] and kept == [(i + 1, {"sale": i}) for i in range(5)],
                 "0.1.1 keeps five sales in its journal before the update (replies %s, journal %s)" % (replies, kept)):
        return None
    return kept


def check_sales_kept(till, kept, when):
    folder = os.path.join(till.data, "journal")
    aside = [n for n in os.listdir(folder) if ".damaged-" in n] if os.path.isdir(folder) else []
    check(kept is not None and pending_sales(till) == kept and not aside,
          "%s the five sales are still pending in the journal, none set aside (holds %s, aside %s)"
          % (when, pending_sales(till), aside))


def msi_round_trip(till, releases, engines):
    print("---- MSI: 0.1.1 updates itself to 0.2.0", flush=True)
    installed = wine("msiexec", "/i", releases.path("0.1.1", "msi"), "/qn", timeout=300)
    check(installed.returncode == 0, "msiexec /i of the 0.1.1 MSI /qn ends with 0 (got %d)" % installed.returncode)
    releases.offer("0.2.0")
    program = start_program(till, engines)
    version = lambda: [r.get("DisplayVersion") for r in registrations().values()]  # noqa: E731
    updated = wait_for(lambda: version() == ["0.2.0"], 240, step=2)
    check(updated, "the program's own hand-off upgrades the MSI installation in place to 0.2.0 (got %s)" % version())
    check(file_version(os.path.join(till.install, "quorvane.exe")) == "0.2.0", "the installed program reads 0.2.0")
    check(releases.downloads("0.2.0") == ["/downloads/quorvane-0.2.0-x64.msi"],
          "the MSI installation downloads the MSI package (got %s)" % releases.downloads("0.2.0"))
    check(wait_for(lambda: program.poll() is not None, 60), "0.1.1 ends after its hand-off")
    stop_programs()
    removed = wine("msiexec", "/x", releases.path("0.2.0", "msi"), "/qn", timeout=300)
    check(removed.returncode == 0 and not registrations(), "msiexec /x removes the MSI installation")


def nsis_revert_then_good(till, releases, engines):
    print("---- NSIS: a 0.2.0 that aborts is taken back, then 0.2.1 is kept", flush=True)
    installed = wine(releases.path("0.1.1", "setup"), "/S", timeout=300)
    if not check(installed.returncode == 0, "0.1.1 /S ends with 0 (got %d)" % installed.returncode):
        return
    check(os.path.isfile(os.path.join(till.data, "packages", "0.1.1", "quorvane-0.1.1-setup.exe")),
          "the hand-run setup program is kept for the way back")
    kept_sales = keep_sales(till, releases, engines)
    releases.offer("0.2.0")
    started = time.monotonic()
    start_program(till, engines, QUORVANE_TEST_FAULT="0.2.0:abort")
    back = wait_for(lambda: "version 0.1.1 is installed again in place of version 0.2.0" in log_text(till), 300, step=1)
    check(back, "after two failed trial starts of 0.2.0 its watcher installs 0.1.1 again")
    print("     from the first start of 0.1.1 to 0.1.1 installed again: %.1f s" % (time.monotonic() - started), flush=True)
    refused = wait_for(lambda: "version 0.2.0 was taken back on this installation; it is not installed again"
                       in log_text(till), 90, step=1)
    check(refused, "0.1.1 runs again and does not take the 0.2.0 still offered")
    print("     from the first start of 0.1.1 to 0.1.1 running again: %.1f s" % (time.monotonic() - started), flush=True)
    check(reg_value(UNINSTALL_KEY, "DisplayVersion") == ("REG_SZ", "0.1.1"), "DisplayVersion reads 0.1.1")
    check(file_version(os.path.join(till.install, "quorvane.exe")) == "0.1.1", "the executable's version reads 0.1.1")
    text = log_text(till)
    failed = [line for line in text.splitlines() if "trial start of version 0.2.0 failed: it ended with exit code" in line]
    check(len(failed) == 2 and "version 0.2.0 failed 2 trial starts in a row" in text,
          "the log names both failed trial starts and the revert (got %s)" % failed)
    setups = [p for p in releases.downloads("0.2.0") if p.endswith("setup.exe")]
    check(setups == ["/downloads/quorvane-0.2.0-setup.exe"], "its setup program was downloaded once (got %s)" % setups)
    check_sales_kept(till, kept_sales, "after the NSIS update to 0.2.0 and its revert, with 0.1.1 running again,")

    stop_programs()
    releases.offer("0.2.1")
    shown_before = len(engines.shown)
    # The 30 s a trial start must keep running after its page, shortened.
    start_program(till, engines, QUORVANE_TEST_TRIAL_SECONDS="90:3")
    good = wait_for(lambda: "version 0.2.1 is good" in log_text(till), 300, step=1)
    check(good, "0.2.1 is installed, shows its page within its trial and is marked good")
    check(reg_value(UNINSTALL_KEY, "DisplayVersion") == ("REG_SZ", "0.2.1"), "DisplayVersion reads 0.2.1")
    check(file_version(os.path.join(till.install, "quorvane.exe")) == "0.2.1", "the executable's version reads 0.2.1")
    check(len(engines.shown) >= shown_before + 2, "0.1.1 and then 0.2.1 showed their pages")
    check("installed again in place of version 0.2.1" not in log_text(till), "a healthy 0.2.1 is not taken back")
    check_sales_kept(till, kept_sales, "after the NSIS update to 0.2.1 and its start")
    stop_programs()


def run_cases(work, log):
    del log  # the real program writes its own log
    engines = Engines()
    releases = Releases(work)
    if base.failures:
        return
    till = Till()
    try:
        clean_start(till)
        msi_round_trip(till, releases, engines)
        nsis_revert_then_good(till, releases, engines)
    finally:
        stop_programs()
        releases.server.stop()
        engines.close()


def main():
    return base.run_with_options(("source", "fixtures", "standin", "sumatra", "wrestool", "work"), run_cases)


if __name__ == "__main__":
    sys.exit(main())
