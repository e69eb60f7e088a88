"""Reproducible bytes: the Windows images built a second time, from a copy of the sources in
another folder, at another time, under another time zone, locale and umask, are byte for byte
the images of the regular build tree (out/x86 and out/x64, made by scripts/build before the
tests), and so are their debug files and the MSI packages that wrap them.

The first build is the regular tree's (the suite's own); the one extra build is
`scripts/build --target release_msi` of x86 and of x64 in the copy, the two side by side, which
builds each image and what it is made of (stand-ins, payload, logic, resources) from nothing,
and the package with its custom-action library, without the test programs. The
copy has the files git tracks or would track, as they are in the work tree, but no .git: it
gets the regular build's SOURCE_DATE_EPOCH (the commit's time, or what the environment set).
The second build's time (wall clock and processor) and the images' SHA-256 are printed.
"""

import hashlib
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
ARCHES = ("x86", "x64")
FILES = ("DUDiRezaSetup.exe", "DUDiRezaSetup.debug", "DUDiRezaSetup.msi")


def source_date_epoch() -> int:
    given = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if given:
        return int(given)
    return int(subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                              capture_output=True, text=True, check=True).stdout)


def source_files():
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    for name in sorted(set(listed.decode().split("\0")) - {""}):
        if (ROOT / name).is_file():
            yield name


def first_difference(a: bytes, b: bytes) -> str:
    """Where two images first differ, with the section it falls in."""
    offset = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    where = "headers"
    try:
        (pe_offset,) = struct.unpack_from("<I", a, 0x3C)
        count = struct.unpack_from("<H", a, pe_offset + 6)[0]
        optional = struct.unpack_from("<H", a, pe_offset + 20)[0]
        table = pe_offset + 24 + optional
        for index in range(count):
            name, _, _, raw_size, raw_pointer = struct.unpack_from("<8sIIII", a, table + 40 * index)
            if raw_pointer <= offset < raw_pointer + raw_size:
                where = "section " + name.rstrip(b"\0").decode(errors="replace")
    except struct.error:
        where = "?"
    return f"sizes {len(a):,} and {len(b):,}, first difference at {offset:#x} ({where})"


class SecondBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.first = {}
        for arch in ARCHES:
            for name in FILES:
                path = ROOT / "out" / arch / name
                if not path.is_file():
                    raise AssertionError(f"{path} does not exist: run scripts/build {arch}")
                cls.first[arch, name] = (path.read_bytes(), path.stat().st_mtime)
        cls.epoch = source_date_epoch()
        cls.work = Path(tempfile.mkdtemp(prefix="dudi-reproduce-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.source = cls.work / "a-second-checkout-in-another-folder" / "DUDiReza"
        for name in source_files():
            target = cls.source / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, target)
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(cls.epoch), TZ="Asia/Shanghai",
                   LC_ALL="C.UTF-8", LANG="C.UTF-8")
        cls.started = time.time()
        children_before = resource.getrusage(resource.RUSAGE_CHILDREN)
        # One build of each image, both at once (each tree has serial stretches: its
        # configuration, the payload, the link, the image's last step).
        # Their output goes to files: a pipe not read while the other build is waited for
        # would stop its build once full.
        logs = {arch: cls.work / f"build-{arch}.log" for arch in ARCHES}
        builds = {}
        for arch in ARCHES:
            with open(logs[arch], "wb") as log:
                builds[arch] = subprocess.Popen(
                    ["bash", "-c", 'umask 0077 && exec "$0" "$@"',
                     str(cls.source / "scripts" / "build"), "--target", "release_msi", arch],
                    stdout=log, stderr=subprocess.STDOUT, env=env, stdin=subprocess.DEVNULL)
        for build in builds.values():
            build.wait()
        outputs = {arch: logs[arch].read_text(errors="replace") for arch in ARCHES}
        cls.seconds = time.time() - cls.started
        children = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (children.ru_utime + children.ru_stime
               - children_before.ru_utime - children_before.ru_stime)
        cls.output = "".join(outputs.values())
        failed = [arch for arch, build in builds.items() if build.returncode != 0]
        if failed:
            raise AssertionError("the second build failed:\n" + "".join(
                outputs[arch][-6000:] for arch in failed))
        cls.second = {(arch, name): (cls.source / "out" / arch / name).read_bytes()
                      for arch in ARCHES for name in FILES}
        first_mtime = min(mtime for _, mtime in cls.first.values())
        print(f"\nsecond build: {cls.seconds:.0f} s ({cpu:.0f} s of processor time) in "
              f"{cls.source}, {cls.started - first_mtime:.0f} s after the first", file=sys.stderr)
        for arch in ARCHES:
            digest = hashlib.sha256(cls.second[arch, FILES[0]]).hexdigest()
            print(f"  sha256 {digest}  out/{arch}/{FILES[0]}", file=sys.stderr)

    def test_images_debug_files_and_packages_are_byte_identical(self):
        for (arch, name), (data, _) in self.first.items():
            with self.subTest(f"out/{arch}/{name}"):
                second = self.second[arch, name]
                self.assertTrue(data == second, first_difference(data, second))

    def test_the_second_build_prints_the_sha256_of_the_first(self):
        for arch in ARCHES:
            digest = hashlib.sha256(self.first[arch, FILES[0]][0]).hexdigest()
            with self.subTest(arch):
                line = f"{digest}  out/{arch}/{FILES[0]}"
                self.assertTrue(line in self.output, f"the second build did not print {line}")

    def test_the_time_stamp_is_the_source_date(self):
        for arch in ARCHES:
            data = self.first[arch, FILES[0]][0]
            (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
            with self.subTest(arch):
                self.assertEqual(struct.unpack_from("<I", data, pe_offset + 8)[0], self.epoch)

    def test_the_builds_differ_in_folder_and_time(self):
        self.assertNotEqual(self.source.resolve(), ROOT.resolve())
        first_mtime = min(mtime for _, mtime in self.first.values())
        self.assertGreaterEqual(self.started - first_mtime, 1.0)


if __name__ == "__main__":
    unittest.main()
