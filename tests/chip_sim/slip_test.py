import unittest

import slip


class SlipTest(unittest.TestCase):
    def test_frame_bytes_inside_a_packet_survive_any_split(self):
        packet = b"\x00\xc0\xdb\xc0\xdd\xdc\x01"
        wire = slip.encode(packet)
        self.assertEqual(wire, b"\xc0\x00\xdb\xdc\xdb\xdd\xdb\xdc\xdd\xdc\x01\xc0")
        for split in range(len(wire) + 1):
            decoder = slip.Decoder()
            got = decoder.feed(wire[:split]) + decoder.feed(wire[split:])
            self.assertEqual(got, [packet], f"split at {split}")

    def test_noise_between_frames_and_empty_frames_are_dropped(self):
        decoder = slip.Decoder()
        wire = b"U\x00" + slip.encode(b"one") + b"noise\xc0\xc0" + slip.encode(b"two")
        self.assertEqual(decoder.feed(wire), [b"one", b"two"])

    def test_a_broken_escape_loses_only_its_packet(self):
        decoder = slip.Decoder()
        self.assertEqual(decoder.feed(b"\xc0ab\xdb\x00cd\xc0" + slip.encode(b"next")), [b"next"])


if __name__ == "__main__":
    unittest.main()
