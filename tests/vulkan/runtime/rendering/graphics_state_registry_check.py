#!/usr/bin/env python3
"""Checks the runtime's VkDynamicState mapping and its image-layout sets against the registry.

It reads every VkDynamicState and VkImageLayout enumerant of vk.xml (core values and the values
extensions add) with its own code, asks graphics_state_dump what the runtime answers for each
value, and compares with the rules below, which name enumerants only (never values):
  - the dynamic-state identifiers each VkDynamicState makes dynamic; every other value (the
    states of other vendors' hardware, ray tracing) makes none;
  - which layouts are read-only per aspect, the usage bits each layout needs per aspect, and the
    depth-only and stencil-only forms of every layout.

Usage: graphics_state_registry_check.py --registry DIR --dump PROGRAM
"""

import argparse
import subprocess
import sys
import xml.etree.ElementTree as ET

DYNAMIC = {
    "VERTEX_INPUT_EXT": [0, 1, 2], "VERTEX_INPUT_BINDING_STRIDE": [2],
    "PRIMITIVE_TOPOLOGY": [3], "PRIMITIVE_RESTART_ENABLE": [4],
    "PATCH_CONTROL_POINTS_EXT": [6], "TESSELLATION_DOMAIN_ORIGIN_EXT": [7],
    "VIEWPORT_WITH_COUNT": [8, 9], "VIEWPORT": [9], "SCISSOR_WITH_COUNT": [10, 11],
    "SCISSOR": [11], "DEPTH_CLIP_NEGATIVE_ONE_TO_ONE_EXT": [12], "DEPTH_CLAMP_RANGE_EXT": [13],
    "DISCARD_RECTANGLE_EXT": [14], "DISCARD_RECTANGLE_MODE_EXT": [15],
    "DISCARD_RECTANGLE_ENABLE_EXT": [16], "RASTERIZER_DISCARD_ENABLE": [17],
    "DEPTH_CLAMP_ENABLE_EXT": [18], "DEPTH_CLIP_ENABLE_EXT": [19], "POLYGON_MODE_EXT": [20],
    "CULL_MODE": [21], "FRONT_FACE": [22], "CONSERVATIVE_RASTERIZATION_MODE_EXT": [23],
    "EXTRA_PRIMITIVE_OVERESTIMATION_SIZE_EXT": [24], "PROVOKING_VERTEX_MODE_EXT": [26],
    "RASTERIZATION_STREAM_EXT": [27], "DEPTH_BIAS_ENABLE": [28], "DEPTH_BIAS": [29],
    "LINE_WIDTH": [30], "LINE_RASTERIZATION_MODE_EXT": [31], "LINE_STIPPLE_ENABLE_EXT": [32],
    "LINE_STIPPLE": [33], "FRAGMENT_SHADING_RATE_KHR": [34], "RASTERIZATION_SAMPLES_EXT": [35],
    "SAMPLE_MASK_EXT": [36], "ALPHA_TO_COVERAGE_ENABLE_EXT": [37],
    "ALPHA_TO_ONE_ENABLE_EXT": [38], "SAMPLE_LOCATIONS_ENABLE_EXT": [39],
    "SAMPLE_LOCATIONS_EXT": [40], "DEPTH_TEST_ENABLE": [41], "DEPTH_WRITE_ENABLE": [42],
    "DEPTH_COMPARE_OP": [43], "DEPTH_BOUNDS_TEST_ENABLE": [44], "DEPTH_BOUNDS": [45],
    "STENCIL_TEST_ENABLE": [46], "STENCIL_OP": [47], "STENCIL_COMPARE_MASK": [48],
    "STENCIL_WRITE_MASK": [49], "STENCIL_REFERENCE": [50], "LOGIC_OP_ENABLE_EXT": [51],
    "LOGIC_OP_EXT": [52], "COLOR_WRITE_ENABLE_EXT": [54], "COLOR_BLEND_ENABLE_EXT": [55],
    "COLOR_BLEND_EQUATION_EXT": [56], "COLOR_WRITE_MASK_EXT": [57], "BLEND_CONSTANTS": [58],
    "ATTACHMENT_FEEDBACK_LOOP_ENABLE_EXT": [61], "COLOR_BLEND_ADVANCED_EXT": [64],
}

# Usage bits by name (VkImageUsageFlagBits, read from the registry too).
WRITABLE = {"GENERAL", "COLOR_ATTACHMENT_OPTIMAL", "DEPTH_STENCIL_ATTACHMENT_OPTIMAL",
            "TRANSFER_DST_OPTIMAL", "DEPTH_ATTACHMENT_OPTIMAL", "STENCIL_ATTACHMENT_OPTIMAL",
            "ATTACHMENT_OPTIMAL", "RENDERING_LOCAL_READ", "ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT"}
