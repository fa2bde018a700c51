#!/usr/bin/env python3
"""The counter equations call nothing but the 64-bit division: the only undefined symbols of
their object are the compiler's division helpers, the constant maximum E200 points at, and
the sanitizers' hooks in an instrumented build."""
import subprocess
import sys

ALLOWED_PREFIXES = ("__udivdi3", "__umoddi3", "__asan_", "__ubsan_", "__sanitizer_", "_GLOBAL_OFFSET_TABLE_",
                    "__x86.get_pc_thunk", "_Z18korva_perf_max_two")

bad = []
for obj in sys.argv[1:]:
    out = subprocess.run(["nm", "-u", obj], capture_output=True, text=True, check=True).stdout
    for line in out.split("\n"):
        parts = line.split()
        if parts and not parts[-1].startswith(ALLOWED_PREFIXES):
            bad.append(parts[-1])
if bad:
    print("the equations call: " + ", ".join(sorted(set(bad))))
    sys.exit(1)
print("the equations call only the 64-bit division")
