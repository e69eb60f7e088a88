"""Checks of what the i686 product did in the emulated machine: a full-silent round trip (guest
scenario round_trip): where the installation puts each set on 64-bit Windows (the product as a
WOW64 process) or on 32-bit Windows, that /Verify finds the installation whole, names each
drift seeded into it and changes nothing, that the installed uninstaller's /Repair restores
exactly those, and that the removal by the installed uninstaller leaves only what is left by
design; and a removal while a product library is held, with the restart after it (guest
scenario held_restart). A class per prefix and language mixes RoundTripChecks or
HeldLibraryRestartChecks into a TestCase and names its boot's results."""

import fnmatch
import json
import os
import re
import sys
from pathlib import Path, PureWindowsPath

HERE = Path(__file__).resolve().parent
REPO_ROOT = HERE.parents[1]
# The payload built into the i686 product, which the placed files must equal.
os.environ.setdefault("DUDI_PAYLOAD_BLOBS", str(REPO_ROOT / "build" / "x86" / "payload" / "blobs"))
sys.path.insert(0, str(HERE.parent / "e2e"))

import test_install as facts  # noqa: E402
import test_removal as removal_rules  # noqa: E402
from snapshots import SESSION_MANAGER, differences, show  # noqa: E402
from vm_results import (crash_lines, exit_code, links, load_snapshot, log_runs,  # noqa: E402
                        registry)
from wine_harness import SETUP_LOG, payload_blob, sha256_of  # noqa: E402

PRODUCT = REPO_ROOT / "out" / "x86" / "DUDiRezaSetup.exe"
# The text the product writes for system files: GetSystemDirectory's, which a 32-bit program
# on 64-bit Windows also gets (its accesses are redirected to syswow64).
SYSTEM_TEXT = "C:\\windows\\system32\\"
TEMP = r"C:\users\root\Temp"
# The 64-bit providers' signature numbers, by provider (providers.cpp).
SIGNATURES_64 = {"Velmura CSP for PVBC v1.0": 4, "Velmura CSP for PVBC v2.0": 4,
                 "ZurivAvid VudUzud CSP V1 For TLK": 5}
MANIFEST = REPO_ROOT / "product" / "payload_manifest.def"


def payload_sets():
    """{set name: [file name, ...]} of the payload manifest, the one table of what goes where."""
    sets = {}
    for name, file_name in re.findall(r'^PAYLOAD_ROW\((\w+), \d+, "([^"]+)"',
                                      MANIFEST.read_text(), re.M):
        sets.setdefault(name, []).append(file_name)
    return sets


COM_CLASSES_64 = {"KeyWarden_64.dll": "{A69B758A-2926-42C7-9F9E-F250DEB6A01B}",
                  "DUDiRezaCom_64.dll": "{D3C1C3B8-F32C-44A7-8782-D0FE15FD1E4F}"}


def registration(library):
    """The value a COM server's registration names it by, as the product's report gives it."""
    clsid = {**facts.COM_CLASSES, **COM_CLASSES_64}[library]
    return r"HKLM\SOFTWARE\Classes\CLSID" + "\\" + clsid + r"\InprocServer32\(default)"


# The drifts guest/scenarios.sh seeds into the installation (seed_drifts), as the check must
# name each: kind, item, view ("own": the product's 32-bit view, "native": the 64-bit one on
# 64-bit Windows; either is "" where Windows has one), problem, a text its "found" must hold
# ("": any), and on which Windows (None: both). A file of the system folder is named by the text the
# product writes for it; <menu> and <desktop> stand for this language's shortcut folder and
# desktop shortcut.
DRIFTS = [
    ("file", SYSTEM_TEXT + "VlKeyAPI.dll", "own", "missing", "no file", None),
    ("file", SYSTEM_TEXT + "VLTokenAPI_pvbc.dll", "own", "other bytes", "12 bytes", None),
    ("file", SYSTEM_TEXT + "VLCSP_pvbc_64.dll", "native", "missing", "no file", 64),
    ("file", SYSTEM_TEXT + "TLKExtUI_64.dll", "native", "other bytes", "12 bytes", 64),
    ("file", facts.INI_FOLDER + r"\DUDiReza.ini", "", "other bytes", "", None),
    ("registry value", facts.PRODUCT_KEY + r"\TLKVersion", "own", "other value",
     "REG_DWORD 5500", None),
    ("registry value", facts.RUN_KEY + r"\VLReg_pvbc(user)", "own", "missing", "no value", None),
    ("registry value", facts.UNINSTALL_KEY + r"\Publisher", "own", "other value",
     "REG_SZ Someone else", None),
    ("registry value", facts.PROVIDER_KEY + r"Velmura CSP for PVBC v2.0\Image Path", "native",
     "other value", r"REG_SZ C:\windows\system32\other.dll", None),
    ("registry value", registration("KeyWarden_64.dll"), "native", "missing", "no key", 64),
    ("registry value", registration("KeyWarden.dll"), "native", "missing", "no key", 32),
    ("shortcut", "<menu><key tool>", "", "missing", "no shortcut", None),
    ("shortcut", "<desktop>", "", "other value", "Uninstall.exe,1", None),
]
# The reports of the round trip's checks, on drive C: until the scenario takes them away.
REPORTS = ["verify-clean", "verify-drift", "repair", "verify-repaired"]
# The stand-ins' journal: a line for each start of one of them (payload/standins/program.c).
JOURNAL = r"C:\ProgramData\DUDiRezaStandIns\journal.log"
# The GDCA kit's daemon, a service: Wine's services start it in each session, which the first
# program after a snapshot begins (a snapshot ends every program of the prefix).
SESSION_SERVICE = "gdca_tlk_daemon.exe"


