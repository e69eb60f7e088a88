"""Start-up of the real setup program under Wine, where other editions of the product decide
whether it may go on: the manager edition and a higher version stop an installation after a
message (in every run mode, the full-silent one included), three former editions are removed
without asking, and a second instance stops at the single-instance mutex.

The setup's message box waits for OK. Under Wine's null graphics driver no key can be pressed, so
press_button.exe finds the box by its title and posts it the click of its OK button.
"""

import re
import unittest
from pathlib import PureWindowsPath

from wine_harness import (
    ANSI_CODEPAGES,
    PRODUCT_KEY,
    PROGRAM_FOLDER,
    Prefix,
    SETUP,
    finish_with_exit_code,
    helper_program,
    payload_blob,
    press_dialog_button,
    product_program,
    running_programs,
    setup_log_runs,
    start_with_exit_code,
    wait_until,
)

TITLE = "RUZadevo Dur Azavozo Rozu - ES(VL)"
PROGRAM_FILES = r"C:\Program Files"
START_MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"
PUBLIC_DESKTOP = r"C:\users\Public\Desktop"
UNINSTALL = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
RUN_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"

EXIT_REFUSED = 1638
EXIT_ALREADY_RUNNING = 1618
MB_OK_ICONINFORMATION = 0x40
MB_OK_ICONERROR = 0x10
OK_BUTTON_ONLY = "1116"

MSG_MANAGER_INSTALL = ("You have installed the manager version. For intalling the user version, "
                       "you should uninstall the manager version firstly.")
MSG_HIGHER_VERSION = ("You have installed the higher version, so you need not install this lower "
                      "version, Program will exit the installation.")
MSG_ALREADY_RUNNING = "The program is already runing, please wait a minute!"


def reg_text(key, values=()):
    """One key of .reg text with string values ("name", "data") or dword values (name, int)."""
    lines = [f"[{key.replace('HKLM', 'HKEY_LOCAL_MACHINE', 1)}]"]
    for name, data in values:
        quoted = name.replace("\\", "\\\\").replace('"', '\\"')
        if isinstance(data, int):
            lines.append(f'"{quoted}"=dword:{data:08x}')
        else:
            lines.append(f'"{quoted}"="' + data.replace("\\", "\\\\").replace('"', '\\"') + '"')
    return "\n".join(lines) + "\n\n"


def message_boxes(log):
    """(style, text, answer) of each message box the log records."""
    return [(int(style, 16), text, int(answer)) for style, text, answer in
            re.findall(r'message box \(style 0x([0-9A-Fa-f]+)\): "(.*)" answered (-?\d+)', log)]


class WatchedPrefixTestCase(unittest.TestCase):
    """One English prefix per class, the setup copied in, and the cooperating watcher window
    running to record the notices start-up sends when it ends early."""

    RECORD = r"C:\watch\notices.txt"

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("en_US.UTF-8").__enter__()
        cls.addClassCleanup(cls.prefix.close)
        cls.prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
        cls.prefix.unix_path(cls.RECORD).parent.mkdir(parents=True)
        cls.watcher = cls.prefix.start(helper_program("watcher.exe"), [cls.RECORD, "300"])
        cls.prefix.wait_for_file(cls.RECORD + ".ready", process=cls.watcher)

    def notices(self):
        path = self.prefix.unix_path(self.RECORD)
        if not path.is_file():
            return []
        return [line for line in path.read_text().splitlines() if line.startswith("0x04F0")]

    def run_answering_its_message(self, switches, title=TITLE):
        """Starts the setup, clicks OK in its message box, and returns the box as the helper
        read it, the exit code and the run's log."""
        process = start_with_exit_code(self.prefix, SETUP, switches)
        try:
            box = press_dialog_button(self.prefix, title)
        finally:
            code = finish_with_exit_code(self.prefix, process, timeout=60)
        runs = setup_log_runs(self.prefix)
        return box, code, runs[-1] if runs else ""

    def assert_nothing_installed(self, log):
        self.assertFalse(self.prefix.unix_path(PROGRAM_FOLDER).exists(), log)
        self.assertEqual(self.prefix.journal(), [], log)
        self.assertNotIn("run started", log)


