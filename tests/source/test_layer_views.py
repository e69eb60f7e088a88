"""Each layer's library compiles with a view of the tree that holds its own folder and the folders
below it: a header of its own layer or a lower one is found, one of a higher layer is not, so an
include against the order stops the build. Run by CTest with the compiler and each layer's include
folders as the build has them."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

# One header of each layer, in the layers' order.
HEADERS = [("platform", "platform/os.h"), ("core", "core/setup_state.h"),
           ("product", "product/manifest.h"), ("install", "install/staging.h"),
           ("remove", "remove/uninstall.h"), ("app", "app/run.h")]


def compiles(layer: str, header: str) -> subprocess.CompletedProcess:
    folders = [f for f in os.environ[f"DUDI_INCLUDES_{layer}"].split("|") if f]
    with tempfile.TemporaryDirectory() as scratch:
        source = Path(scratch) / "probe.cpp"
        source.write_text(f'#include "{header}"\n')
        return subprocess.run([os.environ["DUDI_CXX"], "-std=c++17", "-fsyntax-only",
                               *[f"-I{folder}" for folder in folders], str(source)],
                              capture_output=True, text=True)


@unittest.skipUnless(os.environ.get("DUDI_CXX"), "run by CTest, which names the compiler")
class LayerViewTest(unittest.TestCase):
    def test_a_layer_sees_itself_and_what_lies_below(self):
        for rank, (layer, _) in enumerate(HEADERS):
            for _, header in HEADERS[:rank + 1]:
                with self.subTest(layer=layer, header=header):
                    result = compiles(layer, header)
                    self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_header_of_a_higher_layer_is_not_found(self):
        for rank, (layer, _) in enumerate(HEADERS[:-1]):
            for _, header in HEADERS[rank + 1:]:
                with self.subTest(layer=layer, header=header):
                    result = compiles(layer, header)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("No such file", result.stderr)


if __name__ == "__main__":
    unittest.main()
