#!/usr/bin/env python3
"""Fails when a retired spelling of a back-end name is used again.

The data file lists one retired spelling per line: the word, the spelling that replaced it (or
"-"), and the folders (relative to the source root) where the word is retired; elsewhere it may
be legitimate. Every whole-word use of a retired word in a file under those folders is listed,
with its file and line, and makes the check fail. The data file itself is skipped.

  retired_names_check.py --data retired_names.txt --root <source root> [--scan src tests]
  retired_names_check.py --self-test
"""

import argparse
import os
import re
import sys
import tempfile

WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def read_table(path):
    """word -> (taken, [folders]); malformed lines are errors."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) < 3 or not WORD.fullmatch(fields[0]):
                raise ValueError(f"{path}:{number}: expected: word taken folder...")
            if fields[0] in table:
                raise ValueError(f"{path}:{number}: {fields[0]} listed twice")
            table[fields[0]] = (fields[1], [os.path.normpath(d) for d in fields[2:]])
    return table


def applies(folders, relpath):
    return any(relpath == d or relpath.startswith(d + os.sep) for d in folders)


def scan(root, table, scan_dirs, skip):
    """The hits as (relative path, line number, word, taken), in path and line order."""
    hits = []
    skip = {os.path.realpath(p) for p in skip}
    for top in scan_dirs:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.realpath(path) in skip:
                    continue
                rel = os.path.relpath(path, root)
                words = {w: v for w, v in table.items() if applies(v[1], rel)}
                if not words:
                    continue
                try:
                    with open(path, encoding="utf-8") as f:
                        text = f.read()
                except (UnicodeDecodeError, OSError):
                    continue  # binary files hold no names
                for number, line in enumerate(text.splitlines(), 1):
                    for m in WORD.finditer(line):
                        if m.group(0) in words:
                            hits.append((rel, number, m.group(0), words[m.group(0)][0]))
    return sorted(hits, key=lambda h: (h[0], h[1]))


def report(hits):
    for rel, number, word, taken in hits:
        use = f" (use {taken})" if taken != "-" else ""
        print(f"{rel}:{number}: retired spelling {word}{use}")


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def write(rel, text):
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        write("names.txt", "old_name new_name src/a\nother_old - src tests\n")
        write("src/a/x.cpp", "int old_name;\nint old_name_longer; int my_old_name;\n")
        write("src/b/y.cpp", "int old_name; // legitimate here\n")
        write("src/a/deep/z.h", "other_old(); old_name + 1;\n")
        write("tests/t.cpp", "x.other_old = 0;\n")
        write("src/a/bin.dat", "\xff\xfe old_name")
        with open(os.path.join(root, "src/a/raw.bin"), "wb") as f:
            f.write(b"\xff\xfe old_name \x00")
        table = read_table(os.path.join(root, "names.txt"))
        hits = scan(root, table, ["src", "tests"], [os.path.join(root, "names.txt")])
        want = [
            ("src/a/bin.dat", 1, "old_name", "new_name"),
            ("src/a/deep/z.h", 1, "other_old", "-"),
            ("src/a/deep/z.h", 1, "old_name", "new_name"),
            ("src/a/x.cpp", 1, "old_name", "new_name"),
            ("tests/t.cpp", 1, "other_old", "-"),
        ]
        if hits != want:
            print("self-test: got", hits, "want", want)
            return 1
    print("self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data")
    parser.add_argument("--root")
    parser.add_argument("--scan", nargs="*", default=["src", "tests"])
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    table = read_table(args.data)
    hits = scan(args.root, table, args.scan, [args.data])
    report(hits)
    if hits:
        print(f"{len(hits)} use(s) of retired spellings")
        return 1
    print(f"no retired spelling among {len(table)} in use")
    return 0


if __name__ == "__main__":
    sys.exit(main())
