# SPDX-License-Identifier: MIT
"""Reads a sampler's --format=csv output from standard input with Python's csv module and
checks it as a program using it would: the header names, sample numbers 1, 2, ..., seconds
that never go back, and each count equal to its hex column read as a signed 24-bit number.
Prints "rows N" and the last row, or one line saying what is wrong (exit status 1)."""
import csv
import re
import sys

COUNTERS = int(sys.argv[1])


def fail(text):
    print(text)
    sys.exit(1)


data = sys.stdin.buffer.read()
if b"\r" in data:
    fail("a CR in the output")
if not data.endswith(b"\n"):
    fail("the last line has no line break")
rows = list(csv.reader(data.decode("ascii").splitlines(), strict=True))
header = ["sample", "seconds"]
for k in range(1, COUNTERS + 1):
    header += [f"count{k}", f"hex{k}"]
if rows[0] != header:
    fail(f"header {rows[0]}")
last_seconds = -1.0
for number, row in enumerate(rows[1:], start=1):
    if len(row) != len(header):
        fail(f"row {number} has {len(row)} fields")
    if int(row[0]) != number:
        fail(f"row {number} is numbered {row[0]}")
    if not re.fullmatch(r"\d+\.\d{6}", row[1]) or float(row[1]) < last_seconds:
        fail(f"row {number}: seconds {row[1]} after {last_seconds}")
    last_seconds = float(row[1])
    for k in range(COUNTERS):
        count, hex_text = row[2 + 2 * k], row[3 + 2 * k]
        if not re.fullmatch(r"[0-9A-F]{6}", hex_text):
            fail(f"row {number}: hex {hex_text}")
        latched = int(hex_text, 16)
        signed = latched - (1 << 24) if latched & 0x800000 else latched
        if int(count) != signed:
            fail(f"row {number}: count {count} is not hex {hex_text}")
print(f"rows {len(rows) - 1}")
print(",".join(rows[-1]))
