#!/usr/bin/env python3
"""The setup program under Wine, built with makensis from the shipped NSIS script around a stand-in
of quorvane.exe that records its arguments and carries the version resource of its version.

    test_installer.py --build-script packaging/windows/build_installer.cmake --makensis PATH
        --old DIR --new DIR --sumatra EXE --loader DLL --icon ICO --wrestool PATH --work DIR

Run under scripts/with-display (passive installs show their progress window). Uses a Wine prefix of
its own so that shortcuts, registry values and the desktop stay inside the work folder. Signs with
an Authenticode certificate it makes, installs 0.1.1 silently, updates to 0.2.0 passively over the
running 0.1.1, closes a program that does not end after the bounded wait, and uninstalls.
Exits non-zero listing every failed check.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from support import check, failures, wait_for  # noqa: E402

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\quorvane"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
PASSWORD = "till password"
ARGS = ["--till-id", "C:\\My Files\\"]

opts = None
env = None


def wine(*args, timeout=120, **kw):
    return subprocess.run(["wine", *args], env=env, timeout=timeout, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, **kw)


def reg_value(key, name):
    """The value's (type, data), or None when it does not exist."""
    out = wine("reg", "query", key, "/v", name)
    for line in out.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0] == name and parts[1].startswith("REG_"):
            return parts[1], (parts[2] if len(parts) > 2 else "")
    return None


def reg_key_exists(key):
    return wine("reg", "query", key).returncode == 0


def windows_path(unix):
    return subprocess.run(["winepath", "-w", unix], env=env, capture_output=True, text=True).stdout.strip()


def unix_path(win):
    return subprocess.run(["winepath", "-u", win], env=env, capture_output=True, text=True).stdout.strip()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def file_version(exe):
    """The FileVersion string of the executable's version resource, read back with wrestool."""
    data = subprocess.run([opts.wrestool, "-x", "--raw", "--type=16", exe], capture_output=True).stdout
    key = "FileVersion\0".encode("utf-16-le")
    at = data.find(key)
    if at < 0:
        return None
    at = (at + len(key) + 3) & ~3
    end = data.find(b"\0\0", at)
    while end >= 0 and (end - at) % 2:
        end = data.find(b"\0\0", end + 1)
    return data[at:end].decode("utf-16-le")


def signature_ok(path, cert):
    out = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path], capture_output=True, text=True)
    return out.returncode == 0 and "Signature verification: ok" in out.stdout


def records(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [json.loads(line) for line in f if line.strip()]


WINE_PREFIX_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts",
                                  "wine-prefix")


def make_prefix(work):
    """The work folder's prefix, kept between runs, made (again) unless it runs programs."""
    prefix = os.path.join(work, "prefix")
    subprocess.run([WINE_PREFIX_SCRIPT], env=dict(env, WINEPREFIX=prefix), stdin=subprocess.DEVNULL, check=True,
                   timeout=1200)
    # Wine links the profile's Desktop to the Unix home; the test keeps its shortcuts to itself.
    users = os.path.join(prefix, "drive_c", "users")
    for user in os.listdir(users):
        desktop = os.path.join(users, user, "Desktop")
        if os.path.islink(desktop):
            os.unlink(desktop)
            os.makedirs(desktop)


