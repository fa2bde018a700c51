#!/usr/bin/env python3
"""Generates the driver's format table (ozk_format_table.cpp) from ozk_formats.txt.

The data file names the rules and the exceptions (see its head); this script applies them to
every VkFormat of the registry and checks the result against the registry's format
descriptions: every name of the data file exists, no format is described twice, the planes of a
multi-planar format are as many as the registry's and each one uses the surface format of the
registry's compatible single-plane format, depth and stencil aspects follow the registry's
components, and the YCbCr flag is set exactly on the formats with chroma subsampling.

The table is a directory indexed by extension number (row 0 the core formats), each populated
row holding one entry per VkFormat value of its block, supported or not.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "registry"))
from genutil import arg_parser, write_if_changed  # noqa: E402
import vkreg  # noqa: E402

EXT_BASE = 1000000000
IDENTITY = 0x7654
ASPECT = {"color": 0x1, "depth": 0x2, "stencil": 0x4}
PLANE_ASPECTS = (0x10, 0x20, 0x40)
CHANNEL_CODE = {"G": 5, "B": 6, "R": 4}  # Y, Cb, Cr
DIRECTORY_ROWS = 472


class Fail(Exception):
    pass


def rename(name):
    name = re.sub(r"_PACK\d+$", "", name)
    name = re.sub(r"_BLOCK$", "", name)
    name = name.replace("_SFLOAT", "_FLOAT")
    return re.sub(r"_SRGB(?=_|$)", "_UNORM_SRGB", name)


def pattern(name):
    return re.compile("^" + re.escape(name).replace(r"\*", "([A-Za-z0-9]+)") + "$")


def parse_plane(text, where):
    words = text.split()
    if not words:
        raise Fail(f"{where}: empty plane")
    plane = {"format": words[0], "swizzle": IDENTITY, "aspect": None, "map": None}
    for w in words[1:]:
        key, _, value = w.partition("=")
        if key == "swizzle":
            plane["swizzle"] = int(value, 16)
        elif key == "aspect" and value in ("depth", "stencil"):
            plane["aspect"] = value
        elif key == "map":
            plane["map"] = int(value, 16)
        else:
            raise Fail(f"{where}: unknown plane word {w!r}")
    return plane


def parse_data(path):
    unsupported, rows = [], []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            where = f"{path}:{n}"
            if line.startswith("unsupported "):
                unsupported += [(w, where) for w in line.split()[1:]]
                continue
            lhs, eq, rhs = line.partition("=")
            if not eq:
                raise Fail(f"{where}: expected NAME = PLANES")
            flags = set()
            words = rhs.split()
            while words and words[-1] in ("ycbcr", "video"):
                flags.add(words.pop())
            planes = [parse_plane(p, where) for p in " ".join(words).split("|")]
            rows.append((lhs.strip(), planes, flags, where))
    return unsupported, rows


def build(reg, data_path):
    names = {}
    for v in reg.group_values("VkFormat", include_aliases=False):
        names[reg.value_target(v.name).value] = v.name[len("VK_FORMAT_"):]
    by_name = {n: v for v, n in names.items()}
    descs = vkreg.format_descriptions(reg)
    unsupported, rows = parse_data(data_path)

    described = {}
    for name, where in unsupported:
        hits = [n for n in by_name if pattern(name).match(n)]
        if not hits:
            raise Fail(f"{where}: {name} names no format of the registry")
        for h in hits:
            if h in described:
                raise Fail(f"{where}: {h} is described twice")
            described[h] = None
    for name, planes, flags, where in rows:
        pat = pattern(name)
        hits = [(n, pat.match(n)) for n in by_name if pat.match(n)]
        if not hits:
            raise Fail(f"{where}: {name} names no format of the registry")
        for n, m in hits:
            if n in described:
                raise Fail(f"{where}: {n} is described twice")
            sub = [dict(p, format=rename(p["format"].replace("*", m.group(1).upper()))
                        if "*" in p["format"] else p["format"]) for p in planes]
            described[n] = (sub, flags, where)

    entries = {}
    for value, name in names.items():
        if name in described:
            d = described[name]
        elif value < EXT_BASE:
            d = ([{"format": rename(name), "swizzle": IDENTITY, "aspect": None, "map": None}], set(), "rule")
        else:
            d = None
        entries[value] = d

    for value, name in names.items():
        if entries[value]:
            check(name, entries[value], descs.get("VK_FORMAT_" + name), entries, by_name)
    return names, entries, descs


def check(name, entry, desc, entries, by_name):
    planes, flags, where = entry
    comps = [c.name for c in desc.components] if desc else []
    want_aspects = [a for a, c in (("depth", "D"), ("stencil", "S")) if c in comps]
    have_aspects = [p["aspect"] for p in planes if p["aspect"]]
    if want_aspects != have_aspects:
        raise Fail(f"{where}: {name} has aspects {have_aspects}, the registry {want_aspects}")
    chroma = bool(desc and desc.chroma)
    if chroma != ("ycbcr" in flags):
        raise Fail(f"{where}: {name}: the YCbCr flag must follow the registry's chroma subsampling")
    if desc and desc.planes:
        if len(desc.planes) != len(planes):
            raise Fail(f"{where}: {name} has {len(planes)} planes, the registry {len(desc.planes)}")
        for p, rp in zip(planes, sorted(desc.planes, key=lambda p: p.index)):
            compat = entries.get(by_name[rp.compatible[len("VK_FORMAT_"):]])
            if not compat or compat[0][0]["format"] != p["format"]:
                raise Fail(f"{where}: {name} plane {rp.index} is {p['format']}, but "
                           f"{rp.compatible} is not")
    elif len(planes) > 1 and not want_aspects:
        raise Fail(f"{where}: {name} has {len(planes)} planes, the registry none")


def plane_records(name, entry, desc):
    planes, flags, _ = entry
    out = []
    multi = bool(desc and desc.planes)
    for i, p in enumerate(planes):
        scale_w = scale_h = 1
        ycbcr_map = p["map"] or 0
        if multi:
            rp = sorted(desc.planes, key=lambda q: q.index)[i]
            scale_w, scale_h = rp.width_divisor, rp.height_divisor
            codes = [CHANNEL_CODE[c.name] for c in desc.components if c.plane_index == i]
            ycbcr_map = sum(code << (4 * k) for k, code in enumerate(codes))
            aspect = PLANE_ASPECTS[i]
        else:
            aspect = ASPECT[p["aspect"] or "color"]
        chroma = 1 if multi and i > 0 else 0
        out.append(f"{{QSF_FORMAT_{p['format']}, 0x{p['swizzle']:04x}, {chroma}, {scale_w}, {scale_h}, "
                   f"0x{ycbcr_map:03x}, 0x{aspect:x}}}")
    return out


def gen(names, entries, descs):
    blocks = {}
    for value in names:
        row = 0 if value < EXT_BASE else value // 1000 - 999999
        blocks.setdefault(row, []).append(value)
    rows = {r: vals for r, vals in blocks.items() if r == 0 or any(entries[v] for v in vals)}
    out = ["// Generated from ozk_formats.txt and the Vulkan registry by gen_ozk_format_table.py.\n"
           "// Do not edit.\n\n",
           '#include "korva/vulkan_quarn/resources/ozk_format.h"\n\n', "namespace {\n\n"]
    none = "{0xffff, 0, 0, 0, 0, 0, 0}"
    for r in sorted(rows):
        base = 0 if r == 0 else (r + 999999) * 1000
        count = max(rows[r]) - base + 1
        out.append(f"const ozk_format_desc kRow{r}[{count}] = {{\n")
        for i in range(count):
            value = base + i
            name = names.get(value)
            e = entries.get(value)
            if not e:
                out.append(f"   {{{{{none}, {none}, {none}}}, {value}u, 0, 0}}, // {name or 'hole'}\n")
                continue
            planes = plane_records(name, e, descs.get("VK_FORMAT_" + name))
            flags = (1 if "ycbcr" in e[1] else 0) | (2 if "video" in e[1] else 0)
            padded = planes + ["{}"] * (3 - len(planes))
            out.append(f"   {{{{{', '.join(padded)}}}, {value}u, {len(planes)}, {flags}}}, // {name}\n")
        out.append("};\n\n")
    out.append("} // namespace\n\n")
    out.append(f"const ozk_format_directory_row ozk_format_directory[{DIRECTORY_ROWS}] = {{\n")
    if max(rows) >= DIRECTORY_ROWS:
        raise Fail(f"extension row {max(rows)} lies beyond the directory")
    for r in range(DIRECTORY_ROWS):
        if r in rows:
            out.append(f"   {{kRow{r}, sizeof(kRow{r}) / sizeof(kRow{r}[0])}}, // {r}\n")
        else:
            out.append("   {nullptr, 0},\n")
    out.append("};\n")
    return "".join(out)


def main():
    ap = arg_parser(__doc__)
    ap.add_argument("--data", required=True, help="ozk_formats.txt")
    args = ap.parse_args()
    try:
        names, entries, descs = build(vkreg.load(args.registry), args.data)
    except Fail as e:
        sys.exit(f"gen_ozk_format_table.py: {e}")
    write_if_changed(args.out, gen(names, entries, descs))


if __name__ == "__main__":
    main()
