"""Working a Windows desktop program under Wine as a person at the screen would.

The program runs under Wine on the X display in DISPLAY (scripts/test.sh starts an Xvfb of the
Windows phase's own). A window is found by its title, which Wine gives its X window; what it shows
is read back from a screenshot of it (ImageMagick's import) by optical character recognition
(tesseract), the text on the screen being all a person has to go on; a button is clicked by
finding its caption in that text and clicking there with the X pointer (xdotool); keys are pressed
on the X keyboard, Return on a box's default button and Alt+F4 to close a window. A message box's
buttons are answered from the keyboard: their captions are too short to be read reliably. Every
screenshot is kept in the test's folder of pictures.

Paths handed to a Windows program are Wine's Z: drive names of the build machine's paths.
"""

import atexit
import contextlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

# The reader's enlarged copies of the screenshots, gone with the process.
SCRATCH = tempfile.mkdtemp(prefix="fm-ocr-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)

# Screenshots are enlarged this many times before they are read: the recognition is reliable on
# letters of about 30 pixels, the window's are about 10.
SCALE = 3


# What this process may have that a technician's machine does not give a Windows program: the build
# machine's Qt and the tests' platform, by Qt's names and by the WINEQT_ names under which Wine
# hands them over (as QT_...; it hands a Windows program no QT_ variable of ours), the tests'
# Windows PATH, and the stand-in tool's switch for a quiet run.
HOST_ONLY = ("QT_QPA_PLATFORM", "QT_PLUGIN_PATH", "WINEQT_QPA_PLATFORM", "WINEQT_PLUGIN_PATH",
             "WINEPATH", "ESPTOOL_STANDIN_QUIET")


def technician_environment():
    """This process's environment without HOST_ONLY, and with Wine's own messages off: what a
    Windows program started under Wine finds, as on a technician's machine."""
    env = {name: value for name, value in os.environ.items() if name not in HOST_ONLY}
    env["WINEDEBUG"] = "-all"
    return env


def windows_path(path):
    """The name a program under Wine gives this file of the build machine."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@contextlib.contextmanager
def own_prefix(env):
    """A Wine prefix of its own at env's WINEPREFIX for the length of the block: made afresh
    (whatever the folder held is removed first), with a wineserver kept running for it, so that
    each start of a program in it finds one; when the block ends, the wineserver is ended with
    whatever still runs in the prefix."""
    prefix = env["WINEPREFIX"]
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    try:
        for argv in (["wineserver", "-p"], ["wineboot", "-i"]):
            subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
        yield prefix
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False)


def wait_until(check, seconds, step=0.25):
    """Calls check until it gives something true or `seconds` have passed; returns its last value."""
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def run(argv, **kwargs):
    return subprocess.run(argv, check=False, capture_output=True, text=True, **kwargs)


class Window:
    """A shown top-level window, by its X window."""

    def __init__(self, screen, xid, title):
        self.screen = screen
        self.xid = xid
        self.title = title

    def geometry(self):
        out = run(["xdotool", "getwindowgeometry", "--shell", self.xid]).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def grab(self, path):
        """Saves a screenshot of the window at `path`, unread: import's result, and the window's
        place on the screen."""
        x, y, w, h = self.geometry()
        grabbed = run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path])
        return grabbed, (x, y)

    def shot(self, name):
        """Saves a screenshot of the window as <name>.png and reads it: a Reading."""
        path = os.path.join(self.screen.pictures, name + ".png")
        result, origin = self.grab(path)
        if result.returncode != 0:
            raise RuntimeError(f"import failed: {result.stderr}")
        return Reading(path, origin)

    def read_until(self, name, wanted, seconds=30):
        """Screenshots until the window shows `wanted` in one of its lines; the last Reading."""
        reading = None

        def shows():
            nonlocal reading
            reading = self.shot(name)
            return reading.shows(wanted)

        wait_until(shows, seconds, step=0.5)
        return reading

    def click_caption(self, reading, caption):
        """Clicks the middle of `caption` where `reading` found it on the screen."""
        box = reading.find(caption)
        if box is None:
            raise AssertionError(f"'{caption}' is not on the screen: {reading.lines}")
        left, top, width, height = box
        x = reading.origin[0] + (left + width // 2) // SCALE
        y = reading.origin[1] + (top + height // 2) // SCALE
        run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        time.sleep(0.2)
        run(["xdotool", "click", "1"])
        # Off the windows again: a button left under the pointer is drawn highlighted, and the
        # reader takes its caption less well in this window's later screenshots and in the next
        # test's.
        run(["xdotool", "mousemove", "--sync", "1279", "799"])

    def press(self, keys):
        """Brings the window to the keyboard and presses `keys` (xdotool's names: Return,
        alt+F4)."""
        run(["xdotool", "windowfocus", "--sync", self.xid])
        time.sleep(0.2)
        run(["xdotool", "key", "--clearmodifiers", keys])

    def close(self):
        """Alt+F4 on the window, as a person closes it from the keyboard."""
        self.press("alt+F4")


# What a button's frame or focus rectangle is read as at the ends of its caption.
FRAME = "[](){}|!'\":;`‘’“”"
# What the frame's upright edge is read as when it touches the caption: a letter of its own.
FRAME_EDGE = "iIl1jJ"


def ocr_words(picture, mode):
    """Each word tesseract reads in the picture, page segmentation `mode`: (line, text, box)."""
    tsv = run(["tesseract", picture, "stdout", "--psm", str(mode), "tsv"]).stdout
    words = []
    for row in tsv.splitlines()[1:]:
        cells = row.split("\t")
        if len(cells) < 12 or cells[0] != "5" or not cells[11].strip():
            continue
        key = (int(cells[2]), int(cells[3]), int(cells[4]))
        words.append((key, cells[11].strip(), tuple(int(c) for c in cells[6:10])))
    return words


def word_is(read, wanted, first, last, trim):
    """Whether the word read is `wanted`. A button drawn tight around its caption (the fonts Wine
    finds on the machine decide how tight) has its frame read as one more letter stuck to the
    caption's first or last word, "iStart" or "Migration:": a caption's outer words may carry one
    such letter on their outer side."""
    if trim:
        read = read.strip(FRAME)
    if read == wanted:
        return True
    if not trim or len(read) != len(wanted) + 1:
        return False
    return (first and read[0] in FRAME_EDGE and read.endswith(wanted)) or (
        last and read[-1] in FRAME_EDGE and read.startswith(wanted))


def find_words(words, wanted, trim):
    """The box around `wanted` read one after another on one line, or None."""
    for i in range(len(words) - len(wanted) + 1):
        seen = words[i : i + len(wanted)]
        matches = all(
            word_is(t, w, j == 0, j == len(wanted) - 1, trim)
            for j, ((_, t, _), w) in enumerate(zip(seen, wanted)))
        if matches and len({k for k, _, _ in seen}) == 1:
            left = seen[0][2][0]
            top = min(b[1] for _, _, b in seen)
            right = max(b[0] + b[2] for _, _, b in seen)
            bottom = max(b[1] + b[3] for _, _, b in seen)
            return (left, top, right - left, bottom - top)
    return None


class Reading:
    """The text read from one screenshot: its lines, and each word with its box (in the enlarged
    picture's pixels)."""

    def __init__(self, path, origin):
        self.path = path
        self.origin = origin
        self.big = os.path.join(SCRATCH, os.path.basename(path)[: -len(".png")] + ".read.png")
        run(["convert", path, "-resize", f"{SCALE * 100}%", "-colorspace", "Gray", self.big])
        self.words = ocr_words(self.big, 3)
        self.keys = list(dict.fromkeys(k for k, _, _ in self.words))
        self.lines = [" ".join(t for k, t, _ in self.words if k == key) for key in self.keys]

    def shows(self, text):
        return any(text in line for line in self.lines)

    def line_beside(self, caption, index=0):
        """Line `index` without a button caption read at its end: a label and the button beside it
        on one row of the window may be read as one line."""
        words = [w for w in self.words if w[0] == self.keys[index]]
        end = len(words) - len(caption.split())
        if end > 0 and find_words(words[end:], caption.split(), trim=True) is not None:
            return " ".join(t for _, t, _ in words[:end])
        return self.lines[index]

    def find(self, caption):
        """The box around `caption` on the screen, or None. A button's caption sits in a frame that
        the page's layout reading passes over, so past the page's own words the picture is read
        again strip by strip, each as one line, with frame marks taken off the words' ends."""
        wanted = caption.split()
        box = find_words(self.words, wanted, trim=False)
        if box is not None:
            return box
        width, height = (int(v) for v in run(
            ["identify", "-format", "%w %h", self.big]).stdout.split())
        strip = 30 * SCALE
        strip_file = self.big[: -len(".png")] + ".strip.png"
        for top in range(0, max(1, height - strip // 2), strip // 2):
            run(["convert", self.big, "-crop", f"{width}x{strip}+0+{top}", "+repage", strip_file])
            box = find_words(ocr_words(strip_file, 7), wanted, trim=True)
            if box is not None:
                return (box[0], box[1] + top, box[2], box[3])
        return None


class Screen:
    """The X display the programs under Wine show their windows on."""

    def __init__(self, pictures):
        if not os.environ.get("DISPLAY"):
            raise RuntimeError(
                "DISPLAY is not set: these tests run on the Xvfb of scripts/test.sh's Windows phase")
        self.pictures = pictures
        os.makedirs(pictures, exist_ok=True)

    def windows(self, title):
        out = run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"])
        return [Window(self, xid, title) for xid in out.stdout.split()]

    def wait_for_window(self, title, seconds=60):
        found = wait_until(lambda: self.windows(title), seconds)
        if not found:
            raise AssertionError(f"no window titled '{title}' within {seconds} s")
        return found[0]

    def start_migration(self, window, ready, name=""):
        """Clicks Start Migration in the program's `window` (`ready`: what it showed), answers the
        confirmation with Yes, and returns what the confirmation showed. `name` starts the
        screenshots' names."""
        window.click_caption(ready, "Start Migration")
        return self.confirm(name)

    def confirm(self, name=""):
        """Answers the confirmation of a migration started in the program's window with Yes once
        it shows, and returns what it showed. `name` starts the screenshot's name."""
        box = self.wait_for_window("Confirm Migration", 30)
        asked = box.read_until(name + "confirm", "Continue?")
        box.press("Return")
        return asked

    def result(self, text, name=""):
        """The result box ("Velmora Migration") read until it shows `text`, and that reading."""
        box = self.wait_for_window("Velmora Migration", 120)
        return box, box.read_until(name + "result", text)


class Sandbox:
    """A folder laid out for one run of a Windows program under Wine against the stand-in tool:
    app/ (the program's folder and the four images), bin/esptool.exe first on the program's PATH,
    tool.log with one line per call and tool.script saying how each call ends."""

    def __init__(self, esptool):
        self.root = tempfile.mkdtemp(prefix="fm-wine-desktop-")
        self.app = os.path.join(self.root, "app")
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        shutil.copy(esptool, os.path.join(self.bin, "esptool.exe"))
        self.log = os.path.join(self.root, "tool.log")
        self.script = os.path.join(self.root, "tool.script")
        self.set_script([])

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def install_folder(self, folder):
        shutil.copytree(folder, self.app)

    def write_images(self):
        os.makedirs(self.app, exist_ok=True)
        for image in ("bootloader", "partitions", "boot_app0", "firmware"):
            with open(os.path.join(self.app, image + ".bin"), "w") as f:
                f.write(f"dummy {image}\n")

    def set_script(self, lines):
        with open(self.script, "w") as f:
            f.write("".join(line + "\n" for line in lines))

    def environment(self, prefix):
        env = technician_environment()
        env.update({
            "WINEPREFIX": prefix,
            # Wine puts these first on the program's PATH.
            "WINEPATH": windows_path(self.bin),
            "ESPTOOL_STANDIN_LOG": windows_path(self.log),
            "ESPTOOL_STANDIN_SCRIPT": windows_path(self.script),
        })
        return env

    def package_environment(self, prefix):
        """environment() for a package, which brings its own tool: nothing of the sandbox's on
        the program's PATH and no script for the tool, whose calls are still logged."""
        env = self.environment(prefix)
        del env["WINEPATH"]
        del env["ESPTOOL_STANDIN_SCRIPT"]
        return env

    def tool_calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]


def processes_with(name, value):
    """The ids of the running processes whose environment sets `name` to `value`: a Windows
    process under Wine is a process of the build machine, and its command line is only what its
    parent made of it."""
    found = []
    wanted = f"{name}={value}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat", "rb") as f:
                state = f.read().rsplit(b")", 1)[1].split()[0]
        except OSError:
            continue  # gone, or not ours to read
        if wanted in environ and state != b"Z":
            found.append(int(entry))
    return found


def end_processes_with(name, value):
    """Kills what processes_with(name, value) finds: what a test started and left behind."""
    for pid in processes_with(name, value):
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass


def start(program, env, cwd):
    """Starts a Windows program under Wine; its output goes to files beside it in cwd."""
    with open(os.path.join(cwd, "program.out"), "w") as out, \
            open(os.path.join(cwd, "program.err"), "w") as err:
        return subprocess.Popen(["wine", program], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)


def start_for_test(test, program, env, cwd):
    """Starts a Windows program as start() does, and has the unittest.TestCase `test` end at its
    end what the start left running: the program, and by the log its tool was told to write
    (env's ESPTOOL_STANDIN_LOG), whatever it started (a package's program, the tool)."""
    process = start(program, env, cwd)
    test.addCleanup(end_processes_with, "ESPTOOL_STANDIN_LOG", env["ESPTOOL_STANDIN_LOG"])
    test.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
    return process


class ScreenTestCase(unittest.TestCase):
    """A test of a Windows program worked on the screen, one Sandbox for each test: the Screen
    keeps its pictures in FM_PICTURES (emptied once for the class), the sandbox takes the stand-in
    tool of FM_ESPTOOL_STANDIN, and a test keeps the program it starts in self.program, which is
    ended after it with whatever it started."""

    @classmethod
    def setUpClass(cls):
        cls.pictures = os.environ["FM_PICTURES"]
        shutil.rmtree(cls.pictures, ignore_errors=True)
        cls.screen = Screen(cls.pictures)

    def setUp(self):
        self.sandbox = Sandbox(os.environ["FM_ESPTOOL_STANDIN"])
        self.addCleanup(self.sandbox.remove)
        self.program = None

    def tearDown(self):
        if self.program is not None and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        # Whatever the run started and left, by the log every one of them was told to write.
        end_processes_with("ESPTOOL_STANDIN_LOG", windows_path(self.sandbox.log))
