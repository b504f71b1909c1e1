"""The desktop program for Windows, from its deployed folder, under Wine on the Windows phase's
Xvfb, worked as a technician would: the mouse on Start Migration, Return on the confirm box and on
the result box, Alt+F4 on the window. Every step is checked on a screenshot read back (the window's
title and its status line), not only by the exit status; the stand-in esptool.exe logs each call.

Environment (tests/gui/CMakeLists.txt): FM_DESKTOP_FOLDER, FM_ESPTOOL_STANDIN, FM_PICTURES, and
WINEPREFIX, the suite's prefix, in which register_com_port has put the CP210x-like COM3.
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import wine_desktop as wd  # noqa: E402

TITLE = "Velmora Legacy to Dravon Migration Tool"
READY = "Plug the controller in by USB, then click Start Migration."
RESULT_TITLE = "Velmora Migration"


class DesktopProgramUnderWine(wd.ScreenTestCase):
    def setUp(self):
        super().setUp()
        self.sandbox.install_folder(os.environ["FM_DESKTOP_FOLDER"])
        self.sandbox.write_images()

    def start(self, prefix):
        self.program = wd.start(os.path.join(self.sandbox.app, "flash_migration_gui.exe"),
                                self.sandbox.environment(prefix), self.sandbox.root)
        window = self.screen.wait_for_window(TITLE)
        ready = window.read_until(self.id().split(".")[-1] + "-ready", READY)
        self.assertTrue(ready.shows(READY), ready.lines)
        return window, ready

    def start_and_confirm(self, prefix):
        """Starts the program, clicks Start Migration and answers Yes."""
        window, ready = self.start(prefix)
        asked = self.screen.start_migration(window, ready, self.id().split(".")[-1] + "-")
        self.assertTrue(asked.shows("Continue?"), asked.lines)
        self.assertTrue(asked.shows("This tool is only for legacy-to-Dravon migration"),
                        asked.lines)
        return window

    def result(self, window, text):
        """The result box, read until it shows `text`, and the window's screenshot behind it."""
        box, seen = self.screen.result(text, self.id().split(".")[-1] + "-")
        self.assertTrue(seen.shows(text), seen.lines)
        behind = window.shot(self.id().split(".")[-1] + "-window")
        return box, behind

    def end(self, window):
        window.close()
        try:
            return self.program.wait(60)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end after its window was closed")

    def test_a_whole_migration_on_com3_ends_in_the_success_box(self):
        window = self.start_and_confirm(os.environ["WINEPREFIX"])
        box, behind = self.result(window, "Migration flash completed successfully.")
        self.assertEqual(behind.line_beside("Start Migration"), "Migration completed.", behind.lines)
        self.assertEqual(wd.run(["xdotool", "getwindowname", window.xid]).stdout.strip(), TITLE)
        box.press("Return")
        self.assertTrue(wd.wait_until(lambda: not self.screen.windows(RESULT_TITLE), 10))
        self.assertEqual(self.end(window), 0)

        calls = self.sandbox.tool_calls()
        self.assertEqual(len(calls), 10, calls)
        self.assertEqual(calls[0]["args"], ["--chip", "auto", "--port", "COM3", "--baud",
                                            "115200", "flash-id"])
        self.assertEqual(calls[1]["args"], ["--port", "COM3", "--baud", "921600", "erase_flash"])
        app = wd.windows_path(self.sandbox.app)
        self.assertEqual(calls[5]["args"][-2:], ["0x10000", app + "\\firmware.bin"])
        self.assertEqual(calls[9]["args"][-3:], ["verify_flash", "0x10000",
                                                 app + "\\firmware.bin"])
        # The tool the program found first on its PATH, not one beside the build.
        self.assertTrue(all(c["exe_dir"] == wd.windows_path(self.sandbox.bin) for c in calls))

    def test_without_a_com_port_it_fails_in_the_error_box(self):
        # A prefix of its own, in which no port was ever registered.
        prefix = os.path.join(self.sandbox.root, "bare-prefix")
        with wd.own_prefix(self.sandbox.environment(prefix)):
            window = self.start_and_confirm(prefix)
            box, behind = self.result(window, "Migration failed with exit status 1.")
            self.assertEqual(behind.line_beside("Start Migration"), "Migration failed.",
                             behind.lines)
            self.assertTrue(behind.shows("No serial ports detected."), behind.lines)
            box.press("Return")
            self.assertEqual(self.end(window), 0)
        self.assertEqual(self.sandbox.tool_calls(), [])

    def test_closing_the_window_mid_run_ends_the_program_and_leaves_the_tool_running(self):
        pidfile = os.path.join(self.sandbox.root, "erase.pid")
        # The probe answers; the erase then runs far longer than the test waits.
        self.sandbox.set_script(["0", "pidfile " + wd.windows_path(pidfile) + " sleep 120000 0"])
        window = self.start_and_confirm(os.environ["WINEPREFIX"])
        self.assertTrue(wd.wait_until(lambda: os.path.exists(pidfile), 60), "no erase started")
        running = window.read_until(self.id().split(".")[-1] + "-running",
                                    "Migrating. Do not unplug USB.")
        self.assertTrue(running.shows("Migrating. Do not unplug USB."), running.lines)
        self.assertEqual(self.end(window), 0)

        # The tool, a process of the prefix, by the log it was told to write.
        tool = wd.processes_with("ESPTOOL_STANDIN_LOG", wd.windows_path(self.sandbox.log))
        for pid in tool:
            os.kill(pid, 9)
        self.assertTrue(tool, "the tool was stopped with the program")
        self.assertEqual(len(self.sandbox.tool_calls()), 2)


if __name__ == "__main__":
    unittest.main()
