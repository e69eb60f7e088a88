#!/usr/bin/python3
"""Builds the setup program's payload: every blob of the manifest, at its exact size,
and the resource script that embeds them.

    build_payload.py --arch x86|x64 --out OUTDIR [--supplied DIR]
                     [--cc32 CC] [--cc64 CC] [--windres32 W] [--windres64 W]
    build_payload.py --list-deps [--supplied DIR]

The manifest (../product/payload_manifest.def) names each blob's resource number, file
name and size. A file of that name in --supplied is used as it is and must have exactly
that size. Every other blob is ours: the byte-exact text blobs of blobs/, or a stand-in
built from standins/ and padded with zero bytes to the size. The same goes for the five
provider signature blobs (signature1.bin ... signature5.bin, 136 bytes each).

Writes OUTDIR/blobs/<fileName> (one per resource number), OUTDIR/payload.rc (language
Chinese (PRC), each blob a resource of type 256 named by its number) and
OUTDIR/provider_signatures.inc (five initialisers of 136 bytes, signatures 1 to 5).
Blobs and the signature fragment are rewritten only when their content changes (the
resource script is touched on every run), and a stand-in is recompiled only when its
sources, generated files, compiler or flags change.

--arch x86 builds the product: rows of the 32-bit sets with the i686 compiler, rows of
the 64-bit sets with the x86_64 one. --arch x64 builds every program and library for
x86_64, since only 64-bit code runs under the build machine's Wine.
"""

import argparse
import concurrent.futures
import dataclasses
import hashlib
import os
import re
import shutil
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = os.path.normpath(os.path.join(HERE, "..", "product", "payload_manifest.def"))
COM_CLASSES = os.path.normpath(os.path.join(HERE, "..", "product", "com_classes.def"))
STANDIN_SOURCES = os.path.join(HERE, "standins")
BLOB_SOURCES = os.path.join(HERE, "blobs")

SIGNATURE_COUNT = 5
SIGNATURE_SIZE = 136

SETS_32 = {"SystemLibs32", "ComServers32", "ProgramTools", "Helpers"}
SETS_64 = {"SystemLibs64", "ComServers64"}
SETS_DATA = {"ProfileIni", "FirefoxPref"}

DEFAULT_TOOLS = {
    "cc32": "i686-w64-mingw32-gcc-win32",
    "cc64": "x86_64-w64-mingw32-gcc-win32",
    "windres32": "i686-w64-mingw32-windres",
    "windres64": "x86_64-w64-mingw32-windres",
}

# Small images: no C runtime, no unwind tables, nothing the stand-ins do not use.
CFLAGS = [
    "-Os", "-s", "-std=gnu11", "-Wall", "-Wextra",
    "-fno-asynchronous-unwind-tables", "-fno-ident", "-fno-stack-protector",
    "-fno-tree-loop-distribute-patterns", "-ffunction-sections", "-fdata-sections",
    "-finput-charset=UTF-8", "-DWIN32_LEAN_AND_MEAN", "-D_WIN32_WINNT=0x0501",
]
LDFLAGS = [
    "-nostdlib", "-nostartfiles", "-static-libgcc",
    "-Wl,--gc-sections", "-Wl,--no-insert-timestamp",
]


@dataclasses.dataclass(frozen=True)
class StandIn:
    """How one manifest file is made when it is not supplied.

    kind: "program" (the one program image, standins/program.c), "library" (an empty
    library with a version resource), "comserver" (a self-registering COM library),
    "tracewipe" (the self-delete library), "data" (a file of blobs/ padded to size) or
    "exact" (a file of blobs/ that already has the exact size).
    """

    kind: str
    description: str = ""
    version: str = "1, 0, 0, 1"
    company: str = "DUDiReza payload stand-in"
    clsid: str = ""
    extra_values: tuple = ()


def _lib(description, **kwargs):
    return StandIn("library", description, **kwargs)


_NPAPI_VALUES = (
    ("MIMEType", "application/npkeywarden"),
    ("FileExtents", ""),
    ("FileOpenName", "TLK KeyWarden Mozilla Plugin"),
)

