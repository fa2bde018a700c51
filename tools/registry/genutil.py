"""What every registry generator does around its own tables: read the common command line and
write its outputs.

    from genutil import arg_parser, write_if_changed
    ap = arg_parser(__doc__)                       # --registry and --out
    args = ap.parse_args()
    write_if_changed(path, text)
"""

import argparse
import os


def arg_parser(description, out_help=None):
    """A parser with the options every generator takes: --registry and --out; a generator adds
    its own before parsing."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--registry", required=True, help="folder holding vk.xml and video.xml")
    ap.add_argument("--out", required=True, help=out_help)
    return ap


def write_if_changed(path, text):
    """Writes text to path, making the folder, unless the file already holds exactly that text:
    an unchanged output keeps its time stamp, so nothing rebuilds for nothing."""
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def guard_open(record, out):
    """Opens the #ifdef of a record whose code needs its platform's macro (record.protect)."""
    if record.protect:
        out.append(f"#ifdef {record.protect}\n")


def guard_close(record, out):
    if record.protect:
        out.append(f"#endif // {record.protect}\n")
