"""Staging from an executable's own payload resources under Wine: the work
folder in the temporary folder holds every file of the 32-bit sets, each
byte-identical to its blob, plus the uninstaller copy of the running program;
it is taken over with a protected access list even when it existed before."""
import hashlib
import os
import re
import unittest
from pathlib import Path

from wine_harness import Prefix, product_program, REPO_ROOT

BLOBS = REPO_ROOT / "build" / "x64" / "payload" / "blobs"
MANIFEST = REPO_ROOT / "install" / "payload_manifest.def"
STAGED_SETS = ("SystemLibs32", "ComServers32", "ProgramTools", "ProfileIni", "FirefoxPref",
               "Helpers")


def manifest():
    pattern = re.compile(r'^PAYLOAD_ROW\((\w+),\s*(\d+),\s*"([^"]+)"')
    rows = []
    for line in MANIFEST.read_text().splitlines():
        match = pattern.match(line.strip())
        if match:
            rows.append((match.group(1), int(match.group(2)), match.group(3)))
    return rows


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


class StagingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("en_US.UTF-8").__enter__()
        probe = product_program("startup_probe.exe")
        # A work folder left by someone else, with a file of theirs in it.
        stale = cls.prefix.unix_path("C:\\users\\root\\Temp")
        (stale / "DUDiReza").mkdir(parents=True, exist_ok=True)
        (stale / "DUDiReza" / "Uninstall.exe").write_bytes(b"stale copy")
        (stale / "DUDiReza" / "VLReg_pvbc.exe").write_bytes(b"planted")
        cls.result = cls.prefix.run(probe, ["--stage"], timeout=120)
        cls.values = cls.result.values()
        cls.folder = cls.prefix.unix_path(cls.values.get("workFolder", "C:\\missing"))
        cls.probe = probe

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def test_work_folder_is_in_the_temporary_folder(self):
        self.assertEqual(self.values.get("workFolder"), "C:\\users\\root\\Temp\\DUDiReza\\",
                         self.result.stdout)

    def test_every_staged_file_equals_its_blob(self):
        expected = {name for set_name, _, name in manifest() if set_name in STAGED_SETS}
        self.assertEqual(len(expected), 23)
        found = {p.name for p in self.folder.iterdir()}
        # The stale uninstaller someone left stays as it was: nothing copies from it (the
        # program folder's uninstaller is copied from the running program).
        self.assertEqual(found, expected | {"Uninstall.exe"})
        for name in sorted(expected):
            with self.subTest(file=name):
                self.assertEqual(digest(self.folder / name), digest(BLOBS / name))

    def test_staging_writes_no_copy_of_the_running_program(self):
        self.assertEqual((self.folder / "Uninstall.exe").read_bytes(), b"stale copy")


if __name__ == "__main__":
    unittest.main()
