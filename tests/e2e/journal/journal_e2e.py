#!/usr/bin/env python3
"""The sales journal with the real program on a real display.

    journal_e2e.py --program PATH --standin demo/standin.py --tls DIR --policy-file PATH
                   --scenario crash|damaged|full-disk|connecting|refusals|tray [--kills N]

Run under scripts/with-display. The test serves the hosted application itself (HTTPS on 8443,
pos.quorvane.test): its page drives window.quorvane.journal and posts what it saw back here.

crash: the page appends as fast as it can (16 appends in flight) while the test kills the program
with SIGKILL at random moments, N times (--kills, 30 by default; 500 for the long run), then as
many times again with the web view's data folder deleted before each start. After every restart
the page posts everything pending: each append that had resolved must be there exactly once,
intact and in order, records nobody was told of may only come from the run that was killed, and a
seq is never given twice nor goes back.
damaged: a journal with records is truncated (then, in a second round, overwritten with random
bytes in its middle); the next start keeps the file aside and the page hears journal-damaged.
full-disk: the journal's folder on a 1 MiB tmpfs (a mount namespace of the program's own): the
append that does not fit fails with the clear text, and after a restart every resolved record is
there, intact.
connecting: with the shop unreachable, the connecting page shows a line for the kept sales only
when there are some (read from the screen: a second band of dark text below the orange mark).
tray (under `with-display --tray`): the tray icon's tooltip, shown as the pointer rests on the icon
and read from a screenshot by OCR (tesseract), counts the sales waiting, and goes back to the
product's name once the page has sent them.
refusals: a foreign origin, a bad stream name, a record over 1 MiB, a limit out of range and a full
journal (JournalCapacityMiB 16) each answer their own text.

Exits non-zero listing every failed check.
"""
import glob
import json
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import QuietHandler, check, failures, private_home, program_arguments, serve_https, wait_for  # noqa: E402

IDENTIFIER = "com.quorvane.pos"
PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "journal.html")


def record(run, i):
    """The record the page appends as the i-th of run `run` (the page makes the same)."""
    return {"run": run, "i": i, "pad": "r%d-%s-%d" % (run, "x" * (i % 97), i)}


