"""The wizard's confirm page as the screen shows it: title, size, rounded corners, background
bands, close box, logo and caption pictures per language and mode, the confirm text 20 pixels
below its template place, the focused action button and the hidden progress bar."""

import unittest
from typing import NamedTuple

from setup_windows import (
    BUTTON_FINISH,
    CAPTION_PICTURES,
    CLOSE_BOX,
    EN,
    EXIT_USER_CANCELLED,
    FOCUS_PENS,
    LOGO,
    OUTLINE_GREY,
    PROGRESS_BORDER,
    SCREEN_BLACK,
    SETUP,
    WIZARD_TITLE_INSTALL,
    WIZARD_TITLE_UNINSTALL,
    ZH_CN,
    ZH_TW,
    ScreenSetupCase,
    band_samples,
    close_box_place,
    corner_samples,
    dialog_rect,
    read_dialog,
    read_picture,
)

UNINSTALLER = r"C:\setup\Uninstall.exe"

WELCOME_INSTALL = {
    EN: "Welcome to the install wizard, confirm to install "
        "RUZadevo Dur Azavozo Rozu - ES(VL)?",
    ZH_CN: "欢迎使用安装向导，确认要安装澜川银行Key符管理工具-zuz(衡川)？",
    ZH_TW: "歡迎使用安裝向導，確認要安裝瀾川銀行Key符管理工具-rez(衡川)？",
}
WELCOME_UNINSTALL = {
    EN: "Welcome to the uninstall wizard, confirm to uninstall "
        "RUZadevo Dur Azavozo Rozu - ES(VL)?",
    ZH_CN: "欢迎使用卸载向导，确认要卸载澜川银行Key符管理工具-zuz(衡川)？",
    ZH_TW: "歡迎使用卸載向導，確認要卸載瀾川銀行Key符管理工具-rez(衡川)？",
}
WIZARD_INSTALL = {EN: "Install", ZH_CN: "安装", ZH_TW: "安裝"}
WIZARD_UNINSTALL = {EN: "Uninstall", ZH_CN: "卸载", ZH_TW: "卸載"}
WIZARD_CANCEL = {EN: "Cancel", ZH_CN: "取消", ZH_TW: "取消"}

# Template places of the wizard's controls (dialog units).
STATUS_TEXT = (40, 38, 270, 22)
ACTION_BUTTON = (40, 95, 80, 16)
CANCEL_BUTTON = (230, 95, 80, 16)
PROGRESS_BAR = (40, 65, 270, 12)
WIZARD_SIZE = (350, 130)
STATUS_DROP = 20


class Look(NamedTuple):
    """One confirm page, and the second picture of the other mode, which must not be what the
    screen shows."""

    lang: str
    exe: str
    removal: bool
    first: int
    second: int
    other_second: int
    artefact: str


LOOKS = [
    Look(EN, SETUP, False, 202, 206, 209, "wizard-confirm-en_US"),
    Look(ZH_CN, SETUP, False, 201, 205, 208, "wizard-confirm-zh_CN"),
    Look(ZH_TW, SETUP, False, 203, 207, 210, "wizard-confirm-zh_TW"),
    Look(EN, UNINSTALLER, True, 202, 209, 206, "wizard-remove-en_US"),
    Look(ZH_TW, UNINSTALLER, True, 203, 210, 207, "wizard-remove-zh_TW"),
]


