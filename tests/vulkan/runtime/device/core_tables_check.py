#!/usr/bin/env python3
"""Checks the generated feature, property and SPIR-V capability code against the registry and
the SPIR-V grammar.

It reads vk.xml and the grammar with its own code (nothing of the build's registry model or
generators) and compares with what the runtime was built with, as printed by core_tables_dump:
  - which structure types the feature fill and the property fill handle: the structures that
    extend VkPhysicalDeviceFeatures2 (and VkPhysicalDeviceFeatures2 itself) or
    VkPhysicalDeviceProperties2, of core versions or of vulkan extensions that are neither
    provisional nor tied to a platform; no other structure type;
  - the feature table: 539 entries, the 55 members of VkPhysicalDeviceFeatures first, and one
    entry per distinct member name, except the member names that are kept apart per structure;
    every member of every handled structure reaches exactly its entry;
  - the capability set: one member per capability of the grammar, in ascending number order,
    named by the grammar's first name for that number.

Usage: core_tables_check.py --registry DIR --grammar FILE --dump PROGRAM
"""

import argparse
import json
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

ARGS = None
REG = None

# Member names that name different features in different structures (the project's rule).
SEPARATE = {
    "bufferDeviceAddressCaptureReplay": {"VkPhysicalDeviceBufferDeviceAddressFeaturesEXT"},
    "cooperativeMatrix": {"VkPhysicalDeviceCooperativeMatrixFeaturesNV",
                          "VkPhysicalDeviceCooperativeMatrixFeaturesKHR"},
    "cooperativeMatrixRobustBufferAccess": {"VkPhysicalDeviceCooperativeMatrixFeaturesNV",
                                            "VkPhysicalDeviceCooperativeMatrixFeaturesKHR"},
    "deviceFault": {"VkPhysicalDeviceFaultFeaturesEXT", "VkPhysicalDeviceFaultFeaturesKHR"},
    "deviceFaultVendorBinary": {"VkPhysicalDeviceFaultFeaturesEXT",
                                "VkPhysicalDeviceFaultFeaturesKHR"},
    "deviceGeneratedCommands": {"VkPhysicalDeviceDeviceGeneratedCommandsFeaturesNV",
                                "VkPhysicalDeviceDeviceGeneratedCommandsFeaturesEXT"},
    "meshShader": {"VkPhysicalDeviceMeshShaderFeaturesNV", "VkPhysicalDeviceMeshShaderFeaturesEXT"},
    "taskShader": {"VkPhysicalDeviceMeshShaderFeaturesNV", "VkPhysicalDeviceMeshShaderFeaturesEXT"},
    "micromap": {"VkPhysicalDeviceOpacityMicromapFeaturesKHR",
                 "VkPhysicalDeviceOpacityMicromapFeaturesEXT"},
    "rayTracingInvocationReorder": {"VkPhysicalDeviceRayTracingInvocationReorderFeaturesEXT",
                                    "VkPhysicalDeviceRayTracingInvocationReorderFeaturesNV"},
}


def has(attr, api="vulkan"):
    return attr is None or api in attr.split(",")


class Registry:
    def __init__(self, path):
        root = ET.parse(path).getroot()
        self.structs = {}   # name -> (structextends, [member names], sType enumerant)
        self.alias = {}     # alias type name -> target
        for t in root.iter("type"):
            if t.get("category") != "struct" or not has(t.get("api")):
                continue
            if t.get("alias"):
                self.alias[t.get("name")] = t.get("alias")
                continue
            members = [m for m in t.findall("member") if has(m.get("api"))]
            stype = None
            for m in members:
                if m.find("name").text == "sType" and m.get("values"):
                    stype = m.get("values")
            names = [m.find("name").text for m in members
                     if m.find("name").text not in ("sType", "pNext")]
            self.structs[t.get("name")] = ((t.get("structextends") or "").split(","), names,
                                           stype)
        # Values of VkStructureType enumerants.
        self.values = {}
        for e in root.iter("enums"):
            if e.get("name") == "VkStructureType":
                for v in e.findall("enum"):
                    if v.get("value") is not None:
                        self.values[v.get("name")] = int(v.get("value"))
                    elif v.get("alias"):
                        self.values.setdefault(v.get("name"), v.get("alias"))
        # Which interfaces bring each type (by any of its names), and whether they count.
        self.providers = {}
        for f in root.findall("feature"):
            if not has(f.get("api")):
                continue
            self._collect(f, "feature", None)
        for x in root.find("extensions"):
            if not has(x.get("supported")):
                continue
            self._collect(x, "extension", x.get("platform"))
        for _ in range(4):  # aliases of aliases
            for name, target in list(self.values.items()):
                if isinstance(target, str):
                    self.values[name] = self.values.get(target, target)

    def _collect(self, iface, kind, platform):
        number = int(iface.get("number")) if kind == "extension" else None
        for r in iface.findall("require"):
            if not has(r.get("api")):
                continue
            for ch in r:
                if ch.tag == "type":
                    name = self.alias.get(ch.get("name"), ch.get("name"))
                    self.providers.setdefault(name, []).append((kind, platform))
                elif ch.tag == "enum" and ch.get("extends") == "VkStructureType" \
                        and ch.get("value") is not None:
                    self.values[ch.get("name")] = int(ch.get("value"))
                elif ch.tag == "enum" and ch.get("extends") == "VkStructureType" \
                        and ch.get("offset") is not None:
                    n = int(ch.get("extnumber") or number)
                    self.values[ch.get("name")] = 1000000000 + (n - 1) * 1000 + int(ch.get("offset"))
                elif ch.tag == "enum" and ch.get("extends") == "VkStructureType" \
                        and ch.get("alias"):
                    self.values.setdefault(ch.get("name"), ch.get("alias"))

    def extending(self, base):
        """Structures extending base: (handled in every build, [member names], sType value)."""
        out = {}
        for name, (ext, members, stype) in self.structs.items():
            if base not in ext:
                continue
            provs = self.providers.get(name, [])
            if not provs or all(p == "provisional" for _, p in provs):
                continue
            platform_only = all(k == "extension" and p for k, p in provs)
            out[name] = (not platform_only, members, self.values[stype])
        return out


