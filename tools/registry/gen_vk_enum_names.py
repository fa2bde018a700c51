#!/usr/bin/env python3
"""Generates the enumerant-name functions of VkObjectType, VkResult and VkStructureType.

Every value the registry defines for the Vulkan API (values of the extensions a driver can
advertise, VK_ANDROID_native_buffer included) is named; where several names share a value the
shortest is used, the first in registry order among equally short ones. The maximum value
0x7FFFFFFF is named <PREFIX>_MAX_ENUM like the API header does.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import arg_parser, write_if_changed  # noqa: E402
import vkreg  # noqa: E402

# (enum type, function, the prefix of its MAX_ENUM name)
ENUMS = (
    ("VkObjectType", "vk_object_type_name", "VK_OBJECT_TYPE"),
    ("VkResult", "vk_result_name", "VK_RESULT"),
    ("VkStructureType", "vk_structure_type_name", "VK_STRUCTURE_TYPE"),
)

MAX_ENUM = 0x7FFFFFFF


def value_in_api(reg, v):
    for p in v.providers:
        if p == v.group or reg.is_supported(p) or p == vkreg.ANDROID_NATIVE_BUFFER:
            return True
    return False


def names_by_value(reg, group, max_prefix):
    """{value: name}, in ascending value order."""
    by_value = {}
    for v in reg.groups[group].values.values():
        if not value_in_api(reg, v):
            continue
        value = reg.value_target(v.name).value
        by_value.setdefault(value, []).append(v.name)
    by_value.setdefault(MAX_ENUM, []).append(f"{max_prefix}_MAX_ENUM")
    return {value: min(names, key=len) for value, names in sorted(by_value.items())}


def gen(reg):
    out = ["// Generated from the Vulkan registry by gen_vk_enum_names.py. Do not edit.\n\n",
           '#include "vulkan/runtime/object/enum_names.h"\n\n']
    for group, func, prefix in ENUMS:
        names = names_by_value(reg, group, prefix)
        out.append(f"// {len(names)} values.\n")
        out.append(f"const char *{func}(int32_t value)\n{{\n   switch (value) {{\n")
        for value, name in names.items():
            out.append(f"   case {value}:\n      return \"{name}\";\n")
        out.append(f"   default:\n      return \"Unknown {group} value.\";\n   }}\n}}\n\n")
    return "".join(out)


def main():
    ap = arg_parser(__doc__, out_help="the .cpp file to write")
    args = ap.parse_args()
    text = gen(vkreg.load(args.registry))
    write_if_changed(args.out, text)


if __name__ == "__main__":
    main()
