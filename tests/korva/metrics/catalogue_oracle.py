#!/usr/bin/env python3
"""Loads platform 9 on the simulated kernel through the library's dump tool (or, with
--catalogue, registers any catalogue of the registry without a kernel on a device of the given
version, and so report layout, and topology), which accumulates a synthetic snapshot pair and
evaluates every counter of every set; evaluates each counter's read equation on the same
accumulator slots, system variables and layout with the independent equation evaluator, and
compares the values bit for bit."""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import equation_oracle as oracle  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--catalogue", help="a registry name (p9, p28_29_small, ...): no kernel")
    ap.add_argument("--sets", type=int, help="the sets the snapshot must hold (24 for platform 9)")
    ap.add_argument("device", nargs="*", help="verx10=N slices=M stride=S subslices=B:B:...")
    args = ap.parse_args()
    formulas = {}
    with open(args.data, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                number, kind, typ, formula, users = line.rstrip("\n").split("\t")
                formulas[number] = (typ, formula)
    command = [args.tool, "snapshot"] + ([args.catalogue] + args.device if args.catalogue else [])
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    lines = out.strip().split("\n")
    sets = int(lines[0].split()[1])
    what = args.catalogue or "platform 9"
    want_sets = args.sets if args.sets is not None else (None if args.catalogue else 24)
    if want_sets is not None and sets != want_sets:
        print("%s accepted %d sets, not %d" % (what, sets, want_sets))
        return 1
    v = [int(x, 16) for x in lines[1].split()]
    slots = v[:oracle.NSLOTS]
    at = oracle.NSLOTS
    sysvars = dict(zip(oracle.SYSVARS, v[at:at + 14]))
    at += 14
    tsfreq, threads = v[at], v[at + 1]
    masks = v[at + 2:at + 10]
    stride = v[at + 10]
    layout = tuple(v[at + 11:at + 18])
    m = oracle.Machine(slots, sysvars, tsfreq, threads, masks, stride, layout)
    failed = 0
    counters = 0
    nonzero = 0
    for line in lines[2:]:
        guid, symbol, number, value = line.split()
        if number == "E0":
            want = "0" * len(value)  # the placeholder routine of an open read equation
        else:
            typ, formula = formulas[number]
            want = oracle.evaluate(formula, typ, m)
        counters += 1
        nonzero += int(value, 16) != 0
        if value != want:
            failed += 1
            if failed <= 10:
                print("%s %s (%s): library %s, evaluator %s: %s" % (guid, symbol, number, value, want, formula))
    if failed:
        print("%d of %d counters differ" % (failed, counters))
        return 1
    print("%s: %d counters of %d sets agree (%d non-zero)" % (what, counters, sets, nonzero))
    return 0


if __name__ == "__main__":
    sys.exit(main())
