// Constant local arrays: small lookup tables become shift-and-mask arithmetic, scaled floats or a
// choice between two values; larger ones bytes of the constant data, identical bytes stored
// once; variables that break a rule stay. Every case runs in the interpreter before and after.
#include <cstring>
#include <functional>
#include <vector>

#include "compiler/ir/opt/nir_constant_locals.h"
#include "compiler/ir/nir_deref.h"
#include "late_opt_test_util.h"

namespace {

class ConstantLocals : public LateOptTest {
 protected:
   // A local array of n elements of the type, stored element by element with the values (raw
   // bits at the type's bit size).
   nir_variable *table(const glsl_type *element, const std::vector<uint64_t> &values, const char *name = "t")
   {
      nir_variable *v = local(glsl_array_of(element, (uint32_t)values.size(), 0), name);
      // Booleans are one-bit values in the IR, so their constants are built with 1 bit instead of
      // the size reported for the base kind.
      const unsigned bits = element->base_kind == GLSL_TYPE_BOOL ? 1 : glsl_base_kind_bit_size(element->base_kind);
      for (size_t i = 0; i < values.size(); i++)
         store(elem(var(v), (int)i), nir_builder_imm_int(&b, values[i], bits));
      return v;
   }
   // The element at a run-time index kept inside the array (the input masked to a power of two
   // no larger than the length).
   nir_value *read(nir_variable *v, uint32_t input_base)
   {
      // Finds the largest power of two that fits the length: 10 elements give 8, so the index is
      // input & 7 and elements 8 and 9 are not reached. A single element gives the mask 0.
      uint32_t mask = 1;
      while (mask * 2 <= glsl_type_length(v->type))
         mask *= 2;
      nir_value *i = alu2(nir_op_iand, input(input_base), imm(mask - 1));
      nir_value *x = load(elem(var(v), i));
      // One-bit booleans are widened to integers so that the result can be output like the other
      // element types.
      return x->bit_size == 1 ? nir_builder_alu_1src(&b, nir_op_b2i32, x) : x;
   }
   void run(bool progress, uint32_t threshold = 32)
   {
      // The pass is run once inside the interpreter comparison and once on the fixture's own
      // shader, because the tests inspect the latter's IR and constant data afterwards.
      expect_same_results([progress, threshold](nir_shader_ir *s) {
         EXPECT_EQ(nir_pass_constant_locals_to_data(s, nullptr, threshold), progress);
      });
      EXPECT_EQ(nir_pass_constant_locals_to_data(shader, nullptr, threshold), progress);
   }
   unsigned locals() { return nir_seq_list_length(&impl->locals); }
   unsigned alus(uint32_t op) { return count(nir_insn_alu, (int)op); }
   uint32_t f32_bits(float f)
   {
      uint32_t u;
      // Copies the bit pattern instead of converting the number: 1.0f gives 0x3f800000, not 1.
      memcpy(&u, &f, 4);
      return u;
   }
};

TEST_F(ConstantLocals, ScaledFloatsBecomeShiftMaskAndMultiply)
{
   std::vector<uint64_t> v;
   for (int i = 0; i < 8; i++)
      v.push_back(f32_bits(0.5f * (float)i));
   output(0, read(table(glsl_float_type(), v), 0));
   run(true);
   EXPECT_EQ(locals(), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_deref), 0u);
   EXPECT_EQ(alus(nir_op_ushr), 1u);
   EXPECT_EQ(alus(nir_op_iand), 2u); // the index mask and the 4-bit entry mask
   EXPECT_EQ(alus(nir_op_u2f32), 1u);
   EXPECT_EQ(alus(nir_op_fmul), 1u);
   // Entries 0..7 at 4 bits each, in a 32-bit table.
   bool found = false;
   // Entry i sits at bit 4 * i, so entry 0 is the lowest hex digit. Index 5 reads (0x76543210 >>
   // 20) & 15 = 5, and 5 * 0.5 gives back 2.5.
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_load_const && nir_insn_as_load_const(i)->def.bit_size == 32 &&
          nir_insn_as_load_const(i)->value[0].u32 == 0x76543210u)
         found = true;
   });
   EXPECT_TRUE(found);
   EXPECT_EQ(shader->constant_data_size, 0u);
}

