"""Removal by the real setup program under Wine: an installation and the removal by the
uninstaller it leaves in the program folder, compared with the prefix as it was before (its
registry and every file of drive C:). What differs must be what the removal leaves by design,
what waits for the next restart, and Wine's own traces; everything else the installation put in
place must be gone, the uninstaller itself once its process has ended.

Also: the companion kits' uninstallers and their parameters, a removal where nothing was
installed, a removal while the manager edition is installed, the certificate cleanup, and an
installation after a removal.
"""

import fnmatch
import re
import unittest
from pathlib import PureWindowsPath

from snapshots import SESSION_MANAGER, differences, show, snapshot
from wine_harness import (
    PRODUCT_KEY,
    PROGRAM_FOLDER,
    Prefix,
    SETUP,
    SETUP_LOG,
    TEMP,
    UNINSTALLER,
    finish_with_exit_code,
    helper_program,
    payload_blob,
    pending_file_operations,
    press_dialog_button,
    product_program,
    run_with_exit_code,
    setup_log_runs,
    sha256_of,
    start_with_exit_code,
    wait_until,
)

TITLE = "RUZadevo Dur Azavozo Rozu - ES(VL)"
SYSTEM32 = r"C:\windows\system32"
FIREFOX_PREF = r"C:\Program Files\Mozilla Firefox\defaults\pref\npkeywarden.dll_plugins.js"
KITS = r"C:\Program Files (x86)"
RUN_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
MSG_MANAGER_UNINSTALL = ("You have installed the manager version. For Unintalling the user "
                         "version, you should uninstall the manager version.")

# Left by design, and so required to be there after the removal: the browser plug-in with its
# registration and the Firefox preference file, and the two COM libraries with theirs (the
# class identifiers are those the stand-in libraries register).
KEPT_FILES = [SYSTEM32 + r"\npkeywarden.dll", SYSTEM32 + r"\KeyWarden.dll",
              SYSTEM32 + r"\DUDiRezaCom.dll", FIREFOX_PREF]
KEPT_KEYS = [
    r"HKLM\Software\MozillaPlugins\@velmora.com.cn/npkeywarden",
    r"HKLM\Software\MozillaPlugins\@velmora.com.cn/npkeywarden\MimeTypes\application/npkeywarden",
    r"HKLM\Software\Classes\CLSID\{F9FCABD8-5794-4D19-9014-0937763E9263}\InprocServer32",
    r"HKLM\Software\Classes\CLSID\{0D430BB3-5C25-489F-A8BD-0BC52A8C34F5}\InprocServer32",
]
KEPT_KEY_PATTERNS = [r"HKLM\Software\MozillaPlugins*",
                     r"HKLM\Software\Classes\CLSID\{F9FCABD8-5794-4D19-9014-0937763E9263}*",
                     r"HKLM\Software\Classes\CLSID\{0D430BB3-5C25-489F-A8BD-0BC52A8C34F5}*"]
# Records of the run: the stand-ins' journal and the setup log.
RECORD_FILES = [r"C:\ProgramData\DUDiRezaStandIns", r"C:\ProgramData\DUDiRezaStandIns\journal.log",
                SETUP_LOG]
# The self-delete helper's folder of its own in the temporary folder, with its library: the
# uninstaller cannot delete them while the helper runs, and leaves both for deletion at the
# restart. No TraceWipe.dll is left at a name anyone could have put there.
HELPER_FOLDER = re.compile(r"^DUDiRezaRemoval_[0-9A-F]{16}$")


def self_delete_helper(path, pending_deletions):
    """Whether a file is the removal's self-delete helper (its folder or its library), left for
    deletion at the restart."""
    windows = PureWindowsPath(path)
    folder = windows if windows.parent == PureWindowsPath(TEMP) else windows.parent
    return (folder.parent == PureWindowsPath(TEMP) and HELPER_FOLDER.match(folder.name) is not None
            and (windows == folder or windows.name == "TraceWipe.dll")
            and path.lower() in pending_deletions)


