"""Every C and C++ source of the project is formatted by clang-format with the project's
.clang-format, so that a change shows only what it changes."""

import shutil
import subprocess
import unittest
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
FOLDERS = ["platform", "core", "install", "remove", "app", "ui", "payload", "release", "tests"]


def sources():
    for folder in FOLDERS:
        for path in sorted((REPO_ROOT / folder).rglob("*")):
            if path.suffix in (".c", ".cpp", ".h") and path.is_file():
                yield path


class FormatTest(unittest.TestCase):
    def test_sources_are_clang_formatted(self):
        tool = shutil.which("clang-format")
        self.assertIsNotNone(tool, "clang-format is not installed (apt-get install clang-format)")
        files = [str(path) for path in sources()]
        self.assertTrue(files)
        result = subprocess.run([tool, "--dry-run", "-Werror", *files], cwd=REPO_ROOT,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])


if __name__ == "__main__":
    unittest.main()
