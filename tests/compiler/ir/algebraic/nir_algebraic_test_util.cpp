/*
 * Builds small compute shaders that match a rule's search pattern, or miss it in one chosen place,
 * and checks by interpretation that the rewriting pass keeps their results. A pattern is walked in
 * preorder both to list its near misses and to build the instance, and the visit number ties a
 * miss to its node, so the two walks must number alike. Each variable leaf that is not a constant
 * becomes one or more test inputs, and the list of them is later used to fill the lanes. The check
 * clones the shader, applies one transform to the clone under a trace, runs both versions on the
 * same inputs and compares their outputs lane by lane.
 */
#include "nir_algebraic_test_util.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compiler/ir/algebraic/nir_algebraic_predicates.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/analysis/nir_range.h"
#include "compiler/ir/nir_validate.h"
#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "util/numeric/half_float.h"
#include "util/mem/memctx.h"

// ---- Trace -------------------------------------------------------------------------------

namespace {

// Trace callback: `data` is the AlgebraicTrace that registered itself in its constructor. The
// transform is stored by value, so the list can be read after the pass has finished.
void record(const nir_algebraic_table *, const nir_algebraic_transform *t, void *data)
{
   static_cast<AlgebraicTrace *>(data)->applied.push_back(*t);
}

} // namespace

// The hook is a single global setting that holds a pointer to this object, so the object must stay
// in place while it is registered, and two live traces would not both be fed.
AlgebraicTrace::AlgebraicTrace()
{
   nir_algebraic_set_trace(record, this);
}

// Clears the hook rather than restoring a previous one, so that no later pass calls `record` with
// a pointer to a dead object.
AlgebraicTrace::~AlgebraicTrace()
{
   nir_algebraic_set_trace(nullptr, nullptr);
}

// Both indices must match: a transform is identified by its search and replace pair, so one with
// the same search but another replacement is not counted.
unsigned AlgebraicTrace::count(uint16_t search, uint16_t replace) const
{
   unsigned n = 0;
   for (const nir_algebraic_transform &t : applied)
      n += t.search == search && t.replace == replace;
   return n;
}

// ---- Near misses -------------------------------------------------------------------------

namespace {

// State of one walk over a search pattern. `occurrence` is the number the next visited node gets,
// starting from 0 at the root.
struct walk_state {
   const nir_algebraic_table *table;
   unsigned occurrence = 0;
   uint32_t vars_seen = 0;
};

// Visits the pattern in preorder and hands `f` each node with its visit number. For an addition of
// `a` and a constant, the root is 0, `a` is 1 and the constant is 2. A node referenced twice is
// visited twice and gets two numbers. `build` counts in the same order, and any change here must
// be mirrored there.
template <typename F>
void walk_search(walk_state *w, uint16_t index, F f)
{
   const nir_algebraic_node *node = &w->table->nodes[index];
   f(node, w->occurrence++);
   if (node->kind != nir_algebraic_node_expr)
      return;
   // Opcode numbers from NIR_ALU_OP_COUNT up stand for families that `build` resolves to a real
   // opcode by bit size. They have no entry in the opcode table, so indexing it with them would
   // run past its end; they are walked as having one operand.
   unsigned op = node->expr.opcode;
   const unsigned k = op >= NIR_ALU_OP_COUNT ? 1 : nir_alu_op_table[op].num_inputs;
   for (unsigned i = 0; i < k; i++)
      walk_search(w, node->expr.srcs[i], f);
}

} // namespace

// Lists single changes that should each stop the pattern from matching; every entry is later built
// as an instance of its own. A pattern with no forbidden flag, constant, repeated variable or use
// condition gives an empty list.
std::vector<rule_miss> rule_near_misses(const nir_algebraic_table *table, uint16_t search)
{
   std::vector<rule_miss> out;
   walk_state w{table};
   uint32_t seen = 0;
   walk_search(&w, search, [&](const nir_algebraic_node *n, unsigned occ) {
      if (n->kind == nir_algebraic_node_expr) {
         // Only flags the opcode can carry make a near miss.
         const unsigned op = n->expr.opcode;
         const uint8_t mask = op < NIR_ALU_OP_COUNT ? nir_alu_op_table[op].fp_math_ctrl_mask : 0;
         if (n->expr.flags & NIR_ALGEBRAIC_FORBID_MASK & mask)
            out.push_back({rule_miss::forbidden_flags, occ});
         // Conditions are compared as function pointers, and entry 0 of the table is taken to be
         // the one that an additional use breaks. Reading entry 0 is valid here because a node
         // with `cond >= 0` implies a nonempty list. The root, number 0, gets no such miss.
         if (n->expr.cond >= 0 && table->expr_conds[n->expr.cond] == table->expr_conds[0] &&
             occ != 0)
            out.push_back({rule_miss::extra_use, occ});
      } else if (n->kind == nir_algebraic_node_const) {
         out.push_back({rule_miss::other_constant, occ});
      } else {
         // The low seven bits are the variable's index and the bit above is the constant marker,
         // so both forms of a variable share an index. Only a second or later occurrence can be
         // split: for an operation on `a` and `a`, the miss is at node 2, not at node 1. The
         // 32-bit `seen` needs indices below 32.
         const unsigned v = n->var.var & 0x7f;
         if (seen & (1u << v))
            out.push_back({rule_miss::split_repeat, occ});
         seen |= 1u << v;
      }
   });
   return out;
}

// ---- Instances ---------------------------------------------------------------------------

