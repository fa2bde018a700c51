#!/usr/bin/env python3
"""Re-reads the catalogues of platforms 16 to 22 and 32 to 34 from the design documents' text and
compares them with what the library registers (the dump tool).

Written apart from the extractors and the catalogue generator. From each catalogue's section it
reads the numbered registration list (symbol, display name, GUID, counter count and optional
counters, data sizes with every counter and with none, register-list lengths), the counter
tables given in full (symbol, offset, data type), the register rows the text writes out (whole
lists, or their first and last rows) and the sentences of the edge cases ("X holds N counters
with data size D" under the masks the sentence names); then it dumps the catalogue under those
masks and under all-set and all-clear masks and checks every figure. The catalogues whose sets
program PEC event selects are read the same way from their own forms (the table of list
lengths, the selects written as slots and codes, the device topologies of the Zq-core edge
cases), and for every set without open slots or open read equations the slots its boolean list
programs are compared with the slots its equations read (--equations) and the ones the text says
are programmed but unread."""
import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue_documents import sections  # noqa: E402

CATALOGUES = [  # registry name, section title, sets, the section whose topology cases hold too
    ("p16", "Catalogue of platform 16", 20, None),
    ("p17", "Catalogue of platform 17", 19, None),
    ("p18_t1", "Catalogue of platform 18, GT1", 23, None),
    ("p18_t2", "Catalogue of platform 18, GT2", 26, None),
    # Platform 19's section says GT1's topology cases give the same counter counts and data sizes.
    ("p19", "Catalogue of platform 19", 23, "Catalogue of platform 18, GT1"),
    ("p20", "Catalogue of platform 20", 26, None),
    ("p21_22", "Catalogue of platforms 21 and 22", 26, None),
]
ALL = (0xffffffffffffffff, 0xffffffffffffffff)
SET_NAMES = r'"?([A-Za-z0-9_]+)"?'


def registration_list(lines):
    """The numbered list: one dict per set, in order."""
    out = []
    for line in lines:
        m = re.match(r'^(\d+)\. "([^"]+)"(?:,? \(?display name "([^"]*)"\)?)?, GUID "([0-9a-f-]{36})": (.*)$', line)
        if not m:
            continue
        rest = m.group(5)
        s = {"symbol": m.group(2), "name": m.group(3) or m.group(2), "guid": m.group(4)}
        s["counters"] = int(re.match(r"(\d+) counters", rest).group(1))
        o = re.search(r"\((\d+) optional\)", rest)
        s["optional"] = int(o.group(1)) if o else 0
        d = re.search(r"data size (\d+)(?: \((\d+)(?: with no optional counter)?\))?", rest)
        s["size"], s["empty"] = int(d.group(1)), int(d.group(2) or d.group(1))
        lists = re.search(r"lists (\d+) / (\d+) / (\d+)", rest)
        if lists:
            s["flex"], s["mux"], s["boolean"] = (int(x) for x in lists.groups())
        else:
            for kind in ("flex", "mux", "boolean"):
                k = re.search(r"\b%s (\d+)" % kind, rest)
                s[kind] = int(k.group(1)) if k else 0
                if not k and not re.search(r"\bno %s\b" % kind, rest):
                    raise ValueError("%s: no %s count" % (s["symbol"], kind))
        out.append(s)
    return out


def pairs(text):
    return [(int(a, 16), int(b, 16)) for a, b in re.findall(r"\{(0x[0-9a-fA-F]+), (0x[0-9a-fA-F]+)\}", text)]


