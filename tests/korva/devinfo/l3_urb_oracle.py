#!/usr/bin/env python3
"""Reference model of the L3 partition choice, the URB size of a partitioning and the URB split
of generations 7 to 8, written from the hardware rules independently of the driver's code.

It prints one golden line per (description, question) for every generation 7-8 description of
the PCI-id data file; the driver's test prints the same lines from the driver's functions.

  l3_urb_oracle.py --data korva_pci_ids.json --output golden.txt   write the golden file
  l3_urb_oracle.py --data korva_pci_ids.json --check golden.txt    fail when it differs
"""
import argparse
import json
import math
import struct
import sys

# Partition order: SLM URB ALL DC RO IS C T ninth.
SLM, URB, ALL, DC, RO = 0, 1, 2, 3, 4

LIST_A = [  # generation 7 low-power
    [0, 64, 0, 0, 32, 0, 0, 0, 0], [0, 80, 0, 0, 16, 0, 0, 0, 0], [0, 80, 0, 8, 8, 0, 0, 0, 0],
    [0, 64, 0, 16, 16, 0, 0, 0, 0], [0, 60, 0, 4, 32, 0, 0, 0, 0], [32, 32, 0, 16, 16, 0, 0, 0, 0],
    [32, 40, 0, 8, 16, 0, 0, 0, 0], [32, 40, 0, 16, 8, 0, 0, 0, 0],
]
LIST_B = [  # generations 7 and 7.5
    [0, 32, 0, 0, 32, 0, 0, 0, 0], [0, 32, 0, 16, 16, 0, 0, 0, 0], [0, 32, 0, 4, 0, 8, 4, 16, 0],
    [0, 28, 0, 8, 0, 8, 4, 16, 0], [0, 28, 0, 16, 0, 8, 4, 8, 0], [0, 28, 0, 8, 0, 16, 4, 8, 0],
    [0, 28, 0, 0, 0, 16, 4, 16, 0], [0, 32, 0, 0, 0, 16, 0, 16, 0], [0, 28, 0, 4, 32, 0, 0, 0, 0],
    [16, 16, 0, 16, 16, 0, 0, 0, 0], [16, 16, 0, 8, 0, 8, 8, 8, 0], [16, 16, 0, 4, 0, 8, 4, 16, 0],
    [16, 16, 0, 4, 0, 16, 4, 8, 0], [16, 16, 0, 0, 32, 0, 0, 0, 0],
]
LIST_C = [  # generation 8 low-power
    [0, 48, 48, 0, 0, 0, 0, 0, 0], [0, 48, 0, 16, 32, 0, 0, 0, 0], [0, 32, 0, 16, 48, 0, 0, 0, 0],
    [0, 32, 0, 0, 64, 0, 0, 0, 0], [0, 32, 64, 0, 0, 0, 0, 0, 0], [32, 16, 48, 0, 0, 0, 0, 0, 0],
    [32, 16, 0, 16, 32, 0, 0, 0, 0], [32, 16, 0, 32, 16, 0, 0, 0, 0],
]
LIST_D = [row[:] for row in LIST_C]  # generation 8: 24 SLM ways in the last three rows
for row in LIST_D[5:]:
    row[SLM] = 24

STAGES = ["vs", "tcs", "tes", "gs"]
ENTRY_SIZES = [(1, 1, 1, 1), (2, 1, 3, 10)]


