#!/usr/bin/python3
"""Makes the released image from the linked one: out/<arch>/DUDiRezaSetup.exe
without debug sections or COFF symbols, with a debug link to
out/<arch>/DUDiRezaSetup.debug, which keeps the symbols and the DWARF
information of the build.

    release_image.py --arch x86|x64 --objcopy OBJCOPY --root SOURCE_ROOT
                     --image LINKED.exe --out OUT_DIR

The image's time stamp is SOURCE_DATE_EPOCH when that is set, else the time of
the source tree's commit (git), else 0 (no time stamp). objcopy writes it and
the PE checksum; the resources are moved to a page of the file and made
read-only, and the image is padded to a multiple of eight bytes, where
Authenticode appends its signature (the checksum made again). A file in OUT_DIR is replaced only when its bytes change, so
an unchanged build leaves it (and its modification time) alone, and a signed
image goes back to the image as built. Prints the image's size, what it
carries beyond the payload, and its SHA-256.
"""

import argparse
import array
import hashlib
import os
import shutil
import struct
import subprocess
import sys

NAME = "DUDiRezaSetup"


class ReleaseError(Exception):
    pass


def source_date_epoch(root):
    """(seconds, where they come from)."""
    given = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if given:
        if not given.isdigit():
            raise ReleaseError(f"SOURCE_DATE_EPOCH={given!r} is not a number of seconds")
        return int(given), "SOURCE_DATE_EPOCH"
    try:
        result = subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"],
                                capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        result = None
    if result is not None and result.returncode == 0 and result.stdout.strip().isdigit():
        return int(result.stdout.strip()), "the commit's time"
    return 0, "none: no SOURCE_DATE_EPOCH and no commit"


def pe_time_stamp(data):
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise ReleaseError("not a PE image")
    (stamp,) = struct.unpack_from("<I", data, pe_offset + 8)
    return stamp


