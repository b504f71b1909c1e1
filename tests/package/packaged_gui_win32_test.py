"""The desktop package for Windows, made by the vendors' packaging rule with the tests' bundle (the
stand-in esptool.exe and four images), started under Wine on the Windows phase's Xvfb from a
technician's folder and worked from the screen once: Start Migration with the mouse, Return on the
confirm and result boxes, Alt+F4 on the window. The run uses the package's own tool and images
from the folder it unpacked into, and that folder is gone once the window is closed. A damaged
package says why and what to do in a message box, also where QT_QPA_PLATFORM names the system's own
platform, and why on standard error.

Environment (tests/package/CMakeLists.txt): FM_DESKTOP_PACKAGE, FM_ESPTOOL_STANDIN (only for the
sandbox layout), FM_PICTURES, and WINEPREFIX, the suite's prefix with its COM3.
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import wine_desktop as wd  # noqa: E402

TITLE = "Velmora Legacy to Dravon Migration Tool"


class DesktopPackageUnderWine(unittest.TestCase):
    def test_a_whole_run_from_the_package_leaves_no_unpacked_folder(self):
        pictures = os.environ["FM_PICTURES"]
        shutil.rmtree(pictures, ignore_errors=True)
        screen = wd.Screen(pictures)
        sandbox = wd.Sandbox(os.environ["FM_ESPTOOL_STANDIN"])
        self.addCleanup(sandbox.remove)
        home = os.path.join(sandbox.root, "technician")
        os.makedirs(home)
        package = os.path.join(home, "flash_migration_gui.exe")
        shutil.copy(os.environ["FM_DESKTOP_PACKAGE"], package)
        # The package unpacks into the user's temporary folder, which Wine takes from the prefix,
        # not from TMP.
        env = sandbox.package_environment(os.environ["WINEPREFIX"])

        # The launcher and the program it starts, whatever becomes of them.
        program = wd.start_for_test(self, package, env, sandbox.root)
        window = screen.wait_for_window(TITLE)
        ready = window.read_until("ready", "Start Migration")
        asked = screen.start_migration(window, ready)
        self.assertTrue(asked.shows("Continue?"), asked.lines)
        result, seen = screen.result("Migration flash completed successfully.")
        self.assertTrue(seen.shows("Migration flash completed successfully."), seen.lines)
        behind = window.shot("window")
        # The reader may take the button beside the status line for the same line's end.
        self.assertEqual(behind.line_beside("Start Migration"), "Migration completed.", behind.lines)
        result.press("Return")
        self.assertTrue(wd.wait_until(lambda: not screen.windows("Velmora Migration"), 10))
        calls = sandbox.tool_calls()
        self.assertEqual(len(calls), 10, calls)
        folder = calls[0]["exe_dir"]
        self.assertTrue(folder.split("\\")[-1].startswith("flash_migration-"), folder)
        for call in calls:
            self.assertEqual(call["exe_dir"], folder, call)
            self.assertTrue(call["exe_dir_owned"], call)
        self.assertEqual(calls[2]["args"][-1], folder + "\\bootloader.bin")
        unpacked = wd.run(["winepath", "-u", folder], env=env).stdout.strip()
        self.assertTrue(os.path.isfile(os.path.join(unpacked, "esptool.exe")), unpacked)

        window.close()
        try:
            status = program.wait(60)
        except subprocess.TimeoutExpired:
            self.fail("the package did not end after its window was closed")
        self.assertEqual(status, 0)
        self.assertFalse(os.path.exists(unpacked), "the unpacked folder was left behind")

    def test_a_damaged_package_says_why_in_a_box(self):
        # The box is Windows' own, shown also where QT_QPA_PLATFORM asks for the system's own
        # platform; only another one (the tests' offscreen) is taken for a run nobody watches.
        for label, platform, box_shown in (("no platform chosen", None, True),
                                           ("the windows platform chosen", "windows", True),
                                           ("the offscreen platform chosen", "offscreen", False)):
            with self.subTest(label):
                self.check_damaged_package(label.replace(" ", "-"), platform, box_shown)

    def check_damaged_package(self, name, platform, box_shown):
        screen = wd.Screen(os.environ["FM_PICTURES"] + "-damaged-" + name)
        sandbox = wd.Sandbox(os.environ["FM_ESPTOOL_STANDIN"])
        self.addCleanup(sandbox.remove)
        package = os.path.join(sandbox.root, "flash_migration_gui.exe")
        with open(os.environ["FM_DESKTOP_PACKAGE"], "rb") as f:
            damaged = bytearray(f.read())
        # One byte of the payload changed: the package no longer matches its digest.
        damaged[len(damaged) // 2] ^= 0xFF
        with open(package, "wb") as f:
            f.write(damaged)
        env = sandbox.environment(os.environ["WINEPREFIX"])
        if platform is not None:
            # Wine keeps the build machine's QT_ variables from Windows programs and hands them
            # WINEQT_... under the name without WINE.
            env["WINEQT_QPA_PLATFORM"] = platform
        program = wd.start_for_test(self, package, env, sandbox.root)

        if box_shown:
            box = screen.wait_for_window("Velmora Migration", 60)
            seen = box.read_until("refusal", "damaged package")
            # The box says what went wrong and what to do, breaking its lines where they fit.
            said = " ".join(seen.lines)
            self.assertIn("(flash_migration_gui) cannot start here: damaged package: it does not "
                          "match the digest it carries.", said)
            self.assertIn("download it or copy it again, then start the new copy.", said)
            box.press("Return")
        try:
            status = program.wait(60)
        except subprocess.TimeoutExpired:
            self.fail("the package did not end after its box was answered" if box_shown else
                      "the package waited although no box was to be shown")
        self.assertEqual(status, 4)
        with open(os.path.join(sandbox.root, "program.err")) as f:
            self.assertIn("flash_migration: damaged package: it does not match the digest it "
                          "carries", f.read())
        self.assertEqual(sandbox.tool_calls(), [])
        self.assertFalse(screen.windows(TITLE))
        if not box_shown:
            self.assertFalse(screen.windows("Velmora Migration"))

if __name__ == "__main__":
    unittest.main()
