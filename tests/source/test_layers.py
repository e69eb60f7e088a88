"""The source folders are layers: every include of a project header points down the order
platform, core, product, install, remove, app, ui (a folder includes itself and the folders before
it). A header reached the other way would tie a lower layer to one above it."""

import re
import unittest
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
LAYERS = ["platform", "core", "product", "install", "remove", "app", "ui"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)


def wrong_way_includes(root: Path):
    """(file, included folder) for every include that points up the order."""
    found = []
    for rank, layer in enumerate(LAYERS):
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in (".h", ".cpp", ".def", ".inc"):
                continue
            for folder in INCLUDE.findall(source.read_text(errors="replace")):
                if folder in LAYERS and LAYERS.index(folder) > rank:
                    found.append((str(source.relative_to(root)), folder))
    return found


class LayerTest(unittest.TestCase):
    def test_includes_point_down(self):
        self.assertEqual(wrong_way_includes(REPO_ROOT), [])

    def test_an_upward_include_is_found(self):
        # The check itself, on a small tree with one include against the order.
        import tempfile

        with tempfile.TemporaryDirectory() as scratch:
            root = Path(scratch)
            for layer in LAYERS:
                (root / layer).mkdir()
            (root / "core" / "a.cpp").write_text('#include "platform/os.h"\n')
            (root / "install" / "b.cpp").write_text('#include "remove/uninstall.h"\n')
            self.assertEqual(wrong_way_includes(root), [("install/b.cpp", "remove")])


if __name__ == "__main__":
    unittest.main()