DEPTH_ONLY = {"DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL": "DEPTH_ATTACHMENT_OPTIMAL",
              "DEPTH_STENCIL_ATTACHMENT_OPTIMAL": "DEPTH_ATTACHMENT_OPTIMAL",
              "ATTACHMENT_OPTIMAL": "DEPTH_ATTACHMENT_OPTIMAL",
              "DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL": "DEPTH_READ_ONLY_OPTIMAL",
              "DEPTH_STENCIL_READ_ONLY_OPTIMAL": "DEPTH_READ_ONLY_OPTIMAL",
              "READ_ONLY_OPTIMAL": "DEPTH_READ_ONLY_OPTIMAL"}
STENCIL_ONLY = {"DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL": "STENCIL_ATTACHMENT_OPTIMAL",
                "DEPTH_STENCIL_ATTACHMENT_OPTIMAL": "STENCIL_ATTACHMENT_OPTIMAL",
                "ATTACHMENT_OPTIMAL": "STENCIL_ATTACHMENT_OPTIMAL",
                "DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL": "STENCIL_READ_ONLY_OPTIMAL",
                "DEPTH_STENCIL_READ_ONLY_OPTIMAL": "STENCIL_READ_ONLY_OPTIMAL",
                "READ_ONLY_OPTIMAL": "STENCIL_READ_ONLY_OPTIMAL"}


def usage(layout, aspect, U):
    ds = aspect in ("depth", "stencil")
    att = U["DEPTH_STENCIL_ATTACHMENT"] if ds else U["COLOR_ATTACHMENT"]
    ro_ds = U["SAMPLED"] | U["DEPTH_STENCIL_ATTACHMENT"] | U["INPUT_ATTACHMENT"]
    table = {
        "GENERAL": 0xFFFFFFFF, "SHARED_PRESENT_KHR": 0xFFFFFFFF,
        "COLOR_ATTACHMENT_OPTIMAL": U["COLOR_ATTACHMENT"],
        "DEPTH_STENCIL_ATTACHMENT_OPTIMAL": U["DEPTH_STENCIL_ATTACHMENT"],
        "DEPTH_ATTACHMENT_OPTIMAL": U["DEPTH_STENCIL_ATTACHMENT"],
        "STENCIL_ATTACHMENT_OPTIMAL": U["DEPTH_STENCIL_ATTACHMENT"],
        "DEPTH_STENCIL_READ_ONLY_OPTIMAL": ro_ds, "DEPTH_READ_ONLY_OPTIMAL": ro_ds,
        "STENCIL_READ_ONLY_OPTIMAL": ro_ds,
        "SHADER_READ_ONLY_OPTIMAL": U["SAMPLED"] | U["INPUT_ATTACHMENT"],
        "READ_ONLY_OPTIMAL": U["SAMPLED"] | U["INPUT_ATTACHMENT"],
        "TRANSFER_SRC_OPTIMAL": U["TRANSFER_SRC"], "TRANSFER_DST_OPTIMAL": U["TRANSFER_DST"],
        "DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL":
            {"depth": ro_ds, "stencil": U["DEPTH_STENCIL_ATTACHMENT"]}.get(aspect, 0),
        "DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL":
            {"stencil": ro_ds, "depth": U["DEPTH_STENCIL_ATTACHMENT"]}.get(aspect, 0),
        "ATTACHMENT_OPTIMAL": att,
        "ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT":
            U["ATTACHMENT_FEEDBACK_LOOP_EXT"] | U["SAMPLED"] | U["INPUT_ATTACHMENT"] | att,
        "RENDERING_LOCAL_READ":
            U["ATTACHMENT_FEEDBACK_LOOP_EXT"] | U["SAMPLED"] | U["INPUT_ATTACHMENT"] | att,
        "VIDEO_DECODE_DST_KHR": U["VIDEO_DECODE_DST_KHR"],
        "VIDEO_DECODE_SRC_KHR": U["VIDEO_DECODE_SRC_KHR"],
        "VIDEO_DECODE_DPB_KHR": U["VIDEO_DECODE_DPB_KHR"],
        "VIDEO_ENCODE_DST_KHR": U["VIDEO_ENCODE_DST_KHR"],
        "VIDEO_ENCODE_SRC_KHR": U["VIDEO_ENCODE_SRC_KHR"],
        "VIDEO_ENCODE_DPB_KHR": U["VIDEO_ENCODE_DPB_KHR"],
        "FRAGMENT_DENSITY_MAP_OPTIMAL_EXT": U["FRAGMENT_DENSITY_MAP_EXT"],
        "FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR": U["FRAGMENT_SHADING_RATE_ATTACHMENT_KHR"],
        "VIDEO_ENCODE_QUANTIZATION_MAP_KHR":
            U["VIDEO_ENCODE_QUANTIZATION_DELTA_MAP_KHR"] | U["VIDEO_ENCODE_EMPHASIS_MAP_KHR"],
    }
    return table.get(layout, 0)


