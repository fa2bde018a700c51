#!/usr/bin/env python3
"""Extracts the member tables that give one set a row by its own columns (a table whose header
begins with "Set" and "GUID" and has a column of multiplexer list pairs, "Mux regs" or "Mux
pairs") from the Markdown design documents into one data file, each column kept under its header
words. One row per line, tab-separated:

    row <TAB> group <TAB> table <TAB> set <TAB> GUID <TAB> KEY=VALUE <TAB> KEY=VALUE ...

`group` is the slug of the section title, `table` the number of the member table in its section
(from 1), `set` the set's symbol. Each further column is one cell under its header words made a
key (lower case, every run of other characters an underscore: "ZqCore k" gives zqcore_k, "Mux
regs" mux_regs), the cell's value as written without its code or quote marks.

A table that gives each set a row in both catalogues of a platform ("Set" or "Symbol name" first,
with the columns "GUID, small catalogue" and "GUID, large catalogue") gives one row per catalogue
that holds the set, under that catalogue's GUID, with the cell catalogue=small or large; a cell
"A / B" (under a header "X (small / large)") is A in the small row and B in the large one. So
does a table by EU count ("GUID, fewer than 65 EUs" and "GUID, 65 to 128 EUs") that gives its sets'
register-list counts ("Flex regs"); a later table "| Set | Flex list |" of the section adds to each
of their rows the cell flex_list=REG=VALUE ..., the set's flex list.

With --check, compares the data file with a fresh extraction instead of writing it."""
import re
import sys

import catalogue_readers
import extraction_check
from extract_catalogue_counters import slug

HEADING = extraction_check.SECTION_HEADING
GUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def key(header):
    return "_".join(w for w in re.split(r"[^a-z0-9]+", header.lower()) if w)


def is_member_table(header):
    return header[:2] == ["Set", "GUID"] and any(re.fullmatch(r"Mux (regs|pairs)", h) for h in header)


# The two GUID columns of a table that gives each set's row in a small and a large catalogue; the
# per-family member tables write them "GUID (small)" and "GUID (large)", others by EU count.
PAIRED_GUIDS = ("GUID, small catalogue", "GUID, large catalogue")
FAMILY_GUIDS = ("GUID (small)", "GUID (large)")
EU_GUIDS = ("GUID, fewer than 65 EUs", "GUID, 65 to 128 EUs")
PAIRED = re.compile(r"^(.*?) \((?:small / large|fewer than 65 / 65 to 128)\)$")


def is_paired_table(header):
    return header[0] in ("Set", "Symbol name") and all(g in header for g in PAIRED_GUIDS)


def is_eu_table(header):
    """A member table of both catalogues by EU count that gives each set's register-list counts."""
    return header[0] == "Set" and all(g in header for g in EU_GUIDS) and "Flex regs" in header


def flex_cell(group, cell):
    """A flex-list cell "0xe458 = 0x5004, 0xe558 = 0x1000" as the pairs REG=VALUE, blank-separated."""
    pairs = []
    for part in cell.split(","):
        m = re.fullmatch(r"\s*(0x[0-9a-f]+) = (0x[0-9a-f]+)\s*", part)
        if not m:
            raise catalogue_readers.ReadError("flex list %s: %r" % (group, cell))
        pairs.append("%s=%s" % m.groups())
    return " ".join(pairs)


def paired_guid_columns(header):
    """The small and the large catalogue's GUID headers of a table of both catalogues, or None."""
    for pair in (PAIRED_GUIDS, FAMILY_GUIDS, EU_GUIDS):
        if header[0] in ("Set", "Symbol name") and all(g in header for g in pair):
            return pair
    return None


