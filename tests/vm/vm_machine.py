"""The emulated x86-64 machine that runs the real i686 product: Debian 12 with its own kernel
(which runs 32-bit code) and Wine 8 with both loaders, booted by QEMU's software emulation (no
KVM on this machine), so that the 32-bit setup runs as Windows programs run it: as a WOW64
process of a 64-bit prefix, or in a 32-bit prefix (WINEARCH=win32).

    image = ensure_image()                     # built once, then taken from the cache
    with Exchange() as exchange:               # the second disk: what goes in, what comes back
        exchange.add_file(local, "product/DUDiRezaSetup.exe")
        exchange.add_script(guest_script_text)
        results = boot(image, exchange, timeout=900, name="wow64")
        results / "guest.log"                  # all the guest script wrote, and its out/ files

The image (root file system, kernel, initial RAM disk, and the template prefixes /opt/dudi/pfx64
and /opt/dudi/pfx32 made by its first boot) is kept in /var/cache/dudi-vm/<hash of the inputs>/
(DUDI_VM_CACHE overrides the folder); a change to any input builds a new one. A file lock lets
one test build it while the others wait; the finished image is moved into place with one rename.
Each boot writes to a copy-on-write overlay of it, so every boot starts from the same disk.
The Debian packages an image build fetched, and apt's indexes, stay in /var/cache/dudi-vm/packages
(DUDI_VM_PACKAGES overrides it) for the next build, of any inputs.
"""

import contextlib
import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Callable, Dict, Optional

HERE = Path(__file__).resolve().parent
REPO_ROOT = HERE.parents[1]
CACHE = Path(os.environ.get("DUDI_VM_CACHE", "/var/cache/dudi-vm"))
PACKAGES = Path(os.environ.get("DUDI_VM_PACKAGES", CACHE / "packages"))
GUEST = HERE / "guest"
# What the image is made of: a change to any of these makes a new image.
IMAGE_INPUTS = [HERE / "make_guest_image.sh", GUEST / "init", GUEST / "prepare.sh"]
IMAGE_FILES = ("root.raw", "vmlinuz", "initrd.img")
_READY = "ready"
# In a folder being built: make_guest_image.sh ended well, its files are whole.
_ROOT_FILE_SYSTEM_MADE = "root-file-system-made"
# The first boot makes two prefixes under emulation: about a minute on two free cores, ten
# times that and more on a machine busy with other work.
PREPARE_TIMEOUT = 1800
MEMORY_MB = 3072
CPUS = 2
# Exchange disk: sparse, so its size costs nothing until written.
EXCHANGE_SIZE = "1G"
CONSOLE_TAIL_LINES = 40
# The i686 helper programs the scenarios start (out/x86/vm-helpers, tests/vm/helpers).
HELPERS = ("exit_code", "holder", "linkinfo", "wintext")


class VmError(AssertionError):
    """The emulated machine did not do what was asked: no boot, no result, past its time."""


def check_host_tools():
    missing = [tool for tool in ("qemu-system-x86_64", "qemu-img", "mke2fs", "debugfs",
                                 "debootstrap")
               if shutil.which(tool) is None and not Path("/usr/sbin", tool).exists()]
    if missing:
        raise VmError(f"{', '.join(missing)} not found: run scripts/setup (qemu-system-x86 "
                      "qemu-utils debootstrap e2fsprogs)")


def _mirror() -> str:
    """The Debian mirror apt uses here: part of the image's inputs (another mirror, another
    image)."""
    text = ""
    for path in sorted(Path("/etc/apt").glob("sources.list*")) + \
            sorted(Path("/etc/apt/sources.list.d").glob("*")):
        if path.is_file():
            text += path.read_text(errors="replace")
    urls = re.findall(r"https?://\S+", text)
    return next((url for url in urls if "-security" not in url), "")


def image_key() -> str:
    digest = hashlib.sha256()
    for path in IMAGE_INPUTS:
        digest.update(path.name.encode() + b"\0" + path.read_bytes() + b"\0")
    digest.update(_mirror().encode())
    return digest.hexdigest()[:16]