namespace {

// Everything the recursive `build` shares between nodes: the shader under construction, the values
// already bound to variables, the inputs created so far and the one deviation to make, if any.
struct instance_builder {
   nir_build_ctx b;
   const nir_algebraic_table *table;
   unsigned bits;
   rule_miss miss;
   // Next preorder number. It is compared with `miss.occurrence`, which came from `walk_search`.
   unsigned occurrence = 0;
   // The first value built for each variable, null until then. Repeats return it, which makes the
   // operands the same SSA value.
   nir_value *vars[NIR_ALGEBRAIC_MAX_VARS] = {};
   std::vector<rule_input> inputs;
   std::mt19937_64 rng;
   // The operand that an extra_use miss reads a second time, through unit-test output 1; null for
   // the other instances.
   nir_value *extra = nullptr;
   // Cleared when the pattern cannot be expressed at the requested size. Building still runs to
   // the end, so the flag has to be tested before the instance is used.
   bool ok = true;
};

// Creates a fresh input and records how its lanes must be filled. The base is the input's position
// in `inputs`, read before the push, so the first input has base 0 and the second base 1.
// check_rule_instance stores lane values under the same base.
nir_value *input_value(instance_builder *ib, unsigned comps, unsigned bits, bool is_float,
                       uint16_t forbidden = 0)
{
   const uint32_t base = (uint32_t)ib->inputs.size();
   nir_value *v = nir_builder_intrinsic_with_index(&ib->b, nir_intrinsic_unit_test_divergent_input,
                                                   (int32_t)base, comps, bits);
   ib->inputs.push_back({base, comps, bits, is_float, forbidden});
   return v;
}

// ---- Values that satisfy a variable's condition --------------------------------------------
//
// A float-class condition forbids some classes outright and the infinities and NaN only where
// the instruction keeps them; the instances avoid all of them. The input's lanes are drawn from
// the allowed classes, and a wrapper that is the identity on those values lets the range
// analysis see the classes it must rule out.

constexpr uint16_t LT1 = nir_fclass_lt_neg_one, M1 = nir_fclass_neg_one, NF = nir_fclass_neg_frac,
                   NZ = nir_fclass_neg_zero, PZ = nir_fclass_pos_zero, PF = nir_fclass_pos_frac,
                   P1 = nir_fclass_pos_one, GT1 = nir_fclass_gt_pos_one, NINF = nir_fclass_neg_inf,
                   PINF = nir_fclass_pos_inf, FNAN = nir_fclass_nan,
                   NONINT = nir_fclass_non_integral;

enum class_wrap {
   wrap_none,
   wrap_fabs,        // fabs(x)
   wrap_neg_fabs,    // fneg(fabs(x))
   wrap_above_tiny,  // fmax(x, tiny)
   wrap_below_tiny,  // fmin(x, -tiny)
   wrap_fsat,        // fsat(x)
   wrap_open_unit,   // fmin(fmax(x, tiny), largest below 1)
   wrap_at_least_1,  // fmax(x, 1.0)
   wrap_at_most_1,   // fmin(x, 1.0)
   wrap_floor,       // ffloor(x)
   wrap_floor_fabs,  // ffloor(fabs(x))
   wrap_away_zero,   // bcsel(flt(x, 0.0), fmin(x, -tiny), fmax(x, tiny))
};

// Ties a float-class condition to the classes its values must not have and to the wrapper that
// makes this visible to analysis. The mask serves both constants and inputs, the wrapper only
// inputs.
struct fclass_case {
   nir_algebraic_var_cond cond;
   uint16_t forbidden;
   class_wrap wrap;
};

// Looked up by condition. The `_num` forms differ from their plain forms by also excluding NaN:
// greater than zero leaves PF, P1, GT1, PINF and NaN, and its `_num` form leaves the first four. A
// condition without a row here is handled by the other branches of the callers or gets an
// unconstrained value.
const fclass_case kFclassCases[] = {
   {nir_cond_fclass_lt_zero_num, NZ | PZ | PF | P1 | GT1 | PINF | FNAN, wrap_below_tiny},
   {nir_cond_fclass_lt_zero, NZ | PZ | PF | P1 | GT1 | PINF, wrap_below_tiny},
   {nir_cond_fclass_gt_zero_num, LT1 | M1 | NF | NZ | PZ | NINF | FNAN, wrap_above_tiny},
   {nir_cond_fclass_gt_zero, LT1 | M1 | NF | NZ | PZ | NINF, wrap_above_tiny},
   {nir_cond_fclass_ge_zero_num, LT1 | M1 | NF | NINF | FNAN, wrap_fabs},
   {nir_cond_fclass_ge_zero, LT1 | M1 | NF | NINF, wrap_fabs},
   {nir_cond_fclass_ge_pos_zero, LT1 | M1 | NF | NZ | NINF, wrap_fabs},
   {nir_cond_fclass_le_zero_num, PF | P1 | GT1 | PINF | FNAN, wrap_neg_fabs},
   {nir_cond_fclass_le_zero, PF | P1 | GT1 | PINF, wrap_neg_fabs},
   {nir_cond_fclass_zero_to_one_num, LT1 | M1 | NF | GT1 | NINF | PINF | FNAN, wrap_fsat},
   {nir_cond_fclass_zero_to_one, LT1 | M1 | NF | GT1 | NINF | PINF, wrap_fsat},
   {nir_cond_fclass_open_zero_one, LT1 | M1 | NF | NZ | PZ | P1 | GT1 | NINF | PINF | FNAN,
    wrap_open_unit},
   {nir_cond_fclass_ge_one_num, LT1 | M1 | NF | NZ | PZ | PF | NINF | FNAN, wrap_at_least_1},
   {nir_cond_fclass_ge_one, LT1 | M1 | NF | NZ | PZ | PF | NINF, wrap_at_least_1},
   {nir_cond_fclass_le_one, GT1 | PINF, wrap_at_most_1},
   {nir_cond_fclass_nonneg_integral, LT1 | M1 | NF | NONINT | NINF, wrap_floor_fabs},
   {nir_cond_fclass_not_zero, NZ | PZ, wrap_away_zero},
   {nir_cond_fclass_not_zero_num, NZ | PZ | FNAN, wrap_away_zero},
   {nir_cond_fclass_finite_not_zero, NZ | PZ | NINF | PINF | FNAN, wrap_away_zero},
   {nir_cond_fclass_finite, NINF | PINF | FNAN, wrap_none},
   {nir_cond_fclass_not_nan, FNAN, wrap_none},
   {nir_cond_fclass_integral, NONINT, wrap_floor},
};

// A null result is how callers learn that a condition is not a float-class one, so it is an
// expected answer and not an error.
const fclass_case *fclass_case_of(nir_algebraic_var_cond c)
{
   for (const fclass_case &fc : kFclassCases)
      if (fc.cond == c)
         return &fc;
   return nullptr;
}

// One class bit in common with the mask is enough to reject the value; a mask of 0 admits
// everything.
bool value_allowed(uint64_t raw, unsigned bits, uint16_t forbidden)
{
   return !(nir_fclass_of_constant(raw, bits) & forbidden);
}

// The smallest normal of 16-bit floats, a normal value at every size.
constexpr double kTiny = 1.0 / 16384;

// Immediates are made at the size of `x`, so one wrapper serves 16, 32 and 64 bits. The bounds
// used are exactly representable in 16 bits, so none of them rounds to zero or to one.
nir_value *wrap_class(instance_builder *ib, class_wrap w, nir_value *x)
{
   nir_build_ctx *b = &ib->b;
   const unsigned bits = x->bit_size;
   auto imm = [&](double d) { return nir_builder_imm_float(b, d, bits); };
   switch (w) {
   case wrap_none: return x;
   case wrap_fabs: return nir_builder_alu_1src(b, nir_op_fabs, x);
   case wrap_neg_fabs:
      return nir_builder_alu_1src(b, nir_op_fneg, nir_builder_alu_1src(b, nir_op_fabs, x));
   case wrap_above_tiny: return nir_builder_alu_2src(b, nir_op_fmax, x, imm(kTiny));
   case wrap_below_tiny: return nir_builder_alu_2src(b, nir_op_fmin, x, imm(-kTiny));
   case wrap_fsat: return nir_builder_alu_1src(b, nir_op_fsat, x);
   // 1 - 1/2048 is the largest 16-bit float below 1.0; a bound closer to one would round to 1.0 at
   // that size and let the excluded value in.
   case wrap_open_unit:
      return nir_builder_alu_2src(b, nir_op_fmin, nir_builder_alu_2src(b, nir_op_fmax, x, imm(kTiny)),
                                  imm(1.0 - 1.0 / 2048));
   case wrap_at_least_1: return nir_builder_alu_2src(b, nir_op_fmax, x, imm(1.0));
   case wrap_at_most_1: return nir_builder_alu_2src(b, nir_op_fmin, x, imm(1.0));
   case wrap_floor: return nir_builder_alu_1src(b, nir_op_ffloor, x);
   case wrap_floor_fabs:
      return nir_builder_alu_1src(b, nir_op_ffloor, nir_builder_alu_1src(b, nir_op_fabs, x));
   // The sign is tested first so that clamping never carries a value across zero. -3.0 takes the
   // fmin branch and stays -3.0, while 0.0 and -0.0 are not less than zero and become +kTiny.
   case wrap_away_zero:
      return nir_builder_alu_3src(b, nir_op_bcsel,
                                  nir_builder_alu_2src(b, nir_op_flt, x, imm(0.0)),
                                  nir_builder_alu_2src(b, nir_op_fmin, x, imm(-kTiny)),
                                  nir_builder_alu_2src(b, nir_op_fmax, x, imm(kTiny)));
   }
   // Reached only with a value outside the enumerators, since each case returns.
   return x;
}

// The low bits a known-multiple condition wants clear, or 0.
unsigned multiple_shift(nir_algebraic_var_cond c)
{
   // The result is a shift count: a multiple of 8 gives 3, because `x << 3` has its low three bits
   // clear. 0 doubles as the answer for conditions of another kind, which works because no listed
   // condition needs a shift of 0.
   return c == nir_cond_known_multiple_of_2    ? 1
          : c == nir_cond_known_multiple_of_4  ? 2
          : c == nir_cond_known_multiple_of_8  ? 3
          : c == nir_cond_known_multiple_of_16 ? 4
          : c == nir_cond_known_multiple_of_32 ? 5
          : c == nir_cond_known_multiple_of_64 ? 6
                                               : 0;
}

// An integer constant that passes the condition at the bit size, picked by `pick` among a few,
// or false when the condition is not one on integer constants.
bool int_constant_for(nir_algebraic_var_cond c, unsigned bits, unsigned pick, uint64_t *out)
{
   // 64 bits is handled apart because shifting a 64-bit value by 64 is undefined.
   const uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
   // Splits the value into halves for the conditions on a low or high half. At 16 bits `h` is 8,
   // `low` is 0xff and `high` is 0xff00.
   const unsigned h = bits / 2;
   const uint64_t low = bits >= 64 ? 0xffffffffull : (1ull << h) - 1, high = mask & ~low;
   // Has nonzero bits in both halves at 8, 16, 32 and 64 bits, so keeping one half never leaves
   // zero. At 8 bits it is 0x87, whose halves are 8 and 7.
   const uint64_t half_pattern = 0x9a6b4c3dd2e1f087ull;
   // Each list must keep passing its condition after the final mask to `bits`, including at 8
   // bits: the positive literals fit in seven bits, and -4 becomes 0xfc there. The lists differ in
   // length, hence the modulo on `pick`.
   std::vector<uint64_t> v;
   if (c == nir_cond_const_pos_pow2)
      v = {4, 2, 8, 16, 1};
   else if (c == nir_cond_const_neg_pow2)
      v = {(uint64_t)-4, (uint64_t)-2, (uint64_t)-8, (uint64_t)-16};
   else if (c == nir_cond_const_two_bits)
      v = {6, 10, 0x12, 0x41};
   else if (c == nir_cond_const_low_mask)
      v = {0x3f, 0x3, 0xf, 0x7f, 0x1};
   else if (c == nir_cond_const_bit_run)
      v = {0x3c, 0x30, 0x0e, 0x78, 0x18};
   else if (c == nir_cond_const_low5_not_zero)
      v = {3, 7, 0x21, 0x1f};
   else if (c == nir_cond_const_below_32 || c == nir_cond_const_fits_16 ||
            c == nir_cond_const_2x_fits_16 || c == nir_cond_const_neg2x_fits_16 ||
            c == nir_cond_const_below_fffc07fc)
      v = {3, 5, 12, 31, 7};
   else if (c == nir_cond_const_not_zero || c == nir_cond_const_not_all_ones ||
            c == nir_cond_not_const_zero)
      v = {3, 5, 2, 7, 12};
   else if (c == nir_cond_const_odd)
      v = {3, 5, 7, 0x41};
   else if (c == nir_cond_const_low_half_zero)
      v = {half_pattern & high, 0x5ull << h & high};
   else if (c == nir_cond_const_high_half_zero)
      v = {half_pattern & low, 0x5ull & low};
   else if (c == nir_cond_const_low_half_ones)
      v = {(half_pattern & high) | low, low};
   else if (c == nir_cond_const_high_half_ones)
      v = {(half_pattern & low) | high, high};
   else
      return false;
   *out = v[pick % v.size()] & mask;
   return true;
}

// A float constant in the condition's classes, or false when the condition is not a float one.
bool float_constant_for(nir_algebraic_var_cond c, unsigned bits, unsigned pick, double *out)
{
   // Handled before the class lookup, since NaN is the wanted value here and the candidate scan
   // below would start with ordinary numbers.
   if (c == nir_cond_const_all_nan || c == nir_cond_const_any_nan) {
      *out = NAN;
      return true;
   }
   uint16_t forbidden;
   // These two have no row in kFclassCases. Excluding zeros, infinities and NaN leaves the finite
   // candidates, which are all exact in 16 bits.
   if (c == nir_cond_const_exact_in_half || c == nir_cond_not_const_zero)
      forbidden = NZ | PZ | NINF | PINF | FNAN;
   else if (const fclass_case *fc = fclass_case_of(c))
      forbidden = fc->forbidden;
   else
      return false;
   // Ordinary values come first and zeros, infinities and NaN last. Since `pick` is 0 to 4, the
   // scan starts among the ordinary ones and gets to the special ones only if the others before
   // them are refused.
   static const double kCandidates[] = {2.0, 0.5, 3.0, -1.5, 4.0, 1.0, -0.5, -2.0, 0.25, -1.0,
                                        0.0, -0.0, INFINITY, -INFINITY, NAN};
   const unsigned n = sizeof(kCandidates) / sizeof(kCandidates[0]);
   // Goes round the whole list once from `pick`. Under a greater-than-zero condition, a pick of 3
   // finds -1.5, refuses it and returns 4.0 from the next slot.
   for (unsigned i = 0; i < n; i++) {
      const double d = kCandidates[(pick + i) % n];
      if (value_allowed(nir_const_value_make_float(d, bits).u64, bits, forbidden)) {
         *out = d;
         return true;
      }
   }
   return false;
}

// Makes a constant that passes `c`, with the same value in each component. It returns nullptr when
// the condition sets no known demand on constants of this type and size, and `build` then falls
// back to constant_value.
nir_value *constant_for_condition(instance_builder *ib, nir_algebraic_var_cond c, unsigned comps,
                                  unsigned bits, bool is_float)
{
   const unsigned pick = (unsigned)(ib->rng() % 5);
   nir_const_slot slots[16] = {};
   double d;
   uint64_t u;
   // Floats start at 16 bits, so a float condition at a smaller size is not served. The integer
   // branch excludes 1 bit, where the listed values would not survive the mask.
   if (is_float && bits >= 16 && float_constant_for(c, bits, pick, &d)) {
      for (unsigned i = 0; i < comps; i++)
         slots[i] = nir_const_value_make_float(d, bits);
   } else if (!is_float && bits > 1 && int_constant_for(c, bits, pick, &u)) {
      for (unsigned i = 0; i < comps; i++)
         slots[i].u64 = u;
   } else {
      return nullptr;
   }
   return nir_builder_const(&ib->b, comps, bits, slots);
}

// A non-constant value that passes the variable's condition, or nullptr when the condition
// says nothing about values.
nir_value *value_for_condition(instance_builder *ib, nir_algebraic_var_cond c, unsigned comps,
                               unsigned bits, bool is_float)
{
   // The restriction is applied twice: the mask keeps other classes out of the lanes, and the
   // wrapper lets the pass prove it from the instructions alone, since it cannot see the lane
   // values.
   if (const fclass_case *fc = fclass_case_of(c); fc && is_float && bits >= 16)
      return wrap_class(ib, fc->wrap, input_value(ib, comps, bits, true, fc->forbidden));
   // These conditions look at the instruction that makes the value, so a bare input would not
   // pass; a product of two new inputs does.
   if ((c == nir_cond_src_is_fmul || c == nir_cond_src_float_alu) && is_float && bits >= 16)
      return nir_builder_alu_2src(&ib->b, nir_op_fmul, input_value(ib, comps, bits, true),
                                  input_value(ib, comps, bits, true));
   // `x << k` has k known zero bits whatever the input is. The count is a 32-bit immediate even
   // when the shifted value has another size.
   if (const unsigned k = multiple_shift(c); k && !is_float)
      return nir_builder_alu_2src(&ib->b, nir_op_ishl, input_value(ib, comps, bits, false),
                                  nir_builder_imm_int(&ib->b, k, 32));
   return nullptr;
}

// Constant for a variable that has no usable condition. Each component is drawn separately, unlike
// in constant_for_condition, so vector components can differ. A 1-bit constant is always true.
nir_value *constant_value(instance_builder *ib, unsigned comps, unsigned bits, bool is_float)
{
   static const double kFloats[] = {2.0, 0.5, 3.0, -1.5, 4.0};
   static const uint64_t kInts[] = {3, 5, 2, 7, 12};
   nir_const_slot slots[16] = {};
   for (unsigned c = 0; c < comps; c++) {
      const unsigned pick = (unsigned)(ib->rng() % 5);
      if (is_float && bits >= 16)
         slots[c] = nir_const_value_make_float(kFloats[pick], bits);
      else
         slots[c].u64 = bits == 1 ? 1 : kInts[pick] & (bits >= 64 ? ~0ull : (1ull << bits) - 1);
   }
   return nir_builder_const(&ib->b, comps, bits, slots);
}

// The component that a variable's condition wants to be a zero constant, or -1.
int zero_component(const instance_builder *ib, const nir_algebraic_node *node)
{
   if (node->var.cond < 0)
      return -1;
   const nir_algebraic_var_cond c = ib->table->var_conds[node->var.cond];
   return c == nir_cond_src_x_is_zero   ? 0
          : c == nir_cond_src_y_is_zero ? 1
          : c == nir_cond_src_z_is_zero ? 2
          : c == nir_cond_src_w_is_zero ? 3
                                        : -1;
}

// A vector of inputs whose component `zero` is the constant 0.0.
nir_value *vector_with_zero(instance_builder *ib, unsigned comps, unsigned bits, unsigned zero)
{
   // Built by hand because each component comes from its own scalar. All swizzles are zero since a
   // scalar has only component 0.
   nir_alu_insn *vec = nir_alu_alloc(ib->b.shader, nir_vec_op_for_width(comps));
   for (unsigned c = 0; c < comps; c++) {
      vec->src[c].src.value = c == zero ? nir_builder_imm_float(&ib->b, 0.0, bits)
                                        : input_value(ib, 1, bits, true);
      memset(vec->src[c].swizzle, 0, sizeof(vec->src[c].swizzle));
   }
   nir_value_setup(&vec->insn, &vec->def, comps, bits);
   nir_builder_emit_instr(&ib->b, &vec->insn);
   return &vec->def;
}

// The bit size a search node has whatever its context, or 0 when its context decides.
unsigned natural_bits(const nir_algebraic_table *table, uint16_t index, unsigned depth)
{
   const nir_algebraic_node *node = &table->nodes[index];
   if (node->bit_size > 0)
      return (unsigned)node->bit_size;
   // Variables and constants without an explicit size take whatever their user asks for. The depth
   // limit bounds the recursion, and giving up counts as unknown.
   if (node->kind != nir_algebraic_node_expr || depth > 16)
      return 0;
   const unsigned op = node->expr.opcode;
   if (op >= NIR_ALU_OP_COUNT)
      return 0;
   const nir_alu_op_info *info = &nir_alu_op_table[op];
   if (unsigned fixed = nir_alu_type_bit_size(info->output_type))
      return fixed;
   // The operand of a conversion has a size of its own, which says nothing about the result.
   if (info->is_conversion)
      return 0;
   // When the result is unsized, it has the size of the unsized operands, so the first of these
   // with a known size decides. Operands of fixed size, such as a 32-bit shift count, are passed
   // over because they would give the wrong answer.
   for (unsigned i = 0; i < info->num_inputs; i++)
      if (!nir_alu_type_bit_size(info->input_types[i]))
         if (unsigned n = natural_bits(table, node->expr.srcs[i], depth + 1))
            return n;
   return 0;
}

// Turns one pattern node and its operands into instructions and returns its value. `comps`, `bits`
// and `is_float` are what the user of the value expects; a size in the node overrides `bits`.
// Operands are built before their instruction is emitted, so definitions precede uses. The
// deviation in `ib->miss` is made only at the node with the matching number.
nir_value *build(instance_builder *ib, uint16_t index, unsigned comps, unsigned bits,
                 bool is_float)
{
   const nir_algebraic_node *node = &ib->table->nodes[index];
   // Taken once per visit and before any return, otherwise the numbers of later nodes would drift
   // from those of `walk_search`.
   const unsigned occ = ib->occurrence++;
   if (node->bit_size > 0)
      bits = (unsigned)node->bit_size;
   if (node->kind == nir_algebraic_node_var) {
      const unsigned v = node->var.var & 0x7f;
      // A variable becomes a constant when the pattern marks it so, or when a constant_var miss
      // asks for it. rule_near_misses makes no miss of that kind; only a caller that passes one
      // gets it.
      const bool constant = (node->var.var & NIR_ALGEBRAIC_VAR_CONSTANT) ||
                            (ib->miss.kind == rule_miss::constant_var && ib->miss.occurrence == occ);
      // A repeat must be the very same value for the pattern to match. A split_repeat miss skips
      // this return at its one occurrence and gets a value of its own.
      if (ib->vars[v] && !(ib->miss.kind == rule_miss::split_repeat && ib->miss.occurrence == occ))
         return ib->vars[v];
      const nir_algebraic_var_cond cond =
         node->var.cond >= 0 ? ib->table->var_conds[node->var.cond] : nullptr;
      nir_value *value = nullptr;
      if (cond && constant)
         value = constant_for_condition(ib, cond, comps, bits, is_float);
      else if (cond)
         value = value_for_condition(ib, cond, comps, bits, is_float);
      // Reached without a value when there is no condition or when the helpers do not know it. A
      // constant is then arbitrary, a condition on a zero component gets a vector with 0.0 in that
      // place, and the rest become plain inputs.
      if (!value)
         value = constant ? constant_value(ib, comps, bits, is_float)
                 : zero_component(ib, node) >= 0
                    ? vector_with_zero(ib, comps, bits, (unsigned)zero_component(ib, node))
                    : input_value(ib, comps, bits, is_float);
      // The first value stays bound even after a split, so further repeats still agree with the
      // first occurrence.
      if (!ib->vars[v])
         ib->vars[v] = value;
      return value;
   }
   if (node->kind == nir_algebraic_node_const) {
      uint64_t raw = nir_algebraic_const_value(&node->constant);
      nir_const_slot slot = {};
      const bool other = ib->miss.kind == rule_miss::other_constant && ib->miss.occurrence == occ;
      // Constant types numbered above BOOL are floats, stored as the bit pattern of a double;
      // hence the copy into `d` before rounding to the wanted size.
      if (node->constant.const_type > NIR_ALGEBRAIC_CONST_BOOL) {
         // There is no float format below 16 bits. The input returned is only a placeholder that
         // lets the callers above finish, and the cleared flag makes build_rule_instance return
         // false.
         if (bits < 16) {
            ib->ok = false;
            return input_value(ib, comps, bits, true);
         }
         double d;
         memcpy(&d, &raw, sizeof(d));
         slot = nir_const_value_make_float(d, bits);
         if (other) {
            // Another value at this size: 1.5 more, or half of a value too large to change by
            // adding 1.5, or for an infinity a finite value of its sign.
            const nir_const_slot more = nir_const_value_make_float(d + 1.5, bits);
            // For 1.0 the first try gives 2.5. At 16 bits, 65504 + 1.5 rounds back to 65504, so
            // half of it, 32752, is used. The comparison is made after rounding because only then
            // is it known whether the constant changed.
            const nir_const_slot half = nir_const_value_make_float(d * 0.5, bits);
            slot = more.u64 != slot.u64   ? more
                   : half.u64 != slot.u64 ? half
                                          : nir_const_value_make_float(std::copysign(2.0, d), bits);
         }
      } else {
         if (other)
            raw = node->constant.const_type == NIR_ALGEBRAIC_CONST_BOOL ? !raw : raw + 1;
         // Must follow the inversion above, which yields 0 or 1. A true boolean has all its bits
         // set at its size: 0xffffffff at 32 bits and 1 at 1 bit.
         if (node->constant.const_type == NIR_ALGEBRAIC_CONST_BOOL && raw)
            raw = ~0ull;
         slot.u64 = bits >= 64 ? raw : raw & ((1ull << bits) - 1);
         if (bits == 1)
            slot.u64 = raw & 1;
      }
      nir_const_slot slots[16];
      for (unsigned c = 0; c < 16; c++)
         slots[c] = slot;
      return nir_builder_const(&ib->b, comps, bits, slots);
   }
   uint32_t op = node->expr.opcode;
   // From here on `op` is a real opcode, so the table can be indexed. `bits` is the size wanted by
   // the context, or the node's own.
   if (op >= NIR_ALU_OP_COUNT)
      op = nir_algebraic_family_member(op, bits);
   const nir_alu_op_info *info = &nir_alu_op_table[op];
   // The size the unsized operands take: that of the first operand whose size is known from
   // below (a comparison is 1-bit whatever it compares), else the result's when the result is
   // unsized too, else the rule's.
   unsigned operand_bits = ib->bits;
   if (!nir_alu_type_bit_size(info->output_type) && !info->is_conversion)
      operand_bits = bits;
   // For a comparison in a 32-bit rule whose first operand is fixed at 16 bits, this sets 16 for
   // both operands. The first operand with a known size wins, and the loop stops there.
   for (unsigned i = 0; i < info->num_inputs; i++)
      if (!nir_alu_type_bit_size(info->input_types[i]))
         if (unsigned n = natural_bits(ib->table, node->expr.srcs[i], 0)) {
            operand_bits = n;
            break;
         }
   nir_value *srcs[NIR_MAX_ALU_INPUTS] = {};
   const unsigned out_comps = info->output_size ? info->output_size : comps;
   for (unsigned i = 0; i < info->num_inputs; i++) {
      // Booleans without a size are the 1-bit ones.
      const unsigned in_bits = nir_alu_type_base(info->input_types[i]) == nir_type_bool &&
                                     !nir_alu_type_bit_size(info->input_types[i])
                                  ? 1
                                  : nir_alu_type_bit_size(info->input_types[i]);
      // Operands of per-component opcodes are as wide as the result, while opcodes such as dot
      // products fix the width of each operand themselves.
      const unsigned in_comps = info->input_sizes[i] ? info->input_sizes[i] : out_comps;
      // A vector's components are read as its uses read it.
      const bool float_src = nir_op_is_vector_ctor(op) ? is_float
                                               : nir_alu_type_base(info->input_types[i]) ==
                                                    nir_type_float;
      // A size fixed by the opcode takes precedence over `operand_bits`.
      srcs[i] = build(ib, node->expr.srcs[i], in_comps, in_bits ? in_bits : operand_bits,
                      float_src);
   }
   nir_alu_insn *alu = nir_alu_alloc(ib->b.shader, op);
   for (unsigned i = 0; i < info->num_inputs; i++) {
      alu->src[i].src.value = srcs[i];
      // An operand pattern that names one component of its result is read through it.
      const nir_algebraic_node *src_node = &ib->table->nodes[node->expr.srcs[i]];
      const unsigned picked = src_node->kind == nir_algebraic_node_expr
                                 ? src_node->expr.component & 0x1f
                                 : NIR_ALGEBRAIC_WHOLE;
      // All 16 entries are filled so that none is left out of range. Without a picked component
      // the swizzle is the identity, and entries past the operand's last component read component
      // 0, which spreads a scalar over a wider operation.
      for (unsigned c = 0; c < 16; c++)
         alu->src[i].swizzle[c] = picked != NIR_ALGEBRAIC_WHOLE
                                     ? (uint8_t)picked
                                     : (uint8_t)(c < srcs[i]->num_components ? c : 0);
   }
   // A normal instance carries no float-math flags at all. The near miss sets the flags that the
   // node forbids, limited to those the opcode can carry.
   const bool flagged = ib->miss.kind == rule_miss::forbidden_flags && ib->miss.occurrence == occ;
   const unsigned fp = flagged ? (node->expr.flags & NIR_ALGEBRAIC_FORBID_MASK) : 0;
   alu->flags = (uint8_t)((fp & info->fp_math_ctrl_mask) << NIR_ALU_FP_MATH_SHIFT);
   unsigned out_bits = nir_alu_type_bit_size(info->output_type);
   if (!out_bits)
      out_bits = operand_bits;
   nir_value_setup(&alu->insn, &alu->def, out_comps, out_bits);
   nir_builder_emit_instr(&ib->b, &alu->insn);
   nir_value *v = &alu->def;
   // A node with an explicit size whose opcode gave another width is not an instance of the
   // pattern, so the build is reported as failed.
   if (v->bit_size != bits && node->bit_size > 0)
      ib->ok = false;
   // Only expressions can be marked, which is why build_rule_instance may treat the producer of
   // `extra` as an ALU instruction.
   if (ib->miss.kind == rule_miss::extra_use && ib->miss.occurrence == occ)
      ib->extra = v;
   return v;
}

// Writes a whole value to the unit-test output numbered `base`. Base 0 is the result of the rule,
// 1 the additional use, and those from kProbeBase up the operands of a probe.
void emit_output(nir_build_ctx *b, uint32_t base, nir_value *v)
{
   nir_intrinsic_insn *out = nir_intrinsic_alloc(b->shader, nir_intrinsic_unit_test_output);
   out->src[0].value = v;
   out->num_components = v->num_components;
   nir_intrinsic_set_base(out, base);
   nir_builder_emit_instr(b, &out->insn);
}

} // namespace

