import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import check_includes  # noqa: E402

SCRIPT = check_includes.__file__


def inc(*names):
    return "".join(f'#include "{n}"\n' for n in names)


# Small trees: their files with their contents, and the lines the check prints for them.
CASES = [
    ("a part under the platform's record, and the caller over both",
     {"core/no_device.h": inc("no_device_causes.h"), "core/no_device_causes.h": "",
      "core/no_device.cpp": inc("no_device.h", "text.h"),
      "core/no_device_inspection.h": inc("no_device_causes.h"),
      "core/no_device_inspection_linux.cpp": inc("no_device_inspection.h"),
      "core/platform.h": inc("no_device_causes.h"),
      "core/platform.cpp": inc("platform.h", "no_device_inspection.h"),
      "core/ports.cpp": inc("platform.h", "no_device.h"), "os/text.h": ""},
     []),
    ("the explanation calling the platform, whose record includes the explanation back",
     {"core/no_device.h": "", "core/no_device.cpp": inc("no_device.h", "platform.h", "text.h"),
      "core/platform.h": inc("no_device.h"), "os/text.h": ""},
     ["core/no_device.cpp: includes platform.h, which leads back to it: platform -> no_device",
      "core/platform.h: includes no_device.h, which leads back to it: no_device -> platform"]),
    ("the files named after a header are one part: the record includes another file of it",
     {"core/no_device.h": "", "core/no_device_causes.h": "",
      "core/no_device.cpp": inc("no_device.h", "platform.h"),
      "core/platform.h": inc("no_device_causes.h")},
     ["core/no_device.cpp: includes platform.h, which leads back to it: platform -> no_device",
      "core/platform.h: includes no_device_causes.h, which leads back to it: "
      "no_device -> platform"]),
    ("a platform source is its part's: the loop runs through x_posix.cpp",
     {"core/x.h": "", "core/x_posix.cpp": inc("x.h", "y.h"), "core/y.h": "",
      "core/y.cpp": inc("y.h", "x.h")},
     ["core/x_posix.cpp: includes y.h, which leads back to it: y -> x",
      "core/y.cpp: includes x.h, which leads back to it: x -> y"]),
    ("a name is a part's only up to a '_': ports.cpp is not port.h's",
     {"core/port.h": "", "core/platform.h": "", "core/platform.cpp": inc("platform.h", "port.h"),
      "core/ports.cpp": inc("platform.h", "port.h")},
     []),
    ("a loop of three pieces is said at each of its includes",
     {"core/a.h": "", "core/a.cpp": inc("b.h"), "core/b.h": "", "core/b.cpp": inc("c.h"),
      "core/c.h": inc("a.h")},
     ["core/a.cpp: includes b.h, which leads back to it: b -> c -> a",
      "core/b.cpp: includes c.h, which leads back to it: c -> a -> b",
      "core/c.h: includes a.h, which leads back to it: a -> b -> c"]),
    ("a part's private header may include the part's own",
     {"package/launcher.h": "", "package/launcher_internal.h": inc("launcher.h"),
      "package/launcher.cpp": inc("launcher_internal.h"),
      "package/launcher_posix.cpp": inc("launcher_internal.h", "launcher.h")},
     []),
    ("a folder that includes from a folder over it",
     {"core/run.h": inc("window.h"), "gui/window.h": "", "gui/window.cpp": inc("run.h"),
      "os/text.h": "", "gui/app.cpp": inc("window.h", "run.h", "text.h")},
     ["core/run.h: includes window.h, which leads back to it: gui/ -> core/",
      "gui/app.cpp: includes run.h, which leads back to it: core/ -> gui/",
      "gui/window.cpp: includes run.h, which leads back to it: core/ -> gui/"]),
    ("names no file of the tree holds, paths into libraries and system headers count for nothing",
     {"core/a.h": inc("generated_version.h", "nlohmann/json.hpp") + "#include <a.h>\n",
      "core/a.cpp": inc("a.h", "b.h") + '  #  include   "a.h"\n', "core/b.h": inc("boost/a.h")},
     []),
    ("an include written with spaces in it counts as any other",
     {"core/a.h": '#  include "b.h"\n', "core/b.h": "", "core/b.cpp": ' # include "a.h"\n'},
     ["core/a.h: includes b.h, which leads back to it: b -> a",
      "core/b.cpp: includes a.h, which leads back to it: a -> b"]),
]


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self):
        for name, files, faults in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, files)
                self.assertEqual(check_includes.upward_includes(root), faults)

    def test_a_loop_fails_the_run_with_its_line_and_none_passes_silently(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"core/a.h": inc("b.h"), "core/b.h": "", "core/b.cpp": inc("a.h")})
            run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual((run.returncode, run.stdout),
                             (1, "core/a.h: includes b.h, which leads back to it: b -> a\n"
                                 "core/b.cpp: includes a.h, which leads back to it: a -> b\n"))
            os.remove(os.path.join(root, "core/b.cpp"))
            run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "", ""))

    def test_a_build_tree_is_not_read_and_in_git_neither_is_an_ignored_file(self):
        with tempfile.TemporaryDirectory() as root:
            loop = {"a.h": inc("b.h"), "b.h": "", "b.cpp": inc("a.h")}
            make_tree(root, {"core/x.h": "", "build/CMakeCache.txt": ""})
            make_tree(root, {"build/" + n: t for n, t in loop.items()})
            self.assertEqual(check_includes.upward_includes(root), [])

            git = ["git", "-C", root, "-c", "user.name=t", "-c", "user.email=t@t"]
            subprocess.run(git + ["init", "-q"], check=True)
            with open(os.path.join(root, ".gitignore"), "w") as f:
                f.write("build/\nignored/\n")
            make_tree(root, {"ignored/" + n: t for n, t in loop.items()})
            self.assertEqual(check_includes.upward_includes(root), [])
            # A file git does not keep yet, but would add, is read.
            make_tree(root, {"new/" + n: t for n, t in loop.items()})
            self.assertEqual(check_includes.upward_includes(root),
                             ["new/a.h: includes b.h, which leads back to it: b -> a",
                              "new/b.cpp: includes a.h, which leads back to it: a -> b"])


if __name__ == "__main__":
    unittest.main()