def known_rows(text, count):
    """Index -> {register, value} of the rows a sentence writes out of a list of `count` rows
    (negative indices from the end), and whether it writes the whole list."""
    f = re.match(r"first (.*); last (.*)$", text)
    if f:
        first, last = pairs(f.group(1)), pairs(f.group(2))
        return dict(list(enumerate(first)) + [(i - len(last), r) for i, r in enumerate(last)]), False
    m = re.match(r"(?:\(.*?\): )?(\d+) pairs, beginning (.*?), …, ending …, (.*)$", text)
    if m:  # after the two head rows and before the four tail rows
        first, last = pairs(m.group(2)), pairs(m.group(3))
        return dict([(2 + i, r) for i, r in enumerate(first)] + [(i - len(last) - 4, r) for i, r in enumerate(last)]), False
    m = re.match(r"(?:list )?(\d+) pairs(?:, [^{]*?)?, with a run of (\d+) values after \{0x9884, 0x00000000\} beginning "
                 r"([0-9a-fx, ]+?) and a run of (\d+) values after \{0x9884, 0x00000003\} ending ([0-9a-fx, ]+)", text)
    if m:
        a, first = int(m.group(2)), [int(x, 16) for x in m.group(3).split(", ")]
        last = [int(x, 16) for x in m.group(5).split(", ")]
        rows = {2: (0x9884, 0), 3 + a: (0x9884, 3)}
        rows.update((3 + i, (0x9888, v)) for i, v in enumerate(first))
        rows.update((i - len(last) - 4, (0x9888, v)) for i, v in enumerate(last))
        return rows, False
    m = re.match(r"(?:list )?(\d+) pairs? beginning (.*?) and ending (.*)$", text)
    if m:
        first, last = pairs(m.group(2)), pairs(m.group(3))
        return dict(list(enumerate(first)) + [(i - len(last), r) for i, r in enumerate(last)]), False
    rows = pairs(text)
    if len(rows) != count:
        return {}, False
    return dict(enumerate(rows)), True


def written_lists(lines):
    """(set symbol, kind) -> (index -> row, whole), from the sentences of the sets given in full:
    "- mux (12 pairs): {..}, ...", "- mux (61 pairs): first {..}; last {..}", "mux list 70 pairs,
    with a run of 24 values after ... beginning ... and a run of 38 values ... ending ...",
    "boolean list 14 pairs: {..}", "Mux: 68 pairs, beginning {..}, …, ending …, {..}" and
    "Mux (30 pairs, complete): {..}"."""
    out, current = {}, None
    for line in lines:
        m = re.match(r'^(?:- )?"([A-Za-z0-9_]+)"[ .(:]', line)
        if m:
            current = m.group(1)
        if not current:
            continue
        m = re.match(r"^- (flex|mux|boolean) \((\d+) pairs?\): (.*)$", line)
        if m:
            out[(current, m.group(1))] = known_rows(m.group(3), int(m.group(2)))
            continue
        for kind, text in re.findall(r"\b(mux|boolean) list ((?:\d+) pairs[^;]*)", line):
            n = int(re.match(r"\d+", text).group(0))
            rows, whole = known_rows(re.sub(r"^(\d+) pairs: ", "", text).rstrip("."), n)
            if rows:
                out[(current, kind)] = (rows, whole)
        m = re.search(r"Mux \((\d+) pairs, complete\): (.*?)\.?$", line)
        if m:
            out[(current, "mux")] = known_rows(m.group(2), int(m.group(1)))
        m = re.search(r"Mux(?: \([^)]*\))?: (\d+ pairs, beginning .*?)\.?$", line)
        if m:
            out[(current, "mux")] = known_rows(m.group(1), 0)
    return out


def full_tables(lines):
    """Set symbol -> [(offset, symbol, data type)] of the counter tables given in full."""
    out, current, i = {}, None, 0
    while i < len(lines):
        line = lines[i]
        m = re.match(r'^(?:- )?"([A-Za-z0-9_]+)"[ .(:]', line)
        if m:
            current = m.group(1)
        if line.startswith("| offset |") and current:
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                cells = [c.strip() for c in lines[i].strip("|").split("|")]
                if cells[0].isdigit():
                    out.setdefault(current, []).append((int(cells[0]), cells[1].strip('"'), cells[2].strip("`")))
                i += 1
            continue
        i += 1
    return out


def bit_list(text):
    """'bit 3', 'bits 0 to 3', 'bits 0 and 1', 'bit 0 or 3' -> a mask."""
    m = re.match(r"bits? (\d+) to (\d+)", text)
    if m:
        return sum(1 << b for b in range(int(m.group(1)), int(m.group(2)) + 1))
    return sum(1 << int(b) for b in re.findall(r"\d+", text))


