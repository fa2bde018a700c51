#!/usr/bin/env python3
"""The registry model (tools/registry/vkreg.py) against the facts measured on vk.xml 1.4.352:
the entry-point, extension and feature-structure counts the runtime's tables rely on."""

import argparse
import sys
import unittest

ARGS = None


def setUpModule():
    global vkreg, REG
    sys.path.insert(0, ARGS.modules)
    import vkreg as _vkreg
    vkreg = _vkreg
    REG = vkreg.load(ARGS.registry)


class EntryPoints(unittest.TestCase):
    def test_counts_by_level(self):
        ep = REG.entry_points()
        # (names with aliases, distinct commands)
        expected = {"instance": (34, 33), "physical_device": (89, 77), "device": (702, 610)}
        for level, (names, distinct) in expected.items():
            with self.subTest(level=level):
                cmds = ep[level]
                self.assertEqual(len(cmds), names)
                self.assertEqual(len({REG.command_target(c.name).name for c in cmds}), distinct)
                self.assertEqual(len([c for c in cmds if not c.alias]), distinct)

    def test_levels_follow_the_first_parameter(self):
        cases = [
            ("vkCreateInstance", "instance"),
            ("vkGetInstanceProcAddr", "instance"),
            ("vkEnumerateInstanceVersion", "instance"),
            ("vkDestroySurfaceKHR", "instance"),
            ("vkEnumerateDeviceExtensionProperties", "physical_device"),
            ("vkGetPhysicalDeviceFeatures2KHR", "physical_device"),
            ("vkCreateDevice", "physical_device"),
            ("vkGetDeviceProcAddr", "device"),
            ("vkQueueSubmit", "device"),
            ("vkCmdDraw", "device"),
            ("vkQueueSignalReleaseImageANDROID", "device"),
        ]
        ep = REG.entry_points()
        for name, level in cases:
            with self.subTest(name=name):
                self.assertIn(name, [c.name for c in ep[level]])

    def test_native_buffer_commands_are_added_and_provisional_ones_left_out(self):
        names = {c.name for cmds in REG.entry_points().values() for c in cmds}
        for n in ("vkGetSwapchainGrallocUsageANDROID", "vkAcquireImageANDROID",
                  "vkQueueSignalReleaseImageANDROID", "vkGetSwapchainGrallocUsage2ANDROID"):
            self.assertIn(n, names)
        self.assertIn("vkCmdEncodeVideoKHR", names)
        # Commands only provisional extensions bring are left out.
        provisional_only = [c.name for c in REG.commands.values() if c.providers and all(
            REG.interfaces[p].is_extension and REG.interfaces[p].provisional for p in c.providers)]
        self.assertTrue(provisional_only)
        self.assertFalse(names & set(provisional_only))
        # Vulkan SC only.
        self.assertNotIn("vkGetFaultData", names)

    def test_aliases_carry_their_targets_signature_and_providers(self):
        alias = REG.commands["vkGetPhysicalDeviceFeatures2KHR"]
        target = REG.command_target(alias.name)
        self.assertEqual(target.name, "vkGetPhysicalDeviceFeatures2")
        self.assertEqual([p.decl for p in alias.params], [p.decl for p in target.params])
        self.assertIn("VK_KHR_get_physical_device_properties2", alias.providers)
        self.assertIn("VK_BASE_VERSION_1_1", target.providers)
        self.assertEqual(REG.entry_point_providers(target), ["VK_VERSION_1_1"])
        self.assertEqual(REG.entry_point_providers(alias), ["VK_KHR_get_physical_device_properties2"])