// Builds a compute shader whose output 0 is an instance of the pattern rooted at `search`, which
// must be an expression node. Returns false when the pattern has no instance at `bit_size`; `out`
// is filled in even then but should not be used. The same seed gives the same constants.
bool build_rule_instance(void *mem_ctx, const nir_compiler_options *options,
                         const nir_algebraic_table *table, uint16_t search, unsigned bit_size,
                         const rule_miss &miss, uint64_t seed, rule_instance *out)
{
   instance_builder ib;
   ib.b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, options, "rule");
   // Makes the shader a child of the caller's context, so freeing that context frees the shader
   // too.
   memctx_reparent(mem_ctx, ib.b.shader);
   // 64 invocations, the same number of lanes that check_rule_instance fills and compares.
   ib.b.shader->info.workgroup_size[0] = 64;
   ib.table = table;
   ib.bits = bit_size;
   ib.miss = miss;
   ib.rng.seed(seed);
   const nir_algebraic_node *root = &table->nodes[search];
   const unsigned op = root->expr.opcode;
   unsigned comps = 1;
   nir_value *v = build(&ib, search, comps, bit_size, false);
   // A root that must have float uses only is read by an addition of -0.0, which changes no
   // value.
   if (root->expr.cond >= 0 && (table->expr_conds[root->expr.cond] == nir_cond_expr_only_float_uses ||
                                table->expr_conds[root->expr.cond] == nir_cond_expr_only_float_uses_no_sz))
      v = nir_builder_alu_2src(&ib.b, nir_op_fadd, v, nir_builder_imm_float(&ib.b, -0.0, v->bit_size));
   // A root whose uses must read only its low byte or half-word is read through a mask.
   if (root->expr.cond >= 0 && (table->expr_conds[root->expr.cond] == nir_cond_expr_low8_bits_read ||
                                table->expr_conds[root->expr.cond] == nir_cond_expr_low16_bits_read))
      v = nir_builder_alu_2src(
         &ib.b, nir_op_iand, v,
         nir_builder_imm_int(&ib.b,
                             table->expr_conds[root->expr.cond] == nir_cond_expr_low8_bits_read
                                ? 0xff
                                : 0xffff,
                             v->bit_size));
   // An addition at the output of a root with a condition marks the result as float. It may be the
   // -0.0 reader added above or the root itself, and both produce floats.
   const bool wrapped = nir_value_producer(v)->kind == nir_insn_alu &&
                        nir_insn_as_alu(nir_value_producer(v))->op == nir_op_fadd && v != nullptr &&
                        root->expr.cond >= 0;
   emit_output(&ib.b, 0, v);
   // This output gives the operand a use outside the pattern. Its value is compared too, so a
   // rewrite may not damage it.
   if (ib.extra)
      emit_output(&ib.b, 1, ib.extra);
   out->shader = ib.b.shader;
   out->result_bits = v->bit_size;
   if (ib.extra) {
      out->extra_bits = ib.extra->bit_size;
      nir_insn *p = nir_value_producer(ib.extra);
      out->extra_float = nir_alu_type_base(nir_alu_op_table[nir_insn_as_alu(p)->op].output_type) ==
                         nir_type_float;
   }
   out->inputs = ib.inputs;
   // A family root has no table entry; its member at the rule's size supplies the result type.
   const uint32_t real_op = op >= NIR_ALU_OP_COUNT ? nir_algebraic_family_member(op, bit_size) : op;
   out->float_result = wrapped ||
                       nir_alu_type_base(nir_alu_op_table[real_op].output_type) == nir_type_float;
   return ib.ok;
}

