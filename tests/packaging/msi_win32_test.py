"""The Windows release's MSI and zip under Wine, as IT and a technician use them: `msiexec /i`
installs both programs and the bundle under Program Files with a Start-menu shortcut and one entry
in the list of installed apps, the installed desktop program runs a whole migration with the
esptool.exe installed beside it (worked on the screen as desktop_program_win32_test.py works the
folder, Start Migration pressed from the keyboard), a next version installed over it replaces it
in place, an older one is refused, and `msiexec /x` removes every file it installed. The zip,
unpacked anywhere, runs a whole migration with its own esptool.exe. No esptool is on the
program's PATH in any of these runs.

Environment (tests/packaging/CMakeLists.txt): FM_MSI, FM_NEXT_MSI (the next version, its images
saying "next"), FM_ZIP, FM_VERSION, FM_NEXT_VERSION, FM_DESKTOP_FOLDER, FM_CONSOLE_FOLDER,
FM_BUNDLE, FM_ICON, FM_ESPTOOL_STANDIN, FM_PICTURES; for the signed MSI FM_MSI_DEFINITIONS,
FM_MSI_SCRIPT, FM_SIGNING_SCRIPT, FM_OSSLSIGNCODE, FM_OPENSSL; and WINEPREFIX, the suite's prefix, in which
register_com_port has put the CP210x-like COM3.
"""

import os
import re
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import code_signing  # noqa: E402
import wine_desktop as wd  # noqa: E402

PRODUCT = "Velmora Legacy to Dravon Migration Tool"
READY = "Plug the controller in by USB, then click Start Migration."
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# The 1603 of a failed installation (here, the launch condition that refuses an older version), as
# the build machine sees a Windows exit status: its low eight bits.
INSTALL_FAILURE = 1603 % 256


def prefix_path(windows_path):
    """Where a C: path of the prefix lies on the build machine."""
    assert windows_path[:3].upper() == "C:\\", windows_path
    return os.path.join(os.environ["WINEPREFIX"], "drive_c",
                        *windows_path[3:].split("\\"))