TEST_F(ConstantLocals, CompressibleAboveTheThresholdStaysArithmetic)
{
   // The values take 64 bytes, above the threshold of 32, yet less 100 they are 0 to 15: 16
   // entries of 4 bits fill a 64-bit table. After the shift the low half is unpacked, masked and
   // 100 added back, so index 5 gives 105.
   std::vector<uint64_t> v;
   for (int i = 0; i < 16; i++)
      v.push_back(100 + i);
   output(0, read(table(glsl_int_type(), v), 0));
   run(true);
   EXPECT_EQ(shader->constant_data_size, 0u);
   EXPECT_EQ(alus(nir_op_unpack_64_2x32_split_x), 1u);
   EXPECT_EQ(alus(nir_op_iadd), 1u);
}

TEST_F(ConstantLocals, BooleansChooseBetweenTwoValues)
{
   for (bool true_at_7 : {true, false}) {
      SCOPED_TRACE(true_at_7);
      TearDown();
      SetUp();
      // Nine elements agree and one differs: a lone true at 7, or a lone false at 0. The lookup
      // then reduces to one test, index == 7 ? true : false or index == 0 ? false : true.
      std::vector<uint64_t> v(10, true_at_7 ? 0 : 1);
      v[true_at_7 ? 7 : 0] = true_at_7 ? 1 : 0;
      nir_variable *t = table(glsl_bool_type(), v);
      // Every index of the ten, through umin.
      nir_value *i = alu2(nir_op_umin, input(0), imm(9));
      output(0, nir_builder_alu_1src(&b, nir_op_b2i32, load(elem(var(t), i))));
      run(true);
      // The program built above contains no ieq of its own, so the one found here comes from the
      // pass.
      nir_alu_insn *eq = nir_insn_as_alu(find(nir_insn_alu, nir_op_ieq));
      ASSERT_NE(eq, nullptr);
      const nir_const_slot *k = nir_value_constant_slots(eq->src[1].src.value);
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(k[0].u32, true_at_7 ? 7u : 0u);
      nir_alu_insn *sel = nir_insn_as_alu(find(nir_insn_alu, nir_op_bcsel));
      ASSERT_NE(sel, nullptr);
      EXPECT_EQ(nir_value_constant_slots(sel->src[1].src.value)[0].u8 & 1, true_at_7 ? 1 : 0);
   }
}

TEST_F(ConstantLocals, LargeTablesGoToConstantDataOnce)
{
   // These values share no small range or scale, and 12 * 4 = 48 bytes exceed the threshold of 32.
   // Both arrays hold the same bytes, so 48 bytes in total, not 96, show that they were stored
   // once, while each read keeps its own load.
   std::vector<uint64_t> v = {7, 91, 3, 12345, 2, 88, 1u << 30, 5, 64, 13, 1000000, 42};
   nir_variable *a = table(glsl_uint_type(), v, "a");
   nir_variable *c = table(glsl_uint_type(), v, "c");
   output(0, read(a, 0));
   output(1, read(c, 1));
   run(true);
   EXPECT_EQ(locals(), 0u);
   EXPECT_EQ(shader->constant_data_size, 48u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_constant), 2u);
   const uint32_t *words = (const uint32_t *)shader->constant_data;
   for (size_t i = 0; i < v.size(); i++)
      EXPECT_EQ(words[i], (uint32_t)v[i]);
}

