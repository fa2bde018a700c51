// Cooperative matrices: the type's description and the length that carries it, loads and
// stores with their layouts, strides and barriers, multiply-add signedness and saturation, the
// element-wise operations, conversions, the vendor conversion, transpose, reduction and
// per-element calls, element extraction and insertion, and the refused forms. The installed
// assembler does not know these instructions: the modules come from the grammar-driven writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_validate.h"
#include "interp.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"

namespace {

// Matrices of 16 x 16: %MA float A, %MB float B, %MC float accumulator, %MH half
// accumulator, %MI int accumulator, %MU uint A; a buffer of floats %buf with %p0 its first
// element; %f2 a float, %i3 an int.
std::string cmat_module(const std::string &body, const std::string &more = "",
                        const std::string &functions = "")
{
  // The arguments land at fixed places. The text in more follows the matrix types, so it can name
  // them and the constants, but nothing above it can name its ids. The text in functions comes
  // after that, since SPIR-V wants types and constants before the first function. The body
  // continues the block of %main after the three loads, so %p0, %a, %bm and %c are defined for it.
  // The return is appended here, so a body must leave its block open.
  return R"(OpCapability Shader
OpCapability CooperativeMatrixKHR
OpCapability CooperativeMatrixConversionsNV
OpCapability CooperativeMatrixReductionsNV
OpCapability CooperativeMatrixPerElementOperationsNV
OpCapability VulkanMemoryModel
OpCapability Float16
OpExtension "SPV_KHR_cooperative_matrix"
OpExtension "SPV_NV_cooperative_matrix2"
OpMemoryModel Logical Vulkan
OpEntryPoint GLCompute %main "main" %buf
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %B Block
OpMemberDecorate %B 0 Offset 0
OpDecorate %rt ArrayStride 4
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%half = OpTypeFloat 16
%bool = OpTypeBool
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%u2 = OpConstant %uint 2
%u3 = OpConstant %uint 3
%u16 = OpConstant %uint 16
%f2 = OpConstant %float 2
%i3 = OpConstant %int 3
%rt = OpTypeRuntimeArray %float
%B = OpTypeStruct %rt
%pB = OpTypePointer StorageBuffer %B
%pf = OpTypePointer StorageBuffer %float
%buf = OpVariable %pB StorageBuffer
%MA = OpTypeCooperativeMatrixKHR %float %u3 %u16 %u16 %u0
%MB = OpTypeCooperativeMatrixKHR %float %u3 %u16 %u16 %u1
%MC = OpTypeCooperativeMatrixKHR %float %u3 %u16 %u16 %u2
%MH = OpTypeCooperativeMatrixKHR %half %u3 %u16 %u16 %u2
%MI = OpTypeCooperativeMatrixKHR %int %u3 %u16 %u16 %u2
%MU = OpTypeCooperativeMatrixKHR %uint %u3 %u16 %u16 %u0
)" + more + functions + R"(%main = OpFunction %void None %fn
%l = OpLabel
%p0 = OpAccessChain %pf %buf %u0 %u0
%a = OpCooperativeMatrixLoadKHR %MA %p0 %u0 %u16
%bm = OpCooperativeMatrixLoadKHR %MB %p0 %u0 %u16
%c = OpCooperativeMatrixLoadKHR %MC %p0 %u0 %u16
)" + body + "OpReturn\nOpFunctionEnd\n";
}

// One cooperative-matrix intrinsic, barrier or call as translated.
struct cmat_seen {
  std::string name;              // the intrinsic's name, "barrier" or "call"
  std::vector<std::string> vars; // the variables of its deref sources, in source order
  uint64_t desc = 0;             // cmat_desc
  // -1 marks an index the instruction does not carry, which keeps an absent mask or flag distinct
  // from one that is present and zero.
  int64_t layout = -1, signed_mask = -1, saturate = -1, alu_op = -1;
  // It also stays -1 when the stride is not a constant; a stride left out in SPIR-V is expected to
  // show up as a constant 0 instead.
  int64_t stride = -1;           // a constant stride source
  unsigned stride_bits = 0;
  // Stays 0 for intrinsics without a destination, such as those that write their matrix through a
  // deref.
  unsigned result_bits = 0;
  // These and callee_marked are filled in for calls alone; on intrinsics and barriers they keep
  // their zero values.
  uint32_t call_kind = 0, const_param = 0, num_params = 0;
  bool callee_marked = false;
};

// Matrices are handled through variables, so the tests identify an operand by the name of the
// variable at the root of its deref chain. The walk climbs parent by parent until it meets a
// variable deref. A value that is no deref, a chain without a variable at its root and an unnamed
// variable all give an empty string.
std::string var_name(nir_value *v)
{
  nir_deref_insn *d = nir_value_deref(v);
  while (d && d->deref_type != nir_deref_type_var)
    d = nir_deref_parent(d);
  return d && d->var->name ? d->var->name : "";
}

