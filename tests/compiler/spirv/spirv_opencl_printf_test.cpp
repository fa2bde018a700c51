// OpenCL printf: the format info records (argument counts and sizes, the strings block with the
// format and the "%s" arguments), the packed argument block with its offsets and stored values,
// format indexes across calls, the refused string operands, and the option's off form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"
#include "util/log/printf_registry.h"

namespace {

// A constant char array %<name> holding the bytes of text (with its final zero when
// terminated), a UniformConstant variable over it and a char pointer %<name>_p to its
// first byte in the body.
struct string_decl {
  std::string name, text;
  bool terminated = true;
};

std::string declare(const string_decl &s, std::string *body)
{
  std::string bytes = s.text;
  if (s.terminated)
    bytes.push_back('\0');
  const std::string n = s.name;
  std::string out = "%" + n + "_len = OpConstant %uint " + std::to_string(bytes.size()) + "\n";
  out += "%" + n + "_arr = OpTypeArray %uchar %" + n + "_len\n";
  out += "%" + n + "_parr = OpTypePointer UniformConstant %" + n + "_arr\n";
  out += "%" + n + "_pc = OpTypePointer UniformConstant %uchar\n";
  std::string elems;
  for (size_t i = 0; i < bytes.size(); i++) {
    const std::string c = "%" + n + "_c" + std::to_string(i);
    out += c + " = OpConstant %uchar " + std::to_string((unsigned char)bytes[i]) + "\n";
    elems += " " + c;
  }
  out += "%" + n + "_init = OpConstantComposite %" + n + "_arr" + elems + "\n";
  out += "%" + n + " = OpVariable %" + n + "_parr UniformConstant %" + n + "_init\n";
  *body += "%" + n + "_p = OpInBoundsPtrAccessChain %" + n + "_pc %" + n + " %ul0 %ul0\n";
  return out;
}

// A kernel with the strings declared and the body (which may use %x, a uint argument, %f4 a
// float4, %d a double and %ch a char) before the return.
std::vector<uint32_t> kernel(const std::vector<string_decl> &strings, const std::string &body,
                             const std::string &names = "")
{
  std::string decls, prologue;
  for (const string_decl &s : strings)
    decls += declare(s, &prologue);
  std::string text = R"(OpCapability Addresses
OpCapability Kernel
OpCapability Int8
OpCapability Int64
OpCapability Float64
%cl = OpExtInstImport "OpenCL.std"
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
)" + names + R"(%void = OpTypeVoid
%uint = OpTypeInt 32 0
%uchar = OpTypeInt 8 0
%ulong = OpTypeInt 64 0
%float = OpTypeFloat 32
%double = OpTypeFloat 64
%v4 = OpTypeVector %float 4
%fn = OpTypeFunction %void %uint %v4 %double %uchar
%ul0 = OpConstant %ulong 0
)" + decls + R"(%main = OpFunction %void None %fn
%x = OpFunctionParameter %uint
%f4 = OpFunctionParameter %v4
%d = OpFunctionParameter %double
%ch = OpFunctionParameter %uchar
%l = OpLabel
)" + prologue + body + "OpReturn\nOpFunctionEnd\n";
  std::vector<uint32_t> words = spv_assemble(text, "spv1.2");
  EXPECT_FALSE(words.empty()) << text;
  return words;
}

// Copies of what one translation made: the shader is gone when the caller looks.
struct info_seen {
  uint32_t arg_count;
  std::vector<uint32_t> arg_sizes;
};
struct member_seen {
  std::string name;
  int32_t offset;
};
struct printf_seen {
  std::vector<int64_t> fmt_idx;
  std::vector<info_seen> infos;
  std::vector<std::string> strings;   // each info's strings block
  // The argument block of the last call: packed, its name and members.
  bool block_packed = false;
  std::string block_name;
  std::vector<member_seen> members;
  // The constant stored into member i of the last call's block (-1: not a constant).
  std::vector<int64_t> stored;
  bool uses_printf = false;
};

