#!/usr/bin/env python3
"""The MSI package, built with wixl from the shipped description around the stand-ins of quorvane.exe,
read back with msiinfo and installed with Wine's msiexec (a real MSI engine).

    test_msi.py --build-script packaging/windows/build_msi.cmake --wixl PATH --msiinfo PATH
        --old DIR --new DIR --sumatra EXE --loader DLL --icon ICO --wrestool PATH --driver EXE --work DIR

Run under scripts/with-display (the hand-off installs passively, with a progress window). Uses a Wine
prefix of its own. Signs both packages with an Authenticode certificate it makes; installs 0.1.1 per
user, updates it to 0.2.0 in place through the program's own hand-off (the driver of the hand-off
tests), refuses 0.1.1 over 0.2.0, removes it keeping the data folder, then installs per machine and
removes that too.
Exits non-zero listing every failed check.
"""
import os
import re
import subprocess
import sys

import test_installer as setup_test
from test_installer import file_version, make_certificate, records, sha256, signature_ok, unix_path
from support import check, wait_for

UNINSTALL_KEYS = [r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"]
UPGRADE_CODE = "{2F6C1C4E-8E1B-4F0B-9C43-7A4D1E5B2A90}"
# Without spaces: Wine's msiexec drops the doubled quotes with which the hand-off keeps an argument
# with a space together inside LAUNCHAPPARGS (Windows Installer keeps them as one quote).
ARGS = ["--till-id", "till-7", "--mode=kiosk"]
# Wine ends a process with only the low byte of its exit code: 1603 (fatal error) arrives as 67.
FATAL_ERROR = 1603 & 0xFF



def options():
    """The test's options, read by the setup program's test runner that this test shares."""
    return setup_test.opts


def wine(*args, timeout=180):
    return setup_test.wine(*args, timeout=timeout)


def registrations():
    """Every uninstall registration named quorvane, as {key: {value name: data}}, in both hives (Wine's
    engine writes per-user products' registration to the machine's key)."""
    found = {}
    for root in UNINSTALL_KEYS:
        key, values = None, {}
        for line in wine("reg", "query", root, "/s").stdout.splitlines():
            if line.startswith("HKEY_"):
                if values.get("DisplayName") == "quorvane":
                    found[key] = values
                key, values = line.strip(), {}
                continue
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) > 2 else ""
        if values.get("DisplayName") == "quorvane":
            found[key] = values
    return found


def log_text(path):
    """An engine log, UTF-16 or not, as text; empty when there is none."""
    if not os.path.exists(path):
        return ""
    data = open(path, "rb").read()
    return data.decode("utf-16", "replace") if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data.decode("utf-8", "replace")