// Translates the words and lists, in program order, the matrix intrinsics, barriers and matrix
// calls of the entry point. Whether the module was accepted is left in run.accepted, so callers
// check that before they trust the list. The shader is read inside the callback, and what leaves
// it is plain copies. When the callback does not run, the list is empty and *uses_cmat keeps the
// caller's value.
std::vector<cmat_seen> cmat_insns(spv_run &run, const std::vector<uint32_t> &words,
                                  bool *uses_cmat = nullptr)
{
  std::vector<cmat_seen> out;
  run.accepted = spv_with_bodies(run, words, 5, [&](vtn_translator *b) {
    if (uses_cmat)
      *uses_cmat = b->shader->info.uses_cooperative_matrix;
    for (nir_seq_link *fl = nir_seq_list_first(&b->shader->functions); fl; fl = nir_seq_link_next(fl)) {
      nir_func_record *fn = nir_link_owner<nir_func_record>(fl);
      // Callback functions such as %comb and %pe are skipped, so their own instructions cannot
      // shift the indices the tests rely on.
      if (!fn->impl || !fn->is_entrypoint)
        continue;
      nir_impl_walk_insns(fn->impl, [&](nir_bblock *, nir_insn *insn) {
        cmat_seen s;
        // A matrix call is an instruction kind of its own, so it has to be recorded before the
        // filter below drops everything that is not an intrinsic.
        if (insn->kind == nir_insn_cmat_call) {
          nir_cmat_call_insn *c = nir_insn_as_cmat_call(insn);
          s.name = "call";
          s.call_kind = c->op;
          s.const_param = c->const_param;
          s.num_params = c->num_params;
          s.callee_marked = c->callee->is_cmat_callback;
          for (uint32_t i = 0; i < c->num_params; i++)
            s.vars.push_back(var_name(c->params[i].value));
          out.push_back(s);
          return;
        }
        if (insn->kind != nir_insn_intrinsic)
          return;
        nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
        const std::string name = nir_intrinsic_table[in->intrinsic].name;
        // Derefs, plain loads and stores and other helpers are dropped. Barriers are kept because
        // their position relative to a matrix load or store is part of what is tested.
        if (name.rfind("cmat_", 0) != 0 && name != "barrier")
          return;
        s.name = name;
        const unsigned n = nir_intrinsic_table[in->intrinsic].num_srcs;
        // Sources that are not derefs still add an empty name, so vars[i] is source i.
        for (unsigned i = 0; i < n; i++)
          s.vars.push_back(var_name(in->src[i].value));
        if (nir_intrinsic_has_cmat_desc(in))
          s.desc = nir_intrinsic_cmat_desc(in);
        if (nir_intrinsic_has_matrix_layout(in))
          s.layout = nir_intrinsic_matrix_layout(in);
        if (nir_intrinsic_has_cmat_signed_mask(in))
          s.signed_mask = nir_intrinsic_cmat_signed_mask(in);
        if (nir_intrinsic_has_saturate(in))
          s.saturate = nir_intrinsic_saturate(in);
        if (nir_intrinsic_has_alu_op(in))
          s.alu_op = nir_intrinsic_alu_op(in);
        if (in->intrinsic == nir_intrinsic_cmat_load || in->intrinsic == nir_intrinsic_cmat_store) {
          // Source 2 is the stride for both the load and the store; their first two sources are in
          // a different order, the matrix variable first for a load and the buffer pointer first
          // for a store.
          const nir_const_slot *k = nir_value_constant_slots(in->src[2].value);
          s.stride = k ? (int64_t)k[0].u32 : -1;
          s.stride_bits = in->src[2].value->bit_size;
        }
        if (nir_intrinsic_table[in->intrinsic].has_dest)
          s.result_bits = in->def.bit_size;
        out.push_back(s);
      });
    }
  });
  return out;
}

// The instructions after the three loads every module starts with.
std::vector<cmat_seen> body_insns(spv_run &run, const std::string &body, const std::string &more = "",
                                  const std::string &functions = "")
{
  const std::vector<uint32_t> words = spv_write(cmat_module(body, more, functions));
  EXPECT_FALSE(words.empty());
  std::vector<cmat_seen> all = cmat_insns(run, words);
  // The expectations above and in the caller may already have failed without stopping anything.
  // Returning an empty list keeps begin() + 3 within bounds and lets the caller's size check
  // report the problem.
  if (all.size() < 3)
    return {};
  return std::vector<cmat_seen>(all.begin() + 3, all.end());
}

uint64_t desc_of(uint16_t rows, uint16_t cols, uint16_t kind, uint8_t scope, uint8_t use)
{
  // The intrinsic carries the description as a packed 64-bit index, so the expected value is made
  // by copying the struct's bytes. The struct must therefore be at least eight bytes wide, and its
  // initialisers must stay in the order of its fields.
  glsl_coop_matrix_desc d = {rows, cols, kind, scope, use};
  uint64_t v;
  memcpy(&v, &d, sizeof(v));
  return v;
}

