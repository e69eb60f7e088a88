"""The MSI package that wraps the setup (out/x64/DUDiRezaSetup.msi, the Wine build's), run by
Wine's own Windows Installer (`wine msiexec`), each case in a fresh prefix, each exit code read
whole:

- an installation ends 0 and the product verifies whole; one entry stands for the product in
  Programs and Features, the package's (the setup's own is hidden and names the package); the
  action wrote the setup into a private folder, started it full-silently from the system
  directory, wrote its exit code and meaning into the MSI log, and the folder is gone;
- a repair (`msiexec /i {code} REINSTALL=ALL`) after a drift, with the original package deleted,
  runs the setup's /Repair from the cached package: the product verifies whole again;
- a removal takes the product and the package's registration; with a product library held open
  it ends 3010, and still takes the registration;
- a removal through the setup's own uninstaller takes the package's registration with it, and a
  package whose product is gone (an orphan) removes cleanly, starting nothing;
- an installation whose setup fails ends 1603 with nothing of the package registered and the
  setup's own entry shown again;
- the removal is skipped during an upgrade (UPGRADINGPRODUCTCODE given by hand: Wine's
  RemoveExistingProducts does not set it): the registration goes, the product stays;
- a newer package installed, this one is refused (1603) and changes nothing.

What only real Windows can show (a true major upgrade, Group Policy's assignment, SYSTEM in
session 0) is listed in the README.
"""

import shutil
import unittest

from msi_harness import (
    MSI,
    SETUP_ENTRY,
    action_lines,
    built_package,
    make_package,
    msi_log,
    msiexec,
    private_folders,
    product_code,
    registered,
    temporary_folder,
)
from wine_harness import (
    PRODUCT_KEY,
    PROGRAM_FOLDER,
    UNINSTALLER,
    Holder,
    Prefix,
    can_make_immutable,
    immutable,
    pending_file_operations,
    product_program,
    run_with_exit_code,
    setup_log_runs,
)

LIBRARY = r"C:\windows\system32\VLCSP_pvbc.dll"
RESTART_REQUIRED = 3010
FAILURE = 1603
UNKNOWN_PRODUCT = 1605


class PackageTestCase(unittest.TestCase):
    """A fresh prefix with the built package in C:\\msi."""

    @classmethod
    def setUpClass(cls):
        cls.package = built_package()
        cls.code = product_code(cls.package)
        product_program("DUDiRezaSetup.exe")

    def setUp(self):
        self.prefix = Prefix("en_US.UTF-8").__enter__()
        self.addCleanup(self.prefix.close)
        self.prefix.copy_in(self.package, MSI)

    def msiexec(self, *arguments):
        return msiexec(self.prefix, *arguments)

    def install(self):
        code = self.msiexec("/i", MSI, "/qn", "/norestart")
        self.assertEqual(code, 0, self.explain())
        self.assertTrue(registered(self.prefix, self.code))

    def verify(self):
        return run_with_exit_code(self.prefix, UNINSTALLER, ["/Verify"], timeout=120)

    def explain(self):
        runs = setup_log_runs(self.prefix)
        return (f"\nactions:\n{action_lines(self.prefix)}\n"
                f"last setup run:\n{runs[-1] if runs else '(none)'}")

    def entry(self):
        return self.prefix.reg_export(SETUP_ENTRY).get(SETUP_ENTRY, {})

    def assert_product_gone(self):
        self.assertFalse(self.prefix.reg_key_exists(SETUP_ENTRY))
        self.assertFalse(self.prefix.reg_key_exists(PRODUCT_KEY))
        self.assertFalse(self.prefix.unix_path(PROGRAM_FOLDER).exists())


