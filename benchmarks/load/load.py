#!/usr/bin/env python3
"""Load and fault figures of the real program on a real display.

    scripts/with-display python3 benchmarks/load/load.py --program BUILD/app/quorvane \
        --fixtures BUILD/fixtures --cups-standin scripts/cups-standin.sh [--part a,b,c,d,e] \
        [--rounds N] [--short] [--work DIR]

Parts (each prints its figures; a line starting "FAIL" marks a figure outside its bound):
  a  print_raw calls against a private CUPS queue: open descriptors (/proc/PID/fd), threads
     (/proc/PID/task), files in the program's TMPDIR and HOME, and resident memory (VmRSS), after a
     warm-up and after the series. Each sample waits until the command pool's idle threads have
     ended (30 s), so that only threads that stay are counted.
  b  the same for invoke calls of list_printers and of plugin:app|version.
  c  a flood of malformed page messages: the round trip of a normal call before and after it.
  d  launches started at once with one user's runtime folder: how many programs and windows remain,
     and the exit codes of the others.
  e  the program killed (SIGKILL) in the middle of the update download and in the middle of the
     hand-off: what it leaves behind, that the next launch runs the update to its installer, and
     that a launch after that starts with its one window.

--short is the form in the test command: 50 calls for a and b without the idle waits (it allows the
pool's threads and does not judge memory), one round of 5 launches for d, an 8 MiB package for e.

The page that drives parts a to c is served as the hosted login page (https://pos.quorvane.test:8443)
and asks this driver for one step at a time, so every sample of /proc is taken while the page waits.
The update server of part e is HTTPS on the build's update endpoint (port 8444) with the build's
test certificate, and its package route can be slowed down.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tests", "e2e"))
from support import TLSServer, port_open, recording_opener, run, tls_context, wait_for  # noqa: E402

APP_PORT = 8443
UPDATE_PORT = 8444
MANIFEST_PATH = "/downloads/latest.json"
PACKAGE_PATH = "/pkg.deb"
PLATFORM_KEY = "linux-x86_64-deb"
MIB = 1 << 20

failures = []


def bound(ok, text):
    """Prints a figure; one outside its bound is marked and counted."""
    print(("     " if ok else "FAIL ") + text, flush=True)
    if not ok:
        failures.append(text)


def main_windows():
    return run("xdotool", "search", "--onlyvisible", "--name", "^quorvane$").split()


# Cross-origin isolation: without it the engine rounds performance.now() to 1 ms.
ISOLATED = (("Cross-Origin-Opener-Policy", "same-origin"), ("Cross-Origin-Embedder-Policy", "require-corp"))


def reply(handler, body, kind="application/json", headers=()):
    """Answers `handler`'s request with `body`, never cached, with `headers` (name, value pairs) added."""
    handler.send_response(200)
    handler.send_header("Content-Type", kind)
    handler.send_header("Content-Length", str(len(body)))
    handler.send_header("Cache-Control", "no-store")
    for name, value in headers:
        handler.send_header(name, value)
    handler.end_headers()
    handler.wfile.write(body)


class HttpsServer:
    """`handler` over HTTPS on a local port with the build's test certificate, served on a thread."""

    def serve(self, fixtures, port, handler):
        tls = os.path.join(fixtures, "tls")
        context = tls_context(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"))
        self.httpd = TLSServer(("127.0.0.1", port), handler, context)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class User:
    """A fresh desktop user: HOME, data, cache, a 0700 runtime folder and a TMPDIR of its own."""

    def __init__(self, work, name):
        self.home = os.path.join(work, name)
        self.tmp = os.path.join(self.home, "tmp")
        self.runtime = os.path.join(self.home, "run")
        os.makedirs(self.tmp)
        os.makedirs(self.runtime, 0o700)
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"), XDG_RUNTIME_DIR=self.runtime,
                        TMPDIR=self.tmp)

    def files(self, folder):
        """Every file and folder under `folder`, folders with a trailing slash."""
        out = []
        for root, dirs, names in os.walk(folder):
            out.extend(os.path.relpath(os.path.join(root, n), folder) + "/" for n in dirs)
            out.extend(os.path.relpath(os.path.join(root, n), folder) for n in names)
        return sorted(out)


