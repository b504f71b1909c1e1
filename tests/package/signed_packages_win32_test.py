"""Both Windows packages signed with Authenticode, under Wine: with a throw-away code-signing
certificate made here with openssl, a package signed with osslsigncode after it was built (as a
vendor signs a release) keeps a valid signature (osslsigncode verify) and still runs a whole
migration, the console one on the prefix's COM3 and the desktop one worked from the screen; a
signed package with one byte changed is refused as damaged, status 4, as Windows refuses its
signature. And the build's own rule, given a certificate and a key that needs a passphrase (read
from a file), signs every exe and DLL a package carries, the vendor's unsigned ones too but not one
its maker signed, and then the package, which runs.

Environment (tests/package/CMakeLists.txt): FM_CONSOLE_PACKAGE, FM_DESKTOP_PACKAGE,
FM_PACKAGE_COMMANDS (the folder of the packages' *.command files), FM_MAKE_PACKAGE, FM_BUNDLE,
FM_ESPTOOL_STANDIN, FM_OSSLSIGNCODE, FM_OPENSSL, FM_PICTURES, and WINEPREFIX, the suite's prefix
with its COM3.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import package_commands  # noqa: E402
import windows_pe  # noqa: E402
import wine_desktop as wd  # noqa: E402
from code_signing import Certificates, sign, verifies  # noqa: E402

TITLE = "Velmora Legacy to Dravon Migration Tool"
DAMAGED = "flash_migration: damaged package: it does not match the digest it carries"


def run(argv, **kwargs):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          **kwargs)


class SignedPackagesUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="fm-signed-")
        certificates = Certificates(cls.scratch)
        cls.vendor_cert, cls.vendor_key = certificates.make("Test Vendor")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def sandbox(self):
        sandbox = wd.Sandbox(os.environ["FM_ESPTOOL_STANDIN"])
        self.addCleanup(sandbox.remove)
        return sandbox, sandbox.package_environment(os.environ["WINEPREFIX"])

    def copy_of(self, package):
        folder = tempfile.mkdtemp(prefix="fm-technician-", dir=self.scratch)
        path = os.path.join(folder, os.path.basename(package))
        shutil.copy(package, path)
        return path

    def run_console(self, package):
        """Starts the console package as a technician would and waits for it: its status, its
        output lines and the calls its tool logged."""
        sandbox, env = self.sandbox()
        env["ESPTOOL_STANDIN_QUIET"] = "1"
        program = wd.start_for_test(self, package, env, sandbox.root)
        try:
            status = program.wait(120)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
            self.fail(f"{package} did not end")
        with open(os.path.join(sandbox.root, "program.out"), encoding="utf-8") as f:
            out = f.read().splitlines()
        with open(os.path.join(sandbox.root, "program.err"), encoding="utf-8") as f:
            err = f.read().splitlines()
        return status, out, err, sandbox.tool_calls()

    def check_whole_console_run(self, package):
        status, out, err, calls = self.run_console(package)
        self.assertEqual(status, 0, err)
        self.assertIn("Migration flash completed successfully.", out)
        self.assertEqual(len(calls), 10, calls)
        for call in calls:
            # The package's own esptool.exe, from the folder it unpacked into.
            self.assertIn("\\flash_migration-", call["exe_dir"], call)

    def test_the_console_package_signed_after_it_was_built_verifies_and_runs(self):
        package = self.copy_of(os.environ["FM_CONSOLE_PACKAGE"])
        self.assertFalse(verifies(package, self.vendor_cert))
        sign(package, self.vendor_cert, self.vendor_key)
        self.assertTrue(verifies(package, self.vendor_cert))
        self.check_whole_console_run(package)

    def test_the_desktop_package_signed_after_it_was_built_verifies_and_runs(self):
        package = self.copy_of(os.environ["FM_DESKTOP_PACKAGE"])
        sign(package, self.vendor_cert, self.vendor_key)
        self.assertTrue(verifies(package, self.vendor_cert))

        pictures = os.environ["FM_PICTURES"]
        shutil.rmtree(pictures, ignore_errors=True)
        screen = wd.Screen(pictures)
        sandbox, env = self.sandbox()
        program = wd.start_for_test(self, package, env, sandbox.root)
        window = screen.wait_for_window(TITLE)
        ready = window.read_until("ready", "Start Migration")
        asked = screen.start_migration(window, ready)
        self.assertTrue(asked.shows("Continue?"), asked.lines)
        result, seen = screen.result("Migration flash completed successfully.")
        self.assertTrue(seen.shows("Migration flash completed successfully."), seen.lines)
        result.press("Return")
        self.assertTrue(wd.wait_until(lambda: not screen.windows("Velmora Migration"), 10))
        self.assertEqual(len(sandbox.tool_calls()), 10, sandbox.tool_calls())
        window.close()
        self.assertEqual(program.wait(60), 0)

    def test_a_signed_package_with_one_byte_changed_is_refused(self):
        signed = self.copy_of(os.environ["FM_CONSOLE_PACKAGE"])
        sign(signed, self.vendor_cert, self.vendor_key)
        with open(signed, "rb") as f:
            data = f.read()
        parts = windows_pe.Package(data)
        cases = [
            ("the launcher's code", 0x1000),
            ("the payload", parts.archive_offset + parts.archive_length // 2),
            ("the trailer's entry count", parts.end - windows_pe.TRAILER_SIZE + 2 * 21 + 19),
        ]
        for what, at in cases:
            with self.subTest(what):
                changed = bytearray(data)
                changed[at] ^= 0x01
                package = os.path.join(os.path.dirname(signed), "changed.exe")
                with open(package, "wb") as f:
                    f.write(changed)
                # Windows' check of the signature fails on it as well.
                self.assertFalse(verifies(package, self.vendor_cert))
                status, out, err, calls = self.run_console(package)
                self.assertEqual(status, 4, err)
                self.assertEqual(err, [DAMAGED])
                self.assertEqual(out, [])
                self.assertEqual(calls, [])

    def make_package_signed_by_the_build(self, command_file, bundle, cert, key, pass_file):
        """The package made again by the build's own rule, as its command file says, from
        `bundle` and with the signing definitions a configured certificate gives it."""
        command_file = os.path.join(os.environ["FM_PACKAGE_COMMANDS"], command_file)
        with open(command_file) as f:
            made_to = [a for a in f.read().splitlines() if a.startswith("-DOUTPUT=")][0]
        output = os.path.join(tempfile.mkdtemp(prefix="fm-built-", dir=self.scratch),
                              made_to.rsplit("/", 1)[1])
        command = package_commands.remade(command_file, output, bundle)
        command += ["-DSIGN_OSSLSIGNCODE=" + os.environ["FM_OSSLSIGNCODE"], "-DSIGN_CERT=" + cert,
                    "-DSIGN_KEY=" + key, "-DSIGN_PASS_FILE=" + pass_file, "-DSIGN_TIMESTAMP_URL=",
                    "-P", os.environ["FM_MAKE_PACKAGE"]]
        made = run(command)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        return output

    def test_the_build_signs_what_a_package_carries_and_then_the_package(self):
        certificates = Certificates(self.scratch)
        cert, key = certificates.make("Build Vendor", passphrase="not on any command line")
        maker_cert, maker_key = certificates.make("Tool Maker")
        # The vendor's bundle, with a second program that its maker has signed already.
        bundle = os.path.join(self.scratch, "bundle")
        shutil.copytree(os.environ["FM_BUNDLE"], bundle)
        shutil.copy(os.path.join(bundle, "esptool.exe"), os.path.join(bundle, "helper.exe"))
        sign(os.path.join(bundle, "helper.exe"), maker_cert, maker_key)

        # The desktop package's DLLs and plugins are signed as the console's program is; one
        # whole run shows the signed package of the build's making still reads itself.
        for command_file, program, runs in (("console.command", "flash_migration.exe", True),
                                            ("desktop.command", "flash_migration_gui.exe", False)):
            with self.subTest(command_file):
                package = self.make_package_signed_by_the_build(
                    command_file, bundle, cert, key, os.path.join(self.scratch, "Build Vendor.pass"))
                self.assertTrue(verifies(package, cert))
                with open(package, "rb") as f:
                    files = dict(windows_pe.Package(f.read()).files())
                carried = [n for n in files if n.lower().endswith((".exe", ".dll"))]
                self.assertIn(".flash_migration/" + program, carried)
                self.assertIn("esptool.exe", carried)
                unpacked = tempfile.mkdtemp(prefix="fm-carried-", dir=self.scratch)
                for name in carried:
                    path = os.path.join(unpacked, name.replace("/", "_"))
                    with open(path, "wb") as f:
                        f.write(files[name])
                    if name == "helper.exe":
                        self.assertTrue(verifies(path, maker_cert), name)
                        self.assertFalse(verifies(path, cert), name)
                    else:
                        self.assertTrue(verifies(path, cert), name)
                if runs:
                    self.check_whole_console_run(self.copy_of(package))


if __name__ == "__main__":
    unittest.main()
