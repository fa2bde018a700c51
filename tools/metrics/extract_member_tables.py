#!/usr/bin/env python3
"""Extracts the member tables of the catalogues that write one row per set (the set, its GUID,
room, multiplexer and boolean lists by their lengths and forms, and its counters in order) from
the Markdown design documents into one data file, with the tables those rows refer to: the
counter kinds by symbol and index, and the numbered boolean lists. One row per line,
tab-separated, "-" for what a row does not give:

    member <TAB> group <TAB> set <TAB> GUID <TAB> room <TAB> mux count <TAB> mux groups <TAB>
        boolean count <TAB> boolean list <TAB> counters
    kind <TAB> group <TAB> symbol <TAB> first index <TAB> last index <TAB> kind <TAB> description
        <TAB> read <TAB> category <TAB> name
    boolean <TAB> group <TAB> list <TAB> entries <TAB> P <TAB> Q <TAB> values
    boolean-close <TAB> group <TAB> register=value...

A section that writes its sets apart (a set table with capacity and full size, counter rows by
offsets with runs "`A0` to `A3`" of symbols and of read routines, a table of multiplexer groups
and boolean lists as register columns) gives the same rows, the runs expanded and a counter's own
maximum after its read (READ/MAX); its kinds by symbol prefix, per interface (PREFIX_SQIDI{n})
and for the whole device.

`group` is the slug of the section title. Mux groups are the bracketed "select:count" groups of
the Mux cell, the boolean list the bracketed number of the Bool cell. Counters are the counter
cell's entries in order, each SYMBOL=KEY: the report counter it reads (C7, %B6), the read
routine it names, or "-" when the cell names none. A kind row's symbol is the symbol without its
index ("RENDER_CACHE_HIT_L3NODE"); a symbol without an index has "-" for both indices, one whose
table gives no index range "*". A kind's read is the routine its table names for every counter
of the kind, "-" where it names none ("by position"); a cell of several symbols is a row each.
Where the table writes symbols, names and descriptions with variables (slice s, core k, port
p), the symbol is a template SYMBOL{s}{k}..., both indices "*" (or "-" without variables), and
the name and description are templates of the same variables ("-" for a name the symbol with
blanks gives). The
boolean-close row holds the closing writes of the 27-entry lists ("end with 0xd90c = ...").

With --check, compares the data file with a fresh extraction instead of writing it."""
import re
import sys

import catalogue_readers
import extraction_check
from extract_catalogue_counters import slug

HEADING = re.compile(r"^# Part [0-9.]+: (.*)$")
MEMBER_HEADER = ["set", "guid", "cap.", "mux", "bool"]


def text(v):
    return "-" if v is None or v == "" else str(v).replace("\t", " ")


def entries(cell):
    """The comma-separated entries of a counter cell, commas inside brackets kept."""
    out, depth, cur = [], 0, ""
    for ch in cell:
        depth += ch == "("
        depth -= ch == ")"
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def counter_entry(entry):
    m = re.match(r"^`(\w+)`\s*(.*)$", entry)
    if not m:
        raise catalogue_readers.ReadError("counter entry %r" % entry)
    symbol, rest = m.group(1), m.group(2).strip()
    key = re.match(r"^(%?[ABC][0-9]+)$", rest)
    routine = re.match(r"^`(korva_perf_\w+)`", rest)
    if key:
        return "%s=%s" % (symbol, key.group(1))
    if routine:
        return "%s=%s" % (symbol, routine.group(1))
    if rest:
        raise catalogue_readers.ReadError("counter entry %r" % entry)
    return symbol + "=-"


def bracketed(cell):
    m = re.match(r"^(\d+)(?: \(([^)]*)\))?$", cell.strip())
    if not m:
        raise catalogue_readers.ReadError("list cell %r" % cell)
    return m.group(1), m.group(2)


def member_rows(group, header, body):
    out = []
    for row in body:
        cols = dict(zip(header, row))
        mux, groups = bracketed(cols["mux"])
        boolean, blist = bracketed(cols["bool"])
        counters = [counter_entry(e) for e in entries(row[len(MEMBER_HEADER)])]
        out.append(["member", group, cols["set"].strip("`"), catalogue_readers.unquote(cols["guid"]), cols["cap."],
                    mux, text(groups), boolean, text(blist), " ".join(counters)])
    return out