class Extensions(unittest.TestCase):
    def test_counts(self):
        self.assertEqual(len(REG.instance_extensions()), 43)
        self.assertEqual(len(REG.device_extensions()), 423)

    def test_rows_of_the_device_table(self):
        # Rows are 0-based indexes into the sorted device-extension table (the one each of these
        # three belongs to); in the combined instance+device table they would be 6, 156, 243.
        rows = [x.name for x in REG.device_extensions()]
        cases = [("VK_KHR_calibrated_timestamps", 5), ("VK_EXT_calibrated_timestamps", 137),
                 ("VK_EXT_present_timing", 216)]
        for name, row in cases:
            with self.subTest(name=name):
                self.assertEqual(rows.index(name), row)

    def test_sort_order(self):
        for table in (REG.instance_extensions(), REG.device_extensions()):
            names = [x.name for x in table]
            ranks = [0 if n.startswith("VK_KHR_") else 1 if n.startswith("VK_EXT_") else 2 for n in names]
            self.assertEqual(ranks, sorted(ranks))
            for r in (0, 1, 2):
                block = [n.encode() for n, k in zip(names, ranks) if k == r]
                self.assertEqual(block, sorted(block))
        # Byte order puts digits before letters, and upper case before lower case.
        dev = [x.name for x in REG.device_extensions()]
        self.assertLess(dev.index("VK_KHR_16bit_storage"), dev.index("VK_KHR_8bit_storage"))

    def test_membership(self):
        names = {x.name for x in REG.extension_table()}
        self.assertIn("VK_ANDROID_native_buffer", names)     # disabled, added by rule
        self.assertIn("VK_KHR_portability_subset", names)    # provisional, kept
        sc_only = [x.name for x in REG.extensions if x.supported == ["vulkansc"]]
        self.assertTrue(sc_only)
        self.assertFalse(names & set(sc_only))
        self.assertEqual(REG.extension("VK_KHR_surface").ext_type, "instance")
        self.assertEqual(REG.extension("VK_KHR_swapchain").ext_type, "device")

    def test_promotion_and_dependencies(self):
        ext = REG.extension("VK_KHR_get_physical_device_properties2")
        self.assertEqual(ext.promotedto, "VK_VERSION_1_1")
        self.assertEqual(ext.spec_version(), 2)
        self.assertEqual(ext.name_macro(), "VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME")
        accel = REG.extension("VK_KHR_acceleration_structure")
        self.assertTrue(vkreg.depends_satisfied(accel.depends, {"VK_VERSION_1_2", "VK_KHR_deferred_host_operations"}))
        self.assertFalse(vkreg.depends_satisfied(accel.depends, {"VK_VERSION_1_2"}))
        self.assertTrue(vkreg.depends_satisfied(
            accel.depends, {"VK_VERSION_1_1", "VK_EXT_descriptor_indexing",
                            "VK_KHR_buffer_device_address", "VK_KHR_deferred_host_operations"}))


class DependsExpressions(unittest.TestCase):
    def test_parse(self):
        cases = [
            ("A", "A"),
            ("A,B", ("or", ["A", "B"])),
            ("A+B", ("and", ["A", "B"])),
            ("A+B,C", ("or", [("and", ["A", "B"]), "C"])),
            ("A+(B,C)", ("and", ["A", ("or", ["B", "C"])])),
            ("((A))", "A"),
            ("S::f,VK_VERSION_1_2", ("or", ["S::f", "VK_VERSION_1_2"])),
        ]
        for text, tree in cases:
            with self.subTest(text=text):
                self.assertEqual(vkreg.parse_depends(text), tree)

    def test_malformed(self):
        for text in ("A+", "(A", "A)", "A,,B", "+A", "A B"):
            with self.subTest(text=text):
                with self.assertRaises(ValueError):
                    vkreg.parse_depends(text)

    def test_every_expression_in_the_registry_parses(self):
        for iface in REG.extensions + REG.features:
            for expr in [iface.depends] + [r.depends for r in iface.requires]:
                if expr:
                    vkreg.parse_depends(expr)


