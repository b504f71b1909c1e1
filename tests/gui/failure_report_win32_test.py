"""The desktop program's failure report under Wine, decoded as a developer decodes one a
technician sent: each call names its module and, in parentheses, the address at that module's own
image base, which x86_64-w64-mingw32-addr2line turns into the function, though Windows loaded the
module elsewhere. The probe throws through a DLL linked for the probe's own image base, which
Windows must therefore load at another address.

Environment (tests/gui/CMakeLists.txt): FM_PROBE (the probe as built, beside its DLL),
FM_ADDR2LINE, WINEPATH (where Qt's and the runtime's DLLs are), and WINEPREFIX.
"""

import os
import re
import subprocess
import unittest

CALL = re.compile(r"^  (\S+)\+0x([0-9a-f]+) \(0x([0-9a-f]+)\)$")


class FailureReportUnderWine(unittest.TestCase):
    def test_each_call_decodes_with_addr2line_where_the_module_was_loaded_elsewhere(self):
        probe = os.environ["FM_PROBE"]
        ran = subprocess.run(["wine", probe], stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=120, cwd=os.path.dirname(probe))
        self.assertEqual(ran.returncode, 0, ran.stderr)
        lines = ran.stdout.replace("\r\n", "\n").splitlines()
        modules = {}
        for line in lines:
            if line.startswith("module "):
                _, name, loaded, base = line.split()
                modules[name] = (int(loaded, 16), int(base, 16))
        self.assertEqual(set(modules), {"failure_report_probe.exe", "relocated_module.dll"},
                         lines)
        loaded, base = modules["relocated_module.dll"]
        self.assertNotEqual(loaded, base, "the DLL was loaded at its own image base")

        self.assertIn("Calls, from the worker down to the failure:", lines)
        calls = [CALL.match(line) for line in lines[lines.index(
            "Calls, from the worker down to the failure:") + 1:] if line.startswith("  ")]
        self.assertTrue(calls and all(calls), lines)
        self.assertEqual(lines[-1], "std::runtime_error: the probe's own failure")
        folder = os.path.dirname(probe)
        functions = []
        for call in calls:
            name, offset, at = call.group(1), int(call.group(2), 16), int(call.group(3), 16)
            if name in modules:
                # The offset is from where the module was loaded; the address, from its base.
                self.assertEqual(at, modules[name][1] + offset, call.group(0))
            decoded = subprocess.run(
                [os.environ["FM_ADDR2LINE"], "-f", "-C", "-e", os.path.join(folder, name),
                 hex(at)], capture_output=True, text=True, check=True).stdout.splitlines()
            functions.append((name, decoded[0]))
        # Outermost first, down to the throw: the probe's main, the DLL, the probe's thrower.
        self.assertEqual(functions, [
            ("failure_report_probe.exe", "main"),
            ("relocated_module.dll", "call_through_relocated_module"),
            ("failure_report_probe.exe", "fails_in_the_probe"),
        ])


if __name__ == "__main__":
    unittest.main()
