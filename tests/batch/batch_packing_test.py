#!/usr/bin/env python3
"""lumaqc-batch's packing of inputs into tasks, and the estimates it packs by.

    batch_packing_test.py PATH/TO/lumaqc-batch
"""

import os
import tempfile
import unittest

from batch_support import batch, main


class PackingTest(unittest.TestCase):
    def pack(self, costs, **options):
        todo = [batch.manifest.Entry(n, f"/in{n}", ["8", "8"]) for n in range(len(costs))]
        estimate = batch.packing.estimate_seconds
        batch.packing.estimate_seconds = lambda entry: costs[entry.line]
        try:
            tasks = batch.packing.pack(todo, **options)
        finally:
            batch.packing.estimate_seconds = estimate
        # Every input once, in manifest order, and no task empty.
        self.assertEqual([e for task in tasks for e in task], todo)
        self.assertTrue(all(tasks))
        return [len(task) for task in tasks]

    def test_tasks_of_a_few_minutes_spread_over_the_slots(self):
        cases = [  # costs in seconds, options, inputs per task (in order for --per-task)
            ([1] * 7, {"per_task": 3}, [3, 3, 1]),
            ([1] * 7, {"per_task": 1}, [1] * 7),
            ([0.4] * 150, {"slots": 2}, [37, 37, 38, 38]),   # 60 s: four tasks over two slots
            ([1] * 400, {"slots": 2}, [100] * 4),            # 400 s: at most 3 min each
            ([10] * 100, {"slots": 2}, [16, 16, 17, 17, 17, 17]),
            ([10] * 100, {"slots": 64}, [1] * 28 + [2] * 36),  # a task per slot
            ([10] * 100, {"slots": 64, "limit": 30}, [3] * 20 + [4] * 10),
            ([0.05] * 3, {"slots": 8}, [1, 1, 1]),
            ([300] + [1] * 9, {"slots": 2}, [1, 9]),         # one long input has a task alone
        ]
        for costs, options, sizes in cases:
            with self.subTest(inputs=len(costs), cost=costs[0], options=options):
                packed = self.pack(costs, **options)
                self.assertEqual(packed if "per_task" in options else sorted(packed), sizes)


    def test_estimates_follow_frames_and_bytes(self):
        with tempfile.TemporaryDirectory() as root:
            def estimate(name, size, args):
                path = os.path.join(root, name)
                with open(path, "wb") as f:
                    f.truncate(size)
                return (batch.packing.estimate_seconds(batch.manifest.Entry(1, path, args)) -
                        batch.packing.START_SECONDS)
            frame = 64 * 48 * 3 // 2
            ten = estimate("ten.yuv", 10 * frame + 5, ["64", "48"])
            self.assertAlmostEqual(ten, 10 * 64 * 48 * batch.packing.RAW_SECONDS_PER_PIXEL)
            self.assertAlmostEqual(estimate("four.yuv", 10 * frame, ["64", "48", "2.5e1", "+4"]),
                                   0.4 * ten)
            self.assertAlmostEqual(estimate("late.yuv", 10 * frame, ["64", "48", "25", "9", "7"]),
                                   0.3 * ten)
            self.assertAlmostEqual(estimate("m.mp4", 10 ** 6, []),
                                   10 ** 6 * batch.packing.COMPRESSED_SECONDS_PER_BYTE)
            self.assertEqual(estimate("m.mp4", 0, ["--fps", "30"]), 0)
            missing = batch.manifest.Entry(1, "/missing", ["8", "8"])
            self.assertEqual(batch.packing.estimate_seconds(missing),
                             batch.packing.START_SECONDS)


if __name__ == "__main__":
    main()