def edge_masks(lead):
    """The (slice mask, subslice mask) an edge-case sentence sets; an unnamed mask is 0."""
    if re.search(r"both (?:masks )?0", lead):
        return 0, 0
    masks = {"slice": 0, "subslice": 0}
    for kind in masks:
        m = re.search(r"sysvar_%s_mask` (bits? [0-9][0-9 toand,]*)" % kind, lead)
        if m:
            masks[kind] = bit_list(m.group(1))
        m = re.search(r"sysvar_%s_mask` (0x[0-9a-fA-F]+|\d+)\b" % kind, lead)
        if m:
            masks[kind] = int(m.group(1), 0)
    m = re.search(r"sysvar_subslice_mask` bit (\d+) alone|only `sysvar_subslice_mask` bit (\d+)", lead)
    if m:
        masks["subslice"] = 1 << int(m.group(1) or m.group(2))
    if re.search(r"with slice bit 0 set", lead):
        masks["slice"] |= 1
    return masks["slice"], masks["subslice"]


NAME = r'"?[A-Za-z0-9_]+"?'
FIGURE = re.compile(r'(?P<names>%s(?:(?:, | and | to )%s)*) (?:holds |has |with )?(?:all )?(?P<n>\d+)(?: counters)?'
                    r'(?: each)?(?: ending with %s)?(?: with slot \d+ left empty)?'
                    r'(?: \((?:data size )?(?P<a>\d+)[^)]*\)| with (?:its )?data size(?: still)? (?P<b>\d+)'
                    r'| and (?:keeps )?(?:data size )?(?P<c>\d+))?' % (NAME, NAME, NAME))


def set_names(text, order):
    """The sets a figure names: "A", "A and B", "A, B and C", "A to B" ranges mixed in."""
    out = []
    for token in re.split(r", | and ", text):
        ends = [x.strip('"') for x in token.split(" to ")]
        if not all(x in order for x in ends):
            continue
        out += order[order.index(ends[0]):order.index(ends[-1]) + 1]
    return out


def edge_case_lines(lines):
    """The lines of a section's edge cases."""
    inside = False
    for line in lines:
        if line.startswith("**"):
            inside = line.startswith("**Edge cases")
        elif inside:
            yield line


def edge_figures(lines, order):
    """(slice mask, subslice mask, set symbol, counters, data size or None) of every figure the
    edge-case sentences give: "X holds N counters with data size D", "X N (D)", "X and Y N each
    (D)", "X to Y N each (D)", "X with N counters and D"; "; with M: ..." goes on with subslice
    mask M."""
    out = []
    for line in edge_case_lines(lines):
        every = re.match(r'^- "([A-Za-z0-9_]+)" holds (\d+) counters with data size (\d+) for every topology', line)
        if every:
            out += [(s, ss, every.group(1), int(every.group(2)), int(every.group(3))) for s, ss in (ALL, (0, 0))]
        if not re.match(r"^- (With|`sysvar)", line):
            continue
        lead, colon, body = line.partition(":")
        if not colon:
            lead, body = line.split(",")[0], line
        s, ss = edge_masks(lead)
        held = re.match(r'^.*?, "([A-Za-z0-9_]+)" holds', lead)
        if held and '"' not in re.sub(r"\([^)]*\)", "", body):
            body = '"%s" %s' % (held.group(1), body.strip())
        body = re.sub(r"\s+", " ", re.sub(r"\((?!data size|\d)[^)]*\)", "", body))
        for n, part in enumerate(re.split(r"; with ", body)):
            m = re.match(r"^(0x[0-9a-fA-F]+|\d+): (.*)$", part)
            if n and m:
                ss, part = int(m.group(1), 0), m.group(2)
            elif n:
                continue
            for m in FIGURE.finditer(part):
                size = m.group("a") or m.group("b") or m.group("c")
                for name in set_names(m.group("names"), order):
                    out.append((s, ss, name, int(m.group("n")), int(size) if size else None))
    return out


