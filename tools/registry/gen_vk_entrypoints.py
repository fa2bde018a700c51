#!/usr/bin/env python3
"""Generates the runtime's entry-point tables from the Vulkan registry.

Outputs (into --out):
  vk_entrypoints.h        counts, entry and slot numbers, table types, declarations
  vk_entrypoints.cpp      per level: the name map (sorted name blob, records, buckets), the
                          slot map and the providers of every name
  vk_trampolines.cpp      the physical-device and device trampolines and their tables
  vk_generic_entries.cpp  the runtime's generic entry tables, one entry per `vk_generic_<Cmd>`
                          function declared in the runtime headers given with --generic-headers

Everything is derived from one list per level: the registry model's entry points, in registry
order, alias names included.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import arg_parser, write_if_changed  # noqa: E402
import vkreg  # noqa: E402

# Level names as they appear in the C++ identifiers.
LEVEL_ID = {
    vkreg.LEVEL_INSTANCE: "instance",
    vkreg.LEVEL_PHYSICAL_DEVICE: "physdev",
    vkreg.LEVEL_DEVICE: "device",
}

HASH_MULTIPLIER = 5024183
PROBE_STEP = 19
EMPTY_BUCKET = 0xFFFF

# Provider encoding: the kind in the top two bits, the value below.
PROVIDER_VERSION = 0 << 14   # value: major << 8 | minor
PROVIDER_INSTANCE_EXT = 1 << 14  # value: row of the instance-extension table
PROVIDER_DEVICE_EXT = 2 << 14    # value: row of the device-extension table


def name_hash(name: str) -> int:
    h = 0
    for b in name.encode():
        c = b - 256 if b >= 128 else b
        h = (h * HASH_MULTIPLIER + c) & 0xFFFFFFFF
    return h


def bucket_count(n: int) -> int:
    """The smallest power of two above the number of names, so that a map is never full."""
    b = 1
    while b <= n:
        b *= 2
    return b


class Level:
    def __init__(self, reg, level, commands, inst_rows, dev_rows):
        self.level = level
        self.id = LEVEL_ID[level]
        self.names = [c.name for c in commands]
        self.commands = commands
        # Dispatch slots: one per distinct command, numbered by its first occurrence.
        self.slot_of_target = {}
        self.slot_targets = []
        self.slots = []
        for c in commands:
            target = reg.command_target(c.name)
            if target.name not in self.slot_of_target:
                self.slot_of_target[target.name] = len(self.slot_targets)
                self.slot_targets.append(target)
            self.slots.append(self.slot_of_target[target.name])
        # Providers of each name.
        self.providers = []
        for c in commands:
            out = []
            for p in reg.entry_point_providers(c):
                iface = reg.interfaces[p]
                if iface.is_feature:
                    major, minor = iface.version
                    out.append(PROVIDER_VERSION | (major << 8) | minor)
                elif p in inst_rows:
                    out.append(PROVIDER_INSTANCE_EXT | inst_rows[p])
                elif p in dev_rows:
                    out.append(PROVIDER_DEVICE_EXT | dev_rows[p])
                else:
                    raise ValueError(f"{c.name}: provider {p} is in no extension table")
            if not out:
                raise ValueError(f"{c.name} has no provider")
            self.providers.append(out)
        # Name map.
        order = sorted(range(len(self.names)), key=lambda i: self.names[i].encode())
        self.sorted_entries = []
        blob = bytearray()
        for i in order:
            name = self.names[i]
            self.sorted_entries.append((len(blob), name_hash(name), i, name))
            blob += name.encode() + b"\0"
        self.blob_size = len(blob)
        self.bucket_count = bucket_count(len(self.names))
        self.buckets = [EMPTY_BUCKET] * self.bucket_count
        for pos, (_, h, _, _) in enumerate(self.sorted_entries):
            k = 0
            while True:
                b = (h + PROBE_STEP * k) % self.bucket_count
                if self.buckets[b] == EMPTY_BUCKET:
                    self.buckets[b] = pos
                    break
                k += 1

    @property
    def entry_count(self):
        return len(self.names)

    @property
    def slot_count(self):
        return len(self.slot_targets)

    @property
    def slot_type(self):
        return "uint8_t" if self.slot_count <= 0xFF else "uint16_t"


def short(name: str) -> str:
    assert name.startswith("vk")
    return name[2:]


def load_levels(reg):
    inst_rows = {x.name: i for i, x in enumerate(reg.instance_extensions())}
    dev_rows = {x.name: i for i, x in enumerate(reg.device_extensions())}
    eps = reg.entry_points()
    levels = [Level(reg, lvl, eps[lvl], inst_rows, dev_rows) for lvl in vkreg.LEVELS]
    return levels, inst_rows, dev_rows


HEADER_BANNER = "// Generated from the Vulkan registry by gen_vk_entrypoints.py. Do not edit.\n"


# ---------------------------------------------------------------------------------------------
# vk_entrypoints.h


def gen_header(levels, inst_rows, dev_rows):
    out = [HEADER_BANNER, "#pragma once\n\n#include <cstdint>\n\n#include \"vulkan/vulkan.h\"\n\n"]
    out.append("// Rows of the instance- and device-extension tables (KHR extensions by name, then\n"
               "// EXT ones, then the others); the enabled-extension flag arrays handed to the\n"
               "// checked lookups have one byte per row.\n")
    out.append(f"inline constexpr uint32_t VK_INSTANCE_EXTENSION_COUNT = {len(inst_rows)};\n")
    out.append(f"inline constexpr uint32_t VK_DEVICE_EXTENSION_COUNT = {len(dev_rows)};\n\n")
    for kind, rows in (("INSTANCE", inst_rows), ("DEVICE", dev_rows)):
        out.append(f"enum vk_{kind.lower()}_extension_row : uint32_t {{\n")
        for name, row in rows.items():
            out.append(f"   VK_{kind}_EXTENSION_ROW_{name[3:]} = {row},\n")
        out.append("};\n\n")
    for lv in levels:
        u = lv.id.upper()
        out.append(f"inline constexpr uint32_t VK_{u}_ENTRY_COUNT = {lv.entry_count};\n")
        out.append(f"inline constexpr uint32_t VK_{u}_SLOT_COUNT = {lv.slot_count};\n")
        out.append(f"inline constexpr uint32_t VK_{u}_NAME_BUCKETS = {lv.bucket_count};\n")
    out.append("""
