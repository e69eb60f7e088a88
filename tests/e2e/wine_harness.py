"""Runs the Windows build of the setup and its helper programs under Wine, each test in a Wine
prefix of its own, and reads back what they did: exit codes and output, registry, files, the
journal of the stand-in programs.

A prefix is a copy of a template made once per LANG value (``wineboot -i`` takes seconds, a copy
a fraction of one). The prefix's system language follows LANG, both when the template is made and
when a program runs, so a test picks the language by picking the template.

    with Prefix("zh_CN.UTF-8") as prefix:
        result = prefix.run(product_program("startup_probe.exe"), ["/S"])
        prefix.reg_query(r"HKLM\\Software\\DUDireza", "TLKVersion", view=32)

Without a display the prefix uses Wine's null graphics driver: windows exist but are drawn
nowhere. With a display (":N", or an object with a ``display`` attribute such as the screen
harness's VirtualScreen) the X11 driver draws on it. With ``display=NO_DESKTOP`` the prefix keeps
Wine's default graphics driver and gets no DISPLAY: no window can be made at all, as in a
service's session without a desktop.

Environment overrides: DUDI_OUT_DIR (the built x86_64 programs, default <repo>/out/x64; the
helpers are in its e2e/ folder), DUDI_WINE_TEMPLATES (default <repo>/build/wine-templates),
DUDI_E2E_TMP (where prefixes are made, default the system's temp folder), DUDI_E2E_KEEP=1
(keep each prefix after the test and print where it is).
"""

import codecs
import contextlib
import fcntl
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path, PureWindowsPath
from typing import Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

REPO_ROOT = Path(__file__).resolve().parents[2]
OUT_DIR = Path(os.environ.get("DUDI_OUT_DIR", REPO_ROOT / "out" / "x64"))
HELPERS_DIR = OUT_DIR / "e2e"
TEMPLATES_DIR = Path(os.environ.get("DUDI_WINE_TEMPLATES", REPO_ROOT / "build" / "wine-templates"))

LANGS = ("en_US.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8", "zh_HK.UTF-8")

# The ANSI code page Wine gives each LANG: narrow text the programs write is in it.
ANSI_CODEPAGES = {
    "en_US.UTF-8": "cp1252",
    "zh_CN.UTF-8": "gbk",
    "zh_TW.UTF-8": "cp950",
    "zh_HK.UTF-8": "cp950",
}

WINE_DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"
JOURNAL_PATH = r"C:\ProgramData\DUDiRezaStandIns\journal.log"

_TEMPLATE_STAMP = ".dudi-template"
# For Wine's own tools: the server and the programs it starts must not hold the test's output.
_QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
_WINEBOOT_TIMEOUT = 300
_SERVER_PERSISTENCE = 60  # seconds the prefix's server stays after its last program
_OWNER_FILE = "owner.pid"  # in a prefix's folder: the test process that deletes it


# The display of a prefix where no window can be made (default graphics driver, no DISPLAY).
NO_DESKTOP = "no desktop"


class MissingProgram(AssertionError):
    """A program the test needs has not been built. A failure, never a skip: a run that has not
    built what it tests must not pass."""


class WineEnvironmentError(RuntimeError):
    """The machine lacks something every Wine test needs (Wine itself, a locale)."""