def dump(tool, cat, masks):
    args = [str(x) for s, ss in masks for x in (s, ss, 1, 0)]
    out = subprocess.run([tool, "sets", cat] + args, capture_output=True, text=True, check=True).stdout
    runs, cur = [], []
    for line in out.splitlines():
        cur.append(json.loads(line))
        if "registered" in cur[-1]:
            runs.append(cur)
            cur = []
    return runs


# The mux layout of platforms 18 to 22: the head and the tail of every list.
MUX_HEAD_AND_TAIL = {0: (0x0d04, 0x200), 1: (0x9840, 0), -4: (0x9884, 3), -3: (0x9888, 0x65100002),
                     -2: (0x9884, 0), -1: (0x9888, 0x42000001)}


def check(tool, cat, lines, sets_wanted, bad, also=None, layout=False):
    want = registration_list(lines)
    if len(want) != sets_wanted:
        bad("%s: the documents list %d sets, not %d" % (cat, len(want), sets_wanted))
    order = [w["symbol"] for w in want]
    figures = edge_figures(lines, order) + (edge_figures(also, order) if also else [])
    masks = [ALL, (0, 0)] + sorted({(s, ss) for s, ss, *_ in figures})
    runs = dict(zip(masks, dump(tool, cat, masks)))
    lists, tables = written_lists(lines), full_tables(lines)
    for mask in (ALL, (0, 0)):
        got = runs[mask]
        if got[-1] != {"registered": len(want)}:
            bad("%s: %s registered, %d sets listed" % (cat, got[-1], len(want)))
        got = {g["symbol"]: g for g in got[:-1]}
        if list(got) != order:
            bad("%s: sets or order differ: %s" % (cat, list(got)))
            return 0
        for w in want:
            g, where = got[w["symbol"]], "%s %s masks %x/%x" % (cat, w["symbol"], mask[0], mask[1])
            n = w["counters"] - (0 if mask == ALL else w["optional"])
            size = w["size"] if mask == ALL else w["empty"]
            if (g["guid"], g["name"], g["room"]) != (w["guid"], w["name"], w["counters"]):
                bad("%s: GUID, name or room %s %s %d" % (where, g["guid"], g["name"], g["room"]))
            if len(g["counters"]) != n or g["value_size"] != size:
                bad("%s: %d counters, data size %d; documents %d and %d" % (where, len(g["counters"]),
                                                                           g["value_size"], n, size))
            for kind in ("flex", "mux", "boolean"):
                if len(g[kind]) != w[kind]:
                    bad("%s: %s list of %d rows, documents %d" % (where, kind, len(g[kind]), w[kind]))
                known, whole = lists.get((w["symbol"], kind), ({}, False))
                if kind == "mux" and layout and g[kind]:
                    known = {**MUX_HEAD_AND_TAIL, **known}
                rows = [tuple(r[:2]) for r in g[kind]]
                for i, row in known.items():
                    if not -len(rows) <= i < len(rows) or rows[i] != row:
                        bad("%s: %s row %d is not the documents' {0x%x, 0x%x}" % (where, kind, i, row[0], row[1]))
                        break
                if whole and any(r[2] for r in g[kind]):
                    bad("%s: the complete %s list holds placeholders" % (where, kind))
            if mask == ALL:
                have = {(c[3], c[0], c[2]) for c in g["counters"]}
                for off, sym, dtype in tables.get(w["symbol"], []):
                    if (off, sym, {"uint64": "u64"}.get(dtype, dtype)) not in have:
                        bad("%s: no %s %s at %d" % (where, dtype, sym, off))
    for s, ss, name, n, size in figures:
        got = {g["symbol"]: g for g in runs[(s, ss)][:-1]}
        if name not in got:
            bad("%s: edge case names %s" % (cat, name))
            continue
        g = got[name]
        if len(g["counters"]) != n or (size is not None and g["value_size"] != size):
            bad("%s %s masks %x/%x: %d counters, data size %d; the edge case says %d and %s" % (
                cat, name, s, ss, len(g["counters"]), g["value_size"], n, size))
    return len(figures)