// vk_entry_table: a component's functions indexed by entry index (one entry per command name,
// alias names included), null where the component does not implement the name.
// vk_dispatch_table: an object's functions indexed by dispatch slot (one slot per distinct
// command; alias names share their command's slot). Every level has its own sizes, so a table
// of one level cannot be handed to another level's functions.
template <uint32_t N>
struct vk_entry_table {
   PFN_vkVoidFunction entries[N];
};

template <uint32_t N>
struct vk_dispatch_table {
   PFN_vkVoidFunction slots[N];
};

using vk_instance_entry_table = vk_entry_table<VK_INSTANCE_ENTRY_COUNT>;
using vk_physdev_entry_table = vk_entry_table<VK_PHYSDEV_ENTRY_COUNT>;
using vk_device_entry_table = vk_entry_table<VK_DEVICE_ENTRY_COUNT>;
using vk_instance_dispatch_table = vk_dispatch_table<VK_INSTANCE_SLOT_COUNT>;
using vk_physdev_dispatch_table = vk_dispatch_table<VK_PHYSDEV_SLOT_COUNT>;
using vk_device_dispatch_table = vk_dispatch_table<VK_DEVICE_SLOT_COUNT>;

// One name of a level's name map: where the name starts in the blob, its hash and its entry
// index.
struct vk_entry_name_record {
   uint32_t name_offset;
   uint32_t hash;
   int32_t entry_index;
};

// vk_entry_name_map: the sorted, NUL-separated names of a level, one record per name in the
// same order, and an open-addressed bucket table of record indices (0xFFFF: empty).
struct vk_entry_name_map {
   const char *names;
   const vk_entry_name_record *entries;
   const uint16_t *buckets;
   uint32_t entry_count;
   uint32_t bucket_count;
};

