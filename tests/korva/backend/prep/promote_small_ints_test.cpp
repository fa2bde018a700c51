// Small-integer promotion: for each opcode with a rule of its own and the generic ones, the
// promoted shader computes, on every pair of 8-bit operands and on sampled 16-bit ones, the
// constant evaluator's n-bit result in the low bits of a 32-bit value with zeros above; the
// edge cases of the rules; the half-float patterns against IEEE binary16; and the instructions
// that stay reading their operands at their own size.
#include <cstdlib>
#include <random>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "interp_test_build.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

constexpr unsigned kLanes = 64, kComps = 4;

interp_config lanes_config()
{
   interp_config c;
   c.workgroup_size[0] = kLanes;
   c.max_steps = 1000000;
   return c;
}

class PromoteSmallInts : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      unsetenv("PAV_DISABLE_PROMOTE_SMALL_INTS");
      shader->info.stage = ZORN_SHADER_VERTEX;
   }

   // An ALU instruction of the opcode on inputs 0.. of the given bit sizes (kComps components
   // each, the last operand read reversed), written to output 0.
   nir_alu_insn *build(uint32_t op, std::initializer_list<unsigned> src_bits, unsigned comps = kComps)
   {
      const nir_alu_op_info &info = nir_alu_op_table[op];
      nir_alu_insn *a = nir_alu_alloc(shader, op);
      unsigned i = 0, unsized = 32;
      for (unsigned bits : src_bits) {
         const unsigned n = info.input_sizes[i] ? info.input_sizes[i] : comps;
         a->src[i].src.value = divergent_input(entry(), i, n, bits);
         if (!nir_alu_type_bit_size(info.input_types[i]))
            unsized = bits;
         i++;
      }
      for (unsigned k = 0; k < comps; k++)
         a->src[i - 1].swizzle[k] = (uint8_t)(comps - 1 - k);
      const unsigned out_bits = nir_alu_type_bit_size(info.output_type);
      nir_value_setup(&a->insn, &a->def, info.output_size ? info.output_size : comps,
                      out_bits ? out_bits : unsized);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &a->insn);
      output(entry(), 0, &a->def);
      return a;
   }

   nir_intrinsic_insn *find_output(nir_shader_ir *s, uint32_t base)
   {
      nir_func_body *body = nir_link_owner<nir_func_record>(nir_seq_list_first(&s->functions))->impl;
      for (nir_bblock *b = nir_impl_entry_block(body); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic &&
                nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_unit_test_output &&
                nir_intrinsic_base(nir_insn_as_intrinsic(i)) == base)
               return nir_insn_as_intrinsic(i);
      return nullptr;
   }

   // The promoted value the output reads (through the conversion back to its own size).
   nir_value *promoted_result()
   {
      nir_value *v = find_output(shader, 0)->src[0].value;
      nir_insn *p = nir_value_producer(v);
      if (p->kind == nir_insn_alu && nir_alu_op_table[nir_insn_as_alu(p)->op].is_conversion &&
          nir_insn_as_alu(p)->src[0].src.value->bit_size == 32 && v->bit_size < 32)
         return nir_insn_as_alu(p)->src[0].src.value;
      return v;
   }

   // The value of a one-component shader output after promotion (the promoted 32-bit value).
   uint64_t run_value(nir_value *v)
   {
      output(entry(), 0, v);
      EXPECT_TRUE(pav_nir_promote_small_ints(shader));
      EXPECT_EQ(validate(), "");
      nir_value *p = promoted_result();
      EXPECT_EQ(p->bit_size, 32u);
      output(nir_last_block_of(&impl->body), 1, p);
      const interp_result r = interp_run(shader, lanes_config());
      EXPECT_EQ(r.message, "");
      return r.unit_outputs.at(1)[0][0];
   }

   // Promotes, then runs the original (a clone taken before) and the promoted shader on every
   // input set: the promoted 32-bit result equals the original n-bit one zero-extended, and the
   // output at the original size is unchanged.
   void check(const std::vector<interp_config> &runs)
   {
      nir_shader_ir *original = nir_shader_clone(mem_ctx, shader);
      ASSERT_TRUE(pav_nir_promote_small_ints(shader));
      ASSERT_EQ(validate(), "");
      nir_value *p = promoted_result();
      ASSERT_EQ(p->bit_size, 32u);
      output(nir_last_block_of(&impl->body), 1, p);
      for (const interp_config &config : runs) {
         const interp_result want = interp_run(original, config);
         const interp_result got = interp_run(shader, config);
         ASSERT_EQ(want.message, "");
         ASSERT_EQ(got.message, "");
         for (unsigned lane = 0; lane < kLanes; lane++) {
            ASSERT_EQ(got.unit_outputs.at(1)[lane], want.unit_outputs.at(0)[lane])
               << "lane " << lane << " inputs " << std::hex
               << config.divergent_inputs.at(0)[lane][0];
            ASSERT_EQ(got.unit_outputs.at(0)[lane], want.unit_outputs.at(0)[lane]);
         }
      }
   }
};