def pe_checksum(data, field):
    """The PE checksum of the image: the 16-bit words' sum with carries folded
    back in, without the checksum field at `field`, plus the file's length."""
    words = array.array("H")
    words.frombytes(data + b"\0" * (len(data) & 1))
    if sys.byteorder != "little":
        words.byteswap()
    total = sum(words) - words[field // 2] - words[field // 2 + 1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def align_to_eight(data):
    """The image padded with zero bytes to a multiple of eight, its checksum
    made again. Authenticode puts the signature at such an offset: a signing
    tool then appends the signature and nothing else, so removing the
    signature gives back these very bytes. (The padding follows the COFF
    string table of the long section names, whose own length is recorded.)"""
    data = bytearray(data + b"\0" * (-len(data) % 8))
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    field = pe_offset + 24 + 64  # OptionalHeader.CheckSum, same in PE32 and PE32+
    struct.pack_into("<I", data, field, 0)
    struct.pack_into("<I", data, field, pe_checksum(bytes(data), field))
    return bytes(data)


def page_align_resources(data):
    """The image with the raw data of its resource section moved to the next
    4 KB boundary of the file (zero bytes put before it), and the file
    offsets after that point moved along. The resources hold the payload,
    nearly the whole image: a loader that maps sections straight from the
    file (Wine does, for a section whose file offset is page-aligned) then
    maps them from the file cache instead of reading 14 MB into private
    memory, which every child process the setup starts would copy the page
    tables of. The other sections keep the usual 512-byte alignment, which
    costs no padding."""
    data = bytearray(data)
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    coff = pe_offset + 4
    sections = struct.unpack_from("<H", data, coff + 2)[0]
    symbol_table_field = coff + 8
    optional_size = struct.unpack_from("<H", data, coff + 16)[0]
    optional = coff + 20
    table = optional + optional_size
    headers = [table + 40 * index for index in range(sections)]
    resource = next((h for h in headers if data[h:h + 8].rstrip(b"\0") == b".rsrc"), None)
    if resource is None:
        return bytes(data)
    start = struct.unpack_from("<I", data, resource + 20)[0]
    pad = -start % 0x1000
    if pad == 0:
        return bytes(data)
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    directory_count = struct.unpack_from("<I", data, directories - 4)[0]
    if directory_count > 4 and struct.unpack_from("<I", data, directories + 8 * 4)[0]:
        raise ReleaseError("the image is signed: its resources cannot move")
    if directory_count > 6 and struct.unpack_from("<I", data, directories + 8 * 6)[0]:
        raise ReleaseError("the image has a debug directory: its resources are not moved")
    for header in headers:
        raw = struct.unpack_from("<I", data, header + 20)[0]
        if raw >= start:
            struct.pack_into("<I", data, header + 20, raw + pad)
    pointer = struct.unpack_from("<I", data, symbol_table_field)[0]
    if pointer >= start:
        struct.pack_into("<I", data, symbol_table_field, pointer + pad)
    return bytes(data[:start]) + b"\0" * pad + bytes(data[start:])


IMAGE_SCN_MEM_WRITE = 0x80000000


def read_only_resources(data):
    """The image with its resource section no longer writable. ld marks the
    resources (nearly all of them the payload) as writable data; the program
    only reads them (FindResource, LoadResource, LockResource, and the
    user-interface functions that load a dialog, a picture or an icon), so
    the loader maps them read-only, as it does most images' resources: a
    stray write into them faults instead of changing, unseen, a file the
    setup is about to install. The checksum is made again afterwards."""
    data = bytearray(data)
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    coff = pe_offset + 4
    sections = struct.unpack_from("<H", data, coff + 2)[0]
    optional_size = struct.unpack_from("<H", data, coff + 16)[0]
    table = coff + 20 + optional_size
    for header in (table + 40 * index for index in range(sections)):
        if data[header:header + 8].rstrip(b"\0") == b".rsrc":
            (flags,) = struct.unpack_from("<I", data, header + 36)
            struct.pack_into("<I", data, header + 36, flags & ~IMAGE_SCN_MEM_WRITE)
    return bytes(data)


def payload_size(root):
    sys.path.insert(0, os.path.join(root, "payload"))
    import build_payload  # noqa: E402  (the payload's own reader of the manifest)

    return sum(row.size for row in build_payload.distinct_blobs(build_payload.read_manifest()))


def run(command, env, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env, cwd=cwd)
    if result.returncode != 0:
        raise ReleaseError(f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")


def replace_if_changed(made, target):
    """Moves `made` to `target` unless `target` already holds the same bytes."""
    if os.path.isfile(target):
        with open(made, "rb") as a, open(target, "rb") as b:
            if a.read() == b.read():
                os.remove(made)
                return False
    os.replace(made, target)
    return True


def release(args):
    epoch, origin = source_date_epoch(args.root)
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
    work = os.path.join(os.path.dirname(os.path.abspath(args.image)), "release")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    debug = os.path.join(work, NAME + ".debug")
    image = os.path.join(work, NAME + ".exe")
    # The debug file: every section but the resources (the payload is no
    # help in reading a crash), with the symbols and the DWARF sections.
    run([args.objcopy, "--only-keep-debug", "--remove-section=.rsrc", os.path.abspath(args.image),
         debug], env)
    # The debug link names the file without a folder, so it is made from the
    # work folder.
    run([args.objcopy, "--strip-all", "--add-gnu-debuglink=" + NAME + ".debug",
         os.path.abspath(args.image), NAME + ".exe"], env, cwd=work)
    with open(image, "rb") as f:
        data = align_to_eight(read_only_resources(page_align_resources(f.read())))
    with open(image, "wb") as f:
        f.write(data)
    if pe_time_stamp(data) != epoch:
        raise ReleaseError(f"objcopy wrote the time stamp {pe_time_stamp(data)}, not {epoch}: "
                           "it must honour SOURCE_DATE_EPOCH (binutils 2.40 or later)")
    os.makedirs(args.out, exist_ok=True)
    out_image = os.path.join(args.out, NAME + ".exe")
    replace_if_changed(debug, os.path.join(args.out, NAME + ".debug"))
    replace_if_changed(image, out_image)
    shutil.rmtree(work, ignore_errors=True)

    payload = payload_size(args.root)
    shown = os.path.relpath(out_image, args.root)
    print(f"release {args.arch}: {shown} {len(data):,} bytes, {len(data) - payload:,} beyond the "
          f"{payload:,}-byte payload; time stamp {epoch} ({origin})")
    print(f"release {args.arch}: sha256 {hashlib.sha256(data).hexdigest()}  {shown}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--arch", required=True, choices=("x86", "x64"))
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    try:
        release(args)
    except ReleaseError as error:
        sys.stderr.write(f"release_image: error: {error}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
