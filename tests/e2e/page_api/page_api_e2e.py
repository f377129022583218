#!/usr/bin/env python3
"""The npm package of the page API held to the real program on a real display.

    page_api_e2e.py --program PATH --standin UNUSED --cups-standin scripts/cups-standin.sh
                    --tls DIR --package page-api/ --scenario conformance|release-app-url|developer

Run under scripts/with-display, with a private CUPS server of capture queues.

conformance: a test build; the hosted application's page (HTTPS 8443, pos.quorvane.test) runs the
package's call script (test/conformance/calls.mjs) against window.quorvane and posts the outcomes;
the same script against the package's stand-in must give the same list, answer for answer and
error text for error text.
release-app-url: a build that is not a developer build, started with --app-url pointing at a local
http server, ignores it with one log line and opens the shop; its inspector stays off.
developer: the developer build (linux-dev preset) with --app-url http://localhost:PORT/ opens a
sample page that esbuild bundled from an import of the package; the page prints through the
package's wrapper to a capture queue (the job's bytes arrive unchanged), opens the inspector (its front end's
web process joins the page's) and the window's title says DEVELOPER BUILD.

Exits non-zero listing every failed check.
"""
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.parse
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import QuietHandler, check, failures, private_home, program_arguments, serve_https, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class Site:
    """Serves `files` (path -> (bytes, type)) and keeps what the page posts to /result."""

    def __init__(self):
        self.files = {}
        self.results = []
        self.lock = threading.Condition()
        site = self

        class Handler(QuietHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path = urllib.parse.urlparse(self.path).path
                body, kind = site.files.get(path, (b"not here", "text/plain"))
                self.reply(200 if path in site.files else 404, body, kind)

            def do_POST(self):
                data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with site.lock:
                    site.results.append(json.loads(data))
                    site.lock.notify_all()
                self.reply(204, b"", "text/plain")

        self.handler = Handler

    def result(self, timeout):
        with self.lock:
            self.lock.wait_for(lambda: self.results, timeout)
            return self.results[0] if self.results else None


def start_cups(cups_standin, env):
    folder = tempfile.mkdtemp(prefix="qp-cups-", dir="/tmp")
    started = subprocess.run([cups_standin, "start", folder], capture_output=True, text=True)
    found = re.search(r"export CUPS_SERVER=(\S+)", started.stdout)
    if started.returncode != 0 or not found:
        check(False, f"the private CUPS server starts ({started.stderr.strip()})")
        return None
    env["CUPS_SERVER"] = found.group(1)
    return folder


def queues(env):
    return sorted(subprocess.run(["lpstat", "-e"], env=env, capture_output=True, text=True).stdout.split())


def run_program(program, env, *extra):
    return subprocess.Popen([program, *extra], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def stop(process):
    if process and process.poll() is None:
        process.kill()
        process.wait()


def conformance(args, env, site):
    calls = os.path.join(args.package, "test", "conformance", "calls.mjs")
    with open(calls, "rb") as f:
        site.files["/calls.mjs"] = (f.read(), "text/javascript")
    site.files["/login"] = (b"""<!doctype html><title>calls</title><script type="module">
import { runCalls } from '/calls.mjs';
const outcomes = await runCalls(window.quorvane);
await fetch('/result', { method: 'POST', body: JSON.stringify(outcomes) });
</script>""", "text/html")
    server = serve_https(site.handler, args.tls)
    program = None
    try:
        program = run_program(args.program, env)
        real = site.result(60)
        check(real is not None, "the page ran the call script in the program")
        if real is None:
            return
        against = subprocess.run(["node", os.path.join(args.package, "test", "conformance", "against_standin.mjs"),
                                  *queues(env)], capture_output=True, text=True)
        check(against.returncode == 0, f"the call script runs against the stand-in ({against.stderr.strip()[-400:]})")
        if against.returncode != 0:
            return
        standin = json.loads(against.stdout)
        check([o["name"] for o in real] == [o["name"] for o in standin], "both ran the same calls")
        for mine, theirs in zip(real, standin):
            check(mine == theirs, f"{mine['name']}: the stand-in answers as the program does "
                                  f"(program {json.dumps(mine)}, stand-in {json.dumps(theirs)})")
        check(len(real) > 50, f"the script holds enough calls to mean something ({len(real)})")
    finally:
        stop(program)
        server.shutdown()
        server.server_close()


def plain_http(site):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), site.handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def log_text(env):
    path = os.path.join(env["XDG_DATA_HOME"], args_identifier(env), "quorvane.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def args_identifier(env):
    return env["QUORVANE_TEST_IDENTIFIER"]


def release_app_url(args, env, site):
    env["QUORVANE_TEST_IDENTIFIER"] = "com.quorvane.pos"
    site.files["/login"] = (b"""<!doctype html><title>shop</title><script>
window.quorvane.invoke('plugin:webview|internal_toggle_devtools').then(() => 'opened', (e) => e).then((inspector) =>
  fetch('/result', { method: 'POST', body: JSON.stringify({ href: location.href, inspector }) }));
</script>""", "text/html")
    shop = serve_https(site.handler, args.tls)
    developer_site = Site()
    developer_site.files["/"] = (b"<!doctype html><script>fetch('/result', {method: 'POST', body: '{}'})</script>", "text/html")
    local = plain_http(developer_site)
    program = None
    try:
        address = f"http://localhost:{local.server_address[1]}/"
        program = run_program(args.program, env, "--app-url", address)
        got = site.result(45)
        check(got is not None and got.get("href") == "https://pos.quorvane.test:8443/login",
              f"the program opens the shop, not {address} (got {got})")
        check(got is not None and got.get("inspector") == "The inspector is off in this build.",
              f"the inspector stays off (got {got})")
        check(not developer_site.results, "the developer's server was never asked for the page")
        lines = [l for l in log_text(env).splitlines() if "--app-url" in l]
        check(len(lines) == 1 and "ignored" in lines[0], f"one log line says --app-url is ignored ({lines})")
    finally:
        stop(program)
        shop.shutdown()
        shop.server_close()
        local.shutdown()


SAMPLE = """
import { printers, app, invoke } from '@quorvane/page-api';

const bytes = new Uint8Array(256);
for (let i = 0; i < 256; ++i) bytes[i] = i;
const report = {};
try {
  report.name = await app.name();
  report.printers = await printers.list();
  report.job = await printers.print({ printer: 'quorvane-receipt', kind: 'raw', data: bytes });
  report.inspector = await invoke('plugin:webview|internal_toggle_devtools').then(() => 'opened', (e) => e);
} catch (error) {
  report.error = String(error);
}
await fetch('/result', { method: 'POST', body: JSON.stringify(report) });
"""


def bundle_sample(package, folder):
    """The sample page's script, bundled by esbuild from an import of the package as an
    application would install it (the packed tarball, under node_modules)."""
    app = os.path.join(folder, "sample")
    os.makedirs(os.path.join(app, "node_modules", "@quorvane"))
    packed = subprocess.run(["npm", "pack", "--silent", "--pack-destination", folder], cwd=package,
                            capture_output=True, text=True)
    check(packed.returncode == 0, f"npm pack makes the package ({packed.stderr.strip()[-300:]})")
    tarball = os.path.join(folder, packed.stdout.strip().splitlines()[-1])
    target = os.path.join(app, "node_modules", "@quorvane", "page-api")
    os.makedirs(target)
    subprocess.run(["tar", "-xzf", tarball, "-C", target, "--strip-components=1"], check=True)
    with open(os.path.join(app, "main.js"), "w") as f:
        f.write(SAMPLE)
    out = os.path.join(app, "bundle.js")
    esbuild = os.path.join(package, "node_modules", ".bin", "esbuild")
    built = subprocess.run([esbuild, "main.js", "--bundle", "--format=esm", "--target=es2022", f"--outfile={out}"],
                           cwd=app, capture_output=True, text=True)
    check(built.returncode == 0, f"esbuild bundles the sample page ({built.stderr.strip()[-300:]})")
    with open(out, "rb") as f:
        bundle = f.read()
    check(b"window.quorvane is absent" in bundle, "the bundle carries the package's wrapper")
    return bundle


def window_names(env):
    found = subprocess.run(["xdotool", "search", "--name", "."], env=env, capture_output=True, text=True)
    names = []
    for wid in found.stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", wid], env=env, capture_output=True, text=True).stdout.strip()
        if name:
            names.append(name)
    return names


def developer(args, env, site, cups_folder):
    env["QUORVANE_TEST_IDENTIFIER"] = "com.quorvane.pos.dev"
    work = tempfile.mkdtemp(prefix="qp-sample-")
    program = None
    local = None
    try:
        bundle = bundle_sample(args.package, work)
        site.files["/"] = (b'<!doctype html><title>sample</title><script type="module" src="/bundle.js"></script>', "text/html")
        site.files["/bundle.js"] = (bundle, "text/javascript")
        local = plain_http(site)
        address = f"http://localhost:{local.server_address[1]}/"
        program = run_program(args.program, env, "--app-url", address)
        got = site.result(60)
        check(got is not None and "error" not in got, f"the sample page ran ({got})")
        if not got:
            return
        check(got.get("name") == "quorvane" and "quorvane-receipt" in got.get("printers", []),
              f"the page reaches the program through the package ({got})")
        check(isinstance((got.get("job") or {}).get("job"), int), f"the job was spooled ({got.get('job')})")
        jobs = os.path.join(cups_folder, "jobs", "quorvane-receipt")
        printed = wait_for(lambda: [f for f in os.listdir(jobs) if f.endswith(".bin")] if os.path.isdir(jobs) else [], 20)
        data = b""
        if printed:
            with open(os.path.join(jobs, sorted(printed)[-1]), "rb") as f:
                data = f.read()
        check(data == bytes(range(256)), f"the capture queue got all 256 byte values unchanged ({len(data)} bytes)")
        check(got.get("inspector") == "opened", f"the page opened the inspector ({got.get('inspector')})")
        # WebKit docks the inspector in the window; its front end is a page of its own, in a web
        # process of its own, whose window joins the page's.
        processes = lambda: [n for n in window_names(env) if n == "WebKitWebProcess"]
        check(len(wait_for(lambda: len(processes()) >= 2 and processes(), 20) or processes()) >= 2,
              f"the inspector's own web process runs ({window_names(env)})")
        names = window_names(env)
        check(any(n == "quorvane DEVELOPER BUILD" for n in names), f"the title says DEVELOPER BUILD ({names})")
        log = log_text(env)
        check("developer build: the application is " + address in log, "the log names the developer's address")
        check(os.path.isdir(os.path.join(env["XDG_DATA_HOME"], "com.quorvane.pos.dev"))
              and not os.path.exists(os.path.join(env["XDG_DATA_HOME"], "com.quorvane.pos")),
              "the developer build keeps its own data folder")
    finally:
        stop(program)
        if local:
            local.shutdown()
        shutil.rmtree(work, ignore_errors=True)


def main():
    args = program_arguments("cups-standin", "tls", "package", "scenario")
    home, env = private_home("quorvane-page-api-")
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    cups = start_cups(args.cups_standin, env)
    if not cups:
        sys.exit(1)
    try:
        site = Site()
        if args.scenario == "conformance":
            conformance(args, env, site)
        elif args.scenario == "release-app-url":
            release_app_url(args, env, site)
        else:
            developer(args, env, site, cups)
    finally:
        subprocess.run([args.cups_standin, "stop", cups], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