class Application:
    """The hosted application's stand-in: serves the test page and takes what the page posts."""

    def __init__(self, cert_dir):
        self.lock = threading.Condition()
        self.posts = []      # (path, body) in arrival order
        self.answers = {}    # path -> function(body) -> reply object
        self.mode = {}
        app = self

        class Handler(QuietHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = urllib.parse.urlparse(self.path).path
                if path in ("/login", "/foreign"):
                    with open(PAGE, "rb") as f:
                        self.reply(200, f.read(), "text/html")
                else:
                    self.reply(404, b"", "text/plain")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                data = self.rfile.read(length)
                try:
                    body = json.loads(data) if len(data) == length else None
                except ValueError:
                    body = None
                if body is None:
                    return  # cut short by the kill of the program that sent it
                path = urllib.parse.urlparse(self.path).path
                with app.lock:
                    app.posts.append((path, body))
                    app.lock.notify_all()
                    answer = app.answers.get(path)
                reply = answer(body) if answer else ({"mode": app.mode} if path == "/hello" else {})
                self.reply(200, json.dumps(reply).encode(), "application/json")

        self.server = serve_https(Handler, cert_dir)

    def posted(self, path, since=0):
        with self.lock:
            return [body for p, body in self.posts[since:] if p == path]

    def count(self):
        with self.lock:
            return len(self.posts)

    def wait_post(self, path, since, timeout):
        return wait_for(lambda: self.posted(path, since), timeout)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Program:
    """The program under test in its own home; started again and killed at will."""

    def __init__(self, args, home, env, prefix=None):
        self.args, self.home, self.env, self.prefix = args, home, env, prefix or []
        self.process = None
        self.log = os.path.join(home, "program.log")

    def start(self):
        with open(self.log, "a") as err:
            self.process = subprocess.Popen(self.prefix + [os.path.abspath(self.args.program)], env=self.env, stderr=err,
                                            start_new_session=True)

    def kill(self):
        if self.process and self.process.poll() is None:
            # The whole session: the program and its web processes, as a power cut would.
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process = None

    def data(self, *parts):
        return os.path.join(self.env["XDG_DATA_HOME"], IDENTIFIER, *parts)

    def log_text(self):
        return open(self.log, errors="replace").read()


def delete_web_data(program):
    """Everything the web view keeps (its storage, cookies and cache), not the program's own files."""
    for entry in glob.glob(program.data("*")):
        name = os.path.basename(entry)
        if name == "journal" or name.startswith("quorvane.log"):
            continue
        shutil.rmtree(entry) if os.path.isdir(entry) else os.remove(entry)
    shutil.rmtree(os.path.join(program.env["XDG_CACHE_HOME"], IDENTIFIER), ignore_errors=True)


class Ledger:
    """Everything the test knows of the journal: which (run, i) got which seq."""

    def __init__(self):
        self.seq_of = {}      # (run, i) -> seq
        self.owner = {}       # seq -> (run, i)
        self.required = set()  # (run, i) that must be pending: resolved or seen pending, not acked
        self.acked_through = 0
        self.ack_asked = 0

    def learn(self, key, seq, what):
        if self.seq_of.setdefault(key, seq) != seq:
            check(False, "%s: %s has seq %d, earlier %d" % (what, key, seq, self.seq_of[key]))
        if self.owner.setdefault(seq, key) != key:
            check(False, "%s: seq %d given to %s and to %s" % (what, seq, key, self.owner[seq]))

    def resolved(self, run, done):
        for i, seq in done:
            self.learn((run, i), seq, "a resolved append")
            self.required.add((run, i))

    def check_pending(self, entries, last_run, what):
        """Compares a restart's pending list with what is known; returns whether it held."""
        ok = True
        seqs = [e["seq"] for e in entries]
        if self.ack_asked > self.acked_through:
            # The ack is one transaction: either every record through it is gone or none is.
            if not any(s <= self.ack_asked for s in seqs):
                self.acked_through = self.ack_asked
        self.required = {k for k in self.required if self.seq_of[k] > self.acked_through}
        ok &= check(seqs == sorted(set(seqs)), what + ": pending is in seq order, each seq once")
        keys = []
        for e in entries:
            rec = e["record"]
            key = (rec.get("run"), rec.get("i")) if isinstance(rec, dict) else None
            if key is None or rec != record(*key):
                ok &= check(False, what + ": seq %d holds a record the page never made: %r" % (e["seq"], rec))
                continue
            keys.append(key)
            self.learn(key, e["seq"], what)
        ok &= check(len(keys) == len(set(keys)), what + ": no record is pending twice")
        ok &= check(keys == sorted(keys), what + ": records are in the order they were appended")
        missing = self.required - set(keys)
        ok &= check(not missing, what + ": every resolved append is pending (%d missing, e.g. %s)" %
                    (len(missing), sorted(missing)[:3]))
        unknown = [k for k in set(keys) - self.required if k[0] != last_run]
        ok &= check(not unknown, what + ": records never told of come only from the killed run (%s)" % unknown[:3])
        self.required |= set(keys)
        return ok

    def check_never_back(self):
        ordered = sorted(self.seq_of.items())
        seqs = [seq for _, seq in ordered]
        return check(all(a < b for a, b in zip(seqs, seqs[1:])),
                     "over all %d records, seq only grew from run to run and append to append" % len(seqs))


def crash(args, app):
    home, env = private_home("quorvane-journal-crash-")
    program = Program(args, home, env)
    ledger = Ledger()
    rng = random.Random(int(os.environ.get("QUORVANE_JOURNAL_SEED", "0")) or None)
    app.mode = {"scenario": "crash"}
    state = {"run": 0}

    def on_pending(body):
        ledger.check_pending(body["entries"], state["run"], "start %d" % (state["run"] + 1))
        state["run"] += 1
        # Every third start sends what is pending; the others let it pile up over restarts.
        ack = 0
        if state["run"] % 3 == 0 and body["entries"]:
            ack = ledger.ack_asked = body["entries"][-1]["seq"]
        return {"run": state["run"], "ack": ack}

    app.answers["/pending"] = on_pending
    kills = args.kills
    try:
        for k in range(kills * 2):
            wiped = k >= kills
            if wiped:
                delete_web_data(program)
            since = app.count()
            program.start()
            if not check(app.wait_post("/pending", since, 60) != [], "start %d: the page read the journal" % (k + 1)):
                program.kill()
                break
            run = state["run"]
            if rng.random() < 0.15:
                time.sleep(rng.uniform(0, 0.3))  # while the first appends are on their way
            else:
                wait_for(lambda: app.posted("/resolved", since), 20)
                time.sleep(rng.uniform(0, 0.6))
            program.kill()
            for body in app.posted("/resolved", since):
                ledger.resolved(body["run"], body["done"])
            errors = app.posted("/error", since)
            check(not errors, "run %d%s: no append failed (%s)" % (run, " (web data deleted)" if wiped else "",
                                                                    errors[:1]))
            if failures:
                break
        since = app.count()
        program.start()
        check(app.wait_post("/pending", since, 60) != [], "the last start read the journal")
        program.kill()
        ledger.check_never_back()
        folder = program.data("journal")
        check(oct(os.stat(folder).st_mode & 0o777) == "0o700", "the journal's folder is the owner's alone")
        files = [f for f in os.listdir(folder) if f.startswith("journal.sqlite3")]
        check(files and all(os.stat(os.path.join(folder, f)).st_mode & 0o077 == 0 for f in files),
              "the journal's files are the owner's alone (%s)" % files)
        check(os.path.realpath(folder).startswith(os.path.realpath(program.data())) and
              not any(os.path.exists(os.path.join(folder, w)) for w in ("localstorage", "storage", "databases")),
              "the journal lives in a folder of its own in the data folder, apart from the web view's")
        print("%d starts, %d records appended and seen" % (state["run"], len(ledger.seq_of)), flush=True)
    finally:
        program.kill()
        if failures:
            print("--- program log (end) ---\n" + program.log_text()[-4000:], flush=True)


def appended_run(app, program, count, since):
    """Starts the program, lets the page append `count` records and stop; the records it was told of."""
    program.start()
    done = app.wait_post("/finished", since, 60)
    program.kill()
    return done[0] if done else None


def damaged(args, app):
    home, env = private_home("quorvane-journal-damaged-")
    program = Program(args, home, env)
    for round_, damage in enumerate(("truncated", "random bytes in the middle")):
        app.mode = {"scenario": "fill", "count": 300}
        since = app.count()
        program.start()
        finished = app.wait_post("/finished", since, 60)
        check(finished != [], "%s: the page appended 300 records" % damage)
        program.kill()
        database = program.data("journal", "journal.sqlite3")
        # The write-ahead log folded into the database file, as an orderly end leaves it.
        folded = sqlite3.connect(database)
        folded.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        folded.close()
        with open(database, "r+b") as f:
            size = os.path.getsize(database)
            if damage == "truncated":
                f.truncate(size // 2)
            else:
                f.seek(size // 2)
                f.write(os.urandom(8192))
        kept_before = set(glob.glob(program.data("journal", "journal.sqlite3.damaged-*")))
        app.mode = {"scenario": "damaged"}
        since = app.count()
        program.start()
        heard = app.wait_post("/damaged", since, 60)
        check(heard != [], "%s: the page hears journal-damaged" % damage)
        if heard:
            event = heard[0]
            check(isinstance(event.get("recovered"), int) and 0 < event["recovered"] < 300 + 300 * round_,
                  "%s: journal-damaged says how many records were recovered (%s)" % (damage, event.get("recovered")))
            check(event.get("lost_unknown") is True, "%s: and that some may be lost" % damage)
            # The page reads the journal while the event is on its way: either may be heard first.
            pending = app.wait_post("/pending", since, 60)
            count = len(pending[0]["entries"]) if pending else None
            check(count == event.get("recovered"),
                  "%s: the new journal holds exactly the recovered records (%s)" % (damage, count))
        time.sleep(1)
        check(len(app.posted("/damaged", since)) == 1, "%s: journal-damaged comes once" % damage)
        kept = set(glob.glob(program.data("journal", "journal.sqlite3.damaged-*"))) - kept_before
        kept = [k for k in kept if not k.endswith(("-wal", "-shm"))]
        check(len(kept) == 1, "%s: the damaged file is kept aside under a timestamped name (%s)" % (damage, kept))
        check("the journal database was damaged" in program.log_text(), "%s: the damage is logged" % damage)
        program.kill()
        # The next start finds a whole journal and tells the page nothing.
        since = app.count()
        program.start()
        check(app.wait_post("/pending", since, 60) != [], "%s: the next start reads the new journal" % damage)
        time.sleep(1)
        check(app.posted("/damaged", since) == [], "%s: the next start sends no journal-damaged" % damage)
        program.kill()


def full_disk(args, app):
    if os.geteuid() != 0:
        check(False, "the full-disk case needs root for its tmpfs")
        return
    home, env = private_home("quorvane-journal-full-")
    folder = os.path.join(env["XDG_DATA_HOME"], IDENTIFIER, "journal")
    os.makedirs(folder)
    # The program's own mount namespace with the journal's folder on a 1 MiB tmpfs that keeps its
    # contents between the starts (the mount lives as long as this holder).
    holder = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c",
                               'mount -t tmpfs -o size=1m tmpfs "$0" && echo mounted && exec sleep 600', folder],
                              stdout=subprocess.PIPE, text=True)
    check(holder.stdout.readline().strip() == "mounted", "a 1 MiB tmpfs holds the journal's folder")
    prefix = ["nsenter", "-t", str(holder.pid), "-m", "--"]
    program = Program(args, home, env, prefix)
    try:
        app.mode = {"scenario": "full-disk"}
        since = app.count()
        program.start()
        result = app.wait_post("/finished", since, 90)
        check(result != [], "the page filled the disk")
        if result:
            result = result[0]
            check(result["error"].startswith("The journal could not write the record to disk: "),
                  "the append that does not fit fails with the clear text (%r)" % result["error"])
            check(len(result["done"]) >= 3, "some records fitted before (%d)" % len(result["done"]))
            check(result["pending_after"] == len(result["done"]), "the journal stays readable after the failure")
        program.kill()
        app.mode = {"scenario": "check"}
        since = app.count()
        program.start()
        pending = app.wait_post("/pending", since, 60)
        if check(pending != [], "after a restart on the full disk the page reads the journal") and result:
            entries = pending[0]["entries"]
            seqs = {seq for _, seq in result["done"]}
            check({e["seq"] for e in entries} >= seqs, "every resolved record is still pending")
            check(all(e["record"] == record(0, e["record"]["i"]) and e["blob_length"] == 100000 for e in entries),
                  "and every one is intact")
        program.kill()
    finally:
        program.kill()
        holder.kill()
        holder.wait()


MARK = (0xEA, 0x58, 0x0C)


def dark_bands_below_mark():
    """How many bands of dark text the screen's middle shows below the connecting page's orange
    mark, or None when no mark is shown: the heading alone, or the heading and the kept-sales line."""
    width, height = 800, 700
    pixels = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+560+190" % (width, height), "-depth", "8",
                             "rgb:-"], capture_output=True).stdout
    if len(pixels) != width * height * 3:
        return None
    mark = bytes(MARK)
    mark_bottom, dark_rows = None, []
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        at = row.find(mark)
        while at != -1 and at % 3:
            at = row.find(mark, at + 1)
        if at != -1:
            mark_bottom = y
        elif any(r < 70 and g < 70 and b < 90 for r, g, b in zip(row[0::3], row[1::3], row[2::3])):
            dark_rows.append(y)
    if mark_bottom is None:
        return None
    rows = [y for y in dark_rows if y > mark_bottom]
    return sum(1 for a, b in zip([None] + rows, rows) if a is None or b > a + 1)


