"""One connection's worth of a simulated ESP32 (an ESP32-D0WD-V3, revision v3.1, 40 MHz
crystal, 4 MB Winbond flash) in download mode: it comes out of reset into the ROM loader, which
answers the sync, the register reads and writes, the baud change and the RAM download with which
esptool starts its flasher stub; from then on the stub's commands work: baud change, whole-chip
and region erase, compressed and plain writes, and the MD5 of a flash region. The SPI controller
runs the user commands behind the flash id (JEDEC id, SFDP, status and reset). The ROM loader's
own flash commands are not simulated, so esptool's --no-stub can detect the chip but not flash
it; nor is the stub's flash read (esptool's read-flash, verify-flash --diff).

What the chip answers follows esptool's serial protocol documentation and esptool's own
reading of the answers (esptool/loader.py, esptool/targets/esp32.py); nothing of the chip's
own firmware is used.

Not thread-safe: the link feeds one Chip from one thread.
"""

import hashlib
import struct
import zlib

import slip

# Commands, as esptool numbers them.
FLASH_BEGIN, FLASH_DATA, FLASH_END = 0x02, 0x03, 0x04
MEM_BEGIN, MEM_END, MEM_DATA = 0x05, 0x06, 0x07
SYNC, WRITE_REG, READ_REG = 0x08, 0x09, 0x0A
SPI_SET_PARAMS, SPI_ATTACH, CHANGE_BAUDRATE = 0x0B, 0x0D, 0x0F
FLASH_DEFL_BEGIN, FLASH_DEFL_DATA, FLASH_DEFL_END = 0x10, 0x11, 0x12
SPI_FLASH_MD5 = 0x13
ERASE_FLASH, ERASE_REGION = 0xD0, 0xD1

# ROM loader errors (status 1 and this code) and the stub's (this code, then 0).
ROM_BAD_MESSAGE = 0x05
ROM_CHECKSUM = 0x07
STUB_BAD_DATA_LEN = 0xC0
STUB_BAD_CHECKSUM = 0xC1
STUB_NOT_IN_FLASH_MODE = 0xC6
STUB_INFLATE_ERROR = 0xC7
STUB_NOT_ENOUGH_DATA = 0xC8
STUB_TOO_MUCH_DATA = 0xC9
STUB_NOT_IMPLEMENTED = 0xFF

SYNC_DATA = b"\x07\x07\x12\x20" + b"\x55" * 32
ROM_SYNC_VALUE = 0x20120707
CHECKSUM_SEED = 0xEF
XTAL_HZ = 40_000_000
MAC = bytes.fromhex("240ac4d2a81c")

# Registers esptool reads to detect and describe the chip.
CHIP_DETECT_MAGIC_REG = 0x40001000
EFUSE_BASE = 0x3FF5A000
UART_CLKDIV_REG = 0x3FF40014
APB_CTL_DATE_REG = 0x3FF6607C
RTCCALICFG1_REG = 0x3FF5F06C
SPI_BASE = 0x3FF42000
SPI_CMD, SPI_ADDR, SPI_USR, SPI_USR1, SPI_USR2 = (SPI_BASE + o for o in (0, 4, 0x1C, 0x20, 0x24))
SPI_MISO_DLEN, SPI_W0 = SPI_BASE + 0x2C, SPI_BASE + 0x80
SPI_CMD_USR = 1 << 18
SPI_USR_ADDR, SPI_USR_MISO = 1 << 30, 1 << 28

_EFUSE_WORDS = [
    0x00000000,  # no flash encryption, nothing read-protected
    int.from_bytes(MAC[2:6], "big"),  # MAC, low four bytes
    int.from_bytes(MAC[0:2], "big"),  # MAC, high two bytes (no CRC kept)
    (1 << 15) | (1 << 13) | (1 << 9),  # revision bit 0, rated at 240 MHz, package D0WD
    (0x11 << 8) | 0x50,  # ADC reference in eFuse; 8 MHz clock calibration
    (1 << 24) | (1 << 20),  # minor revision 1, revision bit 1; default SPI pads
    0x00000000,  # coding scheme none, no secure boot
]

