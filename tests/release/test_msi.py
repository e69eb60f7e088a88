"""The MSI package that wraps the setup (out/x86 and out/x64/DUDiRezaSetup.msi, made by
release/make_msi.py in the build), read with msitools:

- its tables: the execute sequence's order (each deferred action between InstallInitialize and
  InstallFinalize, the removal after the mark is taken away and the installation before it is
  written, the restart check after InstallFinalize, older packages removed before the
  installation begins), the actions' types and data, which action each kind of run starts (the
  conditions evaluated for a first installation, a repair, a removal, a removal during an
  upgrade and a maintenance run with nothing to do), the upgrade rows and the downgrade block,
  the properties, the mark on the setup's own uninstall entry, the summary;
- the custom-action library in the Binary table: its architecture, its defences, the actions it
  exports, and the setup it carries, byte for byte the released image;
- reproducible: made again from the same library and image, in another folder, at another time,
  time zone and umask, the package is the same bytes;
- signed: with a throwaway certificate (tests/release/release_pki.py), the library inside and
  the package verify against its root and not without it, a changed byte fails, the setup
  inside keeps its own signature, and the password is on no command line and in no output.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "release"))
sys.path.insert(0, str(ROOT / "cmake"))

import make_msi  # noqa: E402
import pefile  # noqa: E402  (Debian's python3-pefile)
import release_image  # noqa: E402
import release_pki  # noqa: E402

ARCHES = ("x86", "x64")
MACHINES = {"x86": 0x14C, "x64": 0x8664}
OBJCOPY = {"x86": "i686-w64-mingw32-objcopy", "x64": "x86_64-w64-mingw32-objcopy"}
DEFERRED = ("InstallSetup", "RepairSetup", "RemoveSetup")
ENTRY_POINTS = DEFERRED + ("ScheduleRestart",)

# Custom action type bits (the CustomAction table's Type).
DLL_FROM_BINARY = 1
SET_PROPERTY = 51
IN_SCRIPT = 0x400
NO_IMPERSONATE = 0x800
CONTINUE_ON_RETURN = 0x40
# Upgrade table attributes.
ONLY_DETECT = 2
MIN_INCLUSIVE = 256
MAX_INCLUSIVE = 512


def source_names():
    """The uninstall entry's key and the mark's value name as the product's source gives them."""
    text = (ROOT / "product" / "names.cpp").read_text()
    key = re.search(r'kUninstallKeyPath\[\] =\s*"([^"]+)"', text).group(1).replace("\\\\", "\\")
    mark = re.search(r'kWrapperMarkValue\[\] = "([^"]+)"', text).group(1)
    return key, mark


def built(path: Path) -> Path:
    if not path.is_file():
        raise AssertionError(f"{path} does not exist: run scripts/build x86 x64")
    return path


