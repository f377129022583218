#!/usr/bin/env python3
"""Health reports of the real program, on a real display, to a stand-in OpenTelemetry collector over
HTTPS (the build's test certificate; the program verifies it).

    health_e2e.py --program PATH --standin demo/standin.py --fixtures DIR --policy-file PATH
                  --collector tests/integration/health/collector.py --work DIR [--case NAME]...

Run under scripts/with-display. Without both policies nothing is sent; an endpoint on a foreign host
is ignored and logged; a crash report in the data folder at start-up reaches the collector at once,
though the first report waits a minute; later reports carry the pages the window showed. Every body
is checked against the protocol's JSON encoding by the collector. Exits non-zero listing every
failed check.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
from support import check, failures, port_open, private_home, program_arguments, run, wait_for  # noqa: E402

APP_PORT = 8443
SHORT_TIMING = "1000:1500:500"  # first report after 1 s, then every 1.5 s, retries from 0.5 s


def main_windows():
    return run("xdotool", "search", "--onlyvisible", "--name", "^quorvane$").split()


class Collector:
    def __init__(self, script, work, tls):
        self.work = work
        os.makedirs(work)
        self.out = open(os.path.join(work, "collector.out"), "w")
        self.process = subprocess.Popen([sys.executable, script, work, tls], stdout=self.out, stderr=subprocess.STDOUT)
        ports = os.path.join(work, "ports.json")
        wait_for(lambda: os.path.exists(ports), 10)
        with open(ports) as f:
            self.port = json.load(f)["port"]

    def received(self, name):
        try:
            with open(os.path.join(self.work, "received.jsonl"), encoding="utf-8") as f:
                entries = [json.loads(line) for line in f.read().splitlines()]
        except OSError:
            return []
        return [e for e in entries if e["path"].startswith("/" + name + "/")]

    def everything(self):
        try:
            with open(os.path.join(self.work, "received.jsonl"), encoding="utf-8") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.out.close()


def attribute(owner, key):
    for a in owner.get("attributes", []):
        if a["key"] == key:
            return next(iter(a["value"].values()))
    return None


def log_records(entries):
    return [r for e in entries if e["signal"] == "logs"
            for r in e["body"]["resourceLogs"][0]["scopeLogs"][0]["logRecords"]]


def metrics_of(entry):
    return {m["name"]: m for m in entry["body"]["resourceMetrics"][0]["scopeMetrics"][0]["metrics"]}


def log_lines(env, area):
    path = os.path.join(env["XDG_DATA_HOME"], "com.quorvane.pos", "quorvane.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line for line in f.read().splitlines() if " %s: " % area in line]
    except OSError:
        return []


class Run:
    """One start of the program with `policies` in the policy file and a fresh data folder."""

    def __init__(self, ctx, name, policies, timing=None, before=None):
        self.ctx, self.name = ctx, name
        extra = {"QUORVANE_STANDIN_HEALTH_TIMING": timing} if timing else {}
        self.home, self.env = private_home("quorvane-health-", **extra)
        self.data = os.path.join(self.env["XDG_DATA_HOME"], "com.quorvane.pos")
        os.makedirs(self.data)
        if before:
            before(self.data)
        with open(ctx.policy_file, "w") as f:
            json.dump(policies, f)
        self.output = open(os.path.join(ctx.work, name + ".program.log"), "w")
        self.started = time.monotonic()
        self.process = subprocess.Popen([ctx.program], env=self.env, stdout=self.output, stderr=subprocess.STDOUT)
        check(bool(wait_for(main_windows, 25)), f"{name}: the main window opens")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()
        os.remove(self.ctx.policy_file)
        shutil.rmtree(self.home, ignore_errors=True)


def endpoint(ctx, name, host="shop.quorvane.test"):
    return "https://%s:%d/%s" % (host, ctx.collector.port, name)


def nothing_sent(ctx, name, policies, logged=None):
    run_ = Run(ctx, name, policies, timing=SHORT_TIMING)
    try:
        time.sleep(5)  # several report intervals
        check(ctx.collector.everything() == ctx.before, f"{name}: the collector received nothing")
        check(not os.path.exists(os.path.join(run_.data, "health")), f"{name}: no health reports are kept")
        if logged:
            lines = log_lines(run_.env, "policy")
            check(any(logged in line for line in lines), f"{name}: the policy log says {logged!r} (got {lines})")
        check(run_.process.poll() is None, f"{name}: the program keeps running")
    finally:
        run_.close()


def case_without_both_policies(ctx, name):
    for sub, policies in (("none", {}),
                          ("reports-only", {"HealthReports": 1}),
                          ("endpoint-only", {"HealthEndpoint": endpoint(ctx, name)}),
                          ("reports-off", {"HealthEndpoint": endpoint(ctx, name), "HealthReports": 0})):
        ctx.before = ctx.collector.everything()
        nothing_sent(ctx, f"{name}-{sub}", dict(policies, UpdatesEnabled=0))


def case_foreign_endpoint(ctx, name):
    # evil.test resolves to this machine and the test certificate names it: only the policy check stops it.
    ctx.before = ctx.collector.everything()
    nothing_sent(ctx, name, {"HealthEndpoint": endpoint(ctx, name, "evil.test"), "HealthReports": 1,
                             "UpdatesEnabled": 0},
                 logged="policy HealthEndpoint ignored")


def plant_crash(data):
    os.makedirs(os.path.join(data, "crashes"))
    with open(os.path.join(data, "crashes", "20270103T050000Z-1.json"), "w") as f:
        json.dump({"at": "2027-01-03T05:00:00Z", "kind": "null_write", "version": "0.1.1", "os": "linux",
                   "signal": 11, "address": "0x0", "stack": ["0x55d0c0de1234"]}, f)


def case_crash_at_start(ctx, name):
    # The real timing: the first report would wait 60 s.
    run_ = Run(ctx, name, {"HealthEndpoint": endpoint(ctx, name), "HealthReports": 1, "UpdatesEnabled": 0},
               before=plant_crash)
    try:
        arrived = wait_for(lambda: [r for r in log_records(ctx.collector.received(name))
                                    if attribute(r, "event.name") == "quorvane.crash"], 60)
        took = time.monotonic() - run_.started
        check(bool(arrived), f"{name}: the crash report reached the collector within a minute")
        if not arrived:
            return
        check(took < 30, f"{name}: it went at once, not after the first report's minute ({took:.1f} s)")
        crash = arrived[0]
        check(attribute(crash, "crash.kind") == "null_write" and crash["timeUnixNano"] == "1798952400000000000",
              f"{name}: the record carries the report's kind and time ({crash})")
        check("0x55d0c0de1234" not in json.dumps(crash), f"{name}: the stack stays on the till")
        entries = ctx.collector.received(name)
        check(all(e["problems"] == [] for e in entries),
              f"{name}: every body follows the protocol's JSON encoding ({[e['problems'] for e in entries]})")
        resource = entries[0]["body"]["resourceLogs"][0]["resource"] if entries[0]["signal"] == "logs" else \
            entries[0]["body"]["resourceMetrics"][0]["resource"]
        with open(os.path.join(run_.data, "install-id")) as f:
            install_id = f.read().strip()
        instance = attribute(resource, "service.instance.id") or ""
        check(re.fullmatch(r"[0-9a-f-]{36}", instance) is not None and install_id not in json.dumps(entries),
              f"{name}: the instance id ({instance}) is there and the install id is not")
        check((attribute(resource, "service.name"), attribute(resource, "service.version"),
               attribute(resource, "os.type"), attribute(resource, "host.arch")) == ("quorvane", "0.1.1", "linux",
                                                                                      "amd64"),
              f"{name}: the resource names the program ({resource})")
        check(any(e["signal"] == "metrics" for e in entries), f"{name}: a metrics report went with it")
    finally:
        run_.close()


def case_pages_in_later_reports(ctx, name):
    run_ = Run(ctx, name, {"HealthEndpoint": endpoint(ctx, name), "HealthReports": 1, "UpdatesEnabled": 0},
               timing=SHORT_TIMING)
    try:
        def committed():
            for e in ctx.collector.received(name):
                if e["signal"] == "metrics":
                    m = metrics_of(e).get("quorvane.pages.committed")
                    if m and int(m["sum"]["dataPoints"][0]["asInt"]) >= 1:
                        return e
            return None
        entry = wait_for(committed, 20)
        check(entry is not None, f"{name}: a report counts the login page the window showed")
        if entry:
            metrics = metrics_of(entry)
            state = metrics.get("quorvane.update.state", {}).get("gauge", {}).get("dataPoints", [])
            check(len(state) == 1 and attribute(state[0], "state") == "idle",
                  f"{name}: the update state is reported ({state})")
            check("quorvane.journal.pending" in metrics, f"{name}: the journal's pending records are reported")
            check(entry["problems"] == [], f"{name}: the body follows the protocol's JSON encoding")
        count = len([e for e in ctx.collector.received(name) if e["signal"] == "metrics"])
        # The page's process killed: a later report counts its end by reason, and the page back.
        pids = run("pgrep", "-P", str(run_.process.pid), "WebKitWebProces").split()
        for pid in pids:
            os.kill(int(pid), 9)
        check(bool(pids), f"{name}: the page's web process is killed")

        def counted_end():
            for e in ctx.collector.received(name):
                if e["signal"] == "metrics":
                    m = metrics_of(e)
                    ends = m.get("quorvane.web_process.ends", {}).get("sum", {}).get("dataPoints", [])
                    pages = int(m.get("quorvane.pages.committed", {}).get("sum", {})
                                .get("dataPoints", [{"asInt": "0"}])[0]["asInt"])
                    if any(attribute(p, "reason") == "crashed" for p in ends) and pages >= 2:
                        return True
            return False
        check(wait_for(counted_end, 20), f"{name}: a later report counts the crashed web process and the page again")
        more = len([e for e in ctx.collector.received(name) if e["signal"] == "metrics"])
        check(more >= count + 1, f"{name}: reports keep coming on the schedule ({count} then {more})")
    finally:
        run_.close()


CASES = {
    "without-both-policies": case_without_both_policies,
    "foreign-endpoint": case_foreign_endpoint,
    "crash-at-start": case_crash_at_start,
    "pages-in-later-reports": case_pages_in_later_reports,
}


class Context:
    pass


def main():
    args = program_arguments("fixtures", "work", "policy-file", "collector", extend=lambda ap: ap.add_argument(
        "--case", action="append", choices=sorted(CASES), help="run only these cases"))
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    if port_open(APP_PORT):
        check(False, f"port {APP_PORT} is free before the test")
        return
    tls = os.path.join(args.fixtures, "tls")
    ctx = Context()
    ctx.program, ctx.work, ctx.policy_file = args.program, args.work, args.policy_file
    os.makedirs(os.path.dirname(ctx.policy_file), exist_ok=True)
    ctx.collector = Collector(args.collector, os.path.join(args.work, "collector"), tls)
    standin_log = open(os.path.join(args.work, "standin.log"), "w")
    standin = subprocess.Popen([sys.executable, args.standin, "--cert", tls, "--port", str(APP_PORT)],
                               stderr=standin_log)
    try:
        if not check(wait_for(lambda: port_open(APP_PORT), 10), f"the hosted-app stand-in listens on {APP_PORT}"):
            return
        for name in args.case or CASES:
            started = time.monotonic()
            CASES[name](ctx, name)
            print(f"     {name} took {time.monotonic() - started:.1f} s", flush=True)
    finally:
        standin.terminate()
        standin.wait()
        standin_log.close()
        ctx.collector.stop()


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
