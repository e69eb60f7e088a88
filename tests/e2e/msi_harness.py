"""What the Wine tests of the MSI package share: the built package (out/x64/DUDiRezaSetup.msi)
and packages made for a test from the same custom-action library (another version, a stand-in
setup), Wine's own msiexec run with its whole exit code and its log, and the traces Windows
Installer leaves of a package (its Programs and Features entry, its product registration).

    package = built_package()                      # Path of out/x64/DUDiRezaSetup.msi
    code = product_code(package)                   # its ProductCode, read with msiinfo
    exit_code = msiexec(prefix, "/i", MSI, "/qn")  # whole 32-bit code; log in prefix.msi_log
    registered(prefix, code)                       # True while Windows Installer knows it
"""

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Dict, Optional

from wine_harness import OUT_DIR, REPO_ROOT, MissingProgram, Prefix, helper_program, \
    run_with_exit_code

MSIEXEC = r"C:\windows\system32\msiexec.exe"
MSI = r"C:\msi\DUDiRezaSetup.msi"
MSI_LOG = r"C:\msi\msiexec.log"
ARP = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
SETUP_ENTRY = ARP + r"\DUDiReza_V4"
# How long an msiexec run of the real setup may take under Wine on this machine.
MSIEXEC_TIMEOUT = 300


def built_package() -> Path:
    path = OUT_DIR / "DUDiRezaSetup.msi"
    if not path.is_file():
        raise MissingProgram(f"{path} does not exist: build the x64 tree (scripts/build x64)")
    return path


def action_library() -> Path:
    path = REPO_ROOT / "build" / "x64" / "release" / "DUDiRezaSetupAction.dll"
    if not path.is_file():
        raise MissingProgram(f"{path} does not exist: build the x64 tree (scripts/build x64)")
    return path


def make_package(out: Path, setup: Path, version: Optional[str] = None) -> Path:
    """A package of the x64 library with `setup` in it, made by the release's own step."""
    command = [sys.executable, str(REPO_ROOT / "release" / "make_msi.py"), "--arch", "x64",
               "--setup", str(setup), "--action-library", str(action_library()),
               "--objcopy", "x86_64-w64-mingw32-objcopy", "--out", str(out)]
    if version:
        command += ["--version", version]
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise AssertionError(f"make_msi.py failed:\n{result.stdout}{result.stderr}")
    return out


def standin_package(folder: Path) -> Path:
    """A package whose setup is the stand-in (helpers/standin_setup.cpp), as version 5.6.0.8."""
    return make_package(folder / "standin.msi", helper_program("standin_setup.exe"), "5.6.0.8")


def properties(package: Path) -> Dict[str, str]:
    result = subprocess.run(["msiinfo", "export", str(package), "Property"],
                            capture_output=True, text=True, check=True)
    return dict(line.split("\t", 1) for line in result.stdout.splitlines()[3:] if "\t" in line)


def product_code(package: Path) -> str:
    return properties(package)["ProductCode"]


def packed(code: str) -> str:
    """A product code as Windows Installer's keys name it: each group's digits reversed, and
    the last two groups' bytes each with its two digits swapped."""
    digits = code.strip("{}").split("-")
    tail = "".join(digits[3:])
    return (digits[0][::-1] + digits[1][::-1] + digits[2][::-1]
            + "".join(tail[i + 1] + tail[i] for i in range(0, len(tail), 2)))


def registered(prefix: Prefix, code: str) -> bool:
    """Whether Windows Installer has the package: its Programs and Features entry, or its
    product registration. (Each is checked: a half-registered package counts as there.)"""
    return (prefix.reg_key_exists(ARP + "\\" + code)
            or prefix.reg_key_exists(r"HKLM\Software\Classes\Installer\Products" + "\\"
                                     + packed(code)))


def msiexec(prefix: Prefix, *arguments: str, timeout: float = MSIEXEC_TIMEOUT) -> int:
    """Runs Wine's msiexec with the arguments and a verbose log (MSI_LOG, written anew) and
    answers its whole exit code."""
    log = prefix.unix_path(MSI_LOG)
    log.parent.mkdir(parents=True, exist_ok=True)
    log.unlink(missing_ok=True)
    return run_with_exit_code(prefix, MSIEXEC, [*arguments, "/l*v", MSI_LOG], timeout=timeout)


def msi_log(prefix: Prefix) -> str:
    path = prefix.unix_path(MSI_LOG)
    if not path.is_file():
        return ""
    data = path.read_bytes()
    if data.startswith(b"\xff\xfe"):
        return data.decode("utf-16")
    return data.decode("utf-8", errors="replace")


def action_lines(prefix: Prefix) -> str:
    """The lines the package's actions wrote into the MSI log."""
    return "\n".join(line for line in msi_log(prefix).splitlines()
                     if line.startswith("DUDiReza setup: "))


def private_folders(prefix: Prefix):
    """The action's private folders (DUDiRezaMsi_ and 16 hexadecimal digits) in the prefix's
    temporary folders."""
    found = []
    for temp in (r"C:\users\root\Temp", r"C:\windows\temp"):
        folder = prefix.unix_path(temp)
        if folder.is_dir():
            found += [entry.name for entry in folder.iterdir()
                      if re.fullmatch(r"DUDiRezaMsi_[0-9A-F]{16}", entry.name)]
    return found


def temporary_folder(prefix: str) -> Path:
    return Path(tempfile.mkdtemp(prefix=prefix, dir=os.environ.get("DUDI_E2E_TMP") or None))