TEST(SpirvCmat, TypeDescriptionAndLength)
{
  spv_run run;
  bool uses = false;
  const std::vector<uint32_t> words =
    spv_write(cmat_module("%n = OpCooperativeMatrixLengthKHR %uint %MC\n"
                          "%n2 = OpCooperativeMatrixLengthKHR %uint %MH\n"));
  // The whole list is used here, without the loads stripped: indices 0 to 2 are the loads of
  // cmat_module, 3 and 4 are the two length queries.
  const std::vector<cmat_seen> insns = cmat_insns(run, words, &uses);
  ASSERT_TRUE(run.accepted) << run.all_text();
  EXPECT_TRUE(uses);
  ASSERT_EQ(insns.size(), 5u);
  EXPECT_EQ(insns[3].name, "cmat_length");
  // 16 x 16 float accumulator in a subgroup: use 3, the IR's subgroup scope 2.
  EXPECT_EQ(insns[3].desc, desc_of(16, 16, GLSL_TYPE_FLOAT, 2, 3));
  EXPECT_EQ(insns[3].result_bits, 32u);
  EXPECT_EQ(insns[4].desc, desc_of(16, 16, GLSL_TYPE_FLOAT16, 2, 3));
  // The matrix types are the IR's cooperative-matrix types of the same description.
  spv_run names;
  // A second translation with its own run looks at the translator's value table. Ids are scanned
  // from 1 because 0 is not a valid SPIR-V id.
  ASSERT_TRUE(spv_with_sections(names, words, 5, [&](vtn_translator *b) {
    for (uint32_t id = 1; id < b->value_id_bound; id++) {
      const vtn_value *v = &b->values[id];
      if (v->value_type == vtn_value_type_type && v->type->base_type == vtn_base_type_cooperative_matrix) {
        EXPECT_EQ(glsl_get_base_kind(v->type->type), GLSL_TYPE_COOP_MATRIX);
        // The component type hangs off array_element, as for an array. A failed assertion here
        // leaves just the lambda, but that is enough to keep the next line from following a null
        // pointer.
        ASSERT_NE(v->type->array_element, nullptr);
        EXPECT_EQ(glsl_get_base_kind(v->type->array_element->type), v->type->type->cmat.element_kind);
      }
    }
  })) << names.all_text();
}

TEST(SpirvCmat, LoadsAndStores)
{
  struct memory_case {
    const char *name;
    const char *body;
    std::vector<std::string> expect; // intrinsic names
    // The layout is the IR's number, not SPIR-V's: the operand %u0 (row-major) is expected as 2
    // and %u1 (column-major) as 1. The stride is the operand's value, so %u2 gives 2, and 0 when
    // the operand is left out.
    int64_t layout, stride;
  };
  // The memory-operand cases pin the order. Making memory visible has to happen before the load,
  // or the load could read stale data; making it available has to happen after the store, or the
  // stored data would not be covered. Hence the barrier comes first in one list and last in the
  // other.
  const memory_case cases[] = {
    {"row-major load without stride", "%x = OpCooperativeMatrixLoadKHR %MC %p0 %u0\n",
     {"cmat_load"}, 2, 0},
    {"column-major load with stride", "%x = OpCooperativeMatrixLoadKHR %MC %p0 %u1 %u16\n",
     {"cmat_load"}, 1, 16},
    {"load with memory operands",
     "%x = OpCooperativeMatrixLoadKHR %MC %p0 %u0 %u16 MakePointerVisible|NonPrivatePointer %u3\n",
     {"barrier", "cmat_load"}, 2, 16},
    {"store without stride", "OpCooperativeMatrixStoreKHR %p0 %c %u1\n", {"cmat_store"}, 1, 0},
    {"store with memory operands",
     "OpCooperativeMatrixStoreKHR %p0 %c %u0 %u2 MakePointerAvailable|NonPrivatePointer %u3\n",
     {"cmat_store", "barrier"}, 2, 2},
  };
  for (const memory_case &c : cases) {
    SCOPED_TRACE(c.name);
    spv_run run;
    const std::vector<cmat_seen> insns = body_insns(run, c.body);
    ASSERT_TRUE(run.accepted) << run.all_text();
    // This has to stop the test on a mismatch, because the loop below indexes c.expect with the
    // positions of insns.
    ASSERT_EQ(insns.size(), c.expect.size());
    for (size_t i = 0; i < insns.size(); i++) {
      EXPECT_EQ(insns[i].name, c.expect[i]);
      // A barrier has neither layout nor stride, so its fields are still -1 and would fail the
      // checks below.
      if (insns[i].name == "barrier")
        continue;
      EXPECT_EQ(insns[i].layout, c.layout);
      EXPECT_EQ(insns[i].stride, c.stride);
      EXPECT_EQ(insns[i].stride_bits, 32u);
      // A loaded matrix lives in a variable that is also named cmat_bitcast, so that name here
      // does not mean an OpBitcast took place.
      if (insns[i].name == "cmat_load")
        EXPECT_EQ(insns[i].vars[0], "cmat_bitcast");
      else
        EXPECT_EQ(insns[i].vars[1], "cmat_bitcast"); // the stored object is the loaded %c
    }
  }
}

