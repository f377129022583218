#!/usr/bin/env python3
"""A shop day, compressed: the real program on a real display with a private CUPS, driven through

    invokes    plugin:app|version and list_printers calls from the page, in turn
    prints     print_raw jobs to the private receipt queue (every job must arrive)
    reloads    the page reloading itself (every reload must bring the page back)
    kills      SIGKILL of the engine's web process (the same page must be back within 5 s and answer)
    flips      the shop going down (its gateway answers 503) while the page reloads, and up again
               (the connecting page must take over and the page come back)
    printers   printers added to and removed from CUPS (list_printers must show each change)

and the figures of the program's process after a warm-up and at the end, each taken once the command
pool's idle threads have ended: resident memory outside the X shared-memory pool (bound: < 5 MiB
growth; the pool is shown apart, load.x_pool_kib says why), open descriptors, threads, files in TMPDIR,
files of the user (the engine's per-site storage folders apart: they may name only the sites the window
shows), open deleted files, and the data folder's size (bound: no growth beyond the log's cap).

    scripts/with-display python3 benchmarks/soak/soak.py --program BUILD/app/quorvane \
        --fixtures BUILD/fixtures --cups-standin scripts/cups-standin.sh \
        [--short] [--skip-kills] [--work DIR] [--COUNT N ...]

--short is a form of a few seconds per phase: small counts, no idle waits, resident memory not
judged. The page is served as the hosted login page on the build's stand-in port (8443).
"""
import argparse
import http.server
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import parse_qs, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "load"))
import load  # noqa: E402
from load import APP_PORT, User, bound, descendants, no_growth, proc_figures, reply, settled_figures  # noqa: E402
from support import port_open, wait_for  # noqa: E402

COUNTS = {"invokes": 20000, "prints": 2000, "reloads": 1000, "kills": 50, "flips": 50, "printers": 20}
SHORT_COUNTS = {"invokes": 400, "prints": 40, "reloads": 10, "kills": 3, "flips": 3, "printers": 3}
RECEIPT = {"printer": "quorvane-receipt", "data": "RECEIPT\n" + "item 1 ........ 2.50\n" * 20 + "\x1dV\x00"}
KILL_RECOVERY_SECONDS = 5
LOG_CAP_BYTES = 3 * load.MIB  # three files of 1 MiB
# The names of JavaScriptCore's garbage collector threads as /proc shows them (the collector's is the end
# of a longer name).
GC_THREADS = {"HeapHelper", "ollector Thread"}
NAVIGATION_FAILED = r"navigation: .* cannot be reached"

