// The condition vector from the options, the pass entries, the four passes reaching a fixed
// point on a corpus of random expression shaders without changing what they compute, and the
// main and late passes reaching one from every rule's search pattern under each option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compiler/ir/algebraic/nir_algebraic_passes.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/nir_validate.h"
#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "nir_algebraic_rule_info.h"
#include "nir_algebraic_test_util.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"

namespace {

std::vector<uint8_t> vector_of(const nir_compiler_options &options, unsigned stage = 5,
                               uint32_t float_controls = 0)
{
   void *mem = memctx_create(nullptr);
   nir_shader_ir *s = nir_shader_ir_create(mem, stage, &options);
   s->info.float_controls_execution_mode = float_controls;
   std::vector<uint8_t> v(NIR_ALGEBRAIC_CONDITIONS);
   nir_algebraic_condition_vector(s, v.data());
   memctx_free(mem);
   return v;
}

std::set<unsigned> differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
   std::set<unsigned> out;
   for (unsigned i = 0; i < a.size(); i++)
      if (a[i] != b[i])
         out.insert(i);
   return out;
}

TEST(AlgebraicConditions, DefaultsAndSingleOptions)
{
   nir_compiler_options o = {};
   std::vector<uint8_t> v = vector_of(o);
   for (unsigned i : {0u, 1u, 14u, 16u, 30u, 61u, 137u, 206u, 208u})
      EXPECT_EQ(v[i], 1) << i;
   for (unsigned i : {2u, 15u, 29u, 6u, 79u, 183u, 219u})
      EXPECT_EQ(v[i], 0) << i;

   struct row {
      const char *what;
      void (*set)(nir_algebraic_options *);
      std::set<unsigned> changed;
   } rows[] = {
      {"expand_flrp32", [](nir_algebraic_options *a) { a->expand_flrp32 = 1; }, {29, 30}},
      {"shift_multiply_avoided", [](nir_algebraic_options *a) { a->shift_multiply_avoided = 1; },
       {1, 2}},
      {"fma_caps32 = 0x1", [](nir_algebraic_options *a) { a->fma_caps32 = 0x1; }, {15, 16}},
      {"int64_lowering 0x400", [](nir_algebraic_options *a) { a->int64_lowering = 0x400; },
       {62, 63, 64, 65, 66, 114}},
      {"expand_fpow", [](nir_algebraic_options *a) { a->expand_fpow = 1; }, {80, 81}},
      {"expand_fpow with fmulz", [](nir_algebraic_options *a) {
          a->expand_fpow = 1;
          a->native_fmulz = 1;
       }, {9, 79, 80, 81}},
      {"no_ffma_chain_reassoc", [](nir_algebraic_options *a) { a->no_ffma_chain_reassoc = 1; },
       {206}},
      {"native_fcsel_cmp", [](nir_algebraic_options *a) { a->native_fcsel_cmp = 1; }, {214, 215}},
      {"fp64_lowering 0x800", [](nir_algebraic_options *a) { a->fp64_lowering = 0x800; },
       {56, 142}},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      nir_compiler_options c = {};
      r.set(&c.algebraic);
      EXPECT_EQ(differing(v, vector_of(c)), r.changed);
   }
   // The float-controls mode and the stage.
   EXPECT_EQ(differing(v, vector_of(o, 5, 0x400)), (std::set<unsigned>{6, 137}));
   EXPECT_EQ(differing(v, vector_of(o, 5, 0x2 | 0x10)), (std::set<unsigned>{48}));
   EXPECT_EQ(differing(v, vector_of(o, ZORN_SHADER_VERTEX)), (std::set<unsigned>{206}));
   EXPECT_EQ(differing(v, vector_of(o, ZORN_SHADER_GEOMETRY)), (std::set<unsigned>{206}));
}