TEST(SpirvCmat, MulAddSignednessAndSaturation)
{
  struct muladd_case {
    const char *operands;
    // The mask keeps SPIR-V's four signedness bits: A is 1, B is 2, C is 4 and the result is 8. So
    // B with result gives 2 | 8 = 0xa. Saturation is bit 0x10 of the same operand and must be
    // split off: 0x1f becomes mask 0xf with saturate 1, and saturation alone leaves the mask 0.
    int64_t signed_mask, saturate;
  };
  const muladd_case cases[] = {
    {"", 0, 0},
    {" MatrixASignedComponentsKHR", 1, 0},
    {" MatrixBSignedComponentsKHR|MatrixResultSignedComponentsKHR", 0xa, 0},
    {" 0x1f", 0xf, 1},
    {" SaturatingAccumulationKHR", 0, 1},
  };
  for (const muladd_case &c : cases) {
    SCOPED_TRACE(c.operands);
    spv_run run;
    // The operand strings begin with a space because they are glued directly to %c; the empty one
    // tests the instruction without its optional operand.
    const std::vector<cmat_seen> insns =
      body_insns(run, std::string("%r = OpCooperativeMatrixMulAddKHR %MC %a %bm %c") + c.operands + "\n");
    ASSERT_TRUE(run.accepted) << run.all_text();
    ASSERT_EQ(insns.size(), 1u);
    EXPECT_EQ(insns[0].name, "cmat_muladd");
    EXPECT_EQ(insns[0].signed_mask, c.signed_mask);
    EXPECT_EQ(insns[0].saturate, c.saturate);
    // Comparing the whole list also fixes the number of sources. The result has a fresh variable
    // at source 0, followed by A, B and C, which all come from loads and so share one name.
    EXPECT_EQ(insns[0].vars, (std::vector<std::string>{"cmat_muladd", "cmat_bitcast", "cmat_bitcast", "cmat_bitcast"}));
  }
}

TEST(SpirvCmat, ElementWiseOperations)
{
  struct alu_case {
    const char *body;
    const char *intrinsic;
    const char *var;
    // In this table -1 for alu_op means that the intrinsic must not carry one, while -1 for
    // signed_mask means that the mask and saturation are not compared.
    int64_t alu_op, signed_mask;
  };
  // Despite its name this is put in front of the body, not among the types. It supplies a half
  // matrix %h and an int matrix %i, and adds two conversions, which is why the operation under
  // test is at index 2 of three.
  const std::string more = "%h = OpFConvert %MH %c\n%i = OpConvertFToS %MI %c\n";
  // For conversions, bit 1 of the mask marks a signed source and bit 8 a signed result:
  // OpConvertSToF gives 0x1, OpConvertFToS gives 0x8, OpSConvert gives 1 | 8 = 0x9 and a float to
  // float conversion gives 0. OpMatrixTimesScalar is one SPIR-V opcode for both component kinds,
  // so the multiply, imul or fmul, has to be picked from the element type.
  const alu_case cases[] = {
    {"%r = OpFNegate %MH %h\n", "cmat_unary_op", "cmat_unary", nir_op_fneg, -1},
    {"%r = OpSNegate %MI %i\n", "cmat_unary_op", "cmat_unary", nir_op_ineg, -1},
    {"%r = OpFAdd %MC %c %c\n", "cmat_binary_op", "cmat_binary", nir_op_fadd, -1},
    {"%r = OpIMul %MI %i %i\n", "cmat_binary_op", "cmat_binary", nir_op_imul, -1},
    {"%r = OpFDiv %MC %c %c\n", "cmat_binary_op", "cmat_binary", nir_op_fdiv, -1},
    {"%r = OpMatrixTimesScalar %MI %i %i3\n", "cmat_scalar_op", "cmat_times_scalar", nir_op_imul, -1},
    {"%r = OpMatrixTimesScalar %MC %c %f2\n", "cmat_scalar_op", "cmat_times_scalar", nir_op_fmul, -1},
    {"%r = OpConvertSToF %MC %i\n", "cmat_convert", "cmat_convert", -1, 0x1},
    {"%r = OpConvertFToS %MI %c\n", "cmat_convert", "cmat_convert", -1, 0x8},
    {"%r = OpSConvert %MI %i\n", "cmat_convert", "cmat_convert", -1, 0x9},
    {"%r = OpFConvert %MC %h\n", "cmat_convert", "cmat_convert", -1, 0},
  };
  for (const alu_case &c : cases) {
    SCOPED_TRACE(c.body);
    spv_run run;
    const std::vector<cmat_seen> insns = body_insns(run, more + c.body);
    ASSERT_TRUE(run.accepted) << run.all_text();
    ASSERT_EQ(insns.size(), 3u);
    EXPECT_EQ(insns[2].name, c.intrinsic);
    EXPECT_EQ(insns[2].vars[0], c.var);
    EXPECT_EQ(insns[2].alu_op, c.alu_op);
    if (c.signed_mask >= 0) {
      EXPECT_EQ(insns[2].signed_mask, c.signed_mask);
      EXPECT_EQ(insns[2].saturate, 0);
    }
  }
}