# ---- the catalogues whose sets program PEC event selects (platforms 32 to 34) ----------------

PEC_CATALOGUES = [  # registry name, section title, sets, the section whose table of lists it takes
    ("p32", "Catalogue of platform 32", 9, None),
    ("p33", "Catalogue of platform 33", 9, "Catalogue of platform 32"),
    ("p34", "Catalogue of platform 34", 14, None),
]
# Devices by their slice bits, subslice stride and subslice bytes. At stride 16 all twelve Zq cores
# lie in the first slice's two bytes.
EVERY_CORE = ("0xff", "16", ":".join(["ff"] * 8))
NO_CORE = ("0x0", "16", ":".join(["00"] * 8))
WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6}


def device_dump(tool, cat, device):
    out = subprocess.run([tool, "sets", cat, "--device"] + list(device) + ["0", "0", "1", "0"],
                         capture_output=True, text=True, check=True).stdout
    got = [json.loads(line) for line in out.splitlines()]
    return {g["symbol"]: g for g in got if "symbol" in g}, got[-1].get("registered")


def pec_registration_list(lines):
    """'N. "Sym", GUID "g", C counters[, O of them optional][...; data size D].'"""
    out = []
    for line in lines:
        m = re.match(r'^(\d+)\. "([^"]+)", GUID "([0-9a-f-]{36})", (\d+) counters(?:, (\d+) of them optional)?(.*)$',
                     line)
        if m:
            size = re.search(r"data size (\d+)", m.group(6))
            out.append({"symbol": m.group(2), "guid": m.group(3), "counters": int(m.group(4)),
                        "optional": int(m.group(5) or 0), "size": int(size.group(1)) if size else None})
    return out


def lengths_table(lines):
    """Set symbol -> the row of the table of list lengths ("| set | counters | data size | ...")."""
    out = {}
    for i, line in enumerate(lines):
        if not line.startswith("| set | counters | data size |"):
            continue
        header = [c.strip() for c in line.strip("|").split("|")]
        for row in lines[i + 2:]:
            if not row.startswith("|"):
                break
            cells = [c.strip().strip('"') for c in row.strip("|").split("|")]
            out[cells[0]] = dict(zip(header[1:], cells[1:]))
    return out


def selects(codes):
    """The select rows of {slot: code}: slots below 32 once, the others three times."""
    rows = []
    for k in sorted(x for x in codes if x < 32):
        rows += [(0x13000 + 8 * k, codes[k]), (0x13004 + 8 * k, 0)]
    for k in sorted(x for x in codes if x >= 32):
        for base in (0x13300, 0x13500, 0x13700):
            r = base + 8 * (k - 32)
            rows += [(r, codes[k]), (r + 4, 0)]
    return rows


def hex_list(text):
    """'0x6400, 0x6401 and 0x6402' or '0x6400 to 0x6403' -> the numbers."""
    m = re.match(r"^(0x[0-9a-f]+) to (0x[0-9a-f]+)$", text.strip())
    if m:
        return list(range(int(m.group(1), 16), int(m.group(2), 16) + 1))
    return [int(x, 16) for x in re.findall(r"0x[0-9a-f]+", text)]