STANDINS = {
    "VudUzudCspTLK.dll": _lib("ZurivAvid VudUzud CSP V1 For TLK implementation library"),
    "VudUzudCspTLKS.dll": _lib("ZurivAvid VudUzud CSP V1 For TLK shell library"),
    "VLCSP_pvbc.dll": _lib("Velmura CSP for PVBC v2.0 implementation library"),
    "VLCSPSi_pvbc.dll": _lib("Velmura CSP for PVBC v2.0 shell library"),
    "PVCSP_V3.dll": _lib("Velmura CSP for PVBC v1.0 implementation library"),
    "PVCSPS_V3.dll": _lib("Velmura CSP for PVBC v1.0 shell library"),
    "VLTokenAPI_pvbc.dll": _lib("Token access library"),
    "TLKExtUI.dll": _lib("CSP extended user interface library"),
    "npkeywarden.dll": _lib("TLK KeyWarden Mozilla Plugin", version="5, 5, 0, 1",
                            company="Velmora, Inc.", extra_values=_NPAPI_VALUES),
    "VlKeyAPI.dll": _lib("Key access library"),
    "VudUzudCspTLK_64.dll": _lib("ZurivAvid VudUzud CSP V1 For TLK implementation library"),
    "VudUzudCspTLKS_64.dll": _lib("ZurivAvid VudUzud CSP V1 For TLK shell library"),
    "VLCSP_pvbc_64.dll": _lib("Velmura CSP for PVBC v2.0 implementation library"),
    "VLCSPSi_pvbc_64.dll": _lib("Velmura CSP for PVBC v2.0 shell library"),
    "PVCSP_V3_64.dll": _lib("Velmura CSP for PVBC v1.0 implementation library"),
    "PVCSPS_V3_64.dll": _lib("Velmura CSP for PVBC v1.0 shell library"),
    "VLTokenAPI_pvbc_64.dll": _lib("Token access library"),
    "TLKExtUI_64.dll": _lib("CSP extended user interface library"),
    "VlKeyAPI_64.dll": _lib("Key access library"),
    "KeyWarden.dll": StandIn("comserver", "TLK KeyWarden certificate name reader"),
    "DUDiRezaCom.dll": StandIn("comserver", "DUDiReza e-banking control"),
    "KeyWarden_64.dll": StandIn("comserver", "TLK KeyWarden certificate name reader"),
    "DUDiRezaCom_64.dll": StandIn("comserver", "DUDiReza e-banking control"),
    "TraceWipe.dll": StandIn("tracewipe", "Self-delete helper"),
    "TLKUsbKeyTools.exe": StandIn("program"),
    "VLReg_pvbc.exe": StandIn("program"),
    "CFCASetup_LC_x64.exe": StandIn("program"),
    "CryptoKit.TLK.exe": StandIn("program"),
    "GDCADUDireza_Setup.exe": StandIn("program"),
    "TLKUp.exe": StandIn("program"),
    "VLPKCS11_pvbc.CFG": StandIn("data"),
    "DUDiReza.ini": StandIn("exact"),
    "npkeywarden.dll_plugins.js": StandIn("exact"),
    "QXInstall.dll": StandIn("exact"),
}

# Sources of each compiled kind, relative to standins/ (program and DLL entry points
# are ours; the images link no C runtime).
KIND_SOURCES = {
    "program": ["program.c", "minicrt.c", "minicrt.h"],
    "library": ["library.c", "minicrt.h", "version.rc.in"],
    "comserver": ["comserver.c", "minicrt.c", "minicrt.h", "version.rc.in",
                  "comserver_x86.def", "comserver_x64.def"],
    "tracewipe": ["tracewipe.c", "minicrt.c", "minicrt.h", "version.rc.in",
                  "tracewipe_x86.def", "tracewipe_x64.def"],
}


class BuildError(Exception):
    pass


@dataclasses.dataclass(frozen=True)
class Row:
    set_name: str
    resource_id: int
    file_name: str
    size: int


_ROW = re.compile(
    r'^\s*PAYLOAD_ROW\(\s*(\w+)\s*,\s*(\d+)\s*,\s*"([^"]+)"\s*,\s*(true|false)\s*,\s*(\d+)\s*\)')


def read_manifest(path=MANIFEST):
    """The manifest rows in file order."""
    rows = []
    with open(path, encoding="utf-8") as manifest:
        for number, line in enumerate(manifest, 1):
            if "PAYLOAD_ROW(" not in line or line.lstrip().startswith(("//", "#")):
                continue
            match = _ROW.match(line)
            if not match:
                raise BuildError(f"{path}:{number}: cannot read the row: {line.strip()}")
            rows.append(Row(match.group(1), int(match.group(2)), match.group(3),
                            int(match.group(5))))
    if not rows:
        raise BuildError(f"{path}: no PAYLOAD_ROW lines")
    return rows


