#!/usr/bin/env python3
"""Extracts the counter tables of the metric catalogues from the Markdown design documents
(every .md file of a folder, in name order) into the counter data file, one row per line:

    group <TAB> table <TAB> entry <TAB> symbol <TAB> name <TAB> data type <TAB> read <TAB> max <TAB> condition

`group` is the section title the table stands under, shortened to a slug ("generation_8",
"per_unit_generation_8", "render_basic"); `table` is the first quoted text of the paragraph before
the table (a set's symbol), or "common" when it quotes none. Columns a table does not have are
"-". Names the documents leave open ("(see below)") are kept as they stand; the set description
file names them.

With --check, compares the data file with a fresh extraction instead of writing it (exit status 1
on any difference)."""
import argparse
import os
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


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def unquote(text, mark):
    if len(text) >= 2 and text[0] == mark and text[-1] == mark:
        return text[1:-1]
    return text


def extract(folder):
    rows = []
    for fname in sorted(os.listdir(folder)):
        if not fname.endswith(".md"):
            continue
        with open(os.path.join(folder, fname), encoding="utf-8") as f:
            lines = [l.rstrip("\n") for l in f]
        group = None
        paragraph = ""
        i = 0
        while i < len(lines):
            line = lines[i]
            m = HEADING.match(line)
            if m:
                group = slug(m.group(1))
            if line.startswith("| Entry |") and group:
                header = cells(line)
                q = QUOTED.search(paragraph)
                table = q.group(1) if q else "common"
                i += 2  # header and rule
                while i < len(lines) and lines[i].startswith("|"):
                    c = dict(zip(header, cells(lines[i])))
                    out = [group, table]
                    for col in COLUMNS:
                        v = c.get(col, "-")
                        if col == "Symbol":
                            v = unquote(v, "`")
                        if col == "Name":
                            v = unquote(v, '"')
                        out.append(v)
                    rows.append(out)
                    i += 1
                continue
            if line.strip() and not line.startswith("|"):
                paragraph = line
            i += 1
    return rows


HEADER = ("# Counters of the metric catalogues: group, table, entry, symbol, name, data type, read,\n"
          "# max, condition. Extracted mechanically by tools/metrics/extract_catalogue_counters.py;\n"
          "# do not edit by hand.\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("documents", help="folder of the design documents")
    ap.add_argument("data")
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    rows = extract(args.documents)
    text = HEADER + "".join("\t".join(r) + "\n" for r in rows)
    if args.check:
        with open(args.data, encoding="utf-8") as f:
            old = f.read().splitlines()
        return extraction_check.compare(old, text.splitlines(), "lines of counter data")
    with open(args.data, "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