TEST_F(ConstantLocals, ACopyDoesNotShareWithAnArrayTurnedIntoArithmetic)
{
   // The same 64 bytes twice: as int[16] (compressible: arithmetic, no storage) and as
   // int[2][8] (not an array of numbers: constant data). The second must get bytes of its own,
   // whichever order they sort in.
   for (bool compressible_first : {true, false}) {
      SCOPED_TRACE(compressible_first);
      TearDown();
      SetUp();
      std::vector<uint64_t> v;
      for (int i = 0; i < 16; i++)
         v.push_back(100 + i);
      auto flat = [&] { return table(glsl_int_type(), v, "flat"); };
      auto nested = [&] {
         // Element i goes to row i / 8 and column i % 8, so 13 lands in [1][5] and the bytes match
         // those of the flat array.
         nir_variable *n = local(glsl_array_of(glsl_array_of(glsl_int_type(), 8, 0), 2, 0), "nested");
         for (int i = 0; i < 16; i++)
            store(elem(elem(var(n), i / 8), i % 8), imm(v[i]));
         return n;
      };
      // The order of creation is what the loop varies: flat is made either before nested or, when
      // this is null, after it.
      nir_variable *f = compressible_first ? flat() : nullptr;
      nir_variable *n = nested();
      if (!f)
         f = flat();
      output(0, read(f, 0));
      nir_value *row = alu2(nir_op_iand, input(1), imm(1));
      nir_value *col = alu2(nir_op_iand, input(2), imm(7));
      output(1, load(elem(elem(var(n), row), col)));
      run(true);
      // The 64 bytes belong to nested alone. Its read is the single constant load, since flat is
      // computed by arithmetic.
      EXPECT_EQ(shader->constant_data_size, 64u);
      EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_constant), 1u);
   }
}

TEST_F(ConstantLocals, VariablesThatStay)
{
   struct {
      const char *name;
      std::function<void()> build;
   } cases[] = {
      {"three unrelated ints",
       [this] { output(0, read(table(glsl_int_type(), {5, 123456, 77}), 0)); }},
      {"stores in two blocks",
       [this] {
          // Values 1 to 4 alone would fit a small table, as the four-entry rows of TableForms do,
          // so here it is the second store that keeps the variable. The next cases use the same
          // values for the same reason.
          nir_variable *t = table(glsl_int_type(), {1, 2, 3, 4});
          nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(1), imm(0)));
          store(elem(var(t), 2), imm(9));
          nir_builder_close_if(&b, nif);
          output(0, read(t, 0));
       }},
      {"stored after a read",
       [this] {
          nir_variable *t = table(glsl_int_type(), {1, 2, 3, 4});
          output(0, read(t, 0));
          // The first read may see 3 at index 2 and the second 9, so no single constant table can
          // serve both.
          store(elem(var(t), 2), imm(9));
          output(1, read(t, 1));
       }},
      {"stored at a run-time index",
       [this] {
          nir_variable *t = table(glsl_int_type(), {1, 2, 3, 4});
          store(elem(var(t), alu2(nir_op_iand, input(1), imm(3))), imm(9));
          output(0, read(t, 0));
       }},
      {"stored with a value that is not a constant",
       [this] {
          nir_variable *t = table(glsl_int_type(), {1, 2, 3, 4});
          store(elem(var(t), 1), input(1));
          output(0, read(t, 0));
       }},
      {"copied into another array",
       [this] {
          // Twelve ints take 48 bytes, above the threshold, so size is not what keeps this array;
          // the whole-array copy is.
          nir_variable *t = table(glsl_int_type(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
          nir_variable *u = local(t->type, "u");
          copy(var(u), var(t));
          output(0, load(elem(var(u), alu2(nir_op_iand, input(0), imm(7)))));
          output(1, read(t, 1));
       }},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      c.build();
      const unsigned before = locals();
      // The copy case lowers nothing here; the interpreter cannot run a whole-array copy, so
      // only the pass's answer and the IR are checked for it.
      if (strcmp(c.name, "copied into another array"))
         run(false);
      else
         EXPECT_FALSE(nir_pass_constant_locals_to_data(shader, nullptr, 32));
      EXPECT_EQ(locals(), before);
      EXPECT_EQ(shader->constant_data_size, 0u);
   }
}

