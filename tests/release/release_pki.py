"""Throwaway certificates for the release tests, made with openssl in a folder of the test's own:
a root, a code-signing certificate it issued (in a .pfx with a password kept in a file) and a
time-stamping certificate, and a local RFC 3161 time-stamping server on the loopback.

No password is ever given on a command line: openssl reads it from the file ("file:" sources).
"""

import http.server
import os
import secrets
import subprocess
import tempfile
import threading
from pathlib import Path

EXTENSIONS = """\
[req]
distinguished_name = subject
[subject]
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[time_stamping]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {folder}/tsa.serial
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
certs = {folder}/root.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""

SIGNER = "DUDiReza Release Test Signing"


def openssl(*args: str, cwd: Path) -> None:
    result = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise AssertionError(f"openssl {' '.join(args)} failed:\n{result.stderr}")


class Pki:
    """root.pem (the trusted store of the checks), signing.pfx with its password in
    password.txt (the password itself in .password), and tsa.pem/tsa.key for time stamps."""

    def __init__(self, folder: Path):
        self.folder = folder
        self.password = "pw-" + secrets.token_hex(12)
        self.password_file = folder / "password.txt"
        self.password_file.write_text(self.password)
        self.root = folder / "root.pem"
        self.pfx = folder / "signing.pfx"
        self.config = folder / "extensions.cnf"
        self.config.write_text(EXTENSIONS.format(folder=folder))
        days = "30"
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key",
                "-out", "root.pem", "-days", days, "-subj", "/CN=DUDiReza Release Test Root",
                "-config", str(self.config), "-extensions", "root", cwd=folder)
        for name, subject, extension in (("signing", SIGNER, "code_signing"),
                                         ("tsa", "DUDiReza Release Test Time Stamps",
                                          "time_stamping")):
            openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
                    f"{name}.csr", "-subj", f"/CN={subject}", "-config", str(self.config),
                    cwd=folder)
            openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "root.pem", "-CAkey", "root.key",
                    "-CAcreateserial", "-out", f"{name}.pem", "-days", days, "-extfile",
                    str(self.config), "-extensions", extension, cwd=folder)
        openssl("pkcs12", "-export", "-out", "signing.pfx", "-inkey", "signing.key", "-in",
                "signing.pem", "-certfile", "root.pem", "-passout", f"file:{self.password_file}",
                cwd=folder)
        (folder / "signing.key").unlink()


class TimeStampServer:
    """An RFC 3161 time-stamping server on 127.0.0.1 answering with `openssl ts -reply`."""

    def __init__(self, pki: Pki):
        config = pki.config

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                with tempfile.TemporaryDirectory(dir=pki.folder) as scratch:
                    request, reply = Path(scratch) / "query", Path(scratch) / "reply"
                    request.write_bytes(query)
                    subprocess.run(["openssl", "ts", "-reply", "-config", str(config),
                                    "-section", "tsa_config", "-queryfile", str(request), "-out",
                                    str(reply)], capture_output=True, stdin=subprocess.DEVNULL)
                    answer = reply.read_bytes() if reply.exists() else b""
                self.send_response(200 if answer else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)
                TimeStampServer.requests += 1

            def log_message(self, *args):
                pass

        TimeStampServer.requests = 0
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self) -> None:
        self.server.shutdown()
        self.server.server_close()


def recording_osslsigncode(folder: Path, real: str) -> Path:
    """A folder to put first on PATH with an osslsigncode that appends its arguments, one run a
    line, to folder/osslsigncode.args and then runs the real one."""
    bin_dir = folder / "bin"
    bin_dir.mkdir()
    wrapper = bin_dir / "osslsigncode"
    wrapper.write_text(f'#!/bin/bash\nprintf "%s\\n" "$*" >> "{folder}/osslsigncode.args"\n'
                       f'exec "{real}" "$@"\n')
    wrapper.chmod(0o755)
    return bin_dir


def environment_with_path(first: Path) -> dict:
    env = dict(os.environ)
    env["PATH"] = f"{first}:{env.get('PATH', '/usr/bin:/bin')}"
    return env
