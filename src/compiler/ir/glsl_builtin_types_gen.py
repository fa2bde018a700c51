#!/usr/bin/env python3
"""Generates the constant built-in GLSL type records and their lookup tables.

Reads glsl_builtin_types.txt (one line per record) and the OpenGL type enumerants from the
Khronos OpenGL registry (gl.xml), and writes glsl_builtin_types.h (record indices and lookup
tables) and glsl_builtin_types.cpp (the records, their name table and the lookup tables).
The records hold name offsets, never pointers, so the object has no relocations.
"""
import argparse
import sys
import xml.etree.ElementTree as ET

KINDS = ["UINT", "INT", "FLOAT", "FLOAT16", "BFLOAT16", "FLOAT_E4M3FN", "FLOAT_E5M2", "DOUBLE",
         "UINT8", "INT8", "UINT16", "INT16", "UINT64", "INT64", "BOOL", "COOP_MATRIX", "SAMPLER",
         "TEXTURE", "IMAGE", "ATOMIC_UINT", "STRUCT", "INTERFACE", "ARRAY", "VOID", "SUBROUTINE",
         "ERROR"]
DIMS = ["1D", "2D", "3D", "CUBE", "RECT", "BUF", "EXTERNAL", "MS", "SUBPASS", "SUBPASS_MS"]
# Sampled kinds of the opaque lookup table, in its order.
SAMPLED = ["UINT", "INT", "FLOAT", "UINT64", "INT64", "VOID"]
VECTOR_SIZES = [1, 2, 3, 4, 5, 8, 16]
MATRIX_KINDS = ["FLOAT", "FLOAT16", "DOUBLE"]
NONE = 0xFFFF
EXPECTED_COUNT = 295


def read_gl_enums(path):
    values = {}
    for enum in ET.parse(path).getroot().iter("enum"):
        name, value = enum.get("name"), enum.get("value")
        if name and value and name not in values:
            values[name] = int(value, 0)
    return values


