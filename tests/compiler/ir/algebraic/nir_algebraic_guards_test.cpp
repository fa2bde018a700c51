// Rewrites that hold only under a guard, and expansions whose open-coded form is easy to get
// wrong: each case builds one expression, runs the table that holds the rule with the options
// that turn it on, and checks the values computed on the inputs where an unguarded or naive
// form goes wrong (ties of rounding, infinities, NaN, signed zeros, sign fill, carries).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "compiler/ir/algebraic/nir_algebraic_passes.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/nir_validate.h"
#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "util/mem/memctx.h"

namespace {

uint64_t f32(float f)
{
   uint32_t u;
   memcpy(&u, &f, sizeof(u));
   return u;
}

const uint8_t kKeepAll = FP_MATH_PRESERVE_SZ | FP_MATH_PRESERVE_INF | FP_MATH_PRESERVE_NAN;

using expr_builder = std::function<nir_value *(nir_build_ctx *, const std::vector<nir_value *> &)>;

struct guard_case {
   const char *name;
   bool late; // the late table, else the main one
   void (*set_options)(nir_algebraic_options *);
   uint8_t fp_math; // the float controls every built instruction carries
   unsigned bits;   // bit size of the inputs
   expr_builder build;
   std::vector<std::vector<uint64_t>> lanes; // the inputs of each lane
   std::vector<uint64_t> expected;           // the output of each lane
   bool float_result;                        // any NaN stands for an expected NaN
   uint32_t removed_op = 0;                  // an opcode the pass must have rewritten away
};

void no_options(nir_algebraic_options *) {}

unsigned count_op(nir_shader_ir *s, uint32_t op)
{
   unsigned n = 0;
   nir_func_body *impl = nir_link_owner<nir_func_record>(nir_seq_list_first(&s->functions))->impl;
   for (nir_insn *i = nir_block_first_insn(nir_impl_entry_block(impl)); i; i = nir_insn_next(i))
      n += i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == op;
   return n;
}

bool is_nan(uint64_t v, unsigned bits)
{
   if (bits == 16)
      return (v & 0x7c00) == 0x7c00 && (v & 0x3ff);
   float f;
   const uint32_t u = (uint32_t)v;
   memcpy(&f, &u, sizeof(f));
   return std::isnan(f);
}

void run_case(const guard_case &gc)
{
   SCOPED_TRACE(gc.name);
   void *mem = memctx_create(nullptr);
   nir_compiler_options options = {};
   gc.set_options(&options.algebraic);
   nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &options, "guard");
   memctx_reparent(mem, b.shader);
   const unsigned lanes = (unsigned)gc.lanes.size();
   b.shader->info.workgroup_size[0] = lanes;
   b.fp_math_ctrl = gc.fp_math;
   std::vector<nir_value *> in;
   for (unsigned i = 0; i < gc.lanes[0].size(); i++)
      in.push_back(nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input,
                                                    (int32_t)i, 1, gc.bits));
   nir_value *result = gc.build(&b, in);
   const unsigned result_bits = result->bit_size;
   nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
   out->src[0].value = result;
   out->num_components = 1;
   nir_builder_emit_instr(&b, &out->insn);

   bool (*pass)(nir_shader_ir *) =
      gc.late ? nir_pass_algebraic_rules_late : nir_pass_algebraic_rules_main;
   for (unsigned round = 0; round < 16 && pass(b.shader); round++) {
   }
   char *messages = nullptr;
   nir_validate_shader(b.shader, &messages);
   EXPECT_EQ(messages, nullptr) << (messages ? messages : "");
   if (gc.removed_op) {
      EXPECT_EQ(count_op(b.shader, gc.removed_op), 0u) << "the rule did not fire";
   }

   interp_config c;
   c.workgroup_size[0] = lanes;
   for (unsigned i = 0; i < in.size(); i++)
      for (unsigned lane = 0; lane < lanes; lane++)
         c.divergent_inputs[i].push_back({gc.lanes[lane][i]});
   const interp_result r = interp_run(b.shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   const uint64_t mask = result_bits == 64 ? ~0ull : (1ull << result_bits) - 1;
   for (unsigned lane = 0; lane < lanes; lane++) {
      const uint64_t got = r.unit_outputs.at(0)[lane][0] & mask, want = gc.expected[lane] & mask;
      if (gc.float_result && is_nan(want, result_bits)) {
         EXPECT_TRUE(is_nan(got, result_bits)) << "lane " << lane << std::hex << " got 0x" << got;
      } else {
         EXPECT_EQ(got, want) << "lane " << lane << std::hex << " got 0x" << got << " want 0x"
                              << want;
      }
   }
   memctx_free(mem);
}

