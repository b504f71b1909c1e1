"""Authenticode signing for the Windows tests, with throw-away certificates: a self-signed
code-signing certificate made with openssl (FM_OPENSSL), a file signed with it and a signature
checked against it with osslsigncode (FM_OSSLSIGNCODE), as a vendor signs a release and Windows
checks it.
"""

import os
import subprocess


def run(argv):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          check=False)


class Certificates:
    """Throw-away self-signed code-signing certificates, each its own root, in one folder."""

    def __init__(self, folder):
        self.folder = folder

    def make(self, name, passphrase=None):
        """A certificate for `name` (its common name and its files' names) and its key, the key
        unencrypted or encrypted with `passphrase`, which is kept in <name>.pass: (cert, key)."""
        key = os.path.join(self.folder, name + ".key")
        cert = os.path.join(self.folder, name + ".pem")
        argv = [os.environ["FM_OPENSSL"], "req", "-x509", "-newkey", "rsa:2048", "-days", "2",
                "-subj", f"/CN={name}", "-addext", "extendedKeyUsage=codeSigning",
                "-keyout", key, "-out", cert]
        if passphrase is None:
            argv.append("-noenc")
        else:
            pass_file = os.path.join(self.folder, name + ".pass")
            with open(pass_file, "w") as f:
                f.write(passphrase + "\n")
            argv += ["-passout", "file:" + pass_file]
        made = run(argv)
        if made.returncode != 0:
            raise RuntimeError(f"openssl could not make a certificate: {made.stderr}")
        return cert, key


def sign(path, cert, key):
    """Signs the file at `path` in place with `cert` and its unencrypted `key`."""
    signed = path + ".signed"
    result = run([os.environ["FM_OSSLSIGNCODE"], "sign", "-certs", cert, "-key", key, "-h",
                  "sha256", "-n", "Test release", "-in", path, "-out", signed])
    if result.returncode != 0:
        raise RuntimeError(f"osslsigncode could not sign {path}: {result.stdout}{result.stderr}")
    os.replace(signed, path)


def verifies(path, cert):
    """Whether osslsigncode finds the file's signature valid, chained to `cert`."""
    return run([os.environ["FM_OSSLSIGNCODE"], "verify", "-CAfile", cert, "-in",
                path]).returncode == 0
