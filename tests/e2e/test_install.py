"""Installation by the real setup program under Wine, read back from the prefix: the files it
places (byte for byte the payload built into it), the registry values it writes, the shortcuts as
the shell reads them, the programs it starts with their command lines (the stand-ins' journal),
the daemon service, the certificate cleanup and what it leaves of its work folder.

Under Wine the setup runs as a 64-bit process that is not a WOW64 process, so it takes the path
of 32-bit Windows: the system files go to C:\\windows\\system32, the registry values land in the
native view, and the 64-bit sets of the payload are not placed at all.
"""

import datetime
import json
import math
import re
import unittest
from pathlib import PureWindowsPath
from typing import NamedTuple

from wine_harness import (
    COM_CLASSES,
    PAYLOAD_BLOBS_DIR,
    Prefix,
    helper_program,
    payload_blob,
    product_program,
    run_with_exit_code,
    setup_log_runs,
    sha256_of,
    wait_until,
)

SETUP = r"C:\setup\DUDiRezaSetup.exe"
SYSTEM32 = "C:\\windows\\system32\\"
PROGRAM_FOLDER = "C:\\Program Files\\DUDireza\\"
UNINSTALLER = PROGRAM_FOLDER + "Uninstall.exe"
KEY_TOOL = PROGRAM_FOLDER + "TLKUsbKeyTools.exe"
REGISTRATION_TOOL = PROGRAM_FOLDER + "VLReg_pvbc.exe"
TEMP = r"C:\users\root\Temp"
# The work folder: made new by each run under a name of 16 random hexadecimal digits.
WORK_FOLDER_PATTERN = re.compile(r"work folder: (C:\\users\\root\\Temp\\DUDiReza_[0-9A-F]{16})\\$",
                                 re.MULTILINE)
INI_FOLDER = r"C:\users\Public\DUDiReza"
START_MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"
PUBLIC_DESKTOP = r"C:\users\Public\Desktop"
FIREFOX_FOLDER = r"C:\Program Files\Mozilla Firefox"
GDCA_FOLDER = r"C:\Program Files (x86)\GDCADUDireza"

SYSTEM_FILES = [
    "VudUzudCspTLK.dll", "VudUzudCspTLKS.dll", "VLCSP_pvbc.dll", "VLCSPSi_pvbc.dll",
    "PVCSP_V3.dll", "PVCSPS_V3.dll", "VLTokenAPI_pvbc.dll", "TLKExtUI.dll", "npkeywarden.dll",
    "VLPKCS11_pvbc.CFG", "VlKeyAPI.dll",
]
COM_LIBRARIES = ["KeyWarden.dll", "DUDiRezaCom.dll"]
# Only 64-bit Windows gets these; the path Wine shows is that of 32-bit Windows.
SYSTEM_FILES_64 = [
    "VudUzudCspTLK_64.dll", "VudUzudCspTLKS_64.dll", "VLCSP_pvbc_64.dll", "VLCSPSi_pvbc_64.dll",
    "PVCSP_V3_64.dll", "PVCSPS_V3_64.dll", "VLTokenAPI_pvbc_64.dll", "TLKExtUI_64.dll",
    "VlKeyAPI_64.dll", "KeyWarden_64.dll", "DUDiRezaCom_64.dll",
]
PROGRAM_TOOLS = [
    "TLKUsbKeyTools.exe", "VLReg_pvbc.exe", "CFCASetup_LC_x64.exe", "CryptoKit.TLK.exe",
    "GDCADUDireza_Setup.exe", "TLKUp.exe",
]
# Provider name, shell library ("Image Path"), implementation library ("CSPName"), signature.
PROVIDERS = [
    ("Velmura CSP for PVBC v1.0", "PVCSPS_V3.dll", "PVCSP_V3.dll", 1),
    ("Velmura CSP for PVBC v2.0", "VLCSPSi_pvbc.dll", "VLCSP_pvbc.dll", 2),
    ("ZurivAvid VudUzud CSP V1 For TLK", "VudUzudCspTLKS.dll", "VudUzudCspTLK.dll", 3),
]

UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\DUDiReza_V4"
PRODUCT_KEY = r"HKLM\Software\DUDireza"
RUN_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
PLUGIN_KEY = r"HKLM\SOFTWARE\MozillaPlugins\@velmora.com.cn/npkeywarden"
PROVIDER_KEY = "HKLM\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\"
PLUGIN_NAME = "TLK KeyWarden Mozilla Plugin"


class Language(NamedTuple):
    title: str  # the product title: Start-menu folder, desktop shortcut, DisplayName
    key_tool_link: str
    uninstall_link: str
    plain_title: str  # the title without an edition suffix
    htpn_title: str  # the corporate direct-link edition's title


# The shortcut names are narrow text of the system's code page; the prefix keeps file names as
# UTF-8 on the Linux side, so they are compared as the text those bytes stand for.
LANGUAGES = {
    "en_US.UTF-8": Language(
        "RUZadevo Dur Azavozo Rozu - ES(VL)", "Key Manager.lnk", "Uninstall.lnk",
        "RUZadevo Dur Azavozo Rozu", "RUZadevo Dur Azavozo Rozu - HTPN"),
    "zh_CN.UTF-8": Language(
        "澜川银行Key符管理工具-zuz(衡川)",
        b"Key\xB7\xFB\xB9\xDC\xC0\xED.lnk".decode("gbk"),
        b"\xD0\xB6\xD4\xD8.lnk".decode("gbk"),
        "澜川银行Key符管理工具", "澜川银行Key符管理工具-对公专线专用"),
    "zh_TW.UTF-8": Language(
        "瀾川銀行Key符管理工具-rez(衡川)",
        b"Key\xB2\xC5\xBA\xDE\xB2z.lnk".decode("big5"),
        b"\xA8\xF8\xB8\xFC.lnk".decode("big5"),
        "瀾川銀行Key符管理工具", "瀾川銀行Key符管理工具-對公專線專用"),
}

# Certificates seeded into the user's store before the run: subject, provider, type, key spec.
CERTIFICATES_DELETED = [
    ("CN=v2 exchange key", "Velmura CSP for PVBC v2.0", 1, 1),
    ("CN=tlk signature key", "ZurivAvid VudUzud CSP V1 For TLK", 1, 2),
]
CERTIFICATES_KEPT = [
    ("CN=other provider", "Microsoft Enhanced Cryptographic Provider v1.0", 1, 1),
    ("CN=v2 of type 24", "Velmura CSP for PVBC v2.0", 24, 1),
]


def provider_signatures():
    """The five 136-byte signature blobs the build put into the setup, by number."""
    text = (PAYLOAD_BLOBS_DIR.parent / "provider_signatures.inc").read_text()
    blocks = re.split(r"//\s*signature\s+(\d+)", text)[1:]
    return {int(number): bytes(int(byte, 16) for byte in re.findall(r"0x([0-9a-fA-F]{2})", body))
            for number, body in zip(blocks[::2], blocks[1::2])}


def split_command_line(cmdline):
    """(program path, parameters) of a journal line started through ShellExecute: the quoted
    path, then the parameters as the setup passed them, after the one blank Windows adds."""
    match = re.match(r'"([^"]*)"(.*)$', cmdline) or re.match(r"(\S*)(.*)$", cmdline)
    path, rest = match.group(1), match.group(2)
    return path, rest[1:] if rest.startswith(" ") else rest


def journal_launches(prefix):
    return [(entry.name, *split_command_line(entry.cmdline)) for entry in prefix.journal()]


def wait_for_journal(prefix, names, timeout=20):
    """The journal once every program of `names` has written its line (the tools and the daemon
    start without the setup waiting for them)."""

    def complete_launches():
        launches = journal_launches(prefix)
        return launches if names <= {name for name, _, _ in launches} else None

    return wait_until(complete_launches, timeout=timeout, what=f"journal lines of {sorted(names)}")


def started_programs(log):
    """The programs the run started, in order, as its log records them."""
    return [PureWindowsPath(path).name for path in re.findall(r"\] started: (.+?\.exe)", log)]


def shortcut(prefix, winpath):
    result = prefix.run(helper_program("linkinfo.exe"), [winpath])
    if result.returncode != 0:
        raise AssertionError(f"cannot read {winpath}: {result}")
    return result.values()