_REGISTERS = {
    CHIP_DETECT_MAGIC_REG: 0x00F01D83,
    APB_CTL_DATE_REG: (1 << 31) | 0x16042000,  # revision bit 2
    # With the calibration byte above, the ROM's estimate of its clock is exactly 40 MHz, so a
    # ROM baud change asks for the rate itself.
    RTCCALICFG1_REG: 1280 << 7,
    **{EFUSE_BASE + 4 * n: word for n, word in enumerate(_EFUSE_WORDS)},
}

# JEDEC id of a Winbond W25Q32: maker 0xEF, memory type 0x40, capacity 2^0x16 = 4 MB.
JEDEC_ID = bytes([0xEF, 0x40, 0x16])
SFDP = b"SFDP\x06\x01\x00\xff" + b"\x00\x06\x01\x10\x80\x00\x00\xff"


class Chip:
    """The chip from one reset to the next. `faults` is an ActiveFaults; `log(text)` records
    what the chip did, for the test that drives it."""

    def __init__(self, flash, faults, log):
        self.flash = flash
        self.faults = faults
        self.log = log
        self.stub = False
        self.baud = 115200
        self.link = "silent" if faults.silent else "ok"  # or "garbled"
        self.drop_now = False  # the link should drop once this answer is out
        self._decoder = slip.Decoder()
        self._regs = dict(_REGISTERS)
        self._mem_expected = None
        self._write = None  # the flash write in progress
        self._flash_bytes_in = 0
        flash.stuck_zero = dict(faults.stuck_zero)
        flash.misread = dict(faults.misread)

    def receive(self, data, host_baud=None):
        """The bytes the chip sends back for `data` from the host. `host_baud` is the rate the
        host's side of the link is set to, where the link can tell (the ROM loader syncs to it)."""
        if self.link == "silent" or self.drop_now:
            return b""
        if self.link == "garbled":
            return bytes((0x00, 0xF8, 0x80, 0xFE)) * max(1, len(data) // 64)
        out = bytearray()
        for packet in self._decoder.feed(data):
            out += self._command(packet, host_baud)
            if self.link != "ok" or self.drop_now:
                break
        return bytes(out)

    # ---- Framing of answers ----

    def _answer(self, op, value=0, data=b"", error=0):
        if self.stub:
            status = bytes([error, 0])
        else:
            status = bytes([1 if error else 0, error, 0, 0])
        body = data + status
        return slip.encode(struct.pack("<BBHI", 1, op, len(body), value) + body)

    def _fail(self, op, rom_error, stub_error):
        return self._answer(op, error=stub_error if self.stub else rom_error)

    def _set_baud(self, baud):
        self.baud = baud
        limit = self.faults.max_baud
        if limit is not None and baud > limit and self.link == "ok":
            self.link = self.faults.over_max
            self.log(f"{self.faults.over_max} above {limit}")

    # ---- Commands ----

    def _command(self, packet, host_baud):
        if len(packet) < 8 or packet[0] != 0:
            return b""  # not a request: the loader waits for the next frame
        _, op, size, checksum = struct.unpack("<BBHI", packet[:8])
        data = packet[8:]
        if size != len(data):
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        handler = {
            SYNC: self._sync,
            READ_REG: self._read_reg,
            WRITE_REG: self._write_reg,
            MEM_BEGIN: self._mem_begin,
            MEM_DATA: self._mem_data,
            MEM_END: self._mem_end,
            SPI_ATTACH: self._accept,
            SPI_SET_PARAMS: self._accept,
            CHANGE_BAUDRATE: self._change_baud,
        }.get(op)
        if self.stub:
            handler = {
                FLASH_BEGIN: self._flash_begin,
                FLASH_DATA: self._flash_data,
                FLASH_END: self._flash_end,
                FLASH_DEFL_BEGIN: self._flash_begin,
                FLASH_DEFL_DATA: self._flash_data,
                FLASH_DEFL_END: self._flash_end,
                SPI_FLASH_MD5: self._md5,
                ERASE_FLASH: self._erase_flash,
                ERASE_REGION: self._erase_region,
            }.get(op, handler)
        if handler is None:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_NOT_IMPLEMENTED)
        if op == SYNC:
            return handler(op, data, host_baud)
        if op in (MEM_DATA, FLASH_DATA, FLASH_DEFL_DATA):
            return handler(op, data, checksum)
        return handler(op, data)

    def _words(self, data, count):
        return struct.unpack(f"<{count}I", data[: 4 * count]) if len(data) >= 4 * count else None

    def _accept(self, op, data):
        return self._answer(op)

    def _sync(self, op, data, host_baud):
        if data != SYNC_DATA:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        if self.stub:
            return self._answer(op)
        # The ROM loader measures the sync pattern to set its own rate, and answers it eight times.
        if host_baud is not None and host_baud != self.baud:
            self._set_baud(host_baud)
            if self.link != "ok":
                return b""
        self.log(f"sync {self.baud}")
        return self._answer(op, ROM_SYNC_VALUE) * 8

    def _register(self, address):
        if address == UART_CLKDIV_REG:
            return XTAL_HZ // self.baud  # the integer part; the fraction sits above the mask
        return self._regs.get(address, 0)

    def _read_reg(self, op, data):
        words = self._words(data, 1)
        if words is None:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        return self._answer(op, self._register(words[0]))

    def _write_reg(self, op, data):
        if len(data) == 0 or len(data) % 16:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        for at in range(0, len(data), 16):
            address, value, mask, _delay = struct.unpack("<IIII", data[at : at + 16])
            self._regs[address] = (self._regs.get(address, 0) & ~mask) | (value & mask)
            if address == SPI_CMD and self._regs[address] & SPI_CMD_USR:
                self._spi_user_command()
        return self._answer(op)

    def _spi_user_command(self):
        regs = self._regs
        command = regs.get(SPI_USR2, 0) & 0xFF
        flags = regs.get(SPI_USR, 0)
        read_bits = (regs.get(SPI_MISO_DLEN, 0) + 1) if flags & SPI_USR_MISO else 0
        address = 0
        if flags & SPI_USR_ADDR:
            addr_len = ((regs.get(SPI_USR1, 0) >> 26) & 0x3F) + 1
            address = regs.get(SPI_ADDR, 0) >> (32 - addr_len)
        if command == 0x9F:  # read JEDEC id
            reply = JEDEC_ID
        elif command == 0x5A:  # read SFDP
            reply = (SFDP[address:] + b"\xff" * 4)[:4]
        elif command in (0x05, 0x35, 0x15):  # read status registers: idle, unprotected
            reply = b"\x00\x00\x00\x00"
        else:  # write enable, reset and the like: nothing comes back
            reply = b"\xff\xff\xff\xff"
        if read_bits:
            value = int.from_bytes(reply.ljust(4, b"\xff")[:4], "little")
            regs[SPI_W0] = value & ((1 << min(read_bits, 32)) - 1)
        regs[SPI_CMD] &= ~SPI_CMD_USR

    @staticmethod
    def _checksum(data):
        state = CHECKSUM_SEED
        for byte in data:
            state ^= byte
        return state

    def _mem_begin(self, op, data):
        words = self._words(data, 4)
        if words is None:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        self._mem_expected = 0
        return self._answer(op)

    def _mem_data(self, op, data, checksum):
        header = self._words(data, 4)
        if header is None or header[0] != len(data) - 16 or self._mem_expected is None:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        if self._checksum(data[16:]) != checksum & 0xFF:
            return self._fail(op, ROM_CHECKSUM, STUB_BAD_CHECKSUM)
        self._mem_expected += 1
        return self._answer(op)

    def _mem_end(self, op, data):
        words = self._words(data, 2)
        if words is None:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        no_jump, entry = words
        answer = self._answer(op)
        if no_jump or entry == 0 or self.stub:
            return answer
        # The uploaded flasher stub starts and says so, the one frame the chip sends unasked.
        self.stub = True
        self.log("stub running")
        return answer + slip.encode(b"OHAI")

    def _change_baud(self, op, data):
        words = self._words(data, 2)
        if words is None:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        answer = self._answer(op)  # still at the old rate
        self.log(f"baud {words[0]}")
        self._set_baud(words[0])
        return answer

    def _flash_begin(self, op, data):
        words = self._words(data, 4)
        if words is None:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        size, _blocks, _block_size, offset = words
        if not self.flash.in_range(offset, size):
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        compressed = op == FLASH_DEFL_BEGIN
        # The stub erases what it is about to write; ahead of time here, as it comes to the same.
        self.flash.erase(offset, size)
        self._write = {
            "at": offset,
            "left": size,
            "seq": 0,
            "inflate": zlib.decompressobj() if compressed else None,
        }
        self.log(f"write 0x{offset:x} {size}{' compressed' if compressed else ''}")
        return self._answer(op)

    def _flash_data(self, op, data, checksum):
        write = self._write
        if write is None or (write["inflate"] is None) != (op == FLASH_DATA):
            return self._fail(op, ROM_BAD_MESSAGE, STUB_NOT_IN_FLASH_MODE)
        header = self._words(data, 4)
        if header is None or header[0] != len(data) - 16:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        block = data[16:]
        if self._checksum(block) != checksum & 0xFF:
            return self._fail(op, ROM_CHECKSUM, STUB_BAD_CHECKSUM)
        if header[1] != write["seq"]:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        write["seq"] += 1
        if write["inflate"] is not None:
            try:
                block = write["inflate"].decompress(block)
            except zlib.error:
                return self._fail(op, ROM_BAD_MESSAGE, STUB_INFLATE_ERROR)
            if len(block) > write["left"]:
                return self._fail(op, ROM_BAD_MESSAGE, STUB_TOO_MUCH_DATA)
        else:
            block = block[: write["left"]]  # the last block comes padded with 0xFF
        self.flash.program(write["at"], block)
        write["at"] += len(block)
        write["left"] -= len(block)

        self._flash_bytes_in += len(data) - 16
        limit = self.faults.drop_after
        if limit is not None and self._flash_bytes_in >= limit:
            self.drop_now = True
            self.log(f"link dropped at 0x{write['at']:x}")
            return b""
        return self._answer(op)

    def _flash_end(self, op, data):
        write, self._write = self._write, None
        if write is None:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_NOT_IN_FLASH_MODE)
        if write["left"] > 0 and write["inflate"] is not None:
            return self._fail(op, ROM_BAD_MESSAGE, STUB_NOT_ENOUGH_DATA)
        words = self._words(data, 1)
        answer = self._answer(op)
        if words is not None and words[0] == 0:
            # Asked to reboot: the boot pins still hold the chip in download mode.
            self.stub = False
            self.log("reboot")
        return answer

    def _md5(self, op, data):
        words = self._words(data, 2)
        if words is None or not self.flash.in_range(words[0], words[1]):
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        address, size = words
        self.log(f"md5 0x{address:x} {size}")
        return self._answer(op, data=hashlib.md5(self.flash.read(address, size)).digest())

    def _erase_flash(self, op, data):
        self.flash.erase_all()
        self.log("erase all")
        return self._answer(op)

    def _erase_region(self, op, data):
        words = self._words(data, 2)
        if (words is None or words[0] % 4096 or words[1] % 4096
                or not self.flash.in_range(words[0], words[1])):
            return self._fail(op, ROM_BAD_MESSAGE, STUB_BAD_DATA_LEN)
        self.flash.erase(words[0], words[1])
        self.log(f"erase 0x{words[0]:x} {words[1]}")
        return self._answer(op)
