#!/usr/bin/env python3
"""Extracts the set tables of the metric catalogues from the Markdown design documents (every .md
file of a folder, in name order) into the set data file, one row per line:

    catalogue <TAB> ID <TAB> position <TAB> symbol <TAB> name <TAB> GUID <TAB> family group
    copy <TAB> family group <TAB> table <TAB> platform <TAB> tier <TAB> GUID <TAB> name <TAB>
        counters <TAB> flex <TAB> boolean <TAB> mux

The catalogue rows come from the tables that list a register-all operation's sets in order; the
copy rows from the tables of a family's copies (one row per platform and tier). Cells a table
lacks are "-"; rule texts (a mux count that depends on the configuration) are kept as they stand.
`family group` is the slug of the section title, as in the counter data file.

With --check, compares the data file with a fresh extraction instead of writing it."""
import re
import sys

import extraction_check
from extract_catalogue_counters import slug

HEADING = re.compile(r"^# Part ([0-9.]+): (.*)$")
QUOTED = re.compile(r'"([^"]+)"')


def unq(v):
    return v.strip().strip('"').strip("`")


def extract(folder):
    docs = extraction_check.documents(folder)
    groups = {}
    for lines in docs:
        for line in lines:
            m = HEADING.match(line)
            if m:
                groups[m.group(1)] = slug(m.group(2))
    rows = []
    for lines in docs:
        group, paragraph, i = None, "", 0
        while i < len(lines):
            line = lines[i]
            m = HEADING.match(line)
            if m:
                group = groups[m.group(1)]
            table = extraction_check.table_at(lines, i) if group else None
            if table:
                header, body, i = table
                body = [dict(zip(header, r)) for r in body]
                op = re.search(r"`korva_perf_register_catalogue_(\w+)`", paragraph)
                if header[:2] == ["#", "Symbol name"] and op:
                    for r in body:
                        rows.append(["catalogue", op.group(1), r["#"], unq(r["Symbol name"]), unq(r["Name"]),
                                     unq(r["GUID"]), groups.get(r["Part"], "-")])
                elif header[:2] == ["Platform", "Tier"] and "Registration operation" in header:
                    q = QUOTED.search(paragraph)
                    table = q.group(1) if q else "common"
                    for r in body:
                        rows.append(["copy", group, table, r["Platform"], r["Tier"], unq(r["GUID"]),
                                     unq(r.get("Name", "-")), r.get("Counters", "-"), r.get("Flex", "-"),
                                     r.get("Boolean", "-"), r.get("Mux", r.get("Mux entries", "-"))])
                continue
            if line.strip() and not line.startswith("|"):
                paragraph = line
            i += 1
    return rows


HEADER = ("# Sets of the metric catalogues: the catalogues' set lists and the families' copies.\n"
          "# Extracted mechanically by tools/metrics/extract_catalogue_sets.py; do not edit by hand.\n")


def main():
    return extraction_check.run(extract, HEADER, "lines of set data")


if __name__ == "__main__":
    sys.exit(main())