def read_rows(path):
    rows = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            f9 = line.split()
            if len(f9) != 9:
                sys.exit(f"bad line: {line}")
            name, kind, vec, cols, dim, shadow, arrayed, sampled, gl = f9
            rows.append(dict(name=name, kind=kind, vec=int(vec), cols=int(cols),
                             dim=None if dim == "-" else dim,
                             shadow=shadow == "1", arrayed=arrayed == "1",
                             sampled=None if sampled == "-" else sampled, gl=gl))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--gl-xml", required=True)
    ap.add_argument("--header", required=True)
    ap.add_argument("--source", required=True)
    args = ap.parse_args()

    gl = read_gl_enums(args.gl_xml)
    rows = read_rows(args.data)
    if len(rows) != EXPECTED_COUNT:
        sys.exit(f"expected {EXPECTED_COUNT} built-in types, found {len(rows)}")
    names = [r["name"] for r in rows]
    if len(set(names)) != len(names):
        sys.exit("duplicate built-in type names")

    # Name table: "INVALID" at offset 0, then every record's name.
    blob = ["INVALID"]
    offsets = {}
    pos = len("INVALID") + 1
    for r in rows:
        offsets[r["name"]] = pos
        blob.append(r["name"])
        pos += len(r["name"]) + 1

    numeric = [[NONE] * len(VECTOR_SIZES) for _ in range(15)]
    matrix = [[[NONE] * 3 for _ in range(3)] for _ in MATRIX_KINDS]
    opaque = [[[[[NONE] * 2 for _ in range(2)] for _ in DIMS] for _ in SAMPLED] for _ in range(3)]

    records = []
    for i, r in enumerate(rows):
        kind = KINDS.index(r["kind"])
        if r["gl"] == "-":
            gl_value = 0
        elif r["gl"] in gl:
            gl_value = gl[r["gl"]]
        else:
            sys.exit(f"{r['name']}: {r['gl']} is not in the OpenGL registry")
        shape = 0
        sampled = 0
        if r["dim"] is not None:
            shape = DIMS.index(r["dim"]) | (0x10 if r["shadow"] else 0) | \
                (0x20 if r["arrayed"] else 0)
            sampled = KINDS.index(r["sampled"])
            slot = opaque[kind - 16][SAMPLED.index(r["sampled"])][DIMS.index(r["dim"])]
            if slot[int(r["shadow"])][int(r["arrayed"])] != NONE:
                sys.exit(f"{r['name']}: shape already taken")
            slot[int(r["shadow"])][int(r["arrayed"])] = i
        elif kind <= 14 and r["cols"] == 1:
            numeric[kind][VECTOR_SIZES.index(r["vec"])] = i
        elif kind <= 14:
            matrix[MATRIX_KINDS.index(r["kind"])][r["cols"] - 2][r["vec"] - 2] = i
        records.append(f"   {{0x{gl_value:04x}, {kind}, {sampled}, 0x{shape:03x}, {{0, 0, 0, 0, 0}}, "
                       f"GLSL_TYPE_FLAG_BUILTIN_NAME, {r['vec']}, {r['cols']}, 0, "
                       f"{offsets[r['name']]}, 0, 0, {{nullptr}}}}, // {r['name']}")

    for k in range(15):
        if NONE in numeric[k]:
            sys.exit(f"kind {KINDS[k]} lacks a vector size")

    def flat(x):
        if isinstance(x, list):
            return [v for e in x for v in flat(e)]
        return [x]

    def table(values, per_line=12):
        values = flat(values)
        lines = []
        for i in range(0, len(values), per_line):
            lines.append("   " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
        return "\n".join(lines)

    with open(args.header, "w") as h:
        h.write("// Generated by glsl_builtin_types_gen.py from glsl_builtin_types.txt. Do not edit.\n")
        h.write("#pragma once\n\n#include <cstdint>\n\n")
        h.write("enum glsl_builtin_index : uint16_t {\n")
        for i, r in enumerate(rows):
            h.write(f"   GLSL_BUILTIN_{r['name']} = {i},\n")
        h.write("};\n\n")
        h.write(f"inline constexpr uint16_t GLSL_BUILTIN_NONE = 0x{NONE:04x};\n")
        h.write(f"inline constexpr unsigned GLSL_BUILTIN_TYPE_COUNT = {len(rows)};\n\n")
        h.write("// Indices by [numeric kind][vector size 1, 2, 3, 4, 5, 8, 16].\n")
        h.write("extern const uint16_t glsl_builtin_vector_index[15][7];\n")
        h.write("// Indices by [float, float16, double][columns - 2][rows - 2].\n")
        h.write("extern const uint16_t glsl_builtin_matrix_index[3][3][3];\n")
        h.write("// Indices by [sampler, texture, image][sampled uint, int, float, uint64, int64,\n"
                "// void][dimension][shadow][arrayed].\n")
        h.write(f"extern const uint16_t glsl_builtin_opaque_index[3][6][{len(DIMS)}][2][2];\n")

    with open(args.source, "w") as c:
        c.write("// Generated by glsl_builtin_types_gen.py from glsl_builtin_types.txt. Do not edit.\n")
        c.write('#include "compiler/ir/glsl_builtin_types.h"\n#include "compiler/ir/glsl_types.h"\n\n')
        c.write("const char glsl_builtin_name_table[] =\n")
        for n in blob:
            c.write(f'   "{n}\\0"\n')
        c.write("   ;\n\n")
        c.write(f"const unsigned glsl_builtin_type_count = {len(rows)};\n\n")
        c.write(f"const glsl_type glsl_builtin_types[{len(rows)}] = {{\n")
        c.write("\n".join(records))
        c.write("\n};\n\n")
        c.write("const uint16_t glsl_builtin_vector_index[15][7] = {\n" + table(numeric, 7) + "\n};\n\n")
        c.write("const uint16_t glsl_builtin_matrix_index[3][3][3] = {\n" + table(matrix, 9) + "\n};\n\n")
        c.write(f"const uint16_t glsl_builtin_opaque_index[3][6][{len(DIMS)}][2][2] = {{\n" +
                table(opaque, 20) + "\n};\n")


if __name__ == "__main__":
    main()