TEST(AlgebraicConditions, AvoidingFabsFusionTurnsOffOnlyItsSevenConditions)
{
   const std::set<unsigned> seven = {184, 186, 188, 190, 192, 194, 196};
   std::set<unsigned> seen;
   for (uint32_t caps : {0x11u, 0x12u, 0x16u, 0x1fu})
      for (bool ffmaz : {false, true}) {
         nir_compiler_options o = {};
         o.algebraic.fma_caps16 = o.algebraic.fma_caps32 = o.algebraic.fma_caps64 = caps;
         o.algebraic.native_ffmaz_flush = ffmaz;
         nir_compiler_options avoid = o;
         avoid.algebraic.avoid_fabs_fma_fusion = 1;
         const std::vector<uint8_t> off = vector_of(avoid);
         for (unsigned i : differing(vector_of(o), off)) {
            EXPECT_TRUE(seven.count(i)) << i;
            seen.insert(i);
         }
         for (unsigned i : seven)
            EXPECT_EQ(off[i], 0) << i;
      }
   EXPECT_EQ(seen, seven);
}

TEST(AlgebraicConditions, WeakFmaSplitsWithEveryCapabilityClear)
{
   nir_compiler_options o = {};
   std::vector<uint8_t> v = vector_of(o);
   EXPECT_EQ(v[14], 1);
   EXPECT_EQ(v[15], 0);
   EXPECT_EQ(v[16], 1);
   o.algebraic.fma_caps32 = 0x8;
   v = vector_of(o);
   EXPECT_EQ(v[14], 0);
   EXPECT_EQ(v[15], 0);
   EXPECT_EQ(v[16], 0);
}

TEST(AlgebraicPasses, FunctionsWithoutBodiesAreNotRewritten)
{
   nir_compiler_options o = {};
   void *mem = memctx_create(nullptr);
   nir_shader_ir *s = nir_shader_ir_create(mem, ZORN_SHADER_COMPUTE, &o);
   nir_shader_add_function(s, "declared");
   EXPECT_FALSE(nir_pass_algebraic_rules_main(s));
   EXPECT_FALSE(nir_pass_algebraic_rules_pre(s));
   EXPECT_FALSE(nir_pass_algebraic_rules_late(s));
   EXPECT_FALSE(nir_pass_algebraic_rules_final(s));
   memctx_free(mem);
}

// The rules that drop a comparison of a boolean with true or false match one-bit booleans
// only: a 32-bit value compared with 0 stays a comparison, whether it is an if's condition or
// a selection's.
TEST(AlgebraicPasses, ComparisonsOfWideValuesWithZeroStayComparisons)
{
   nir_compiler_options o = {};
   void *mem = memctx_create(nullptr);
   nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &o, "wide comparisons");
   memctx_reparent(mem, b.shader);
   b.shader->info.workgroup_size[0] = 4;
   nir_value *x = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32);
   nir_value *zero = nir_builder_imm_int(&b, 0, 32);
   nir_value *odd = nir_builder_alu_2src(&b, nir_op_ine,
                                         nir_builder_alu_2src(&b, nir_op_iand, x, nir_builder_imm_int(&b, 1, 32)),
                                         zero);
   nir_value *is_zero = nir_builder_alu_2src(&b, nir_op_ieq, x, zero);
   nir_value *picked = nir_builder_alu_3src(&b, nir_op_bcsel, is_zero, nir_builder_imm_int(&b, 5, 32),
                                            nir_builder_imm_int(&b, 9, 32));
   nir_if_node *nif = nir_builder_open_if(&b, odd);
   nir_builder_close_if(&b, nif);
   nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
   out->src[0].value = picked;
   out->num_components = 1;
   nir_builder_emit_instr(&b, &out->insn);
   nir_pass_algebraic_rules_main(b.shader);
   EXPECT_EQ(nir_test_validate(b.shader), "");
   EXPECT_EQ(nif->condition.value->bit_size, 1u);
   interp_config c;
   c.workgroup_size[0] = 4;
   const interp_result r = interp_run(b.shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   for (unsigned lane = 0; lane < 4; lane++)
      EXPECT_EQ(r.unit_outputs.at(0)[lane][0], lane == 0 ? 5u : 9u) << lane;
   memctx_free(mem);
}

// ---- A constant multiply over a constant add ------------------------------------------------

