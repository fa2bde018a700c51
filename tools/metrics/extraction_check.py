"""What the extractors of the design documents share: reading the documents' sections, comparing
a data file's rows with a fresh extraction and telling the first difference."""
import os
import re

# A section's heading line in the design documents: its number and its title (group 1).
SECTION_HEADING = re.compile(r"^# Part [0-9.]+: (.*)$")


def section_heading(number, title):
    """The heading line that opens section `number` titled `title`, as the documents write it."""
    return "# Part %s: %s" % (number, title)


def sections(folder, wanted):
    """(title, lines) of every section (opened by its heading line) of every document of a folder,
    in name order, whose title wanted(title) accepts."""
    out = []
    for fname in sorted(os.listdir(folder)):
        if not fname.endswith(".md"):
            continue
        title, lines = None, []
        with open(os.path.join(folder, fname), encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("# "):
                    if title is not None:
                        out.append((title, lines))
                    m = SECTION_HEADING.match(line)
                    title = m.group(1) if m and wanted(line) else None
                    lines = []
                elif title is not None:
                    lines.append(line)
        if title is not None:
            out.append((title, lines))
    return out


def documents(folder):
    """The lines of every .md file of a folder, in name order."""
    out = []
    for fname in sorted(os.listdir(folder)):
        if fname.endswith(".md"):
            with open(os.path.join(folder, fname), encoding="utf-8") as f:
                out.append([l.rstrip("\n") for l in f])
    return out


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def table_at(lines, i):
    """At the header line i of a table (a header row followed by a rule): the header cells, the
    body rows as cell lists and the line after the table; None elsewhere."""
    if not (lines[i].startswith("|") and i + 1 < len(lines) and lines[i + 1].startswith("|---")):
        return None
    j, body = i + 2, []
    while j < len(lines) and lines[j].startswith("|"):
        body.append(cells(lines[j]))
        j += 1
    return cells(lines[i]), body, j


def compare(data_rows, document_rows, what):
    """0 and a summary when the two lists agree; else 1 after printing the first difference."""
    if data_rows == document_rows:
        print("%d %s agree with the documents" % (len(document_rows), what))
        return 0
    for a, b in zip(data_rows, document_rows):
        if a != b:
            print("data:     " + a + "\ndocument: " + b)
            break
    print("extraction differs (%d data rows, %d document rows)" % (len(data_rows), len(document_rows)))
    return 1


def cross_reference(cell):
    """A cell that points to another of the documents' numbered sections names it as a section
    of the design documents, the way the data files speak of them."""
    return re.sub(r"\bParts? (\d+\.\d+)", r"section \1 of the design documents", cell)


def run(extract, header, what):
    """The command line of a table extractor: DOCUMENTS DATA [--check]. Writes the header and
    the extracted rows (tab-separated) to DATA, or with --check compares DATA with them."""
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("documents", help="folder of the design documents")
    ap.add_argument("data")
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    rows = [[cross_reference(c) for c in r] for r in extract(args.documents)]
    text = header + "".join("\t".join(r) + "\n" for r in rows)
    if args.check:
        with open(args.data, encoding="utf-8") as f:
            old = f.read().splitlines()
        return compare(old, text.splitlines(), what)
    with open(args.data, "w", encoding="utf-8") as out:
        out.write(text)
    return 0