def pec_written_lists(lines):
    """(set symbol, kind) -> (index -> row, whole, rows of another catalogue's set first): the forms
    of the sets given in full."""
    out, current = {}, None
    for line in lines:
        m = re.match(r'^(?:Set )?"([A-Za-z0-9_]+)"[ .(:]', line)
        if m:
            current = m.group(1)
        m = re.match(r"^- (flex|boolean) list(?: in full)?, (\d+) pairs?(.*)$", line)
        if not (m and current):
            continue
        kind, n, rest = m.group(1), int(m.group(2)), m.group(3)
        if "slots and codes in order" in rest:
            body = rest.split("in order", 1)[1].split(":", 1)[1]
            codes = {int(k): int(c, 16) for k, c in re.findall(r"(\d+): (0x[0-9a-f]+)", body)}
            out[(current, kind)] = (dict(enumerate(selects(codes))), True, 0)
        elif "the selects in order" in rest:
            rows = []
            for a, b, code in re.findall(r"(0x[0-9a-f]+)(?: to (0x[0-9a-f]+))?: (0x[0-9a-f]+)", rest):
                for r in range(int(a, 16), int(b or a, 16) + 8, 8):
                    rows += [(r, int(code, 16)), (r + 4, 0)]
            out[(current, kind)] = (dict(enumerate(rows)), True, 0)
        elif "that is" in rest:
            codes = {}
            for a, b, text in re.findall(r"slots (\d+) to (\d+)[^;]*? with the codes ([0-9a-fx, ]+)", rest):
                codes.update(zip(range(int(a), int(b) + 1), hex_list(text.rstrip(", "))))
            out[(current, kind)] = (dict(enumerate(selects(codes))), True, 0)
        elif re.match(r"^: platform 32's (\d+), then slots", rest):
            m = re.match(r"^: platform 32's (\d+), then slots ([0-9, and]+) with the codes (.*?)(?:, each at| at r)", rest)
            codes = dict(zip((int(k) for k in re.findall(r"\d+", m.group(2))), hex_list(m.group(3).rstrip(", "))))
            first = int(m.group(1))
            out[(current, kind)] = ({first + i: r for i, r in enumerate(selects(codes))}, False, first)
        elif rest.startswith(" ("):
            f = re.match(r"^ \([^)]*\); first (.*); last (.*)$", rest)
            first, last = pairs(f.group(1)), pairs(f.group(2))
            out[(current, kind)] = (dict(list(enumerate(first)) + [(i - len(last), r) for i, r in enumerate(last)]),
                                    False, 0)
        else:
            rows = pairs(rest)
            out[(current, kind)] = (dict(enumerate(rows)), len(rows) == n, 0)
    # "Flex lists hold ...: "RTProfile" {..}, ...; "VectorEngineProfile" the six registers R, ...,
    # each with the value V; ..."
    for line in lines:
        if not line.startswith("Flex lists hold"):
            continue
        for sym, text in re.findall(r'"([A-Za-z0-9_]+)" ((?:\{[^}]*\}(?:, )?)+)', line):
            out[(sym, "flex")] = (dict(enumerate(pairs(text))), True, 0)
        for sym, regs, value in re.findall(r'"([A-Za-z0-9_]+)" the \w+ registers ([0-9a-fx, ]+?), each with the value (\w+)',
                                           line):
            out[(sym, "flex")] = (dict(enumerate((r, int(value, 0)) for r in hex_list(regs))), True, 0)
    return out


def slot_of(reg):
    if 0x13000 <= reg < 0x13100 and reg % 8 == 0:
        return (reg - 0x13000) // 8
    if 0x13300 <= reg < 0x13400 and reg % 8 == 0:
        return 32 + (reg - 0x13300) // 8
    return None