def wait_until(condition, timeout: float = 10, interval: float = 0.05, what: str = ""):
    """Calls `condition` until it returns something true and returns that; raises TimeoutError
    after `timeout` seconds. For effects that land a moment after the action that causes them
    (a window painting, a message being recorded)."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what or condition} not reached within {timeout} s")
        time.sleep(interval)


def product_program(name: str) -> Path:
    """A built x86_64 program of the product (DUDiRezaSetup.exe, startup_probe.exe)."""
    return _built(OUT_DIR / name, "the x86_64 build of the product")


def helper_program(name: str) -> Path:
    """One of the end-to-end helper programs (watcher.exe, holder.exe, ...)."""
    return _built(HELPERS_DIR / name, "the e2e helpers (tests/e2e/build_helpers.sh)")


def _built(path: Path, what: str) -> Path:
    if not path.is_file():
        raise MissingProgram(f"{path} does not exist: build {what} first")
    return path


# --------------------------------------------------------------------------------------------
# Environment and templates


def check_environment(lang: str) -> None:
    missing = [tool for tool in ("wine", "wineserver", "wineboot") if shutil.which(tool) is None]
    if missing:
        raise WineEnvironmentError(
            f"{', '.join(missing)} not found: apt-get install --no-install-recommends wine wine64"
        )
    wanted = _locale_key(lang)
    available = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if wanted not in {_locale_key(name) for name in available}:
        raise WineEnvironmentError(
            f"locale {lang} is not generated: enable it in /etc/locale.gen and run locale-gen"
        )


def _locale_key(name: str) -> str:
    return name.lower().replace("utf-8", "utf8")


def wine_environment(prefix: Path, lang: str, display: Optional[str]) -> Dict[str, str]:
    env = dict(os.environ)
    for name in ("LANGUAGE", "LC_ALL", "WAYLAND_DISPLAY", "DISPLAY", "WINEARCH"):
        env.pop(name, None)
    env.update(
        WINEDEBUG="-all",
        WINEDLLOVERRIDES=WINE_DLL_OVERRIDES,
        WINEPREFIX=str(prefix),
        LANG=lang,
        LC_ALL=lang,
    )
    if display is not None and display != NO_DESKTOP:
        env["DISPLAY"] = display
    return env


def _wine_version() -> str:
    return subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()


@contextlib.contextmanager
def _locked(path: Path, exclusive: bool):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def _template_ready(template: Path, version: str) -> bool:
    stamp = template / _TEMPLATE_STAMP
    return stamp.is_file() and stamp.read_text() == version


def ensure_template(lang: str) -> Path:
    """The template prefix for `lang`, made on first use. Safe when several test processes ask
    at once: the first makes it under an exclusive lock, the others wait for it."""
    template = TEMPLATES_DIR / lang
    version = _wine_version()
    if _template_ready(template, version):
        return template
    with _locked(TEMPLATES_DIR / f"{lang}.lock", exclusive=True):
        if _template_ready(template, version):
            return template
        building = TEMPLATES_DIR / f"{lang}.building"
        for stale in (building, template):
            if stale.exists():
                shutil.rmtree(stale)
        env = wine_environment(building, lang, None)
        TEMPLATES_DIR.mkdir(parents=True, exist_ok=True)
        # Output to a file: the programs the boot starts inherit it and may outlive wineboot.
        with tempfile.TemporaryFile(dir=TEMPLATES_DIR) as log:
            boot = subprocess.run(
                ["wineboot", "-i"],
                env=env,
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
                timeout=_WINEBOOT_TIMEOUT,
            )
            if boot.returncode != 0:
                log.seek(0)
                raise WineEnvironmentError(
                    f"wineboot -i failed for {lang}: {log.read().decode(errors='replace')}"
                )
        # Let the boot's processes end and the registry reach the disk before anything copies it.
        try:
            subprocess.run(["wineserver", "-w"], env=env, timeout=120, **_QUIET)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], env=env, timeout=30, **_QUIET)
        _strip_debug_information(building / "drive_c")
        (building / _TEMPLATE_STAMP).write_text(version)
        os.rename(building, template)
    return template


def _strip_debug_information(drive_c: Path) -> None:
    """Debian's Wine puts its DLLs into a new prefix with their debug information, about two thirds
    of its 700 MB. Dropping it makes a copy of the template about 20 times faster. The code and
    resources of the files stay as they are, and Wine loads its own DLLs from its library folder,
    so programs in the prefix see no difference but the file sizes."""
    strip = shutil.which("x86_64-w64-mingw32-strip")
    if strip is None:
        return
    binaries = [
        str(path)
        for path in drive_c.rglob("*")
        if path.is_file()
        and not path.is_symlink()
        and path.suffix.lower() in {".dll", ".exe", ".drv", ".sys", ".ocx", ".acm", ".cpl", ".ax"}
    ]
    for start in range(0, len(binaries), 100):
        # A file strip cannot read stays as it is.
        subprocess.run(
            [strip, "--strip-debug", *binaries[start : start + 100]], capture_output=True
        )


# --------------------------------------------------------------------------------------------
# Registry export parsing

REG_TYPES = {
    0: "REG_NONE",
    1: "REG_SZ",
    2: "REG_EXPAND_SZ",
    3: "REG_BINARY",
    4: "REG_DWORD",
    5: "REG_DWORD_BIG_ENDIAN",
    7: "REG_MULTI_SZ",
    11: "REG_QWORD",
}

_ROOT_NAMES = {
    "HKLM": "HKEY_LOCAL_MACHINE",
    "HKCU": "HKEY_CURRENT_USER",
    "HKCR": "HKEY_CLASSES_ROOT",
    "HKU": "HKEY_USERS",
    "HKCC": "HKEY_CURRENT_CONFIG",
}
_SHORT_ROOTS = {long: short for short, long in _ROOT_NAMES.items()}


class RegValue(tuple):
    """A registry value as (type name, data): str for REG_SZ and REG_EXPAND_SZ (up to the first
    zero), int for REG_DWORD and REG_QWORD, a list of str for REG_MULTI_SZ, bytes for the rest.
    `raw` holds the value's bytes as the export gives them. (A string always shows its
    terminating zero: Wine, like Windows, stores one when the caller's count leaves it out but
    the buffer has it.)"""

    def __new__(cls, type_name: str, data, raw: bytes):
        value = super().__new__(cls, (type_name, data))
        value.raw = raw
        return value

    @property
    def type(self) -> str:
        return self[0]

    @property
    def data(self):
        return self[1]


class CaseInsensitiveDict(dict):
    """A dict whose str keys are looked up without regard to letter case, as Windows compares
    registry key and value names. Iteration gives the names as stored."""

    def __init__(self):
        super().__init__()
        self._names = {}

    def __setitem__(self, key, value):
        self._names[key.lower()] = key
        super().__setitem__(key, value)

    def __getitem__(self, key):
        return super().__getitem__(self._names.get(key.lower(), key))

    def __contains__(self, key):
        return isinstance(key, str) and key.lower() in self._names

    def get(self, key, default=None):
        return self[key] if key in self else default


def normalise_key(key: str) -> str:
    """"HKEY_LOCAL_MACHINE\\Software\\X" and "HKLM\\software\\x" both as "HKLM\\Software\\X"
    (root abbreviated; the rest as given)."""
    root, _, rest = key.strip("\\").partition("\\")
    root = _SHORT_ROOTS.get(root.upper(), root.upper())
    return f"{root}\\{rest}" if rest else root


def _decode_value(type_code: int, raw: bytes) -> RegValue:
    type_name = REG_TYPES.get(type_code, f"REG_TYPE_{type_code}")
    if type_code in (1, 2):
        text = raw.decode("utf-16-le", errors="replace")
        return RegValue(type_name, text.split("\0", 1)[0], raw)
    if type_code == 7:
        text = raw.decode("utf-16-le", errors="replace").rstrip("\0")
        return RegValue(type_name, text.split("\0") if text else [], raw)
    if type_code == 4 and len(raw) == 4:
        return RegValue(type_name, int.from_bytes(raw, "little"), raw)
    if type_code == 5 and len(raw) == 4:
        return RegValue(type_name, int.from_bytes(raw, "big"), raw)
    if type_code == 11 and len(raw) == 8:
        return RegValue(type_name, int.from_bytes(raw, "little"), raw)
    return RegValue(type_name, raw, raw)


def _unquote(text: str) -> Tuple[str, str]:
    """Reads a quoted .reg string at the start of `text`; returns it and what follows."""
    assert text.startswith('"'), text
    out = []
    i = 1
    while i < len(text):
        ch = text[i]
        if ch == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            out.append({"n": "\n", "r": "\r", "0": "\0"}.get(nxt, nxt))
            i += 2
            continue
        if ch == '"':
            return "".join(out), text[i + 1 :]
        out.append(ch)
        i += 1
    raise ValueError(f"unterminated string in .reg line: {text!r}")


def parse_reg_export(text: str) -> Dict[str, Dict[str, RegValue]]:
    """Parses the text of a `reg export` file into {key: {value name: RegValue}}, keys as
    normalise_key gives them, the default value under the name ""."""
    tree = CaseInsensitiveDict()
    current = None
    logical = []
    lines = text.lstrip("\ufeff").splitlines()
    # Join continuation lines (hex data wraps with a trailing backslash).
    pending = ""
    for line in lines:
        if pending:
            line = pending + line.lstrip()
            pending = ""
        if line.endswith("\\") and not line.startswith("["):
            stripped = line.rstrip()
            if re.search(r"=(hex(\([0-9a-fA-F]+\))?:)", stripped):
                pending = stripped[:-1]
                continue
        logical.append(line)
    for line in logical:
        if not line.strip() or line.startswith("Windows Registry Editor") or line.startswith(";"):
            continue
        if line.startswith("[") and line.rstrip().endswith("]"):
            current = CaseInsensitiveDict()
            tree[normalise_key(line.strip()[1:-1])] = current
            continue
        if current is None:
            continue
        if line.startswith("@="):
            name, rest = "", line[2:]
        else:
            name, rest = _unquote(line)
            assert rest.startswith("="), line
            rest = rest[1:]
        if rest.startswith('"'):
            data, _ = _unquote(rest)
            current[name] = _decode_value(1, (data + "\0").encode("utf-16-le"))
        elif rest.startswith("dword:"):
            current[name] = _decode_value(4, int(rest[6:], 16).to_bytes(4, "little"))
        else:
            match = re.match(r"hex(?:\(([0-9a-fA-F]+)\))?:(.*)$", rest)
            if match is None:
                raise ValueError(f"unknown .reg value syntax: {line!r}")
            type_code = int(match.group(1), 16) if match.group(1) else 3
            hex_text = match.group(2).replace(",", "").replace(" ", "")
            current[name] = _decode_value(type_code, bytes.fromhex(hex_text))
    return tree


# --------------------------------------------------------------------------------------------
# Prefix


class RunResult(NamedTuple):
    returncode: int
    stdout: str
    stderr: str

    def values(self) -> Dict[str, str]:
        """The key=value lines of stdout as a dict (the last of repeated keys wins)."""
        pairs = {}
        for line in self.stdout.splitlines():
            key, sep, value = line.strip().partition("=")
            if sep:
                pairs[key] = value
        return pairs


class FileInfo(NamedTuple):
    size: int
    sha256: Optional[str]


class JournalEntry(NamedTuple):
    name: str
    pid: int
    cmdline: str


def _processes_of(prefix: Path) -> List[int]:
    """The Linux processes of a prefix (its server among them), by their WINEPREFIX."""
    wanted = f"WINEPREFIX={prefix}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environ = (entry / "environ").read_bytes()
        except OSError:
            continue
        if wanted in environ.split(b"\0"):
            found.append(int(entry.name))
    return found


def _sweep_abandoned_prefixes(base: Path) -> None:
    """Deletes the prefixes of test processes that ended without their clean-up (killed at a
    time-out), so that they do not pile up in the temp folder. Kept prefixes have no owner."""
    for root in base.glob("dudi-wine-*"):
        try:
            owner = int((root / _OWNER_FILE).read_text())
        except (OSError, ValueError):
            continue
        if Path(f"/proc/{owner}").exists():
            continue
        env = wine_environment(root / "prefix", "C.UTF-8", None)
        with contextlib.suppress(subprocess.TimeoutExpired):
            subprocess.run(["wineserver", "-k"], env=env, timeout=30, **_QUIET)
        shutil.rmtree(root, ignore_errors=True)


class Prefix:
    """A fresh Wine prefix for one test (or one test class), copied from the LANG's template and
    deleted afterwards with everything that ran in it."""

    def __init__(self, lang: str = "en_US.UTF-8", display=None, keep: Optional[bool] = None):
        if lang not in ANSI_CODEPAGES:
            raise ValueError(f"no template for LANG {lang}; known: {', '.join(LANGS)}")
        self.lang = lang
        self.display = getattr(display, "display", display)
        self.keep = keep if keep is not None else os.environ.get("DUDI_E2E_KEEP") == "1"
        self.root: Optional[Path] = None
        self.path: Optional[Path] = None
        self.env: Dict[str, str] = {}
        self._started: List[subprocess.Popen] = []
        self._spawned = 0

    # -- life cycle ------------------------------------------------------------------------

    def __enter__(self) -> "Prefix":
        check_environment(self.lang)
        template = ensure_template(self.lang)
        base = os.environ.get("DUDI_E2E_TMP") or None
        if base:
            Path(base).mkdir(parents=True, exist_ok=True)
        _sweep_abandoned_prefixes(Path(base or tempfile.gettempdir()))
        self.root = Path(tempfile.mkdtemp(prefix="dudi-wine-", dir=base))
        self.path = self.root / "prefix"
        if not self.keep:
            (self.root / _OWNER_FILE).write_text(str(os.getpid()))
        try:
            with _locked(TEMPLATES_DIR / f"{self.lang}.lock", exclusive=False):
                subprocess.run(["cp", "-a", str(template), str(self.path)], check=True)
            (self.path / _TEMPLATE_STAMP).unlink(missing_ok=True)
            if self.display is None:
                self._use_null_graphics_driver()
            self.env = wine_environment(self.path, self.lang, self.display)
            # A persistent server saves each later run the server's start and stop (~1.5 s).
            # Bounded, so that the server of a test killed before its clean-up ends by itself.
            subprocess.run(
                ["wineserver", f"-p{_SERVER_PERSISTENCE}"], env=self.env, check=True, timeout=30,
                **_QUIET,
            )
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        # The programs the test started end first: one still starting when the prefix's server
        # ended would start a server of its own, for a prefix about to be deleted, that never
        # ends (no program of its own ever reaches it).
        for process in self._started:
            with contextlib.suppress(Exception):
                process.kill()
                process.wait(timeout=10)
        self._started.clear()
        if self.root is not None and self.env:
            self.kill()
            self._end_leftovers()
        if self.root is not None:
            if self.keep:
                print(f"kept Wine prefix {self.path}", file=sys.stderr)
            else:
                shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def _use_null_graphics_driver(self) -> None:
        # HKCU\Software\Wine\Drivers Graphics=null, written into user.reg before the prefix's
        # server first reads it (the same as `wine reg add`, without a Wine start).
        with open(self.path / "user.reg", "a", encoding="ascii", newline="\n") as user_reg:
            user_reg.write(
                "\n[Software\\\\Wine\\\\Drivers] 1700000000\n"
                "#time=1da4c0000000000\n"
                '"Graphics"="null"\n'
            )

    def kill(self) -> None:
        """Ends every process of this prefix (`wineserver -k`)."""
        with contextlib.suppress(subprocess.TimeoutExpired):
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30, **_QUIET)

    def _end_leftovers(self, timeout: float = 10) -> None:
        """Before the prefix is deleted: waits until no process of it runs (the server among
        them: `wineserver -k` may return before a server it outwaited has gone), and ends (by
        its process id) any still there after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        killed = False
        while True:
            left = _processes_of(self.path)
            if not left:
                return
            if time.monotonic() > deadline:
                if killed:
                    return
                for pid in left:
                    with contextlib.suppress(OSError):
                        os.kill(pid, signal.SIGKILL)
                killed = True
                deadline = time.monotonic() + timeout
            time.sleep(0.05)

    def restart(self, timeout: float = 120) -> None:
        """A restart of the machine: every program ends, then `wineboot -r` carries out the
        restart list (PendingFileRenameOperations) as Windows does at its start, and starts
        what the log-on entries name; those end again before this returns."""
        self.kill()
        subprocess.run(["wineboot", "-r"], env=self.env, timeout=timeout, check=True, **_QUIET)
        self.kill()
        subprocess.run(["wineserver", f"-p{_SERVER_PERSISTENCE}"], env=self.env, check=True,
                       timeout=30, **_QUIET)

    def wait_idle(self, timeout: float = 30) -> bool:
        """Waits until no program runs in the prefix any more. The prefix's server is persistent,
        so this waits for the programs, not for the server: True when they all ended in time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            # A program just started may not show in /proc as one of the prefix's yet.
            started = [process for process in self._started if process.poll() is None]
            if not started and not self._windows_processes():
                return True
            time.sleep(0.1)
        return False

    def end_programs_named(self, name: str) -> None:
        """Ends (SIGKILL) every program of this prefix whose file name is `name`, any case."""
        for pid in self.programs_named(name):
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)

    def programs_named(self, name: str) -> List[int]:
        """The Linux process ids of this prefix's programs whose file name is `name`, any case."""
        found = []
        for pid in self._windows_processes():
            with contextlib.suppress(OSError):
                first = (Path("/proc") / str(pid) / "cmdline").read_bytes().split(b"\0")[0]
                if PureWindowsPath(first.decode(errors="replace")).name.lower() == name.lower():
                    found.append(pid)
        return found

    def _windows_processes(self) -> List[int]:
        """Process ids of the programs running in this prefix, from /proc (Wine's own
        background programs excluded)."""
        background = {"services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe",
                      "explorer.exe", "rpcss.exe", "conhost.exe", "wineboot.exe"}
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                environ = (entry / "environ").read_bytes()
                cmdline = (entry / "cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if f"WINEPREFIX={self.path}".encode() not in environ.split(b"\0"):
                continue
            name = PureWindowsPath(cmdline[0].decode(errors="replace")).name.lower()
            if name and name not in background and not name.startswith("wineserver"):
                found.append(int(entry.name))
        return found

    # -- running programs --------------------------------------------------------------------

    def _command(self, exe, args: Sequence[str]) -> List[str]:
        return ["wine", os.fspath(exe), *[str(arg) for arg in args]]

    def _spawn(self, exe, args: Sequence[str], cwd) -> subprocess.Popen:
        # Output goes to files, not pipes: the background programs that Wine starts with the
        # first program of a prefix inherit its handles and would keep a pipe open for ever.
        self._spawned += 1
        io_dir = self.root / "io"
        io_dir.mkdir(exist_ok=True)
        out_path = io_dir / f"{self._spawned}.out"
        err_path = io_dir / f"{self._spawned}.err"
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen(
                self._command(exe, args),
                env=self.env,
                cwd=cwd,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=err,
            )
        process.stdout_path = out_path
        process.stderr_path = err_path
        process.description = f"{exe} {' '.join(map(str, args))}".strip()
        process.arguments = [str(arg) for arg in args]
        return process

    @staticmethod
    def output(process: subprocess.Popen) -> RunResult:
        """What a started program wrote so far, with its exit code (None while it runs)."""
        return RunResult(
            process.poll(),
            process.stdout_path.read_bytes().decode(errors="replace"),
            process.stderr_path.read_bytes().decode(errors="replace"),
        )

    def run(self, exe, args: Sequence[str] = (), timeout: float = 60, cwd=None) -> RunResult:
        """Runs a program to its end: `exe` is a Linux path, or a Windows path or program name
        as Wine resolves it. Raises TimeoutError (after ending the program) if it takes longer
        than `timeout` seconds. The exit code is the low 8 bits of the Windows one, as `wine`
        hands it on."""
        process = self._spawn(exe, args, cwd)
        return self.finish(process, timeout)

    def finish(self, process: subprocess.Popen, timeout: float = 60) -> RunResult:
        """Waits for a program from start() to end and returns its exit code and output."""
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise TimeoutError(
                f"{process.description} still ran after {timeout} s; "
                f"stdout: {self.output(process).stdout!r}"
            ) from None
        return self.output(process)

    def start(self, exe, args: Sequence[str] = (), cwd=None) -> subprocess.Popen:
        """Starts a program and returns at once; finish() waits for it and gives its output,
        output() gives what it wrote so far. The prefix ends it when the test is over."""
        process = self._spawn(exe, args, cwd)
        self._started.append(process)
        return process

    def wait_for_file(self, winpath: str, timeout: float = 20, process=None) -> Path:
        """Waits until a file exists in the prefix (a helper's ".ready" file) and returns its
        Linux path. Fails early if `process` (a Popen) ends first."""
        path = self.unix_path(winpath)
        deadline = time.monotonic() + timeout
        while not path.exists():
            if process is not None and process.poll() is not None:
                result = self.output(process)
                raise AssertionError(
                    f"{process.description} ended ({result.returncode}) before {winpath} "
                    f"appeared: {result.stdout}{result.stderr}"
                )
            if time.monotonic() > deadline:
                raise TimeoutError(f"{winpath} did not appear within {timeout} s")
            time.sleep(0.02)
            path = self.unix_path(winpath)
        return path

    # -- files -------------------------------------------------------------------------------

    def unix_path(self, winpath: str) -> Path:
        """The Linux path of a Windows path in the prefix ("C:\\users\\Public" → .../drive_c/
        users/Public), found without regard to letter case as Windows would. Components that do
        not exist (yet) are kept as given."""
        windows = PureWindowsPath(winpath)
        drive = windows.drive.lower()
        if not drive.endswith(":") or len(drive) != 2:
            raise ValueError(f"not an absolute Windows path with a drive letter: {winpath}")
        current = Path(os.path.realpath(self.path / "dosdevices" / drive))
        for part in windows.parts[1:]:
            candidate = current / part
            if not candidate.exists() and current.is_dir():
                lowered = part.lower()
                for entry in os.listdir(current):
                    if entry.lower() == lowered:
                        candidate = current / entry
                        break
            current = candidate
        return current

    def copy_in(self, local: Union[str, os.PathLike], winpath: str) -> Path:
        """Copies a Linux file or folder to `winpath` in the prefix, making the parent folders."""
        target = self.unix_path(winpath)
        target.parent.mkdir(parents=True, exist_ok=True)
        if Path(local).is_dir():
            shutil.copytree(local, target, dirs_exist_ok=True)
        else:
            shutil.copyfile(local, target)
        return target

    def file_tree(self, under: str = "C:\\", hashes: bool = True) -> Dict[str, Optional[FileInfo]]:
        """Every folder (value None) and file (size and SHA-256) under a Windows folder, keyed by
        Windows path. Two of these compared show what a run added, removed or changed."""
        root = self.unix_path(under)
        base = PureWindowsPath(under)
        tree: Dict[str, Optional[FileInfo]] = {}
        for folder, dirs, files in os.walk(root):
            relative = Path(folder).relative_to(root)
            for name in dirs:
                tree[str(base.joinpath(*relative.parts, name))] = None
            for name in files:
                path = Path(folder) / name
                if path.is_symlink():
                    continue
                digest = None
                if hashes:
                    with open(path, "rb") as stream:
                        digest = hashlib.file_digest(stream, "sha256").hexdigest() \
                            if hasattr(hashlib, "file_digest") \
                            else hashlib.sha256(stream.read()).hexdigest()
                tree[str(base.joinpath(*relative.parts, name))] = FileInfo(
                    path.stat().st_size, digest
                )
        return tree

    def journal(self) -> List[JournalEntry]:
        """The stand-in programs' journal ("name|pid|cmdline" lines), empty if there is none."""
        path = self.unix_path(JOURNAL_PATH)
        if not path.is_file():
            return []
        data = path.read_bytes()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            text = data.decode(ANSI_CODEPAGES[self.lang], errors="replace")
        entries = []
        for line in text.splitlines():
            if not line.strip():
                continue
            name, _, rest = line.partition("|")
            pid, _, cmdline = rest.partition("|")
            entries.append(JournalEntry(name, int(pid) if pid.strip().isdigit() else -1, cmdline))
        return entries

    # -- registry ----------------------------------------------------------------------------

    @staticmethod
    def _view_switch(view: Optional[int]) -> List[str]:
        if view is None:
            return []
        if view not in (32, 64):
            raise ValueError("view is 32, 64 or None")
        return [f"/reg:{view}"]

    def reg_export(self, key: str, view: Optional[int] = None) -> Dict[str, Dict[str, RegValue]]:
        """The key and all its subkeys as {key: {value name: RegValue}} (empty if the key does
        not exist). `view` 32 or 64 picks the registry view as a 32-bit or 64-bit program sees
        it; None is the 64-bit view, where the 32-bit one is under Software\\Wow6432Node."""
        with tempfile.TemporaryDirectory(dir=self.root) as scratch:
            target = Path(scratch) / "export.reg"
            result = self.run(
                "reg", ["export", key, f"Z:{target}".replace("/", "\\"), "/y",
                        *self._view_switch(view)], timeout=60)
            if result.returncode != 0 or not target.exists():
                return CaseInsensitiveDict()
            with codecs.open(target, "r", encoding="utf-16") as stream:
                return parse_reg_export(stream.read())

    def reg_query(
        self, key: str, value: Optional[str] = "", view: Optional[int] = None
    ) -> Optional[RegValue]:
        """One value as (type, data), or None when the key or value does not exist. `value` ""
        or None is the key's default value."""
        values = self.reg_export(key, view).get(normalise_key(key))
        if values is None:
            return None
        return values.get(value or "")

    def reg_key_exists(self, key: str, view: Optional[int] = None) -> bool:
        return normalise_key(key) in self.reg_export(key, view)

    def reg_add(self, key: str, value: Optional[str] = None, data=None, type: str = "REG_SZ",
                view: Optional[int] = None) -> None:
        """Creates a key, or writes one value (`value` None or "" is the default value). `data`:
        str for the string types, int for REG_DWORD/REG_QWORD, bytes for REG_BINARY, a list of
        str for REG_MULTI_SZ."""
        args = ["add", key, "/f", *self._view_switch(view)]
        if data is not None or value is not None:
            args += ["/ve"] if not value else ["/v", value]
            args += ["/t", type]
            if isinstance(data, bytes):
                args += ["/d", data.hex()]
            elif isinstance(data, (list, tuple)):
                args += ["/d", "\\0".join(data)]
            elif data is not None:
                args += ["/d", str(data)]
        result = self.run("reg", args, timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"reg {' '.join(args)} failed: {result.stdout}{result.stderr}")

    def reg_delete(self, key: str, value: Optional[str] = None, view: Optional[int] = None) -> bool:
        """Deletes a value, or the whole key when `value` is None. False if it did not exist."""
        args = ["delete", key, "/f", *self._view_switch(view)]
        if value is not None:
            args += ["/ve"] if value == "" else ["/v", value]
        return self.run("reg", args, timeout=60).returncode == 0

    def reg_import(self, text: str) -> None:
        """Imports .reg text ("Windows Registry Editor Version 5.00" and the keys): many values
        in one Wine start."""
        if not text.lstrip().startswith("Windows Registry Editor"):
            text = "Windows Registry Editor Version 5.00\r\n\r\n" + text
        with tempfile.TemporaryDirectory(dir=self.root) as scratch:
            source = Path(scratch) / "import.reg"
            source.write_bytes(codecs.BOM_UTF16_LE + text.replace("\r\n", "\n")
                               .replace("\n", "\r\n").encode("utf-16-le"))
            result = self.run("reg", ["import", f"Z:{source}".replace("/", "\\")], timeout=60)
            if result.returncode != 0:
                raise AssertionError(f"reg import failed: {result.stdout}{result.stderr}")


# --------------------------------------------------------------------------------------------
# The setup program itself: its whole exit code, its dialogs, its log, what it leaves for the
# next restart, and the payload files it places.

# Where the tests put the setup in a prefix, and where it installs and logs.
SETUP = r"C:\setup\DUDiRezaSetup.exe"
PROGRAM_FOLDER = r"C:\Program Files\DUDireza"
UNINSTALLER = PROGRAM_FOLDER + r"\Uninstall.exe"


def _com_classes() -> Dict[str, str]:
    """The class each 32-bit COM library of the payload registers, by file name: the program's
    own table (product/com_classes.def) joined with the manifest's file names."""
    product = REPO_ROOT / "product"
    names = dict(re.findall(r'^PAYLOAD_ROW\(ComServers32,\s*(\d+),\s*"([^"]+)"',
                            (product / "payload_manifest.def").read_text(), re.MULTILINE))
    classes = re.findall(r'^COM_CLASS\((\d+),\s*"(\{[^"]+\})"\)',
                         (product / "com_classes.def").read_text(), re.MULTILINE)
    return {names[number]: class_id for number, class_id in classes if number in names}


# The class identifiers the COM libraries register.
COM_CLASSES = _com_classes()
PRODUCT_KEY = r"HKLM\Software\DUDireza"
TEMP = r"C:\users\root\Temp"
SETUP_LOG = TEMP + r"\DUDiReza_Setup.log"
PAYLOAD_BLOBS_DIR = Path(
    os.environ.get("DUDI_PAYLOAD_BLOBS", REPO_ROOT / "build" / "x64" / "payload" / "blobs")
)
# The message box's OK button and the control that shows its text.
MESSAGE_OK_BUTTON = 1116


def payload_blob(file_name: str) -> Path:
    """The payload file built into the x86_64 setup under this manifest file name."""
    return _built(PAYLOAD_BLOBS_DIR / file_name, "the x64 tree (scripts/build x64)")


def sha256_of(path: Union[str, os.PathLike]) -> str:
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


def start_with_exit_code(prefix: "Prefix", exe, args: Sequence[str] = ()) -> subprocess.Popen:
    """Starts a program through exit_code.exe. `wine` hands on only the low 8 bits of a Windows
    exit code (1638 arrives as 102), so finish_with_exit_code() asks the helper for all of it."""
    return prefix.start(helper_program("exit_code.exe"), [os.fspath(exe), *map(str, args)])


def finish_with_exit_code(prefix: "Prefix", process: subprocess.Popen, timeout: float = 60) -> int:
    """Waits for a program started by start_with_exit_code() and returns its whole exit code. A
    program still running after `timeout` is ended with its wrapper, so that a later case of the
    same prefix never meets it (its windows, its instance mutex), and the failure carries the
    last run of the setup log."""
    try:
        result = prefix.finish(process, timeout)
    except TimeoutError as timeout_error:
        prefix.end_programs_named(PureWindowsPath(process.arguments[0]).name)
        runs = setup_log_runs(prefix)
        raise TimeoutError(f"{timeout_error}\n"
                           f"last run of the setup log:\n{runs[-1] if runs else '(none)'}") from None
    values = result.values()
    if "exitcode" not in values:
        raise AssertionError(f"{process.description} gave no exit code: {result}")
    return int(values["exitcode"])


def run_with_exit_code(prefix: "Prefix", exe, args: Sequence[str] = (), timeout: float = 60) -> int:
    """Runs a program in the prefix to its end and returns its whole 32-bit exit code."""
    return finish_with_exit_code(prefix, start_with_exit_code(prefix, exe, args), timeout)


def press_dialog_button(prefix: "Prefix", title: str, control: int = MESSAGE_OK_BUTTON,
                        timeout: float = 30) -> Dict[str, str]:
    """Waits for a dialog titled exactly `title` (the setup's message box, by default) and clicks
    its button `control` by posting the dialog BN_CLICKED, which works under the null graphics
    driver too. Returns what press_button.exe read from it: title, text and the visible buttons
    ("1116" for an OK box)."""
    result = prefix.run(helper_program("press_button.exe"),
                        [title, str(control), str(int(timeout))], timeout=timeout + 30)
    if result.returncode != 0:
        raise AssertionError(f"no dialog titled {title!r} with button {control}: {result}")
    return result.values()


def setup_log_runs(prefix: "Prefix", winpath: str = SETUP_LOG) -> List[str]:
    """The runs the setup log records, oldest first: each the text from its "==== setup
    started" header on, decoded with the prefix's ANSI code page, lines ending in "\\n". Empty
    without a log."""
    path = prefix.unix_path(winpath)
    if not path.is_file():
        return []
    text = path.read_bytes().decode(ANSI_CODEPAGES[prefix.lang], errors="replace")
    text = text.replace("\r\n", "\n")
    return ["==== setup started" + run for run in text.split("==== setup started")[1:]]


def pending_file_operations(prefix: "Prefix") -> List[Tuple[str, str]]:
    """The operations Windows carries out at the next restart (PendingFileRenameOperations) as
    (path, new path) pairs, "" as the new path of a deletion, without the "\\??\\" prefix."""
    value = prefix.reg_query(r"HKLM\System\CurrentControlSet\Control\Session Manager",
                             "PendingFileRenameOperations")
    if value is None:
        return []
    strings = value.raw.decode("utf-16-le", errors="replace").split("\0")

    def plain(path: str) -> str:
        # A move that replaces an existing file has "!" before its new path.
        path = path[1:] if path.startswith("!") else path
        return path[4:] if path.startswith("\\??\\") else path

    pairs = []
    for index in range(0, len(strings) - 1, 2):
        if strings[index]:
            pairs.append((plain(strings[index]), plain(strings[index + 1])))
    return pairs


def running_programs(prefix: "Prefix") -> List[str]:
    """The file names of the Windows programs running in the prefix (Wine's own background
    programs left out), in lower case."""
    names = []
    for pid in prefix._windows_processes():
        try:
            first = (Path("/proc") / str(pid) / "cmdline").read_bytes().split(b"\0")[0]
        except OSError:
            continue
        names.append(PureWindowsPath(first.decode(errors="replace")).name.lower())
    return names


# --------------------------------------------------------------------------------------------
# Faults of the Linux machine under a prefix. Both need root; `chattr` also an ext2/3/4 file
# system under the prefixes. A test without them is skipped with the reason these give.


def immutable(path: Path, on: bool) -> None:
    """Makes a file immutable (`chattr +i`: no write, rename or deletion, by root and Wine alike)
    or lifts it. A test lifts it before its prefix is deleted."""
    subprocess.run(["chattr", "+i" if on else "-i", str(path)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def can_make_immutable() -> str:
    """Why files cannot be made immutable here ("" when they can)."""
    probe = Path(os.environ.get("DUDI_E2E_TMP") or "/tmp") / f"dudi-chattr-{os.getpid()}"
    try:
        probe.write_bytes(b"")
        immutable(probe, True)
        immutable(probe, False)
        return ""
    except (OSError, subprocess.CalledProcessError):
        return "chattr +i needs root and an ext2/3/4 file system under the Wine prefixes"
    finally:
        probe.unlink(missing_ok=True)


def can_mount() -> str:
    """Why a tmpfs cannot be mounted here ("" when it can)."""
    target = Path(os.environ.get("DUDI_E2E_TMP") or "/tmp") / f"dudi-mount-{os.getpid()}"
    target.mkdir(exist_ok=True)
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(target)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["umount", str(target)], check=True)
        return ""
    except (OSError, subprocess.CalledProcessError):
        return "mounting a small tmpfs needs root"
    finally:
        target.rmdir()


class Holder:
    """holder.exe keeping a file open without any sharing until released."""

    count = 0

    def __init__(self, prefix: "Prefix", winpath: str):
        Holder.count += 1
        self.prefix = prefix
        self.stop = rf"C:\stop-holder-{Holder.count}"
        self.process = prefix.start(helper_program("holder.exe"), ["open", winpath, self.stop])
        prefix.wait_for_file(self.stop + ".ready", process=self.process)

    def release(self):
        self.prefix.unix_path(self.stop).touch()
        self.prefix.finish(self.process, timeout=30)