@contextlib.contextmanager
def _locked(path: Path):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def ensure_image(log=print) -> Path:
    """The folder of the ready image for the current inputs, built first if the cache has none
    (about 4 minutes: 3 for the root file system, 1 for the first boot making the prefixes).
    A build stopped after its root file system was made whole goes on from there."""
    check_host_tools()
    folder = CACHE / image_key()
    if (folder / _READY).is_file():
        return folder
    with _locked(CACHE / "build.lock"), _locked(PACKAGES / "lock"):
        if (folder / _READY).is_file():
            return folder
        building = CACHE / f"{folder.name}.building"
        started = time.monotonic()
        if (building / _ROOT_FILE_SYSTEM_MADE).is_file():
            log(f"vm: the root file system of {building} is made; its first boot again")
        else:
            if building.exists():
                _unmount_under(building)
                shutil.rmtree(building)
            log(f"vm: building the guest image in {building}")
            result = subprocess.run(
                [str(HERE / "make_guest_image.sh"), str(building), str(PACKAGES)],
                stdin=subprocess.DEVNULL, capture_output=True, text=True)
            if result.returncode != 0:
                raise VmError(f"make_guest_image.sh failed ({result.returncode}):\n"
                              f"{result.stdout[-3000:]}{result.stderr[-3000:]}")
            (building / _ROOT_FILE_SYSTEM_MADE).write_text(
                f"{time.monotonic() - started:.0f} s\n")
            log(f"vm: root file system made in {time.monotonic() - started:.0f} s "
                f"({' '.join((building / 'times').read_text().split())})")
        prepared = time.monotonic()
        _prepare_prefixes(building)
        log(f"vm: template prefixes made in {time.monotonic() - prepared:.0f} s")
        (building / _READY).write_text(f"{time.monotonic() - started:.0f} s\n")
        os.rename(building, folder)
        log(f"vm: image ready in {folder}")
    return folder


def _unmount_under(folder: Path):
    """Unmounts what a build that was killed left mounted in its root (its chroot's /proc),
    so that deleting the folder cannot reach into it."""
    prefix = str(folder.resolve()) + "/"
    mounts = [line.split()[1] for line in Path("/proc/mounts").read_text().splitlines()]
    for mount in sorted((m for m in mounts if m.startswith(prefix)), reverse=True):
        subprocess.run(["umount", "-l", mount], check=True)


def _prepare_prefixes(image: Path):
    """The image's first boot: makes the template prefixes, whose making needs Wine's 32-bit
    half (only the guest can run it). The boot writes to an overlay, which becomes part of the
    image only once both prefixes are made: a first boot that fails or is stopped leaves the
    root file system as it was, for the next attempt."""
    with Exchange() as exchange:
        exchange.add_script((GUEST / "prepare.sh").read_text())
        results = boot(image, exchange, timeout=PREPARE_TIMEOUT, name="prepare",
                       commit=lambda results: (results / "prepared").is_file())
        text = (results / "guest.log").read_text(errors="replace")
        if not (results / "prepared").is_file():
            raise VmError(f"the template prefixes were not made:\n{text[-4000:]}")


class Exchange:
    """The exchange disk's contents, gathered in a folder and made into a small ext4 disk at
    boot; the guest's results come back into `results` (its out/ folder). `folder` None: a
    temporary folder, deleted afterwards; else that folder, emptied first and kept (with the
    results, the console log and the guest's log; the disks are deleted)."""

    def __init__(self, folder: Optional[Path] = None):
        self.temporary = folder is None
        if folder is None:
            self.folder = Path(tempfile.mkdtemp(prefix="dudi-vm-"))
        else:
            self.folder = Path(folder)
            if self.folder.exists():
                shutil.rmtree(self.folder)
            self.folder.mkdir(parents=True)
        self.content = self.folder / "in"
        self.content.mkdir()
        self.results = self.folder / "out"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.temporary and os.environ.get("DUDI_VM_KEEP") != "1":
            shutil.rmtree(self.folder, ignore_errors=True)

    def add_file(self, local, name: str) -> None:
        target = self.content / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(local, target)

    def add_text(self, text: str, name: str) -> None:
        target = self.content / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text)

    def add_script(self, text: str) -> None:
        """The script the guest runs (with sh, from /x), with lib.sh and scenarios.sh beside."""
        self.add_text(text, "guest.sh")
        for name in ("lib.sh", "scenarios.sh"):
            shutil.copyfile(GUEST / name, self.content / name)


def _console_tail(path: Path) -> str:
    if not path.is_file():
        return "(no console output)"
    text = path.read_bytes().decode(errors="replace")
    text = re.sub(r"\x1b\[[0-9;?]*[a-zA-Z]|\x1bc|\r", "", text)
    return "\n".join(text.splitlines()[-CONSOLE_TAIL_LINES:])