def read_only(layout, aspect):
    if layout == "DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL":
        return aspect == "depth"
    if layout == "DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL":
        return aspect == "stencil"
    return layout not in WRITABLE


def enum_values(root, enum_name):
    """({name: value}, {value: base name}) of an enumeration: core and extension values, aliases
    resolved to their target's value."""
    values, aliases = {}, {}
    for e in root.iter("enums"):
        if e.get("name") == enum_name:
            for v in e.findall("enum"):
                if v.get("alias"):
                    aliases[v.get("name")] = v.get("alias")
                elif v.get("value") is not None:
                    values[v.get("name")] = int(v.get("value"), 0)
                elif v.get("bitpos") is not None:
                    values[v.get("name")] = 1 << int(v.get("bitpos"))

    def visit(req, extnumber):
        for v in req.findall("enum"):
            if v.get("extends") != enum_name:
                continue
            name = v.get("name")
            if v.get("alias"):
                aliases[name] = v.get("alias")
            elif v.get("offset") is not None:
                num = int(v.get("extnumber") or extnumber)
                val = 1000000000 + (num - 1) * 1000 + int(v.get("offset"))
                values[name] = -val if v.get("dir") == "-" else val
            elif v.get("value") is not None:
                values[name] = int(v.get("value"), 0)
            elif v.get("bitpos") is not None:
                values[name] = 1 << int(v.get("bitpos"))

    for f in root.iter("feature"):
        if "vulkan" in f.get("api", "vulkan").split(","):
            for req in f.findall("require"):
                visit(req, None)
    for x in root.iter("extension"):
        if "vulkan" not in (x.get("supported") or "").split(","):
            continue
        for req in x.findall("require"):
            visit(req, x.get("number"))
    bases = {v: n for n, v in values.items()}
    for name, target in aliases.items():
        while target in aliases:
            target = aliases[target]
        if target in values:
            values.setdefault(name, values[target])
    return values, bases


def run(dump, kind, values):
    out = subprocess.run([dump, kind] + [str(v) for v in values], check=True,
                         capture_output=True, text=True).stdout
    result = {}
    for line in out.splitlines():
        key, _, rest = line.partition(":")
        result[int(key)] = [int(x) for x in rest.split()]
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--registry", required=True)
    ap.add_argument("--dump", required=True)
    args = ap.parse_args()
    root = ET.parse(args.registry + "/vk.xml").getroot()
    failures = []

    states, _ = enum_values(root, "VkDynamicState")
    got = run(args.dump, "dynamic", sorted(set(states.values())))
    for name in DYNAMIC:
        if "VK_DYNAMIC_STATE_" + name not in states:
            failures.append(f"the registry has no VK_DYNAMIC_STATE_{name}")
    for name, value in sorted(states.items()):
        want = DYNAMIC.get(name[len("VK_DYNAMIC_STATE_"):])
        if want is None:
            # An alias of a mapped state maps like it.
            want = next((DYNAMIC[n[len("VK_DYNAMIC_STATE_"):]] for n, v in states.items()
                         if v == value and n[len("VK_DYNAMIC_STATE_"):] in DYNAMIC), [])
        if got[value] != sorted(want):
            failures.append(f"{name} ({value}): runtime {got[value]}, expected {sorted(want)}")

    U = {k[len("VK_IMAGE_USAGE_"):].replace("_BIT", ""): v
         for k, v in enum_values(root, "VkImageUsageFlagBits")[0].items()}
    layouts, bases = enum_values(root, "VkImageLayout")
    got = run(args.dump, "layout", sorted(bases))
    for value, base in sorted(bases.items()):
        name = base[len("VK_IMAGE_LAYOUT_"):]
        want = [int(read_only(name, a)) for a in ("colour", "depth", "stencil")]
        want += [usage(name, a, U) for a in ("colour", "depth", "stencil")]
        want += [layouts["VK_IMAGE_LAYOUT_" + DEPTH_ONLY[name]] if name in DEPTH_ONLY else value,
                 layouts["VK_IMAGE_LAYOUT_" + STENCIL_ONLY[name]] if name in STENCIL_ONLY
                 else value]
        if got[value] != want:
            failures.append(f"VK_IMAGE_LAYOUT_{name} ({value}): runtime {got[value]}, "
                            f"expected {want}")
    for names in (WRITABLE, DEPTH_ONLY, STENCIL_ONLY):
        for name in names:
            if "VK_IMAGE_LAYOUT_" + name not in layouts:
                failures.append(f"the registry has no VK_IMAGE_LAYOUT_{name}")

    for f in failures:
        print(f)
    print(f"{len(states)} dynamic states, {len(layouts)} image layouts checked; "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