ASIDE_FOLDER = re.compile(r"^DUDiRezaAside_[0-9A-F]{16}$")


def moved_aside(path, pending_deletions):
    """Whether a file is one the setup moved aside (a file in use) or the folder it made for it
    in the temporary folder, left for deletion at the restart."""
    windows = PureWindowsPath(path)
    folder = windows if windows.parent == PureWindowsPath(TEMP) else windows.parent
    return (folder.parent == PureWindowsPath(TEMP) and ASIDE_FOLDER.match(folder.name) is not None
            and path.lower() in pending_deletions)


# The temporary folder of its own each kit's program gets. The stand-in uninstallers leave a copy
# of themselves there that deletes their files once they have ended; the setup cannot delete what
# still runs, and leaves it with its folder for deletion at the restart.
KIT_TEMP_FOLDER = re.compile(r"^DUDiRezaKit_[0-9A-F]{16}$")


def kit_temporary_folder(path, pending_deletions):
    """Whether a file is (in) a kit program's temporary folder, left for deletion at the
    restart."""
    windows = PureWindowsPath(path)
    folders = [windows, *windows.parents]
    for folder in folders:
        if folder.parent == PureWindowsPath(TEMP) and KIT_TEMP_FOLDER.match(folder.name):
            return str(folder).lower() in pending_deletions
    return False


# Wine's own traces, keys without values: crypt32 makes the empty "MY" stores the first time a
# program opens them, and user32 keeps its window metrics under "Temporary System Parameters".
WINE_KEY_PATTERNS = [r"*\Microsoft\SystemCertificates", r"*\Microsoft\SystemCertificates\MY*",
                     r"HKCU\Software\Wine\Temporary System Parameters*"]


def registry_key(item):
    """The key of a registry item as a 64-bit program sees it (the 32-bit view's keys are
    under Wow6432Node there)."""
    key = item[2]
    return key.replace("\\Software\\Wow6432Node\\", "\\Software\\", 1)


def unexplained(diff, pending, extra_files=()):
    """The differences that none of the rules here explains."""
    pending_deletions = {path.lower() for path, target in pending if target == ""}
    left = {}
    for item, (old, new) in diff.items():
        if item[0] == "file":
            path = item[1]
            if path in KEPT_FILES or path in RECORD_FILES or path in extra_files:
                continue
            if self_delete_helper(path, pending_deletions):
                continue
            # Moved aside by the setup into a folder of its own, file and folder deleted at the
            # restart.
            if moved_aside(path, pending_deletions):
                continue
            if kit_temporary_folder(path, pending_deletions):
                continue
        else:
            # Registry names compare without regard to case, as Windows compares them.
            key = registry_key(item).lower()
            if any(fnmatch.fnmatchcase(key, pattern.lower()) for pattern in KEPT_KEY_PATTERNS):
                continue
            if item[0] == "key" and any(fnmatch.fnmatchcase(key, pattern.lower())
                                        for pattern in WINE_KEY_PATTERNS):
                continue
            if item[0] == "value" and key == SESSION_MANAGER.lower() and \
                    item[3].lower() == "pendingfilerenameoperations":
                continue
        left[item] = (old, new)
    return left


def seed_firefox(prefix):
    prefix.reg_import(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mozilla\\Mozilla Firefox\\115.0 (x64 en-US)\\Main]\n"
        '"Install Directory"="C:\\\\Program Files\\\\Mozilla Firefox"\n')
    prefix.unix_path(str(PureWindowsPath(FIREFOX_PREF).parent)).mkdir(parents=True)


def install(prefix, switch="/FullSilent"):
    code = run_with_exit_code(prefix, SETUP, [switch], timeout=120)
    runs = setup_log_runs(prefix)
    assert code == 0, f"the installation ended with {code}:\n{runs[-1] if runs else ''}"
    # The tools and the daemon start without the setup waiting for them.
    wait_until(lambda: {"VLReg_pvbc.exe", "TLKUsbKeyTools.exe", "gdca_tlk_daemon.exe"}
               <= {entry.name for entry in prefix.journal()}, timeout=20,
               what="the installation's programs")


