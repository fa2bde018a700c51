#!/usr/bin/env python3
"""Generates the map from VkFormat to the internal pixel format (enum pipe_format).

The internal format of a Vulkan format follows from its name (without the VK_FORMAT_ prefix):
  - array formats keep their name, SFLOAT written FLOAT (R16_SFLOAT -> R16_FLOAT);
  - packed formats (_PACKnn) name their components from the most significant bits, the internal
    formats from the least significant ones, so the component order is reversed
    (A2R10G10B10_UNORM_PACK32 -> B10G10R10A2_UNORM); formats of several 16-bit words
    (_2PACK16 ...) reverse each word's value and padding (R10X6G10X6 -> X6R10X6G10);
  - depth is Z (D16_UNORM -> Z16_UNORM), UFLOAT is FLOAT;
  - the block-compressed families take their internal family names;
  - multi-planar formats drop their plane count and are named by their planes' G, B and R
    components (G8_B8_R8_3PLANE_420_UNORM -> G8_B8_R8_420_UNORM) or as Y, U and V
    (G8_B8_R8_3PLANE_422_UNORM -> Y8_U8_V8_422_UNORM): the 4:2:2 and three-plane 4:4:4 formats
    take the Y, U, V name when the internal table has it, the others the G, B, R name, each
    falling back to the other form; the interleaved 4:2:2 formats pair their components
    (G8B8G8R8_422_UNORM -> G8B8_G8R8_422_UNORM).
A core format (0 to the last core value) must have its internal format, except the two that
have none; any other format maps to its internal format when the internal table has it, else
to PIPE_FORMAT_NONE.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import arg_parser, write_if_changed  # noqa: E402
import vkreg  # noqa: E402

CORE_WITHOUT_INTERNAL = {"UNDEFINED", "R4G4_UNORM_PACK8"}

# Names the rules do not reach.
SPECIAL = {
    # The stencil of the combined 32-bit float format sits in a 32-bit word of its own.
    "D32_SFLOAT_S8_UINT": "z32_float_s8x24_uint",
}

# Block-compressed families: (family, kind) -> internal name.
COMPRESSED = {
    ("BC1_RGB", "UNORM"): "dxt1_rgb", ("BC1_RGB", "SRGB"): "dxt1_srgb",
    ("BC1_RGBA", "UNORM"): "dxt1_rgba", ("BC1_RGBA", "SRGB"): "dxt1_srgba",
    ("BC2", "UNORM"): "dxt3_rgba", ("BC2", "SRGB"): "dxt3_srgba",
    ("BC3", "UNORM"): "dxt5_rgba", ("BC3", "SRGB"): "dxt5_srgba",
    ("BC4", "UNORM"): "rgtc1_unorm", ("BC4", "SNORM"): "rgtc1_snorm",
    ("BC5", "UNORM"): "rgtc2_unorm", ("BC5", "SNORM"): "rgtc2_snorm",
    ("BC6H", "UFLOAT"): "bptc_rgb_ufloat", ("BC6H", "SFLOAT"): "bptc_rgb_float",
    ("BC7", "UNORM"): "bptc_rgba_unorm", ("BC7", "SRGB"): "bptc_srgba",
    ("ETC2_R8G8B8", "UNORM"): "etc2_rgb8", ("ETC2_R8G8B8", "SRGB"): "etc2_srgb8",
    ("ETC2_R8G8B8A1", "UNORM"): "etc2_rgb8a1", ("ETC2_R8G8B8A1", "SRGB"): "etc2_srgb8a1",
    ("ETC2_R8G8B8A8", "UNORM"): "etc2_rgba8", ("ETC2_R8G8B8A8", "SRGB"): "etc2_srgba8",
    ("EAC_R11", "UNORM"): "etc2_r11_unorm", ("EAC_R11", "SNORM"): "etc2_r11_snorm",
    ("EAC_R11G11", "UNORM"): "etc2_rg11_unorm", ("EAC_R11G11", "SNORM"): "etc2_rg11_snorm",
}

KINDS = {"SFLOAT": "FLOAT", "UFLOAT": "FLOAT"}
COMPONENT = re.compile(r"([RGBADSXE])(\d+)")
PLANE_NAMES = {"G": "Y", "B": "U", "R": "V"}


def enumerator_name(short):
    """The enum pipe_format name of an internal short name: upper case, except the x between
    ASTC block dimensions and the x of r8g8bx_snorm."""
    upper = short.upper()
    if short.startswith("astc_"):
        upper = re.sub(r"(?<=\d)X(?=\d)", "x", upper)
    if short == "r8g8bx_snorm":
        upper = "R8G8Bx_SNORM"
    return "PIPE_FORMAT_" + upper


def read_internal_names(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                names.append(line.split()[0])
    return names


def components(text):
    """[(letter, bits)] of a component run such as A2R10G10B10 or R10X6."""
    out = COMPONENT.findall(text)
    if "".join(c + b for c, b in out) != text:
        raise ValueError(f"cannot read the components of {text}")
    return out


def join(comps, rename=None):
    return "".join((rename.get(c, c) if rename else c) + b for c, b in comps)


def reverse_words(group, word_bits):
    """Reverses the components inside each word of word_bits bits, keeping the word order."""
    words, cur, bits = [], [], 0
    for c, b in components(group):
        cur.append((c, b))
        bits += int(b)
        if bits == word_bits:
            words.append(list(reversed(cur)))
            cur, bits = [], 0
    if cur:
        raise ValueError(f"{group} does not fill {word_bits}-bit words")
    return [c for w in words for c in w]


def candidates(name):
    """Internal short names the rules give for a Vulkan format name, best first."""
    if name in SPECIAL:
        return [SPECIAL[name]]
    m = re.match(r"ASTC_(\d+x\d+)_(UNORM|SRGB|SFLOAT)_BLOCK$", name)
    if m:
        suffix = {"UNORM": "", "SRGB": "_srgb", "SFLOAT": "_float"}[m.group(2)]
        return [f"astc_{m.group(1).lower()}{suffix}"]
    m = re.match(r"(BC\d+H?(?:_RGBA?)?|ETC2_R8G8B8(?:A[18])?|EAC_R11(?:G11)?)_(\w+?)_BLOCK$", name)
    if m:
        internal = COMPRESSED.get((m.group(1), m.group(2)))
        return [internal] if internal else []

    m = re.match(r"(.*?)_(UNORM|SNORM|USCALED|SSCALED|UINT|SINT|SRGB|SFLOAT|UFLOAT)"
                 r"(?:_(\d)?PACK(\d+))?$", name)
    if not m:
        return []
    body, kind, words, pack = m.group(1), m.group(2), m.group(3), m.group(4)
    kind = KINDS.get(kind, kind).lower()

    # A second aspect (D24_UNORM_S8_UINT): body holds "D24_UNORM_S8".
    extra = ""
    m2 = re.match(r"(D\d+)_(UNORM|SFLOAT)_(S8)$", body)
    if m2:
        body = m2.group(1)
        extra = f"_{m2.group(3).lower()}_uint"
        kind = KINDS.get(m2.group(2), m2.group(2)).lower()

    m3 = re.match(r"(.*?)_(\d)PLANE_(4\d\d)$", body)
    chroma = None
    if m3:
        body, chroma = m3.group(1), m3.group(3)
    else:
        m4 = re.match(r"(.*)_(422)$", body)
        if m4:
            body, chroma = m4.group(1), m4.group(2)

    groups = body.split("_")
    try:
        if pack and words:
            groups = [reverse_words(g, int(pack)) for g in groups]
        elif pack:
            # One packed word: the whole component list reversed.
            flat = [c for g in groups for c in components(g)]
            groups = [list(reversed(flat))]
        else:
            groups = [components(g) for g in groups]
    except ValueError:
        return []
    groups = [[("Z" if c == "D" else c, b) for c, b in g] for g in groups]

    def spelled(rename=None):
        parts = [join(g, rename) for g in groups]
        if chroma and not m3 and len(groups) == 1 and len(groups[0]) == 4:
            # Interleaved 4:2:2: two pairs of components.
            g = groups[0]
            parts = [join(g[:2], rename), join(g[2:], rename)]
        text = "_".join(parts).lower()
        if chroma:
            text += f"_{chroma}"
        return f"{text}_{kind}{extra}"

    out = [spelled()]
    if m3:
        # 4:2:2 formats and three-plane 4:4:4 formats are known internally by their Y, U and V
        # names first; the others by their G, B and R names first.
        yuv_first = chroma == "422" or (chroma == "444" and m3.group(2) == "3")
        out = [spelled(PLANE_NAMES), out[0]] if yuv_first else [out[0], spelled(PLANE_NAMES)]
    return out


def internal_of(name, internal):
    for cand in candidates(name):
        if cand in internal:
            return cand
    return None


def build(reg, internal_names):
    internal = set(internal_names)
    formats = []
    for v in reg.group_values("VkFormat"):
        if v.alias:
            continue
        formats.append((reg.value_target(v.name).value, v.name[len("VK_FORMAT_"):]))
    formats.sort()
    core = [(val, n) for val, n in formats if val < vkreg.EXT_ENUM_BASE]
    if [val for val, _ in core] != list(range(len(core))):
        raise ValueError("the core formats are not numbered 0 to n - 1")
    core_map = []
    for val, n in core:
        got = internal_of(n, internal)
        if n in CORE_WITHOUT_INTERNAL:
            got = None
        elif got is None:
            raise ValueError(f"VK_FORMAT_{n} has no internal format (tried {candidates(n)})")
        core_map.append((n, got))
    ext_map = []
    for val, n in formats:
        if val < vkreg.EXT_ENUM_BASE:
            continue
        got = internal_of(n, internal)
        if got:
            ext_map.append((val, n, got))
    return core_map, ext_map


def gen(core_map, ext_map):
    out = ["// Generated from the Vulkan registry and the pixel-format table by gen_vk_format_map.py.\n"
           "// Do not edit.\n\n",
           '#include "vulkan/runtime/resources/format.h"\n\n']
    out.append(f"static const uint16_t vk_core_format_map[{len(core_map)}] = {{\n")
    for i, (n, got) in enumerate(core_map):
        out.append(f"   {enumerator_name(got) if got else 'PIPE_FORMAT_NONE'}, // {i} {n}\n")
    out.append("};\n\n")
    out.append("pipe_format vk_format_to_internal_format(VkFormat format)\n{\n")
    out.append(f"   if ((uint32_t)format < {len(core_map)})\n"
               "      return (pipe_format)vk_core_format_map[format];\n")
    out.append("   switch ((int32_t)format) {\n")
    for val, n, got in ext_map:
        out.append(f"   case {val}: // {n}\n      return {enumerator_name(got)};\n")
    out.append("   default:\n      return PIPE_FORMAT_NONE;\n   }\n}\n")
    return "".join(out)


def main():
    ap = arg_parser(__doc__)
    ap.add_argument("--pixel-formats", required=True, help="the pixel-format data file")
    args = ap.parse_args()
    reg = vkreg.load(args.registry)
    core_map, ext_map = build(reg, read_internal_names(args.pixel_formats))
    text = gen(core_map, ext_map)
    write_if_changed(args.out, text)


if __name__ == "__main__":
    main()
