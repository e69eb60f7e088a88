"""The setup's file operations against files that other programs hold, under Wine: a loaded
library is moved aside to a temporary name and deleted at the next restart, so that the new copy
or the removal can go on; a file held open without sharing can be neither deleted nor moved, and
its deletion waits at its place for the next restart. The
exit code tells what stays: 0 when everything was placed or taken away (moved-aside files
included), 3010 when something stays at its place until the next restart, 1603 when something
could not be placed or removed at all, the setup log naming it.
"""

import unittest
from pathlib import PureWindowsPath

from wine_harness import (
    PROGRAM_FOLDER,
    Prefix,
    SETUP,
    TEMP,
    UNINSTALLER,
    helper_program,
    payload_blob,
    pending_file_operations,
    product_program,
    run_with_exit_code,
    setup_log_runs,
    sha256_of,
    wait_until,
)

SYSTEM32 = r"C:\windows\system32"
START_MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"

EXIT_RUN_FAILURES = 1603
EXIT_RESTART_REQUIRED = 3010


class Holder:
    """holder.exe keeping a file open or loaded until released."""

    count = 0

    def __init__(self, prefix, mode, winpath):
        Holder.count += 1
        self.prefix = prefix
        self.stop = rf"C:\stop-holder-{Holder.count}"
        self.process = prefix.start(helper_program("holder.exe"), [mode, winpath, self.stop])
        prefix.wait_for_file(self.stop + ".ready", process=self.process)

    def release(self):
        self.prefix.unix_path(self.stop).touch()
        self.prefix.finish(self.process, timeout=30)


def moved_aside(log, winpath):
    """The temporary name the log says `winpath` was moved to, or None."""
    for line in log.splitlines():
        marker = f"moved aside for deletion at restart: {winpath} -> "
        if marker in line:
            return line.split(marker, 1)[1].strip()
    return None


class PrefixTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("en_US.UTF-8").__enter__()
        cls.addClassCleanup(cls.prefix.close)
        cls.prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)

    def last_log(self):
        runs = setup_log_runs(self.prefix)
        return runs[-1] if runs else ""

    def assert_deleted_at_restart(self, temporary, old_bytes_of):
        """`temporary` lies, under its own name, in a folder of the run's own in the temporary
        folder (a new random name), with the old file's bytes; file and folder are listed for
        deletion at the next restart."""
        self.assertIsNotNone(temporary, self.last_log())
        folder = PureWindowsPath(temporary).parent
        self.assertEqual(folder.parent, PureWindowsPath(TEMP))
        self.assertRegex(folder.name, r"^DUDiRezaAside_[0-9A-F]{16}$")
        self.assertEqual(sha256_of(self.prefix.unix_path(temporary)), old_bytes_of)
        pending = pending_file_operations(self.prefix)
        self.assertIn((temporary, ""), pending)
        self.assertIn((str(folder), ""), pending)


class LoadedSystemLibraryTest(PrefixTestCase):
    def test_an_installation_replaces_a_loaded_library(self):
        # An older library of the same name, loaded by a running program.
        library = SYSTEM32 + r"\VLTokenAPI_pvbc.dll"
        old = payload_blob("TLKExtUI.dll")
        self.prefix.copy_in(old, library)
        holder = Holder(self.prefix, "load", library)
        try:
            code = run_with_exit_code(self.prefix, SETUP, ["/FullSilent"], timeout=120)
        finally:
            holder.release()
        log = self.last_log()
        self.assertEqual(code, 0, log)
        self.assertEqual(sha256_of(self.prefix.unix_path(library)),
                         sha256_of(payload_blob("VLTokenAPI_pvbc.dll")), log)
        self.assert_deleted_at_restart(moved_aside(log, library), sha256_of(old))