def msiinfo(*args) -> str:
    result = subprocess.run(["msiinfo", *map(str, args)], capture_output=True, text=True,
                            env=dict(os.environ, TZ="UTC"), stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise AssertionError(f"msiinfo {' '.join(map(str, args))} failed: {result.stderr}")
    return result.stdout


def table(package: Path, name: str):
    """The rows of a table as tuples of text (the export's three header lines left out)."""
    lines = msiinfo("export", package, name).splitlines()
    return [tuple(line.split("\t")) for line in lines[3:] if line]


def summary(package: Path):
    return dict(line.split(": ", 1) for line in msiinfo("suminfo", package).splitlines()
                if ": " in line)


class Package:
    """The tables of one built package, read once."""

    def __init__(self, arch: str):
        self.arch = arch
        self.path = built(ROOT / "out" / arch / "DUDiRezaSetup.msi")
        self.setup = built(ROOT / "out" / arch / "DUDiRezaSetup.exe")
        self.properties = dict(table(self.path, "Property"))
        self.sequence = {row[0]: (row[1], int(row[2]))
                         for row in table(self.path, "InstallExecuteSequence")}
        self.actions = {row[0]: (int(row[1]), row[2], row[3])
                        for row in table(self.path, "CustomAction")}
        self.upgrade = table(self.path, "Upgrade")
        self.launch = table(self.path, "LaunchCondition")
        self.registry = table(self.path, "Registry")
        self.components = table(self.path, "Component")
        self.summary = summary(self.path)
        self.library = Path(tempfile.mkdtemp(prefix="dudi-msi-binary-")) / "action.dll"
        self.library.write_bytes(extract(self.path, "Binary.SetupAction"))


def extract(package: Path, stream: str) -> bytes:
    result = subprocess.run(["msiinfo", "extract", str(package), stream], capture_output=True,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise AssertionError(f"msiinfo extract {stream} failed: {result.stderr!r}")
    return result.stdout


# ------------------------------------------------------------------------------------------
# The conditions of the sequence, evaluated as Windows Installer does for the few forms they
# use: NOT, AND, OR, parentheses, a property's truth (set and not empty), = and ~= (case
# aside) against a quoted text.

def evaluate(condition: str, properties: dict) -> bool:
    tokens = re.findall(r'\(|\)|~=|=|"[^"]*"|[A-Za-z_][A-Za-z0-9_.]*', condition)
    position = 0

    def peek():
        return tokens[position] if position < len(tokens) else None

    def take():
        nonlocal position
        position += 1
        return tokens[position - 1]

    def value(token):
        return token[1:-1] if token.startswith('"') else properties.get(token, "")

    def primary():
        if peek() == "NOT":
            take()
            return not primary()
        if peek() == "(":
            take()
            result = either()
            assert take() == ")", condition
            return result
        left = take()
        if peek() in ("=", "~="):
            operator, right = take(), take()
            a, b = value(left), value(right)
            return a.upper() == b.upper() if operator == "~=" else a == b
        return value(left) != ""

    def both():
        result = primary()
        while peek() == "AND":
            take()
            result = primary() and result
        return result

    def either():
        result = both()
        while peek() == "OR":
            take()
            result = both() or result
        return result

    result = either()
    assert position == len(tokens), f"{condition}: {tokens[position:]}"
    return result


# The kinds of run and the properties Windows Installer sets for them.
RUNS = {
    "first installation": {},
    "repair": {"Installed": "00:00:00", "REINSTALL": "ALL"},
    "removal": {"Installed": "00:00:00", "REMOVE": "ALL"},
    "removal during an upgrade": {"Installed": "00:00:00", "REMOVE": "ALL",
                                  "UPGRADINGPRODUCTCODE": "{00000000-0000-0000-0000-000000000001}"},
    "maintenance with nothing to do": {"Installed": "00:00:00"},
}


def setUpModule():
    global PACKAGES
    PACKAGES = {arch: Package(arch) for arch in ARCHES}


def tearDownModule():
    for package in PACKAGES.values():
        shutil.rmtree(package.library.parent, ignore_errors=True)


class TablesTest(unittest.TestCase):
    def test_each_kind_of_run_starts_exactly_its_action(self):
        expected = {
            "first installation": {"InstallSetup"},
            "repair": {"RepairSetup"},
            "removal": {"RemoveSetup"},
            "removal during an upgrade": set(),
            "maintenance with nothing to do": set(),
        }
        for arch, package in PACKAGES.items():
            for run, properties in RUNS.items():
                with self.subTest(arch=arch, run=run):
                    started = {action for action in DEFERRED
                               if evaluate(package.sequence[action][0] or "1", properties)}
                    self.assertEqual(started, expected[run])

    def test_the_deferred_actions_run_in_the_script_as_the_system_from_the_library(self):
        for arch, package in PACKAGES.items():
            for action in DEFERRED:
                with self.subTest(arch=arch, action=action):
                    kind, source, target = package.actions[action]
                    self.assertEqual(kind, DLL_FROM_BINARY | IN_SCRIPT | NO_IMPERSONATE)
                    self.assertEqual((source, target), ("SetupAction", action))
            with self.subTest(arch=arch, action="ScheduleRestart"):
                kind, source, target = package.actions["ScheduleRestart"]
                # Immediate, its result checked.
                self.assertEqual(kind, DLL_FROM_BINARY)
                self.assertEqual((source, target), ("SetupAction", "ScheduleRestart"))

    def test_each_deferred_action_gets_its_data_just_before_it_under_its_condition(self):
        for arch, package in PACKAGES.items():
            for action in DEFERRED:
                with self.subTest(arch=arch, action=action):
                    setters = [name for name, (kind, source, _) in package.actions.items()
                               if kind & 0x3F == SET_PROPERTY and source == action]
                    self.assertEqual(len(setters), 1)
                    kind, _, target = package.actions[setters[0]]
                    self.assertEqual(kind & (IN_SCRIPT | CONTINUE_ON_RETURN), 0)
                    self.assertEqual(target, "[SETUPBUSYATTEMPTS];[SETUPBUSYWAIT]")
                    condition, number = package.sequence[action]
                    self.assertEqual(package.sequence[setters[0]], (condition, number - 1))

    def test_every_action_has_its_place_in_the_sequence(self):
        for arch, package in PACKAGES.items():
            at = {name: number for name, (_, number) in package.sequence.items()}
            with self.subTest(arch):
                self.assertEqual(len(set(at.values())), len(at), "two actions share a number")
                self.assertLess(at["FindRelatedProducts"], at["LaunchConditions"])
                self.assertLess(at["InstallValidate"], at["RemoveExistingProducts"])
                self.assertLess(at["RemoveExistingProducts"], at["InstallInitialize"])
                for action in DEFERRED:
                    self.assertLess(at["InstallInitialize"], at[action], action)
                    self.assertLess(at[action], at["InstallFinalize"], action)
                # The mark goes before the removal runs the product's uninstaller, and is
                # written once the installation or the repair succeeded.
                self.assertLess(at["RemoveRegistryValues"], at["RemoveSetup"])
                self.assertLess(at["InstallSetup"], at["WriteRegistryValues"])
                self.assertLess(at["RepairSetup"], at["WriteRegistryValues"])
                self.assertLess(at["InstallFinalize"], at["ScheduleRestart"])
                self.assertEqual(package.sequence["ScheduleRestart"][0], "")

    def test_a_newer_package_blocks_this_one_and_an_older_one_is_replaced(self):
        for arch, package in PACKAGES.items():
            version = package.properties["ProductVersion"]
            code = package.properties["UpgradeCode"]
            rows = {row[6]: row for row in package.upgrade}
            with self.subTest(arch):
                self.assertEqual(set(rows), {"NEWERVERSIONFOUND", "OLDERVERSIONFOUND"})
                newer = rows["NEWERVERSIONFOUND"]
                self.assertEqual((newer[0], newer[1], newer[2]), (code, version, ""))
                self.assertEqual(int(newer[4]) & (ONLY_DETECT | MIN_INCLUSIVE), ONLY_DETECT)
                older = rows["OLDERVERSIONFOUND"]
                self.assertEqual((older[0], older[1], older[2]), (code, "0.0.0", version))
                self.assertEqual(int(older[4]) & (ONLY_DETECT | MAX_INCLUSIVE), 0)
                self.assertEqual(int(older[4]) & MIN_INCLUSIVE, MIN_INCLUSIVE)
                secure = package.properties["SecureCustomProperties"].split(";")
                self.assertIn("NEWERVERSIONFOUND", secure)
                self.assertIn("OLDERVERSIONFOUND", secure)
                ((condition, message),) = package.launch
                self.assertIn("newer version", message)
                self.assertFalse(evaluate(condition, {"NEWERVERSIONFOUND": "{X}"}))
                self.assertTrue(evaluate(condition, {}))
                # A package being removed is never held back by the one that replaces it.
                self.assertTrue(evaluate(condition, {"NEWERVERSIONFOUND": "{X}",
                                                     "Installed": "00:00:00"}))

    def test_the_properties(self):
        codes = {}
        for arch, package in PACKAGES.items():
            properties = package.properties
            version = make_msi.msi_version(make_msi.image_version(package.setup.read_bytes()))
            with self.subTest(arch):
                self.assertEqual(properties["ALLUSERS"], "1")
                self.assertEqual(properties["ARPNOMODIFY"], "1")
                self.assertNotIn("ARPNOREPAIR", properties)
                self.assertEqual(properties["MSIRESTARTMANAGERCONTROL"], "Disable")
                self.assertEqual(properties["ProductVersion"], version)
                self.assertEqual(properties["Manufacturer"], "Velmora")
                self.assertEqual(properties["UpgradeCode"], make_msi.upgrade_code())
                # The product code follows from the version, not from chance: the same for
                # every build of a version, another for the next.
                self.assertEqual(properties["ProductCode"],
                                 make_msi.guid(make_msi.upgrade_code(),
                                               f"ProductCode {arch} {version}"))
                self.assertTrue(1 <= int(properties["SETUPBUSYATTEMPTS"]) <= 100)
                codes[arch] = properties["ProductCode"]
        self.assertNotEqual(codes["x86"], codes["x64"])

    def test_the_mark_hides_the_setups_own_entry_in_the_view_the_setup_writes(self):
        key, mark = source_names()
        for arch, package in PACKAGES.items():
            rows = {row[3]: row for row in package.registry}
            with self.subTest(arch):
                self.assertEqual(set(rows), {mark, "SystemComponent"})
                for row in rows.values():
                    self.assertEqual(row[1], "2")  # HKEY_LOCAL_MACHINE
                    self.assertEqual(row[2].lower(), key.lower())
                self.assertEqual(rows[mark][4], "[ProductCode]")
                self.assertEqual(rows["SystemComponent"][4], "#1")
                ((_, _, directory, attributes, _, key_path),) = package.components
                self.assertEqual(key_path, rows[mark][0])
                # 4: the key path is a registry value; 256: the 64-bit view.
                self.assertEqual(int(attributes), 4 | (256 if arch == "x64" else 0))

    def test_the_summary_names_the_platform_and_is_dated_by_the_source(self):
        epoch, _ = release_image.source_date_epoch(str(ROOT))
        for arch, package in PACKAGES.items():
            info = package.summary
            digest = hashlib.sha256(package.library.read_bytes()).hexdigest()
            with self.subTest(arch):
                self.assertEqual(info["Template"], ("Intel" if arch == "x86" else "x64") + ";1033")
                self.assertEqual(info["Revision number (UUID)"],
                                 make_msi.guid(make_msi.upgrade_code(),
                                               f"PackageCode {arch} "
                                               f"{package.properties['ProductVersion']} {epoch} "
                                               f"{digest}"))
                shown = time.strftime("%a %b %d %H:%M:%S %Y", time.gmtime(epoch))
                self.assertEqual(info["Created"], shown)
                self.assertEqual(info["Last saved"], shown)


class LibraryTest(unittest.TestCase):
    def test_the_library_carries_the_released_setup_as_its_last_section(self):
        for arch, package in PACKAGES.items():
            image = pefile.PE(str(package.library))
            with self.subTest(arch):
                self.assertEqual(image.FILE_HEADER.Machine, MACHINES[arch])
                self.assertTrue(image.is_dll())
                last = image.sections[-1]
                self.assertEqual(last.Name.rstrip(b"\0"), b".setup")
                self.assertEqual(last.Misc_VirtualSize, package.setup.stat().st_size)
                self.assertEqual(last.get_data()[:last.Misc_VirtualSize],
                                 package.setup.read_bytes())
                # Mapped as read-only data after every other section.
                self.assertFalse(last.Characteristics & 0x80000000)  # writable
                self.assertFalse(last.Characteristics & 0x20000000)  # executable
                self.assertEqual(last.VirtualAddress + image.OPTIONAL_HEADER.SectionAlignment
                                 * -(-last.Misc_VirtualSize
                                     // image.OPTIONAL_HEADER.SectionAlignment),
                                 image.OPTIONAL_HEADER.SizeOfImage)
            image.close()

    def test_the_library_exports_the_actions_and_keeps_the_images_defences(self):
        for arch, package in PACKAGES.items():
            image = pefile.PE(str(package.library))
            exported = {symbol.name.decode() for symbol in image.DIRECTORY_ENTRY_EXPORT.symbols}
            characteristics = image.OPTIONAL_HEADER.DllCharacteristics
            with self.subTest(arch):
                self.assertEqual(exported, set(ENTRY_POINTS))
                self.assertTrue(characteristics & 0x0040, "dynamic base")
                self.assertTrue(characteristics & 0x0100, "NX compatible")
                imported = {entry.dll.decode().lower() for entry in image.DIRECTORY_ENTRY_IMPORT}
                self.assertIn("msi.dll", imported)
                self.assertFalse({name for name in imported
                                  if name.startswith(("libstdc++", "libgcc", "libwinpthread"))})
                self.assertEqual(len(image.get_overlay() or b"") % 8, 0)
            image.close()


def make_package(arch: str, out: Path, setup: Path, extra=(), env=None):
    library = built(ROOT / "build" / arch / "release" / "DUDiRezaSetupAction.dll")
    return subprocess.run(
        [sys.executable, str(ROOT / "release" / "make_msi.py"), "--arch", arch,
         "--setup", str(setup), "--action-library", str(library), "--objcopy", OBJCOPY[arch],
         "--out", str(out), *extra],
        capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)


class ReproducibleTest(unittest.TestCase):
    def test_made_again_elsewhere_and_later_the_package_is_the_same_bytes(self):
        epoch, _ = release_image.source_date_epoch(str(ROOT))
        folder = Path(tempfile.mkdtemp(prefix="dudi-msi-again-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), TZ="Asia/Shanghai",
                   LC_ALL="C.UTF-8")
        time.sleep(1.1)
        for arch, package in PACKAGES.items():
            out = folder / "another" / "place" / arch / "DUDiRezaSetup.msi"
            result = subprocess.run(
                ["bash", "-c", 'umask 0077 && exec "$0" "$@"', sys.executable,
                 str(ROOT / "release" / "make_msi.py"), "--arch", arch,
                 "--setup", str(package.setup), "--action-library",
                 str(ROOT / "build" / arch / "release" / "DUDiRezaSetupAction.dll"),
                 "--objcopy", OBJCOPY[arch], "--out", str(out)],
                capture_output=True, text=True, env=env, cwd=folder, stdin=subprocess.DEVNULL)
            with self.subTest(arch):
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertTrue(out.read_bytes() == package.path.read_bytes(),
                                "the package made again differs")
                digest = hashlib.sha256(out.read_bytes()).hexdigest()
                self.assertIn(f"sha256 {digest}", result.stdout)


class SignedPackageTest(unittest.TestCase):
    """The release's chain: the setup signed first (scripts/sign), then packaged and signed with
    make_msi.py --sign, as scripts/build --sign does."""

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="dudi-msi-signing-"))
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.pki = release_pki.Pki(cls.folder)
        real = shutil.which("osslsigncode")
        if real is None:
            raise AssertionError("osslsigncode is missing: scripts/setup installs it")
        bin_dir = release_pki.recording_osslsigncode(cls.folder, real)
        env = release_pki.environment_with_path(bin_dir)
        cls.setup = cls.folder / "DUDiRezaSetup.exe"
        shutil.copy2(PACKAGES["x64"].setup, cls.setup)
        signed = subprocess.run([str(ROOT / "scripts" / "sign"), "--cert", str(cls.pki.pfx),
                                 "--password-file", str(cls.pki.password_file), str(cls.setup)],
                                capture_output=True, text=True, env=env,
                                stdin=subprocess.DEVNULL)
        if signed.returncode != 0:
            raise AssertionError(f"scripts/sign failed:\n{signed.stdout}{signed.stderr}")
        cls.package = cls.folder / "DUDiRezaSetup.msi"
        result = make_package("x64", cls.package, cls.setup,
                              ["--sign", str(cls.pki.pfx), "--password-file",
                               str(cls.pki.password_file)], env)
        cls.output = signed.stdout + signed.stderr + result.stdout + result.stderr
        if result.returncode != 0:
            raise AssertionError(f"make_msi.py --sign failed:\n{cls.output}")
        cls.recorded_args = (cls.folder / "osslsigncode.args").read_text()
        cls.library = cls.folder / "action.dll"
        cls.library.write_bytes(extract(cls.package, "Binary.SetupAction"))
        image = pefile.PE(str(cls.library))
        last = image.sections[-1]
        cls.inner = cls.folder / "inner.exe"
        cls.inner.write_bytes(last.get_data()[:last.Misc_VirtualSize])
        image.close()

    def verify(self, path: Path, *extra):
        return subprocess.run(["osslsigncode", "verify", *extra, "-in", str(path)],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)

    def test_the_package_the_library_and_the_setup_inside_verify_against_the_root(self):
        for what, path in (("package", self.package), ("library", self.library),
                           ("setup", self.inner)):
            with self.subTest(what):
                result = self.verify(path, "-CAfile", str(self.pki.root))
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(release_pki.SIGNER, result.stdout)
                self.assertIn("Signature verification: ok", result.stdout)
        self.assertEqual(self.inner.read_bytes(), self.setup.read_bytes())

    def test_the_package_does_not_verify_without_the_root(self):
        result = self.verify(self.package)
        self.assertNotEqual(result.returncode, 0, result.stdout)

    def test_a_byte_changed_in_the_library_fails_the_package(self):
        data = bytearray(self.package.read_bytes())
        library = self.library.read_bytes()
        at = data.find(library[0x400:0x440])
        self.assertGreater(at, 0)
        data[at + 7] ^= 0x01
        changed = self.folder / "changed.msi"
        changed.write_bytes(data)
        result = self.verify(changed, "-CAfile", str(self.pki.root))
        self.assertNotEqual(result.returncode, 0, result.stdout)

    def test_the_password_stays_out_of_command_lines_and_output(self):
        # The setup, the library and the package.
        self.assertEqual(self.recorded_args.count("-readpass"), 3)
        self.assertNotIn(self.pki.password, self.recorded_args)
        self.assertNotIn(self.pki.password, self.output)


if __name__ == "__main__":
    unittest.main()
