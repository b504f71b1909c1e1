import hashlib
import os
import struct
import tempfile
import unittest
import zlib

import chip
import slip
from faults import faults_for
from nor_flash import NorFlash


def request(op, data=b"", checksum=0):
    return slip.encode(struct.pack("<BBHI", 0, op, len(data), checksum) + data)


def data_block(block, seq):
    return struct.pack("<IIII", len(block), seq, 0, 0) + block, chip.Chip._checksum(block)


class ChipTest(unittest.TestCase):
    """The chip's answers as esptool reads them: (op, value, data before the status, status)."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.flash = NorFlash(os.path.join(self.dir.name, "flash.bin"))
        self.events = []

    def tearDown(self):
        self.flash.close()
        self.dir.cleanup()

    def chip(self, faults=""):
        return chip.Chip(self.flash, faults_for(faults, 1), self.events.append)

    def send(self, c, op, data=b"", checksum=0, host_baud=None):
        answers = []
        for packet in slip.Decoder().feed(c.receive(request(op, data, checksum), host_baud)):
            if packet == b"OHAI":
                answers.append("OHAI")
                continue
            _, got_op, size, value = struct.unpack("<BBHI", packet[:8])
            body = packet[8:]
            self.assertEqual(size, len(body))
            cut = 2 if c.stub else 4
            answers.append((got_op, value, body[:-cut], body[-cut:]))
        return answers

    def start_stub(self, c):
        self.send(c, chip.SYNC, chip.SYNC_DATA)
        self.send(c, chip.MEM_BEGIN, struct.pack("<IIII", 4, 1, 0x1800, 0x40080000))
        self.send(c, chip.MEM_DATA, *data_block(b"\x01\x02\x03\x04", 0))
        self.assertEqual(self.send(c, chip.MEM_END, struct.pack("<II", 0, 0x40080000))[1], "OHAI")
        self.assertTrue(c.stub)

    def test_the_rom_answers_a_sync_eight_times_and_takes_the_host_rate(self):
        c = self.chip()
        answers = self.send(c, chip.SYNC, chip.SYNC_DATA, host_baud=460800)
        self.assertEqual(answers, [(chip.SYNC, chip.ROM_SYNC_VALUE, b"", b"\0\0\0\0")] * 8)
        self.assertEqual(self.send(c, chip.READ_REG, struct.pack("<I", chip.UART_CLKDIV_REG))[0][1],
                         40_000_000 // 460800)

    def test_the_rom_refuses_the_security_info_and_the_stub_commands(self):
        c = self.chip()
        for op in (0x14, chip.ERASE_FLASH, chip.FLASH_DEFL_BEGIN):
            self.assertEqual(self.send(c, op), [(op, 0, b"", b"\x01\x05\0\0")], hex(op))

    def test_the_stub_writes_compressed_and_plain_data_and_hashes_the_flash(self):
        c = self.chip()
        self.start_stub(c)
        image = bytes(range(256)) * 40
        packed = zlib.compress(image, 9)
        ok = b"\0\0"
        self.assertEqual(self.send(c, chip.FLASH_DEFL_BEGIN,
                                   struct.pack("<IIIII", len(image), 1, 0x4000, 0x1000, 0))[0][3], ok)
        self.assertEqual(self.send(c, chip.FLASH_DEFL_DATA, *data_block(packed, 0))[0][3], ok)
        self.assertEqual(self.send(c, chip.FLASH_DEFL_END, struct.pack("<I", 1))[0][3], ok)
        self.send(c, chip.FLASH_BEGIN, struct.pack("<IIIII", 3, 1, 0x4000, 0x9000, 0))
        self.send(c, chip.FLASH_DATA, *data_block(b"abc" + b"\xff" * 13, 0))
        self.send(c, chip.FLASH_END, struct.pack("<I", 1))
        self.assertEqual(self.flash.read(0x1000, len(image)), image)
        self.assertEqual(self.flash.read(0x9000, 4), b"abc\xff")
        md5 = self.send(c, chip.SPI_FLASH_MD5, struct.pack("<IIII", 0x1000, len(image), 0, 0))
        self.assertEqual(md5, [(chip.SPI_FLASH_MD5, 0, hashlib.md5(image).digest(), ok)])

    def test_a_bad_block_checksum_is_refused_and_nothing_written(self):
        c = self.chip()
        self.start_stub(c)
        self.send(c, chip.FLASH_BEGIN, struct.pack("<IIIII", 4, 1, 0x4000, 0x2000, 0))
        block, checksum = data_block(b"\x00\x00\x00\x00", 0)
        self.assertEqual(self.send(c, chip.FLASH_DATA, block, checksum ^ 1)[0][3], b"\xc1\x00")
        self.assertEqual(self.flash.read(0x2000, 4), b"\xff" * 4)

    def test_the_flash_id_comes_through_the_spi_user_command(self):
        c = self.chip()
        self.start_stub(c)
        write = lambda address, value: self.send(  # noqa: E731
            c, chip.WRITE_REG, struct.pack("<IIII", address, value, 0xFFFFFFFF, 0))
        write(chip.SPI_MISO_DLEN, 23)
        write(chip.SPI_USR, chip.SPI_USR_MISO | (1 << 31))
        write(chip.SPI_USR2, (7 << 28) | 0x9F)
        write(chip.SPI_CMD, chip.SPI_CMD_USR)
        read = lambda address: self.send(c, chip.READ_REG, struct.pack("<I", address))[0][1]  # noqa: E731
        self.assertEqual(read(chip.SPI_CMD) & chip.SPI_CMD_USR, 0)
        self.assertEqual(read(chip.SPI_W0), 0x1640EF)

    def test_above_its_rate_the_chip_goes_silent_or_garbles(self):
        for kind in ("silent", "garbled"):
            c = self.chip(f"max-baud 115200 {kind}")
            self.start_stub(c)
            answer = self.send(c, chip.CHANGE_BAUDRATE, struct.pack("<II", 460800, 115200))
            self.assertEqual(answer[0][3], b"\0\0", kind)  # the answer still goes at the old rate
            wire = c.receive(request(chip.READ_REG, struct.pack("<I", 0x40001000)))
            if kind == "silent":
                self.assertEqual(wire, b"")
            else:
                self.assertTrue(wire and wire[0] != slip.END, wire)

    def test_a_silent_chip_answers_nothing(self):
        self.assertEqual(self.chip("silent").receive(request(chip.SYNC, chip.SYNC_DATA)), b"")

    def test_the_link_drops_once_enough_flash_data_came_in(self):
        c = self.chip("drop-link 20")
        self.start_stub(c)
        self.send(c, chip.FLASH_BEGIN, struct.pack("<IIIII", 32, 2, 16, 0x3000, 0))
        self.assertEqual(len(self.send(c, chip.FLASH_DATA, *data_block(b"\0" * 16, 0))), 1)
        self.assertFalse(c.drop_now)
        self.assertEqual(self.send(c, chip.FLASH_DATA, *data_block(b"\0" * 16, 1)), [])
        self.assertTrue(c.drop_now)


if __name__ == "__main__":
    unittest.main()