_CLASS = re.compile(r'^\s*COM_CLASS\(\s*(\d+)\s*,\s*"(\{[0-9A-F-]{36}\})"\s*\)')


def read_com_classes(path=COM_CLASSES):
    """Resource number -> the class identifier its COM server registers."""
    classes = {}
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            if "COM_CLASS(" not in line or line.lstrip().startswith(("//", "#")):
                continue
            match = _CLASS.match(line)
            if not match:
                raise BuildError(f"{path}:{number}: cannot read the class: {line.strip()}")
            classes[int(match.group(1))] = match.group(2)
    return classes


def distinct_blobs(rows):
    """One row per resource number (the first), checking that repeated numbers agree and
    that no two numbers share a file name."""
    by_id = {}
    by_name = {}
    for row in rows:
        seen = by_id.get(row.resource_id)
        if seen is None:
            other = by_name.get(row.file_name)
            if other is not None:
                raise BuildError(f"resources {other.resource_id} and {row.resource_id} "
                                 f"both name the file {row.file_name}")
            by_id[row.resource_id] = row
            by_name[row.file_name] = row
        elif (seen.file_name, seen.size) != (row.file_name, row.size):
            raise BuildError(f"resource {row.resource_id} is listed as {seen.file_name} "
                             f"({seen.size} bytes) and as {row.file_name} ({row.size} bytes)")
    return list(by_id.values())


def row_bits(row, arch):
    """32 or 64: the word size of the code built for this row (None for data rows)."""
    if row.set_name in SETS_DATA:
        return None
    if row.set_name not in SETS_32 and row.set_name not in SETS_64:
        raise BuildError(f"unknown set {row.set_name} (resource {row.resource_id})")
    if arch == "x64" or row.set_name in SETS_64:
        return 64
    return 32


def write_if_changed(path, data):
    """Writes the bytes unless the file already holds exactly them; True when written."""
    try:
        with open(path, "rb") as existing:
            if existing.read() == data:
                return False
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as out:
        out.write(data)
    os.replace(tmp, path)
    return True


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------
# Compiling stand-ins


@dataclasses.dataclass
class Toolchain:
    cc: str
    windres: str
    bits: int

    @property
    def triple(self):
        return "i686" if self.bits == 32 else "x86_64"


def resolve_tool(name):
    found = shutil.which(name)
    if not found:
        raise BuildError(f"cannot find {name}: install mingw-w64 or pass its path")
    return os.path.realpath(found)


def tool_identity(path):
    info = os.stat(path)
    return f"{path}:{info.st_size}:{int(info.st_mtime)}"


def version_numbers(text):
    parts = [p.strip() for p in text.split(",")]
    if len(parts) != 4 or not all(p.isdigit() for p in parts):
        raise BuildError(f"bad version text {text!r}")
    return ",".join(parts)


def rc_string(text):
    if '"' in text or "\\" in text:
        raise BuildError(f"text not allowed in a resource string: {text!r}")
    return text


def version_rc(file_name, standin):
    template = read_bytes(os.path.join(STANDIN_SOURCES, "version.rc.in")).decode("utf-8")
    extra = "\n".join(f'            VALUE "{rc_string(k)}", "{rc_string(v)}"'
                      for k, v in standin.extra_values)
    fields = {
        "VERSION_NUMBERS": version_numbers(standin.version),
        "VERSION_TEXT": rc_string(standin.version),
        "COMPANY": rc_string(standin.company),
        "DESCRIPTION": rc_string(standin.description),
        "FILE_NAME": rc_string(file_name),
        "PRODUCT": "DUDiReza payload stand-in",
        "EXTRA_VALUES": extra,
    }
    return re.sub(r"@(\w+)@", lambda m: fields[m.group(1)], template)


def dll_image_base(file_name, bits):
    """A library's preferred base, its own for each file name and the same in every build.
    (ld's automatic base hashes the output path, so a build in another folder would give
    other bytes.)"""
    slot = zlib.crc32(file_name.lower().encode()) % 0x3000
    return (0x10000000 if bits == 32 else 0x180000000) + slot * 0x10000


