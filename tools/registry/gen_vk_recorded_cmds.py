#!/usr/bin/env python3
"""Generates the recorded-command list: one record function per recordable command, which
appends a node holding deep copies of the command's parameters to a vk_recorded_cmd_list, and
the replay of each node through a device dispatch table.

A command takes one allocation of the list's allocator for its node and for the copies of the
arrays its parameters point to and size (the element count a parameter or expression of them
gives, or one element): they follow the node, in parameter order, each at a multiple of 8
bytes. Copies nested deeper (pNext chains, strings, arrays inside structures, the inner arrays
of pointer-to-pointer parameters) are allocations of their own.

The recordable commands are the registry's vkCmd* commands whose first parameter is a
VkCommandBuffer and that a Vulkan version or a non-provisional extension requires, base names
only (aliases share their base command's node), numbered in registry order.

Deep copies follow what the registry says of every pointer: its length (a sibling member or
parameter, an expression, "null-terminated"), pNext chains (by sType, structures the API header
declares), and nested structures. What it cannot size (an untyped pointer without a length, a
pointer inside a union) is copied as the pointer itself; COPY_EXCEPTIONS lists the lengths the
registry leaves out.

With --test-out it also writes a test that fills every command's parameters, records and
replays them, and compares what the replayed call receives with the original, byte for byte,
through the same traversal.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genutil import arg_parser, write_if_changed  # noqa: E402
import vkreg  # noqa: E402

# Inner lengths of pointer-to-pointer parameters that the registry's len attribute omits:
# (command, parameter) -> expression of the element index i.
COPY_EXCEPTIONS = {
    ("vkCmdBuildAccelerationStructuresKHR", "ppBuildRangeInfos"): "pInfos[i].geometryCount",
    ("vkCmdBuildAccelerationStructuresIndirectKHR", "ppMaxPrimitiveCounts"):
        "pInfos[i].geometryCount",
}

# Handles whose objects a list keeps alive with a reference.
REF_KINDS = {
    "VkPipelineLayout": "VK_RECORDED_REF_PIPELINE_LAYOUT",
    "VkDescriptorUpdateTemplate": "VK_RECORDED_REF_UPDATE_TEMPLATE",
    "VkDescriptorSetLayout": "VK_RECORDED_REF_SET_LAYOUT",
}

def recordable_commands(reg):
    out = []
    for c in reg.entry_points()["device"]:
        if c.alias or not c.name.startswith("vkCmd") or c.first_param_type != "VkCommandBuffer":
            continue
        out.append(c)
    return out


def declared_types(headers):
    """Structure and union names the API headers declare."""
    names = set()
    for path in headers:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        names.update(re.findall(r"typedef\s+(?:struct|union)\s+(\w+)\s*\{", text))
    return names


class Gen:
    def __init__(self, reg, declared):
        self.reg = reg
        self.declared = declared
        self.deep_memo = {}
        self.needed = []          # struct types that get copy functions, in discovery order
        self.needed_set = set()
        self.chain_types = []     # structures that may appear in a pNext chain

    # -- types ---------------------------------------------------------------------------------

    def type_of(self, name):
        t = self.reg.types.get(name)
        while t is not None and t.alias:
            t = self.reg.types.get(t.alias)
        return t

    def is_struct(self, name):
        t = self.type_of(name)
        return t is not None and t.category == "struct" and t.name in self.declared

    def is_union(self, name):
        t = self.type_of(name)
        return t is not None and t.category == "union"

    def is_handle(self, name):
        t = self.type_of(name)
        return t is not None and t.category == "handle"

    def deep(self, name):
        """Whether a structure holds anything but plain values."""
        if not self.is_struct(name):
            return False
        t = self.type_of(name)
        if t.name in self.deep_memo:
            return self.deep_memo[t.name]
        self.deep_memo[t.name] = True  # cycles count as deep
        result = False
        for m in t.members:
            if m.name == "pNext" or m.pointers or self.deep(m.type) or m.type in REF_KINDS:
                result = True
        self.deep_memo[t.name] = result
        return result

    def need(self, name):
        t = self.type_of(name)
        if t.name in self.needed_set or not self.deep(t.name):
            return
        self.needed_set.add(t.name)
        self.needed.append(t.name)
        for m in t.members:
            if self.is_struct(m.type):
                self.need(m.type)
        # Structures that can extend it through pNext.
        if any(m.name == "pNext" for m in t.members):
            for ext in self.reg.structs_extending(t.name):
                if ext.name in self.declared and not ext.alias:
                    if ext.name not in self.chain_types:
                        self.chain_types.append(ext.name)
                    if self.deep(ext.name):
                        self.need(ext.name)

    # -- lengths -------------------------------------------------------------------------------

    @staticmethod
    def length_expr(member, prefix, siblings):
        """The element count of a pointer member as a C expression, or None (one element), or
        "null-terminated"."""
        ln = member.len
        if ln and ln.startswith("latexmath"):
            ln = member.altlen
        if not ln:
            return None
        first = ln.split(",")[0]
        if first == "null-terminated":
            return "null-terminated"

        def repl(mo):
            word = mo.group(0)
            start = mo.start()
            before = mo.string[max(0, start - 2):start]
            if before.endswith(".") or before.endswith("->"):
                return word
            if word in siblings:
                return prefix + word
            return word

        return re.sub(r"[A-Za-z_][A-Za-z0-9_]*", repl, first)

    @staticmethod
    def inner_length(member, prefix, siblings):
        ln = member.len or ""
        parts = ln.split(",")
        if len(parts) < 2 or parts[1] == "null-terminated":
            return parts[1] if len(parts) > 1 else None
        m = re.match(r"(\w+)\[\w*\]\.(\w+)", parts[1])
        if m and m.group(1) in siblings:
            return f"{prefix}{m.group(1)}[i].{m.group(2)}"
        return None


# ---------------------------------------------------------------------------------------------
# Copy code. `dst` and `src` are expressions of the member's place; every copy function returns
# false when memory runs out.


def placed_array(g, m, prefix, siblings):
    """For a parameter whose pointed-to array is sized by the parameters (the copy that goes
    right after the node, in its allocation): (element size, element count) as C expressions
    over the parameters written with prefix; None for every other parameter. These are the
    single pointers that copy_member copies with vk_rc_dup."""
    if m.name == "pNext" or m.bitfield is not None or m.pointers != 1:
        return None
    count = Gen.length_expr(m, prefix, siblings)
    t = m.type
    if count == "null-terminated" or (t == "void" and count is None):
        return None
    if g.is_union(t) and count is None and t not in g.declared:
        return None
    return ("1" if t == "void" else f"sizeof({t})", count if count is not None else "1")


def copy_member(g, m, dst, src, siblings_prefix, siblings, override_inner=None, indent="   ",
                placed=False):
    """Lines that deep-copy member m (already copied bitwise into dst). With placed, the array
    of a single pointer is already a copy of its own (placed after the node), which only gets
    the deep copy of its elements or the references on them."""
    out = []
    if m.name == "pNext":
        out.append(f"{indent}if (!vk_rc_copy_chain(list, (const void **)&{dst}, {src})) return false;")
        return out
    if m.bitfield is not None:
        return out
    if not m.pointers:
        if m.array:
            if g.deep(m.type):
                g.need(m.type)
                count = " * ".join(f"({d})" for d in m.array)
                out.append(f"{indent}for (uint32_t i = 0; i < (uint32_t)({count}); i++)")
                out.append(f"{indent}   if (!vk_rc_copy_{g.type_of(m.type).name}(list, &{dst}[i], &{src}[i])) return false;")
            return out
        if m.type in REF_KINDS:
            out.append(f"{indent}if (!vk_rc_ref(list, {REF_KINDS[m.type]}, (uint64_t){src})) return false;")
        elif g.deep(m.type):
            g.need(m.type)
            out.append(f"{indent}if (!vk_rc_copy_{g.type_of(m.type).name}(list, &{dst}, &{src})) return false;")
        return out

    count = Gen.length_expr(m, siblings_prefix, siblings)
    t = m.type
    if m.pointers == 2:
        if count in (None, "null-terminated") or t == "void":
            return out  # cannot be sized: kept as the application's pointer
        inner = override_inner or Gen.inner_length(m, siblings_prefix, siblings)
        ptr_t = f"const {t}*" if t != "void" else "const void*"
        out.append(f"{indent}if ({src}) {{")
        out.append(f"{indent}   const uint32_t n = (uint32_t)({count});")
        out.append(f"{indent}   auto **p = (const {t} **)vk_rc_alloc(list, vk_rc_bytes(sizeof({ptr_t}), n));")
        out.append(f"{indent}   if (!p && n) return false;")
        out.append(f"{indent}   for (uint32_t i = 0; i < n; i++) {{")
        if inner == "null-terminated" and t == "char":
            out.append(f"{indent}      p[i] = vk_rc_strdup(list, {src}[i]);")
            out.append(f"{indent}      if ({src}[i] && !p[i]) return false;")
        else:
            inner_count = inner if inner and inner != "null-terminated" else "1"
            esize = "1" if t == "void" else f"sizeof({t})"
            out.append(f"{indent}      p[i] = nullptr;")
            out.append(f"{indent}      if (!{src}[i]) continue;")
            out.append(f"{indent}      const uint32_t k = (uint32_t)({inner_count});")
            out.append(f"{indent}      auto *q = ({t} *)vk_rc_dup(list, {src}[i], vk_rc_bytes({esize}, k));")
            out.append(f"{indent}      if (!q && k) return false;")
            if g.deep(t):
                g.need(t)
                out.append(f"{indent}      for (uint32_t j = 0; j < k; j++)")
                out.append(f"{indent}         if (!vk_rc_copy_{g.type_of(t).name}(list, &q[j], &{src}[i][j])) return false;")
            out.append(f"{indent}      p[i] = q;")
        out.append(f"{indent}   }}")
        out.append(f"{indent}   {dst} = p;")
        out.append(f"{indent}}}")
        return out
    if m.pointers != 1:
        return out
    if count == "null-terminated":
        out.append(f"{indent}if ({src}) {{")
        out.append(f"{indent}   {dst} = vk_rc_strdup(list, {src});")
        out.append(f"{indent}   if (!{dst}) return false;")
        out.append(f"{indent}}}")
        return out
    if t == "void" and count is None:
        return out  # an untyped pointer without a length: kept as the application's
    if g.is_union(t) and count is None and t not in g.declared:
        return out
    esize = "1" if t == "void" else f"sizeof({t})"
    n = count if count is not None else "1"
    if placed:
        if t not in REF_KINDS and not g.deep(t):
            return out
        out.append(f"{indent}if ({dst}) {{")
        out.append(f"{indent}   const uint32_t n = (uint32_t)({n});")
        out.append(f"{indent}   auto *p = ({t} *){dst};")
    else:
        out.append(f"{indent}if ({src}) {{")
        out.append(f"{indent}   const uint32_t n = (uint32_t)({n});")
        out.append(f"{indent}   auto *p = ({'void' if t == 'void' else t} *)vk_rc_dup(list, {src}, vk_rc_bytes({esize}, n));")
        out.append(f"{indent}   if (!p && n) return false;")
    if t in REF_KINDS:
        out.append(f"{indent}   for (uint32_t i = 0; i < n; i++)")
        out.append(f"{indent}      if (!vk_rc_ref(list, {REF_KINDS[t]}, (uint64_t)p[i])) return false;")
    elif g.deep(t):
        g.need(t)
        out.append(f"{indent}   for (uint32_t i = 0; i < n; i++)")
        out.append(f"{indent}      if (!vk_rc_copy_{g.type_of(t).name}(list, &p[i], &{src}[i])) return false;")
    if not placed:
        out.append(f"{indent}   {dst} = p;")
    out.append(f"{indent}}}")
    return out


def struct_copy_fn(g, name):
    t = g.type_of(name)
    siblings = {m.name for m in t.members}
    lines = [f"static bool vk_rc_copy_{name}(vk_recorded_cmd_list *list, {name} *dst, const {name} *src)",
             "{", "   (void)list;"]
    if t.category == "struct":
        for m in t.members:
            lines += copy_member(g, m, f"dst->{m.name}", f"src->{m.name}", "src->", siblings)
    lines += ["   return true;", "}", ""]
    return lines


def param_field(p):
    """A node field for a parameter: arrays lose their const so that they can be filled."""
    decl = p.decl
    if p.array:
        decl = re.sub(r"^const\s+", "", decl)
    return decl + ";"


def short(name):
    return name[2:]  # vkCmdDraw -> CmdDraw


def gen_sources(g, cmds):
    h = ["// Generated from the Vulkan registry by gen_vk_recorded_cmds.py. Do not edit.",
         "#pragma once", "", '#include "vulkan/runtime/queue/recorded_cmds.h"', "",
         "// Command types of recorded nodes, in the registry's order.",
         "enum vk_recorded_cmd_type : uint32_t {"]
    for i, c in enumerate(cmds):
        h.append(f"   VK_RECORDED_{short(c.name)} = {i},")
    h += [f"   VK_RECORDED_CMD_TYPE_COUNT = {len(cmds)},", "};", "",
          "// The name of a command type (\"vkCmdDraw\"), or null.",
          "const char *vk_recorded_cmd_type_name(uint32_t type);", "",
          "// Record functions: a node with copies of the parameters is appended to the list;",
          "// VK_ERROR_OUT_OF_HOST_MEMORY (and no node) when memory runs out."]
    for c in cmds:
        params = ", ".join(p.decl for p in c.params[1:])
        h.append(f"VkResult vk_recorded_{short(c.name)}(vk_recorded_cmd_list *list"
                 f"{', ' + params if params else ''});")

    # Bodies first, so that every structure the commands reach is known.
    body = []
    for i, c in enumerate(cmds):
        params = c.params[1:]
        siblings = {p.name for p in params}
        node = f"vk_rc_node_{short(c.name)}"
        body.append(f"struct {node} {{")
        body.append("   vk_recorded_cmd header;")
        for p in params:
            body.append("   " + param_field(p))
        body.append("};")
        body.append("")
        args = ", ".join(f"n->{p.name}" for p in params)
        body.append(f"static void vk_rc_replay_{short(c.name)}(const vk_recorded_cmd *cmd, VkCommandBuffer target,")
        body.append("                                       const vk_device_dispatch_table *dispatch)")
        body.append("{")
        body.append(f"   auto *n = (const {node} *)cmd;")
        body.append("   (void)n;")
        body.append(f"   ((PFN_{c.name})dispatch->slots[VK_DEVICE_SLOT_{short(c.name)}])(target{', ' + args if args else ''});")
        body.append("}")
        body.append("")
        plist = ", ".join(p.decl for p in params)
        body.append(f"VkResult vk_recorded_{short(c.name)}(vk_recorded_cmd_list *list{', ' + plist if plist else ''})")
        body.append("{")
        # The node and the arrays its parameters size, in one allocation: the node, then each
        # array in parameter order, every part at a multiple of 8 bytes.
        placed = [(p, placed_array(g, p, "", siblings)) for p in params]
        placed = [(p, a) for p, a in placed if a]
        size = f"vk_rc_round(sizeof({node}))"
        if placed:
            body.append(f"   uint32_t rc_size = {size};")
            size = "rc_size"
        for p, (esize, count) in placed:
            body.append(f"   uint32_t b_{p.name} = 0;")
            body.append(f"   if ({p.name} && !vk_rc_add_array(&rc_size, &b_{p.name}, {esize}, (uint64_t)({count})))")
            body.append("      return VK_ERROR_OUT_OF_HOST_MEMORY;")
        body.append(f"   auto *n = ({node} *)vk_recorded_cmd_push(list, {i}, {size});")
        body.append("   if (!n)")
        body.append("      return VK_ERROR_OUT_OF_HOST_MEMORY;")
        body.append(f"   n->header.replay = vk_rc_replay_{short(c.name)};")
        placed_names = {p.name for p, _ in placed}
        for p in params:
            if p.array:
                body.append(f"   memcpy(n->{p.name}, {p.name}, sizeof(n->{p.name}));")
            elif p.name not in placed_names:
                body.append(f"   n->{p.name} = {p.name};")
        if placed:
            body.append(f"   char *at = (char *)n + vk_rc_round(sizeof({node}));")
            for p, _ in placed:
                body.append(f"   n->{p.name} = (decltype(n->{p.name}))vk_rc_place(&at, {p.name}, b_{p.name});")
        body.append(f"   if (!vk_rc_fill_{short(c.name)}(list, n)) {{")
        body.append("      vk_list_remove(&n->header.link);")
        body.append("      return VK_ERROR_OUT_OF_HOST_MEMORY;")
        body.append("   }")
        body.append("   return VK_SUCCESS;")
        body.append("}")
        body.append("")
        # The deep copies of the node's pointer parameters, made in place; a placed array is
        # a copy already, and only its elements' deep copies and references are left.
        fill = [f"static bool vk_rc_fill_{short(c.name)}(vk_recorded_cmd_list *list, {node} *node)",
                "{", "   (void)list;", "   (void)node;"]
        for p in params:
            inner = COPY_EXCEPTIONS.get((c.name, p.name))
            fill += copy_member(g, p, f"node->{p.name}", f"node->{p.name}", "node->", siblings,
                                "node->" + inner if inner else None,
                                placed=placed_array(g, p, "node->", siblings) is not None)
        fill += ["   return true;", "}", ""]
        rec_start = max(i for i, ln in enumerate(body)
                        if ln.startswith(f"VkResult vk_recorded_{short(c.name)}("))
        body[rec_start:rec_start] = fill

    # The copy functions of every structure reached, and the pNext chain copy.
    done = set()
    copies = []
    while len(done) < len(g.needed):
        for name in list(g.needed):
            if name in done:
                continue
            done.add(name)
            copies += struct_copy_fn(g, name)
    decls = [f"static bool vk_rc_copy_{n}(vk_recorded_cmd_list *list, {n} *dst, const {n} *src);"
             for n in g.needed]

    chain = ["static bool vk_rc_copy_chain(vk_recorded_cmd_list *list, const void **dst, const void *src)",
             "{",
             "   // Structures the API does not declare are dropped from the copy.",
             "   while (src) {",
             "      const auto *in = (const VkBaseInStructure *)src;",
             "      void *out = nullptr;",
             "      switch (in->sType) {"]
    for name in g.chain_types:
        st = g.type_of(name).stype
        if not st:
            continue
        deep = g.deep(name)
        chain.append(f"      case {st}:")
        chain.append(f"         out = vk_rc_dup(list, src, sizeof({name}));")
        chain.append("         if (!out) return false;")
        if deep:
            chain.append(f"         if (!vk_rc_copy_{name}(list, ({name} *)out, (const {name} *)src)) return false;")
        else:
            chain.append("         ((VkBaseOutStructure *)out)->pNext = nullptr;")
        chain.append("         *dst = out;")
        chain.append("         return true;")
    chain += ["      default:",
              "         src = in->pNext;",
              "         continue;",
              "      }",
              "   }",
              "   *dst = nullptr;",
              "   return true;",
              "}", ""]
    # A deep copy function copies its own pNext, so the chain is followed by recursion; a flat
    # chain element must still carry the rest of the chain.
    chain = [ln.replace("         ((VkBaseOutStructure *)out)->pNext = nullptr;",
                        "         if (!vk_rc_copy_chain(list, (const void **)&((VkBaseOutStructure *)out)->pNext, in->pNext)) return false;")
             for ln in chain]

    names = ["const char *vk_recorded_cmd_type_name(uint32_t type)", "{",
             "   static const char *const names[] = {"]
    names += [f'      "{c.name}",' for c in cmds]
    names += ["   };", "   return type < VK_RECORDED_CMD_TYPE_COUNT ? names[type] : nullptr;", "}", ""]

    cpp = ["// Generated from the Vulkan registry by gen_vk_recorded_cmds.py. Do not edit.",
           '#include "vulkan/runtime/queue/vk_recorded_cmds.h"', "", "#include <cstring>", "",
           '#include "vulkan/runtime/queue/recorded_cmds_copy.h"', "",
           "static bool vk_rc_copy_chain(vk_recorded_cmd_list *list, const void **dst, const void *src);"]
    cpp += decls + [""] + chain + copies + body + names
    return "\n".join(h) + "\n", "\n".join(cpp) + "\n"


def main():
    ap = arg_parser(__doc__, "folder of the generated sources")
    ap.add_argument("--headers", nargs="+", required=True,
                    help="the API headers whose structures may be copied")
    ap.add_argument("--test-out", help="where to write the generated replay test")
    args = ap.parse_args()
    reg = vkreg.load(args.registry)
    g = Gen(reg, declared_types(args.headers))
    cmds = recordable_commands(reg)
    h, cpp = gen_sources(g, cmds)
    write_if_changed(os.path.join(args.out, "vk_recorded_cmds.h"), h)
    write_if_changed(os.path.join(args.out, "vk_recorded_cmds.cpp"), cpp)
    if args.test_out:
        import gen_vk_recorded_cmds_test  # noqa: E402
        write_if_changed(args.test_out, gen_vk_recorded_cmds_test.generate(g, cmds))


if __name__ == "__main__":
    main()
