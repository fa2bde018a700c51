#!/usr/bin/env python3
"""Generates the packers of one generation from its hardware description.

For every command, structure and register: a field record (one member per field, header
members carrying their fixed defaults), the packet's length and header constants, a check that
names the first value that does not fit its field, a pack function that writes the dwords and an
unpack function. Variable groups of a command (the repeated tail of MI_LOAD_REGISTER_IMM, the
vertex buffers of 3DSTATE_VERTEX_BUFFERS, ...) get an entry record of their own that is packed
after the command's fixed part.

With --tests the generator writes instead the round-trip cases that the tests run: random field
values packed by these packers, with the raw values the description's field iteration must read
back."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genxml_model as gm  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "registry"))
from genutil import write_if_changed  # noqa: E402


def member_type(prefix, f):
    k = f.kind
    rel_end = f.end - 32 * (f.start // 32)
    wide = f.width > 32 or rel_end >= 32
    if k == "struct":
        return "%s_%s" % (prefix, gm.type_identifier(f.params))
    if k == "address":
        return "korva_pack_addr"
    if k in ("float", "ufixed", "sfixed"):
        return "float"
    if k == "bool":
        return "bool"
    if k == "int":
        return "int64_t" if wide else "int32_t"
    return "uint64_t" if wide else "uint32_t"


class Member:
    """A field of a record as the generator lays it out: the field, its array count (fixed
    groups) and the bit stride between elements."""

    def __init__(self, field, base=0, count=0, stride=0):
        self.f = field
        self.base = base
        self.count = count
        self.stride = stride
        self.ident = gm.identifier(field.name)


def members_of(g, where):
    out = []
    for f in g.fields:
        if f.kind == "group":
            n = f.group
            if n.variable:
                continue
            for sub in n.fields:
                if sub.kind == "group":
                    raise gm.DescriptionError("%s: groups nested inside groups are not packed" % where)
                out.append(Member(sub, n.offset, n.count, n.size))
        elif f.kind not in ("mbo", "mbz"):
            out.append(Member(f))
    seen = {}
    for m in out:
        if m.ident in seen:
            raise gm.DescriptionError("%s: fields %s and %s share the member name %s"
                                      % (where, seen[m.ident], m.f.name, m.ident))
        seen[m.ident] = m.f.name
    return out


def variable_group(g):
    for f in g.fields:
        if f.kind == "group" and f.group.variable:
            return f.group
    return None


def c_number(v):
    return "0x%xull" % v if v > 0xffffffff else "0x%xu" % v


class Emitter:
    def __init__(self, desc, prefix):
        self.d = desc
        self.p = prefix
        self.out = []

    def w(self, s=""):
        self.out.append(s)

    def record(self, tname, members, doc):
        self.w("// %s" % doc)
        self.w("struct %s {" % tname)
        for m in members:
            ty = member_type(self.p, m.f)
            arr = "[%d]" % m.count if m.count else ""
            init = " = {}"
            if m.f.default is not None and not m.count:
                init = " = %s" % c_number(m.f.default)
            self.w("   %s %s%s%s;" % (ty, m.ident, arr, init))
        self.w("};")

    def value_expr(self, m, ref):
        """The field's bits (right-aligned) from the member reference."""
        f = m.f
        k = f.kind
        if k == "bool":
            return "(uint64_t)(%s ? 1 : 0)" % ref
        if k == "float":
            return "korva_pack_float_bits(%s)" % ref
        if k == "ufixed":
            return "korva_pack_ufixed(%s, %d)" % (ref, f.params[1])
        if k == "sfixed":
            return "korva_pack_sfixed(%s, %d, %d)" % (ref, f.params[1], f.width)
        if k == "int":
            return "((uint64_t)(int64_t)%s & korva_pack_mask(%d))" % (ref, f.width)
        if k == "offset":
            return "((uint64_t)%s >> %d)" % (ref, f.start % 32)
        return "(uint64_t)%s" % ref

    def fit_expr(self, m, ref):
        f = m.f
        k = f.kind
        rel_start = f.start % 32
        rel_end = f.end - 32 * (f.start // 32)
        if k == "bool" or k == "float":
            return None
        if k == "ufixed":
            return "korva_pack_ufixed_fits(%s, %d, %d)" % (ref, f.params[1], f.width)
        if k == "sfixed":
            return "korva_pack_sfixed_fits(%s, %d, %d)" % (ref, f.params[1], f.width)
        if k == "int":
            return "korva_pack_sint_fits(%s, %d)" % (ref, f.width)
        if k == "offset":
            return "korva_pack_offset_fits(%s, %d, %d)" % (ref, rel_start, rel_end)
        if k == "address":
            return "korva_pack_addr_fits(%s, %d, %d)" % (ref, rel_start, rel_end)
        if k == "struct":
            return None
        return "korva_pack_uint_fits(%s, %d)" % (ref, f.width)

    def elements(self, m):
        """(reference suffix, start bit, end bit, name text) for each element of a member."""
        if not m.count:
            return [("", m.f.start + m.base, m.f.end + m.base, m.f.name)]
        return [("[%d]" % i, m.base + i * m.stride + m.f.start, m.base + i * m.stride + m.f.end,
                 "%s[%d]" % (m.f.name, i)) for i in range(m.count)]

    def functions(self, tname, g, members, length_expr, const_dwords, fixed_limit_bits):
        p = self.p
        # check
        self.w("// The name of the first field whose value does not fit, or null.")
        self.w("static inline const char *%s_check(const %s *v)" % (tname, tname))
        self.w("{")
        self.w("   (void)v;")
        for m in members:
            for suffix, s, e, text in self.elements(m):
                ref = "v->%s%s" % (m.ident, suffix)
                if m.f.kind == "struct":
                    self.w("   if (const char *bad = %s_%s_check(&%s)) return bad;"
                           % (p, gm.type_identifier(m.f.params), ref))
                    continue
                fit = self.fit_expr(m, ref)
                if fit:
                    self.w("   if (!%s) return \"%s\";" % (fit, text))
        if g.element_kind == "instruction" and g.dword_length_field() is not None:
            n_expr = "((uint64_t)v->dword_length + %du)" % g.bias
            self.w("   if (%s < %du || %s > %du) return \"DWord Length\";"
                   % (n_expr, const_dwords[0], n_expr, const_dwords[1]))
        self.w("   return nullptr;")
        self.w("}")
        # pack
        self.w("static inline void %s_pack(const korva_pack_ctx *ctx, uint32_t *dw, const %s *v)"
               % (tname, tname))
        self.w("{")
        self.w("   KORVA_PACK_ASSERT(!%s_check(v));" % tname)
        self.w("   (void)ctx; (void)v;")
        self.w("   const uint32_t n = %s;" % length_expr)
        self.w("   for (uint32_t i = 0; i < n; i++)")
        self.w("      dw[i] = 0;")
        for m in members:
            if m.f.kind != "struct":
                continue
            for suffix, s, e, text in self.elements(m):
                self.w("   if (%du < n) %s_%s_pack(ctx, &dw[%d], &v->%s%s);"
                       % (s // 32, p, gm.type_identifier(m.f.params), s // 32, m.ident, suffix))
        for f in g.fields:
            if f.kind == "mbo":
                self.w("   korva_pack_put(dw, n, %d, %d, korva_pack_mask(%d));" % (f.start, f.end, f.width))
        for m in members:
            if m.f.kind in ("struct", "address"):
                continue
            for suffix, s, e, text in self.elements(m):
                self.w("   korva_pack_put(dw, n, %d, %d, %s);"
                       % (s, e, self.value_expr(m, "v->%s%s" % (m.ident, suffix))))
        for m in members:
            if m.f.kind != "address":
                continue
            for suffix, s, e, text in self.elements(m):
                self.w("   if (%du < n) korva_pack_address(ctx, dw, %d, %d, v->%s%s);"
                       % (e // 32, s, e, m.ident, suffix))
        self.w("}")
        # unpack
        self.w("static inline void %s_unpack(const uint32_t *dw, %s *v)" % (tname, tname))
        self.w("{")
        if g.element_kind == "instruction" and g.dword_length_field() is not None:
            dl = g.dword_length_field()
            self.w("   uint32_t n = (uint32_t)korva_pack_get(dw, 1, %d, %d) + %du;" % (dl.start, dl.end, g.bias))
            self.w("   if (n > %du) n = %du;" % (fixed_limit_bits // 32, fixed_limit_bits // 32))
        else:
            self.w("   const uint32_t n = %du;" % (fixed_limit_bits // 32))
        self.w("   (void)dw; (void)n;")
        self.w("   *v = %s{};" % tname)
        for m in members:
            for suffix, s, e, text in self.elements(m):
                ref = "v->%s%s" % (m.ident, suffix)
                k = m.f.kind
                raw = "korva_pack_get(dw, n, %d, %d)" % (s, e)
                if k == "struct":
                    self.w("   if (%du < n) %s_%s_unpack(&dw[%d], &%s);"
                           % (s // 32, p, gm.type_identifier(m.f.params), s // 32, ref))
                elif k == "address":
                    self.w("   %s = korva_pack_addr{nullptr, %s << %d};" % (ref, raw, s % 32))
                elif k == "offset":
                    self.w("   %s = (%s)(%s << %d);" % (ref, member_type(p, m.f), raw, s % 32))
                elif k == "bool":
                    self.w("   %s = %s != 0;" % (ref, raw))
                elif k == "float":
                    self.w("   %s = korva_pack_bits_float((uint32_t)%s);" % (ref, raw))
                elif k == "ufixed":
                    self.w("   %s = korva_pack_unfixed(%s, %d, %d, false);" % (ref, raw, m.f.params[1], m.f.width))
                elif k == "sfixed":
                    self.w("   %s = korva_pack_unfixed(%s, %d, %d, true);" % (ref, raw, m.f.params[1], m.f.width))
                elif k == "int":
                    self.w("   %s = (%s)korva_pack_sext(%s, %d);" % (ref, member_type(p, m.f), raw, m.f.width))
                else:
                    self.w("   %s = (%s)%s;" % (ref, member_type(p, m.f), raw))
        self.w("}")

    def group(self, kind, g):
        p = self.p
        tname = "%s_%s" % (p, gm.type_identifier(g.name))
        where = "%s %s" % (kind, g.name)
        members = members_of(g, where)
        var = variable_group(g)
        fixed_bits = 32 * g.length
        if kind == "instruction":
            extent = (g.extent_bits() + 31) // 32
            if var is not None:
                fixed_bits = var.offset
                lo, hi = var.offset // 32, 0xffffffff
            else:
                lo, hi = g.length, max(g.length, extent)
                fixed_bits = 32 * hi
            dl = g.dword_length_field()
            if dl is not None and hi > lo:
                # The longer forms (a 64-bit immediate, ...) are chosen by DWord Length; the
                # dwords written never leave the described range, whatever the record says.
                length_expr = "korva_pack_clamp(v->dword_length + %du, %du, %du)" % (g.bias, lo, hi)
            else:
                length_expr = "%du" % g.length
            if var is not None:
                # The command's own pack writes its fixed part only; entries follow it.
                length_expr = "%du" % (var.offset // 32)
            header = 0
            for f in g.fields:
                if f.end < 32 and f.default is not None:
                    header |= f.default << f.start
        else:
            lo = hi = g.length
            length_expr = "%du" % g.length
            header = None
        self.record(tname, members, "%s %s: %d dwords" % (kind, g.name, g.length))
        self.w("inline constexpr uint32_t %s_length = %du;" % (tname, g.length))
        if header is not None:
            self.w("inline constexpr uint32_t %s_header = 0x%08xu;" % (tname, header))
        if kind == "register":
            self.w("inline constexpr uint32_t %s_num = 0x%xu;" % (tname, g.register_offset))
        self.functions(tname, g, members, length_expr,
                       (lo, hi) if var is None else (var.offset // 32, 0xffffffff), fixed_bits)
        if var is not None:
            if var.offset % 32 or var.size % 32:
                raise gm.DescriptionError("%s: a variable group must start and repeat on dwords" % where)
            ename = tname + "_entry"
            emembers = members_of(var, where)
            self.record(ename, emembers, "one entry of the repeated part of %s: %d dwords" % (g.name, var.size // 32))
            self.w("inline constexpr uint32_t %s_length = %du;" % (ename, var.size // 32))
            self.w("inline constexpr uint32_t %s_offset = %du;" % (ename, var.offset // 32))
            shim = gm.Group("", "struct", length=var.size // 32)
            shim.fields = var.fields
            self.functions(ename, shim, emembers, "%du" % (var.size // 32), None, var.size)
        self.w()

    def header_file(self, source):
        self.w("// Generated by gen_pack.py from %s. Do not edit." % os.path.basename(source))
        self.w("// Packers of generation %d.%d (%s)." % (self.d.gen >> 8, self.d.gen & 0xff, self.d.name))
        self.w("#pragma once")
        self.w()
        self.w('#include "korva/genxml/korva_pack.h"')
        self.w()
        self.w("inline constexpr uint32_t %s_gen = 0x%xu;" % (self.p, self.d.gen))
        self.w()
        for kind, g in self.d.order:
            self.group(kind, g)
        return "\n".join(self.out) + "\n"


class TestEmitter(Emitter):
    """Round-trip cases: random raw values per field, packed, with what iteration must read."""

    def fill(self, g, members, ref_prefix, scope, base, n_dwords, suffix=""):
        """Fills the members of one instance with random values and records, under the scope
        (-1 for the case's own group, else the dword of a nested struct), the raw values that
        iteration must yield. n_dwords bounds what lies inside the instance."""
        for m in members:
            for sub, s, e, text in self.elements(m):
                ref = "%s%s%s" % (ref_prefix, m.ident, sub)
                text += suffix
                f = m.f
                k = f.kind
                rel = s % 32
                start_dw = s // 32
                if start_dw >= n_dwords:
                    continue
                visible = min(f.width, 32 * n_dwords - s)   # bits that lie inside the instance
                if k == "struct":
                    sname = gm.type_identifier(f.params)
                    where = "%s + %d" % (base, start_dw)
                    self.w("   c.nested(%s, \"%s\", \"%s\", %s);" % (scope, text, f.params, where))
                    self.w("   rt_fill_%s(rng, %s, c, %s);" % (sname, ref, where))
                    continue
                if f.default is not None:
                    self.w("   c.expect(%s, \"%s\", %s);" % (scope, text, c_number(f.default)))
                    continue
                width = min(f.width, 24) if k in ("ufixed", "sfixed") else f.width
                self.w("   {")
                self.w("      const uint64_t r = rng.bits(%d, %s);" % (width, "true" if k == "float" else "false"))
                if k == "bool":
                    self.w("      %s = r != 0;" % ref)
                elif k == "float":
                    self.w("      %s = korva_pack_bits_float((uint32_t)r);" % ref)
                elif k == "ufixed":
                    self.w("      %s = korva_pack_unfixed(r, %d, %d, false);" % (ref, f.params[1], f.width))
                elif k == "sfixed":
                    self.w("      %s = korva_pack_unfixed(r, %d, %d, true);" % (ref, f.params[1], f.width))
                elif k == "int":
                    self.w("      %s = (%s)korva_pack_sext(r, %d);" % (ref, member_type(self.p, f), f.width))
                elif k == "address":
                    self.w("      %s = korva_pack_addr{nullptr, r << %d};" % (ref, rel))
                elif k == "offset":
                    self.w("      %s = (%s)(r << %d);" % (ref, member_type(self.p, f), rel))
                else:
                    self.w("      %s = (%s)r;" % (ref, member_type(self.p, f)))
                shift = rel if k in ("address", "offset") else 0
                self.w("      c.expect(%s, \"%s\", (r & korva_pack_mask(%d)) << %d);" % (scope, text, visible, shift))
                self.w("   }")
        for f in g.fields:
            if f.kind in ("mbo", "mbz") and f.start // 32 < n_dwords:
                val = "korva_pack_mask(%d)" % f.width if f.kind == "mbo" else "0"
                self.w("   c.expect(%s, \"%s%s\", %s);" % (scope, f.name, suffix, val))

    def test_file(self, source):
        p = self.p
        self.w("// Generated by gen_pack.py --tests from %s. Do not edit." % os.path.basename(source))
        self.w("#include \"korva/genxml/%s_pack.h\"" % p)
        self.w("#include \"genxml_roundtrip.h\"")
        self.w()
        self.w("namespace {")
        self.w()
        # Structs first, in document order, so that later groups can fill their struct fields.
        for kind, g in self.d.order:
            if kind != "struct":
                continue
            tname = "%s_%s" % (p, gm.type_identifier(g.name))
            self.w("[[maybe_unused]] void rt_fill_%s(rt_rng &rng, %s &v, rt_case &c, int base)"
                   % (gm.type_identifier(g.name), tname))
            self.w("{")
            self.w("   (void)rng; (void)v; (void)c; (void)base;")
            self.fill(g, members_of(g, g.name), "v.", "base", "base", g.length)
            self.w("}")
            self.w()
        names = []
        for kind, g in self.d.order:
            tname = "%s_%s" % (p, gm.type_identifier(g.name))
            fn = "rt_%s_%s" % (kind, gm.type_identifier(g.name))
            names.append((kind, g.name, fn))
            self.w("void %s(rt_rng &rng, rt_case &c)" % fn)
            self.w("{")
            self.w("   (void)rng;")
            self.w("   %s v;" % tname)
            var = variable_group(g) if kind == "instruction" else None
            n = g.length
            self.w("   c.dw.assign(%d, 0xdeadbeefu);" % n)
            self.fill(g, members_of(g, g.name), "v.", "-1", "0", n)
            self.w("   %s_pack(nullptr, c.dw.data(), &v);" % tname)
            if var is not None:
                fixed = var.offset // 32
                if fixed + var.size // 32 <= n:
                    self.w("   %s_entry e;" % tname)
                    self.fill(var, members_of(var, g.name), "e.", "-1", str(fixed), var.size // 32, "[0]")
                    self.w("   %s_entry_pack(nullptr, &c.dw[%d], &e);" % (tname, fixed))
            self.w("}")
            self.w()
        self.w("} // namespace")
        self.w()
        self.w("extern const rt_group_case %s_roundtrip_cases[];" % p)
        self.w("const rt_group_case %s_roundtrip_cases[] = {" % p)
        for kind, name, fn in names:
            self.w("   {\"%s\", \"%s\", %s}," % (kind, name, fn))
        self.w("};")
        self.w("extern const unsigned %s_roundtrip_case_count;" % p)
        self.w("const unsigned %s_roundtrip_case_count = %d;" % (p, len(names)))
        return "\n".join(self.out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--xml", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--output", required=True)
    ap.add_argument("--tests", action="store_true")
    a = ap.parse_args()
    try:
        d = gm.Description(a.xml)
        text = TestEmitter(d, a.prefix).test_file(a.xml) if a.tests else Emitter(d, a.prefix).header_file(a.xml)
    except gm.DescriptionError as e:
        sys.exit("gen_pack.py: %s" % e)
    write_if_changed(a.output, text)


if __name__ == "__main__":
    main()
