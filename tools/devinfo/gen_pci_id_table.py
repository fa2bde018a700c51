#!/usr/bin/env python3
"""Generates the C++ PCI-id table from the device-description data file.

The output header defines, in namespace korva_pci_table:
  descriptions[]   per description its id, a constexpr korva_device_info and its forced-probe mark;
  devices[]        every PCI id, sorted, with its description index and product name;
  model_numbers[]  the model numbers that replace "XXX" in a product name, by EU total.
"""

import argparse
import json
import sys

STAGES = ["vs", "tcs", "tes", "gs", "fs", "cs", "task", "mesh"]
STAGE_ENUM = {s: "KORVA_URB_STAGE_" + s.upper() for s in STAGES}

# The one-byte flags of the record, in declaration order.
FLAGS = [
    "flag_since_gfx6", "table_flag_1", "bit6_swizzle", "has_llc", "flag_gfx45_to_gfx9",
    "has_64bit_float", "table_flag_2", "has_64bit_int", "table_flag_3", "reserved_flag_1",
    "has_integer_dword_mul", "table_flag_4", "flag_since_gfx75", "table_flag_5", "table_flag_6",
    "table_flag_7", "caching_uapi", "tiling_uapi", "table_flag_8", "reserved_flag_2",
    "has_local_mem", "table_flag_9", "table_flag_10", "mmap_offset", "partial_mmap_offset",
    "userptr_probe", "context_isolation", "pat_uapi", "table_flag_11", "config_bit1_flag",
    "config_bit3_flag", "config_bit4_flag", "config_bit5_flag", "empty_userptr_rejected",
    "table_flag_12", "urb_partition_flag", "table_flag_13",
]

# Scalar fields a description may give (anything else is a mistake in the data file).
SCALARS = {
    "ver", "verx10", "gt", "revision", "grf_size", "timestamp_frequency", "num_slices",
    "max_eus_per_subslice", "num_thread_per_eu", "l3_banks", "max_vs_threads",
    "max_tcs_threads", "max_tes_threads", "max_gs_threads", "max_fs_threads",
    "max_threads_per_psd", "max_cs_threads", "num_geom_pipes", "num_color_pipes",
    "push_constant_urb_kb", "platform_number",
}

MAX_NAME_LENGTH = 61
MAX_SLICES = 8


class DataError(Exception):
    pass


def merged(desc, templates):
    """The description's values with its template's underneath; flag lists are joined."""
    base_name = desc.get("base")
    if base_name is None:
        return dict(desc)
    if base_name not in templates:
        raise DataError(f"{desc['id']}: unknown template {base_name}")
    out = json.loads(json.dumps(templates[base_name]))
    for key, value in desc.items():
        if key == "flags":
            out["flags"] = out.get("flags", []) + value
        elif key == "urb":
            urb = out.setdefault("urb", {})
            for ukey, uvalue in value.items():
                urb[ukey] = uvalue
        else:
            out[key] = value
    return out


def assignments(desc, platforms):
    """C++ statements that store the description's values into a record named d."""
    lines = []
    plat = platforms.get(desc.get("platform"))
    if plat is None:
        raise DataError(f"{desc['id']}: unknown platform {desc.get('platform')}")
    lines.append(f"d.platform = {int(plat['number'])};")
    for key, value in desc.items():
        if key in ("id", "base", "platform", "requires_force_probe"):
            continue
        if key == "flags":
            for flag in value:
                if flag not in FLAGS:
                    raise DataError(f"{desc['id']}: unknown flag {flag}")
                lines.append(f"d.{flag} = 1;")
        elif key == "num_subslices":
            slices = int(desc.get("num_slices", 1))
            if not 1 <= slices <= MAX_SLICES:
                raise DataError(f"{desc['id']}: num_slices out of range")
            for s in range(slices):
                lines.append(f"d.num_subslices[{s}] = {int(value)};")
        elif key == "urb":
            for ukey, uvalue in value.items():
                if ukey == "size":
                    lines.append(f"d.urb.size = {int(uvalue)};")
                elif ukey in ("min_entries", "max_entries"):
                    for stage, count in uvalue.items():
                        if stage not in STAGE_ENUM:
                            raise DataError(f"{desc['id']}: unknown stage {stage}")
                        lines.append(f"d.urb.{ukey}[{STAGE_ENUM[stage]}] = {int(count)};")
                else:
                    raise DataError(f"{desc['id']}: unknown urb field {ukey}")
        elif key in SCALARS:
            suffix = "ull" if key == "timestamp_frequency" else ""
            lines.append(f"d.{key} = {int(value)}{suffix};")
        else:
            raise DataError(f"{desc['id']}: unknown field {key}")
    return lines