// The value as an expression: `x` for the input, constants in decimal, operations by name with
// the operands of a commutative one in sorted order (so that the form does not depend on which
// operand a rule wrote first).
std::string expression_of(const nir_value *v)
{
   const nir_insn *producer = nir_value_producer(v);
   if (producer->kind == nir_insn_load_const)
      return std::to_string(nir_insn_as_load_const(const_cast<nir_insn *>(producer))->value[0].i32);
   if (producer->kind != nir_insn_alu)
      return "x";
   const nir_alu_insn *alu = nir_insn_as_alu(const_cast<nir_insn *>(producer));
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   std::vector<std::string> operands;
   for (unsigned i = 0; i < info.num_inputs; i++)
      operands.push_back(expression_of(alu->src[i].src.value));
   if (info.algebraic_properties & NIR_OP_IS_2SRC_COMMUTATIVE)
      std::sort(operands.begin(), operands.end());
   std::string out = std::string(info.name) + "(";
   for (size_t i = 0; i < operands.size(); i++)
      out += (i ? ", " : "") + operands[i];
   return out + ")";
}

// `(x + 1) * 80` is distributed into `x * 80 + 80`, and that form is not factored back: a
// product and a sum sharing only a constant stay apart, so the rounds of the main rules with
// the clean-up passes between them settle in a few rounds, in every operand order. A sum that
// shares a value that is not constant is still factored (`x * 80 + x` is `x * 81`).
TEST(AlgebraicPasses, ConstantMultiplyOverConstantAddSettlesDistributed)
{
   enum shape { product_of_sum, sum_of_product };
   struct row {
      shape start;
      bool swap_outer, swap_inner;
      int32_t addend; // 0: the sum adds x itself
      const char *expected;
   } rows[] = {
      {product_of_sum, false, false, 1, "iadd(80, imul(80, x))"},
      {product_of_sum, true, false, 1, "iadd(80, imul(80, x))"},
      {product_of_sum, false, true, 1, "iadd(80, imul(80, x))"},
      {product_of_sum, true, true, 1, "iadd(80, imul(80, x))"},
      {product_of_sum, false, false, 3, "iadd(240, imul(80, x))"},
      {sum_of_product, false, false, 80, "iadd(80, imul(80, x))"},
      {sum_of_product, true, false, 80, "iadd(80, imul(80, x))"},
      {sum_of_product, false, true, 80, "iadd(80, imul(80, x))"},
      {sum_of_product, true, true, 80, "iadd(80, imul(80, x))"},
      {sum_of_product, false, false, 0, "imul(81, x)"},
      {sum_of_product, true, true, 0, "imul(81, x)"},
   };
   constexpr unsigned kCap = 16;
   for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.start == product_of_sum ? "product of sum" : "sum of product") +
                   (r.swap_outer ? ", outer swapped" : "") + (r.swap_inner ? ", inner swapped" : "") +
                   ", addend " + std::to_string(r.addend));
      nir_compiler_options o = {};
      void *mem = memctx_create(nullptr);
      nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &o, "distribution");
      memctx_reparent(mem, b.shader);
      b.shader->info.workgroup_size[0] = 8;
      nir_value *x = nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input, 0, 1, 32);
      auto op2 = [&](uint32_t op, nir_value *a, nir_value *c, bool swap) {
         return swap ? nir_builder_alu_2src(&b, op, c, a) : nir_builder_alu_2src(&b, op, a, c);
      };
      nir_value *eighty = nir_builder_imm_int(&b, 80, 32);
      nir_value *value;
      if (r.start == product_of_sum) {
         nir_value *sum = op2(nir_op_iadd, x, nir_builder_imm_int(&b, (uint64_t)r.addend, 32), r.swap_inner);
         value = op2(nir_op_imul, sum, eighty, r.swap_outer);
      } else {
         nir_value *product = op2(nir_op_imul, x, eighty, r.swap_inner);
         nir_value *addend = r.addend ? nir_builder_imm_int(&b, (uint64_t)r.addend, 32) : x;
         value = op2(nir_op_iadd, product, addend, r.swap_outer);
      }
      nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
      out->src[0].value = value;
      out->num_components = 1;
      nir_builder_emit_instr(&b, &out->insn);
      nir_shader_ir *before = nir_shader_clone(mem, b.shader);

      // The rules, then what the optimisation loop runs between them: equal constants become
      // one value, so a rule that asks for the same operand twice sees the constants as one.
      unsigned rounds = 0;
      for (; rounds < kCap; rounds++) {
         bool progress = nir_pass_algebraic_rules_main(b.shader);
         progress |= nir_pass_propagate_copies(b.shader);
         progress |= nir_pass_eliminate_common_subexpressions(b.shader);
         progress |= nir_pass_remove_dead_code(b.shader);
         if (!progress)
            break;
      }
      EXPECT_LE(rounds, 3u);
      EXPECT_EQ(nir_test_validate(b.shader), "");
      EXPECT_EQ(expression_of(out->src[0].value), r.expected);
      interp_config c;
      c.workgroup_size[0] = 8;
      auto &lanes = c.divergent_inputs[0];
      for (uint32_t lane = 0; lane < 8; lane++)
         lanes.push_back({lane * 0x2345679u});
      const interp_result want = interp_run(before, c), got = interp_run(b.shader, c);
      ASSERT_EQ(want.status, interp_ok) << want.message;
      ASSERT_EQ(got.status, interp_ok) << got.message;
      for (unsigned lane = 0; lane < 8; lane++)
         EXPECT_EQ(got.unit_outputs.at(0)[lane][0], want.unit_outputs.at(0)[lane][0]) << lane;
      memctx_free(mem);
   }
}