def dump(mode, stdin=""):
    p = subprocess.run([ARGS.dump, mode], input=stdin, capture_output=True, text=True, check=True)
    return p.stdout.split("\n")[:-1]


class Tables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.features = REG.extending("VkPhysicalDeviceFeatures2")
        cls.properties = REG.extending("VkPhysicalDeviceProperties2")
        cls.all_types = sorted({v for v in REG.values.values() if isinstance(v, int)})
        cls.f2 = REG.values["VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2"]

    def test_counts(self):
        entries, fstructs, pstructs, caps = map(int, dump("counts")[0].split())
        self.assertEqual(entries, 539)
        self.assertEqual(fstructs, 1 + sum(1 for h, _, _ in self.features.values() if h))
        self.assertEqual(fstructs, 263)
        self.assertEqual(pstructs, sum(1 for h, _, _ in self.properties.values() if h))
        self.assertEqual(pstructs, 120)
        self.assertEqual(caps, 292)

    def test_handled_types(self):
        want_f = {v for h, _, v in self.features.values() if h} | {self.f2}
        want_p = {v for h, _, v in self.properties.values() if h}
        stdin = "\n".join(str(v) for v in self.all_types) + "\n"
        for line in dump("handled", stdin):
            value, f, p = map(int, line.split())
            self.assertEqual(bool(f), value in want_f, f"feature fill of {value}")
            self.assertEqual(bool(p), value in want_p, f"property fill of {value}")

    def test_feature_entries(self):
        core = REG.structs["VkPhysicalDeviceFeatures"][1]
        by_value = {v: (n, m) for n, (h, m, v) in self.features.items() if h}
        by_value[self.f2] = ("VkPhysicalDeviceFeatures2", core)
        stdin = "\n".join(str(v) for v in by_value) + "\n"
        lit = {}  # entry -> {(struct, member)}
        for line in dump("feature-entries", stdin):
            k, value, index = map(int, line.split())
            struct, members = by_value[value]
            self.assertLess(index, len(members), f"{struct}: member {index} out of range")
            lit.setdefault(k, set()).add((struct, members[index]))
        # The core members come first, in declaration order.
        for i, m in enumerate(core):
            self.assertIn(("VkPhysicalDeviceFeatures2", m), lit[i], m)
        # Expected grouping: the key of a member is its name, or (struct, name) when kept apart.
        def key(struct, member):
            if struct == "VkPhysicalDeviceFeatures2":
                return member
            return (struct, member) if struct in SEPARATE.get(member, ()) else member
        groups = {}
        for struct, (h, members, _) in self.features.items():
            for m in members:
                groups.setdefault(key(struct, m), set())
                if h:
                    groups[key(struct, m)].add((struct, m))
        for m in core:
            groups.setdefault(m, set()).add(("VkPhysicalDeviceFeatures2", m))
        # One table entry per key, platform-only structures included.
        self.assertEqual(len(groups), 539)
        got = sorted(sorted(s) for s in lit.values())
        want = sorted(sorted(s) for s in groups.values() if s)
        self.assertEqual(len(lit), 537)
        self.assertEqual(got, want)


class Capabilities(unittest.TestCase):
    def test_names_and_order_follow_the_grammar(self):
        with open(ARGS.grammar, encoding="utf-8") as f:
            g = json.load(f)
        kind = next(k for k in g["operand_kinds"] if k["kind"] == "Capability")
        first = {}
        for e in kind["enumerants"]:
            first.setdefault(e["value"], e["enumerant"])
        want = [f"{v} {n}" for v, n in sorted(first.items())]
        self.assertEqual(dump("caps"), want)


def main():
    global ARGS, REG
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--registry", required=True)
    ap.add_argument("--grammar", required=True)
    ap.add_argument("--dump", required=True)
    ARGS, rest = ap.parse_known_args()
    REG = Registry(ARGS.registry + "/vk.xml")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