TEST(SpirvCmat, ExtractAndInsert)
{
  spv_run run;
  // The last two extractions read the same element after the insertion, one through the new id %d
  // and one through the old id %c. SPIR-V ids are immutable values, so an insertion done in place
  // on the variable of %c would change what %e3 yields.
  const std::vector<cmat_seen> insns =
    body_insns(run, "%e = OpCompositeExtract %float %c 5\n"
                    "%d = OpCompositeInsert %MC %f2 %c 7\n"
                    "%e2 = OpCompositeExtract %float %d 7\n"
                    "%e3 = OpCompositeExtract %float %c 7\n");
  ASSERT_TRUE(run.accepted) << run.all_text();
  ASSERT_EQ(insns.size(), 4u);
  EXPECT_EQ(insns[0].name, "cmat_extract");
  EXPECT_EQ(insns[0].result_bits, 32u);
  EXPECT_EQ(insns[1].name, "cmat_insert");
  // The insertion writes a new variable from the old one, which later reads still see.
  EXPECT_EQ(insns[1].vars[0], "cmat_insert");
  // Source 0 is the variable written and source 2 the matrix copied from; this one must still be
  // the variable of the load.
  EXPECT_EQ(insns[1].vars[2], "cmat_bitcast");
  EXPECT_EQ(insns[2].vars[0], "cmat_insert");
  EXPECT_EQ(insns[3].vars[0], "cmat_bitcast");
}

TEST(SpirvCmat, BitcastTransposeAndVendorConversion)
{
  spv_run run;
  const std::vector<cmat_seen> insns =
    body_insns(run, "%x = OpBitcast %MU %a\n%t = OpCooperativeMatrixTransposeNV %MB %a\n"
                    "%v = OpCooperativeMatrixConvertNV %MA %bm\n");
  ASSERT_TRUE(run.accepted) << run.all_text();
  ASSERT_EQ(insns.size(), 3u);
  EXPECT_EQ(insns[0].name, "cmat_bitcast");
  EXPECT_EQ(insns[1].name, "cmat_transpose");
  // The variable's name tells the routes apart: OpFConvert and the vendor conversion both end in
  // cmat_convert, but the latter writes to cmat_convert_nv.
  EXPECT_EQ(insns[1].vars[0], "cmat_transpose_nv");
  EXPECT_EQ(insns[2].name, "cmat_convert");
  EXPECT_EQ(insns[2].vars[0], "cmat_convert_nv");
  EXPECT_EQ(insns[2].saturate, 0);
  EXPECT_EQ(insns[2].signed_mask, 0);
}

// Functions for the calls below. %comb merges two elements into one, as a reduction needs. %pe
// takes the row, the column, the element and one extra value, so a call has to pass exactly one
// operand beyond the matrix. The function types are declared at the top because no type may follow
// a function definition.
const char *const callbacks = R"(%fnff = OpTypeFunction %float %float %float
%fnpe = OpTypeFunction %float %uint %uint %float %float
%comb = OpFunction %float None %fnff
%x0 = OpFunctionParameter %float
%x1 = OpFunctionParameter %float
%cl = OpLabel
%s = OpFAdd %float %x0 %x1
OpReturnValue %s
OpFunctionEnd
%pe = OpFunction %float None %fnpe
%row = OpFunctionParameter %uint
%col = OpFunctionParameter %uint
%el = OpFunctionParameter %float
%k = OpFunctionParameter %float
%pl = OpLabel
%m = OpFMul %float %el %k
OpReturnValue %m
OpFunctionEnd
)";

TEST(SpirvCmat, ReduceAndPerElementCalls)
{
  spv_run run;
  const std::vector<cmat_seen> insns =
    body_insns(run, "%r = OpCooperativeMatrixReduceNV %MC %c Row|Column %comb\n"
                    "%q = OpCooperativeMatrixPerElementOpNV %MC %c %pe %f2\n",
               "", callbacks);
  ASSERT_TRUE(run.accepted) << run.all_text();
  ASSERT_EQ(insns.size(), 2u);
  EXPECT_EQ(insns[0].name, "call");
  EXPECT_EQ(insns[0].call_kind, (uint32_t)nir_cmat_call_reduce);
  // Row is 1 and Column is 2 in the reduction mask, so both together are 3.
  EXPECT_EQ(insns[0].const_param, 3u);
  EXPECT_EQ(insns[0].vars, (std::vector<std::string>{"cmat_reduce_nv", "cmat_bitcast"}));
  EXPECT_TRUE(insns[0].callee_marked);
  EXPECT_EQ(insns[1].call_kind, (uint32_t)nir_cmat_call_per_element);
  // One parameter for the result variable plus the four of %pe. The matrix stands in the element's
  // place, index 3, after the row and the column, and the extra %f2 comes last.
  ASSERT_EQ(insns[1].num_params, 5u);
  EXPECT_EQ(insns[1].vars[0], "cmat_per_element_nv");
  EXPECT_EQ(insns[1].vars[3], "cmat_bitcast");
  EXPECT_TRUE(insns[1].callee_marked);
}

