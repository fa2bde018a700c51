"""What the catalogue checks read of the documents: every titled section's lines, and a table
row's cells."""
import os
import re


def sections(folder):
    """Title -> lines, for every titled section of every document in the folder."""
    out, title = {}, None
    for fname in sorted(os.listdir(folder)):
        if not fname.endswith(".md"):
            continue
        title = None
        with open(os.path.join(folder, fname), encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                m = re.match(r"^# Part [0-9.]+: (.*)$", line)
                if m:
                    title = m.group(1)
                    out[title] = []
                elif line.startswith("# "):
                    title = None
                elif title:
                    out[title].append(line)
    return out


def cells(line):
    """The cells of a table row, stripped."""
    return [c.strip() for c in line.strip().strip("|").split("|")]
