// Invariance propagation and the operand roles of memory and IO intrinsics.
#include <gtest/gtest.h>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_io_operands.h"
#include "compiler/ir/opt/nir_opt.h"
#include "interp_test_build.h"
#include "util/containers/hash_set.h"

namespace {

class InvarianceTest : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      shader->info.stage = ZORN_SHADER_VERTEX;
   }
   nir_variable *out_var(int32_t location, bool invariant)
   {
      nir_variable *v =
         nir_shader_make_variable(shader, nir_var_shader_out, glsl_float_type(), "out");
      v->data.location = location;
      if (invariant)
         v->data.mode_word |= NIR_VAR_INVARIANT;
      return v;
   }
   bool exact(nir_value *v)
   {
      nir_alu_insn *a = nir_insn_as_alu(nir_value_producer(v));
      // All bits of FP_MATH_EXACT have to be set, not just one of them. v must come from an ALU
      // instruction for the cast above to hold.
      return (nir_alu_fp_math_ctrl(a) & FP_MATH_EXACT) == FP_MATH_EXACT;
   }
   nir_value *in(unsigned base) { return divergent_input(entry(), base); }
};

TEST_F(InvarianceTest, ComputationsFeedingAnInvariantOutputBecomeExact)
{
   nir_value *a = op(entry(), nir_op_fmul, {in(0), in(1)});
   nir_value *b = op(entry(), nir_op_fadd, {in(1), in(2)});
   // a and b reach the invariant output through f, so the mark has to travel from the store to
   // operands of operands. The product other goes to a plain output and stays as it is.
   nir_value *f = op(entry(), nir_op_ffma, {a, b, in(2)});
   nir_value *other = op(entry(), nir_op_fmul, {in(0), in(0)});
   store_deref(entry(), deref_var(entry(), out_var(0, true)), f, 1);
   store_deref(entry(), deref_var(entry(), out_var(32, false)), other, 1);
   EXPECT_TRUE(nir_pass_propagate_invariance(shader, false));
   EXPECT_TRUE(exact(f));
   EXPECT_TRUE(exact(a));
   EXPECT_TRUE(exact(b));
   EXPECT_FALSE(exact(other));
   // Only flags changed, and nothing is left to change.
   EXPECT_FALSE(nir_pass_propagate_invariance(shader, false));
}

TEST_F(InvarianceTest, AValueThroughALocalVariableIsFound)
{
   nir_variable *tmp = nir_impl_make_local_var(impl, glsl_float_type(), "tmp");
   // sum has no direct link to the output: it is found by going from scaled to the load of tmp,
   // and from there to the store that filled tmp.
   nir_value *sum = op(entry(), nir_op_fadd, {in(0), in(1)});
   store_deref(entry(), deref_var(entry(), tmp), sum, 1);
   nir_value *back = load_deref(entry(), deref_var(entry(), tmp));
   nir_value *scaled = op(entry(), nir_op_fmul, {back, in(2)});
   store_deref(entry(), deref_var(entry(), out_var(0, true)), scaled, 1);
   EXPECT_TRUE(nir_pass_propagate_invariance(shader, false));
   EXPECT_TRUE(exact(scaled));
   EXPECT_TRUE(exact(sum));
}

TEST_F(InvarianceTest, ThePositionOption)
{
   struct row {
      unsigned stage;
      bool option;
      bool expect_exact;
   };
   // Location 0 is the position in a vertex shader but not in a fragment shader. The rows pile up
   // in one shader; each looks at its own new v, so marks left by an earlier row do not count.
   for (const row &r : {row{ZORN_SHADER_VERTEX, true, true}, row{ZORN_SHADER_VERTEX, false, false},
                        row{ZORN_SHADER_FRAGMENT, true, false}}) {
      shader->info.stage = (uint8_t)r.stage;
      nir_value *v = op(entry(), nir_op_fadd, {in(0), in(1)});
      store_deref(entry(), deref_var(entry(), out_var(0, false)), v, 1);
      nir_pass_propagate_invariance(shader, r.option);
      EXPECT_EQ(exact(v), r.expect_exact) << r.stage << " " << r.option;
   }
}