TEST(SpirvCmat, ConstantMatricesAreBuiltWhereUsed)
{
  // A null matrix is declared at module level, where no instruction can fill a variable. The
  // translator is expected to emit a cmat_construct into a variable in the function that uses it,
  // ahead of the multiply-add, which then reads that variable as its C operand at source 3.
  spv_run run;
  const std::vector<cmat_seen> insns =
    body_insns(run, "%r = OpCooperativeMatrixMulAddKHR %MC %a %bm %zero\n",
               "%zero = OpConstantNull %MC\n");
  ASSERT_TRUE(run.accepted) << run.all_text();
  ASSERT_EQ(insns.size(), 2u);
  EXPECT_EQ(insns[0].name, "cmat_construct");
  EXPECT_EQ(insns[0].vars[0], "cmat_constant");
  EXPECT_EQ(insns[1].vars[3], "cmat_constant");
}

TEST(SpirvCmat, RefusedForms)
{
  struct refused_case {
    const char *name;
    std::string more, body;
    const char *message;
  };
  // Each message is a fragment searched for in the run's diagnostics. 65536 is one above the
  // largest 16-bit value and would wrap to 0 in the description. The per-element case passes row,
  // column and element, which makes 3, while %pe also wants its extra value and so has 4
  // parameters.
  const refused_case cases[] = {
    {"65536 rows", "%big = OpConstant %uint 65536\n%MX = OpTypeCooperativeMatrixKHR %float %u3 %big %u16 %u2\n",
     "", "rows <= UINT16_MAX"},
    {"65536 columns", "%big = OpConstant %uint 65536\n%MX = OpTypeCooperativeMatrixKHR %float %u3 %u16 %big %u2\n",
     "", "cols <= UINT16_MAX"},
    {"bool components", "%MX = OpTypeCooperativeMatrixKHR %bool %u3 %u16 %u16 %u2\n", "",
     "OpTypeCooperativeMatrixKHR Component Type must be a scalar numerical type."},
    {"vector components", "%v2 = OpTypeVector %float 2\n%MX = OpTypeCooperativeMatrixKHR %v2 %u3 %u16 %u16 %u2\n",
     "", "OpTypeCooperativeMatrixKHR Component Type must be a scalar numerical type."},
    {"rows that are not a constant", "%fr = OpConstant %float 16\n%MX = OpTypeCooperativeMatrixKHR %float %u3 %fr %u16 %u2\n",
     "", "to be an integer constant"},
    {"a scalar as a matrix operand", "", "%r = OpCooperativeMatrixMulAddKHR %MC %f2 %bm %c\n",
     "glsl_type_is_cmat(deref->type)"},
    {"a matrix added to a float result", "", "%r = OpFAdd %float %c %c\n",
     "needs a cooperative-matrix result"},
    {"a matrix times a matrix", "", "%r = OpMatrixTimesScalar %MC %c %c\n",
     "glsl_type_is_scalar(scalar_val->type)"},
    {"two extraction indices", "", "%e = OpCompositeExtract %float %c 1 2\n", "num_indices == 1"},
    {"a matrix as a subgroup operand", "OpCapability GroupNonUniformArithmetic\n",
     "%r = OpGroupNonUniformFAdd %MC %u3 Reduce %c\n", "glsl_type_is_vector_or_scalar(dst->type)"},
    {"a per-element call with too few operands", "", "%q = OpCooperativeMatrixPerElementOpNV %MC %c %pe\n",
     "passes 3 operands to a function of 4 parameters"},
    {"a reduction of a non-function", "", "%r = OpCooperativeMatrixReduceNV %MC %c Row %f2\n",
     "expected 'function'"},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string more = c.more;
    std::string caps;
    // Capabilities must open a SPIR-V module, whereas more is inserted among the types, so such
    // text is moved to the front. The test looks at the beginning alone and moves the whole
    // string, so a case cannot mix capabilities with types.
    if (more.rfind("OpCapability", 0) == 0) {
      caps = more;
      more.clear();
    }
    std::string text = cmat_module(c.body, more, callbacks);
    if (!caps.empty())
      text = caps + text;
    const std::vector<uint32_t> words = spv_write(text);
    // The writer has to accept the text, so that the refusal checked below comes from the
    // translator.
    ASSERT_FALSE(words.empty());
    spv_run run;
    // The returned list is of no interest here; the call is made for the verdict and the
    // diagnostics it leaves in run.
    cmat_insns(run, words);
    EXPECT_FALSE(run.accepted);
    EXPECT_TRUE(run.mentions(c.message)) << run.all_text();
  }
}

