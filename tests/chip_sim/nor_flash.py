"""The simulated chip's SPI NOR flash, kept in a file so that a test can read what the chip holds
at any time, and write a chip's earlier contents into it before the simulator starts.

NOR semantics: erasing sets bytes to 0xFF, programming can only clear bits (the stored byte becomes
old AND new), so a write over unerased data shows. Two kinds of damage can be set per connection:
bits stuck at 0, which no erase sets again, and bytes that read back wrong without being wrong in
the cells.

Not thread-safe: one simulator process owns the file.
"""

import os

SIZE = 4 * 1024 * 1024
SECTOR = 4096


class NorFlash:
    def __init__(self, path):
        """Opens the flash file, making an erased one when it does not exist. Raises ValueError
        for a file of another size."""
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(b"\xff" * SIZE)
        self._fd = os.open(path, os.O_RDWR)
        if os.fstat(self._fd).st_size != SIZE:
            os.close(self._fd)
            raise ValueError(f"{path}: a flash file holds exactly {SIZE} bytes")
        self.stuck_zero = {}  # address -> mask of bits that stay 0
        self.misread = {}  # address -> mask of bits that read back flipped

    def close(self):
        os.close(self._fd)

    @staticmethod
    def in_range(address, length):
        return 0 <= address and length >= 0 and address + length <= SIZE

    def _store(self, address, data):
        data = bytearray(data)
        for at, mask in self.stuck_zero.items():
            if address <= at < address + len(data):
                data[at - address] &= ~mask & 0xFF
        os.pwrite(self._fd, bytes(data), address)

    def erase(self, address, length):
        """Sets the sectors that hold [address, address + length) to 0xFF."""
        start = address - address % SECTOR
        end = -(-(address + length) // SECTOR) * SECTOR
        self._store(start, b"\xff" * (end - start))

    def erase_all(self):
        self._store(0, b"\xff" * SIZE)

    def program(self, address, data):
        """Clears the bits of [address, ...) that are 0 in `data`."""
        old = int.from_bytes(os.pread(self._fd, len(data), address), "little")
        self._store(address, (old & int.from_bytes(data, "little")).to_bytes(len(data), "little"))

    def read(self, address, length):
        """What a read of the chip gives, misreads included."""
        data = bytearray(os.pread(self._fd, length, address))
        for at, mask in self.misread.items():
            if address <= at < address + length:
                data[at - address] ^= mask
        return bytes(data)