# ---------------------------------------------------------------------------------------------
# /proc figures of one process.

def proc_figures(pid):
    with open(f"/proc/{pid}/status") as f:
        status = f.read()
    rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
    fds = os.listdir(f"/proc/{pid}/fd")
    targets = []
    for fd in fds:
        try:
            targets.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    deleted = sum(t.endswith("(deleted)") for t in targets)
    return {"fds": len(fds), "threads": len(os.listdir(f"/proc/{pid}/task")), "rss_kib": rss,
            "deleted_open": deleted, "fd_targets": targets}


def x_pool_kib(pid):
    """Resident part of the System V shared-memory segments of `pid`: the pool in which the drawing
    library hands the window's pixels to the X server (MIT-SHM). The pool has a fixed size; its pages
    become resident as frames pass through it and stay so. On the soak's display the program's one
    step of memory (+7.8 MiB, about one 1920x1080 frame) is in this pool, once, at a moment that varies
    from run to run, and does not repeat however many reloads or outages follow. It is the display
    path's working set, not memory the program keeps taking, so growth is judged without it."""
    kib, pooled = 0, False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if line[0] in "0123456789abcdef" and "-" in line.split(" ", 1)[0]:
                pooled = line.rstrip().split(None, 5)[-1].startswith("/SYSV")
            elif pooled and line.startswith("Rss:"):
                kib += int(line.split()[1])
    return kib


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def descendants(pid):
    out = []
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    kids = [int(k) for k in f.read().split()]
                out.extend(kids)
                todo.extend(kids)
        except OSError:
            pass
    return out


# Idle threads of the command pool end after 30 s without work.
POOL_IDLE_SECONDS = 31


def settled_figures(pid, user, idle=False):
    """Figures once the thread count has stopped moving; with `idle`, after the command pool's idle
    threads have ended, so that the thread count holds only threads that stay."""
    if idle:
        time.sleep(POOL_IDLE_SECONDS)
    last = proc_figures(pid)
    stable_since = time.monotonic()
    end = time.monotonic() + 5
    while time.monotonic() < end and time.monotonic() - stable_since < (1.0 if idle else 0.3):
        time.sleep(0.1)
        now = proc_figures(pid)
        if (now["threads"], now["fds"]) != (last["threads"], last["fds"]):
            stable_since = time.monotonic()
        last = now
    last["pool_kib"] = x_pool_kib(pid)
    last["thread_names"] = thread_names(pid)
    last["tmp_list"] = user.files(user.tmp)
    # A web process the run kills on purpose leaves a crash report each; the program keeps at most
    # 20 of them (and 50 MiB), so they are counted apart, against that bound.
    files = [f for f in user.files(user.home) if not f.startswith("tmp/")]
    last["crash_reports"] = [f for f in files if "/crashes/" in f]
    last["home_list"] = [f for f in files if "/crashes/" not in f]
    last["tmp_files"] = len(last["tmp_list"])
    last["home_files"] = len(last["home_list"])
    return last


# ---------------------------------------------------------------------------------------------
# The driving page and its server.