class Structures(unittest.TestCase):
    def test_features2_extensions_under_the_measured_rule(self):
        # The measurement: every structure whose structextends names VkPhysicalDeviceFeatures2,
        # less those an extension marked provisional or not supported by vulkan provides.
        kept = []
        for t in REG.types.values():
            if t.category != "struct" or "VkPhysicalDeviceFeatures2" not in t.structextends:
                continue
            exts = [REG.interfaces[p] for p in REG.type_providers(t.name)
                    if REG.interfaces[p].is_extension]
            if any(x.provisional or not x.is_vulkan for x in exts):
                continue
            kept.append(t.name)
        self.assertEqual(len(kept), 265)
        # The model's list also drops the Vulkan SC structure that no vulkan interface provides
        # (it comes with the Vulkan SC core version, not with an extension).
        model = [t.name for t in REG.structs_extending("VkPhysicalDeviceFeatures2")]
        self.assertEqual(len(model), 264)
        self.assertEqual(set(kept) - set(model), {"VkPhysicalDeviceVulkanSC10Features"})
        self.assertEqual(len(REG.structs_extending("VkPhysicalDeviceFeatures2", include_provisional=True)), 269)

    def test_stype_values(self):
        st = REG.stype_structs()
        self.assertEqual(st["VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2"].name, "VkPhysicalDeviceFeatures2")
        self.assertEqual(REG.types["VkDeviceCreateInfo"].stype, "VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO")
        self.assertIsNone(REG.types["VkExtent2D"].stype)

    def test_members(self):
        t = REG.types["VkPhysicalDeviceProperties"]
        name = next(m for m in t.members if m.name == "deviceName")
        self.assertEqual((name.type, name.array), ("char", ["VK_MAX_PHYSICAL_DEVICE_NAME_SIZE"]))
        inst = REG.types["VkAccelerationStructureInstanceKHR"]
        self.assertEqual([m.bitfield for m in inst.members], [None, 24, 8, 24, 8, None])
        info = REG.types["VkInstanceCreateInfo"]
        names = next(m for m in info.members if m.name == "ppEnabledExtensionNames")
        self.assertEqual((names.pointers, names.const), (2, True))
        # Members of other APIs are left out (VkPipelineShaderStageCreateInfo has a second pName
        # for Vulkan SC).
        stage = REG.types["VkPipelineShaderStageCreateInfo"]
        self.assertEqual([m.name for m in stage.members].count("pName"), 1)


class EnumValues(unittest.TestCase):
    def test_values(self):
        cases = [
            ("VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR", 1000001000),   # offset
            ("VK_ERROR_OUT_OF_DATE_KHR", -1000001004),                     # dir="-"
            ("VK_STRUCTURE_TYPE_BIND_BUFFER_MEMORY_INFO", 1000157000),     # extnumber
            ("VK_ERROR_VALIDATION_FAILED", -1000011001),                   # extnumber and dir
            ("VK_IMAGE_ASPECT_PLANE_0_BIT", 0x10),                         # bitpos
            ("VK_ACCESS_2_SHADER_SAMPLED_READ_BIT", 1 << 32),              # 64-bit bitpos
            ("VK_ERROR_OUT_OF_HOST_MEMORY", -1),                           # negative value
        ]
        for name, value in cases:
            with self.subTest(name=name):
                self.assertEqual(REG.values[name].value, value)

    def test_aliases_and_groups(self):
        v = REG.values["VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2_KHR"]
        self.assertEqual(v.alias, "VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2")
        self.assertEqual(REG.value_target(v.name).value, 1000059000)
        self.assertEqual(v.group, "VkStructureType")
        self.assertEqual(REG.groups["VkAccessFlagBits2"].bitwidth, 64)
        names = {v.name for v in REG.group_values("VkStructureType")}
        self.assertIn("VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR", names)
        # Values of disabled extensions are not part of the API.
        self.assertNotIn("VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID", names)
        self.assertEqual(REG.values["VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR"].protect,
                         "VK_ENABLE_BETA_EXTENSIONS")

    def test_constants(self):
        self.assertEqual(REG.constant_value("VK_MAX_PHYSICAL_DEVICE_NAME_SIZE"), 256)
        self.assertEqual(REG.constant_value("STD_VIDEO_H264_CPB_CNT_LIST_SIZE"), 32)
        self.assertEqual(REG.header_version, 352)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--registry", required=True)
    ap.add_argument("--modules", required=True, help="folder holding vkreg.py")
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