// The printf intrinsics of the kernel's functions, the shader's infos and what was stored
// into the argument blocks.
printf_seen translate_printf(spv_run &run, const std::vector<uint32_t> &words)
{
  printf_seen seen;
  run.options.printf = true;
  run.options.environment = NIR_SPIRV_OPENCL;
  run.use_buffer_formats();
  run.accepted = spv_with_bodies(run, words, 14, [&](vtn_translator *b) {
    nir_shader_ir *s = b->shader;
    seen.uses_printf = s->info.uses_printf;
    for (uint32_t i = 0; i < s->printf_info_count; i++) {
      const util_printf_format_info &info = s->printf_info[i];
      seen.infos.push_back({info.arg_count, std::vector<uint32_t>(info.arg_sizes, info.arg_sizes + info.arg_count)});
      seen.strings.emplace_back(s->printf_info[i].strings, s->printf_info[i].strings_size);
    }
    for (nir_seq_link *fl = nir_seq_list_first(&s->functions); fl; fl = nir_seq_link_next(fl)) {
      nir_func_record *fn = nir_link_owner<nir_func_record>(fl);
      if (!fn->impl)
        continue;
      nir_impl_walk_insns(fn->impl, [&](nir_bblock *, nir_insn *insn) {
        if (insn->kind != nir_insn_intrinsic)
          return;
        nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
        if (in->intrinsic == nir_intrinsic_printf) {
          seen.fmt_idx.push_back(nir_intrinsic_fmt_idx(in));
          const glsl_type *block = nir_value_deref(in->src[0].value)->type;
          seen.block_packed = glsl_type_is_packed(block);
          seen.block_name = glsl_type_name(block);
          seen.members.clear();
          for (uint32_t m = 0; m < block->length; m++)
            seen.members.push_back({block->fields.members[m].name, block->fields.members[m].offset});
        } else if (in->intrinsic == nir_intrinsic_store_deref) {
          nir_deref_insn *d = nir_value_deref(in->src[0].value);
          if (!d || d->deref_type != nir_deref_type_struct)
            return;
          nir_deref_insn *p = nir_deref_parent(d);
          if (!p || strcmp(glsl_type_name(p->type), "printf") != 0)
            return;
          if (d->strct_index == 0)
            seen.stored.clear();
          const nir_const_slot *c = nir_value_constant_slots(in->src[1].value);
          seen.stored.push_back(c ? (int64_t)c[0].u64 : -1);
        }
      });
    }
  });
  return seen;
}

TEST(SpirvOpenClPrintf, IntegerAndStringConversions)
{
  spv_run run;
  const printf_seen p = translate_printf(
    run, kernel({{"fmt", "x=%d s=%s\n"}, {"str", "ab"}},
                "%r = OpExtInst %uint %cl printf %fmt_p %x %str_p\n"));
  ASSERT_TRUE(run.accepted) << run.all_text();
  ASSERT_EQ(p.infos.size(), 1u);
  EXPECT_TRUE(p.uses_printf);
  const info_seen &info = p.infos[0];
  ASSERT_EQ(info.arg_count, 2u);
  EXPECT_EQ(info.arg_sizes[0], 4u);
  EXPECT_EQ(info.arg_sizes[1], 8u); // a 64-bit address
  const std::string fmt = std::string("x=%d s=%s\n") + '\0';
  EXPECT_EQ(p.strings[0], fmt + "ab" + '\0');
  EXPECT_EQ(p.fmt_idx, std::vector<int64_t>{1});
  // The first member holds the value, the second the offset of "ab" in the block.
  ASSERT_EQ(p.stored.size(), 2u);
  EXPECT_EQ(p.stored[0], -1);
  EXPECT_EQ(p.stored[1], (int64_t)fmt.size());
  EXPECT_TRUE(p.block_packed);
  EXPECT_EQ(p.block_name, "printf");
  ASSERT_EQ(p.members.size(), 2u);
  EXPECT_EQ(p.members[0].name, "arg_1");
  EXPECT_EQ(p.members[1].name, "arg_2");
}

TEST(SpirvOpenClPrintf, ArgumentBlockOffsetsAndSizes)
{
  spv_run run;
  const printf_seen p = translate_printf(
    run, kernel({{"fmt", "%c %v4f %f %%d %u"}},
                "%r = OpExtInst %uint %cl printf %fmt_p %ch %f4 %d %x\n"));
  ASSERT_TRUE(run.accepted) << run.all_text();
  ASSERT_EQ(p.infos.size(), 1u);
  const info_seen &info = p.infos[0];
  ASSERT_EQ(info.arg_count, 4u);
  const uint32_t sizes[] = {1, 16, 8, 4};
  const int32_t offsets[] = {0, 4, 20, 28};
  ASSERT_EQ(p.members.size(), 4u);
  for (unsigned i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info.arg_sizes[i], sizes[i]);
    EXPECT_EQ(p.members[i].offset, offsets[i]);
  }
  // No string conversion: every argument is stored as its value.
  EXPECT_EQ(p.stored, (std::vector<int64_t>{-1, -1, -1, -1}));
}

TEST(SpirvOpenClPrintf, CallsGetSuccessiveFormatIndexes)
{
  spv_run run;
  const printf_seen p = translate_printf(
    run, kernel({{"f1", "one %u\n"}, {"f2", "two\n"}},
                "%r1 = OpExtInst %uint %cl printf %f1_p %x\n"
                "%r2 = OpExtInst %uint %cl printf %f2_p\n"));
  ASSERT_TRUE(run.accepted) << run.all_text();
  EXPECT_EQ(p.fmt_idx, (std::vector<int64_t>{1, 2}));
  ASSERT_EQ(p.infos.size(), 2u);
  EXPECT_EQ(p.infos[0].arg_count, 1u);
  EXPECT_EQ(p.infos[1].arg_count, 0u);
  EXPECT_EQ(p.strings[1], std::string("two\n") + '\0');
}