class WizardConfirmLookTest(ScreenSetupCase):
    def test_confirm_pages_per_language_and_mode(self):
        for look in LOOKS:
            with self.subTest(lang=look.lang, removal=look.removal):
                self.check_confirm_page(look)

    def check_confirm_page(self, look: Look):
        prefix = self.prefix_for(look.lang)
        if look.exe != SETUP:
            prefix.copy_in(prefix.unix_path(SETUP), look.exe)
        with self.setup_running(prefix, exe=look.exe) as process:
            self.check_wizard(look, prefix, process)

    def check_wizard(self, look: Look, prefix, process):
        lang, _, removal, first, second = look[:5]
        title = (WIZARD_TITLE_UNINSTALL if removal else WIZARD_TITLE_INSTALL)[lang]
        wid, geometry = self.window(title)
        self.assertEqual(self.screen.window_name(wid), title)
        width, height = geometry[2:]
        self.assertEqual((width, height), dialog_rect(lang, 0, 0, *WIZARD_SIZE)[2:])

        dialog = read_dialog(prefix, title)
        home = dialog_rect(lang, *STATUS_TEXT)
        action = dialog_rect(lang, *ACTION_BUTTON)
        cancel = dialog_rect(lang, *CANCEL_BUTTON)
        bar = dialog_rect(lang, *PROGRESS_BAR)
        close_x, close_y = close_box_place(width)
        first_width = read_picture(CAPTION_PICTURES[first]).width

        def painted(shot):
            return (not shot.picture_mismatches(LOGO, 10, 3)
                    and shot.first_ink_row(home[0], home[1], home[2], home[3] + STATUS_DROP))

        shot = self.settled_shot(geometry, painted, name=look.artefact)

        for where, x, y in corner_samples(width, height):
            self.assertPixel(shot, x, y, SCREEN_BLACK, f"rounded corner, {where}")
        for what, x, y, colour in band_samples(width, height):
            self.assertPixel(shot, x, y, colour, what)

        self.assertPicture(shot, CLOSE_BOX, close_x, close_y, transparent_white=False)
        self.assertPicture(shot, LOGO, 10, 3)
        self.assertPicture(shot, CAPTION_PICTURES[first], 140, 10)
        self.assertPicture(shot, CAPTION_PICTURES[second], 140 + first_width, 10)
        self.assertTrue(shot.picture_mismatches(CAPTION_PICTURES[look.other_second],
                                                140 + first_width, 10),
                        f"picture {look.other_second} of the other mode is on the screen")

        # The confirm text: its control 20 pixels below the template place, and the ink of its
        # first line in the rows just below that.
        status = dialog.controls[1012]
        self.assertEqual(status.text, (WELCOME_UNINSTALL if removal else WELCOME_INSTALL)[lang])
        self.assertEqual(status.rect, (home[0], home[1] + STATUS_DROP, home[2],
                                       home[3] + STATUS_DROP))
        ink = shot.first_ink_row(home[0], home[1], home[2], home[3] + STATUS_DROP)
        self.assertTrue(home[1] + STATUS_DROP <= ink <= home[1] + STATUS_DROP + 8,
                        f"first row of the confirm text at {ink}, its template top is "
                        f"{home[1]}")

        # The action button has the focus: blue border; Cancel only its grey outline.
        self.assertEqual(dialog.focus, 1014)
        self.assertEqual(dialog.controls[1014].text,
                         (WIZARD_UNINSTALL if removal else WIZARD_INSTALL)[lang])
        self.assertNotEqual(dialog.controls[1014].text, BUTTON_FINISH[lang])
        self.assertEqual(dialog.controls[1015].text, WIZARD_CANCEL[lang])
        self.assertEqual(dialog.controls[1014].rect, action)
        self.assertButtonBorder(shot, action, FOCUS_PENS, "action button")
        self.assertOutline(shot, cancel, "Cancel button")
        self.assertNoButtonBorder(shot, cancel, "Cancel button")
        self.assertPixel(shot, action[0], (action[1] + action[3]) // 2, OUTLINE_GREY,
                         "action button outline")

        # The progress bar is hidden.
        self.assertFalse(dialog.controls[1018].visible)
        self.assertEqual(shot.count_colour(bar, PROGRESS_BORDER), 0, "progress bar border shown")

        # Cancel ends the wizard as cancelled.
        self.screen.click(geometry[0] + cancel[0] + 20, geometry[1] + cancel[1] + 8)
        self.screen.mousemove(0, 0)
        self.assertEqual(self.finish(prefix, process, 30), EXIT_USER_CANCELLED)


if __name__ == "__main__":
    unittest.main()