inline constexpr uint16_t VK_ENTRY_NAME_EMPTY_BUCKET = 0xFFFF;
inline constexpr uint32_t VK_ENTRY_NAME_HASH_MULTIPLIER = 5024183;
inline constexpr uint32_t VK_ENTRY_NAME_PROBE_STEP = 19;

// What makes a name available: providers are 16-bit codes, the kind in the top two bits.
inline constexpr uint16_t VK_ENTRY_PROVIDER_KIND_MASK = 0xC000;
inline constexpr uint16_t VK_ENTRY_PROVIDER_VERSION = 0x0000;      // low bits: major << 8 | minor
inline constexpr uint16_t VK_ENTRY_PROVIDER_INSTANCE_EXT = 0x4000; // low bits: extension row
inline constexpr uint16_t VK_ENTRY_PROVIDER_DEVICE_EXT = 0x8000;   // low bits: extension row
inline constexpr uint16_t VK_ENTRY_PROVIDER_VALUE_MASK = 0x3FFF;

// The providers of entry i are codes[first[i]] .. codes[first[i + 1] - 1].
struct vk_entry_providers {
   const uint16_t *codes;
   const uint16_t *first;
};

""")
    for lv in levels:
        u = lv.id.upper()
        out.append(f"// Entry indices of the {lv.id} level, in registry order.\n")
        out.append(f"enum vk_{lv.id}_entry : uint32_t {{\n")
        for i, n in enumerate(lv.names):
            out.append(f"   VK_{u}_ENTRY_{short(n)} = {i},\n")
        out.append("};\n\n")
        out.append(f"// Dispatch slots of the {lv.id} level, named by each command's own name.\n")
        out.append(f"enum vk_{lv.id}_slot : uint32_t {{\n")
        for s, t in enumerate(lv.slot_targets):
            out.append(f"   VK_{u}_SLOT_{short(t.name)} = {s},\n")
        out.append("};\n\n")
    for lv in levels:
        out.append(f"extern const vk_entry_name_map vk_{lv.id}_name_map;\n")
        out.append(f"extern const {lv.slot_type} vk_{lv.id}_slot_map[VK_{lv.id.upper()}_ENTRY_COUNT];\n")
        out.append(f"extern const vk_entry_providers vk_{lv.id}_entry_providers;\n")
    out.append("""
// Trampolines, laid out like a dispatch table of their level: the function in slot s forwards
// the call, arguments untouched, to slot s of the dispatch table reached from its first argument.
extern const vk_physdev_dispatch_table vk_physdev_trampolines;
extern const vk_device_dispatch_table vk_device_trampolines;

// The runtime's generic implementations, at the lowest priority of every dispatch table.
extern const vk_instance_entry_table vk_generic_instance_entries;
extern const vk_physdev_entry_table vk_generic_physdev_entries;
extern const vk_device_entry_table vk_generic_device_entries;
""")
    return "".join(out)


# ---------------------------------------------------------------------------------------------
# vk_entrypoints.cpp


def c_string_lines(names, indent="   "):
    """The names as one string literal, each followed by a NUL; the literal's own terminator is
    the last name's NUL."""
    lines = [f'{indent}"{n}\\0"' for n in names[:-1]] + [f'{indent}"{names[-1]}"']
    return "\n".join(lines)


