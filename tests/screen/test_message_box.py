"""The setup's own message box on the screen: its size, icon and buttons where the layout rules
put them around the measured text, the skin's frame, the focused button that Enter presses, the
Escape key that does nothing and the close box that answers; and what start-up does after it.

Three real callers make the boxes: start-up without administrator rights (hidden here by
removing the key whose write access start-up takes for them), start-up while another instance
holds the mutex (both style 0x10, caption "Error"), and the browser guard (style 0x44, the
product title as caption). No caller of the system asks with Yes, No and Cancel (0x23), so the
locked close box of that set is not shown here."""

import unittest

from setup_windows import (
    CLOSE_BOX,
    EN,
    EXIT_ALREADY_RUNNING,
    EXIT_NO_ADMIN_RIGHTS,
    EXIT_USER_CANCELLED,
    FOCUS_PENS,
    LOGO,
    MUTEX_NAME,
    PRIVILEGE_PROBE_KEY,
    SCREEN_BLACK,
    TITLE,
    ZH_CN,
    ClientShot,
    ScreenSetupCase,
    Watcher,
    band_samples,
    close_box_centre,
    close_box_place,
    corner_samples,
    helper_program,
    lang_tag,
    message_layout,
    read_dialog,
)

MSG_NEED_ADMIN = {ZH_CN: "需要管理员账户权限！"}
MSG_ALREADY_RUNNING = {
    EN: "The program is already runing, please wait a minute!",
    ZH_CN: "该程序的另外一个实例已经在运行，请等待该程序实例结束！",
}
MSG_FIREFOX_RUNNING_EN = (
    "The Firefox browser [firefox.exe] is running, please close it before continue\r\n"
    "Click <Yes> to continue, <No> to quit"
)

OK, YES, NO = 1116, 1114, 1115
ALL_BUTTONS = (1098, 1112, 1113, 1114, 1115, 1116, 1117)
TEXT_LABEL = 1043
ICON_CELL = (20, 60, 52, 92)  # the system icon's 32 x 32 pixels drawn at the icon place


def icon_box(shot: ClientShot, height: int):
    """The box of the coloured or dark pixels left of the text: the icon's drawing."""
    xs, ys = [], []
    for y in range(43, height - 45):
        for x in range(3, 69):
            pixel = shot.pixel(x, y)
            if max(pixel) - min(pixel) > 40 or max(pixel) < 200:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