nir_value *imm(nir_build_ctx *b, double v) { return nir_builder_imm_float(b, v, 32); }
nir_value *iimm(nir_build_ctx *b, uint64_t v, unsigned bits) { return nir_builder_imm_int(b, v, bits); }

// Rounding to nearest even expanded where the hardware lacks it: ties go to the even neighbour,
// the largest float below one half rounds to zero, the sign of zero stays.
TEST(AlgebraicGuards, RoundToEvenExpansionRoundsTiesToEven)
{
   const float in[] = {2.5f, 1.5f, 0.5f, 0.49999997f, -2.5f, -1.5f, 3.5f, -0.5f, 4.5f,
                       8388609.0f, -0.49999997f, 1e30f, INFINITY, -0.0f, 2.75f, -2.25f};
   const float want[] = {2.0f, 2.0f, 0.0f, 0.0f, -2.0f, -2.0f, 4.0f, -0.0f, 4.0f,
                         8388609.0f, -0.0f, 1e30f, INFINITY, -0.0f, 3.0f, -2.0f};
   guard_case gc{"fround_even", true,
                 [](nir_algebraic_options *o) { o->expand_fround_even = 1; }, 0, 32,
                 [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
                    return nir_builder_alu_1src(b, nir_op_fround_even, v[0]);
                 },
                 {}, {}, true, nir_op_fround_even};
   for (unsigned i = 0; i < sizeof(in) / sizeof(in[0]); i++) {
      gc.lanes.push_back({f32(in[i])});
      gc.expected.push_back(f32(want[i]));
   }
   run_case(gc);
}

// bfloat16 conversion expanded: round to nearest even (a truncation gets the ties with an odd
// last bit and everything above a half wrong), overflow to infinity, NaN stays a quiet NaN.
TEST(AlgebraicGuards, BfloatConversionRoundsToNearestEven)
{
   guard_case gc{"f2bf", false,
                 [](nir_algebraic_options *o) { o->expand_bfloat16_conversions = 1; }, 0, 32,
                 [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
                    return nir_builder_alu_1src(b, nir_op_f2bf, v[0]);
                 },
                 {{0x3f808000}, {0x3f818000}, {0x3f80c000}, {0x3f80ffff}, {0x3f807fff},
                  {0x7f7fffff}, {0xff800000}, {0x7f800001}, {0x80000000}, {0x00000001}},
                 {0x3f80, 0x3f82, 0x3f81, 0x3f81, 0x3f80, 0x7f80, 0xff80, 0x7fc0, 0x8000, 0x0000},
                 true, nir_op_f2bf};
   run_case(gc);
}