class RefusedInstallationTest(WatchedPrefixTestCase):
    def test_manager_edition_or_higher_version_stops_an_installation_after_its_message(self):
        # Former edition 3's uninstall key stays in the machine throughout: a refused start
        # looks no further and removes nothing.
        former = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\UnInstall\VelmoraforPVBC_V3"
        self.prefix.reg_import(reg_text(former))
        cases = [
            ("manager Run value", reg_text(RUN_KEY, [("VLReg_pvbc(man)", r"C:\Manager\VLReg.exe")]),
             (RUN_KEY, "VLReg_pvbc(man)"), ["/FullSilent"], MSG_MANAGER_INSTALL),
            ("manager uninstall key",
             reg_text(UNINSTALL + r"\{5B1E7D20-8C4A-4F9E-B613-0D2A9C7E4F18}"),
             (UNINSTALL + r"\{5B1E7D20-8C4A-4F9E-B613-0D2A9C7E4F18}", None), ["/Silent"],
             MSG_MANAGER_INSTALL),
            ("manager edition's own uninstall entry",
             reg_text(UNINSTALL + r"\DUDiReza(Man)"), (UNINSTALL + r"\DUDiReza(Man)", None), [],
             MSG_MANAGER_INSTALL),
            ("higher version", reg_text(PRODUCT_KEY, [("TLKVersion", 5601)]),
             (PRODUCT_KEY, None), ["/FullSilent"], MSG_HIGHER_VERSION),
        ]
        for what, seed, (key, value), switches, message in cases:
            with self.subTest(what, switches=switches):
                self.prefix.reg_import(seed)
                notices = len(self.notices())
                try:
                    box, code, log = self.run_answering_its_message(switches)
                finally:
                    self.prefix.reg_delete(key, value)
                self.assertEqual(box.get("text"), message, box)
                self.assertEqual(box.get("buttons"), OK_BUTTON_ONLY, box)
                self.assertEqual(message_boxes(log), [(MB_OK_ICONINFORMATION, message, 1)], log)
                self.assertEqual(code, EXIT_REFUSED, log)
                self.assertRegex(log.rstrip().splitlines()[-1], rf"exit code {EXIT_REFUSED}: ")
                self.assert_nothing_installed(log)
                self.assertTrue(self.prefix.reg_key_exists(former), log)
                wait_until(lambda: len(self.notices()) == notices + 1, timeout=10,
                           what="the watcher notice")


class SecondInstanceTest(WatchedPrefixTestCase):
    def test_a_second_instance_stops_after_its_message(self):
        stop = r"C:\stop-mutex"
        holder = self.prefix.start(helper_program("mutex_holder.exe"),
                                   ["DUDiReza_Mutext_V4_0", stop])
        self.prefix.wait_for_file(stop + ".ready", process=holder)
        try:
            # Full-silent runs show it too; its caption is "Error".
            box, code, log = self.run_answering_its_message(["/FullSilent"], title="Error")
        finally:
            self.prefix.unix_path(stop).touch()
            self.prefix.finish(holder, timeout=30)
        self.assertEqual(box.get("text"), MSG_ALREADY_RUNNING, box)
        self.assertEqual(box.get("buttons"), OK_BUTTON_ONLY, box)
        self.assertEqual(message_boxes(log), [(MB_OK_ICONERROR, MSG_ALREADY_RUNNING, 1)], log)
        self.assertEqual(code, EXIT_ALREADY_RUNNING, log)
        self.assert_nothing_installed(log)
        wait_until(lambda: self.notices() == ["0x04F0 0 0"], timeout=10,
                   what="the watcher notice")


