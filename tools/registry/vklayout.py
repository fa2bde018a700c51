#!/usr/bin/env python3
"""Sizes and alignments of the API's structures and unions, worked out from the registry alone,
for the two C ABIs the driver is built for, and the compile-time checks that hold the generated
header to them.

ABIs:
    i386    System V i386: pointers, size_t and `unsigned long` are 4 bytes; 8-byte integers and
            double are 8 bytes but aligned to 4 inside structures; non-dispatchable handles are
            uint64_t.
    x86_64  System V x86-64 (LP64): pointers, size_t and `unsigned long` are 8 bytes, every
            scalar aligned to its size; non-dispatchable handles are pointers.

Bit-fields follow GCC: a bit-field goes at the next free bit unless it would cross a boundary of
its declared type's alignment, in which case it starts at that boundary; it raises the alignment
of the enclosing record like a plain member of its type.

Run as a script it writes a C++ and a C translation unit of static assertions, one size and one
alignment assertion per structure, union and structure alias that the generated headers declare.
"""

from __future__ import annotations

import argparse
import os
import sys
from dataclasses import dataclass
from typing import Dict, List, Tuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import write_if_changed  # noqa: E402
import vkheader  # noqa: E402
import vkreg  # noqa: E402


@dataclass(frozen=True)
class Abi:
    name: str
    pointer: int
    long: int
    int64_align: int              # alignment of 8-byte scalars inside records
    nondispatchable_is_pointer: bool
    guard: str                    # the compiler's predefined macro for this target


I386 = Abi("i386", pointer=4, long=4, int64_align=4, nondispatchable_is_pointer=False,
           guard="__i386__")
X86_64 = Abi("x86_64", pointer=8, long=8, int64_align=8, nondispatchable_is_pointer=True,
             guard="__x86_64__")
ABIS = (I386, X86_64)

# C scalar types the registry uses: (size, alignment) with 8-byte alignment capped per ABI.
_SCALARS = {
    "char": 1, "int8_t": 1, "uint8_t": 1,
    "int16_t": 2, "uint16_t": 2,
    "int": 4, "int32_t": 4, "uint32_t": 4, "float": 4,
    "int64_t": 8, "uint64_t": 8, "double": 8,
}

# Types of the window-system headers that appear by value in the API's records.
_NATIVE_SCALARS = {
    "xcb_window_t": "uint32_t",
    "xcb_visualid_t": "uint32_t",
    "Window": "unsigned long",      # XID
    "VisualID": "unsigned long",
    "RROutput": "unsigned long",    # XID
}


class LayoutError(Exception):
    pass


def _round_up(v: int, a: int) -> int:
    return (v + a - 1) // a * a


class Layouts:
    """Computes (size, alignment) of registry types for one ABI, memoised."""

    def __init__(self, reg: vkreg.Registry, abi: Abi):
        self.reg = reg
        self.abi = abi
        self.memo: Dict[str, Tuple[int, int]] = {}

    def scalar(self, name: str) -> Tuple[int, int]:
        if name == "unsigned long":
            return self.abi.long, self.abi.long
        if name == "size_t":
            return self.abi.pointer, self.abi.pointer
        size = _SCALARS[name]
        align = self.abi.int64_align if size == 8 else size
        return size, align

    def pointer(self) -> Tuple[int, int]:
        return self.abi.pointer, self.abi.pointer

    def of(self, name: str) -> Tuple[int, int]:
        if name in self.memo:
            return self.memo[name]
        if name in _SCALARS or name == "size_t":
            result = self.scalar(name)
        elif name in _NATIVE_SCALARS:
            result = self.scalar(_NATIVE_SCALARS[name])
        else:
            result = self._of_registry_type(name)
        self.memo[name] = result
        return result

    def _of_registry_type(self, name: str) -> Tuple[int, int]:
        t = self.reg.resolve_type(name)
        if t.alias:
            return self.of(t.alias)
        cat = t.category
        if cat == "enum":
            owner = self.reg if t.source == "vk" else self.reg.video
            g = owner.groups.get(name)
            if g is not None and g.bitwidth == 64:
                return self.of("uint64_t")
            return 4, 4
        if cat == "bitmask":
            return self.of(_bitmask_base(t))
        if cat == "handle":
            if t.dispatchable or self.abi.nondispatchable_is_pointer:
                return self.pointer()
            return self.of("uint64_t")
        if cat == "funcpointer":
            return self.pointer()
        if cat == "basetype":
            return self._of_basetype(t)
        if cat == "struct":
            return self._of_record(t, union=False)
        if cat == "union":
            return self._of_record(t, union=True)
        raise LayoutError(f"no layout for {name} (category {cat})")

    def _of_basetype(self, t: vkreg.Type) -> Tuple[int, int]:
        text = t.text
        before_name = text.split(t.name)[0]
        if "*" in before_name:
            return self.pointer()
        typed = [d for d in t.deps if d in _SCALARS or d in self.reg.types]
        if "typedef" in before_name and typed:
            return self.of(typed[0])
        raise LayoutError(f"{t.name} is opaque and has no size")

    def member(self, m: vkreg.Member) -> Tuple[int, int]:
        if m.pointers:
            size, align = self.pointer()
        else:
            size, align = self.of(m.type)
        for dim in m.array:
            size *= self._dimension(dim)
        return size, align

    def _dimension(self, dim: str) -> int:
        dim = dim.strip()
        if dim.isdigit():
            return int(dim)
        return self.reg.constant_value(dim)

    def _of_record(self, t: vkreg.Type, union: bool) -> Tuple[int, int]:
        if not t.members:
            raise LayoutError(f"{t.name} has no members")
        bit = 0          # next free bit (structures)
        size = 0         # bytes used (unions)
        align = 1
        for m in t.members:
            msize, malign = self.member(m)
            align = max(align, malign)
            if union:
                size = max(size, msize)
                continue
            if m.bitfield is not None:
                if m.array or m.pointers:
                    raise LayoutError(f"{t.name}.{m.name}: bit-field of a compound type")
                width = m.bitfield
                if width > msize * 8:
                    raise LayoutError(f"{t.name}.{m.name}: bit-field wider than its type")
                unit = malign * 8
                if width == 0 or bit // unit != (bit + width - 1) // unit:
                    bit = _round_up(bit, unit)
                bit += width
            else:
                bit = _round_up(bit, malign * 8) + msize * 8
        if not union:
            size = (bit + 7) // 8
        return _round_up(size, align), align


