"""The real i686 product on 64-bit Windows: a 64-bit prefix in the emulated machine, where the
setup runs as a WOW64 process (both system folders, both registry views). One boot runs the
scenarios in order, each in a fresh copy of the template prefix: full-silent round trips in
English and Simplified Chinese, a removal and a reinstallation while a 32-bit program holds a
product library, each with the restart after it, and the wizard pressed through on a virtual
screen."""

import hashlib
import subprocess
import unittest

from roundtrip import HeldLibraryRestartChecks, HeldReinstallChecks, RoundTripChecks
from vm_boot import Boot
from vm_results import crash_lines, exit_code, log_runs

# The boot's limit catches a guest that hangs: about 7 minutes on two free cores, past 20
# with other work beside it (load 5 to 7), so the limit leaves room for a busier machine.
BOOT = Boot("wow64", [
    ("round_trip", "roundtrip-en", "64", "en_US.UTF-8"),
    ("round_trip", "roundtrip-zh_CN", "64", "zh_CN.UTF-8"),
    ("held_restart", "held-restart", "64", "en_US.UTF-8"),
    ("held_reinstall", "held-reinstall", "64", "en_US.UTF-8"),
    ("wizard", "wizard-en", "64", "en_US.UTF-8"),
], timeout=2100)


class EnglishRoundTripTest(RoundTripChecks, unittest.TestCase):
    SCENARIO = "roundtrip-en"
    results = staticmethod(BOOT.results)


class SimplifiedChineseRoundTripTest(RoundTripChecks, unittest.TestCase):
    SCENARIO = "roundtrip-zh_CN"
    LANG = "zh_CN.UTF-8"
    DRIFTS_AND_REPAIR = False
    results = staticmethod(BOOT.results)


class HeldLibraryRestartTest(HeldLibraryRestartChecks, unittest.TestCase):
    results = staticmethod(BOOT.results)


class HeldReinstallTest(HeldReinstallChecks, unittest.TestCase):
    results = staticmethod(BOOT.results)


class WizardTest(unittest.TestCase):
    """The i686 wizard in English on Xvfb in the guest (no window manager): its confirm page,
    Enter, the installation, its finished page, Enter again. The screenshots stay beside the
    results as PNG files."""

    @classmethod
    def setUpClass(cls):
        cls.folder = BOOT.results() / "wizard-en"
        if (cls.folder / "error").is_file():
            raise AssertionError((cls.folder / "error").read_text())
        runs = log_runs(cls.folder / "setup.log", "en_US.UTF-8")
        cls.log = runs[-1] if runs else ""
        cls.windows = dict(line.split("=", 1) for line in
                           (cls.folder / "windows.txt").read_text().splitlines() if "=" in line)
        cls.shots = {}
        for name in ("1-confirm", "2-finished", "3-closed"):
            shot = cls.folder / f"{name}.xwd"
            if shot.is_file():
                png = cls.folder / f"{name}.png"
                subprocess.run(["convert", f"xwd:{shot}", str(png)], check=True)
                cls.shots[name] = png

    def pixels(self, name):
        return subprocess.run(["convert", str(self.shots[name]), "-depth", "8", "rgb:-"],
                              capture_output=True, check=True).stdout

    def test_the_wizard_window_came_up(self):
        self.assertTrue(self.windows.get("window"), self.windows)
        self.assertIn("Wizard", self.windows.get("title", ""), self.windows)
        self.assertIn("run mode: interactive", self.log)

    def test_enter_installs_and_finish_ends_the_wizard_with_0(self):
        self.assertEqual(exit_code(self.folder / "wizard.out"), 0, self.log)
        self.assertRegex(self.log.rstrip().splitlines()[-1], r"exit code 0: the run completed$")
        self.assertIn("step InstallProduct: end", self.log)
        self.assertTrue(self.windows.get("finished-window"), self.windows)
        self.assertFalse(self.windows.get("after-finish-window"), self.windows)

    def dialog(self, page):
        """wintext.exe's fields of the wizard on a page ("confirm", "finished")."""
        path = self.folder / f"{page}-dialog.txt"
        text = path.read_bytes().decode("utf-8", "replace") if path.is_file() else ""
        return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)

    def test_enter_presses_the_action_button_on_each_page(self):
        # The keyboard's way through the wizard: the action button (1014) has the focus on each
        # page, so Enter presses it. (The guest clicks Finish when Enter does not end the
        # wizard, so that the run still ends.)
        for page in ("confirm", "finished"):
            with self.subTest(page=page):
                self.assertEqual(self.dialog(page).get("focus"), "1014", self.dialog(page))
        self.assertEqual(self.windows.get("enter-ended-the-wizard"), "yes", self.windows)

    def test_the_screenshots_show_two_pages_then_none(self):
        self.assertEqual(sorted(self.shots), ["1-confirm", "2-finished", "3-closed"])
        confirm, finished, closed = (hashlib.sha256(self.pixels(name)).hexdigest()
                                     for name in ("1-confirm", "2-finished", "3-closed"))
        self.assertNotEqual(confirm, finished, "the finished page looks like the confirm page")
        self.assertNotEqual(finished, closed, "the wizard is still on the screen")

    def test_no_run_crashed(self):
        self.assertEqual(crash_lines(self.folder / "setup.log"), [], self.log)


if __name__ == "__main__":
    unittest.main()