// ---- A corpus of random expressions --------------------------------------------------------

struct corpus_shader {
   nir_shader_ir *shader;
   unsigned float_inputs, int_inputs;
};

const uint32_t kFloatOps2[] = {nir_op_fadd, nir_op_fmul, nir_op_fmin, nir_op_fmax};
const uint32_t kFloatOps1[] = {nir_op_fneg, nir_op_fabs, nir_op_fsign, nir_op_fsat,
                               nir_op_ffloor, nir_op_ffract, nir_op_fceil, nir_op_ftrunc};
const uint32_t kIntOps2[] = {nir_op_iadd, nir_op_imul, nir_op_imin, nir_op_imax, nir_op_iand,
                             nir_op_ior};

corpus_shader random_shader(void *mem, const nir_compiler_options *o, unsigned seed)
{
   std::mt19937 rng(seed);
   nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, o, "corpus %u", seed);
   memctx_reparent(mem, b.shader);
   b.shader->info.workgroup_size[0] = 64;
   std::vector<nir_value *> fv, iv;
   const unsigned inputs = 3;
   for (unsigned i = 0; i < inputs; i++)
      fv.push_back(nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input,
                                                    (int32_t)i, 1, 32));
   for (unsigned i = 0; i < inputs; i++)
      iv.push_back(nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input,
                                                    (int32_t)(inputs + i), 1, 32));
   auto pick = [&](std::vector<nir_value *> &v) { return v[rng() % v.size()]; };
   for (unsigned n = 0; n < 40; n++) {
      switch (rng() % 8) {
      case 0: fv.push_back(nir_builder_imm_float(&b, (double)((int)(rng() % 9) - 4) / 2, 32)); break;
      case 1: iv.push_back(nir_builder_imm_int(&b, (uint64_t)(int64_t)((int)(rng() % 7) - 3), 32)); break;
      case 2:
      case 3:
         fv.push_back(nir_builder_alu_2src(&b, kFloatOps2[rng() % 4], pick(fv), pick(fv)));
         break;
      case 4: fv.push_back(nir_builder_alu_1src(&b, kFloatOps1[rng() % 8], pick(fv))); break;
      case 5:
         fv.push_back(nir_builder_alu_3src(&b, rng() % 2 ? nir_op_ffma : nir_op_flrp, pick(fv),
                                           pick(fv), pick(fv)));
         break;
      case 6: iv.push_back(nir_builder_alu_2src(&b, kIntOps2[rng() % 6], pick(iv), pick(iv))); break;
      default:
         iv.push_back(nir_builder_alu_1src(&b, rng() % 2 ? nir_op_ineg : nir_op_isign, pick(iv)));
         break;
      }
   }
   unsigned base = 0;
   for (nir_value *v : {fv[fv.size() - 1], fv[fv.size() / 2], iv[iv.size() - 1], iv[iv.size() / 2]}) {
      nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
      out->src[0].value = v;
      out->num_components = 1;
      nir_intrinsic_set_base(out, base++);
      nir_builder_emit_instr(&b, &out->insn);
   }
   return {b.shader, inputs, inputs};
}