def _bitmask_base(t: vkreg.Type) -> str:
    return "VkFlags64" if "VkFlags64" in t.text else "VkFlags"


# ---------------------------------------------------------------------------------------------
# The checks


@dataclass
class Record:
    name: str
    guard: str = ""               # preprocessor macro the declaration depends on, if any


def checked_records(reg: vkreg.Registry) -> List[Record]:
    """Every structure, union and alias of one the generated headers declare, in header order."""
    out: List[Record] = []
    plan = vkheader.plan_headers(reg)
    for s in plan.sections:
        guard = "" if s.header == vkheader.CORE else reg.platforms[s.header]
        for kind, name in s.items:
            if kind != "t":
                continue
            t = reg.types[name]
            target = reg.type_target(name) if t.alias else t
            if target.category in ("struct", "union"):
                out.append(Record(name, guard))
    vplan = vkheader.plan_video_headers(reg)
    for name in vplan.declared_types():
        t = reg.video.types[name]
        if t.category in ("struct", "union") or (t.alias and reg.video.type_target(name).is_struct_like):
            out.append(Record(name))
    return out


def layout_table(reg: vkreg.Registry, records: List[Record]) -> Dict[str, Dict[str, Tuple[int, int]]]:
    table = {}
    for abi in ABIS:
        lay = Layouts(reg, abi)
        table[abi.name] = {r.name: lay.of(r.name) for r in records}
    return table


def _assertions(records: List[Record], table, abi: Abi, lang: str) -> List[str]:
    sa = "static_assert" if lang == "c++" else "_Static_assert"
    al = "alignof" if lang == "c++" else "_Alignof"
    lines = []
    current = ""
    for r in records:
        if r.guard != current:
            if current:
                lines.append("#endif")
            if r.guard:
                lines.append(f"#ifdef {r.guard}")
            current = r.guard
        size, align = table[abi.name][r.name]
        lines.append(f'{sa}(sizeof({r.name}) == {size}, "size of {r.name}");')
        lines.append(f'{sa}({al}({r.name}) == {align}, "alignment of {r.name}");')
    if current:
        lines.append("#endif")
    return lines


def render_checks(records: List[Record], table, lang: str) -> str:
    out = [
        "/* Generated by tools/registry/vklayout.py: the size and alignment of every structure and",
        "   union of the Vulkan API header, worked out from the registry for each target ABI.",
        "   A mismatch between the header and the registry's layout stops the build here. */",
        "",
        '#include "vulkan/vulkan.h"',
        "",
        f"/* {len(records)} records. */",
    ]
    first = True
    for abi in ABIS:
        out.append(f"#{'if' if first else 'elif'} defined({abi.guard})")
        first = False
        out += _assertions(records, table, abi, lang)
    out += ["#else", '#error "no record layouts for this target"', "#endif", "",
            "int main(void)" if lang == "c" else "int main()", "{", "    return 0;", "}", ""]
    return "\n".join(out)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description="Writes the record layout checks of the Vulkan header.")
    ap.add_argument("--registry", required=True, help="folder holding vk.xml and video.xml")
    ap.add_argument("--cpp", help="C++ translation unit to write")
    ap.add_argument("--c", help="C11 translation unit to write")
    args = ap.parse_args(argv)
    reg = vkreg.load(args.registry)
    records = checked_records(reg)
    table = layout_table(reg, records)
    if args.cpp:
        write_if_changed(args.cpp, render_checks(records, table, "c++"))
    if args.c:
        write_if_changed(args.c, render_checks(records, table, "c"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