class InstallationTest(PackageTestCase):
    def test_the_product_verifies_whole_and_one_entry_stands_for_it(self):
        self.install()

        self.assertEqual(self.verify(), 0, self.explain())
        # The package's entry, with Uninstall and Repair through msiexec and no Change.
        arp = self.prefix.reg_export(r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion"
                                     r"\Uninstall" + "\\" + self.code)
        values = next(iter(arp.values()))
        self.assertEqual(values["WindowsInstaller"].data, 1)
        self.assertEqual(values["NoModify"].data, 1)
        self.assertNotIn("NoRepair", values)
        self.assertEqual(values["DisplayName"].data, "RUZadevo Dur Azavozo Rozu - ES(VL)")
        # The setup's own entry is hidden and names the package.
        entry = self.entry()
        self.assertEqual(entry["SystemComponent"].data, 1)
        self.assertEqual(entry["InstalledByMsi"].data, self.code)

    def test_the_setup_ran_full_silently_from_a_private_folder_now_gone(self):
        self.install()

        lines = action_lines(self.prefix)
        self.assertRegex(lines, r'starting "C:\\users\\root\\Temp\\DUDiRezaMsi_[0-9A-F]{16}'
                                r'\\DUDiRezaSetup\.exe" /FullSilent in C:\\windows\\system32\\ ')
        self.assertIn("exit code 0: the run completed", lines)
        self.assertIn("LastRunReason = the run completed", lines)
        self.assertEqual(private_folders(self.prefix), [])
        runs = setup_log_runs(self.prefix)
        self.assertEqual(len(runs), 1)
        self.assertRegex(runs[0], r"DUDiRezaMsi_[0-9A-F]{16}\\DUDiRezaSetup\.exe\"? /FullSilent")


class RepairTest(PackageTestCase):
    def test_a_repair_from_the_cached_package_mends_a_drift(self):
        self.install()
        self.prefix.unix_path(LIBRARY).unlink()
        self.prefix.unix_path(MSI).unlink()
        self.assertEqual(self.verify(), 1610)

        self.assertEqual(self.msiexec("/i", self.code, "REINSTALL=ALL", "/qn", "/norestart"), 0,
                         self.explain())

        self.assertIn("/Repair in C:\\windows\\system32\\", action_lines(self.prefix))
        self.assertEqual(self.verify(), 0, self.explain())
        self.assertEqual(self.entry()["SystemComponent"].data, 1)
        self.assertTrue(registered(self.prefix, self.code))


class RemovalTest(PackageTestCase):
    def test_a_removal_takes_the_product_and_the_registration(self):
        self.install()
        self.prefix.unix_path(MSI).unlink()

        self.assertEqual(self.msiexec("/x", self.code, "/qn", "/norestart"), 0, self.explain())

        self.assert_product_gone()
        self.assertFalse(registered(self.prefix, self.code))
        lines = action_lines(self.prefix)
        self.assertIn(f'starting "{UNINSTALLER}" /FullSilent', lines)
        # The package's mark went before the uninstaller ran: it asked for no second removal.
        self.assertNotIn("its registration goes", setup_log_runs(self.prefix)[-1])

    def test_a_removal_with_a_library_held_ends_3010_and_takes_the_registration(self):
        self.install()
        holder = Holder(self.prefix, LIBRARY)
        self.addCleanup(holder.release)

        self.assertEqual(self.msiexec("/x", self.code, "/qn", "/norestart"), RESTART_REQUIRED,
                         self.explain())

        self.assertIn("exit code 3010", action_lines(self.prefix))
        self.assertFalse(registered(self.prefix, self.code))
        self.assertFalse(self.prefix.reg_key_exists(SETUP_ENTRY))
        self.assertIn(LIBRARY.lower(),
                      [path.lower() for path, new in pending_file_operations(self.prefix)])

    def test_the_setups_own_uninstaller_takes_the_package_away_with_the_product(self):
        self.install()

        self.assertEqual(run_with_exit_code(self.prefix, UNINSTALLER, ["/FullSilent"],
                                            timeout=300), 0, self.explain())

        self.assert_product_gone()
        self.assertIn(f"the product was installed by the MSI package {self.code}: its "
                      "registration goes", setup_log_runs(self.prefix)[-1])
        self.assertFalse(registered(self.prefix, self.code))
        # msiexec's removal found no product and started no setup.
        self.assertEqual(len(setup_log_runs(self.prefix)), 2)
        self.assertEqual(self.msiexec("/x", self.code, "/qn"), UNKNOWN_PRODUCT)

    def test_an_orphaned_package_removes_cleanly(self):
        self.install()
        # The product removed by a setup that does not know the mark.
        self.prefix.reg_delete(SETUP_ENTRY, "InstalledByMsi")
        self.assertEqual(run_with_exit_code(self.prefix, UNINSTALLER, ["/FullSilent"],
                                            timeout=300), 0, self.explain())
        self.assertTrue(registered(self.prefix, self.code))
        runs = len(setup_log_runs(self.prefix))

        self.assertEqual(self.msiexec("/x", self.code, "/qn", "/norestart"), 0, self.explain())

        self.assertFalse(registered(self.prefix, self.code))
        self.assertIn("nothing to remove", action_lines(self.prefix))
        self.assertEqual(len(setup_log_runs(self.prefix)), runs)
        self.assertFalse(self.prefix.reg_key_exists(SETUP_ENTRY))


