#!/usr/bin/env python3
"""Extracts the counter-equation rows from the Markdown tables of the design documents (every
.md file of a folder, in name order) into the equation data file, one row per line:

    E<n> <TAB> read|max|read,max <TAB> u64|float <TAB> formula <TAB> users

With --check, renders the data file back into table rows and compares them with the document's
rows instead of writing anything (exit status 1 on any difference)."""
import argparse
import os
import re
import sys

import extraction_check

ROW = re.compile(r"^\| (E\d+) \| ([^|]+) \| ([^|]+) \| (.+) \| ([^|]*) \|$")


def document_rows(folder):
    rows = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".md"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if ROW.match(line):
                    rows.append(line)
    return rows


def parse(line):
    m = ROW.match(line)
    number, kind, typ, formula, users = (g.strip() for g in m.groups())
    return number, kind, typ, formula, users


def render(fields):
    number, kind, typ, formula, users = fields
    return "| %s | %s | %s | %s | %s |" % (number, kind, typ, formula, users)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("documents", help="folder of the design documents")
    ap.add_argument("data")
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    rows = document_rows(args.documents)
    if args.check:
        with open(args.data, encoding="utf-8") as f:
            data = [l.rstrip("\n").split("\t") for l in f if l.strip() and not l.startswith("#")]
        return extraction_check.compare([render(d) for d in data], rows, "equation rows")
    with open(args.data, "w", encoding="utf-8") as out:
        out.write("# Counter equations E1 to E818: number, kind, result type, formula, users.\n")
        out.write("# Extracted mechanically by tools/metrics/extract_equations.py; do not edit by hand.\n")
        for line in rows:
            out.write("\t".join(parse(line)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