PAGE = r"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in</title></head><body><script>
const post = (path, value) => fetch(path, { method: 'POST', body: JSON.stringify(value) });
const malformedAnswers = new Map();
window.addEventListener('quorvane:reply', (event) => {
  try {
    const m = JSON.parse(event.detail);
    if (typeof m.id === 'number' && m.id >= 1e9) malformedAnswers.set(m.id, m.error);
  } catch (e) {}
});
const send = (text) => window.dispatchEvent(new CustomEvent('quorvane:request', { detail: text }));
const deep = '['.repeat(70) + ']'.repeat(70);
// Every kind of message the host cannot take: ids from 1e9 on do not clash with the page API's own.
const malformed = [
  (id) => 'not json at all ' + id,
  (id) => '{"id":' + id + ',"cmd":"list_printers","args":{',
  (id) => '[' + id + ']',
  (id) => 'null',
  (id) => '{"id":' + id + '}',
  (id) => '{"id":' + id + ',"cmd":5}',
  (id) => '{"id":' + id + ',"cmd":"print_raw","args":"not an object"}',
  (id) => '{"id":' + id + ',"cmd":"print_raw","args":{"printer":' + deep + '}}',
  (id) => '{"id":' + id + ',"cmd":"no_such_command","args":{}}',
  (id) => '{"id":' + id + ',"cmd":"print_raw","bytes":"***not base64***"}',
  (id) => '{"id":' + id + ',"cmd":"list_printers","args":{"x":"\\udc00"}}',
  (id) => '{"id":"' + id + '","cmd":"list_printers"}',
  (id) => '{"id":' + id + ',"cmd":"print_raw","args":{"printer":"quorvane-receipt","data":' + id + '}}',
];
async function timed(cmd, args, count) {
  const times = [];
  let errors = 0, firstError = null;
  for (let i = 0; i < count; i++) {
    const start = performance.now();
    try { await window.quorvane.invoke(cmd, args); } catch (e) { errors++; if (firstError === null) firstError = String(e); }
    times.push(performance.now() - start);
  }
  return { times, errors, firstError };
}
async function flood(count) {
  malformedAnswers.clear();
  const began = performance.now();
  for (let i = 0; i < count; i++) send(malformed[i % malformed.length](1e9 + i));
  const sent = performance.now() - began;
  // Wait until the answers stop coming: 2 s without a new one.
  let seen = -1, quietSince = performance.now();
  while (performance.now() - quietSince < 2000) {
    await new Promise((r) => setTimeout(r, 100));
    if (malformedAnswers.size !== seen) { seen = malformedAnswers.size; quietSince = performance.now(); }
  }
  const texts = {};
  for (const t of malformedAnswers.values()) {
    const kind = String(t).replace(/[0-9]+/g, 'N');
    texts[kind] = (texts[kind] || 0) + 1;
  }
  return { sent_ms: sent, answered: malformedAnswers.size, settled_ms: quietSince - began, texts };
}
(async () => {
  for (;;) {
    const step = await (await fetch('/step', { cache: 'no-store' })).json();
    if (step.kind === 'stop') break;
    let result;
    if (step.kind === 'calls') result = await timed(step.cmd, step.args, step.count);
    else if (step.kind === 'flood') result = await flood(step.count);
    result.isolated = self.crossOriginIsolated;
    await post('/result', result);
  }
})().catch((e) => post('/result', { error: String(e) }));
</script></body></html>
"""


class PageServer(HttpsServer):
    """Serves the driving page as the hosted login page and hands it steps one at a time."""

    def __init__(self, fixtures):
        self.steps = queue.Queue()
        self.results = queue.Queue()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.startswith("/login"):
                    reply(self, PAGE.encode(), "text/html", ISOLATED)
                elif self.path.startswith("/step"):
                    reply(self, json.dumps(server.steps.get()).encode(), headers=ISOLATED)
                else:
                    self.send_error(404)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                server.results.put(json.loads(self.rfile.read(length)))
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.serve(fixtures, APP_PORT, Handler)

    def step(self, timeout=900, **step):
        self.steps.put(step)
        try:
            result = self.results.get(timeout=timeout)
        except queue.Empty:
            raise SystemExit(f"the page did not finish the step {step} within {timeout} s")
        if "error" in result:
            raise SystemExit(f"the page failed: {result['error']}")
        return result

    def stop(self):
        self.steps.put({"kind": "stop"})
        super().stop()


def describe(before, after):
    return (f"fds {before['fds']} -> {after['fds']}, threads {before['threads']} -> {after['threads']}, "
            f"TMPDIR files {before['tmp_files']} -> {after['tmp_files']}, "
            f"other files of the user {before['home_files']} -> {after['home_files']}, "
            f"open deleted files {before['deleted_open']} -> {after['deleted_open']}, "
            f"VmRSS {before['rss_kib'] / 1024:.1f} -> {after['rss_kib'] / 1024:.1f} MiB "
            f"({(after['rss_kib'] - before['rss_kib']) / 1024:+.2f} MiB; of it the X shared-memory pool "
            f"{before['pool_kib'] / 1024:.1f} -> {after['pool_kib'] / 1024:.1f} MiB)")


# The command pool runs at most this many threads; they end after 30 s without work.
POOL_THREADS = 4


def no_growth(name, before, after, short):
    """Nothing grows. The short form does not wait for the command pool's idle threads to end, so it
    allows the pool's size in threads and does not judge resident memory."""
    allowance = {"threads": POOL_THREADS} if short else {}
    for key, label in (("fds", "open descriptors"), ("threads", "threads"), ("tmp_files", "files in TMPDIR"),
                       ("home_files", "files of the user"), ("deleted_open", "open deleted files")):
        extra = allowance.get(key, 0)
        ok = after[key] <= before[key] + extra
        bound(ok, f"{name}: {label} {before[key]} -> {after[key]} "
              f"(bound: no growth{f', beyond the pool of {extra} threads' if extra else ''})")
        listed = {"fds": "fd_targets", "threads": "thread_names", "tmp_files": "tmp_list",
                  "home_files": "home_list"}.get(key)
        if not ok and listed:
            added = list(after[listed])
            for t in before[listed]:
                if t in added:
                    added.remove(t)
            print(f"     {label} added: {sorted(added)}")
    reports = [f for f in after["crash_reports"] if f.endswith(".json")]
    bound(len(reports) <= 20, f"{name}: crash reports kept {len(reports)} (bound: 20, the program's own limit)")
    growth = ((after["rss_kib"] - after["pool_kib"]) - (before["rss_kib"] - before["pool_kib"])) / 1024
    if not short:
        bound(growth < 5, f"{name}: resident growth outside the X shared-memory pool {growth:+.2f} MiB "
              "(bound: < 5 MiB)")