// Runs holding, for inputs 0 and 1, every pair of values below 256 (kLanes x kComps pairs a
// run); further inputs take random values of their width.
std::vector<interp_config> all_byte_pairs(unsigned extra_inputs, unsigned extra_bits)
{
   std::vector<interp_config> runs;
   std::mt19937_64 rng(7);
   const unsigned per_run = kLanes * kComps;
   for (unsigned first = 0; first < 65536; first += per_run) {
      interp_config c = lanes_config();
      for (unsigned in = 0; in < 2 + extra_inputs; in++)
         c.divergent_inputs[in].assign(kLanes, std::vector<uint64_t>(kComps));
      for (unsigned lane = 0; lane < kLanes; lane++)
         for (unsigned k = 0; k < kComps; k++) {
            const unsigned pair = first + lane * kComps + k;
            c.divergent_inputs[0][lane][k] = pair & 0xff;
            // The last operand is read reversed.
            c.divergent_inputs[1][lane][kComps - 1 - k] = pair >> 8;
            for (unsigned in = 2; in < 2 + extra_inputs; in++)
               c.divergent_inputs[in][lane][k] = rng() & ((1ull << extra_bits) - 1);
         }
      runs.push_back(c);
   }
   return runs;
}

// Sampled 16-bit values: the edges of the signed and unsigned ranges crossed, then random ones.
std::vector<interp_config> sampled_shorts(unsigned inputs, unsigned count)
{
   static const uint64_t edges[] = {0, 1, 2, 3, 0xf, 0x10, 0x7f, 0x80, 0xff, 0x100, 0x7ffe,
                                    0x7fff, 0x8000, 0x8001, 0xfffe, 0xffff};
   std::vector<interp_config> runs;
   std::mt19937_64 rng(11);
   for (unsigned r = 0; r < count; r++) {
      interp_config c = lanes_config();
      for (unsigned in = 0; in < inputs; in++) {
         c.divergent_inputs[in].assign(kLanes, std::vector<uint64_t>(kComps));
         for (unsigned lane = 0; lane < kLanes; lane++)
            for (unsigned k = 0; k < kComps; k++) {
               const unsigned i = lane * kComps + k;
               const unsigned e = in == 0 ? i % 16 : i / 16 % 16;
               c.divergent_inputs[in][lane][k] = r == 0 ? edges[e] : rng() & 0xffff;
            }
      }
      runs.push_back(c);
   }
   return runs;
}

// Sampled half floats whose sums and products are exact in 32 bits (so that computing in 32
// bits and rounding once gives the half-precision result), with zeros and the largest finite.
std::vector<interp_config> sampled_halves(unsigned inputs, unsigned count)
{
   static const uint64_t edges[] = {0x0000, 0x8000, 0x3c00, 0xbc00, 0x7bff, 0xfbff, 0x3555, 0x4b00};
   std::vector<interp_config> runs;
   std::mt19937_64 rng(13);
   for (unsigned r = 0; r < count; r++) {
      interp_config c = lanes_config();
      for (unsigned in = 0; in < inputs; in++) {
         c.divergent_inputs[in].assign(kLanes, std::vector<uint64_t>(kComps));
         for (unsigned lane = 0; lane < kLanes; lane++)
            for (unsigned k = 0; k < kComps; k++) {
               const uint64_t sign = rng() & 1 ? 0x8000 : 0;
               const uint64_t exponent = 10 + rng() % 13;
               uint64_t h = sign | exponent << 10 | (rng() & 0x3ff);
               if (r == 0)
                  h = edges[(lane * kComps + k + in * 3) % 8];
               c.divergent_inputs[in][lane][k] = h;
            }
      }
      runs.push_back(c);
   }
   return runs;
}