INSTALL_DIR = "C:\\Program Files\\" + PRODUCT
# Where Wine puts a per-machine MSI's Start-menu shortcut: Windows puts it in the common Start
# menu (ProgramData), Wine 8 in the installing user's.
START_MENUS = ("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
               "C:\\users\\" + os.environ.get("USER", "root")
               + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs")


def tree(root):
    """Every file below root, relative, with '/' between folders, sorted."""
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def msiexec(*args):
    """msiexec, with no user interface; its exit status."""
    done = subprocess.run(["wine", "msiexec", *args, "/qn"], env=wd.technician_environment(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=300, check=False)
    return done.returncode


def installed_entries():
    """The entries of the list of installed apps that name the product: their values."""
    out = wd.run(["wine", "reg", "query", UNINSTALL_KEY, "/s"],
                 env=wd.technician_environment()).stdout
    entries, current = [], None
    for line in out.splitlines():
        if line.startswith("HKEY_"):
            current = {"key": line.strip()}
            entries.append(current)
        elif current is not None and line.startswith("    "):
            parts = line.strip().split(None, 2)
            if len(parts) >= 2:
                current[parts[0]] = parts[2] if len(parts) == 3 else ""
    return [e for e in entries if e.get("DisplayName") == PRODUCT]


def shortcuts():
    found = []
    for menu in START_MENUS:
        path = os.path.join(prefix_path(menu), PRODUCT + ".lnk")
        if os.path.exists(path):
            found.append(path)
    return found


def link_strings(data):
    """The texts of six characters or more in a shell link, which holds its target's path in the
    ANSI code page and its other paths (working folder, icon) in UTF-16."""
    texts = [m.decode() for m in re.findall(rb"[\x20-\x7e]{6,}", data)]
    texts += [m.decode("utf-16-le") for m in re.findall(rb"(?:[\x20-\x7e]\x00){6,}", data)]
    return texts


def title_bar_icon(xid):
    """The icon Wine gives the window's X window from the one Windows draws in its title bar: the
    first picture of _NET_WM_ICON as (width, height, ARGB pixels by rows)."""
    out = wd.run(["xprop", "-id", xid, "-notype", "32c", "_NET_WM_ICON"]).stdout
    values = [int(v) for v in out.split("=", 1)[1].split(",")] if "=" in out else []
    if len(values) < 2:
        return 0, 0, []
    width, height = values[0], values[1]
    return width, height, values[2:2 + width * height]


class ReleaseUnderWine(wd.ScreenTestCase):
    def setUp(self):
        super().setUp()
        # Nothing of an earlier, broken run.
        for entry in installed_entries():
            msiexec("/x", entry["key"].rsplit("\\", 1)[1])
        self.assertEqual(installed_entries(), [])

    def tearDown(self):
        super().tearDown()
        for entry in installed_entries():
            msiexec("/x", entry["key"].rsplit("\\", 1)[1])

    def migrate(self, program, name):
        """Starts the Windows program `program` with no esptool on its PATH, runs one whole
        migration from the window and closes it; the tool's calls."""
        env = self.sandbox.environment(os.environ["WINEPREFIX"])
        del env["WINEPATH"]  # the stand-in's bin/ folder: here no esptool is on PATH
        self.program = wd.start(program, env, self.sandbox.root)
        window = self.screen.wait_for_window(PRODUCT)
        # The program icon in the title bar: the blue tile, with transparent corners.
        width, height, pixels = title_bar_icon(window.xid)
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(pixels[0] >> 24, 0, "the corner is not transparent")
        self.assertEqual(pixels[1 * width + width // 2], 0xFF1565C0, hex(pixels[width + 16]))
        ready = window.read_until(name + "-ready", READY)
        self.assertTrue(ready.shows(READY), ready.lines)
        # Start Migration is the first control the window focuses: Space presses it, as from the
        # keyboard, whatever font the prefix renders its caption in.
        window.press("space")
        asked = self.screen.confirm(name + "-")
        self.assertTrue(asked.shows("Continue?"), asked.lines)
        result, seen = self.screen.result("Migration flash completed successfully.", name + "-")
        self.assertTrue(seen.shows("Migration flash completed successfully."), seen.lines)
        behind = window.shot(name + "-window")
        self.assertEqual(behind.line_beside("Start Migration"), "Migration completed.",
                         behind.lines)
        result.press("Return")
        self.assertTrue(wd.wait_until(lambda: not self.screen.windows("Velmora Migration"), 10))
        window.close()
        self.assertEqual(self.program.wait(60), 0)
        return self.sandbox.tool_calls()

    def assert_ran_the_tool_in(self, calls, folder):
        """Ten calls, each of the esptool.exe in `folder` with the images beside it."""
        self.assertEqual(len(calls), 10, calls)
        self.assertTrue(all(c["exe_dir"] == folder for c in calls), calls)
        self.assertEqual(calls[5]["args"][-2:], ["0x10000", folder + "\\firmware.bin"])
        self.assertEqual(calls[9]["args"][-3:],
                         ["verify_flash", "0x10000", folder + "\\firmware.bin"])

    def test_installs_runs_a_migration_and_uninstalls_without_a_trace(self):
        msi = wd.windows_path(os.environ["FM_MSI"])
        self.assertEqual(msiexec("/i", msi), 0)

        # Every file: the desktop program's folder, the console program's and the bundle.
        expected = sorted(tree(os.environ["FM_DESKTOP_FOLDER"])
                          + tree(os.environ["FM_CONSOLE_FOLDER"]) + tree(os.environ["FM_BUNDLE"]))
        installed = prefix_path(INSTALL_DIR)
        self.assertEqual(tree(installed), expected)
        self.assertEqual(read(os.path.join(installed, "flash_migration_gui.exe")),
                         read(os.path.join(os.environ["FM_DESKTOP_FOLDER"],
                                           "flash_migration_gui.exe")))
        self.assertEqual(read(os.path.join(installed, "flash_migration.exe")),
                         read(os.path.join(os.environ["FM_CONSOLE_FOLDER"], "flash_migration.exe")))
        self.assertEqual(read(os.path.join(installed, "firmware.bin")),
                         read(os.path.join(os.environ["FM_BUNDLE"], "firmware.bin")))

        entries = installed_entries()
        self.assertEqual(len(entries), 1, entries)
        self.assertEqual(entries[0].get("DisplayVersion"), os.environ["FM_VERSION"])
        self.assertEqual(entries[0].get("Publisher"), "Velmora")
        self.assertIn("MsiExec.exe /X{", entries[0].get("UninstallString", ""))

        # The Start-menu shortcut starts the installed program and shows the program icon.
        links = shortcuts()
        self.assertEqual(len(links), 1, links)
        texts = link_strings(read(links[0]))
        self.assertIn(INSTALL_DIR + "\\flash_migration_gui.exe", "|".join(texts))
        icons = [t.lstrip(":H") for t in texts if t.lower().endswith(".ico")]
        self.assertEqual(len(icons), 1, texts)
        self.assertEqual(read(prefix_path(icons[0][icons[0].index("C:"):])),
                         read(os.environ["FM_ICON"]))

        calls = self.migrate(INSTALL_DIR + "\\flash_migration_gui.exe", "installed")
        self.assert_ran_the_tool_in(calls, INSTALL_DIR)

        self.assertEqual(msiexec("/x", msi), 0)
        self.assertFalse(os.path.exists(installed), tree(installed))
        self.assertEqual(shortcuts(), [])
        self.assertEqual(installed_entries(), [])

    def test_a_next_version_replaces_the_installed_one_and_an_older_is_refused(self):
        msi = wd.windows_path(os.environ["FM_MSI"])
        next_msi = wd.windows_path(os.environ["FM_NEXT_MSI"])
        installed = prefix_path(INSTALL_DIR)
        self.assertEqual(msiexec("/i", msi), 0)
        self.assertTrue(os.path.exists(os.path.join(installed, "first_version_only.txt")))

        self.assertEqual(msiexec("/i", next_msi), 0)
        entries = installed_entries()
        self.assertEqual([e.get("DisplayVersion") for e in entries],
                         [os.environ["FM_NEXT_VERSION"]], entries)
        self.assertFalse(os.path.exists(os.path.join(installed, "first_version_only.txt")))
        self.assertEqual(read(os.path.join(installed, "firmware.bin")), b"next firmware\n")
        self.assertEqual(len(shortcuts()), 1)

        # The same version again (a vendor's rebuild) replaces it too: still one entry.
        self.assertEqual(msiexec("/i", next_msi), 0)
        self.assertEqual(len(installed_entries()), 1)

        self.assertEqual(msiexec("/i", msi), INSTALL_FAILURE)
        self.assertEqual([e.get("DisplayVersion") for e in installed_entries()],
                         [os.environ["FM_NEXT_VERSION"]])
        self.assertEqual(read(os.path.join(installed, "firmware.bin")), b"next firmware\n")

        self.assertEqual(msiexec("/x", next_msi), 0)
        self.assertFalse(os.path.exists(installed))
        self.assertEqual(installed_entries(), [])
        self.assertEqual(shortcuts(), [])

    def test_the_msi_signed_by_the_build_verifies_and_installs(self):
        # A throw-away code-signing certificate, and the MSI made again by the build's own script
        # with the build's definitions and the signing command the build passes it.
        scratch = self.sandbox.root
        cert, key = code_signing.Certificates(scratch).make("MSI test")
        with open(os.environ["FM_MSI_DEFINITIONS"]) as f:
            definitions = [line for line in f.read().splitlines() if line]
        sign = "|".join(["cmake", "-DFILE=@FILE@", "-DOSSLSIGNCODE=" + os.environ["FM_OSSLSIGNCODE"],
                         "-DCERT=" + cert, "-DKEY=" + key, "-DPASS_FILE=", "-DTIMESTAMP_URL=",
                         "-P", os.environ["FM_SIGNING_SCRIPT"]])
        signed = os.path.join(scratch, "signed.msi")
        made = wd.run(["cmake", "-DOUTPUT=" + signed, "-DWORK_DIR=" + os.path.join(scratch, "work"),
                       *definitions, "-DSIGN_COMMAND=" + sign, "-P", os.environ["FM_MSI_SCRIPT"]])
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)

        self.assertTrue(code_signing.verifies(signed, cert))
        self.assertFalse(code_signing.verifies(os.environ["FM_MSI"], cert),
                         "the unsigned MSI verifies")
        self.assertEqual(msiexec("/i", wd.windows_path(signed)), 0)
        installed = prefix_path(INSTALL_DIR)
        self.assertIn("flash_migration_gui.exe", tree(installed))
        self.assertEqual(len(installed_entries()), 1)
        self.assertEqual(msiexec("/x", wd.windows_path(signed)), 0)
        self.assertFalse(os.path.exists(installed))

    def test_the_zip_unpacked_anywhere_runs_a_migration_with_its_own_esptool(self):
        unpacked = os.path.join(self.sandbox.root, "copied here")
        with zipfile.ZipFile(os.environ["FM_ZIP"]) as z:
            names = z.namelist()
            z.extractall(unpacked)
        # One folder, the product's, holding the desktop program's folder and the bundle.
        self.assertEqual({n.split("/")[0] for n in names}, {PRODUCT})
        folder = os.path.join(unpacked, PRODUCT)
        self.assertEqual(tree(folder), sorted(tree(os.environ["FM_DESKTOP_FOLDER"])
                                              + tree(os.environ["FM_BUNDLE"])))
        calls = self.migrate(os.path.join(folder, "flash_migration_gui.exe"), "zip")
        self.assert_ran_the_tool_in(calls, wd.windows_path(folder))


if __name__ == "__main__":
    unittest.main()
