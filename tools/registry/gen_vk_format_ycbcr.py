#!/usr/bin/env python3
"""Generates the plane layout rows of the multi-planar (YCbCr) Vulkan formats.

One row per VkFormat of the two YCbCr blocks of the registry (1000156000 + 0..33 and
1000330000 + 0..3), in value order, from the registry's format descriptions:
  - formats with planes: one descriptor per plane: its compatible single-plane format, whether
    it holds chroma (every plane but the first), its width and height divisors, and the view
    swizzle: luma G; a second plane of a two-plane format B, R; the chroma planes of a
    three-plane format B and R;
  - interleaved 4:2:2 formats (4:2:2 chroma but no planes): one plane, the format itself,
    divisors 1 and 1, viewed R, G, B for 8-bit components and B, G, R for wider ones;
  - every other format, the 4:4:4 single-plane ones among them: no planes.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import arg_parser, write_if_changed  # noqa: E402
import vkreg  # noqa: E402

BLOCKS = ((1000156000, 34), (1000330000, 4))

ZERO, R, G, B = ("VK_COMPONENT_SWIZZLE_ZERO", "VK_COMPONENT_SWIZZLE_R", "VK_COMPONENT_SWIZZLE_G",
                 "VK_COMPONENT_SWIZZLE_B")


def rows(reg):
    names = {}
    for v in reg.group_values("VkFormat"):
        if not v.alias:
            names[reg.value_target(v.name).value] = v.name
    descs = vkreg.format_descriptions(reg)
    out = []
    for base, count in BLOCKS:
        block = []
        for value in range(base, base + count):
            name = names[value]
            d = descs[name]
            planes = []
            if d.planes:
                swizzles = {3: [(G, ZERO, ZERO, ZERO), (B, ZERO, ZERO, ZERO), (R, ZERO, ZERO, ZERO)],
                            2: [(G, ZERO, ZERO, ZERO), (B, R, ZERO, ZERO)]}[len(d.planes)]
                for p in sorted(d.planes, key=lambda p: p.index):
                    planes.append((p.compatible, 1 if p.index > 0 else 0, p.width_divisor,
                                   p.height_divisor, swizzles[p.index]))
            elif d.chroma == "422":
                wide = int(d.components[0].bits) > 8
                planes.append((name, 0, 1, 1, (B, G, R, ZERO) if wide else (R, G, B, ZERO)))
            block.append((value, name, planes))
        out.append(block)
    return out


def gen(blocks):
    out = ["// Generated from the Vulkan registry by gen_vk_format_ycbcr.py. Do not edit.\n\n",
           '#include "vulkan/runtime/resources/format.h"\n\n']
    for (base, count), block in zip(BLOCKS, blocks):
        out.append(f"const vk_format_ycbcr_layout_row vk_format_ycbcr_rows_{base // 1000}"
                   f"[{count}] = {{\n")
        for value, name, planes in block:
            out.append(f"   // {value} {name}\n   {{{len(planes)}, {{\n")
            for fmt, chroma, wd, hd, swz in planes:
                out.append(f"      {{{fmt}, {chroma}, {wd}, {hd}, {{{', '.join(swz)}}}}},\n")
            out.append("   }},\n")
        out.append("};\n\n")
    return "".join(out)


def main():
    ap = arg_parser(__doc__)
    args = ap.parse_args()
    text = gen(rows(vkreg.load(args.registry)))
    write_if_changed(args.out, text)


if __name__ == "__main__":
    main()