def remove(prefix, switch="/FullSilent"):
    """Runs the installed uninstaller; returns its exit code once it and everything it started
    (the self-delete helper, the kits' clean-up copies) have ended."""
    code = run_with_exit_code(prefix, UNINSTALLER, [switch], timeout=120)
    assert prefix.wait_idle(90), "programs of the removal still run"
    return code


def shortcut_contents(prefix, state):
    """What each of the product's shortcuts in a snapshot holds, as the shell reads it back."""
    return {item[1]: prefix.run(helper_program("linkinfo.exe"), [item[1]]).stdout
            for item in state
            if item[0] == "file" and item[1].lower().endswith(".lnk") and TITLE in item[1]}


def journal_launches(entries):
    """(program, path, parameters) of journal entries, the parameters as the setup passed them
    (after the one blank Windows puts between program and parameters)."""
    launches = []
    for entry in entries:
        path, rest = re.match(r'"([^"]*)"(.*)$', entry.cmdline).groups()
        launches.append((entry.name, path, rest[1:] if rest.startswith(" ") else rest))
    return launches


class RoundTrip:
    """Before, installation, removal by the installed uninstaller, after: one prefix per
    language and run mode. Everything the checks read is taken here."""

    LANG = "en_US.UTF-8"
    SWITCH = "/FullSilent"
    # Whether to keep the whole state between installation and removal.
    SNAPSHOT_INSTALLED = False

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix(cls.LANG).__enter__()
        cls.addClassCleanup(cls.prefix.close)
        cls.prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
        seed_firefox(cls.prefix)
        cls.before = snapshot(cls.prefix)
        install(cls.prefix, cls.SWITCH)
        cls.uninstaller_installed = cls.prefix.unix_path(UNINSTALLER).is_file()
        if cls.SNAPSHOT_INSTALLED:
            cls.installed = snapshot(cls.prefix)
            cls.installed_links = shortcut_contents(cls.prefix, cls.installed)
        installed_journal = len(cls.prefix.journal())
        cls.exit_code = remove(cls.prefix, cls.SWITCH)
        cls.after = snapshot(cls.prefix)
        cls.removal_launches = journal_launches(cls.prefix.journal()[installed_journal:])
        cls.log = setup_log_runs(cls.prefix)[-1]
        cls.pending = pending_file_operations(cls.prefix)

    def test_removal_from_the_program_folder_exits_0_and_takes_the_folder(self):
        self.assertEqual(self.exit_code, 0, self.log)
        # Deleting the running uninstaller, probing removed keys: answers the run expects.
        self.assertEqual([line for line in self.log.splitlines() if " FAILED " in line], [],
                         self.log)
        self.assertIn(f"module: {UNINSTALLER}", self.log)
        self.assertIn("mode: removal", self.log)
        self.assertTrue(self.uninstaller_installed)
        self.assertNotIn(("file", PROGRAM_FOLDER), self.after, self.log)

    def test_only_what_is_left_by_design_differs_from_before(self):
        left = unexplained(differences(self.before, self.after), self.pending)
        self.assertEqual(left, {}, "left behind or changed by the round trip:\n" + show(left))

    def test_what_is_left_by_design_stays(self):
        for winpath in KEPT_FILES:
            with self.subTest(file=winpath):
                self.assertIn(("file", winpath), self.after)
        self.assertEqual(self.after[("file", FIREFOX_PREF)].sha256,
                         sha256_of(payload_blob("npkeywarden.dll_plugins.js")))
        for key in KEPT_KEYS:
            with self.subTest(key=key):
                self.assertIn(("key", 64, key), self.after)

    def test_companion_uninstallers_run_with_their_parameters(self):
        crypto_kit = "/SD" if self.SWITCH == "/FullSilent" else "/S"
        cfca = KITS + r"\CFCA"
        self.assertEqual(self.removal_launches, [
            ("uninst.exe", rf"{cfca}\CertAppTool\uninst.exe", " /S /SUPPRESSMSGBOXES /NORESTART"),
            ("UninstallNpCryptoKit.exe", rf"{cfca}\CryptoKit.TLK\UninstallNpCryptoKit.exe",
             " /S /SUPPRESSMSGBOXES /NORESTART"),
            ("UninstallCryptoKit.exe", rf"{cfca}\CryptoKit.TLK\UninstallCryptoKit.exe",
             crypto_kit),
            ("unins000.exe", rf"{KITS}\GDCADUDireza\unins000.exe", " /verysilent /norestart"),
        ], self.log)

    def test_the_uninstaller_hands_itself_to_the_self_delete_library(self):
        helper = re.search(r'rundll32\.exe "(.*)\\TraceWipe\.dll",_TraceWipe@16 "(.*)"', self.log)
        self.assertIsNotNone(helper, self.log)
        self.assertEqual(helper.group(2), UNINSTALLER)
        folder = PureWindowsPath(helper.group(1))
        self.assertEqual(folder.parent, PureWindowsPath(TEMP))
        self.assertRegex(folder.name, HELPER_FOLDER)
        # It and its library go at the next restart.
        self.assertIn((str(folder), ""), self.pending)
        self.assertIn((str(folder / "TraceWipe.dll"), ""), self.pending)
        self.assertNotIn(("file", UNINSTALLER), self.after)