TEST_F(InvarianceTest, IntegerArithmeticKeepsItsFlags)
{
   nir_alu_insn *add = alu(entry(), nir_op_iadd, {in(0), in(1)});
   // Exactness concerns float math, so an integer add must come out with the flags it went in
   // with, its no-wrap promise included.
   add->flags = NIR_ALU_NO_SIGNED_WRAP;
   store_deref(entry(), deref_var(entry(), out_var(0, true)), &add->def, 1);
   EXPECT_FALSE(nir_pass_propagate_invariance(shader, false));
   EXPECT_EQ(add->flags, NIR_ALU_NO_SIGNED_WRAP);
}

TEST_F(InvarianceTest, LoadsWithAndWithoutAKnownVariable)
{
   util_hashset set;
   util_hashset_init_pointer_keyed(&set, nullptr);
   uint8_t flags[26] = {};
   // A cast of a pointer value: every store to buffer or global memory matters from now on.
   nir_deref_insn *cast = nir_deref_alloc(shader, nir_deref_type_cast);
   // The cast starts from a plain value, so there is no variable behind it that could be looked up
   // in set.
   cast->parent.value = in(0);
   cast->modes = nir_var_mem_ssbo;
   cast->type = glsl_float_type();
   nir_value_setup(&cast->insn, &cast->def, 1, 32);
   nir_instr_place_at_cursor(nir_insert_after_block, entry(), &cast->insn);
   nir_variable *buf = nir_shader_make_variable(shader, nir_var_mem_global, glsl_float_type(), "g");
   nir_deref_insn *global = nir_insn_as_deref(nir_value_producer(deref_var(entry(), buf)));
   // Asked before and after the load is tracked: g is global memory and the cast reads buffer
   // memory, so the answer has to turn although the modes differ.
   EXPECT_FALSE(nir_invariance_store_matters(global, &set, flags));
   nir_invariance_track_load(cast, &set, flags);
   EXPECT_TRUE(nir_invariance_store_matters(global, &set, flags));

   // A readonly buffer records nothing.
   uint8_t clean[26] = {};
   nir_variable *ro = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_float_type(), "ro");
   ro->data.access = ACCESS_NON_WRITEABLE;
   // clean is a separate array because flags already carries what the cast left there. The set is
   // shared, and ro must not end up in it.
   nir_invariance_track_load(nir_insn_as_deref(nir_value_producer(deref_var(entry(), ro))), &set,
                             clean);
   for (uint8_t f : clean)
      EXPECT_EQ(f, 0);
   EXPECT_EQ(util_hashset_search(&set, ro), nullptr);
   util_hashset_fini(&set, nullptr);
}

TEST(ImageDirectionTest, WhatImageIntrinsicsTouch)
{
   struct row {
      uint32_t id;
      bool reads, writes;
   };
   // An atomic both reads and writes, while a size query touches no texels and does neither. An
   // opcode that is no image intrinsic answers false to both questions.
   const row rows[] = {
      {nir_intrinsic_image_deref_atomic, true, true},
      {nir_intrinsic_bindless_image_load, true, false},
      {nir_intrinsic_image_heap_store, false, true},
      {nir_intrinsic_image_samples_identical, true, false},
      {nir_intrinsic_image_size, false, false},
      {nir_intrinsic_load_ssbo, false, false},
   };
   for (const row &r : rows) {
      EXPECT_EQ(nir_image_intrinsic_touches(r.id, nir_image_read), r.reads) << r.id;
      EXPECT_EQ(nir_image_intrinsic_touches(r.id, nir_image_write), r.writes) << r.id;
   }
}

class IoOperandsTest : public InterpTest {
 protected:
   nir_intrinsic_insn *load_ssbo(uint32_t shift)
   {
      nir_intrinsic_insn *in =
         intr(entry(), nir_intrinsic_load_ssbo, {imm(entry(), 0), lane_index(entry())}, 1, 32);
      nir_intrinsic_set_align_mul(in, 4);
      // The offset operand counts units of 1 << shift bytes: with a shift of 2, an offset of 5
      // means byte 20. The lane index serves as an offset that is not constant.
      nir_intrinsic_set_offset_shift(in, shift);
      return in;
   }
};