def f32(x):
    """x rounded to single precision, as the driver computes its weights."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def normalised(values):
    total = 0.0
    for v in values:
        total = f32(total + v)
    return [f32(v / total) for v in values] if total != 0.0 else list(values)


def config_list(d):
    if d["ver"] == 7:
        return LIST_A if d["platform"] == 7 else LIST_B
    if d["ver"] == 8:
        return LIST_C if d["platform"] == 10 else LIST_D
    raise ValueError("generations 7 to 8 only")


def default_weights(d, want_dc, want_slm):
    w = [0.0] * 9
    w[SLM] = 1.0 if want_slm else 0.0  # generation 10 and below
    w[URB] = 1.0
    if d["ver"] >= 8:
        w[ALL] = 1.0
    else:
        w[DC] = f32(0.1) if want_dc else 0.0
        w[RO] = 0.5 if d["platform"] == 7 else 1.0
    return normalised(w)


def choose(d, w):
    best, result = math.inf, None
    for index, counts in enumerate(config_list(d)):
        c = normalised([float(n) for n in counts])
        if w[SLM] != 0 and c[SLM] == 0:
            continue
        if w[DC] != 0 and c[DC] == 0 and c[ALL] == 0:
            continue
        if w[URB] != 0 and c[URB] == 0:
            continue
        dist = 0.0
        for a, b in zip(w, c):
            dist = f32(dist + abs(f32(a - b)))
        if dist < best:
            best, result = dist, index
    return result


def urb_size_kb(d, counts):
    kb = counts[URB] * d["l3_banks"] * 2  # 2 KiB per way and bank up to generation 8
    if kb == 0:
        return d["urb_size"]
    if d["ver"] == 8:
        kb //= d["num_slices"]
    return kb


def round_half_away(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def layout(d, counts, tess, gs, sizes):
    urb_chunks = urb_size_kb(d, counts) // 8
    push_chunks = d["push_kb"] // 8
    active = [True, tess, tess, gs]
    mins = [
        192 if (tess and d["ver"] == 8) else d["min"]["vs"],
        max(d["min"]["tcs"], 1) if tess else 0,
        d["min"]["tes"] if tess else 0,
        d["min"]["gs"] if gs else 0,
    ]
    gran = [8 if s < 9 else 1 for s in sizes]
    mins = [-(-m // g) * g for m, g in zip(mins, gran)]
    ebytes = [64 * s for s in sizes]
    ceil8k = lambda x: (x + 8191) // 8192
    chunks = [ceil8k(mins[i] * ebytes[i]) if active[i] else 0 for i in range(4)]
    wants = [ceil8k(d["max"][STAGES[i]] * ebytes[i]) - chunks[i] if active[i] else 0 for i in range(4)]
    needs = push_chunks + sum(chunks)
    total_wants = sum(wants)
    constrained = needs + total_wants > urb_chunks
    remaining = min(total_wants, urb_chunks - needs)
    if remaining > 0:
        for i in range(3):
            if total_wants <= 0:
                break
            share = f32(f32(float(remaining)) / f32(float(total_wants)))
            extra = int(round_half_away(f32(f32(float(wants[i])) * share)))
            chunks[i] += extra
            remaining -= extra
            total_wants -= wants[i]
        chunks[3] += remaining
    entries = []
    for i in range(4):
        n = min(d["max"][STAGES[i]], chunks[i] * 8192 // ebytes[i])
        entries.append(max(n, 0) // gran[i] * gran[i])
    first = push_chunks
    if d["ver"] == 8 and d["num_slices"] == 1:
        first = max(4, push_chunks)
    starts, pos = [], first
    for i in range(4):
        if entries[i] > 0:
            starts.append(pos)
            pos += chunks[i]
        else:
            starts.append(first)
    return constrained, entries, starts


def descriptions(data):
    templates = data.get("templates", {})
    for desc in data["descriptions"]:
        merged = dict(templates.get(desc.get("base"), {}))
        merged_urb = dict(merged.get("urb", {}))
        merged.update(desc)
        merged_urb.update(desc.get("urb", {}))
        if merged["ver"] not in (7, 8):
            continue
        plat = data["platforms"][merged["platform"]]["number"]
        mins = {s: merged_urb.get("min_entries", {}).get(s, 0) for s in STAGES}
        maxs = {s: merged_urb.get("max_entries", {}).get(s, 0) for s in STAGES}
        yield {
            "id": merged["id"], "ver": merged["ver"], "platform": plat,
            "l3_banks": merged["l3_banks"], "num_slices": merged["num_slices"],
            "push_kb": merged["push_constant_urb_kb"], "urb_size": merged_urb.get("size", 0),
            "min": mins, "max": maxs,
        }


def golden(data):
    lines = []
    for d in descriptions(data):
        configs = config_list(d)
        default = configs[0]
        lines.append(f"{d['id']} default=0 urb_kb={urb_size_kb(d, default)}")
        for want_dc in (0, 1):
            for want_slm in (0, 1):
                pick = choose(d, default_weights(d, want_dc, want_slm))
                lines.append(f"{d['id']} choose dc={want_dc} slm={want_slm} -> "
                             f"{'none' if pick is None else pick}")
        for index, counts in enumerate(configs):
            lines.append(f"{d['id']} config={index} urb_kb={urb_size_kb(d, counts)}")
        for sizes in ENTRY_SIZES:
            for tess in (0, 1):
                for gs in (0, 1):
                    constrained, entries, starts = layout(d, default, tess, gs, sizes)
                    lines.append(
                        f"{d['id']} layout tess={tess} gs={gs} sizes={','.join(map(str, sizes))} "
                        f"constrained={int(constrained)} entries={','.join(map(str, entries))} "
                        f"start={','.join(map(str, starts))}")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--output")
    group.add_argument("--check")
    args = parser.parse_args()
    with open(args.data, encoding="utf-8") as f:
        text = golden(json.load(f))
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
        return 0
    with open(args.check, encoding="utf-8") as f:
        current = f.read()
    if current != text:
        print(f"{args.check} does not match the reference model; regenerate it with --output",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
