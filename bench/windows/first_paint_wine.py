#!/usr/bin/env python3
"""Start-up of the Windows desktop program under Wine, beside a bare Qt Widgets window built with
the same Qt, and the desktop package's extra start cost; with the sizes of the program folder and
the package. Prints figures; asserts nothing. What the packages cost beyond their programs, in
size and in a start without a window, is bench/windows/package_cost_wine.py's.

    bench/windows/first_paint_wine.py [ROUNDS]     (after scripts/windows_build.sh)

Each start is timed from the moment wine is started to the first screenshot of the window, found by
its title on the X display, that shows anything but a blank face (its text painted): the same
outside observer for all three, polling about every 50 ms. The rounds alternate the three, after
one start of each that is not counted (Wine's first start of a program loads its DLLs from disk).
Runs on an Xvfb and in a Wine prefix of its own, under build/windows/bench-wine-prefix.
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
import wine_desktop as wd  # noqa: E402

build = os.path.join(root, "build", "windows")
TITLE = "Velmora Legacy to Dravon Migration Tool"


def blank(path):
    """Whether the picture is one face: a window mapped but not painted has a colour or two, text
    brings dozens of shades."""
    out = wd.run(["identify", "-format", "%k", path]).stdout
    return int(out or 0) <= 4


def first_paint(argv, title, env, marker):
    """Seconds from starting argv under wine to its window first showing its text. The window is
    closed then, as a person closes it, and the program (and a package's launcher, which removes
    its folder) waited for: a killed package would leave its folder to the next start's sweep."""
    screen = wd.Screen(env["FM_BENCH_SCRATCH"])
    picture = os.path.join(env["FM_BENCH_SCRATCH"], "paint.png")
    started = time.monotonic()
    program = subprocess.Popen(["wine"] + argv, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shown = None
    try:
        while time.monotonic() - started < 60:
            for window in screen.windows(title):
                grabbed, _ = window.grab(picture)
                if grabbed.returncode == 0 and not blank(picture):
                    shown = window
                    return time.monotonic() - started
            time.sleep(0.05)
        raise RuntimeError(f"{argv[0]} showed no painted window within 60 s")
    finally:
        try:
            if shown is None:
                raise subprocess.TimeoutExpired(argv, 0)
            shown.close()
            program.wait(30)
        except subprocess.TimeoutExpired:
            wd.end_processes_with("FM_BENCH_RUN", marker)
            program.wait()


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    folder = os.path.join(build, "desktop")
    bare = os.path.join(build, "bench-bare-window")
    package = os.path.join(build, "tests", "package", "packaged", "flash_migration_gui.exe")
    for needed in (folder, bare, package):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: run scripts/windows_build.sh first")

    scratch = tempfile.mkdtemp(prefix="fm-bench-wine-")
    prefix = os.path.join(build, "bench-wine-prefix")
    display = ":%d" % (500 + os.getpid() % 400)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-noreset",
                             "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    env = wd.technician_environment()
    env.update({"DISPLAY": display, "WINEPREFIX": prefix, "WINEDLLOVERRIDES": "mscoree,mshtml=",
                "FM_BENCH_SCRATCH": scratch})
    try:
        wd.wait_until(lambda: wd.run(["xdotool", "getdisplaygeometry"], env=env).returncode == 0,
                      10, step=0.1)
        os.environ["DISPLAY"] = display
        starts = {
            "bare Qt Widgets window": ([os.path.join(bare, "bare_window.exe")],
                                       "Bare Qt Widgets window"),
            "desktop program (folder)": ([os.path.join(folder, "flash_migration_gui.exe")], TITLE),
            "desktop package": ([package], TITLE),
        }
        times = {name: [] for name in starts}
        with wd.own_prefix(env):
            for counted in [False] + [True] * rounds:
                for name, (argv, title) in starts.items():
                    marker = f"{name}-{time.monotonic()}"
                    run_env = dict(env, FM_BENCH_RUN=marker)
                    seconds = first_paint(argv, title, run_env, marker)
                    if counted:
                        times[name].append(seconds)
        print(f"First paint under Wine 8 on Xvfb, median of {rounds} starts (min..max):")
        median = {name: statistics.median(t) for name, t in times.items()}
        for name, t in times.items():
            print(f"  {name:26} {median[name]:.3f} s  ({min(t):.3f}..{max(t):.3f})")
        bare_s = median["bare Qt Widgets window"]
        folder_s = median["desktop program (folder)"]
        print(f"  desktop program / bare window: {folder_s / bare_s:.2f}x")
        print(f"  the package's extra start cost: {median['desktop package'] - folder_s:+.3f} s")

        def size(path):
            if os.path.isfile(path):
                return os.path.getsize(path)
            return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path)
                       for f in fs)

        print(f"Program folder {folder}: {size(folder) / 1e6:.1f} MB")
        print(f"Desktop package (tests' bundle): {size(package) / 1e6:.1f} MB")
    finally:
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
