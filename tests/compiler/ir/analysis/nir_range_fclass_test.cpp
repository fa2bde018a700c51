// Float classes: the edge cases as a table, the state's cache and reset, long chains on the
// explicit stacks, allocation failure, and the host oracle: for every opcode with a rule, over a
// million random samples drawn from random operand class sets, the class of the evaluated
// result must lie in the predicted set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/analysis/nir_range.h"
#include "interp_test_build.h"
#include "util/numeric/half_float.h"

namespace {

uint64_t f32_bits(float f)
{
   uint32_t w;
   memcpy(&w, &f, 4);
   return w;
}

uint64_t f64_bits(double d)
{
   uint64_t w;
   memcpy(&w, &d, 8);
   return w;
}

// The class of a value as the host sees it (written apart from the analysis).
nir_fclass_set host_class(uint64_t bits, unsigned bit_size)
{
   double v;
   if (bit_size == 16) {
      v = util_f16_to_f32((uint16_t)bits);
   } else if (bit_size == 32) {
      float f;
      const uint32_t w = (uint32_t)bits;
      memcpy(&f, &w, 4);
      v = f;
   } else {
      memcpy(&v, &bits, 8);
   }
   if (v != v)
      return 0x400;
   if (v == -INFINITY)
      return 0x001;
   if (v == INFINITY)
      return 0x200;
   nir_fclass_set c;
   if (v == 0)
      c = std::signbit(v) ? 0x010 : 0x020;
   else if (v < -1)
      c = 0x002;
   else if (v == -1)
      c = 0x004;
   else if (v < 0)
      c = 0x008;
   else if (v < 1)
      c = 0x040;
   else if (v == 1)
      c = 0x080;
   else
      c = 0x100;
   if (std::trunc(v) != v)
      c |= 0x800;
   return c;
}

class NirFloatClass : public InterpTest {
 protected:
   nir_fclass_set query(nir_value *v)
   {
      nir_range_state st = nir_range_state_create(impl);
      const nir_fclass_set r = nir_float_class_query(&st, v);
      EXPECT_FALSE(st.failed);
      nir_range_state_destroy(&st);
      return r;
   }
   nir_value *fconst(nir_bblock *b, std::initializer_list<float> values)
   {
      nir_load_const_insn *c = nir_load_const_alloc(shader, (unsigned)values.size(), 32);
      unsigned i = 0;
      for (float f : values)
         c->value[i++].u64 = f32_bits(f);
      nir_instr_place_at_cursor(nir_insert_after_block, b, &c->insn);
      return &c->def;
   }
   // Marks the value's instruction as keeping the sign of zeros.
   nir_value *exact_zero_sign(nir_value *v)
   {
      nir_range_alu_producer_for_test(v)->flags |= FP_MATH_PRESERVE_SZ << NIR_ALU_FP_MATH_SHIFT;
      return v;
   }
   static nir_alu_insn *nir_range_alu_producer_for_test(nir_value *v)
   {
      return nir_insn_as_alu(nir_value_producer(v));
   }
   // A value known only to lie in [lo, hi]: fmin(fmax(input, lo), hi).
   nir_value *clamped(nir_bblock *b, float lo, float hi)
   {
      return op(b, nir_op_fmin, {op(b, nir_op_fmax, {uniform_input(b, 0), fconst(b, {lo})}),
                                 fconst(b, {hi})});
   }
};

TEST_F(NirFloatClass, EdgeCases)
{
   nir_bblock *b = entry();
   struct {
      const char *name;
      nir_value *value;
      nir_fclass_set expected;
   } cases[] = {
      {"vector of -0.5 and 3.0", fconst(b, {-0.5f, 3.0f}), 0x908},
      {"denormal 1e-40", fconst(b, {1e-40f}), 0x860},
      {"-0", fconst(b, {-0.0f}), 0x010},
      {"NaN", fconst(b, {NAN}), 0x400},
      {"-inf and 2.5", fconst(b, {-INFINITY, 2.5f}), 0x901},
      // Float results that need not keep the sign of a zero may hold either zero.
      {"fsat of NaN is a zero", op(b, nir_op_fsat, {fconst(b, {NAN})}), 0x030},
      {"fsat of NaN keeping signed zeros", exact_zero_sign(op(b, nir_op_fsat, {fconst(b, {NAN})})),
       0x020},
      {"fmin with a NaN-only operand", op(b, nir_op_fmin, {fconst(b, {2.0f}), fconst(b, {NAN})}),
       0x100},
      {"vec3 is unknown",
       op(b, nir_op_vec3, {fconst(b, {1.0f}), fconst(b, {1.0f}), fconst(b, {1.0f})}), 0xfff},
      {"vec2 unites", op(b, nir_op_vec2, {fconst(b, {1.0f}), fconst(b, {-1.0f})}), 0x084},
      {"front-face sign", sysval(b, nir_intrinsic_load_front_face_fsign), 0x084},
      {"an unknown intrinsic", uniform_input(b, 0), 0xfff},
      {"i2f32", exact_zero_sign(op(b, nir_op_i2f32, {uniform_input(b, 0)})), 0x1a6},
      {"u2f16 of 32 bits", exact_zero_sign(op(b, nir_op_u2f16, {uniform_input(b, 0)})), 0x3a0},
      {"b2f32", exact_zero_sign(op(b, nir_op_b2f32, {imm(b, 1, 1)})), 0x0a0},
      {"b2i32", op(b, nir_op_b2i32, {imm(b, 1, 1)}), 0x860},
      {"fsqrt of [1, 4]", op(b, nir_op_fsqrt, {clamped(b, 1.0f, 4.0f)}), 0x980},
   };
   for (auto &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(query(c.value), c.expected);
   }
   // x * x of a value below -1 is above 1 or +inf; x * -x is below -1 or -inf.
   nir_value *x = clamped(b, -1e30f, -2.0f);
   EXPECT_EQ(query(x), 0x002 | 0x800);
   EXPECT_EQ(query(op(b, nir_op_fmul, {x, x})), 0x300 | 0x800);
   EXPECT_EQ(query(op(b, nir_op_fmul, {x, op(b, nir_op_fneg, {x})})), 0x003 | 0x800);
}

TEST_F(NirFloatClass, CacheHitsAndResets)
{
   nir_bblock *b = entry();
   nir_value *x = clamped(b, 0.0f, 1.0f);
   nir_value *sum = op(b, nir_op_fadd, {x, x});
   nir_range_state st = nir_range_state_create(impl);
   EXPECT_EQ(st.capacity, impl->ssa_alloc + impl->ssa_alloc / 4);
   EXPECT_EQ(st.highest_index, -1);
   const nir_fclass_set s = nir_float_class_query(&st, sum);
   // The common operand was classified once and stored; later queries hit the cache.
   EXPECT_TRUE(st.valid[x->index / 32] & (1u << (x->index % 32)));
   EXPECT_EQ(st.highest_index, (int32_t)sum->index);
   EXPECT_EQ(nir_float_class_query(&st, sum), s);
   // A value made after the state (index above its capacity) is answered once the state is
   // reset, which grows the cache.
   std::vector<nir_value *> made;
   for (unsigned i = 0; i < 40; i++)
      made.push_back(op(b, nir_op_fneg, {i ? made.back() : sum}));
   nir_range_state_reset(&st);
   EXPECT_GE(st.capacity, impl->ssa_alloc);
   EXPECT_EQ(st.highest_index, -1);
   EXPECT_EQ(nir_float_class_query(&st, made.back()), s);
   // Even without the reset, a value beyond the capacity is answered (uncached).
   nir_value *late = op(b, nir_op_fabs, {made.back()});
   for (unsigned i = 0; i < 200; i++)
      late = op(b, nir_op_fabs, {late});
   EXPECT_EQ(nir_float_class_query(&st, late) & 0x7ff, s & 0x7ff);
   nir_range_state_destroy(&st);
}

// 100,000 dependent values: the explicit stacks carry the query, not the native stack.
TEST_F(NirFloatClass, LongChainNeedsNoNativeStack)
{
   nir_bblock *b = entry();
   nir_value *v = clamped(b, 0.0f, 1.0f);
   nir_value *one = fconst(b, {1.0f});
   for (unsigned i = 0; i < 100000; i++)
      v = op(b, i % 2 ? nir_op_fmul : nir_op_fmin, {v, one});
   EXPECT_EQ(query(v), 0x8e0 | 0x010);
}

void *failing_realloc(void *block, size_t size)
{
   if (size == 0) {
      free(block);
      return nullptr;
   }
   return nullptr;
}

// Running out of memory fails the query ("nothing known") and marks the state failed; the
// process goes on.
TEST_F(NirFloatClass, AllocationFailureIsReported)
{
   nir_bblock *b = entry();
   nir_value *v = clamped(b, 0.0f, 1.0f);
   for (unsigned i = 0; i < 200; i++)
      v = op(b, nir_op_fabs, {v});
   nir_range_state st = nir_range_state_create(impl);
   nir_range_set_realloc_for_testing(failing_realloc);
   EXPECT_EQ(nir_float_class_query(&st, v), 0xfff);
   EXPECT_TRUE(st.failed);
   nir_range_state st2 = nir_range_state_create(impl);
   EXPECT_TRUE(st2.failed);
   EXPECT_EQ(st2.capacity, 0u);
   nir_range_set_realloc_for_testing(nullptr);
   // Without a cache the query still answers.
   st2.failed = false;
   EXPECT_EQ(nir_float_class_query(&st2, v), 0x8e0 | 0x010);
   EXPECT_FALSE(st2.failed);
   nir_range_state_destroy(&st);
   nir_range_state_destroy(&st2);
   bool failed = false;
   util_hashmap *cache = util_hashmap_create_pointer_keyed(nullptr);
   nir_value *n = op(b, nir_op_iadd, {imm(b, 1), uniform_input(b, 0)});
   for (unsigned i = 0; i < 100; i++)
      n = op(b, nir_op_iadd, {n, imm(b, 1)});
   nir_range_set_realloc_for_testing(failing_realloc);
   EXPECT_EQ(nir_ssa_unsigned_bound_query(shader, cache, n, 0, &failed), 0xffffffffu);
   EXPECT_TRUE(failed);
   failed = false;
   EXPECT_EQ(nir_ssa_known_trailing_zeros(cache, n, 0, &failed), 0u);
   EXPECT_TRUE(failed);
   nir_range_set_realloc_for_testing(nullptr);
   util_hashmap_destroy(cache, nullptr);
}

// ---- The host oracle ------------------------------------------------------------------------------

// A random value of one class at a bit size; non-integral values below -1 or above 1 only when
// the set carries the flag; denormals only when the set also holds the zero of their sign (a
// denormal constant is classified with it).
uint64_t sample_class(std::mt19937_64 &rng, unsigned cls, nir_fclass_set set, unsigned bits)
{
   std::uniform_real_distribution<double> unit(0.0, 1.0);
   const bool flag = set & 0x800;
   auto big = [&]() {
      // Magnitudes from just above 1 to beyond the range of the bit size.
      const double e = unit(rng) * (bits == 16 ? 17 : bits == 32 ? 130 : 1030);
      double m = std::exp2(e) * (1 + unit(rng));
      if (m <= 1)
         m = 1.5;
      if (!flag || rng() % 3 == 0)
         m = std::floor(m) < 2 ? 2 : std::floor(m);
      return m;
   };
   auto frac = [&](bool negative) {
      const bool tiny_ok = set & (negative ? 0x010 : 0x020);
      double m = unit(rng);
      if (rng() % 4 == 0)
         m = std::exp2(-unit(rng) * (tiny_ok ? (bits == 16 ? 24 : bits == 32 ? 149 : 1074)
                                             : (bits == 16 ? 14 : bits == 32 ? 126 : 1022)));
      if (m <= 0 || m >= 1)
         m = 0.5;
      return negative ? -m : m;
   };
   double v;
   switch (cls) {
   case 0: v = -INFINITY; break;
   case 1: v = -big(); break;
   case 2: v = -1; break;
   case 3: v = frac(true); break;
   case 4: v = -0.0; break;
   case 5: v = 0.0; break;
   case 6: v = frac(false); break;
   case 7: v = 1; break;
   case 8: v = big(); break;
   case 9: v = INFINITY; break;
   default: v = NAN; break;
   }
   uint64_t out;
   if (bits == 64) {
      if (std::isinf(v) && cls != 0 && cls != 9)
         v = std::copysign(1.7e308, v);
      out = f64_bits(v);
      if (cls == 10)
         out |= rng() & 0xfffffffffffffull;
      return out;
   }
   // Narrow the value by truncating its magnitude so that it keeps its class.
   if (bits == 32) {
      float f = (float)v;
      if (std::isinf(f) && !std::isinf(v))
         f = std::copysign(3.4e38f, (float)v);
      if (cls == 3 || cls == 6) {
         if (f == 0 || std::fabs(f) >= 1)
            f = cls == 3 ? -0.5f : 0.5f;
      }
      if ((cls == 1 || cls == 8) && std::fabs(f) <= 1)
         f = cls == 1 ? -2.0f : 2.0f;
      if ((cls == 1 || cls == 8) && !flag)
         f = std::floor(f);
      out = f32_bits(f);
      if (cls == 10)
         out |= rng() & 0x3fffff;
      return out;
   }
   uint16_t h = util_f32_to_f16_rtz((float)v);
   float back = util_f16_to_f32(h);
   if ((cls == 1 || cls == 8) && (std::isinf(back) || std::fabs(back) <= 1))
      h = util_f32_to_f16(cls == 1 ? -2.0f : 2.0f);
   if ((cls == 3 || cls == 6) && (back == 0 || std::fabs(back) >= 1))
      h = util_f32_to_f16(cls == 3 ? -0.5f : 0.5f);
   if ((cls == 1 || cls == 8) && !flag)
      h = util_f32_to_f16(std::floor(util_f16_to_f32(h)));
   if (cls == 10)
      h |= rng() & 0x1ff;
   return h;
}

// A random consistent set: a subset of the eleven classes, with the flag whenever a fractional
// class is in it (and sometimes otherwise).
nir_fclass_set random_set(std::mt19937_64 &rng)
{
   nir_fclass_set s = 0;
   while (!(s & 0x7ff)) {
      const unsigned density = 1 + rng() % 5;
      for (unsigned c = 0; c < 11; c++)
         if (rng() % 6 < density)
            s |= 1u << c;
   }
   if ((s & 0x048) || rng() % 2)
      s |= 0x800;
   return s;
}

uint64_t sample_set(std::mt19937_64 &rng, nir_fclass_set set, unsigned bits)
{
   unsigned classes[11], n = 0;
   for (unsigned c = 0; c < 11; c++)
      if (set & (1u << c))
         classes[n++] = c;
   return sample_class(rng, classes[rng() % n], set, bits);
}

enum operand_form { FORM_DISTINCT, FORM_SAME, FORM_NEGATED };

struct oracle_case {
   uint32_t op;
   unsigned bits;     // result bit size
   unsigned src_bits; // operand bit size
   operand_form form;
};

class NirFloatClassOracle : public NirFloatClass {
 protected:
   // An instruction of the opcode over fresh inputs in the given form; its operands' sets are
   // what the rule is handed.
   nir_alu_insn *make(const oracle_case &c)
   {
      nir_bblock *b = entry();
      const nir_alu_op_info &info = nir_alu_op_table[c.op];
      nir_alu_insn *a = nir_alu_alloc(shader, c.op);
      nir_value *x = uniform_input(b, 0, info.input_sizes[0] ? info.input_sizes[0] : 1, c.src_bits);
      for (unsigned i = 0; i < info.num_inputs; i++) {
         const unsigned comps = info.input_sizes[i] ? info.input_sizes[i] : 1;
         const unsigned bits = nir_alu_type_base(info.input_types[i]) == nir_type_bool ? 1
                                                                                     : c.src_bits;
         nir_value *v = uniform_input(b, 1 + i, comps, bits);
         if (i == 0)
            v = x;
         if (i == 1 && c.form == FORM_SAME)
            v = x;
         if (i == 1 && c.form == FORM_NEGATED)
            v = op(b, nir_op_fneg, {x});
         a->src[i].src.value = v;
      }
      nir_value_setup(&a->insn, &a->def, info.output_size ? info.output_size : 1, c.bits);
      nir_instr_place_at_cursor(nir_insert_after_block, b, &a->insn);
      return a;
   }
};

const char *op_name(uint32_t op)
{
   return nir_alu_op_table[op].name;
}

TEST_F(NirFloatClassOracle, HostClassLiesInThePredictedSet)
{
   const oracle_case cases[] = {
      {nir_op_mov, 32, 32, FORM_DISTINCT}, {nir_op_fneg, 32, 32, FORM_DISTINCT},
      {nir_op_fabs, 32, 32, FORM_DISTINCT}, {nir_op_fceil, 32, 32, FORM_DISTINCT},
      {nir_op_ffloor, 32, 32, FORM_DISTINCT}, {nir_op_ftrunc, 32, 32, FORM_DISTINCT},
      {nir_op_fround_even, 32, 32, FORM_DISTINCT}, {nir_op_ffract, 32, 32, FORM_DISTINCT},
      {nir_op_fexp2, 32, 32, FORM_DISTINCT}, {nir_op_flog2, 32, 32, FORM_DISTINCT},
      {nir_op_fsat, 32, 32, FORM_DISTINCT}, {nir_op_fsign, 32, 32, FORM_DISTINCT},
      {nir_op_fsqrt, 32, 32, FORM_DISTINCT}, {nir_op_frsq, 32, 32, FORM_DISTINCT},
      {nir_op_frcp, 32, 32, FORM_DISTINCT}, {nir_op_fsin, 32, 32, FORM_DISTINCT},
      {nir_op_fcos, 32, 32, FORM_DISTINCT}, {nir_op_fadd, 32, 32, FORM_DISTINCT},
      {nir_op_fadd, 32, 32, FORM_SAME}, {nir_op_fsub, 32, 32, FORM_DISTINCT},
      {nir_op_fmul, 32, 32, FORM_DISTINCT}, {nir_op_fmul, 32, 32, FORM_SAME},
      {nir_op_fmul, 32, 32, FORM_NEGATED}, {nir_op_fmulz, 32, 32, FORM_DISTINCT},
      {nir_op_fmulz, 32, 32, FORM_NEGATED}, {nir_op_ffma, 32, 32, FORM_DISTINCT},
      {nir_op_ffma, 32, 32, FORM_SAME}, {nir_op_ffmaz, 32, 32, FORM_DISTINCT},
      {nir_op_flrp, 32, 32, FORM_DISTINCT}, {nir_op_fmin, 32, 32, FORM_DISTINCT},
      {nir_op_fmax, 32, 32, FORM_DISTINCT}, {nir_op_fpow, 32, 32, FORM_DISTINCT},
      {nir_op_bcsel, 32, 32, FORM_DISTINCT}, {nir_op_fdot2, 32, 32, FORM_SAME},
      {nir_op_fdot2, 32, 32, FORM_NEGATED}, {nir_op_f2f16, 16, 32, FORM_DISTINCT},
      {nir_op_f2f16_rtz, 16, 32, FORM_DISTINCT}, {nir_op_f2f16_rtne, 16, 32, FORM_DISTINCT},
      {nir_op_f2f32, 32, 64, FORM_DISTINCT}, {nir_op_f2f32, 32, 16, FORM_DISTINCT},
      {nir_op_f2f64, 64, 32, FORM_DISTINCT}, {nir_op_fadd, 64, 64, FORM_DISTINCT},
      {nir_op_fmul, 16, 16, FORM_DISTINCT}, {nir_op_fsqrt, 16, 16, FORM_DISTINCT},
      {nir_op_i2f32, 32, 32, FORM_DISTINCT}, {nir_op_u2f32, 32, 32, FORM_DISTINCT},
      {nir_op_i2f16, 16, 32, FORM_DISTINCT}, {nir_op_u2f16, 16, 32, FORM_DISTINCT},
      {nir_op_b2f32, 32, 1, FORM_DISTINCT}, {nir_op_b2i32, 32, 1, FORM_DISTINCT},
   };
   const unsigned set_pairs = 1000, samples_per_pair = 1000; // a million per opcode
   std::mt19937_64 rng(0x5eed);
   std::string failures;
   for (const oracle_case &c : cases) {
      nir_alu_insn *a = make(c);
      const nir_alu_op_info &info = nir_alu_op_table[c.op];
      unsigned bad = 0;
      std::string first;
      for (unsigned p = 0; p < set_pairs; p++) {
         nir_fclass_set sets[3] = {random_set(rng), random_set(rng), random_set(rng)};
         if (c.form == FORM_SAME)
            sets[1] = sets[0];
         if (c.form == FORM_NEGATED)
            sets[1] = nir_fclass_negate(sets[0]);
         const nir_fclass_set predicted = nir_fclass_alu_rule(a, sets, 0);
         for (unsigned s = 0; s < samples_per_pair; s++) {
            nir_const_slot src[3][16] = {};
            const nir_const_slot *ptrs[3] = {src[0], src[1], src[2]};
            for (unsigned i = 0; i < info.num_inputs; i++) {
               const unsigned comps = info.input_sizes[i] ? info.input_sizes[i] : 1;
               for (unsigned k = 0; k < comps; k++) {
                  if (nir_alu_type_base(info.input_types[i]) == nir_type_bool)
                     src[i][k].u64 = rng() & 1;
                  else if (i == 1 && c.form == FORM_SAME)
                     src[i][k] = src[0][k];
                  else if (i == 1 && c.form == FORM_NEGATED)
                     src[i][k].u64 = src[0][k].u64 ^ (UINT64_C(1) << (c.src_bits - 1));
                  else
                     src[i][k].u64 = sample_set(rng, sets[i], c.src_bits);
               }
            }
            nir_const_slot out[16] = {};
            const unsigned eval_bits = nir_alu_type_bit_size(info.output_type) ? c.src_bits : c.bits;
            nir_const_eval_alu_opcode(c.op, out, nullptr, info.output_size ? info.output_size : 1,
                                      eval_bits, ptrs, 0);
            const nir_fclass_set got = host_class(out[0].u64, c.bits);
            if (got & ~predicted) {
               if (!bad++) {
                  char buf[256];
                  snprintf(buf, sizeof(buf),
                           "%s/%u form %d: sets %03x %03x %03x predicted %03x, operands %llx %llx "
                           "%llx gave %llx (class %03x)\n",
                           op_name(c.op), c.bits, (int)c.form, sets[0], sets[1], sets[2],
                           predicted, (unsigned long long)src[0][0].u64,
                           (unsigned long long)src[1][0].u64, (unsigned long long)src[2][0].u64,
                           (unsigned long long)out[0].u64, got);
                  first = buf;
               }
            }
         }
      }
      if (bad)
         failures += first;
   }
   EXPECT_EQ(failures, "");
}

} // namespace