@dataclasses.dataclass
class ImageJob:
    """One image to compile: the program image of a word size, or one library."""

    name: str  # "program" or the library's file name
    standin: StandIn
    toolchain: Toolchain
    work_dir: str

    @property
    def output(self):
        suffix = ".exe" if self.standin.kind == "program" else ".dll"
        base = "program" if self.standin.kind == "program" else os.path.splitext(self.name)[0]
        return os.path.join(self.work_dir, base + suffix)

    def commands(self):
        """(generated files, windres command or None, compiler command)."""
        kind = self.standin.kind
        tc = self.toolchain
        src = lambda name: os.path.join(STANDIN_SOURCES, name)  # noqa: E731
        arch_suffix = "x86" if tc.bits == 32 else "x64"
        generated = {}
        windres = None
        inputs = []
        flags = list(CFLAGS) + ["-I", STANDIN_SOURCES] + list(LDFLAGS)
        libs = ["-lkernel32"]
        if kind == "program":
            inputs = [src("program.c"), src("minicrt.c")]
            entry = "_StandInEntry" if tc.bits == 32 else "StandInEntry"
            flags += ["-Wl,--subsystem,windows", f"-Wl,--entry,{entry}"]
            libs = ["-luser32", "-ladvapi32", "-lshell32", "-lkernel32"]
        else:
            entry = "_DllEntry@12" if tc.bits == 32 else "DllEntry"
            flags += ["-shared", f"-Wl,--entry,{entry}", "-Wl,--exclude-all-symbols",
                      f"-Wl,--image-base,{dll_image_base(self.name, tc.bits):#x}"]
            rc_path = os.path.join(self.work_dir, "version.rc")
            res_path = os.path.join(self.work_dir, "version.res.o")
            generated[rc_path] = version_rc(self.name, self.standin).encode("utf-8")
            windres = [tc.windres, "-O", "coff", "-i", rc_path, "-o", res_path]
            if kind == "library":
                inputs = [src("library.c"), res_path]
            elif kind == "comserver":
                inputs = [src("comserver.c"), src("minicrt.c"), res_path,
                          src(f"comserver_{arch_suffix}.def")]
                flags += [f'-DSTANDIN_CLSID="{self.standin.clsid}"',
                          f'-DSTANDIN_CLASS_NAME="{self.standin.description}"']
                libs = ["-ladvapi32", "-lkernel32"]
            elif kind == "tracewipe":
                inputs = [src("tracewipe.c"), src("minicrt.c"), res_path,
                          src(f"tracewipe_{arch_suffix}.def")]
            else:
                raise BuildError(f"{self.name}: nothing to compile for kind {kind}")
        compile_cmd = [tc.cc] + flags + inputs + ["-o", self.output] + libs + ["-lgcc"]
        return generated, windres, compile_cmd

    def stamp_text(self, generated, windres, compile_cmd):
        digest = hashlib.sha256()
        for part in [tool_identity(self.toolchain.cc), tool_identity(self.toolchain.windres)]:
            digest.update(part.encode() + b"\0")
        for command in (windres or [], compile_cmd):
            digest.update("\0".join(command).encode() + b"\n")
        for name in KIND_SOURCES[self.standin.kind]:
            digest.update(name.encode() + b"\0" + read_bytes(os.path.join(STANDIN_SOURCES, name)))
        for path in sorted(generated):
            digest.update(path.encode() + b"\0" + generated[path])
        return digest.hexdigest()

    def build(self):
        """Compiles the image unless its stamp says it is current; True when compiled."""
        os.makedirs(self.work_dir, exist_ok=True)
        generated, windres, compile_cmd = self.commands()
        stamp_path = os.path.join(self.work_dir, "stamp")
        stamp = self.stamp_text(generated, windres, compile_cmd)
        if os.path.exists(self.output) and os.path.exists(stamp_path):
            if read_bytes(stamp_path).decode() == stamp:
                return False
        for path, data in generated.items():
            write_if_changed(path, data)
        for command in (windres, compile_cmd):
            if command is None:
                continue
            result = subprocess.run(command, capture_output=True, text=True)
            if result.returncode != 0:
                raise BuildError(f"building the stand-in {self.name} ({self.toolchain.triple}) "
                                 f"failed:\n  {' '.join(command)}\n{result.stdout}{result.stderr}")
            if result.stderr.strip():
                sys.stderr.write(f"{self.name} ({self.toolchain.triple}):\n{result.stderr}")
        with open(stamp_path, "w") as out:
            out.write(stamp)
        return True


# ---------------------------------------------------------------------------
# Putting the payload together


