#!/usr/bin/env python3
"""The shop's network devices through the real program, with a stand-in payment terminal.

    net_e2e.py --program PATH --tls DIR --policy-file PATH --terminal PATH

Run under scripts/with-display, in a network namespace of its own. The build's stand-in policy
file lists the terminal's ports, a stand-in hosts file gives the names, and the hosted
application's page runs the steps this driver hands it (each a piece of script, its outcome
reported back): framed exchanges with the terminal in each of its moods, every byte value both
ways, a flood the page does not read, the refusals, and the engine's permission requests.
Exits non-zero listing every failed check.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import StepSite, check, failures, port_open, private_home, rss_kib, wait_for  # noqa: E402

TERMINAL = 20007          # framed requests; +1 echoes; +2 floods
FOREIGN = "https://evil.test:8443"
EARLIER = "belonged to a document that was replaced or reloaded"

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>till</title></head><body><script>
const S = {};
const AsyncFunction = (async () => {}).constructor;
const post = (path, value) => fetch(path, { method: 'POST', body: JSON.stringify(value) });
(async () => {
  for (;;) {
    let step = {};
    try { step = await (await fetch('/next', { cache: 'no-store' })).json(); } catch (e) {}
    if (!step.code) { await new Promise((r) => setTimeout(r, 50)); continue; }
    let outcome;
    try { outcome = { ok: await new AsyncFunction(step.code)() }; }
    catch (e) { outcome = { error: String(e && e.message !== undefined ? e.message : e), name: e && e.name }; }
    await post('/report?name=' + encodeURIComponent(step.name), outcome === undefined ? null : outcome);
  }
})();
</script></body></html>"""



# Page-side helpers every document gets on first use.
HELPERS = r"""
if (!S.ready) {
  S.ready = true;
  const { TCPSocket } = window.quorvane.net;
  const f = window.quorvane.framing;
  const text = (bytes) => new TextDecoder().decode(bytes);
  // One framed request and its answer; 'no answer' after `wait` ms.
  S.exchange = async (host, port, payload, wait = 4000) => {
    const socket = new TCPSocket(host, port);
    const { readable, writable } = await socket.opened;
    const reader = readable.pipeThrough(f.stxEtx({ lrc: true })).getReader();
    const writer = writable.getWriter();
    await writer.write(f.encodeStxEtx(new TextEncoder().encode(payload), { lrc: true }));
    const started = Date.now();
    let answer;
    try {
      answer = await Promise.race([reader.read().then((r) => (r.done ? 'ended' : text(r.value))),
                                   new Promise((r) => setTimeout(() => r('no answer'), wait))]);
    } catch (e) {
      answer = 'failed: ' + e.message;
    }
    const ms = Date.now() - started;
    writer.releaseLock();
    reader.releaseLock();
    await socket.close();
    return { answer, ms };
  };
}
"""


