#!/usr/bin/env python3
"""Writes four images shaped like a real ESP32 build's into a folder, for flashing the simulated
chip with the real esptool:

    python3 -B tests/chip_sim/make_images.py DIR

- bootloader.bin (26 KB) and firmware.bin (400 KB): ESP32 application images as the build
  makes them (header, extended header for chip revisions v0.0 to v3.99, segments, checksum,
  SHA-256), so that esptool reads their chip id and revision range and checks them against the
  chip; their contents compress to about half, like code;
- partitions.bin (3 KB): bytes that do not compress, so that esptool sends it uncompressed;
- boot_app0.bin (8 KB): OTA data, erased but for a first entry.

The images are the same every time. Python 3 standard library only.
"""

import hashlib
import os
import random
import struct
import sys

CHECKSUM_SEED = 0xEF


def code_like(rng, size):
    """Bytes that compress to about half, as machine code does."""
    words = [rng.getrandbits(32).to_bytes(4, "little") for _ in range(64)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) if rng.random() < 0.75 else rng.getrandbits(32).to_bytes(4, "little")
    return bytes(out[:size])


def esp32_image(rng, entry, segments):
    """An ESP32 image of `segments`, (load address, size) pairs, with a SHA-256 appended."""
    header = struct.pack("<BBBBI", 0xE9, len(segments), 0x02, 0x20, entry)  # DIO, 4 MB, 40 MHz
    # wp pin, drive strengths, chip id 0 (ESP32), min rev 0, min/max full rev v0.0 to v3.99,
    # reserved, hash appended
    extended = struct.pack("<BBBBHBHH4BB", 0xEE, 0, 0, 0, 0, 0, 0, 399, 0, 0, 0, 0, 1)
    body = bytearray(header + extended)
    checksum = CHECKSUM_SEED
    for address, size in segments:
        data = code_like(rng, size)
        for byte in data:
            checksum ^= byte
        body += struct.pack("<II", address, size) + data
    body += b"\x00" * (15 - len(body) % 16) + bytes([checksum])
    return bytes(body) + hashlib.sha256(body).digest()


def images(seed):
    rng = random.Random(seed)
    bootloader = esp32_image(rng, 0x40080400, [(0x3FFF0030, 0x1200), (0x40078000, 0x4880),
                                               (0x40080400, 0xD20)])
    firmware = esp32_image(rng, 0x40081000, [(0x3F400020, 0x10000), (0x3FFB0000, 0x2000),
                                             (0x40080000, 0x8000), (0x400D0020, 0x40000),
                                             (0x40088000, 0x9FE0)])
    partitions = bytes(rng.getrandbits(8) for _ in range(3072))
    ota = struct.pack("<I20sI", 1, b"\xff" * 20, 0x4743989A)
    boot_app0 = ota + b"\xff" * (8192 - len(ota))
    return {"bootloader.bin": bootloader, "partitions.bin": partitions,
            "boot_app0.bin": boot_app0, "firmware.bin": firmware}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_images.py DIR")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in images("esp32 build").items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