// ---- Running matrices in the interpreter -------------------------------------------------

// A compute module over a buffer of 64 floats with small matrices of one invocation's scope:
// %SA 2 x 3 and %SB 3 x 2 operands, %SC 2 x 2 accumulators, %SI a 2 x 2 int accumulator, and
// %p<n> the pointer to float n.
std::string small_module(const std::string &body)
{
  // Pointers and constants are generated apart because they go to different places: access chains
  // must be inside the block of %main, constants before the first function. An offset added to the
  // first list needs its %k constant in the second. Offset 0 is missing from the second because
  // %k0 is already written out in the text, and an id may be defined once.
  std::string ptrs;
  for (unsigned n : {0u, 8u, 16u, 24u, 32u, 40u, 48u})
    ptrs += "%p" + std::to_string(n) + " = OpAccessChain %pf %buf %u0 %k" + std::to_string(n) + "\n";
  std::string consts;
  for (unsigned n : {8u, 16u, 24u, 32u, 40u, 48u})
    consts += "%k" + std::to_string(n) + " = OpConstant %uint " + std::to_string(n) + "\n";
  return R"(OpCapability Shader
OpCapability CooperativeMatrixKHR
OpCapability VulkanMemoryModel
OpExtension "SPV_KHR_cooperative_matrix"
OpMemoryModel Logical Vulkan
OpEntryPoint GLCompute %main "main" %buf
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %B Block
OpMemberDecorate %B 0 Offset 0
OpDecorate %rt ArrayStride 4
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%u2 = OpConstant %uint 2
%u3 = OpConstant %uint 3
%u4 = OpConstant %uint 4
%k0 = OpConstant %uint 0
)" + consts + R"(%f3 = OpConstant %float 3
%f9 = OpConstant %float 9
%rt = OpTypeRuntimeArray %float
%B = OpTypeStruct %rt
%pB = OpTypePointer StorageBuffer %B
%pf = OpTypePointer StorageBuffer %float
%buf = OpVariable %pB StorageBuffer
%SA = OpTypeCooperativeMatrixKHR %float %u4 %u2 %u3 %u0
%SB = OpTypeCooperativeMatrixKHR %float %u4 %u3 %u2 %u1
%SC = OpTypeCooperativeMatrixKHR %float %u4 %u2 %u2 %u2
%SI = OpTypeCooperativeMatrixKHR %int %u4 %u2 %u2 %u2
%main = OpFunction %void None %fn
%l = OpLabel
)" + ptrs + body + "OpReturn\nOpFunctionEnd\n";
}

// The buffer after one invocation of the module over the given floats.
std::vector<float> run_small(const std::string &body, const std::vector<float> &in)
{
  const std::vector<uint32_t> words = spv_write(small_module(body));
  EXPECT_FALSE(words.empty());
  spv_run run;
  run.use_buffer_formats();
  nir_shader_ir *shader = run.translate_shader(words, 5);
  EXPECT_TRUE(shader) << run.all_text();
  // The gtest ASSERT macros need a void function, so failures are recorded with EXPECT and
  // followed by an explicit return. Callers recognise the empty vector by asserting a size of 64.
  if (!shader)
    return {};
  EXPECT_EQ(spv_cfg_validate(shader), "");
  interp_config cfg;
  interp_buffer buf;
  // The buffer holds 64 floats whatever the input's length: a shorter input leaves the tail zero,
  // and a longer one is cut at 64.
  buf.bytes.resize(64 * 4);
  memcpy(buf.bytes.data(), in.data(), std::min<size_t>(in.size(), 64) * 4);
  cfg.ssbos = {buf};
  const interp_result r = interp_run(shader, cfg);
  EXPECT_EQ(r.status, interp_ok) << r.message << "\n" << spv_print_shader(shader);
  // The shader is freed after the status check, whose failure text prints it, and before the early
  // return, so both outcomes release it. The buffers read below belong to the interpreter's
  // result.
  memctx_free(shader);
  if (r.status != interp_ok)
    return {};
  std::vector<float> out(64);
  memcpy(out.data(), r.ssbos[0].bytes.data(), 64 * 4);
  return out;
}