TEST(AlgebraicGuards, GuardedFamiliesKeepTheValuesTheyWouldLose)
{
   const uint64_t inf = f32(INFINITY), nan = f32(NAN);
   const guard_case cases[] = {
      // 0 * inf is NaN and 0 * 1 + -0 is +0: the addend alone is neither.
      {"ffma(0, a, b) keeping specials", false, no_options, kKeepAll, 32,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          return nir_builder_alu_3src(b, nir_op_ffma, imm(b, 0.0), v[0], v[1]);
       },
       {{inf, f32(1.0f)}, {f32(1.0f), f32(-0.0f)}, {nan, f32(2.0f)}, {f32(2.0f), f32(3.0f)}},
       {nan, f32(0.0f), nan, f32(3.0f)}, true},
      {"ffma(-0, a, b) keeping specials", false, no_options, kKeepAll, 32,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          return nir_builder_alu_3src(b, nir_op_ffma, imm(b, -0.0), v[0], v[1]);
       },
       {{f32(-1.0f), f32(-0.0f)}, {f32(-INFINITY), f32(1.0f)}, {f32(2.0f), f32(3.0f)}},
       {f32(0.0f), nan, f32(3.0f)}, true},
      // Where the specials need not be kept, the product goes.
      {"ffma(0, a, b) without specials", false, no_options, 0, 32,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          return nir_builder_alu_3src(b, nir_op_ffma, imm(b, 0.0), v[0], v[1]);
       },
       {{f32(2.0f), f32(3.0f)}, {f32(-5.0f), f32(0.5f)}}, {f32(3.0f), f32(0.5f)}, true,
       nir_op_ffma},
      // Two arithmetic shifts past the size fill with the sign, not with zero.
      {"ishr(ishr(a, 20), 20)", false, no_options, 0, 32,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          return nir_builder_alu_2src(b, nir_op_ishr,
                                      nir_builder_alu_2src(b, nir_op_ishr, v[0], iimm(b, 20, 32)),
                                      iimm(b, 20, 32));
       },
       {{0x80000000}, {0x7fffffff}, {0xfffff000}, {0x40000000}},
       {0xffffffff, 0, 0xffffffff, 0}, false},
      {"ishr(ishr(a@8, 5), 5)", false, no_options, 0, 8,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          return nir_builder_alu_2src(b, nir_op_ishr,
                                      nir_builder_alu_2src(b, nir_op_ishr, v[0], iimm(b, 5, 32)),
                                      iimm(b, 5, 32));
       },
       {{0x80}, {0x7f}, {0xc0}}, {0xff, 0, 0xff}, false},
      {"ushr(ushr(a, 20), 20)", false, no_options, 0, 32,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          return nir_builder_alu_2src(b, nir_op_ushr,
                                      nir_builder_alu_2src(b, nir_op_ushr, v[0], iimm(b, 20, 32)),
                                      iimm(b, 20, 32));
       },
       {{0x80000000}, {0xffffffff}}, {0, 0}, false},
      {"ishl(ishl(a, 20), 20)", false, no_options, 0, 32,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          return nir_builder_alu_2src(b, nir_op_ishl,
                                      nir_builder_alu_2src(b, nir_op_ishl, v[0], iimm(b, 20, 32)),
                                      iimm(b, 20, 32));
       },
       {{1}, {0xffffffff}}, {0, 0}, false},
      // Right shifts do not distribute over a sum: the carry out of the low bits is lost.
      {"iadd(ushr(a, c), ushr(b, c))", false, no_options, 0, 32,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          return nir_builder_alu_2src(b, nir_op_iadd, nir_builder_alu_2src(b, nir_op_ushr, v[0], v[2]),
                                      nir_builder_alu_2src(b, nir_op_ushr, v[1], v[2]));
       },
       {{1, 1, 1}, {3, 5, 1}, {0xffffffff, 1, 1}}, {0, 3, 0x7fffffff}, false},
      {"iadd(ishr(a, c), ishr(b, c))", false, no_options, 0, 32,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          return nir_builder_alu_2src(b, nir_op_iadd, nir_builder_alu_2src(b, nir_op_ishr, v[0], v[2]),
                                      nir_builder_alu_2src(b, nir_op_ishr, v[1], v[2]));
       },
       {{1, 1, 1}, {0xffffffff, 0xffffffff, 1}, {0x80000000, 0x80000000, 31}},
       {0, 0xfffffffe, 0xfffffffe}, false},
      // A zero component of a dot product still multiplies an infinity or NaN into NaN.
      {"fdot4(vec4(x, x, x, 0), y) keeping specials", false, no_options, kKeepAll, 32,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          nir_value *zero = imm(b, 0.0);
          const nir_scalar_pick xs[] = {{v[0], 0}, {v[0], 0}, {v[0], 0}, {zero, 0}};
          const nir_scalar_pick ys[] = {{v[1], 0}, {v[1], 0}, {v[1], 0}, {v[1], 0}};
          return nir_builder_alu_2src(b, nir_op_fdot4, nir_builder_vec_from_scalars(b, xs, 4),
                                      nir_builder_vec_from_scalars(b, ys, 4));
       },
       {{f32(1.0f), inf}, {f32(1.0f), nan}, {f32(1.0f), f32(2.0f)}}, {nan, nan, f32(6.0f)}, true},
      // fabs turns -0 into +0, which a sum keeping signed zeros tells apart.
      {"bcsel(flt(a, 0), -a, a) + b keeping signed zeros", false, no_options, FP_MATH_PRESERVE_SZ,
       32,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          nir_value *sel = nir_builder_alu_3src(
             b, nir_op_bcsel, nir_builder_alu_2src(b, nir_op_flt, v[0], imm(b, 0.0)),
             nir_builder_alu_1src(b, nir_op_fneg, v[0]), v[0]);
          return nir_builder_alu_2src(b, nir_op_fadd, sel, v[1]);
       },
       {{f32(-0.0f), f32(-0.0f)}, {f32(-2.0f), f32(1.0f)}}, {f32(-0.0f), f32(3.0f)}, true},
      {"bcsel(flt(a, 0), -a, a) + b without signed zeros", false, no_options, 0, 32,
       [](nir_build_ctx *b, const std::vector<nir_value *> &v) {
          nir_value *sel = nir_builder_alu_3src(
             b, nir_op_bcsel, nir_builder_alu_2src(b, nir_op_flt, v[0], imm(b, 0.0)),
             nir_builder_alu_1src(b, nir_op_fneg, v[0]), v[0]);
          return nir_builder_alu_2src(b, nir_op_fadd, sel, v[1]);
       },
       {{f32(-2.0f), f32(1.0f)}, {f32(3.0f), f32(1.0f)}}, {f32(3.0f), f32(4.0f)}, true,
       nir_op_bcsel},
   };
   for (const guard_case &gc : cases)
      run_case(gc);
}

