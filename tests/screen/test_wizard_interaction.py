"""Working the wizard with the mouse and keyboard: Enter starts the run, which shows the running
look and then the finished look; Finish and the close box end it with and without the watcher
notice; Escape does nothing; the caption bar drags the window; the buttons light up under the
mouse; the close box and Cancel of the confirm page cancel; the program's file name picks
installation or removal."""

import time
import unittest

from setup_windows import (
    BUTTON_FINISH,
    CLOSE_BOX,
    EN,
    EXIT_SUCCESS,
    EXIT_USER_CANCELLED,
    FOCUS_PENS,
    HOVER_PENS,
    NO_BORDER,
    PROGRESS_BORDER,
    SETUP,
    WIZARD_TITLE_INSTALL,
    WIZARD_TITLE_UNINSTALL,
    ZH_CN,
    ScreenSetupCase,
    Watcher,
    close_box_centre,
    close_box_place,
    dialog_rect,
    exact_title,
    lang_tag,
    read_dialog,
    wait_until,
)

STATUS_TEXT = (40, 38, 270, 22)
ACTION_BUTTON = (40, 95, 80, 16)
CANCEL_BUTTON = (230, 95, 80, 16)
PROGRESS_BAR = (40, 65, 270, 12)
STATUS_DROP = 20

STATUS_INSTALLING = {
    EN: "Installing, please wait a minute...",
    ZH_CN: "正在安装，请稍候...",
}
STATUS_INSTALL_DONE = {
    EN: "Install wizard has finished, please exit! ",
    ZH_CN: "安装完成，请退出！",
}


class Places:
    """The wizard's controls in client pixels for a language."""

    def __init__(self, lang):
        self.home = dialog_rect(lang, *STATUS_TEXT)
        self.action = dialog_rect(lang, *ACTION_BUTTON)
        self.cancel = dialog_rect(lang, *CANCEL_BUTTON)
        self.bar = dialog_rect(lang, *PROGRESS_BAR)

    def lowered(self):
        left, top, right, bottom = self.home
        return left, top + STATUS_DROP, right, bottom + STATUS_DROP

    def status_ink(self, shot):
        """The first dark row of the status text in the rows it can take in either place."""
        left, top, right, bottom = self.home
        return shot.first_ink_row(left, top, right, bottom + STATUS_DROP)


