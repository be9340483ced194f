"""Pretend rowers: steady ones stay connected, odd ones drop out and return."""

import unittest

from oarly.sims import CYCLE, erg_at, parse_odd


class SimsTest(unittest.TestCase):
    def test_parse_odd(self):
        for text, expected in (("3,6", {3, 6}), (" 3 , 6,3", {3, 6}), ("x,0,-1,2", {2}),
                               ("", set()), (None, set())):
            with self.subTest(text=text):
                self.assertEqual(parse_odd(text), expected)

    def test_steady_rowers_stay_connected_with_changing_figures(self):
        times = [t * 0.5 for t in range(int(3 * CYCLE * 2))]
        for number in (1, 2, 8):
            with self.subTest(number=number):
                ergs = [erg_at(number, t, odd={3, 6}) for t in times]
                self.assertTrue(all(e["state"] == "connected" for e in ergs))
                self.assertEqual(len({e["watts"] for e in ergs[:20]}) > 1, True)
                distances = [e["distance"] for e in ergs]
                self.assertEqual(distances, sorted(distances))
                self.assertGreater(distances[-1], distances[0])

    def test_odd_rowers_drop_out_and_come_back(self):
        times = [t * 0.5 for t in range(int(2 * CYCLE * 2))]
        for number in (3, 6, 5):
            with self.subTest(number=number):
                states = [erg_at(number, t, odd={3, 5, 6})["state"] for t in times]
                self.assertEqual(states[0], "connected")
                gone = states.index("disconnected")
                self.assertIn("connected", states[gone:])
                back = states.index("connected", gone)
                self.assertIn("disconnected", states[back:])   # and again next cycle
                e = erg_at(number, times[gone], odd={3, 5, 6})
                self.assertIsNone(e["watts"])


if __name__ == "__main__":
    unittest.main()