class FilesInUseAtRemovalTest(PrefixTestCase):
    def test_a_file_in_use_in_the_program_folder(self):
        tool = PROGRAM_FOLDER + r"\TLKUp.exe"
        tool_bytes = sha256_of(payload_blob("TLKUp.exe"))
        # A loaded image can be moved to another name: nothing stays, the folder goes. A file
        # open without any sharing cannot even be renamed: it stays where it is, its deletion
        # and the folder's removal wait for the restart.
        cases = [
            ("load", 0),
            ("open", EXIT_RESTART_REQUIRED),
        ]
        for mode, expected_code in cases:
            with self.subTest(mode=mode):
                self.assertEqual(run_with_exit_code(self.prefix, SETUP, ["/FullSilent"], 120), 0)
                holder = Holder(self.prefix, mode, tool)
                try:
                    code = run_with_exit_code(self.prefix, UNINSTALLER, ["/FullSilent"], 120)
                finally:
                    holder.release()
                self.assertTrue(self.prefix.wait_idle(90))
                log = self.last_log()
                self.assertEqual(code, expected_code, log)
                self.assertFalse(self.prefix.unix_path(UNINSTALLER).exists(), log)
                pending = pending_file_operations(self.prefix)
                if mode == "load":
                    self.assert_deleted_at_restart(moved_aside(log, tool), tool_bytes)
                    self.assertFalse(self.prefix.unix_path(PROGRAM_FOLDER).exists(), log)
                    self.assertNotIn((PROGRAM_FOLDER, ""), pending)
                else:
                    self.assertNotIn(f"could not move aside: {tool}", log)
                    self.assertIn(f"a restart is needed to finish: {tool}", log)
                    self.assertIn(f"also left until the restart: {PROGRAM_FOLDER}", log)
                    self.assertRegex(log.rstrip().splitlines()[-1],
                                     rf"exit code {EXIT_RESTART_REQUIRED}: ")
                    self.assertEqual(sha256_of(self.prefix.unix_path(tool)), tool_bytes)
                    self.assertEqual(
                        [path.name for path in self.prefix.unix_path(PROGRAM_FOLDER).iterdir()],
                        ["TLKUp.exe"])
                    self.assertIn((PROGRAM_FOLDER, ""), pending)
                    self.assertIn((tool, ""), pending)
                    # The refused move leaves no empty folder of its own behind: every one
                    # in the temporary folder holds a moved-aside file waiting for the
                    # restart.
                    waiting = {PureWindowsPath(path).name.lower() for path, _ in pending}
                    for leftover in self.prefix.unix_path(r"C:\users\root\Temp").glob(
                            "DUDiRezaAside_*"):
                        self.assertIn(leftover.name.lower(), waiting, log)
                        self.assertTrue(any(leftover.iterdir()), log)


class RestartNeededTest(PrefixTestCase):
    def test_a_folder_that_stays_until_the_restart_gives_3010(self):
        # Former edition 2's Start-menu folder holds a folder of the user's besides the
        # edition's own sub-folder: emptied of that sub-folder it still cannot go, and its
        # removal is left to the next restart.
        menu = START_MENU + r"\VEDadivo Key Manager Tool 2.0"
        self.prefix.reg_add(r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\UnInstall"
                            r"\VelmoraforPVBC", "DisplayName", "VEDadivo 2.0")
        for winpath in (menu + r"\Velmora\Key Manager.lnk", menu + r"\My links\bank.url"):
            path = self.prefix.unix_path(winpath)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"a shortcut")
        code = run_with_exit_code(self.prefix, SETUP, ["/FullSilent"], timeout=120)
        log = self.last_log()
        self.assertEqual(code, EXIT_RESTART_REQUIRED, log)
        self.assertIn(f"a restart is needed to finish: {menu}", log)
        self.assertRegex(log.rstrip().splitlines()[-1], rf"exit code {EXIT_RESTART_REQUIRED}: ")
        self.assertIn((menu, ""), pending_file_operations(self.prefix))
        self.assertFalse(self.prefix.unix_path(menu + r"\Velmora").exists())
        # The installation itself went on.
        wait_until(lambda: self.prefix.unix_path(UNINSTALLER).is_file(), timeout=5)


if __name__ == "__main__":
    unittest.main()
