#!/usr/bin/python3
"""Makes the MSI package that wraps the setup (DUDiRezaSetup.msi) from the setup's image and
the linked custom-action library:

    make_msi.py --arch x86|x64 --setup DUDiRezaSetup.exe --action-library DUDiRezaSetupAction.dll
                --objcopy OBJCOPY --out DUDiRezaSetup.msi [--version A.B.C.D]
                [--sign CERT.pfx [--password-file FILE] [--timestamp URL]]

1. The setup goes into a copy of the library as its section ".setup" (objcopy), where the
   library finds it in its own image: a repair or a removal needs nothing but the package
   Windows keeps. The library is padded to a multiple of eight bytes, where a signature is
   appended and nothing else, and signed with --sign.
2. wixl builds the package from release/DUDiRezaSetup.wxs, under faketime at the release's
   source date (SOURCE_DATE_EPOCH, else the commit's time), and msibuild gives it its package
   code: two builds of the same inputs are the same bytes. The package is signed with --sign
   (scripts/sign: the password is read from FILE by osslsigncode, never on a command line).

The version is the setup's own (its version block), A.B.C.D, which Windows Installer sees as
A.B.(C*256+D): it compares only three fields, so 5.6.0.8 and 5.6.0.9 would be one version to
it. The product code is drawn from the upgrade code, the architecture and that version (a new
one for every version, the same for every build of one version); the package code from those,
the source date and the library's bytes (a new one for every different package). The package
in --out is replaced only when its bytes change. Prints the package's product code, version
and SHA-256.
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "cmake"))

import release_image  # noqa: E402  (the setup image's release step: its source date and checks)

WXS = os.path.join(HERE, "DUDiRezaSetup.wxs")
ICON = os.path.join(ROOT, "ui", "resources", "images", "icon_120.ico")
SETUP_SECTION = ".setup"


class PackageError(Exception):
    pass


def run(command, env=None, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env, cwd=cwd,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise PackageError(f"{' '.join(map(str, command))} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def product_attribute(name):
    """An attribute of the WiX source's Product element (its UpgradeCode, Name, Manufacturer)."""
    with open(WXS, encoding="utf-8") as source:
        product = re.search(r"<Product\b[^>]*>", source.read())
    found = product and re.search(rf'\b{name}="([^"]*)"', product.group(0))
    if not found:
        raise PackageError(f"{WXS} gives the product no {name}")
    return found.group(1)


def upgrade_code():
    """The package's one upgrade code, as the WiX source gives it."""
    return product_attribute("UpgradeCode")


def image_version(data):
    """The FileVersion of a PE image's own version block, as four numbers."""
    import pefile  # Debian's python3-pefile

    image = pefile.PE(data=data, fast_load=True)
    image.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    fixed = getattr(image, "VS_FIXEDFILEINFO", None)
    if not fixed:
        raise PackageError("the setup has no version block")
    ms, ls = fixed[0].FileVersionMS, fixed[0].FileVersionLS
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def msi_version(version):
    """A.B.C.D as Windows Installer compares versions: A.B.(C*256+D)."""
    a, b, c, d = version
    if a > 255 or b > 255 or c > 255 or d > 255:
        raise PackageError(f"the version {'.'.join(map(str, version))} has a field above 255")
    return f"{a}.{b}.{c * 256 + d}"


def guid(namespace, text):
    return "{" + str(uuid.uuid5(uuid.UUID(namespace), text)).upper() + "}"


def pe_layout(data):
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise PackageError("the action library is not a PE image")
    optional = pe_offset + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    image_base = (struct.unpack_from("<I", data, optional + 28)[0] if magic == 0x10B
                  else struct.unpack_from("<Q", data, optional + 24)[0])
    size_of_image = struct.unpack_from("<I", data, optional + 56)[0]
    sections = struct.unpack_from("<H", data, pe_offset + 6)[0]
    table = optional + struct.unpack_from("<H", data, pe_offset + 20)[0]
    names = [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode(errors="replace")
             for i in range(sections)]
    return image_base, size_of_image, names


