#!/usr/bin/python3
"""Checks the 64-bit payload stand-ins under Wine.

    check_standins.py BLOBS_DIR [unittest options]

BLOBS_DIR is the blobs folder of `build_payload.py --arch x64 --out OUT` (OUT/blobs).
The checks run in a Wine prefix of their own (made in the temporary folder, deleted at
the end) and drive the stand-ins the way the setup does: the companion setups and their
uninstallers through ShellExecuteExA with the setup's parameters, the key tool's window
by its title in the system's language, the self-delete library through rundll32, the
COM libraries through regsvr32. A small helper (check_probe.c, compiled here with the
x86_64 mingw compiler, or $CHECK_PROBE_CC) asks Windows for the results.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import build_payload  # noqa: E402  (the manifest and the classes of the COM stand-ins)

BLOBS = None  # set by main()
PREFIX = None
SCRATCH = None
PROBE = None

BASE_ENV = {
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
    # The setup's home market; every narrow text below is GBK under it.
    "LANG": "zh_CN.UTF-8",
    "LC_ALL": "",
}

UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\"
CFCA_ENTRY = UNINSTALL.encode() + b"CFCA\xd6\xa4\xca\xe9\xd3\xa6\xd3\xc3\xb9\xa4\xbe\xdf\xb0\xfc"
CRYPTOKIT_ENTRY = b"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CryptoKit.TLK"
NP_CRYPTOKIT_ENTRY = UNINSTALL.encode() + b"npCryptoKit.TLK.x8630020003"
KITS_ROOT = "C:\\Program Files (x86)"
SERVICE_RUNNING = "4"


def wine_env(lang=None):
    env = dict(os.environ)
    env.update(BASE_ENV)
    env["WINEPREFIX"] = PREFIX
    env["TMPDIR"] = SCRATCH  # Wine's server folder goes away with the scratch folder
    if lang:
        env["LANG"] = lang
    return env


def wine(*args, lang=None, timeout=60):
    """Runs a Windows program and returns (exit code, its standard output).

    The output goes through a file, not a pipe: the first program of a Wine session
    starts the session's own processes (the service manager, the desktop), which
    inherit its output and would keep a pipe open until the session ends.
    """
    with tempfile.TemporaryFile() as output:
        result = subprocess.run(["wine", *args], env=wine_env(lang), stdout=output,
                                stderr=subprocess.DEVNULL, timeout=timeout)
        output.seek(0)
        return result.returncode, output.read()


def wine_background(*args, lang=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
    return subprocess.Popen(["wine", *args], env=wine_env(lang), stdout=stdout, stderr=stderr)


def probe(*args, lang=None):
    """(exit code, first output line) of the helper."""
    code, output = wine(PROBE, *args, lang=lang)
    return code, output.decode("latin-1").strip()


def windows_path(unix_path):
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def unix_path(path):
    """The file of the prefix that a C: path names."""
    assert path[:3].upper() == "C:\\", path
    return os.path.join(PREFIX, "drive_c", *path[3:].split("\\"))


def blob(name):
    path = os.path.join(BLOBS, name)
    if not os.path.isfile(path):
        raise unittest.SkipTest(f"{name} is not in {BLOBS}")
    return path


def reg_value(root, key, value):
    """(exit code, text): 0 with the value, 2 when the key is missing, 3 without value."""
    return probe("regvalue", root, key.hex(), value)


def launch(program, parameters):
    code, output = probe("launch", program, parameters)
    if code != 0:
        raise AssertionError(f"could not start {program}")
    return output


def wait_until(condition, timeout=10.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        if condition():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(interval)


def journal():
    """The journal's lines as (file name, process id, command line) texts."""
    path = os.path.join(PREFIX, "drive_c", "ProgramData", "DUDiRezaStandIns", "journal.log")
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    assert data == b"" or data.endswith(b"\r\n"), "the journal ends inside a line"
    return [tuple(line.decode("latin-1").split("|", 2)) for line in data.split(b"\r\n")[:-1]]


def journaled_with(name, parameters):
    """True when the program was journaled as started by ShellExecuteExA with exactly
    these parameters (its quoted path, one blank, the parameters)."""
    return any(n == name and cmd.endswith('" ' + parameters) for n, _, cmd in journal())


