// Vector constructors to registers, and readers of a vector's sources moved to the vector:
// the Part's cases as a table of shapes, checked by what the rewrite leaves and by the
// interpreter before, in register form and back in SSA form.
#include "compiler/ir/vars/nir_registers.h"
#include "var_pass_test_util.h"

namespace {

class VectorsToRegs : public VarPassTest {
 protected:
   nir_alu_insn *vec_of(std::initializer_list<nir_scalar_pick> picks)
   {
      nir_alu_insn *v = nir_alu_alloc(shader, nir_vec_op_for_width((unsigned)picks.size()));
      unsigned k = 0;
      for (const nir_scalar_pick &p : picks) {
         v->src[k].src.value = p.value;
         v->src[k++].swizzle[0] = (uint8_t)p.component;
      }
      nir_builder_alu_finish(&b, v);
      return v;
   }
   static void to_regs(nir_shader_ir *s) { nir_pass_vectors_to_registers(s, nullptr, nullptr); }
   static void round_trip(nir_shader_ir *s)
   {
      to_regs(s);
      nir_pass_registers_to_ssa(first_impl(s));
   }
   void check_all()
   {
      expect_same_results(to_regs);
      expect_same_results(round_trip);
      expect_same_results([](nir_shader_ir *s) {
         nir_pass_vector_sources_to_result(s, true);
         round_trip(s);
      });
   }
   // The stores of a register with their masks, in order.
   std::vector<uint32_t> store_masks()
   {
      std::vector<uint32_t> masks;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (nir_intrinsic_insn *st = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_reg))
            masks.push_back(nir_intrinsic_write_mask(st));
      });
      return masks;
   }
};

TEST_F(VectorsToRegs, IdentityOfOneValueDisappears)
{
   nir_value *a = input(0, 4);
   nir_alu_insn *v = vec_of({{a, 0}, {a, 1}, {a, 2}, {a, 3}});
   output(0, &v->def);
   check_all();
   to_regs(shader);
   EXPECT_EQ(count(nir_insn_alu, nir_op_vec4), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_decl_reg), 0u);
   nir_intrinsic_insn *out = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_unit_test_output));
   EXPECT_EQ(out->src[0].value, a);
}

TEST_F(VectorsToRegs, SwizzleOfOneValueBecomesAMov)
{
   nir_value *a = input(0, 2);
   nir_alu_insn *v = vec_of({{a, 1}, {a, 0}});
   output(0, &v->def);
   check_all();
   to_regs(shader);
   nir_alu_insn *mov = nir_insn_as_alu(find(nir_insn_alu, nir_op_mov));
   ASSERT_NE(mov, nullptr);
   EXPECT_EQ(mov->src[0].swizzle[0], 1u);
   EXPECT_EQ(mov->src[0].swizzle[1], 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_decl_reg), 0u);
}

TEST_F(VectorsToRegs, ProducersUsedOnlyByTheVectorWriteTheRegister)
{
   nir_value *x0 = alu2(nir_op_fadd, input(0), input(1));
   nir_value *x1 = alu2(nir_op_fadd, input(2), input(1));
   nir_value *c = nir_builder_imm_float(&b, 2.5, 32);
   nir_alu_insn *v = vec_of({{x0, 0}, {x1, 0}, {c, 0}, {x0, 0}});
   output(0, &v->def);
   check_all();
   to_regs(shader);
   // x0 (components 0 and 3) and x1 (component 1) are stored right after their producers,
   // the constant before where the vector stood.
   EXPECT_EQ(store_masks(), (std::vector<uint32_t>{0x9, 0x2, 0x4}));
   nir_insn *after_x0 = nir_insn_next(nir_value_producer(x0));
   EXPECT_TRUE(nir_insn_as_intrinsic_of(after_x0, nir_intrinsic_store_reg));
   EXPECT_EQ(x0->num_components, 4u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_reg), 1u);
}

