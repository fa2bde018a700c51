#!/usr/bin/env python3
"""Extracts the named read and max routines of the later catalogues' service lists in the
design documents into one alias file per catalogue group, each row naming the equation E1 to
E818 that the routine computes:

    name <TAB> read|max <TAB> u64|float <TAB> E<n>|core <TAB> formula <TAB> text|hand

The formula is the routine's line transcribed into the equation language: read mechanically
from the stock phrasings ("text"), or transcribed by hand where a line says more ("hand"; such
rows are kept from the existing file). "core" marks the constant maxima that the core defines
itself (korva_perf_max_percent, korva_perf_max_hundred).

    extract_equation_aliases.py DOCUMENTS DATA_FOLDER [--check]

Without --check it rewrites the files (keeping the hand rows); with --check it counts the
routines of each group in the documents, compares names and mechanical formulas with the files,
and resolves every formula to its equation again (exit status 1 on any difference)."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import equation_forms  # noqa: E402
import extraction_check  # noqa: E402
import prose_formulas  # noqa: E402

# Each group is the service list that names one of these routines.
GROUPS = [
    ("platforms_16_to_34", "`korva_perf_register_platform16`"),
    ("platform_25", "`korva_perf_register_platform25_sets`"),
    ("platforms_28_to_31", "`korva_perf_register_all_p28_eu64`"),
    ("platform_23", "`korva_perf_max_gpu_frequency`"),
]
HEADER = ("# Named read and max routines of the %s catalogues: name, kind, result type, equation,\n"
          "# formula, how transcribed. Extracted by tools/metrics/extract_equation_aliases.py; only\n"
          "# the formulas of the rows marked hand are edited by hand.\n")
CORE = {"korva_perf_max_percent": ("float", "100.0"), "korva_perf_max_hundred": ("u64", "100")}
LINE = re.compile(r"^- `(korva_perf_(?:eq|max|read)_\w+)`: (.*)$")
KIND = re.compile(r"^(?:read|max) (?:equation|function|routine|callback); (?:float\. )?|^(?:max|read) "
                  r"(?:equation|callback)[;:] ")
NAME = re.compile(r"`(korva_perf_\w+)`")
AS = re.compile(r"^as `(korva_perf_\w+)` (?:with|over) (.*?)\.?$")


def service_sections(folder):
    """The lines of every neighbouring-services section of the performance core."""
    return [lines for _, lines in extraction_check.sections(
        folder, lambda line: line.endswith(": Services of Performance counters: core and catalogue for supported GPUs"))]


def expand_range(first, last):
    """korva_perf_read_a0 .. korva_perf_read_a18."""
    m1, m2 = re.match(r"^(.*?)(\d+)$", first), re.match(r"^(.*?)(\d+)$", last)
    if not (m1 and m2 and m1.group(1) == m2.group(1)):
        raise SystemExit("cannot expand the range %s to %s" % (first, last))
    return ["%s%d" % (m1.group(1), i) for i in range(int(m1.group(2)), int(m2.group(2)) + 1)]


def listed_names(sentence):
    names = []
    parts = re.split(r"`(korva_perf_\w+)`", sentence)
    i = 1
    while i < len(parts):
        name = parts[i]
        between = parts[i + 1] if i + 1 < len(parts) else ""
        if between.strip() == "to" and i + 2 < len(parts):
            names += expand_range(name, parts[i + 2])
            i += 4
            continue
        names.append(name)
        i += 2
    return names


SLOT_NAME = re.compile(r"^korva_perf_read_([abc])(\d+)$")
SUM_NAME = re.compile(r"^korva_perf_read_([abc])(\d+)_plus_([abc])(\d+)$")


def group_routines(lines):
    """[(name, description)] of one service list, in the order of the text; routines that a
    sentence lists together get their formula from their names."""
    out = []
    for line in lines:
        m = LINE.match(line)
        if m:
            out.append((m.group(1), m.group(2)))
            continue
        if line.startswith("- The raw read routines") or line.startswith("- The sum routines"):
            head = line.split(":", 1)[0]
            for name in listed_names(head):
                out.append((name, None))
    return out


def slot(letter, index):
    return "%s[%s]" % (letter.upper(), index)


def mechanical(name, body, known):
    """The formula read from the line, or None. known: formulas of the group so far."""
    if body is None:
        m = SLOT_NAME.match(name)
        if m:
            return slot(*m.groups())
        m = SUM_NAME.match(name)
        if m:
            return "%s + %s" % (slot(m.group(1), m.group(2)), slot(m.group(3), m.group(4)))
        return None
    body = KIND.sub("", body, count=1)
    m = AS.match(body)
    if m:
        base = known.get(m.group(1))
        return prose_formulas.substitute(base, m.group(2)) if base else None
    return prose_formulas.read_line(body)


def read_file(path):
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                rows.append(line.rstrip("\n").split("\t"))
    return rows


def counter_symbol(name):
    """The counter a routine is named after: its name without prefix and without a _2 ending."""
    s = re.sub(r"^korva_perf_(?:eq|max|read)_", "", name)
    return re.sub(r"_\d+$", "", s)


def resolve(index, name, formula):
    """(type, equation) of a formula: E<n>, core, or an error text."""
    if name in CORE:
        typ, value = CORE[name]
        if formula != value:
            return typ, "core routine %s is %s, not %s" % (name, value, formula)
        return typ, "core"
    try:
        typ = equation_forms.equation_form(formula)[0]
        number = index.resolve(formula, counter_symbol(name))
    except equation_forms.FormError as err:
        return None, "%s: %s" % (err, formula)
    if number is None:
        return typ, "equals no equation: %s" % formula
    return typ, "E%d" % number


def build(index, routines, old):
    """The rows of one group, and the texts of the lines that still need a hand transcription."""
    by_name = {r[0]: r for r in old}
    rows, missing, known = [], [], {}
    pending = list(routines)
    for _ in range(4):  # "as `other` with ..." may name a routine further down
        later = []
        for name, body in pending:
            f = mechanical(name, body, known)
            if f is None and body is not None and AS.match(KIND.sub("", body, count=1)) and \
                    AS.match(KIND.sub("", body, count=1)).group(1) not in known:
                later.append((name, body))
                continue
            if f is not None:
                known[name] = f
        pending = later
    for name, body in routines:
        kind = "max" if name.startswith("korva_perf_max_") else "read"
        if name in by_name and by_name[name][5] == "hand":
            formula, how = by_name[name][4], "hand"
        elif name in known:
            formula, how = equation_forms.pretty(equation_forms.parse(known[name])), "text"
        elif name in CORE:
            formula, how = CORE[name][1], "hand"
        else:
            missing.append("%s: %s" % (name, body))
            rows.append([name, kind, "?", "?", "?", "hand"])
            continue
        typ, eq = resolve(index, name, formula)
        rows.append([name, kind, typ or "?", eq, formula, how])
    return rows, missing


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("documents")
    ap.add_argument("data", help="folder of the alias files")
    ap.add_argument("--equations", required=True)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    index = equation_forms.EquationIndex(args.equations)
    groups = {g: [] for g, _ in GROUPS}
    for lines in service_sections(args.documents):
        joined = "\n".join(lines)
        for g, marker in GROUPS:
            if marker in joined:
                seen = {n for n, _ in groups[g]}
                groups[g] += [r for r in group_routines(lines) if r[0] not in seen]
                break
    failed = 0
    for g, _ in GROUPS:
        path = os.path.join(args.data, g + ".tsv")
        old = read_file(path)
        rows, missing = build(index, groups[g], old)
        bad = [r for r in rows if not (r[3] == "core" or re.fullmatch(r"E\d+", r[3]))]
        for r in bad:
            print("%s: %s: %s" % (g, r[0], r[3]))
        for m in missing:
            print("%s: needs a transcription by hand: %s" % (g, m))
        failed += len(bad)
        hand = sum(1 for r in rows if r[5] == "hand")
        print("%s: %d routines (%d read from the text, %d transcribed by hand)" % (g, len(groups[g]),
                                                                                   len(rows) - hand, hand))
        if args.check:
            if [r for r in rows] != old:
                names_doc = [n for n, _ in groups[g]]
                names_file = [r[0] for r in old]
                if names_doc != names_file:
                    print("%s: the file's routines differ from the documents'" % g)
                else:
                    for a, b in zip(rows, old):
                        if a != b:
                            print("%s: data %s\n%s: now  %s" % (g, "\t".join(b), g, "\t".join(a)))
                            break
                failed += 1
        else:
            with open(path, "w", encoding="utf-8") as out:
                out.write(HEADER % g.replace("_", " "))
                for r in rows:
                    out.write("\t".join(r) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