def embed_setup(library, setup, objcopy, out, env):
    """A copy of the library with the setup as its last section, read-only data mapped after
    every other section."""
    with open(library, "rb") as f:
        image_base, size_of_image, names = pe_layout(f.read())
    if SETUP_SECTION in names:
        raise PackageError(f"{library} carries a setup already")
    run([objcopy, "--add-section", f"{SETUP_SECTION}={setup}",
         "--set-section-flags", f"{SETUP_SECTION}=contents,alloc,load,readonly,data",
         "--change-section-address", f"{SETUP_SECTION}={image_base + size_of_image:#x}",
         library, out], env)
    with open(out, "rb") as f:
        data = f.read()
    if pe_layout(data)[2][-1] != SETUP_SECTION:
        raise PackageError("objcopy did not add the setup as the library's last section")
    with open(out, "wb") as f:
        f.write(release_image.align_to_eight(data))


def sign(files, args):
    command = [os.path.join(ROOT, "scripts", "sign"), "--cert", args.sign]
    if args.password_file:
        command += ["--password-file", args.password_file]
    if args.timestamp:
        command += ["--timestamp", args.timestamp]
    print(run(command + files), end="")


def build(args):
    epoch, origin = release_image.source_date_epoch(ROOT)
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), TZ="UTC")
    with open(args.setup, "rb") as f:
        setup = f.read()
    version = (tuple(int(part) for part in args.version.split("."))
               if args.version else image_version(setup))
    if len(version) != 4:
        raise PackageError(f"the version {args.version} is not A.B.C.D")
    shown_version = msi_version(version)
    upgrade = upgrade_code()
    product = guid(upgrade, f"ProductCode {args.arch} {shown_version}")
    wixl_arch = "x86" if args.arch == "x86" else "x64"

    work = tempfile.mkdtemp(prefix="dudi-msi-")
    try:
        library = os.path.join(work, "DUDiRezaSetupAction.dll")
        embed_setup(args.action_library, args.setup, args.objcopy, library, env)
        if args.sign:
            sign([library], args)
        with open(library, "rb") as f:
            library_digest = hashlib.sha256(f.read()).hexdigest()
        package = guid(upgrade, f"PackageCode {args.arch} {shown_version} {epoch} "
                       f"{library_digest}")
        # Every time wixl and msibuild write (the summary's, the storage's) is the source date:
        # the clock stands still there (UTC).
        frozen = ["faketime", "-f", time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))]
        made = os.path.join(work, "DUDiRezaSetup.msi")
        # wixl finds the files the source names in its current folder, by relative names.
        shutil.copyfile(ICON, os.path.join(work, "SetupIcon.ico"))
        run([*frozen, "wixl", "--arch", wixl_arch,
             "-D", f"Arch={args.arch}", "-D", f"ProductVersion={shown_version}",
             "-D", f"ProductCode={product}", "-D", f"ActionLibrary={os.path.basename(library)}",
             "-D", "Icon=SetupIcon.ico", "-o", made, WXS], env, cwd=work)
        template = ("Intel" if args.arch == "x86" else "x64") + ";1033"
        run([*frozen, "msibuild", made, "-s", product_attribute("Name"),
             product_attribute("Manufacturer"), template, package], env)
        if args.sign:
            sign([made], args)
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        with open(made, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        release_image.replace_if_changed(made, args.out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    shown = os.path.relpath(os.path.abspath(args.out), ROOT)
    print(f"msi {args.arch}: {shown} version {shown_version} product code {product}; "
          f"times {epoch} ({origin})")
    print(f"msi {args.arch}: sha256 {digest}  {shown}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--arch", required=True, choices=("x86", "x64"))
    parser.add_argument("--setup", required=True)
    parser.add_argument("--action-library", required=True)
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", help="A.B.C.D instead of the setup's own")
    parser.add_argument("--sign", help="CERT.pfx: sign the library and the package")
    parser.add_argument("--password-file")
    parser.add_argument("--timestamp")
    args = parser.parse_args(argv)
    if (args.password_file or args.timestamp) and not args.sign:
        parser.error("--password-file and --timestamp go with --sign")
    for tool in ("wixl", "msibuild", "faketime"):
        if shutil.which(tool) is None:
            sys.stderr.write(f"make_msi: {tool} is missing (scripts/setup installs it)\n")
            return 2
    try:
        build(args)
    except (PackageError, release_image.ReleaseError) as error:
        sys.stderr.write(f"make_msi: error: {error}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
