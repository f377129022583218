#!/usr/bin/env python3
"""The hand-off run as a real process by handoff_driver.

Windows (under Wine): a recording setup program built with makensis is handed over as an executable,
inside ZIP archives and as msiexec's stand-in; it writes the command line it was started with.
Linux: a Debian package built with dpkg-deb is opened by a recording stand-in of xdg-open.
ZIP archives are written at test time with Python's zipfile, hostile names included.
"""
import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import time
import unittest
import uuid
import zipfile

OPTIONS = None

# A 64-bit stub: this Wine runs x86-64 programs only.
RECORDER_NSI = r"""
Target amd64-unicode
Name "Recorder"
OutFile "{out}"
RequestExecutionLevel user
SilentInstall silent
Section
  ReadEnvStr $0 QUORVANE_TEST_RECORD
  FileOpen $1 "$0.part" w
  FileWrite $1 "$CMDLINE$\n$EXEPATH"
  FileClose $1
  Rename "$0.part" "$0"
SectionEnd
"""


def case_folder(test):
    path = os.path.join(OPTIONS.work, test.id().split(".", 1)[1])
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def unique_version(tag):
    return "1.2.3-%s.%s" % (tag, uuid.uuid4().hex[:8])


def write_zip(path, entries):
    """entries: (name, bytes) or a ready ZipInfo with its bytes."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return path


def wait_for(path, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        time.sleep(0.1)
    return False


def updater_folders(parent, version):
    pattern = re.compile(r"quorvane-%s-updater-[A-Za-z0-9]{6}$" % re.escape(version))
    if not os.path.isdir(parent):
        return []
    return sorted(os.path.join(parent, n) for n in os.listdir(parent) if pattern.match(n))


def tree(folder):
    out = []
    for root, dirs, files in os.walk(folder):
        rel = os.path.relpath(root, folder)
        for d in dirs:
            out.append(os.path.normpath(os.path.join(rel, d)) + "/")
        for f in files:
            out.append(os.path.normpath(os.path.join(rel, f)))
    return sorted(out)


class WineCase(unittest.TestCase):
    recorder = None
    wine_temp = None

    @classmethod
    def setUpClass(cls):
        work = os.path.join(OPTIONS.work, "shared-" + cls.__name__)
        os.makedirs(work, exist_ok=True)
        nsi = os.path.join(work, "recorder.nsi")
        with open(nsi, "w") as f:
            f.write(RECORDER_NSI.format(out="recorder.exe"))
        subprocess.run([OPTIONS.makensis, "-V2", nsi], check=True, cwd=work, stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "recorder.exe"), "rb") as f:
            cls.recorder = f.read()
        assert cls.recorder[:2] == b"MZ"
        temp = cls.wine(["cmd", "/c", "echo", "%TEMP%"]).stdout.strip()
        cls.wine_temp = cls.wine(["winepath", "-u", temp]).stdout.strip().rstrip("/")
        assert os.path.isdir(cls.wine_temp), cls.wine_temp

    @staticmethod
    def wine(args, env=None):
        return subprocess.run([OPTIONS.emulator] + args, capture_output=True, text=True, env=env, timeout=120)

    @staticmethod
    def windows_path(path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def setUp(self):
        self.dir = case_folder(self)
        self.record = os.path.join(self.dir, "record.txt")
        self.marker = os.path.join(self.dir, "marker.txt")
        self.made = []

    def tearDown(self):
        for folder in self.made:
            shutil.rmtree(folder, ignore_errors=True)

    def hand_off(self, package, version, program_args=(), options=()):
        path = os.path.join(self.dir, "package.bin")
        with open(path, "wb") as f:
            f.write(package)
        env = dict(os.environ, QUORVANE_TEST_RECORD=self.windows_path(self.record))
        args = [OPTIONS.driver, "install", self.windows_path(path), version, self.windows_path(self.marker)]
        args += list(options) + ["--"] + list(program_args)
        result = self.wine(args, env=env)
        self.made += updater_folders(self.wine_temp, version)
        return result

    def recorded(self):
        self.assertTrue(wait_for(self.record), "the installer was not started")
        with open(self.record, encoding="latin-1") as f:
            command_line, exe_path = f.read().split("\n")
        return command_line, exe_path

    def assert_started(self, result, version, installer, parameters):
        """The hook ran, the process ended with 0, and `installer` in the one new folder got `parameters`."""
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(self.marker), "the pre-exit hook did not run")
        folders = updater_folders(self.wine_temp, version)
        self.assertEqual(len(folders), 1, folders)
        command_line, exe_path = self.recorded()
        self.assertEqual(exe_path.rsplit("\\", 2)[1:], [os.path.basename(folders[0]), installer])
        self.assertTrue(command_line.endswith('" ' + parameters) or command_line.endswith(".exe " + parameters),
                        command_line)
        return folders[0]


class SetupProgram(WineCase):
    def test_started_with_the_update_switches_after_the_hook(self):
        version = unique_version("nsis")
        result = self.hand_off(self.recorder, version)
        installer = "quorvane-%s-installer.exe" % version
        folder = self.assert_started(result, version, installer, "/P /R /UPDATE /ARGS")
        self.assertEqual(os.listdir(folder), [installer])
        with open(os.path.join(folder, installer), "rb") as f:
            self.assertEqual(f.read(), self.recorder)

    def test_program_arguments_reach_the_setup_program_escaped(self):
        version = unique_version("args")
        result = self.hand_off(self.recorder, version, ["C:\\My Files\\", "a/b", "plain", 'say "hi"'])
        self.assert_started(result, version, "quorvane-%s-installer.exe" % version,
                            '/P /R /UPDATE /ARGS "C:\\My Files\\\\" "a/b" plain "say \\"hi\\""')

    def test_unstartable_installer_still_ends_with_exit_code_0(self):
        version = unique_version("broken")
        result = self.hand_off(b"MZ but no program", version)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(self.marker))
        self.assertEqual(len(updater_folders(self.wine_temp, version)), 1)

    def test_msi_package_goes_to_msiexec_with_its_quoted_path(self):
        # msiexec's stand-in under a system root of our own; a temporary folder with a space in it.
        root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(root, "System32"))
        with open(os.path.join(root, "System32", "msiexec.exe"), "wb") as f:
            f.write(self.recorder)
        temp = os.path.join(self.dir, "temp with space")
        os.makedirs(temp)
        version = unique_version("msi")
        package = bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 504
        result = self.hand_off(package, version, ["-key=value with space"],
                               ["--system-root", self.windows_path(root), "--temp", self.windows_path(temp)])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(self.marker))
        folders = updater_folders(temp, version)
        self.assertEqual(len(folders), 1)
        msi = "%s\\quorvane-%s-installer.msi" % (self.windows_path(folders[0]), version)
        command_line, exe_path = self.recorded()
        self.assertEqual(exe_path.lower(), (self.windows_path(root) + "\\System32\\msiexec.exe").lower())
        self.assertTrue(command_line.endswith(
            ' /i "%s" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="-key=""value with space"""' % msi),
            command_line)
        with open(os.path.join(folders[0], "quorvane-%s-installer.msi" % version), "rb") as f:
            self.assertEqual(f.read(), package)