def gen_maps(levels):
    out = [HEADER_BANNER, '#include "vulkan/runtime/device/vk_entrypoints.h"\n\n']
    for lv in levels:
        lid = lv.id
        out.append(f"// {lid}: {lv.entry_count} names, {lv.slot_count} slots, "
                   f"{lv.bucket_count} buckets.\n")
        out.append(f"static const char vk_{lid}_name_blob[{lv.blob_size}] =\n")
        out.append(c_string_lines([e[3] for e in lv.sorted_entries]))
        out.append(";\n\n")
        out.append(f"static const vk_entry_name_record vk_{lid}_name_records[{lv.entry_count}] = {{\n")
        for off, h, idx, name in lv.sorted_entries:
            out.append(f"   {{{off}, 0x{h:08x}u, {idx}}}, // {name}\n")
        out.append("};\n\n")
        out.append(f"static const uint16_t vk_{lid}_name_buckets[{lv.bucket_count}] = {{\n")
        for i in range(0, lv.bucket_count, 12):
            row = lv.buckets[i:i + 12]
            out.append("   " + " ".join(f"0x{b:04x}," for b in row) + "\n")
        out.append("};\n\n")
        out.append(f"const vk_entry_name_map vk_{lid}_name_map = {{\n"
                   f"   vk_{lid}_name_blob, vk_{lid}_name_records, vk_{lid}_name_buckets,\n"
                   f"   {lv.entry_count}, {lv.bucket_count},\n}};\n\n")
        out.append(f"const {lv.slot_type} vk_{lid}_slot_map[VK_{lid.upper()}_ENTRY_COUNT] = {{\n")
        for i, (n, s) in enumerate(zip(lv.names, lv.slots)):
            out.append(f"   {s}, // {i} {n}\n")
        out.append("};\n\n")
        codes = []
        first = []
        for p in lv.providers:
            first.append(len(codes))
            codes.extend(p)
        first.append(len(codes))
        out.append(f"static const uint16_t vk_{lid}_provider_codes[{len(codes)}] = {{\n")
        for i, (n, p) in enumerate(zip(lv.names, lv.providers)):
            out.append("   " + " ".join(f"0x{c:04x}," for c in p) + f" // {n}\n")
        out.append("};\n\n")
        out.append(f"static const uint16_t vk_{lid}_provider_first[{len(first)}] = {{\n")
        for i in range(0, len(first), 12):
            out.append("   " + " ".join(f"{v}," for v in first[i:i + 12]) + "\n")
        out.append("};\n\n")
        out.append(f"const vk_entry_providers vk_{lid}_entry_providers = {{\n"
                   f"   vk_{lid}_provider_codes, vk_{lid}_provider_first,\n}};\n\n")
    return "".join(out)


# ---------------------------------------------------------------------------------------------
# vk_trampolines.cpp

TRAMPOLINE_PROLOGUE = HEADER_BANNER + """//
// Each trampoline loads the dispatch table's function from the object its first argument names
// and jumps to it, so the callee receives the caller's arguments and return address unchanged.
// An empty slot jumps to a shared stub instead, which returns VK_ERROR_UNKNOWN in the result
// register (commands without a VkResult result get 0).

#include <cstddef>

#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/device/vk_entrypoints.h"

#if !defined(__x86_64__) && !defined(__i386__)
#error "the trampolines are written for x86 and x86-64"
#endif

#if defined(__CET__) && (__CET__ & 1)
#define VK_TRAMPOLINE_LANDING "endbr64\\n"
#define VK_TRAMPOLINE_LANDING32 "endbr32\\n"
#else
#define VK_TRAMPOLINE_LANDING ""
#define VK_TRAMPOLINE_LANDING32 ""
#endif

extern "C" {
"""


def trampoline_kind(target):
    """How a trampoline reaches its dispatch table: from a physical device, from a device, or
    from a queue or command buffer through the device in its header."""
    t = target.first_param_type
    if t == "VkPhysicalDevice":
        return "PD"
    if t == "VkDevice":
        return "DEV"
    if t in ("VkQueue", "VkCommandBuffer"):
        return "CHILD"
    raise ValueError(f"{target.name}: no trampoline for first parameter {t}")


def empty_stub(target):
    return "vk_trampoline_empty_result" if target.return_type == "VkResult" \
        else "vk_trampoline_empty_zero"


