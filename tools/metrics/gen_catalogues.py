#!/usr/bin/env python3
"""Generates the metric-catalogue tables from the extracted counter rows and the set description
files (format described at the head of each description file).

Output: a C++ include file of constant tables without pointers (strings are offsets into one
blob, register lists offsets into one row array, equations their numbers), the counter-info
table, and a header naming the catalogues and the registration of each set (the name its
catalogue gives it). One generic routine (korva_perf_catalogue.cpp) walks the tables; nothing
here emits a call per counter.

Usage: gen_catalogues.py --counters counters.tsv --equations equations.tsv [--names ALIAS.tsv]...
       --out-tables T.inc --out-header H.h DESCRIPTION..."""
import argparse
import ast
import fnmatch
import os
import re
import shlex
import sys


class Fail(Exception):
    pass


# ---- inputs ---------------------------------------------------------------------------------

def tsv_rows(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("#") and line.strip():
                yield line.rstrip("\n").split("\t")


def read_counters(path):
    tables = {}
    for group, table, entry, symbol, name, dtype, read, mx, cond in tsv_rows(path):
        tables.setdefault(group + "/" + table, []).append(
            {"entry": int(entry), "symbol": symbol, "name": name, "dtype": dtype,
             "read": read, "max": mx, "cond": cond})
    return tables


def read_later(path):
    """The later catalogues' extracted data: counter tables (GROUP/TABLE -> rows as written, with
    routine names, converted when a description takes them) and numbered set lists (GROUP ->
    rows)."""
    tables, numbered = {}, {}
    if not path:
        return tables, numbered
    for r in tsv_rows(path):
        if r[0] == "order":
            # A registration order: kept beside the numbered lists under ("order", GROUP).
            _, group, position, symbol = r
            rows = numbered.setdefault(("order", group), [])
            if int(position) != len(rows):
                raise Fail("order %s: position %s out of turn" % (group, position))
            rows.append(symbol)
            continue
        if r[0] == "info":
            # A counter-info entry by symbol: kept under ("info", GROUP).
            _, group, symbol, name, category, ctype, dtype, units, desc = r
            entries = numbered.setdefault(("info", group), {})
            if symbol in entries:
                raise Fail("counter-info entry %s twice in %s" % (symbol, group))
            entries[symbol] = {"name": name, "category": category, "type": ctype, "dtype": dtype, "units": units,
                               "desc": desc}
            continue
        if r[0] in ("set", "token"):
            # A set line and its counter tokens: kept under ("lines", GROUP), in order.
            lines = numbered.setdefault(("lines", r[1]), [])
            if r[0] == "set":
                _, group, symbol, guid, name, counters, flex, mux, boolean = r
                lines.append({"symbol": symbol, "guid": guid, "name": name, "counters": int(counters),
                              "flex": int(flex), "mux": int(mux), "boolean": int(boolean), "tokens": []})
                continue
            _, group, guid, symbol, read, kind, mx, tag = r
            if not lines or lines[-1]["guid"] != guid:
                raise Fail("token %s of %s: not after its set line" % (symbol, guid))
            lines[-1]["tokens"].append({"symbol": symbol, "read": read, "kind": kind, "max": mx, "tag": tag})
            continue
        if r[0] == "counter":
            _, group, table, position, entry, offset, symbol, name, category, dtype, ctype, units, mx, read, cond = r
            tables.setdefault(group + "/" + table, []).append(
                {"later": True, "offset": offset, "symbol": symbol, "name": name, "category": category,
                 "dtype": dtype, "type": ctype,
                 "units": units, "max": mx, "read": read, "cond": cond})
        elif r[0] == "text":
            # The description of the counter row before it, as written.
            _, group, table, symbol, description = r
            rows = tables.get(group + "/" + table)
            if not rows or rows[-1]["symbol"] != symbol or "text" in rows[-1]:
                raise Fail("text of %s in %s/%s: no counter row before it" % (symbol, group, table))
            rows[-1]["text"] = description
        elif r[0] == "numbered":
            _, group, position, symbol, name, guid, counters, optional, flex, mux, boolean, blist, size, empty = r
            numbered.setdefault(group, []).append(
                {"position": int(position), "symbol": symbol, "name": name, "guid": guid, "counters": int(counters),
                 "flex": flex, "mux": mux, "boolean": boolean, "blist": blist, "size": size, "empty": empty})
    return tables, numbered


def read_members(path):
    """The member tables' extracted data: GROUP -> its member rows in order, counter kinds,
    numbered boolean lists, the closing writes of its 27-entry boolean lists and the flexible
    lists of its sets by symbol."""
    out = {}
    if not path:
        return out
    for r in tsv_rows(path):
        g = out.setdefault(r[1], {"members": [], "kinds": [], "booleans": {}, "close": [], "flex": {}})
        if r[0] == "member":
            _, group, symbol, guid, room, mux, groups, boolean, blist, counters = r
            g["members"].append({"symbol": symbol, "guid": guid, "room": int(room), "mux": int(mux),
                                 "groups": "" if groups == "-" else groups, "boolean": int(boolean),
                                 "list": blist, "counters": [c.split("=", 1) for c in counters.split()]})
        elif r[0] == "kind":
            _, group, symbol, first, last, kind, desc, read, category, name = r
            g["kinds"].append((symbol, first, last, kind, desc, read, category, name))
        elif r[0] == "boolean":
            _, group, n, entries, p, q, values = r
            g["booleans"][n] = (int(entries), num(p), num(q), [] if values == "-" else [num(v) for v in values.split()])
        elif r[0] == "boolean-close":
            g["close"] = [(num(a), num(b), True) for a, b in (w.split("=") for w in r[2].split())]
        elif r[0] == "flex":
            g["flex"][r[2]] = [(num(a), num(b), True) for a, b in (w.split("=") for w in r[3].split())]
    return out


def read_member_rows(path):
    """The extracted member rows: GROUP/TABLE -> its rows in order, each the set's symbol, its GUID
    and its other cells by their header keys."""
    out = {}
    if not path:
        return out
    for r in tsv_rows(path):
        if r[0] != "row":
            raise Fail("member rows: %r" % r[0])
        cells = dict(c.split("=", 1) for c in r[5:])
        out.setdefault("%s/%s" % (r[1], r[2]), []).append({"symbol": r[3], "guid": r[4], "cells": cells})
    return out


# The header keys of a member row's capacity, list lengths and data size.
ROW_KEYS = {"room": ("capacity",), "mux": ("mux_regs", "mux_pairs", "mux"),
            "boolean": ("boolean_regs", "boolean_pairs", "boolean"),
            "flex": ("flex_regs",), "size": ("data_size", "data_size_with_all_present")}


def member_row_values(row):
    """The values a member row gives its family: n (the set's number), symbol and guid, every
    cell under its key, the integers written in a cell as KEY_0, KEY_1, ..., its words as KEY_w0,
    KEY_w1, ..., and room, mux, boolean, flex and size under their own names where the row gives
    them."""
    digits = re.search(r"[0-9]+$", row["symbol"])
    values = {"symbol": row["symbol"], "guid": row["guid"]}
    if digits:
        values["n"] = digits.group(0)
    for k, v in row["cells"].items():
        values[k] = v
        for i, x in enumerate(re.findall(r"0x[0-9a-fA-F]+|[0-9]+", v)):
            values["%s_%d" % (k, i)] = x
        for i, x in enumerate(re.findall(r"\w+", v)):
            values["%s_w%d" % (k, i)] = x
    for name, keys in ROW_KEYS.items():
        given = [row["cells"][k] for k in keys if k in row["cells"]]
        if given:
            if not given[0].isdigit():
                raise Fail("member row %s: %s %r" % (row["symbol"], name, given[0]))
            values[name] = given[0]
    return values


# The kinds of the member tables: data type, type, units and maximum.
MEMBER_KINDS = {"event": ("u64", 0, 12, "none"), "count": ("u64", 0, 12, "none"), "events": ("u64", 0, 12, "none"),
                "bytes": ("u64", 3, 0, "none"), "bandwidth": ("float", 3, 1, "none"),
                "events as float": ("float", 0, 12, "none"),
                "percentage": ("float", 4, 8, "100.0")}
BOOLEAN_PROLOGUE = (0xd900, 0xd904, 0xd910, 0xd914, 0xd920, 0xdc40, 0xdd40, 0x2b2c)


def member_mux(name, count, groups):
    """A multiplexer list in its frame: 0x0d04 = 0x200, per "select:count" group the select write
    and its data writes of open value, then 0x9884 = 0 and 0x9888 = 0x52030002."""
    rows = [(0x0d04, 0x200, True)]
    for group in groups.split():
        select, colon, n = group.partition(":")
        if not colon or not n.isdigit():
            raise Fail("list %s: group %r" % (name, group))
        rows += [(0x9884, int(select, 16), True)] + [(0x9888, 0, False)] * int(n)
    rows += [(0x9884, 0, True), (0x9888, 0x52030002, True)]
    if len(rows) != count:
        raise Fail("list %s: its groups give %d rows for a count of %d" % (name, len(rows), count))
    return rows


def member_boolean(name, spec, close):
    """A numbered boolean list: the prologue with its two values, the values from 0xd940 on, and
    the closing writes when it has 27 entries."""
    entries, p, q, values = spec
    rows = [(r, {0xd904: p, 0xd914: q}.get(r, 0), True) for r in BOOLEAN_PROLOGUE]
    rows += [(0xd940 + 4 * i, v, True) for i, v in enumerate(values)]
    if entries == 27:
        rows += close
    if len(rows) != entries:
        raise Fail("list %s: %d rows for %d entries" % (name, len(rows), entries))
    return rows


def member_kind(kinds, symbol):
    """The kind of a member-table counter: (kind, description, the kind's read or "-", category
    or "-", name or None). A kind whose symbol is a template (Thread{s}{k}Ready) matches its
    variables as digits and fills them into its name and description."""
    for base, first, last, kind, desc, read, category, name in kinds:
        if first == "-" and symbol == base:
            return kind, desc, read, category, None if name == "-" else name
        if "{" in base:
            # As few digits as the rest of the symbol leaves: Thread{s}{k}Ready, X_ZQCORE{n}_QVU0.
            pattern = re.sub(r"\\\{([a-z])\\\}", r"(?P<\1>[0-9]+?)", re.escape(base))
            m = re.fullmatch(pattern, symbol)
            if m:
                fill = lambda t: re.sub(r"\{([a-z])\}", lambda v: m.group(v.group(1)), t)
                return kind, fill(desc), read, category, None if name == "-" else fill(name)
            continue
        m = re.fullmatch(re.escape(base) + r"([0-9]+)", symbol)
        if m and (first == "*" or first != "-" and int(first) <= int(m.group(1)) <= int(last)):
            # A name of an indexed kind holds its index as {n}.
            return kind, desc, read, category, None if name == "-" else name.replace("{n}", m.group(1))
    raise Fail("counter %s has no kind" % symbol)


def member_kind_codes(kind, symbol):
    """Data type, type, units and maximum of a kind: a kind word, or "type T, units U (...)" of a
    64-bit count."""
    if kind in MEMBER_KINDS:
        return MEMBER_KINDS[kind]
    m = re.fullmatch(r"count \(([a-z]+)\)", kind)
    if m and m.group(1) in UNIT_NAMES:
        return ("u64", 0, UNIT_NAMES[m.group(1)], "none")
    m = re.fullmatch(r"type ([0-9]+), units ([0-9]+)(?: \([a-z]+\))?", kind)
    if m:
        return ("u64", int(m.group(1)), int(m.group(2)), "none")
    raise Fail("counter %s of kind %r" % (symbol, kind))


def member_read(key, dtype, routines, default):
    """What a member-table counter reads: its report counter (C7, %B6), its routine, or the
    catalogue's default read when the table names none."""
    if key == "-":
        if not default:
            raise Fail("a counter reads nothing and the import gives no read")
        key = default
    m = re.fullmatch(r"(%?)([ABC])([0-9]+)", key)
    if m:
        key = "korva_perf_read_%s%s%s" % (m.group(2).lower(), m.group(3), "_pct" if m.group(1) else "")
    return read_of(key, dtype, routines)


def member_counter(symbol, key, group, rules, routines, default):
    kind, desc, kind_read, category, named = member_kind(group["kinds"], symbol)
    dtype, ctype, units, mx = member_kind_codes(kind, symbol)
    key, _, own_max = key.partition("/")
    if own_max:
        mx = max_of(own_max, dtype, routines)
    if key == "-" and kind_read != "-":
        key = kind_read
    name = named or symbol.replace("_", " ")
    for pattern, template in rules["names"]:
        if re.fullmatch(pattern, symbol):
            name = re.sub(pattern, template, symbol)
            break
    cond = "—"
    for pattern, template in rules["guards"]:
        m = re.search(pattern, symbol)
        if m:
            cond = substitute(template, {k: v for k, v in m.groupdict().items()})
            parse_condition(cond)
            break
    return {"entry": None, "symbol": symbol, "name": name, "dtype": dtype, "type": ctype, "units": units,
            "read": member_read(key, dtype, routines, default), "max": mx, "cond": cond, "desc": desc,
            "category": None if category == "-" else category}


def later_condition(text):
    """A condition cell of the later tables in the guard forms: "always" or a configuration mask
    named sysvar_slice_mask or sysvar_subslice_mask."""
    t = text.replace("`", "").strip()
    if t in ("always", "-"):
        return "—"
    t = re.sub(r"^sysvar_(slice_mask|subslice_mask)\b", r"\1", t)
    parse_condition(t)
    return t


# The counter kinds a table may name instead of a data type, type and units: kind -> data type,
# type, units and the maximum its add operation stores (None: the row's own, if any).
COUNTER_KINDS = {
    "threads": ("u64", 0, 7, None), "pixels": ("u64", 0, 5, None), "texels": ("u64", 0, 6, None),
    "messages": ("u64", 0, 9, None), "bytes": ("u64", 3, 0, None), "events": ("u64", 0, 12, None),
    "percentage": ("float", 4, 8, "korva_perf_max_percent"), "ratio": ("float", 0, 10, "korva_perf_max_two"),
}


# A value cell pct(Xn) of a table without kinds: the percentage 100 x Xn / clocks, read through
# the routine named after its report counter.
PCT_VALUE = re.compile(r"pct\(([ABC])([0-9]+)\)")


def kind_counter(row):
    """A row of a table that names each counter's kind: its data type, type, units and maximum
    from the kind, its read and max routines from a read cell "READ`, max `MAX" or READ. A row
    whose value cell is pct(Xn) is a percentage read through korva_perf_read_xn_pct. In such
    tables a test "slice s" is the device's slice s. Rows of other tables are returned as they
    are."""
    kind = COUNTER_KINDS.get(row["type"]) if row["dtype"] == "-" else None
    pct = PCT_VALUE.fullmatch(row["read"]) if row["dtype"] == "-" and row["type"] == "-" else None
    if pct:
        kind = COUNTER_KINDS["percentage"]
        row = dict(row, read="korva_perf_read_%s%s_pct" % (pct.group(1).lower(), pct.group(2)))
    if kind is None:
        return row
    if re.fullmatch(r"slice [0-9]+", row["cond"]):
        row = dict(row, cond="device " + row["cond"])
    read, _, mx = row["read"].partition("`, max `")
    if mx and kind[3]:
        raise Fail("counter %s: a %s counter with its own maximum %s" % (row["symbol"], row["type"], mx))
    return dict(row, dtype={"u64": "uint64"}.get(kind[0], kind[0]), type=str(kind[1]), units=str(kind[2]),
                read=read.strip(), max=(mx.strip() or kind[3] or "none"), kind=True)


# A routine cell that sums up what the routine computes: `korva_perf_eq_x` (128 x A36).
ROUTINE_CELL = re.compile(r"`(korva_perf_[a-z0-9_]+)`(?: \(.*\))?")


def routine_cell(text):
    m = ROUTINE_CELL.fullmatch(text.strip())
    return m.group(1) if m else text


# The data types a later table writes in its type column, or in its data type column in words.
LATER_DTYPES = {"uint64": "u64", "u64": "u64", "64-bit unsigned": "u64", "float": "float", "UINT64": "u64",
                "FLOAT": "float"}
# A slot cell X[i] that a table of percentages reads as 100 x X[i] / clocks.
SLOT_CELL = re.compile(r"([ABC])\[([0-9]+)\]")


def percent_row(row):
    """A row of a table all of whose counters are percentages of the clocks, its read a slot
    X[i]: the pct(Xi) value of a table without kinds."""
    m = SLOT_CELL.fullmatch(row["read"].strip())
    if not m or row["dtype"] != "-" or row["type"] != "-":
        raise Fail("counter %s: %r is no percentage of one slot" % (row["symbol"], row["read"]))
    return dict(row, read="pct(%s%s)" % m.groups())


def described_texts(rows, key):
    """The descriptions of a table's counters by symbol, as its text rows give them; one written
    "as in SET" is that of the same symbol's row that gives it. A symbol described twice must be
    described alike."""
    out = {}
    for r in rows:
        text = r.get("text")
        if text is None:
            raise Fail("%s: counter %s has no description" % (key, r["symbol"]))
        if re.fullmatch(r"as in \w+", text):
            continue
        if out.setdefault(r["symbol"], text) != text:
            raise Fail("%s: counter %s described in two ways" % (key, r["symbol"]))
    for r in rows:
        if r["symbol"] not in out:
            raise Fail("%s: counter %s is described only as another's" % (key, r["symbol"]))
    return out


def later_counter(row, routines):
    """A counter of a later table as the generator holds counters: the data type and the type and
    units the row states (or its kind names), the read and max routines resolved to equations
    (a routine name, or a formula cell of the formula-cells file), the row's offset (+N or N)
    kept to be checked against the layout. Rows that name a kind carry their counter's name;
    rows taken "named" their display name and category."""
    row = kind_counter(dict(row, read=routine_cell(row["read"]), max=routine_cell(row["max"])))
    dtype = LATER_DTYPES.get(row["dtype"])
    if dtype is None and row["dtype"] == "-" and row["type"] in ("u64", "float"):
        dtype, row = row["type"], dict(row, type="-")
    offset = row["offset"][1:] if row["offset"].startswith("+") else row["offset"]
    if dtype is None or not offset.isdigit():
        raise Fail("counter %s is no counter row (data type %r, offset %r)" % (row["symbol"], row["dtype"], row["offset"]))
    c = {"entry": None, "symbol": row["symbol"], "name": None, "dtype": dtype,
         "read": cell_read(row["read"], row["symbol"], dtype, routines),
         "max": "none" if row["max"] in ("none", "-") else cell_max(row["max"], row["symbol"], dtype, routines),
         "cond": later_condition(row["cond"]), "type": None, "units": None, "doc_offset": int(offset)}
    if row.get("named"):
        c["name"] = row["name"] if row["name"] != "-" else None
        c["category"] = row["category"] if row["category"] != "-" else None
    if row.get("kind") and row.get("name") not in (None, "-"):
        c["name"] = row["name"]
    if row["type"] != "-":
        c["type"] = code_of(row["type"], TYPE_NAMES, "counter type")
    if row["units"] != "-":
        c["units"] = code_of(row["units"], UNIT_NAMES, "units")
    return c


def import_numbered(rows, cid, lists, sets):
    """The sets of a numbered set list, in its order, as the catalogue cid: symbol, name, GUID and
    room as listed, each register list a placeholder list of the listed length (none at 0) that
    an amend replaces with the known rows. The listed lengths and data size are kept to be
    checked; a list whose length the list does not give ("-") must be given by an amend."""
    ids = []
    for r in sorted(rows, key=lambda r: r["position"]):
        sid = camel_to_id(r["symbol"]) + "_" + cid
        if sid in sets:
            raise Fail("set %s twice" % sid)
        s = {"id": sid, "symbol": r["symbol"], "name": r["name"], "guid": r["guid"], "room": r["counters"],
             "counters": [], "diffs": [], "counts": {}, "size": int(r["size"]) if r["size"].isdigit() else None,
             "catalogue": cid, "blist": r.get("blist", "-")}
        for kind in ("flex", "boolean", "mux"):
            if r[kind] == "-":
                s[kind] = None  # the list does not give it: an amend must
                continue
            if not r[kind].isdigit():
                raise Fail("set %s: no %s count in its list" % (sid, kind))
            n = int(r[kind])
            s["counts"][kind] = n
            if n == 0:
                s[kind] = ("none", [])
            else:
                lname = sid + "_" + kind
                lists[lname] = expand_list(lname, n, ["..."])
                s[kind] = (lname, [])
        sets[sid] = s
        ids.append(sid)
    if not ids:
        raise Fail("no numbered set list")
    return ids


# A set line's read written as report counters: A5 is korva_perf_read_a5, C6+C7 the sum routine
# korva_perf_read_c6_plus_c7.
RAW_READ = re.compile(r"[ABC][0-9]+(?:\+[ABC][0-9]+)*")
# A set line's kind: the data type and the maximum its adder stores.
LINE_KINDS = {"none": ("u64", None), "pct": ("float", "korva_perf_max_percent"), "ratio": ("float", "korva_perf_max_two"),
              "float": ("float", None)}


def line_counter(token):
    """The counter line of one counter token of a set line: its read (raw reads by their routine),
    the data type and maximum of its kind (or the max routine the token names), and its tag as its
    guard."""
    read = token["read"]
    if RAW_READ.fullmatch(read):
        read = "korva_perf_read_" + "_plus_".join(part.lower() for part in read.split("+"))
    if token["kind"] not in LINE_KINDS:
        raise Fail("counter %s: kind %r" % (token["symbol"], token["kind"]))
    dtype, mx = LINE_KINDS[token["kind"]]
    if token["max"] != "-":
        if mx:
            raise Fail("counter %s: a %s counter with its own maximum" % (token["symbol"], token["kind"]))
        mx = token["max"]
    out = "%s %s %s" % (token["symbol"], dtype, read)
    if mx:
        out += "; max " + mx
    if token["tag"] != "-":
        if not re.fullmatch(r"S01|SS0|D[01]|Z[0-7]", token["tag"]):
            raise Fail("counter %s: tag %r" % (token["symbol"], token["tag"]))
        out += "; when " + token["tag"]
    return out


def entry_texts(token, entry):
    """The counter options of a counter-info entry by symbol (name, category, description, type and
    units, those the entry gives), for a counter token whose kind has the entry's data type where the
    entry gives one; None without an entry."""
    if entry is None:
        return None
    if entry["dtype"] != "-":
        dtype = {"UINT64": "u64", "FLOAT": "float"}.get(entry["dtype"])
        if dtype != LINE_KINDS[token["kind"]][0]:
            raise Fail("counter %s: a %s token, its counter-info entry is %s" % (token["symbol"], token["kind"],
                                                                              entry["dtype"]))
    entry = dict(entry)
    if entry["type"] == "-" and entry["units"] != "-":
        # Units without a type: the type those units take elsewhere (percentages and times are
        # durations, byte counts throughputs, the rest events), not the one the symbol suggests.
        entry["type"] = UNIT_TYPES.get(entry["units"].lower(), "event")
    return "; ".join("%s %s" % (option, entry[key]) for option, key in
                     (("name", "name"), ("category", "category"), ("description", "desc"), ("type", "type"),
                      ("units", "units")) if entry[key] != "-")


def set_entry(entries, symbol, set_symbol):
    """The counter-info entry of a symbol in one set: the first of the entry groups that has one for
    that set (SYMBOL@SET) or for the symbol; None when none has."""
    for group in entries:
        entry = group.get(symbol + "@" + set_symbol) or group.get(symbol)
        if entry:
            return entry
    return None


def row_with_texts(row, entries):
    """A later table's row whose data type, type, units and texts its counter-info entry by symbol
    gives (a table of reads alone: no offsets, which the layout gives)."""
    entry = entries.get(row["symbol"])
    if entry is None:
        raise Fail("counter %s: no counter-info entry of its symbol" % row["symbol"])
    own = row.get("dtype", "-") != "-"
    if own:
        # A row of a table with its own data types and offsets keeps them (the offsets checked
        # against the layout); its entry gives the texts, of the same data type.
        if row["dtype"] != entry["dtype"] or not row.get("offset", "-").isdigit():
            raise Fail("counter %s: a %s row at offset %s, its entry is %s" %
                       (row["symbol"], row["dtype"], row.get("offset"), entry["dtype"]))
    elif row.get("offset", "-") not in ("-", "+0"):
        raise Fail("counter %s: a row with its own offset but no data type takes no entry's" % row["symbol"])
    return dict(row, dtype={"UINT64": "uint64", "FLOAT": "float"}.get(entry["dtype"], entry["dtype"]),
                type=entry["type"], units=entry["units"], offset=row["offset"] if own else "0", named=True,
                name=entry["name"], category=entry["category"], info_desc=entry["desc"], own_offset=own)


def read_equation_types(path):
    return {int(cols[0][1:]): cols[2] for cols in tsv_rows(path)}


def logical_lines(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line[0] in " \t" and out:
                out[-1] = (out[-1][0], out[-1][1] + " " + line.strip())
            else:
                out.append((path, line.strip()))
    return out


# ---- register lists -------------------------------------------------------------------------

def num(text):
    return int(text, 0)


def expand_list(name, count, items):
    """Rows as (register, value, known). A list of no rows takes none of its items (a set that
    has no list of that kind)."""
    if count == 0:
        return []
    head, tail, fill = [], [], None
    cur = head
    for item in items:
        times = 1
        m = re.match(r"^(.*)\*(\d+)$", item)
        if m:
            item, times = m.group(1), int(m.group(2))
        if item.startswith("..."):
            if fill is not None:
                raise Fail("list %s: two fills" % name)
            # ...REG: open rows of that register; ...REG+STEP: of registers ascending by STEP.
            first, plus, step = item[3:].partition("+")
            fill = (num(first) if first else 0, num(step) if plus else 0)
            cur = tail
            continue
        reg, _, val = item.partition("=")
        if ".." in reg:
            lo, hi = (num(x) for x in reg.split(".."))
            regs = list(range(lo, hi + 1, 4))
        else:
            regs = [num(reg)]
        for _ in range(times):
            for r in regs:
                cur.append((r, 0, False) if val == "?" else (r, num(val), True))
    rows = head + tail
    if fill is not None:
        if len(rows) > count:
            raise Fail("list %s: %d rows given for %d" % (name, len(rows), count))
        rows = head + [(fill[0] + fill[1] * i, 0, False) for i in range(count - len(rows))] + tail
    if len(rows) != count:
        raise Fail("list %s: %d rows for a count of %d" % (name, len(rows), count))
    return rows


def grouped_boolean(name, groups):
    """The boolean list of g groups (M/V each): six head rows {0xd920, 0}, {0xd900, 0}, {0xd904,
    A}, {0xd910, 0}, {0xd914, B}, {0xdc40, D}, then for group k {0xd940 + 8k, M}, {0xd944 + 8k, V},
    {0xdc00 + 8k, M}, {0xdc04 + 8k, V}. A is 0x00800000 with bits 28 up to 28 + min(g, 4) - 1 set,
    B 0x00800000 with bits 28 up to 28 + (g - 4) - 1 set when g > 4, D bits 16 up to 16 + g - 1."""
    g = len(groups)
    if g > 16:
        raise Fail("boolean groups %s: %d groups" % (name, g))
    a = 0x00800000 | ((1 << min(g, 4)) - 1) << 28
    b = 0x00800000 | (((1 << (g - 4)) - 1) << 28 if g > 4 else 0)
    rows = [(0xd920, 0, True), (0xd900, 0, True), (0xd904, a, True), (0xd910, 0, True), (0xd914, b, True),
            (0xdc40, ((1 << g) - 1) << 16, True)]
    for k, group in enumerate(groups):
        m, slash, v = group.partition("/")
        if not slash:
            raise Fail("boolean groups %s: group %r" % (name, group))
        m, v = num(m), num(v)
        rows += [(0xd940 + 8 * k, m, True), (0xd944 + 8 * k, v, True), (0xdc00 + 8 * k, m, True),
                 (0xdc04 + 8 * k, v, True)]
    return rows


PEC_LOW, PEC_HIGH = 0x13000, 0x13300  # the event selects of slots below 32 and of 32 and up
PEC_HIGH_COPIES = (0, 0x200, 0x400)


def pec_boolean(name, items):
    """A boolean list of 64-bit PEC event selects, one per slot programmed: slots k below 32 in
    ascending k as {0x13000 + 8k, code}, {0x13004 + 8k, 0}, then slots of 32 and up in ascending k,
    each written three times, at r = 0x13300 + 8(k - 32), r + 0x200 and r + 0x400, each with its
    zero high half. ITEM is K=CODE, K=? (code open), A-B=CODE or A-B=? (every slot of the range),
    or low?*N / high?*N: N slots of the range whose numbers are open too, written after the known
    slots of their range as placeholder rows (register 0, value 0)."""
    codes, open_slots = {}, {"low": 0, "high": 0}
    for item in items:
        m = re.fullmatch(r"(low|high)\?\*(\d+)", item)
        if m:
            open_slots[m.group(1)] += int(m.group(2))
            continue
        m = re.fullmatch(r"(\d+)(?:-(\d+))?=(\?|0x[0-9a-fA-F]+|\d+)", item)
        if not m:
            raise Fail("pec boolean %s: item %r" % (name, item))
        lo, hi = int(m.group(1)), int(m.group(2) or m.group(1))
        if hi < lo or hi > 63:
            raise Fail("pec boolean %s: slots %s" % (name, item))
        for k in range(lo, hi + 1):
            if k in codes:
                raise Fail("pec boolean %s: slot %d twice" % (name, k))
            codes[k] = None if m.group(3) == "?" else num(m.group(3))
    rows = []
    for k in sorted(k for k in codes if k < 32):
        code = codes[k]
        rows += [(PEC_LOW + 8 * k, code or 0, code is not None), (PEC_LOW + 8 * k + 4, 0, True)]
    rows += [(0, 0, False)] * (2 * open_slots["low"])
    for k in sorted(k for k in codes if k >= 32):
        code = codes[k]
        for copy in PEC_HIGH_COPIES:
            r = PEC_HIGH + 8 * (k - 32) + copy
            rows += [(r, code or 0, code is not None), (r + 4, 0, True)]
    rows += [(0, 0, False)] * (6 * open_slots["high"])
    if sum(1 for k in codes if k < 32) + open_slots["low"] > 32 or \
            sum(1 for k in codes if k >= 32) + open_slots["high"] > 32:
        raise Fail("pec boolean %s: more than 32 slots in a range" % name)
    return rows


# ---- conditions and maxima ------------------------------------------------------------------

COND_ALWAYS, COND_SLICE, COND_SUBSLICE, COND_REGISTER_FIELDS, COND_DEVICE_SLICE, COND_DEVICE_SUBSLICE, \
    COND_CORE_BY_STRIDE = range(7)


def bits(text, sep=" or "):
    mask = 0
    for b in text.split(sep):
        if int(b) > 63:
            raise Fail("bit %s of a 64-bit mask" % b)
        mask |= 1 << int(b)
    return mask


def device_subslice(slice_, subslice):
    if slice_ > 0xffffff or subslice > 0xff:
        raise Fail("device subslice (%d, %d)" % (slice_, subslice))
    return (COND_DEVICE_SUBSLICE, slice_ << 8 | subslice)


# The guard forms: the configuration's 64-bit masks (slice_mask and subslice_mask bits, the
# slice pairs, the first subslice, the tags S01 and SS0), the device's slice bits (device slice
# k, slice_masks bit k, tags D0 and D1) and subslices (device subslice (slice s, subslice ss),
# ZqCore n as subslice n mod 4 of slice n div 4, "ZqCore n from slice f" of slice f + n div 4,
# tags Z0 to Z7, sub(s, ss) and slice(k) as the device's), and the core test by the stride ("core g
# by the stride").
GUARD_FORMS = [
    (r"register_fields_enabled", lambda m: (COND_REGISTER_FIELDS, 0)),
    (r"(slice_mask|subslice_mask) bits? ([0-9]+(?: or [0-9]+)*)(?: set)?",
     lambda m: (COND_SLICE if m.group(1) == "slice_mask" else COND_SUBSLICE, bits(m.group(2)))),
    (r"(?:subslice |perf subslice )?bit ([0-9]+(?: or [0-9]+)*)", lambda m: (COND_SUBSLICE, bits(m.group(1)))),
    (r"slice ([0-9]+)", lambda m: (COND_SLICE, bits(m.group(1)))),
    (r"(slice|subslice):([0-9|]+)",
     lambda m: (COND_SLICE if m.group(1) == "slice" else COND_SUBSLICE, bits(m.group(2), "|"))),
    (r"a slice of mask (0x[0-9a-fA-F]+) present", lambda m: (COND_SLICE, int(m.group(1), 16))),
    (r"slice-pair guard for pair ([0-3])", lambda m: (COND_SLICE, 0x3 << 2 * int(m.group(1)))),
    (r"first-subslice guard|first subslice|SS0", lambda m: (COND_SUBSLICE, 1)),
    (r"S01", lambda m: (COND_SLICE, 0x3)),
    (r"(?:device slice|slice_masks bit|slice guard for slice) ([0-7])|slice ([0-7]) present|D([01])|slice\(([0-7])\)",
     lambda m: (COND_DEVICE_SLICE, 1 << int(next(g for g in m.groups() if g is not None)))),
    (r"device subslice \(slice ([0-9]+), subslice ([0-9]+)\)|subslice ([0-9]+) of slice ([0-9]+)(?: present)?",
     lambda m: device_subslice(int(m.group(1) or m.group(4)), int(m.group(2) or m.group(3)))),
    (r"sub\(([0-9]+), ([0-9]+)\)", lambda m: device_subslice(int(m.group(1)), int(m.group(2)))),
    (r"(?:ZqCore guard for )?ZqCore ([0-9]+)(?: present)?|Z([0-7])",
     lambda m: device_subslice(int(m.group(1) or m.group(2)) // 4, int(m.group(1) or m.group(2)) % 4)),
    (r"ZqCore ([0-9]+) from slice ([0-9]+)",
     lambda m: device_subslice(int(m.group(2)) + int(m.group(1)) // 4, int(m.group(1)) % 4)),
    (r"core ([0-9]+) by the stride|Zq core ([0-9]+) present",
     lambda m: (COND_CORE_BY_STRIDE, int(m.group(1) or m.group(2)))),
]


def parse_condition(text):
    t = text.replace("`", "").strip()
    if t in ("—", "-", "", "always", "none"):
        return (COND_ALWAYS, 0)
    for pattern, build in GUARD_FORMS:
        m = re.fullmatch(pattern, t)
        if m:
            return build(m)
    raise Fail("condition not understood: %r" % text)


MAX_NONE, MAX_EQUATION, MAX_PERCENT, MAX_RATIO, MAX_HUNDRED = range(5)


def parse_max(text):
    t = text.strip()
    if t in ("none", "-"):
        return (MAX_NONE, 0)
    if t == "100.0":
        return (MAX_PERCENT, 0)
    if t == "2.0":
        return (MAX_RATIO, 0)
    if t == "100":
        return (MAX_HUNDRED, 0)
    m = re.match(r"^E(\d+)$", t)
    if m:
        return (MAX_EQUATION, int(m.group(1)))
    raise Fail("max not understood: %r" % text)


TEST_NONE, TEST_SLICE, TEST_SUBSLICE, TEST_SLICE_CLEAR, TEST_SUBSLICE_CLEAR, \
    TEST_REVISION_ABOVE, TEST_REVISION_BELOW = range(7)


def parse_test(text):
    """One test, or two joined by '&': a list of (test, argument) pairs."""
    out = []
    for part in text.split("&"):
        m = re.match(r"^(!?)(slice|subslice):(\d+)$", part)
        if m:
            kind = {("", "slice"): TEST_SLICE, ("", "subslice"): TEST_SUBSLICE,
                    ("!", "slice"): TEST_SLICE_CLEAR, ("!", "subslice"): TEST_SUBSLICE_CLEAR}
            out.append((kind[(m.group(1), m.group(2))], int(m.group(3))))
            continue
        m = re.match(r"^revision([<>])(-?\d+)$", part)
        if m:
            out.append((TEST_REVISION_ABOVE if m.group(1) == ">" else TEST_REVISION_BELOW, int(m.group(2))))
            continue
        raise Fail("list test not understood: %r" % text)
    if len(out) > 2:
        raise Fail("more than two tests: %r" % text)
    return out + [(TEST_NONE, 0)] * (2 - len(out))


def camel_to_id(symbol):
    s = re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", "_", symbol)
    return re.sub(r"_+", "_", s).lower()


# ---- counters written in a description ------------------------------------------------------

TYPE_NAMES = {"event": 0, "throughput": 3, "raw": 4}
UNIT_NAMES = {"bytes": 0, "gbps": 1, "hz": 2, "ns": 3, "us": 4, "pixels": 5, "texels": 6, "threads": 7,
              "percent": 8, "messages": 9, "number": 10, "cycles": 11, "events": 12,
              "l3_line_coalescing": 13, "l3_line_access_ratio": 14, "l3_line_atomic_ratio": 15,
              "l3_line_request_ratio": 16, "l3_line_bytes": 17}
UNIT_TYPES = {"percent": "raw", "ns": "raw", "bytes": "throughput", "gbps": "throughput"}
# The core's constant maxima, as the counter rows write them.
CORE_MAXIMA = {"korva_perf_max_percent": "100.0", "korva_perf_max_two": "2.0", "korva_perf_max_hundred": "100"}
# Equation 0 is no equation: a counter that reads it takes the one placeholder routine, which
# returns 0 (an open read equation, and every placeholder counter).
OPEN_READ = "E0"


def code_of(text, names, what):
    t = text.strip().lower()
    if t in names:
        return names[t]
    if t.isdigit() and int(t) in names.values():
        return int(t)
    raise Fail("%s %r" % (what, text))


class RoutineNames:
    """The named read and max routines (the alias files), loaded when a description first names one."""

    def __init__(self, equations, paths, cells=None):
        self.equations, self.paths, self.cells, self.names = equations, paths, cells, None

    def core_maximum(self, text, symbol):
        """The constant of a formula cell that the formula-cells file reads as one of the core's
        constant maxima (integer 100), as the core maxima write it; None for another cell."""
        if not self.cells:
            return None
        self.equation("", "u64", load_only=True)
        for key in ((text, "", symbol), (text, "", symbol.rstrip("0123456789")), (text, "", "-")):
            if key in self.names.cells:
                value = self.names.core_cells.get(key)
                return value if value in CORE_MAXIMA.values() else None
        return None

    def cell(self, text, symbol, dtype):
        """The equation of a formula cell as the formula-cells file reads it for this counter (a
        reading of its own, under its symbol or its symbol without a unit number), else for any
        counter; a cell it does not hold, or of another
        result type, fails."""
        if not self.cells:
            raise Fail("formula cell %r, but no formula-cells file given" % text)
        self.equation("", dtype, load_only=True)
        # A per-unit counter's cell stands under its symbol without the unit number too.
        found = self.names.cells.get((text, "", symbol)) or self.names.cells.get((text, "", symbol.rstrip("0123456789"))) \
            or self.names.cells.get((text, "", "-"))
        if found is None:
            raise Fail("counter %s: formula cell %r is not in the formula-cells file" % (symbol, text))
        number, typ = found
        if typ != dtype or number == 0:
            raise Fail("counter %s: formula cell %r is %s E%d, the counter is %s" % (symbol, text, typ, number, dtype))
        return number

    def equation(self, name, dtype, load_only=False):
        if not self.paths and not self.cells:
            raise Fail("routine %s named, but no alias files given" % name)
        if self.names is None:
            sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
            import gen_equation_names
            try:
                self.names = gen_equation_names.Names(self.equations, self.paths, self.cells)
            except gen_equation_names.NameError_ as e:
                raise Fail(str(e))
        if load_only:
            return None
        import gen_equation_names
        try:
            return self.names.equation_of(name, dtype)
        except gen_equation_names.NameError_ as e:
            raise Fail(str(e))


def is_formula_cell(text):
    t = text.strip()
    return not (t in ("?", "none", "-") or t in CORE_MAXIMA.values() or re.fullmatch(r"E[0-9]+", t)
                or t.startswith("korva_perf_"))


def cell_read(text, symbol, dtype, routines):
    """A read cell: a routine name or equation as read_of takes them, else a formula cell."""
    if is_formula_cell(text):
        return "E%d" % routines.cell(text, symbol, dtype)
    return read_of(text, dtype, routines)


def cell_max(text, symbol, dtype, routines):
    """A max cell: a routine name or core maximum as max_of takes them, else a formula cell (a
    maximum of its own, evaluated in the counter's data type)."""
    if is_formula_cell(text):
        core = routines.core_maximum(text, symbol)
        return core if core else "E%d" % routines.cell(text, symbol, dtype)
    return max_of(text, dtype, routines)


def read_of(text, dtype, routines):
    t = text.strip()
    if t == "?":
        return OPEN_READ
    if re.fullmatch(r"E[1-9][0-9]*", t):
        return t
    if t.startswith("korva_perf_"):
        number = routines.equation(t, dtype)
        if number == 0:
            raise Fail("%s is a maximum, not a read equation" % t)
        return "E%d" % number
    raise Fail("read equation %r" % text)


def max_of(text, dtype, routines):
    t = text.strip()
    if t in CORE_MAXIMA:
        return CORE_MAXIMA[t]
    if t.startswith("korva_perf_"):
        return "E%d" % routines.equation(t, dtype)
    parse_max(t)
    return t


def parse_counter(rest, routines):
    """counter SYMBOL DTYPE READ[; max M][; when GUARD][; entry N][; type T][; units U][; name TEXT]
    [; category TEXT][; description TEXT]; READ may be a formula cell of several words (a
    semicolon within its parentheses belongs to it)."""
    parts, depth, cur = [], 0, ""
    for ch in rest:
        depth += {"(": 1, ")": -1}.get(ch, 0)
        if ch == ";" and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    head, *options = [p.strip() for p in parts + [cur]]
    parts = head.split()
    if len(parts) < 3:
        raise Fail("counter %r: symbol, data type and read equation" % head)
    symbol, dtype, read = parts[0], parts[1], " ".join(parts[2:])
    if dtype not in ("u64", "float"):
        raise Fail("counter %s: data type %r" % (symbol, dtype))
    c = {"entry": None, "symbol": symbol, "name": None, "dtype": dtype, "read": cell_read(read, symbol, dtype, routines),
         "max": "none", "cond": "—", "type": None, "units": None}
    for option in options:
        key, _, value = option.partition(" ")
        value = value.strip()
        if key == "max":
            c["max"] = cell_max(value, symbol, dtype, routines)
        elif key == "when":
            parse_condition(value)
            c["cond"] = value
        elif key == "entry":
            c["entry"] = int(value)
        elif key == "type":
            c["type"] = code_of(value, TYPE_NAMES, "counter type")
        elif key == "units":
            c["units"] = code_of(value, UNIT_NAMES, "units")
        elif key == "name":
            c["name"] = value
        elif key == "category":
            c["category"] = value
        elif key == "description":
            c["desc"] = value
        else:
            raise Fail("counter %s: option %r" % (symbol, key))
    return c


def renamed(row, changes):
    """A table row as a sibling set has it: each FROM=TO replaces the text FROM by TO, in order,
    in the row's symbol, name and test (a set the documents describe as another's table for
    other slices, cores or banks)."""
    out = dict(row)
    for change in changes:
        old, eq, new = change.partition("=")
        if not eq or not old:
            raise Fail("renaming %r" % change)
        for key in ("symbol", "name", "cond"):
            if out.get(key) not in (None, "-"):
                out[key] = out[key].replace(old, new)
    return out


def open_counters(forms):
    """Placeholder counters for a counter list the catalogue leaves open: DTYPE or DTYPE*N each.
    Their symbols are given when the set is complete (PLACEHOLDER_U64_1, ...)."""
    out = []
    for form in forms:
        dtype, _, times = form.partition("*")
        if dtype not in ("u64", "float") or (times and not times.isdigit()):
            raise Fail("open counters %r" % form)
        for _ in range(int(times or 1)):
            out.append({"entry": None, "symbol": None, "name": None, "dtype": dtype, "read": OPEN_READ,
                        "max": "none", "cond": "—", "type": None, "units": None, "placeholder": True})
    return out


# ---- families -------------------------------------------------------------------------------

def evaluate(expr, values):
    """An integer expression of a family template: numbers, member values, + - * // % and
    parentheses."""
    def walk(n):
        if isinstance(n, ast.Expression):
            return walk(n.body)
        if isinstance(n, ast.Constant) and isinstance(n.value, int):
            return n.value
        if isinstance(n, ast.Name) and n.id in values:
            return int(values[n.id], 0)
        if isinstance(n, ast.UnaryOp) and isinstance(n.op, ast.USub):
            return -walk(n.operand)
        if isinstance(n, ast.BinOp):
            ops = {ast.Add: lambda a, b: a + b, ast.Sub: lambda a, b: a - b, ast.Mult: lambda a, b: a * b,
                   ast.FloorDiv: lambda a, b: a // b, ast.Mod: lambda a, b: a % b}
            if type(n.op) in ops:
                return ops[type(n.op)](walk(n.left), walk(n.right))
        raise ValueError(expr)
    try:
        return walk(ast.parse(expr, mode="eval"))
    except (SyntaxError, ValueError, ZeroDivisionError):
        raise Fail("{%s} has no value" % expr)


def substitute(line, values):
    """A template line with each {KEY} replaced by the member's value and each {EXPR} by its value."""
    return re.sub(r"\{([^{}]+)\}", lambda m: values[m.group(1)] if m.group(1) in values
                  else str(evaluate(m.group(1), values)), line)


def member_values(rest):
    """member FAMILY N [KEY=VALUE]...: the family and the values of the member (n = N)."""
    words = shlex.split(rest)
    if len(words) < 2:
        raise Fail("member %r: a family and a number" % rest)
    values = {"n": words[1]}
    for w in words[2:]:
        key, eq, value = w.partition("=")
        if not eq or not re.fullmatch(r"[a-z_][a-z0-9_]*", key):
            raise Fail("member value %r" % w)
        values[key] = value
    return words[0], values


# ---- the description ------------------------------------------------------------------------

class Many:
    """Several sets that the following lines amend alike."""

    def __init__(self, members):
        self.members = members

    def __setitem__(self, key, value):
        for m in self.members:
            m[key] = value

    def __getitem__(self, key):
        return Amended(self.members, key)


class Amended:
    """What s["counters"] or s["diffs"] gives for several sets: adding to it adds to each."""

    def __init__(self, members, key):
        self.members, self.key = members, key

    def __add__(self, more):
        for m in self.members:
            m[self.key] = m[self.key] + [dict(r) if isinstance(r, dict) else r for r in more]
        return _KEEP

    def append(self, item):
        for m in self.members:
            m[self.key].append(item)


_KEEP = object()


def import_sets(set_rows, lists, sets, catalogues):
    """Sets and catalogues from the extracted set data: one set per catalogue row, named after
    the symbol and the catalogue, with its copy row's GUID, room and list counts. A list count
    that is a rule, or a cell the table lacks, must be set by a later amend."""
    copies = {}
    for r in set_rows:
        if r[0] == "copy":
            _, group, table, platform, tier, guid, name, counters, flex, boolean, mux = r
            copies[guid] = r
    order, members = [], {}
    for r in set_rows:
        if r[0] != "catalogue":
            continue
        _, cid, pos, symbol, name, guid, group = r
        if guid not in copies:
            raise Fail("catalogue %s: no copy of %s with GUID %s" % (cid, symbol, guid))
        c = copies[guid]
        sid = camel_to_id(symbol) + "_" + cid
        s = {"id": sid, "symbol": symbol, "name": c[6] if c[6] != "-" else name, "guid": guid,
             "counters": [], "diffs": [], "room": int(c[7]) if c[7].isdigit() else None}
        for kind, cell in (("flex", c[8]), ("boolean", c[9]), ("mux", c[10])):
            if cell == "none":
                s[kind] = ("none", [])
            elif cell.isdigit():
                lname = sid + "_" + kind
                lists[lname] = expand_list(lname, int(cell), ["..."])
                s[kind] = (lname, [])
            else:
                s[kind] = None
        if sid in sets:
            raise Fail("set %s twice" % sid)
        sets[sid] = s
        order.append(sid)
        members.setdefault(cid, []).append(sid)
    for cid, ids in members.items():
        catalogues.append((cid, ids, parse_catalogue(cid)[2]))
    return order


def parse_descriptions(paths, tables, set_rows, routines=None, numbered=None, members=None, member_rows=None):
    lists, sets, catalogues, info = {}, {}, [], {}
    member_rows = member_rows or {}
    numbered = numbered or {}
    members = members or {}
    member_rules = {"guards": [], "names": []}
    symbol_kinds = {}  # description file -> symbol (or fnmatch pattern) -> (type, units)
    line_texts = {}  # (description file, symbol, group or None) -> the options import-lines adds to its counters
    order, imported = [], []
    families = {}
    state = {"cur": None, "family": None, "numbering": None}
    routines = routines or RoutineNames(None, [])

    def process(line):
        word, _, rest = line.partition(" ")
        cur = state["cur"]
        if state["family"] is not None:
            if line == "end":
                state["family"] = None
            else:
                state["family"].append(line)
            return
        if word == "family":
            name = rest.strip()
            if not re.fullmatch(r"[A-Za-z0-9_]+", name) or name in families:
                raise Fail("family %r" % name)
            families[name] = state["family"] = []
        elif word == "member":
            name, values = member_values(rest)
            if name not in families:
                raise Fail("no family %s" % name)
            for t in families[name]:
                try:
                    process(substitute(t, values))
                except Fail as e:
                    raise Fail("family %s member %s: %s" % (name, values["n"], e))
        elif word == "members":
            # members GROUP/TABLE FAMILY [KEY=VALUE]...: a member of FAMILY (a template of the
            # row's values) for each row of an extracted member table, with the row's values and
            # the given ones (templates of them); the set it makes has the row's capacity as its
            # room, and the row's data size (where given) is checked against the set's with every
            # counter.
            words = shlex.split(rest)
            if len(words) < 2 or words[0] not in member_rows:
                raise Fail("members %r: a member table and a family" % rest)
            for row in member_rows[words[0]]:
                values = member_row_values(row)
                family = substitute(words[1], values)
                if family not in families:
                    raise Fail("members %r: a member table and a family" % rest)
                for w in words[2:]:
                    k, eq, v = w.partition("=")
                    if not eq:
                        raise Fail("members value %r" % w)
                    values[k] = substitute(v, values)
                before = len(order)
                for t in families[family]:
                    try:
                        process(substitute(t, values))
                    except Fail as e:
                        raise Fail("family %s member %s: %s" % (family, row["symbol"], e))
                made = [sets[sid] for sid in order[before:]]
                if len(made) != 1 or made[0].get("symbol") != row["symbol"] or made[0].get("guid") != row["guid"]:
                    raise Fail("members %s: the row of %s must make that one set with its GUID" % (words[0],
                                                                                                 row["symbol"]))
                if "room" in values and made[0].get("room") != int(values["room"]):
                    raise Fail("set %s: room %s, its row gives %s" % (row["symbol"], made[0].get("room"),
                                                                     values["room"]))
                for kind in ("mux", "boolean", "flex"):
                    name = (made[0].get(kind) or ("none",))[0]
                    length = 0 if name == "none" else len(lists.get(name, ()))
                    if kind in values and length != int(values[kind]):
                        raise Fail("set %s: %s list of %d rows, its row gives %s" % (row["symbol"], kind, length,
                                                                                    values[kind]))
                if "size" in values:
                    made[0]["size"] = int(values["size"])
        elif word == "end":
            raise Fail("end without family")
        elif word == "info":
            parts = rest.split(None, 2)
            info.setdefault(int(parts[0]), {})[parts[1]] = parts[2]
        elif word == "catalogue":
            catalogues.append(parse_catalogue(rest))
        elif word == "list":
            parts = rest.split()
            name, count = parts[0], int(parts[1])
            if name in lists:
                raise Fail("list %s twice" % name)
            lists[name] = expand_list(name, count, parts[2:])
        elif word == "pec-boolean":
            parts = rest.split()
            if parts[0] in lists:
                raise Fail("list %s twice" % parts[0])
            lists[parts[0]] = pec_boolean(parts[0], parts[1:])
        elif word == "entries":
            state["numbering"] = parse_numbering(rest)
        elif word == "boolean-groups":
            parts = rest.split()
            if parts[0] in lists:
                raise Fail("list %s twice" % parts[0])
            lists[parts[0]] = grouped_boolean(parts[0], parts[1:])
        elif word == "import-sets" and rest:
            parts = rest.split()
            if len(parts) != 2 or parts[0] not in numbered:
                raise Fail("import-sets %r: a numbered set list and a catalogue" % rest)
            imported[:] = import_numbered(numbered[parts[0]], parts[1], lists, sets)
            for sid in imported:
                sets[sid]["file"] = state["path"]
                sets[sid]["numbering"] = state["numbering"]
            # A catalogue listed in several numbered lists takes each list's sets after the last.
            known = [c for c in catalogues if c[0] == parts[1]]
            if known:
                known[0][1].extend(imported)
            else:
                catalogues.append((parts[1], list(imported), parse_catalogue(parts[1])[2]))
            order.extend(imported)
            state["cur"] = None
        elif word in ("member-guard", "member-name"):
            # member-guard REGEX GUARD: a member-table counter whose symbol REGEX finds is tested
            # on GUARD, {NAME} the value of the match's group NAME; member-name REGEX TEMPLATE:
            # a symbol REGEX matches whole is named by TEMPLATE (\1 its groups), not blanked.
            pattern, _, template = rest.partition(" ")
            member_rules["guards" if word == "member-guard" else "names"].append((pattern, template.strip()))
        elif word == "import-members":
            # import-members GROUP CATALOGUE [opening=FAMILY] [common=FAMILY] [read=ROUTINE]
            # [SET...]: the sets of a member table (only those named, when any are), each opened
            # by the opening FAMILY; a counter the common FAMILY writes is taken from there.
            words = rest.split()
            if len(words) < 2 or words[0] not in members:
                raise Fail("import-members %r: a member table and a catalogue" % rest)
            group, cid = members[words[0]], words[1]
            options = dict(w.split("=", 1) for w in words[2:] if "=" in w)
            wanted = [w for w in words[2:] if "=" not in w]
            common = {}
            if "common" in options:
                state["cur"] = scratch = {"counters": [], "diffs": []}
                process("member %s 0" % options["common"])
                common = {c["symbol"]: c for c in scratch["counters"]}
            ids = []
            for m in group["members"]:
                if wanted and m["symbol"] not in wanted:
                    continue
                sid = camel_to_id(m["symbol"]) + "_" + cid
                if sid in sets:
                    raise Fail("set %s twice" % sid)
                # A set without a multiplexer list has a flexible one instead.
                mux, boolean = sid + "_mux" if m["mux"] else "none", "%s_boolean_%s_%s" % (cid, words[0], m["list"])
                if m["mux"]:
                    lists[mux] = member_mux(mux, m["mux"], m["groups"])
                flex = "none"
                if m["symbol"] in group["flex"]:
                    flex = sid + "_flex"
                    lists[flex] = group["flex"][m["symbol"]]
                if boolean not in lists:
                    if m["list"] not in group["booleans"]:
                        raise Fail("set %s: no boolean list %s" % (m["symbol"], m["list"]))
                    lists[boolean] = member_boolean(boolean, group["booleans"][m["list"]], group["close"])
                if len(lists[boolean]) != m["boolean"]:
                    raise Fail("set %s: boolean list of %d rows, its table gives %d" % (
                        m["symbol"], len(lists[boolean]), m["boolean"]))
                s = {"id": sid, "symbol": m["symbol"], "name": m["symbol"], "guid": m["guid"], "room": m["room"],
                     "counters": [], "diffs": [], "flex": (flex, []), "boolean": (boolean, []),
                     "mux": (mux, []), "file": state["path"]}
                sets[sid] = s
                order.append(sid)
                ids.append(sid)
                if "opening" in options:
                    state["cur"] = s
                    process("member %s 0" % options["opening"])
                for sym, key in m["counters"]:
                    if sym in common:
                        c = dict(common[sym])
                        if key != "-":
                            c["read"] = member_read(key, c["dtype"], routines, None)
                    else:
                        c = member_counter(sym, key, group, member_rules, routines, options.get("read"))
                    s["counters"].append(c)
            if not ids:
                raise Fail("import-members %r: no set" % rest)
            imported[:] = ids
            state["cur"] = None
        elif word == "import-lines":
            # import-lines GROUP CATALOGUE [opening=FAMILY] [texts=GROUP,...] [more]: a set per set
            # line of GROUP, in order: symbol, name, GUID and room as the line gives them, each
            # register list open at its length (none at 0), the counters the opening FAMILY writes
            # (the standard three, unless the line begins with GpuTime itself), then the line's
            # counters with their reads, kinds and tags, and the texts a line-texts line of this
            # file gives their symbol, else their entry among the counter-info entries of the first
            # texts GROUP that has one (an entry for the set, SYMBOL@SET, before the symbol's).
            words = rest.split()
            key = ("lines", words[0]) if words else None
            if len(words) < 2 or key not in numbered:
                raise Fail("import-lines %r: a group of set lines and a catalogue" % rest)
            cid, options = words[1], dict(w.split("=", 1) for w in words[2:] if "=" in w)
            text_groups = options["texts"].split(",") if "texts" in options else []
            for g in text_groups:
                if ("info", g) not in numbered:
                    raise Fail("import-lines %r: no counter-info entries %s" % (rest, g))
            info_rows = [numbered[("info", g)] for g in text_groups]
            ids = []
            for line in numbered[key]:
                sid = camel_to_id(line["symbol"]) + "_" + cid
                if sid in sets:
                    raise Fail("set %s twice" % sid)
                s = {"id": sid, "symbol": line["symbol"], "name": line["name"], "guid": line["guid"],
                     "room": line["counters"], "counters": [], "diffs": [], "file": state["path"],
                     "numbering": state["numbering"], "catalogue": cid}
                for kind in ("flex", "boolean", "mux"):
                    if line[kind] == 0:
                        s[kind] = ("none", [])
                    else:
                        lname = sid + "_" + kind
                        lists[lname] = expand_list(lname, line[kind], ["..."])
                        s[kind] = (lname, [])
                sets[sid] = s
                order.append(sid)
                ids.append(sid)
                state["cur"] = s
                # A line that states the standard counters itself (the media sets') opens with
                # its own.
                if "opening" in options and line["tokens"][:1] and line["tokens"][0]["symbol"] != "GpuTime":
                    process("member %s 0" % options["opening"])
                for token in line["tokens"]:
                    texts = (line_texts.get((state["path"], token["symbol"], key[1])) or
                             line_texts.get((state["path"], token["symbol"], None)) or
                             entry_texts(token, set_entry(info_rows, token["symbol"], line["symbol"])))
                    process("counter " + line_counter(token) + ("; " + texts if texts else ""))
                if len(s["counters"]) != s["room"]:
                    raise Fail("set %s: %d counters, its line gives %d" % (sid, len(s["counters"]), s["room"]))
            if not ids:
                raise Fail("import-lines %r: no set" % rest)
            # "more": the sets join those of the import-lines before, so that one amend reaches
            # a catalogue's sets of several groups.
            imported[:] = (imported if "more" in words[2:] else []) + ids
            state["cur"] = None
        elif word == "line-texts":
            # line-texts SYMBOL [in GROUP]; OPTION...: the name, category, description or units
            # options of the counters of that symbol that later import-lines of this file make (of
            # the set lines of GROUP only, when given).
            head, sep, texts = rest.partition(";")
            words = head.split()
            if len(words) not in (1, 3) or (len(words) == 3 and words[1] != "in"):
                raise Fail("line-texts %r: a symbol, perhaps in a group, then its texts" % rest)
            key = (state["path"], words[0], words[2] if len(words) == 3 else None)
            if not sep or not texts.strip() or key in line_texts:
                raise Fail("line-texts %r: a symbol once, then its texts" % rest)
            line_texts[key] = texts.strip()
        elif word == "import-sets":
            imported[:] = import_sets(set_rows, lists, sets, catalogues)
            order.extend(imported)
            state["cur"] = None
        elif word == "symbol-units":
            parts = rest.split()
            if len(parts) < 3:
                raise Fail("symbol-units %r: a type, units and symbols" % rest)
            kind = (code_of(parts[0], TYPE_NAMES, "counter type"), code_of(parts[1], UNIT_NAMES, "units"))
            kinds = symbol_kinds.setdefault(state["path"], {})
            for sym in parts[2:]:
                if kinds.get(sym, kind) != kind:
                    raise Fail("symbol-units: %s given two kinds" % sym)
                kinds[sym] = kind
        elif word == "amend":
            targets = [sid for pat in rest.split() for sid in imported if fnmatch.fnmatchcase(sid, pat)]
            if not targets:
                raise Fail("amend %s: no such set" % rest)
            state["cur"] = Many([sets[t] for t in targets])
        elif word == "set":
            parts = rest.split()
            sid = parts[0]
            if sid in sets:
                raise Fail("set %s twice" % sid)
            if len(parts) == 3 and parts[1] == "like":
                base = sets[parts[2]]
                cur = {k: (list(v) if isinstance(v, list) else v) for k, v in base.items()}
                cur["guid"] = None
                cur["diffs"] = list(base["diffs"])
            else:
                cur = {"counters": [], "diffs": []}
            cur["id"] = sid
            cur["file"] = state["path"]
            cur["numbering"] = state["numbering"]
            sets[sid] = cur
            order.append(sid)
            state["cur"] = cur
        elif cur is None:
            raise Fail("%s outside a set" % word)
        elif word in ("symbol", "name", "guid") and not isinstance(cur, Many):
            cur[word] = rest
        elif word == "name":
            cur["name"] = rest
        elif word == "room":
            cur["room"] = int(rest)
        elif word == "own-lists" and not rest.strip():
            # own-lists: this set's register arrays are its own, even where contents are equal.
            cur["own"] = True
        elif word == "frame":
            # frame KIND[@N] ITEM...: the set's own open list of that kind (as its numbered list
            # gives its length) with the rows the items know, the rest still open; with @N only
            # the lists of N rows.
            kind, *items = rest.split()
            kind, at, length = kind.partition("@")
            if at and not length.isdigit():
                raise Fail("frame %s: a list length after @" % rest)
            for t in (cur.members if isinstance(cur, Many) else [cur]):
                name = (t.get(kind) or ("none",))[0]
                if kind not in ("flex", "boolean", "mux") or name != t["id"] + "_" + kind or name not in lists:
                    raise Fail("frame %s: set %s has no open %s list of its own" % (kind, t["id"], kind))
                if at and len(lists[name]) != int(length):
                    continue
                lists[name] = expand_list(name, len(lists[name]), items)
        elif word == "boolean" and "{list}" in rest:
            # boolean NAME{list}: the list whose number the set's numbered list gives.
            for t in (cur.members if isinstance(cur, Many) else [cur]):
                if not t.get("blist", "-").isdigit():
                    raise Fail("boolean %s: set %s has no list number" % (rest, t["id"]))
                t["boolean"] = (rest.strip().replace("{list}", t["blist"]), [])
        elif word in ("flex", "boolean", "mux"):
            parts = rest.split()
            choices = []
            i = 1
            while i < len(parts):
                if parts[i] != "if":
                    raise Fail("list rule %r" % rest)
                choices.append((parse_test(parts[i + 1]), parts[i + 2]))
                i += 3
            cur[word] = (parts[0], choices)
        elif word in ("counters", "counter", "open-counters"):
            if word == "counter":
                rows = [parse_counter(rest, routines)]
            elif word == "open-counters":
                rows = open_counters(rest.split())
            else:
                parts = shlex.split(rest)
                key = parts[0]
                if key not in tables:
                    raise Fail("no counter table %s" % key)
                rows = tables[key]
                tail = parts[1:]
                texts = [w[len("texts="):] for w in tail if w.startswith("texts=")]
                tail = [w for w in tail if not w.startswith("texts=")]
                if tail and re.fullmatch(r"[0-9]+-[0-9]+", tail[0]):
                    a, b = (int(x) for x in tail[0].split("-"))
                    if b > len(rows):
                        raise Fail("%s has %d rows" % (key, len(rows)))
                    rows = rows[a - 1:b]
                    tail = tail[1:]
                moved = tail[:1] == ["moved"]
                tail = tail[1:] if moved else tail
                named = tail[:1] == ["named"]
                tail = tail[1:] if named else tail
                percent = tail[:1] == ["percent"]
                tail = tail[1:] if percent else tail
                category = tail[0][len("category="):] if tail[:1] and tail[0].startswith("category=") else None
                tail = tail[1:] if category else tail
                described = tail[:1] == ["described"]
                tail = tail[1:] if described else tail
                if named:
                    rows = [dict(r, named=True) for r in rows]
                if category:
                    rows = [dict(r, named=True, category=category) for r in rows]
                if percent:
                    rows = [percent_row(r) for r in rows]
                if tail:
                    if tail[0] != "with" or len(tail) == 1:
                        raise Fail("counters %r" % rest)
                    rows = [renamed(r, tail[1:]) for r in rows]
                descriptions = described_texts(tables[key], key) if described else {}
                if texts:
                    if ("info", texts[0]) not in numbered:
                        raise Fail("counters %r: no counter-info entries %s" % (rest, texts[0]))
                    rows = [row_with_texts(r, numbered[("info", texts[0])]) for r in rows]
                descs = [r.get("info_desc") for r in rows]
                taken = rows
                rows = [later_counter(r, routines) if r.get("later") else r for r in rows]
                if described:
                    rows = [dict(r, desc=descriptions[r["symbol"]]) for r in rows]
                if texts:
                    rows = [dict(r, desc=d) for r, d in zip(rows, descs)]
                if moved or texts:
                    rows = [r if texts and not moved and r0.get("own_offset") else dict(r, doc_offset=None)
                            for r, r0 in zip(rows, taken)]
            added = cur["counters"] + [dict(r) for r in rows]
            if added is not _KEEP:
                cur["counters"] = added
        elif word == "like" and cur is not None:
            # The set of the same symbol in catalogue `rest`, as it stands now: its counters,
            # their differences and its flex and boolean lists (the mux list stays the set's own).
            for t in (cur.members if isinstance(cur, Many) else [cur]):
                src = sets.get(camel_to_id(t.get("symbol") or "") + "_" + rest.strip())
                if src is None:
                    raise Fail("like %s: no set %s there" % (rest, t.get("symbol")))
                t["counters"] = [dict(c) for c in src["counters"]]
                t["diffs"] = list(src["diffs"])
                t["flex"], t["boolean"] = src["flex"], src["boolean"]
        elif word in ("entry", "read", "max", "cond", "drop", "display"):
            parts = rest.split(None, 1)
            value = parts[1] if len(parts) > 1 else None
            if word in ("read", "max") and value and value.strip().startswith("korva_perf_"):
                first = cur.members[0] if isinstance(cur, Many) else cur
                dtypes = {c["dtype"] for c in first["counters"] if c["symbol"] == parts[0]}
                if len(dtypes) != 1:
                    raise Fail("%s %s: no counter of that symbol to take its data type from" % (word, parts[0]))
                dtype = dtypes.pop()
                value = read_of(value, dtype, routines) if word == "read" else max_of(value, dtype, routines)
            elif word == "cond" and value:
                value = later_condition(value)
            cur["diffs"].append((word, parts[0], value))
        else:
            raise Fail("unknown directive %r" % word)

    for path, line in (l for p in paths for l in logical_lines(p)):
        if path != state.get("path"):
            state["numbering"] = None  # a file's counter-info numbers end with the file
        state["path"] = path
        try:
            process(line)
        except Fail as e:
            raise Fail("%s: %s (in: %s)" % (path, e, line[:60]))
    if state["family"] is not None:
        raise Fail("a family without end")
    # A symbol's type and units as a catalogue states them for all its counters of that symbol,
    # where a counter does not state its own.
    for sid in order:
        kinds = symbol_kinds.get(sets[sid].get("file"), {})
        for c in sets[sid]["counters"]:
            kind = kinds.get(c["symbol"]) or next(
                (k for pattern, k in kinds.items() if "*" in pattern and fnmatch.fnmatchcase(c["symbol"], pattern)), None)
            if kind and c.get("type") is None and c.get("units") is None:
                c["type"], c["units"] = kind
    return lists, sets, order, catalogues, info


def parse_numbering(rest):
    """entries LO-HI [then C-D] [within A-B] [or-same-texts] | entries none: the counter-info
    numbers the unnumbered counters of the sets that follow take (the lowest free ones from LO to
    HI, then from C to D when those are taken), and the numbers among which a counter finds the
    entry of an equal counter (A to B; when not given, LO to HI and C to D and what lies between);
    with or-same-texts, an equal counter's entry elsewhere whose name, description and category
    are the counter's too."""
    t = rest.strip()
    if t == "none":
        return None
    m = re.fullmatch(r"(\d+)-(\d+)(?: then (\d+)-(\d+))?(?: within (\d+)-(\d+))?( or-same-texts)?", t)
    if not m:
        raise Fail("entries %r" % rest)
    lo, hi = int(m.group(1)), int(m.group(2))
    spill = (int(m.group(3)), int(m.group(4))) if m.group(3) else None
    wlo, whi = (int(m.group(5)), int(m.group(6))) if m.group(5) else \
        (min(lo, spill[0]), max(hi, spill[1])) if spill else (lo, hi)
    for a, b in [(lo, hi)] + ([spill] if spill else []):
        if b < a or whi < wlo or a < wlo or b > whi:
            raise Fail("entries %r: the numbers must lie within the ones searched" % rest)
    return (lo, hi, wlo, whi, spill, bool(m.group(7)))


def parse_catalogue(rest):
    """catalogue ID [routines=PATTERN] [own-lists] [order=GROUP] SET...: the catalogue's sets in
    order (or in the extracted registration order GROUP), the name of each set's registration
    ({symbol} and {id} substituted; korva_perf_register_{id} when not given), and whether every
    set has register arrays of its own."""
    words = rest.split()
    cid, options, members = words[0], {"routines": "korva_perf_register_{id}", "own": False, "order": None}, []
    for w in words[1:]:
        if w.startswith("routines="):
            options["routines"] = w[len("routines="):]
        elif w.startswith("order="):
            options["order"] = w[len("order="):]
        elif w == "own-lists":
            options["own"] = True
        else:
            members.append(w)
    return (cid, members, options)


def apply_diffs(s):
    counters = [dict(c) for c in s["counters"]]
    for kind, symbol, value in s["diffs"]:
        hits = [c for c in counters if c["symbol"] == symbol]
        if not hits:
            raise Fail("set %s: no counter %s" % (s["id"], symbol))
        if kind == "drop":
            counters = [c for c in counters if c["symbol"] != symbol]
            continue
        for c in hits:
            if kind == "entry":
                c["entry"] = int(value)
            elif kind == "read":
                c["read"] = value
            elif kind == "max":
                c["max"] = value
            elif kind == "cond":
                c["cond"] = value
            elif kind == "display":
                c["name"] = value
    return counters


# ---- counter-info texts ---------------------------------------------------------------------

UNIT_WORDS = {0: "bytes", 1: "gbps", 2: "Hz", 3: "ns", 4: "us", 5: "pixels", 6: "texels",
              7: "threads", 8: "percent", 9: "messages", 10: None, 11: "cycles", 12: "events",
              13: None, 14: None, 15: None, 16: None, 17: None}

# Categories by symbol prefix; the first that matches wins.
CATEGORIES = [
    (r"^(GpuTime|GpuCoreClocks|GpuClocks|AvgGpuCoreFrequency|GpuBusy)$", "GPU"),
    (r"^(Vs|Hs|Ds|Gs|Ps|Cs)Threads$", "EU Array/Thread Dispatcher"),
    (r"^(Vs|Hs|Ds|Gs|Ps|Cs)(Eu|Fpu|Send|Duration)", "EU Array/Shader Stages"),
    (r"^Eu", "EU Array"),
    (r"^Sampler", "GPU/Sampler"),
    (r"^L3|^Slm|^Hdc|^NonSampler|Coalescing|PerCacheLine|^(Typed|Untyped|Shader)", "L3/Data Port"),
    (r"^Gti|^Llc|^GTRequest", "GTI"),
    (r"^(Rasterized|HiDepth|EarlyDepth|Samples|AlphaTest|PostPs|Pixel|Poly)", "3D Pipe/Rasterizer"),
    (r"^Test|^Counter", "Test"),
]


def counter_units(c, maxima):
    sym, name = c["symbol"], c["name"]
    if "percent" in maxima or (c["dtype"] == "float" and "Busy" in sym):
        return 8, 4
    if sym == "GpuTime":
        return 3, 4
    if sym == "AvgGpuCoreFrequency":
        return 2, 0
    if "Throughput" in sym or "Bytes" in sym or "Bytes" in name:
        return 0, 3
    if sym.endswith("Threads"):
        return 7, 0
    if "Clocks" in sym:
        return 11, 0
    if "Texel" in sym:
        return 6, 0
    if "Pixel" in sym or sym.startswith("Samples"):
        return 5, 0
    if "PerCacheLine" in sym:
        return 14, 0
    if "ratio" in maxima:
        return 10, 0
    if "Messages" in name or "Barrier" in sym:
        return 9, 0
    return 12, 0


def category_of(symbol):
    for pattern, cat in CATEGORIES:
        if re.search(pattern, symbol):
            return cat
    return "GPU"


# The placeholder kinds of a counter-info entry (bits of info_placeholder_kinds).
INFO_TEXT, INFO_COUNTER, INFO_UNUSED = 1, 2, 4


def derived_name(symbol):
    """The one rule for a counter text the catalogue leaves open: the symbol with each underscore
    a blank. The description is that name, a full stop and the unit, as for every entry."""
    return symbol.replace("_", " ")


def max_word(c):
    return {MAX_PERCENT: "percent", MAX_RATIO: "ratio"}.get(parse_max(c["max"])[0], "other")


def finish_entry(c):
    """A counter-info record from its counter(s): its name (derived when open), type and units
    (stated, else from the symbol) and its placeholder kinds."""
    r = dict(c)
    r["flags"] = INFO_COUNTER if c.get("placeholder") else 0
    if r["name"] is None:
        r["name"] = derived_name(r["symbol"])
        r["flags"] |= INFO_TEXT
    if r["name"] == "(see below)":
        return r
    units, ctype = counter_units(r, r["maxima"])
    r["units"] = units if c.get("units") is None else c["units"]
    r["ctype"] = ctype if c.get("type") is None else c["type"]
    return r


def entry_key(r):
    return (r["symbol"], r["name"], r["dtype"], r["ctype"], r["units"])


def build_counter_info(all_counters, info):
    """The counter-info table: entries the data numbers keep their number (two different
    counters on one number fail), the others take the lowest free numbers in order of first use
    (one entry per symbol, texts, data type, type and units), and a number no counter uses
    holds a marked unused entry."""
    by_entry, auto = {}, []
    for c in all_counters:
        e = c["entry"]
        if e is None:
            auto.append(c)
            continue
        if e in by_entry:
            old = by_entry[e]
            if (old["symbol"], old["dtype"]) != (c["symbol"], c["dtype"]):
                raise Fail("counter-info entry %d named two ways" % e)
            if old["name"] != c["name"] and c["name"] not in ("(see below)", None):
                if old["name"] in ("(see below)", None):
                    old["name"] = c["name"]
                else:
                    raise Fail("counter-info entry %d has two names" % e)
            for key in ("type", "units"):
                if c.get(key) is not None:
                    if old.get(key) is not None and old[key] != c[key]:
                        raise Fail("counter-info entry %d has two %s codes" % (e, key))
                    old[key] = c[key]
            old["maxima"].add(max_word(c))
        else:
            by_entry[e] = dict(c, maxima={max_word(c)})
    for e, over in info.items():
        if "copy" in over:
            base = by_entry[int(over["copy"])]
            by_entry[e] = dict(base, maxima=set(base["maxima"]), copy_of=int(over["copy"]))
        if "name" in over:
            by_entry[e]["name"] = over["name"]
    records = {e: finish_entry(c) for e, c in by_entry.items()}
    # The numbers the descriptions give their catalogues' counters ("entries"): a counter with no
    # such numbering finds equal entries and takes free numbers outside all of them.
    ranges = {c["numbering"] for c in auto if c.get("numbering")}
    reserved = lambda e: any(lo <= e <= hi or (spill and spill[0] <= e <= spill[1]) for lo, hi, _, _, spill, _ in ranges)
    # Texts are the same when they read the same: a category left to the symbol is the one it derives.
    category_read = lambda x: x.get("category") or category_of(x["symbol"])
    same_texts = lambda x, y: bool(y.get("desc")) and x.get("name") == y.get("name") and \
        x.get("desc") == y.get("desc") and category_read(x) == category_read(y)
    known = {}
    for e in sorted(records):
        if records[e]["name"] != "(see below)":
            known.setdefault(entry_key(records[e]), []).append(e)
    free = 0
    # The counters of or-same-texts ranges come last, so that they find equal counters of every
    # other range and of none.
    for c in sorted(auto, key=lambda c: bool(c.get("numbering") and c["numbering"][5])):
        r = finish_entry(dict(c, maxima={max_word(c)}))
        k = entry_key(r)
        n = c.get("numbering")
        if n:
            # A counter that states its description takes an entry of its numbers only when that
            # entry's texts are its own too.
            found = [e for e in known.get(k, []) if n[2] <= e <= n[3] and (not r.get("desc") or same_texts(records[e], r))]
            if not found and n[5]:
                found = [e for e in known.get(k, []) if same_texts(records[e], r)]
        else:
            found = [e for e in known.get(k, []) if not reserved(e)]
        if not found:
            if n:
                # The lowest free number of the range, then of the range it spills into.
                numbers = list(range(n[0], n[1] + 1)) + (list(range(n[4][0], n[4][1] + 1)) if n[4] else [])
                e = next((e for e in numbers if e not in records), None)
                if e is None:
                    raise Fail("counter-info entries %d to %d are all taken (%s)" % (n[0], n[1], c["symbol"]))
            else:
                while free in records or reserved(free):
                    free += 1
                e = free
            records[e] = r
            known.setdefault(k, []).append(e)
            found = [e]
        c["entry"] = found[0]
    count = max(records) + 1 if records else 0
    for e in range(count):
        if e not in records:
            records[e] = {"name": "Unused counter-info entry %d" % e, "symbol": "UNUSED_ENTRY_%d" % e,
                          "dtype": "u64", "read": "E0", "ctype": 0, "units": 12, "flags": INFO_UNUSED,
                          "unused": True}
    out = []
    seen = set()
    for e in range(count):
        c = records[e]
        if c["name"] == "(see below)":
            raise Fail("counter-info entry %d has no name" % e)
        units, ctype = c["units"], c["ctype"]
        word = UNIT_WORDS[units]
        desc = c["name"] + "." + (" Unit: %s." % word if word else "")
        if c.get("desc"):
            desc = c["desc"]
        if "copy_of" in c:
            desc = c["name"] + " (second counter of the low-power platform)." + (
                " Unit: %s." % word if word else "")
        if c.get("unused"):
            desc = "No counter of the catalogues uses this entry."
        category, dtype = c.get("category") or category_of(c["symbol"]), 2 if c["dtype"] == "u64" else 3
        key = (c["name"], desc, c["symbol"], category, ctype, dtype, units)
        if key in seen:
            # Entries that differ only in what they read (a later generation's counter of the
            # same name and texts) say so, so that no two entries are equal.
            desc = desc + " Read through E%s." % c["read"][1:]
        seen.add(key)
        out.append({"name": c["name"], "symbol": c["symbol"], "category": category, "desc": desc, "type": ctype,
                    "dtype": dtype, "units": units, "flags": c["flags"]})
    keys = [(o["name"], o["desc"], o["symbol"], o["category"], o["type"], o["dtype"], o["units"])
            for o in out]
    if len(set(keys)) != len(keys):
        dups = [i for i, k in enumerate(keys) if keys.index(k) != i]
        raise Fail("counter-info entries equal to an earlier one: %s" % [(i, keys.index(keys[i])) for i in dups][:20])
    return out


# ---- output ---------------------------------------------------------------------------------

class Blob:
    def __init__(self):
        self.data = bytearray()
        self.at = {}

    def add(self, text):
        if text not in self.at:
            self.at[text] = len(self.data)
            self.data += text.encode("utf-8") + b"\0"
        return self.at[text]

    def c_text(self, name):
        out = ["static const char %s[%d] = {" % (name, max(len(self.data), 1))]
        row = []
        for b in self.data:
            row.append("%d," % b)
            if len(row) == 24:
                out.append("   " + "".join(row))
                row = []
        if row:
            out.append("   " + "".join(row))
        if not self.data:
            out.append("   0,")
        out.append("};")
        return "\n".join(out)


GUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
SET_GUID_PLACEHOLDER = 1  # a bit of catalogue_set.flags


def placeholder_guids(sets, order):
    """The GUID of every set whose GUID is open ("?"): 00000000-0000-4000-8000- and twelve hex
    digits numbering the set in description order, never a GUID the data gives."""
    given = {sets[sid]["guid"] for sid in order if sets[sid].get("guid") not in (None, "?")}
    out = {}
    for n, sid in enumerate(order, 1):
        if sets[sid].get("guid") == "?":
            number = n
            while "00000000-0000-4000-8000-%012x" % number in given:
                number += 1 << 40
            out[sid] = "00000000-0000-4000-8000-%012x" % number
    return out


def in_registration_order(cid, members, sets, order):
    """A catalogue's sets (ids, or patterns of ids with *) at their relative places in an
    extracted registration order of set symbols: each set must stand in it once; the order's
    sets not described yet are left out."""
    if not order:
        raise Fail("catalogue %s: no such registration order" % cid)
    place = {sym: i for i, sym in enumerate(order)}
    wanted = []
    for pattern in members:
        found = sorted(sid for sid in sets if fnmatch.fnmatchcase(sid, pattern)) if "*" in pattern else [pattern]
        if not found:
            raise Fail("catalogue %s: no set %s" % (cid, pattern))
        wanted += found
    members = wanted
    seen = {}
    for sid in members:
        sym = sets[sid].get("symbol") if sid in sets else None
        if sym not in place:
            raise Fail("catalogue %s: set %s (%s) is not in its registration order" % (cid, sid, sym))
        if sym in seen:
            raise Fail("catalogue %s: %s twice (%s and %s)" % (cid, sym, seen[sym], sid))
        seen[sym] = sid
    return sorted(members, key=lambda sid: place[sets[sid]["symbol"]])


def registration_names(catalogues, sets):
    """Each set's registration, named as its catalogue names it: routine name -> set id."""
    out = {}
    for cid, members, options in catalogues:
        for sid in members:
            if sid not in sets:
                continue
            name = options["routines"].replace("{id}", sid).replace("{symbol}", sets[sid].get("symbol") or "")
            if not re.fullmatch(r"korva_perf_register_[A-Za-z0-9_]+", name):
                raise Fail("catalogue %s: registration name %r" % (cid, name))
            if out.get(name, sid) != sid:
                raise Fail("registration %s names sets %s and %s" % (name, out[name], sid))
            out[name] = sid
    return out


def generate(args):
    tables = read_counters(args.counters)
    later_tables, numbered = read_later(args.later)
    for key in later_tables:
        if key in tables:
            raise Fail("counter table %s in both data files" % key)
    tables.update(later_tables)
    eq_types = read_equation_types(args.equations)
    set_rows = list(tsv_rows(args.sets)) if args.sets else []
    routines = RoutineNames(args.equations, args.names or [], args.cells)
    lists, sets, order, catalogues, info = parse_descriptions(args.descriptions, tables, set_rows, routines, numbered,
                                                              read_members(args.members),
                                                              read_member_rows(args.member_rows))
    for cid, members, options in catalogues:
        if options.get("order"):
            members[:] = in_registration_order(cid, members, sets, numbered.get(("order", options["order"])))
    own_sets = {sid for cid, members, options in catalogues if options["own"] for sid in members}
    own_sets |= {sid for sid, s in sets.items() if s.get("own")}
    open_guids = placeholder_guids(sets, order)

    # Register lists: identical contents share one array, except in a catalogue whose sets own
    # their arrays.
    rows, row_known, list_recs = [], [], [(0, 0, 0)]
    by_key = {}

    def list_for(sid, name):
        if name == "none" or (name in lists and not lists[name]):
            return 0
        if name not in lists:
            raise Fail("set %s: no list %s" % (sid, name))
        content = lists[name]
        key = (sid, name) if sid in own_sets else tuple(content)
        if key not in by_key:
            by_key[key] = len(list_recs)
            list_recs.append((len(rows), len(content), sum(1 for r in content if not r[2])))
            for r in content:
                rows.append((r[0], r[1]))
                row_known.append(r[2])
        return by_key[key]

    # Lists in the order they are written; a list that only sets owning their arrays take is
    # written once per set instead.
    owned_only = set()
    for sid in order:
        refs = {n for kind in ("flex", "boolean", "mux") if sets[sid].get(kind)
                for n in [sets[sid][kind][0]] + [c[1] for c in sets[sid][kind][1]]}
        owned_only |= refs if sid in own_sets else set()
    for sid in order:
        if sid not in own_sets:
            for kind in ("flex", "boolean", "mux"):
                if sets[sid].get(kind):
                    owned_only -= {sets[sid][kind][0]} | {c[1] for c in sets[sid][kind][1]}
    for name in lists:
        if name not in owned_only:
            list_for(None, name)

    strings = Blob()
    conditions = [(COND_ALWAYS, 0)]
    cond_index = {(COND_ALWAYS, 0): 0}
    pending, choice_recs, set_recs, set_ids = [], [], [], {}
    all_counters = []
    for sid in order:
        s = sets[sid]
        for k in ("symbol", "name", "guid", "room", "flex", "boolean", "mux"):
            if s.get(k) is None:
                raise Fail("set %s has no %s" % (sid, k))
        guid = open_guids.get(sid, s["guid"])
        if not GUID.match(guid):
            raise Fail("set %s: GUID %s" % (sid, guid))
        counters = apply_diffs(s)
        if len(counters) != s["room"]:
            raise Fail("set %s: room %d, %d counters" % (sid, s["room"], len(counters)))
        first = len(pending)
        offset = 0
        placeholders = {"u64": 0, "float": 0}
        for c in counters:
            if c.get("placeholder"):
                placeholders[c["dtype"]] += 1
                c["symbol"] = "PLACEHOLDER_%s_%d" % (c["dtype"].upper(), placeholders[c["dtype"]])
            size = 8 if c["dtype"] == "u64" else 4
            if c["dtype"] not in ("u64", "float"):
                raise Fail("set %s: %s has data type %r" % (sid, c["symbol"], c["dtype"]))
            offset = (offset + size - 1) // size * size
            if c.get("doc_offset") not in (None, offset):
                raise Fail("set %s: %s at %d, its table gives %d" % (sid, c["symbol"], offset, c["doc_offset"]))
            read = int(c["read"][1:])
            want = "u64" if size == 8 else "float"
            if read != 0 and eq_types.get(read) != want:
                raise Fail("set %s: %s reads E%d of type %s" % (sid, c["symbol"], read, eq_types.get(read)))
            mkind, meq = parse_max(c["max"])
            if mkind == MAX_EQUATION and eq_types.get(meq) != want:
                raise Fail("set %s: %s max E%d of type %s" % (sid, c["symbol"], meq, eq_types.get(meq)))
            if want == "float" and mkind in (MAX_EQUATION, MAX_HUNDRED):
                raise Fail("set %s: float %s with an integer or equation maximum" % (sid, c["symbol"]))
            if want == "u64" and mkind in (MAX_PERCENT, MAX_RATIO):
                raise Fail("set %s: u64 %s with a float maximum" % (sid, c["symbol"]))
            cond = parse_condition(c["cond"])
            if cond not in cond_index:
                cond_index[cond] = len(conditions)
                conditions.append(cond)
            # The table's fields: a one-byte condition index, 16-bit entries and offsets.
            for field, value, top in (("condition index", cond_index[cond], 0xff), ("entry", c["entry"] or 0, 0xffff),
                                      ("offset", offset, 0xffff)):
                if value > top:
                    raise Fail("set %s: %s's %s %d does not fit its field" % (sid, c["symbol"], field, value))
            pending.append((c, read, meq, offset, mkind, cond_index[cond], sid))
            c["numbering"] = s.get("numbering")
            all_counters.append(c)
            offset += size
        if s.get("size") is not None and offset != s["size"]:
            raise Fail("set %s: data size %d with every counter, its list gives %d" % (sid, offset, s["size"]))
        for kind, n in s.get("counts", {}).items():
            if len(lists.get(s[kind][0], [])) != n or s[kind][1]:
                raise Fail("set %s: %s list %s is not the single list of %d rows its list gives" % (sid, kind, s[kind][0], n))
        sel = []
        for kind in ("flex", "boolean", "mux"):
            default, choices = s[kind]
            cfirst = len(choice_recs)
            for tests, lname in choices:
                choice_recs.append((tests[0][0], tests[0][1], tests[1][0], tests[1][1], list_for(sid, lname)))
            sel.append((list_for(sid, default), cfirst, len(choices)))
        set_ids[sid] = len(set_recs)
        set_recs.append((strings.add(s["name"]), strings.add(s["symbol"]), strings.add(guid),
                         s["room"], first, len(counters), sel, SET_GUID_PLACEHOLDER if sid in open_guids else 0))

    info_recs = build_counter_info(all_counters, info)
    counter_recs = []
    for c, read, meq, offset, mkind, cidx, sid in pending:
        if c["entry"] > 0xffff:
            raise Fail("set %s: %s's entry %d does not fit its field" % (sid, c["symbol"], c["entry"]))
        counter_recs.append((c["entry"], read, meq, offset, mkind, cidx))
    routines_of = registration_names(catalogues, sets)

    catalogue_recs, set_order = [], []
    names = []
    for cid, members, options in catalogues:
        if cid in names:
            raise Fail("catalogue %s twice" % cid)
        names.append(cid)
        guids = set()
        first = len(set_order)
        for m in members:
            if m not in set_ids:
                raise Fail("catalogue %s: no set %s" % (cid, m))
            g = open_guids.get(m, sets[m]["guid"])
            if g in guids:
                raise Fail("catalogue %s: GUID %s twice" % (cid, g))
            guids.add(g)
            set_order.append(set_ids[m])
        catalogue_recs.append((cid, first, len(members), strings.add(cid)))

    nb, db, sb, cb = Blob(), Blob(), Blob(), Blob()
    info_rows = [(nb.add(o["name"]), db.add(o["desc"]), sb.add(o["symbol"]), cb.add(o["category"]),
                  o["type"], o["dtype"], o["units"]) for o in info_recs]

    t = []
    t.append("// Generated by tools/metrics/gen_catalogues.py from the catalogue data; do not edit.")
    t.append("// Included once, by korva_perf_catalogue.cpp.")
    t.append(strings.c_text("catalogue_strings"))
    t.append("static const korva_perf_register_prog catalogue_rows[%d] = {" % max(len(rows), 1))
    t.extend("   {0x%x, 0x%08x}," % r for r in rows)
    t.append("};")
    t.append("// Rows whose value is a placeholder (the register too when it is 0), one bit each.")
    words = [0] * ((len(rows) + 31) // 32 or 1)
    for i, k in enumerate(row_known):
        if not k:
            words[i // 32] |= 1 << (i % 32)
    t.append("static const uint32_t catalogue_placeholder_bits[%d] = {" % len(words))
    t.extend("   0x%08x," % w for w in words)
    t.append("};")
    t.append("static const catalogue_list catalogue_lists[%d] = {" % len(list_recs))
    t.extend("   {%d, %d, %d}," % r for r in list_recs)
    t.append("};")
    t.append("static const catalogue_choice catalogue_choices[%d] = {" % max(len(choice_recs), 1))
    t.extend("   {{{%d, %d}, {%d, %d}}, %d}," % r for r in choice_recs)
    if not choice_recs:
        t.append("   {{{0, 0}, {0, 0}}, 0},")
    t.append("};")
    t.append("static const catalogue_condition catalogue_conditions[%d] = {" % len(conditions))
    t.extend("   {%d, 0x%xull}," % c for c in conditions)
    t.append("};")
    t.append("static const catalogue_counter catalogue_counters[%d] = {" % len(counter_recs))
    t.extend("   {%d, %d, %d, %d, %d, %d}," % r for r in counter_recs)
    t.append("};")
    t.append("static const catalogue_set catalogue_sets[%d] = {" % len(set_recs))
    for r in set_recs:
        sel = ", ".join("{%d, %d, %d}" % x for x in r[6])
        t.append("   {%d, %d, %d, %d, %d, %d, {%s}, %d}," % (r[0], r[1], r[2], r[3], r[4], r[5], sel, r[7]))
    t.append("};")
    t.append("static const uint16_t catalogue_set_order[%d] = {" % len(set_order))
    t.extend("   %d," % i for i in set_order)
    t.append("};")
    t.append("static const catalogue_range catalogue_ranges[KORVA_PERF_GENERATED_CATALOGUE_COUNT] = {")
    t.extend("   {%d, %d, %d}, // %s" % (r[3], r[1], r[2], r[0]) for r in catalogue_recs)
    t.append("};")
    t.append(nb.c_text("info_names"))
    t.append(db.c_text("info_descriptions"))
    t.append(sb.c_text("info_symbols"))
    t.append(cb.c_text("info_categories"))
    t.append("static const korva_perf_counter_info_entry info_entries[%d] = {" % len(info_rows))
    t.extend("   {%d, %d, %d, %d, %d, %d, %d}," % r for r in info_rows)
    t.append("};")
    t.append("// Per entry: 1 its texts are derived from the symbol, 2 it stands for a counter the")
    t.append("// catalogue leaves open, 4 no counter uses it.")
    t.append("static const uint8_t info_placeholder_kinds[%d] = {" % len(info_recs))
    flags = [o["flags"] for o in info_recs]
    for i in range(0, len(flags), 32):
        t.append("   " + "".join("%d," % f for f in flags[i:i + 32]))
    t.append("};")
    t.append("// The registration of each set, as its catalogue names it.")
    t.append("#define KORVA_PERF_GENERATED_SET_REGISTRATIONS(X) \\")
    t.append(" \\\n".join("   X(%s, %d)" % (name, set_ids[sid]) for name, sid in routines_of.items()) or "   ")
    t.append("")
    t.append("")

    h = []
    h.append("// Generated by tools/metrics/gen_catalogues.py from the catalogue data; do not edit.")
    h.append("#pragma once")
    h.append("")
    h.append("inline constexpr int KORVA_PERF_GENERATED_CATALOGUE_COUNT = %d;" % len(catalogue_recs))
    h.append("")
    h.append("// The generated catalogues, in the order of their tables.")
    h.append("enum korva_perf_generated_catalogue : int {")
    h.extend("   KORVA_PERF_GENERATED_CATALOGUE_%s = %d," % (c[0].upper(), i)
             for i, c in enumerate(catalogue_recs))
    h.append("};")
    h.append("")
    h.append("struct korva_perf_config;")
    h.append("// The register-all operations: each registers its catalogue's sets in order.")
    h.extend("void korva_perf_register_catalogue_%s(korva_perf_config *perf);" % c[0]
             for c in catalogue_recs)
    h.append("")
    h.append("#define KORVA_PERF_GENERATED_CATALOGUE_OPERATIONS(X) \\")
    h.append(" \\\n".join("   X(%s, %d)" % (c[0], i) for i, c in enumerate(catalogue_recs)))
    h.append("")
    h.append("// The registration of each set: registers that one set (the catalogues' routines walk")
    h.append("// the same tables).")
    h.extend("void %s(korva_perf_config *perf);" % name for name in routines_of)
    h.append("")
    h.append("// The counter-info table's length, and the length the design documents give it.")
    h.append("inline constexpr unsigned KORVA_PERF_COUNTER_INFO_ENTRIES = %d;" % len(info_recs))
    h.append("inline constexpr unsigned KORVA_PERF_COUNTER_INFO_DOCUMENTED_ENTRIES = 8785;")
    h.append("")
    with open(args.out_tables, "w", encoding="utf-8") as f:
        f.write("\n".join(t))
    with open(args.out_header, "w", encoding="utf-8") as f:
        f.write("\n".join(h))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--counters", required=True)
    ap.add_argument("--equations", required=True)
    ap.add_argument("--sets", help="the extracted set data, for import-sets")
    ap.add_argument("--later", help="the later catalogues' extracted tables and set lists")
    ap.add_argument("--members", help="the member tables of the catalogues written one row per set")
    ap.add_argument("--member-rows", help="the member tables that give each set a row of its own columns")
    ap.add_argument("--names", action="append", help="an alias file of the named read and max routines")
    ap.add_argument("--cells", help="the formula-cells file, for tables whose reads are formula cells")
    ap.add_argument("--out-tables", required=True)
    ap.add_argument("--out-header", required=True)
    ap.add_argument("descriptions", nargs="+")
    args = ap.parse_args()
    try:
        generate(args)
    except Fail as e:
        print("gen_catalogues: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
