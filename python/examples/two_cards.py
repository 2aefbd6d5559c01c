#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Two simulated QD3250 cards, at 0x300 and 0x310, each read from a thread of its own. Each
thread checks its card, sets up counter 1 and reads it ten times, 10 ms apart; the bus work of
each call runs outside the interpreter's lock, so the two cards are read at the same time."""
import threading
import time

import qd3250


def read_card(base, rpm, out):
    sim = qd3250.SimulatedCard(address=base, rpm=[rpm, 0, 0, 0])
    with qd3250.Card(sim, base=base) as card:
        wrong = sum(card.check_counter(k) for k in range(1, qd3250.COUNTERS + 1))
        for command in (qd3250.MASTER_RESET, qd3250.INPUT_MODE, qd3250.QUAD_X4, qd3250.RESET_COUNTER):
            card.write_command(1, command)
        counts = []
        for _ in range(10):
            time.sleep(0.01)
            card.hard_latch()
            counts.append(qd3250.sign_extend_24(card.read_latched(1)))
    out[base] = (wrong, counts)


results = {}
threads = [threading.Thread(target=read_card, args=(base, rpm, results))
           for base, rpm in ((0x300, 60.0), (0x310, -120.0))]
for t in threads:
    t.start()
for t in threads:
    t.join()
for base in sorted(results):
    wrong, counts = results[base]
    print(f"card at 0x{base:X}: {wrong} wrong bytes; counter 1: " + " ".join(map(str, counts)))