class ZipPackage(WineCase):
    def test_setup_program_at_the_top_is_started(self):
        version = unique_version("zip")
        package = write_zip(os.path.join(self.dir, "p.zip"),
                            [("docs/readme.txt", b"read me"), ("setup.exe", self.recorder)])
        with open(package, "rb") as f:
            result = self.hand_off(f.read(), version)
        folder = self.assert_started(result, version, "setup.exe", "/P /R /UPDATE /ARGS")
        self.assertEqual(tree(folder), ["docs/", "docs/readme.txt", "setup.exe"])

    def test_setup_program_only_in_a_subfolder_fails_and_leaves_the_files(self):
        version = unique_version("sub")
        package = write_zip(os.path.join(self.dir, "p.zip"),
                            [("notes.txt", b"n"), ("sub/setup.exe", self.recorder)])
        with open(package, "rb") as f:
            result = self.hand_off(f.read(), version)
        self.assertEqual(result.returncode, 3)
        self.assertIn("no installer", result.stderr)
        self.assertFalse(os.path.exists(self.marker))
        folders = updater_folders(self.wine_temp, version)
        self.assertEqual(len(folders), 1)
        self.assertEqual(tree(folders[0]), ["notes.txt", "sub/", "sub/setup.exe"])
        self.assertFalse(os.path.exists(self.record))

    def test_hostile_archives_write_nothing_and_start_nothing(self):
        tag = uuid.uuid4().hex[:8]
        link = zipfile.ZipInfo("setup-link.exe")
        link.create_system = 3
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        hostile = {
            "parent": "../escaped-%s.exe" % tag,
            "absolute": "/escaped-%s.exe" % tag,
            "drive": "C:\\escaped-%s.exe" % tag,
            "backslash": "..\\escaped-%s.exe" % tag,
            "link": link,
        }
        for what, name in hostile.items():
            with self.subTest(what):
                version = unique_version("bad")
                path = os.path.join(self.dir, what + ".zip")
                with zipfile.ZipFile(path, "w") as archive:
                    archive.writestr("setup.exe", self.recorder)
                    archive.writestr(name, self.recorder if what != "link" else b"C:\\windows\\notepad.exe")
                with open(path, "rb") as f:
                    result = self.hand_off(f.read(), version)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn("unsafe entry", result.stderr)
                self.assertEqual(updater_folders(self.wine_temp, version), [])
                for parent in (self.wine_temp, os.path.dirname(self.wine_temp)):
                    self.assertNotIn("escaped-%s.exe" % tag, os.listdir(parent))
                self.assertFalse(os.path.exists(self.marker))
        self.assertFalse(wait_for(self.record, 2), "an installer was started")

    def test_unknown_kind_writes_nothing(self):
        version = unique_version("unknown")
        result = self.hand_off(b"%PDF-1.7 not an installer", version)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stderr.strip(), "The package is of an unknown kind.")
        self.assertEqual(updater_folders(self.wine_temp, version), [])
        self.assertFalse(os.path.exists(self.marker))