def main():
    ap = argparse.ArgumentParser()
    for name in ("program", "tls", "policy-file", "terminal"):
        ap.add_argument("--" + name, required=True)
    args = ap.parse_args()
    if port_open(8443):
        check(False, "nothing else listens on the app port 8443")
        return
    terminal = subprocess.Popen([sys.executable, args.terminal, "--port", str(TERMINAL)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    check(terminal.stdout.readline().strip() == "ready", "the stand-in terminal is ready")
    os.makedirs(os.path.dirname(args.policy_file), exist_ok=True)
    with open(args.policy_file, "w") as f:
        json.dump({"NetworkDevices": ["terminal.shop.test:%d" % TERMINAL, "127.0.0.1/32:%d-%d" % (TERMINAL, TERMINAL + 2),
                                      "public.shop.test:%d" % TERMINAL, "8.8.8.0/24:%d" % TERMINAL, "not an entry"]}, f)
    folder = tempfile.mkdtemp(prefix="quorvane-net-")
    hosts = os.path.join(folder, "hosts")
    with open(hosts, "w") as f:
        f.write("terminal.shop.test 127.0.0.1\npublic.shop.test 93.184.216.34\n")

    home, env = private_home("quorvane-net-home-", QUORVANE_STANDIN_HOSTS=hosts)
    site = StepSite(args.tls, PAGE)
    program_log = os.path.join(home, "program.log")
    with open(program_log, "w") as err:
        program = subprocess.Popen([args.program], env=env, stderr=err)

    def mood(word):
        terminal.stdin.write(word + "\n")
        terminal.stdin.flush()
        terminal.stdout.readline()

    try:
        check("ok" in site.run("return 1;", 40), "the hosted application's page runs the driver's steps")
        exchanges(site, mood)
        bytes_both_ways(site)
        back_pressure(site, mood, program.pid)
        refusals(site, hosts)
        permissions(site)
        foreign_page(site)
        log = open(program_log, errors="replace").read()
        for line in ("connected tcp terminal.shop.test:%d (127.0.0.1)" % TERMINAL,
                     "closed terminal.shop.test:%d (closed by the page)" % TERMINAL,
                     "closed 127.0.0.1:%d (reset by the peer)" % TERMINAL,
                     "refused tcp 8.8.8.8:%d: 8.8.8.8 is not a private, loopback or link-local address" % TERMINAL,
                     "refused tcp public.shop.test:%d: 93.184.216.34 is not a private" % TERMINAL,
                     "refused tcp terminal.shop.test:%d: the name now resolves to 127.0.0.2" % TERMINAL,
                     "refused tcp 127.0.0.1:%d: the port %d is not listed for it" % (TERMINAL + 3, TERMINAL + 3),
                     "the page has 16 sockets open",
                     "policy NetworkDevices: entry ignored: the entry \"not an entry\"",
                     "permission geolocation for https://",
                     "permission notifications for https://"):
            check(line in log, "the log has: " + line)
        check("APPROVED" not in log and "SALE" not in log, "the log never holds the data")
        check(program.poll() is None, "the program ran throughout")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        terminal.kill()
        site.stop()
        if os.path.exists(args.policy_file):
            os.unlink(args.policy_file)
        if failures:
            print("--- program log ---\n" + open(program_log, errors="replace").read()[-20000:], flush=True)


def exchanges(site, mood):
    cases = [("approve", "terminal.shop.test", "SALE|12.50", "APPROVED|SALE|12.50"),
             ("decline", "127.0.0.1", "SALE|99.99", "DECLINED|SALE|99.99"),
             ("slow", "terminal.shop.test", "SALE|1.00", "APPROVED|SALE|1.00"),
             ("silent", "terminal.shop.test", "SALE|2.00", "no answer"),
             ("reset", "127.0.0.1", "SALE|3.00", "failed: The connection ended: reset by the peer.")]
    for word, host, payload, expected in cases:
        mood(word)
        got = site.run(HELPERS + "return await S.exchange('%s', %d, '%s', %d);"
                       % (host, TERMINAL, payload, 3000 if word == "silent" else 6000))
        answer = got.get("ok", {}).get("answer")
        check(answer == expected, "a %s terminal: the page gets %r (got %s)" % (word, expected, got))
        if word == "slow":
            check(got.get("ok", {}).get("ms", 0) >= 1400, "the slow answer comes after its delay (got %s)" % got)
    mood("approve")


def bytes_both_ways(site):
    got = site.run("""
      const socket = new window.quorvane.net.TCPSocket('127.0.0.1', %d);
      const { readable, writable, remoteAddress, remotePort, localAddress } = await socket.opened;
      const writer = writable.getWriter();
      const all = Uint8Array.from({ length: 512 }, (_, i) => (i < 256 ? i : 511 - i));
      await writer.write(all);
      const reader = readable.getReader();
      const back = [];
      while (back.length < all.length) {
        const { value, done } = await reader.read();
        if (done) break;
        back.push(...value);
      }
      await socket.close();
      return { same: back.length === all.length && back.every((b, i) => b === all[i]), n: back.length,
               remoteAddress, remotePort, localAddress };""" % (TERMINAL + 1))
    check(got.get("ok") == {"same": True, "n": 512, "remoteAddress": "127.0.0.1", "remotePort": TERMINAL + 1,
                            "localAddress": "127.0.0.1"},
          "all 256 byte values cross both ways unchanged, and opened names both ends (got %s)" % got)


def back_pressure(site, mood, pid):
    total = 10 * 1024 * 1024
    mood("flood %d" % total)
    before = rss_kib(pid)
    got = site.run("""
      S.flood = new window.quorvane.net.TCPSocket('127.0.0.1', %d);
      S.floodStreams = await S.flood.opened;
      return true;""" % (TERMINAL + 2))
    check(got.get("ok") is True, "the page opens the flooding device and does not read (got %s)" % got)
    time.sleep(1.5)
    early = rss_kib(pid)
    time.sleep(3)
    late = rss_kib(pid)
    print("back-pressure: RSS %d -> %d -> %d KiB while the page did not read" % (before, early, late), flush=True)
    check(late - before < 8 * 1024, "the program's memory stays flat while 10 MiB wait (RSS %d -> %d KiB)" % (before, late))
    got = site.run("""
      const reader = S.floodStreams.readable.getReader();
      let n = 0;
      while (n < %d) {
        const { value, done } = await reader.read();
        if (done) break;
        n += value.length;
      }
      reader.releaseLock();
      await S.flood.close();
      return n;""" % total, timeout=120)
    check(got.get("ok") == total, "once the page reads, all 10 MiB arrive (got %s)" % got)
    after = rss_kib(pid)
    check(after - before < 32 * 1024, "the program's memory after 10 MiB stays bounded (RSS %d -> %d KiB)" % (before, after))


def refusals(site, hosts):
    def connect(host, port):
        return site.run("""return await window.quorvane.invoke('net_connect', { host: '%s', port: %d })
                             .then((v) => { window.quorvane.invoke('net_close', { handle: v.handle }); return 'connected'; });"""
                        % (host, port))

    def refused(host, port):
        shown = "[%s]" % host if ":" in host else host
        return {"error": "The address %s:%d is not a device this till may reach." % (shown, port)}

    for what, host, port in [("a destination outside the list", "127.0.0.2", TERMINAL),
                             ("a public address, even one the list names", "8.8.8.8", TERMINAL),
                             ("a name that resolves to a public address", "public.shop.test", TERMINAL),
                             ("a port outside the listed range", "127.0.0.1", TERMINAL + 3),
                             ("a name no entry gives", "other.shop.test", TERMINAL)]:
        got = connect(host, port)
        got.pop("name", None)
        check(got == refused(host, port), "%s is refused with its text (got %s)" % (what, got))

    # The name answers another address on the next lookup: not followed there.
    with open(hosts, "w") as f:
        f.write("terminal.shop.test 127.0.0.2\npublic.shop.test 93.184.216.34\n")
    got = connect("terminal.shop.test", TERMINAL)
    got.pop("name", None)
    check(got == refused("terminal.shop.test", TERMINAL), "a name rebound to another address is refused (got %s)" % got)
    with open(hosts, "w") as f:
        f.write("terminal.shop.test 127.0.0.1\n")

    got = site.run("""
      const opened = [];
      for (let i = 0; i < 16; ++i) opened.push((await window.quorvane.invoke('net_connect', { host: '127.0.0.1', port: %d })).handle);
      const seventeenth = await window.quorvane.invoke('net_connect', { host: '127.0.0.1', port: %d }).then(() => 'connected', String);
      for (const handle of opened) await window.quorvane.invoke('net_close', { handle });
      const again = await window.quorvane.invoke('net_connect', { host: '127.0.0.1', port: %d });
      sessionStorage.setItem('handle', String(again.handle));
      setTimeout(() => location.reload(), 100);
      return seventeenth;""" % (TERMINAL + 1, TERMINAL + 1, TERMINAL + 1))
    check(got.get("ok") == "A page may have at most 16 network sockets open; close one first.",
          "the 17th socket of a document is refused with its text (got %s)" % got)
    time.sleep(1.5)
    got = site.run("""
      const handle = Number(sessionStorage.getItem('handle'));
      return await window.quorvane.invoke('net_send', { handle, data: 'AA==' });""")
    check(EARLIER in got.get("error", ""), "a handle of an earlier document is refused (got %s)" % got)


def permissions(site):
    got = site.run("""
      const started = Date.now();
      const geolocation = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
        () => resolve('granted'), (e) => resolve('refused ' + e.code), { timeout: 8000 }));
      // The engine asks for notifications only on a person's click; the driver clicks.
      S.notifications = new Promise((resolve) => document.addEventListener('click', () => {
        Notification.requestPermission().then(resolve, (e) => resolve('failed ' + e));
      }, { once: true }));
      return { geolocation, ms: Date.now() - started };""")
    ok = got.get("ok", {})
    check(ok.get("geolocation") == "refused 1" and ok.get("ms", 99999) < 5000,
          "geolocation is refused at once, without a dialog (got %s)" % got)
    window = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "quorvane|till"],
                                             capture_output=True, text=True).stdout.split(), 10)
    if window:
        subprocess.run(["xdotool", "windowactivate", "--sync", window[0]], capture_output=True)
        subprocess.run(["xdotool", "mousemove", "--window", window[0], "200", "200", "click", "1"], capture_output=True)
    got = site.run("""
      const started = Date.now();
      const answer = await Promise.race([S.notifications, new Promise((r) => setTimeout(() => r('no answer'), 8000))]);
      return { answer, ms: Date.now() - started };""")
    check(got.get("ok", {}).get("answer") == "denied" and got.get("ok", {}).get("ms", 99999) < 5000,
          "a click's notification request is refused at once, without a dialog (got %s)" % got)


def foreign_page(site):
    site.run("setTimeout(() => { location.href = '%s/till'; }, 50); return true;" % FOREIGN)
    time.sleep(1.5)
    got = site.run("""
      return { href: location.href,
               answer: await window.quorvane.invoke('net_connect', { host: '127.0.0.1', port: %d }).then((v) => v, String),
               shaped: await new window.quorvane.net.TCPSocket('127.0.0.1', %d).opened.then(() => 'opened', (e) => e.name + ': ' + e.message) };"""
                   % (TERMINAL, TERMINAL))
    ok = got.get("ok", {})
    check(ok.get("href", "").startswith(FOREIGN) and ok.get("answer") == "Command net_connect not allowed by ACL"
          and ok.get("shaped") == "NetworkError: Command net_connect not allowed by ACL",
          "a foreign origin gets the ACL refusal (got %s)" % got)


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
