"""Checks of the product's executable, which cannot run on this machine:
the i386 image for 32-bit Windows, a GUI program that asks for elevation,
imports only libraries of Windows' KnownDLLs list, and carries every payload
blob and user-interface resource with its number, size and language. The
x86_64 build that Wine runs gets the same checks but for its machine type.
"""
import os
import re
import unittest

import pefile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MANIFEST_DEF = os.path.join(ROOT, "install", "payload_manifest.def")

# Libraries Windows always loads from the system directory (KnownDLLs).
KNOWN_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
    "ole32.dll", "oleaut32.dll", "msvcrt.dll", "comdlg32.dll", "imagehlp.dll", "psapi.dll",
    "setupapi.dll", "wldap32.dll", "ws2_32.dll", "rpcrt4.dll", "sechost.dll", "combase.dll",
}

RT_ICON, RT_BITMAP, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 2, 5, 14, 16, 24


def manifest_sets():
    """{resourceId: set name} (blob 148 stands in both system sets: data)."""
    sets = {}
    pattern = re.compile(r'^PAYLOAD_ROW\((\w+),\s*(\d+),')
    with open(MANIFEST_DEF) as f:
        for line in f:
            match = pattern.match(line.strip())
            if match:
                sets.setdefault(int(match.group(2)), match.group(1))
    return sets


def manifest_rows():
    rows = {}
    pattern = re.compile(r'^PAYLOAD_ROW\((\w+),\s*(\d+),\s*"([^"]+)",\s*(true|false),\s*(\d+)\)')
    with open(MANIFEST_DEF) as f:
        for line in f:
            match = pattern.match(line.strip())
            if match:
                rows[int(match.group(2))] = (match.group(3), int(match.group(5)))
    return rows


def resources(pe):
    """{type: {name: [(language, size, rva)]}} of the image's resources."""
    found = {}
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        type_id = type_entry.id if type_entry.id is not None else str(type_entry.name)
        for name_entry in type_entry.directory.entries:
            name = name_entry.id if name_entry.id is not None else str(name_entry.name)
            for lang_entry in name_entry.directory.entries:
                data = lang_entry.data.struct
                found.setdefault(type_id, {}).setdefault(name, []).append(
                    (lang_entry.id, data.Size, data.OffsetToData))
    return found


class ProductImage:
    path = None
    machine = None
    arch = None

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(cls.path):
            raise AssertionError("missing build output: %s" % cls.path)
        cls.pe = pefile.PE(cls.path)
        cls.res = resources(cls.pe)

    def test_machine_and_gui_subsystem(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, self.machine)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, 2)  # IMAGE_SUBSYSTEM_WINDOWS_GUI

    def test_imports_only_known_dlls(self):
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertTrue(imported, "no imports found")
        self.assertLessEqual(imported, KNOWN_DLLS, "imports outside KnownDLLs")
        for dll in ("libgcc_s_dw2-1.dll", "libstdc++-6.dll", "libwinpthread-1.dll",
                    "version.dll", "crypt32.dll", "msimg32.dll", "comctl32.dll"):
            self.assertNotIn(dll, imported)

    def test_manifest_asks_for_elevation_and_common_controls_6(self):
        manifests = self.res.get(RT_MANIFEST, {})
        self.assertIn(1, manifests)
        lang, size, rva = manifests[1][0]
        text = self.pe.get_data(rva, size).decode("utf-8", "replace")
        self.assertRegex(text, r'requestedExecutionLevel\s+level="requireAdministrator"')
        self.assertIn('name="Microsoft.Windows.Common-Controls"', text)
        self.assertIn('version="6.0.0.0"', text)
        self.assertIn('processorArchitecture="%s"' % self.arch, text)

    def test_version_resource(self):
        self.assertIn(RT_VERSION, self.res)
        self.pe.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        strings = {}
        for info in getattr(self.pe, "FileInfo", []):
            for entry in info:
                for table in getattr(entry, "StringTable", []):
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        self.assertIn("ProductVersion", strings)

    def test_every_payload_blob_with_its_size_and_language(self):
        blobs = self.res.get(256, {})
        for resource_id, (file_name, size) in manifest_rows().items():
            with self.subTest(blob=resource_id, file=file_name):
                self.assertIn(resource_id, blobs)
                entries = blobs[resource_id]
                self.assertEqual(len(entries), 1)
                lang, actual, rva = entries[0]
                self.assertEqual(lang, 2052)
                self.assertEqual(actual, size)

    def test_program_blobs_are_built_for_their_windows(self):
        # 64-bit rows are always x86_64 images; the 32-bit rows are i386 in
        # the product and x86_64 in the Wine build (only 64-bit code runs
        # under this Wine).
        blobs = self.res.get(256, {})
        for resource_id, set_name in manifest_sets().items():
            lang, size, rva = blobs[resource_id][0]
            data = self.pe.get_data(rva, size)
            if not data.startswith(b"MZ"):
                continue
            image = pefile.PE(data=data, fast_load=True)
            expected = 0x8664 if set_name.endswith("64") else self.machine
            with self.subTest(blob=resource_id, set=set_name):
                self.assertEqual(image.FILE_HEADER.Machine, expected)

    def test_exact_text_blobs(self):
        blobs = self.res.get(256, {})
        def data(resource_id):
            lang, size, rva = blobs[resource_id][0]
            return self.pe.get_data(rva, size)
        self.assertEqual(data(146), b"test")
        self.assertEqual(data(159),
                         b'pref("dom.ipc.plugins.enabled.npkeywarden.dll", false); ')
        ini = data(151)
        self.assertEqual(len(ini), 396)
        lines = ini.split(b"\r\n")
        self.assertEqual(len(lines), 11)
        self.assertEqual(lines[-1], b"")
        self.assertEqual(lines[0], b"[IEADRESS]")
        self.assertTrue(lines[1].startswith(b"URL = https://") and lines[1].endswith(b"/perbank"))
        self.assertTrue(lines[4].startswith(b"ENT_URL_MACAU = ") and
                        lines[4].endswith(b"/corporbank_mo"))
        self.assertEqual(lines[5], b"[OPEN]")
        self.assertEqual(lines[6].decode("gbk"), "OpenFlag =1 ;0:不弹IE; 1:弹IE")

    def test_user_interface_resources(self):
        self.assertIn(102, self.res.get(RT_DIALOG, {}))
        self.assertIn(106, self.res.get(RT_DIALOG, {}))
        bitmaps = self.res.get(RT_BITMAP, {})
        for number in (199, 200, 201, 202, 203, 205, 206, 207, 208, 209, 210, 212):
            self.assertIn(number, bitmaps)
        self.assertIn(120, self.res.get(RT_GROUP_ICON, {}))


class ProductX86(ProductImage, unittest.TestCase):
    path = os.path.join(ROOT, "out", "x86", "DUDiRezaSetup.exe")
    machine = 0x14C
    arch = "x86"


class WineBuildX64(ProductImage, unittest.TestCase):
    path = os.path.join(ROOT, "out", "x64", "DUDiRezaSetup.exe")
    machine = 0x8664
    arch = "amd64"


if __name__ == "__main__":
    unittest.main()
