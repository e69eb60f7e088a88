"""Checking and mending an installation under Wine, in Simplified Chinese (shortcut names in
GBK, the report in UTF-8): after a full-silent installation, drifts are seeded as a branch PC
gets them (a cleanup tool, another vendor's setup, a user). "/Verify" names each one and nothing
else in its JSON report, ends 1610, and leaves the prefix as it found it; the installed
uninstaller's "/Repair" restores them, starts no companion kit and no tool, and the prefix is
then that of the clean installation apart from the log, the reports and the last-run record.
Without an installation "/Verify" ends 1605."""

import json
import unittest

from snapshots import differences, show, snapshot
from test_install import LANGUAGES, START_MENU, PUBLIC_DESKTOP, SYSTEM32, wait_for_journal
from wine_harness import (
    COM_CLASSES,
    PRODUCT_KEY,
    SETUP,
    TEMP,
    UNINSTALLER,
    Prefix,
    product_program,
    run_with_exit_code,
    setup_log_runs,
)

LANG = "zh_CN.UTF-8"
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\UnInstall\DUDiReza_V4"
RUN_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
PROVIDER_KEY = (r"HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider"
                r"\ZurivAvid VudUzud CSP V1 For TLK")
INI = r"C:\users\Public\DUDiReza\DUDiReza.ini"
CLASS_KEY = r"HKLM\SOFTWARE\Classes\CLSID" + "\\" + COM_CLASSES["KeyWarden.dll"]


def links():
    language = LANGUAGES[LANG]
    menu = START_MENU + "\\" + language.title + "\\"
    return (menu + language.key_tool_link, menu + language.uninstall_link,
            PUBLIC_DESKTOP + "\\" + language.title + ".lnk")


def delete_file(prefix, path):
    prefix.unix_path(path).unlink()


def write_file(prefix, path, data):
    prefix.unix_path(path).write_bytes(data)


def retarget_uninstall_link(prefix):
    # The key tool's shortcut in the uninstaller's place: another target and icon.
    key_tool, uninstall, _ = links()
    write_file(prefix, uninstall, prefix.unix_path(key_tool).read_bytes())


# (what is done, the finding's item, its problem)
DRIFTS = [
    (lambda p: delete_file(p, SYSTEM32 + "VLCSP_pvbc.dll"),
     SYSTEM32 + "VLCSP_pvbc.dll", "missing"),
    (lambda p: write_file(p, SYSTEM32 + "PVCSP_V3.dll", b"MZ another vendor's library"),
     SYSTEM32 + "PVCSP_V3.dll", "other bytes"),
    (lambda p: p.reg_add(PROVIDER_KEY, "Image Path", r"C:\Vendor\other_csp.dll"),
     PROVIDER_KEY + r"\Image Path", "other value"),
    (lambda p: p.reg_delete(CLASS_KEY + r"\InprocServer32"),
     CLASS_KEY + r"\InprocServer32\(default)", "missing"),
    (lambda p: delete_file(p, links()[2]), links()[2], "missing"),
    (retarget_uninstall_link, links()[1], "other value"),
    (lambda p: p.reg_delete(RUN_KEY, "VLReg_pvbc(user)"), RUN_KEY + r"\VLReg_pvbc(user)",
     "missing"),
    (lambda p: p.reg_add(UNINSTALL_KEY, "DisplayVersion", "1,0,0,0"),
     UNINSTALL_KEY + r"\DisplayVersion", "other value"),
    (lambda p: write_file(p, INI, b"[Bank]\r\nUrl=http://elsewhere.example\r\n"), INI,
     "other bytes"),
    (lambda p: p.reg_add(PRODUCT_KEY, "TLKVersion", 5500, type="REG_DWORD"),
     PRODUCT_KEY + r"\TLKVersion", "other value"),
]


def comparable(state):
    """The state without what each run keeps of its own: the log, the reports, the last-run
    record."""
    return {item: value for item, value in state.items()
            if not (item[0] == "file" and ("DUDiReza_Setup.log" in item[1]
                                           or "DUDiReza_Verify.txt" in item[1]
                                           or item[1].lower().endswith(".json")))
            and not (item[0] == "value" and item[-1].startswith("LastRun"))}