def seeded_drifts(bits, language):
    """[(kind, item, view, problem, found text)] of DRIFTS on a Windows of `bits` in
    `language`, the view as the report gives it."""
    views = {"own": "32-bit", "native": "64-bit", "": ""} if bits == 64 else \
        {"own": "", "native": "", "": ""}
    names = {"<menu>": rf"{facts.START_MENU}\{language.title}" + "\\",
             "<key tool>": language.key_tool_link,
             "<desktop>": rf"{facts.PUBLIC_DESKTOP}\{language.title}.lnk"}
    rows = []
    for kind, item, view, problem, found, on in DRIFTS:
        if on in (None, bits):
            for token, name in names.items():
                item = item.replace(token, name)
            rows.append((kind, item, views[view], problem, found))
    return rows


def repaired_item(kind, item, view):
    """The line a repair gives for an item it restored: the item with its view; for a COM
    server's registration, the server registered again in the view of its bitness."""
    servers = [library for library in {**facts.COM_CLASSES, **COM_CLASSES_64}
               if registration(library) == item]
    if kind == "registry value" and servers:
        return f"the registration of {SYSTEM_TEXT}{servers[0]} ({view or '32-bit'})"
    return item + (f" ({view})" if view else "")


def load_report(path):
    """A JSON report of /Verify or /Repair, or an AssertionError with what the file holds."""
    text = path.read_bytes().decode("utf-8-sig", "replace") if path.is_file() else "(no report)"
    try:
        return json.loads(text)
    except ValueError:
        raise AssertionError(f"{path.name} is not a JSON report: {text[:2000]}") from None


def journal(folder):
    """The stand-ins' journal lines ("program|process id|command line") a snapshot kept."""
    path = folder / "journal.log"
    return path.read_bytes().decode("utf-8", "replace").splitlines() if path.is_file() else []


def apart_from(diff, files=(), values=(), keys=()):
    """The differences but those of the named files, of the values whose (key as Wine stores
    it, name pattern) is named, and of the keys (as a 64-bit program names them) named."""
    files = {path.lower() for path in files}
    keys = {key.lower() for key in keys}
    return {item: change for item, change in diff.items()
            if not (item[0] == "file" and item[1].lower() in files)
            and not (item[0] == "value" and any(
                item[2].lower() == key.lower() and fnmatch.fnmatchcase(item[3], name)
                for key, name in values))
            and not (item[0] == "key" and native_key(item[2]).lower() in keys)}


# Wine's own trace, a key without values: the fonts key of the 32-bit view, made when the
# first 32-bit program with a window starts.
WINE_KEYS_32BIT = [r"HKLM\Software\Microsoft\Windows\CurrentVersion\Fonts"]


class Layout:
    """Where the product's parts belong on a Windows of one bitness."""

    def __init__(self, bits):
        self.bits = bits
        wow64 = bits == 64
        self.system32_set = r"C:\windows\syswow64" if wow64 else r"C:\windows\system32"
        self.programs = r"C:\Program Files (x86)" if wow64 else r"C:\Program Files"
        self.program_folder = self.programs + "\\DUDireza\\"
        self.uninstaller = self.program_folder + "Uninstall.exe"
        self.firefox = self.programs + r"\Mozilla Firefox"
        self.firefox_pref = self.firefox + r"\defaults\pref\npkeywarden.dll_plugins.js"
        kept = ["npkeywarden.dll", "KeyWarden.dll", "DUDiRezaCom.dll"]
        self.kept_files = [self.system32_set + "\\" + name for name in kept]
        if wow64:
            self.kept_files += [r"C:\windows\system32" + "\\" + name for name in COM_CLASSES_64]
        self.kept_files.append(self.firefox_pref)
        # The 64-bit COM libraries' registration stays with them.
        self.kept_key_patterns = [rf"HKLM\Software\Classes\CLSID\{clsid}*"
                                  for clsid in COM_CLASSES_64.values()] if wow64 else []