// Random 32-bit values.
std::vector<interp_config> random_words(unsigned inputs, unsigned count)
{
   std::vector<interp_config> runs;
   std::mt19937_64 rng(17);
   for (unsigned r = 0; r < count; r++) {
      interp_config c = lanes_config();
      for (unsigned in = 0; in < inputs; in++) {
         c.divergent_inputs[in].assign(kLanes, std::vector<uint64_t>(kComps));
         for (auto &lane : c.divergent_inputs[in])
            for (auto &v : lane)
               v = rng() & 0xffffffffu;
      }
      runs.push_back(c);
   }
   return runs;
}

// Integer opcodes of two operands of the instruction's size: every pair of bytes at 8 bits,
// sampled pairs at 16.
const uint32_t binary_int_ops[] = {
   nir_op_iadd,      nir_op_isub,      nir_op_imul,     nir_op_iand,     nir_op_ior,
   nir_op_ixor,      nir_op_imin,      nir_op_imax,     nir_op_umin,     nir_op_umax,
   nir_op_ilt32,     nir_op_ige32,     nir_op_ult32,    nir_op_uge32,    nir_op_ieq32,
   nir_op_ine32,     nir_op_idiv,      nir_op_udiv,     nir_op_imod,     nir_op_irem,
   nir_op_umod,      nir_op_uadd_carry, nir_op_usub_borrow, nir_op_umul_high, nir_op_imul_high,
   nir_op_iadd_sat,  nir_op_isub_sat,  nir_op_uadd_sat, nir_op_usub_sat, nir_op_uhadd,
};
const uint32_t shift_ops[] = {nir_op_ishl, nir_op_ishr, nir_op_ushr};
const uint32_t unary_int_ops[] = {nir_op_mov,  nir_op_ineg, nir_op_iabs, nir_op_isign,
                                  nir_op_inot, nir_op_bitfield_reverse, nir_op_bit_count};

// The quotient of the most negative value by -1 overflows, and the language leaves it
// undefined: those pairs divide by 1 instead.
std::vector<interp_config> without_overflowing_quotient(std::vector<interp_config> runs,
                                                        uint32_t op, unsigned bits)
{
   if (op != nir_op_idiv)
      return runs;
   const uint64_t min = 1ull << (bits - 1), minus_one = (1ull << bits) - 1;
   for (interp_config &c : runs)
      for (unsigned lane = 0; lane < kLanes; lane++)
         for (unsigned k = 0; k < kComps; k++) {
            uint64_t &divisor = c.divergent_inputs[1][lane][kComps - 1 - k];
            if ((c.divergent_inputs[0][lane][k] & minus_one) == min &&
                (divisor & minus_one) == minus_one)
               divisor = 1;
         }
   return runs;
}

TEST_F(PromoteSmallInts, EveryBytePairOfTwoOperandOpcodes)
{
   for (uint32_t op : binary_int_ops) {
      SCOPED_TRACE(nir_alu_op_table[op].name);
      TearDown();
      SetUp();
      build(op, {8, 8});
      check(without_overflowing_quotient(all_byte_pairs(0, 0), op, 8));
   }
}

TEST_F(PromoteSmallInts, SampledShortPairsOfTwoOperandOpcodes)
{
   for (uint32_t op : binary_int_ops) {
      SCOPED_TRACE(nir_alu_op_table[op].name);
      TearDown();
      SetUp();
      build(op, {16, 16});
      check(without_overflowing_quotient(sampled_shorts(2, 4), op, 16));
   }
}

TEST_F(PromoteSmallInts, ShiftsByEveryCount)
{
   // 8-bit values shifted by counts 0 to 255; 16-bit ones by sampled counts.
   for (uint32_t op : shift_ops) {
      for (unsigned bits : {8u, 16u}) {
         SCOPED_TRACE(std::string(nir_alu_op_table[op].name) + std::to_string(bits));
         TearDown();
         SetUp();
         build(op, {bits, 32});
         check(bits == 8 ? all_byte_pairs(0, 0) : sampled_shorts(2, 3));
      }
   }
}