class FailedInstallationTest(PackageTestCase):
    def test_a_failing_setup_ends_1603_with_nothing_of_the_package_registered(self):
        reason = can_make_immutable()
        if reason:
            self.skipTest(reason)
        # A system library nobody can replace: the setup ends 1603.
        library = self.prefix.unix_path(LIBRARY)
        library.write_bytes(b"MZ an older library")
        immutable(library, True)
        self.addCleanup(immutable, library, False)

        self.assertEqual(self.msiexec("/i", MSI, "/qn", "/norestart"), FAILURE)

        self.assertIn("exit code 1603", action_lines(self.prefix))
        self.assertFalse(registered(self.prefix, self.code))
        self.assertEqual(private_folders(self.prefix), [])
        # The setup's own entry stands for what it placed, shown and without the mark.
        entry = self.entry()
        self.assertIn("UnInstallString", entry)
        self.assertNotIn("SystemComponent", entry)
        self.assertNotIn("InstalledByMsi", entry)


class UpgradeTest(PackageTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = temporary_folder("dudi-msi-newer-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.newer = make_package(cls.folder / "newer.msi", product_program("DUDiRezaSetup.exe"),
                                 "5.6.0.9")
        cls.newer_code = product_code(cls.newer)

    def test_the_removal_is_skipped_during_an_upgrade(self):
        self.install()

        self.assertEqual(self.msiexec("/x", self.code, f"UPGRADINGPRODUCTCODE={self.newer_code}",
                                      "/qn", "/norestart"), 0, self.explain())

        self.assertFalse(registered(self.prefix, self.code))
        self.assertEqual(action_lines(self.prefix), "")
        self.assertEqual(len(setup_log_runs(self.prefix)), 1)
        self.assertEqual(self.verify(), 0)
        # The old package's mark went with it; the new one writes its own.
        self.assertNotIn("InstalledByMsi", self.entry())

    def test_a_newer_package_installed_this_one_is_refused(self):
        self.prefix.copy_in(self.newer, r"C:\msi\newer.msi")
        self.assertEqual(self.msiexec("/i", r"C:\msi\newer.msi", "/qn", "/norestart"), 0,
                         self.explain())
        self.assertNotEqual(self.newer_code, self.code)

        self.assertEqual(self.msiexec("/i", MSI, "/qn", "/norestart"), FAILURE)

        # Refused by the launch condition (Wine's log does not show its message), before any
        # action of this package ran.
        log = msi_log(self.prefix)
        self.assertIn(f"NEWERVERSIONFOUND = {self.newer_code}", log)
        self.assertNotIn("InstallSetup", log)
        self.assertFalse(registered(self.prefix, self.code))
        self.assertTrue(registered(self.prefix, self.newer_code))
        self.assertEqual(len(setup_log_runs(self.prefix)), 1)
        self.assertEqual(self.entry()["InstalledByMsi"].data, self.newer_code)


if __name__ == "__main__":
    unittest.main()