def start_server():
    """Starts the prefix's persistent server and its services with nothing of ours; the exit code of
    `wineserver -p`, 2 when a server of the prefix is already running.

    Every Wine start then costs milliseconds, and no call that captures its output ever starts the
    server or the services, which would keep that output open for as long as any program of the
    prefix runs."""
    started = subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, timeout=120)
    if started.returncode == 0:
        subprocess.run(["wine", "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180)
    return started.returncode


def make_certificate(work):
    key, cert, p12 = (os.path.join(work, n) for n in ("sign.key", "sign.pem", "sign.p12"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                    "-subj", "/CN=quorvane test signing", "-keyout", key, "-out", cert,
                    "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                    "-passout", "pass:" + PASSWORD], check=True, capture_output=True)
    return cert, p12


def build_setup(work, version, program_dir, p12, variant="", defines=()):
    """The setup program of `version`; a `variant` (a folder of its own) with makensis `defines`."""
    folder = os.path.join(work, variant)
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, "quorvane-%s-setup.exe" % version)
    build_env = dict(os.environ, QUORVANE_AUTHENTICODE_PASSWORD=PASSWORD)
    subprocess.run(["cmake", "-D", "VERSION=" + version, "-D", "PROGRAM=" + os.path.join(program_dir, "quorvane.exe"),
                    "-D", "RUNTIME_FILES=" + opts.loader, "-D", "SUMATRA=" + opts.sumatra, "-D", "ICON=" + opts.icon,
                    "-D", "WORK_DIR=" + os.path.join(folder, "build-" + version), "-D", "OUT_FILE=" + out,
                    "-D", "MAKENSIS=" + opts.makensis, "-D", "PKCS12=" + p12,
                    "-D", "EXTRA_DEFINES=" + ";".join(defines), "-P", opts.build_script],
                   check=True, env=build_env, stdout=subprocess.DEVNULL)
    return out


def main():
    return run_with_options(("build-script", "makensis", "old", "new", "sumatra", "loader", "icon", "wrestool",
                             "folder-security", "session-standin", "work"), run_cases)


def run_with_options(names, cases):
    """Reads the options `names`, empties the work folder but for its Wine prefix, and runs
    cases(work, log) with a persistent Wine server; the exit code of the whole test."""
    global opts, env
    parser = argparse.ArgumentParser()
    for name in names:
        parser.add_argument("--" + name, required=True)
    opts = parser.parse_args()
    work = os.path.abspath(opts.work)
    os.makedirs(work, exist_ok=True)
    for name in os.listdir(work):
        if name != "prefix":
            path = os.path.join(work, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    log = os.path.join(work, "program.jsonl")
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
    make_prefix(work)
    code = start_server()
    if code != 0:
        print("a persistent wineserver did not start for %s (exit code %d)" % (env["WINEPREFIX"], code))
        return 1
    try:
        env["QUORVANE_STANDIN_LOG"] = windows_path(log)
        cases(work, log)
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


def run_cases(work, log):
    cert, p12 = make_certificate(work)
    old_setup = build_setup(work, "0.1.1", opts.old, p12)
    new_setup = build_setup(work, "0.2.0", opts.new, p12)
    for setup in (old_setup, new_setup):
        check(signature_ok(setup, cert), "%s carries a valid Authenticode signature" % os.path.basename(setup))

    local = wine("cmd", "/c", "echo", "%LOCALAPPDATA%").stdout.strip()
    install_win = local + r"\Programs\quorvane"
    install = unix_path(install_win)
    program_win = install_win + r"\quorvane.exe"
    profile = os.path.dirname(os.path.dirname(unix_path(local)))
    start_menu = os.path.join(profile, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                              "quorvane.lnk")
    desktop = os.path.join(profile, "Desktop", "quorvane.lnk")
    data = os.path.join(unix_path(local), "com.quorvane.pos")
    wine("reg", "delete", UNINSTALL_KEY, "/f")
    wine("reg", "delete", RUN_KEY, "/v", "quorvane", "/f")
    shutil.rmtree(install, ignore_errors=True)
    shutil.rmtree(data, ignore_errors=True)

    # --- A silent first install into the default folder.
    result = wine(old_setup, "/S")
    check(result.returncode == 0, "0.1.1 /S ends with 0 (got %d)" % result.returncode)
    for name in ("quorvane.exe", "WebView2Loader.dll", os.path.join("resources", "SumatraPDF.exe"),
                 "uninstall.exe"):
        check(os.path.isfile(os.path.join(install, name)), "/S installs %s under %%LOCALAPPDATA%%\\Programs\\quorvane"
              % name)
    check(sha256(os.path.join(install, "WebView2Loader.dll")) == sha256(opts.loader), "WebView2Loader.dll is the SDK's")
    for name in ("quorvane.exe", "uninstall.exe"):
        check(signature_ok(os.path.join(install, name), cert), "installed %s carries a valid Authenticode signature"
              % name)
    expected = {
        "DisplayName": ("REG_SZ", "quorvane"), "DisplayVersion": ("REG_SZ", "0.1.1"),
        "Publisher": ("REG_SZ", "quorvane"), "InstallLocation": ("REG_SZ", install_win),
        "DisplayIcon": ("REG_SZ", '"%s",0' % program_win),
        "UninstallString": ("REG_SZ", '"%s\\uninstall.exe"' % install_win),
        "QuietUninstallString": ("REG_SZ", '"%s\\uninstall.exe" /S' % install_win),
        "NoModify": ("REG_DWORD", "0x1"), "NoRepair": ("REG_DWORD", "0x1"),
    }
    for name, want in expected.items():
        got = reg_value(UNINSTALL_KEY, name)
        check(got == want, "registration %s is %r (got %r)" % (name, want, got))
    size = reg_value(UNINSTALL_KEY, "EstimatedSize")
    check(size is not None and size[0] == "REG_DWORD" and int(size[1], 16) > 0,
          "registration EstimatedSize is a size in KiB (got %r)" % (size,))
    check(os.path.isfile(start_menu), "a Start-menu shortcut exists")
    check(os.path.isfile(desktop), "a fresh install makes the desktop shortcut")
    check(reg_value(RUN_KEY, "quorvane") == ("REG_SZ", '"%s"' % program_win), "the Run value holds the quoted path")

    # The user has since removed the desktop shortcut; an update keeps that choice.
    os.remove(desktop)
    os.makedirs(data)
    with open(os.path.join(data, "till.json"), "w") as f:
        f.write("{}")

    # --- The update over a running 0.1.1 that ends itself a moment later.
    running = subprocess.Popen(["wine", program_win, "--linger", "4"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(wait_for(lambda: any(r["event"] == "start" for r in records(log)), 30), "the 0.1.1 program runs")
    result = wine(new_setup, "/P", "/R", "/UPDATE", "/ARGS", *ARGS)
    check(result.returncode == 0, "0.2.0 /P /R /UPDATE /ARGS ends with 0 (got %d)" % result.returncode)
    running.wait(timeout=30)
    started = wait_for(lambda: [r for r in records(log) if r["event"] == "start" and r["version"] == "0.2.0"], 30)
    events = [(r["event"], r["version"]) for r in records(log)]
    check(events[:2] == [("start", "0.1.1"), ("exit", "0.1.1")] and ("start", "0.2.0") in events[2:],
          "the setup program waited for 0.1.1 to end by itself before starting 0.2.0 (events %r)" % events)
    check(bool(started) and started[0]["args"] == ARGS,
          "the program started by /R receives exactly %r (got %r)" % (ARGS, started[0]["args"] if started else None))
    check(bool(started) and started[0]["image"].lower() == program_win.lower(),
          "/R starts the installed program (got %r)" % (started[0]["image"] if started else None))
    check(sha256(os.path.join(install, "quorvane.exe")) ==
          sha256(os.path.join(work, "build-0.2.0", "stage", "quorvane.exe")), "quorvane.exe is replaced by 0.2.0's")
    check(file_version(os.path.join(install, "quorvane.exe")) == "0.2.0",
          "the installed executable's version resource reads 0.2.0 (got %r)"
          % file_version(os.path.join(install, "quorvane.exe")))
    check(reg_value(UNINSTALL_KEY, "DisplayVersion") == ("REG_SZ", "0.2.0"), "DisplayVersion reads 0.2.0")
    check(not os.path.exists(desktop), "the update keeps the desktop shortcut away, as the user left it")
    check(reg_value(RUN_KEY, "quorvane") == ("REG_SZ", '"%s"' % program_win), "the update keeps the Run value")

    # --- A program that does not end is closed after the bounded wait.
    os.remove(log)
    stuck = subprocess.Popen(["wine", program_win, "--linger", "-1"], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(wait_for(lambda: records(log), 30), "a 0.2.0 program that never ends runs")
    began = time.monotonic()
    result = wine(new_setup, "/S", "/UPDATE")
    took = time.monotonic() - began
    check(result.returncode == 0, "/S /UPDATE over a program that does not end finishes (got %d)" % result.returncode)
    try:
        stuck.wait(timeout=30)
        closed = True
    except subprocess.TimeoutExpired:
        stuck.kill()
        closed = False
    check(closed and not any(r["event"] == "exit" for r in records(log)),
          "the setup program closed the program that did not end")
    check(took >= 9, "it waited the bounded time before closing it (took %.1f s)" % took)
    check(len([r for r in records(log) if r["event"] == "start"]) == 1, "without /R nothing is started")

    # --- The same user's program in another session is never closed: the install waits, then fails.
    other_setup = build_setup(work, "0.2.0", opts.new, p12, "other-session",
                              ("-DSESSION_OF=$EXEDIR\\session_standin.dll::session_of",
                               "-DOTHER_SESSION_WAIT_MS=3000"))
    shutil.copy(opts.session_standin, os.path.dirname(other_setup))
    os.remove(log)
    elsewhere = subprocess.Popen(["wine", program_win, "--linger", "-1"], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(wait_for(lambda: records(log), 30), "a program of another session runs")
    began = time.monotonic()
    # Wine's load trace shows the stand-in answered: a session that cannot be read fails the same way.
    # It goes to a file: a process Wine starts on the way keeps inherited pipes open.
    trace = os.path.join(work, "other-session", "trace.txt")
    with open(trace, "w") as out:
        result = subprocess.run(["wine", other_setup, "/S", "/UPDATE"], env=dict(env, WINEDEBUG="trace+loaddll"),
                                timeout=120, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    took = time.monotonic() - began
    time.sleep(1)
    with open(trace, errors="replace") as f:
        check("session_standin.dll" in f.read(), "the setup program asks the stand-in for the sessions")
    check(result.returncode == 3 and took >= 3,
          "/S /UPDATE waits for it, then ends with 3 (got %d after %.1f s)" % (result.returncode, took))
    check(elsewhere.poll() is None and not any(r["event"] == "exit" for r in records(log)),
          "the program of the other session is left running")
    setup_log = os.path.join(data, "setup.log")
    logged = open(setup_log, encoding="utf-8", errors="replace").read() if os.path.exists(setup_log) else ""
    check("in another session" in logged, "the failure is in setup.log (got %r)" % logged)
    if os.path.exists(setup_log):
        os.remove(setup_log)
    wine("taskkill", "/f", "/im", "quorvane.exe")
    try:
        elsewhere.wait(timeout=30)
    except subprocess.TimeoutExpired:
        elsewhere.kill()

    # --- The silent uninstaller leaves nothing behind but the user's data.
    result = wine(os.path.join(install_win, "uninstall.exe"), "/S")
    check(result.returncode == 0, "uninstall.exe /S ends with 0")
    # The uninstaller runs on from a copy of itself so that it can delete its own file.
    check(wait_for(lambda: not os.path.exists(install), 60), "the install folder is gone")
    check(wait_for(lambda: not reg_key_exists(UNINSTALL_KEY), 30), "the registration is gone")
    check(not os.path.exists(start_menu) and not os.path.exists(desktop), "no shortcut is left")
    check(reg_value(RUN_KEY, "quorvane") is None, "no Run value is left")
    check(os.path.isfile(os.path.join(data, "till.json")), "the data folder stays")
    shutil.rmtree(data, ignore_errors=True)

    chosen_folders(work, old_setup, data)


def chosen_folders(work, setup, data):
    """/D= into a new folder gets a protected list of the user, SYSTEM and Administrators; a folder
    that exists and is another account's is refused before anything is written into it."""
    def security(path):
        out = wine(opts.folder_security, "show", windows_path(path)).stdout
        return dict(line.split(" ", 1) for line in out.splitlines() if " " in line)

    parent = os.path.join(work, "chosen")
    os.makedirs(parent)
    # A parent that lets every signed-in account change what is inside, as C:\ does.
    wine(opts.folder_security, "set", windows_path(parent), "D:(A;OICI;0x1301bf;;;AU)(A;OICI;FA;;;SY)")
    folder = os.path.join(parent, "POS")
    # Wine takes any access list for a folder and keeps none (it reads one back from the Unix
    # mode), so the list the setup program applies is read from Wine's security trace.
    traced = dict(env, WINEDEBUG="trace+security,trace+advapi")
    result = subprocess.run(["wine", setup, "/S", "/D=" + windows_path(folder)], env=traced, timeout=120,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    check(result.returncode == 0 and os.path.isfile(os.path.join(folder, "quorvane.exe")),
          "/S /D= installs into a new folder (got %d)" % result.returncode)
    user = security(folder).get("user", "?")
    wanted = "D:P(A;OICI;FA;;;%s)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" % user
    made = [line for line in result.stderr.splitlines()
            if "ConvertStringSecurityDescriptorToSecurityDescriptorW" in line and '"D:' in line]
    check(any(('L"%s"' % wanted) in line for line in made),
          "the access list made is %s (got %r)" % (wanted, made))
    # The trace: the path, the object type (1, a file), what is set (a signed decimal).
    applied = [line.split("SetNamedSecurityInfoW ", 1)[1] for line in result.stderr.splitlines()
               if "trace:advapi:SetNamedSecurityInfoW" in line]
    path = 'L"%s"' % windows_path(folder).replace("\\", "\\\\")
    protected_dacl = 0x80000004  # PROTECTED_DACL_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION
    check(any(f[:2] == [path, "1"] and int(f[2]) & 0xFFFFFFFF == protected_dacl for f in map(str.split, applied)),
          "it is set on the install folder as a protected access list (got %r)" % applied)
    uninstall = wine(windows_path(folder) + "\\uninstall.exe", "/S")
    check(uninstall.returncode == 0 and wait_for(lambda: not os.path.exists(folder), 60),
          "the install in the chosen folder uninstalls")

    # A folder of another account: one of another Unix user, which Wine shows as owned by another SID.
    foreign = os.path.join(parent, "Foreign")
    os.makedirs(foreign)
    if os.geteuid() == 0:
        os.chown(foreign, 65534, 65534)
    else:
        foreign = "/var"  # the system's: never the user's own
    owner = security(foreign).get("owner")
    check(owner not in (None, user), "the folder is another account's (owner %s, user %s)" % (owner, user))
    result = wine(setup, "/S", "/D=" + windows_path(foreign))
    check(result.returncode == 4 and not os.path.exists(os.path.join(foreign, "quorvane.exe")),
          "/S /D= into another account's folder ends with 4 and writes nothing (got %d)" % result.returncode)
    log_path = os.path.join(data, "setup.log")
    logged = open(log_path, encoding="utf-8", errors="replace").read() if os.path.exists(log_path) else ""
    check("belongs to another account" in logged, "the refusal is in setup.log (got %r)" % logged)
    shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
