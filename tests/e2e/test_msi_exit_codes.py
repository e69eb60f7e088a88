"""How the MSI package's actions start the setup and map its exit code, shown with a stand-in
setup (helpers/standin_setup.cpp, put into the package by the release's own make_msi.py) that
ends with the codes a test gives it and notes how it was started. Wine's own msiexec, a fresh
prefix (and so a fresh Wine server) per case, every exit code read whole.

- installation: 0 is success; 3010 and 1641 are success with a restart asked for at the end
  (msiexec /norestart ends 3010), and only for that run: the note the action leaves for the
  package's restart check, a global atom that lives in the Wine server (and in Windows' window
  station) until it ends, is taken away by the check; 1602 ends the package 1602; another
  code (1603, 1638) ends it 1603; 1618 is waited for and the setup started again, as often as SETUPBUSYATTEMPTS allows,
  SETUPBUSYWAIT seconds apart. Only a success leaves the package registered. Each start is of a
  setup written into a new private folder (DUDiRezaMsi_ and 16 hexadecimal digits), held so
  that neither it nor its folder can be renamed, with the system directory as the current
  folder; the folder is gone afterwards.
- repair: the setup's /Repair, and a full installation when it answers that the product is not
  installed (1605); a repair that fails leaves the package as it was.
- removal: the uninstaller the setup's own entry names, started only where the product places
  it; an entry naming another program, or an uninstaller that is not there, starts nothing and
  ends 1603. A removal that fails gives the setup's entry its mark back (the rollback of
  RemoveRegistryValues). Wine's rollback of a failed removal also unregisters the package, and
  of a removal the user ended rolls back nothing (Windows keeps the package registered with its
  mark in both): the registration is checked only after a removal that succeeded.
"""

import re
import shutil
import unittest

from msi_harness import (
    MSI,
    SETUP_ENTRY,
    action_lines,
    msiexec,
    private_folders,
    product_code,
    registered,
    standin_package,
    temporary_folder,
)
from wine_harness import PROGRAM_FOLDER, UNINSTALLER, Prefix, helper_program

JOURNAL = r"C:\standin\journal.txt"
CODES = r"C:\standin\codes.txt"
SYSTEM32 = r"c:\windows\system32"
STAGED = re.compile(r"C:\\users\\root\\Temp\\DUDiRezaMsi_[0-9A-F]{16}\\DUDiRezaSetup\.exe")

# (name, the setup's codes in turn, properties given to msiexec, msiexec's code, registered
# afterwards, runs of the setup)
INSTALLATIONS = [
    ("completed", "0", (), 0, True, 1),
    ("restart needed", "3010", (), 3010, True, 1),
    ("restart started", "1641", (), 3010, True, 1),
    ("ended by the user", "1602", (), 1602, False, 1),
    ("failed", "1603", (), 1603, False, 1),
    ("a higher version is installed", "1638", (), 1603, False, 1),
    ("busy, then completed", "1618 0", ("SETUPBUSYWAIT=1",), 0, True, 2),
    ("busy throughout", "1618", ("SETUPBUSYATTEMPTS=3", "SETUPBUSYWAIT=1"), 1603, False, 3),
]


class StandInTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = temporary_folder("dudi-msi-standin-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.package = standin_package(cls.folder)
        cls.code = product_code(cls.package)

    def fresh_prefix(self, codes: str) -> Prefix:
        prefix = Prefix("en_US.UTF-8").__enter__()
        self.addCleanup(prefix.close)
        prefix.copy_in(self.package, MSI)
        self.set_codes(prefix, codes)
        return prefix

    @staticmethod
    def set_codes(prefix: Prefix, codes: str):
        path = prefix.unix_path(CODES)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(codes)

    @staticmethod
    def journal(prefix: Prefix):
        path = prefix.unix_path(JOURNAL)
        if not path.is_file():
            return []
        return [dict(field.split("=", 1) for field in line.split("|"))
                for line in path.read_text(encoding="utf-8").splitlines()]

    def assert_started_from_a_private_folder(self, run):
        self.assertRegex(run["exe"], STAGED.pattern + "$")
        self.assertEqual(run["cwd"].rstrip("\\").lower(), SYSTEM32)
        self.assertEqual(run["held"], "yes")
        self.assertEqual(run["folderheld"], "yes")


class InstallationCodesTest(StandInTestCase):
    def test_each_code_of_the_setup_maps_to_the_packages(self):
        for name, codes, extra, expected, stays, runs in INSTALLATIONS:
            with self.subTest(name):
                prefix = self.fresh_prefix(codes)

                code = msiexec(prefix, "/i", MSI, "/qn", "/norestart", *extra)

                lines = action_lines(prefix)
                self.assertEqual(code, expected, lines)
                self.assertEqual(registered(prefix, self.code), stays)
                journal = self.journal(prefix)
                self.assertEqual(len(journal), runs, lines)
                for run in journal:
                    self.assertEqual(run["args"], "/FullSilent")
                    self.assertIn("/FullSilent in C:\\windows\\system32\\", lines)
                    self.assert_started_from_a_private_folder(run)
                # One private folder for every attempt, gone afterwards.
                self.assertEqual(len({run["exe"] for run in journal}), 1)
                self.assertEqual(private_folders(prefix), [])
                self.assertIn(f"attempt {runs} of", lines)

    def test_a_restart_asked_for_is_that_runs_alone(self):
        prefix = self.fresh_prefix("3010 0")
        self.assertEqual(msiexec(prefix, "/i", MSI, "/qn", "/norestart"), 3010)
        self.assertIn("the setup asked for a restart", action_lines(prefix))

        # The repair that follows, with the same server, asks for none.
        self.assertEqual(msiexec(prefix, "/i", self.code, "REINSTALL=ALL", "/qn", "/norestart"), 0,
                         action_lines(prefix))
        self.assertEqual([run["args"] for run in self.journal(prefix)], ["/FullSilent", "/Repair"])


    def test_a_restart_an_earlier_run_asked_for_is_not_this_runs(self):
        # The note of a run that asked for a restart and then failed, before its check.
        prefix = self.fresh_prefix("0")
        noted = prefix.run(helper_program("global_atom.exe"), ["DUDiRezaSetupRestart" + self.code])
        self.assertEqual(noted.returncode, 0, noted)

        self.assertEqual(msiexec(prefix, "/i", MSI, "/qn", "/norestart"), 0, action_lines(prefix))


class RepairCodesTest(StandInTestCase):
    def test_a_repair_of_a_product_that_is_gone_installs_it(self):
        prefix = self.fresh_prefix("0 1605 0")
        self.assertEqual(msiexec(prefix, "/i", MSI, "/qn", "/norestart"), 0)

        self.assertEqual(msiexec(prefix, "/i", self.code, "REINSTALL=ALL", "/qn", "/norestart"), 0,
                         action_lines(prefix))

        journal = self.journal(prefix)
        self.assertEqual([run["args"] for run in journal],
                         ["/FullSilent", "/Repair", "/FullSilent"])
        for run in journal[1:]:
            self.assert_started_from_a_private_folder(run)
        self.assertIn("the repair installs it", action_lines(prefix))
        self.assertTrue(registered(prefix, self.code))

    def test_a_repair_that_fails_leaves_the_package_registered(self):
        prefix = self.fresh_prefix("0 1610")
        self.assertEqual(msiexec(prefix, "/i", MSI, "/qn", "/norestart"), 0)

        self.assertEqual(msiexec(prefix, "/i", self.code, "REINSTALL=ALL", "/qn", "/norestart"),
                         1603)

        self.assertIn("exit code 1610", action_lines(prefix))
        self.assertTrue(registered(prefix, self.code))
        self.assertEqual(private_folders(prefix), [])


class RemovalCodesTest(StandInTestCase):
    def installed(self, codes: str, uninstall_string: str = f'"{UNINSTALLER}"',
                  uninstaller: bool = True) -> Prefix:
        """The package installed (the stand-in's first code is 0), the product's uninstall entry
        naming `uninstall_string`, and the stand-in as the product's uninstaller."""
        prefix = self.fresh_prefix("0 " + codes)
        self.assertEqual(msiexec(prefix, "/i", MSI, "/qn", "/norestart"), 0)
        prefix.reg_add(SETUP_ENTRY, "UnInstallString", uninstall_string)
        if uninstaller:
            prefix.copy_in(self.folder / "standin.exe", UNINSTALLER)
        return prefix

    @staticmethod
    def mark(prefix: Prefix):
        value = prefix.reg_query(SETUP_ENTRY, "InstalledByMsi")
        return value.data if value is not None else None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()

        shutil.copy2(helper_program("standin_setup.exe"), cls.folder / "standin.exe")

    def test_the_installed_uninstaller_is_started_and_its_code_mapped(self):
        # (the uninstaller's code, msiexec's, what is left of the package: gone, its mark
        # given back by the rollback, or nothing to check (Wine rolls back nothing of a removal
        # the user ended)
        for codes, expected, left in (("0", 0, "gone"), ("3010", 3010, "gone"),
                                      ("1602", 1602, None), ("1603", 1603, "mark")):
            with self.subTest(codes):
                prefix = self.installed(codes)

                self.assertEqual(msiexec(prefix, "/x", self.code, "/qn", "/norestart"), expected,
                                 action_lines(prefix))

                if left == "gone":
                    self.assertFalse(registered(prefix, self.code))
                elif left == "mark":
                    self.assertEqual(self.mark(prefix), self.code)
                removal = self.journal(prefix)[-1]
                self.assertEqual(removal["exe"].lower(), UNINSTALLER.lower())
                self.assertEqual(removal["args"], "/FullSilent")
                self.assertEqual(removal["cwd"].rstrip("\\").lower(), SYSTEM32)

    def test_an_entry_that_names_no_uninstaller_of_the_product_starts_nothing(self):
        cases = {
            "another program": (r'"C:\users\Public\other.exe"', True),
            "the uninstaller with arguments": (f'"{UNINSTALLER}" /S', True),
            "an uninstaller that is not there": (f'"{UNINSTALLER}"', False),
        }
        for name, (uninstall_string, uninstaller) in cases.items():
            with self.subTest(name):
                prefix = self.installed("0", uninstall_string, uninstaller)
                prefix.copy_in(self.folder / "standin.exe", r"C:\users\Public\other.exe")

                self.assertEqual(msiexec(prefix, "/x", self.code, "/qn", "/norestart"), 1603)

                self.assertEqual(len(self.journal(prefix)), 1, action_lines(prefix))
                self.assertIn("nothing was started", action_lines(prefix))
                self.assertEqual(self.mark(prefix), self.code)

    def test_without_the_products_entry_nothing_is_started_and_the_package_goes(self):
        prefix = self.fresh_prefix("0")
        self.assertEqual(msiexec(prefix, "/i", MSI, "/qn", "/norestart"), 0)
        prefix.copy_in(self.folder / "standin.exe", UNINSTALLER)

        self.assertEqual(msiexec(prefix, "/x", self.code, "/qn", "/norestart"), 0)

        self.assertEqual(len(self.journal(prefix)), 1)
        self.assertIn("nothing to remove", action_lines(prefix))
        self.assertFalse(registered(prefix, self.code))
        self.assertTrue(prefix.unix_path(PROGRAM_FOLDER).exists())


if __name__ == "__main__":
    unittest.main()