TEST_F(VectorsToRegs, SharedProducersAndUndefinedComponents)
{
   // x also feeds another instruction: it is moved and stored before the vector instead;
   // component 1 is undefined and gets no store.
   nir_value *x = alu2(nir_op_fadd, input(0, 2), input(1, 2));
   nir_value *u = nir_builder_undef(&b, 1, 32);
   nir_alu_insn *v = vec_of({{x, 1}, {u, 0}, {x, 0}});
   output(0, &v->def);
   output(1, alu2(nir_op_fmul, x, x));
   check_all();
   to_regs(shader);
   EXPECT_EQ(store_masks(), (std::vector<uint32_t>{0x5}));
   EXPECT_EQ(x->num_components, 2u);
   EXPECT_EQ(count(nir_insn_alu, nir_op_mov), 1u);
}

TEST_F(VectorsToRegs, FilterRefusesDirectWrites)
{
   nir_value *x0 = alu2(nir_op_iadd, input(0), imm(1));
   nir_value *x1 = alu2(nir_op_iadd, input(1), imm(2));
   nir_alu_insn *v = vec_of({{x0, 0}, {x1, 0}});
   output(0, &v->def);
   auto refuse_first = [](const nir_insn *, uint32_t mask, void *) { return mask != 0x1; };
   expect_same_results([refuse_first](nir_shader_ir *s) {
      nir_pass_vectors_to_registers(s, refuse_first, nullptr);
   });
   nir_pass_vectors_to_registers(shader, refuse_first, nullptr);
   EXPECT_EQ(x0->num_components, 1u);
   EXPECT_EQ(x1->num_components, 2u);
}

TEST_F(VectorsToRegs, LaterReadersOfSourcesReadTheVector)
{
   nir_value *x = input(0, 4);
   nir_value *y = input(1);
   nir_alu_insn *v = vec_of({{x, 1}, {y, 0}, {x, 3}});
   output(0, &v->def);
   nir_alu_insn *whole = nir_insn_as_alu(nir_value_producer(alu2(nir_op_fmul, x, x)));
   output(1, &whole->def);
   // Reads x.y only: can read the vector's component 0.
   nir_alu_operand yy = {};
   yy.src.value = x;
   yy.swizzle[0] = 1;
   nir_value *xy = nir_builder_operand_value(&b, &yy, 1);
   nir_value *later = alu2(nir_op_fmul, xy, y);
   output(2, later);
   nir_alu_insn *mul = nir_insn_as_alu(nir_value_producer(later));
   nir_alu_insn *mov = nir_insn_as_alu(nir_value_producer(xy));
   check_all();
   EXPECT_TRUE(nir_pass_vector_sources_to_result(shader, false));
   // The mov of x.y now reads component 0 of the vector; the full-width fmul of x keeps x
   // (x.x is not in the vector); the fmul's read of y moves to component 1.
   EXPECT_EQ(mov->src[0].src.value, &v->def);
   EXPECT_EQ(mov->src[0].swizzle[0], 0u);
   EXPECT_EQ(whole->src[0].src.value, x);
   EXPECT_EQ(mul->src[1].src.value, &v->def);
   EXPECT_EQ(mul->src[1].swizzle[0], 1u);
}

TEST_F(VectorsToRegs, VectorOnlyStoredAsAnOutputKeepsItsSources)
{
   nir_value *x = input(0, 2);
   nir_alu_insn *v = vec_of({{x, 0}, {x, 1}, {x, 0}});
   nir_intrinsic_insn *st = nir_intrinsic_alloc(shader, nir_intrinsic_store_output);
   st->num_components = 3;
   st->src[0].value = &v->def;
   st->src[1].value = imm(0);
   nir_builder_emit_instr(&b, &st->insn);
   nir_value *later = alu2(nir_op_iadd, x, x);
   output(0, later);
   EXPECT_FALSE(nir_pass_vector_sources_to_result(shader, false));
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(later))->src[0].src.value, x);
}

TEST_F(VectorsToRegs, VectorsInBranchesAndLoops)
{
   nir_value *a = input(0), *c = input(1), *other = input(2, 3);
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ult, a, c));
   nir_value *s = alu2(nir_op_isub, c, a);
   nir_alu_insn *v = vec_of({{s, 0}, {a, 0}, {c, 0}});
   nir_builder_close_if(&b, nif);
   nir_value *m = nir_builder_if_merge_phi(&b, &v->def, other);
   output(0, m);
   check_all();
}

} // namespace
