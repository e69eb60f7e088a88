"""Signing the release: copies of the product (out/x86) and of the Wine build (out/x64), each with
its debug file, are signed by scripts/sign, the step scripts/build --sign runs, with a throwaway
code-signing certificate whose root the checks trust and whose password is read from a file.

- each signed image verifies against that root (Authenticode, SHA-256), and not without it;
- a byte changed after signing, in the code, the payload or the headers, fails verification;
- the password appears in no osslsigncode command line and in none of the output;
- removing the signature gives back the image as built, byte for byte (the auditor's check);
- the signed images still pass every image check of tests/pe;
- --timestamp has a local RFC 3161 server countersign, and the time stamp verifies;
- under Wine the signed x64 build installs full-silently from its own payload, and the
  Uninstall.exe it leaves is the same signed file and verifies too.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "pe"))

import release_pki  # noqa: E402
import test_pe  # noqa: E402  (imported as a module: its own classes do not run here)
from wine_harness import Prefix, payload_blob, run_with_exit_code, sha256_of  # noqa: E402

SIGN = ROOT / "scripts" / "sign"
ARCHES = ("x86", "x64")
SETUP = r"C:\setup\DUDiRezaSetup.exe"
PROGRAM_FOLDER = "C:\\Program Files\\DUDireza\\"


class Signed:
    """What setUpModule made: the folder, the certificates, the signed copies and the output."""

    folder: Path
    pki: release_pki.Pki
    images: dict
    output: str
    recorded_args: str


def built_image(arch: str) -> Path:
    path = ROOT / "out" / arch / "DUDiRezaSetup.exe"
    if not path.is_file():
        raise AssertionError(f"{path} does not exist: run scripts/build {arch}")
    return path


def osslsigncode(*args) -> subprocess.CompletedProcess:
    return subprocess.run(["osslsigncode", *map(str, args)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)


def verify(image: Path, *extra) -> subprocess.CompletedProcess:
    return osslsigncode("verify", "-CAfile", Signed.pki.root, *extra, "-in", image)


def sign(images, *extra, env=None) -> subprocess.CompletedProcess:
    return subprocess.run([str(SIGN), "--cert", str(Signed.pki.pfx), "--password-file",
                           str(Signed.pki.password_file), *extra, *map(str, images)],
                          capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)


def setUpModule():
    Signed.folder = Path(tempfile.mkdtemp(prefix="dudi-signing-"))
    Signed.pki = release_pki.Pki(Signed.folder)
    Signed.images = {}
    for arch in ARCHES:
        folder = Signed.folder / arch
        folder.mkdir()
        shutil.copy2(built_image(arch), folder)
        shutil.copy2(built_image(arch).with_suffix(".debug"), folder)
        Signed.images[arch] = folder / "DUDiRezaSetup.exe"
    real = shutil.which("osslsigncode")
    if real is None:
        raise AssertionError("osslsigncode is missing: scripts/setup installs it")
    bin_dir = release_pki.recording_osslsigncode(Signed.folder, real)
    result = sign(Signed.images.values(), env=release_pki.environment_with_path(bin_dir))
    Signed.output = result.stdout + result.stderr
    if result.returncode != 0:
        raise AssertionError(f"scripts/sign failed:\n{Signed.output}")
    Signed.recorded_args = (Signed.folder / "osslsigncode.args").read_text()


def tearDownModule():
    shutil.rmtree(Signed.folder, ignore_errors=True)


class SignatureTest(unittest.TestCase):
    def test_each_image_verifies_against_the_root(self):
        for arch, image in Signed.images.items():
            with self.subTest(arch):
                result = verify(image)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertRegex(result.stdout, r"Message digest algorithm\s*:\s*SHA256")
                self.assertIn(release_pki.SIGNER, result.stdout)
                self.assertIn("Signature verification: ok", result.stdout)

    def test_an_image_does_not_verify_without_the_root(self):
        # The default store (the system's certificates) does not hold the throwaway root.
        result = osslsigncode("verify", "-in", Signed.images["x86"])
        self.assertNotEqual(result.returncode, 0, result.stdout)

    def test_a_byte_changed_after_signing_fails_verification(self):
        pe = test_pe.pefile.PE(str(Signed.images["x86"]), fast_load=True)
        text = next(s for s in pe.sections if s.Name.startswith(b".text"))
        rsrc = next(s for s in pe.sections if s.Name.startswith(b".rsrc"))
        places = {
            "code": text.PointerToRawData + 64,
            "payload": rsrc.PointerToRawData + rsrc.SizeOfRawData // 2,
            "header time stamp": pe.DOS_HEADER.e_lfanew + 8,
        }
        pe.close()
        for what, offset in places.items():
            with self.subTest(what):
                changed = Signed.folder / "changed.exe"
                data = bytearray(Signed.images["x86"].read_bytes())
                data[offset] ^= 0x01
                changed.write_bytes(data)
                result = verify(changed)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn("MISMATCH", result.stdout)

    def test_the_password_stays_out_of_command_lines_and_output(self):
        self.assertIn("-readpass", Signed.recorded_args)
        self.assertEqual(Signed.recorded_args.count("-readpass"), len(ARCHES))
        self.assertNotIn(Signed.pki.password, Signed.recorded_args)
        self.assertNotIn(Signed.pki.password, Signed.output)

    def test_removing_the_signature_gives_back_the_image_as_built(self):
        for arch, image in Signed.images.items():
            with self.subTest(arch):
                unsigned = Signed.folder / f"unsigned-{arch}.exe"
                result = osslsigncode("remove-signature", "-in", image, "-out", unsigned)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(sha256_of(unsigned), sha256_of(built_image(arch)))

    def test_signing_again_replaces_the_signature(self):
        again = Signed.folder / "again" / "DUDiRezaSetup.exe"
        again.parent.mkdir()
        shutil.copy2(Signed.images["x64"], again)
        result = sign([again])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        verified = verify(again)
        self.assertEqual(verified.returncode, 0, verified.stdout)
        self.assertRegex(verified.stdout, r"Number of verified signatures: 1\b")


class TimeStampTest(unittest.TestCase):
    def test_a_time_stamped_signature_verifies_with_its_time(self):
        server = release_pki.TimeStampServer(Signed.pki)
        self.addCleanup(server.close)
        image = Signed.folder / "stamped" / "DUDiRezaSetup.exe"
        image.parent.mkdir()
        shutil.copy2(built_image("x86"), image)
        result = sign([image], "--timestamp", server.url)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("time-stamped", result.stdout)
        self.assertGreaterEqual(release_pki.TimeStampServer.requests, 1)
        verified = verify(image, "-TSA-CAfile", Signed.pki.root)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Timestamp Server Signature verification: ok", verified.stdout)


class SignedProductX86(test_pe.ProductX86):
    """Every image check of tests/pe on the signed product."""

    @classmethod
    def setUpClass(cls):
        cls.path = str(Signed.images["x86"])
        super().setUpClass()


class SignedWineBuildX64(test_pe.WineBuildX64):
    @classmethod
    def setUpClass(cls):
        cls.path = str(Signed.images["x64"])
        super().setUpClass()


class SignedInstallationTest(unittest.TestCase):
    """The signed x64 build installs full-silently under Wine; its uninstaller is signed too."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = Prefix("zh_CN.UTF-8").__enter__()
        cls.addClassCleanup(cls.prefix.close)
        cls.prefix.copy_in(Signed.images["x64"], SETUP)
        cls.exit_code = run_with_exit_code(cls.prefix, SETUP, ["/FullSilent"], timeout=120)

    def test_the_installation_completes(self):
        self.assertEqual(self.exit_code, 0)

    def test_the_installed_uninstaller_is_the_signed_program_and_verifies(self):
        uninstaller = self.prefix.unix_path(PROGRAM_FOLDER + "Uninstall.exe")
        self.assertTrue(uninstaller.is_file(), "no Uninstall.exe")
        self.assertEqual(sha256_of(uninstaller), sha256_of(Signed.images["x64"]))
        result = verify(uninstaller)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(release_pki.SIGNER, result.stdout)

    def test_the_files_come_from_the_signed_image_payload(self):
        for winpath, blob in ((PROGRAM_FOLDER + "TLKUsbKeyTools.exe", "TLKUsbKeyTools.exe"),
                              ("C:\\windows\\system32\\VudUzudCspTLK.dll", "VudUzudCspTLK.dll"),
                              ("C:\\windows\\system32\\KeyWarden.dll", "KeyWarden.dll")):
            with self.subTest(blob):
                placed = self.prefix.unix_path(winpath)
                self.assertTrue(placed.is_file(), f"{winpath} was not placed")
                self.assertEqual(sha256_of(placed), sha256_of(payload_blob(blob)))


if __name__ == "__main__":
    unittest.main()