def template(cell, mark):
    """A cell whose literal parts stand between marks and whose variables (single letters) stand
    outside them, as TEXT{v}TEXT: "`Thread`sk`Ready`" gives Thread{s}{k}Ready."""
    parts = cell.split(mark)
    out = ""
    for i, part in enumerate(parts):
        if i % 2:
            out += part
        elif part.strip():
            if not re.fullmatch(r"[a-z]+", part.strip()):
                raise catalogue_readers.ReadError("template %r" % cell)
            out += "".join("{%s}" % v for v in part.strip())
    return out


def kind_rows(group, header, body):
    out = []
    for row in body:
        cols = dict(zip(header, row))
        if "name" in cols:
            # Symbols, names and descriptions with their variables (slice, core, port) outside
            # the literal parts.
            symbol = template(cols["symbol"], "`")
            named = None if cols["name"] == "symbol with blanks" else template(cols["name"], '"')
            first = "*" if "{" in symbol else "-"
            out.append(["kind", group, symbol, first, first, cols["kind"], template(cols["description"], '"'), "-",
                        "-", text(named)])
            continue
        for symbol in cols["symbol"].split(", "):
            m = re.match(r"^`(\w+)`(n?)$", symbol)
            if not m:
                raise catalogue_readers.ReadError("kind symbol %r" % cols["symbol"])
            first = last = None
            if m.group(2) and "n" in cols:
                a, _, b = cols["n"].partition("-")
                first, last = a, b or a
            elif m.group(2):
                first = last = "*"
            read = re.match(r"^`(korva_perf_\w+)`$", cols.get("read equation", ""))
            out.append(["kind", group, m.group(1), text(first), text(last), cols.get("kind") or cols["type, units"],
                        catalogue_readers.unquote(cols["description"]), text(read and read.group(1)),
                        text(cols.get("category")), "-"])
    return out


def boolean_rows(group, header, body):
    out = []
    for row in body:
        cols = dict(zip(header, row))
        values = re.findall(r"0x[0-9a-fA-F]+", cols[header[4]].split(";")[0])
        out.append(["boolean", group, cols["list"], cols["entries"], cols["p"], cols["q"], text(" ".join(values))])
    return out


