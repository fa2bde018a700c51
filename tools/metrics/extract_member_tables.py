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


CLOSE = re.compile(r"27-entry lists end with ((?:0x[0-9a-fA-F]+ = 0x[0-9a-fA-F]+(?:, | and |, and )?)+)")


def extract(folder):
    rows = []
    for lines in extraction_check.documents(folder):
        group, i = None, 0
        while i < len(lines):
            line = lines[i]
            m = HEADING.match(line)
            if m:
                group = slug(m.group(1))
            table = extraction_check.table_at(lines, i) if group else None
            if table:
                header = [h.lower() for h in table[0]]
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
