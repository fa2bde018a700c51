#!/usr/bin/env python3
"""Generates the runtime's feature table and the code that fills, sets and checks it, from the
Vulkan registry.

Outputs (into --out):
  vk_features.h    vk_feature_table (one byte per feature), the set of zeroed copies of every
                   handled structure, and the declarations of the generated functions
  vk_features.cpp  per structure: fill from the table, set into the table, check a request
                   against a supported copy, and its gate

The structures are those the registry model lists as extending VkPhysicalDeviceFeatures2 (the
vulkan API, no provisional extensions), plus VkPhysicalDeviceFeatures2 itself, which is handled
through its `features` member. Structures whose defining extensions belong to a platform (the
Android and QNX ones) have their table entries in every build; their code is compiled only when
their platform's macro is defined, since their types come from that platform's header.

Table entries: the 55 members of VkPhysicalDeviceFeatures first, in declaration order; then one
entry per distinct member name of the other structures, in order of first appearance, so that a
member shared by several structures (an extension structure and the VulkanXYFeatures structure
it was folded into, say) has one entry. The members SEPARATE names are kept apart: each of the
structures listed there gets an entry of its own, named after the member with the structure's
vendor tag appended.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import arg_parser, guard_close, guard_open, write_if_changed  # noqa: E402
import vkreg  # noqa: E402

BANNER = "// Generated from the Vulkan registry by gen_vk_features.py. Do not edit.\n"

FEATURES2 = "VkPhysicalDeviceFeatures2"
CORE = "VkPhysicalDeviceFeatures"

# Member names that mean different features in different structures: the structures listed get
# an entry each; any other structure with the name shares the common entry.
SEPARATE = {
    "bufferDeviceAddressCaptureReplay": ["VkPhysicalDeviceBufferDeviceAddressFeaturesEXT"],
    "cooperativeMatrix": ["VkPhysicalDeviceCooperativeMatrixFeaturesNV",
                          "VkPhysicalDeviceCooperativeMatrixFeaturesKHR"],
    "cooperativeMatrixRobustBufferAccess": ["VkPhysicalDeviceCooperativeMatrixFeaturesNV",
                                            "VkPhysicalDeviceCooperativeMatrixFeaturesKHR"],
    "deviceFault": ["VkPhysicalDeviceFaultFeaturesEXT", "VkPhysicalDeviceFaultFeaturesKHR"],
    "deviceFaultVendorBinary": ["VkPhysicalDeviceFaultFeaturesEXT",
                                "VkPhysicalDeviceFaultFeaturesKHR"],
    "deviceGeneratedCommands": ["VkPhysicalDeviceDeviceGeneratedCommandsFeaturesNV",
                                "VkPhysicalDeviceDeviceGeneratedCommandsFeaturesEXT"],
    "meshShader": ["VkPhysicalDeviceMeshShaderFeaturesNV", "VkPhysicalDeviceMeshShaderFeaturesEXT"],
    "taskShader": ["VkPhysicalDeviceMeshShaderFeaturesNV", "VkPhysicalDeviceMeshShaderFeaturesEXT"],
    "micromap": ["VkPhysicalDeviceOpacityMicromapFeaturesKHR",
                 "VkPhysicalDeviceOpacityMicromapFeaturesEXT"],
    "rayTracingInvocationReorder": ["VkPhysicalDeviceRayTracingInvocationReorderFeaturesEXT",
                                    "VkPhysicalDeviceRayTracingInvocationReorderFeaturesNV"],
}


def vendor_tag(reg, name):
    for tag in sorted(reg.tags, key=len, reverse=True):
        if name.endswith(tag):
            return tag
    raise ValueError(f"{name} has no vendor tag")


def alias_names(reg, target):
    """The names a structure goes by: its own and every alias of it."""
    out = [target]
    for t in reg.types.values():
        if t.alias and reg.type_target(t.name).name == target:
            out.append(t.name)
    return out


class Struct:
    def __init__(self, reg, t, dev_rows):
        self.name = t.name
        self.stype = t.stype
        self.members = [m.name for m in t.members if m.name not in ("sType", "pNext")]
        for m in t.members:
            if m.name in ("sType", "pNext"):
                continue
            if m.type != "VkBool32" or m.array or m.pointers:
                raise ValueError(f"{t.name}.{m.name} is not a VkBool32")
        # Gate: the lowest core version defining the structure (under any of its names), and
        # the device extensions that define it.
        self.version = None
        self.extensions = []
        self.protect = None
        for n in alias_names(reg, t.name):
            for p in reg.type_providers(n):
                iface = reg.interfaces[p]
                if not iface.is_vulkan:
                    continue
                if iface.is_feature:
                    v = reg.interfaces[reg.public_name(p)].version
                    if self.version is None or v < self.version:
                        self.version = v
                elif iface.provisional:
                    continue
                elif p in dev_rows:
                    if p not in self.extensions:
                        self.extensions.append(p)
                    if iface.platform:
                        self.protect = reg.platforms[iface.platform]
                else:
                    raise ValueError(f"{t.name}: provider {p} is no device extension")
        if self.version is None and not self.extensions:
            raise ValueError(f"{t.name} has no provider")
        self.entries = []  # table entry of each member

    @property
    def field(self):
        """The member of vk_feature_structs holding the structure's zeroed copy."""
        return "s" + self.name[len("VkPhysicalDevice"):]


