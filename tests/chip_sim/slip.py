"""SLIP framing as the ESP32 serial loader speaks it: every packet starts and ends with 0xC0, and
inside it 0xC0 and 0xDB travel as 0xDB 0xDC and 0xDB 0xDD.

Not thread-safe: one Decoder per link.
"""

END = 0xC0
ESC = 0xDB
ESC_END = 0xDC
ESC_ESC = 0xDD


def encode(packet):
    """The packet as it goes on the wire, with its frame bytes."""
    return b"\xc0" + packet.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"


class Decoder:
    """Turns the bytes a link delivers, in chunks of any size, back into packets. Bytes outside a
    frame are line noise and dropped, as the ROM does; a broken escape drops its packet."""

    def __init__(self):
        self._packet = None  # None: between frames
        self._escaped = False

    def feed(self, data):
        """The packets completed by `data`, in order."""
        done = []
        for byte in data:
            if self._packet is None:
                if byte == END:
                    self._packet = bytearray()
                continue
            if self._escaped:
                self._escaped = False
                if byte == ESC_END:
                    self._packet.append(END)
                elif byte == ESC_ESC:
                    self._packet.append(ESC)
                else:
                    self._packet = None
                continue
            if byte == ESC:
                self._escaped = True
            elif byte == END:
                # Two frame bytes in a row are an empty frame: the end of one packet is often
                # sent again as the start of the next.
                if self._packet:
                    done.append(bytes(self._packet))
                    self._packet = None
                else:
                    self._packet = bytearray()
            else:
                self._packet.append(byte)
        return done
