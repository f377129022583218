#!/usr/bin/env python3
"""Two releases made by scripts/release.sh, and the Linux update between them on real packages.

    release_e2e.py --source DIR --fixtures DIR --standin demo/standin.py --work DIR

Run under scripts/with-display, as root (it installs and purges the quorvane package with apt-get).
Makes 0.1.1 and 0.2.0 with the release tool, configured for the stand-in hosts, the test
certificate authority and the test minisign key; checks the manifest, the signatures, the
Authenticode signatures of the real setup program and program, the Debian packages with lintian;
installs 0.1.1 with apt-get, runs it against a stand-in update server that serves the 0.2.0
release, and sees the package opened by an xdg-open stand-in that hands it to apt-get install,
as a desktop package installer would; the update's watcher starts 0.2.0 for its trial while the
shop cannot be reached, and the connecting page counts as healthy. Then the same update with a
0.2.0 made to abort at start: after its two trial starts the kept 0.1.1 package goes back to the
opener and 0.2.0 is not installed again. The 0.1.1 installed by hand keeps no copy of its package:
before its first hand-off it fetches its own release through latest.json's "releases" folder. A
broken 0.2.1 after that revert is taken back to 0.1.1 too. Before each update the installed 0.1.1 keeps five
sales in its journal; they are still pending after the update and after the revert. Exits non-zero
listing every failed check.
"""
import argparse
import base64
import http.server
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
sys.path.insert(0, os.path.join(os.path.dirname(here), "update_flow"))
from support import check, failures, serve_https, wait_for  # noqa: E402
from update_flow_e2e import APP_PORT, UPDATE_PORT, UpdateServer, port_open  # noqa: E402
from release_tool import BASE_URL, PKCS12_PASSWORD, release  # noqa: E402

PLATFORMS = {"windows-x86_64-nsis": "quorvane-{v}-setup.exe", "windows-x86_64": "quorvane-{v}-setup.exe",
             "windows-x86_64-msi": "quorvane-{v}-x64.msi",
             "linux-x86_64-deb": "quorvane_{v}_amd64.deb", "linux-x86_64": "quorvane_{v}_amd64.deb"}
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=300", "-y", "-q"]


def sh(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def installed_version():
    out = sh("dpkg-query", "-W", "-f", "${Status} ${Version}", "quorvane")
    return out.stdout.split()[-1] if out.returncode == 0 and out.stdout.startswith("install ok installed") else None


def check_manifest(out, version, pubkey_file):
    with open(os.path.join(out, "latest.json")) as f:
        manifest = json.load(f)
    check(manifest.get("version") == version and manifest.get("notes") == "Release %s." % version,
          "latest.json of %s names its version and notes" % version)
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", manifest.get("pub_date", "")) is not None,
          "pub_date is RFC 3339 in UTC (got %r)" % manifest.get("pub_date"))
    check(manifest.get("releases") == BASE_URL + "releases/",
          "latest.json names the release folder (got %r)" % manifest.get("releases"))
    with open(os.path.join(out, "releases", version + ".json")) as f:
        own = json.load(f)
    check(own == {k: v for k, v in manifest.items() if k != "releases"},
          "releases/%s.json is the manifest of %s alone" % (version, version))
    platforms = manifest.get("platforms", {})
    check(sorted(platforms) == sorted(PLATFORMS), "latest.json has the five platform entries (got %s)"
          % sorted(platforms))
    for platform, pattern in PLATFORMS.items():
        name = pattern.format(v=version)
        entry = platforms.get(platform, {})
        check(entry.get("url") == BASE_URL + name, "%s: url is the base URL and %s" % (platform, name))
        with open(os.path.join(out, name + ".minisig"), "rb") as f:
            minisig = f.read()
        check(entry.get("signature") == base64.b64encode(minisig).decode(),
              "%s: signature is the whole .minisig in standard Base64" % platform)
        comment = re.search(rb"^trusted comment: (.*)$", minisig, re.M).group(1).decode()
        check(re.fullmatch(r"timestamp:\d+\tfile:%s\tversion:%s" % (re.escape(name), re.escape(version)), comment)
              is not None, "%s: the trusted comment binds file and version (got %r)" % (platform, comment))
        check(base64.b64decode(minisig.split(b"\n")[1])[:2] == b"ED",
              "%s: the signature is prehashed" % platform)
        verified = sh("minisign", "-V", "-H", "-p", pubkey_file, "-m", os.path.join(out, name),
                      "-x", os.path.join(out, name + ".minisig"))
        check(verified.returncode == 0, "%s: minisign verifies %s" % (platform, name))


