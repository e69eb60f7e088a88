"""What a scenario in the emulated machine brought back (guest/scenarios.sh), read on the host:
exit codes, the setup log, the shortcuts as the shell read them, and snapshots in the form of
tests/e2e/snapshots.py, so that the Wine tests' comparison rules apply unchanged."""

import re
import sys
from pathlib import Path
from typing import Dict, List

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

from snapshots import SESSION_MANAGER  # noqa: E402
from wine_harness import ANSI_CODEPAGES, FileInfo, RegValue, _decode_value  # noqa: E402

# A file the snapshot did not hash: unchanged since the template prefix was copied.
TEMPLATE_FILE = "(the template's)"


# The parts of the registry a snapshot compares, as tests/e2e/snapshots.py does (HKLM\Software
# holds both views: the 32-bit one is under its Wow6432Node keys).
COMPARED_KEYS = ("HKLM\\Software", "HKCU\\Software", "HKLM\\System\\CurrentControlSet\\Services",
                 SESSION_MANAGER)
_REG_TYPE_CODES = {"str": 1, "str(2)": 2, "str(7)": 7}


def _unescape(text: str) -> str:
    """A string of Wine's registry files: C escapes, \\xHHHH for characters above 127 (up to
    four hex digits), octal for control characters."""
    out = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch != "\\" or i + 1 == len(text):
            out.append(ch)
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == "x":
            match = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:])
            out.append(chr(int(match.group(0), 16)))
            i += 2 + len(match.group(0))
        elif nxt in "01234567":
            match = re.match(r"[0-7]{1,3}", text[i + 1:])
            out.append(chr(int(match.group(0), 8)))
            i += 1 + len(match.group(0))
        else:
            out.append({"n": "\n", "r": "\r", "t": "\t", "a": "\a", "b": "\b", "e": "\x1b",
                        "f": "\f", "v": "\v"}.get(nxt, nxt))
            i += 2
    return "".join(out)


def _quoted(text: str):
    """The quoted string at the start of `text` (still escaped) and what follows it."""
    match = re.match(r'"((?:[^"\\]|\\.)*)"', text)
    if match is None:
        raise ValueError(f"not a quoted string: {text!r}")
    return match.group(1), text[match.end():]


def parse_wine_registry(text: str, root: str) -> Dict[str, Dict[str, RegValue]]:
    """{key: {value name: RegValue}} of one of Wine's registry files (system.reg under
    root "HKLM", user.reg under "HKCU"), the default value under the name ""."""
    tree: Dict[str, Dict[str, RegValue]] = {}
    current = None
    lines = text.splitlines()
    index = 0
    while index < len(lines):
        line = lines[index]
        index += 1
        while line.endswith("\\") and index < len(lines) and lines[index].startswith("  "):
            line = line[:-1] + lines[index].strip()
            index += 1
        if line.startswith("["):
            name = line[1:line.rindex("]")]
            current = tree.setdefault(root + "\\" + _unescape(name), {})
            continue
        if current is None or not line or line[0] not in '"@':
            continue
        if line.startswith("@="):
            name, rest = "", line[2:]
        else:
            quoted, rest = _quoted(line)
            name, rest = _unescape(quoted), rest[1:]
        kind, _, data = rest.partition(":") if not rest.startswith('"') else ("str", "", rest)
        if kind in _REG_TYPE_CODES:
            raw = (_unescape(_quoted(data)[0]) + "\0").encode("utf-16-le", "surrogatepass")
            current[name] = _decode_value(_REG_TYPE_CODES[kind], raw)
        elif kind == "dword":
            current[name] = _decode_value(4, int(data, 16).to_bytes(4, "little"))
        else:
            match = re.match(r"hex(?:\(([0-9a-fA-F]+)\))?$", kind)
            if match is None:
                raise ValueError(f"unknown registry line: {line!r}")
            code = int(match.group(1), 16) if match.group(1) else 3
            current[name] = _decode_value(code, bytes.fromhex(data.replace(",", "")))
    return tree


def load_registry(folder: Path) -> Dict[str, Dict[str, RegValue]]:
    """The compared keys of a snapshot's system.reg and user.reg, keys as Wine stores them
    (the 32-bit view's under Wow6432Node)."""
    tree = {}
    for name, root in (("system.reg", "HKLM"), ("user.reg", "HKCU")):
        path = folder / name
        if not path.is_file():
            raise AssertionError(f"the guest's {name} is missing in {folder}")
        text = path.read_bytes().decode("utf-8", "surrogateescape")
        for key, values in parse_wine_registry(text, root).items():
            lowered = key.lower()
            if any(lowered == part.lower() or lowered.startswith(part.lower() + "\\")
                   for part in COMPARED_KEYS):
                tree[key] = values
    # The files leave out a key that has subkeys but no values; `reg export` lists it.
    for key in list(tree):
        parent = key.rpartition("\\")[0]
        while parent.count("\\") >= 1 and parent not in tree and any(
                parent.lower().startswith(part.lower()) for part in COMPARED_KEYS):
            tree[parent] = {}
            parent = parent.rpartition("\\")[0]
    return tree


def load_snapshot(folder: Path) -> dict:
    """The state a guest snapshot (lib.sh's snapshot) recorded, in the form of
    snapshots.snapshot: {("key", None, key): None, ("value", None, key, name): (type, data),
    ("file", path): FileInfo or None for a folder}. The registry is as Wine stores it: one
    tree, the 32-bit view's keys under Wow6432Node."""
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
    for key, values in load_registry(folder).items():
        state[("key", None, key)] = None
        for name, value in values.items():
            state[("value", None, key, name)] = tuple(value)
    return state


def report_snapshot(folder: Path):
    """A guest snapshot as scripts/run's report compares them: ({path: FileInfo or None},
    {(view, key): {value name: RegValue}}), the view None (keys as Wine stores them)."""
    state = load_snapshot(folder)
    files = {item[1]: info for item, info in state.items() if item[0] == "file"}
    return files, {(None, key): values for key, values in load_registry(folder).items()}


def registry(state: dict) -> Dict[str, Dict[str, tuple]]:
    """{key in lower case: {value name: (type, data)}} of a snapshot."""
    tree: Dict[str, Dict[str, tuple]] = {}
    for item, value in state.items():
        if item[0] == "key":
            tree.setdefault(item[2].lower(), {})
        elif item[0] == "value":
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
