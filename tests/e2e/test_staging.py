"""Staging under Wine, and what a standard user can leave in the shared temporary folder.

The probe stages from its own payload resources: the work folder is made new under a name of 16
random hexadecimal digits beside a folder of the old name, and holds every file of the 32-bit
sets, byte-identical to its blob.

The real setup then meets what a teller's account could leave there (under Wine everything runs
as one administrator, so a file that cannot be overwritten, `chattr +i`, stands in for one whose
access list shuts the setup out): a work folder of the old name with programs and a library that
cannot be replaced, and a self-delete library of the helper's name. The installation starts and
installs none of them, and the removal hands its file to a helper of its own. A temporary folder
whose disk fills during staging (a small tmpfs mounted there) places nothing and ends 1603; once
the disk has room again, a second run ends 0. Mounting and `chattr` need root; without it those
cases are skipped, saying why."""
import hashlib
import re
import subprocess
import unittest
from pathlib import Path

from wine_harness import (
    PRODUCT_KEY,
    PROGRAM_FOLDER,
    REPO_ROOT,
    SETUP,
    TEMP,
    UNINSTALLER,
    Prefix,
    can_make_immutable,
    can_mount,
    helper_program,
    immutable,
    payload_blob,
    product_program,
    run_with_exit_code,
    setup_log_runs,
    sha256_of,
)

MANIFEST = REPO_ROOT / "product" / "payload_manifest.def"
STAGED_SETS = ("SystemLibs32", "ComServers32", "ProgramTools", "ProfileIni", "FirefoxPref",
               "Helpers")
OLD_WORK_FOLDER = TEMP + r"\DUDiReza"
WORK_FOLDER_NAME = re.compile(r"^DUDiReza_[0-9A-F]{16}$")


def manifest():
    pattern = re.compile(r'^PAYLOAD_ROW\((\w+),\s*(\d+),\s*"([^"]+)"')
    rows = []
    for line in MANIFEST.read_text().splitlines():
        match = pattern.match(line.strip())
        if match:
            rows.append((match.group(1), int(match.group(2)), match.group(3)))
    return rows


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


class StagingProbeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("en_US.UTF-8").__enter__()
        # A folder of the old work folder's name, left by someone else.
        old = cls.prefix.unix_path(OLD_WORK_FOLDER)
        old.mkdir(parents=True, exist_ok=True)
        (old / "VLReg_pvbc.exe").write_bytes(b"planted")
        cls.result = cls.prefix.run(product_program("startup_probe.exe"), ["--stage"],
                                    timeout=120)
        cls.values = cls.result.values()
        cls.folder = cls.prefix.unix_path(cls.values.get("workFolder", "C:\\missing"))

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def test_the_work_folder_is_new_under_a_name_of_its_own(self):
        self.assertEqual(self.values.get("staged"), "1", self.result.stdout)
        work = self.values.get("workFolder", "")
        self.assertTrue(work.startswith(TEMP + "\\"), self.result.stdout)
        self.assertRegex(work[len(TEMP) + 1:].rstrip("\\"), WORK_FOLDER_NAME)
        self.assertEqual((self.prefix.unix_path(OLD_WORK_FOLDER) / "VLReg_pvbc.exe").read_bytes(),
                         b"planted")

    def test_every_staged_file_equals_its_blob_and_nothing_else_is_there(self):
        expected = {name for set_name, _, name in manifest() if set_name in STAGED_SETS}
        self.assertEqual(len(expected), 23)
        self.assertEqual({p.name for p in self.folder.iterdir()}, expected)
        for name in sorted(expected):
            with self.subTest(file=name):
                self.assertEqual(digest(self.folder / name), digest(payload_blob(name)))


