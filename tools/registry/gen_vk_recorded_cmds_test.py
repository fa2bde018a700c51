"""The generated test of the recorded-command list (see gen_vk_recorded_cmds.py): for every
recordable command it fills the parameters (every count 2, every pointer to filled elements),
calls a capturing stand-in directly and through a recorded node's replay, and compares the two
captures: the bytes of every value reached through the parameters, and that no pointer of the
replayed call points into the original parameters' memory.
"""

import re

from gen_vk_recorded_cmds import Gen, REF_KINDS, short

SCALAR_INTS = {"int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t",
               "uint64_t", "size_t", "int", "char"}


class TestGen:
    def __init__(self, g):
        self.g = g
        self.structs = []
        self.seen = set()

    def kind(self, name):
        g = self.g
        if name == "void":
            return "void"
        if name in ("float", "double"):
            return "float"
        if name in SCALAR_INTS:
            return "int"
        t = g.type_of(name)
        if t is None:
            return "bytes"
        if t.category == "struct":
            if t.name in g.declared:
                self.want(t.name)
                return "struct"
            return "bytes"
        if t.category == "union":
            return "bytes"
        if t.category == "handle":
            return "handle"
        if t.category == "funcpointer":
            return "null"
        if t.category in ("enum", "bitmask", "basetype"):
            return "int"
        return "bytes"

    def want(self, name):
        if name in self.seen:
            return
        self.seen.add(name)
        self.structs.append(name)
        for m in self.g.type_of(name).members:
            self.kind(m.type)

    @staticmethod
    def copyable(g, m, count):
        if m.pointers == 2:
            if m.type == "void":
                return False
            return count not in (None, "null-terminated")
        if m.pointers == 1:
            return not (m.type == "void" and count is None)
        return False

    # -- fill ----------------------------------------------------------------------------------

    def fill_value(self, typ, place, indent):
        k = self.kind(typ)
        if k == "struct":
            return [f"{indent}rc_fill_{self.g.type_of(typ).name}(f, &{place});"]
        if k == "int":
            return [f"{indent}{place} = ({typ})2;"]
        if k == "float":
            return [f"{indent}{place} = ({typ})1.5;"]
        if k == "handle":
            if typ in REF_KINDS:
                return [f"{indent}{place} = ({typ})(uintptr_t)&rc_layout;"]
            return [f"{indent}{place} = ({typ})(uintptr_t)f.handle();"]
        if k == "null":
            return [f"{indent}{place} = nullptr;"]
        return [f"{indent}memset((void *)&{place}, 0x5a, sizeof({place}));"]

    def fill_pointer(self, m, place, prefix, siblings, inner_override, indent):
        g = self.g
        count = Gen.length_expr(m, prefix, siblings)
        t = m.type
        out = [f"{indent}if (f.depth < 3) {{", f"{indent}   f.depth++;"]
        ind = indent + "   "
        if m.pointers == 2 and t == "void":
            n = count if count not in (None, "null-terminated") else "1"
            out.append(f"{ind}const uint32_t n = (uint32_t)({n});")
            out.append(f"{ind}auto **pp = (void **)f.alloc(sizeof(void *) * n);")
            out.append(f"{ind}for (uint32_t i = 0; i < n; i++)")
            out.append(f"{ind}   pp[i] = f.bytes(8);")
            out.append(f"{ind}{place} = pp;")
        elif m.pointers == 2:
            inner = inner_override or Gen.inner_length(m, prefix, siblings)
            n = count if count not in (None, "null-terminated") else "1"
            ptr_t = f"const {t}*"
            out.append(f"{ind}const uint32_t n = (uint32_t)({n});")
            out.append(f"{ind}auto **pp = (const {t} **)f.alloc(sizeof({ptr_t}) * n);")
            out.append(f"{ind}for (uint32_t i = 0; i < n; i++) {{")
            if inner == "null-terminated" and t == "char":
                out.append(f"{ind}   pp[i] = f.text();")
            else:
                k = inner if inner and inner != "null-terminated" else "1"
                out.append(f"{ind}   const uint32_t k = (uint32_t)({k});")
                out.append(f"{ind}   auto *q = ({t} *)f.alloc(sizeof({t}) * k);")
                out.append(f"{ind}   for (uint32_t j = 0; j < k; j++) {{")
                out += self.fill_value(t, "q[j]", ind + "      ")
                out.append(f"{ind}   }}")
                out.append(f"{ind}   pp[i] = q;")
            out.append(f"{ind}}}")
            out.append(f"{ind}{place} = pp;")
        elif count == "null-terminated":
            out.append(f"{ind}{place} = f.text();")
        elif t == "void":
            n = count if count is not None else "8"
            out.append(f"{ind}const uint32_t n = (uint32_t)({n});")
            out.append(f"{ind}{place} = f.bytes(n);")
        else:
            n = count if count is not None else "1"
            out.append(f"{ind}const uint32_t n = (uint32_t)({n});")
            out.append(f"{ind}auto *p = ({t} *)f.alloc(sizeof({t}) * n);")
            out.append(f"{ind}for (uint32_t i = 0; i < n; i++) {{")
            out += self.fill_value(t, "p[i]", ind + "   ")
            out.append(f"{ind}}}")
            out.append(f"{ind}{place} = p;")
        out += [f"{ind}f.depth--;", f"{indent}}}"]
        return out

    def fill_members(self, members, prefix, stype, exceptions=None):
        """Plain values first (lengths are read from them), then pointers."""
        siblings = {m.name for m in members}
        out = []
        for m in members:
            place = prefix + m.name
            if m.name == "sType" and stype:
                out.append(f"   {place} = {stype};")
            elif m.name == "pNext":
                out.append(f"   {place} = nullptr;")
            elif m.bitfield is not None:
                out.append(f"   {place} = 1;")
            elif not m.pointers:
                if m.array:
                    dims = " * ".join(f"({d})" for d in m.array)
                    if m.type == "char":
                        out.append(f"   memset({place}, 'a', sizeof({place}) - 1);")
                    else:
                        out.append(f"   for (uint32_t i = 0; i < (uint32_t)({dims}); i++) {{")
                        out += self.fill_value(m.type, f"(&{place}[0])[i]" if len(m.array) == 1
                                               else f"(({m.type} *){place})[i]", "      ")
                        out.append("   }")
                else:
                    out += self.fill_value(m.type, place, "   ")
        for m in members:
            if m.pointers and m.name != "pNext" and m.bitfield is None:
                inner = (exceptions or {}).get(m.name)
                out += self.fill_pointer(m, prefix + m.name, prefix, siblings,
                                         prefix + inner if inner else None, "   ")
        return out

    # -- dump ----------------------------------------------------------------------------------

    def dump_value(self, typ, place, indent):
        k = self.kind(typ)
        if k == "struct":
            return [f"{indent}rc_dump_{self.g.type_of(typ).name}(d, &{place});"]
        return [f"{indent}d.bytes(&{place}, sizeof({place}));"]

    def dump_members(self, members, prefix, exceptions=None):
        g = self.g
        siblings = {m.name for m in members}
        out = []
        for m in members:
            place = prefix + m.name
            if m.name == "pNext":
                out.append(f"   d.text({place} ? \"P\" : \"N\");")
            elif m.bitfield is not None:
                out.append(f"   d.value((uint64_t){place});")
            elif not m.pointers:
                if m.array and self.kind(m.type) == "struct":
                    dims = " * ".join(f"({x})" for x in m.array)
                    out.append(f"   for (uint32_t i = 0; i < (uint32_t)({dims}); i++)")
                    out += self.dump_value(m.type, f"{place}[i]", "      ")
                elif m.array:
                    dims = " * ".join(f"({x})" for x in m.array)
                    out.append(f"   d.bytes({place}, sizeof({m.type}) * {dims});")
                else:
                    out += self.dump_value(m.type, place, "   ")
            else:
                count = Gen.length_expr(m, prefix, siblings)
                if not TestGen.copyable(g, m, count):
                    continue
                t = m.type
                out.append(f"   if (!{place}) {{")
                out.append("      d.text(\"N\");")
                out.append("   } else {")
                out.append(f"      d.pointer({place});")
                if m.pointers == 2:
                    inner = (exceptions or {}).get(m.name)
                    inner = prefix + inner if inner else Gen.inner_length(m, prefix, siblings)
                    out.append(f"      for (uint32_t i = 0; i < (uint32_t)({count}); i++) {{")
                    if inner == "null-terminated" and t == "char":
                        out.append(f"         d.pointer({place}[i]);")
                        out.append(f"         d.text({place}[i]);")
                    else:
                        k = inner if inner and inner != "null-terminated" else "1"
                        out.append(f"         if (!{place}[i]) continue;")
                        out.append(f"         d.pointer({place}[i]);")
                        out.append(f"         for (uint32_t j = 0; j < (uint32_t)({k}); j++)")
                        out += self.dump_value(t, f"{place}[i][j]", "            ")
                    out.append("      }")
                elif count == "null-terminated":
                    out.append(f"      d.text({place});")
                elif t == "void":
                    out.append(f"      d.bytes({place}, (size_t)({count}));")
                else:
                    n = count if count is not None else "1"
                    out.append(f"      for (uint32_t i = 0; i < (uint32_t)({n}); i++)")
                    out += self.dump_value(t, f"{place}[i]", "         ")
                out.append("   }")
        return out


