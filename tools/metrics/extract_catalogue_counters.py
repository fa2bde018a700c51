#!/usr/bin/env python3
"""Extracts the counter tables of the metric catalogues from the Markdown design documents
(every .md file of a folder, in name order) into the counter data file, one row per line:

    group <TAB> table <TAB> entry <TAB> symbol <TAB> name <TAB> data type <TAB> read <TAB> max <TAB> condition

`group` is the section title the table stands under, shortened to a slug ("generation_8",
"per_unit_generation_8", "render_basic"); `table` is the first quoted text of the paragraph before
the table (a set's symbol), or "common" when it quotes none. Columns a table does not have are
"-" unless the paragraph before the table says what they hold ("all u64", "Max none"); a table
with one read column per variant is one table per variant ("GpuBusyness@8"). Names the documents leave open ("(see below)") are kept as they stand; the set description
file names them.

With --check, compares the data file with a fresh extraction instead of writing it (exit status 1
on any difference)."""
import re
import sys

import extraction_check

HEADING = re.compile(r"^# Part [0-9.]+: (.*)$")
QUOTED = re.compile(r'"([^"]+)"')
COLUMNS = ["Entry", "Symbol", "Name", "Data type", "Read", "Max", "Condition"]
DROP = {"metric", "metrics", "set", "sets", "catalogue", "catalogues", "of", "the"}


def slug(title):
    words = re.split(r"[^a-z0-9]+", title.lower())
    return "_".join(w for w in words if w and w not in DROP)


cells = extraction_check.cells


def unquote(text, mark):
    if len(text) >= 2 and text[0] == mark and text[-1] == mark:
        return text[1:-1]
    return text


def field(row, col, paragraph):
    """A cell; a column the table lacks is "-", or what the paragraph before says of it
    ("all u64", "Max none")."""
    v = row.get(col)
    if v is None:
        if col == "Data type" and "all u64" in paragraph:
            return "u64"
        if col == "Max" and "Max none" in paragraph and "except where given" not in paragraph:
            return "none"
        if col == "Condition":
            return "—"
        return "-"
    if col == "Symbol":
        return unquote(v, "`")
    if col == "Name":
        return unquote(v, '"')
    return v


def extract(folder):
    rows = []
    for lines in extraction_check.documents(folder):
        group = None
        paragraph = ""
        i = 0
        while i < len(lines):
            line = lines[i]
            m = HEADING.match(line)
            if m:
                group = slug(m.group(1))
            if line.startswith("| Entry |") and group and "Symbol" in cells(line):
                header = cells(line)
                q = QUOTED.search(paragraph)
                table = q.group(1) if q else "common"
                i += 2  # header and rule
                body = []
                while i < len(lines) and lines[i].startswith("|"):
                    body.append(dict(zip(header, cells(lines[i]))))
                    i += 1
                # A table with one read column per variant ("Read (8 counters)") is one table
                # per variant, "<table>@<n>", without the rows a variant does not have.
                variants = [re.match(r"^Read \((\d+) counters\)$", h) for h in header]
                variants = [(m.group(0), m.group(1)) for m in variants if m]
                for column, n in variants or [("Read", None)]:
                    for c in body:
                        c = dict(c, Read=c.get(column, "-"))
                        if c["Read"] == "—":
                            continue
                        rows.append([group, table + ("@" + n if n else "")] +
                                    [field(c, col, paragraph) for col in COLUMNS])
                continue
            if line.strip() and not line.startswith("|"):
                paragraph = line
            i += 1
    return rows


HEADER = ("# Counters of the metric catalogues: group, table, entry, symbol, name, data type, read,\n"
          "# max, condition. Extracted mechanically by tools/metrics/extract_catalogue_counters.py;\n"
          "# do not edit by hand.\n")


def main():
    return extraction_check.run(extract, HEADER, "lines of counter data")


if __name__ == "__main__":
    sys.exit(main())
