"""The fixture that registers the tests' COM3 in the Windows suite's Wine prefix: runs
register_com_port.exe under Wine until the port is registered, and says why whenever a try fails.

A prefix serves only once Wine has made it (scripts/test.sh boots one before the tests) and while
its wineserver answers. On a loaded machine a first Wine program can fail before it runs a line of
its own, with nothing said: Wine's own messages are off in the suite (WINEDEBUG=-all), and the
exit status is all that is left. It can also hang, or seem to: a first start leaves Wine's service
processes running, and they keep its output open, which holds whoever reads that output through a
pipe (CTest does) until they end. So each try runs with Wine's error messages on and its output in
files, a try that fails is told (its exit status, its time, what it and Wine wrote, and how far the
prefix is made), a try that hangs is stopped after TRY_LIMIT seconds, and the fixture waits and
tries again, for up to LIMIT seconds in all. Registering the port twice changes nothing, so a try
again is safe. Only when no try succeeds does the fixture fail, having told every try, and the
tests that need the port are then not run against a prefix without it.

Usage: register_com_port.py WINE PROGRAM [LIMIT [TRY_LIMIT]]
"""

import os
import subprocess
import sys
import tempfile
import time

LIMIT = 240.0  # seconds for all tries; the CTest timeout of the fixture is above it
TRY_LIMIT = 75.0  # for one try: a first start that makes the prefix takes seconds, not minutes
PAUSE = 1.0  # between two tries


def prefix_state(prefix):
    """How far the prefix is made, in a few words."""
    if not prefix:
        return "WINEPREFIX is not set (Wine would use ~/.wine)"
    if not os.path.isdir(prefix):
        return f"the prefix {prefix} does not exist yet"
    missing = [name for name in ("system.reg", "user.reg", ".update-timestamp")
               if not os.path.exists(os.path.join(prefix, name))]
    if missing:
        return f"the prefix {prefix} is not made yet: it has no {', '.join(missing)}"
    return f"the prefix {prefix} is made"


def run_once(wine, program, env, seconds):
    """One try: its exit status (None when it had to be stopped) and what it wrote. The output
    goes to files, not pipes: a first Wine program starts Wine's service processes, which outlive
    it and keep its output open, and a pipe would not end before they do."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen([wine, program], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=err)
        try:
            status = child.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
            status = None
        written = []
        for f in (out, err):
            f.seek(0)
            written.append(f.read().decode(errors="replace"))
    return status, written[0], written[1]


def describe(attempt, status, seconds, out, err, prefix):
    if status is None:
        ended = f"did not end within {seconds:.1f} s and was stopped"
    elif status < 0:
        ended = f"was ended by signal {-status} after {seconds:.1f} s"
    else:
        ended = f"ended with status {status} after {seconds:.1f} s"
    lines = [f"try {attempt}: register_com_port {ended}; {prefix_state(prefix)}"]
    said = [line for line in (out + err).splitlines() if line.strip()]
    if said:
        lines += ["  " + line for line in said]
    else:
        lines.append("  (it and Wine wrote nothing)")
    return "\n".join(lines)


def main():
    if len(sys.argv) not in (3, 4, 5):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    wine, program = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) >= 4 else LIMIT
    try_limit = float(sys.argv[4]) if len(sys.argv) == 5 else TRY_LIMIT
    prefix = os.environ.get("WINEPREFIX", "")
    env = dict(os.environ)
    # Wine's errors on, its many notes on what it does not implement off.
    env["WINEDEBUG"] = "fixme-all"
    deadline = time.monotonic() + limit
    attempt = 0
    while True:
        attempt += 1
        started = time.monotonic()
        try:
            status, out, err = run_once(wine, program, env,
                                        max(min(try_limit, deadline - started), 1.0))
        except OSError as e:
            print(f"register_com_port.py: cannot start {wine}: {e.strerror}", file=sys.stderr)
            return 1
        seconds = time.monotonic() - started
        if status == 0:
            print(f"COM3 is registered ({attempt} {'try' if attempt == 1 else 'tries'})")
            return 0
        # Told at once, so that a run stopped meanwhile shows how far it came.
        print(describe(attempt, status, seconds, out, err, prefix), file=sys.stderr, flush=True)
        if time.monotonic() + PAUSE >= deadline:
            break
        time.sleep(PAUSE)
    print(f"register_com_port.py: COM3 could not be registered in {limit:.0f} s "
          f"({attempt} {'try' if attempt == 1 else 'tries'}); the tests that need it do not run",
          file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