TEST(SpirvOpenClPrintf, ArgumentsPastTheLastConversionAreValues)
{
  // A "%s" conversion with a pointer argument that is not a constant string would be refused;
  // past the last conversion even a string pointer is stored as its address.
  spv_run run;
  const printf_seen p = translate_printf(
    run, kernel({{"fmt", "%u"}, {"str", "zz"}},
                "%r = OpExtInst %uint %cl printf %fmt_p %x %str_p\n"));
  ASSERT_TRUE(run.accepted) << run.all_text();
  ASSERT_EQ(p.infos.size(), 1u);
  EXPECT_EQ(p.strings[0], std::string("%u") + '\0');
  EXPECT_EQ(p.stored, (std::vector<int64_t>{-1, -1}));
}

TEST(SpirvOpenClPrintf, StringsAreCopiedUpToTheirTerminator)
{
  // Bytes after the first zero can never be read as part of the string; the block keeps
  // ending with a terminator, which its readers require.
  spv_run run;
  std::string inner = "ab";
  inner.push_back('\0');
  inner += "cd";
  const printf_seen p = translate_printf(
    run, kernel({{"fmt", "%s"}, {"str", inner, false}},
                "%r = OpExtInst %uint %cl printf %fmt_p %str_p\n"));
  ASSERT_TRUE(run.accepted) << run.all_text();
  ASSERT_EQ(p.strings.size(), 1u);
  EXPECT_EQ(p.strings[0], std::string("%s") + '\0' + "ab" + '\0');
}

TEST(SpirvOpenClPrintf, RefusedStringOperands)
{
  struct refused_case {
    const char *name;
    std::vector<string_decl> strings;
    const char *body;
    const char *message;
  };
  const refused_case cases[] = {
    {"a format without a zero byte", {{"fmt", "%d", false}},
     "%r = OpExtInst %uint %cl printf %fmt_p %x\n", "Printf string must be null terminated"},
    {"a string argument without a zero byte", {{"fmt", "%s"}, {"str", "ab", false}},
     "%r = OpExtInst %uint %cl printf %fmt_p %str_p\n", "Printf string must be null terminated"},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.name);
    spv_run run;
    translate_printf(run, kernel(c.strings, c.body));
    EXPECT_FALSE(run.accepted);
    EXPECT_TRUE(run.mentions(c.message)) << run.all_text();
  }
}

TEST(SpirvOpenClPrintf, AFormatInAPrivateArrayIsRefused)
{
  spv_run run;
  translate_printf(run, spv_assemble(R"(OpCapability Addresses
OpCapability Kernel
OpCapability Int8
OpCapability Int64
%cl = OpExtInstImport "OpenCL.std"
OpMemoryModel Physical64 OpenCL
OpEntryPoint Kernel %main "main"
%void = OpTypeVoid
%uint = OpTypeInt 32 0
%uchar = OpTypeInt 8 0
%ulong = OpTypeInt 64 0
%fn = OpTypeFunction %void
%ul0 = OpConstant %ulong 0
%u3 = OpConstant %uint 3
%arr = OpTypeArray %uchar %u3
%parr = OpTypePointer Function %arr
%pc = OpTypePointer Function %uchar
%c0 = OpConstant %uchar 37
%c1 = OpConstant %uchar 100
%c2 = OpConstant %uchar 0
%init = OpConstantComposite %arr %c0 %c1 %c2
%main = OpFunction %void None %fn
%l = OpLabel
%v = OpVariable %parr Function %init
%p = OpInBoundsAccessChain %pc %v %ul0
%r = OpExtInst %uint %cl printf %p
OpReturn
OpFunctionEnd
)", "spv1.2"));
  EXPECT_FALSE(run.accepted);
  EXPECT_TRUE(run.mentions("Printf string argument must be a pointer to a constant variable"))
    << run.all_text();
}

TEST(SpirvOpenClPrintf, WithTheOptionOffPrintfIsMinusOne)
{
  spv_run run;
  run.options.printf = false;
  run.options.environment = NIR_SPIRV_OPENCL;
  run.use_buffer_formats();
  std::vector<spv_insn_seen> insns;
  const std::vector<uint32_t> words =
    kernel({{"fmt", "%u"}}, "%r = OpExtInst %uint %cl printf %fmt_p %x\n", "OpName %r \"r\"\n");
  run.accepted = spv_with_bodies(run, words, 14, [&](vtn_translator *b) {
    EXPECT_EQ(b->shader->printf_info_count, 0u);
    EXPECT_FALSE(b->shader->info.uses_printf);
    const nir_const_slot *c = nullptr;
    for (uint32_t id = 1; id < b->value_id_bound; id++) {
      const vtn_value *v = &b->values[id];
      if (v->name && !strcmp(v->name, "r") && v->value_type == vtn_value_type_ssa)
        c = nir_value_constant_slots(v->ssa->def);
    }
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0].u32, 0xffffffffu);
    insns = spv_list_insns(b->shader, true);
  });
  ASSERT_TRUE(run.accepted) << run.all_text();
  EXPECT_EQ(spv_count(insns, "@printf"), 0u);
}

} // namespace