// Maps the check name of a rule to a way of comparing. A name not listed here gets the strictest
// one, bit-exact comparison.
rule_compare rule_compare_of(const char *check)
{
   if (!strcmp(check, "real"))
      return compare_real;
   if (!strcmp(check, "half"))
      return compare_half;
   if (!strcmp(check, "nsz") || !strcmp(check, "interp"))
      return compare_nsz;
   if (!strcmp(check, "finite"))
      return compare_finite;
   if (!strcmp(check, "ulp"))
      return compare_ulp;
   return compare_exact;
}

// The sizes are powers of two and serve as their own bits in the mask: 112 is 16 + 32 + 64 and
// yields those three. The result ascends, and the rule test relies on `back()` being the largest
// size.
std::vector<unsigned> rule_bit_sizes(const nir_algebraic_rule_desc &rule)
{
   std::vector<unsigned> out;
   for (unsigned b : {1u, 8u, 16u, 32u, 64u})
      if (rule.bit_sizes & b)
         out.push_back(b);
   return out;
}

namespace {

uint64_t mask_of(unsigned bits)
{
   return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

uint64_t float_bits(double d, unsigned bits)
{
   return nir_const_value_make_float(d, bits).u64 & mask_of(bits);
}

uint64_t any_lane_value(const rule_input &in, rule_compare how, unsigned lane,
                        std::mt19937_64 &rng);

// Lane values of one component: the special values of the kind first, then random ones; for an
// input whose classes are restricted, values of other classes are drawn again (halves and
// small integers last, which every restriction admits in some sign).
uint64_t lane_value(const rule_input &in, rule_compare how, unsigned lane, std::mt19937_64 &rng)
{
   uint64_t v = any_lane_value(in, how, lane, rng);
   if (!in.forbidden_classes || !in.is_float || in.bit_size < 16)
      return v;
   // The redraws use lane numbers from 64 up, which lie past every list of special values, so each
   // try is random instead of returning the same refused value.
   for (unsigned tries = 0; tries < 64 && !value_allowed(v, in.bit_size, in.forbidden_classes);
        tries++)
      v = any_lane_value(in, how, 64 + (unsigned)(rng() % 64), rng);
   // There is no break, but a value that is allowed stops further replacement. If only negative
   // values are allowed, 0.5 and then 2.0 are stored and refused, -0.5 is stored, and the rest are
   // skipped.
   static const double kFallback[] = {0.5, 2.0, -0.5, -2.0, 1.0, 3.0, -3.0, 0.0};
   for (double d : kFallback)
      if (!value_allowed(v, in.bit_size, in.forbidden_classes))
         v = float_bits(d, in.bit_size);
   return v;
}

uint64_t any_lane_value(const rule_input &in, rule_compare how, unsigned lane,
                        std::mt19937_64 &rng)
{
   const unsigned bits = in.bit_size;
   // Multiples of 0.5 from -4.0 to 4.0, whatever the lane. They are exact in each float format,
   // which keeps rounding small for rules that hold only in real arithmetic.
   if (in.is_float && (how == compare_real || how == compare_half)) {
      const int k = (int)(rng() % 17) - 8;
      return float_bits(k * 0.5, bits);
   }
   // No infinities or NaN: nine fixed values first, then multiples of 1/64 between -15.625 and
   // 15.625.
   if (in.is_float && (how == compare_finite || how == compare_ulp)) {
      static const double kFinite[] = {0.0, -0.0, 1.0, -1.0, 0.5, -2.5, 3.0, 1000.0, -0.25};
      const unsigned n = sizeof(kFinite) / sizeof(kFinite[0]);
      if (lane < n)
         return float_bits(kFinite[lane], bits);
      return float_bits((double)((int64_t)(rng() % 2001) - 1000) / 64.0, bits);
   }
   if (in.is_float) {
      // Halves and the largest float below one half test rounding; the tiny and huge values
      // test the ends of each format.
      static const double kSpecial[] = {0.0,  -0.0, INFINITY, -INFINITY, NAN,  1.0,  -1.0,
                                        0.5,  -0.5, 2.0,      3.0,       -3.0, 1e30, -0.25,
                                        1.5,  2.5,  -2.5,     3.5,       -1.5, 0.49999997,
                                        -0.49999997, 4.5};
      const unsigned n = sizeof(kSpecial) / sizeof(kSpecial[0]);
      if (lane < n)
         return float_bits(kSpecial[lane], bits);
      if (lane == n)
         return 1; // the smallest denormal
      if (lane == n + 1)
         return (1ull << (bits - 1)) | 1; // its negation
      // The list has 22 values and the two denormals take lanes 22 and 23. From 24 on, odd lanes
      // get moderate numbers and even lanes any bit pattern, which may be a NaN, an infinity or a
      // denormal.
      if (lane % 2)
         return float_bits((double)((int64_t)(rng() % 2001) - 1000) / 64.0, bits);
      return rng() & mask_of(bits);
   }
   const uint64_t kSpecial[] = {0, 1, mask_of(bits), 2, 1ull << (bits - 1),
                                mask_of(bits) >> 1, 0x5555555555555555ull & mask_of(bits)};
   // The mask is needed at 1 bit, where the entry 2 does not fit and becomes 0.
   if (lane < 7)
      return kSpecial[lane] & mask_of(bits);
   return rng() & mask_of(bits);
}

// Decides whether two results count as equal under `how`. The tests go from special to general:
// NaN is settled before any numeric comparison, because NaN is unequal even to itself.
bool same_value(uint64_t a, uint64_t b, unsigned bits, bool is_float, rule_compare how)
{
   // Bits above the value's size carry no meaning and must not cause a mismatch.
   a &= mask_of(bits);
   b &= mask_of(bits);
   if (!is_float && how != compare_exact && bits >= 16) {
      // A select that becomes a float operation may quiet a signalling NaN it passes on.
      nir_const_slot sa, sb;
      sa.u64 = a;
      sb.u64 = b;
      if (std::isnan(nir_const_value_to_double(sa, bits)) &&
          std::isnan(nir_const_value_to_double(sb, bits)))
         return true;
   }
   if (!is_float || bits < 16)
      return a == b;
   // 1.0 and 1.0001 are equal here, since both become 1.0 in half precision. The rounded bit
   // patterns are compared, so 0.0 and -0.0 still differ.
   if (how == compare_half && bits == 32) {
      // The single-precision result stands for the half one when it rounds to it.
      float fa, fb;
      const uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
      memcpy(&fa, &ua, sizeof(fa));
      memcpy(&fb, &ub, sizeof(fb));
      if (std::isnan(fa) || std::isnan(fb))
         return std::isnan(fa) && std::isnan(fb);
      return util_f32_to_f16(fa) == util_f32_to_f16(fb);
   }
   nir_const_slot sa, sb;
   sa.u64 = a;
   sb.u64 = b;
   const double da = nir_const_value_to_double(sa, bits), db = nir_const_value_to_double(sb, bits);
   // Any NaN equals any other; sign and payload are ignored, even for compare_exact.
   if (std::isnan(da) || std::isnan(db))
      return std::isnan(da) && std::isnan(db);
   // Two infinities agree whatever their signs, and an infinity never agrees with a finite value.
   if (how == compare_finite && (std::isinf(da) || std::isinf(db)))
      return std::isinf(da) && std::isinf(db);
   if (how == compare_ulp && da != db) {
      // Distance in representable values: the bit patterns ordered by magnitude and sign.
      const uint64_t sign = 1ull << (bits - 1);
      // Maps bit patterns to integers that ascend with the float value. At 32 bits both zeros map
      // to 0x80000000, the smallest positive denormal to 0x80000001 and its negation to
      // 0x7fffffff, so the last two are 2 apart.
      auto ordered = [&](uint64_t v) { return v & sign ? sign - (v & ~sign) : sign + v; };
      const uint64_t oa = ordered(a), ob = ordered(b);
      return (oa > ob ? oa - ob : ob - oa) <= kRuleUlps;
   }
   // The exact mode tells 0.0 from -0.0 by their bits; the numeric comparison of the other modes
   // does not.
   return how == compare_exact ? a == b : da == db;
}

// The root of an instance: the ALU instruction whose value unit-test output 0 writes.
nir_alu_insn *instance_root(nir_shader_ir *shader)
{
   // Searches only the entry block of the first function, which is enough because instances are
   // straight-line code. When the pattern's root is read through an addition or a mask, the
   // instruction found is that reader. Null means that output 0 is missing or not written by an
   // ALU instruction.
   nir_func_body *impl = nir_link_owner<nir_func_record>(nir_seq_list_first(&shader->functions))->impl;
   for (nir_insn *i = nir_block_first_insn(nir_impl_entry_block(impl)); i; i = nir_insn_next(i)) {
      if (i->kind != nir_insn_intrinsic)
         continue;
      nir_intrinsic_insn *out = nir_insn_as_intrinsic(i);
      if (out->intrinsic != nir_intrinsic_unit_test_output || nir_intrinsic_base(out) != 0)
         continue;
      nir_insn *p = nir_value_producer(out->src[0].value);
      return p && p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
   }
   return nullptr;
}

// The opcodes whose value is undefined for some operands (the constant evaluator says which):
// a conversion of a float to an integer outside the result's range, a bit field or unit
// outside the value, and a relaxed 24-bit multiply of operands beyond 24 bits. A rewrite may
// give any value there.
bool root_may_be_undefined(const nir_alu_insn *root)
{
   // This only decides whether a probe is worth making. Whether a given lane is undefined is
   // worked out later from its operand values.
   static const uint32_t kFieldOps[] = {
      nir_op_ubitfield_extract, nir_op_ibitfield_extract, nir_op_bitfield_insert,
      nir_op_insert_u8,         nir_op_insert_u16,        nir_op_extract_u8,
      nir_op_extract_u16,       nir_op_extract_i8,        nir_op_extract_i16,
      nir_op_udiv_aligned_4,    nir_op_imul24_relaxed,    nir_op_umul24_relaxed,
      nir_op_umad24_relaxed,    nir_op_ldexp};
   for (uint32_t op : kFieldOps)
      if (root->op == op)
         return true;
   const nir_alu_op_info &info = nir_alu_op_table[root->op];
   const unsigned out = nir_alu_type_base(info.output_type);
   return info.num_inputs == 1 && nir_alu_type_base(info.input_types[0]) == nir_type_float &&
          (out == nir_type_int || out == nir_type_uint);
}

// Far enough from outputs 0 and 1 of an instance that the operand outputs cannot collide with
// them.
constexpr uint32_t kProbeBase = 100;

// A copy of the instance that also writes the root's operands, or nullptr when the root's value
// is defined for every operand.
nir_shader_ir *undefined_root_probe(void *mem_ctx, const nir_shader_ir *shader)
{
   // Works on a clone because instructions are added, while the shader passed in must still run
   // unchanged as the reference.
   nir_shader_ir *probe = nir_shader_clone(mem_ctx, shader);
   nir_alu_insn *root = instance_root(probe);
   if (!root || !root_may_be_undefined(root))
      return nullptr;
   nir_func_body *impl = nir_link_owner<nir_func_record>(nir_seq_list_first(&probe->functions))->impl;
   // The root's operands are all defined at this point. They are written whole, without the root's
   // swizzle, which root_undefined_in_lane applies when it reads them back.
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_instr, &root->insn);
   for (unsigned i = 0; i < nir_alu_op_table[root->op].num_inputs; i++)
      emit_output(&b, kProbeBase + i, root->src[i].src.value);
   return probe;
}

// ldexp leaves a result too large for the type undefined, and a denormal one may be flushed:
// a lane is undefined when a component of a × 2^e, nonzero, is not a normal number of the
// type, or a is not finite.
bool ldexp_undefined(const nir_const_slot *a, const nir_const_slot *e, unsigned comps,
                     unsigned bits)
{
   // The smallest normal and the largest finite number of the type.
   const double smallest = bits == 16 ? 0x1p-14 : bits == 32 ? 0x1p-126 : 0x1p-1022;
   const double largest = bits == 16 ? 65504.0 : bits == 32 ? 0x1.fffffep127 : DBL_MAX;
   for (unsigned c = 0; c < comps && c < 16; c++) {
      const double x = nir_const_value_to_double(a[c], bits);
      const double r = std::ldexp(x, e[c].i32);
      // At 16 bits, 1.0 × 2^16 is 65536 and exceeds 65504, and 1.0 × 2^-15 is below 2^-14, so both
      // are undefined. A zero result is accepted. One such component makes the whole lane
      // undefined.
      if (!std::isfinite(x) || (r != 0.0 && (std::fabs(r) < smallest || std::fabs(r) > largest)))
         return true;
   }
   return false;
}

// Whether the root of the probe's original computes an undefined value in a lane.
bool root_undefined_in_lane(nir_shader_ir *probe, const interp_result &r, unsigned lane)
{
   // Recomputes the root with the constant evaluator from the operand values that the probe wrote
   // for this lane, and asks whether the evaluator marked the result undefined.
   const nir_alu_insn *root = instance_root(probe);
   if (!root)
      return false;
   const nir_alu_op_info &info = nir_alu_op_table[root->op];
   nir_const_slot in[NIR_MAX_ALU_INPUTS][16] = {}, out[16] = {};
   const nir_const_slot *srcs[NIR_MAX_ALU_INPUTS] = {};
   // The evaluation size: the result's when it is unsized, else the first unsized operand's.
   unsigned bit_size = nir_alu_type_bit_size(info.output_type) ? 32 : root->def.bit_size;
   // Tells whether the evaluation size is settled. For a conversion of a 16-bit float to a 32-bit
   // integer the result is sized, so the size stays open until the loop finds the unsized operand
   // and sets it to 16.
   bool sized = !nir_alu_type_bit_size(info.output_type);
   for (unsigned i = 0; i < info.num_inputs; i++) {
      // Without the operand nothing can be shown to be undefined, so the lane is compared like the
      // others.
      const auto it = r.unit_outputs.find(kProbeBase + i);
      if (it == r.unit_outputs.end())
         return false;
      const std::vector<uint64_t> &operand = it->second[lane];
      const unsigned comps = info.input_sizes[i] ? info.input_sizes[i] : root->def.num_components;
      for (unsigned c = 0; c < comps && c < 16; c++)
         in[i][c].u64 = operand[root->src[i].swizzle[c]];
      srcs[i] = in[i];
      if (!sized && !nir_alu_type_bit_size(info.input_types[i])) {
         bit_size = root->src[i].src.value->bit_size;
         sized = true;
      }
   }
   nir_const_undef_mask undef = 0;
   nir_const_eval_alu_opcode(root->op, out, &undef, root->def.num_components, bit_size, srcs,
                             probe->info.float_controls_execution_mode);
   // For this opcode the evaluator's mask is not consulted; the range test on operands decides
   // alone.
   if (root->op == nir_op_ldexp)
      return ldexp_undefined(in[0], in[1], root->def.num_components, root->def.bit_size);
   return undef != 0;
}

std::string describe(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string describe(const char *fmt, ...)
{
   // Longer text is cut to 511 characters, which can shorten the list of inputs in a failure
   // report.
   char buf[512];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof(buf), fmt, ap);
   va_end(ap);
   return buf;
}

} // namespace