class InstalledState:
    """One prefix per class: the machine seeded, the setup run once with SWITCH under LANG, then
    every check reads the prefix. A mixin so that each language and run mode is a class."""

    LANG = "en_US.UTF-8"
    SWITCH = "/FullSilent"

    @classmethod
    def setUpClass(cls):
        cls.language = LANGUAGES[cls.LANG]
        cls.prefix = Prefix(cls.LANG).__enter__()
        cls.addClassCleanup(cls.prefix.close)
        cls.prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
        cls.seed(cls.prefix)
        # Wine's local time is the Linux one; a run across midnight may write either date.
        cls.dates = {datetime.date.today().strftime("%Y%m%d")}
        cls.exit_code = run_with_exit_code(cls.prefix, SETUP, [cls.SWITCH], timeout=120)
        cls.dates.add(datetime.date.today().strftime("%Y%m%d"))
        runs = setup_log_runs(cls.prefix)
        cls.log = runs[-1] if runs else ""
        cls.launches = wait_for_journal(
            cls.prefix, {"VLReg_pvbc.exe", "TLKUsbKeyTools.exe", "gdca_tlk_daemon.exe"})

    @classmethod
    def seed(cls, prefix):
        """A Firefox installation registered in the registry (and one version without a Main
        key, which adds no folder), and a stray file in the INI file's folder."""
        prefix.reg_import(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mozilla\\Mozilla Firefox\\115.0 (x64 en-US)\\Main]\n"
            '"Install Directory"="C:\\\\Program Files\\\\Mozilla Firefox"\n\n'
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mozilla\\Mozilla Firefox\\102.0esr (x64 en-US)]\n"
        )
        prefix.unix_path(FIREFOX_FOLDER + r"\defaults\pref").mkdir(parents=True)
        stray = prefix.unix_path(INI_FOLDER + r"\stray.txt")
        stray.parent.mkdir(parents=True)
        stray.write_text("left by someone else")

    def context(self):
        return f"\n--- setup log of the run ---\n{self.log}"

    # -- the run ---------------------------------------------------------------------------

    def test_the_run_completes_with_exit_code_0(self):
        self.assertEqual(self.exit_code, 0, self.context())
        self.assertRegex(self.log.rstrip().splitlines()[-1], r"exit code 0: the run completed$")
        # Nothing failed that an administrator must read.
        self.assertEqual([line for line in self.log.splitlines() if " FAILED " in line], [],
                         self.context())

    def work_folder(self):
        found = WORK_FOLDER_PATTERN.search(self.log)
        self.assertIsNotNone(found, self.context())
        return found.group(1)

    def test_the_work_folder_is_gone_when_the_program_ends(self):
        self.assertFalse(self.prefix.unix_path(self.work_folder()).exists(), self.context())
        self.assertFalse(self.prefix.unix_path(TEMP + r"\DUDiReza").exists(), self.context())

    # -- files -----------------------------------------------------------------------------

    def assert_payload_file(self, winpath, blob_name):
        path = self.prefix.unix_path(winpath)
        self.assertTrue(path.is_file(), f"{winpath} is missing{self.context()}")
        self.assertEqual(sha256_of(path), sha256_of(payload_blob(blob_name)),
                         f"{winpath} differs from the payload file {blob_name}")

    def test_system_files_are_the_payload_files(self):
        for name in SYSTEM_FILES + COM_LIBRARIES:
            with self.subTest(file=name):
                self.assert_payload_file(SYSTEM32 + name, name)
        for name in SYSTEM_FILES_64:
            for folder in (SYSTEM32, r"C:\windows\syswow64" + "\\"):
                with self.subTest(absent=folder + name):
                    self.assertFalse(self.prefix.unix_path(folder + name).exists())

    def test_program_folder_holds_the_tools_and_the_uninstaller(self):
        for name in PROGRAM_TOOLS:
            with self.subTest(file=name):
                self.assert_payload_file(PROGRAM_FOLDER + name, name)
        self.assertEqual(sha256_of(self.prefix.unix_path(UNINSTALLER)),
                         sha256_of(product_program("DUDiRezaSetup.exe")),
                         "the uninstaller is not a copy of the setup")
        placed = sorted(path.name for path in self.prefix.unix_path(PROGRAM_FOLDER).iterdir())
        self.assertEqual(placed, sorted(PROGRAM_TOOLS + ["Uninstall.exe"]))

    def test_ini_file_beside_the_public_desktop_is_alone_in_its_folder(self):
        self.assert_payload_file(INI_FOLDER + r"\DUDiReza.ini", "DUDiReza.ini")
        self.assertEqual([path.name for path in self.prefix.unix_path(INI_FOLDER).iterdir()],
                         ["DUDiReza.ini"])

    def test_firefox_gets_the_preference_file(self):
        self.assert_payload_file(FIREFOX_FOLDER + r"\defaults\pref\npkeywarden.dll_plugins.js",
                                 "npkeywarden.dll_plugins.js")

    # -- registry --------------------------------------------------------------------------

    def key_values(self, key):
        """The values of one key in the native view, as {name: (type, data)}."""
        exported = self.prefix.reg_export(key)
        self.assertIn(key, exported, f"{key} is missing{self.context()}")
        return {name: tuple(value) for name, value in exported[key].items()}

    def expected_estimated_size(self):
        placed = [payload_blob(name) for name in SYSTEM_FILES + COM_LIBRARIES + PROGRAM_TOOLS]
        placed.append(product_program("DUDiRezaSetup.exe"))
        return math.ceil(sum(path.stat().st_size for path in placed) / 1024)

    def test_product_key_and_uninstall_entry(self):
        quoted = f'"{UNINSTALLER}"'
        uninstall = self.key_values(UNINSTALL_KEY)
        install_date = uninstall.pop("InstallDate", None)
        self.assertIn(install_date, {("REG_SZ", date) for date in self.dates})
        self.assertEqual(uninstall, {
            "DisplayIcon": ("REG_SZ", quoted),
            "DisplayName": ("REG_SZ", self.language.title),
            "DisplayVersion": ("REG_SZ", "5,6,0,8"),
            "Publisher": ("REG_SZ", "Velmora"),
            "UnInstallString": ("REG_SZ", quoted),
            "InstallLocation": ("REG_SZ", PROGRAM_FOLDER),
            "EstimatedSize": ("REG_DWORD", self.expected_estimated_size()),
            "NoModify": ("REG_DWORD", 1),
            "NoRepair": ("REG_DWORD", 1),
            "QuietUninstallString": ("REG_SZ", quoted + " /FullSilent"),
        })
        product = self.key_values(PRODUCT_KEY)
        run_time = product.pop("LastRunTime", ("", ""))
        self.assertEqual(run_time[0], "REG_SZ")
        self.assertRegex(run_time[1], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
        self.assertEqual(product, {
            "TLKVersion": ("REG_DWORD", 5600),
            # The run's outcome, for deployment tools.
            "LastRunExitCode": ("REG_DWORD", 0),
            "LastRunLog": ("REG_SZ", r"C:\users\root\Temp\DUDiReza_Setup.log"),
            "LastRunReason": ("REG_SZ", "the run completed"),
        })

    def test_log_on_entries_are_quoted_paths(self):
        # Stored in double quotes: the path holds a blank, and an unquoted command line with a
        # blank would start "C:\Program.exe" if such a file existed.
        run = self.key_values(RUN_KEY)
        self.assertEqual(run.get("VLReg_pvbc(user)"), ("REG_SZ", f'"{REGISTRATION_TOOL}"'))
        self.assertEqual(run.get("TLKUsbKeyTools.exe"), ("REG_SZ", f'"{KEY_TOOL}"'))

    def test_browser_plugin_keys(self):
        self.assertEqual(self.key_values(PLUGIN_KEY), {
            "Description": ("REG_SZ", PLUGIN_NAME),
            "Path": ("REG_SZ", SYSTEM32 + "npkeywarden.dll"),
            "ProductName": ("REG_SZ", PLUGIN_NAME),
            "Vendor": ("REG_SZ", "Velmora, Inc."),
            # The version resource of the plug-in file, with dots.
            "Version": ("REG_SZ", "5.5.0.1"),
        })
        self.assertEqual(self.key_values(PLUGIN_KEY + r"\MimeTypes\application/npkeywarden"),
                         {"Description": ("REG_SZ", PLUGIN_NAME)})

    def test_provider_keys(self):
        signatures = provider_signatures()
        for name, shell, implementation, signature in PROVIDERS:
            with self.subTest(provider=name):
                self.assertEqual(self.key_values(PROVIDER_KEY + name), {
                    "Image Path": ("REG_SZ", SYSTEM32 + shell),
                    "CSPName": ("REG_SZ", SYSTEM32 + implementation),
                    "Signature": ("REG_BINARY", signatures[signature]),
                    "Type": ("REG_DWORD", 1),
                })

    def test_nothing_lands_in_the_32bit_registry_view(self):
        for key in (PRODUCT_KEY, UNINSTALL_KEY, PLUGIN_KEY, PROVIDER_KEY + PROVIDERS[0][0]):
            with self.subTest(key=key):
                self.assertFalse(self.prefix.reg_key_exists(key, view=32))

    def test_com_libraries_are_registered(self):
        # The registration servers run on their own; they are given a moment.
        for name, clsid in COM_CLASSES.items():
            with self.subTest(library=name):
                server = rf"HKLM\Software\Classes\CLSID\{clsid}\InprocServer32"
                value = wait_until(lambda: self.prefix.reg_query(server), timeout=15,
                                   what=f"registration of {name}")
                self.assertEqual(tuple(value), ("REG_SZ", SYSTEM32 + name))

    # -- shortcuts -------------------------------------------------------------------------

    def test_shortcuts(self):
        menu = rf"{START_MENU}\{self.language.title}"
        cases = [
            (rf"{menu}\{self.language.key_tool_link}", KEY_TOOL, 0),
            (rf"{menu}\{self.language.uninstall_link}", UNINSTALLER, 1),
            (rf"{PUBLIC_DESKTOP}\{self.language.title}.lnk", KEY_TOOL, 0),
        ]
        for link, target, icon_index in cases:
            with self.subTest(link=link):
                self.assertTrue(self.prefix.unix_path(link).is_file(),
                                f"{link} is missing{self.context()}")
                fields = shortcut(self.prefix, link)
                self.assertEqual(fields.get("target"), target, fields)
                self.assertEqual(fields.get("workdir"), PROGRAM_FOLDER.rstrip("\\"), fields)
                self.assertEqual(fields.get("icon"), f"{target},{icon_index}", fields)
                self.assertEqual(fields.get("args"), "", fields)
                self.assertEqual(fields.get("showcmd"), "5", fields)
        self.assertEqual(sorted(path.name for path in self.prefix.unix_path(menu).iterdir()),
                         sorted([self.language.key_tool_link, self.language.uninstall_link]))

    # -- programs started ------------------------------------------------------------------

    def test_companion_setups_and_tools_start_with_their_parameters(self):
        crypto_kit = " /SD" if self.SWITCH == "/FullSilent" else "/S"
        WORK_FOLDER = self.work_folder()
        expected = [
            ("CFCASetup_LC_x64.exe", WORK_FOLDER + r"\CFCASetup_LC_x64.exe", " /S"),
            ("CryptoKit.TLK.exe", WORK_FOLDER + r"\CryptoKit.TLK.exe", crypto_kit),
            ("VLReg_pvbc.exe", REGISTRATION_TOOL, "Autorun"),
            ("TLKUsbKeyTools.exe", KEY_TOOL, ""),
            ("GDCADUDireza_Setup.exe", WORK_FOLDER + r"\GDCADUDireza_Setup.exe",
             " /verysilent /norestart"),
            ("gdca_tlk_daemon.exe", GDCA_FOLDER + r"\gdca_tlk_daemon.exe", ""),
        ]
        journal = "\n".join(map(str, self.launches))
        self.assertCountEqual(self.launches, expected, journal)
        # The companion setups are waited for one after the other; the tools run on their own,
        # so only the log says in which order everything was started.
        self.assertEqual(self.launches[:2], expected[:2], journal)
        # The log: the setups the run waits for in their order; the registrations and the
        # tools start on side threads, in no order among themselves or with the GDCA setup,
        # but only after the companion setups have ended.
        started = started_programs(self.log)
        waited = ["CFCASetup_LC_x64.exe", "CryptoKit.TLK.exe", "GDCADUDireza_Setup.exe"]
        self.assertCountEqual(started, waited + [
            "regsvr32.exe", "regsvr32.exe", "VLReg_pvbc.exe", "TLKUsbKeyTools.exe"],
            self.context())
        self.assertEqual([name for name in started if name in waited], waited, self.context())
        self.assertEqual(started[:2], waited[:2], self.context())

    # -- the installation checked by the setup itself (last: it adds a run to the log) ------

    def test_verify_finds_the_installation_whole(self):
        code = run_with_exit_code(self.prefix, SETUP, [r"/Verify=C:\verify.json"])
        report = json.loads(self.prefix.unix_path(r"C:\verify.json").read_text(encoding="utf-8"))
        self.assertEqual((code, report["result"], report["findings"]), (0, "whole", []),
                         json.dumps(report, ensure_ascii=False, indent=1))

    def test_daemon_service_is_installed_and_running(self):
        result = self.prefix.run("sc", ["query", "GdcaTLKDaemon"])
        self.assertRegex(result.stdout, r"STATE\s*:\s*4\s+RUNNING", result)


class EnglishFullSilentInstallTest(InstalledState, unittest.TestCase):
    """Full-silent, in English, over a machine that also holds the leftovers of other editions
    and versions in the same places and certificates in the user's store."""

    @classmethod
    def seed(cls, prefix):
        super().seed(prefix)
        prefix.reg_import(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
            '"TLKUsbKeyTools4_0.exe"="C:\\\\Program Files\\\\DUDireza4.0\\\\TLKUsbKeyTools.exe"\n\n'
            "[HKEY_LOCAL_MACHINE\\Software\\DUDireza]\n"
            '"TLK_HTRN"="1"\n'
        )
        for winpath in cls.leftover_files():
            path = prefix.unix_path(winpath)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(b"an older edition's file")
        for subject, provider, provider_type, key_spec in (CERTIFICATES_DELETED
                                                           + CERTIFICATES_KEPT):
            result = prefix.run(helper_program("certs.exe"),
                                ["seed", provider, str(provider_type), str(key_spec), subject])
            assert result.returncode == 0, result

    @classmethod
    def leftover_files(cls):
        language = LANGUAGES[cls.LANG]
        return [
            PROGRAM_FOLDER + "CFCASetup.TLK_NP_VII.exe",
            PROGRAM_FOLDER + "CFCASetup.TLK_VII.exe",
            PROGRAM_FOLDER + "DisableTLKSCSI.exe",
            r"C:\Program Files\DUDireza4.0\TLKUsbKeyTools.exe",
            rf"{START_MENU}\{language.plain_title}\Key Manager.lnk",
            rf"{PUBLIC_DESKTOP}\{language.plain_title}.lnk",
            rf"{START_MENU}\{language.htpn_title}\Key Manager.lnk",
            rf"{PUBLIC_DESKTOP}\{language.htpn_title}.lnk",
        ]

    def test_other_editions_leftovers_are_removed(self):
        for winpath in self.leftover_files():
            with self.subTest(leftover=winpath):
                self.assertFalse(self.prefix.unix_path(winpath).exists())
        for folder in (r"C:\Program Files\DUDireza4.0",
                       rf"{START_MENU}\{self.language.plain_title}",
                       rf"{START_MENU}\{self.language.htpn_title}"):
            with self.subTest(folder=folder):
                self.assertFalse(self.prefix.unix_path(folder).exists())
        self.assertNotIn("TLKUsbKeyTools4_0.exe", self.key_values(RUN_KEY))
        self.assertNotIn("TLK_HTRN", self.key_values(PRODUCT_KEY))

    def test_certificates_of_the_products_providers_are_deleted(self):
        # One pass per provider and key spec, signature keys first: the certificate
        # of each matching pass, and nothing of another provider or provider type.
        self.assertEqual(
            re.findall(r"deleted a certificate of (.+) \(key (\d)\)", self.log),
            [("Velmura CSP for PVBC v2.0", "1"), ("ZurivAvid VudUzud CSP V1 For TLK", "2")],
            self.context())

    # Wine 8 does not write a deletion through the system store "MY" (CERT_STORE_PROV_SYSTEM_W)
    # back to the registry: the setup deletes the certificates (its log says so), yet the next
    # opening of the store finds them again. Opened as a registry store the same deletion
    # lasts. On Windows the deletion lasts either way.
    @unittest.expectedFailure
    def test_the_users_store_keeps_only_other_certificates(self):
        listed = self.prefix.run(helper_program("certs.exe"), ["list"]).stdout.splitlines()
        subjects = sorted(line.split("|")[0] for line in listed if line.strip())
        self.assertEqual(subjects, sorted(subject for subject, *_ in CERTIFICATES_KEPT))


class EnglishSilentInstallTest(InstalledState, unittest.TestCase):
    SWITCH = "/Silent"


class SimplifiedChineseSilentInstallTest(InstalledState, unittest.TestCase):
    LANG = "zh_CN.UTF-8"
    SWITCH = "/Silent"


class TraditionalChineseSilentInstallTest(InstalledState, unittest.TestCase):
    LANG = "zh_TW.UTF-8"
    SWITCH = "/Silent"


class SecondInstallationTest(unittest.TestCase):
    """An installation over the first ends in the same state; it stops the first one's daemon
    service before anything else."""

    PRODUCT_KEYS = [PRODUCT_KEY, UNINSTALL_KEY, RUN_KEY, r"HKLM\SOFTWARE\MozillaPlugins",
                    PROVIDER_KEY.rstrip("\\"),
                    r"HKLM\System\CurrentControlSet\Services\GdcaTLKDaemon"]
    PLACED_FOLDERS = [PROGRAM_FOLDER, INI_FOLDER, START_MENU, PUBLIC_DESKTOP, GDCA_FOLDER,
                      r"C:\Program Files (x86)\CFCA"]

    def placed_state(self, prefix):
        registry = {}
        for key in self.PRODUCT_KEYS:
            for name, values in prefix.reg_export(key).items():
                registry[name] = {value: tuple(data) for value, data in values.items()
                                  if value not in ("InstallDate", "LastRunTime")}
        files = {}
        for folder in self.PLACED_FOLDERS:
            files.update(prefix.file_tree(folder))
        # A shell link's bytes hold its target's times, which each placement of the target
        # renews: a link is the same when it holds the same target, folder, icon and show.
        for name in list(files):
            if name.lower().endswith(".lnk"):
                files[name] = tuple(sorted(shortcut(prefix, name).items()))
        for name in SYSTEM_FILES + COM_LIBRARIES:
            files[SYSTEM32 + name] = prefix.file_tree(SYSTEM32).get(SYSTEM32 + name)
        return registry, files

    def test_a_second_installation_ends_in_the_same_state(self):
        with Prefix("en_US.UTF-8") as prefix:
            prefix.copy_in(product_program("DUDiRezaSetup.exe"), SETUP)
            self.assertEqual(run_with_exit_code(prefix, SETUP, ["/FullSilent"], timeout=120), 0)
            first_launches = wait_for_journal(
                prefix, {"gdca_tlk_daemon.exe", "TLKUsbKeyTools.exe", "VLReg_pvbc.exe"})
            first = self.placed_state(prefix)
            self.assertEqual(run_with_exit_code(prefix, SETUP, ["/FullSilent"], timeout=120), 0)
            wait_until(lambda: len(prefix.journal()) >= 2 * len(first_launches), timeout=20,
                       what="the second run's journal lines")
            second = self.placed_state(prefix)
            log = setup_log_runs(prefix)[-1]

        for what, before, after in (("registry", first[0], second[0]),
                                    ("files", first[1], second[1])):
            with self.subTest(state=what):
                changed = sorted(name for name in set(before) | set(after)
                                 if before.get(name, "<none>") != after.get(name, "<none>"))
                self.assertEqual(changed, [], "\n".join(
                    f"{name}:\n  first:  {before.get(name, '<none>')}\n"
                    f"  second: {after.get(name, '<none>')}" for name in changed))
        # The daemon the first run started is stopped as the second run's first step.
        step = re.search(r"step StopDaemonService: start(.*?)step StopDaemonService: end", log,
                         re.S)
        self.assertIsNotNone(step, log)
        self.assertIn("service GdcaTLKDaemon stopped", step.group(1), log)


if __name__ == "__main__":
    unittest.main()