def load(reg):
    """The core members, the handled structures in registry order and the table entries:
    (core member names, [Struct], [(entry name, [(structure, member)])])."""
    dev_rows = {x.name: i for i, x in enumerate(reg.device_extensions())}
    core = [m.name for m in reg.types[CORE].members]
    structs = [Struct(reg, t, dev_rows) for t in reg.structs_extending(FEATURES2)]
    entries = {}
    order = []
    for m in core:
        entries[m] = [(CORE, m)]
        order.append(m)
    for s in structs:
        for m in s.members:
            key = m
            if s.name in SEPARATE.get(m, ()):
                key = m + vendor_tag(reg, s.name)
            if key not in entries:
                entries[key] = []
                order.append(key)
            entries[key].append((s.name, m))
            s.entries.append(key)
    for m, owners in SEPARATE.items():
        for o in owners:
            if not any(s.name == o and m in s.members for s in structs):
                raise ValueError(f"separate entry {m} of {o}: no such member")
    return core, structs, [(k, entries[k]) for k in order]


def entry_of(structs, struct_name, member):
    """The table entry of a structure's member (the spir-v capability generator uses it)."""
    for s in structs:
        if s.name == struct_name:
            return s.entries[s.members.index(member)]
    raise KeyError(f"{struct_name}.{member}")