def folded(text):
    return text.lower()


class VerifyAndRepairTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(LANG).__enter__()
        cls.addClassCleanup(cls.prefix.close)
        prefix = cls.prefix
        prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
        cls.not_installed = run_with_exit_code(prefix, SETUP, [r"/Verify=C:\none.json"])
        cls.installed = run_with_exit_code(prefix, SETUP, ["/FullSilent"], timeout=120)
        # Right after the installation's end, as a deployment tool's detection rule runs.
        cls.clean_verify = run_with_exit_code(prefix, SETUP, [r"/verify=C:\clean.json"])
        # The tools and the daemon run on their own; the state is read once they started.
        wait_for_journal(prefix, {"VLReg_pvbc.exe", "TLKUsbKeyTools.exe", "gdca_tlk_daemon.exe"})
        cls.clean = comparable(snapshot(prefix))
        for drift, _, _ in DRIFTS:
            drift(prefix)
        cls.drifted = comparable(snapshot(prefix))
        cls.journal = prefix.journal()
        cls.drift_verify = run_with_exit_code(prefix, SETUP, ["/S", r"/VERIFY=C:\drift.json"])
        cls.after_verify = comparable(snapshot(prefix))
        cls.repair = run_with_exit_code(prefix, UNINSTALLER, ["/Repair"], timeout=120)
        cls.repair_report = (prefix.unix_path(TEMP + r"\DUDiReza_Verify.txt")
                             .read_text(encoding="utf-8"))
        cls.repaired_verify = run_with_exit_code(prefix, SETUP, [r"/Verify=C:\repaired.json"])
        cls.repaired = comparable(snapshot(prefix))
        runs = setup_log_runs(prefix)
        cls.log = "".join(runs[-3:])

    def report(self, name):
        return json.loads(self.prefix.unix_path("C:\\" + name).read_text(encoding="utf-8"))

    def context(self):
        return f"\n--- the last runs' log ---\n{self.log}"

    def test_nothing_installed_is_1605(self):
        self.assertEqual(self.not_installed, 1605)
        self.assertEqual(self.report("none.json")["result"], "not installed")

    def test_a_clean_installation_verifies_whole(self):
        self.assertEqual(self.installed, 0)
        self.assertEqual(self.clean_verify, 0, self.context())
        report = self.report("clean.json")
        self.assertEqual((report["result"], report["findings"]), ("whole", []))

    def test_verify_names_each_drift_and_nothing_else(self):
        self.assertEqual(self.drift_verify, 1610, self.context())
        report = self.report("drift.json")
        self.assertEqual(report["exitCode"], 1610)
        found = sorted((folded(f["item"]), f["problem"]) for f in report["findings"])
        self.assertEqual(found, sorted((folded(item), problem) for _, item, problem in DRIFTS),
                         json.dumps(report, ensure_ascii=False, indent=1))

    def test_verify_changes_nothing(self):
        diff = differences(self.drifted, self.after_verify)
        self.assertEqual(diff, {}, show(diff))

    def test_repair_restores_the_clean_installation(self):
        self.assertEqual(self.repair, 0, self.context())
        self.assertEqual(self.repaired_verify, 0, self.context() + self.repair_report)
        self.assertEqual(self.report("repaired.json")["findings"], [])
        diff = differences(self.clean, self.repaired)
        self.assertEqual(diff, {}, show(diff))

    def test_repair_starts_no_kit_and_no_tool(self):
        # The stand-ins' journal: every companion setup, kit and tool writes a line when it
        # starts.
        self.assertEqual(self.prefix.journal(), self.journal)

    def test_the_repair_report_names_what_it_restored(self):
        self.assertIn("result: whole", self.repair_report)
        self.assertIn(f"repaired: {len(DRIFTS)}\n", self.repair_report)
        self.assertIn("the registration of", self.repair_report)


if __name__ == "__main__":
    unittest.main()