def expand(cell):
    """The entries of a cell that writes a run as "`A0` to `A3`" (or lists them): every entry,
    the numbers that differ between the two ends stepping evenly."""
    names = re.findall(r"`(\w+)`", cell)
    if " to " not in cell or len(names) != 2:
        return names
    a, b = names
    na, nb = re.findall(r"[0-9]+", a), re.findall(r"[0-9]+", b)
    if re.sub(r"[0-9]+", "#", a) != re.sub(r"[0-9]+", "#", b) or len(na) != len(nb):
        raise catalogue_readers.ReadError("run %r" % cell)
    counts = {abs(int(y) - int(x)) for x, y in zip(na, nb) if x != y}
    if len(counts) != 1:
        raise catalogue_readers.ReadError("run %r" % cell)
    span = counts.pop()
    steps = [(int(y) - int(x)) for x, y in zip(na, nb)]
    n = 4 if span == 6 else span + 1
    out = []
    for i in range(n):
        nums = iter(str(int(x) + d * i // (n - 1)) for x, d in zip(na, steps))
        out.append(re.sub(r"[0-9]+", lambda m: next(nums), a))
    return out


class MemoryTables:
    """The per-set tables of a section that gives its sets' counters, register lists and sizes
    in separate tables (set table, counter rows with runs, multiplexer groups, boolean columns):
    gathered, then written as member rows at the section's end."""

    def __init__(self, group):
        self.group, self.sets, self.counters, self.groups, self.lists, self.kinds = group, [], {}, {}, [], []

    def table(self, header, body):
        if header == ["set", "guid", "capacity", "full size", "mux", "bool"]:
            for row in body:
                cols = dict(zip(header, row))
                self.sets.append((cols["set"].strip("`"), catalogue_readers.unquote(cols["guid"]), cols["capacity"],
                                  cols["mux"], cols["bool"]))
        elif header == ["set", "offsets", "counters", "read equations", "returns"]:
            for row in body:
                cols = dict(zip(header, row))
                mx = re.search(r"\(max `(\w+)`\)", cols["counters"])
                symbols, reads = expand(re.sub(r"\(max[^)]*\)", "", cols["counters"])), expand(cols["read equations"])
                if len(symbols) != len(reads) or len(symbols) != len(cols["offsets"].split(",")):
                    raise catalogue_readers.ReadError("counter row %r" % row)
                self.counters.setdefault(cols["set"].strip("`"), []).extend(
                    "%s=%s%s" % (sym, read, "/" + mx.group(1) if mx else "") for sym, read in zip(symbols, reads))
        elif header[:1] == ["sets"] and header[1].startswith("groups after"):
            for row in body:
                groups = [g.split(": ") for g in row[1].split("; ") if "closing" not in g]
                if not all(len(g) == 2 and re.fullmatch(r"[0-9a-f]+", g[0]) and g[1].isdigit() for g in groups):
                    continue
                for sym in re.findall(r"`(\w+)`", row[0]):
                    self.groups[sym] = " ".join("%x:%s" % (int(a, 16), b.strip()) for a, b in groups)
        elif header[:1] == ["register"] and len(header) > 1 and all(
                len(re.findall(r"`(\w+)`", c)) == 2 and "writes" in c for c in header[1:]):
            for k, col in enumerate(header[1:]):
                a, b = re.findall(r"`(\w+)`", col)
                values = dict((r[0].split()[0].lower(), r[k + 1]) for r in body)
                extra = [v for reg, v in values.items() if int(reg, 16) >= 0xd940 and v != "-"]
                self.lists.append((a, b, str(8 + len(extra)), values["0xd904"], values["0xd914"], extra))
        elif header == ["kind (symbol prefix)", "measure", "per interface", "whole device", "description"]:
            for row in body:
                cols = dict(zip(header, row))
                base = cols["kind (symbol prefix)"].strip("`")
                desc = catalogue_readers.unquote(cols["description"])
                if cols["per interface"] == "yes":
                    self.kinds.append([base + "_SQIDI{n}", "*", "*", cols["measure"], desc])
                if cols["whole device"] == "yes":
                    self.kinds.append([base, "-", "-", cols["measure"], desc])

    def rows(self):
        out = [["kind", self.group] + k + ["-", "-", "-"] for k in self.kinds]
        order = [s[0] for s in self.sets]
        list_of = {}
        for n, (a, b, entries, p, q, values) in enumerate(self.lists, 1):
            out.append(["boolean", self.group, str(n), entries, p, q, text(" ".join(values))])
            lower = [o.lower() for o in order]
            for sym in order[lower.index(a.lower()):lower.index(b.lower()) + 1]:
                list_of[sym] = str(n)
        for sym, guid, room, mux, boolean in self.sets:
            out.append(["member", self.group, sym, guid, room, mux, text(self.groups.get(sym)), boolean,
                        text(list_of.get(sym)), " ".join(self.counters.get(sym, []))])
        return out


CLOSE = re.compile(r"27-entry lists end with ((?:0x[0-9a-fA-F]+ = 0x[0-9a-fA-F]+(?:, | and |, and )?)+)")


def extract(folder):
    rows = []
    for lines in extraction_check.documents(folder):
        group, i, memory = None, 0, None
        while i < len(lines):
            line = lines[i]
            m = HEADING.match(line)
            if m:
                rows += memory.rows() if memory and memory.sets else []
                group = slug(m.group(1))
                memory = MemoryTables(group)
            table = extraction_check.table_at(lines, i) if group else None
            if table:
                header = [h.lower() for h in table[0]]
                memory.table(header, table[1])
                if header[:5] == MEMBER_HEADER and header[5] in ("specific counters", "counters"):
                    rows += member_rows(group, header, table[1])
                elif header[:3] == ["symbol", "n", "kind"] and "description" in header or \
                        header[:3] == ["symbol", "type, units", "read equation"] or \
                        header[:4] == ["symbol", "kind", "category", "description"] or \
                        header[:4] == ["symbol", "kind", "name", "description"]:
                    rows += kind_rows(group, header, table[1])
                elif header[:4] == ["list", "entries", "p", "q"]:
                    rows += boolean_rows(group, header, table[1])
                i = table[2]
                continue
            c = CLOSE.search(line) if group else None
            if c:
                pairs = re.findall(r"(0x[0-9a-fA-F]+) = (0x[0-9a-fA-F]+)", c.group(1))
                rows.append(["boolean-close", group, " ".join("%s=%s" % p for p in pairs)])
            i += 1
        rows += memory.rows() if memory and memory.sets else []
    return rows


HEADER = ("# The member tables of the catalogues written one row per set, their counter kinds and numbered\n"
          "# boolean lists. Extracted mechanically by tools/metrics/extract_member_tables.py; do not edit by\n"
          "# hand.\n")


def main():
    try:
        return extraction_check.run(extract, HEADER, "lines of member-table data")
    except catalogue_readers.ReadError as e:
        print("extract_member_tables: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
