"""The running-program guard as a user meets it: stand-ins for browsers (copies of idle.exe under
their names) make the setup ask, in the system's language, to close them; the question's text is
read from the box and answered with the mouse. And the product's updater is ended by an
installation whatever the letter case of its running name."""

import contextlib
import time
import unittest

from setup_windows import (
    EN,
    EXIT_SUCCESS,
    EXIT_USER_CANCELLED,
    TITLE,
    WIZARD_TITLE_INSTALL,
    ZH_CN,
    ScreenSetupCase,
    close_box_centre,
    exact_title,
    helper_program,
    read_dialog,
    wait_until,
)

YES, NO = 1114, 1115


def browser_question(name, tag):
    return (f"The {name} browser {tag} is running, please close it before continue\r\n"
            "Click <Yes> to continue, <No> to quit")


QUESTIONS = [
    (EN, "firefox.exe", browser_question("Firefox", "[firefox.exe]")),
    # Found whatever the letter case of the running name; the tag spells it as the list does.
    (EN, "IEXPLORE.EXE", browser_question("Internet Explorer", "[iexplore.exe]")),
    (EN, "QQBrowser.exe", browser_question("QQBrowser", "[QQBrowser.exe]")),
    (EN, "CertEnrollCtrl.exe",
     "The CertEnrollCtrl process [CertEnrollCtrl.exe] is running, please close it before "
     "continue\r\nClick <Yes> to continue, <No> to quit"),
    (ZH_CN, "firefox.exe",
     "程序检测到 火狐浏览器 [firefox.exe] 正在运行，请在确认完全退出浏览器后\r\n\r\n"
     "点“是”继续，或者不关闭浏览器，点“否”退出程序"),
    (ZH_CN, "CertEnrollCtrl.exe",
     "程序检测到 证书注册控制 [CertEnrollCtrl.exe] 正在运行，请在确认其完全退出后\r\n\r\n"
     "点“是”继续，或者不关闭，点“否”退出程序"),
]


class BrowserGuardTest(ScreenSetupCase):
    @contextlib.contextmanager
    def stand_in(self, prefix, name):
        """A copy of idle.exe running as `name` while the block runs."""
        exe = rf"C:\stand-ins\{time.monotonic_ns()}\{name}"
        prefix.copy_in(helper_program("idle.exe"), exe)
        process = prefix.start(exe)
        try:
            yield process
        finally:
            process.kill()
            process.wait()

    def question(self, prefix, lang):
        """The guard's box: (X window id, geometry, what it reads)."""
        wid, geometry = self.window(TITLE[lang])
        return wid, geometry, read_dialog(prefix, TITLE[lang])

    def press(self, geometry, dialog, button):
        left, top, right, bottom = dialog.controls[button].rect
        self.screen.click(geometry[0] + (left + right) // 2, geometry[1] + (top + bottom) // 2)
        self.screen.mousemove(0, 0)

    def close_wizard(self, prefix, process):
        wid, geometry = self.window(WIZARD_TITLE_INSTALL[EN])
        x, y = close_box_centre(geometry[2])
        self.screen.click(geometry[0] + x, geometry[1] + y)
        self.screen.mousemove(0, 0)
        self.assertEqual(self.finish(prefix, process, 30), EXIT_USER_CANCELLED)

    def test_questions_name_the_program_and_no_quits(self):
        for lang, name, text in QUESTIONS:
            prefix = self.prefix_for(lang)
            with self.subTest(lang=lang, name=name), self.stand_in(prefix, name) as running, \
                    self.setup_running(prefix, ["/S"]) as process:
                _, geometry, dialog = self.question(prefix, lang)
                self.assertEqual(dialog.controls[1043].text, text)
                self.assertEqual(
                    [number for number in (YES, NO) if dialog.controls[number].visible],
                    [YES, NO])
                self.press(geometry, dialog, NO)
                self.assertEqual(self.finish(prefix, process, 30), EXIT_USER_CANCELLED)
                self.assertIsNone(running.poll(), f"{name} was ended")

    def test_yes_asks_again_until_the_browser_is_closed_then_the_wizard_opens(self):
        prefix = self.prefix_for(EN)
        with self.stand_in(prefix, "IEXPLORE.EXE") as running:
            process = self.start_setup(prefix)
            first, geometry, dialog = self.question(prefix, EN)
            # Yes with the browser still running: the same question again, in a new box. The
            # box is read once the first one is gone: while both stand, finding the box by its
            # title may find the one that is closing.
            self.press(geometry, dialog, YES)
            def only_a_new_box():
                shown = self.screen.find_windows(exact_title(TITLE[EN]))
                return first not in shown

            wait_until(only_a_new_box, timeout=10,
                       what="the question being asked again, in its own box")
            _, geometry, dialog = self.question(prefix, EN)
            self.assertIn("[iexplore.exe]", dialog.controls[1043].text)
            self.assertIsNone(running.poll())
            # Closed now: Yes goes on to the wizard.
            running.kill()
            running.wait()
            self.press(geometry, dialog, YES)
            self.close_wizard(prefix, process)

    def test_yes_ends_qqbrowser_and_goes_on_to_the_wizard(self):
        prefix = self.prefix_for(EN)
        with self.stand_in(prefix, "QQBrowser.exe") as running:
            process = self.start_setup(prefix)
            _, geometry, dialog = self.question(prefix, EN)
            self.assertIn("[QQBrowser.exe]", dialog.controls[1043].text)
            self.press(geometry, dialog, YES)
            wait_until(lambda: running.poll() is not None, timeout=10,
                       what="QQBrowser.exe ending")
            self.close_wizard(prefix, process)

    def test_full_silent_installation_ends_the_updater_by_a_lower_case_name(self):
        prefix = self.fresh_prefix(EN)
        # The other name differs within the length of the shorter one, so it does not match.
        with self.stand_in(prefix, "tlkup.exe") as updater, \
                self.stand_in(prefix, "tlkupdate.exe") as other:
            process = self.start_setup(prefix, ["/FullSilent"])
            self.assertEqual(self.finish(prefix, process, 120), EXIT_SUCCESS)
            wait_until(lambda: updater.poll() is not None, timeout=10, what="tlkup.exe ending")
            self.assertIsNone(other.poll(), "tlkupdate.exe was ended")


if __name__ == "__main__":
    unittest.main()