def boot(image: Path, exchange: Exchange, timeout: float, name: str,
         commit: Optional[Callable[[Path], bool]] = None) -> Path:
    """Boots the image with the exchange disk, waits for the guest to power off and returns the
    folder of what its script left in /x/out (guest.log at least). Fails with the serial
    console's tail when the guest does not come up, or runs past `timeout` seconds. The guest
    writes to a copy-on-write overlay of the image, deleted afterwards; with `commit`, the
    overlay's changes are written into the image when commit(results) is true."""
    work = exchange.folder
    disk = work / "exchange.raw"
    subprocess.run(["mke2fs", "-q", "-t", "ext4", "-L", "exchange", "-E", "root_owner=0:0",
                    "-d", str(exchange.content), str(disk), EXCHANGE_SIZE],
                   check=True, capture_output=True)
    root = work / "overlay.qcow2"
    subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-b",
                    str(image / "root.raw"), "-F", "raw", str(root)],
                   check=True, capture_output=True)
    root_format = "qcow2"
    console = work / f"console-{name}.log"
    command = [
        "qemu-system-x86_64", "-accel", "tcg,thread=multi", "-m", str(MEMORY_MB),
        "-smp", str(CPUS), "-display", "none", "-no-reboot", "-nic", "none",
        "-serial", f"file:{console}", "-monitor", "none",
        "-kernel", str(image / "vmlinuz"), "-initrd", str(image / "initrd.img"),
        "-append", "root=/dev/vda rw console=ttyS0 init=/sbin/dudi-init loglevel=4 panic=-1",
        "-drive", f"file={root},format={root_format},if=virtio,cache=unsafe",
        "-drive", f"file={disk},format=raw,if=virtio,cache=unsafe",
    ]
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        _, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise VmError(f"the guest ({name}) still ran after {timeout:.0f} s; serial console:\n"
                      f"{_console_tail(console)}") from None
    elapsed = time.monotonic() - started
    if process.returncode != 0:
        raise VmError(f"qemu-system-x86_64 ended with {process.returncode}: "
                      f"{stderr.decode(errors='replace')}\n{_console_tail(console)}")
    results = exchange.results
    if results.exists():
        shutil.rmtree(results)
    dump = subprocess.run(["debugfs", "-R", f"rdump /out {work}", str(disk)],
                          capture_output=True, text=True)
    console_text = console.read_bytes().decode(errors="replace") if console.is_file() else ""
    if not (results / "guest.log").is_file():
        raise VmError(f"the guest ({name}) ran no script in {elapsed:.0f} s (did it come up?); "
                      f"debugfs: {dump.stderr.strip()}\nserial console:\n{_console_tail(console)}")
    if "guest.sh ended" not in console_text:
        raise VmError(f"the guest ({name}) powered off before its script ended; serial "
                      f"console:\n{_console_tail(console)}\nguest.log:\n"
                      f"{(results / 'guest.log').read_text(errors='replace')[-3000:]}")
    shutil.copyfile(console, results / console.name)
    (results / "boot-seconds").write_text(f"{elapsed:.1f}\n")
    if commit is not None and commit(results):
        subprocess.run(["qemu-img", "commit", "-q", str(root)], check=True,
                       capture_output=True)
    for big in (disk, root):
        big.unlink(missing_ok=True)
    return results


def run_scenarios(scenarios, folder: Path, timeout: float, name: str,
                  product: Optional[Path] = None, texts: Optional[Dict[str, str]] = None) -> Path:
    """One boot running `scenarios` ((function, name, arch, lang) of guest/scenarios.sh) in
    order with the i686 product and helpers (and `texts`, {name: text}, as files in /x);
    returns the results folder (one subfolder per scenario), kept under `folder`."""
    product = product or REPO_ROOT / "out" / "x86" / "DUDiRezaSetup.exe"
    helpers = product.parent / "vm-helpers"
    for program in [product] + [helpers / f"{helper}.exe" for helper in HELPERS]:
        if not program.is_file():
            raise VmError(f"{program} does not exist: build the i686 tree first "
                          "(scripts/build x86)")
    image = ensure_image()
    exchange = Exchange(folder)
    exchange.add_script((GUEST / "run.sh").read_text())
    exchange.add_file(product, "product/DUDiRezaSetup.exe")
    for helper in HELPERS:
        exchange.add_file(helpers / f"{helper}.exe", f"helpers/{helper}.exe")
    for target, text in (texts or {}).items():
        exchange.add_text(text, target)
    exchange.add_text("".join(" ".join(scenario) + "\n" for scenario in scenarios), "scenarios")
    return boot(image, exchange, timeout=timeout, name=name)


def guest_log_tail(results: Path, lines: int = 60) -> str:
    path = results / "guest.log"
    text = path.read_text(errors="replace") if path.is_file() else "(no guest.log)"
    return "\n".join(text.splitlines()[-lines:])


def times(results: Path) -> Dict[str, float]:
    """The guest's "time NAME SECONDS" lines (lib.sh's timed), for the report."""
    found = {}
    for line in (results / "guest.log").read_text(errors="replace").splitlines():
        match = re.match(r"time (\S+) ([0-9.]+)$", line)
        if match:
            found[match.group(1)] = float(match.group(2))
    return found