def series(page, pid, user, name, cmd, args, count, warmup, idle, batches=4, queue_of=None):
    """`count` calls after `warmup` calls, with /proc samples between batches; returns the figures."""
    page.step(kind="calls", cmd=cmd, args=args, count=warmup)
    before = settled_figures(pid, user, idle)
    times, errors, first_error = [], 0, None
    samples = [before["rss_kib"]]
    queued = []
    started = time.monotonic()
    for i in range(batches):
        n = count // batches + (1 if i < count % batches else 0)
        r = page.step(kind="calls", cmd=cmd, args=args, count=n)
        times += r["times"]
        errors += r["errors"]
        first_error = first_error or r["firstError"]
        samples.append(proc_figures(pid)["rss_kib"])
        if queue_of:
            queued.append(len(run("lpstat", "-o", queue_of).splitlines()))
    took = time.monotonic() - started
    after = settled_figures(pid, user, idle)
    times.sort()
    print(f"== {name}: {count} calls after {warmup} warm-up calls, {took:.1f} s "
          f"(median {statistics.median(times):.3f} ms, p99 {times[int(0.99 * (len(times) - 1))]:.3f} ms per call)")
    print("     " + describe(before, after))
    print("     VmRSS after each batch (MiB): " + ", ".join(f"{s / 1024:.1f}" for s in samples))
    if queue_of:
        print(f"     jobs not yet printed in {queue_of} after each batch: {queued}")
    bound(errors == 0, f"{name}: {errors} of {count} calls failed" + (f" (first: {first_error})" if errors else ""))
    return before, after