def c_string(text):
    if any(ord(c) < 0x20 or ord(c) > 0x7e or c in '"\\' for c in text):
        raise DataError(f"product name {text!r} must be plain printable ASCII without quotes")
    return '"' + text + '"'


def generate(data):
    templates = data.get("templates", {})
    platforms = data["platforms"]
    descs = [merged(d, templates) for d in data["descriptions"]]
    index = {}
    for i, d in enumerate(descs):
        if d["id"] in index:
            raise DataError(f"description {d['id']} given twice")
        index[d["id"]] = i

    devices = []
    seen = set()
    models = []
    for dev in data["devices"]:
        pci_id = int(dev["pci_id"], 16)
        if not 0 <= pci_id <= 0xFFFF:
            raise DataError(f"PCI id {dev['pci_id']} out of range")
        if pci_id in seen:
            raise DataError(f"PCI id {dev['pci_id']} given twice")
        seen.add(pci_id)
        if dev["description"] not in index:
            raise DataError(f"PCI id {dev['pci_id']}: unknown description {dev['description']}")
        name = dev["name"]
        if len(name) > MAX_NAME_LENGTH:
            raise DataError(f"PCI id {dev['pci_id']}: name longer than {MAX_NAME_LENGTH}")
        devices.append((pci_id, index[dev["description"]], name))
        for total, text in dev.get("model_numbers", {}).items():
            if "XXX" not in name or len(text) != 3:
                raise DataError(f"PCI id {dev['pci_id']}: model numbers need XXX in the name "
                                "and three characters each")
            models.append((pci_id, int(total), text))
    devices.sort()
    models.sort()

    out = []
    out.append("// Generated by tools/devinfo/gen_pci_id_table.py from korva_pci_ids.json; do not edit.")
    out.append("#pragma once")
    out.append("")
    out.append('#include "korva/devinfo/korva_device_info.h"')
    out.append("")
    out.append("namespace korva_pci_table {")
    out.append("")
    out.append("struct description {")
    out.append("  const char *id;")
    out.append("  korva_device_info info;")
    out.append("  bool requires_force_probe;")
    out.append("};")
    out.append("")
    out.append("struct device {")
    out.append("  uint16_t pci_id;")
    out.append("  uint16_t description;")
    out.append("  const char *name;")
    out.append("};")
    out.append("")
    out.append("struct model_number {")
    out.append("  uint16_t pci_id;")
    out.append("  int32_t eu_total;")
    out.append("  const char *text;")
    out.append("};")
    out.append("")
    for d in descs:
        out.append(f"constexpr korva_device_info make_{d['id']}() {{")
        out.append("  korva_device_info d{};")
        for line in assignments(d, platforms):
            out.append("  " + line)
        out.append("  return d;")
        out.append("}")
        out.append("")
    out.append("inline constexpr description descriptions[] = {")
    for d in descs:
        force = "true" if d.get("requires_force_probe", False) else "false"
        out.append(f"    {{{c_string(d['id'])}, make_{d['id']}(), {force}}},")
    out.append("};")
    out.append("")
    out.append("// Sorted by PCI id.")
    out.append("inline constexpr device devices[] = {")
    for pci_id, desc_index, name in devices:
        out.append(f"    {{0x{pci_id:04x}, {desc_index}, {c_string(name)}}},")
    out.append("};")
    out.append("")
    out.append("inline constexpr model_number model_numbers[] = {")
    for pci_id, total, text in models:
        out.append(f"    {{0x{pci_id:04x}, {total}, {c_string(text)}}},")
    out.append("    {0, 0, nullptr},")
    out.append("};")
    out.append("")
    out.append("} // namespace korva_pci_table")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--input", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    with open(args.input, encoding="utf-8") as f:
        data = json.load(f)
    try:
        text = generate(data)
    except (DataError, KeyError, ValueError) as e:
        print(f"{args.input}: {e}", file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
