#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Sets up counter 1 of a QD3250 on the simulated card and prints ten readings, a tenth of a
second apart. For the real card, pass qd3250.IoPorts() (needs root) in place of the
simulated card."""
import time

import qd3250

with qd3250.Card(qd3250.SimulatedCard(), base=0x300) as card:
    for command in (qd3250.MASTER_RESET, qd3250.INPUT_MODE, qd3250.QUAD_X4, qd3250.RESET_COUNTER):
        card.write_command(1, command)
    for _ in range(10):
        card.soft_latch(1)  # freeze the count in the output latch, then read its three bytes
        print(f"counter 1: {card.read_latched(1):8d}")
        time.sleep(0.1)