def supplied_files(folder):
    if not folder:
        return {}
    if not os.path.isdir(folder):
        raise BuildError(f"--supplied {folder}: no such folder")
    return {name: os.path.join(folder, name) for name in os.listdir(folder)
            if os.path.isfile(os.path.join(folder, name))}


def check_supplied_size(name, path, expected):
    size = os.path.getsize(path)
    if size != expected:
        raise BuildError(f"supplied file {name} ({path}) is {size} bytes; "
                         f"the payload expects exactly {expected} bytes")


def pad(name, data, size, what):
    if len(data) > size:
        raise BuildError(f"{what} for {name} is {len(data)} bytes, more than the "
                         f"{size} bytes the payload allows")
    return data + bytes(size - len(data))


def signature_include(signatures):
    lines = ["// Generated by payload/build_payload.py: the five 136-byte provider signature",
             "// blobs, numbers 1 to 5, as initialisers of a [5][136] byte array."]
    for number, data in enumerate(signatures, 1):
        lines.append(f"    {{  // signature {number}")
        for start in range(0, len(data), 12):
            chunk = ", ".join(f"0x{b:02x}" for b in data[start:start + 12])
            lines.append(f"        {chunk},")
        lines.append("    },")
    return ("\n".join(lines) + "\n").encode("ascii")


def resource_script(arch, blobs_dir, blobs):
    lines = [f"// Generated by payload/build_payload.py --arch {arch}: every payload blob as a",
             "// resource of type 256, named by its number, language Chinese (PRC).",
             "LANGUAGE 4, 2", ""]
    for row in blobs:
        path = os.path.abspath(os.path.join(blobs_dir, row.file_name))
        if '"' in path or "\\" in path:
            raise BuildError(f"cannot name {path} in a resource script")
        lines.append(f'{row.resource_id} 256 "{path}"')
    return ("\n".join(lines) + "\n").encode("utf-8")


def write_signatures(out_dir, supplied):
    """Writes provider_signatures.inc from the supplied or stand-in signature
    blobs; answers how many were supplied."""
    signatures = []
    signature_supplied = 0
    for number in range(1, SIGNATURE_COUNT + 1):
        name = f"signature{number}.bin"
        if name in supplied:
            check_supplied_size(name, supplied[name], SIGNATURE_SIZE)
            signatures.append(read_bytes(supplied[name]))
            signature_supplied += 1
        else:
            data = read_bytes(os.path.join(BLOB_SOURCES, name))
            if len(data) != SIGNATURE_SIZE:
                raise BuildError(f"blobs/{name} is {len(data)} bytes, not {SIGNATURE_SIZE}")
            signatures.append(data)
    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "provider_signatures.inc"),
                     signature_include(signatures))
    return signature_supplied