def parts_abc(args, work, parts):
    user = User(work, "page-user")
    cups_dir = tempfile.mkdtemp(prefix="ql-cups-", dir="/tmp")
    os.chmod(cups_dir, 0o755)
    out = subprocess.run([args.cups_standin, "start", cups_dir], capture_output=True, text=True)
    m = re.search(r"export CUPS_SERVER=(\S+)", out.stdout)
    if out.returncode != 0 or not m:
        raise SystemExit(f"the private CUPS server did not start: {out.stderr}")
    user.env["CUPS_SERVER"] = os.environ["CUPS_SERVER"] = m.group(1)
    jobs = os.path.join(cups_dir, "jobs", "quorvane-receipt")
    page = PageServer(args.fixtures)
    log = open(os.path.join(work, "page-program.log"), "w")
    program = subprocess.Popen([args.program], env=user.env, stdout=log, stderr=subprocess.STDOUT)
    short = args.short
    idle = not short
    if idle:
        print(f"(every sample waits {POOL_IDLE_SECONDS} s without calls, so the command pool's idle threads have ended)")
    try:
        pid = program.pid
        # The engine's memory monitor opens its /proc and cgroup files some seconds after start-up;
        # the first baseline comes after that, so that it does not count as growth.
        page.step(kind="calls", cmd="plugin:app|version", args={}, count=1)
        waited = time.monotonic()
        wait_for(lambda: "/proc/meminfo" in proc_figures(pid)["fd_targets"], 20, 0.2)
        print(f"(start-up settled: the engine's memory monitor was open {time.monotonic() - waited:.1f} s "
              f"after the page's first call)")
        if "a" in parts:
            count, warmup = (50, 10) if short else (1000, 100)
            receipt = {"printer": "quorvane-receipt", "data": "RECEIPT\n" + "item 1 ........ 2.50\n" * 20 + "\x1dV\x00"}
            jobs_before = len(os.listdir(jobs)) if os.path.isdir(jobs) else 0
            before, after = series(page, pid, user, "(a) print_raw", "print_raw", receipt, count, warmup, idle,
                                   queue_of="quorvane-receipt")
            wait_for(lambda: len(os.listdir(jobs)) - jobs_before >= count + warmup, 300, 0.2)
            arrived = len(os.listdir(jobs)) - jobs_before
            bound(arrived == count + warmup, f"(a) print_raw: {arrived} of {count + warmup} jobs arrived at the queue")
            no_growth("(a) print_raw", before, after, short)
        if "b" in parts:
            count, warmup = (50, 20) if short else (10000, 500)
            for cmd in ("list_printers", "plugin:app|version"):
                before, after = series(page, pid, user, f"(b) invoke {cmd}", cmd, {}, count, warmup, idle)
                no_growth(f"(b) invoke {cmd}", before, after, short)
        if "c" in parts:
            count = 1000 if short else 10000
            probe = 200 if short else 1000
            page.step(kind="calls", cmd="plugin:app|version", args={}, count=200)
            # Always after the pool's idle end: the flood grows the pool, which shrinks back on its own.
            before = settled_figures(pid, user, True)
            base = page.step(kind="calls", cmd="plugin:app|version", args={}, count=probe)
            flood = page.step(kind="flood", count=count)
            after_flood = page.step(kind="calls", cmd="plugin:app|version", args={}, count=probe)
            after = settled_figures(pid, user, True)
            b, a = sorted(base["times"]), sorted(after_flood["times"])
            pct = lambda t, p: t[int(p * (len(t) - 1))]
            print(f"== (c) {count} malformed messages, {len(PAGE_KINDS)} kinds in turn "
                  f"(cross-origin isolated page: {base['isolated']})")
            print(f"     sent in {flood['sent_ms']:.0f} ms; {flood['answered']} answered by the host "
                  f"(the rest carry no id it can read), the last answer {flood['settled_ms']:.0f} ms "
                  f"after the first message")
            for text, n in sorted(flood["texts"].items(), key=lambda kv: -kv[1]):
                print(f"       {n:6d} x {text}")
            print(f"     plugin:app|version round trip, {probe} calls: before median {statistics.median(b):.3f} ms, "
                  f"p90 {pct(b, 0.9):.3f} ms; after median {statistics.median(a):.3f} ms, p90 {pct(a, 0.9):.3f} ms")
            print("     " + describe(before, after))
            bound(base["errors"] == 0 and after_flood["errors"] == 0,
                  f"(c) every normal call answered (errors before {base['errors']}, after {after_flood['errors']})")
            bound(statistics.median(a) <= 1.5 * statistics.median(b) + 0.2,
                  f"(c) median round trip after the flood {statistics.median(a):.3f} ms against "
                  f"{statistics.median(b):.3f} ms before (bound: at most 1.5x + 0.2 ms)")
            no_growth("(c) malformed messages", before, after, False)
        bound(program.poll() is None, f"the program still runs after parts {parts} (exit code {program.poll()})")
    finally:
        page.stop()
        if program.poll() is None:
            program.kill()
            program.wait()
        log.close()
        subprocess.run([args.cups_standin, "stop", cups_dir], capture_output=True)


