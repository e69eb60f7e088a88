"""Start-up decisions of the setup, seen from outside under Wine: the run mode from real command
lines, the language from the system's default language, the administrator and 64-bit probes,
the single-instance mutex, uninstall mode from the module path, and the notice to the watcher
window.

They run startup_probe.exe, a console program built from the real start-up code that prints what
start-up decided as key=value lines (runMode, langId, language, fontCharset, captionPictureId,
is64BitWindows, admin, uninstallMode, mutex), then with --hold-mutex STOPFILE keeps the mutex
until STOPFILE exists, and with --notify sends the watcher notice and prints notified=1.
"""

import unittest

from wine_harness import Prefix, helper_program, product_program

PROBE = "startup_probe.exe"
PROBE_PATH = r"C:\setup\startup_probe.exe"
MUTEX_NAME = "DUDiReza_Mutext_V4_0"
NOTICE_LINE = "0x04F0 0 0"
RUN_TIMEOUT = 30


class PrefixTestCase(unittest.TestCase):
    """One fresh prefix per test class, with the probe copied to C:\\setup."""

    LANG = "en_US.UTF-8"

    @classmethod
    def setUpClass(cls):
        probe = product_program(PROBE)
        cls.prefix = Prefix(cls.LANG)
        cls.prefix.__enter__()
        cls.addClassCleanup(cls.prefix.close)
        cls.prefix.copy_in(probe, PROBE_PATH)

    def probe(self, args=(), exe=PROBE_PATH):
        """Runs the probe and returns what it printed as a dict."""
        result = self.prefix.run(exe, args, timeout=RUN_TIMEOUT)
        facts = result.values()
        self.assertIn("runMode", facts, f"no probe output for {args}: {result}")
        return facts


