#!/usr/bin/env python3
"""Generates the SPIR-V capability set and the code that derives it from a physical device,
from the SPIR-V core grammar and the Vulkan registry.

Outputs (into --out):
  vk_spirv_caps.h    spirv_capability_set: one boolean per capability of the grammar, in
                     ascending order of capability number, with its lookup by number
  vk_spirv_caps.cpp  the lookup, the capability numbers and names in set order, and
                     vk_spirv_caps_from_features

The sources of each capability are the registry's <spirvcapabilities> list: a core version
(compared with the application's API version), a device extension the physical device
supports, a feature of the physical device's feature table, or a property of its property table
(a bit of a flags member, or a VK_TRUE member). Any one source sets the capability. The
`requires` attribute of feature and property sources is not consulted: the physical device
answers for its table as it is. Sources naming a capability the grammar does not know, or a
feature structure the feature table does not handle (a provisional extension's), are left out.
"""

import json
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import arg_parser, write_if_changed  # noqa: E402
import vkreg  # noqa: E402
import gen_vk_features  # noqa: E402
import gen_vk_properties  # noqa: E402

BANNER = "// Generated from the SPIR-V grammar and the Vulkan registry by gen_vk_spirv_caps.py. " \
         "Do not edit.\n"


def load_grammar(path):
    """[(number, name)] in ascending order, and {name or alias: number}."""
    with open(path, encoding="utf-8") as f:
        g = json.load(f)
    kind = next(k for k in g["operand_kinds"] if k["kind"] == "Capability")
    caps = {}
    names = {}
    for e in kind["enumerants"]:
        v = e["value"]
        caps.setdefault(v, e["enumerant"])
        names[e["enumerant"]] = v
        for a in e.get("aliases", []):
            names[a] = v
    return sorted(caps.items()), names


def load_sources(registry_dir):
    root = ET.parse(os.path.join(registry_dir, "vk.xml")).getroot()
    out = []
    for c in root.find("spirvcapabilities").findall("spirvcapability"):
        if not vkreg.api_matches(c.get("api")):
            continue
        out.append((c.get("name"), [dict(e.attrib) for e in c.findall("enable")]))
    return out


def version_of(name):
    # VK_VERSION_1_2 -> (1, 2)
    major, minor = name[len("VK_VERSION_"):].split("_")
    return int(major), int(minor)


def source_terms(reg, fstructs, pstructs, dev_rows, enables):
    terms = []
    for e in enables:
        if "version" in e:
            major, minor = version_of(e["version"])
            terms.append(f"api >= VK_MAKE_API_VERSION(0, {major}, {minor}, 0)")
        elif "extension" in e:
            x = e["extension"]
            if x not in dev_rows:
                raise ValueError(f"capability source {x} is no device extension")
            terms.append(f"ext[VK_DEVICE_EXTENSION_ROW_{x[3:]}]")
        elif "struct" in e:
            struct = reg.type_target(e["struct"]).name
            member = e["feature"]
            if struct == gen_vk_features.CORE:
                entry = member
            else:
                try:
                    entry = gen_vk_features.entry_of(fstructs, struct, member)
                except KeyError:
                    continue  # a structure the table does not handle
            terms.append(f"f->{entry}")
        elif "property" in e:
            struct = reg.type_target(e["property"]).name
            entry = gen_vk_properties.entry_of(pstructs, struct, e["member"])
            value = e["value"]
            if value == "VK_TRUE":
                terms.append(f"p->{entry}")
            else:
                terms.append(f"(p->{entry} & {value})")
        else:
            raise ValueError(f"unknown capability source {e}")
    return terms