PAGE_KINDS = re.findall(r"^  \(id\) =>", PAGE, re.M)


# ---------------------------------------------------------------------------------------------
# (d) launches started at once.

class LoginServer(HttpsServer):
    """The hosted login page, plain, so launched windows have something to show."""

    def __init__(self, fixtures):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                reply(self, b"<!doctype html><title>Sign in</title><p>login", "text/html")

        self.serve(fixtures, APP_PORT, Handler)


def part_d(args, work):
    launches = 5 if args.short else 20
    rounds = 1 if args.short else args.rounds
    login = LoginServer(args.fixtures)
    print(f"== (d) {launches} launches started at once, {rounds} round(s), each with a fresh user")
    try:
        for r in range(rounds):
            user = User(work, f"launch-user-{r}")
            logs = [open(os.path.join(user.home, f"launch-{i}.log"), "w") for i in range(launches)]
            gate = threading.Barrier(launches)
            procs = [None] * launches

            def start(i):
                gate.wait()
                procs[i] = subprocess.Popen([args.program, f"--launch={i}"], env=user.env, stdout=logs[i],
                                            stderr=subprocess.STDOUT)

            starters = [threading.Thread(target=start, args=(i,)) for i in range(launches)]
            began = time.monotonic()
            for t in starters:
                t.start()
            for t in starters:
                t.join()
            # All but one end; give the rest time to open whatever they would open.
            wait_for(lambda: sum(p.poll() is None for p in procs) <= 1, 60, 0.1)
            ended_in = time.monotonic() - began
            wait_for(lambda: len(main_windows()) >= 1, 30)
            time.sleep(1.5 if args.short else 3)
            running = [p for p in procs if p.poll() is None]
            codes = sorted(p.returncode for p in procs if p.returncode is not None)
            windows = main_windows()
            print(f"     round {r + 1}: {len(running)} program(s) running, {len(windows)} window(s) titled quorvane, "
                  f"exit codes of the others {codes} (all ended {ended_in:.1f} s after the start)")
            bound(len(running) == 1 and len(windows) == 1 and codes == [0] * (launches - 1),
                  f"(d) round {r + 1}: exactly one program with one window, the other {launches - 1} ended with 0")
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            for f in logs:
                f.close()
            wait_for(lambda: not main_windows(), 10)
    finally:
        login.stop()


# ---------------------------------------------------------------------------------------------
# (e) killed during an update.

def build_package(folder, size):
    root = os.path.join(folder, "deb")
    os.makedirs(os.path.join(root, "DEBIAN"))
    os.makedirs(os.path.join(root, "usr", "share", "doc", "quorvane"))
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write("Package: quorvane\nVersion: 0.2.0\nArchitecture: all\n"
                "Maintainer: Test <test@quorvane.test>\nDescription: load test package\n")
    with open(os.path.join(root, "usr", "share", "doc", "quorvane", "payload"), "wb") as f:
        f.write(os.urandom(size))
    out = os.path.join(folder, "quorvane_0.2.0_all.deb")
    subprocess.run(["dpkg-deb", "-Znone", "--build", "--root-owner-group", root, out], check=True,
                   stdout=subprocess.DEVNULL)
    return out


