#!/usr/bin/env python3
"""Generates the ALU opcode and intrinsic information tables of the shader IR.

Reads nir_operations.txt (index kinds, ALU opcodes, intrinsics) and the system values of
shader_enums.h, and writes:
  nir_opcodes.h          the numbering enums, the row records and the table declarations;
  nir_opcodes.cpp        the two tables and the system-value <-> intrinsic maps;
  nir_intrinsic_indices.h the per-kind index accessors of intrinsic instructions.
Opcode numbers and intrinsic ids are the positions of the names in byte-sorted order.
"""
import argparse
import re
import sys

BASES = {"int": 0x02, "uint": 0x04, "bool": 0x06, "float": 0x80}
SIZES = {"": 0, "1": 0x01, "8": 0x08, "16": 0x10, "32": 0x20, "64": 0x40}
PROPS = {"C": 0x1, "A": 0x2, "S": 0x4, "I": 0x8}
FLAGS = {"E": 0x1, "R": 0x2, "G": 0x4, "Q": 0x8}
MAX_INPUTS = 16
MAX_SRCS = 11
MAX_INDICES = 7
MAX_INDEX_WORDS = 9
VECTOR_CTORS = ["vec16", "vec2", "vec3", "vec4", "vec5", "vec8"]

# System values whose load intrinsic is not "load_" + the lower-case name, and values without
# one. Values that have no label (and so no name) have no load intrinsic either.
SV_LOAD_RENAMED = {"VERTICES_IN": "load_patch_vertices_in", "GLOBAL_GROUP_SIZE": "load_global_size"}
SV_WITHOUT_LOAD = {"INSTANCE_INDEX", "DEVICE_INDEX", "VERTEX_CNT", "MESH_VIEW_INDICES",
                   "BARYCENTRIC_PERSP_PIXEL", "BARYCENTRIC_PERSP_SAMPLE",
                   "BARYCENTRIC_PERSP_CENTROID", "BARYCENTRIC_PERSP_CENTER_RHW",
                   "BARYCENTRIC_LINEAR_PIXEL", "BARYCENTRIC_LINEAR_CENTROID",
                   "BARYCENTRIC_LINEAR_SAMPLE", "BARYCENTRIC_PULL_MODEL"}
# Unnamed values that load an intrinsic all the same: the value after SAMPLE_POS, after
# BASE_WORKGROUP_ID and after RAY_GEOMETRY_INDEX.
SV_UNNAMED_LOADS = {31: "load_sample_pos_or_center", 49: "load_workgroup_index",
                    82: "load_ray_instance_custom_index"}
# Intrinsics that map back to a value whose own load is another intrinsic (or none).
SV_EXTRA_SOURCES = {"load_tess_coord_xy": "TESS_COORD",
                    "load_barycentric_model": "BARYCENTRIC_PULL_MODEL"}
SYSTEM_VALUE_COUNT = 107


def type_code(text):
    m = re.fullmatch(r"(int|uint|bool|float)(\d*)", text)
    if not m or m.group(2) not in SIZES:
        sys.exit(f"bad kind {text}")
    return BASES[m.group(1)] | SIZES[m.group(2)]


def read_sections(path):
    sections, current = {}, None
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].rstrip()
            if not line.strip():
                continue
            m = re.fullmatch(r"\[(.+)\]", line.strip())
            if m:
                current = sections.setdefault(m.group(1), [])
                continue
            if current is None:
                sys.exit("line outside a section")
            current.append(line.split())
    return sections


def byte_sorted(rows):
    return sorted(rows, key=lambda r: r["name"].encode())


def parse_alu(lines):
    rows = []
    for f in lines:
        if len(f) != 7:
            sys.exit(f"bad ALU line {f}")
        name, outc, outk, ins, props, conv, fp = f
        inputs = [] if ins == "-" else [i.split(":") for i in ins.split(",")]
        rows.append(dict(name=name, out_comps=int(outc), out_type=type_code(outk),
                         in_comps=[int(c) for c, _ in inputs],
                         in_types=[type_code(k) for _, k in inputs],
                         props=0 if props == "-" else sum(PROPS[p] for p in props.split(",")),
                         conv=conv == "conv", fp=int(fp, 16)))
    return byte_sorted(rows)


def parse_intrinsics(lines, kinds, widths):
    rows = []
    for f in lines:
        if len(f) != 6:
            sys.exit(f"bad intrinsic line {f}")
        name, srcs, res, bss, idx, flags = f
        src = [] if srcs == "-" else [int(s) for s in srcs.split(",")]
        indices = [] if idx == "-" else idx.split(",")
        for k in indices:
            if k not in kinds:
                sys.exit(f"{name}: unknown index kind {k}")
        if res == "-":
            has, comps, bits = False, 0, 0
        else:
            c, b = res.split(":")
            has, comps, bits = True, int(c), 0 if b == "any" else int(b, 16)
        words = sum(widths[k] for k in indices)
        if len(src) > MAX_SRCS or len(indices) > MAX_INDICES or words > MAX_INDEX_WORDS:
            sys.exit(f"{name}: too many sources or indices")
        index_map = [0] * len(kinds)
        w = 0
        for k in indices:
            index_map[kinds.index(k)] = w + 1
            w += widths[k]
        rows.append(dict(name=name, srcs=src, has=has, comps=comps, bits=bits,
                         bss=-1 if bss == "-" else int(bss), indices=indices, words=words,
                         index_map=index_map,
                         flags=0 if flags == "-" else sum(FLAGS[c] for c in flags)))
    return byte_sorted(rows)