def check_pec(tool, cat, lines, also, sets_wanted, equations, others, bad):
    """One catalogue of platforms 32 to 34; `others` holds the dumps of the catalogues checked
    before it. Returns the number of edge-case figures read."""
    want = pec_registration_list(lines)
    if len(want) != sets_wanted:
        bad("%s: the documents list %d sets, not %d" % (cat, len(want), sets_wanted))
    table = lengths_table(lines) or lengths_table(also or [])
    boolean_counts = {}
    for line in lines:
        if line.startswith("Register lists:"):
            boolean_counts = {s: int(n) for s, n in re.findall(r'"([A-Za-z0-9_]+)" \((\d+) pairs\)', line)}
    full, lists = full_tables([re.sub(r'^Set (?=")', "", l) for l in lines]), pec_written_lists(lines)
    every, registered = device_dump(tool, cat, EVERY_CORE)
    none, _ = device_dump(tool, cat, NO_CORE)
    others[cat] = every
    if registered != len(want) or list(every) != [w["symbol"] for w in want]:
        bad("%s: %s sets registered in the order %s" % (cat, registered, list(every)))
        return 0
    for w in want:
        sym, row = w["symbol"], table.get(w["symbol"], {})
        for got, n in ((every[sym], w["counters"]), (none[sym], w["counters"] - w["optional"])):
            size = w["size"] or int(row.get("data size", 0))
            if (got["guid"], got["name"], got["room"]) != (w["guid"], sym, w["counters"]):
                bad("%s %s: GUID, name or room %s %s %d" % (cat, sym, got["guid"], got["name"], got["room"]))
            if len(got["counters"]) != n or got["value_size"] != size:
                bad("%s %s: %d counters, data size %d; documents %d and %d" % (
                    cat, sym, len(got["counters"]), got["value_size"], n, size))
        g = every[sym]
        lengths = {"flex": int(row.get("flex pairs", -1)), "boolean": boolean_counts.get(sym, int(row.get("boolean pairs", -1))),
                   "mux": 0}
        low, high = row.get("PEC slots below 32", "-"), row.get("PEC slots 32 and up", "-")
        if low != "-" and sym not in boolean_counts:
            lengths["boolean"] = 2 * int(low) + 6 * int(high)
        for kind, n in lengths.items():
            if len(g[kind]) != n:
                bad("%s %s: %s list of %d rows, documents %d" % (cat, sym, kind, len(g[kind]), n))
            known, whole, first = lists.get((sym, kind), ({}, False, 0))
            rows = [tuple(r[:2]) for r in g[kind]]
            if first and "p32" in others and rows[:first] != [tuple(r[:2]) for r in others["p32"][sym][kind]]:
                bad("%s %s: %s list does not begin with platform 32's" % (cat, sym, kind))
            for i, r in known.items():
                if not -len(rows) <= i < len(rows) or rows[i] != r:
                    bad("%s %s: %s row %d is not the documents' {0x%x, 0x%x}" % (cat, sym, kind, i, r[0], r[1]))
                    break
            if whole and any(r[2] for r in g[kind]):
                bad("%s %s: the complete %s list holds placeholders" % (cat, sym, kind))
        have = {(c[3], c[0], c[2]) for c in g["counters"]}
        for off, name, dtype in full.get(sym, []):
            if (off, name, {"uint64": "u64"}.get(dtype, dtype)) not in have:
                bad("%s %s: no %s %s at %d" % (cat, sym, dtype, name, off))
        # The slots programmed and the slots read: those a set programs without reading are the
        # table's last column (platform 33: platform 32's), none on platform 34.
        complete = all(not r[2] or r[0] for r in g["boolean"]) and all(c[4] != "E0" for c in g["counters"])
        if complete and lengths["boolean"] > 2 and not sym.startswith("Media"):
            programmed = {slot_of(r[0]) for r in g["boolean"]} - {None}
            read = {int(k) for c in g["counters"] for k in re.findall(r"PEC\[(\d+)\]", equations.get(c[4], ""))}
            unread = row.get("slots programmed but not read", "-")
            expect = set() if unread in ("-", None) else {int(x) for x in re.findall(r"\d+", unread)}
            if read - programmed or programmed - read != expect:
                bad("%s %s: reads slots %s it does not program, programs %s unread; documents %s" % (
                    cat, sym, sorted(read - programmed), sorted(programmed - read), sorted(expect)))
    return pec_edge_cases(tool, cat, lines, every, none, bad)