def setUpModule():
    global PREFIX, SCRATCH, PROBE
    if not BLOBS or not os.path.isdir(BLOBS):
        raise RuntimeError(f"no blob folder: {BLOBS}")
    SCRATCH = tempfile.mkdtemp(prefix="standins-check-")
    PREFIX = os.path.join(SCRATCH, "prefix")
    PROBE = os.path.join(SCRATCH, "check_probe.exe")
    try:
        cc = os.environ.get("CHECK_PROBE_CC", "x86_64-w64-mingw32-gcc-win32")
        subprocess.run([cc, "-O2", "-Wall", "-Wextra", os.path.join(HERE, "check_probe.c"),
                        "-o", PROBE], check=True)
        subprocess.run(["wineboot", "-i"], env=wine_env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        wine("reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null",
             "/f")
        # One server for the whole run, started after the set-up one has ended (so that
        # the graphics driver setting holds): each start of a program then costs
        # milliseconds instead of seconds.
        subprocess.run(["wineserver", "-k"], env=wine_env(), timeout=60)
        subprocess.run(["wineserver", "-w"], env=wine_env(), timeout=60)
        subprocess.run(["wineserver", "-p"], env=wine_env(), check=True, timeout=60)
        # Start the session's service manager now, with no pipe for it to inherit.
        probe("svcstate", "GdcaTLKDaemon")
    except BaseException:
        tearDownModule()  # unittest does not when the module set-up fails
        raise


def tearDownModule():
    if PREFIX:
        for command in (["wineserver", "-k"], ["wineserver", "-w"]):
            subprocess.run(command, env=wine_env(), stderr=subprocess.DEVNULL, timeout=60)
    if SCRATCH:
        shutil.rmtree(SCRATCH, ignore_errors=True)


class CompanionKitTest(unittest.TestCase):
    # Each kit as the setup meets it: its setup and parameters, then the entries that
    # removal walks, in the setup's order, with the parameters it passes, and what the
    # entry's uninstaller must be.
    KITS = [
        ("CFCA", "CFCASetup_LC_x64.exe", " /S", "CFCA\\CertAppTool",
         [(CFCA_ENTRY, "uninst.exe", " /S /SUPPRESSMSGBOXES /NORESTART")]),
        ("CryptoKit", "CryptoKit.TLK.exe", "/S", "CFCA\\CryptoKit.TLK",
         [(NP_CRYPTOKIT_ENTRY, "UninstallNpCryptoKit.exe", " /S /SUPPRESSMSGBOXES /NORESTART"),
          (CRYPTOKIT_ENTRY, "UninstallCryptoKit.exe", "/S")]),
        ("CryptoKit full-silent", "CryptoKit.TLK.exe", " /SD", "CFCA\\CryptoKit.TLK",
         [(NP_CRYPTOKIT_ENTRY, "UninstallNpCryptoKit.exe", " /S /SUPPRESSMSGBOXES /NORESTART"),
          (CRYPTOKIT_ENTRY, "UninstallCryptoKit.exe", "/SD")]),
    ]

    def test_setup_records_its_uninstallers_and_they_remove_the_kit(self):
        for label, setup, parameters, folder, entries in self.KITS:
            with self.subTest(label):
                kit_folder = f"{KITS_ROOT}\\{folder}"
                launch(windows_path(blob(setup)), parameters)
                self.assertTrue(journaled_with(setup, parameters))
                for entry, uninstaller, _ in entries:
                    path = f"{kit_folder}\\{uninstaller}"
                    self.assertEqual(reg_value("HKLM", entry, "UninstallString"),
                                     (0, f'"{path}"'))
                    self.assertTrue(os.path.isfile(unix_path(path)), path)

                # Removal as the setup does it: read each entry, unquote, run.
                for entry, uninstaller, uninstall_parameters in entries:
                    code, command = reg_value("HKLM", entry, "UninstallString")
                    if code == 2:
                        continue
                    launch(command.strip('"'), uninstall_parameters)
                    self.assertTrue(journaled_with(uninstaller, uninstall_parameters))
                for entry, _, _ in entries:
                    self.assertEqual(reg_value("HKLM", entry, "UninstallString")[0], 2)
                self.assertTrue(wait_until(lambda: not os.path.exists(unix_path(kit_folder))),
                                f"{kit_folder} stays after the uninstall")
                self.assertTrue(wait_until(
                    lambda: not os.path.exists(unix_path(f"{KITS_ROOT}\\CFCA"))))

    def test_plugin_uninstaller_leaves_the_kit_in_place(self):
        kit_folder = f"{KITS_ROOT}\\CFCA\\CryptoKit.TLK"
        launch(windows_path(blob("CryptoKit.TLK.exe")), "/S")
        code, command = reg_value("HKLM", NP_CRYPTOKIT_ENTRY, "UninstallString")
        self.assertEqual(code, 0)
        launch(command.strip('"'), " /S /SUPPRESSMSGBOXES /NORESTART")
        self.assertEqual(reg_value("HKLM", NP_CRYPTOKIT_ENTRY, "UninstallString")[0], 2)
        code, command = reg_value("HKLM", CRYPTOKIT_ENTRY, "UninstallString")
        self.assertEqual(code, 0)
        self.assertTrue(wait_until(lambda: not os.path.exists(
            unix_path(kit_folder + "\\UninstallNpCryptoKit.exe"))))
        self.assertTrue(os.path.isfile(unix_path(command.strip('"'))))
        launch(command.strip('"'), "/S")
        self.assertTrue(wait_until(lambda: not os.path.exists(unix_path(kit_folder))))

    def test_gdca_setup_runs_the_daemon_service_and_its_uninstaller_removes_it(self):
        folder = f"{KITS_ROOT}\\GDCADUDireza"
        uninstaller = folder + "\\unins000.exe"
        # The second run installs over a running daemon, as a repeated installation does.
        for run in range(2):
            launch(windows_path(blob("GDCADUDireza_Setup.exe")), " /verysilent /norestart")
            self.assertEqual(probe("svcstate", "GdcaTLKDaemon"), (0, SERVICE_RUNNING),
                             f"setup run {run + 1}")
            self.assertTrue(os.path.isfile(unix_path(uninstaller)))
        self.assertTrue(journaled_with("GDCADUDireza_Setup.exe", " /verysilent /norestart"))
        self.assertTrue(any(n == "gdca_tlk_daemon.exe" for n, _, _ in journal()))

        launch(uninstaller, " /verysilent /norestart")
        self.assertTrue(journaled_with("unins000.exe", " /verysilent /norestart"))
        self.assertEqual(probe("svcstate", "GdcaTLKDaemon")[0], 2)
        self.assertTrue(wait_until(lambda: not os.path.exists(unix_path(folder))),
                        f"{folder} stays after the uninstall")

    def test_gdca_uninstaller_without_the_kit_ends_quietly(self):
        target = f"{KITS_ROOT}\\GDCADUDireza\\unins000.exe"
        os.makedirs(os.path.dirname(unix_path(target)), exist_ok=True)
        shutil.copyfile(blob("GDCADUDireza_Setup.exe"), unix_path(target))
        self.assertEqual(launch(target, " /verysilent /norestart"), "0")
        self.assertEqual(probe("svcstate", "GdcaTLKDaemon")[0], 2)
        self.assertTrue(wait_until(lambda: not os.path.exists(os.path.dirname(unix_path(target)))))


class ProductToolTest(unittest.TestCase):
    TITLES = {
        "simplified": "澜川银行Key符管理工具-zuz(衡川)".encode("gbk"),
        "traditional": "瀾川銀行Key符管理工具-rez(衡川)".encode("big5"),
        "english": b"RUZadevo Dur Azavozo Rozu - ES(VL)",
    }
    CASES = [
        ("zh_CN.UTF-8", "simplified"),
        ("zh_TW.UTF-8", "traditional"),
        ("zh_HK.UTF-8", "traditional"),
        ("en_US.UTF-8", "english"),
    ]

    def test_key_tool_window_has_the_product_title_and_closes_on_command_32772(self):
        tool = blob("TLKUsbKeyTools.exe")
        for lang, expected in self.CASES:
            with self.subTest(lang):
                process = wine_background(tool, lang=lang)
                try:
                    for other in sorted(set(self.TITLES) - {expected}):
                        self.assertEqual(probe("closetool", self.TITLES[other].hex(),
                                               lang=lang)[0], 2, other)
                    self.assertTrue(wait_until(lambda: probe(
                        "closetool", self.TITLES[expected].hex(), lang=lang)[0] == 0))
                    self.assertEqual(process.wait(timeout=10), 0)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()

    def test_registration_tool_runs_until_ended(self):
        process = wine_background(blob("VLReg_pvbc.exe"), "Autorun")
        try:
            self.assertTrue(wait_until(lambda: any(
                n == "VLReg_pvbc.exe" and cmd.endswith("Autorun") for n, _, cmd in journal())))
            time.sleep(0.5)
            self.assertIsNone(process.poll())
        finally:
            process.kill()
            process.wait()

    def test_programs_started_together_each_journal_one_whole_line(self):
        tags = [f"together-{n}" for n in range(8)]
        processes = [wine_background(blob("TLKUp.exe"), "/S", tag) for tag in tags]
        for process in processes:
            self.assertEqual(process.wait(timeout=30), 0)
        commands = [cmd for n, _, cmd in journal() if n == "TLKUp.exe"]
        for tag in tags:
            self.assertTrue(any(cmd.endswith(" /S " + tag) for cmd in commands), tag)


def com_classes():
    """File name -> the class its COM library registers (the program's table)."""
    classes = build_payload.read_com_classes()
    return {row.file_name: classes[row.resource_id]
            for row in build_payload.read_manifest() if row.resource_id in classes}


class LibraryTest(unittest.TestCase):
    COM_LIBRARIES = [name for name, s in build_payload.STANDINS.items() if s.kind == "comserver"]

    def test_com_libraries_register_their_own_class_and_unregister_it(self):
        registered = []
        for name in self.COM_LIBRARIES:
            with self.subTest(name):
                path = windows_path(blob(name))
                key = f"CLSID\\{com_classes()[name]}\\InprocServer32".encode()
                self.assertEqual(wine("regsvr32", "/s", path)[0], 0)
                code, server = reg_value("HKCR", key, "-")
                self.assertEqual((code, server.lower()), (0, path.lower()))
                registered.append((key, path))
        # Each class still names its own library after all of them registered.
        for key, path in registered:
            self.assertEqual(reg_value("HKCR", key, "-")[1].lower(), path.lower())
        for name, (key, _) in zip(self.COM_LIBRARIES, registered):
            with self.subTest(f"unregister {name}"):
                self.assertEqual(wine("regsvr32", "/u", "/s", windows_path(blob(name)))[0], 0)
                self.assertEqual(reg_value("HKCR", key, "-")[0], 2)


class TraceWipeTest(unittest.TestCase):
    # (library path as rundll32 is given it, folder of the file, file path quoted,
    #  another file stays in that folder)
    CASES = [
        ('"C:\\lib with blank\\TraceWipe.dll"', "C:\\path with blank", True, False),
        ("C:\\libs\\TraceWipe.dll", "C:\\plainpath", False, False),
        ("C:\\libs\\TraceWipe.dll", "C:\\sharedpath", False, True),
    ]

    def rundll32(self, library, argument):
        path = library.strip('"')
        os.makedirs(os.path.dirname(unix_path(path)), exist_ok=True)
        shutil.copyfile(blob("TraceWipe.dll"), unix_path(path))
        self.wiper_output = tempfile.TemporaryFile()
        self.addCleanup(self.wiper_output.close)
        return wine_background(
            PROBE, "run", f"C:\\windows\\system32\\rundll32.exe {library},_TraceWipe@16 {argument}",
            stdout=self.wiper_output, stderr=self.wiper_output)

    def wiper_said(self):
        self.wiper_output.seek(0)
        return self.wiper_output.read().decode("latin-1")

    def test_deletes_the_file_once_its_holder_has_ended(self):
        for library, folder, quoted, neighbour in self.CASES:
            with self.subTest(folder):
                target = folder + "\\Uninstall.exe"
                os.makedirs(unix_path(folder), exist_ok=True)
                with open(unix_path(target), "wb") as f:
                    f.write(b"MZ stand-in")
                if neighbour:
                    with open(unix_path(folder + "\\other.txt"), "wb") as f:
                        f.write(b"stays")

                holder = wine_background(PROBE, "hold", target, "2000", stdout=subprocess.PIPE)
                with holder.stdout:
                    self.assertEqual(holder.stdout.readline().strip(), b"held")
                wiper = self.rundll32(library, f'"{target}"' if quoted else target)
                time.sleep(0.6)
                self.assertTrue(os.path.exists(unix_path(target)), "deleted while held")
                self.assertIsNone(wiper.poll(),
                                  f"ended while the file was held: {self.wiper_said()}")
                self.assertEqual(holder.wait(timeout=10), 0)
                self.assertEqual(wiper.wait(timeout=10), 0)
                self.assertFalse(os.path.exists(unix_path(target)))
                self.assertEqual(os.path.exists(unix_path(folder)), neighbour)

    def test_path_that_names_no_file_ends_without_waiting(self):
        # Waiting would take a minute; the timeout only guards against that.
        wiper = self.rundll32("C:\\libs\\TraceWipe.dll", '"C:\\nowhere\\Uninstall.exe"')
        self.assertEqual(wiper.wait(timeout=20), 0)


def main():
    global BLOBS
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.stderr.write(__doc__)
        return 2
    BLOBS = os.path.abspath(sys.argv[1])
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
