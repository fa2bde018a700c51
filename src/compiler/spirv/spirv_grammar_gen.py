#!/usr/bin/env python3
"""Generates the SPIR-V tables of the front end from the machine-readable core grammar.

Outputs (in --out-dir):
  spirv_grammar.h    constants SpvOp*, SpvCapability*, SpvDecoration*, ... for every enumerant
                     and alias of every enumeration of the grammar, the name functions, the
                     opcode queries and the capability index.
  spirv_grammar.cpp  the sorted tables behind them.

Names follow the grammar exactly: "Spv" + enumeration + enumerant ("SpvOpNop",
"SpvCapabilityShader"). Where the grammar gives one value several names, the name functions
return the first (canonical) one, never an alias.
"""
import argparse
import json
import os
import re

# The enumerations whose names the front end prints: (function, grammar kind).
NAME_FUNCTIONS = [
    ("spirv_addressing_model_name", "AddressingModel"),
    ("spirv_builtin_name", "BuiltIn"),
    ("spirv_capability_name", "Capability"),
    ("spirv_decoration_name", "Decoration"),
    ("spirv_dim_name", "Dim"),
    ("spirv_execution_mode_name", "ExecutionMode"),
    ("spirv_execution_model_name", "ExecutionModel"),
    ("spirv_fp_rounding_mode_name", "FPRoundingMode"),
    ("spirv_function_parameter_attribute_name", "FunctionParameterAttribute"),
    ("spirv_image_format_name", "ImageFormat"),
    ("spirv_image_operands_name", "ImageOperands"),
    ("spirv_memory_model_name", "MemoryModel"),
    ("spirv_storage_class_name", "StorageClass"),
]


def value_of(e):
    v = e["value"]
    return v if isinstance(v, int) else int(v, 0)


def operand_min_words(kinds, operand):
    """Words an operand needs at least when present: pairs take two, everything else one."""
    kind = kinds.get(operand["kind"])
    if kind is not None and kind["category"] == "Composite":
        return len(kind["bases"])
    return 1


def image_format_pipe_name(name):
    """The pixel format of the same channels, widths and number kind as a SPIR-V image format."""
    packed = {
        "Unknown": "PIPE_FORMAT_NONE",
        "R11fG11fB10f": "PIPE_FORMAT_R11G11B10_FLOAT",
        "Rgb10A2": "PIPE_FORMAT_R10G10B10A2_UNORM",
        "Rgb10a2ui": "PIPE_FORMAT_R10G10B10A2_UINT",
    }
    if name in packed:
        return packed[name]
    m = re.fullmatch(r"([A-Za-z]+?)(\d+)(f|Snorm|i|ui|)", name)
    if not m:
        raise SystemExit(f"image format {name} follows no known pattern")
    channels, width, kind = m.groups()
    suffix = {"f": "FLOAT", "": "UNORM", "Snorm": "SNORM", "i": "SINT", "ui": "UINT"}[kind]
    return "PIPE_FORMAT_" + "".join(c.upper() + width for c in channels) + "_" + suffix