def gen_header(core, structs, entries):
    handled = 1 + sum(1 for s in structs if not s.protect)
    out = [BANNER, """#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

struct vk_physical_device_obj;

// One byte (0 or 1) per feature: the members of VkPhysicalDeviceFeatures, then one entry per
// distinct member name of the other feature structures.
struct vk_feature_table {
"""]
    for name, owners in entries:
        note = f" // {owners[0][0]}::{owners[0][1]} only" if owners[0][1] != name else ""
        out.append(f"   uint8_t {name};{note}\n")
    out.append("};\n\n")
    out.append(f"inline constexpr uint32_t VK_FEATURE_TABLE_ENTRIES = {len(entries)};\n")
    out.append("static_assert(sizeof(vk_feature_table) == VK_FEATURE_TABLE_ENTRIES);\n")
    out.append(f"inline constexpr uint32_t VK_FEATURE_CORE_ENTRIES = {len(core)};\n")
    out.append("// Structures the generated code handles in this build, VkPhysicalDeviceFeatures2 "
               "among them.\n")
    out.append(f"inline constexpr uint32_t VK_FEATURE_STRUCT_COUNT = {handled};\n\n")
    out.append("// A zeroed copy of every handled structure but VkPhysicalDeviceFeatures2, for the "
               "check at\n// device creation.\nstruct vk_feature_structs {\n")
    for s in structs:
        guard_open(s, out)
        out.append(f"   {s.name} {s.field};\n")
        guard_close(s, out)
    out.append("};\n\n")
    out.append("""// The copy of a handled structure type; null for VkPhysicalDeviceFeatures2 and any type the
// table does not handle.
VkBaseOutStructure *vk_feature_structs_get(vk_feature_structs *copies, VkStructureType type);

// Fills a handled structure (VkPhysicalDeviceFeatures2 through its features) from the table;
// false, touching nothing, for any other type.
bool vk_feature_table_fill(const vk_feature_table *table, VkBaseOutStructure *out);
// Sets the entry of every non-zero member of a handled structure; false for any other type.
bool vk_feature_table_set(vk_feature_table *table, const VkBaseInStructure *in);

void vk_feature_table_get_core(const vk_feature_table *table, VkPhysicalDeviceFeatures *out);
void vk_feature_table_set_core(vk_feature_table *table, const VkPhysicalDeviceFeatures *in);

// Whether a handled structure (not VkPhysicalDeviceFeatures2) takes part in the check: the
// physical device's API version reaches the structure's core version, or the physical device
// supports one of the extensions defining it. False for any other type.
bool vk_feature_struct_gate_open(VkStructureType type, uint32_t api_version,
                                 const uint8_t *supported_device_extensions);

// The first member of VkPhysicalDeviceFeatures that is requested and not supported is reported
// on the physical device as "<struct_name>.<member> not supported".
VkResult vk_check_core_features(const vk_physical_device_obj *pdev,
                                const VkPhysicalDeviceFeatures *supported,
                                const VkPhysicalDeviceFeatures *requested,
                                const char *struct_name);
// The same for a handled structure, against a supported copy of the same type, reported with
// the structure's type name. VK_SUCCESS for any type the table does not handle.
VkResult vk_check_struct_features(const vk_physical_device_obj *pdev,
                                  const VkBaseInStructure *requested,
                                  const VkBaseInStructure *supported);
""")
    return "".join(out)


