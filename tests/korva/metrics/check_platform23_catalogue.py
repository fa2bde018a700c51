#!/usr/bin/env python3
"""Re-reads the catalogue of platform 23 from the design documents' text and compares it with
what the library registers (the dump tool).

Written apart from the extractors and the catalogue generator. From the catalogue's
registration section it reads the registration order (the named sets in their list, then the
extension range less the numbers it lacks), the positions every share of the order is said to
stand at, the table of the sets the entry registers in place and their seven boolean lists; from
the general and compute-profile section each set's head (display name, GUID, N, data size), its
flex and multiplexer rows as written (whole lists, or their opening rows), its boolean list and
its counter table; from the per-slice section the positions and display names, each family's
counter count, list lengths and boolean list, the sets written with their GUIDs and opening rows,
the five boolean lists, and the tables given in full. It then dumps the catalogue with every unit
present and with none, and checks every figure: the order, the GUIDs, names and rooms, the data
sizes, the rows, the counters of each table (symbol, offset, data type, display name, category,
maximum) and which of them a guard leaves out when nothing is present."""
import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue_documents import sections  # noqa: E402
import check_platform23_extended  # noqa: E402  (the extended sets Ext1 to Ext463)
import check_platform23_depth  # noqa: E402  (the extended sets Ext464 to Ext620)
import check_platform23_counts  # noqa: E402  (the extended sets Ext623 to Ext806)
import check_platform23_share  # noqa: E402  (the other share's sets built so far)
from check_platform23_extended import cells, pairs, tables  # noqa: E402,F401  (the text's tables and pairs)

SECTIONS = ["Platform-23 catalogue registration", "Platform-23 general and compute-profile metric sets",
            "Platform-23 per-slice unit metric sets"]
GUID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
ALL = "0xffffffffffffffff"
NUMERALS = {"I": 1, "II": 2, "III": 3, "IV": 4, "V": 5}


class Checker:
    def __init__(self):
        self.errors = []

    def eq(self, got, want, what):
        if got != want:
            self.errors.append("%s: %r, the text gives %r" % (what, got, want))


def registration_order(lines):
    named = ext = None
    for line in lines:
        m = re.match(r"^1\. the (\d+) named sets, in this order: (.*);$", line)
        if m:
            named = re.findall(r"`([A-Za-z0-9_]+)`", m.group(2))
            if len(named) != int(m.group(1)):
                sys.exit("named sets: %d, not %s" % (len(named), m.group(1)))
        m = re.match(r"^2\. then the (\d+) extension sets .* from `Ext(\d+)` to `Ext(\d+)`\. .* except (.*)\.$", line)
        if m:
            lacking = set()
            for part in re.split(r", | and ", m.group(4)):
                a, _, b = part.partition(" to ")
                lacking |= set(range(int(a), int(b or a) + 1))
            ext = ["Ext%d" % n for n in range(int(m.group(2)), int(m.group(3)) + 1) if n not in lacking]
            if len(ext) != int(m.group(1)):
                sys.exit("extension sets: %d, not %s" % (len(ext), m.group(1)))
    if named is None or ext is None:
        sys.exit("no registration order in the text")
    return named + ext


def stated_positions(lines, order, check):
    """The "Where each set is given" shares: every symbol or range with its positions must stand
    there in the order, and each share holds the number of sets it states."""
    for line in lines:
        m = re.match(r"^- ([^:(]*)\((\d+) sets\)[^:]*: (.*)\.$", line)
        if not m:
            continue
        share = []
        for group in re.split(r"; ", m.group(3)):
            pos = re.search(r"\(positions? (\d+)(?: to (\d+))?\)", group)
            members = []
            for item in re.sub(r"\(positions?[^)]*\)", "", group).split(", "):
                syms = re.findall(r"`([A-Za-z0-9_]+)`", item)
                if " to `" in item and len(syms) == 2:
                    members += order[order.index(syms[0]):order.index(syms[1]) + 1]
                else:
                    members += syms
            if pos:
                first, last = int(pos.group(1)), int(pos.group(2) or pos.group(1))
                check.eq(order[first:last + 1], members, "positions %d to %d" % (first, last))
            share += members
        check.eq(len(share), int(m.group(2)), "the share %s" % m.group(1).strip())