// The float-controls mode that a condition of the condition vector stands for: the instance
// of a rule under that condition runs in that mode.
static uint32_t condition_float_controls(uint32_t condition)
{
   // Other conditions add no bits and leave the execution mode as it was.
   return condition == 6 ? fp_rtz32 : 0; // 32-bit results round toward zero
}

// Applies one transform to a copy of the instance and compares both shaders over `runs` sets of
// inputs. Returns an empty string on agreement, else a description of the first problem. `*fired`
// is set before any return, so the caller can tell a rule that did not fire from one that fired
// wrongly. The execution mode of the instance's own shader may be changed.
std::string check_rule_instance(void *mem_ctx, const rule_instance &inst,
                                const nir_algebraic_table *table, uint32_t condition,
                                uint16_t search, uint16_t replace, rule_compare how,
                                unsigned runs, uint64_t seed, unsigned *fired)
{
   // Set before cloning, so that the original, the rewritten copy and the probe all run in the
   // same mode.
   inst.shader->info.float_controls_execution_mode |= condition_float_controls(condition);
   nir_shader_ir *after = nir_shader_clone(mem_ctx, inst.shader);
   // Condition vector of the pass, indexed by condition number, so `condition` must be below 256.
   // Entry 0 belongs to the rules without a gate and always holds.
   std::vector<uint8_t> flags(256, 0);
   flags[0] = 1;
   flags[condition] = 1;
   {
      // The braces bound the life of the trace: it must be registered while the pass runs and be
      // read before it is destroyed.
      AlgebraicTrace trace;
      // Only the rule under test: an earlier rule of the table may hold under weaker
      // guarantees (for instance when infinities need not be kept).
      nir_algebraic_set_only_transform(search, replace);
      for (nir_seq_link *l = nir_seq_list_first(&after->functions); l; l = nir_seq_link_next(l))
         if (nir_func_record *f = nir_link_owner<nir_func_record>(l); f->impl)
            nir_algebraic_apply_transforms(f->impl, flags.data(), table);
      // The filter is global state; left set, it would also restrict passes that other tests run
      // later.
      nir_algebraic_clear_only_transform();
      *fired = trace.count(search, replace);
   }
   char *messages = nullptr;
   nir_validate_shader(after, &messages);
   if (messages) {
      // The text is copied first because the buffer it came from is freed on the next line.
      std::string text = messages;
      memctx_free(messages);
      return "invalid IR after the pass: " + text;
   }
   // Made from the untouched shader, because it is the original's value that may be undefined.
   nir_shader_ir *probe = undefined_root_probe(mem_ctx, inst.shader);
   std::mt19937_64 rng(seed);
   for (unsigned run = 0; run < runs; run++) {
      interp_config config;
      config.workgroup_size[0] = 64;
      for (const rule_input &in : inst.inputs) {
         auto &lanes = config.divergent_inputs[in.base];
         lanes.resize(64);
         for (unsigned lane = 0; lane < 64; lane++) {
            lanes[lane].resize(in.components);
            // Run 0 uses lane numbers 0 to 63 and so goes through the special values; later runs
            // start at 64, past all lists, and get random values.
            for (unsigned c = 0; c < in.components; c++)
               lanes[lane][c] = lane_value(in, how, run == 0 ? lane : 64 + lane, rng);
         }
      }
      // Both versions read the same configuration, so any difference comes from the rewrite.
      const interp_result a = interp_run(inst.shader, config);
      const interp_result b = interp_run(after, config);
      if (a.status != interp_ok)
         return "the original stopped: " + a.message;
      if (b.status != interp_ok)
         return "the rewritten shader stopped: " + b.message;
      interp_result undefined;
      if (probe) {
         undefined = interp_run(probe, config);
         if (undefined.status != interp_ok)
            return "the probe stopped: " + undefined.message;
      }
      // Walks the outputs of the original: 0, and 1 if an operand has an additional use.
      for (const auto &[base, lanes] : a.unit_outputs) {
         auto it = b.unit_outputs.find(base);
         if (it == b.unit_outputs.end())
            return describe("output %u missing after the pass", base);
         for (unsigned lane = 0; lane < lanes.size(); lane++) {
            // Only output 0 is excused in an undefined lane; the additional output is still
            // compared there.
            if (probe && base == 0 && root_undefined_in_lane(probe, undefined, lane))
               continue;
            const auto &va = lanes[lane], &vb = it->second[lane];
            if (va.size() != vb.size())
               return describe("output %u lane %u: %zu values against %zu", base, lane,
                               va.size(), vb.size());
            for (unsigned k = 0; k < va.size(); k++) {
               // The two outputs can differ in type and size, so each is compared by its own.
               const bool is_float = base == 0 ? inst.float_result : inst.extra_float;
               const unsigned bits = base == 0 ? inst.result_bits : inst.extra_bits;
               if (!same_value(va[k], vb[k], bits, is_float, how)) {
                  std::string in_text;
                  // Lists component 0 of each input in the failing lane, which is the full input
                  // for scalar patterns.
                  for (const rule_input &in : inst.inputs)
                     in_text += describe(" in%u=0x%" PRIx64, in.base,
                                         config.divergent_inputs[in.base][lane][0]);
                  return describe("output %u lane %u: 0x%" PRIx64 " before, 0x%" PRIx64
                                  " after;%s",
                                  base, lane, va[k], vb[k], in_text.c_str());
               }
            }
         }
      }
   }
   return "";
}
