#!/usr/bin/env python3
"""Writes, from the Vulkan registry's <formats>, the description of every format that has a
SPIR-V image format: its name, the SPIR-V name, whether it is one packed word, and its
components (name, bits, numeric format) in the registry's order. The storage-image tests check
the back end's format tables against it and quantise values by it."""
import argparse
import os
import xml.etree.ElementTree as ET


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--registry", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    root = ET.parse(args.registry).getroot()
    rows = []
    for fmt in root.iter("format"):
        spirv = fmt.find("spirvimageformat")
        if spirv is None:
            continue
        comps = [(c.get("name"), int(c.get("bits")), c.get("numericFormat"))
                 for c in fmt.findall("component")]
        if len(comps) > 4 or any(b <= 0 for _, b, _ in comps):
            raise SystemExit(f"{fmt.get('name')}: unexpected components")
        rows.append((fmt.get("name"), spirv.get("name"), int(fmt.get("packed", "0")), comps))
    lines = [
        "// Generated from vk.xml by vk_image_formats_gen.py. Do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "struct vk_format_component {",
        "   char name; // R, G, B or A",
        "   uint8_t bits;",
        "   const char *numeric; // UNORM, SNORM, UINT, SINT, SFLOAT, UFLOAT",
        "};",
        "",
        "struct vk_image_format_row {",
        "   const char *name;",
        "   const char *spirv;",
        "   uint8_t packed; // bits of the one word the components share, most significant first; 0 none",
        "   uint8_t count;",
        "   vk_format_component components[4];",
        "};",
        "",
        "inline constexpr vk_image_format_row kVkImageFormats[] = {",
    ]
    for name, spirv, packed, comps in rows:
        cs = ", ".join(f"{{'{n}', {b}, \"{k}\"}}" for n, b, k in comps)
        lines.append(f'   {{"{name}", "{spirv}", {packed}, {len(comps)}, {{{cs}}}}},')
    lines.append("};")
    text = "\n".join(lines) + "\n"
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    old = open(args.out, encoding="utf-8").read() if os.path.exists(args.out) else None
    if old != text:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