class MessageBoxTest(ScreenSetupCase):
    def check_box(self, prefix, lang, title, text, buttons, focus, artefact):
        """Reads the box titled `title`, checks its text, buttons, layout, icon and skin against
        the rules, and returns (geometry, dialog)."""
        wid, geometry = self.window(title)
        dialog = read_dialog(prefix, title)
        width, height = geometry[2:]
        label = dialog.controls[TEXT_LABEL]
        self.assertEqual(label.text, text)
        shown = [number for number in ALL_BUTTONS if dialog.controls[number].visible]
        self.assertEqual(sorted(shown), sorted(buttons))
        self.assertEqual(dialog.focus, focus)

        # The layout from the label's measured text: its width (at least the smallest) and its
        # line height, read off the label's rectangle.
        lines = text.count("\n") + 1
        label_height = label.rect[3] - label.rect[1]
        self.assertEqual(label_height % lines, 0, f"label {label.rect} for {lines} lines")
        layout = message_layout(lang, label.rect[2] - label.rect[0], lines,
                                label_height // lines, True, len(buttons))
        self.assertEqual(label.rect, layout.text)
        self.assertEqual((width, height), (layout.width, layout.height))
        for number, place in zip(buttons, layout.buttons):
            self.assertEqual(dialog.controls[number].rect, place, f"button {number}")

        def painted(shot):
            return not shot.picture_mismatches(LOGO, 10, 3) and icon_box(shot, height)

        shot = self.settled_shot(geometry, painted, name=artefact)

        # The text stands inside its rectangle, reaching near its right edge when it is wider
        # than the smallest text width (so the box was sized to it).
        ink = shot.ink_box(ICON_CELL[2] + 1, 43, width - 3, height - 45)
        self.assertIsNotNone(ink, "no text on the box")
        left, top, right, bottom = layout.text
        self.assertTrue(left <= ink[0] and top <= ink[1] and ink[2] <= right + 1
                        and ink[3] <= bottom + 1, f"text ink {ink} outside {layout.text}")
        smallest = 230 if lang == EN else 200
        if right - left > smallest:
            self.assertGreater(ink[2], right - 15, f"text ink {ink} far from {layout.text}")

        # The icon's drawing fills its cell at the icon place.
        box = icon_box(shot, height)
        self.assertIsNotNone(box, "no icon drawn")
        self.assertTrue(ICON_CELL[0] <= box[0] <= ICON_CELL[0] + 3
                        and ICON_CELL[1] <= box[1] <= ICON_CELL[1] + 3
                        and box[2] <= ICON_CELL[2] and box[3] <= ICON_CELL[3],
                        f"icon drawn at {box}, its cell is {ICON_CELL}")

        for number, place in zip(buttons, layout.buttons):
            self.assertOutline(shot, place, f"button {number}")
            if number == focus:
                self.assertButtonBorder(shot, place, FOCUS_PENS, f"focused button {number}")
            else:
                self.assertNoButtonBorder(shot, place, f"button {number}")

        for where, x, y in corner_samples(width, height):
            self.assertPixel(shot, x, y, SCREEN_BLACK, f"rounded corner, {where}")
        for what, x, y, colour in band_samples(width, height):
            self.assertPixel(shot, x, y, colour, what)
        self.assertPicture(shot, LOGO, 10, 3)
        self.assertPicture(shot, CLOSE_BOX, *close_box_place(width), transparent_white=False)
        # No caption pictures: only the bands between the logo and the close box.
        for x in range(140, width - 45, 3):
            for y in (14, 20, 26):
                self.assertGreater(min(shot.pixel(x, y)), 240, f"caption picture at ({x}, {y})")
        return geometry, dialog

    def test_error_box_with_one_short_chinese_line(self):
        prefix = self.fresh_prefix(ZH_CN)
        prefix.reg_delete(PRIVILEGE_PROBE_KEY)
        watcher = Watcher(prefix, "need-admin")
        process = self.start_setup(prefix)
        geometry, dialog = self.check_box(prefix, ZH_CN, "Error", MSG_NEED_ADMIN[ZH_CN], [OK], OK,
                                          "message-need-admin-zh_CN")
        # The narrowest box with an icon, its OK button centred above the bottom margin.
        self.assertEqual(geometry[2:], (290, 151))
        self.assertEqual(dialog.controls[OK].rect, (108, 108, 183, 133))

        # The close box answers a press on its upper left 16 x 16 pixels only.
        left, top = close_box_place(geometry[2])
        self.screen.click(geometry[0] + left + 16, geometry[1] + top + 8)
        self.assertStillOpen("Error", process)
        self.screen.click(geometry[0] + left + 15, geometry[1] + top + 15)
        self.screen.mousemove(0, 0)
        self.assertEqual(self.finish(prefix, process, 30), EXIT_NO_ADMIN_RIGHTS)
        self.assertEqual(watcher.notices(), ["0x04F0 0 0"])

    def test_already_running_box_even_when_full_silent(self):
        for lang in (EN, ZH_CN):
            prefix = self.prefix_for(lang)
            stop = rf"C:\stop-{lang_tag(lang)}"
            holder = prefix.start(helper_program("mutex_holder.exe"), [MUTEX_NAME, stop])
            prefix.wait_for_file(stop + ".ready", process=holder)
            watcher = Watcher(prefix, f"already-running-{lang_tag(lang)}")
            try:
                with self.subTest(lang=lang), \
                        self.setup_running(prefix, ["/FullSilent"]) as process:
                    self.check_already_running_box(prefix, lang, process, watcher)
            finally:
                prefix.unix_path(stop).write_text("")
                watcher.stop()

    def check_already_running_box(self, prefix, lang, process, watcher):
        geometry, _ = self.check_box(prefix, lang, "Error", MSG_ALREADY_RUNNING[lang], [OK], OK,
                                     f"message-already-running-{lang_tag(lang)}")
        self.press_key(geometry, "Escape")
        self.assertStillOpen("Error", process)
        self.assertEqual(watcher.notices(), [])

        # The close box answers; start-up then sends the notice and ends.
        x, y = close_box_centre(geometry[2])
        self.screen.click(geometry[0] + x, geometry[1] + y)
        self.screen.mousemove(0, 0)
        self.assertEqual(self.finish(prefix, process, 30), EXIT_ALREADY_RUNNING)
        self.assertEqual(watcher.notices(), ["0x04F0 0 0"])

    def test_browser_question_enter_answers_no(self):
        prefix = self.prefix_for(EN)
        browser = r"C:\browsers\firefox.exe"
        prefix.copy_in(helper_program("idle.exe"), browser)
        running = prefix.start(browser)
        self.addCleanup(lambda: (running.kill(), running.wait()))
        watcher = Watcher(prefix, "browser-question")
        self.addCleanup(watcher.stop)
        process = self.start_setup(prefix, ["/S"])
        geometry, dialog = self.check_box(prefix, EN, TITLE[EN], MSG_FIREFOX_RUNNING_EN,
                                          [YES, NO], NO, "message-browser-question-en_US")
        # Yes left of No, 20 pixels apart, on one row.
        yes, no = dialog.controls[YES].rect, dialog.controls[NO].rect
        self.assertEqual((no[0] - yes[2], no[1]), (20, yes[1]))

        self.press_key(geometry, "Escape")
        self.assertStillOpen(TITLE[EN], process)

        # Enter presses the focused button, No: the setup ends as cancelled.
        self.press_key(geometry, "Return")
        self.assertEqual(self.finish(prefix, process, 30), EXIT_USER_CANCELLED)
        self.assertEqual(watcher.notices(), ["0x04F0 0 0"])
        self.assertIsNone(running.poll(), "the browser was ended")


if __name__ == "__main__":
    unittest.main()
