"""A companion kit's recorded uninstaller that is not a program, under Wine: a folder, a
document, a missing file or a quoted folder in its UninstallString. Handed to the shell, a folder
would open a folder window and the setup would wait for that window's process, so that a silent
run never ends. Only an existing .exe file is started: each of these is passed over with a line
in the log, and the installation and the removal end by themselves as usual.
"""

import unittest

from wine_harness import (
    PROGRAM_FOLDER,
    Prefix,
    SETUP,
    UNINSTALLER,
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


if __name__ == "__main__":
    unittest.main()
