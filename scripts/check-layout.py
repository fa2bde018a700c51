#!/usr/bin/env python3
"""Checks the tree's layout; prints each fault and exits 1 when there is one.

- tests/ mirrors src/: a test folder (one that registers tests with a .cmake file or a
  CMakeLists.txt, or holds *_test.cpp files) has a source folder of the same path under src/
  (tests/tools/ mirrors tools/, tests/scripts/ mirrors scripts/). Data and fixture folders inside a test folder register no
  tests of their own and need none; the few test folders that serve a whole program rather
  than a source folder are listed below with the reason.
- Every include names a header by its real path: an include of "a/b/name.h" that is not found
  at src/a/b/name.h (nor beside the including file) while src/a/b/ holds name.h in one of its
  subfolders uses the name of a header that has moved.

  scripts/check-layout.py [ROOT]
"""
import os
import re
import sys

# Test folders without a source folder of their own, and why.
OWN_FOLDERS = {
    'tests': 'the helpers every test folder shares',
    'tests/korva/vulkan_quarn/loader': 'the end-to-end tests through the Vulkan loader',
    'tests/vulkan/runtime/device/test_icd': 'the test ICD that the loader tests of the runtime load',
}
SCANNED = ('.cpp', '.h', '.c', '.inc', '.py')
INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')


def is_test_folder(files):
    return any(f.endswith('.cmake') or f == 'CMakeLists.txt' or f.endswith('_test.cpp')
               for f in files)


def mirror_faults(root):
    faults = []
    for folder, dirs, files in os.walk(os.path.join(root, 'tests')):
        dirs.sort()
        rel = os.path.relpath(folder, root)
        if rel in OWN_FOLDERS or not is_test_folder(files):
            continue
        parts = rel.split(os.sep)[1:]
        source = os.path.join(*parts) if parts[:1] in (['tools'], ['scripts']) \
            else os.path.join('src', *parts)
        if not os.path.isdir(os.path.join(root, source)):
            faults.append(f'{rel}/ holds tests but there is no {source}/')
    return faults


def headers_below(root):
    """name -> the folders (relative to src/) that hold a header of that name."""
    where = {}
    for folder, _, files in os.walk(os.path.join(root, 'src')):
        rel = os.path.relpath(folder, os.path.join(root, 'src'))
        for f in files:
            if f.endswith(('.h', '.inc')):
                where.setdefault(f, []).append(rel)
    return where


def include_faults(root):
    where = headers_below(root)
    faults = []
    for top in ('src', 'tests', 'tools'):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for f in sorted(files):
                if not f.endswith(SCANNED):
                    continue
                path = os.path.join(folder, f)
                with open(path, encoding='utf-8', errors='replace') as fh:
                    text = fh.read()
                for line_no, name in includes(text):
                    fault = old_name(root, folder, name, where)
                    if fault:
                        faults.append(f'{os.path.relpath(path, root)}:{line_no}: includes '
                                      f'"{name}", which is now "{fault}"')
    return faults


def includes(text):
    for m in INCLUDE.finditer(text):
        yield text.count('\n', 0, m.start()) + 1, m.group(1)


def old_name(root, folder, name, where):
    """The real path of the header that NAME once named, or None if NAME is not an old name."""
    if '/' not in name or name.startswith('.'):
        return None
    if os.path.exists(os.path.join(root, 'src', name)) or \
            os.path.exists(os.path.join(folder, name)):
        return None
    old_dir, base = name.rsplit('/', 1)
    moved = [d for d in where.get(base, []) if d.startswith(old_dir + '/')]
    return f'{moved[0]}/{base}' if moved else None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    faults = mirror_faults(root) + include_faults(root)
    for f in faults:
        print(f)
    if faults:
        print(f'{len(faults)} layout faults', file=sys.stderr)
        return 1
    print('layout: tests mirror src, every include names its header\'s real path')
    return 0


if __name__ == '__main__':
    sys.exit(main())