TEST_F(ConstantLocals, TenUnrelatedIntsGoToConstantData)
{
   // As unrelated as the three ints that stay in the test above, but 40 bytes exceed the threshold
   // of 32 where 12 do not.
   output(0, read(table(glsl_int_type(), {9, 81, 7, 1234567, 3, 99, 100000, 17, 2, 64}), 0));
   run(true);
   EXPECT_EQ(shader->constant_data_size, 40u);
}

TEST_F(ConstantLocals, AStorePastTheEndIsDropped)
{
   std::vector<uint64_t> v;
   for (int i = 0; i < 8; i++)
      v.push_back(f32_bits(0.5f * (float)i));
   nir_variable *t = table(glsl_float_type(), v);
   // Valid indices are 0 to 7, so this write lies one past the end. It must neither lengthen the
   // table nor disturb its entries.
   store(elem(var(t), 8), nir_builder_imm_float(&b, 99.0, 32));
   output(0, read(t, 0));
   // The interpreter refuses the original's out-of-bounds store, so the result is checked as
   // IR: the same 32-bit table as without the store.
   EXPECT_TRUE(nir_pass_constant_locals_to_data(shader, nullptr, 32));
   EXPECT_EQ(locals(), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 0u);
   bool found = false;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_load_const && nir_insn_as_load_const(i)->value[0].u32 == 0x76543210u)
         found = true;
   });
   EXPECT_TRUE(found);
}

TEST_F(ConstantLocals, TableForms)
{
   // The analysis alone, on data images.
   struct row {
      const char *name;
      const glsl_type *element;
      std::vector<uint64_t> values;
      bool compressible;
      // In these rows kind 0 is plain integers, 1 scaled floats and 2 a choice of two values. The
      // negative ints lie 0, 2, 5 and 7 above their minimum, which needs 3 bits and is expected to
      // take 4. The quarters are 1, 4, -8 and 15 times 0.25; a span of 23 is too wide for 4 bits,
      // so they take 8, and four of them fill 32 bits.
      uint32_t kind, entry_bits, table_bits;
   } rows[] = {
      {"negative ints", glsl_int_type(), {(uint32_t)-3, (uint32_t)-1, 2, 4}, true, 0, 4, 32},
      {"two values", glsl_uint_type(), {5, 9, 5, 5, 9, 5}, true, 2, 1, 32},
      {"quarters", glsl_float_type(), {f32_bits(0.25f), f32_bits(1.0f), f32_bits(-2.0f), f32_bits(3.75f)}, true, 1, 8, 32},
      {"negative zero is no scaled float", glsl_float_type(), {f32_bits(-0.0f), f32_bits(1.0f), f32_bits(2.0f), f32_bits(3.0f)}, false, 0, 0, 0},
      {"wide values do not fit", glsl_uint_type(), {1, 1u << 20, 1u << 25, 7, 1u << 31}, false, 0, 0, 0},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      nir_const_var_info info = {};
      info.var = local(glsl_array_of(r.element, (uint32_t)r.values.size(), 0));
      // Every element type in the rows is 32 bits wide, so the image has 4 bytes per value. It is
      // declared outside info, which merely points into it, and has to stay alive until the checks
      // are done.
      std::vector<uint8_t> image(r.values.size() * 4);
      for (size_t i = 0; i < r.values.size(); i++)
         memcpy(&image[i * 4], &r.values[i], 4);
      info.data = image.data();
      info.size = (uint32_t)image.size();
      nir_const_array_compress(&options, &info, glsl_type_natural_size_align);
      EXPECT_EQ((bool)info.is_compressible, r.compressible);
      // For the rows that do not compress, the zeros in the last three columns are fillers and are
      // not compared.
      if (!r.compressible)
         continue;
      EXPECT_EQ(info.components[0].kind, r.kind);
      EXPECT_EQ(info.components[0].entry_bits, r.entry_bits);
      EXPECT_EQ(info.components[0].table_bits, r.table_bits);
   }
}

} // namespace
