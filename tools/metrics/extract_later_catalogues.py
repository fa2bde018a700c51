#!/usr/bin/env python3
"""Extracts what the later catalogues (platforms 16 and on) write in their own forms from the
Markdown design documents (every .md file of a folder, in name order) into one data file, one
row per line, tab-separated, "-" for what a row does not give:

    counter <TAB> group <TAB> table <TAB> position <TAB> entry <TAB> offset <TAB> symbol <TAB>
        name <TAB> category <TAB> data type <TAB> type <TAB> units <TAB> max <TAB> read <TAB>
        condition
    set <TAB> group <TAB> symbol <TAB> GUID <TAB> name <TAB> counters <TAB> flex <TAB> mux <TAB>
        boolean
    token <TAB> group <TAB> set GUID <TAB> symbol <TAB> read <TAB> kind <TAB> max <TAB> tag
    numbered <TAB> group <TAB> position <TAB> symbol <TAB> name <TAB> GUID <TAB> counters <TAB>
        optional <TAB> flex <TAB> mux <TAB> boolean <TAB> boolean list <TAB> data size <TAB>
        data size with no optional counter
    order <TAB> group <TAB> position <TAB> symbol
    text <TAB> group <TAB> table <TAB> symbol <TAB> description
    info <TAB> group <TAB> symbol <TAB> name <TAB> category <TAB> type <TAB> data type <TAB> units
        <TAB> description

Each text row follows the counter row of a table with a description column whose description
it gives, as written ("as in Ext1000" too).

Counter rows come from every counter table whose header the readers know (catalogue_readers:
a symbol column and an offset, entry or position column) other than the tables of the earlier
catalogues ("| Entry |" first); a table with several read columns ("Formula (small)", "Formula
(large)") is one table per read column ("<table>@<column>"). Set and token rows come from the
one-line set forms, numbered rows from the numbered set lists ("- 13: ..." and "13. ..."), order
rows from a registration order told as its named sets and then a range of extension sets
(catalogue_readers.order_step) or as one line of every set after the paragraph that counts them
(catalogue_readers.listed_order), one row per set from position 0; info rows from the tables
of counter-info entries by symbol ("| Symbol | Name | Category | Type | Data type | Units |
Description |"), one per entry, and from the tables of counter texts by symbol that give some of
those fields (TEXT_COLUMNS: "-" for the others, the unit from the description's last words
where no column gives it), one per entry or, where a row names its sets, one per set with the
symbol SYMBOL@SET. A section that describes the sets of a small and a large catalogue at once in
the per-set tables paired_catalogue_sets reads gives set and token rows of the groups
`group@small` and `group@large` and info rows of its counters; a section that names its
counters by stem and shader kind gives the info rows shader_kind_texts composes. `group`
is the slug of the section title and `table` the first quoted text of the paragraph before the
table, as in the counter data file; when that paragraph is a list item without one (a set's
register lists written before its table), the first quoted text of the last paragraph that is
no list item.

With --check, compares the data file with a fresh extraction instead of writing it."""
import re
import sys

import catalogue_readers
import extraction_check
import paired_catalogue_sets
import shader_kind_texts
from extract_catalogue_counters import slug

HEADING = re.compile(r"^# Part [0-9.]+: (.*)$")
QUOTED = re.compile(r'"([^"]+)"')
# The header of a table of counter-info entries by symbol.
INFO_HEADER = ["Symbol", "Name", "Category", "Type", "Data type", "Units", "Description"]
# The columns of a table of counter texts by symbol that gives some of an entry's fields: the
# display name and description always; category, type and unit codes where it has them; the sets
# whose entry a row is, in a column of their own or after the symbol.
TEXT_COLUMNS = {"Symbol": "symbol", "Sets": "sets", "Display name": "name", "Category": "category", "Type": "type",
                "Unit": "units", "Description": "desc"}
SYMBOL_SETS = re.compile(r"^`([^`]+)`\s*(?:\(in (.+)\)|of (.+)|\(all other sets\))?$")
CATEGORY_NOTE = re.compile(r'^(.*?)\s*\(category "([^"]+)"\)$')
UNIT_WORD = re.compile(r"Unit: ([a-z]+)\.$")
FIELDS = ["position", "entry", "offset", "symbol", "name", "category", "data type", "type", "units", "max"]


def text(v):
    return "-" if v is None or v == "" else str(v).replace("\t", " ")


def counter_rows(group, table, header, body):
    reads = [i for i, h in enumerate(header) if h == "read" or h.startswith("formula") or h.startswith("read ")]
    out = []
    for which in reads or [None]:
        name = table if len(reads) <= 1 else "%s@%s" % (table, header[which])
        for row in body:
            cols = {}
            for h, v in zip(header, row):
                cols.setdefault(h, v)
            if "type, units" in cols and "type" not in cols:
                t, _, u = cols["type, units"].partition(",")
                cols["type"], cols["units"] = t.strip(), u.strip()
            read = row[which] if which is not None and which < len(row) else None
            values = [catalogue_readers.unquote(cols.get(f, "")) for f in FIELDS]
            out.append(["counter", group, name] + [text(v) for v in values] +
                       [text(read and catalogue_readers.unquote(read)), text(cols.get("condition"))])
            if cols.get("description"):
                out.append(["text", group, name, text(catalogue_readers.unquote(cols["symbol"])),
                            text(catalogue_readers.unquote(cols["description"]))])
    return out