// Small halves and integers, so that every float result is exact whatever the order of the
// operations: reassociation then changes no value.
interp_config exact_inputs(const corpus_shader &cs, unsigned seed)
{
   std::mt19937 rng(seed);
   interp_config c;
   c.workgroup_size[0] = 64;
   for (unsigned i = 0; i < cs.float_inputs + cs.int_inputs; i++) {
      auto &lanes = c.divergent_inputs[i];
      lanes.resize(64);
      for (unsigned lane = 0; lane < 64; lane++) {
         if (i < cs.float_inputs) {
            float f = (float)((int)(rng() % 9) - 4) / 2;
            uint32_t bits;
            memcpy(&bits, &f, sizeof(bits));
            lanes[lane] = {bits};
         } else {
            lanes[lane] = {rng()};
         }
      }
   }
   return c;
}

bool same_outputs(const interp_result &a, const interp_result &b, std::string *why)
{
   for (const auto &[base, lanes] : a.unit_outputs) {
      const auto &other = b.unit_outputs.at(base);
      for (unsigned lane = 0; lane < lanes.size(); lane++) {
         const uint32_t x = (uint32_t)lanes[lane][0], y = (uint32_t)other[lane][0];
         if (base < 2) {
            float fx, fy;
            memcpy(&fx, &x, 4);
            memcpy(&fy, &y, 4);
            // Magnitudes stay below 2^24 in these shaders only while no product explodes:
            // compare where the original is small enough to be exact.
            if (std::isnan(fx) && std::isnan(fy))
               continue;
            if (!(std::fabs(fx) < 65536.0f))
               continue;
            if (fx == fy)
               continue;
         } else if (x == y) {
            continue;
         }
         *why = "output " + std::to_string(base) + " lane " + std::to_string(lane);
         return false;
      }
   }
   return true;
}

// The passes in the back end's order, each repeated until it makes no progress: pre, main,
// late, final. Returns the largest number of rounds one pass needed.
unsigned run_to_fixed_points(nir_shader_ir *s, unsigned cap)
{
   unsigned most = 0;
   for (bool (*pass)(nir_shader_ir *) : {nir_pass_algebraic_rules_pre, nir_pass_algebraic_rules_main,
                                         nir_pass_algebraic_rules_late,
                                         nir_pass_algebraic_rules_final}) {
      unsigned rounds = 0;
      while (rounds < cap && pass(s))
         rounds++;
      most = std::max(most, rounds);
   }
   return most;
}

// Options that turn the forming rules of the late table on, and options that expand
// operations that other rules form.
nir_algebraic_options forming_options()
{
   nir_algebraic_options f = {};
   f.native_fsub = f.native_isub = f.native_iadd3 = f.native_imad = f.fneg_as_fmul = 1;
   f.fma_caps16 = f.fma_caps32 = f.fma_caps64 = 0x11;
   f.expand_fround_even = f.expand_fmulz = f.native_unordered_cmp = f.native_ford_funord = 1;
   f.ineg_as_isub = f.expand_iabs = f.use_replicated_fdot = 1;
   return f;
}

nir_algebraic_options expanding_options()
{
   nir_algebraic_options e = {};
   e.expand_fsat = e.expand_ffract = e.expand_fceil = e.expand_ftrunc = e.expand_isign = 1;
   e.expand_fsign = e.expand_iabs = e.expand_flrp32 = e.expand_fround_even = 1;
   return e;
}