def read_system_values(path):
    values = {}
    for m in re.finditer(r"X\((\d+), (\w+)\)", open(path).read()):
        values[int(m.group(1))] = m.group(2)
    return values


def system_value_maps(system_values, intrinsic_ids, none_id):
    load = [none_id] * SYSTEM_VALUE_COUNT
    for value, name in system_values.items():
        if name in SV_WITHOUT_LOAD or name.endswith("_RESERVED"):
            continue
        intrinsic = SV_LOAD_RENAMED.get(name, "load_" + name.lower())
        if intrinsic in intrinsic_ids:
            load[value] = intrinsic_ids[intrinsic]
    for value, intrinsic in SV_UNNAMED_LOADS.items():
        if intrinsic in intrinsic_ids:
            load[value] = intrinsic_ids[intrinsic]
    back = {}
    for value, iid in enumerate(load):
        if iid != none_id:
            back[iid] = value
    by_name = {n: v for v, n in system_values.items()}
    for intrinsic, name in SV_EXTRA_SOURCES.items():
        back[intrinsic_ids[intrinsic]] = by_name[name]
    return load, back


def c_list(values, width=None):
    values = list(values)
    if width:
        values += [0] * (width - len(values))
    return "{" + ", ".join(str(v) for v in values) + "}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ops", required=True)
    ap.add_argument("--enums", required=True)
    ap.add_argument("--out-dir", required=True)
    args = ap.parse_args()

    sec = read_sections(args.ops)
    kinds = [f[0] for f in sec["index kinds"]]
    widths = {f[0]: int(f[1]) if len(f) > 1 else 1 for f in sec["index kinds"]}
    alu = parse_alu(sec["alu"])
    intr = parse_intrinsics(sec["intrinsics"], kinds, widths)
    names = [r["name"] for r in alu]
    if len(set(names)) != len(names) or len(set(r["name"] for r in intr)) != len(intr):
        sys.exit("duplicate names")
    if names[-len(VECTOR_CTORS):] != VECTOR_CTORS:
        sys.exit("the vector constructors must be the last rows")
    for r in alu:
        if len(r["in_comps"]) > MAX_INPUTS:
            sys.exit(f"{r['name']}: too many inputs")

    intrinsic_ids = {r["name"]: i for i, r in enumerate(intr)}
    sv_load, sv_back = system_value_maps(read_system_values(args.enums), intrinsic_ids, len(intr))
    sv_ids = sorted(sv_back)
    sv_first, sv_last = sv_ids[0], sv_ids[-1]

    out = args.out_dir
    with open(f"{out}/nir_opcodes.h", "w") as h:
        h.write("// Generated by nir_operations_gen.py from nir_operations.txt. Do not edit.\n")
        h.write("#pragma once\n\n#include <cstdint>\n\n")
        h.write("enum nir_op : uint32_t {\n")
        for i, r in enumerate(alu):
            h.write(f"   nir_op_{r['name']} = {i},\n")
        h.write("};\n\n")
        h.write(f"inline constexpr uint32_t NIR_ALU_OP_COUNT = {len(alu)};\n")
        h.write("// The opcode number that means no opcode.\n")
        h.write("inline constexpr uint32_t NIR_OP_NONE = NIR_ALU_OP_COUNT;\n")
        h.write("// The vector constructors are the last rows, vec16 first.\n")
        h.write("inline constexpr uint32_t NIR_OP_FIRST_VECTOR_CTOR = nir_op_vec16;\n\n")
        h.write("enum nir_intrinsic_op : uint32_t {\n")
        for i, r in enumerate(intr):
            h.write(f"   nir_intrinsic_{r['name']} = {i},\n")
        h.write("};\n\n")
        h.write(f"inline constexpr uint32_t NIR_INTRINSIC_COUNT = {len(intr)};\n")
        h.write("// The intrinsic id that means no intrinsic.\n")
        h.write("inline constexpr uint32_t NIR_INTRINSIC_NONE = NIR_INTRINSIC_COUNT;\n")
        h.write("// The ids of the intrinsics that load a system value lie in this range.\n")
        h.write(f"inline constexpr uint32_t NIR_INTRINSIC_FIRST_SYSTEM_VALUE_LOAD = {sv_first};\n")
        h.write(f"inline constexpr uint32_t NIR_INTRINSIC_LAST_SYSTEM_VALUE_LOAD = {sv_last};\n\n")
        h.write("enum nir_intrinsic_index_kind : uint8_t {\n")
        for i, k in enumerate(kinds):
            h.write(f"   NIR_INTRINSIC_{k.upper()} = {i},\n")
        h.write("};\n\n")
        h.write(f"inline constexpr unsigned NIR_INTRINSIC_INDEX_KIND_COUNT = {len(kinds)};\n")
        h.write(f"inline constexpr unsigned NIR_MAX_INTRINSIC_SRCS = {MAX_SRCS};\n")
        h.write(f"inline constexpr unsigned NIR_MAX_INTRINSIC_INDICES = {MAX_INDICES};\n")
        h.write(f"inline constexpr unsigned NIR_INTRINSIC_INDEX_WORDS = {MAX_INDEX_WORDS};\n")
        h.write(f"inline constexpr unsigned NIR_MAX_ALU_INPUTS = {MAX_INPUTS};\n\n")
        h.write("// Words each index kind takes.\n")
        h.write(f"extern const uint8_t nir_intrinsic_index_kind_words[{len(kinds)}];\n")
        h.write(f"extern const char *const nir_intrinsic_index_kind_names[{len(kinds)}];\n")

    with open(f"{out}/nir_opcodes.cpp", "w") as c:
        c.write("// Generated by nir_operations_gen.py from nir_operations.txt. Do not edit.\n")
        c.write('#include "compiler/ir/nir_op_info.h"\n\n')
        c.write(f"const nir_alu_op_info nir_alu_op_table[{len(alu)}] = {{\n")
        for r in alu:
            c.write(f"   {{\"{r['name']}\", {len(r['in_comps'])}, {r['out_comps']}, 0x{r['out_type']:02x}, "
                    f"{c_list(r['in_comps'], MAX_INPUTS)}, "
                    f"{c_list(['0x%02x' % t for t in r['in_types']], MAX_INPUTS)}, "
                    f"0x{r['props']:x}, {'true' if r['conv'] else 'false'}, 0x{r['fp']:02x}}},\n")
        c.write("};\n\n")
        c.write(f"const nir_intrinsic_info nir_intrinsic_table[{len(intr)}] = {{\n")
        for r in intr:
            c.write(f"   {{\"{r['name']}\", {len(r['srcs'])}, {c_list(r['srcs'], MAX_SRCS)}, "
                    f"{'true' if r['has'] else 'false'}, {r['comps']}, 0x{r['bits']:02x}, {r['bss']}, "
                    f"{len(r['indices'])}, {r['words']}, "
                    f"{c_list(['NIR_INTRINSIC_' + k.upper() for k in r['indices']], MAX_INDEX_WORDS)}, "
                    f"{c_list(r['index_map'])}, 0x{r['flags']:x}}},\n")
        c.write("};\n\n")
        c.write(f"const uint8_t nir_intrinsic_index_kind_words[{len(kinds)}] = "
                f"{c_list(widths[k] for k in kinds)};\n\n")
        c.write(f"const char *const nir_intrinsic_index_kind_names[{len(kinds)}] = {{\n")
        for k in kinds:
            c.write(f"   \"{k}\",\n")
        c.write("};\n\n")
        c.write(f"const uint16_t nir_system_value_load_ops[{SYSTEM_VALUE_COUNT}] = "
                f"{c_list(sv_load)};\n\n")
        back = [SYSTEM_VALUE_COUNT] * (sv_last - sv_first + 1)
        for iid, v in sv_back.items():
            back[iid - sv_first] = v
        c.write(f"const uint8_t nir_intrinsic_system_values[{len(back)}] = {c_list(back)};\n")

    with open(f"{out}/nir_intrinsic_indices.h", "w") as h:
        h.write("// Generated by nir_operations_gen.py from nir_operations.txt. Do not edit.\n")
        h.write("// Included by nir.h after the intrinsic instruction record.\n#pragma once\n\n")
        for k in kinds:
            kind = f"NIR_INTRINSIC_{k.upper()}"
            h.write(f"static inline bool nir_intrinsic_has_{k}(const nir_intrinsic_insn *in)\n"
                    f"{{\n   return nir_intrinsic_table[in->intrinsic].index_map[{kind}] != 0;\n}}\n")
            if widths[k] == 2:
                h.write(f"static inline uint64_t nir_intrinsic_{k}(const nir_intrinsic_insn *in)\n"
                        f"{{\n   return nir_intrinsic_index_get64(in, {kind});\n}}\n")
                h.write(f"static inline void nir_intrinsic_set_{k}(nir_intrinsic_insn *in, uint64_t v)\n"
                        f"{{\n   nir_intrinsic_index_set64(in, {kind}, v);\n}}\n")
            else:
                h.write(f"static inline uint32_t nir_intrinsic_{k}(const nir_intrinsic_insn *in)\n"
                        f"{{\n   return (uint32_t)nir_intrinsic_index_get(in, {kind});\n}}\n")
                h.write(f"static inline void nir_intrinsic_set_{k}(nir_intrinsic_insn *in, uint32_t v)\n"
                        f"{{\n   nir_intrinsic_index_set(in, {kind}, (int32_t)v);\n}}\n")


if __name__ == "__main__":
    main()
