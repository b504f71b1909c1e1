import unittest

from faults import faults_for


class FaultsTest(unittest.TestCase):
    def test_selectors_choose_the_connections(self):
        text = "3 silent\n2-4 misread 0x10\n5- stuck-zero 0x20 0x03\ndrop-link 100 # always\n"
        cases = {
            1: (False, {}, {}),
            2: (False, {0x10: 1}, {}),
            3: (True, {0x10: 1}, {}),
            5: (False, {}, {0x20: 3}),
            9: (False, {}, {0x20: 3}),
        }
        for connection, (silent, misread, stuck) in cases.items():
            active = faults_for(text, connection)
            self.assertEqual((active.silent, active.misread, active.stuck_zero),
                             (silent, misread, stuck), f"connection {connection}")
            self.assertEqual(active.drop_after, 100)

    def test_max_baud_keeps_its_rate_and_kind(self):
        active = faults_for("max-baud 115200 garbled", 1)
        self.assertEqual((active.max_baud, active.over_max), (115200, "garbled"))
        self.assertIsNone(faults_for("", 1).max_baud)

    def test_a_bad_line_is_refused_even_when_not_in_force(self):
        refused = [
            "9 wobble",
            "max-baud 115200",
            "max-baud 115200 loud",
            "misread",
            "misread 0x10 0x100",
            "misread 0x10 0",
            "stuck-zero ten",
            "0 silent",
            "4-2 silent",
            "3-",
            "silent now",
        ]
        for line in refused:
            with self.assertRaises(ValueError, msg=line):
                faults_for("silent\n" + line, 1)


if __name__ == "__main__":
    unittest.main()