class FormerEditionsTest(unittest.TestCase):
    """Three former editions installed, each with its uninstall key, log-on values, program
    folder, running tool, Start-menu folders and desktop shortcut, and the two CFCA kits whose
    uninstallers run after each removal. The installed version is this one's (5600), which goes
    on to installation."""

    # Uninstall key, Run values, folder, tool, Start-menu folder, its sub-folder, desktop link.
    EDITIONS = [
        (UNINSTALL + r"\{A3C94E07-6D15-4B82-9E3F-71C8D0B2E65A}", ["PkcsTools_User.exe"],
         "VEDadivo", "PkcsTools_User.exe", "Internet banking Key MANAGE OF RIVUVA", "Velmora",
         "DUVOzu MANAGE OF RIVUVA.lnk"),
        (r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\UnInstall\VelmoraforPVBC",
         ["PVPkcsTools2_0.exe", "VLReg_pvbc(user)"], "VEDadivo2.0", "PVPkcsTools2_0.exe",
         "VEDadivo Key Manager Tool 2.0", "Velmora", "VEDadivo Key Manager Tool 2.0.lnk"),
        (r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\UnInstall\VelmoraforPVBC_V3",
         ["PVPkcsTools3_0.exe", "VLReg_pvbc(user)"], "VEDadivo3.0", "PVPkcsTools3_0.exe",
         "VEDadivo Key Manager Tool 3.0", "Velmura", "VEDadivo Key Manager Tool 3.0.lnk"),
    ]
    # The CFCA entries the former editions' removal and every installation look for, with the
    # parameters their uninstallers get. Their uninstallers are copies of a stand-in program
    # under names that give it no part to play: it only writes its journal line.
    CFCA_KITS = [
        (b"CFCA\xD6\xA4\xCA\xE9\xD3\xA6\xD3\xC3\xB9\xA4\xBE\xDF\xB0\xFC_is1",
         r"C:\Program Files (x86)\CFCA Toolkit\toolkit_uninstaller.exe",
         " /VERYSILENT /SUPPRESSMSGBOXES /NORESTART"),
        (b"CFCA CertChain Tools 1.7",
         r"C:\Program Files (x86)\CFCA CertChain\certchain_uninstaller.exe",
         " /S /SUPPRESSMSGBOXES /NORESTART"),
    ]

    def seed(self, prefix):
        text = reg_text(PRODUCT_KEY, [("TLKVersion", 5600)])
        run_values = []
        for key, runs, folder, tool, menu, subfolder, link in self.EDITIONS:
            text += reg_text(key, [("DisplayName", folder)])
            run_values += [(name, rf"{PROGRAM_FILES}\{folder}\{tool}") for name in runs]
            prefix.copy_in(helper_program("idle.exe"), rf"{PROGRAM_FILES}\{folder}\{tool}")
            for winpath in (rf"{PROGRAM_FILES}\{folder}\readme.txt",
                            rf"{START_MENU}\{menu}\{subfolder}\{folder}.lnk",
                            rf"{PUBLIC_DESKTOP}\{link}"):
                path = prefix.unix_path(winpath)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(b"a former edition's file")
        text += reg_text(RUN_KEY, run_values)
        codepage = ANSI_CODEPAGES[prefix.lang]
        for entry, uninstaller, _ in self.CFCA_KITS:
            # The setup names these keys with narrow bytes, which the system reads in its own
            # code page.
            text += reg_text(rf"{UNINSTALL}\{entry.decode(codepage)}",
                             [("UninstallString", f'"{uninstaller}"')])
            prefix.copy_in(payload_blob("CFCASetup_LC_x64.exe"), uninstaller)
        prefix.reg_import(text)

    def test_former_editions_are_removed_with_the_companion_uninstallers_after_each(self):
        with Prefix("en_US.UTF-8") as prefix:
            prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            self.seed(prefix)
            tools = {tool.lower() for _, _, _, tool, *_ in self.EDITIONS}
            for _, _, folder, tool, *_ in self.EDITIONS:
                prefix.start(rf"{PROGRAM_FILES}\{folder}\{tool}")
            wait_until(lambda: tools <= set(running_programs(prefix)), timeout=10,
                       what="the former editions' tools running")
            code = finish_with_exit_code(prefix, start_with_exit_code(prefix, SETUP,
                                                                      ["/FullSilent"]), 120)
            log = setup_log_runs(prefix)[-1]
            self.assertEqual(code, 0, log)

            for key, runs, folder, tool, menu, _, link in self.EDITIONS:
                with self.subTest(edition=folder):
                    self.assertFalse(prefix.reg_key_exists(key), log)
                    for winpath in (rf"{PROGRAM_FILES}\{folder}", rf"{START_MENU}\{menu}",
                                    rf"{PUBLIC_DESKTOP}\{link}"):
                        self.assertFalse(prefix.unix_path(winpath).exists(), winpath)
            run_values = prefix.reg_export(RUN_KEY)[RUN_KEY]
            for name in ("PkcsTools_User.exe", "PVPkcsTools2_0.exe", "PVPkcsTools3_0.exe"):
                self.assertNotIn(name, run_values)
            # The installation writes its own value of that name afterwards.
            self.assertEqual(run_values["VLReg_pvbc(user)"].data,
                             rf'"{PROGRAM_FOLDER}\VLReg_pvbc.exe"')
            self.assertEqual(tools & set(running_programs(prefix)), set())

            # After each edition the two kits' uninstallers, once more in the installation's
            # own step, then the installation's companion setups.
            kit_runs = [(PureWindowsPath(uninstaller).name, parameters)
                        for _, uninstaller, parameters in self.CFCA_KITS]
            journal = [(entry.name, re.sub(r'^"[^"]*" ?', "", entry.cmdline))
                       for entry in prefix.journal()]
            self.assertEqual(journal[:8], kit_runs * 4, "\n".join(map(str, journal)))
            self.assertEqual(journal[8][0], "CFCASetup_LC_x64.exe", journal)
            events = re.findall(r"removing former edition (.+)|\] started: .*\\(\S+\.exe)", log)
            removed = [key for key, _ in events if key]
            self.assertEqual(removed, [key.replace("HKLM\\", "") for key, *_ in self.EDITIONS],
                             log)
            order = ["edition" if key else program for key, program in events][:12]
            self.assertEqual(order, ["edition"] + [name for name, _ in kit_runs]
                             + ["edition"] + [name for name, _ in kit_runs]
                             + ["edition"] + [name for name, _ in kit_runs]
                             + [name for name, _ in kit_runs] + ["CFCASetup_LC_x64.exe"], log)


if __name__ == "__main__":
    unittest.main()
