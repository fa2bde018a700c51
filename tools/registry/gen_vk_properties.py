#!/usr/bin/env python3
"""Generates the runtime's property table and the code that answers the structures of a
VkPhysicalDeviceProperties2 chain from it, from the Vulkan registry.

Outputs (into --out):
  vk_properties.h    vk_property_table and the declarations of the generated functions
  vk_properties.cpp  per structure: fill from the table

The structures are those the registry model lists as extending VkPhysicalDeviceProperties2 (the
vulkan API, no provisional extensions). Structures of platform extensions (the Android one) have
their entries in every build and their code only where their platform's macro is defined.

Table entries: the members of VkPhysicalDeviceProperties first (its limits and sparse
properties as two records), then one entry per distinct member name of the other structures in
order of first appearance, each with the member's own type. Where structures disagree on the
type of a member, the structure defined last in the registry keeps the plain name and every
earlier one with a different type gets an entry of its own, named after the member and the
structure (`samplerDescriptorSize_DescriptorBufferEXT`). Fixed-size arrays are held inline; a
counted array (a pointer with a `len` member) is held as the count and a pointer to the driver's
array.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import arg_parser, guard_close, guard_open, write_if_changed  # noqa: E402
import vkreg  # noqa: E402

BANNER = "// Generated from the Vulkan registry by gen_vk_properties.py. Do not edit.\n"

PROPERTIES2 = "VkPhysicalDeviceProperties2"
CORE = "VkPhysicalDeviceProperties"


def short_struct(name):
    """VkPhysicalDeviceDescriptorBufferPropertiesEXT -> DescriptorBufferEXT."""
    n = name[len("VkPhysicalDevice"):] if name.startswith("VkPhysicalDevice") else name
    return n.replace("Properties", "", 1)


class Member:
    def __init__(self, m, counted_by=None):
        self.name = m.name
        self.type = m.type
        self.array = m.array
        self.pointers = m.pointers
        self.len = m.len  # counted arrays: the name of the count member
        self.counted_by = counted_by  # count members: the array member they count
        self.entry = None

    @property
    def key(self):
        return (self.type, tuple(self.array), self.pointers)

    def table_decl(self, entry):
        if self.pointers:
            return f"const {self.type} *{entry}"
        dims = "".join(f"[{d}]" for d in self.array)
        return f"{self.type} {entry}{dims}"


class Struct:
    def __init__(self, reg, t, order):
        self.name = t.name
        self.stype = t.stype
        self.order = order
        self.protect = None
        members = [m for m in t.members if m.name not in ("sType", "pNext")]
        counts = {m.len: m.name for m in members if m.pointers and m.len}
        self.members = []
        for m in members:
            if m.pointers and not m.len:
                raise ValueError(f"{t.name}.{m.name}: a pointer without a count")
            self.members.append(Member(m, counts.get(m.name)))
        for p in reg.type_providers(t.name):
            iface = reg.interfaces[p]
            if iface.is_extension and iface.is_vulkan and iface.platform \
                    and not iface.provisional:
                self.protect = reg.platforms[iface.platform]


def element_has_chain(reg, type_name):
    t = reg.type_target(type_name)
    names = [m.name for m in t.members]
    return "sType" in names and "pNext" in names


def load(reg):
    """(core members, [Struct], [(entry, Member)]): the table's entries in order."""
    core_t = reg.types[CORE]
    core = [Member(m) for m in core_t.members]
    structs = [Struct(reg, t, i) for i, t in enumerate(reg.structs_extending(PROPERTIES2))]
    # The type the plain name stands for: the last structure's.
    plain_key = {}
    for s in structs:
        for m in s.members:
            plain_key[m.name] = m.key
    entries = []
    seen = {}
    for m in core:
        m.entry = m.name
        seen[m.name] = m.key
        entries.append((m.name, m))
    for s in structs:
        for m in s.members:
            name = m.name if m.key == plain_key[m.name] else f"{m.name}_{short_struct(s.name)}"
            if name in seen:
                if seen[name] != m.key:
                    raise ValueError(f"{s.name}.{m.name}: entry {name} has two types")
            else:
                seen[name] = m.key
                entries.append((name, m))
            m.entry = name
    return core, structs, entries


def entry_of(structs, struct_name, member):
    for s in structs:
        if s.name == struct_name:
            for m in s.members:
                if m.name == member:
                    return m.entry
    raise KeyError(f"{struct_name}.{member}")


