// Function temporaries to registers: the registers made for variables and struct paths, their
// constant and indirect element offsets, out-of-range constant indices, and programs that run
// alike in the interpreter before, in register form and back in SSA form.
#include "compiler/ir/vars/nir_registers.h"
#include "var_pass_test_util.h"

namespace {

// Checks the pass that moves function temporaries into registers, where a path of struct members
// selects the register and the array indices on the path form an offset into it. A typical test
// builds stores and loads through derefs, calls check_all to compare the interpreter's results,
// and then runs the pass on the fixture's shader to inspect the declarations, bases and offsets.
// That order matters, since the last step rewrites the shader that check_all needs in its variable
// form.
class TempVarsToRegs : public VarPassTest {
 protected:
   const glsl_type *floats(unsigned n) { return glsl_array_of(glsl_float_type(), n, 0); }
   // Takes at most four member types, because names has four entries.
   const glsl_type *struct_of(std::initializer_list<const glsl_type *> members)
   {
      std::vector<glsl_member_desc> m;
      const char *names[] = {"a", "b", "c", "d"};
      for (const glsl_type *t : members) {
         glsl_member_desc d = {};
         d.type = t;
         // The size before push_back is the index of the member being built, so the first member
         // is called a, the second b.
         d.name = names[m.size()];
         d.location = -1;
         m.push_back(d);
      }
      return glsl_struct_of(m.data(), (uint32_t)m.size(), "S", false, 0);
   }
   // Expects exactly one intrinsic of this kind and returns it. The count is checked with EXPECT
   // because gtest's ASSERT macros cannot be used in a function that returns a value.
   nir_intrinsic_insn *only(uint32_t intrinsic)
   {
      EXPECT_EQ(count(nir_insn_intrinsic, (int)intrinsic), 1u);
      return nir_insn_as_intrinsic(find(nir_insn_intrinsic, (int)intrinsic));
   }
   // The second argument is the bit size for boolean registers. It is 1 here, so booleans keep
   // their SSA size when the interpreter runs the result.
   static void to_regs(nir_shader_ir *s) { EXPECT_TRUE(nir_pass_temp_vars_to_regs(s, 1)); }
   // Goes to registers and straight back to SSA form, so that a mistake in either direction shows
   // as a different result.
   static void round_trip(nir_shader_ir *s)
   {
      to_regs(s);
      nir_pass_registers_to_ssa(first_impl(s));
   }
   // Both comparisons start from the variable form, as to_regs expects progress each time. Call
   // this before running the pass on the fixture's shader.
   void check_all()
   {
      expect_same_results(to_regs);
      expect_same_results(round_trip);
   }
};

TEST_F(TempVarsToRegs, ConstantIndexIntoAFloatArray)
{
   nir_variable *v = local(floats(4));
   store(elem(var(v), 2), input(0));
   output(0, load(elem(var(v), 2)));
   check_all();
   ASSERT_TRUE(nir_pass_temp_vars_to_regs(shader, 32));
   nir_intrinsic_insn *decl = only(nir_intrinsic_decl_reg);
   EXPECT_EQ(nir_intrinsic_num_components(decl), 1u);
   EXPECT_EQ(nir_intrinsic_bit_size(decl), 32u);
   // One register with four elements stands for the whole array. The constant index 2 goes into
   // the base of the load and the store, so no indirect access is needed.
   EXPECT_EQ(nir_intrinsic_num_array_elems(decl), 4u);
   EXPECT_EQ(nir_intrinsic_base(only(nir_intrinsic_store_reg)), 2u);
   EXPECT_EQ(nir_intrinsic_base(only(nir_intrinsic_load_reg)), 2u);
}

TEST_F(TempVarsToRegs, SingleElementArrayIsAPlainRegister)
{
   nir_variable *v = local(floats(1));
   store(elem(var(v), 0), input(0));
   output(0, load(elem(var(v), 0)));
   check_all();
   ASSERT_TRUE(nir_pass_temp_vars_to_regs(shader, 32));
   // An array of length one is declared with 0 elements, not 1: zero marks a register that is no
   // array.
   EXPECT_EQ(nir_intrinsic_num_array_elems(only(nir_intrinsic_decl_reg)), 0u);
   EXPECT_EQ(nir_intrinsic_base(only(nir_intrinsic_load_reg)), 0u);
   EXPECT_EQ(nir_intrinsic_base(only(nir_intrinsic_store_reg)), 0u);
}

TEST_F(TempVarsToRegs, NestedStructArraysGiveAFlatIndirectOffset)
{
   // struct { struct { float f[4]; } arr[3]; } s; s.arr[i].f[2]
   const glsl_type *inner = struct_of({floats(4)});
   const glsl_type *outer = struct_of({glsl_array_of(inner, 3, 0)});
   nir_variable *v = local(outer);
   // The unsigned minimum limits the index to 0, 1 or 2, the valid elements of arr, whatever the
   // input holds.
   nir_value *i = alu2(nir_op_umin, input(1), imm(2));
   // Fills all twelve floats with distinct values, 112 for arr[1].f[2] for example, so that an
   // access to a wrong slot changes an output.
   for (int k = 0; k < 3; k++)
      for (int j = 0; j < 4; j++)
         store(elem(member(elem(member(var(v), 0), k), 0), j), imm(100 + k * 10 + j));
   store(elem(member(elem(member(var(v), 0), i), 0), 2), input(0));
   output(0, load(elem(member(elem(member(var(v), 0), i), 0), 2)));
   // A constant path next to the indirect one. Its flat index is 1 * 4 + 3 = 7, and the indirect
   // store, which writes f[2] of some element, cannot touch it.
   output(1, load(elem(member(elem(member(var(v), 0), 1), 0), 3)));
   check_all();
   ASSERT_TRUE(nir_pass_temp_vars_to_regs(shader, 32));
   nir_intrinsic_insn *decl = only(nir_intrinsic_decl_reg);
   // Three array elements of four floats each are laid out flat in one register of 12 elements.
   EXPECT_EQ(nir_intrinsic_num_array_elems(decl), 12u);
   nir_intrinsic_insn *ld = only(nir_intrinsic_load_reg_indirect);
   // With an indirect offset the constant part belongs to the offset source, so the base stays 0.
   EXPECT_EQ(nir_intrinsic_base(ld), 0u);
   // 2 + (i << 2)
   nir_alu_insn *add = nir_insn_as_alu(nir_value_producer(ld->src[1].value));
   ASSERT_EQ(add->op, nir_op_iadd);
   uint64_t two;
   ASSERT_TRUE(nir_value_const_u64(add->src[0].src.value, &two));
   EXPECT_EQ(two, 2u);
   // One step in arr skips the four floats of f, hence a shift by two. For i = 1 the offset is 2 +
   // 4 = 6.
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(add->src[1].src.value))->op, nir_op_ishl);
}