TEST_F(PromoteSmallInts, UnaryOpcodesAndSelect)
{
   for (uint32_t op : unary_int_ops) {
      for (unsigned bits : {8u, 16u}) {
         SCOPED_TRACE(std::string(nir_alu_op_table[op].name) + std::to_string(bits));
         TearDown();
         SetUp();
         build(op, {bits});
         check(bits == 8 ? std::vector<interp_config>{all_byte_pairs(0, 0)[0]}
                         : sampled_shorts(1, 3));
      }
   }
   for (unsigned bits : {8u, 16u}) {
      TearDown();
      SetUp();
      build(nir_op_b32csel, {32, bits, bits});
      std::vector<interp_config> runs = sampled_shorts(3, 3);
      for (interp_config &c : runs)
         for (auto &lane : c.divergent_inputs[0])
            for (auto &v : lane)
               v = v & 1 ? 0xffffffffu : 0;
      check(runs);
   }
}

TEST_F(PromoteSmallInts, ConversionsAndPacking)
{
   const struct {
      uint32_t op;
      unsigned bits;
   } conversions[] = {
      {nir_op_i2i32, 8},  {nir_op_i2i32, 16}, {nir_op_u2u32, 8},  {nir_op_u2u32, 16},
      {nir_op_i2i16, 8},  {nir_op_u2u16, 8},  {nir_op_i2i8, 16},  {nir_op_u2u8, 16},
      {nir_op_i2i8, 32},  {nir_op_u2u16, 32}, {nir_op_i2f32, 16}, {nir_op_u2f32, 8},
      {nir_op_i2f16, 16}, {nir_op_u2f16, 8},  {nir_op_f2f32, 16},
   };
   for (const auto &c : conversions) {
      SCOPED_TRACE(std::string(nir_alu_op_table[c.op].name) + std::to_string(c.bits));
      TearDown();
      SetUp();
      build(c.op, {c.bits});
      if (c.op == nir_op_f2f32)
         check(sampled_halves(1, 3));
      else
         check(c.bits == 32 ? random_words(1, 2) : sampled_shorts(1, 3));
   }
   const struct {
      uint32_t op;
      std::vector<unsigned> bits;
   } packs[] = {
      {nir_op_pack_32_2x16_split, {16, 16}},
      {nir_op_pack_32_4x8_split, {8, 8, 8, 8}},
      {nir_op_unpack_32_2x16_split_x, {32}},
      {nir_op_unpack_32_2x16_split_y, {32}},
   };
   for (const auto &p : packs) {
      SCOPED_TRACE(nir_alu_op_table[p.op].name);
      TearDown();
      SetUp();
      std::vector<unsigned> b = p.bits;
      if (b.size() == 1)
         build(p.op, {b[0]});
      else if (b.size() == 2)
         build(p.op, {b[0], b[1]});
      else
         build(p.op, {b[0], b[1], b[2], b[3]});
      std::vector<interp_config> runs = random_words((unsigned)b.size(), 3);
      for (interp_config &c : runs)
         for (unsigned in = 0; in < b.size(); in++)
            for (auto &lane : c.divergent_inputs[in])
               for (auto &v : lane)
                  v &= b[in] == 32 ? 0xffffffffu : (1u << b[in]) - 1;
      check(runs);
   }
}

TEST_F(PromoteSmallInts, HalfFloatArithmetic)
{
   const uint32_t binary[] = {nir_op_fadd, nir_op_fmul, nir_op_fmin, nir_op_fmax,
                              nir_op_flt32, nir_op_fge32, nir_op_feq32, nir_op_fneu32};
   for (uint32_t op : binary) {
      SCOPED_TRACE(nir_alu_op_table[op].name);
      TearDown();
      SetUp();
      build(op, {16, 16});
      check(sampled_halves(2, 4));
   }
   for (uint32_t op : {nir_op_fneg, nir_op_fabs, nir_op_fsat, nir_op_ffloor}) {
      SCOPED_TRACE(nir_alu_op_table[op].name);
      TearDown();
      SetUp();
      build(op, {16});
      check(sampled_halves(1, 3));
   }
}

// ---- Edge cases -------------------------------------------------------------------------------