class LinuxCase(unittest.TestCase):
    def setUp(self):
        self.dir = case_folder(self)
        self.temp = os.path.join(self.dir, "tmp")
        os.makedirs(self.temp)
        self.record = os.path.join(self.dir, "record.txt")
        self.marker = os.path.join(self.dir, "marker.txt")
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s.part" && mv "%s.part" "%s"\n'
                    % (self.record, self.record, self.record))
        os.chmod(opener, 0o755)

    def hand_off(self, package, version):
        path = os.path.join(self.dir, "package.bin")
        with open(path, "wb") as f:
            f.write(package)
        env = dict(os.environ, TMPDIR=self.temp, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""))
        return subprocess.run([OPTIONS.driver, "install", path, version, self.marker, "--", "--ignored"],
                              capture_output=True, text=True, env=env, timeout=60)


class DebianPackage(LinuxCase):
    def build_deb(self):
        root = os.path.join(self.dir, "deb")
        os.makedirs(os.path.join(root, "DEBIAN"))
        with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
            f.write("Package: quorvane\nVersion: 0.2.0\nArchitecture: all\n"
                    "Maintainer: Test <test@quorvane.test>\nDescription: test package\n")
        out = os.path.join(self.dir, "quorvane.deb")
        subprocess.run([OPTIONS.dpkg_deb, "--build", "--root-owner-group", root, out], check=True,
                       stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()

    def test_written_unchanged_and_opened_after_the_hook(self):
        package = self.build_deb()
        self.assertEqual(package[:8], b"!<arch>\n")
        result = self.hand_off(package, "0.2.0")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(self.marker), "the pre-exit hook did not run")
        folders = updater_folders(self.temp, "0.2.0")
        self.assertEqual(len(folders), 1, os.listdir(self.temp))
        self.assertEqual(stat.S_IMODE(os.stat(folders[0]).st_mode), 0o700)
        installer = os.path.join(folders[0], "quorvane-0.2.0-installer.deb")
        self.assertEqual(os.listdir(folders[0]), [os.path.basename(installer)])
        with open(installer, "rb") as f:
            self.assertEqual(f.read(), package)
        self.assertTrue(wait_for(self.record, 30), "xdg-open was not started")
        with open(self.record) as f:
            self.assertEqual(f.read(), installer + "\n")

    def test_windows_packages_are_refused_and_write_nothing(self):
        zip_path = write_zip(os.path.join(self.dir, "p.zip"), [("setup.exe", b"MZ")])
        with open(zip_path, "rb") as f:
            packages = {"zip": f.read(), "exe": b"MZ\x90\0", "msi": bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 8,
                        "pdf": b"%PDF-1.7"}
        for what, package in packages.items():
            with self.subTest(what):
                result = self.hand_off(package, "0.2.0")
                self.assertEqual(result.returncode, 3)
                self.assertEqual(result.stderr.strip(), "The package is of an unknown kind.")
        self.assertEqual(os.listdir(self.temp), [])
        self.assertFalse(os.path.exists(self.marker))
        self.assertFalse(wait_for(self.record, 1))