# One assembler macro per kind and architecture: \name is the symbol, \slot the slot, \empty
# the stub an empty slot jumps to. Operands: pd_dispatch, dev_dispatch and hdr_device are the
# record offsets.
TRAMPOLINE_MACROS = {
    "x86_64": {
        "PD": ["movq %c[pd_dispatch]+8*\\slot(%%rdi), %%rax"],
        "DEV": ["movq %c[dev_dispatch]+8*\\slot(%%rdi), %%rax"],
        "CHILD": ["movq %c[hdr_device](%%rdi), %%rax",
                  "movq %c[dev_dispatch]+8*\\slot(%%rax), %%rax"],
        "tail": ["testq %%rax, %%rax", "jz \\empty", "jmp *%%rax"],
        "landing": "VK_TRAMPOLINE_LANDING",
    },
    "i386": {
        "PD": ["movl 4(%%esp), %%eax", "movl %c[pd_dispatch]+4*\\slot(%%eax), %%eax"],
        "DEV": ["movl 4(%%esp), %%eax", "movl %c[dev_dispatch]+4*\\slot(%%eax), %%eax"],
        "CHILD": ["movl 4(%%esp), %%eax", "movl %c[hdr_device](%%eax), %%eax",
                  "movl %c[dev_dispatch]+4*\\slot(%%eax), %%eax"],
        "tail": ["testl %%eax, %%eax", "jz \\empty", "jmp *%%eax"],
        "landing": "VK_TRAMPOLINE_LANDING32",
    },
}


def gen_trampolines(levels):
    pd = next(lv for lv in levels if lv.id == "physdev")
    dev = next(lv for lv in levels if lv.id == "device")
    out = [TRAMPOLINE_PROLOGUE]
    for lv in (pd, dev):
        for s in range(lv.slot_count):
            out.append(f"void vk_{lv.id}_trampoline_{s}(void);\n")
    out.append("void vk_trampoline_empty_result(void);\nvoid vk_trampoline_empty_zero(void);\n")
    out.append("}\n\n")

    def asm_line(text):
        """One line of assembler as a C string literal (extended asm: registers as %%)."""
        text = text.replace("\\", "\\\\").replace('"', '\\"')
        return f'      "{text}\\n"\n'

    out.append("// Never called: it only carries the trampolines, which the assembler places in a\n"
               "// section of their own, with the record offsets as constants.\n")
    out.append("__attribute__((used)) static void vk_trampolines_emit(void)\n{\n")
    out.append("   asm volatile(\n")
    for arch, cond in (("x86_64", "#if defined(__x86_64__)"), ("i386", "#else")):
        m = TRAMPOLINE_MACROS[arch]
        out.append(f"{cond}\n")
        out.append(asm_line('.pushsection .text.vk_trampolines,"ax",@progbits'))
        for kind in ("PD", "DEV", "CHILD"):
            out.append(asm_line(f".macro VK_TRAMPOLINE_{kind} name, slot, empty"))
            out.append(asm_line(".globl \\name"))
            out.append(asm_line(".hidden \\name"))
            out.append(asm_line(".type \\name, @function"))
            out.append(asm_line(".p2align 4"))
            out.append(asm_line("\\name:"))
            out.append(f'      {m["landing"]}\n')
            for ins in m[kind] + m["tail"]:
                out.append(asm_line(ins))
            out.append(asm_line(".size \\name, .-\\name"))
            out.append(asm_line(".endm"))
        for lv in (pd, dev):
            for s, t in enumerate(lv.slot_targets):
                out.append(asm_line(f"VK_TRAMPOLINE_{trampoline_kind(t)} "
                                    f"vk_{lv.id}_trampoline_{s}, {s}, {empty_stub(t)}"))
        for kind in ("PD", "DEV", "CHILD"):
            out.append(asm_line(f".purgem VK_TRAMPOLINE_{kind}"))
        for name, result in (("vk_trampoline_empty_result", -13), ("vk_trampoline_empty_zero", 0)):
            for ln in (f".globl {name}", f".hidden {name}", f".type {name}, @function",
                       ".p2align 4", f"{name}:"):
                out.append(asm_line(ln))
            out.append(f'      {m["landing"]}\n')
            out.append(asm_line(f"movl ${result}, %%eax"))
            if arch == "i386":
                # 64-bit results come back in edx:eax.
                out.append(asm_line("xorl %%edx, %%edx"))
            out.append(asm_line("ret"))
            out.append(asm_line(f".size {name}, .-{name}"))
        out.append(asm_line(".popsection"))
    out.append("#endif\n")
    out.append("      :\n"
               "      : [pd_dispatch] \"i\"(offsetof(vk_physical_device_obj, dispatch)),\n"
               "        [dev_dispatch] \"i\"(offsetof(vk_device_obj, dispatch)),\n"
               "        [hdr_device] \"i\"(offsetof(vk_obj_header, device)));\n}\n\n")
    for lv in (pd, dev):
        out.append(f"const vk_{lv.id}_dispatch_table vk_{lv.id}_trampolines = {{{{\n")
        for s, t in enumerate(lv.slot_targets):
            out.append(f"   (PFN_vkVoidFunction)vk_{lv.id}_trampoline_{s}, // {t.name}\n")
        out.append("}};\n\n")
    return "".join(out)