def connecting(args, app):
    """The connecting page says how many sales are kept on the till, and nothing when none are."""
    home, env = private_home("quorvane-journal-connecting-")
    program = Program(args, home, env)
    app.stop()
    try:
        program.start()
        shown = wait_for(lambda: dark_bands_below_mark() is not None, 60)
        # A busy machine may still be drawing the page: the heading alone must come, and stay.
        settled = shown and wait_for(lambda: dark_bands_below_mark() == 1, 20)
        seen = set()
        for _ in range(4):
            time.sleep(0.5)
            seen.add(dark_bands_below_mark())
        check(settled and seen == {1},
              "with nothing kept the connecting page shows no kept-sales line (bands seen %s)" % sorted(map(str, seen)))
        program.kill()

        app.__init__(args.tls)
        app.mode = {"scenario": "fill", "count": 3}
        since = app.count()
        program.start()
        check(app.wait_post("/finished", since, 60) != [], "the page kept 3 sales")
        program.kill()
        app.stop()

        program.start()
        check(wait_for(lambda: dark_bands_below_mark() == 2, 60),
              "with 3 sales kept the connecting page shows its kept-sales line")
    finally:
        program.kill()
        app.__init__(args.tls)


def refusals(args, app):
    home, env = private_home("quorvane-journal-refusals-")
    os.makedirs(os.path.dirname(args.policy_file), exist_ok=True)
    with open(args.policy_file, "w") as f:
        json.dump({"JournalCapacityMiB": 16}, f)
    program = Program(args, home, env)
    try:
        app.mode = {"scenario": "refusals"}
        since = app.count()
        program.start()
        answers = app.wait_post("/refusals", since, 120)
        check(answers != [], "the page tried every refusal")
        answers = answers[0] if answers else {}
        expected = {
            "bad stream": "The stream name must be 1 to 64 characters of a-z, 0-9, _ and -.",
            "record over 1 MiB": "The record is too large for the journal (1048577 bytes as JSON text; at most 1048576).",
            "limit 0": "The limit must be a whole number from 1 to 1000.",
            "limit 1001": "The limit must be a whole number from 1 to 1000.",
            "full": "The journal is full: 16 records are waiting to be sent.",
            "stats capacity": 16 * 1024 * 1024,
        }
        for name, text in expected.items():
            check(answers.get(name) == text, "%s: %r" % (name, answers.get(name)))
        foreign = app.wait_post("/foreign", since, 30)
        check(foreign and foreign[0].get("append") == "Command journal_append not allowed by ACL",
              "a page of a foreign origin is refused (%s)" % (foreign[0] if foreign else None))
        check(foreign and foreign[0].get("stats") == "Command journal_stats not allowed by ACL",
              "and refused journal_stats as well")
    finally:
        program.kill()
        os.remove(args.policy_file)