class UpdateServer(HttpsServer):
    """HTTPS on the update endpoint. `rate` (bytes per second, 0 = full speed) slows the package."""

    def __init__(self, fixtures, manifest, package):
        self.manifest = manifest
        self.package = package
        self.rate = 0
        self.sent = 0
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(self.path)
                body = {MANIFEST_PATH: server.manifest, PACKAGE_PATH: server.package}.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    if self.path != PACKAGE_PATH or server.rate == 0:
                        self.wfile.write(body)
                        return
                    server.sent = 0
                    chunk = 16 * 1024
                    for at in range(0, len(body), chunk):
                        self.wfile.write(body[at:at + chunk])
                        self.wfile.flush()
                        server.sent = at + chunk
                        time.sleep(chunk / server.rate)
                except OSError:
                    pass

        self.serve(fixtures, UPDATE_PORT, Handler)


def listing(folder):
    """The files and folders under `folder`, each file with its size."""
    shown = []
    for root, dirs, names in os.walk(folder):
        shown.extend(os.path.relpath(os.path.join(root, n), folder) + "/" for n in dirs)
        for n in names:
            path = os.path.join(root, n)
            try:
                size = os.path.getsize(path)
            except OSError:
                size = "?"
            shown.append(f"{os.path.relpath(path, folder)} ({size} bytes)")
    return sorted(shown) or "nothing"


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