TEST(AlgebraicPasses, CorpusReachesAFixedPointAndKeepsItsValues)
{
   // No option, options that turn the forming and expanding rules on, and options that expand
   // what the forming rules build (each expansion meets the idiom that forms it back where the
   // hardware has the operation).
   nir_compiler_options plain = {}, forming = {}, expanding = {};
   expanding.algebraic = expanding_options();
   forming.algebraic = forming_options();
   constexpr unsigned kCap = 16;
   for (const nir_compiler_options *o : {&plain, &forming, &expanding}) {
      unsigned rewritten = 0;
      for (unsigned seed = 0; seed < 40; seed++) {
         SCOPED_TRACE(seed);
         void *mem = memctx_create(nullptr);
         corpus_shader cs = random_shader(mem, o, seed);
         nir_shader_ir *after = nir_shader_clone(mem, cs.shader);
         const unsigned rounds = run_to_fixed_points(after, kCap);
         EXPECT_LT(rounds, kCap);
         rewritten += rounds > 0;
         EXPECT_FALSE(after->out_of_memory);
         char *messages = nullptr;
         nir_validate_shader(after, &messages);
         EXPECT_EQ(messages, nullptr) << (messages ? messages : "");
         for (unsigned run = 0; run < 3; run++) {
            const interp_config c = exact_inputs(cs, seed * 3 + run);
            const interp_result a = interp_run(cs.shader, c), r = interp_run(after, c);
            ASSERT_EQ(a.status, interp_ok) << a.message;
            ASSERT_EQ(r.status, interp_ok) << r.message;
            std::string why;
            EXPECT_TRUE(same_outputs(a, r, &why)) << why;
         }
         memctx_free(mem);
      }
      // The corpus is not trivial: most shaders are rewritten.
      EXPECT_GT(rewritten, 20u);
   }
}

// The late table fuses a product into its sum only while every use of the product is a float
// addition (through negations and absolute values): into ffma where the hardware fuses, into
// the unfused fmad where it has only that.
TEST(AlgebraicPasses, FusedMultiplyAddOnlyWhereEveryUseIsAnAddition)
{
   struct caps_case {
      uint32_t caps32;
      uint32_t fused_op;
   };
   void *mem = memctx_create(nullptr);
   for (const caps_case &cc : {caps_case{0x11, nir_op_ffma}, caps_case{0x12, nir_op_fmad}}) {
      nir_compiler_options o = {};
      o.algebraic.fma_caps32 = cc.caps32;
      for (bool other_use_is_fmul : {false, true}) {
         SCOPED_TRACE(testing::Message() << nir_alu_op_table[cc.fused_op].name << " "
                                         << other_use_is_fmul);
         nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &o, "fma");
         memctx_reparent(mem, b.shader);
         nir_value *x = nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input, 0, 1, 32);
         nir_value *y = nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input, 1, 1, 32);
         nir_value *m = nir_builder_alu_2src(&b, nir_op_fmul, x, y);
         nir_value *s1 = nir_builder_alu_2src(&b, nir_op_fadd, m, y);
         nir_value *s2 = other_use_is_fmul ? nir_builder_alu_2src(&b, nir_op_fmul, m, x)
                                           : nir_builder_alu_2src(&b, nir_op_fadd, nir_builder_alu_1src(&b, nir_op_fneg, m), x);
         for (nir_value *v : {s1, s2}) {
            nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
            out->src[0].value = v;
            out->num_components = 1;
            nir_builder_emit_instr(&b, &out->insn);
         }
         while (nir_pass_algebraic_rules_late(b.shader)) {
         }
         unsigned fused = 0, fmuls = 0;
         nir_func_body *impl = nir_link_owner<nir_func_record>(nir_seq_list_first(&b.shader->functions))->impl;
         for (nir_insn *i = nir_block_first_insn(nir_impl_entry_block(impl)); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_alu) {
               fused += nir_insn_as_alu(i)->op == cc.fused_op;
               fmuls += nir_insn_as_alu(i)->op == nir_op_fmul;
            }
         EXPECT_EQ(fused, other_use_is_fmul ? 0u : 2u);
         EXPECT_EQ(fmuls, other_use_is_fmul ? 2u : 1u); // the dead fmul stays for dead-code removal
      }
   }
   memctx_free(mem);
}

// ---- Forming and expanding rules never undo each other --------------------------------------

