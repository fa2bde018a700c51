#!/usr/bin/env python3
"""Generates the runtime's instance- and device-extension tables from the Vulkan registry.

Outputs (into --out):
  vk_extensions.h    the table declarations (the row numbers, VK_INSTANCE_EXTENSION_ROW_<name>
                     and VK_DEVICE_EXTENSION_ROW_<name>, and the counts are in the entry-point
                     header, which is made from the same model)
  vk_extensions.cpp  one VkExtensionProperties row per extension (name and the registry's
                     spec version), and per table the rows ordered by name for lookups

The rows are the registry model's extension tables (extension_table()): every extension the
vulkan API supports, provisional ones included, plus VK_ANDROID_native_buffer; KHR first, then
EXT, then the rest, each group by name in byte order. The enabled and supported flag arrays of
instances, physical devices and devices follow this row order.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import arg_parser, write_if_changed  # noqa: E402
import vkreg  # noqa: E402

BANNER = "// Generated from the Vulkan registry by gen_vk_extensions.py. Do not edit.\n"


def spec_version(ext):
    v = ext.spec_version()
    if v is None:
        raise ValueError(f"{ext.name} has no spec version")
    return v


def gen_header():
    out = [BANNER, """#pragma once

#include <cstdint>

#include "vulkan/runtime/device/vk_entrypoints.h"
#include "vulkan/vulkan.h"

"""]
    out.append("""// The rows: extension name and the registry's spec version.
extern const VkExtensionProperties vk_instance_extension_table[VK_INSTANCE_EXTENSION_COUNT];
extern const VkExtensionProperties vk_device_extension_table[VK_DEVICE_EXTENSION_COUNT];

// Row numbers in ascending order of the extension names (byte order), for binary search.
extern const uint16_t vk_instance_extension_by_name[VK_INSTANCE_EXTENSION_COUNT];
extern const uint16_t vk_device_extension_by_name[VK_DEVICE_EXTENSION_COUNT];
""")
    return "".join(out)


def gen_source(inst, dev):
    out = [BANNER, '#include "vulkan/runtime/device/vk_extensions.h"\n\n']
    out.append(f"static_assert(VK_INSTANCE_EXTENSION_COUNT == {len(inst)});\n")
    out.append(f"static_assert(VK_DEVICE_EXTENSION_COUNT == {len(dev)});\n")
    # The row numbers of the entry-point header must be these rows.
    for kind, rows in (("INSTANCE", inst), ("DEVICE", dev)):
        for i, x in enumerate(rows):
            out.append(f"static_assert(VK_{kind}_EXTENSION_ROW_{x.name[3:]} == {i});\n")
    out.append("\n")
    for kind, rows in (("instance", inst), ("device", dev)):
        out.append(f"const VkExtensionProperties vk_{kind}_extension_table"
                   f"[VK_{kind.upper()}_EXTENSION_COUNT] = {{\n")
        for i, x in enumerate(rows):
            out.append(f'   {{"{x.name}", {spec_version(x)}}}, // {i}\n')
        out.append("};\n\n")
        order = sorted(range(len(rows)), key=lambda i: rows[i].name.encode())
        out.append(f"const uint16_t vk_{kind}_extension_by_name"
                   f"[VK_{kind.upper()}_EXTENSION_COUNT] = {{\n")
        for i in range(0, len(order), 12):
            out.append("   " + " ".join(f"{r}," for r in order[i:i + 12]) + "\n")
        out.append("};\n\n")
    return "".join(out)


def main():
    ap = arg_parser(__doc__)
    args = ap.parse_args()
    reg = vkreg.load(args.registry)
    inst = reg.instance_extensions()
    dev = reg.device_extensions()
    if max(len(inst), len(dev)) > 0xFFFF:
        raise ValueError("extension rows do not fit 16 bits")
    write_if_changed(os.path.join(args.out, "vk_extensions.h"), gen_header())
    write_if_changed(os.path.join(args.out, "vk_extensions.cpp"), gen_source(inst, dev))


if __name__ == "__main__":
    main()