# The till's page while the shop can be reached: it keeps five sales in the journal and says which
# seqs it was given.
JOURNAL_PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>till</title></head><body><script>
(async () => {
  const seqs = [];
  for (let i = 0; i < 5; i++) seqs.push((await window.quorvane.journal.append('sales', { sale: i })).seq);
  await fetch('/appended', { method: 'POST', body: JSON.stringify(seqs) });
})();
</script></body></html>"""


def keep_sales(args, work, home, env, version):
    """The installed `version` runs once with the shop reachable, and its page keeps five sales in
    the journal; then it ends. Answers the records as the journal holds them, or None."""
    appended = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.answer(JOURNAL_PAGE, "text/html")

        def do_POST(self):
            appended.append(json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0))))
            self.answer(b"{}", "application/json")

        def answer(self, body, kind):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = serve_https(Handler, os.path.join(args.fixtures, "tls"), APP_PORT)
    program = None
    try:
        with open(os.path.join(work, "program-journal-%s.log" % os.path.basename(home)), "w") as log:
            program = subprocess.Popen(["quorvane"], env=env, stdout=log, stderr=subprocess.STDOUT)
        got = wait_for(lambda: appended, 60, step=0.2)
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        stop_programs(home)
        server.shutdown()
        server.server_close()
    kept = pending_sales(home)
    if not check(got and got[0] == [1, 2, 3, 4, 5] and [seq for seq, _ in kept] == [1, 2, 3, 4, 5],
                 "%s keeps five sales in its journal before the update (page got %s, journal holds %s)"
                 % (version, appended, kept)):
        return None
    return kept


def pending_sales(home):
    """(seq, record) of the stream "sales" as the journal's database holds them, in order."""
    path = os.path.join(home, ".local", "share", "com.quorvane.pos", "journal", "journal.sqlite3")
    if not os.path.isfile(path):
        return []
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=10)
    try:
        return [(seq, json.loads(record)) for seq, record in
                db.execute("SELECT seq, record FROM records WHERE stream = 'sales' ORDER BY seq")]
    finally:
        db.close()


def check_sales_kept(home, kept, when):
    folder = os.path.join(home, ".local", "share", "com.quorvane.pos", "journal")
    aside = [n for n in os.listdir(folder) if ".damaged-" in n] if os.path.isdir(folder) else []
    check(kept is not None and pending_sales(home) == kept and not aside,
          "%s the five sales are still pending in the journal, none set aside (holds %s, aside %s)"
          % (when, pending_sales(home), aside))


def check_deb(deb):
    lint = sh("lintian", "--tag-display-limit", "0", deb)
    errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
    check(lint.returncode == 0 and not errors, "lintian reports no errors for %s (got %s)"
          % (os.path.basename(deb), errors or lint.stderr.strip()))
    listing = sh("dpkg-deb", "-c", deb).stdout
    for path in ("./usr/bin/quorvane", "./usr/share/applications/quorvane.desktop",
                 "./usr/share/icons/hicolor/32x32/apps/quorvane.png",
                 "./usr/share/icons/hicolor/128x128/apps/quorvane.png",
                 "./usr/share/icons/hicolor/256x256/apps/quorvane.png"):
        check(path in listing, "%s holds %s" % (os.path.basename(deb), path))
    depends = sh("dpkg-deb", "-f", deb, "Depends").stdout
    check("libwebkit2gtk-4.1-0" in depends and "libcups2" in depends,
          "Depends comes from the program's libraries (got %r)" % depends.strip())


