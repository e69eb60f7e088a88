"""The source folders are layers: every include of a project header points down the order
platform, core, product, install, remove, app, ui (a folder includes itself and the folders before
it). A header reached the other way would tie a lower layer to one above it. Inside a layer no
modules (a header with its source) include each other in a circle: a circle makes them one module
in two files, and the layer check cannot see it."""

import re
import unittest
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
LAYERS = ["platform", "core", "product", "install", "remove", "app", "ui"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:[a-z_]+/)+[A-Za-z0-9_]+)\.[a-z]+"', re.M)
SOURCES = (".h", ".cpp", ".def", ".inc")


def wrong_way_includes(root: Path):
    """(file, included folder) for every include that points up the order."""
    found = []
    for rank, layer in enumerate(LAYERS):
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in SOURCES:
                continue
            for folder in INCLUDE.findall(source.read_text(errors="replace")):
                if folder in LAYERS and LAYERS.index(folder) > rank:
                    found.append((str(source.relative_to(root)), folder))
    return found


def module_graph(root: Path):
    """Each module of the layers (a path without its extension: "install/places" for places.h
    and places.cpp) with the project modules its files include."""
    graph = {}
    for layer in LAYERS:
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in SOURCES:
                continue
            module = str(source.relative_to(root).with_suffix(""))
            edges = graph.setdefault(module, set())
            for included in PROJECT_INCLUDE.findall(source.read_text(errors="replace")):
                if included.split("/")[0] in LAYERS and included != module:
                    edges.add(included)
    return graph


def include_cycles(root: Path):
    """The circles of modules that include each other, each as its sorted modules (Tarjan's
    strongly connected components of more than one module)."""
    graph = module_graph(root)
    index, low, on_stack, stack, cycles = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in sorted(graph.get(node, ())):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                cycles.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(cycles)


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

    def test_no_modules_include_each_other_in_a_circle(self):
        self.assertEqual(include_cycles(REPO_ROOT), [])

    def test_a_circle_is_found(self):
        # The check itself: a header and a source that close a circle of three modules through
        # a header of another folder, a module that includes its own header, and one that only
        # points into the circle.
        import tempfile

        with tempfile.TemporaryDirectory() as scratch:
            root = Path(scratch)
            for layer in LAYERS:
                (root / layer).mkdir()
            (root / "install" / "a.h").write_text('#include "install/b.h"\n')
            (root / "install" / "a.cpp").write_text('#include "install/a.h"\n')
            (root / "install" / "b.cpp").write_text('#include "product/c.h"\n')
            (root / "product" / "c.cpp").write_text('#include "install/a.h"\n')
            (root / "remove" / "d.cpp").write_text('#include "install/a.h"\n')
            self.assertEqual(include_cycles(root), [["install/a", "install/b", "product/c"]])


if __name__ == "__main__":
    unittest.main()
