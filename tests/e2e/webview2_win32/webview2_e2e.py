#!/usr/bin/env python3
"""The Windows program's web-view paths, under Wine, against a scripted stand-in of the engine.

    webview2_e2e.py --program quorvane.exe --standin WebView2Loader.dll --label-helper EXE \
        --cups-standin scripts/cups-standin.sh --wine-run scripts/wine-run --sources DIR \
        --build-type CONFIG --fixtures DIR --setup-standin EXE

Run under scripts/with-display. The real quorvane.exe runs from a folder of its own with the
stand-in WebView2Loader.dll beside it and a stand-in label helper as resources/SumatraPDF.exe.
The stand-in connects back to this script over TCP; the script plays the engine's side (which
document is shown, what it posts, which resources and windows it asks for) and reads back what
the program did. Wine's spooler reaches a private CUPS with capture queues. Last, an update made
ready while the window is open goes to a recording stand-in of the setup program when the window
closes (update_at_quit.py). Exits non-zero listing every failed check.
"""
import argparse
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
sys.path.insert(0, os.path.join(os.path.dirname(here), "access"))
from support import check, failures, grey_png, raster_receipt, receipt_bitmap, wait_for  # noqa: E402
from cases import ADMITTED, APP, plan as access_plan, refusal  # noqa: E402
from update_at_quit import quit_hands_off_update  # noqa: E402

LOCAL = "http://quorvane.localhost"
RECEIPT, LABEL = "quorvane-receipt", "quorvane-label"
QUEUES = [RECEIPT, LABEL, "quorvane-\U0001F9FE", "quorvane-closed"]
SMALL_PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>"
             b"endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 144 72]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n")


class Engine:
    """The stand-in's connection: commands out, answers and events in."""

    def __init__(self, conn):
        self.conn = conn
        self.lock = threading.Condition()
        self.events = []
        self.answers = {}
        self.next_id = 0
        self.code = ""
        self.codes = {}
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            try:
                data = self.conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                with self.lock:
                    self.events.append({"event": "disconnected"})
                    self.lock.notify_all()
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                message = json.loads(line.decode("utf-8", "replace"))
                with self.lock:
                    if "re" in message:
                        self.answers[message["re"]] = message
                    else:
                        self.events.append(message)
                    self.lock.notify_all()

    def call(self, cmd, timeout=30, **fields):
        with self.lock:
            self.next_id += 1
            ident = self.next_id
        self.conn.sendall((json.dumps(dict(fields, cmd=cmd, id=ident)) + "\n").encode())
        with self.lock:
            self.lock.wait_for(lambda: ident in self.answers, timeout)
            answer = self.answers.pop(ident, {"error": f"no answer to {cmd}"})
        if cmd == "load" and "document" in answer:
            # What the page script does first in every document: it names the code it marks its calls with.
            self.code = os.urandom(16).hex()
            self.codes[answer["document"]] = self.code
            self.call("post", text="\x01" + self.code)
        return answer

    def marked(self, text, document=None):
        """`text` as the transport of the shown document (or of `document`) posts it."""
        return (self.code if document is None else self.codes[document]) + "\x01" + text

    def wait_event(self, predicate, timeout=30, start=0):
        with self.lock:
            self.lock.wait_for(lambda: any(predicate(e) for e in self.events[start:]), timeout)
            return next((e for e in self.events[start:] if predicate(e)), None)

    def count(self):
        with self.lock:
            return len(self.events)

    def since(self, start, kind):
        with self.lock:
            return [e for e in self.events[start:] if e.get("event") == kind]

    def replies(self, start=0):
        """The replies posted since event `start`, read back as JSON, with their document."""
        out = []
        for e in self.since(start, "reply"):
            out.append(dict(json.loads(e["text"]), document=e["document"]))
        return out


class _Ended:
    """A start that ended before reaching the engine, with the output it left."""

    def __init__(self, returncode, output):
        self.returncode = returncode
        self._output = output

    def poll(self):
        return self.returncode

    def kill(self):
        pass

    def wait(self, timeout=None):
        return self.returncode

    def communicate(self, timeout=None):
        return self._output, None


