"""A companion kit's recorded uninstaller under Wine.

One that is not a program: a folder, a document, a missing file or a quoted folder in its
UninstallString. Handed to the shell, a folder would open a folder window and the setup would
wait for that window's process, so that a silent run never ends. Only an existing .exe file is
started: each of these is passed over with a line in the log, and the installation and the
removal end by themselves as usual.

One that others may reach: on a share, a relative path, in a folder or a file every user may
change (under Wine, a folder or file whose Unix mode lets others write reads back with Everyone
allowed to change it). Such an uninstaller is not started, the log names it with the reason, and
the run ends 1603. And what a kit's program gets when it is started: a temporary folder of its
own, gone after it ended, and the system's search path, through Windows' real environment
block.
"""

import os
import re
import unittest
from pathlib import PureWindowsPath

from wine_harness import (
    PROGRAM_FOLDER,
    Prefix,
    SETUP,
    TEMP,
    UNINSTALLER,
    helper_program,
    product_program,
    run_with_exit_code,
    running_programs,
    setup_log_runs,
)

UNINSTALL = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\UnInstall"
# Looked at before every installation, and only by a removal.
INSTALL_ENTRY = UNINSTALL + r"\CFCA CertChain Tools 1.7"
REMOVAL_ENTRY = UNINSTALL + r"\npCryptoKit.TLK.x8630020003"
KIT_FOLDER = r"C:\Program Files (x86)\CFCA CertChain"
DOCUMENT = KIT_FOLDER + r"\readme.txt"

# Recorded value, the path the setup looks at, why it is not started.
CASES = [
    ("folder", KIT_FOLDER, KIT_FOLDER, "it is a folder"),
    ("quoted folder", f'"{KIT_FOLDER}"', KIT_FOLDER, "it is a folder"),
    ("document", DOCUMENT, DOCUMENT, "it is not a program (.exe)"),
    ("missing file", KIT_FOLDER + r"\uninst.exe", None, None),
]
# Programs a folder or a document would open.
SHELL_WINDOWS = {"explorer.exe", "winefile.exe", "notepad.exe", "wordpad.exe", "start.exe"}


class RecordedUninstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("en_US.UTF-8").__enter__()
        cls.addClassCleanup(cls.prefix.close)
        cls.prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
        document = cls.prefix.unix_path(DOCUMENT)
        document.parent.mkdir(parents=True, exist_ok=True)
        document.write_text("the kit's notes\n")

    def run_with(self, entry, value, program):
        self.prefix.reg_add(entry, "UninstallString", value)
        before = set(running_programs(self.prefix))
        code = run_with_exit_code(self.prefix, program, ["/FullSilent"], timeout=120)
        log = setup_log_runs(self.prefix)[-1]
        opened = (set(running_programs(self.prefix)) - before) & SHELL_WINDOWS
        return code, log, opened

    def test_installation_and_removal_pass_over_what_is_no_program(self):
        for name, value, looked_at, why in CASES:
            with self.subTest(value=name):
                code, log, opened = self.run_with(INSTALL_ENTRY, value, SETUP)
                self.assertEqual(code, 0, log)
                self.assertEqual(opened, set(), log)
                if why:
                    self.assertIn(f"not started: {looked_at} ({why})", log)
                self.assertTrue(self.prefix.unix_path(UNINSTALLER).is_file(), log)

                code, log, opened = self.run_with(REMOVAL_ENTRY, value, UNINSTALLER)
                self.assertEqual(code, 0, log)
                self.assertEqual(opened, set(), log)
                if why:
                    self.assertIn(f"not started: {looked_at} ({why})", log)
                self.assertTrue(self.prefix.wait_idle(60))
                self.assertFalse(self.prefix.unix_path(PROGRAM_FOLDER).exists(), log)
                self.prefix.reg_delete(INSTALL_ENTRY)
                self.prefix.reg_delete(REMOVAL_ENTRY)


# A program standing in for a kit's uninstaller that reports what it was given.
PLACED = KIT_FOLDER + r"\environment.exe"
SEARCH_PATH = (r"C:\windows\system32;C:\windows;C:\windows\system32\Wbem;"
               r"C:\windows\system32\WindowsPowerShell\v1.0")
KIT_TEMP = re.compile(r"^DUDiRezaKit_[0-9A-F]{16}$")


class UninstallerPlaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("en_US.UTF-8").__enter__()
        cls.addClassCleanup(cls.prefix.close)
        cls.prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)

    def setUp(self):
        self.program = self.prefix.copy_in(helper_program("environment.exe"), PLACED)
        self.report = self.program.with_name(self.program.name + ".txt")
        self.report.unlink(missing_ok=True)
        os.chmod(self.program.parent, 0o755)
        os.chmod(self.program, 0o755)
        self.addCleanup(self.prefix.reg_delete, INSTALL_ENTRY)

    def install_with(self, recorded):
        self.prefix.reg_add(INSTALL_ENTRY, "UninstallString", recorded)
        code = run_with_exit_code(self.prefix, SETUP, ["/FullSilent"], timeout=120)
        return code, setup_log_runs(self.prefix)[-1]

    def test_a_kit_program_gets_a_temporary_folder_of_its_own_and_the_system_path(self):
        code, log = self.install_with(f'"{PLACED}"')
        self.assertEqual(code, 0, log)
        self.assertTrue(self.report.is_file(), log)
        told = dict(line.split("=", 1) for line in self.report.read_text().splitlines())
        temp = told["temp"]
        self.assertEqual(PureWindowsPath(temp).parent, PureWindowsPath(TEMP))
        self.assertRegex(PureWindowsPath(temp).name, KIT_TEMP)
        self.assertEqual(told["tmp"], temp)
        self.assertEqual(told["path"], SEARCH_PATH)
        self.assertEqual(told["temp folder"], "yes")
        self.assertIn(f"{PLACED} gets the temporary folder {temp}", log)
        # Gone with what the program left in it, once it ended.
        self.assertFalse(self.prefix.unix_path(temp).exists(), log)

    def test_an_uninstaller_others_may_reach_is_not_started(self):
        cases = [
            ("on a share", r"\\fileserver\kits\uninst.exe", None,
             "not an absolute path on a drive of this computer"),
            ("relative", r"Kit\environment.exe", None,
             "not an absolute path on a drive of this computer"),
            ("in a folder every user may change", PLACED, self.program.parent,
             "others may change its folder: S-1-1-0"),
            ("every user may change it", PLACED, self.program,
             "others may change it: S-1-1-0"),
        ]
        for name, recorded, opened, why in cases:
            with self.subTest(case=name):
                if opened is not None:
                    os.chmod(opened, 0o777)
                try:
                    code, log = self.install_with(recorded)
                finally:
                    if opened is not None:
                        os.chmod(opened, 0o755)
                self.assertEqual(code, 1603, log)
                self.assertFalse(self.report.exists(), log)
                self.assertIn(f"not started: {recorded} ({why})", log)
                self.assertIn("could not remove a companion kit, its uninstaller was not "
                              f"started: {recorded}", log)

    def test_a_removal_that_cannot_start_an_uninstaller_ends_1603_and_can_run_again(self):
        # The entry the removal looks at first, which no kit's own uninstaller touches.
        code, log = self.install_with(f'"{PLACED}"')
        self.assertEqual(code, 0, log)
        self.report.unlink()
        os.chmod(self.program.parent, 0o777)
        try:
            code = run_with_exit_code(self.prefix, UNINSTALLER, ["/FullSilent"], timeout=120)
        finally:
            os.chmod(self.program.parent, 0o755)
        self.assertTrue(self.prefix.wait_idle(60))
        log = setup_log_runs(self.prefix)[-1]
        self.assertEqual(code, 1603, log)
        self.assertFalse(self.report.exists(), log)
        self.assertIn(f"not started: {PLACED} (others may change its folder: S-1-1-0)", log)
        # The uninstaller and its entry stay for the run after the folder is mended.
        self.assertTrue(self.prefix.unix_path(UNINSTALLER).is_file(), log)
        code = run_with_exit_code(self.prefix, UNINSTALLER, ["/FullSilent"], timeout=120)
        self.assertTrue(self.prefix.wait_idle(60))
        log = setup_log_runs(self.prefix)[-1]
        self.assertEqual(code, 0, log)
        self.assertTrue(self.report.is_file(), log)
        self.assertFalse(self.prefix.unix_path(PROGRAM_FOLDER).exists(), log)


if __name__ == "__main__":
    unittest.main()