class EnglishFullSilentRoundTripTest(RoundTrip, unittest.TestCase):
    """The round trip, and then an installation again."""

    SNAPSHOT_INSTALLED = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        install(cls.prefix)
        cls.reinstalled = snapshot(cls.prefix)
        cls.reinstalled_links = shortcut_contents(cls.prefix, cls.reinstalled)
        cls.reinstalled_pending = pending_file_operations(cls.prefix)

    def test_an_installation_after_the_removal_ends_as_the_first_one(self):
        self.assertEqual(len(self.installed_links), 3)
        self.assertEqual(self.installed_links, self.reinstalled_links)
        # The uninstall entry's date is the day of each installation, the product key's
        # record the time of each run, and a shortcut's target
        # item list keeps the times of the folders on the target's path, made anew now; what
        # the shortcuts hold is equal.
        diff = {item: change
                for item, change in differences(self.installed, self.reinstalled).items()
                if not (item[0] == "value" and item[3] in ("InstallDate", "LastRunTime"))
                and not (item[0] == "file" and item[1] in self.installed_links)}
        left = unexplained(diff, self.reinstalled_pending)
        self.assertEqual(left, {}, "the second installation differs from the first:\n"
                         + show(left))


class EnglishSilentRoundTripTest(RoundTrip, unittest.TestCase):
    SWITCH = "/Silent"


class SimplifiedChineseRoundTripTest(RoundTrip, unittest.TestCase):
    LANG = "zh_CN.UTF-8"


class TraditionalChineseRoundTripTest(RoundTrip, unittest.TestCase):
    LANG = "zh_TW.UTF-8"


class RemovalWithoutInstallationTest(unittest.TestCase):
    def test_a_removal_on_a_clean_machine_completes_silently(self):
        uninstaller = r"C:\Temp\Uninstall.exe"
        with Prefix("en_US.UTF-8") as prefix:
            prefix.copy_in(product_program("DUDiRezaSetup.exe"), uninstaller)
            before = snapshot(prefix)
            # A message box would hold the run until the timeout.
            code = run_with_exit_code(prefix, uninstaller, ["/FullSilent"], timeout=60)
            self.assertTrue(prefix.wait_idle(60))
            after = snapshot(prefix)
            pending = pending_file_operations(prefix)
            log = setup_log_runs(prefix)[-1]
        self.assertEqual(code, 0, log)
        self.assertNotIn("message box", log)
        # Only the self-delete helper waits for the restart.
        pending_deletions = {path.lower() for path, target in pending if target == ""}
        self.assertEqual(len(pending), 2, log)
        for path, target in pending:
            self.assertTrue(self_delete_helper(path, pending_deletions), path)
        # The self-delete library takes the uninstaller away once it has ended, and with it
        # the folder it leaves empty.
        left = unexplained(differences(before, after), pending,
                           extra_files=[uninstaller, r"C:\Temp"])
        self.assertEqual(left, {}, "a removal of nothing changed:\n" + show(left))
        self.assertNotIn(("file", uninstaller), after)


