#!/usr/bin/env python3
"""What the single-file Windows packages cost beside the programs they carry, under Wine: their size
beyond the vendor's files (goals: desktop 12 MB, console 4 MB) and their extra start (goal: 150 ms
over the program started from its folder). Prints figures; asserts nothing.

    bench/windows/package_cost_wine.py [ROUNDS]     (after scripts/windows_build.sh)

Sizes: both packages made again by the build's own rule (the tests' packages' command files) from
a bundle that holds nothing but a two-byte esptool.exe, so that what remains is the launcher, the
program and what it loads; beside them the tests' packages, whose bundle carries the stand-in
esptool.exe and four images.

Starts: each package and its program's folder started with --version, which every program answers
before it opens a window or looks for a port: the package's whole extra work (read, digest,
unpack, start the program, remove the folder) against one start of the program. Timed from the
start of wine to its end, the two alternating, after one start of each that is not counted, in a
Wine prefix of its own with a wineserver kept running (build/windows/bench-cost-prefix); the
median of ROUNDS (default 9) and the spread. The desktop program's first paint, the package's
against the folder's, is bench/windows/first_paint_wine.py's.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(root, "tests", "support"))
import package_commands  # noqa: E402
import wine_desktop as wd  # noqa: E402

build = os.path.join(root, "build", "windows")
packaged = os.path.join(build, "tests", "package", "packaged")
make_package = os.path.join(root, "packaging", "make_package.cmake")


def remake(command_file, bundle, output):
    """The package of `command_file` made again from `bundle` into `output`."""
    command = package_commands.remade(os.path.join(packaged, command_file), output, bundle)
    subprocess.run(command + ["-P", make_package], check=True, stdout=subprocess.DEVNULL)


def size_of(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs)


def timed(argv, env):
    started = time.monotonic()
    subprocess.run(["wine"] + argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - started


def compare(pairs, rounds, env):
    """Each (name, package argv, plain argv) timed in turn; the medians and spreads."""
    times = {name: ([], []) for name, _, _ in pairs}
    for counted in [False] + [True] * rounds:
        for name, package, plain in pairs:
            a = timed(package, env)
            b = timed(plain, env)
            if counted:
                times[name][0].append(a)
                times[name][1].append(b)
    return times


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    for needed in ("console.command", "desktop.command", "flash_migration.exe",
                   "flash_migration_gui.exe"):
        if not os.path.exists(os.path.join(packaged, needed)):
            sys.exit(f"{os.path.join(packaged, needed)} is missing: run scripts/windows_build.sh")
    scratch = tempfile.mkdtemp(prefix="fm-bench-cost-")
    prefix = os.path.join(build, "bench-cost-prefix")
    env = wd.technician_environment()
    env.pop("DISPLAY", None)
    env.update({"WINEPREFIX": prefix, "WINEDLLOVERRIDES": "mscoree,mshtml="})
    try:
        bundle = os.path.join(scratch, "bundle")
        os.makedirs(bundle)
        with open(os.path.join(bundle, "esptool.exe"), "wb") as f:
            f.write(b"MZ")
        ours = {}
        for command_file, name in (("console.command", "flash_migration.exe"),
                                   ("desktop.command", "flash_migration_gui.exe")):
            ours[name] = os.path.join(scratch, "ours", name)
            remake(command_file, bundle, ours[name])
        bundle_size = size_of(os.path.join(build, "tests", "package", "bundle"))
        print("Sizes (MB, 10^6 bytes):")
        for label, name, goal in (("desktop", "flash_migration_gui.exe", 12),
                                  ("console", "flash_migration.exe", 4)):
            beyond = size_of(ours[name]) - 2
            tests = size_of(os.path.join(packaged, name))
            print(f"  {label} package beyond the vendor's files  {beyond / 1e6:6.2f}"
                  f"  (goal {goal}); with the tests' {bundle_size / 1e6:.1f} MB bundle"
                  f" {tests / 1e6:.2f}")
        print(f"  desktop program folder (stripped)        "
              f"{size_of(os.path.join(build, 'desktop')) / 1e6:6.2f}")
        print(f"  console program                          "
              f"{size_of(os.path.join(build, 'console-folder')) / 1e6:6.2f}")

        console = os.path.join(build, "console-folder", "flash_migration.exe")
        desktop = os.path.join(build, "desktop", "flash_migration_gui.exe")
        pairs = [
            ("console, the launcher's own part", [ours["flash_migration.exe"], "--version"],
             [console, "--version"]),
            ("console, with the tests' bundle",
             [os.path.join(packaged, "flash_migration.exe"), "--version"],
             [console, "--version"]),
            ("desktop, the launcher's own part", [ours["flash_migration_gui.exe"], "--version"],
             [desktop, "--version"]),
            ("desktop, with the tests' bundle",
             [os.path.join(packaged, "flash_migration_gui.exe"), "--version"],
             [desktop, "--version"]),
        ]
        with wd.own_prefix(env):
            times = compare(pairs, rounds, env)
        print(f"Starts with --version under Wine, median of {rounds} (min..max), s:")
        print(f"  {'':34} {'package':>22} {'folder':>22} {'extra':>8}  (goal 0.150)")
        for name, (package, plain) in times.items():
            extra = statistics.median(a - b for a, b in zip(package, plain))
            print(f"  {name:34} {statistics.median(package):6.3f} "
                  f"({min(package):.3f}..{max(package):.3f})"
                  f" {statistics.median(plain):6.3f} ({min(plain):.3f}..{max(plain):.3f})"
                  f" {extra:+8.3f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