def append_positions(c, name, values):
    """A table indexed by value of each value's position in the ascending list, NO_POSITION
    where the list has no such value."""
    if len(values) >= 0xffff:
        raise SystemExit(f"{name}: too many values for 16-bit positions")
    positions = ["NO_POSITION"] * (values[-1] + 1)
    for i, v in enumerate(values):
        positions[v] = str(i)
    c.append(f"const uint16_t {name}[] = {{")
    for at in range(0, len(positions), 12):
        c.append("   " + ", ".join(positions[at:at + 12]) + ",")
    c.append("};")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--grammar", required=True)
    ap.add_argument("--out-dir", required=True)
    args = ap.parse_args()

    with open(args.grammar, encoding="utf-8") as f:
        g = json.load(f)
    kinds = {k["kind"]: k for k in g["operand_kinds"]}

    # Opcodes: canonical name, result type and id at words 1 and 2, fixed minimum length.
    ops = {}
    for ins in g["instructions"]:
        code = ins["opcode"]
        if code in ops:
            continue
        operands = ins.get("operands", [])
        kinds_in_order = [o["kind"] for o in operands]
        has_result = kinds_in_order[:2] == ["IdResultType", "IdResult"]
        min_words = 1 + sum(operand_min_words(kinds, o) for o in operands
                            if o.get("quantifier") is None)
        ops[code] = (ins["opname"], has_result, min_words, ins.get("aliases", []))

    # Value enumerations and bit enumerations: canonical names per value, in grammar order.
    enums = {}
    for k in g["operand_kinds"]:
        if k["category"] not in ("ValueEnum", "BitEnum"):
            continue
        vals = {}
        consts = []
        for e in k["enumerants"]:
            v = value_of(e)
            consts.append((e["enumerant"], v))
            for a in e.get("aliases", []):
                consts.append((a, v))
            vals.setdefault(v, e["enumerant"])
        enums[k["kind"]] = (k["category"], vals, consts)

    caps = sorted(enums["Capability"][1].items())

    h = []
    h.append("// Generated from the SPIR-V core grammar by spirv_grammar_gen.py. Do not edit.")
    h.append("#pragma once")
    h.append("")
    h.append("#include <cstdint>")
    h.append("")
    h.append(f"inline constexpr uint32_t SpvMagicNumber = {g['magic_number']};")
    h.append(f"inline constexpr uint32_t SPIRV_OPCODE_COUNT = {len(ops)};")
    h.append(f"inline constexpr uint32_t SPIRV_CAPABILITY_COUNT = {len(caps)};")
    h.append(f"inline constexpr uint32_t SPIRV_RESULT_OPCODE_COUNT = "
             f"{sum(1 for o in ops.values() if o[1])};")
    h.append("")
    h.append("// Opcodes (canonical names and aliases).")
    for code in sorted(ops):
        name, _, _, aliases = ops[code]
        h.append(f"inline constexpr uint32_t Spv{name} = {code};")
        for a in aliases:
            h.append(f"inline constexpr uint32_t Spv{a} = {code};")
    for kind in sorted(enums):
        cat, _, consts = enums[kind]
        h.append("")
        h.append(f"// {kind} ({'bit mask' if cat == 'BitEnum' else 'values'}).")
        seen = set()
        for name, v in consts:
            if name in seen:
                continue
            seen.add(name)
            h.append(f"inline constexpr uint32_t Spv{kind}{name} = 0x{v:x}u;")
        h.append(f"inline constexpr uint32_t SPIRV_{kind.upper()}_NAME_COUNT = {len(enums[kind][1])};")
    h.append("")
    h.append("// \"Spv\" + enumeration + enumerant for a known value; \"unknown\" for any other.")
    h.append("const char *spirv_opcode_name(uint32_t value);")
    for fn, _ in NAME_FUNCTIONS:
        h.append(f"const char *{fn}(uint32_t value);")
    h.append("")
    # Every walk over a module asks these of every instruction: a byte per opcode, read inline.
    if max(m for _, _, m, _ in ops.values()) > 0x7f:
        raise SystemExit("an opcode's minimum word count does not fit in seven bits")
    h.append("// Per opcode up to the largest known one: the fewest words (bits 0-6) and whether the")
    h.append("// result type and id lead (bit 7); 1 for an opcode the grammar does not know.")
    h.append(f"inline constexpr uint32_t SPIRV_OPCODE_TRAIT_COUNT = {max(ops) + 1};")
    h.append("extern const uint8_t spirv_opcode_traits[SPIRV_OPCODE_TRAIT_COUNT];")
    h.append("// True when the opcode's instruction has its result type at word 1 and its result id at")
    h.append("// word 2.")
    h.append("inline bool spirv_opcode_has_result_and_type(uint32_t opcode)")
    h.append("{")
    h.append("   return opcode < SPIRV_OPCODE_TRAIT_COUNT && (spirv_opcode_traits[opcode] & 0x80);")
    h.append("}")
    h.append("// The fewest words an instruction of the opcode can have (its operands without a")
    h.append("// quantifier, the opcode word included); 1 for an unknown opcode.")
    h.append("inline uint32_t spirv_opcode_min_words(uint32_t opcode)")
    h.append("{")
    h.append("   return opcode < SPIRV_OPCODE_TRAIT_COUNT ? spirv_opcode_traits[opcode] & 0x7fu : 1u;")
    h.append("}")
    h.append("// The position of a capability in ascending enumerant order, or -1 when the grammar does")
    h.append("// not know it.")
    h.append("int32_t spirv_capability_index(uint32_t capability);")
    h.append("// The pixel format (util's pipe_format numbering) of a SPIR-V image format; the")
    h.append("// caller checks the value against SPIRV_IMAGEFORMAT_NAME_COUNT first.")
    h.append("uint32_t spirv_image_format_to_pipe_format(uint32_t format);")
    h.append("// The capability at a position (below SPIRV_CAPABILITY_COUNT).")
    h.append("uint32_t spirv_capability_at(uint32_t index);")

    c = []
    c.append("// Generated from the SPIR-V core grammar by spirv_grammar_gen.py. Do not edit.")
    c.append('#include "compiler/spirv/spirv_grammar.h"')
    c.append("")
    c.append('#include "util/format/pipe_format.h"')
    c.append("")
    c.append("#include <algorithm>")
    c.append("#include <cstddef>")
    c.append("")
    c.append("namespace {")
    c.append("struct name_entry {")
    c.append("   uint32_t value;")
    c.append("   const char *name;")
    c.append("};")
    c.append("struct opcode_entry {")
    c.append("   uint32_t opcode;")
    c.append("   uint16_t min_words;")
    c.append("   bool has_result;")
    c.append("   const char *name;")
    c.append("};")
    c.append("")
    c.append("template <size_t N>")
    c.append("const name_entry *find(const name_entry (&table)[N], uint32_t value)")
    c.append("{")
    c.append("   const name_entry *e = std::lower_bound(table, table + N, value,")
    c.append("      [](const name_entry &a, uint32_t v) { return a.value < v; });")
    c.append("   return e != table + N && e->value == value ? e : nullptr;")
    c.append("}")
    c.append("")
    c.append("const opcode_entry opcodes[] = {")
    for code in sorted(ops):
        name, has_result, min_words, _ = ops[code]
        c.append(f'   {{{code}, {min_words}, {"true" if has_result else "false"}, "Spv{name}"}},')
    c.append("};")
    c.append("")
    # The front end looks an opcode up for every instruction it reads, and the device's
    # capabilities up one by one for every module: both by a table indexed by the value.
    c.append("constexpr uint16_t NO_POSITION = 0xffff;")
    c.append("")
    append_positions(c, "opcode_positions", sorted(ops))
    c.append("")
    c.append("const opcode_entry *find_opcode(uint32_t opcode)")
    c.append("{")
    c.append("   if (opcode >= sizeof(opcode_positions) / sizeof(opcode_positions[0]))")
    c.append("      return nullptr;")
    c.append("   const uint16_t i = opcode_positions[opcode];")
    c.append("   return i != NO_POSITION ? &opcodes[i] : nullptr;")
    c.append("}")
    for fn, kind in NAME_FUNCTIONS:
        c.append("")
        c.append(f"const name_entry {kind}_names[] = {{")
        for v, name in sorted(enums[kind][1].items()):
            c.append(f'   {{0x{v:x}u, "Spv{kind}{name}"}},')
        c.append("};")
    c.append("")
    append_positions(c, "capability_positions", sorted(enums["Capability"][1]))
    c.append("")
    c.append("const uint32_t image_formats[] = {")
    formats = sorted(enums["ImageFormat"][1].items())
    if [v for v, _ in formats] != list(range(len(formats))):
        raise SystemExit("ImageFormat values are not dense")
    for v, name in formats:
        c.append(f"   {image_format_pipe_name(name)}, // {name}")
    c.append("};")
    c.append("} // namespace")
    c.append("")
    c.append("const char *spirv_opcode_name(uint32_t value)")
    c.append("{")
    c.append("   const opcode_entry *e = find_opcode(value);")
    c.append('   return e ? e->name : "unknown";')
    c.append("}")
    for fn, kind in NAME_FUNCTIONS:
        c.append("")
        c.append(f"const char *{fn}(uint32_t value)")
        c.append("{")
        c.append(f"   const name_entry *e = find({kind}_names, value);")
        c.append('   return e ? e->name : "unknown";')
        c.append("}")
    c.append("")
    c.append("const uint8_t spirv_opcode_traits[SPIRV_OPCODE_TRAIT_COUNT] = {")
    traits = ["1"] * (max(ops) + 1)
    for code, (_, has_result, min_words, _) in ops.items():
        traits[code] = str(min_words | (0x80 if has_result else 0))
    for at in range(0, len(traits), 16):
        c.append("   " + ", ".join(traits[at:at + 16]) + ",")
    c.append("};")
    c.append("")
    c.append("int32_t spirv_capability_index(uint32_t capability)")
    c.append("{")
    c.append("   if (capability >= sizeof(capability_positions) / sizeof(capability_positions[0]))")
    c.append("      return -1;")
    c.append("   const uint16_t i = capability_positions[capability];")
    c.append("   return i != NO_POSITION ? (int32_t)i : -1;")
    c.append("}")
    c.append("")
    c.append("uint32_t spirv_image_format_to_pipe_format(uint32_t format)")
    c.append("{")
    c.append("   return format < sizeof(image_formats) / sizeof(image_formats[0]) ? image_formats[format]")
    c.append("                                                                   : PIPE_FORMAT_NONE;")
    c.append("}")
    c.append("")
    c.append("uint32_t spirv_capability_at(uint32_t index)")
    c.append("{")
    c.append("   return index < SPIRV_CAPABILITY_COUNT ? Capability_names[index].value : 0;")
    c.append("}")

    os.makedirs(args.out_dir, exist_ok=True)
    for name, lines in (("spirv_grammar.h", h), ("spirv_grammar.cpp", c)):
        path = os.path.join(args.out_dir, name)
        text = "\n".join(lines) + "\n"
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)


if __name__ == "__main__":
    main()