@unittest.skipIf(can_make_immutable(), can_make_immutable())
class PlantedFilesTest(unittest.TestCase):
    """A work folder of the old name with programs and libraries that cannot be replaced, and a
    self-delete library of the helper's name: an installation and a removal start none of them,
    and install the payload's own files."""

    PLANTED = ["CryptoKit.TLK.exe", "CFCASetup_LC_x64.exe", "GDCADUDireza_Setup.exe",
               "VLTokenAPI_pvbc.dll", "version.dll"]

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("en_US.UTF-8").__enter__()
        cls.locked = []
        try:
            old = cls.prefix.unix_path(OLD_WORK_FOLDER)
            old.mkdir(parents=True, exist_ok=True)
            for name in cls.PLANTED:
                # A real program: were it started, the setup would wait for it a moment.
                (old / name).write_bytes(helper_program("idle.exe").read_bytes())
            helper = cls.prefix.unix_path(TEMP + r"\TraceWipe.dll")
            helper.write_bytes(b"MZ planted")
            cls.locked = [old / name for name in cls.PLANTED] + [helper]
            for path in cls.locked:
                immutable(path, True)
            cls.prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            cls.install_code = run_with_exit_code(cls.prefix, SETUP, ["/FullSilent"], timeout=180)
            cls.install_log = "".join(setup_log_runs(cls.prefix)[-1:])
            cls.installed_tool = sha256_of(cls.prefix.unix_path(PROGRAM_FOLDER +
                                                                r"\CryptoKit.TLK.exe"))
            cls.installed_library = sha256_of(
                cls.prefix.unix_path(r"C:\windows\system32\VLTokenAPI_pvbc.dll"))
            cls.removal_code = run_with_exit_code(cls.prefix, UNINSTALLER, ["/FullSilent"],
                                                  timeout=180)
            cls.removal_log = "".join(setup_log_runs(cls.prefix)[-1:])
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for path in cls.locked:
            immutable(path, False)
        cls.prefix.close()

    def context(self):
        return self.install_log + self.removal_log

    def test_the_installation_starts_nothing_of_the_old_work_folder(self):
        self.assertEqual(self.install_code, 0, self.context())
        started = [line for line in self.install_log.splitlines() if "started" in line]
        self.assertTrue(started, self.install_log)
        for line in started:
            self.assertNotIn(OLD_WORK_FOLDER.lower() + "\\", line.lower())
        work = re.search(r"work folder: (.*)\\$", self.install_log, re.MULTILINE)
        self.assertIsNotNone(work, self.install_log)
        self.assertRegex(work.group(1)[len(TEMP) + 1:], WORK_FOLDER_NAME)
        self.assertFalse(self.prefix.unix_path(work.group(1)).exists())

    def test_the_installed_files_are_the_payloads(self):
        self.assertEqual(self.installed_tool, sha256_of(payload_blob("CryptoKit.TLK.exe")))
        self.assertEqual(self.installed_library, sha256_of(payload_blob("VLTokenAPI_pvbc.dll")))

    def test_the_removal_loads_no_helper_but_its_own(self):
        self.assertEqual(self.removal_code, 0, self.context())
        line = next((l for l in self.removal_log.splitlines() if "self-removal started" in l), "")
        match = re.search(r'rundll32\.exe "(.*)\\TraceWipe\.dll",_TraceWipe@16', line)
        self.assertIsNotNone(match, self.removal_log)
        folder = match.group(1)
        self.assertTrue(folder.startswith(TEMP + "\\"), line)
        self.assertRegex(folder[len(TEMP) + 1:], r"^DUDiRezaRemoval_[0-9A-F]{16}$")

    def test_what_was_planted_stays_as_it_was(self):
        for path in self.locked:
            with self.subTest(file=path.name):
                self.assertTrue(path.exists())
        self.assertEqual(self.locked[-1].read_bytes(), b"MZ planted")


@unittest.skipIf(can_mount(), can_mount())
class FullDiskDuringStagingTest(unittest.TestCase):
    """The temporary folder on a disk too small for the payload: nothing is placed, the run ends
    1603 and its record says why; with room again the next run ends 0."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("en_US.UTF-8").__enter__()
        cls.mounted = None
        try:
            cls.prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            temp = cls.prefix.unix_path(TEMP)
            temp.mkdir(parents=True, exist_ok=True)
            # The account's own folder still (a tmpfs is open to everyone by default, and the
            # log shuns a temporary folder others may write in).
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs",
                            str(temp)], check=True)
            cls.mounted = temp
            cls.code = run_with_exit_code(cls.prefix, SETUP, ["/FullSilent"], timeout=180)
            cls.log = "".join(setup_log_runs(cls.prefix)[-1:])
            cls.left_in_temp = sorted(p.name for p in temp.iterdir())
            cls.program_folder = cls.prefix.unix_path(PROGRAM_FOLDER).exists()
            cls.system_file = cls.prefix.unix_path(r"C:\windows\system32\TLKExtUI.dll").exists()
            cls.record = {name: cls.prefix.reg_query(PRODUCT_KEY, name)
                          for name in ("LastRunExitCode", "LastRunReason", "TLKVersion")}
            cls.prefix.kill()
            subprocess.run(["umount", str(temp)], check=True)
            cls.mounted = None
            cls.second_code = run_with_exit_code(cls.prefix, SETUP, ["/FullSilent"], timeout=180)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.mounted is not None:
            cls.prefix.kill()
            subprocess.run(["umount", str(cls.mounted)], check=False)
        cls.prefix.close()

    def test_the_run_ends_1603_and_places_nothing(self):
        self.assertEqual(self.code, 1603, self.log)
        self.assertIn("staging failed", self.log)
        self.assertFalse(self.program_folder)
        self.assertFalse(self.system_file)
        self.assertIsNone(self.record["TLKVersion"])
        # Nothing of the work folder is left; the log is.
        self.assertEqual(self.left_in_temp, ["DUDiReza_Setup.log"])

    def test_the_record_says_why(self):
        self.assertEqual(self.record["LastRunExitCode"].data, 1603)
        self.assertTrue(self.record["LastRunReason"].data.startswith(
            "the payload could not be staged"), self.record["LastRunReason"])

    def test_with_room_again_the_next_run_completes(self):
        self.assertEqual(self.second_code, 0)
        self.assertTrue(self.prefix.unix_path(UNINSTALLER).exists())


if __name__ == "__main__":
    unittest.main()
