#!/usr/bin/env python3
"""Serial ports through the real program, with pseudo-terminals standing in for the devices.

    serial_e2e.py --program PATH --tls DIR --policy-file PATH --scale PATH --library DIR

Run under scripts/with-display. A device folder of by-id links to ptys stands in for /dev/serial,
the build's stand-in policy file allows two of its ports, and the hosted application's page runs
the steps this driver hands it (each a piece of script, its outcome reported back). The driver
holds the other side of each pty: it reads back the line settings the program set (termios of
the pair), exchanges every byte value both ways, stops reading in the page while it sends 10 MiB,
takes a link away and puts it back, and asks a stand-in scale for readings in both protocols.
A receipt printer library written against Web Serial, installed from the npm registry (--library:
the folder of its lock file, installed there by scripts/setup.sh), runs unchanged in the page and prints to the device, hears its status byte and lets the port go.
Exits non-zero listing every failed check.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import StepSite, check, failures, port_open, private_home, rss_kib, wait_for  # noqa: E402

DEVICE = "usb-Quorvane_Test_Device_0001-if00"
SCALE = "usb-Quorvane_Test_Scale_0002-if00"
OTHER = "usb-Other_Maker_Device_0003-if00"
FOREIGN = "https://evil.test:8443"
EARLIER = "belonged to a document that was replaced or reloaded"
# A library for receipt printers on serial ports, written for the browsers' navigator.serial: it
# asks for a port, opens it with its settings, writes through the port's writable, reads its
# readable until it cancels the reader, and listens for disconnect on navigator.serial.
LIBRARY_VERSION = "2.0.0"
LIBRARY_INTEGRITY = "sha512-txTb+DTdkrl2c3oxtIAYc7vKGb4fJMPGnC8iCYMETeAhcFZP2yeISyCa0DVgw4YXNCmsOv6mI6aYzqUjuBb+wQ=="

# The page: it asks the driver for its next step, runs it as the body of an async function and
# reports what came of it. `S` keeps what steps share within one document.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>till</title></head><body><script>
const S = {};
const AsyncFunction = (async () => {}).constructor;
const post = (path, value) => fetch(path, { method: 'POST', body: JSON.stringify(value) });
(async () => {
  const doc = Math.random().toString(36).slice(2);
  for (;;) {
    let step = {};
    try { step = await (await fetch('/next?doc=' + doc, { cache: 'no-store' })).json(); } catch (e) {}
    if (!step.code) { await new Promise((r) => setTimeout(r, 50)); continue; }
    let outcome;
    try { outcome = { ok: await new AsyncFunction(step.code)() }; }
    catch (e) { outcome = { error: String(e && e.message !== undefined ? e.message : e), name: e && e.name }; }
    await post('/report?name=' + encodeURIComponent(step.name), outcome === undefined ? null : outcome);
  }
})();
</script></body></html>"""



class Pty:
    """A pseudo-terminal pair: the program opens the port side through a link; the driver holds the
    other side. Both sides share one set of line settings, so the driver reads back the program's."""

    def __init__(self, link):
        self.master, self.port = os.openpty()
        tty.setraw(self.port)
        self.path, self.link = os.ttyname(self.port), link
        os.symlink(self.path, link)
        os.set_blocking(self.master, False)

    def settings(self):
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(self.master)
        return {"speed": ospeed, "ispeed": ispeed, "cs8": cflag & termios.CSIZE == termios.CS8,
                "cstopb": bool(cflag & termios.CSTOPB), "parenb": bool(cflag & termios.PARENB),
                "crtscts": bool(cflag & termios.CRTSCTS)}

    def read(self, count, timeout=10):
        out, end = b"", time.monotonic() + timeout
        while len(out) < count and time.monotonic() < end:
            try:
                out += os.read(self.master, count - len(out))
            except BlockingIOError:
                time.sleep(0.01)
        return out

    def write(self, data, timeout=10):
        done, end = 0, time.monotonic() + timeout
        while done < len(data) and time.monotonic() < end:
            try:
                done += os.write(self.master, data[done:done + 4096])
            except BlockingIOError:
                time.sleep(0.005)
        return done

    def unlink(self):
        os.unlink(self.link)

    def relink(self):
        os.symlink(self.path, self.link)