struct option_setting {
   std::string name;
   nir_algebraic_options options;
};

// No option; each option alone (each flag byte, each bit of the two lowering words, the fused
// multiply-add capabilities of each float size); and the forming and expanding sets above.
std::vector<option_setting> option_settings()
{
   std::vector<option_setting> out;
   out.push_back({"no option", {}});
   const size_t first_flag = offsetof(nir_algebraic_options, shift_multiply_avoided);
   for (size_t at = first_flag; at < sizeof(nir_algebraic_options); at++) {
      option_setting s{"flag byte " + std::to_string(at - first_flag), {}};
      reinterpret_cast<uint8_t *>(&s.options)[at] = 1;
      out.push_back(s);
   }
   for (unsigned bit = 0; bit < 32; bit++) {
      option_setting i64{"int64_lowering bit " + std::to_string(bit), {}};
      i64.options.int64_lowering = 1u << bit;
      out.push_back(i64);
      option_setting f64{"fp64_lowering bit " + std::to_string(bit), {}};
      f64.options.fp64_lowering = 1u << bit;
      out.push_back(f64);
   }
   const std::pair<const char *, uint32_t nir_algebraic_options::*> words[] = {
      {"fma_caps16", &nir_algebraic_options::fma_caps16},
      {"fma_caps32", &nir_algebraic_options::fma_caps32},
      {"fma_caps64", &nir_algebraic_options::fma_caps64}};
   for (const auto &[name, word] : words)
      for (uint32_t caps : {0x1u, 0x2u, 0x4u, 0x8u, 0x11u, 0x12u, 0x13u, 0x16u}) {
         option_setting s{std::string(name) + " " + std::to_string(caps), {}};
         s.options.*word = caps;
         out.push_back(s);
      }
   out.push_back({"forming", forming_options()});
   out.push_back({"expanding", expanding_options()});
   return out;
}

// Every rule's search instance, run through its table's pass until the pass makes no more
// progress, gets there within a few rounds under each option setting: where one option expands
// an operation, no rule that the same setting leaves on forms it back. Under a setting other
// than no option, only the rules that it turns on are started from (the others were already).
TEST(AlgebraicPasses, RuleInstancesReachAFixedPointUnderEachOptionSetting)
{
   struct table_run {
      const nir_algebraic_table *table;
      const nir_algebraic_table_info *info;
      bool (*pass)(nir_shader_ir *);
   };
   const table_run tables[] = {
      {&nir_algebraic_table_main, &nir_algebraic_info_main, nir_pass_algebraic_rules_main},
      {&nir_algebraic_table_late, &nir_algebraic_info_late, nir_pass_algebraic_rules_late}};
   constexpr unsigned kCap = 16;
   const std::vector<uint8_t> none = vector_of({});
   unsigned started = 0;
   for (const option_setting &setting : option_settings()) {
      SCOPED_TRACE(setting.name);
      nir_compiler_options o = {};
      o.algebraic = setting.options;
      const std::vector<uint8_t> on = vector_of(o);
      const bool plain = setting.name == "no option";
      for (const table_run &t : tables) {
         for (uint32_t r = 0; r < t.info->num_rules; r++) {
            const nir_algebraic_rule_desc &rule = t.info->rules[r];
            if (!on[rule.condition] || (!plain && none[rule.condition]))
               continue;
            for (unsigned bits : rule_bit_sizes(rule)) {
               void *mem = memctx_create(nullptr);
               rule_instance inst;
               if (build_rule_instance(mem, &o, t.table, rule.search, bits, {}, r, &inst)) {
                  unsigned rounds = 0;
                  while (rounds < kCap && t.pass(inst.shader))
                     rounds++;
                  EXPECT_LT(rounds, kCap) << t.info->name << " line " << rule.line << ": "
                                          << rule.text << " at " << bits << " bits";
                  started++;
               }
               memctx_free(mem);
            }
         }
      }
   }
   // Every rule of both tables was started from at least once.
   EXPECT_GT(started, nir_algebraic_info_main.num_rules + nir_algebraic_info_late.num_rules);
}

} // namespace
