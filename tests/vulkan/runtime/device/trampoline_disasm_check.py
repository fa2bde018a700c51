#!/usr/bin/env python3
"""Disassembles trampolines of the built runtime library and checks that each is loads and an
indirect jump: no frame, no call, no stack adjustment, the arguments left as they are.

A trampoline may test the loaded pointer and branch to the shared empty-slot stub before its
indirect jump. The slot offsets of two trampolines of one kind must differ by the pointer size
times the slot difference.

Usage: trampoline_disasm_check.py --objdump OBJDUMP --library libvk_runtime.a
                                  --table vk_trampolines.cpp
"""

import argparse
import re
import subprocess
import sys

# Command -> what its first argument is.
CHECKED = {
    "vkGetPhysicalDeviceProperties2": "physical device",
    "vkGetPhysicalDeviceQueueFamilyProperties": "physical device",
    "vkCreateBuffer": "device",
    "vkGetDeviceProcAddr": "device",
    "vkQueueSubmit": "queue",
    "vkCmdDraw": "command buffer",
    "vkCmdDrawIndexedIndirectCount": "command buffer",
}

TABLE_LINE = re.compile(r"\(PFN_vkVoidFunction\)(vk_(?:physdev|device)_trampoline_(\d+)), // (vk\w+)")
FUNC_START = re.compile(r"^[0-9a-f]+ <([^>]+)>:$")
INSN = re.compile(r"^\s*[0-9a-f]+:\s+(.*)$")


def trampolines_of(table_path):
    found = {}
    with open(table_path, encoding="utf-8") as f:
        for line in f:
            m = TABLE_LINE.search(line)
            if m and m.group(3) in CHECKED:
                found[m.group(3)] = (m.group(1), int(m.group(2)))
    missing = set(CHECKED) - set(found)
    if missing:
        sys.exit(f"trampolines not found in the table: {sorted(missing)}")
    return found


def disassemble(objdump, library):
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-j", ".text.vk_trampolines",
                          library], check=True, capture_output=True, text=True).stdout
    arch = "x86_64" if "elf64-x86-64" in out else "i386" if "elf32-i386" in out else None
    if arch is None:
        sys.exit("unknown object format")
    funcs = {}
    current = None
    for line in out.splitlines():
        m = FUNC_START.match(line)
        if m:
            current = funcs.setdefault(m.group(1), [])
            continue
        m = INSN.match(line)
        if m and current is not None:
            current.append(" ".join(m.group(1).split()))
    return arch, funcs


def body(insns):
    """The instructions up to and including the indirect jump (the rest is alignment padding)."""
    for i, ins in enumerate(insns):
        if ins.startswith("jmp") and "*" in ins:
            return insns[:i + 1]
    return None


def check(arch, name, kind, insns):
    b = body(insns)
    if b is None:
        return f"{name}: no indirect jump"
    for ins in b:
        op = ins.split()[0]
        if op in ("push", "pop", "call", "ret", "sub", "add", "enter", "leave", "lea"):
            return f"{name}: {ins!r} in a trampoline"
    reg = "%rax" if arch == "x86_64" else "%eax"
    loads = [ins for ins in b if ins.startswith("mov")]
    expect_loads = {"physical device": 1, "device": 1, "queue": 2, "command buffer": 2}[kind]
    if arch == "i386":
        expect_loads += 1  # the first argument comes from the stack
        if loads[0] != "mov 0x4(%esp),%eax":
            return f"{name}: the first argument is not loaded from the stack: {loads[0]!r}"
    if len(loads) != expect_loads:
        return f"{name}: {len(loads)} loads, expected {expect_loads}: {b}"
    if not all(ins.endswith("," + reg) for ins in loads):
        return f"{name}: loads into another register: {loads}"
    rest = b[len(loads):]
    if len(rest) != 3 or not rest[0].startswith("test") or not rest[1].startswith("je") \
            or "vk_trampoline_empty_" not in rest[1] or rest[2] != f"jmp *{reg}":
        return f"{name}: expected test, je to the empty-slot stub and jmp *{reg}: {rest}"
    return None


def displacement(load):
    m = re.match(r"mov (0x[0-9a-f]+|\d+)?\(", load)
    return int(m.group(1), 0) if m and m.group(1) else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--library", required=True)
    ap.add_argument("--table", required=True)
    args = ap.parse_args()
    tramps = trampolines_of(args.table)
    arch, funcs = disassemble(args.objdump, args.library)
    ptr = 8 if arch == "x86_64" else 4
    errors = []
    slot_disp = {}
    for cmd, (sym, slot) in sorted(tramps.items()):
        insns = funcs.get(sym)
        if insns is None:
            errors.append(f"{sym} ({cmd}) not in the disassembly")
            continue
        err = check(arch, f"{sym} ({cmd})", CHECKED[cmd], insns)
        if err:
            errors.append(err)
            continue
        last_load = [i for i in body(insns) if i.startswith("mov")][-1]
        slot_disp.setdefault(sym.split("_trampoline")[0], []).append(
            (slot, displacement(last_load)))
        print(f"{arch} {sym} ({cmd}): " + "; ".join(body(insns)))
    for key, pairs in slot_disp.items():
        (s0, d0) = pairs[0]
        for s, d in pairs[1:]:
            if d - d0 != ptr * (s - s0):
                errors.append(f"{key}: slot {s} at {d:#x} and slot {s0} at {d0:#x}")
    if errors:
        print("\n".join(errors))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
