"""Silent runs where no window can be made, under Wine: Wine's default graphics driver and no
DISPLAY, as in a service's session without a desktop (a deployment tool running the setup as
SYSTEM). The silent modes make no window: a full-silent installation and removal end as they do
with a desktop and leave the same machine. A message box that the silent mode would still show
cannot be shown there: the run takes its default button's answer, so /Silent with a browser
running ends as "No" to the browser question does.
"""

import fnmatch
import unittest

from snapshots import differences, show, snapshot
from wine_harness import (
    COM_CLASSES,
    NO_DESKTOP,
    PRODUCT_KEY,
    PROGRAM_FOLDER,
    Prefix,
    SETUP,
    TEMP,
    UNINSTALLER,
    helper_program,
    product_program,
    run_with_exit_code,
    setup_log_runs,
    wait_until,
)


# What differs between two runs of the same setup whatever the desktop: the run's own records
# (log, stand-ins' journal), the folders of random names the run makes (the self-delete
# helper's, the one a file in use moves aside into, a kit program's temporary folder with what
# the kit left there), the time of the run and the file times that shortcuts carry, and the
# graphics driver's own settings.
RECORDS = [TEMP + r"\DUDiReza_Setup.log", r"C:\ProgramData\DUDiRezaStandIns\journal.log"]
VOLATILE_KEYS = [r"HKCU\Software\Wine*", r"*\Microsoft\SystemCertificates*"]


def comparable(state):
    kept = {}
    for item, value in state.items():
        if item[0] == "file":
            name = item[1]
            if name in RECORDS or fnmatch.fnmatch(name.lower(), r"c:\users\root\temp\_@*.tmp") \
                    or fnmatch.fnmatch(name.lower(), r"c:\users\root\temp\sic*.tmp") \
                    or fnmatch.fnmatch(name.lower(), r"c:\users\root\temp\dudirezaremoval_*") \
                    or fnmatch.fnmatch(name.lower(), r"c:\users\root\temp\dudirezaaside_*") \
                    or fnmatch.fnmatch(name.lower(), r"c:\users\root\temp\dudirezakit_*"):
                continue
            if name.lower().endswith(".lnk") and value is not None:
                # A shell link carries its target's file times.
                value = value.size
        else:
            key = item[2]
            if any(fnmatch.fnmatch(key.lower(), pattern.lower()) for pattern in VOLATILE_KEYS):
                continue
            if item[0] == "value" and item[3] in ("LastRunTime", "PendingFileRenameOperations"):
                continue
        kept[item] = value
    return kept


class NoDesktopRoundTripTest(unittest.TestCase):
    def round_trip(self, display):
        """Full-silent installation and removal; the codes and the comparable states after each."""
        with Prefix("en_US.UTF-8", display=display) as prefix:
            prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            installed = run_with_exit_code(prefix, SETUP, ["/FullSilent"], timeout=180)
            # The COM registrations run on their own and may end after the setup: the machine
            # is compared once each has written its last value.
            for name, clsid in COM_CLASSES.items():
                server = rf"HKLM\Software\Classes\CLSID\{clsid}\InprocServer32"
                wait_until(lambda: prefix.reg_query(server, "ThreadingModel"), timeout=30,
                           what=f"registration of {name}")
            after_install = comparable(snapshot(prefix))
            removed = run_with_exit_code(prefix, UNINSTALLER, ["/FullSilent"], timeout=180)
            self.assertTrue(prefix.wait_idle(60))
            after_removal = comparable(snapshot(prefix))
            return installed, removed, after_install, after_removal, setup_log_runs(prefix)

    def test_full_silent_round_trip_needs_no_desktop(self):
        installed, removed, after_install, after_removal, runs = self.round_trip(NO_DESKTOP)
        self.assertEqual((installed, removed), (0, 0), "\n".join(runs))
        # The wizard was not made, nor any other window.
        for run in runs:
            self.assertNotIn("could not be shown", run)
            self.assertNotIn("the wizard could not be shown", run)

        code_with, removed_with, install_with, removal_with, _ = self.round_trip(None)
        self.assertEqual((code_with, removed_with), (0, 0))
        self.assertEqual(differences(install_with, after_install), {},
                         show(differences(install_with, after_install)))
        self.assertEqual(differences(removal_with, after_removal), {},
                         show(differences(removal_with, after_removal)))


class NoDesktopQuestionTest(unittest.TestCase):
    def test_silent_run_with_a_browser_takes_the_questions_default_answer(self):
        with Prefix("en_US.UTF-8", display=NO_DESKTOP) as prefix:
            prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            browser = r"C:\Program Files\Mozilla Firefox\firefox.exe"
            prefix.copy_in(helper_program("idle.exe"), browser)
            prefix.start(browser)
            code = run_with_exit_code(prefix, SETUP, ["/Silent"], timeout=120)
            log = setup_log_runs(prefix)[-1]
            # The question's default button is No: the user's way out, never a silent Yes.
            self.assertEqual(code, 1602, log)
            self.assertIn("could not be shown; took its default button's answer 7", log)
            self.assertIn("firefox.exe", log)
            self.assertFalse(prefix.reg_key_exists(PRODUCT_KEY), log)
            self.assertFalse(prefix.unix_path(PROGRAM_FOLDER).exists(), log)


if __name__ == "__main__":
    unittest.main()