def pec_edge_cases(tool, cat, lines, every, none, bad):
    figures = 0
    for line in edge_case_lines(lines):
        m = re.search(r"gets exactly the (\d+) counters", line)
        if m:
            figures += 1
            for dump in (every, none):
                total = sum(len(g["counters"]) for g in dump.values())
                if cat != "p34" and total != int(m.group(1)):
                    bad("%s: %d counters in all, the edge case says %s" % (cat, total, m.group(1)))
        for sym, dtype, off, size in re.findall(r'"(\w+)" (?:ends )?with a (uint64|float)(?: counter)? at offset (\d+) '
                                               r'\(data size (\d+)\)', line):
            figures += 1
            last = every[sym]["counters"][-1]
            if (last[2], last[3], every[sym]["value_size"]) != ({"uint64": "u64"}.get(dtype, dtype), int(off), int(size)):
                bad("%s %s: ends with %s at %d, size %d" % (cat, sym, last[2], last[3], every[sym]["value_size"]))
        for sym, a, b in re.findall(r'"(\w+)" leaves a 4-byte gap from offset (\d+) to (\d+)', line):
            figures += 1
            if any(c[3] < int(b) and c[3] + (8 if c[2] == "u64" else 4) > int(a) for c in every[sym]["counters"]):
                bad("%s %s: a counter lies in %s to %s" % (cat, sym, a, b))
        m = re.search(r'"(\w+)" holds (\w+) counters (?:with|and) a data size of (\d+)[,:] its last counter (?:"(\w+)" )?'
                      r'(?:is a (float|uint64) )?at offset (\d+)', line)
        if m:
            figures += 1
            g = every[m.group(1)]
            last = g["counters"][-1]
            n = WORDS.get(m.group(2)) or int(m.group(2))
            if len(g["counters"]) != n or g["value_size"] != int(m.group(3)) or last[3] != int(m.group(6)) or \
                    (m.group(4) and last[0] != m.group(4)):
                bad("%s %s: %d counters, size %d, last %s at %d" % (cat, m.group(1), len(g["counters"]),
                                                                     g["value_size"], last[0], last[3]))
        m = re.search(r'registers "(\w+)" with (\d+) counters; a device with none of the twelve cores registers it with the '
                      r'(\d+) always-present counters, and its data size is still (\d+)', line)
        if m:
            figures += 1
            sym = m.group(1)
            for dump, n in ((every, m.group(2)), (none, m.group(3))):
                if (len(dump[sym]["counters"]), dump[sym]["value_size"]) != (int(n), int(m.group(4))):
                    bad("%s %s: %d counters, size %d" % (cat, sym, len(dump[sym]["counters"]), dump[sym]["value_size"]))
        m = re.search(r'"(\w+)" stays at offset (\d+)', line)
        if m:
            figures += 1
            if not any(c[0] == m.group(1) and c[3] == int(m.group(2)) for g in none.values() for c in g["counters"]):
                bad("%s: %s not at %s with no core" % (cat, m.group(1), m.group(2)))
        m = re.search(r'With `subslice_stride` (\d+), "(\w+)" is added exactly when bit (\d+) of `subslice_masks` byte (\d+)'
                      r' is set', line)
        if m:
            figures += 1
            stride, sym, bit, byte = m.group(1), m.group(2), int(m.group(3)), int(m.group(4))
            for present in (True, False):
                b = [0] * 8 if present else [0xff] * 8
                b[byte] = (1 << bit) if present else 0xff & ~(1 << bit)
                dump, _ = device_dump(tool, cat, ("0xff", stride, ":".join("%02x" % x for x in b)))
                if any(c[0] == sym for g in dump.values() for c in g["counters"]) != present:
                    bad("%s: %s with bytes %s at stride %s" % (cat, sym, b, stride))
    return figures


def equation_formulas(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("E"):
                cols = line.split("\t")
                out[cols[0]] = cols[3]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--documents", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--equations", required=True)
    args = ap.parse_args()
    secs = sections(args.documents)
    problems = []
    report = []
    for cat, title, n, also in CATALOGUES:
        figures = check(args.tool, cat, secs[title], n, problems.append, secs[also] if also else None,
                        layout=cat not in ("p16", "p17"))
        if figures == 0:
            problems.append("%s: no edge-case figure read" % cat)
        report.append("%s %d sets, %d edge-case figures" % (cat, n, figures))
    equations, dumps = equation_formulas(args.equations), {}
    for cat, title, n, also in PEC_CATALOGUES:
        figures = check_pec(args.tool, cat, secs[title], secs[also] if also else None, n, equations, dumps,
                            problems.append)
        if figures == 0:
            problems.append("%s: no edge-case figure read" % cat)
        report.append("%s %d sets, %d edge-case figures" % (cat, n, figures))
    for p in problems[:30]:
        print(p)
    if problems:
        print("%d differences" % len(problems))
        return 1
    print("later catalogues agree with the documents: " + "; ".join(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
