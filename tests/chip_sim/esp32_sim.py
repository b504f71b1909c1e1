#!/usr/bin/env python3
"""A simulated ESP32 in download mode, for running the real esptool without a controller.

    python3 -B tests/chip_sim/esp32_sim.py --flash FLASH --pty LINK [--faults FAULTS] [--log LOG]
    python3 -B tests/chip_sim/esp32_sim.py --flash FLASH --tcp [HOST:]PORT [...]

--pty LINK   makes a pseudo-terminal and keeps LINK a symbolic link to it: give LINK to esptool
             as its --port. Each time a program opens the terminal anew counts as a reset into
             download mode, as the DTR/RTS reset of a board would be (esptool cannot toggle
             those lines on a pseudo-terminal and says "Chip was NOT reset").
--tcp PORT   listens on HOST:PORT (127.0.0.1 by default; 0 picks a free port); esptool reaches
             it as socket://HOST:PORT, and each TCP connection is a reset.
--flash      the chip's 4 MB flash, kept in this file (made erased when missing): a test reads
             it afterwards, or writes the chip's earlier contents into it before the start.
--faults     a fault file, read again at each new connection (none there: no faults); see
             faults.py for what it holds, for example `7- misread 0x8010` or `max-baud 115200
             garbled`. A file that cannot be read ends the simulator with status 2 and the
             reason on standard error.
--log        one line per thing the chip did, each starting with its connection's number
             ("3 write 0x10000 409600 compressed", "5 baud 921600", "7 md5 0x8000 3072").

Once ready it prints one line, "esp32_sim: ready on <port name for esptool>". It runs until
it is ended by a signal.

Python 3 with its standard library only: the real esptool needs Python anyway, and pty, termios,
select, zlib and hashlib are all there (-B keeps it from writing bytecode into the source tree).
"""

import argparse
import os
import select
import signal
import socket
import sys
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from chip import Chip  # noqa: E402
from faults import faults_for  # noqa: E402
from nor_flash import NorFlash  # noqa: E402

# The host's rate on a pseudo-terminal, from the terminal's settings.
_SPEEDS = {getattr(termios, f"B{rate}"): rate for rate in (
    9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000,
    1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000) if hasattr(termios, f"B{rate}")}

# How long a dropped link stays down before it comes back under the same name; esptool waits
# a second before it opens the port again.
_DROP_PAUSE = 0.05


def fail(message):
    """Ends the simulator over something it was given that it cannot use."""
    print(f"esp32_sim: {message}", file=sys.stderr, flush=True)
    sys.exit(2)


class Session:
    """Counts connections and makes the chip for each one."""

    def __init__(self, flash, faults_path, log_path):
        self.flash = flash
        self.faults_path = faults_path
        self.log_file = open(log_path, "a", buffering=1) if log_path else None
        self.count = 0

    def log(self, text):
        if self.log_file:
            self.log_file.write(f"{self.count} {text}\n")

    def new_chip(self):
        self.count += 1
        text = ""
        if self.faults_path and os.path.exists(self.faults_path):
            with open(self.faults_path, encoding="utf-8") as f:
                text = f.read()
        try:
            faults = faults_for(text, self.count)
        except ValueError as e:
            fail(f"{self.faults_path}: {e}")
        self.log("connect" + (" (silent)" if faults.silent else ""))
        return Chip(self.flash, faults, self.log)


class PtyLink:
    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.master = None
        self._make_terminal()

    def _make_terminal(self):
        master, slave = os.openpty()
        tty.setraw(slave)  # no echo or line editing before the first program opens it
        name = os.ttyname(slave)
        os.close(slave)
        temporary = f"{self.path}.{os.getpid()}"
        os.symlink(name, temporary)
        os.replace(temporary, self.path)
        self.master = master

    def host_baud(self):
        return _SPEEDS.get(termios.tcgetattr(self.master)[4])

    def serve(self, session):
        chip = None
        poller = select.poll()
        poller.register(self.master, select.POLLIN)
        while True:
            events = poller.poll(1000)
            if not events:
                continue
            if events[0][1] & (select.POLLHUP | select.POLLERR):
                # Nobody holds the terminal open: the next program to open it resets the chip.
                chip = None
                time.sleep(0.005)
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                chip = None
                continue
            if chip is None:
                chip = session.new_chip()
            answer = chip.receive(data, self.host_baud())
            if answer:
                os.write(self.master, answer)
            if chip.drop_now:
                time.sleep(_DROP_PAUSE)
                poller.unregister(self.master)
                os.close(self.master)
                self._make_terminal()
                poller.register(self.master, select.POLLIN)
                chip = None

    def close(self):
        try:
            os.unlink(self.path)
        except OSError:
            pass


class TcpLink:
    def __init__(self, where):
        host, _, port = where.rpartition(":")
        self.listener = socket.create_server((host or "127.0.0.1", int(port)))
        self.path = "socket://%s:%d" % self.listener.getsockname()[:2]

    def serve(self, session):
        while True:
            connection, _ = self.listener.accept()
            with connection:
                connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                chip = session.new_chip()
                while True:
                    try:
                        data = connection.recv(65536)
                    except OSError:
                        break
                    if not data:
                        break
                    answer = chip.receive(data)
                    if answer:
                        connection.sendall(answer)
                    if chip.drop_now:
                        time.sleep(_DROP_PAUSE)
                        break

    def close(self):
        self.listener.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--flash", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--log")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--pty", metavar="LINK")
    where.add_argument("--tcp", metavar="[HOST:]PORT")
    args = parser.parse_args()

    try:
        flash = NorFlash(args.flash)
    except (OSError, ValueError) as e:
        fail(e)
    session = Session(flash, args.faults, args.log)
    link = PtyLink(args.pty) if args.pty else TcpLink(args.tcp)

    def stop(signum, _frame):
        link.close()
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"esp32_sim: ready on {link.path}", flush=True)
    try:
        link.serve(session)
    finally:
        link.close()


if __name__ == "__main__":
    main()