def check_msi(args, old, new):
    """The MSI package of each release: its program records the package kind msi, and the
    administrative template goes beside it."""
    msi_stage = os.path.join(args.source, "build", "windows-release", "msi", "stage", "quorvane.exe")
    with open(msi_stage, "rb") as f:
        check(b"quorvane package kind record:\0msi\0" in f.read(), "the MSI's program records the package kind msi")
    for out, version in ((old, "0.1.1"), (new, "0.2.0")):
        props = sh("msiinfo", "export", os.path.join(out, "quorvane-%s-x64.msi" % version), "Property").stdout
        check("ProductVersion\t%s" % version in props,
              "the %s MSI package carries ProductVersion %s" % (version, version))
        for name in ("quorvane.admx", os.path.join("en-US", "quorvane.adml")):
            with open(os.path.join(out, "policies", name), "rb") as shipped, \
                    open(os.path.join(args.source, "packaging", "windows", "policies", name), "rb") as source:
                check(shipped.read() == source.read(), "release %s ships policies/%s" % (version, name))


def read_log(home):
    path = os.path.join(home, ".local", "share", "com.quorvane.pos", "quorvane.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def stop_programs(home):
    # The watcher (run from the test user's data folder) and the installed program it started
    # outlive the one the test started; nothing else on the machine is touched.
    sh("pkill", "-KILL", "-f", os.path.join(home, ".local", "share", "com.quorvane.pos", "packages"))
    sh("pkill", "-KILL", "-f", "^/usr/bin/quorvane( |$)")


def install_by_hand(deb, version):
    sh(*APT, "purge", "quorvane")
    result = sh(*APT, "install", deb)
    return check(result.returncode == 0 and installed_version() == version,
                 "apt-get install of the %s package (%s)" % (version, result.stderr.strip()[-300:]))


def fresh_home(work, name):
    home = os.path.join(work, name)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(os.path.join(home, "run"), 0o700)
    return home


def run_update(args, work, old, new):
    """0.1.1 updates itself to 0.2.0 while the shop cannot be reached: the watcher installs it,
    starts it for its trial, and the connecting page counts as healthy."""
    old_deb = os.path.join(old, "quorvane_0.1.1_amd64.deb")
    new_deb = os.path.join(new, "quorvane_0.2.0_amd64.deb")
    if not install_by_hand(old_deb, "0.1.1"):
        return
    listed = sh("dpkg", "-L", "quorvane").stdout.split()
    for path in ("/usr/bin/quorvane", "/usr/bin/quorvane-admin", "/usr/libexec/quorvane/quorvane-watcher",
                 "/usr/share/applications/quorvane.desktop", "/usr/share/icons/hicolor/128x128/apps/quorvane.png"):
        check(path in listed, "dpkg -L shows %s" % path)
    desktop = sh("desktop-file-validate", "/usr/share/applications/quorvane.desktop")
    check(desktop.returncode == 0 and not desktop.stdout.strip(), "the installed desktop entry is valid (%s)"
          % desktop.stdout.strip())

    with open(os.path.join(new, "latest.json"), "rb") as f:
        manifest = f.read()
    with open(new_deb, "rb") as f:
        package = f.read()
    routes = {"/downloads/latest.json": manifest, "/downloads/quorvane_0.2.0_amd64.deb": package}
    home = fresh_home(work, "home")
    env, opener_log = program_env(work, home)
    kept_sales = keep_sales(args, work, home, env, "0.1.1")
    # The 30 s a trial start must keep running after its page, shortened.
    env["QUORVANE_TEST_TRIAL_SECONDS"] = "90:5"

    server = UpdateServer(os.path.join(args.fixtures, "tls"), routes)
    program = None
    try:
        # No hosted-app stand-in: the shop cannot be reached during the whole trial.
        check(not port_open(APP_PORT), "nothing listens on the shop's port %d" % APP_PORT)
        # Started as the menu entry starts it: the name on the search path.
        with open(os.path.join(work, "program.log"), "w") as log:
            program = subprocess.Popen(["quorvane"], env=env, stdout=log, stderr=subprocess.STDOUT)
            updated = wait_for(lambda: installed_version() == "0.2.0", 180, step=0.5)
        check(updated, "after the update dpkg-query -W quorvane shows 0.2.0 (shows %s)" % installed_version())
        paths = server.requests()
        check(paths[:2] == ["/downloads/latest.json", "/downloads/quorvane_0.2.0_amd64.deb"],
              "the program read the manifest and downloaded the 0.2.0 package (requests %s)" % paths)
        check(wait_for(lambda: program.poll() is not None, 30) and program.returncode == 0,
              "the 0.1.1 program ended with 0 after the hand-off (got %s)" % program.poll())
        with open(opener_log) as f:
            opened = [line for line in f if line.startswith("xdg-open ")]
        check(len(opened) == 1 and opened[0].strip().endswith("quorvane-0.2.0-installer.deb"),
              "xdg-open was handed the verified package once (got %s)" % opened)
        good = wait_for(lambda: "version 0.2.0 is good" in read_log(home), 150, step=1)
        check(good, "the watcher started 0.2.0 and its trial start with the connecting page was healthy")
        check("installing version 0.1.1 again" not in read_log(home), "a healthy 0.2.0 is not taken back")
        check_sales_kept(home, kept_sales, "after the .deb update to 0.2.0 and its trial start")
        kept = os.path.join(home, ".local", "share", "com.quorvane.pos", "packages", "0.2.0")
        check(os.path.isfile(os.path.join(kept, "quorvane-0.2.0-installer.deb"))
              and os.path.isfile(os.path.join(kept, "package.minisig")),
              "the 0.2.0 package is kept with its signature for the way back")
        check(oct(os.stat(os.path.dirname(kept)).st_mode & 0o777) == "0o700", "the kept packages are the owner's alone")
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        stop_programs(home)
        server.stop()
        sh(*APT, "purge", "quorvane")
    check(installed_version() is None, "apt-get purge removes the package")


def program_env(work, home):
    bin_dir = os.path.join(work, "bin")
    tmp = os.path.join(work, "tmp")
    for d in (bin_dir, tmp):
        os.makedirs(d, 0o700, exist_ok=True)
    opener_log = os.path.join(home, "xdg-open.log")
    # A desktop's package installer: what xdg-open hands a .deb to on a desktop that has one. It
    # asks the user before it installs an older version; the stand-in says yes.
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write('#!/bin/sh\necho "xdg-open $*" >> "$HOME/xdg-open.log"\n'
                'exec %s --allow-downgrades install "$1" >> "$HOME/xdg-open.log" 2>&1\n' % " ".join(APT))
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"), TMPDIR=tmp,
               PATH=bin_dir + os.pathsep + os.environ["PATH"])
    env.pop("XDG_DATA_HOME", None)
    return env, opener_log