def text_entry_rows(group, header, body):
    """The info rows of a table of counter texts by symbol (TEXT_COLUMNS): one per symbol, or one per
    set a row names (SYMBOL@SET), with "-" for the fields the table does not give; without a unit
    column, the unit is the word the description ends with. None for another table."""
    names = [c.strip() for c in header]
    if names[:1] != ["Symbol"] or not {"Display name", "Description"} <= set(names) or \
            not set(names) <= set(TEXT_COLUMNS):
        return None
    out = []
    for row in body:
        cols = {TEXT_COLUMNS[h]: c.strip() for h, c in zip(names, row)}
        m = SYMBOL_SETS.match(cols["symbol"])
        if not m:
            raise ValueError("counter texts of %s: symbol cell %r" % (group, cols["symbol"]))
        listed = cols.get("sets") or m.group(2) or m.group(3) or ""
        note = CATEGORY_NOTE.match(listed)
        category = note.group(2) if note else cols.get("category")
        sets = [catalogue_readers.unquote(x) for x in (note.group(1) if note else listed).split(",") if x.strip()]
        desc = catalogue_readers.unquote(cols["desc"])
        unit = cols.get("units") or (UNIT_WORD.search(desc).group(1) if UNIT_WORD.search(desc) else None)
        fields = [catalogue_readers.unquote(cols["name"]), category and catalogue_readers.unquote(category),
                  cols.get("type"), None, unit, desc]
        for key in ["%s@%s" % (m.group(1), x) for x in sets] or [m.group(1)]:
            out.append(["info", group, key] + [text(v) for v in fields])
    return out


def extract(folder):
    rows = []
    for lines in extraction_check.documents(folder):
        group, paragraph, plain, i, named, ranged_read = None, "", "", 0, None, 0
        while i < len(lines):
            line = lines[i]
            m = HEADING.match(line)
            if m:
                group, named, ranged_read = slug(m.group(1)), None, 0
            step = catalogue_readers.order_step(line, named) if group else None
            if step:
                first = len(named or [])
                rows += [["order", group, str(first + k), sym] for k, sym in enumerate(step)]
                named = (named or []) + step
            listed = catalogue_readers.listed_order(line, paragraph) if group else None
            if listed:
                rows += [["order", group, str(k), sym] for k, (sym, _) in enumerate(listed)]
            ranged = catalogue_readers.ranged_order_step(line, plain, ranged_read) if group else None
            if ranged:
                rows += [["order", group, str(ranged[0] - 1 + k), sym] for k, sym in enumerate(ranged[1])]
                ranged_read = ranged[0] - 1 + len(ranged[1])
            table = extraction_check.table_at(lines, i) if group else None
            if table:
                if [c.strip() for c in table[0]] == INFO_HEADER:
                    rows += [["info", group] + [text(catalogue_readers.unquote(c)) for c in row] for row in table[1]]
                    i = table[2]
                    continue
                entries = text_entry_rows(group, table[0], table[1])
                if entries is not None:
                    rows += entries
                    i = table[2]
                    continue
                header, body, i = catalogue_readers.header_columns(table[0]), table[1], table[2]
                if header and not line.startswith("| Entry |"):
                    q = QUOTED.search(paragraph) or (paragraph.startswith("- ") and QUOTED.search(plain))
                    rows += counter_rows(group, q.group(1) if q else "common", header, body)
                continue
            if group and (line.startswith("- ") or re.match(r"^\d+\. ", line)):
                s = catalogue_readers.set_line(line) if line.startswith("- ") else None
                if s:
                    rows.append(["set", group, s["symbol"], s["guid"], s["name"], str(s["counters"]), str(s["flex"]),
                                 str(s["mux"]), str(s["boolean"])])
                    rows += [["token", group, s["guid"], t["symbol"], t["read"], t["kind"], text(t["max"]),
                              text(t["tag"])] for t in s["tokens"]]
                n = None if s else catalogue_readers.numbered_line(line)
                if n:
                    rows.append(["numbered", group, str(n["position"]), n["symbol"], n["name"], n["guid"],
                                 str(n["counters"]), str(n["optional"])] +
                                [text(n.get(k)) for k in ("flex", "mux", "boolean", "boolean list", "data size",
                                                          "data size empty")])
            if line.strip() and not line.startswith("|"):
                paragraph = line
                if not line.startswith("- "):
                    plain = line
            i += 1
        rows += paired_section_rows(lines)
    return rows


def paired_section_rows(lines):
    """The set lines, tokens and counter-info entries of the sections that describe a small and a
    large catalogue's sets at once (paired_catalogue_sets), section by section."""
    rows, starts = [], [i for i, line in enumerate(lines) if line.startswith("# ")] + [len(lines)]
    for a, b in zip(starts, starts[1:]):
        m = HEADING.match(lines[a])
        if m:
            rows += paired_catalogue_sets.section_rows(slug(m.group(1)), lines[a + 1:b])
            rows += shader_kind_texts.section_rows(slug(m.group(1)), lines[a + 1:b])
    return rows


HEADER = ("# The later catalogues' counter tables, set lines, their counter tokens, numbered set lists,\n"
          "# registration orders and counter-info entries by symbol.\n"
          "# Extracted mechanically by tools/metrics/extract_later_catalogues.py; do not edit by hand.\n")


def main():
    try:
        return extraction_check.run(extract, HEADER, "lines of later catalogue data")
    except catalogue_readers.ReadError as e:
        print("extract_later_catalogues: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