def generate(g, cmds):
    tg = TestGen(g)
    for c in cmds:
        for p in c.params[1:]:
            tg.kind(p.type)
    out = ["// Generated from the Vulkan registry by gen_vk_recorded_cmds.py. Do not edit.",
           "// Every recordable command, recorded and replayed, receives what it was given.",
           "#include <gtest/gtest.h>", "", "#include <cstdio>", "#include <cstring>", "#include <deque>",
           "#include <set>", "#include <string>", "#include <vector>", "",
           '#include "vulkan/runtime/queue/vk_recorded_cmds.h"', "", "namespace {", "",
           "// Parameter memory of one command, and the handles it names.",
           "struct rc_filler {",
           "   std::deque<std::vector<uint64_t>> blocks;",
           "   int depth = 0;",
           "   uint64_t next_handle = 0x1000;",
           "   void *alloc(size_t n)",
           "   {",
           "      blocks.emplace_back(n / 8 + 2, 0);",
           "      return blocks.back().data();",
           "   }",
           "   void *bytes(size_t n)",
           "   {",
           "      void *p = alloc(n);",
           "      memset(p, 0x33, n);",
           "      return p;",
           "   }",
           "   const char *text()",
           "   {",
           "      char *p = (char *)alloc(3);",
           "      memcpy(p, \"ab\", 3);",
           "      return p;",
           "   }",
           "   uint64_t handle() { return next_handle++; }",
           "};", "",
           "// What a call received: the bytes reached through its parameters and the pointers",
           "// followed.",
           "struct rc_dumper {",
           "   std::string out;",
           "   std::set<const void *> pointers;",
           "   void bytes(const void *p, size_t n) { out.append((const char *)p, n); }",
           "   void value(uint64_t v) { bytes(&v, sizeof(v)); }",
           "   void text(const char *s) { out += s ? s : \"(null)\"; out += '|'; }",
           "   void pointer(const void *p) { pointers.insert(p); }",
           "};", "",
           "vk_refcounted_obj rc_layout;",
           "rc_dumper rc_captured;",
           "// Every capture in order, while set.",
           "std::vector<rc_dumper> *rc_log;", ""]
    # Fill and dump functions of every structure the parameters reach.
    i = 0
    while i < len(tg.structs):
        tg.want(tg.structs[i])
        i += 1
    for name in tg.structs:
        out.append(f"void rc_fill_{name}(rc_filler &f, {name} *v);")
        out.append(f"void rc_dump_{name}(rc_dumper &d, const {name} *v);")
    out.append("")
    for name in tg.structs:
        t = g.type_of(name)
        out.append(f"void rc_fill_{name}(rc_filler &f, {name} *v)")
        out.append("{")
        out.append("   (void)f;")
        out.append(f"   memset((void *)v, 0, sizeof(*v));")
        out += tg.fill_members(t.members, "v->", t.stype)
        out.append("}")
        out.append("")
        out.append(f"void rc_dump_{name}(rc_dumper &d, const {name} *v)")
        out.append("{")
        out.append("   (void)d;")
        out += tg.dump_members(t.members, "v->")
        out.append("}")
        out.append("")

    from gen_vk_recorded_cmds import COPY_EXCEPTIONS
    for c in cmds:
        params = c.params[1:]
        exceptions = {p.name: COPY_EXCEPTIONS[(c.name, p.name)] for p in params
                      if (c.name, p.name) in COPY_EXCEPTIONS}
        decls = ", ".join(p.decl for p in params)
        out.append(f"VKAPI_ATTR {c.return_type} VKAPI_CALL rc_capture_{short(c.name)}(VkCommandBuffer"
                   f"{', ' + decls if decls else ''})")
        out.append("{")
        out.append("   rc_dumper d;")
        for p in params:
            out.append(f"   (void){p.name};")
        body = tg.dump_members(params, "", exceptions)
        out += body
        out.append("   rc_captured = d;")
        out.append("   if (rc_log)")
        out.append("      rc_log->push_back(d);")
        if c.return_type != "void":
            out.append("   return VK_SUCCESS;")
        out.append("}")
        out.append("")
        out.append(f"void rc_run_{short(c.name)}(rc_filler &f, vk_recorded_cmd_list *list, rc_dumper *direct)")
        out.append("{")
        out.append("   (void)f;")
        # Locals: writable versions of the parameters.
        for p in params:
            decl = re.sub(r"^const\s+", "", p.decl) if p.array else p.decl
            init = "" if p.array else " = {}"
            out.append(f"   {decl}{init};")
        for ln in tg.fill_members(params, "", None, exceptions):
            # A const parameter pointer is filled through a cast.
            out.append(ln)
        args = ", ".join(p.name for p in params)
        out.append(f"   rc_capture_{short(c.name)}(nullptr{', ' + args if args else ''});")
        out.append("   *direct = rc_captured;")
        out.append(f"   EXPECT_EQ(vk_recorded_{short(c.name)}(list{', ' + args if args else ''}), VK_SUCCESS);")
        out.append("}")
        out.append("")

    out.append("struct rc_case {")
    out.append("   const char *name;")
    out.append("   uint32_t slot;")
    out.append("   PFN_vkVoidFunction capture;")
    out.append("   void (*run)(rc_filler &, vk_recorded_cmd_list *, rc_dumper *);")
    out.append("};")
    out.append("")
    out.append("const rc_case rc_cases[] = {")
    for c in cmds:
        out.append(f"   {{\"{c.name}\", VK_DEVICE_SLOT_{short(c.name)}, (PFN_vkVoidFunction)rc_capture_{short(c.name)}, rc_run_{short(c.name)}}},")
    out.append("};")
    out.append("")
    out.append("} // namespace")
    out.append("")
    out.append("TEST(RecordedCmds, EveryCommandReplaysWhatItRecorded)")
    out.append("{")
    out.append("   static vk_device_dispatch_table table = {};")
    out.append("   for (const rc_case &c : rc_cases)")
    out.append("      table.slots[c.slot] = c.capture;")
    out.append("   rc_layout.refcount = 1;")
    out.append("   size_t compared = 0, followed = 0;")
    out.append(f"   ASSERT_EQ(sizeof(rc_cases) / sizeof(rc_cases[0]), (size_t)VK_RECORDED_CMD_TYPE_COUNT);")
    out.append("   for (uint32_t type = 0; type < VK_RECORDED_CMD_TYPE_COUNT; type++) {")
    out.append("      const rc_case &c = rc_cases[type];")
    out.append("      rc_filler f;")
    out.append("      vk_recorded_cmd_list list;")
    out.append("      vk_recorded_cmd_list_setup(&list);")
    out.append("      rc_dumper direct;")
    out.append("      c.run(f, &list, &direct);")
    out.append("      ASSERT_FALSE(vk_list_is_empty(&list.cmds)) << c.name;")
    out.append("      const auto *node = vk_list_entry(list.cmds.next, vk_recorded_cmd, link);")
    out.append("      EXPECT_EQ(node->type, type) << c.name;")
    out.append("      EXPECT_STREQ(vk_recorded_cmd_type_name(node->type), c.name);")
    out.append("      rc_captured = {};")
    out.append("      // The application's memory is gone before the replay.")
    out.append("      for (auto &b : f.blocks)")
    out.append("         std::fill(b.begin(), b.end(), 0xdeadbeefdeadbeefull);")
    out.append("      vk_recorded_cmd_list_replay(&list, (VkCommandBuffer)&list, &table);")
    out.append("      rc_dumper replayed = rc_captured;")
    out.append("      (void)replayed;")
    out.append("      for (const void *p : replayed.pointers)")
    out.append("         EXPECT_EQ(direct.pointers.count(p), 0u) << c.name << \": a pointer into the application's memory\";")
    out.append("      vk_recorded_cmd_list_free(nullptr, &list);")
    out.append("      // Compared after the refill: the direct capture was taken before it.")
    out.append("      EXPECT_EQ(replayed.out, direct.out) << c.name;")
    out.append("      compared += direct.out.size();")
    out.append("      followed += direct.pointers.size();")
    out.append("   }")
    out.append("   EXPECT_EQ(rc_layout.refcount.load(), 1u) << \"every reference was dropped\";")
    out.append("   // The comparison covers real data: every parameter's bytes and a few hundred copies.")
    out.append("   EXPECT_GT(compared, 10000u);")
    out.append("   EXPECT_GT(followed, 200u);")
    out.append("   printf(\"compared %zu bytes through %zu pointers\\n\", compared, followed);")
    out.append("}")
    out.append("")
    out.append("// One list holds every command, its nodes and the copies placed after them back to back,")
    out.append("// across the allocator's blocks: recorded once, replayed whole and reset, then recorded")
    out.append("// over and over until past its first block, then once again, each command still replays")
    out.append("// what it was given.")
    out.append("TEST(RecordedCmds, OneListReplaysEveryCommandAfterAReset)")
    out.append("{")
    out.append("   static vk_device_dispatch_table table = {};")
    out.append("   for (const rc_case &c : rc_cases)")
    out.append("      table.slots[c.slot] = c.capture;")
    out.append("   rc_layout.refcount = 1;")
    out.append("   vk_recorded_cmd_list list;")
    out.append("   vk_recorded_cmd_list_setup(&list);")
    out.append("   for (int round = 0; round < 3; round++) {")
    out.append("      std::vector<rc_dumper> direct;")
    out.append("      std::vector<const char *> names;")
    out.append("      int passes = 0;")
    out.append("      do {")
    out.append("         for (const rc_case &c : rc_cases) {")
    out.append("            rc_filler f;")
    out.append("            direct.emplace_back();")
    out.append("            names.push_back(c.name);")
    out.append("            c.run(f, &list, &direct.back());")
    out.append("            for (auto &b : f.blocks)")
    out.append("               std::fill(b.begin(), b.end(), 0xdeadbeefdeadbeefull);")
    out.append("         }")
    out.append("         passes++;")
    out.append("      } while (round == 1 && list.alloc->buffer == (uint8_t *)(list.alloc + 1) && passes < 1000);")
    out.append("      if (round == 1) {")
    out.append("         ASSERT_NE(list.alloc->buffer, (uint8_t *)(list.alloc + 1)) << \"the list never left its first block\";")
    out.append("      }")
    out.append("      std::vector<rc_dumper> replayed;")
    out.append("      rc_log = &replayed;")
    out.append("      vk_recorded_cmd_list_replay(&list, (VkCommandBuffer)&list, &table);")
    out.append("      rc_log = nullptr;")
    out.append("      ASSERT_EQ(replayed.size(), direct.size()) << round;")
    out.append("      for (size_t i = 0; i < direct.size(); i++)")
    out.append("         EXPECT_EQ(replayed[i].out, direct[i].out) << names[i] << \", round \" << round << \" of \" << passes << \" passes\";")
    out.append("      vk_recorded_cmd_list_reset(nullptr, &list);")
    out.append("      EXPECT_EQ(rc_layout.refcount.load(), 1u);")
    out.append("   }")
    out.append("   vk_recorded_cmd_list_free(nullptr, &list);")
    out.append("}")
    return "\n".join(out) + "\n"