class RunModeTest(PrefixTestCase):
    def test_switches_on_the_command_line(self):
        cases = [
            ([], "0"),
            (["/S"], "1"),
            (["/s"], "1"),
            (["-S"], "1"),
            (["-s"], "1"),
            (["/SILENT"], "1"),
            (["/Silent"], "1"),
            (["/silent"], "0"),
            (["/sILENT"], "0"),
            (["/FS"], "2"),
            (["/fs"], "2"),
            (["/fS"], "2"),
            (["/FULLSILENT"], "2"),
            (["/FullSilent"], "2"),
            (["/Fullsilent"], "0"),
            (["/fullsilent"], "0"),
            # Full-silent switches win wherever they stand.
            (["/S", "/FullSilent"], "2"),
            (["/FS", "/S"], "2"),
            (["/SILENT", "/fullsilent"], "1"),
            # Other arguments are passed over; switches match only as whole arguments.
            (["/X", "extra", "-s"], "1"),
            (["-FS"], "0"),
            (["S"], "0"),
            (["/S/FS"], "0"),
            (["/S "], "0"),
            (["/SILENTLY"], "0"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.probe(args)["runMode"], expected)

    def test_quoted_arguments_are_split_as_windows_does(self):
        # A batch file passes the command line on exactly as written, quotes and all, so the
        # probe's own splitting is what turns it into arguments.
        cases = [
            ('"/S"', "1"),
            ('"/FullSilent"', "2"),
            ('"/S /FS"', "0"),
            ('/S""', "1"),
            ('"/F"S', "2"),
        ]
        for index, (tail, expected) in enumerate(cases):
            with self.subTest(command_line=tail):
                batch = rf"C:\setup\quoted-{index}.bat"
                self.prefix.unix_path(batch).write_text(f"@{PROBE_PATH} {tail}\r\n")
                result = self.prefix.run("cmd", ["/c", batch], timeout=RUN_TIMEOUT)
                self.assertEqual(result.values().get("runMode"), expected, result)


class ProcessFactsTest(PrefixTestCase):
    def test_wine_runs_the_probe_as_an_administrator_outside_wow64(self):
        facts = self.probe()
        # Wine grants write access to the machine-wide provider key.
        self.assertEqual(facts["admin"], "1")
        # A 64-bit process is not a WOW64 process, so the 32-bit-Windows path is taken.
        self.assertEqual(facts["is64BitWindows"], "0")

    def test_uninstall_mode_follows_the_module_path_with_exact_case(self):
        cases = [
            (r"C:\setup\DUDiRezaSetup.exe", "0"),
            (r"C:\setup\myUninstall.exe", "1"),
            (r"C:\setup\Uninstall.exe", "1"),
            (r"C:\setup\uninstall.exe", "0"),
            (r"C:\setup\UNINSTALL.EXE", "0"),
            (r"C:\setup\Uninstall.exe\startup_probe.exe", "1"),
            (r"C:\setup\Old Uninstall.exe files\startup_probe.exe", "1"),
        ]
        probe = product_program(PROBE)
        for index, (path, expected) in enumerate(cases):
            with self.subTest(path=path):
                # Each name in a folder of its own: names differing only in case are one file.
                folder = rf"C:\uninstall-case-{index}"
                exe = folder + path[len(r"C:\setup") :]
                self.prefix.copy_in(probe, exe)
                self.assertEqual(self.probe(exe=exe)["uninstallMode"], expected)


class LanguageTest(unittest.TestCase):
    """The system's default language picks the texts, the font character set and the caption
    picture. Each LANG needs a prefix made under it."""

    def test_language_follows_the_system_default_language(self):
        probe = product_program(PROBE)
        cases = [
            ("zh_CN.UTF-8", "0x0804", "0", "134", "201"),
            ("zh_TW.UTF-8", "0x0404", "2", "136", "203"),
            ("zh_HK.UTF-8", "0x0C04", "2", "136", "203"),
            ("en_US.UTF-8", "0x0409", "1", "0", "202"),
        ]
        for lang, lang_id, language, charset, picture in cases:
            with self.subTest(lang=lang), Prefix(lang) as prefix:
                result = prefix.run(probe, timeout=RUN_TIMEOUT)
                facts = result.values()
                self.assertEqual(facts.get("langId", "").upper(), lang_id.upper(), result)
                self.assertEqual(
                    (facts["language"], facts["fontCharset"], facts["captionPictureId"]),
                    (language, charset, picture),
                )


class SingleInstanceTest(PrefixTestCase):
    def test_a_second_start_sees_the_mutex_of_the_first(self):
        holders = [
            ("the probe itself", PROBE_PATH, ["--hold-mutex"], "already-exists"),
            ("another program", str(helper_program("mutex_holder.exe")), [MUTEX_NAME],
             "already-exists"),
            ("a mutex of another name", str(helper_program("mutex_holder.exe")),
             ["DUDiReza_Mutext_V3_0"], "created"),
        ]
        for index, (what, exe, args, expected) in enumerate(holders):
            with self.subTest(holder=what):
                stop = rf"C:\stop-{index}"
                holder = self.prefix.start(exe, [*args, stop])
                try:
                    self.prefix.wait_for_file(stop + ".ready", process=holder)
                    self.assertEqual(self.probe(["/FullSilent"])["mutex"], expected)
                finally:
                    self.prefix.unix_path(stop).touch()
                    held = self.prefix.finish(holder, timeout=RUN_TIMEOUT)
                if exe == PROBE_PATH:
                    self.assertEqual(held.values().get("mutex"), "created", held)
                # Once the holder has ended, the next start owns the mutex again.
                self.assertEqual(self.probe()["mutex"], "created")


class WatcherNoticeTest(PrefixTestCase):
    def start_watcher(self, record, marker=None):
        self.prefix.unix_path(record).parent.mkdir(parents=True, exist_ok=True)
        args = [record, "60"] + ([marker] if marker else [])
        watcher = self.prefix.start(helper_program("watcher.exe"), args)
        self.addCleanup(watcher.wait)
        self.addCleanup(watcher.kill)
        self.prefix.wait_for_file(record + ".ready", process=watcher)
        return watcher

    def notices(self, record):
        path = self.prefix.unix_path(record)
        if not path.exists():
            return []
        return [line for line in path.read_text().splitlines() if line.startswith("0x04F0")]

    def test_the_marked_window_gets_the_notice_and_others_do_not(self):
        decoy = r"C:\watch\decoy.txt"
        marked = r"C:\watch\marked.txt"
        self.start_watcher(decoy, "A5BAADEF")
        self.start_watcher(marked)
        facts = self.probe(["--notify"])
        self.assertEqual(facts.get("notified"), "1")
        self.assertEqual(self.notices(marked), [NOTICE_LINE])
        self.assertEqual(self.notices(decoy), [])

    def test_only_the_first_of_two_marked_windows_gets_it(self):
        records = [r"C:\watch\first.txt", r"C:\watch\second.txt"]
        for record in records:
            self.start_watcher(record)
        self.probe(["--notify"])
        self.assertEqual(
            sorted(self.notices(record) for record in records), [[], [NOTICE_LINE]]
        )

    def test_without_a_watcher_the_probe_still_ends(self):
        facts = self.probe(["--notify"])
        self.assertEqual(facts.get("notified"), "1")


if __name__ == "__main__":
    unittest.main()
