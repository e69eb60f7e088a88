"""The finished page tells how the run ended, in each language: an installation and then a
removal in one prefix, each driven through the wizard on a virtual screen and made to end with
1603 (something could not be placed or removed) or 3010 (a restart is needed) by what the
prefix holds. The page says so, names the log for support when the run did not complete (a long
log path still fits: the text wraps onto the status text's second line and no line is cut off),
keeps Finish, and Finish ends the wizard with the run's exit code."""

import unittest
from typing import Callable, NamedTuple, Optional

from setup_windows import (
    BUTTON_FINISH,
    EN,
    SETUP,
    WIZARD_TITLE_INSTALL,
    WIZARD_TITLE_UNINSTALL,
    ZH_CN,
    ZH_TW,
    Prefix,
    ScreenSetupCase,
    lang_tag,
    payload_blob,
    read_dialog,
    wait_until,
)
from test_wizard_interaction import Places
from wine_harness import Holder

EXIT_RUN_FAILURES = 1603
EXIT_RESTART_REQUIRED = 3010

UNINSTALLER = r"C:\Program Files\DUDireza\Uninstall.exe"
PROGRAM_FILE = r"C:\Program Files\DUDireza\TLKUp.exe"
SYSTEM_LIBRARY = r"C:\windows\system32\VLCSP_pvbc.dll"
# The log where Windows puts it for the Administrator account: longer than the status text's
# line once the sentence stands before it.
LONG_LOG = r"C:\Users\Administrator\AppData\Local\Temp\DUDiReza_Setup.log"
# The status text's font is 16 pixels high: the control shows two lines.
STATUS_LINE_HEIGHT = 16

# The finished page's texts: {code: (installation, removal)}; the log's path follows the text
# of a run that did not complete.
FINISHED_TEXTS = {
    EN: {
        EXIT_RESTART_REQUIRED: ("Please restart the computer to finish the installation.",
                                "Please restart the computer to finish uninstalling."),
        EXIT_RUN_FAILURES: ("Installation did not complete. Send this log to support: ",
                            "Uninstall did not complete. Send this log to support: "),
    },
    ZH_CN: {
        EXIT_RESTART_REQUIRED: ("请重新启动电脑以完成安装！", "请重新启动电脑以完成卸载！"),
        EXIT_RUN_FAILURES: ("安装未完成，请将日志文件发给技术支持：",
                            "卸载未完成，请将日志文件发给技术支持："),
    },
    ZH_TW: {
        EXIT_RESTART_REQUIRED: ("請重新啟動電腦以完成安裝！", "請重新啟動電腦以完成卸載！"),
        EXIT_RUN_FAILURES: ("安裝未完成，請將記錄檔傳給技術支援：",
                            "卸載未完成，請將記錄檔傳給技術支援："),
    },
}




# What makes a run end so. Each shapes the prefix before the run and answers what undoes it
# afterwards (or None), so that the next run of the prefix ends by its own shaping only.

def unplaceable_library(prefix: Prefix):
    # A folder where a system library goes takes no copy, now or at the restart.
    folder = prefix.unix_path(SYSTEM_LIBRARY)
    folder.mkdir()
    return folder.rmdir


def held_library(prefix: Prefix):
    # Held open without sharing through the run: its new copy waits beside it for the restart.
    prefix.copy_in(payload_blob("VLCSP_pvbc.dll"), SYSTEM_LIBRARY)
    return Holder(prefix, SYSTEM_LIBRARY).release


def held_program_file(prefix: Prefix):
    # A file of the program folder held open without sharing: neither deleted nor moved aside,
    # its deletion and the folder's removal wait for the restart.
    return Holder(prefix, PROGRAM_FILE).release


def users_key_in_the_product_key(prefix: Prefix):
    # A key of someone's below the product key keeps it: the product key cannot be deleted.
    prefix.reg_add(r"HKLM\Software\DUDireza\Added by hand")
    return None


class Ending(NamedTuple):
    removal: bool
    code: int
    shape: Callable[[Prefix], Optional[Callable[[], None]]]
    log: Optional[str] = None  # given with /LOG=; None: the default log


