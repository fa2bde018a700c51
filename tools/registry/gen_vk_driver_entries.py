#!/usr/bin/env python3
"""Generates a driver's entry tables from the Vulkan registry and the driver's headers.

One table per level (<table>_instance_entries, <table>_physdev_entries, <table>_device_entries),
with one entry per <prefix><Cmd> function that the given headers declare, checked against the
command's signature. The table types and slot order are the runtime's (vk_entrypoints.h).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import arg_parser, write_if_changed  # noqa: E402
import gen_vk_entrypoints as entry  # noqa: E402
import vkreg  # noqa: E402


def main():
    ap = arg_parser(__doc__, out_help="the generated .cpp file")
    ap.add_argument("--source-root", required=True, help="the include root of the headers")
    ap.add_argument("--prefix", required=True, help="function prefix, e.g. ozk_")
    ap.add_argument("--table", required=True, help="table name prefix, e.g. ozk")
    ap.add_argument("--declarations", required=True,
                    help="the header (under the source root) that declares the tables")
    ap.add_argument("--headers", nargs="*", default=[])
    args = ap.parse_args()
    reg = vkreg.load(args.registry)
    levels, _, _ = entry.load_levels(reg)
    write_if_changed(args.out,
                     entry.gen_prefixed_tables(reg, levels, args.headers, args.source_root,
                                               args.prefix, args.table, "the driver headers",
                                               args.declarations))


if __name__ == "__main__":
    main()
