"""The COM3 fixture's runner (register_com_port.py) against a stand-in for Wine that fails as a
loaded machine made the real one fail: at once, with nothing said, a few times before it serves;
with the program's own line every time; by never ending; and by leaving a process behind that
keeps its output open. Runs on the build machine; no Wine is needed.
"""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "register_com_port.py")

# The stand-in: each call takes the next line of its plan (the last one again once the plan runs
# out) and logs the program it was asked to run.
#   fail N         write nothing, end with status N
#   say N TEXT     write TEXT on standard error, end with status N
#   hang           never end
#   linger PIDFILE leave a process behind that holds our output (its pid in PIDFILE), end with 0
#   ok             end with 0
STAND_IN = textwrap.dedent("""\
    import os, subprocess, sys, time
    plan_file, log = os.environ["PLAN"], os.environ["CALLS"]
    with open(plan_file) as f:
        plan = f.read().splitlines()
    with open(log, "a") as f:
        f.write(" ".join(sys.argv[1:]) + " WINEDEBUG=" + os.environ.get("WINEDEBUG", "") + "\\n")
    with open(log) as f:
        calls = len(f.read().splitlines())
    step = plan[min(calls, len(plan)) - 1].split(" ", 2)
    if step[0] == "fail":
        sys.exit(int(step[1]))
    if step[0] == "say":
        sys.stderr.write(step[2] + "\\n")
        sys.exit(int(step[1]))
    if step[0] == "hang":
        time.sleep(600)
    if step[0] == "linger":
        left = subprocess.Popen(["sleep", "600"], stdout=sys.stdout, stderr=sys.stderr,
                                start_new_session=True)
        with open(step[1], "w") as f:
            f.write(str(left.pid))
    sys.exit(0)
    """)


class RegisterComPortRunner(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fm-com-port-runner-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        self.wine = os.path.join(self.dir, "wine")
        with open(self.wine, "w") as f:
            f.write("#!" + sys.executable + "\n" + STAND_IN)
        os.chmod(self.wine, 0o755)
        self.plan = os.path.join(self.dir, "plan")
        self.calls = os.path.join(self.dir, "calls")
        self.prefix = os.path.join(self.dir, "prefix")
        os.makedirs(self.prefix)
        for name in ("system.reg", "user.reg", ".update-timestamp"):
            open(os.path.join(self.prefix, name), "w").close()

    def run_fixture(self, plan, limit, try_limit=None):
        with open(self.plan, "w") as f:
            f.write("\n".join(plan) + "\n")
        env = dict(os.environ, PLAN=self.plan, CALLS=self.calls, WINEPREFIX=self.prefix,
                   WINEDEBUG="-all")
        # Far above what any case takes: reached only by a runner that waits on what it must not.
        limits = [str(limit)] + ([str(try_limit)] if try_limit is not None else [])
        return subprocess.run([sys.executable, RUNNER, self.wine, "register_com_port.exe"] + limits,
                              env=env, capture_output=True, text=True, timeout=120)

    def calls_made(self):
        with open(self.calls) as f:
            return f.read().splitlines()

    def test_tries_until_the_prefix_serves_and_tells_each_failure(self):
        ran = self.run_fixture(["fail 53", "fail 53", "ok"], limit=60)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(ran.stdout, "COM3 is registered (3 tries)\n")
        told = ran.stderr.splitlines()
        self.assertEqual(len(told), 4, ran.stderr)
        for attempt, (head, said) in enumerate(zip(told[0::2], told[1::2]), start=1):
            self.assertRegex(head, rf"^try {attempt}: register_com_port ended with status 53 "
                                   r"after \d+\.\d s; the prefix .* is made$")
            self.assertEqual(said, "  (it and Wine wrote nothing)")
        # Wine's own errors are asked for, whatever the suite set.
        self.assertEqual(self.calls_made(), ["register_com_port.exe WINEDEBUG=fixme-all"] * 3)

    def test_gives_up_at_its_limit_having_told_every_try(self):
        line = "register_com_port: SetupDiCreateDeviceInfoW failed (error 5)"
        os.remove(os.path.join(self.prefix, "system.reg"))
        ran = self.run_fixture(["say 1 " + line], limit=3)
        self.assertEqual(ran.returncode, 1)
        self.assertEqual(ran.stdout, "")
        told = ran.stderr.splitlines()
        tries = len(self.calls_made())
        self.assertEqual(len(told), 2 * tries + 1, ran.stderr)
        self.assertIn("the prefix " + self.prefix + " is not made yet: it has no system.reg",
                      told[0])
        self.assertEqual(told[1], "  " + line)
        self.assertEqual(told[-1], "register_com_port.py: COM3 could not be registered in 3 s (" +
                         ("1 try" if tries == 1 else f"{tries} tries") +
                         "); the tests that need it do not run")

    def test_a_try_that_never_ends_is_stopped_at_the_limit(self):
        ran = self.run_fixture(["hang"], limit=2)
        self.assertEqual(ran.returncode, 1)
        self.assertRegex(ran.stderr, r"^try 1: register_com_port did not end within \d+\.\d s and "
                                     r"was stopped;")
        self.assertEqual(len(self.calls_made()), 1)

    def test_a_try_that_hangs_is_stopped_and_the_next_one_serves(self):
        ran = self.run_fixture(["hang", "ok"], limit=60, try_limit=1)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(ran.stdout, "COM3 is registered (2 tries)\n")
        self.assertRegex(ran.stderr, r"^try 1: register_com_port did not end within 1\.\d s and "
                                     r"was stopped; the prefix .* is made\n  \(it and Wine wrote "
                                     r"nothing\)\n$")

    def test_a_process_left_holding_the_output_does_not_hold_the_fixture(self):
        pidfile = os.path.join(self.dir, "left.pid")

        def end_what_was_left():
            if os.path.exists(pidfile):
                with open(pidfile) as f:
                    os.kill(int(f.read()), signal.SIGKILL)

        self.addCleanup(end_what_was_left)
        ran = self.run_fixture(["linger " + pidfile], limit=60)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(ran.stdout, "COM3 is registered (1 try)\n")

if __name__ == "__main__":
    unittest.main()