TEST_F(TempVarsToRegs, MembersGetTheirOwnRegistersAndArraysShareOne)
{
   const glsl_type *s2 = struct_of({glsl_float_type(), glsl_int_type()});
   nir_variable *pair = local(s2, "pair");
   nir_variable *arr = local(glsl_array_of(s2, 4, 0), "arr");
   store(member(var(pair), 0), input(0));
   store(member(var(pair), 1), input(1));
   store(member(elem(var(arr), 1), 0), input(2));
   store(member(elem(var(arr), 3), 0), input(3));
   output(0, load(member(var(pair), 1)));
   output(1, load(member(elem(var(arr), 1), 0)));
   output(2, load(member(elem(var(arr), 3), 0)));
   check_all();
   ASSERT_TRUE(nir_pass_temp_vars_to_regs(shader, 32));
   // pair.a, pair.b and arr[].a
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_decl_reg), 3u);
   std::vector<uint32_t> bases;
   nir_value *arr_reg = nullptr;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      nir_intrinsic_insn *ld = nir_insn_as_intrinsic_of(i, nir_intrinsic_load_reg);
      // The element count of 4 picks out the loads from arr, since the registers of pair are not
      // arrays.
      if (ld && nir_intrinsic_num_array_elems(nir_reg_decl(ld->src[0].value)) == 4) {
         // Both loads must name the same register; the first one found sets the value to compare
         // with.
         EXPECT_TRUE(!arr_reg || arr_reg == ld->src[0].value);
         arr_reg = ld->src[0].value;
         bases.push_back(nir_intrinsic_base(ld));
      }
   });
   // The bases are the plain array indices. The two-member struct does not double them, because
   // the member selects the register and is not part of the offset.
   EXPECT_EQ(bases, (std::vector<uint32_t>{1, 3}));
}