class UpdateLaunch:
    def __init__(self, program, user, name):
        self.bin = os.path.join(user.home, "bin-" + name)
        self.record = os.path.join(user.home, "opened-" + name + ".jsonl")
        recording_opener(self.bin, self.record)
        env = dict(user.env, PATH=self.bin + os.pathsep + user.env.get("PATH", ""))
        self.log = open(os.path.join(user.home, name + ".log"), "w")
        self.process = subprocess.Popen([program], env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def calls(self):
        try:
            with open(self.record) as f:
                return [json.loads(line) for line in f.read().splitlines()]
        except (OSError, ValueError):
            return []

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()


def killed_then_updated(args, work, fx, name, rate, trigger, describe_moment):
    """Kills a launch with SIGKILL when `trigger(server, user)` holds, then checks the leftovers and that
    the next launch starts and runs the update to its installer."""
    user = User(work, re.sub(r"[^a-z]+", "-", name))
    server = UpdateServer(args.fixtures, fx["manifest"], fx["package"])
    server.rate = rate
    try:
        first = UpdateLaunch(args.program, user, "killed")
        caught = wait_for(lambda: first.process.poll() is None and trigger(server, user), 60, 0.001)
        helpers = descendants(first.process.pid)
        moment = describe_moment(server, user)
        first.process.send_signal(signal.SIGKILL)
        code = first.process.wait()
        print(f"== (e) {name}: killed {moment} (exit status {code})")
        bound(caught and code == -signal.SIGKILL, f"(e) {name}: the kill landed in the middle "
              f"(trigger seen: {bool(caught)}, status {code})")
        left = wait_for(lambda: not [p for p in helpers if alive(p)], 10, 0.1)
        leftover = [p for p in helpers if alive(p)]
        print(f"     helper processes of the killed program: {len(helpers)}, still running 10 s later: {len(leftover)}")
        bound(left, f"(e) {name}: no helper process of the killed program keeps running ({leftover})")
        print(f"     left in TMPDIR: {listing(user.tmp)}")
        print(f"     left in the runtime folder: {sorted(os.listdir(user.runtime))}")
        print(f"     opener calls of the killed launch: {first.calls()}")
        first.close()

        # The next launch: starts (takes the guard, opens its window or hands off) and the update runs.
        server.rate = 0
        server.requests.clear()
        started = time.monotonic()
        second = UpdateLaunch(args.program, user, "next")
        try:
            code = second.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        took = time.monotonic() - started
        # The opener runs on after the program has ended: give it time to record its call.
        wait_for(second.calls, 15, 0.1)
        time.sleep(0.5)
        calls = second.calls()
        digest = hashlib.sha256(fx["package"]).hexdigest()
        ok = code == 0 and len(calls) == 1 and calls[0].get("sha256") == digest
        print(f"     next launch: asked for {server.requests}, exit code {code} after {took:.1f} s, "
              f"opener called {len(calls)} time(s)" + (f" with {calls[0]['args']}" if calls else ""))
        print(f"     TMPDIR now: {listing(user.tmp)}")
        bound(ok, f"(e) {name}: the next launch runs the update to its installer and ends with 0")
        second.close()

        # And a launch with no newer version offered starts as the one running program with its window.
        server.manifest = fx["manifest"].replace(b'"version": "0.2.0"', b'"version": "0.1.1"')
        third = UpdateLaunch(args.program, user, "plain")
        try:
            windows = wait_for(lambda: len(main_windows()) >= 1 and main_windows(), 30) or []
            time.sleep(1)
            running = third.process.poll() is None
            print(f"     a launch without an update: running {running}, {len(main_windows())} window(s)")
            bound(running and len(main_windows()) == 1, f"(e) {name}: a later plain launch runs with one window")
        finally:
            third.close()
            server.manifest = fx["manifest"]
            wait_for(lambda: not main_windows(), 10)
    finally:
        server.stop()


def part_e(args, work):
    folder = os.path.join(work, "package")
    os.makedirs(folder)
    size = 8 * MIB if args.short else 64 * MIB
    path = build_package(folder, size)
    subprocess.run(["minisign", "-S", "-s", os.path.join(args.fixtures, "minisign", "test.key"), "-m", path,
                    "-x", path + ".minisig", "-t", "quorvane 0.2.0"], check=True, stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:
        package = f.read()
    with open(path + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    manifest = json.dumps({"version": "0.2.0", "notes": "Fixes.", "pub_date": "2024-05-01T10:00:00Z",
                           "platforms": {PLATFORM_KEY: {
                               "url": f"https://downloads.quorvane.test:{UPDATE_PORT}{PACKAGE_PATH}",
                               "signature": signature}}}).encode()
    fx = {"manifest": manifest, "package": package}
    login = LoginServer(args.fixtures)
    try:
        # Mid-download: the package trickles at 2 MiB/s; the kill comes once a third of it was sent.
        killed_then_updated(
            args, work, fx, "download", 2 * MIB,
            lambda server, user: server.sent >= len(package) // 3,
            lambda server, user: f"after {server.sent / MIB:.1f} of {len(package) / MIB:.1f} MiB were sent")

        # Mid-hand-off: the package arrives at full speed; the kill comes as soon as the updater folder
        # exists, while the installer is being written and checked.
        def in_handoff(server, user):
            return any(n.startswith("quorvane-0.2.0-updater-") for n in os.listdir(user.tmp))

        def installer_begun(server, user):
            return any(f.endswith(".deb") for f in user.files(user.tmp))

        def handoff_moment(server, user):
            return f"with TMPDIR holding {listing(user.tmp)} (the package has {len(package)} bytes)"

        killed_then_updated(args, work, fx, "hand-off, folder made", 0, in_handoff, handoff_moment)
        killed_then_updated(args, work, fx, "hand-off, installer begun", 0, installer_begun, handoff_moment)
    finally:
        login.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--cups-standin", required=True)
    ap.add_argument("--part", default="a,b,c,d,e")
    ap.add_argument("--rounds", type=int, default=5, help="rounds of part d")
    ap.add_argument("--short", action="store_true", help="a short form for the test command")
    ap.add_argument("--work", help="keep the run's files here")
    args = ap.parse_args()
    parts = set(args.part.split(","))

    for port in (APP_PORT, UPDATE_PORT):
        if port_open(port):
            raise SystemExit(f"port {port} is taken")
    work = args.work or tempfile.mkdtemp(prefix="quorvane-load-")
    os.makedirs(work, exist_ok=True)
    try:
        if parts & {"a", "b", "c"}:
            parts_abc(args, work, parts)
        if "d" in parts:
            part_d(args, work)
        if "e" in parts:
            part_e(args, work)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} figure(s) outside their bounds", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
