#!/usr/bin/env python3
"""Checks the generated entry-point maps against the Vulkan registry.

It reads vk.xml with its own code (nothing of the build's registry model or generators) and
compares with what the runtime was built with, as printed by the entry_dump program:
  - the command names of each level, their registry order, the counts (34 / 89 / 702 names,
    33 / 77 / 610 distinct commands) and the first instance and device entries;
  - the name maps: names sorted by bytes in a NUL-separated blob, the hash rule
    (h = h * 5024183 + signed byte, modulo 2^32), the bucket tables (64 / 128 / 1024 buckets,
    filled in sorted order by probing h + 19k) and a lookup of every name through them;
  - the slot maps (one slot per distinct command, numbered by first occurrence, alias names on
    their command's slot) and the number of trampolines;
  - the providers of every name (core versions and extensions, as the registry lists them).

Usage: entry_registry_check.py --registry DIR --dump PROGRAM
"""

import argparse
import json
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

ARGS = None
REG = None
DUMP = None

LEVELS = ("instance", "physical_device", "device")
EXPECTED = {  # names, distinct commands, buckets
    "instance": (34, 33, 64),
    "physical_device": (89, 77, 128),
    "device": (702, 610, 1024),
}


def has_vulkan(attr):
    return attr is None or "vulkan" in attr.split(",")


class Registry:
    """What the checks need of vk.xml."""

    def __init__(self, path):
        root = ET.parse(path).getroot()
        self.order = []        # command names in registry order
        self.alias = {}
        self.first_param = {}
        for c in root.find("commands"):
            if c.tag != "command" or not has_vulkan(c.get("api")):
                continue
            if c.get("alias"):
                name = c.get("name")
                self.alias[name] = c.get("alias")
            else:
                name = c.find("proto/name").text
                params = [p for p in c.findall("param") if has_vulkan(p.get("api"))]
                self.first_param[name] = params[0].find("type").text if params else None
            self.order.append(name)

        self.versions = {}     # feature name -> (major, minor)
        self.ext_type = {}     # extension name -> "instance" / "device"
        self.ext_usable = {}   # extension name -> counts for the entry points
        self.ext_listed = []   # extensions a driver can advertise
        self.required_by = {}  # command -> [provider]
        for f in root.findall("feature"):
            if not has_vulkan(f.get("api")):
                continue
            major, minor = f.get("number").split(".")
            self.versions[f.get("name")] = (int(major), int(minor))
            self._requires(f, f.get("name"))
        for x in root.find("extensions"):
            name = x.get("name")
            supported = (x.get("supported") or "").split(",")
            self.ext_type[name] = x.get("type")
            vulkan = "vulkan" in supported
            native_buffer = name == "VK_ANDROID_native_buffer"
            if vulkan or native_buffer:
                self.ext_listed.append(name)
            self.ext_usable[name] = native_buffer or (vulkan and x.get("platform") != "provisional")
            self._requires(x, name)

    def _requires(self, elem, provider):
        for r in elem.findall("require"):
            if not has_vulkan(r.get("api")):
                continue
            for c in r.findall("command"):
                lst = self.required_by.setdefault(c.get("name"), [])
                if provider not in lst:
                    lst.append(provider)

    def target(self, name):
        while name in self.alias:
            name = self.alias[name]
        return name

    def providers(self, name):
        out = []
        for p in self.required_by.get(name, []):
            if p in self.versions:
                out.append(("version", self.versions[p]))
            elif self.ext_usable.get(p):
                out.append((self.ext_type[p], p))
        return out

    def level(self, name):
        t = self.first_param[self.target(name)]
        if t in ("VkDevice", "VkQueue", "VkCommandBuffer"):
            return "device"
        if t == "VkPhysicalDevice":
            return "physical_device"
        return "instance"

    def entry_names(self):
        out = {lvl: [] for lvl in LEVELS}
        for name in self.order:
            if self.providers(name):
                out[self.level(name)].append(name)
        return out

    def extension_rows(self, kind):
        def key(n):
            rank = 0 if n.startswith("VK_KHR_") else 1 if n.startswith("VK_EXT_") else 2
            return rank, n.encode()
        names = sorted((n for n in self.ext_listed if self.ext_type[n] == kind), key=key)
        return {n: i for i, n in enumerate(names)}


def name_hash(name):
    h = 0
    for b in name.encode():
        h = (h * 5024183 + (b - 256 if b > 127 else b)) % (1 << 32)
    return h


def setUpModule():
    global REG, DUMP
    REG = Registry(ARGS.registry + "/vk.xml")
    DUMP = json.loads(subprocess.run([ARGS.dump], check=True, capture_output=True, text=True).stdout)