TEST_F(TempVarsToRegs, BooleansTakeThePassBitSize)
{
   nir_variable *v = local(glsl_bool_type());
   store(var(v), alu2(nir_op_ieq, input(0), imm(0)));
   ASSERT_TRUE(nir_pass_temp_vars_to_regs(shader, 32));
   // The comparison gives a 1-bit value, but the register takes the size passed to the pass, here
   // 32.
   EXPECT_EQ(nir_intrinsic_bit_size(only(nir_intrinsic_decl_reg)), 32u);
}

TEST_F(TempVarsToRegs, ConstantIndicesPastTheEndAndWholeWriteMasks)
{
   nir_variable *v = local(floats(3));
   nir_variable *w = local(glsl_float_vector_of_size(4), "w");
   store(elem(var(v), 0), input(0));
   store(elem(var(v), 5), input(1)); // dropped
   output(0, load(elem(var(v), 0)));
   output(1, load(elem(var(v), 7))); // reads zero
   // Neither zero argument limits the write: the store_reg checked below covers all four
   // components, mask 0xf.
   nir_build_store_deref(&b, var(w), input(2, 4), 0, 0);
   output(2, load(var(w)));
   ASSERT_TRUE(nir_pass_temp_vars_to_regs(shader, 32));
   // The stores left are those to v[0] and w, and the loads left are the same two. The accesses at
   // 5 and 7 must not turn into register accesses past the three elements.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_reg), 2u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_reg), 2u);
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      nir_intrinsic_insn *st = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_reg);
      // Four components single out the store to w, since v holds scalars.
      if (st && st->num_components == 4) {
         EXPECT_EQ(nir_intrinsic_write_mask(st), 0xfu);
      }
   });
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_deref), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 0u);
}

TEST_F(TempVarsToRegs, DynamicIndicesInLoopsAndOtherModesUntouched)
{
   nir_variable *v = local(glsl_array_of(glsl_uint_vector_of_size(2), 4, 0));
   nir_variable *g = nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "g");
   store(var(g), input(3));
   // Each element is written first, so the dynamic reads below find a defined value whichever
   // index they use.
   for (int k = 0; k < 4; k++)
      store(elem(var(v), k), input(0, 2));
   nir_value *i = alu2(nir_op_iand, input(1), imm(3));
   // The mask 0x2 writes the second component only; the first must keep the value of input 0
   // through the indirect store.
   store(elem(var(v), i), input(2, 2), 0x2);
   // The next element, wrapping from 3 to 0. It always differs from i, so output 1 shows that the
   // indirect store left this neighbour alone.
   nir_value *j = alu2(nir_op_iand, alu2(nir_op_iadd, i, imm(1)), imm(3));
   output(0, load(elem(var(v), i)));
   output(1, load(elem(var(v), j)));
   output(2, load(var(g)));
   check_all();
   ASSERT_TRUE(nir_pass_temp_vars_to_regs(shader, 32));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_reg_indirect), 1u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_reg_indirect), 2u);
   // The shader_temp variable keeps its derefs.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_deref), 1u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 1u);
}

TEST_F(TempVarsToRegs, NothingToRewriteReportsNoProgress)
{
   output(0, input(0));
   // There is no temporary in the body, so the pass must return false.
   EXPECT_FALSE(nir_pass_temp_vars_to_regs(shader, 32));
}

} // namespace