def centre(rect):
    return (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2


class WizardRunTest(ScreenSetupCase):
    """A whole interactive installation per test, each in a prefix of its own."""

    def run_to_finished_look(self, lang):
        """Starts the wizard, presses Enter on the confirm page, checks the running and the
        finished looks, and returns (prefix, process, watcher, geometry, places)."""
        prefix = self.fresh_prefix(lang)
        watcher = Watcher(prefix, "run")
        process = self.start_setup(prefix)
        title = WIZARD_TITLE_INSTALL[lang]
        _, geometry = self.window(title)
        places = Places(lang)
        width = geometry[2]
        self.settled_shot(geometry, lambda shot: places.status_ink(shot) is not None)

        self.press_key(geometry, "Return")

        # Running: the bar with its border, the status text back at its home, the close box
        # locked away.
        def running(shot):
            return shot.count_colour(places.bar, PROGRESS_BORDER) > 100 \
                and places.status_ink(shot) is not None \
                and places.status_ink(shot) < places.home[1] + STATUS_DROP

        shot = self.settled_shot(geometry, running, timeout=20,
                                 name=f"wizard-running-{lang_tag(lang)}")
        dialog = read_dialog(prefix, title)
        self.assertEqual(dialog.controls[1012].text, STATUS_INSTALLING[lang])
        self.assertEqual(dialog.controls[1012].rect, places.home)
        self.assertTrue(dialog.controls[1018].visible)
        self.assertFalse(dialog.controls[1014].enabled)
        self.assertFalse(dialog.controls[1015].enabled)
        ink = places.status_ink(shot)
        self.assertTrue(places.home[1] <= ink <= places.home[1] + 8,
                        f"running status text from row {ink}, its home is {places.home}")
        self.assertGreater(len(shot.picture_mismatches(CLOSE_BOX, *close_box_place(width),
                                                       transparent_white=False)), 100,
                           "the close box is shown while the run works")
        # Pressing where the close box would be does nothing: no drag, no end.
        x, y = close_box_centre(width)
        self.screen.click(geometry[0] + x, geometry[1] + y)
        self.screen.mousemove(0, 0)

        # Finished: "Finish" on the action button, the status text 20 pixels lower, the bar
        # hidden and the close box back.
        def finished_dialog():
            # Lowering the status text is the run's last change to the wizard.
            dialog = read_dialog(prefix, title)
            return dialog if dialog.controls[1012].rect == places.lowered() else None

        dialog = wait_until(finished_dialog, timeout=60, interval=0.2, what="the finished look")
        self.assertEqual(dialog.controls[1014].text, BUTTON_FINISH[lang])
        self.assertEqual(self.screen.window_geometry(self.screen.find_window(exact_title(title))),
                         geometry, "the window moved or ended at the press on the locked box")
        self.assertEqual(dialog.controls[1012].text, STATUS_INSTALL_DONE[lang])
        self.assertEqual(dialog.controls[1012].rect, places.lowered())
        self.assertFalse(dialog.controls[1018].visible)
        self.assertTrue(dialog.controls[1014].enabled)
        self.assertFalse(dialog.controls[1015].enabled)

        def finished(shot):
            ink = places.status_ink(shot)
            return ink is not None and ink >= places.home[1] + STATUS_DROP \
                and not shot.picture_mismatches(CLOSE_BOX, *close_box_place(width), False)

        shot = self.settled_shot(geometry, finished, name=f"wizard-finished-{lang_tag(lang)}")
        ink = places.status_ink(shot)
        self.assertTrue(places.home[1] + STATUS_DROP <= ink <= places.home[1] + STATUS_DROP + 8,
                        f"finished status text from row {ink}, its home is {places.home}")
        self.assertPicture(shot, CLOSE_BOX, *close_box_place(width), transparent_white=False)
        self.assertEqual(shot.count_colour(places.bar, PROGRESS_BORDER), 0, "bar still shown")
        self.assertEqual(watcher.notices(), [])
        return prefix, process, watcher, geometry, places

    def test_enter_runs_the_installation_and_finish_ends_it_without_notice(self):
        prefix, process, watcher, geometry, places = self.run_to_finished_look(EN)
        # The action button had the focus when the run took it away; it has it again on the
        # finished page, so Enter presses Finish as it pressed the confirm page's button.
        self.press_key(geometry, "Return")
        self.screen.mousemove(0, 0)
        self.assertEqual(self.finish(prefix, process, 30), EXIT_SUCCESS)
        self.assertEqual(watcher.notices(), [])

    def test_finish_clicked_ends_the_wizard_without_notice(self):
        prefix, process, watcher, geometry, places = self.run_to_finished_look(ZH_CN)
        x, y = centre(places.action)
        self.screen.click(geometry[0] + x, geometry[1] + y)
        self.screen.mousemove(0, 0)
        self.assertEqual(self.finish(prefix, process, 30), EXIT_SUCCESS)
        self.assertEqual(watcher.notices(), [])

    def test_finished_wizard_closed_by_its_close_box_sends_the_notice(self):
        prefix, process, watcher, geometry, _ = self.run_to_finished_look(ZH_CN)
        x, y = close_box_centre(geometry[2])
        self.screen.click(geometry[0] + x, geometry[1] + y)
        self.screen.mousemove(0, 0)
        # The run completed, so the code is success although the wizard was cancelled.
        self.assertEqual(self.finish(prefix, process, 30), EXIT_SUCCESS)
        self.assertEqual(watcher.notices(), ["0x04F0 0 0"])


class ConfirmPageTest(ScreenSetupCase):
    """The confirm page of an English installation, one wizard per test in a shared prefix."""

    def open_wizard(self, name):
        self.prefix = self.prefix_for(EN)
        self.watcher = Watcher(self.prefix, name)
        self.addCleanup(self.watcher.stop)
        self.process = self.start_setup(self.prefix)
        self.title = WIZARD_TITLE_INSTALL[EN]
        self.wid, geometry = self.window(self.title)
        self.places = Places(EN)
        self.settled_shot(geometry, lambda shot: self.places.status_ink(shot) is not None)
        return geometry

    def test_escape_does_nothing_and_the_caption_bar_drags_the_window(self):
        geometry = self.open_wizard("escape-drag")
        self.press_key(geometry, "Escape")
        self.assertStillOpen(self.title, self.process)

        x, y = geometry[:2]
        # Row 39 is the last of the caption bar: the window follows the mouse.
        self.screen.drag(x + 300, y + 39, x + 200, y + 89)
        moved = wait_until(
            lambda: (lambda g: g if g != geometry else None)(
                self.screen.window_geometry(self.wid)),
            timeout=5, what="the window moving")
        self.assertEqual(moved, (x - 100, y + 50, geometry[2], geometry[3]))
        # Row 40 is below it: nothing moves.
        x, y = moved[:2]
        self.screen.drag(x + 300, y + 40, x + 200, y + 90)
        time.sleep(0.5)
        self.assertEqual(self.screen.window_geometry(self.wid), moved)

        # The close box cancels the wizard, and start-up sends the notice.
        cx, cy = close_box_centre(moved[2])
        self.screen.click(x + cx, y + cy)
        self.screen.mousemove(0, 0)
        self.assertEqual(self.finish(self.prefix, self.process, 30), EXIT_USER_CANCELLED)
        self.assertEqual(self.watcher.notices(), ["0x04F0 0 0"])

    def test_buttons_light_up_under_the_mouse(self):
        geometry = self.open_wizard("hover")
        action, cancel = self.places.action, self.places.cancel
        x, y = geometry[:2]

        def look_with_mouse_on(point, action_pens, cancel_pens):
            # The buttons repaint a moment after the move (a button learns that the mouse left
            # it from a timer): the first look with the borders named (None: no border), or
            # the last one after ten seconds, for the assertions below to tell what differs.
            def looks_so(shot):
                return all(self.has_button_border(shot, rect, pens if pens else NO_BORDER)
                           for rect, pens in ((action, action_pens), (cancel, cancel_pens)))

            self.screen.mousemove(x + point[0], y + point[1])
            return self.settled_shot(geometry, looks_so)

        # On Cancel: its border turns orange; the action button keeps its focus border.
        shot = look_with_mouse_on(centre(cancel), FOCUS_PENS, HOVER_PENS)
        self.assertButtonBorder(shot, cancel, HOVER_PENS, "Cancel under the mouse")
        self.assertButtonBorder(shot, action, FOCUS_PENS, "focused action button")
        # On the focused action button: orange replaces blue.
        shot = look_with_mouse_on(centre(action), HOVER_PENS, None)
        self.assertButtonBorder(shot, action, HOVER_PENS, "action button under the mouse")
        self.assertNoButtonBorder(shot, cancel, "Cancel after the mouse left")
        # Away from both: the blue focus border is back.
        shot = look_with_mouse_on((geometry[2] // 2, 130), FOCUS_PENS, None)
        self.assertButtonBorder(shot, action, FOCUS_PENS, "action button after the mouse left")
        self.assertNoButtonBorder(shot, cancel, "Cancel")

        # Cancel cancels, with the notice.
        cx, cy = centre(cancel)
        self.screen.click(x + cx, y + cy)
        self.screen.mousemove(0, 0)
        self.assertEqual(self.finish(self.prefix, self.process, 30), EXIT_USER_CANCELLED)
        self.assertEqual(self.watcher.notices(), ["0x04F0 0 0"])

    def test_the_file_name_picks_removal_with_exact_case(self):
        prefix = self.prefix_for(EN)
        cases = [
            (r"C:\named-1\myUninstall.exe", WIZARD_TITLE_UNINSTALL[EN]),
            (r"C:\named-2\uninstall.exe", WIZARD_TITLE_INSTALL[EN]),
        ]
        for exe, title in cases:
            with self.subTest(exe=exe):
                prefix.copy_in(prefix.unix_path(SETUP), exe)
                process = self.start_setup(prefix, exe=exe)
                wid, geometry = self.window(title)
                self.assertEqual(self.screen.window_name(wid), title)
                cx, cy = close_box_centre(geometry[2])
                self.screen.click(geometry[0] + cx, geometry[1] + cy)
                self.screen.mousemove(0, 0)
                self.assertEqual(self.finish(prefix, process, 30), EXIT_USER_CANCELLED)


if __name__ == "__main__":
    unittest.main()