# ---------------------------------------------------------------------------------------------
# vk_generic_entries.cpp

def scan_prefixed(headers, levels, prefix):
    """{command name: header} for every <prefix><Cmd> function declared in the headers."""
    pattern = re.compile(r"\b" + re.escape(prefix) + r"([A-Z][A-Za-z0-9]*)\s*\(")
    known = {n for lv in levels for n in lv.names}
    found = {}
    for path in headers:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # Comments may mention functions without declaring them.
        text = re.sub(r"//[^\n]*", "", text)
        text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
        for m in pattern.finditer(text):
            cmd = "vk" + m.group(1)
            if cmd not in known:
                raise ValueError(f"{path}: {prefix}{m.group(1)} names no Vulkan command")
            found.setdefault(cmd, path)
    return found


def gen_prefixed_tables(reg, levels, headers, source_root, prefix, table_prefix, what,
                        declarations="vulkan/runtime/device/vk_entrypoints.h"):
    """Entry tables named <table_prefix>_<level>_entries, one entry per <prefix><Cmd> function
    that the headers declare; `declarations` is the header that declares the tables."""
    found = scan_prefixed(headers, levels, prefix)
    out = [HEADER_BANNER, f"//\n// One entry per {prefix} function {what} declare.\n\n"]
    out.append("#include <type_traits>\n\n")
    incs = sorted({os.path.relpath(found[c], source_root) for c in found})
    for inc in incs:
        out.append(f'#include "{inc}"\n')
    out.append(f'#include "{declarations}"\n\n')
    # The signature check needs the command's function-pointer type, which platform sections of
    # the API header only declare when enabled.
    for lv in levels:
        for n, c in zip(lv.names, lv.commands):
            if n not in found:
                continue
            guarded = any(reg.interfaces[p].is_extension and reg.interfaces[p].platform
                          for p in c.providers if p in reg.interfaces)
            if not guarded:
                out.append(f"static_assert(std::is_same_v<decltype(&{prefix}{short(n)}), "
                           f"PFN_{n}>);\n")
    out.append("\n")
    for lv in levels:
        out.append(f"const vk_{lv.id}_entry_table {table_prefix}_{lv.id}_entries = {{{{\n")
        for n in lv.names:
            if n in found:
                out.append(f"   (PFN_vkVoidFunction){prefix}{short(n)},\n")
            else:
                out.append(f"   nullptr, // {n}\n")
        out.append("}};\n\n")
    return "".join(out)


def gen_generic(reg, levels, headers, source_root):
    return gen_prefixed_tables(reg, levels, headers, source_root, "vk_generic_", "vk_generic",
                               "the runtime headers")


def main():
    ap = arg_parser(__doc__)
    ap.add_argument("--source-root", required=True, help="the include root of the runtime headers")
    ap.add_argument("--generic-headers", nargs="*", default=[])
    args = ap.parse_args()
    reg = vkreg.load(args.registry)
    levels, inst_rows, dev_rows = load_levels(reg)
    write_if_changed(os.path.join(args.out, "vk_entrypoints.h"),
                     gen_header(levels, inst_rows, dev_rows))
    write_if_changed(os.path.join(args.out, "vk_entrypoints.cpp"), gen_maps(levels))
    write_if_changed(os.path.join(args.out, "vk_trampolines.cpp"), gen_trampolines(levels))
    write_if_changed(os.path.join(args.out, "vk_generic_entries.cpp"),
                     gen_generic(reg, levels, args.generic_headers, args.source_root))


if __name__ == "__main__":
    main()