def gen_header(caps):
    out = [BANNER, """#pragma once

#include <cstdint>

struct vk_physical_device_obj;

// The SPIR-V capabilities a shader may declare: one boolean per capability the SPIR-V front end
// knows, in ascending order of capability number.
struct spirv_capability_set {
"""]
    for v, n in caps:
        out.append(f"   bool {n}; // {v}\n")
    out.append("};\n\n")
    out.append(f"inline constexpr uint32_t SPIRV_CAPABILITY_COUNT = {len(caps)};\n")
    out.append("static_assert(sizeof(spirv_capability_set) == SPIRV_CAPABILITY_COUNT);\n\n")
    out.append("""// Whether the set allows a capability number; false for a number the set does not know.
bool spirv_capability_set_has(const spirv_capability_set *caps, uint32_t capability);

// The capability numbers and names in the order of the set's members.
extern const uint32_t spirv_capability_numbers[SPIRV_CAPABILITY_COUNT];
extern const char *const spirv_capability_names[SPIRV_CAPABILITY_COUNT];

// The capabilities a physical device offers: from its supported features and extensions, its
// subgroup-operation and float-controls properties, and the API version the application asked
// for (recorded by the instance).
spirv_capability_set vk_spirv_caps_from_features(const vk_physical_device_obj *pdev);
""")
    return "".join(out)


def gen_source(caps, assigns):
    out = [BANNER, """#include "vulkan/runtime/device/vk_spirv_caps.h"

#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/device/vk_extensions.h"

bool spirv_capability_set_has(const spirv_capability_set *caps, uint32_t capability)
{
   switch (capability) {
"""]
    for v, n in caps:
        out.append(f"   case {v}:\n      return caps->{n};\n")
    out.append("   default:\n      return false;\n   }\n}\n\n")
    out.append("const uint32_t spirv_capability_numbers[SPIRV_CAPABILITY_COUNT] = {\n")
    for i in range(0, len(caps), 10):
        out.append("   " + " ".join(f"{v}," for v, _ in caps[i:i + 10]) + "\n")
    out.append("};\n\n")
    out.append("const char *const spirv_capability_names[SPIRV_CAPABILITY_COUNT] = {\n")
    for v, n in caps:
        out.append(f'   "{n}",\n')
    out.append("};\n\n")
    out.append(f"// Capabilities with at least one source: {len(assigns)} of {len(caps)}.\n")
    out.append("spirv_capability_set vk_spirv_caps_from_features(const vk_physical_device_obj *pdev)\n"
               "{\n"
               "   const vk_feature_table *f = &pdev->supported_features;\n"
               "   const vk_property_table *p = &pdev->properties;\n"
               "   const uint8_t *ext = pdev->supported_extensions;\n"
               "   const uint32_t api = pdev->instance->api_version;\n"
               "   (void)f;\n   (void)p;\n   (void)ext;\n   (void)api;\n\n"
               "   spirv_capability_set caps = {};\n")
    for n, terms in assigns:
        expr = " ||\n               ".join(terms)
        out.append(f"   caps.{n} = {expr};\n")
    out.append("   return caps;\n}\n")
    return "".join(out)


def main():
    ap = arg_parser(__doc__)
    ap.add_argument("--grammar", required=True)
    args = ap.parse_args()
    reg = vkreg.load(args.registry)
    _, fstructs, _ = gen_vk_features.load(reg)
    _, pstructs, _ = gen_vk_properties.load(reg)
    dev_rows = {x.name for x in reg.device_extensions()}
    caps, names = load_grammar(args.grammar)
    field = dict(caps)
    terms_of = {}
    for name, enables in load_sources(args.registry):
        if name not in names:
            continue  # the front end does not know it
        terms = source_terms(reg, fstructs, pstructs, dev_rows, enables)
        if terms:
            terms_of.setdefault(names[name], []).extend(terms)
    assigns = [(field[v], list(dict.fromkeys(t))) for v, t in sorted(terms_of.items())]
    write_if_changed(os.path.join(args.out, "vk_spirv_caps.h"), gen_header(caps))
    write_if_changed(os.path.join(args.out, "vk_spirv_caps.cpp"), gen_source(caps, assigns))


if __name__ == "__main__":
    main()