TEST(SpirvCmat, MulAddRunsLikeTheHost)
{
  // A (row-major at 0, stride 3), B (column-major at 8, stride 3), C (row-major at 16): R = A x
  // B + C stored row-major at 24 and column-major at 32.
  std::vector<float> in(64, 0.0f);
  const float a[2][3] = {{1, 2, 3}, {4, 5, 6}};
  const float bm[3][2] = {{7, 8}, {9, 10}, {11, 12}};
  const float c[2][2] = {{0.5f, -1}, {2, 0.25f}};
  for (int i = 0; i < 2; i++)
    for (int k = 0; k < 3; k++)
      in[i * 3 + k] = a[i][k];
  // Column-major: columns are 3 floats apart, so bm[1][0] = 9 goes to in[9] and bm[0][1] = 8 to
  // in[11].
  for (int k = 0; k < 3; k++)
    for (int j = 0; j < 2; j++)
      in[8 + j * 3 + k] = bm[k][j];
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++)
      in[16 + i * 2 + j] = c[i][j];
  // Each stride is the packed length of a row or column in the chosen layout: 3 for the rows of A
  // and the columns of B, 2 for the 2 x 2 matrices. The inputs end at floats 5, 13 and 19 and the
  // results start at 24, so nothing overlaps.
  const std::vector<float> out = run_small(
    "%a = OpCooperativeMatrixLoadKHR %SA %p0 %u0 %u3\n"
    "%b = OpCooperativeMatrixLoadKHR %SB %p8 %u1 %u3\n"
    "%c = OpCooperativeMatrixLoadKHR %SC %p16 %u0 %u2\n"
    "%r = OpCooperativeMatrixMulAddKHR %SC %a %b %c\n"
    "OpCooperativeMatrixStoreKHR %p24 %r %u0 %u2\n"
    "OpCooperativeMatrixStoreKHR %p32 %r %u1 %u2\n",
    in);
  ASSERT_EQ(out.size(), 64u);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) {
      // Element 0,0 is 0.5 + 1*7 + 2*9 + 3*11 = 58.5. The inputs are small multiples of a quarter,
      // so every sum is exact in a float and the comparison can demand equality whatever order the
      // interpreter adds in.
      float want = c[i][j];
      for (int k = 0; k < 3; k++)
        want = want + a[i][k] * bm[k][j];
      EXPECT_EQ(out[24 + i * 2 + j], want) << i << "," << j;
      // The indices swap roles in the column-major copy: element 0,1 is 63 and lies at out[25] in
      // the first copy but at out[34] in this one.
      EXPECT_EQ(out[32 + j * 2 + i], want) << i << "," << j;
    }
}

TEST(SpirvCmat, ElementsLengthAndElementWiseOperationsRun)
{
  // D = C with element 1 replaced by 9; E = -(D + D) * 3; the length; int conversion of C.
  std::vector<float> in(64, 0.0f);
  const float c[4] = {1.5f, -2, 4, 0.5f};
  for (int i = 0; i < 4; i++)
    in[16 + i] = c[i];
  // Each result gets its own part of the buffer: the converted integers at 8, D at 24, E at 32,
  // the extracted element at 40 and the length at 48. C at 16 is never stored to. The extraction
  // and the conversion read %c after the insertion, so they would also reveal a change to it.
  const std::vector<float> out = run_small(
    "%c = OpCooperativeMatrixLoadKHR %SC %p16 %u0 %u2\n"
    "%d = OpCompositeInsert %SC %f9 %c 1\n"
    "OpCooperativeMatrixStoreKHR %p24 %d %u0 %u2\n"
    "%s = OpFAdd %SC %d %d\n%n = OpFNegate %SC %s\n%e = OpMatrixTimesScalar %SC %n %f3\n"
    "OpCooperativeMatrixStoreKHR %p32 %e %u0 %u2\n"
    "%x = OpCompositeExtract %float %c 2\nOpStore %p40 %x\n"
    "%len = OpCooperativeMatrixLengthKHR %uint %SC\n%lf = OpConvertUToF %float %len\nOpStore %p48 %lf\n"
    "%i = OpConvertFToS %SI %c\n%ib = OpBitcast %SC %i\nOpCooperativeMatrixStoreKHR %p8 %ib %u0 %u2\n",
    in);
  ASSERT_EQ(out.size(), 64u);
  // With D = 1.5, 9, 4, 0.5 the expected E is -9, -54, -24, -3.
  const float d[4] = {c[0], 9, c[2], c[3]};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(out[24 + i], d[i]) << i;
    EXPECT_EQ(out[32 + i], -(d[i] + d[i]) * 3) << i;
    // The bitcast keeps the integers' bit patterns, so these slots hold integers and not float
    // values, and the bits have to be copied out. The conversion drops the fraction as the C++
    // cast does: 1.5, -2, 4 and 0.5 become 1, -2, 4 and 0.
    int32_t bits;
    memcpy(&bits, &out[8 + i], 4);
    EXPECT_EQ(bits, (int32_t)c[i]) << i;
  }
  // The source of the insertion is unchanged.
  EXPECT_EQ(out[16 + 1], c[1]);
  EXPECT_EQ(out[40], c[2]);
  // With invocation scope the single invocation owns the whole 2 x 2 matrix, so the length is all
  // 4 elements.
  EXPECT_EQ(out[48], 4.0f);
}

} // namespace