def load_library(folder):
    """The library's browser build as npm installed it from its lock file (scripts/setup.sh), the
    installed version and integrity checked against the pins; None when it is missing."""
    lock = os.path.join(folder, "package-lock.json")
    installed = os.path.join(folder, "node_modules", "@point-of-sale", "webserial-receipt-printer")
    try:
        with open(lock) as f:
            pinned = json.load(f)["packages"]["node_modules/@point-of-sale/webserial-receipt-printer"]
        with open(os.path.join(installed, "package.json")) as f:
            version = json.load(f)["version"]
        with open(os.path.join(installed, "dist", "webserial-receipt-printer.umd.js"), "rb") as f:
            script = f.read()
    except (OSError, KeyError, ValueError) as e:
        check(False, "the Web Serial library is installed from npm (run scripts/setup.sh): %s" % e)
        return None
    if not check(pinned["integrity"] == LIBRARY_INTEGRITY and version == pinned["version"] == LIBRARY_VERSION,
                 "the library is %s at its pinned integrity (lock %s, installed %s)" % (LIBRARY_VERSION, pinned, version)):
        return None
    return script


def fnv(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


# Page-side helpers every document gets on first use.
HELPERS = r"""
if (!S.ready) {
  S.ready = true;
  S.port = async (id) => (await navigator.serial.getPorts()).find((p) => p._record.id === id);
  S.readBytes = async (reader, count) => {
    const out = [];
    while (out.length < count) {
      const { value, done } = await reader.read();
      if (done) break;
      for (const b of value) out.push(b);
    }
    return out;
  };
  S.events = [];
  navigator.serial.addEventListener('connect', (e) => S.events.push('connect ' + e.target._record.id));
  navigator.serial.addEventListener('disconnect', (e) => S.events.push('disconnect ' + e.target._record.id));
}
"""


def main():
    ap = argparse.ArgumentParser()
    for name in ("program", "tls", "policy-file", "scale", "library"):
        ap.add_argument("--" + name, required=True)
    args = ap.parse_args()
    if port_open(8443):
        check(False, "nothing else listens on the app port 8443")
        return
    folder = tempfile.mkdtemp(prefix="quorvane-serial-")
    os.makedirs(os.path.join(folder, "by-id"))
    device = Pty(os.path.join(folder, "by-id", DEVICE))
    other = Pty(os.path.join(folder, "by-id", OTHER))
    scale = subprocess.Popen([sys.executable, args.scale, "--link", os.path.join(folder, "by-id", SCALE)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    check(scale.stdout.readline().strip() == "ready", "the stand-in scale is ready")
    library = load_library(args.library)
    os.makedirs(os.path.dirname(args.policy_file), exist_ok=True)
    with open(args.policy_file, "w") as f:
        json.dump({"SerialPorts": [DEVICE, SCALE]}, f)

    home, env = private_home("quorvane-serial-home-", QUORVANE_STANDIN_SERIAL_FOLDER=folder)
    site = StepSite(args.tls, PAGE, {"/lib/receipt-printer.js": (library or b"", "text/javascript")})
    program_log = os.path.join(home, "program.log")
    with open(program_log, "w") as err:
        program = subprocess.Popen([args.program], env=env, stderr=err)
    try:
        check("ok" in site.run("return 1;", 40), "the hosted application's page runs the driver's steps")
        listing_and_settings(site, device)
        bytes_both_ways(site, device)
        back_pressure(site, device, program.pid)
        refusals(site, device)
        unplugged(site, device)
        if library:
            receipt_printer_library(site, device)
        scale_readings(site, scale)
        foreign_page(site)
        log = open(program_log, errors="replace").read()
        check('opened "%s" at 19200 8N2 hardware flow control' % DEVICE in log, "the open is logged with its settings")
        check("refused: The serial port" in log and "data_bits 7" in log, "the refused setting is logged")
        check(program.poll() is None, "the program ran throughout")
        program.kill()
        program.wait()
        # Without the policy: a person at the till chooses, once per origin.
        os.unlink(args.policy_file)
        with open(program_log, "a") as err:
            program = subprocess.Popen([args.program], env=env, stderr=err)
        chooser(site, other)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        scale.kill()
        site.stop()
        if os.path.exists(args.policy_file):
            os.unlink(args.policy_file)
        if failures:
            print("--- program log ---\n" + open(program_log, errors="replace").read(), flush=True)


def listing_and_settings(site, device):
    got = site.run(HELPERS + """
      const ports = await navigator.serial.getPorts();
      return { ids: ports.map((p) => p._record.id), same: navigator.serial === window.quorvane.serial,
               info: ports.map((p) => p.getInfo()) };""")
    ids = got.get("ok", {}).get("ids")
    check(ids == [DEVICE, SCALE], "the page lists exactly the two ports the policy allows, by their ids (got %s)" % got)
    check(got.get("ok", {}).get("same") is True, "navigator.serial is the page API's serial object")

    got = site.run(HELPERS + """
      S.dev = await S.port('%s');
      await S.dev.open({ baudRate: 19200, dataBits: 8, stopBits: 2, parity: 'none', flowControl: 'hardware',
                         bufferSize: 65536 });
      return { readable: !!S.dev.readable, writable: !!S.dev.writable };""" % DEVICE)
    check(got.get("ok") == {"readable": True, "writable": True}, "the port opens at 19200 8N2 with hardware flow control (got %s)" % got)
    settings = device.settings()
    check(settings == {"speed": termios.B19200, "ispeed": termios.B19200, "cs8": True, "cstopb": True,
                       "parenb": False, "crtscts": True},
          "the device side reads back 19200 baud, 8 data bits, 2 stop bits, no parity, hardware flow (got %s)" % settings)

    got = site.run("return await window.quorvane.invoke('serial_open', { id: '%s', baud_rate: 9600 });" % DEVICE)
    check(got.get("error") == 'The serial port "%s" is already open.' % DEVICE, "a second open is refused (got %s)" % got)


def bytes_both_ways(site, device):
    got = site.run("""
      S.writer = S.dev.writable.getWriter();
      await S.writer.write(Uint8Array.from({ length: 256 }, (_, i) => i));
      return true;""")
    check(got.get("ok") is True, "the page writes all 256 byte values (got %s)" % got)
    received = device.read(256)
    check(received == bytes(range(256)), "the device receives them exactly (got %d bytes)" % len(received))

    pattern = bytes(range(256))[::-1] + bytes(range(256))
    sent = device.write(pattern)
    got = site.run("S.reader = S.dev.readable.getReader(); return await S.readBytes(S.reader, %d);" % len(pattern))
    check(sent == len(pattern) and got.get("ok") == list(pattern),
          "bytes the device sends reach the page in order, every value unchanged (got %s)" % str(got)[:200])


def back_pressure(site, device, pid):
    total = 10 * 1024 * 1024
    data = os.urandom(total)
    accepted = {"n": 0}

    def send():
        done = 0
        end = time.monotonic() + 120
        while done < total and time.monotonic() < end:
            try:
                done += os.write(device.master, data[done:done + 65536])
                accepted["n"] = done
            except BlockingIOError:
                time.sleep(0.002)
        accepted["n"] = done

    before = rss_kib(pid)
    writer = threading.Thread(target=send, daemon=True)
    writer.start()
    time.sleep(1.5)
    early, early_accepted = rss_kib(pid), accepted["n"]
    time.sleep(3)
    late, late_accepted = rss_kib(pid), accepted["n"]
    print("back-pressure: RSS %d -> %d -> %d KiB; device got %d then %d bytes out while the page did not read"
          % (before, early, late, early_accepted, late_accepted), flush=True)
    check(late_accepted < 1024 * 1024 and late_accepted == early_accepted,
          "while the page does not read, the device is not read either (%d bytes taken)" % late_accepted)
    check(late - before < 8 * 1024, "the program's memory stays flat (RSS %d -> %d KiB)" % (before, late))

    got = site.run("""
      let h = 0x811c9dc5, n = 0;
      while (n < %d) {
        const { value, done } = await S.reader.read();
        if (done) break;
        for (const b of value) { h = Math.imul(h ^ b, 0x01000193) >>> 0; }
        n += value.length;
      }
      return { n, h };""" % total, timeout=120)
    writer.join(5)
    check(got.get("ok") == {"n": total, "h": fnv(data)},
          "once the page reads again, all 10 MiB arrive in order (got %s)" % got)
    after = rss_kib(pid)
    # What the allocator keeps of the passed events, not the data: far below the 10 MiB sent.
    check(after - before < 32 * 1024, "the program's memory after 10 MiB stays bounded (RSS %d -> %d KiB)" % (before, after))


def refusals(site, device):
    got = site.run("S.reader.releaseLock(); S.writer.releaseLock(); await S.dev.close(); return true;")
    check(got.get("ok") is True, "the page closes the port (got %s)" % got)
    got = site.run("await S.dev.open({ baudRate: 9600, dataBits: 7, parity: 'even' }); return true;")
    error = got.get("error", "")
    check(error.startswith('The serial port "%s" did not take the settings' % DEVICE) and "data_bits 7" in error
          and 'parity even' in error, "7E1 is refused with a text naming the refused settings (got %s)" % got)
    got = site.run("await S.dev.open({ baudRate: 0 }); return true;")
    check(got.get("error") == "The serial setting baud_rate must be a whole number from 1 to 4000000.",
          "a setting out of range is refused with its text (got %s)" % got)
    got = site.run("return await window.quorvane.invoke('serial_open', { id: '%s', baud_rate: 9600 });" % OTHER)
    check(got.get("error") == 'The serial port "%s" is not allowed on this till.' % OTHER,
          "a port the policy does not allow is refused (got %s)" % got)

    # A handle of this document, used after a reload.
    got = site.run("""
      const opened = await window.quorvane.invoke('serial_open', { id: '%s', baud_rate: 9600 });
      sessionStorage.setItem('handle', String(opened.handle));
      setTimeout(() => location.reload(), 100);
      return opened.handle;""" % DEVICE)
    check("ok" in got, "the page opens the port once more and reloads (got %s)" % got)
    time.sleep(1.5)
    got = site.run("""
      const handle = Number(sessionStorage.getItem('handle'));
      return await window.quorvane.invoke('serial_write', { handle, data: 'AA==' });""")
    check(EARLIER in got.get("error", ""), "the earlier document's handle is refused in the new one (got %s)" % got)
    got = site.run("return await window.quorvane.invoke('serial_open', { id: '%s', baud_rate: 9600 });" % DEVICE)
    check("ok" in got, "the reload closed the port, so the new document can open it (got %s)" % got)
    if "ok" in got:
        site.run("return await window.quorvane.invoke('serial_close', { handle: %d });" % got["ok"]["handle"])


def unplugged(site, device):
    got = site.run(HELPERS + """
      S.dev = await S.port('%s');
      await S.dev.open({ baudRate: 115200 });
      S.reader = S.dev.readable.getReader();
      S.ended = S.reader.read().then((r) => 'done ' + r.done, (e) => e.name);
      return true;""" % DEVICE)
    check(got.get("ok") is True, "the port is open again (got %s)" % got)
    device.unlink()
    got = site.run("""
      const until = Date.now() + 8000;
      while (!S.events.includes('disconnect %s') && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
      return { events: S.events, ended: await S.ended, readable: S.dev.readable };""" % DEVICE)
    check(got.get("ok") == {"events": ["disconnect " + DEVICE], "ended": "NetworkError", "readable": None},
          "the link removed: disconnect, and the open port's reads end as lost (got %s)" % got)
    device.relink()
    got = site.run("""
      const until = Date.now() + 8000;
      while (!S.events.includes('connect %s') && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
      await S.dev.open({ baudRate: 115200 });
      const w = S.dev.writable.getWriter();
      await w.write(new Uint8Array([42, 43]));
      w.releaseLock();
      await S.dev.close();
      return S.events;""" % DEVICE)
    check(got.get("ok") == ["disconnect " + DEVICE, "connect " + DEVICE],
          "the link restored: connect, and the page opens the port again (got %s)" % got)
    check(device.read(2) == b"*+", "the reopened port reaches the device")


def receipt_printer_library(site, device):
    """The library from npm, unchanged, against the device: the library's own calls only."""
    got = site.run(HELPERS + """
      await new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = '/lib/receipt-printer.js';
        script.onload = resolve;
        script.onerror = () => reject(new Error('the library did not load'));
        document.head.appendChild(script);
      });
      const until = async (test) => { for (let i = 0; i < 200 && !test(); i++) await new Promise((r) => setTimeout(r, 25)); };
      S.until = until;
      S.printer = new WebSerialReceiptPrinter({ baudRate: 38400, flowControl: 'hardware' });
      S.said = [];
      S.status = [];
      S.printer.addEventListener('connected', (device) => S.said.push(['connected', device.type, device.vendorId]));
      S.printer.addEventListener('disconnected', () => S.said.push(['disconnected']));
      S.printer.addEventListener('data', (bytes) => { for (const b of bytes) S.status.push(b); });
      await S.printer.connect();
      await until(() => S.said.length);
      await S.printer.listen();
      const receipt = [0x1b, 0x40, ...new TextEncoder().encode('Total 4.20\\n'), 0x1d, 0x56, 0x00];
      await S.printer.print(new Uint8Array(receipt));
      return S.said;""")
    check(got.get("ok") == [["connected", "serial", None]],
          "the library connects through requestPort and open, and says so (got %s)" % got)
    settings = device.settings()
    check(settings["speed"] == termios.B38400 and settings["crtscts"],
          "the device side reads back the library's settings, 38400 with hardware flow (got %s)" % settings)
    receipt = b"\x1b@Total 4.20\n\x1dV\x00"
    got = device.read(len(receipt))
    check(got == receipt, "the receipt the library wrote reaches the device exactly (got %r)" % got)
    # The printer answers a status byte (paper present, online).
    device.write(b"\x12")
    got = site.run("await S.until(() => S.status.length); return S.status;")
    check(got.get("ok") == [0x12], "the library's reader hears the device's status byte (got %s)" % got)
    got = site.run("""
      await S.printer.disconnect();
      await S.until(() => S.said.length > 1);
      const opened = await window.quorvane.invoke('serial_open', { id: '%s', baud_rate: 9600 });
      await window.quorvane.invoke('serial_close', opened);
      return S.said;""" % DEVICE)
    check(got.get("ok") == [["connected", "serial", None], ["disconnected"]],
          "the library's disconnect cancels its reader and closes the port, which opens again (got %s)" % got)
    # Connected again and then unplugged: the library knows its port in navigator.serial's event.
    got = site.run("await S.printer.connect(); await S.until(() => S.said.length > 2); return S.said.length;")
    check(got.get("ok") == 3, "the library connects again (got %s)" % got)
    device.unlink()
    got = site.run("await S.until(() => S.said.length > 3); return S.said.slice(3);", timeout=20)
    device.relink()
    check(got.get("ok") == [["disconnected"]], "the unplugged port's disconnect reaches the library (got %s)" % got)
    site.run("""
      const until = Date.now() + 8000;
      while (!(await navigator.serial.getPorts()).some((p) => p._record.id === '%s' && p.connected)
             && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      return true;""" % DEVICE)


def scale_readings(site, scale):
    got = site.run(HELPERS + """
      S.scale = await S.port('%s');
      await S.scale.open({ baudRate: 9600 });
      return true;""" % SCALE)
    check(got.get("ok") is True, "the scale's port opens at 8N1 (got %s)" % got)
    def reading(weight, unit, stable, zero=False, over=False, under=False):
        return {"weight": weight, "unit": unit, "stable": stable, "zero": zero, "over_capacity": over,
                "under_zero": under}
    cases = [
        ("8217", "toledo-8217", "stable", {"ok": reading(1.25, "kg", True)}),
        ("8217", "toledo-8217", "motion", {"ok": reading(None, "kg", False)}),
        ("8217", "toledo-8217", "zero", {"ok": reading(None, "kg", True, zero=True)}),
        ("8217", "toledo-8217", "over", {"ok": reading(None, "kg", True, over=True)}),
        ("8217", "toledo-8217", "garbage", {"error": "The scale's answer is not a Toledo 8217 frame.", "name": None}),
        ("nci", "nci", "stable", {"ok": reading(1.25, "lb", True)}),
        ("nci", "nci", "motion", {"ok": reading(1.3, "lb", False)}),
        ("nci", "nci", "zero", {"ok": reading(0, "lb", True, zero=True)}),
        ("nci", "nci", "over", {"ok": reading(None, "kg", True, over=True)}),
        ("nci", "nci", "garbage", {"error": "The scale's answer is not an NCI frame.", "name": None}),
    ]
    for protocol, name, case, expected in cases:
        scale.stdin.write("%s %s\n" % (protocol, case))
        scale.stdin.flush()
        scale.stdout.readline()
        got = site.run("return await S.scale.readScale('%s');" % name)
        got.pop("name", None) if "error" in got and got.get("name") is None else None
        if "error" in expected:
            expected = {"error": expected["error"]}
            got = {"error": got.get("error")}
        check(got == expected, "%s %s is read as %s (got %s)" % (name, case, expected, got))
    scale.stdin.write("nci silent\n")
    scale.stdin.flush()
    scale.stdout.readline()
    got = site.run("""
      const started = Date.now();
      try { await S.scale.readScale('nci'); return 'answered'; }
      catch (e) { return { error: String(e), ms: Date.now() - started }; }""")
    ok = got.get("ok", {})
    check(isinstance(ok, dict) and ok.get("error") == 'The scale on "%s" did not answer within 2 seconds.' % SCALE
          and 1900 <= ok.get("ms", 0) <= 4000, "a silent scale gives the time-out's text within its bound (got %s)" % got)
    site.run("await S.scale.close(); return true;")


def chooser(site, other):
    check("ok" in site.run("return 1;", 40), "the program runs again without the policy")
    got = site.run("return (await navigator.serial.getPorts()).length;")
    check(got.get("ok") == 0, "nothing is chosen yet, so no port is offered (got %s)" % got)
    site.count += 1
    name = "step%d" % site.count
    with site.lock:
        site.steps.append({"name": name, "code": HELPERS + """
          const port = await navigator.serial.requestPort();
          await port.open({ baudRate: 9600 });
          const w = port.writable.getWriter(); await w.write(new Uint8Array([7])); w.releaseLock();
          await port.close();
          return port._record.id;"""})
    # The chooser lists every port by id (the first selected); Return takes it.
    dialog = wait_for(lambda: run_text("xdotool", "search", "--name", "Choose a serial port"), 15)
    check(bool(dialog), "requestPort shows the chooser")
    if dialog:
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog.split()[0]], capture_output=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], capture_output=True)
    got = wait_for(lambda: site.reports.get(name), 15, 0.05) or {}
    check(got.get("ok") == OTHER, "the chosen port opens and takes a write (got %s)" % got)
    check(other.read(1) == b"\x07", "the byte reaches the chosen device")
    got = site.run("""return { ids: (await navigator.serial.getPorts()).map((p) => p._record.id),
                               other: await window.quorvane.invoke('serial_open', { id: '%s', baud_rate: 9600 }).then(() => 'opened', String) };""" % DEVICE)
    check(got.get("ok") == {"ids": [OTHER], "other": 'The serial port "%s" is not allowed on this till.' % DEVICE},
          "only the chosen port is offered; another is refused (got %s)" % got)
    got = site.run("await (await navigator.serial.getPorts())[0].forget(); return (await navigator.serial.getPorts()).length;")
    check(got.get("ok") == 0, "forget() takes the choice back (got %s)" % got)


def run_text(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout.strip()


def foreign_page(site):
    got = site.run("setTimeout(() => { location.href = '%s/till'; }, 50); return true;" % FOREIGN)
    time.sleep(1.5)
    got = site.run("""
      return { href: location.href,
               answer: await window.quorvane.invoke('serial_ports').then((v) => v, (e) => String(e)),
               listed: await navigator.serial.getPorts().then((v) => v.length, (e) => String(e)) };""")
    ok = got.get("ok", {})
    check(ok.get("href", "").startswith(FOREIGN) and ok.get("answer") == "Command serial_ports not allowed by ACL",
          "a foreign origin gets the ACL refusal (got %s)" % got)


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