PAGE = r"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in</title></head><body><script>
const post = (path, value) => fetch(path, { method: 'POST', body: JSON.stringify(value) });
async function calls(cmd, args, count) {
  let errors = 0, firstError = null, value = null;
  for (let i = 0; i < count; i++) {
    try { value = await window.quorvane.invoke(cmd, args); }
    catch (e) { errors++; if (firstError === null) firstError = String(e); }
  }
  return { errors, firstError, value };
}
(async () => {
  const { doc } = await (await post('/hello', { href: location.href })).json();
  for (;;) {
    const step = await (await fetch('/step?doc=' + doc, { cache: 'no-store' })).json();
    if (step.kind === 'stop') break;
    if (step.kind === 'reload') {
      setTimeout(() => location.reload(), step.after_ms || 0);
      post('/result?doc=' + doc, {}).catch(() => {});
      break;
    }
    await post('/result?doc=' + doc, await calls(step.cmd, step.args, step.count));
  }
})().catch((e) => post('/result', { error: String(e) }).catch(() => {}));
</script></body></html>
"""


class Shop(load.HttpsServer):
    """The hosted application: the driving page, one step at a time, to the newest document only."""

    def __init__(self, fixtures):
        self.lock = threading.Condition()
        self.docs = 0  # documents that have said hello
        self.steps = {}  # document -> its queue of steps
        self.results = queue.Queue()
        self.available = True  # a shop that is down answers its pages with 503, as its gateway would
        shop = self

        class Handler(http.server.BaseHTTPRequestHandler):
            # One request per connection: a shop that goes down leaves no kept-alive connection behind.
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                url = urlsplit(self.path)
                if url.path == "/login":
                    if shop.available:
                        reply(self, PAGE.encode(), "text/html")
                    else:
                        self.send_error(503)
                elif url.path == "/step":
                    reply(self, json.dumps(shop.next_step(int(parse_qs(url.query)["doc"][0]))).encode())
                else:
                    self.send_error(404)

            def do_POST(self):
                url = urlsplit(self.path)
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
                if url.path == "/hello":
                    reply(self, json.dumps({"doc": shop.hello()}).encode())
                    return
                doc = parse_qs(url.query).get("doc", ["0"])[0]
                shop.results.put((int(doc), body))
                self.send_response(204)
                self.end_headers()

        self.serve(fixtures, APP_PORT, Handler)
        # A reloading page drops its pending requests; their replies have nowhere to go.
        self.httpd.handle_error = lambda request, address: None

    def hello(self):
        with self.lock:
            self.docs += 1
            self.steps[self.docs] = queue.Queue()
            self.lock.notify_all()
            return self.docs

    def next_step(self, doc):
        # A replaced document's request ends here rather than taking the next document's step.
        while True:
            with self.lock:
                if doc != self.docs:
                    return {"kind": "stop"}
                steps = self.steps[doc]
            try:
                return steps.get(timeout=1)
            except queue.Empty:
                pass

    def wait_doc(self, after, timeout):
        """Waits for a document newer than `after`; its number, or None."""
        with self.lock:
            self.lock.wait_for(lambda: self.docs > after, timeout)
            return self.docs if self.docs > after else None

    def send(self, step):
        with self.lock:
            doc = self.docs
            self.steps[doc].put(step)
        return doc

    def step(self, timeout=600, **step):
        doc = self.send(step)
        while True:
            try:
                got, result = self.results.get(timeout=timeout)
            except queue.Empty:
                raise SystemExit(f"the page did not finish the step {step} within {timeout} s")
            if "error" in result:
                raise SystemExit(f"the page failed: {result['error']}")
            if got == doc:
                return result

    def calls(self, name, cmd, args, count, batch=500):
        errors, first = 0, None
        value = None
        for at in range(0, count, batch):
            r = self.step(kind="calls", cmd=cmd, args=args, count=min(batch, count - at))
            errors += r["errors"]
            first = first or r["firstError"]
            value = r["value"]
        bound(errors == 0, f"{name}: {errors} of {count} calls failed" + (f" (first: {first})" if errors else ""))
        return value

    def reload(self, after_ms=0):
        """Asks the page to reload itself; the number of the document that goes."""
        return self.send({"kind": "reload", "after_ms": after_ms})


def web_processes(pid):
    out = []
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    out.append(p)
        except OSError:
            pass
    return out


def memory(*pids):
    """Resident memory of `pids` together, with its anonymous and file-backed parts."""
    kib = {"RssAnon": 0, "RssFile": 0, "RssShmem": 0, "VmRSS": 0}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    key, _, value = line.partition(":")
                    if key in kib:
                        kib[key] += int(value.split()[0])
        except OSError:
            pass
    return (f"{kib['VmRSS'] / 1024:.1f} MiB (anonymous {kib['RssAnon'] / 1024:.1f}, files {kib['RssFile'] / 1024:.1f}, "
            f"shared {kib['RssShmem'] / 1024:.1f})")


def folder_bytes(folder):
    total = 0
    for root, _, names in os.walk(folder):
        for n in names:
            try:
                total += os.lstat(os.path.join(root, n)).st_size
            except OSError:
                pass
    return total


def log_lines(data, pattern):
    text = ""
    for name in ("quorvane.log.2", "quorvane.log.1", "quorvane.log"):
        try:
            with open(os.path.join(data, name), errors="replace") as f:
                text += f.read()
        except OSError:
            pass
    return len(re.findall(pattern, text))


# The engine keeps a folder per site whose pages it has shown, with a small record naming the site,
# under the data folder's "storage"; it writes one at a moment of its own (often only when a page's
# process goes away), once per site. The window shows two sites: the shop and the connecting page.
ORIGIN_FOLDERS = "data/com.quorvane.pos/storage/"
SHOWN_SITES = (b"pos.quorvane.test", b"localhost")


def set_apart_origin_folders(figures, home):
    """Takes the engine's per-site folders out of the count of the user's files; the sites they name."""
    kept, sites = [], set()
    for f in figures["home_list"]:
        rest = f.removeprefix(ORIGIN_FOLDERS)
        if rest == f or "/" not in rest:
            kept.append(f)
        elif rest.endswith("/origin"):
            with open(os.path.join(home, f), "rb") as record:
                text = record.read()
            sites.add(next((s.decode() for s in SHOWN_SITES if s in text), repr(text)))
    figures["home_list"], figures["home_files"] = kept, len(kept)
    return sites


def timed(name, action):
    began = time.monotonic()
    action()
    print(f"     {name} took {time.monotonic() - began:.1f} s", flush=True)


def soak(args, counts, work):
    user = User(work, "shop-user")
    data = os.path.join(user.home, "data", "com.quorvane.pos")
    cups_dir = tempfile.mkdtemp(prefix="qs-cups-", dir="/tmp")
    os.chmod(cups_dir, 0o755)
    out = subprocess.run([args.cups_standin, "start", cups_dir], capture_output=True, text=True)
    m = re.search(r"export CUPS_SERVER=(\S+)", out.stdout)
    if out.returncode != 0 or not m:
        raise SystemExit(f"the private CUPS server did not start: {out.stderr}")
    user.env["CUPS_SERVER"] = os.environ["CUPS_SERVER"] = m.group(1)
    with open(os.path.join(cups_dir, "ports")) as f:
        receipt_port = dict(line.split() for line in f if line.strip())["quorvane-receipt"]
    jobs = os.path.join(cups_dir, "jobs", "quorvane-receipt")
    shop = Shop(args.fixtures)
    log = open(os.path.join(work, "program.log"), "w")
    program = subprocess.Popen([args.program], env=user.env, stdout=log, stderr=subprocess.STDOUT)
    pid = program.pid
    idle = not args.short
    try:
        if shop.wait_doc(0, 60) is None:
            raise SystemExit("the page did not load")
        # The engine's memory monitor opens its /proc and cgroup files some seconds after start-up;
        # the baseline comes after that, so that it does not count as growth.
        wait_for(lambda: "/proc/meminfo" in proc_figures(pid)["fd_targets"], 20, 0.2)

        def invokes(n):
            half = n // 2
            shop.calls("invokes: plugin:app|version", "plugin:app|version", {}, n - half)
            shop.calls("invokes: list_printers", "list_printers", {}, half)

        def prints(n):
            before = len(os.listdir(jobs)) if os.path.isdir(jobs) else 0
            shop.calls("prints", "print_raw", RECEIPT, n, batch=100)
            wait_for(lambda: len(os.listdir(jobs)) - before >= n, 300, 0.2)
            arrived = len(os.listdir(jobs)) - before
            bound(arrived == n, f"prints: {arrived} of {n} jobs arrived at the queue")

        def reloads(n):
            back = 0
            for _ in range(n):
                doc = shop.reload()
                back += shop.wait_doc(doc, 30) is not None
            bound(back == n, f"reloads: the page came back after {back} of {n} reloads")

        def kills(n):
            back, slowest = 0, 0.0
            for i in range(n):
                targets = wait_for(lambda: web_processes(pid), 10)
                doc = shop.docs
                began = time.monotonic()
                for p in targets or []:
                    os.kill(p, signal.SIGKILL)
                if shop.wait_doc(doc, KILL_RECOVERY_SECONDS) is not None:
                    slowest = max(slowest, time.monotonic() - began)
                    r = shop.step(timeout=30, kind="calls", cmd="plugin:app|version", args={}, count=1)
                    back += r["errors"] == 0
                else:
                    # Give a slow recovery a chance before the next kill, without counting it.
                    shop.wait_doc(doc, 30)
            bound(back == n, f"kills: the page was back and answering within {KILL_RECOVERY_SECONDS} s "
                  f"after {back} of {n} kills of the web process (slowest {slowest:.1f} s)")

        def flips(n):
            back, slowest = 0, 0.0
            failed_before = log_lines(data, NAVIGATION_FAILED)
            for i in range(n):
                shop.available = False
                doc = shop.reload()
                wait_for(lambda: log_lines(data, NAVIGATION_FAILED) > failed_before + i, 10, 0.1)
                shop.available = True
                began = time.monotonic()
                if shop.wait_doc(doc, 90) is not None:
                    back += 1
                    slowest = max(slowest, time.monotonic() - began)
            failed = log_lines(data, NAVIGATION_FAILED) - failed_before
            print(f"     navigation failures logged during the flips: {failed}")
            bound(failed >= n, f"flips: {failed} navigation failures logged for {n} outages")
            bound(back == n, f"flips: the page came back after {back} of {n} shop outages "
                  f"(slowest {slowest:.1f} s after the shop was up again)")

        def printers(n):
            seen = 0
            for i in range(n):
                name = f"quorvane-soak-{i}"
                subprocess.run(["lpadmin", "-p", name, "-E", "-v", f"socket://127.0.0.1:{receipt_port}"], check=True)
                shown = wait_for(lambda: name in names(), 20, 0.2)
                subprocess.run(["lpadmin", "-x", name], check=True)
                gone = wait_for(lambda: name not in names(), 20, 0.2)
                seen += bool(shown and gone)
            bound(seen == n, f"printers: list_printers showed {seen} of {n} printers come and go")

        def names():
            value = shop.step(kind="calls", cmd="list_printers", args={}, count=1)["value"] or []
            return value

        # Warm-up: a little of every kind, then the baseline.
        invokes(counts["invokes"] // 20)
        prints(max(1, counts["prints"] // 20))
        reloads(max(1, counts["reloads"] // 50))
        # The first outage loads the connecting page once: its one-time cost belongs before the baseline.
        flips(1)
        if idle:
            print(f"(every sample waits {load.POOL_IDLE_SECONDS} s without calls, so the command pool's idle threads "
                  "have ended)")
        before = settled_figures(pid, user, idle)
        data_before = folder_bytes(data)
        web_before = sum(proc_figures(p)["rss_kib"] for p in web_processes(pid))
        phases = [("invokes", invokes), ("prints", prints), ("reloads", reloads), ("kills", kills),
                  ("flips", flips), ("printers", printers)]
        for name, phase in phases:
            if name == "kills" and args.skip_kills:
                print("== kills: skipped (--skip-kills)")
                continue
            print(f"== {name}: {counts[name]}", flush=True)
            timed(name, lambda: phase(counts[name]))
            print(f"     VmRSS now {memory(pid)}, of the web process {memory(*web_processes(pid))}", flush=True)
        after = settled_figures(pid, user, idle)
        # The short form does not wait for the command pool's idle threads: it allows their number.
        allowed = before["threads"] + (0 if idle else load.POOL_THREADS)
        if after["threads"] > allowed:
            # The engine starts worker threads of its own now and then that end by themselves once idle:
            # JavaScriptCore's garbage collector runs a helper per core or so (seven on a 15-core machine)
            # and a collector thread, each waiting with a time-out. A thread that lasts stays.
            if wait_for(lambda: proc_figures(pid)["threads"] <= allowed, 30, 0.5):
                print(f"     (threads {after['threads']} at the first sample: back within the bound within 30 s "
                      "without calls, figures taken again)")
                after = settled_figures(pid, user)
        # JavaScriptCore's collector threads come and go with its collections, as many as the machine
        # has cores for: counted apart, named, and not as the program's growth.
        collector = lambda figures: sum(1 for n in figures["thread_names"] if n in GC_THREADS)  # noqa: E731
        if collector(after) > collector(before):
            extra = collector(after) - collector(before)
            print(f"     threads: {extra} more of JavaScriptCore's collector threads at the end, counted apart")
            after = dict(after, threads=after["threads"] - extra)
        data_after = folder_bytes(data)
        web_after = sum(proc_figures(p)["rss_kib"] for p in web_processes(pid))
        sites_before = set_apart_origin_folders(before, user.home)
        sites = set_apart_origin_folders(after, user.home)
        print("== figures after the warm-up and at the end")
        print("     " + load.describe(before, after))
        print(f"     web process VmRSS {web_before / 1024:.1f} -> {web_after / 1024:.1f} MiB")
        logs = sum(os.path.getsize(os.path.join(data, f)) for f in os.listdir(data) if f.startswith("quorvane.log"))
        print(f"     data folder {data_before / 1024:.0f} -> {data_after / 1024:.0f} KiB (of it the log now "
              f"{logs / 1024:.0f} KiB)")
        print(f"     the engine's per-site folders name {sorted(sites_before) or 'no site'} -> {sorted(sites) or 'no site'}")
        bound(sites <= {s.decode() for s in SHOWN_SITES},
              f"soak: the engine keeps folders only for the sites the window showed ({sorted(sites)})")
        no_growth("soak", before, after, args.short)
        bound(data_after <= data_before + LOG_CAP_BYTES,
              f"soak: the data folder grew {(data_after - data_before) / 1024:+.0f} KiB "
              f"(bound: the log's cap, {LOG_CAP_BYTES // 1024} KiB)")
        bound(program.poll() is None, f"the program still runs at the end (exit code {program.poll()})")
    finally:
        shop.steps.setdefault(shop.docs, queue.Queue()).put({"kind": "stop"})
        shop.stop()
        if program.poll() is None:
            program.kill()
            program.wait()
        log.close()
        subprocess.run([args.cups_standin, "stop", cups_dir], capture_output=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--cups-standin", required=True)
    ap.add_argument("--short", action="store_true", help="a few seconds per phase")
    ap.add_argument("--skip-kills", action="store_true", help="leave out the web-process kills")
    ap.add_argument("--work", help="keep the run's files here")
    for name in COUNTS:
        ap.add_argument(f"--{name}", type=int, help=f"count of the {name} phase")
    args = ap.parse_args()
    counts = dict(SHORT_COUNTS if args.short else COUNTS)
    counts.update({k: v for k, v in vars(args).items() if k in COUNTS and v is not None})

    if port_open(APP_PORT):
        raise SystemExit(f"port {APP_PORT} is taken")
    work = args.work or tempfile.mkdtemp(prefix="quorvane-soak-")
    os.makedirs(work, exist_ok=True)
    print("counts: " + ", ".join(f"{k} {v}" for k, v in counts.items()) + (" (short form)" if args.short else ""))
    try:
        soak(args, counts, work)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    if load.failures:
        print(f"{len(load.failures)} figure(s) outside their bounds", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