def paired_rows(group, table, header, body, guids=PAIRED_GUIDS):
    """The rows of a table of both catalogues: one row per catalogue whose GUID cell holds a GUID
    (a cell "-", "- (...)" or "not in ..." names no set), with the cell catalogue=small or large; a
    cell written "small / large" (under a header "X (small / large)", or any cell of two values
    about one slash) gives that catalogue's value."""
    out = []
    guid_at = [header.index(g) for g in guids]
    names = [PAIRED.sub(r"\1", h) for h in header]
    keys = [key(n) for i, n in enumerate(names) if i and i not in guid_at]
    if len(set(keys)) != len(keys) or "catalogue" in keys:
        raise catalogue_readers.ReadError("member table %s/%d: two columns of one key" % (group, table))
    for row in body:
        if len(row) != len(header):
            raise catalogue_readers.ReadError("member table %s/%d: row %r" % (group, table, row))
        symbol = row[0].strip("`")
        if not re.fullmatch(r"\w+", symbol):
            raise catalogue_readers.ReadError("member table %s/%d: set %r" % (group, table, row[0]))
        for which, at in zip(("small", "large"), guid_at):
            guid = row[at].strip('"')
            if not GUID.match(guid):
                if guid == "-" or guid.startswith("- (") or guid.startswith("not in"):
                    continue
                raise catalogue_readers.ReadError("member table %s/%d: %s GUID %r" % (group, table, symbol, guid))
            cells = ["catalogue=" + which]
            for i, (h, c) in enumerate(zip(header, row)):
                if i == 0 or i in guid_at:
                    continue
                c = c.replace("`", "").replace('"', "").replace("\t", " ").strip()
                halves = c.split(" / ")
                if PAIRED.match(h) or len(halves) == 2:
                    if len(halves) != 2:
                        raise catalogue_readers.ReadError("member table %s/%d: %s cell %r is no pair" %
                                                          (group, table, symbol, c))
                    c = halves[which == "large"]
                cells.append("%s=%s" % (key(names[i]), c))
            out.append(["row", group, str(table), symbol, guid] + cells)
    return out


def member_rows(group, table, header, body):
    out = []
    keys = [key(h) for h in header[2:]]
    if len(set(keys)) != len(keys):
        raise catalogue_readers.ReadError("member table %s/%d: two columns of one key" % (group, table))
    for row in body:
        if len(row) != len(header):
            raise catalogue_readers.ReadError("member table %s/%d: row %r" % (group, table, row))
        symbol, guid = row[0].strip("`"), row[1].strip('"')
        if not re.fullmatch(r"\w+", symbol) or not GUID.match(guid):
            raise catalogue_readers.ReadError("member table %s/%d: set %r, GUID %r" % (group, table, row[0], row[1]))
        cells = ["%s=%s" % (k, c.replace("`", "").replace('"', "").replace("\t", " ")) for k, c in zip(keys, row[2:])]
        out.append(["row", group, str(table), symbol, guid] + cells)
    return out


def extract(folder):
    rows = []
    for lines in extraction_check.documents(folder):
        group, tables, i = None, 0, 0
        while i < len(lines):
            m = HEADING.match(lines[i])
            if m:
                group, tables = slug(m.group(1)), 0
            table = extraction_check.table_at(lines, i) if group else None
            if table:
                if is_member_table(table[0]):
                    tables += 1
                    rows += member_rows(group, tables, table[0], table[1])
                elif is_paired_table(table[0]):
                    tables += 1
                    rows += paired_rows(group, tables, table[0], table[1])
                elif is_eu_table(table[0]):
                    tables += 1
                    rows += paired_rows(group, tables, table[0], table[1], EU_GUIDS)
                elif table[0] == ["Set", "Flex list"]:
                    # The flex lists of sets of the section's member rows, one cell per set.
                    lists = {r[0].strip("`"): flex_cell(group, r[1]) for r in table[1]}
                    given = set()
                    for r in rows:
                        if r[1] == group and r[3] in lists:
                            r.append("flex_list=" + lists[r[3]])
                            given.add(r[3])
                    if set(lists) - given:
                        raise catalogue_readers.ReadError("flex list %s: no member row of %s" %
                                                          (group, sorted(set(lists) - given)))
                i = table[2]
                continue
            i += 1
    return rows


HEADER = ("# The member tables that give each set a row of its own columns, one row a set, each cell under\n"
          "# its header words. Extracted mechanically by tools/metrics/extract_member_rows.py; do not edit\n"
          "# by hand.\n")


def main():
    try:
        return extraction_check.run(extract, HEADER, "member rows")
    except catalogue_readers.ReadError as e:
        print("extract_member_rows: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
