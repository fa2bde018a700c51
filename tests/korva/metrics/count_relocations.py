#!/usr/bin/env python3
"""Counts the dynamic relocations (readelf -r) that fall inside the metric-catalogue tables of a
shared object holding them: pointers the loader would patch at start-up. The tables carry offsets
and numbers instead of pointers; only the counter-info table record points at its arrays. Also
prints the object's section sizes."""
import re
import subprocess
import sys

TABLES = re.compile(r"(catalogue_|info_)(strings|rows|placeholder_bits|lists|choices|conditions|"
                    r"counters|sets|set_order|ranges|names|descriptions|symbols|categories|entries)\b"
                    r"|korva_perf_counter_info\b")
LIMIT = 5  # the counter-info record: its entry array and four text blobs


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], capture_output=True, text=True, check=True).stdout


def main():
    ranges = []
    for line in readelf("-s", "-C", sys.argv[1]).splitlines():
        f = line.split(None, 7)
        if len(f) == 8 and f[3] == "OBJECT" and TABLES.search(f[7]):
            start, size = int(f[1], 16), int(f[2], 0)
            ranges.append((start, start + size, f[7]))
    if len(ranges) < 10:
        print("catalogue tables not found (%d symbols)" % len(ranges))
        return 1
    total = inside = 0
    for line in readelf("-r", sys.argv[1]).splitlines():
        m = re.match(r"^\s*([0-9a-f]+)\s+[0-9a-f]+\s+R_", line)
        if not m:
            continue
        total += 1
        off = int(m.group(1), 16)
        inside += any(a <= off < b for a, b, _ in ranges)
    size = sum(b - a for a, b, _ in ranges)
    print("catalogue tables: %d symbols, %d bytes, %d relocations (%d in the whole object)"
          % (len(ranges), size, inside, total))
    sections = []
    for line in readelf("-S", sys.argv[1]).splitlines():
        m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m and m.group(1) in (".text", ".rodata", ".data.rel.ro", ".data", ".bss"):
            sections.append("%s %d" % (m.group(1), int(m.group(2), 16)))
    print("sections: " + ", ".join(sections))
    if inside > LIMIT:
        print("more than %d relocations in the tables: a table holds pointers" % LIMIT)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