class RemovalWithManagerEditionAndCertificatesTest(unittest.TestCase):
    """A removal while the manager edition is installed (and a former edition's uninstall key
    exists), with certificates in the user's store that were added after the installation:
    two bound to the product's providers and one of another provider."""

    FORMER = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\UnInstall\VelmoraforPVBC_V3"
    MANAGER = r"C:\Manager\VLReg_pvbc.exe"
    DELETED = [("CN=v1 signature key", "Velmura CSP for PVBC v1.0", 1, 2),
               ("CN=tlk exchange key", "ZurivAvid VudUzud CSP V1 For TLK", 1, 1)]
    KEPT = [("CN=other provider", "Microsoft Strong Cryptographic Provider", 1, 2)]

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("en_US.UTF-8").__enter__()
        cls.addClassCleanup(cls.prefix.close)
        cls.prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
        install(cls.prefix)
        for subject, provider, provider_type, key_spec in cls.DELETED + cls.KEPT:
            result = cls.prefix.run(helper_program("certs.exe"),
                                    ["seed", provider, str(provider_type), str(key_spec), subject])
            assert result.returncode == 0, result
        cls.prefix.reg_add(RUN_KEY, "VLReg_pvbc(man)", cls.MANAGER)
        cls.prefix.reg_add(cls.FORMER, "DisplayName", "VEDadivo 3.0")
        process = start_with_exit_code(cls.prefix, UNINSTALLER, ["/FullSilent"])
        try:
            # The key tool's window has the same title, but it is no dialog.
            cls.box = press_dialog_button(cls.prefix, TITLE)
        finally:
            cls.exit_code = finish_with_exit_code(cls.prefix, process, timeout=120)
        assert cls.prefix.wait_idle(90), "programs of the removal still run"
        cls.log = setup_log_runs(cls.prefix)[-1]

    def test_the_removal_goes_on_after_its_message_and_the_manager_edition_stays(self):
        self.assertEqual(self.box.get("text"), MSG_MANAGER_UNINSTALL, self.box)
        self.assertEqual(self.exit_code, 0, self.log)
        self.assertIn(f'message box (style 0x40): "{MSG_MANAGER_UNINSTALL}" answered 1', self.log)
        # The manager edition and, with it found, the former editions are not touched.
        self.assertEqual(self.prefix.reg_query(RUN_KEY, "VLReg_pvbc(man)").data, self.MANAGER)
        self.assertTrue(self.prefix.reg_key_exists(self.FORMER), self.log)
        self.assertFalse(self.prefix.reg_key_exists(PRODUCT_KEY), self.log)
        self.assertFalse(self.prefix.unix_path(PROGRAM_FOLDER).exists(), self.log)

    def test_the_removal_deletes_the_certificates_of_the_products_providers(self):
        self.assertEqual(re.findall(r"deleted a certificate of (.+) \(key (\d)\)", self.log),
                         [("Velmura CSP for PVBC v1.0", "2"),
                          ("ZurivAvid VudUzud CSP V1 For TLK", "1")], self.log)

    # Wine 8 does not write a deletion through the system store "MY" (CERT_STORE_PROV_SYSTEM_W)
    # back to the registry; see test_install.
    @unittest.expectedFailure
    def test_the_users_store_keeps_only_other_certificates(self):
        listed = self.prefix.run(helper_program("certs.exe"), ["list"]).stdout.splitlines()
        self.assertEqual([line.split("|")[0] for line in listed if line.strip()],
                         [subject for subject, *_ in self.KEPT])


if __name__ == "__main__":
    unittest.main()