def msi_table(package, table):
    """The rows of one table as dicts, from msiinfo's export."""
    lines = subprocess.run([options().msiinfo, "export", package, table], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    head = lines[0].split("\t")
    return [dict(zip(head, line.split("\t"))) for line in lines[3:] if line]


def build_msi(work, version, program_dir, p12):
    out = os.path.join(work, "quorvane-%s-x64.msi" % version)
    build_env = dict(os.environ, QUORVANE_AUTHENTICODE_PASSWORD=setup_test.PASSWORD)
    o = options()
    subprocess.run(["cmake", "-D", "VERSION=" + version, "-D", "PROGRAM=" + os.path.join(program_dir, "quorvane.exe"),
                    "-D", "RUNTIME_FILES=" + o.loader, "-D", "SUMATRA=" + o.sumatra, "-D", "ICON=" + o.icon,
                    "-D", "WORK_DIR=" + os.path.join(work, "build-" + version), "-D", "OUT_FILE=" + out,
                    "-D", "WIXL=" + o.wixl, "-D", "PYTHON=" + sys.executable, "-D", "PKCS12=" + p12,
                    "-P", o.build_script], check=True, env=build_env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return out


def check_tables(old_msi, new_msi):
    old = {r["Property"]: r["Value"] for r in msi_table(old_msi, "Property")}
    new = {r["Property"]: r["Value"] for r in msi_table(new_msi, "Property")}
    check(old.get("UpgradeCode") == new.get("UpgradeCode") == UPGRADE_CODE,
          "both packages carry the product's UpgradeCode (got %r, %r)"
          % (old.get("UpgradeCode"), new.get("UpgradeCode")))
    check(old.get("ProductCode") and new.get("ProductCode") and old["ProductCode"] != new["ProductCode"],
          "each version has a ProductCode of its own")
    check((old.get("ProductVersion"), new.get("ProductVersion")) == ("0.1.1", "0.2.0"), "ProductVersion is the version")
    check("ALLUSERS" not in new and "MSIINSTALLPERUSER" not in new, "no property makes the default per machine")
    summary = subprocess.run([options().msiinfo, "suminfo", new_msi], capture_output=True, text=True).stdout
    # Word count 10: compressed files (2) and no elevation asked for (8).
    check("Source: 10 " in summary, "the summary asks for no elevation (got %r)" % summary)
    check("Template: x64;" in summary, "the package is for x64")
    files = sorted(r["FileName"] for r in msi_table(new_msi, "File"))
    check(files == ["SumatraPDF.exe", "WebView2Loader.dll", "quorvane.exe"], "the package holds the setup's files (%r)"
          % files)
    directories = {r["Directory"]: r for r in msi_table(new_msi, "Directory")}
    check(directories.get("INSTALLDIR", {}).get("Directory_Parent") == "UserProgramsFolder" and
          directories.get("UserProgramsFolder", {}).get("Directory_Parent") == "LocalAppDataFolder",
          "the default folder is %LOCALAPPDATA%\\Programs\\quorvane")
    sequence = {r["Action"]: int(r["Sequence"]) for r in msi_table(new_msi, "InstallExecuteSequence")}
    check(sequence["InstallValidate"] < sequence["RemoveExistingProducts"] < sequence["InstallInitialize"],
          "an upgrade removes the version before right after InstallValidate (got %r)" % sorted(sequence.items(),
                                                                                               key=lambda a: a[1]))
    check(sequence["CostFinalize"] < sequence["RefuseFolder"] < sequence["InstallValidate"],
          "the folder is checked once costing has settled it")
    types = {r["Action"]: r["Type"] for r in msi_table(new_msi, "CustomAction")}
    check(types.get("RefuseFolder") == "19", "RefuseFolder ends the installation (type 19, got %r)"
          % types.get("RefuseFolder"))
    conditions = [r["Description"] for r in msi_table(new_msi, "LaunchCondition")]
    check(any("newer version of quorvane" in c for c in conditions), "a downgrade is refused with a message")


def run_cases(work, log):
    cert, p12 = make_certificate(work)
    old_msi = build_msi(work, "0.1.1", options().old, p12)
    new_msi = build_msi(work, "0.2.0", options().new, p12)
    for package in (old_msi, new_msi):
        check(signature_ok(package, cert), "%s carries a valid Authenticode signature" % os.path.basename(package))
    check_tables(old_msi, new_msi)

    local_win = wine("cmd", "/c", "echo", "%LOCALAPPDATA%").stdout.strip()
    roaming = unix_path(wine("cmd", "/c", "echo", "%APPDATA%").stdout.strip())
    program_win = local_win + r"\Programs\quorvane\quorvane.exe"
    install = os.path.dirname(unix_path(program_win))
    start_menu = os.path.join(roaming, "Microsoft", "Windows", "Start Menu", "Programs", "quorvane.lnk")
    data = os.path.join(unix_path(local_win), "com.quorvane.pos")

    # A run that stopped half-way leaves its installation in the kept prefix: it goes first.
    for key in registrations():
        wine("msiexec", "/x", key.rsplit("\\", 1)[-1], "/qn")

    # --- A folder of the installer's choice keeps its parent's access list: refused, nothing written.
    chosen_win = r"C:\Till"
    chosen = unix_path(chosen_win)
    refused_log = os.path.join(work, "refused.log")
    result = wine("msiexec", "/i", old_msi, "/qn", "/l*v", setup_test.windows_path(refused_log),
                  "INSTALLDIR=" + chosen_win)
    check(result.returncode == FATAL_ERROR, "msiexec /i INSTALLDIR=%s fails (got %d)" % (chosen_win, result.returncode))
    check(not os.path.exists(os.path.join(chosen, "quorvane.exe")), "nothing is installed into %s" % chosen_win)
    check(registrations() == {}, "no registration is written for it")
    check(re.search(r"Action start [0-9:]+: RefuseFolder\.", log_text(refused_log)),
          "the folder check is what ends it (log: %r)" % log_text(refused_log)[-400:])

    # --- Per user, silently; the default folder named on the command line, without its closing
    # backslash, is taken.
    result = wine("msiexec", "/i", old_msi, "/qn", "INSTALLDIR=" + local_win + r"\Programs\quorvane")
    check(result.returncode == 0, "msiexec /i 0.1.1 /qn ends with 0 (got %d)" % result.returncode)
    for name in ("quorvane.exe", "WebView2Loader.dll", os.path.join("resources", "SumatraPDF.exe")):
        check(os.path.isfile(os.path.join(install, name)),
              "installs %s under %%LOCALAPPDATA%%\\Programs\\quorvane" % name)
    check(sha256(os.path.join(install, "WebView2Loader.dll")) == sha256(options().loader),
          "WebView2Loader.dll is the SDK's")
    check(signature_ok(os.path.join(install, "quorvane.exe"), cert), "the installed program is signed")
    check(os.path.isfile(start_menu), "a Start-menu shortcut exists")
    found = registrations()
    check([v.get("DisplayVersion") for v in found.values()] == ["0.1.1"],
          "one uninstall registration with DisplayVersion 0.1.1 (got %r)" % found)
    wine(program_win)
    started = records(log)
    check(bool(started) and started[-1]["bundle_type"] == "msi",
          "the installed program reports the package kind msi (got %r)" % started[-1:])
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "till.json"), "w") as f:
        f.write("{}")

    # --- The program's own hand-off updates it in place: msiexec /i ... /passive AUTOLAUNCHAPP=True.
    os.remove(log)
    marker = os.path.join(work, "hand-off-ran")
    result = wine(options().driver, "install", new_msi, "0.2.0", setup_test.windows_path(marker), "--", *ARGS)
    check(result.returncode == 0 and os.path.exists(marker), "the hand-off of the 0.2.0 package ends the program "
          "with 0 after its clean-up (got %d: %s)" % (result.returncode, result.stderr.strip()[-300:]))
    started = wait_for(lambda: [r for r in records(log) if r["version"] == "0.2.0"], 120)
    found = registrations()
    check([v.get("DisplayVersion") for v in found.values()] == ["0.2.0"],
          "still one registration, now with DisplayVersion 0.2.0 (got %r)" % found)
    check(file_version(os.path.join(install, "quorvane.exe")) == "0.2.0", "the installed program is 0.2.0")
    check(bool(started) and started[0]["args"] == ARGS and started[0]["image"].lower() == program_win.lower()
          and started[0]["bundle_type"] == "msi",
          "the package starts the installed 0.2.0 with the program's arguments (got %r)" % started)

    # --- A lower version is refused and changes nothing.
    result = wine("msiexec", "/i", old_msi, "/qn")
    check(result.returncode == FATAL_ERROR, "msiexec /i 0.1.1 over 0.2.0 fails (got %d)" % result.returncode)
    check(file_version(os.path.join(install, "quorvane.exe")) == "0.2.0", "0.2.0 stays installed")
    check([v.get("DisplayVersion") for v in registrations().values()] == ["0.2.0"], "the registration stays 0.2.0")

    # --- Removal keeps the user's data.
    result = wine("msiexec", "/x", new_msi, "/qn")
    check(result.returncode == 0, "msiexec /x ends with 0 (got %d)" % result.returncode)
    check(not os.path.exists(os.path.join(install, "quorvane.exe")), "the program is gone")
    check(not os.path.exists(start_menu), "the shortcut is gone")
    check(registrations() == {}, "the registration is gone")
    check(os.path.isfile(os.path.join(data, "till.json")), "the data folder stays")

    # --- Per machine, for an administrator's deployment.
    program_files = unix_path(wine("cmd", "/c", "echo", "%ProgramW6432%").stdout.strip())
    machine = os.path.join(program_files, "quorvane")
    result = wine("msiexec", "/i", old_msi, "/qn", "ALLUSERS=1")
    check(result.returncode == 0, "msiexec /i ALLUSERS=1 ends with 0 (got %d)" % result.returncode)
    check(os.path.isfile(os.path.join(machine, "quorvane.exe")) and
          os.path.isfile(os.path.join(machine, "resources", "SumatraPDF.exe")),
          "ALLUSERS=1 installs under Program Files")
    check(not os.path.exists(os.path.join(install, "quorvane.exe")), "and nothing in the user's folder")
    result = wine("msiexec", "/i", new_msi, "/qn", "ALLUSERS=1")
    check(result.returncode == 0 and file_version(os.path.join(machine, "quorvane.exe")) == "0.2.0" and
          [v.get("DisplayVersion") for v in registrations().values()] == ["0.2.0"],
          "a per-machine 0.1.1 upgrades in place to 0.2.0")
    result = wine("msiexec", "/x", new_msi, "/qn")
    check(result.returncode == 0 and not os.path.exists(os.path.join(machine, "quorvane.exe")),
          "msiexec /x removes the per-machine installation from Program Files")
    check(registrations() == {}, "no registration is left")


def main():
    return setup_test.run_with_options(("build-script", "wixl", "msiinfo", "old", "new", "sumatra", "loader", "icon",
                                        "wrestool", "driver", "work"), run_cases)


if __name__ == "__main__":
    sys.exit(main())
