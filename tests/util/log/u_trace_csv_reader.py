#!/usr/bin/env python3
"""Reads a GPU trace in CSV form with Python's csv module and prints its rows in a plain form.

The header must be frame,batch,time_ns,event followed by an empty column; every event row gives
a frame, a batch and a time as decimal numbers and the event name; the columns after those four
hold the payload text, which is printed joined by commas as it was written.
"""

import csv
import sys


def main():
    with open(sys.argv[1], newline="") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0] != ["frame", "batch", "time_ns", "event", ""]:
        sys.exit(f"bad header: {rows[:1]}")
    for row in rows[1:]:
        if not row:
            continue  # the blank line that ends the output
        if len(row) < 5:
            sys.exit(f"short row: {row}")
        frame, batch, time_ns = (int(v) for v in row[:3])
        params = ",".join(row[4:]).strip()
        print(f"frame={frame} batch={batch} time_ns={time_ns} event={row[3]} params=[{params}]")


if __name__ == "__main__":
    main()