def gen_source(core, structs):
    out = [BANNER, """#include "vulkan/runtime/device/vk_features.h"

#include "vulkan/runtime/device/features.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/vk_extensions.h"

static VkResult vk_feature_missing(const vk_physical_device_obj *pdev, int line,
                                   const char *struct_name, const char *member)
{
"""]
    out.append('   return vk_report_result_error(pdev, VK_ERROR_FEATURE_NOT_PRESENT, '
               'VK_FEATURES_REPORT_FILE, line,\n'
               '                                 "%s.%s not supported", struct_name, member);\n}\n\n')

    # Core members.
    out.append("void vk_feature_table_get_core(const vk_feature_table *table, "
               "VkPhysicalDeviceFeatures *out)\n{\n")
    for m in core:
        out.append(f"   out->{m} = table->{m};\n")
    out.append("}\n\n")
    out.append("void vk_feature_table_set_core(vk_feature_table *table, "
               "const VkPhysicalDeviceFeatures *in)\n{\n")
    for m in core:
        out.append(f"   if (in->{m})\n      table->{m} = 1;\n")
    out.append("}\n\n")
    out.append("VkResult vk_check_core_features(const vk_physical_device_obj *pdev,\n"
               "                                const VkPhysicalDeviceFeatures *supported,\n"
               "                                const VkPhysicalDeviceFeatures *requested,\n"
               "                                const char *struct_name)\n{\n")
    for m in core:
        out.append(f"   if (requested->{m} && !supported->{m})\n"
                   f"      return vk_feature_missing(pdev, __LINE__, struct_name, \"{m}\");\n")
    out.append("   return VK_SUCCESS;\n}\n\n")

    # Copies.
    out.append("VkBaseOutStructure *vk_feature_structs_get(vk_feature_structs *copies, "
               "VkStructureType type)\n{\n   switch (type) {\n")
    for s in structs:
        guard_open(s, out)
        out.append(f"   case {s.stype}:\n      return (VkBaseOutStructure *)&copies->{s.field};\n")
        guard_close(s, out)
    out.append("   default:\n      return nullptr;\n   }\n}\n\n")

    # Fill.
    out.append("bool vk_feature_table_fill(const vk_feature_table *table, VkBaseOutStructure *out)\n"
               "{\n   switch (out->sType) {\n")
    out.append("   case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2:\n"
               "      vk_feature_table_get_core(table, &((VkPhysicalDeviceFeatures2 *)out)->features);\n"
               "      return true;\n")
    for s in structs:
        guard_open(s, out)
        out.append(f"   case {s.stype}: {{\n      {s.name} *f = ({s.name} *)out;\n")
        for m, e in zip(s.members, s.entries):
            out.append(f"      f->{m} = table->{e};\n")
        out.append("      return true;\n   }\n")
        guard_close(s, out)
    out.append("   default:\n      return false;\n   }\n}\n\n")

    # Set.
    out.append("bool vk_feature_table_set(vk_feature_table *table, const VkBaseInStructure *in)\n"
               "{\n   switch (in->sType) {\n")
    out.append("   case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2:\n"
               "      vk_feature_table_set_core(table, &((const VkPhysicalDeviceFeatures2 *)in)->features);\n"
               "      return true;\n")
    for s in structs:
        guard_open(s, out)
        out.append(f"   case {s.stype}: {{\n      const {s.name} *f = (const {s.name} *)in;\n")
        for m, e in zip(s.members, s.entries):
            out.append(f"      if (f->{m})\n         table->{e} = 1;\n")
        out.append("      return true;\n   }\n")
        guard_close(s, out)
    out.append("   default:\n      return false;\n   }\n}\n\n")

    # Gates.
    out.append("bool vk_feature_struct_gate_open(VkStructureType type, uint32_t api_version,\n"
               "                                 const uint8_t *ext)\n{\n"
               "   switch (type) {\n")
    for s in structs:
        guard_open(s, out)
        terms = []
        if s.version:
            terms.append(f"api_version >= VK_MAKE_API_VERSION(0, {s.version[0]}, {s.version[1]}, 0)")
        for x in s.extensions:
            terms.append(f"ext[VK_DEVICE_EXTENSION_ROW_{x[3:]}]")
        expr = " ||\n             ".join(terms)
        out.append(f"   case {s.stype}:\n      return {expr};\n")
        guard_close(s, out)
    out.append("   default:\n      return false;\n   }\n}\n\n")

    # Check.
    out.append("VkResult vk_check_struct_features(const vk_physical_device_obj *pdev,\n"
               "                                  const VkBaseInStructure *requested,\n"
               "                                  const VkBaseInStructure *supported)\n{\n"
               "   switch (requested->sType) {\n")
    for s in structs:
        guard_open(s, out)
        out.append(f"   case {s.stype}: {{\n"
                   f"      const {s.name} *r = (const {s.name} *)requested;\n"
                   f"      const {s.name} *s = (const {s.name} *)supported;\n")
        for m in s.members:
            out.append(f"      if (r->{m} && !s->{m})\n"
                       f"         return vk_feature_missing(pdev, __LINE__, \"{s.name}\", \"{m}\");\n")
        out.append("      return VK_SUCCESS;\n   }\n")
        guard_close(s, out)
    out.append("   default:\n      return VK_SUCCESS;\n   }\n}\n")
    return "".join(out)


def main():
    ap = arg_parser(__doc__)
    args = ap.parse_args()
    reg = vkreg.load(args.registry)
    core, structs, entries = load(reg)
    write_if_changed(os.path.join(args.out, "vk_features.h"), gen_header(core, structs, entries))
    write_if_changed(os.path.join(args.out, "vk_features.cpp"),
                     gen_source(core, structs))


if __name__ == "__main__":
    main()
