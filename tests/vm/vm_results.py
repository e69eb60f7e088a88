"""What a scenario in the emulated machine brought back (guest/scenarios.sh), read on the host:
exit codes, the setup log, the shortcuts as the shell read them, and snapshots in the form of
tests/e2e/snapshots.py, so that the Wine tests' comparison rules apply unchanged."""

import codecs
import re
import sys
from pathlib import Path
from typing import Dict, List

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

from snapshots import SNAPSHOT_KEYS  # noqa: E402
from wine_harness import ANSI_CODEPAGES, FileInfo, parse_reg_export  # noqa: E402

# A file the snapshot did not hash: unchanged since the template prefix was copied.
TEMPLATE_FILE = "(the template's)"


def load_snapshot(folder: Path) -> dict:
    """The state a guest snapshot (lib.sh's snapshot) recorded, as snapshots.snapshot gives it:
    {("key", view, key): None, ("value", view, key, name): (type, data), ("file", path):
    FileInfo or None for a folder}."""
    if not (folder / "files.txt").is_file():
        raise AssertionError(f"no snapshot in {folder}")
    hashes = {}
    for line in (folder / "hashes.txt").read_bytes().decode("utf-8", "replace").splitlines():
        digest, _, path = line.partition("  ")
        hashes[path[2:] if path.startswith("./") else path] = digest
    state = {}
    for line in (folder / "files.txt").read_bytes().decode("utf-8", "replace").splitlines():
        fields = line.split("\t")
        relative = fields[-1]
        winpath = "C:\\" + relative.replace("/", "\\")
        if fields[0] == "D":
            state[("file", winpath)] = None
        else:
            state[("file", winpath)] = FileInfo(int(fields[1]),
                                                hashes.get(relative, TEMPLATE_FILE))
    for index, (_, view) in enumerate(SNAPSHOT_KEYS):
        export = folder / f"reg-{index}.reg"
        if not export.is_file():
            raise AssertionError(f"the guest's reg export {export.name} is missing")
        with codecs.open(export, "r", encoding="utf-16") as stream:
            exported = parse_reg_export(stream.read())
        for key, values in exported.items():
            state[("key", view, key)] = None
            for name, value in values.items():
                state[("value", view, key, name)] = tuple(value)
    return state


def report_snapshot(folder: Path):
    """A guest snapshot as scripts/run's report compares them: ({path: FileInfo or None},
    {(view, key): {value name: RegValue}}), HKLM\\Software in both views, HKCU\\Software and
    the services."""
    state = load_snapshot(folder)
    files = {item[1]: info for item, info in state.items() if item[0] == "file"}
    tree = {}
    for index, (_, view) in enumerate(SNAPSHOT_KEYS[:4]):
        with codecs.open(folder / f"reg-{index}.reg", "r", encoding="utf-16") as stream:
            for key, values in parse_reg_export(stream.read()).items():
                tree[(view, key)] = dict(values)
    return files, tree


def registry(state: dict, view) -> Dict[str, Dict[str, tuple]]:
    """{key: {value name: (type, data)}} of one view of a snapshot (keys as exported)."""
    tree: Dict[str, Dict[str, tuple]] = {}
    for item, value in state.items():
        if item[0] == "key" and item[1] == view:
            tree.setdefault(item[2].lower(), {})
        elif item[0] == "value" and item[1] == view:
            tree.setdefault(item[2].lower(), {})[item[3]] = value
    return tree


def exit_code(path: Path) -> int:
    """The whole exit code exit_code.exe wrote, or an AssertionError with what it wrote."""
    text = path.read_text(errors="replace") if path.is_file() else "(no output)"
    match = re.search(r"^exitcode=(-?\d+)", text, re.M)
    if match is None:
        raise AssertionError(f"{path.name}: no exit code: {text}")
    return int(match.group(1))


def log_runs(path: Path, lang: str) -> List[str]:
    """The runs a setup log records, oldest first (as wine_harness.setup_log_runs)."""
    if not path.is_file():
        return []
    text = path.read_bytes().decode(ANSI_CODEPAGES[lang], errors="replace").replace("\r\n", "\n")
    return ["==== setup started" + run for run in text.split("==== setup started")[1:]]


def crash_lines(path: Path) -> List[str]:
    """Lines of a setup log that tell of a crash (the unhandled-exception filter's line)."""
    if not path.is_file():
        return []
    text = path.read_bytes().decode("latin-1")
    return [line for line in text.splitlines() if "crash" in line.lower()]


def links(folder: Path) -> Dict[str, Dict[str, str]]:
    """{shortcut path: linkinfo.exe's fields} of a snapshot folder's links.txt."""
    found: Dict[str, Dict[str, str]] = {}
    current = None
    path = folder / "links.txt"
    for line in path.read_bytes().decode("utf-8", "replace").splitlines():
        name, _, value = line.partition("=")
        if name == "link":
            current = found.setdefault(value, {})
        elif current is not None and name:
            current[name] = value
    return found