INSTALLATION_1603 = Ending(False, EXIT_RUN_FAILURES, unplaceable_library, LONG_LOG)
INSTALLATION_3010 = Ending(False, EXIT_RESTART_REQUIRED, held_library)
REMOVAL_1603 = Ending(True, EXIT_RUN_FAILURES, users_key_in_the_product_key, LONG_LOG)
REMOVAL_3010 = Ending(True, EXIT_RESTART_REQUIRED, held_program_file)


class FinishedPageOutcomeTest(ScreenSetupCase):
    """One prefix per language: its installation installs what its removal removes."""

    def run_to_finished_page(self, prefix: Prefix, ending: Ending, lang: str):
        exe = UNINSTALLER if ending.removal else SETUP
        title = (WIZARD_TITLE_UNINSTALL if ending.removal else WIZARD_TITLE_INSTALL)[lang]
        args = []
        if ending.log:
            prefix.unix_path(ending.log).parent.mkdir(parents=True, exist_ok=True)
            args = [f"/LOG={ending.log}"]
        undo = ending.shape(prefix)
        try:
            process = self.start_setup(prefix, args, exe=exe)
            _, geometry = self.window(title)
            places = Places(lang)
            self.settled_shot(geometry, lambda shot: places.status_ink(shot) is not None)
            self.press_key(geometry, "Return")

            def finished():
                # The action button, captioned Finish, is given back as the run's last change
                # to the wizard.
                dialog = read_dialog(prefix, title)
                button = dialog.controls[1014]
                return dialog if button.text == BUTTON_FINISH[lang] and button.enabled else None

            wait_until(finished, timeout=90, interval=0.3, what="the finished page")
            # One reading walks the controls one after the other: the status text may be read
            # before the run settles it and the button after it is given back. The page is read
            # again, whole, once the button shows it finished.
            dialog = read_dialog(prefix, title)
        finally:
            if undo:
                undo()
        return process, geometry, places, dialog

    def check_finished_page(self, prefix: Prefix, ending: Ending, lang: str):
        direction = "removal" if ending.removal else "installation"
        what = f"{lang_tag(lang)} {direction} ending {ending.code}"
        process, geometry, places, dialog = self.run_to_finished_page(prefix, ending, lang)
        text = FINISHED_TEXTS[lang][ending.code][ending.removal]
        if ending.code == EXIT_RUN_FAILURES:
            text += ending.log
        status = dialog.controls[1012]
        self.assertEqual(status.text, text, what)
        self.assertEqual(status.rect, places.lowered(), what)
        self.assertEqual(dialog.focus, 1014, f"{what}: Enter would not press Finish")

        # On the screen: the text's lines below each other in the status text's place, the
        # last one whole (a third line would show the top of its letters at the bottom) and
        # none cut at the right.
        left, top, right, bottom = status.rect
        shot = self.settled_shot(
            geometry, lambda shot: shot.ink_box(left, top, right, bottom) is not None,
            name=f"wizard-finished-{direction}-{ending.code}-{lang_tag(lang)}")
        lines = shot.ink_lines(left, top, right, bottom)
        self.assertEqual(len(lines), 2 if ending.log else 1, f"{what}: rows with text {lines}")
        self.assertLessEqual(lines[-1][1], top + 2 * STATUS_LINE_HEIGHT,
                             f"{what}: the text runs past two lines: {lines}")
        self.assertLess(shot.ink_box(left, top, right, bottom)[2], right,
                        f"{what}: the text is cut at the right")

        # Finish ends the wizard with the code the page told.
        action = dialog.controls[1014].rect
        self.screen.click(geometry[0] + (action[0] + action[2]) // 2,
                          geometry[1] + (action[1] + action[3]) // 2)
        self.screen.mousemove(0, 0)
        self.assertEqual(self.finish(prefix, process, 60), ending.code, what)

    def check_language(self, lang: str, installation: Ending, removal: Ending):
        prefix = self.fresh_prefix(lang)
        # Gone with its test: its programs (the installed tools) run no longer than needed.
        self.addCleanup(prefix.close)
        self.check_finished_page(prefix, installation, lang)
        self.check_finished_page(prefix, removal, lang)

    def test_english(self):
        self.check_language(EN, INSTALLATION_1603, REMOVAL_3010)

    def test_simplified_chinese(self):
        self.check_language(ZH_CN, INSTALLATION_3010, REMOVAL_1603)

    def test_traditional_chinese(self):
        self.check_language(ZH_TW, INSTALLATION_1603, REMOVAL_3010)


if __name__ == "__main__":
    unittest.main()