def gen_header(core, structs, entries):
    handled = sum(1 for s in structs if not s.protect)
    out = [BANNER, """#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

// One entry per distinct member name of the property structures, with the member's own type:
// the members of VkPhysicalDeviceProperties first, so that the API version is the first word.
// A counted array is the count and a pointer to the driver's array of that many elements.
struct vk_property_table {
"""]
    for name, m in entries:
        out.append(f"   {m.table_decl(name)};\n")
    out.append("};\n\n")
    out.append(f"inline constexpr uint32_t VK_PROPERTY_TABLE_ENTRIES = {len(entries)};\n")
    out.append("// Structures extending VkPhysicalDeviceProperties2 that the generated code handles "
               "in this build.\n")
    out.append(f"inline constexpr uint32_t VK_PROPERTY_STRUCT_COUNT = {handled};\n\n")
    out.append("""void vk_property_table_get_core(const vk_property_table *table,
                                VkPhysicalDeviceProperties *out);

// Fills a structure that extends VkPhysicalDeviceProperties2 from the table; false, touching
// nothing, for any other type. A counted array receives the table's count when the caller's
// array is null, else the smaller of the two counts and that many elements; elements that are
// structures keep the caller's structure type and next pointer.
bool vk_property_table_fill(const vk_property_table *table, VkBaseOutStructure *out);
""")
    return "".join(out)


def gen_fill_member(reg, s, m, by_name, out):
    if m.counted_by:
        return  # written with its array
    e = m.entry
    if m.pointers:
        cnt = by_name[m.len]
        chain = element_has_chain(reg, m.type)
        out.append(f"      if (!p->{m.name}) {{\n"
                   f"         p->{cnt.name} = table->{cnt.entry};\n"
                   f"      }} else {{\n"
                   f"         const uint32_t n = p->{cnt.name} < table->{cnt.entry} ? "
                   f"p->{cnt.name} : table->{cnt.entry};\n")
        if chain:
            out.append(f"         for (uint32_t i = 0; i < n; i++) {{\n"
                       f"            {m.type} *dst = &p->{m.name}[i];\n"
                       f"            const VkStructureType type = dst->sType;\n"
                       f"            void *next = dst->pNext;\n"
                       f"            *dst = table->{e}[i];\n"
                       f"            dst->sType = type;\n"
                       f"            dst->pNext = next;\n"
                       f"         }}\n")
        else:
            out.append(f"         if (n)\n"
                       f"            memcpy(p->{m.name}, table->{e}, n * sizeof(*p->{m.name}));\n")
        out.append(f"         p->{cnt.name} = n;\n      }}\n")
    elif m.array:
        out.append(f"      memcpy(p->{m.name}, table->{e}, sizeof(p->{m.name}));\n")
    else:
        out.append(f"      p->{m.name} = table->{e};\n")


def gen_source(reg, core, structs):
    out = [BANNER, """#include "vulkan/runtime/device/vk_properties.h"

#include <cstring>

"""]
    out.append("void vk_property_table_get_core(const vk_property_table *table,\n"
               "                                VkPhysicalDeviceProperties *p)\n{\n")
    for m in core:
        if m.array:
            out.append(f"   memcpy(p->{m.name}, table->{m.entry}, sizeof(p->{m.name}));\n")
        else:
            out.append(f"   p->{m.name} = table->{m.entry};\n")
    out.append("}\n\n")
    out.append("bool vk_property_table_fill(const vk_property_table *table, VkBaseOutStructure *out)\n"
               "{\n   switch (out->sType) {\n")
    for s in structs:
        guard_open(s, out)
        out.append(f"   case {s.stype}: {{\n      {s.name} *p = ({s.name} *)out;\n")
        by_name = {m.name: m for m in s.members}
        for m in s.members:
            gen_fill_member(reg, s, m, by_name, out)
        out.append("      return true;\n   }\n")
        guard_close(s, out)
    out.append("   default:\n      return false;\n   }\n}\n")
    return "".join(out)


def main():
    ap = arg_parser(__doc__)
    args = ap.parse_args()
    reg = vkreg.load(args.registry)
    core, structs, entries = load(reg)
    write_if_changed(os.path.join(args.out, "vk_properties.h"), gen_header(core, structs, entries))
    write_if_changed(os.path.join(args.out, "vk_properties.cpp"), gen_source(reg, core, structs))


if __name__ == "__main__":
    main()
