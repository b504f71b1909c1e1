"""Faults on demand: a fault file that the simulator reads again at each new connection, so that
a test can change them between two tool runs, or give each fault the connections it applies to.

One fault a line; blank lines and text after '#' are ignored. A line may start with the
connections it applies to (the first connection after the simulator starts is 1):

    N      only the Nth connection      N-     the Nth and every later one
    N-M    the Nth to the Mth           (none) every connection

followed by one of (numbers in decimal or 0x hexadecimal):

    silent                       the chip never answers, not even the first sync
    max-baud RATE silent|garbled the chip's UART cannot run above RATE: once the link runs
                                 faster (a baud change, or a sync at a higher rate), the chip
                                 goes silent, or answers every packet with line noise
    misread ADDRESS [MASK]       the flash byte at ADDRESS reads back with the bits of MASK
                                 (default 0x01) flipped, though it holds the right value
    stuck-zero ADDRESS [MASK]    the bits of MASK (default 0x01) of the flash byte at ADDRESS
                                 stay 0 whatever is erased or written
    drop-link BYTES              the link drops in the middle of a write, once BYTES bytes of
                                 flash data have come in on this connection: the terminal is
                                 hung up and comes back as a new one under the same name (a
                                 USB bridge pulled and plugged in again); a TCP client is
                                 disconnected

Example: `7- misread 0x8010` makes every verification from the 7th tool run on fail on the
byte at 0x8010, while the write in an earlier run checked out.
"""

import re
from dataclasses import dataclass, field

_SELECTOR = re.compile(r"^(\d+)(-(\d*))?$")


@dataclass
class ActiveFaults:
    """The faults in force for one connection."""

    silent: bool = False
    max_baud: int | None = None
    over_max: str = "silent"  # or "garbled"
    misread: dict = field(default_factory=dict)  # address -> mask
    stuck_zero: dict = field(default_factory=dict)  # address -> mask
    drop_after: int | None = None  # bytes of flash data before the link drops


def _number(text, line_no):
    try:
        value = int(text, 0)
    except ValueError:
        raise ValueError(f"line {line_no}: {text!r} is not a number") from None
    if value < 0:
        raise ValueError(f"line {line_no}: {text!r} is negative")
    return value


def _apply(active, words, line_no):
    kind, args = words[0], words[1:]
    arity = {"silent": (0, 0), "max-baud": (2, 2), "misread": (1, 2), "stuck-zero": (1, 2),
             "drop-link": (1, 1)}
    if kind not in arity:
        raise ValueError(f"line {line_no}: unknown fault {kind!r}")
    low, high = arity[kind]
    if not low <= len(args) <= high:
        raise ValueError(f"line {line_no}: {kind} takes {low} to {high} values, not {len(args)}")
    if kind == "silent":
        active.silent = True
    elif kind == "max-baud":
        if args[1] not in ("silent", "garbled"):
            raise ValueError(f"line {line_no}: max-baud ends in silent or garbled, not {args[1]!r}")
        active.max_baud = _number(args[0], line_no)
        active.over_max = args[1]
    elif kind in ("misread", "stuck-zero"):
        mask = _number(args[1], line_no) if len(args) > 1 else 0x01
        if not 0 < mask <= 0xFF:
            raise ValueError(f"line {line_no}: the mask is one byte with a bit set, not {args[1]}")
        target = active.misread if kind == "misread" else active.stuck_zero
        address = _number(args[0], line_no)
        target[address] = target.get(address, 0) | mask
    else:
        active.drop_after = _number(args[0], line_no)


def faults_for(text, connection):
    """The faults of the fault file `text` that apply to the given connection. Raises ValueError
    on a line it cannot read, whichever connection that line names."""
    active = ActiveFaults()
    for line_no, line in enumerate(text.splitlines(), start=1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        first, last = 1, None
        selector = _SELECTOR.match(words[0])
        if selector:
            first = int(selector.group(1))
            last = first if selector.group(2) is None else (int(selector.group(3))
                                                            if selector.group(3) else None)
            if first < 1 or (last is not None and last < first):
                raise ValueError(f"line {line_no}: no connection is numbered {words[0]}")
            words = words[1:]
            if not words:
                raise ValueError(f"line {line_no}: connections {selector.group(0)} name no fault")
        scratch = ActiveFaults()
        _apply(scratch, words, line_no)  # every line is checked, in force or not
        if first <= connection and (last is None or connection <= last):
            _apply(active, words, line_no)
    return active
