"""An interactive removal in English on a virtual screen: the installed
uninstaller opens the removal wizard (its title, welcome text and action
button), Enter runs the removal, the finished page offers "Finish", and the
uninstaller's own file is gone once its process has ended."""
import time
import unittest

from setup_windows import (
    BUTTON_FINISH,
    EN,
    EXIT_SUCCESS,
    SETUP,
    WIZARD_TITLE_UNINSTALL,
    ScreenSetupCase,
    read_dialog,
    wait_until,
)

UNINSTALLER = r"C:\Program Files\DUDireza\Uninstall.exe"
WELCOME_UNINSTALL = ("Welcome to the uninstall wizard, confirm to uninstall "
                     "RUZadevo Dur Azavozo Rozu - ES(VL)?")
STATUS_UNINSTALL_DONE = "Uninstall wizard has finished, please exit!"


class InteractiveRemovalTest(ScreenSetupCase):
    def test_english_removal_runs_to_finish_and_the_uninstaller_goes(self):
        prefix = self.fresh_prefix(EN)
        self.assertEqual(self.finish(prefix, self.start_setup(prefix, ["/FullSilent"]), 120),
                         EXIT_SUCCESS)
        self.assertTrue(prefix.unix_path(UNINSTALLER).exists())

        process = self.start_setup(prefix, exe=UNINSTALLER)
        title = WIZARD_TITLE_UNINSTALL[EN]
        _, geometry = self.window(title)
        dialog = read_dialog(prefix, title)
        self.assertEqual(dialog.controls[1012].text, WELCOME_UNINSTALL)
        self.assertEqual(dialog.controls[1014].text, "Uninstall")
        self.assertEqual(dialog.controls[1015].text, "Cancel")
        self.shot(geometry, name="wizard-removal-confirm-en")

        self.press_key(geometry, "Return")

        def finished():
            # The action button, captioned Finish, is given back as the run's last change to
            # the wizard, after the status text.
            info = read_dialog(prefix, title)
            button = info.controls[1014]
            return info if button.text == BUTTON_FINISH[EN] and button.enabled else None

        dialog = wait_until(finished, timeout=90, interval=0.3, what="the finished look")
        self.assertEqual(dialog.controls[1012].text, STATUS_UNINSTALL_DONE)
        self.assertFalse(prefix.unix_path(r"C:\users\Public\DUDiReza").exists())
        self.shot(geometry, name="wizard-removal-finished-en")

        left, top, right, bottom = dialog.controls[1014].rect
        self.screen.click(geometry[0] + (left + right) // 2, geometry[1] + (top + bottom) // 2)
        self.screen.mousemove(0, 0)
        self.assertEqual(self.finish(prefix, process, 30), EXIT_SUCCESS)
        # The self-delete helper takes the uninstaller's file once it has ended.
        deadline = time.monotonic() + 30
        while prefix.unix_path(UNINSTALLER).exists() and time.monotonic() < deadline:
            time.sleep(0.3)
        self.assertFalse(prefix.unix_path(UNINSTALLER).exists())
        self.assertTrue(prefix.unix_path(SETUP).exists())


if __name__ == "__main__":
    unittest.main()