// 2 raised to an integer becomes 1.0 scaled by it where the hardware scales, but the scaling
// turns every result outside the normal range of single precision into 0: byte exponents into
// half and double results agree with the power at their ends, single-precision results and wider
// or unsigned exponents keep the infinities and denormals of the power.
TEST(AlgebraicGuards, PowersOfTwoOfIntegersScaleOnlyWhereTheEndsAgree)
{
   auto native_ldexp = [](nir_algebraic_options *o) { o->native_ldexp = 1; };
   auto exp2_of = [](uint32_t conversion) {
      return [conversion](nir_build_ctx *b, const std::vector<nir_value *> &v) {
         return nir_builder_alu_1src(b, nir_op_fexp2, nir_builder_alu_1src(b, conversion, v[0]));
      };
   };
   const guard_case cases[] = {
      // 2^127 and 2^16 overflow the half, 2^-25 rounds to 0, 2^-24 is its smallest denormal.
      {"fexp2(i2f16(a@8))", false, native_ldexp, 0, 8, exp2_of(nir_op_i2f16),
       {{0x7f}, {0x80}, {15}, {16}, {0xe8}, {0xe7}, {0xf2}, {0}},
       {0x7c00, 0, 0x7800, 0x7c00, 0x0001, 0, 0x0400, 0x3c00}, true, nir_op_fexp2},
      // 2^-128 and 2^127 are normal doubles.
      {"fexp2(i2f64(a@8))", false, native_ldexp, 0, 8, exp2_of(nir_op_i2f64),
       {{0x80}, {0x7f}, {0xff}, {3}},
       {0x37f0000000000000, 0x47e0000000000000, 0x3fe0000000000000, 0x4020000000000000}, false,
       nir_op_fexp2},
      // Single-precision denormals the scaling would make 0.
      {"fexp2(i2f32(a@8))", false, native_ldexp, 0, 8, exp2_of(nir_op_i2f32),
       {{0x81}, {0x80}, {0x82}, {0x7f}},
       {0x00400000, 0x00200000, 0x00800000, 0x7f000000}, true},
      // Infinities past 2^127 the scaling would make 0.
      {"fexp2(i2f32(a@32))", false, native_ldexp, 0, 32, exp2_of(nir_op_i2f32),
       {{128}, {0x7fffffff}, {(uint32_t)-149}, {(uint32_t)-150}, {10}},
       {f32(INFINITY), f32(INFINITY), 0x00000001, 0, f32(1024.0f)}, true},
      {"fexp2(i2f16(a@16))", false, native_ldexp, 0, 16, exp2_of(nir_op_i2f16),
       {{200}, {15}}, {0x7c00, 0x7800}, true},
      // An unsigned byte reaches 2^255.
      {"fexp2(u2f16(a@8))", false, native_ldexp, 0, 8, exp2_of(nir_op_u2f16),
       {{200}, {15}}, {0x7c00, 0x7800}, true},
   };
   for (const guard_case &gc : cases)
      run_case(gc);
}

} // namespace