def stored_key(key, view, bits):
    """Where Wine keeps a key of HKLM\\Software that a program of `view`'s bitness names: on
    64-bit Windows the 32-bit view's keys are under Wow6432Node (Classes' under
    Classes\\Wow6432Node)."""
    if bits != 64 or view != 32:
        return key
    for part in (r"HKLM\Software\Classes", r"HKLM\Software"):
        if key.lower() == part.lower() or key.lower().startswith(part.lower() + "\\"):
            return part + "\\Wow6432Node" + key[len(part):]
    return key


def native_key(key):
    """A key as a 64-bit program names it, whichever view exported it (the 32-bit view's keys
    are under a Wow6432Node there)."""
    return re.sub(r"\\Wow6432Node(?=\\|$)", "", key, flags=re.I)


def unexplained(diff, pending, layout):
    """The differences between the machine before the installation and after the removal that
    none of the rules of the Wine round trips (tests/e2e/test_removal.py) explains, with this
    layout's places of what is left by design."""
    pending_deletions = {path.lower() for path, target in pending if target == ""}
    left = {}
    for item, change in diff.items():
        if item[0] == "file":
            path = item[1]
            if path in layout.kept_files or path in removal_rules.RECORD_FILES:
                continue
            if removal_rules.self_delete_helper(path, pending_deletions):
                continue
            # A file in use moved aside into a folder of the run's own, a kit program's own
            # temporary folder with what the kit left running there: deleted at the restart.
            if removal_rules.moved_aside(path, pending_deletions) or \
                    removal_rules.kit_temporary_folder(path, pending_deletions):
                continue
            name = PureWindowsPath(path).name
            if PureWindowsPath(path).parent == PureWindowsPath(TEMP) and (
                    (fnmatch.fnmatch(name, "_@*.tmp") and path.lower() in pending_deletions)
                    or fnmatch.fnmatch(name, "sic*.tmp")):
                continue
        else:
            key = native_key(item[2]).lower()
            if any(fnmatch.fnmatchcase(key, pattern.lower())
                   for pattern in removal_rules.KEPT_KEY_PATTERNS + layout.kept_key_patterns):
                continue
            if item[0] == "key" and any(fnmatch.fnmatchcase(key, pattern.lower())
                                        for pattern in removal_rules.WINE_KEY_PATTERNS
                                        + WINE_KEYS_32BIT):
                continue
            if item[0] == "value" and key == SESSION_MANAGER.lower() and \
                    item[3].lower() == "pendingfilerenameoperations":
                continue
        left[item] = change
    return left


def loaded_modules(path):
    """{process id: [module path, ...]} of Wine's loader trace (WINEDEBUG=+loaddll) in a
    program's output."""
    modules = {}
    text = path.read_text(errors="replace") if path.is_file() else ""
    for pid, module in re.findall(r'^([0-9a-f]+):trace:loaddll:\S+ Loaded L"([^"]+)"', text, re.M):
        modules.setdefault(pid, []).append(module.replace("\\\\", "\\"))
    return modules


def pending_operations(state):
    """The restart list of a snapshot as (path, new path) pairs ("" for a deletion)."""
    for item, value in state.items():
        if item[0] == "value" and item[1] is None and item[2].lower() == \
                SESSION_MANAGER.lower() and item[3].lower() == "pendingfilerenameoperations":
            strings = value[1] if isinstance(value[1], list) else []
            break
    else:
        return []

    def plain(path):
        path = path[1:] if path.startswith("!") else path
        return path[4:] if path.startswith("\\??\\") else path

    return [(plain(strings[i]), plain(strings[i + 1])) for i in range(0, len(strings) - 1, 2)
            if strings[i]]


