import os
import tempfile
import unittest

from nor_flash import SIZE, NorFlash


class NorFlashTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "flash.bin")
        self.flash = NorFlash(self.path)

    def tearDown(self):
        self.flash.close()
        self.dir.cleanup()

    def test_a_new_file_is_erased_and_of_the_chip_size(self):
        self.assertEqual(os.path.getsize(self.path), SIZE)
        self.assertEqual(self.flash.read(0, 16), b"\xff" * 16)

    def test_a_file_of_another_size_is_refused(self):
        other = os.path.join(self.dir.name, "small.bin")
        with open(other, "wb") as f:
            f.write(b"\xff" * 1024)
        with self.assertRaises(ValueError):
            NorFlash(other)

    def test_writing_only_clears_bits_until_erased(self):
        self.flash.program(0x1000, b"\xf0\x0f")
        self.flash.program(0x1000, b"\x3c\x3c")
        self.assertEqual(self.flash.read(0x1000, 2), b"\x30\x0c")
        self.flash.erase(0x1fff, 2)  # two sectors, from 0x1000 to 0x2fff
        self.assertEqual(self.flash.read(0x1000, 2), b"\xff\xff")

    def test_erase_takes_whole_sectors_and_no_more(self):
        self.flash.program(0x0FFF, b"\x00\x00")
        self.flash.program(0x2000, b"\x00")
        self.flash.erase(0x1800, 0x10)
        self.assertEqual(self.flash.read(0x0FFF, 2), b"\x00\xff")
        self.assertEqual(self.flash.read(0x2000, 1), b"\x00")

    def test_a_stuck_bit_stays_zero_through_erase_and_write(self):
        self.flash.stuck_zero = {0x10: 0x80}
        self.flash.erase_all()
        self.flash.program(0x10, b"\xff")
        self.assertEqual(self.flash.read(0x10, 1), b"\x7f")

    def test_a_misread_changes_what_is_read_not_what_is_held(self):
        self.flash.program(0x20, b"\xaa")
        self.flash.misread = {0x20: 0x01}
        self.assertEqual(self.flash.read(0x1F, 3), b"\xff\xab\xff")
        self.flash.misread = {}
        self.assertEqual(self.flash.read(0x20, 1), b"\xaa")


if __name__ == "__main__":
    unittest.main()