def build(args):
    rows = read_manifest()
    blobs = distinct_blobs(rows)
    classes = read_com_classes()
    supplied = supplied_files(args.supplied)
    out_dir = os.path.abspath(args.out)
    blobs_dir = os.path.join(out_dir, "blobs")
    os.makedirs(blobs_dir, exist_ok=True)

    toolchains = {}
    bits_needed = {row_bits(row, args.arch) for row in blobs
                   if row.file_name not in supplied} - {None}
    for bits in sorted(bits_needed):
        toolchains[bits] = Toolchain(resolve_tool(getattr(args, f"cc{bits}")),
                                     resolve_tool(getattr(args, f"windres{bits}")), bits)

    # Plan: which images to compile, and where each blob's bytes come from.
    jobs = {}
    sources = {}  # resource id -> ("supplied"|"blob"|"image", path or job key, padded?)
    for row in blobs:
        if row.file_name in supplied:
            check_supplied_size(row.file_name, supplied[row.file_name], row.size)
            sources[row.resource_id] = ("supplied", supplied[row.file_name])
            continue
        standin = STANDINS.get(row.file_name)
        if standin is None:
            raise BuildError(f"no stand-in exists for {row.file_name} (resource "
                             f"{row.resource_id}); supply it with --supplied")
        if standin.kind in ("exact", "data"):
            sources[row.resource_id] = ("blob", os.path.join(BLOB_SOURCES, row.file_name))
            continue
        bits = row_bits(row, args.arch)
        image = "program" if standin.kind == "program" else row.file_name
        key = (bits, image)
        if standin.kind == "comserver":
            if row.resource_id not in classes:
                raise BuildError(f"{row.file_name}: no class in {COM_CLASSES}")
            standin = dataclasses.replace(standin, clsid=classes[row.resource_id])
        if key not in jobs:
            tc = toolchains[bits]
            jobs[key] = ImageJob(image, standin, tc,
                                 os.path.join(out_dir, "standins", tc.triple, image))
        sources[row.resource_id] = ("image", key)

    workers = max(1, min(len(jobs), os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {key: pool.submit(job.build) for key, job in jobs.items()}
        rebuilt = sum(1 for f in futures.values() if f.result())

    counts = {"supplied": 0, "stand-in": 0, "text": 0}
    changed = 0
    for row in blobs:
        origin, where = sources[row.resource_id]
        if origin == "supplied":
            data = read_bytes(where)
            counts["supplied"] += 1
        elif origin == "blob":
            data = read_bytes(where)
            if STANDINS[row.file_name].kind == "exact":
                if len(data) != row.size:
                    raise BuildError(f"{where} is {len(data)} bytes; the payload expects "
                                     f"exactly {row.size} bytes")
            else:
                data = pad(row.file_name, data, row.size, "the stand-in data")
            counts["text"] += 1
        else:
            job = jobs[where]
            data = pad(row.file_name, read_bytes(job.output), row.size,
                       f"the {job.toolchain.triple} stand-in image")
            counts["stand-in"] += 1
        changed += write_if_changed(os.path.join(blobs_dir, row.file_name), data)

    signature_supplied = write_signatures(out_dir, supplied)
    # The resource script names the blobs but does not change when only their bytes do;
    # touching it on every run makes a build tool recompile the resources after this ran.
    rc_path = os.path.join(out_dir, "payload.rc")
    if not write_if_changed(rc_path, resource_script(args.arch, blobs_dir, blobs)):
        os.utime(rc_path)

    known = {row.file_name for row in blobs} | {
        f"signature{n}.bin" for n in range(1, SIGNATURE_COUNT + 1)}
    for name in sorted(set(supplied) - known):
        sys.stderr.write(f"build_payload: note: supplied file {name} is not part of the "
                         "payload and was ignored\n")

    print(f"payload {args.arch}: {len(blobs)} blobs ({counts['supplied']} supplied, "
          f"{counts['stand-in']} stand-ins from {len(jobs)} images, {rebuilt} compiled now, "
          f"{counts['text']} text/data), {changed} blob files updated, signatures "
          f"{signature_supplied} supplied / {SIGNATURE_COUNT - signature_supplied} stand-in "
          f"-> {os.path.join(out_dir, 'payload.rc')}")


def list_deps(args):
    paths = [os.path.abspath(__file__), MANIFEST, COM_CLASSES]
    for root, _, files in os.walk(STANDIN_SOURCES):
        paths += [os.path.join(root, f) for f in files]
    paths += [os.path.join(BLOB_SOURCES, f) for f in os.listdir(BLOB_SOURCES)
              if not f.startswith(".")]
    if args.supplied and os.path.isdir(args.supplied):
        known = {row.file_name for row in read_manifest()} | {
            f"signature{n}.bin" for n in range(1, SIGNATURE_COUNT + 1)}
        paths += [os.path.abspath(p) for name, p in supplied_files(args.supplied).items()
                  if name in known]
    for path in sorted(set(paths)):
        print(path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--arch", choices=("x86", "x64"))
    parser.add_argument("--out")
    parser.add_argument("--supplied", help="folder of supplied payload files")
    parser.add_argument("--signatures-only", action="store_true",
                        help="write only OUTDIR/provider_signatures.inc (builds without "
                             "Windows resources)")
    parser.add_argument("--list-deps", action="store_true",
                        help="print the files the payload is built from, one per line")
    for name, default in DEFAULT_TOOLS.items():
        parser.add_argument(f"--{name}", default=default)
    args = parser.parse_args(argv)
    try:
        if args.list_deps:
            list_deps(args)
            return 0
        if args.signatures_only:
            if not args.out:
                parser.error("--out is required")
            write_signatures(os.path.abspath(args.out), supplied_files(args.supplied))
            return 0
        if not args.arch or not args.out:
            parser.error("--arch and --out are required")
        build(args)
        return 0
    except BuildError as error:
        sys.stderr.write(f"build_payload: error: {error}\n")
        return 1


if __name__ == "__main__":
    sys.exit(main())