class Run:
    """One start of the program from the test folder, with its engine connection."""

    # Under Wine on a loaded machine, windows can fail to be made for some seconds (CreateWindowExW,
    # error 1400) while Wine brings the desktop of the test's display up; Windows has no such moment.
    # A start that ends with exactly that, before the engine was reached, is made again a little later.
    WINE_DESKTOP_RACE = b"CreateWindowExW failed: error 1400"

    def __init__(self, args, folder, env, listener):
        attempts = 4
        for attempt in range(1, attempts + 1):
            self.proc = subprocess.Popen([args.wine_run, os.path.join(folder, "quorvane.exe")], env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.engine = None
            conn = None
            listener.settimeout(1)
            deadline = time.monotonic() + 60
            while conn is None and time.monotonic() < deadline and self.proc.poll() is None:
                try:
                    conn, _ = listener.accept()
                except socket.timeout:
                    pass
            if conn is not None:
                self.engine = Engine(conn)
                return
            if self.proc.poll() is None:
                return
            output = self.proc.stdout.read()
            if attempt < attempts and self.WINE_DESKTOP_RACE in output:
                print("     start %d met Wine's desktop start-up (CreateWindowExW, error 1400); "
                      "starting again in 5 s" % attempt, flush=True)
                time.sleep(5)
                continue
            # What was read stays for the caller's report.
            self.proc = _Ended(self.proc.returncode, output)
            return

    def page_call(self, document_start, ident, cmd, args=None, wait=True, timeout=30):
        """Posts a call from the shown document; returns its reply (or None)."""
        message = {"id": ident, "cmd": cmd, "args": args if args is not None else {}}
        start = self.engine.count()
        self.engine.call("post", text=self.engine.marked(json.dumps(message)))
        if not wait:
            return None
        got = self.engine.wait_event(lambda e: e.get("event") == "reply" and json.loads(e["text"]).get("id") == ident
                                     and e["document"] >= document_start, timeout, start)
        return json.loads(got["text"]) if got else None

    def end(self):
        if self.engine:
            self.engine.call("close", timeout=5)
        try:
            return self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def answer_of(reply):
    if reply is None:
        return None
    return {"ok": reply["value"]} if reply.get("ok") else {"error": reply.get("error")}


def jobs(cups_dir, queue):
    folder = os.path.join(cups_dir, "jobs", queue)
    return sorted(f for f in os.listdir(folder) if f.endswith(".bin")) if os.path.isdir(folder) else []


def read_job(cups_dir, queue, name):
    path = os.path.join(cups_dir, "jobs", queue, name)
    wait_for(lambda: os.path.exists(path), 30)
    with open(path, "rb") as f:
        return f.read()


def wine_reg(args, env, *command):
    return subprocess.run([args.wine_run, "reg", *command], env=env, capture_output=True, text=True)


def main():
    ap = argparse.ArgumentParser()
    for name in ("--program", "--standin", "--label-helper", "--cups-standin", "--wine-run", "--sources",
                 "--build-type", "--fixtures", "--setup-standin"):
        ap.add_argument(name, required=True)
    ap.add_argument("--admin", help="quorvane-admin.exe, for the till-mode run")
    ap.add_argument("--case", action="append", choices=sorted(SCENARIOS), help="run only these")
    args = ap.parse_args()

    folder = tempfile.mkdtemp(prefix="quorvane-webview2-")
    os.makedirs(os.path.join(folder, "resources"))
    shutil.copy(args.program, os.path.join(folder, "quorvane.exe"))
    # The libraries the program is shipped with (libsodium.dll), except the engine's loader.
    for name in os.listdir(os.path.dirname(args.program)):
        if name.lower().endswith(".dll") and name != "WebView2Loader.dll":
            shutil.copy(os.path.join(os.path.dirname(args.program), name), os.path.join(folder, name))
    shutil.copy(args.standin, os.path.join(folder, "WebView2Loader.dll"))
    shutil.copy(args.label_helper, os.path.join(folder, "resources", "SumatraPDF.exe"))
    browser = os.path.join(folder, "browser")
    os.makedirs(browser)
    shutil.copy(args.label_helper, os.path.join(browser, "browser.exe"))
    cups_dir = tempfile.mkdtemp(prefix="qw-cups-", dir="/tmp")

    started = subprocess.run([args.cups_standin, "start", cups_dir], capture_output=True, text=True)
    m = re.search(r"export CUPS_SERVER=(\S+)", started.stdout)
    if started.returncode != 0 or not m:
        check(False, f"the private CUPS server starts ({started.stderr.strip()})")
        return
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    env = dict(os.environ, CUPS_SERVER=m.group(1), QUORVANE_WEBVIEW2_STANDIN_PORT=str(listener.getsockname()[1]))
    env.pop("QUORVANE_WEBVIEW2_STANDIN_OLD", None)
    # The default browser, for this test: a recorder of the address it is asked to open. Wine
    # takes protocol handlers from the machine's classes only, so the old ones are put back after.
    browser_command = f'"Z:{os.path.join(browser, "browser.exe")}" "%1"'
    handlers = {}
    for scheme in ("http", "https"):
        key = rf"HKCR\{scheme}\shell\open\command"
        found = re.search(r"REG_SZ\s+(.*\S)", wine_reg(args, env, "query", key, "/ve").stdout)
        handlers[key] = found.group(1) if found else None
        wine_reg(args, env, "add", key, "/ve", "/d", browser_command, "/f")
    scenarios = {
        "current_runtime": lambda: current_runtime(args, folder, env, listener, cups_dir, browser),
        "old_runtime": lambda: old_runtime(args, folder, dict(env, QUORVANE_WEBVIEW2_STANDIN_OLD="1"), listener),
        "process_failures": lambda: process_failures(args, folder, env, listener),
        "quit_hands_off_update": lambda: quit_hands_off_update(args, lambda run_env: Run(args, folder, run_env, listener),
                                                               env),
        "till_mode": lambda: till_mode(args, folder, env, listener, browser),
    }
    try:
        for name in args.case or DEFAULT_SCENARIOS:
            scenarios[name]()
    finally:
        for key, command in handlers.items():
            if command:
                wine_reg(args, env, "add", key, "/ve", "/d", command, "/f")
            else:
                wine_reg(args, env, "delete", key, "/ve", "/f")
        subprocess.run([args.cups_standin, "stop", cups_dir], capture_output=True)
        listener.close()
        shutil.rmtree(folder, ignore_errors=True)


def current_runtime(args, folder, env, listener, cups_dir, browser):
    run = Run(args, folder, env, listener)
    if not check(run.engine is not None, "the program loads the stand-in engine and creates its environment"):
        run.proc.kill()
        print(run.proc.communicate()[0].decode(errors="replace"))
        return
    try:
        start_up(args, run)
        access_table(run, cups_dir, folder)
        html_receipt(run, cups_dir)
        journal_commands(run)
        sub_frame(run, cups_dir)
        replies_follow_their_document(run, folder)
        late_message_of_the_last_document(run)
        local_origin(args, run)
        new_windows(run, browser)
        permission_requests(args, run)
        offline(args, run)
        hand_over(args, folder, env, listener, run)
        drawing_at_exit(run)
    finally:
        code = run.end()
    check(code == 0, f"closing the main window ends the program with 0 (got {code})")
    unsupported = run.engine.since(0, "unsupported")
    check(not unsupported, f"the program calls nothing the stand-in does not offer (got {unsupported})")


def start_up(args, run):
    engine = run.engine
    env_event = engine.wait_event(lambda e: e.get("event") == "environment")
    info = engine.call("environment")
    want = info.get("local_app_data", "?") + "\\com.quorvane.pos"
    check(env_event and env_event["user_data_folder"] == want and env_event["browser_folder"] is None,
          f"the user-data folder is {want} and the installed runtime is used (got {env_event})")

    navigate = engine.wait_event(lambda e: e.get("event") == "navigate")
    check(navigate and navigate["url"] == f"{APP}/login", f"the main window opens the login page (got {navigate})")
    with engine.lock:
        order = [e["event"] for e in engine.events if e["event"] in ("script_added", "navigate")]
    check(order[:2] == ["script_added", "navigate"],
          f"the page script is added before the first navigation (order {order})")
    scripts = engine.since(0, "script_added")
    check(len(scripts) == 1, f"one script is added for document creation (got {len(scripts)})")
    if scripts:
        page_api_is_the_shared_one(args, scripts[0]["script"])

    settings = engine.call("settings")["settings"]
    # Outside till mode the engine keeps its own menu, gestures and keys: the till's locks are off.
    for key in TILL_LOCKS:
        check(settings.get(key, True), f"outside till mode {key} is left on (got {settings.get(key)})")
    devtools = args.build_type == "Debug"
    for key, want in (("IsScriptEnabled", True), ("IsWebMessageEnabled", True), ("IsZoomControlEnabled", False),
                      ("AreDevToolsEnabled", devtools), ("controller.AllowExternalDrop", False),
                      ("controller.IsVisible", True)):
        check(settings.get(key) == want, f"setting {key} is {want} (got {settings.get(key)})")
    window = engine.call("window")
    check(window.get("visible") and window.get("maximized") and window.get("title") == "quorvane",
          f"the main window is visible, maximised and titled quorvane (got {window})")


def page_api_is_the_shared_one(args, script):
    """The text both targets inject: the page API, the update member, the serial ports and the network
    devices around the transport."""
    def source(name):
        with open(os.path.join(args.sources, "app", "src", "page_api", name), encoding="utf-8") as f:
            return f.read()

    head = "(function (transport) {\n" + source("quorvane.js") + "\n" + source("updater.js") + "\n" + \
        source("serial.js") + "\n" + source("net.js") + "\npublish();\n})((function () {\n  try {\n    return (\n"
    check(script.startswith(head),
          "the added script is the shared page API, update member, serial ports and network devices, unchanged")
    check("window.chrome && window.chrome.webview" in script[len(head):] and "window === window.top" in script,
          "its transport is chrome.webview, for the top document only")


def journal_commands(run):
    """The sales journal through the real program's command path, on the Windows SQLite build."""
    engine = run.engine
    ident = [900]

    def call(doc, cmd, args):
        ident[0] += 1
        return answer_of(run.page_call(doc, ident[0], cmd, args))

    doc = engine.call("load", url=f"{APP}/login")["document"]
    sale = {"total": 12.5, "note": "caf\u00e9 \U0001F9FE", "lines": [{"sku": "A-1", "qty": 2}]}
    first = call(doc, "journal_append", {"stream": "sales", "record": sale})
    second = call(doc, "journal_append", {"stream": "sales", "record": [1, None]})
    seq = ((first or {}).get("ok") or {}).get("seq")
    check(isinstance(seq, int) and second == {"ok": {"seq": seq + 1}},
          f"journal_append answers seqs one apart (got {first}, {second})")
    if not isinstance(seq, int):
        return
    pending = call(doc, "journal_pending", {"stream": "sales", "after_seq": seq - 1, "limit": 10})
    entries = (pending or {}).get("ok") or []
    check([(e["seq"], e["record"]) for e in entries] == [(seq, sale), (seq + 1, [1, None])] and
          all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", e["appended_at"]) for e in entries),
          f"journal_pending gives both records intact, in order, with their times (got {pending})")
    stats = (call(doc, "journal_stats", {}) or {}).get("ok") or {}
    check(stats.get("capacity") == 256 * 1024 * 1024 and any(s["stream"] == "sales" and s["pending"] >= 2
                                                             for s in stats.get("streams", [])),
          f"journal_stats counts them under the default capacity (got {stats})")
    acked = call(doc, "journal_ack", {"stream": "sales", "through_seq": seq + 1})
    check(acked and (acked.get("ok") or {}).get("removed", 0) >= 2, f"journal_ack removes them (got {acked})")
    check(call(doc, "journal_pending", {"stream": "sales"}) == {"ok": []}, "nothing is pending after the ack")
    check(call(doc, "journal_append", {"stream": "Sales", "record": 1}) ==
          {"error": "The stream name must be 1 to 64 characters of a-z, 0-9, _ and -."}, "a bad stream name is refused")
    local = engine.call("load", url=f"{LOCAL}/")["document"]
    check(call(local, "journal_stats", {}) == refusal("journal_stats"), "the local page is refused the journal")


def access_table(run, cups_dir, folder):
    engine = run.engine
    plan = access_plan(8080) + [("data-url", "data:text/html,<p>till</p>"), ("about-blank", "about:blank")]
    ident = 100
    for case, url in plan:
        doc = engine.call("load", url=url)["document"]
        ident += 1
        listed = answer_of(run.page_call(doc, ident, "list_printers"))
        admitted = case in ADMITTED
        if admitted:
            names = (listed or {}).get("ok") or []
            check(all(q in names for q in QUEUES), f"list_printers from {url} lists the CUPS queues (got {listed})")
        else:
            check(listed == refusal("list_printers"), f"list_printers from {url} is refused (got {listed})")

        before = jobs(cups_dir, RECEIPT)
        data = f"receipt from {case} \u20ac\n\x1b@\x1dV\x00"
        ident += 1
        printed = answer_of(run.page_call(doc, ident, "print_raw", {"printer": RECEIPT, "data": data}))
        ident += 1
        label = answer_of(run.page_call(doc, ident, "print_pdf", {"printer": LABEL,
                                                                 "base64": base64.b64encode(SMALL_PDF).decode()}))
        if admitted:
            check(printed == {"ok": None}, f"print_raw from {url} is answered null (got {printed})")
            after = wait_for(lambda: jobs(cups_dir, RECEIPT) if len(jobs(cups_dir, RECEIPT)) > len(before) else None,
                             30) or []
            new = [j for j in after if j not in before]
            got = read_job(cups_dir, RECEIPT, new[0]) if len(new) == 1 else None
            check(got == data.encode(), f"print_raw from {url} reaches CUPS byte for byte (got {got!r})")
            check(label == {"ok": None}, f"print_pdf from {url} is answered null (got {label})")
            call = read_call(os.path.join(folder, "resources"))
            check(call[:5] == ["5", "-print-to", LABEL, "-silent", "-exit-when-done"] and "label-exists 1" in call,
                  f"print_pdf from {url} runs the label helper on the label file (got {call})")
        else:
            check(printed == refusal("print_raw"), f"print_raw from {url} is refused (got {printed})")
            check(label == refusal("print_pdf"), f"print_pdf from {url} is refused (got {label})")
            check(jobs(cups_dir, RECEIPT) == before, f"a refused print_raw from {url} prints nothing")

    doc = engine.call("load", url=f"{APP}/login")["document"]
    check(answer_of(run.page_call(doc, 201, "foo")) == refusal("foo"), "an unknown plain name is refused")
    check(answer_of(run.page_call(doc, 202, "plugin:app|name")) == {"ok": "quorvane"},
          "plugin:app|name answers quorvane")
    # A message that is not a text is not a call; it is dropped without an answer.
    start = engine.count()
    engine.call("post", json={"id": 203, "cmd": "list_printers", "args": {}})
    time.sleep(1)
    check(not engine.replies(start), "a message that is not a text gets no answer")


def html_receipt(run, cups_dir):
    """print_job kind "html": the program draws the document in a controller of its own, serves
    it with its policy, refuses what it asks for, captures it, and prints the picture's bytes."""
    engine = run.engine
    png = grey_png(576, 64, receipt_bitmap)
    engine.call("print_picture", png_hex=png.hex())
    doc = engine.call("load", url=f"{APP}/login")["document"]
    html = "<!doctype html><p>receipt</p><img src='https://remote.test/logo.png'>"
    start, before = engine.count(), jobs(cups_dir, RECEIPT)
    printed = answer_of(run.page_call(doc, 901, "print_job", {"printer": RECEIPT, "kind": "html", "html": html,
                                                              "paper": {"width_dots": 576}, "cut": "full"}, timeout=60))
    check(printed is not None and isinstance((printed.get("ok") or {}).get("job"), int),
          f"print_job kind html is answered with its job (got {printed})")
    check(engine.since(start, "print_controller_created") != [], "the document gets a controller of its own")
    served = engine.since(start, "print_document")
    response = (served[0]["response"] or {}) if served else {}
    check(response.get("status") == 200 and response.get("body") == html,
          f"the program serves the document from memory (got {str(response)[:200]})")
    check("Content-Security-Policy: default-src 'none'; img-src data:" in response.get("headers", ""),
          f"with a policy that lets nothing but data: load (got {response.get('headers')})")
    settings = engine.call("print_settings")["settings"]
    check(settings.get("IsScriptEnabled") is False and settings.get("IsWebMessageEnabled") is False
          and settings.get("parent_visible") is False,
          f"its scripts and messages are off and its window is never shown (got {settings})")
    captures = engine.since(start, "print_capture")
    check(len(captures) == 1 and captures[0]["png_format"] and captures[0]["bounds"] == [0, 0, 576, 64],
          f"the controller is sized to the document and captured as PNG (got {captures})")
    check(engine.since(start, "print_controller_closed") != [], "the controller is closed after the capture")
    after = wait_for(lambda: jobs(cups_dir, RECEIPT) if len(jobs(cups_dir, RECEIPT)) > len(before) else None, 20)
    if check(after is not None, "the drawn receipt reaches CUPS"):
        got = read_job(cups_dir, RECEIPT, sorted(set(after) - set(before))[-1])
        expected = raster_receipt(576, 64, receipt_bitmap, tail=b"\x1dV\x00")
        check(got == expected, f"its bytes are the picture's ESC/POS raster, as on Linux ({len(got)} of {len(expected)})")
    image = (served[0].get("subresource") or {}) if served else {}
    check(image.get("status") == 403 and image.get("body") == "",
          f"the remote image the document names is refused (got {str(image)[:200]})")


def drawing_at_exit(run):
    """A document still being drawn when the main window closes: the print view's engine objects
    outlive the window's web view, which frees the engine's library; the program must still end."""
    engine = run.engine
    engine.call("print_hold", hold=True)
    doc = engine.call("load", url=f"{APP}/login")["document"]
    start = engine.count()
    run.page_call(doc, 902, "print_job", {"printer": RECEIPT, "kind": "html", "html": "<p>late</p>",
                                          "paper": {"width_dots": 576}}, wait=False)
    check(engine.wait_event(lambda e: e.get("event") == "print_capture", 20, start) is not None,
          "a document is being drawn as the main window closes")


def read_call(resources):
    path = os.path.join(resources, "call.txt")
    wait_for(lambda: os.path.exists(path), 30)
    time.sleep(0.2)
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    os.remove(path)
    return lines


def sub_frame(run, cups_dir):
    engine = run.engine
    engine.call("load", url=f"{APP}/login")
    start, before = engine.count(), jobs(cups_dir, RECEIPT)
    message = {"id": 301, "cmd": "print_raw", "args": {"printer": RECEIPT, "data": "from a frame\n"}}
    delivered = engine.call("frame_post", origin="https://evil.test:8443", text=json.dumps(message))
    time.sleep(1.5)
    refused = engine.since(start, "no_interface")
    check(delivered.get("delivered") == 0 and not engine.replies(start) and jobs(cups_dir, RECEIPT) == before,
          f"a sub-frame's message reaches no command (delivered {delivered}, frame interfaces asked {refused})")


def replies_follow_their_document(run, folder):
    """A slow call of one document, then a same-origin navigation whose page numbers from 1 too."""
    engine = run.engine
    first = engine.call("load", url=f"{APP}/login")["document"]
    start = engine.count()
    pdf = base64.b64encode(SMALL_PDF).decode()
    run.page_call(first, 1, "print_pdf", {"printer": LABEL, "base64": pdf}, wait=False)
    second = engine.call("load", url=f"{APP}/till")["document"]
    own = answer_of(run.page_call(second, 1, "plugin:app|name"))
    read_call(os.path.join(folder, "resources"))  # the label helper ran: the slow call has finished
    time.sleep(1.5)
    replies = engine.replies(start)
    to_second = [r for r in replies if r["document"] == second]
    check(own == {"ok": "quorvane"} and to_second == [{"id": 1, "ok": True, "value": "quorvane", "document": second}],
          f"a reply to a call made before a navigation is not delivered to the new document (got {replies})")


def late_message_of_the_last_document(run):
    """The engine may hand over a message of the document just left after the next one began to
    load (its ContentLoading): the answer must not reach the new document, which may be foreign,
    or of the same origin and waiting for an answer to a call of the same number."""
    engine = run.engine
    foreign = "https://evil.test:8443/case?case=other-host"
    # The last pair: a reload of the same origin, which the addresses alone cannot tell apart.
    for left, shown, own_answer in ((f"{APP}/login", foreign, refusal("plugin:app|name")),
                                    (foreign, f"{APP}/login", {"ok": "quorvane"}),
                                    (f"{APP}/login", f"{APP}/till", {"ok": "quorvane"})):
        left_doc = engine.call("load", url=left)["document"]
        doc = engine.call("load", url=shown)["document"]
        start = engine.count()
        message = {"id": 501, "cmd": "list_printers", "args": {}}
        engine.call("post", text=engine.marked(json.dumps(message), left_doc), sender=left)
        own = answer_of(run.page_call(doc, 502, "plugin:app|name"))
        # Listing printers may answer after the quick call: give it a moment to arrive.
        engine.wait_event(lambda e: e.get("event") == "reply" and json.loads(e["text"]).get("id") == 501, 3, start)
        late = [r for r in engine.replies(start) if r["id"] == 501]
        check(own == own_answer and not late,
              f"a message from {left} handed over after {shown} began to load is not answered into it "
              f"(got {late}, the new document's own call {own})")


def local_origin(args, run):
    engine = run.engine
    with open(os.path.join(args.sources, "src", "index.html"), encoding="utf-8") as f:
        page = f.read()
    for path in ("/", "/index.html", "/login", "/till/checkout", "/app.js", "/styles/site.css",
                 "/a/b/c.png?x=1#top", "/index.html/"):
        got = engine.call("request", uri=LOCAL + path)
        response = got.get("response") or {}
        headers = response.get("headers", "")
        check(got.get("filtered") and response.get("status") == 200 and "text/html" in headers
              and "content-security-policy" not in headers.lower() and response.get("body") == page,
              f"the local origin answers {path} with the local page as text/html, no CSP "
              f"(got {response.get('status')} {headers!r})")
    check(not engine.call("request", uri=f"{APP}/login").get("filtered"),
          "requests off the local origin go to the network")
    doc = engine.call("load", url=LOCAL + "/index.html")["document"]
    check(answer_of(run.page_call(doc, 401, "plugin:app|name")) == {"ok": "quorvane"},
          "the local page is admitted to the page API")
    listed = answer_of(run.page_call(doc, 402, "list_printers"))
    check(isinstance((listed or {}).get("ok"), list), f"the local page is admitted to list_printers (got {listed})")


def new_windows(run, browser):
    engine = run.engine
    engine.call("load", url=f"{APP}/login")
    recorded = os.path.join(browser, "call.txt")
    for url in ("mailto:till@quorvane.test", "javascript:alert(1)", "file:///C:/windows/win.ini", "about:blank",
                "data:text/html,x", "quorvane-other:x", "ftp://example.test/x"):
        got = engine.call("new_window", uri=url)
        check(got.get("handled") and not got.get("popup") and not got.get("new_window"),
              f"a new window for {url} is handled without a popup (got {got})")
    # A web address opens only when the user asked for it in the top document of a page the rules
    # name: a script without a click, a frame (an advertisement) and a foreign page open nothing.
    help_page = "https://help.quorvane.test/manual"
    for what, request in (("without a click", {"user": False}), ("from a frame", {"frame": "frame"}),
                          ("from a frame of the application", {"frame": "frame", "source": f"{APP}/embedded"}),
                          ("from a runtime that does not name the frame", {"frame": "unknown"}),
                          ("from a foreign top document", {"source": "https://ads.example.test/"})):
        got = engine.call("new_window", uri=help_page, **request)
        check(got.get("handled") and not got.get("popup") and not got.get("new_window"),
              f"a new window {what} is handled without a popup (got {got})")
    time.sleep(1.5)
    check(not os.path.exists(recorded),
          "addresses that are not http or https, and requests the user did not make in the application, are dropped")
    for url in ("https://help.quorvane.test/manual?x=1#y", "http://example.test/path"):
        got = engine.call("new_window", uri=url)
        check(got.get("handled") and not got.get("popup") and not got.get("new_window"),
              f"a new window for {url} is handled without a popup (got {got})")
        call = read_call(browser) if wait_for(lambda: os.path.exists(recorded), 30) else []
        check(call == ["1", url], f"{url} opens in the default browser (got {call})")


def permission_requests(args, run):
    """Every permission request is answered by the program and marked handled: no prompt shows."""
    engine = run.engine
    folder = engine.call("environment").get("local_app_data", "") + "\\com.quorvane.pos\\quorvane.log"
    path = subprocess.run([args.wine_run, "winepath", "-u", folder], capture_output=True, text=True).stdout.strip()

    def log():
        return open(path, encoding="utf-8", errors="replace").read() if path and os.path.exists(path) else ""
    before = len(log())
    engine.call("load", url=f"{APP}/till")
    # COREWEBVIEW2_PERMISSION_KIND values; 13 is the runtime's local network access, refused here
    # because this build lists no network device.
    for what, kind, uri in (("geolocation", 3, ""), ("notifications", 4, ""), ("the camera", 2, ""),
                            ("the microphone", 1, ""), ("clipboard reading", 6, ""), ("MIDI", 11, ""),
                            ("an unknown permission", 0, ""), ("local network access", 13, ""),
                            ("local network access for a foreign page", 13, "https://evil.test/")):
        got = engine.call("permission", kind=kind, uri=uri)
        check(got.get("state") == "deny" and got.get("handled") and not got.get("prompt"),
              f"a request for {what} is refused and handled, without a prompt (got {got})")
    lines = log()[before:]
    for name in ("geolocation", "notifications", "camera", "microphone", "clipboard-read", "midi", "other (kind 0)",
                 "local-network-access"):
        check(f"permission {name} for https://" in lines and "refused" in lines, f"the refusal of {name} is logged")


def offline(args, run):
    """The login page cannot be reached: the connecting page, a retry 2 s later, and back."""
    engine = run.engine
    login, connecting = f"{APP}/login", LOCAL + "/"
    folder = engine.call("environment").get("local_app_data", "") + "\\com.quorvane.pos\\quorvane.log"
    path = subprocess.run([args.wine_run, "winepath", "-u", folder], capture_output=True, text=True).stdout.strip()

    def log():  # the program's log, from the start of this step on (the file outlives the run)
        return open(path, encoding="utf-8", errors="replace").read() if path and os.path.exists(path) else ""
    before = len(log())
    # COREWEBVIEW2_WEB_ERROR_STATUS values, and the HTTP status of the answer.
    for what, status, http_status in (("a refused connection", 12, 0), ("an unresolved host name", 13, 0),
                                      ("an untrusted certificate", 5, 0), ("a 503 answer", 0, 503)):
        engine.call("load", url=login)
        start = engine.count()
        failed_at = time.monotonic()
        engine.call("complete", url=login, success=False, status=status, http_status=http_status)
        shown = engine.wait_event(lambda e: e.get("event") == "navigate", 10, start)
        check(shown and shown["url"] == connecting, f"{what}: the connecting page replaces the error page (got {shown})")
        engine.call("load", url=connecting)
        engine.call("complete", url=connecting, success=True)
        start = engine.count()
        retry = engine.wait_event(lambda e: e.get("event") == "navigate", 10, start)
        waited = time.monotonic() - failed_at
        check(retry and retry["url"] == login and 1.5 <= waited <= 5,
              f"{what}: the login page is tried again after 2 s (got {retry} after {waited:.1f} s)")
        engine.call("load", url=login)
        engine.call("complete", url=login, success=True, http_status=200)
    # A navigation the user stopped is no sign of being offline.
    start = engine.count()
    engine.call("complete", url=login, success=False, status=14)
    check(engine.wait_event(lambda e: e.get("event") == "navigate", 2.5, start) is None,
          "a cancelled navigation leaves the window alone")
    lines = log()[before:]
    check(lines.count("cannot be reached") == 4 and lines.count("answered again") == 4,
          f"each failure and each recovery is in the program's log (got {lines!r})")


def hand_over(args, folder, env, listener, run):
    engine = run.engine
    minimized = engine.call("show", how=6)  # SW_MINIMIZE
    check(minimized.get("minimized"), f"the main window can be minimised (got {minimized})")
    listener.settimeout(0.2)
    second = subprocess.run([args.wine_run, os.path.join(folder, "quorvane.exe"), "--ignored"], env=env,
                            capture_output=True, timeout=60)
    check(second.returncode == 0, f"a second launch ends with 0 (got {second.returncode})")
    try:
        listener.accept()
        check(False, "the second launch opens no web view")
    except socket.timeout:
        pass
    state = wait_for(lambda: (lambda s: s if not s.get("minimized") and s.get("foreground") else None)(
        engine.call("window")), 10) or engine.call("window")
    check(state.get("visible") and not state.get("minimized") and state.get("foreground"),
          f"after the hand-over the main window is restored and focused (got {state})")


def process_failures(args, folder, env, listener):
    """Each kind of ProcessFailed the engine raises, in one run: a frame's process (the page stays),
    the page's process (the same page again), the engine's main process (the web view made again,
    then the page), and a page that stops answering (ended after 30 s: the third end within five
    minutes, so the connecting page says the page stopped)."""
    run = Run(args, folder, env, listener)
    if not check(run.engine is not None, "process failures: the program starts"):
        run.proc.kill()
        return
    engine = run.engine
    till = f"{APP}/till"

    def show(url):
        document = engine.call("load", url=url)["document"]
        engine.call("complete", url=url, success=True)
        return document

    def navigation_after(start, timeout=10):
        return engine.wait_event(lambda e: e.get("event") == "navigate", timeout, start)

    def created_after(start, timeout=10):
        return engine.wait_event(lambda e: e.get("event") == "controller_created", timeout, start)
    try:
        navigate = engine.wait_event(lambda e: e.get("event") == "navigate")
        show(navigate["url"] if navigate else f"{APP}/login")
        show(till)
        start = engine.count()
        engine.call("process_failed", kind=3)  # FRAME_RENDER_PROCESS_EXITED
        check(navigation_after(start, 3) is None, "a frame's process ending leaves the page as it is")

        start = engine.count()
        engine.call("process_failed", kind=1)  # RENDER_PROCESS_EXITED
        again = navigation_after(start)
        check(again and again["url"] == till, f"the page's process ending brings the same page back (got {again})")
        document = show(till)
        check(answer_of(run.page_call(document, 1, "plugin:app|name")) == {"ok": "quorvane"},
              "the page shown again answers its calls")

        start = engine.count()
        engine.call("process_failed", kind=0)  # BROWSER_PROCESS_EXITED
        closed = engine.wait_event(lambda e: e.get("event") == "controller_closed", 10, start)
        created, again = created_after(start), navigation_after(start)
        check(closed and created and again and again["url"] == till,
              f"the engine's main process ending: the web view is made again and shows the same page (got {again})")
        document = show(till)
        check(answer_of(run.page_call(document, 2, "plugin:app|name")) == {"ok": "quorvane"},
              "the page of the new web view answers its calls")

        start = engine.count()
        engine.call("process_failed", kind=2)  # RENDER_PROCESS_UNRESPONSIVE
        ended = created_after(start, 45)
        check(ended, "a page that stops answering is ended after 30 s (the web view is made again)")
        stopped = navigation_after(start, 10)
        check(stopped and stopped["url"] == f"{LOCAL}/stopped",
              f"the third end within five minutes brings the connecting page that says the page stopped (got {stopped})")
    finally:
        code = run.end()
    check(code == 0, f"the process-failure run ends with 0 (got {code})")


def old_runtime(args, folder, env, listener):
    """A runtime that offers only the first version of each interface: the program copes."""
    run = Run(args, folder, env, listener)
    if not check(run.engine is not None, "the program starts with an old runtime"):
        run.proc.kill()
        return
    engine = run.engine
    try:
        navigate = engine.wait_event(lambda e: e.get("event") == "navigate")
        doc = engine.call("load", url=navigate["url"] if navigate else f"{APP}/login")["document"]
        check(answer_of(run.page_call(doc, 1, "plugin:app|name")) == {"ok": "quorvane"},
              "with an old runtime the page's calls are answered")
        asked = [e for e in engine.since(0, "no_interface") if e["object"] == "Controller"]
        settings = engine.call("settings")["settings"]
        check(asked and "controller.AllowExternalDrop" not in settings,
              f"the program asks for the newer controller and does without it (asked {asked})")
    finally:
        code = run.end()
    check(code == 0, f"the old-runtime run ends with 0 (got {code})")


SCENARIOS = ["current_runtime", "old_runtime", "process_failures", "quit_hands_off_update", "till_mode"]
DEFAULT_SCENARIOS = SCENARIOS
TILL_LOCKS = ("AreDefaultContextMenusEnabled", "IsPinchZoomEnabled", "IsSwipeNavigationEnabled",
              "AreBrowserAcceleratorKeysEnabled")
POLICY_KEY = r"HKCU\SOFTWARE\Policies\quorvane"
SIGN_IN = "https://login.example.test"


def till_mode(args, folder, env, listener, browser):
    """Till mode through the registry's policies: the engine settings of every lock, navigations to
    foreign sites stopped for the "blocked" page, downloads and foreign new windows refused, an
    allowed sign-in site shown, and the window's close asking for the PIN (three wrong ones bring
    the wait; the right one quits with 0)."""
    shutil.copy(args.admin, os.path.join(folder, "quorvane-admin.exe"))
    made = subprocess.run([args.wine_run, os.path.join(folder, "quorvane-admin.exe"), "hash-pin"], env=env,
                          input="2468\n", capture_output=True, text=True)
    pin_hash = made.stdout.strip()
    if not check(made.returncode == 0 and pin_hash.startswith("$argon2id$"),
                 f"quorvane-admin.exe hash-pin prints a hash (got {made.stdout!r} {made.stderr[-300:]!r})"):
        return
    wine_reg(args, env, "add", POLICY_KEY, "/v", "TillMode", "/t", "REG_DWORD", "/d", "1", "/f")
    wine_reg(args, env, "add", POLICY_KEY, "/v", "AllowedSites", "/t", "REG_MULTI_SZ", "/d", SIGN_IN, "/f")
    wine_reg(args, env, "add", POLICY_KEY, "/v", "ExitPin", "/t", "REG_SZ", "/d", pin_hash, "/f")
    run = Run(args, folder, env, listener)
    try:
        if not check(run.engine is not None, "till mode: the program starts"):
            run.proc.kill()
            print(run.proc.communicate()[0].decode(errors="replace"))
            return
        till_mode_locks(run, browser)
    finally:
        if run.proc.poll() is None:
            run.proc.kill()
            run.proc.wait()
        wine_reg(args, env, "delete", POLICY_KEY, "/f")


def till_mode_locks(run, browser):
    engine = run.engine
    navigate = engine.wait_event(lambda e: e.get("event") == "navigate")
    engine.call("load", url=navigate["url"] if navigate else f"{APP}/login")
    settings = engine.call("settings")["settings"]
    for key, want in (("AreDefaultContextMenusEnabled", False), ("AreDevToolsEnabled", False),
                      ("IsZoomControlEnabled", False), ("IsPinchZoomEnabled", False),
                      ("IsSwipeNavigationEnabled", False), ("AreBrowserAcceleratorKeysEnabled", False),
                      ("controller.AllowExternalDrop", False)):
        check(settings.get(key) == want, f"till mode: setting {key} is {want} (got {settings.get(key)})")
    def fills(window):
        rect = window.get("rect", [])
        return not window.get("maximized") and len(rect) == 4 and rect[2] - rect[0] >= 1920 and rect[3] - rect[1] >= 1080

    # The window is sized to the screen as it is shown; on a busy machine that may come after the load.
    window = engine.call("window")
    if not fills(window):
        window = wait_for(lambda: (lambda w: w if fills(w) else None)(engine.call("window")), 10) or engine.call("window")
    check(fills(window), f"till mode: the window fills the screen (got {window})")

    # Navigations: the shop, the sign-in site and the local pages go ahead; foreign ones stop.
    for url in (f"{APP}/till", f"{SIGN_IN}/authorize?client=till", f"{APP}/signed-in?code=1"):
        got = engine.call("load", url=url)
        check("document" in got, f"till mode: a navigation to {url} goes ahead (got {got})")
    start = engine.count()
    got = engine.call("load", url="https://evil.test/elsewhere")
    shown = engine.wait_event(lambda e: e.get("event") == "navigate", 10, start)
    check(got.get("cancelled") and shown and shown["url"] == f"{LOCAL}/blocked/evil.test",
          f"till mode: a foreign site is stopped and the blocked page is shown (got {got}, then {shown})")
    page = engine.call("request", uri=f"{LOCAL}/blocked/evil.test").get("response") or {}
    check(page.get("status") == 200 and "evil.test" in page.get("body", "") and "Back to the shop" in page.get("body", "")
          and f'href="{APP}/login"' in page.get("body", ""),
          "till mode: the blocked page names the site and leads back to the shop")
    for url in ("file:///C:/windows/win.ini", "data:text/html,x", "javascript:alert(1)"):
        start = engine.count()
        got = engine.call("load", url=url)
        check(got.get("cancelled") and engine.wait_event(lambda e: e.get("event") == "navigate", 1.5, start) is None,
              f"till mode: a navigation to {url.split(':')[0]}: is refused (got {got})")

    # New windows: a foreign one is refused; an allowed one opens in the till's own window.
    recorded = os.path.join(browser, "call.txt")
    if os.path.exists(recorded):
        os.remove(recorded)
    got = engine.call("new_window", uri="https://evil.test/popup")
    check(got.get("handled") and not got.get("popup") and not got.get("new_window"),
          f"till mode: a new window for a foreign site is refused (got {got})")
    start = engine.count()
    got = engine.call("new_window", uri=f"{APP}/help")
    inside = engine.wait_event(lambda e: e.get("event") == "navigate", 10, start)
    check(got.get("handled") and not got.get("popup") and inside and inside["url"] == f"{APP}/help",
          f"till mode: a new window for the shop opens in the till's window (got {got}, {inside})")
    time.sleep(1.5)
    check(not os.path.exists(recorded), "till mode: nothing opens in the browser")

    got = engine.call("download")
    check(got.get("handlers") == 1 and got.get("saved") is False, f"till mode: a download is refused (got {got})")

    # The window's close asks for the PIN in a dialog of its own.
    engine.call("close")
    dialog = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quit quorvane$"],
                                             capture_output=True, text=True).stdout.split(), 15)
    if not check(dialog and run.proc.poll() is None, f"till mode: closing the window asks for the PIN ({dialog})"):
        return

    def type_into_dialog(text):
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog[0]], capture_output=True)
        subprocess.run(["xdotool", "type", "--delay", "40", text], capture_output=True)
        subprocess.run(["xdotool", "key", "Return"], capture_output=True)
        time.sleep(1.0)

    for wrong in ("1111", "2222", "3333"):
        type_into_dialog(wrong)
    type_into_dialog("2468")
    time.sleep(2)
    check(run.proc.poll() is None, "till mode: after three wrong PINs the right one waits")
    time.sleep(28)
    type_into_dialog("2468")
    try:
        code = run.proc.wait(20)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, f"till mode: after the wait the right PIN quits with 0 (got {code})")


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