TEST_F(PromoteSmallInts, IntegerRules)
{
   const struct {
      uint32_t op;
      unsigned bits;
      uint64_t a, b;
      uint64_t expected;
   } cases[] = {
      {nir_op_iadd, 16, 0xffff, 1, 0},         // 0x10000 anded to 16 bits
      {nir_op_ilt32, 16, 0x8000, 1, 0xffffffff}, // -32768 < 1
      {nir_op_ult32, 16, 0x8000, 1, 0},
      {nir_op_ishl, 16, 3, 17, 6},             // the count is taken modulo 16
      {nir_op_uadd_sat, 8, 200, 100, 255},
      {nir_op_iadd_sat, 8, 100, 100, 0x7f},
      {nir_op_isub_sat, 8, 0x9c, 100, 0x80},   // -100 - 100 saturates at -128
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(nir_alu_op_table[c.op].name);
      TearDown();
      SetUp();
      nir_value *a = imm(entry(), c.a, c.bits);
      nir_value *b = imm(entry(), c.b, c.op == nir_op_ishl ? 32 : c.bits);
      nir_alu_insn *x = alu(entry(), c.op, {a, b});
      if (c.op == nir_op_ishl)
         x->def.bit_size = 16; // the size of the shifted value, not of the count
      EXPECT_EQ(run_value(&x->def), c.expected);
   }
}

TEST_F(PromoteSmallInts, SumAndItsRecordedSize)
{
   nir_value *sum = op(entry(), nir_op_iadd, {imm(entry(), 0xffff, 16), imm(entry(), 1, 16)});
   // A later u2u32 of the sum is a mov of the promoted value: its upper bits are zero already.
   nir_alu_insn *wide = alu(entry(), nir_op_u2u32, {sum});
   output(entry(), 2, &wide->def);
   EXPECT_EQ(run_value(sum), 0u);
   nir_insn *p = nir_value_producer(find_output(shader, 2)->src[0].value);
   ASSERT_EQ(p->kind, nir_insn_alu);
   EXPECT_EQ(nir_insn_as_alu(p)->op, nir_op_mov);
}

TEST_F(PromoteSmallInts, HalfResults)
{
   const nir_const_slot big = nir_const_value_make_float(35000.0, 16);
   nir_value *h = imm(entry(), big.u16, 16);
   EXPECT_EQ(run_value(op(entry(), nir_op_fadd, {h, h})), 0x7c00u); // 70000 overflows
   TearDown();
   SetUp();
   EXPECT_EQ(run_value(op(entry(), nir_op_f2f16_rtz, {imm(entry(), 0x4788b800)})), 0x7bffu);
}

// Half bits of 32-bit floats, rounded to nearest even, as IEEE binary16 has them (Python's
// struct format 'e', which refuses the values from 65520 on that overflow: they give infinity).
TEST_F(PromoteSmallInts, HalfPatternsAroundTheLargestFinite)
{
   const struct {
      uint32_t f32;
      uint32_t rte, rtz;
   } cases[] = {
      {0x00000000, 0x0000, 0x0000}, {0x80000000, 0x8000, 0x8000}, {0x3f800000, 0x3c00, 0x3c00},
      {0xc0200000, 0xc100, 0xc100}, {0x3dcccccd, 0x2e66, 0x2e66}, {0x3727c5ac, 0x00a8, 0x00a7},
      {0x3380d959, 0x0001, 0x0001}, {0x3300d959, 0x0001, 0x0000}, {0x33000000, 0x0000, 0x0000},
      {0x477fdf00, 0x7bff, 0x7bfe}, {0x477fe000, 0x7bff, 0x7bff}, {0x477fe100, 0x7bff, 0x7bff},
      {0x477fef00, 0x7bff, 0x7bff}, {0x477fefff, 0x7bff, 0x7bff}, {0xc77fef00, 0xfbff, 0xfbff},
      {0x477ff000, 0x7c00, 0x7bff}, {0xc77ff000, 0xfc00, 0xfbff}, {0x4788b800, 0x7c00, 0x7bff},
      {0x7f800000, 0x7c00, 0x7c00}, {0xff800000, 0xfc00, 0xfc00},
   };
   for (bool toward_zero : {false, true}) {
      TearDown();
      SetUp();
      nir_value *x = divergent_input(entry(), 0, 1, 32);
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      output(entry(), 0, pav_nir_float_to_half_bits(&b, x, toward_zero));
      ASSERT_EQ(validate(), "");
      interp_config config = lanes_config();
      config.divergent_inputs[0].resize(kLanes, {0});
      for (unsigned i = 0; i < std::size(cases); i++)
         config.divergent_inputs[0][i] = {cases[i].f32};
      const interp_result r = interp_run(shader, config);
      ASSERT_EQ(r.message, "");
      for (unsigned i = 0; i < std::size(cases); i++)
         EXPECT_EQ(r.unit_outputs.at(0)[i][0], toward_zero ? cases[i].rtz : cases[i].rte)
            << std::hex << cases[i].f32 << (toward_zero ? " toward zero" : " nearest even");
   }
}