TEST_F(IoOperandsTest, RolesOfOperands)
{
   struct row {
      uint32_t id;
      int offset, data, arrayed;
      bool input;
   };
   // The numbers are positions in src, with -1 for none. store_deref has no offset because the
   // deref says where to write, and the operand of the payload atomic does not count as write
   // data.
   const row rows[] = {
      {nir_intrinsic_store_deref, -1, 1, -1, false},
      {nir_intrinsic_store_ssbo, 2, 0, -1, false},
      {nir_intrinsic_task_payload_atomic, 0, -1, -1, false},
      {nir_intrinsic_load_per_vertex_input, 1, -1, 0, true},
      {nir_intrinsic_store_per_vertex_output, 2, 0, 1, false},
      {nir_intrinsic_image_store, -1, 3, -1, false},
      {nir_intrinsic_load_fs_input_interp_deltas, 0, -1, -1, true},
      {nir_intrinsic_barrier, -1, -1, -1, false},
   };
   for (const row &r : rows) {
      // The instruction is never placed in a block and its sources stay unset, so the queries have
      // to go by the opcode. It is freed by hand at the end of each row.
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, r.id);
      EXPECT_EQ(nir_io_offset_operand_index(in), r.offset) << r.id;
      EXPECT_EQ(nir_mem_write_data_operand_index(in), r.data) << r.id;
      // The helper returns a pointer into in->src, so the difference of the two pointers is the
      // operand's position.
      nir_operand *arrayed = nir_io_arrayed_index_operand(in);
      EXPECT_EQ(arrayed ? (int)(arrayed - in->src) : -1, r.arrayed) << r.id;
      EXPECT_EQ(nir_intrinsic_is_input_load(in), r.input) << r.id;
      nir_instr_free_storage(&in->insn);
   }
}

TEST_F(IoOperandsTest, AddingBytesKeepsTheShiftExact)
{
   struct row {
      int64_t bytes;
      uint64_t added;     // the constant added (0: none)
      uint32_t shl;       // the left shift of the old offset (0: none)
      uint32_t new_shift;
   };
   // 8 bytes are 2 units of 4, so the shift stays at 2. 6 is no multiple of 4: the shift drops to
   // 1, the old offset is doubled and 3 is added. For an offset of 5 that is ((5 << 1) + 3) << 1 =
   // 26, the same as 5 * 4 + 6. Adding 0 must leave the operand as it is.
   for (const row &r : {row{8, 2, 0, 2}, row{6, 3, 1, 1}, row{0, 0, 0, 2}}) {
      nir_intrinsic_insn *in = load_ssbo(2);
      nir_value *old = in->src[1].value;
      // The new arithmetic goes before the load, since a value has to be defined ahead of its use.
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &in->insn);
      nir_mem_add_const_offset(&b, in, r.bytes);
      EXPECT_EQ(nir_intrinsic_offset_shift(in), r.new_shift) << r.bytes;
      nir_value *v = in->src[1].value;
      if (!r.added) {
         EXPECT_EQ(v, old);
         continue;
      }
      nir_alu_insn *add = nir_insn_as_alu(nir_value_producer(v));
      ASSERT_EQ(add->op, nir_op_iadd) << r.bytes;
      EXPECT_EQ(nir_value_constant_slots(add->src[1].src.value)[0].u32, r.added);
      nir_value *base = add->src[0].src.value;
      if (r.shl) {
         nir_alu_insn *shl = nir_insn_as_alu(nir_value_producer(base));
         ASSERT_EQ(shl->op, nir_op_ishl);
         EXPECT_EQ(shl->src[0].src.value, old);
         EXPECT_EQ(nir_value_constant_slots(shl->src[1].src.value)[0].u32, r.shl);
      } else {
         EXPECT_EQ(base, old);
      }
   }
}

} // namespace