def inline_sets(lines):
    lists = {}
    for line in lines:
        m = re.match(r"^- Boolean list (\d) \((\d+) pairs\): (.*)\.$", line)
        if m:
            lists[int(m.group(1))] = pairs(m.group(3))
    out = {}
    for _, head, rows in tables(lines):
        if head[:3] != ["set", "GUID", "own counter"]:
            continue
        for r in rows:
            sym, guid, own, _read, guard, mux, first, blist = (c.strip("`\"") for c in r)
            sel, val = (int(v, 16) for v in first.split(", "))
            out[sym] = {"guid": guid, "own": own, "guard": guard != "none", "mux": int(mux),
                        "opening": [[0xd04, 0x200], [0x9884, sel], [0x9888, val]],
                        "boolean": lists[int(blist.split()[0])]}
    return out


def general_sets(lines):
    booleans, out, cur = {}, {}, None
    for line in lines:
        m = re.match(r"^- List (\d) \((\d+) pairs\): (.*)\.$", line)
        if m:
            booleans[int(m.group(1))] = pairs(m.group(3))
    for i, line in enumerate(lines):
        m = re.match(r'^\*\*`(\w+)`\*\*: display name "([^"]+)"; GUID "(%s)"; N = (\d+); data size (\d+)' % GUID, line)
        if m:
            cur = out[m.group(1)] = {"name": m.group(2), "guid": m.group(3), "room": int(m.group(4)),
                                     "size": int(m.group(5)), "line": i, "flex": [], "mux": (0, [])}
            continue
        m = re.match(r"^- (Flex|Mux) list: (?:none\.|(\d+) pairs(, beginning|:) (.*)\.)$", line)
        if m and cur and m.group(2):
            rows = pairs(m.group(4))
            if m.group(1) == "Flex":
                cur["flex"] = rows
            else:
                cur["mux"] = (int(m.group(2)), rows)
        m = re.match(r"^- Boolean list: list (\d) \((\d+) pairs\)\.$", line)
        if m and cur:
            cur["boolean"] = booleans[int(m.group(1))]
    for at, head, rows in tables(lines):
        owner = max((s for s in out.values() if s["line"] < at), key=lambda s: s["line"], default=None)
        if owner is not None and head[:2] == ["offset", "counter"]:
            owner["rows"] = [{"offset": int(r[0]), "symbol": r[1].strip("`"), "name": r[2].strip('"'),
                              "category": r[3].strip('"'), "dtype": r[4], "max": r[5], "guard": r[7] != "-"}
                             for r in rows]
    return out


def per_slice_sets(lines, order):
    out = {}
    for line in lines:
        for pos, sym, name in re.findall(r'(\d+) `([A-Za-z0-9_]+)`(?: "([^"]+)")?', line):
            if line.startswith("- "):
                out[sym] = {"position": int(pos), "name": name or sym}
                if "all eight with the display name" in line:
                    out[sym]["name"] = re.search(r'display name "([^"]+)"', line).group(1)
    syms = sorted(out, key=lambda s: out[s]["position"])
    # Each family: its members (as named in its heading), counters, list lengths and boolean list.
    for line in lines:
        m = re.match(r"^\*Family (\d+): ([^*]*)\*(.*)$", line)
        if not m:
            continue
        head = m.group(2) + m.group(3).split(". ")[0]
        named = re.findall(r"`([A-Za-z0-9_]+)`", head)
        if "TDL_Slice{ab}_3" in head:
            members = [s for s in syms if re.fullmatch(r"TDL_Slice\d\d_[34]", s)]
        elif " to `" in head and len(named) == 2:
            members = syms[syms.index(named[0]):syms.index(named[1]) + 1]
        else:
            members = named
        rest = m.group(3)
        n = re.search(r"(\d+) counters", rest)
        mux = re.search(r"[Mm]ux (?:list )?(\d+) pairs(?: for [^,]*?(?:,| and) (\d+) for)?", rest)
        blist = re.search(r"boolean list (I|II|III|IV|V)\b", rest)
        for k, sym in enumerate(members):
            s = out[sym]
            s["room"] = int(n.group(1))
            s["mux"] = int(mux.group(2) if mux.group(2) and k % 2 else mux.group(1))
            s["blist"] = NUMERALS[blist.group(1)]
    # The sets written with their GUIDs.
    for line in lines:
        for m in re.finditer(r'`([A-Za-z0-9_]+)`[^`]*?GUID "(%s)", (\d+) counters allocated[^;]*; flex none; mux (\d+) '
                             r'pairs, beginning ([^;]*); boolean list (I|II|III|IV|V)\b' % GUID, line):
            s = out[m.group(1)]
            s.update(guid=m.group(2), given_room=int(m.group(3)), given_mux=int(m.group(4)), opening=pairs(m.group(5)),
                     given_blist=NUMERALS[m.group(6)])
    booleans = {}
    for line in lines:
        m = re.match(r"^- List (I|II|III|IV|V) \((\d+) pairs\), for [^:]*: (.*)\.$", line)
        if m:
            booleans[NUMERALS[m.group(1)]] = pairs(m.group(3))
    for s in out.values():
        s["boolean"] = booleans[s["blist"]]
    # The tables in full: their set is named in the header or by the last set written before.
    for at, head, rows in tables(lines):
        if head[0] != "offset":
            continue
        groups = []
        for k, h in enumerate(head):
            sm = re.search(r"`([A-Za-z0-9_]+)`", h)
            if sm and sm.group(1) in out:
                groups.append((sm.group(1), k))
        if not groups:
            before = [l for l in lines[:at] if re.search(r'GUID "%s"' % GUID, l)]
            sym = [x for x in re.findall(r"`([A-Za-z0-9_]+)`", before[-1]) if x in out][0]
            groups = [(sym, 1)]
        for sym, k in groups:
            out[sym]["rows"] = [{"offset": int(r[0].lstrip("+")), "symbol": r[k].strip("`"),
                                 "guard": r[k + 2] != "none"} for r in rows]
    return out