def published(*releases):
    """The update server's downloads folder once every release in `releases` was uploaded to it,
    the last one's latest.json on top."""
    routes = {}
    for out in releases:
        for name in os.listdir(out):
            if name.endswith(".deb"):
                with open(os.path.join(out, name), "rb") as f:
                    routes["/downloads/" + name] = f.read()
        for name in os.listdir(os.path.join(out, "releases")):
            with open(os.path.join(out, "releases", name), "rb") as f:
                routes["/downloads/releases/" + name] = f.read()
        with open(os.path.join(out, "latest.json"), "rb") as f:
            routes["/downloads/latest.json"] = f.read()
    return routes


def run_revert(args, work, old, new, fault, failed_because, newer=None):
    """0.1.1, installed by hand, updates itself to a 0.2.0 made to fail at start with `fault`: it
    fetches its own package first, after the two trial starts that package goes back to the
    opener, and 0.2.0 is never installed again. With `newer` (a 0.2.1 release), a broken 0.2.1 is
    then taken back to 0.1.1 as well."""
    print("---- a 0.2.0 that fails with the test fault %r" % fault, flush=True)
    old_deb = os.path.join(old, "quorvane_0.1.1_amd64.deb")
    if not install_by_hand(old_deb, "0.1.1"):
        return
    home = fresh_home(work, "home-revert-" + fault)
    # Installed by hand: dpkg keeps no copy of the package, nothing is on the shelf yet.
    kept = os.path.join(home, ".local", "share", "com.quorvane.pos", "packages", "0.1.1")
    env, opener_log = program_env(work, home)
    env["QUORVANE_TEST_FAULT"] = "0.2.0:" + fault
    # The 90 s a trial start has to show its page, shortened so a hanging version fails in seconds.
    env["QUORVANE_TEST_TRIAL_SECONDS"] = "6:5"
    kept_sales = keep_sales(args, work, home, env, "0.1.1")
    server = UpdateServer(os.path.join(args.fixtures, "tls"), published(old, new))
    standin = subprocess.Popen([sys.executable, args.standin, "--cert", os.path.join(args.fixtures, "tls"),
                                "--port", str(APP_PORT)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = None
    try:
        check(wait_for(lambda: port_open(APP_PORT), 10), "the hosted-app stand-in listens on %d" % APP_PORT)
        started = time.monotonic()
        with open(os.path.join(work, "program-revert-%s.log" % fault), "w") as log:
            program = subprocess.Popen(["quorvane"], env=env, stdout=log, stderr=subprocess.STDOUT)
        back = wait_for(lambda: "version 0.1.1 is installed again" in read_log(home), 300, step=0.5)
        check(back, "after two failed trial starts of 0.2.0 (%s) the watcher installs 0.1.1 again" % fault)
        print("     from the update's start to 0.1.1 installed again: %.0f s" % (time.monotonic() - started))
        check(installed_version() == "0.1.1", "dpkg-query -W quorvane shows 0.1.1 (shows %s)" % installed_version())
        text = read_log(home)
        failed = [line for line in text.splitlines() if "trial start of version 0.2.0 failed: " + failed_because in line]
        check(len(failed) >= 2, "the log names both failed trial starts (%s): %s" % (failed_because, failed))
        check("version 0.2.0 failed 2 trial starts in a row" in text, "the log names the revert and why")
        check("the package of the running version 0.1.1 is fetched, verified and kept for the way back" in text,
              "0.1.1 fetched its own package before the hand-off")
        check(server.requests()[:4] == ["/downloads/latest.json", "/downloads/quorvane_0.2.0_amd64.deb",
                                        "/downloads/releases/0.1.1.json", "/downloads/quorvane_0.1.1_amd64.deb"],
              "the manifest, the update, then the running version's release and package (requests %s)"
              % server.requests())
        with open(opener_log) as f:
            opened = [line.split()[-1] for line in f if line.startswith("xdg-open ")]
        check(len(opened) == 2 and opened[1] == os.path.join(kept, "quorvane-0.1.1-installer.deb"),
              "the kept 0.1.1 package was handed to the opener after the 0.2.0 one (got %s)" % opened)
        # The watcher starts 0.1.1 again; it checks for updates, and the manifest still offers 0.2.0.
        refused = wait_for(lambda: "version 0.2.0 was taken back on this installation; it is not installed again"
                           in read_log(home), 60, step=0.5)
        check(refused, "0.1.1 running again does not take 0.2.0 from the manifest again")
        check_sales_kept(home, kept_sales, "after 0.2.0 was taken back (%s) and 0.1.1 runs again" % fault)
        check(server.requests().count("/downloads/quorvane_0.2.0_amd64.deb") == 1,
              "the 0.2.0 package was downloaded once (requests %s)" % server.requests())
        with open(os.path.join(home, ".local", "share", "com.quorvane.pos", "reverted.json")) as f:
            record = json.load(f)
        check([v["version"] for v in record["versions"]] == ["0.2.0"] and len(record["versions"][0]["sha256"]) == 64
              and record["last"]["from"] == "0.2.0" and record["last"]["to"] == "0.1.1",
              "reverted.json records 0.2.0 with its package's SHA-256 (got %s)" % record)
        if newer:
            # The till is switched off and on again, and 0.2.1 is published: broken as well.
            stop_programs(home)
            program.wait()
            server.stop()
            server = UpdateServer(os.path.join(args.fixtures, "tls"), published(old, new, newer))
            env["QUORVANE_TEST_FAULT"] = "0.2.1:" + fault
            with open(os.path.join(work, "program-revert-%s-0.2.1.log" % fault), "w") as log:
                program = subprocess.Popen(["quorvane"], env=env, stdout=log, stderr=subprocess.STDOUT)
            back = wait_for(lambda: "version 0.1.1 is installed again in place of version 0.2.1" in read_log(home),
                            300, step=0.5)
            check(back, "after two failed trial starts of 0.2.1 the watcher installs 0.1.1 again")
            check(installed_version() == "0.1.1", "dpkg-query -W quorvane shows 0.1.1 again (shows %s)"
                  % installed_version())
            check("no package of it is kept" not in read_log(home), "the second revert found its package")
            shelf = sorted(os.listdir(os.path.dirname(kept)))
            check([n for n in shelf if n[0].isdigit()] == ["0.1.1", "0.2.1"],
                  "the shelf holds 0.1.1 and 0.2.1, not the 0.2.0 taken back (got %s)" % shelf)
            check(server.requests().count("/downloads/releases/0.1.1.json") == 0,
                  "0.1.1 found its own package kept: it was fetched once (requests %s)" % server.requests())
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        stop_programs(home)
        server.stop()
        standin.terminate()
        standin.wait()
        sh(*APT, "purge", "quorvane")


def main():
    ap = argparse.ArgumentParser()
    for name in ("source", "fixtures", "standin", "work"):
        ap.add_argument("--" + name, required=True)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for port in (UPDATE_PORT, APP_PORT):
        if not check(not port_open(port), "port %d is free before the test" % port):
            return

    subprocess.run(["x86_64-w64-mingw32-gcc", "-o", os.path.join(work, "SumatraPDF.exe"),
                    os.path.join(args.source, "tests", "integration", "installer", "sumatra_standin.c")], check=True)
    key, cert, p12 = (os.path.join(work, n) for n in ("sign.key", "sign.pem", "sign.p12"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                    "-subj", "/CN=quorvane release test", "-keyout", key, "-out", cert,
                    "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                    "-passout", "pass:" + PKCS12_PASSWORD], check=True, capture_output=True)

    sumatra = os.path.join(work, "SumatraPDF.exe")
    old = release(args.source, args.fixtures, work, "0.1.1", sumatra)
    new = release(args.source, args.fixtures, work, "0.2.0", sumatra, ["--authenticode-pkcs12", p12])
    if failures:
        return
    pub = os.path.join(args.fixtures, "minisign", "test.pub")
    check_manifest(old, "0.1.1", pub)
    check_manifest(new, "0.2.0", pub)
    stages = [os.path.join(args.source, "build", "windows-release", target, "stage", exe)
              for target in ("installer", "msi")
              for exe in ("quorvane.exe", "quorvane-watcher.exe", "quorvane-admin.exe")]
    for path in [os.path.join(new, "quorvane-0.2.0-setup.exe"), os.path.join(new, "quorvane-0.2.0-x64.msi")] + stages:
        out = sh("osslsigncode", "verify", "-CAfile", cert, "-in", path)
        check(out.returncode == 0 and "Signature verification: ok" in out.stdout,
              "%s of the real package targets carries a valid Authenticode signature" % path)
    for name in ("quorvane-0.1.1-setup.exe", "quorvane-0.1.1-x64.msi"):
        unsigned = sh("osslsigncode", "verify", "-CAfile", cert, "-in", os.path.join(old, name))
        check(unsigned.returncode != 0, "without a PKCS#12 file %s is left unsigned" % name)
    check_msi(args, old, new)
    check_deb(os.path.join(old, "quorvane_0.1.1_amd64.deb"))
    check_deb(os.path.join(new, "quorvane_0.2.0_amd64.deb"))
    # Built after the checks above, which read the build folders of 0.2.0. The way back below is
    # Linux's, so this one is a release of the Linux package alone.
    newer = release(args.source, args.fixtures, work, "0.2.1", sumatra, ["--only", "linux"])
    if os.path.isfile(os.path.join(newer, "latest.json")):
        with open(os.path.join(newer, "latest.json")) as f:
            platforms = sorted(json.load(f)["platforms"])
        check(platforms == ["linux-x86_64", "linux-x86_64-deb"] and
              not any(n.endswith((".exe", ".msi")) for n in os.listdir(newer)),
              "a release of Linux alone makes and lists the Linux package only (lists %s)" % platforms)
    else:
        newer = None
    run_update(args, work, old, new)
    run_revert(args, work, old, new, "abort", "it ended with exit code 134", newer)
    run_revert(args, work, old, new, "hang", "it showed no page within 6 s")


if __name__ == "__main__":
    main()
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        sys.exit(1)