TEST_F(PromoteSmallInts, ByteConstantMinusOneIs255)
{
   nir_value *k = imm(entry(), 0xff, 8);
   output(entry(), 0, op(entry(), nir_op_iadd, {k, k}));
   EXPECT_TRUE(pav_nir_promote_small_ints(shader));
   nir_load_const_insn *c = nir_insn_as_load_const(nir_value_producer(k));
   EXPECT_EQ(c->def.bit_size, 32u);
   EXPECT_EQ(c->value[0].u64, 255u);
}

// An instruction that stays (a 64-bit result) reads its promoted operand at its own size: a
// sign extension of a 16-bit -1 still gives -1, and the IR stays valid.
TEST_F(PromoteSmallInts, SixtyFourBitConsumersReadTheSmallValue)
{
   nir_value *minus_one = op(entry(), nir_op_iadd, {divergent_input(entry(), 0, 1, 16),
                                                    imm(entry(), 0xffff, 16)});
   nir_alu_insn *sext = alu(entry(), nir_op_i2i64, {minus_one});
   nir_alu_insn *zext = alu(entry(), nir_op_u2u64, {minus_one});
   output(entry(), 0, &sext->def);
   output(entry(), 1, &zext->def);
   EXPECT_TRUE(pav_nir_promote_small_ints(shader));
   EXPECT_EQ(validate(), "");
   EXPECT_EQ(sext->op, nir_op_i2i64); // the instruction itself stays
   EXPECT_EQ(sext->src[0].src.value->bit_size, 16u);
   const interp_result r = interp_run(shader, lanes_config());
   ASSERT_EQ(r.message, "");
   EXPECT_EQ(r.unit_outputs.at(0)[0][0], ~0ull);
   EXPECT_EQ(r.unit_outputs.at(1)[0][0], 0xffffu);
}

TEST_F(PromoteSmallInts, DifferentialOnAShaderOfMixedSizes)
{
   // Small values through arithmetic, a register, a select and back out to 64 bits.
   nir_value *a = divergent_input(entry(), 0, 2, 16), *b = divergent_input(entry(), 1, 2, 8);
   nir_value *wide = op(entry(), nir_op_u2u16, {b});
   nir_value *x = op(entry(), nir_op_imul, {a, wide});
   nir_value *lt = op(entry(), nir_op_ilt32, {x, a});
   nir_value *sel = op(entry(), nir_op_b32csel, {lt, x, a});
   output(entry(), 0, op(entry(), nir_op_i2i64, {sel}));
   output(entry(), 1, sel);
   interp_config config = lanes_config();
   config.divergent_inputs[0].assign(kLanes, {0, 0});
   config.divergent_inputs[1].assign(kLanes, {0, 0});
   const interp_differential d =
      interp_check_transform(shader, mem_ctx, [](nir_shader_ir *s) { pav_nir_promote_small_ints(s); },
                             config, 20, 3);
   EXPECT_EQ(d.difference, "");
   EXPECT_EQ(d.validation, "");
   EXPECT_EQ(d.compared_runs, 20u);
}

TEST_F(PromoteSmallInts, DisabledByTheEnvironmentAtEveryCall)
{
   output(entry(), 0, op(entry(), nir_op_iadd, {imm(entry(), 1, 16), imm(entry(), 2, 16)}));
   setenv("PAV_DISABLE_PROMOTE_SMALL_INTS", "true", 1);
   EXPECT_FALSE(pav_nir_promote_small_ints(shader));
   setenv("PAV_DISABLE_PROMOTE_SMALL_INTS", "false", 1);
   EXPECT_TRUE(pav_nir_promote_small_ints(shader));
   unsetenv("PAV_DISABLE_PROMOTE_SMALL_INTS");
}

} // namespace
