"""What the Windows build ships is stripped, and only what is ours: the desktop program's folder,
the console program's, and inside each package (its payload compressed with zstd) its launcher
and every exe and DLL of its runtime folder carry no COFF symbols and no debug sections, while the
vendor's files in a package are byte for byte the bundle's (a stripped esptool.exe could be broken)
and the programs in the build tree keep their debug information, which decodes a failure report's
addresses.

And a package's launcher loads at its start no DLL that only a refusal needs.

Environment (tests/packaging/CMakeLists.txt): FM_SHIPPED_FOLDERS and FM_PACKAGES (';'-separated),
FM_BUNDLE (the packages' bundle folder), FM_BUILD_TREE_PROGRAMS (';'-separated), FM_OBJDUMP.
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import windows_pe  # noqa: E402


def listed(name):
    return [p for p in os.environ[name].split(";") if p]


def is_module(name):
    return name.lower().endswith((".exe", ".dll"))


class ShippedFiles(unittest.TestCase):
    def test_the_folders_hold_only_stripped_modules(self):
        for folder in listed("FM_SHIPPED_FOLDERS"):
            modules = [os.path.join(d, f) for d, _, names in os.walk(folder) for f in names
                       if is_module(f)]
            self.assertTrue(modules, folder)
            for path in modules:
                with open(path, "rb") as f:
                    self.assertEqual(windows_pe.stripped_faults(f.read()), [], path)

    def test_each_package_strips_what_is_ours_and_keeps_the_vendors_files(self):
        bundle = os.environ["FM_BUNDLE"]
        for path in listed("FM_PACKAGES"):
            with open(path, "rb") as f:
                package = windows_pe.Package(f.read())
            self.assertEqual(windows_pe.stripped_faults(package.launcher), [], path)
            # Compressed as on Linux, in frames the launcher decompresses on several cores.
            self.assertEqual((package.codec, package.frame_length), ("zstd", 4 << 20), path)
            files = dict(package.files())
            ours = [n for n in files if n.startswith(".flash_migration/") and is_module(n)]
            self.assertTrue(ours, path)
            for name in ours:
                self.assertEqual(windows_pe.stripped_faults(files[name]), [], f"{path}: {name}")
            vendors = sorted(n for n in files if not n.startswith(".flash_migration/"))
            self.assertEqual(vendors, sorted(os.listdir(bundle)), path)
            for name in vendors:
                with open(os.path.join(bundle, name), "rb") as f:
                    self.assertEqual(files[name], f.read(), f"{path}: {name} changed")

    def test_a_launcher_loads_nothing_at_start_that_it_needs_only_for_a_refusal(self):
        # user32.dll (for the refusal box) and shell32.dll each cost a start under Wine some
        # twenty milliseconds.
        for path in listed("FM_PACKAGES"):
            with open(path, "rb") as f:
                launcher = windows_pe.Package(f.read()).launcher
            with tempfile.NamedTemporaryFile(suffix=".exe") as f:
                f.write(launcher)
                f.flush()
                dumped = subprocess.run([os.environ["FM_OBJDUMP"], "-p", f.name],
                                        capture_output=True, check=True)
            imports = {line.split(b":", 1)[1].strip().lower().decode()
                       for line in dumped.stdout.splitlines() if b"DLL Name:" in line}
            self.assertIn("kernel32.dll", imports, path)
            self.assertEqual(imports & {"user32.dll", "shell32.dll"}, set(), path)

    def test_the_build_tree_keeps_the_debug_information(self):
        for path in listed("FM_BUILD_TREE_PROGRAMS"):
            with open(path, "rb") as f:
                pe = windows_pe.Pe(f.read())
            self.assertTrue(pe.debug_sections(), path)
            self.assertGreater(pe.symbols, 0, path)


if __name__ == "__main__":
    unittest.main()