def tray(args, app):
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sys.path.insert(0, os.path.join(here, "tray"))
    sys.path.insert(0, os.path.join(here, "update_flow"))
    from tray_e2e import tray_icon_window  # noqa: E402

    def tooltip_text():
        """What the tooltip the program shows on screen now reads, or None when none shows: its
        window (an override-redirect window of the program, mapped) cut from a screenshot and read
        by OCR, as a person reads it."""
        listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
        for line in listing.splitlines():
            found = re.match(r'\s*(0x[0-9a-f]+) .*\("quorvane" "Quorvane"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
            if not found:
                continue
            window, width, height, x, y = found.groups()
            facts = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
            if "Map State: IsViewable" not in facts or "Override Redirect State: yes" not in facts:
                continue
            shot = subprocess.run(["import", "-window", "root", "-crop", "%sx%s+%s+%s" % (width, height, x, y),
                                   "-negate", "-resize", "400%", "png:-"], capture_output=True).stdout
            read = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "7"], input=shot, capture_output=True)
            return " ".join(read.stdout.decode(errors="replace").split())
        return None

    def hover_and_read(icon, wanted):
        """Rests the pointer on the icon until its tooltip shows; what it read (at the last try)."""
        shown = None
        for _ in range(5):
            subprocess.run(["xdotool", "mousemove", "0", "0"], capture_output=True)
            time.sleep(0.3)
            subprocess.run(["xdotool", "mousemove", "--window", icon, "8", "8"], capture_output=True)
            shown = wait_for(tooltip_text, 5)
            if shown == wanted:
                break
        return shown

    home, env = private_home("quorvane-journal-tray-")
    program = Program(args, home, env)
    read = threading.Event()
    app.answers["/appended"] = lambda body: (read.wait(120), {})[1]
    try:
        app.mode = {"scenario": "tray"}
        since = app.count()
        program.start()
        icon = wait_for(tray_icon_window, 30)
        check(icon is not None, "the tray icon is embedded in the system tray")
        check(app.wait_post("/appended", since, 60) != [], "the page kept 3 sales")
        if icon:
            shown = hover_and_read(icon, "3 sales waiting to be sent")
            check(shown == "3 sales waiting to be sent", "the tooltip on screen reads \"3 sales waiting to be sent\" (reads %r)" % shown)
        read.set()
        check(app.wait_post("/acked", since, 30) != [], "the page sent its sales")
        if icon:
            shown = hover_and_read(icon, "quorvane")
            check(shown == "quorvane", "once they are sent the tooltip reads the product's name again (reads %r)" % shown)
    finally:
        read.set()
        app.answers.pop("/appended", None)
        program.kill()


def main():
    args = program_arguments("tls", "policy-file", "scenario",
                             extend=lambda p: p.add_argument("--kills", type=int, default=30))
    if socket.socket().connect_ex(("127.0.0.1", 8443)) == 0:
        check(False, "nothing else listens on the app port 8443")
        sys.exit(1)
    app = Application(args.tls)
    try:
        {"crash": crash, "damaged": damaged, "full-disk": full_disk, "refusals": refusals,
         "connecting": connecting, "tray": tray}[args.scenario](args, app)
    finally:
        app.stop()
    if failures:
        print("%d checks failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