class RoundTripChecks:
    """Set SCENARIO (its results folder's name), BITS (64 or 32) and LANG; `results()` gives
    the boot's results folder."""

    SCENARIO = ""
    BITS = 64
    LANG = "en_US.UTF-8"
    # The drifts and the repair run in the English round trip of each Windows kind (they are
    # the same in every language); every round trip verifies its clean installation.
    DRIFTS_AND_REPAIR = True

    @classmethod
    def results(cls):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        folder = cls.results() / cls.SCENARIO
        cls.folder = folder
        if (folder / "error").is_file():
            raise AssertionError((folder / "error").read_text())
        cls.layout = Layout(cls.BITS)
        cls.language = facts.LANGUAGES[cls.LANG]
        runs = log_runs(folder / "setup.log", cls.LANG)
        cls.install_log = runs[0] if runs else ""
        cls.removal_log = runs[-1] if len(runs) > 1 else ""
        cls.before = load_snapshot(folder / "before")
        cls.installed = load_snapshot(folder / "installed")
        cls.after = load_snapshot(folder / "after")
        cls.registry = registry(cls.installed)
        cls.states = {}

    def context(self):
        return f"\n--- setup log ---\n{self.install_log}{self.removal_log}"

    # -- the runs ----------------------------------------------------------------------------

    def test_installation_ends_0_as_a_32bit_program_on_its_windows(self):
        self.assertEqual(exit_code(self.folder / "install.out"), 0, self.context())
        self.assertRegex(self.install_log.rstrip().splitlines()[-1],
                         r"exit code 0: the run completed$")
        header = self.install_log.splitlines()[0] if self.install_log else ""
        self.assertIn(r"module: C:\setup\DUDiRezaSetup.exe", self.install_log)
        language = {"en_US.UTF-8": "English", "zh_CN.UTF-8": "Simplified Chinese",
                    "zh_TW.UTF-8": "Traditional Chinese"}[self.LANG]
        self.assertIn(f"language: {language}", self.install_log, header)
        self.assertIn("64-bit Windows: " + ("yes" if self.BITS == 64 else "no"),
                      self.install_log, header)

    def test_no_run_crashed(self):
        self.assertEqual(crash_lines(self.folder / "setup.log"), [], self.context())

    # -- placements --------------------------------------------------------------------------

    def file(self, winpath):
        return self.installed.get(("file", winpath))

    def assert_payload_file(self, winpath, blob):
        info = self.file(winpath)
        self.assertIsNotNone(info, f"{winpath} is missing{self.context()}")
        self.assertEqual(info.sha256, sha256_of(payload_blob(blob)),
                         f"{winpath} is not the payload file {blob}")

    def test_system_files_land_in_the_system_folder_of_their_bitness(self):
        sets = payload_sets()
        set32 = sets["SystemLibs32"] + sets["ComServers32"]
        set64 = sets["SystemLibs64"] + sets["ComServers64"] if self.BITS == 64 else []
        placed = {self.layout.system32_set: set32}
        if self.BITS == 64:
            placed[facts.SYSTEM32.rstrip("\\")] = set64
        for folder, names in placed.items():
            for name in names:
                with self.subTest(file=folder + "\\" + name):
                    self.assert_payload_file(folder + "\\" + name, name)
            # Nothing of the other set: in the 64-bit system folder, the 32-bit set's names
            # that the 64-bit set does not share.
            others = (set(set32) | set(sets["SystemLibs64"] + sets["ComServers64"])) - set(names)
            for name in sorted(others):
                with self.subTest(absent=folder + "\\" + name):
                    self.assertIsNone(self.file(folder + "\\" + name))

    def test_program_folder_holds_the_tools_and_the_uninstaller(self):
        folder = self.layout.program_folder
        for name in facts.PROGRAM_TOOLS:
            with self.subTest(file=name):
                self.assert_payload_file(folder + name, name)
        self.assertEqual(self.file(folder + "Uninstall.exe").sha256, sha256_of(PRODUCT))
        placed = sorted(PureWindowsPath(item[1]).name for item in self.installed
                        if item[0] == "file" and str(PureWindowsPath(item[1]).parent) + "\\"
                        == folder)
        self.assertEqual(placed, sorted(facts.PROGRAM_TOOLS + ["Uninstall.exe"]))
        if self.BITS == 64:
            self.assertNotIn(("file", r"C:\Program Files\DUDireza"), self.installed)

    def test_firefox_gets_the_preference_file(self):
        self.assert_payload_file(self.layout.firefox_pref, "npkeywarden.dll_plugins.js")

    # -- registry ----------------------------------------------------------------------------

    def stored(self, key, view=32):
        return stored_key(key, view, self.BITS).lower()

    def values(self, key, view=32):
        self.assertIn(self.stored(key, view), self.registry,
                      f"{key} is missing in the {view}-bit view{self.context()}")
        return self.registry[self.stored(key, view)]

    def test_product_key_and_uninstall_entry_in_the_32bit_view(self):
        quoted = f'"{self.layout.uninstaller}"'
        uninstall = dict(self.values(facts.UNINSTALL_KEY))
        self.assertRegex(uninstall.pop("InstallDate", ("", ""))[1], r"^\d{8}$")
        uninstall.pop("EstimatedSize", None)
        self.assertEqual(uninstall, {
            "DisplayIcon": ("REG_SZ", quoted),
            "DisplayName": ("REG_SZ", self.language.title),
            "DisplayVersion": ("REG_SZ", "5,6,0,8"),
            "Publisher": ("REG_SZ", "Velmora"),
            "UnInstallString": ("REG_SZ", quoted),
            "InstallLocation": ("REG_SZ", self.layout.program_folder),
            "NoModify": ("REG_DWORD", 1),
            "NoRepair": ("REG_DWORD", 1),
            "QuietUninstallString": ("REG_SZ", quoted + " /FullSilent"),
        })
        product = dict(self.values(facts.PRODUCT_KEY))
        product.pop("LastRunTime", None)
        self.assertEqual(product, {
            "TLKVersion": ("REG_DWORD", 5600),
            "LastRunExitCode": ("REG_DWORD", 0),
            "LastRunLog": ("REG_SZ", TEMP + r"\DUDiReza_Setup.log"),
            "LastRunReason": ("REG_SZ", "the run completed"),
        })
        if self.BITS == 64:
            for key in (facts.PRODUCT_KEY, facts.UNINSTALL_KEY):
                with self.subTest(not_in_the_64bit_view=key):
                    self.assertNotIn(self.stored(key, 64), self.registry)

    def test_estimated_size_counts_the_placed_files(self):
        sets = payload_sets()
        names = sets["SystemLibs32"] + sets["ComServers32"] + sets["ProgramTools"]
        if self.BITS == 64:
            names += sets["SystemLibs64"] + sets["ComServers64"]
        total = sum(payload_blob(name).stat().st_size for name in names) + PRODUCT.stat().st_size
        self.assertEqual(self.values(facts.UNINSTALL_KEY).get("EstimatedSize"),
                         ("REG_DWORD", -(-total // 1024)))

    def test_log_on_entries(self):
        run = self.values(facts.RUN_KEY)
        self.assertEqual(run.get("VLReg_pvbc(user)"),
                         ("REG_SZ", f'"{self.layout.program_folder}VLReg_pvbc.exe"'))
        self.assertEqual(run.get("TLKUsbKeyTools.exe"),
                         ("REG_SZ", f'"{self.layout.program_folder}TLKUsbKeyTools.exe"'))

    def test_log_on_entries_only_in_the_32bit_view(self):
        if self.BITS == 64:
            native = self.registry.get(self.stored(facts.RUN_KEY, 64), {})
            self.assertEqual(set(native) & {"VLReg_pvbc(user)", "TLKUsbKeyTools.exe"}, set())

    def test_browser_plugin_keys_in_the_32bit_view(self):
        self.assertEqual(self.values(facts.PLUGIN_KEY), {
            "Description": ("REG_SZ", facts.PLUGIN_NAME),
            "Path": ("REG_SZ", SYSTEM_TEXT + "npkeywarden.dll"),
            "ProductName": ("REG_SZ", facts.PLUGIN_NAME),
            "Vendor": ("REG_SZ", "Velmora, Inc."),
            "Version": ("REG_SZ", "5.5.0.1"),
        })
        self.assertEqual(self.values(facts.PLUGIN_KEY + r"\MimeTypes\application/npkeywarden"),
                         {"Description": ("REG_SZ", facts.PLUGIN_NAME)})
        if self.BITS == 64:
            self.assertNotIn(self.stored(facts.PLUGIN_KEY, 64), self.registry)

    def test_provider_keys_in_each_view(self):
        signatures = facts.provider_signatures()
        for name, shell, implementation, signature in facts.PROVIDERS:
            with self.subTest(provider=name, view=32):
                self.assertEqual(self.values(facts.PROVIDER_KEY + name), {
                    "Image Path": ("REG_SZ", SYSTEM_TEXT + shell),
                    "CSPName": ("REG_SZ", SYSTEM_TEXT + implementation),
                    "Signature": ("REG_BINARY", signatures[signature]),
                    "Type": ("REG_DWORD", 1),
                })
            if self.BITS != 64:
                continue
            with self.subTest(provider=name, view=64):
                self.assertEqual(self.values(facts.PROVIDER_KEY + name, view=64), {
                    "Image Path": ("REG_SZ", SYSTEM_TEXT + shell.replace(".dll", "_64.dll")),
                    "CSPName": ("REG_SZ",
                                SYSTEM_TEXT + implementation.replace(".dll", "_64.dll")),
                    "Signature": ("REG_BINARY", signatures[SIGNATURES_64[name]]),
                    "Type": ("REG_DWORD", 1),
                })

    def test_com_servers_registered_in_the_view_of_their_bitness(self):
        # Each server registers the path it was loaded from as its process names it: the
        # system folder's text, which a 32-bit process reaches syswow64 by.
        cases = [(name, clsid, 32) for name, clsid in facts.COM_CLASSES.items()]
        if self.BITS == 64:
            cases += [(name, clsid, 64) for name, clsid in COM_CLASSES_64.items()]
        for name, clsid, view in cases:
            with self.subTest(library=name, view=view):
                server = self.values(rf"HKLM\Software\Classes\CLSID\{clsid}\InprocServer32",
                                     view)
                self.assertEqual(server.get("", ("", ""))[1].lower(), (SYSTEM_TEXT + name).lower())
            if self.BITS == 64:
                other = 64 if view == 32 else 32
                with self.subTest(library=name, absent_from_view=other):
                    self.assertNotIn(self.stored(rf"HKLM\Software\Classes\CLSID\{clsid}", other),
                                     self.registry)

    # -- shortcuts ---------------------------------------------------------------------------

    def test_shortcuts_start_the_programs_in_the_program_folder(self):
        folder = self.layout.program_folder
        menu = rf"{facts.START_MENU}\{self.language.title}"
        expected = {
            rf"{menu}\{self.language.key_tool_link}": (folder + "TLKUsbKeyTools.exe", 0),
            rf"{menu}\{self.language.uninstall_link}": (folder + "Uninstall.exe", 1),
            rf"{facts.PUBLIC_DESKTOP}\{self.language.title}.lnk": (folder + "TLKUsbKeyTools.exe",
                                                                    0),
        }
        found = {path.lower(): fields for path, fields in links(self.folder / "installed").items()}
        for link, (target, icon) in expected.items():
            with self.subTest(link=link):
                fields = found.get(link.lower())
                self.assertIsNotNone(fields, f"{link} is missing; shortcuts: {sorted(found)}")
                self.assertEqual(fields.get("target"), target, fields)
                self.assertEqual(fields.get("workdir"), folder.rstrip("\\"), fields)
                self.assertEqual(fields.get("icon"), f"{target},{icon}", fields)

    # -- verification and repair -------------------------------------------------------------

    def drifts_checked_here(self):
        if not self.DRIFTS_AND_REPAIR:
            self.skipTest("the drifts and the repair are checked in the English round trip")

    def state(self, name):
        """A snapshot of the verification and repair, loaded on first use (a missing one fails
        only the checks that read it)."""
        if name not in self.states:
            self.states[name] = load_snapshot(self.folder / name)
        return self.states[name]

    def check(self, name):
        """The exit code and the JSON report of a run of /Verify or /Repair."""
        return exit_code(self.folder / f"{name}.out"), load_report(self.folder / f"{name}.json")

    def checks_log(self):
        runs = log_runs(self.folder / "setup.log", self.LANG)
        return "".join(run for run in runs if re.search(r"/Verify|/Repair", run, re.I))

    def assert_whole(self, name, check):
        code, report = self.check(name)
        context = f"\n{json.dumps(report, indent=1, ensure_ascii=False)}\n{self.checks_log()}"
        self.assertEqual(code, 0, context)
        self.assertEqual((report.get("check"), report.get("result"), report.get("exitCode"),
                          report.get("findings")), (check, "whole", 0, []), context)
        self.assertEqual(report.get("windows"), f"{self.BITS}-bit", context)

    def seeded(self):
        return seeded_drifts(self.BITS, self.language)

    @staticmethod
    def named(findings):
        """{(kind, item in lower case, view): problem} of a report's findings."""
        return {(finding.get("kind"), finding.get("item", "").lower(), finding.get("view")):
                finding.get("problem") for finding in findings}

    def test_a_clean_installation_verifies_whole(self):
        self.assert_whole("verify-clean", "verify")

    def test_the_verification_names_each_seeded_drift_and_nothing_else(self):
        self.drifts_checked_here()
        code, report = self.check("verify-drift")
        findings = report.get("findings", [])
        context = f"\n{json.dumps(findings, indent=1, ensure_ascii=False)}\n{self.checks_log()}"
        self.assertEqual(code, 1610, context)
        self.assertEqual((report.get("check"), report.get("result"), report.get("exitCode")),
                         ("verify", "drifted", 1610), context)
        expected = {(kind, item.lower(), view): problem
                    for kind, item, view, problem, _ in self.seeded()}
        self.assertEqual(self.named(findings), expected, context)
        self.assertEqual(len(findings), len(expected), context)
        for kind, item, view, _, found in self.seeded():
            with self.subTest(item=item, view=view):
                finding = [f for f in findings if f.get("item", "").lower() == item.lower()
                           and f.get("view") == view]
                self.assertIn(found, finding[0].get("found", "") if finding else "", finding)

    def assert_only_session_starts(self, first, second, sessions):
        """The stand-ins' journal of snapshot `second` is that of `first` and at most `sessions`
        starts of the service Wine starts in each session (SESSION_SERVICE)."""
        before, after = journal(self.folder / first), journal(self.folder / second)
        self.assertEqual(after[:len(before)], before, "the journal was rewritten")
        added = after[len(before):]
        self.assertTrue(len(added) <= sessions and all(
            line.split("|")[0].lower() == SESSION_SERVICE.lower() for line in added),
            f"programs started between the snapshots {first} and {second}:\n"
            + "\n".join(added))

    def test_the_verification_changes_nothing_and_starts_nothing(self):
        self.drifts_checked_here()
        left = apart_from(differences(self.state("seeded"), self.state("verified")),
                          files=[SETUP_LOG, JOURNAL, r"C:\verify-drift.json"])
        self.assertEqual(left, {}, "changed by /Verify:\n" + show(left))
        # The session the verification began is the only one between the snapshots.
        self.assert_only_session_starts("seeded", "verified", 1)

    def test_the_repair_restores_exactly_the_drifted_items(self):
        self.drifts_checked_here()
        code, report = self.check("repair")
        context = f"\n{json.dumps(report, indent=1, ensure_ascii=False)}\n{self.checks_log()}"
        self.assertEqual(code, 0, context)
        self.assertEqual((report.get("check"), report.get("result"), report.get("exitCode"),
                          report.get("findings")), ("repair", "whole", 0, []), context)
        expected = {(kind, item.lower(), view): problem
                    for kind, item, view, problem, _ in self.seeded()}
        self.assertEqual(self.named(report.get("drifted", [])), expected, context)
        self.assertEqual(sorted(item.lower() for item in report.get("repaired", [])),
                         sorted(repaired_item(kind, item, view).lower()
                                for kind, item, view, _, _ in self.seeded()), context)
        # The run's record in the product key: the repair's ending.
        record = registry(self.state("repaired")).get(self.stored(facts.PRODUCT_KEY), {})
        self.assertEqual(record.get("LastRunExitCode"), ("REG_DWORD", 0), context)
        self.assertRegex(record.get("LastRunReason", ("", ""))[1],
                         rf"^repaired {len(expected)} item\(s\): the installation is whole",
                         context)

    def test_the_installation_verifies_whole_after_the_repair(self):
        self.drifts_checked_here()
        self.assert_whole("verify-repaired", "verify")

    def test_the_repair_brings_back_the_installation(self):
        self.drifts_checked_here()
        diff = differences(self.installed, self.state("repaired"))
        # A shell link holds its target's times, which change when the program runs: the
        # shortcuts made again are compared as the shell reads them.
        shortcuts = [item[1] for item in diff if item[0] == "file"
                     and item[1].lower().endswith(".lnk")]
        left = apart_from(
            diff, files=[SETUP_LOG, JOURNAL] + shortcuts + [rf"C:\{name}.json" for name in REPORTS],
            values=[(self.stored(facts.PRODUCT_KEY), "LastRun*")], keys=WINE_KEYS_32BIT)
        self.assertEqual(left, {}, "the repaired installation differs from the installed one:\n"
                         + show(left))
        installed, repaired = ({path.lower(): fields for path, fields in
                                links(self.folder / name).items()}
                               for name in ("installed", "repaired"))
        self.assertLessEqual({path.lower() for path in shortcuts}, set(repaired),
                             "shortcuts of other bytes that were not read after the repair")
        self.assertEqual(repaired, {path: installed.get(path) for path in repaired})
        # One session for the clean verification and the seeding, one for the verification of
        # the drifts, one for the repair and the verification after it.
        self.assert_only_session_starts("installed", "repaired", 3)

    # -- removal -----------------------------------------------------------------------------

    def test_removal_ends_0_and_takes_the_program_folder(self):
        self.assertEqual(exit_code(self.folder / "removal.out"), 0, self.context())
        self.assertIn(f"module: {self.layout.uninstaller}", self.removal_log)
        self.assertIn("mode: removal", self.removal_log)
        self.assertNotIn(("file", self.layout.program_folder.rstrip("\\")), self.after)

    def test_the_self_delete_helper_runs_through_the_32bit_rundll32(self):
        helper = re.search(r'rundll32\.exe "(.*)\\TraceWipe\.dll",_TraceWipe@16 "(.*)"',
                           self.removal_log)
        self.assertIsNotNone(helper, self.removal_log)
        self.assertEqual(helper.group(2), self.layout.uninstaller)
        # A folder of its own in the temporary folder, never a file found at a known name.
        folder = PureWindowsPath(helper.group(1))
        self.assertEqual(folder.parent, PureWindowsPath(TEMP))
        self.assertRegex(folder.name, removal_rules.HELPER_FOLDER)
        modules = loaded_modules(self.folder / "removal.out")
        helpers = [pid for pid, paths in modules.items()
                   if any(path.lower().endswith("\\tracewipe.dll") for path in paths)]
        self.assertTrue(helpers, "no process loaded TraceWipe.dll")
        for pid in helpers:
            with self.subTest(process=pid):
                names = [path.lower() for path in modules[pid]]
                self.assertIn(rf"{self.layout.system32_set}\rundll32.exe".lower(), names)
                self.assertIn(rf"{self.layout.system32_set}\kernel32.dll".lower(), names)
        self.assertNotIn(("file", self.layout.uninstaller), self.after)

    def test_only_what_is_left_by_design_differs_from_before(self):
        left = unexplained(differences(self.before, self.after), pending_operations(self.after),
                           self.layout)
        self.assertEqual(left, {}, "left behind or changed by the round trip:\n" + show(left))

    def test_what_is_left_by_design_stays(self):
        for winpath in self.layout.kept_files:
            with self.subTest(file=winpath):
                self.assertIn(("file", winpath), self.after)
        after = registry(self.after)
        kept = [self.stored(key) for key in removal_rules.KEPT_KEYS]
        if self.BITS == 64:
            kept += [rf"HKLM\Software\Classes\CLSID\{clsid}\InprocServer32".lower()
                     for clsid in COM_CLASSES_64.values()]
        for key in kept:
            with self.subTest(key=key):
                self.assertIn(key, after)


class HeldLibraryScenario:
    """A scenario of a boot in which holder.exe, a running 32-bit program, holds VLCSP_pvbc.dll
    of the product's system folder open without sharing. Set SCENARIO and BITS; `results()`
    gives the boot's results folder."""

    SCENARIO = ""
    BITS = 64

    @classmethod
    def results(cls):
        raise NotImplementedError

    @classmethod
    def open_scenario(cls):
        """Its folder of results, the layout and the held library; fails on the guest's error."""
        cls.folder = cls.results() / cls.SCENARIO
        if (cls.folder / "error").is_file():
            raise AssertionError((cls.folder / "error").read_text())
        cls.layout = Layout(cls.BITS)
        cls.library = cls.layout.system32_set + r"\VLCSP_pvbc.dll"

    def assert_the_holder_held_the_library(self):
        self.assertEqual((self.folder / "holder.ready").read_text().strip(), "holding",
                         (self.folder / "holder.out").read_text(errors="replace"))

    def test_no_run_crashed(self):
        self.assertEqual(crash_lines(self.folder / "setup.log"), [], self.log)


class HeldLibraryRestartChecks(HeldLibraryScenario):
    """The removal meets the held library: it ends with 3010 and leaves the library to the
    restart; after the holder has ended, `wineboot -r` carries out the restart list, and nothing
    of the product is left."""

    SCENARIO = "held-restart"

    @classmethod
    def setUpClass(cls):
        cls.open_scenario()
        runs = log_runs(cls.folder / "setup.log", "en_US.UTF-8")
        cls.log = "".join(runs)
        cls.removal_log = runs[-1] if len(runs) > 1 else ""
        cls.before = load_snapshot(cls.folder / "before")
        cls.removed = load_snapshot(cls.folder / "removed")
        cls.after = load_snapshot(cls.folder / "after")

    def test_the_holder_held_the_library_through_the_removal(self):
        self.assert_the_holder_held_the_library()
        self.assertEqual(exit_code(self.folder / "install.out"), 0, self.log)

    def test_removal_ends_3010_and_leaves_the_library_to_the_restart(self):
        self.assertEqual(exit_code(self.folder / "removal.out"), 3010, self.removal_log)
        self.assertRegex(self.removal_log, r"a restart is needed to finish: .*VLCSP_pvbc\.dll",
                         self.removal_log)
        pending = pending_operations(self.removed)
        held = [(path, new) for path, new in pending
                if new == "" and path.lower().endswith("\\vlcsp_pvbc.dll")]
        self.assertTrue(held, f"no deletion for the restart: {pending}\n{self.removal_log}")

    def test_nothing_of_the_product_after_the_restart(self):
        self.assertEqual(pending_operations(self.after), [])
        self.assertFalse(("file", self.library) in self.after,
                         f"{self.library} is still there after the restart; the restart list "
                         f"was {pending_operations(self.removed)}")
        left = unexplained(differences(self.before, self.after), [], self.layout)
        self.assertEqual(left, {}, "left after the restart:\n" + show(left))


class HeldReinstallChecks(HeldLibraryScenario):
    """A second installation while the held library is an older one: 3010, the new copy waits
    beside it; after the holder has ended, `wineboot -r` carries out the restart list, and the
    library is the payload's, with no copy left."""

    SCENARIO = "held-reinstall"

    @classmethod
    def setUpClass(cls):
        cls.open_scenario()
        runs = log_runs(cls.folder / "setup.log", "en_US.UTF-8")
        cls.log = runs[-1] if runs else ""
        cls.reinstalled = load_snapshot(cls.folder / "reinstalled")
        cls.after = load_snapshot(cls.folder / "after")

    def test_the_reinstallation_ends_3010_with_the_copy_waiting(self):
        self.assert_the_holder_held_the_library()
        self.assertEqual(exit_code(self.folder / "reinstall.out"), 3010, self.log)
        moves = [(path, new) for path, new in pending_operations(self.reinstalled)
                 if new.lower().endswith("\\vlcsp_pvbc.dll")]
        self.assertTrue(moves, f"no move onto the library: "
                               f"{pending_operations(self.reinstalled)}\n{self.log}")

    def test_after_the_restart_the_library_is_the_new_one_and_no_copy_waits(self):
        self.assertEqual(pending_operations(self.after), [])
        info = self.after.get(("file", self.library))
        self.assertIsNotNone(info, f"{self.library} is gone after the restart")
        self.assertEqual(info.sha256, sha256_of(payload_blob("VLCSP_pvbc.dll")),
                         f"{self.library} is not the payload's after the restart; the restart "
                         f"list was {pending_operations(self.reinstalled)}")
        copies = sorted(item[1] for item in self.after if item[0] == "file"
                        and fnmatch.fnmatch(PureWindowsPath(item[1]).name, "_@*")
                        and PureWindowsPath(item[1]).parent.name.lower()
                        in ("system32", "syswow64"))
        self.assertEqual(copies, [])