class ZipExtraction(unittest.TestCase):
    def extract(self, archive, folder):
        return subprocess.run([OPTIONS.driver, "extract", archive, folder], capture_output=True, text=True, timeout=60)

    def test_archives_from_another_writer_extract_exactly(self):
        base = case_folder(self)
        payload = os.urandom(200000)
        text = b"".join(b"line %d\n" % (i % 13) for i in range(20000))
        for compression in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            with self.subTest(compression=compression):
                path = os.path.join(base, "a%d.zip" % compression)
                with zipfile.ZipFile(path, "w", compression) as archive:
                    archive.writestr("setup.exe", b"MZ" + payload)
                    archive.writestr("docs/", b"")
                    archive.writestr("docs/deep/readme.txt", text)
                    archive.writestr("caf\u00e9.msi", b"\xd0\xcf")
                    archive.writestr("empty.bin", b"")
                folder = os.path.join(base, "out%d" % compression)
                os.makedirs(folder)
                result = self.extract(path, folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(tree(folder), ["caf\u00e9.msi", "docs/", "docs/deep/", "docs/deep/readme.txt",
                                                "empty.bin", "setup.exe"])
                with open(os.path.join(folder, "setup.exe"), "rb") as f:
                    self.assertEqual(f.read(), b"MZ" + payload)
                with open(os.path.join(folder, "docs", "deep", "readme.txt"), "rb") as f:
                    self.assertEqual(f.read(), text)

    def test_hostile_archives_from_another_writer_write_nothing(self):
        base = case_folder(self)
        link = zipfile.ZipInfo("setup.exe")
        link.create_system = 3
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        for what, name in {"parent": "../escaped.exe", "deep parent": "a/b/../../../escaped.exe",
                           "absolute": os.path.join(base, "escaped.exe"), "drive": "C:\\escaped.exe",
                           "backslash": "..\\escaped.exe", "link": link}.items():
            with self.subTest(what):
                path = os.path.join(base, "bad.zip")
                with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
                    archive.writestr("first.txt", b"written only if the archive is judged safe")
                    archive.writestr(name, b"../../escaped.exe" if what == "link" else b"MZ")
                folder = os.path.join(base, "inside")
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                result = self.extract(path, folder)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn("unsafe entry", result.stderr)
                self.assertEqual(os.listdir(folder), [])
                self.assertEqual(sorted(os.listdir(base)), ["bad.zip", "inside"])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--platform", choices=["windows", "linux"], required=True)
    parser.add_argument("--emulator")
    parser.add_argument("--makensis")
    parser.add_argument("--dpkg-deb", dest="dpkg_deb")
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.work = os.path.abspath(OPTIONS.work)
    os.makedirs(OPTIONS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