class Counts(unittest.TestCase):
    def test_names_slots_and_buckets(self):
        names = REG.entry_names()
        for lvl, (n, distinct, buckets) in EXPECTED.items():
            with self.subTest(level=lvl):
                self.assertEqual(len(names[lvl]), n)
                self.assertEqual(len({REG.target(x) for x in names[lvl]}), distinct)
                d = DUMP[lvl]
                self.assertEqual(len(d["records"]), n)
                self.assertEqual(len(d["buckets"]), buckets)
                self.assertEqual(len(set(d["slot_map"])), distinct)
                self.assertEqual(sum(1 for b in d["buckets"] if b != 0xFFFF), n)
        self.assertEqual(DUMP["physical_device"]["trampolines"], 77)
        self.assertEqual(DUMP["device"]["trampolines"], 610)
        self.assertEqual(DUMP["extension_rows"], [43, 423])

    def test_registry_order_and_first_entries(self):
        names = REG.entry_names()
        for lvl in LEVELS:
            by_entry = {}
            for name, _, _, entry in DUMP[lvl]["records"]:
                by_entry[entry] = name
            with self.subTest(level=lvl):
                self.assertEqual([by_entry[i] for i in range(len(by_entry))], names[lvl])
        self.assertEqual(names["instance"][:7], [
            "vkCreateInstance", "vkDestroyInstance", "vkEnumeratePhysicalDevices",
            "vkGetInstanceProcAddr", "vkEnumerateInstanceVersion",
            "vkEnumerateInstanceLayerProperties", "vkEnumerateInstanceExtensionProperties"])
        self.assertEqual(names["device"][0], "vkGetDeviceProcAddr")


class NameMaps(unittest.TestCase):
    def test_blob_is_sorted_and_hashes_follow_the_rule(self):
        for lvl in LEVELS:
            records = DUMP[lvl]["records"]
            names = [r[0] for r in records]
            with self.subTest(level=lvl):
                self.assertEqual(names, sorted(names, key=str.encode))
                offset = 0
                for name, off, h, _ in records:
                    self.assertEqual(off, offset, name)
                    self.assertEqual(h, name_hash(name), name)
                    offset += len(name.encode()) + 1

    def test_buckets_are_the_sorted_insertion_and_find_every_name(self):
        for lvl in LEVELS:
            records = DUMP[lvl]["records"]
            buckets = DUMP[lvl]["buckets"]
            n = len(buckets)
            expect = [0xFFFF] * n
            for pos, (_, _, h, _) in enumerate(records):
                k = 0
                while expect[(h + 19 * k) % n] != 0xFFFF:
                    k += 1
                expect[(h + 19 * k) % n] = pos
            with self.subTest(level=lvl):
                self.assertEqual(buckets, expect)

                def find(name):
                    h = name_hash(name)
                    for k in range(n):
                        b = buckets[(h + 19 * k) % n]
                        if b == 0xFFFF:
                            return None
                        if records[b][2] == h and records[b][0] == name:
                            return records[b][3]
                    return None

                for name, _, _, entry in records:
                    self.assertEqual(find(name), entry, name)
                for other in ("vkNoSuchThing", "vk", "vkCmdDrawX", "vkcreateinstance"):
                    self.assertIsNone(find(other))


class SlotsAndProviders(unittest.TestCase):
    def test_slots_follow_first_occurrence(self):
        names = REG.entry_names()
        for lvl in LEVELS:
            slot_of = {}
            expect = []
            for name in names[lvl]:
                t = REG.target(name)
                slot_of.setdefault(t, len(slot_of))
                expect.append(slot_of[t])
            with self.subTest(level=lvl):
                self.assertEqual(DUMP[lvl]["slot_map"], expect)
        # Where an alias comes after a later command, it still carries its command's slot.
        dev = names["device"]
        sm = DUMP["device"]["slot_map"]
        self.assertEqual(sm[dev.index("vkCmdEndRenderingKHR")], sm[dev.index("vkCmdEndRendering")])
        self.assertLess(sm[dev.index("vkCmdEndRenderingKHR")],
                        sm[dev.index("vkCmdEndRendering2KHR")])

    def test_providers_of_every_name(self):
        rows = {"instance": REG.extension_rows("instance"), "device": REG.extension_rows("device")}
        self.assertEqual((len(rows["instance"]), len(rows["device"])), (43, 423))
        names = REG.entry_names()
        for lvl in LEVELS:
            for name, codes in zip(names[lvl], DUMP[lvl]["providers"]):
                expect = set()
                for kind, what in REG.providers(name):
                    if kind == "version":
                        expect.add((what[0] << 8) | what[1])
                    elif kind == "instance":
                        expect.add(0x4000 | rows["instance"][what])
                    else:
                        expect.add(0x8000 | rows["device"][what])
                with self.subTest(name=name):
                    self.assertEqual(set(codes), expect)
                    self.assertEqual(len(codes), len(expect))

    def test_named_provider_cases(self):
        names = {n: i for lvl in LEVELS for i, n in enumerate(REG.entry_names()[lvl])}
        self.assertEqual(REG.providers("vkGetPhysicalDeviceFeatures2"), [("version", (1, 1))])
        self.assertEqual(REG.providers("vkGetPhysicalDeviceFeatures2KHR"),
                         [("instance", "VK_KHR_get_physical_device_properties2")])
        self.assertEqual(REG.providers("vkGetExternalComputeQueueDataNV"),
                         [("device", "VK_NV_external_compute_queue")])
        self.assertIn("vkQueueSignalReleaseImageANDROID", names)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--registry", required=True)
    ap.add_argument("--dump", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