def dump(tool, args):
    res = subprocess.run([tool, "sets", "p23"] + args, capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("dump failed: %s" % res.stderr)
    return {d["symbol"]: d for d in (json.loads(l) for l in res.stdout.splitlines() if l.startswith('{"guid"'))}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--documents", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--cells", required=True, help="the formula-cells file, to read the rows' formula cells")
    ap.add_argument("--equations", required=True, help="the counter equations, to compare reads by formula")
    args = ap.parse_args()
    docs = sections(args.documents)
    texts = [docs[t] for t in SECTIONS]
    check = Checker()
    order = registration_order(texts[0])
    check.eq(len(order), 1043, "sets in the order")
    stated_positions(texts[0], order, check)
    inline = inline_sets(texts[0])
    general = general_sets(texts[1])
    slices = per_slice_sets(texts[2], order)
    check.eq(len(inline), 34, "sets the entry registers in place")
    check.eq(len(general), 15, "general and compute-profile sets")
    check.eq(len(slices), 42, "per-slice sets")
    extended = check_platform23_extended.Extended(docs, order, args.cells, args.equations, check)
    wanted = extended.sets()
    check.eq(len(wanted), 376, "extended sets of the four sections")
    depth = check_platform23_depth.Depth(docs, order, extended, check)
    depth_sets = depth.sets()
    check.eq(len(depth_sets), 121, "ray-dispatch, depth and per-slice sets")
    counts = check_platform23_counts.Counts(docs, extended, check)
    count_sets = counts.sets()
    check.eq(len(count_sets), 88, "slice, L3-node and ZqCore count sets")
    share = check_platform23_share.Share(docs, extended, check)
    share_sets = share.sets()
    check.eq(len(share_sets), 41 + 89 + 63 + 23 + 11 + 41 + 38 + 32 + 22 + 7, "the other share's ray-tracing, four-core, "
             "SLM and load-store-cache, instruction-cache, pixel-pipeline, pixel back-end and AMFS, front-end and thread, "
             "sampler and dataport, QVU stall and multiple-pipe, task-shader, dispatch-queue and QVU mix sets")
    here = set(inline) | set(general) | set(slices) | set(wanted) | set(depth_sets) | set(count_sets) | set(share_sets)
    for sym, w in slices.items():
        check.eq(order.index(sym), w["position"], "per-slice %s position" % sym)

    full = dump(args.tool, [ALL, ALL, "0", "0"])
    empty = dump(args.tool, ["--device", "0x0", "1", "00", "0", "0", "0", "0"])
    registered = list(full)
    check.eq(registered, [s for s in order if s in here], "registration order")
    guids = [g["guid"] for g in full.values()]
    check.eq(len(set(guids)), len(guids), "distinct GUIDs")

    def common(sym, want, what):
        got = full.get(sym)
        if got is None:
            check.errors.append("%s: %s not registered" % (what, sym))
            return None
        for key in ("guid", "name", "room"):
            if key in want:
                check.eq(got[key], want[key], "%s %s %s" % (what, sym, key))
        check.eq([r[:2] for r in got["boolean"]], want["boolean"], "%s %s boolean list" % (what, sym))
        check.eq(len(got["counters"]), got["room"], "%s %s: every counter with every unit" % (what, sym))
        check.eq([c[0] for c in got["counters"][:3]], ["GpuTime", "GpuCoreClocks", "AvgGpuCoreFrequency"],
                 "%s %s time block" % (what, sym))
        return got

    for sym, w in inline.items():
        got = common(sym, dict(w, name=sym, room=4), "inline")
        if not got:
            continue
        check.eq(got["value_size"], 32, "inline %s data size" % sym)
        check.eq(len(got["mux"]), w["mux"], "inline %s mux rows" % sym)
        check.eq([r[:2] for r in got["mux"][:3]], w["opening"], "inline %s opening rows" % sym)
        check.eq(got["flex"], [], "inline %s flex list" % sym)
        c = got["counters"][3]
        check.eq((c[0], c[1], c[2], c[3], c[5]), (w["own"], w["own"].replace("_", " "), "u64", 24, "none"),
                 "inline %s own counter" % sym)
        check.eq(empty[sym]["value_size"], 24 if w["guard"] else 32, "inline %s data size with nothing" % sym)

    for sym, w in general.items():
        got = common(sym, w, "general")
        if not got:
            continue
        check.eq(got["value_size"], w["size"], "general %s data size" % sym)
        check.eq([r[:2] for r in got["flex"]], w["flex"], "general %s flex list" % sym)
        count, rows = w["mux"]
        check.eq(len(got["mux"]), count, "general %s mux rows" % sym)
        check.eq([r[:2] for r in got["mux"][:len(rows)]], rows, "general %s mux rows written" % sym)
        check.eq(sum(1 for r in got["mux"][:len(rows)] if r[2]), 0, "general %s: written rows are no placeholders" % sym)
        own = [c + [cat] for c, cat in zip(got["counters"], got["categories"])][3:]
        check.eq(len(own), len(w["rows"]), "general %s counters" % sym)
        left = {c[0] for c in empty[sym]["counters"]}
        for c, r in zip(own, w["rows"]):
            what = "general %s %s" % (sym, r["symbol"])
            check.eq((c[0], c[3], c[2], c[1], c[6]), (r["symbol"], r["offset"], r["dtype"], r["name"], r["category"]), what)
            check.eq(c[5] if c[5] in ("none", "100.0", "2.0") else "own", r["max"] if r["max"] in ("none", "100.0", "2.0")
                     else "own", what + " max")
            check.eq(c[0] in left, not r["guard"], what + " kept with nothing present")

    for sym, w in slices.items():
        got = common(sym, w, "per-slice")
        if not got:
            continue
        check.eq(len(got["mux"]), w["mux"], "per-slice %s mux rows" % sym)
        check.eq(got["flex"], [], "per-slice %s flex list" % sym)
        check.eq(got["value_size"], 28 + 4 * (w["room"] - 4), "per-slice %s data size" % sym)
        if "guid" in w:
            check.eq((w["given_room"], w["given_mux"], w["given_blist"]), (w["room"], w["mux"], w["blist"]),
                     "per-slice %s: its line and its family" % sym)
            check.eq([r[:2] for r in got["mux"][:len(w["opening"])]], w["opening"], "per-slice %s opening rows" % sym)
        for k, c in enumerate(got["counters"][3:]):
            check.eq((c[2], c[3], c[5]), ("float", 24 + 4 * k, "100.0"), "per-slice %s %s" % (sym, c[0]))
        check.eq((got["counters"][3][0], got["categories"][3]), ("GpuBusy", "FrontEnd"), "per-slice %s GpuBusy" % sym)
        if "rows" in w:
            own = got["counters"][4:]
            check.eq([(c[0], c[3]) for c in own], [(r["symbol"], r["offset"]) for r in w["rows"]],
                     "per-slice %s rows in full" % sym)
            left = {c[0] for c in empty[sym]["counters"]}
            for r in w["rows"]:
                check.eq(r["symbol"] in left, not r["guard"], "per-slice %s %s kept with nothing" % (sym, r["symbol"]))
    singles = {}
    for key, _, group in check_platform23_extended.device_groups()[2:]:
        singles[key] = dump(args.tool, group)
    extended.compare(wanted, full, empty, singles)
    slice_bits = {s: dump(args.tool, group) for s, group in check_platform23_depth.slice_bit_groups()}
    depth.compare(depth_sets, full, empty, singles, slice_bits)
    counts.compare(count_sets, full, empty, singles, slice_bits)
    share.compare(share_sets, full, empty, singles, slice_bits)
    for e in check.errors[:40]:
        print(e)
    if check.errors:
        print("%d differences" % len(check.errors))
        return 1
    print("%d sets of platform 23 agree with the documents: %d inline, %d general, %d per-slice, %d extended, "
          "%d of the other share" % (len(registered), len(inline), len(general), len(slices),
                                     len(wanted) + len(depth_sets) + len(count_sets), len(share_sets)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
