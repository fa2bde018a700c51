// Float classes: for a value, the set of classes (negative infinity, below -1, exactly -1, ...,
// NaN, and whether a non-integer may occur) any of its components may fall in, computed on the
// range engine and cached per value index in a nir_range_state.
#include <bit>
#include <cmath>
#include <cstring>

#include "compiler/ir/analysis/nir_range.h"
#include "compiler/ir/analysis/nir_range_engine.h"
#include "util/numeric/half_float.h"

namespace {

// Derives the float classes of a value from its producer, working from constants and opaque
// instructions up through ALU instructions. nir_float_class_query runs the engine with FCLASS_OPS;
// fclass_process answers most producers directly, and for an ALU instruction first requests the
// operands listed in QUERIED_OPERANDS, then passes their sets to nir_fclass_alu_rule. The rules
// combine sets through SUM_ROWS and PRODUCT_ROWS or map single classes through UNARY. Finished
// sets are kept in the nir_range_state by value index, so it has to be reset after the IR changes.
constexpr nir_fclass_set VALUE_CLASSES = 0x7ff;
// Below -1, (-1, 0), (0, 1), above 1: the classes that can hold a non-integer.
constexpr nir_fclass_set MAY_BE_FRACTIONAL = 0x14a;
constexpr nir_fclass_set FRACTIONS = nir_fclass_neg_frac | nir_fclass_pos_frac;
constexpr nir_fclass_set ZEROS = nir_fclass_neg_zero | nir_fclass_pos_zero;
constexpr nir_fclass_set NEGATIVE_TO_NEG_ZERO = 0x01f;

// Bit positions of the class constants, so 1u << C_POS_ONE is nir_fclass_pos_one. They also index
// the rows and columns of the tables, whose order must stay the same.
enum : unsigned {
   C_NEG_INF,
   C_LT_NEG_ONE,
   C_NEG_ONE,
   C_NEG_FRAC,
   C_NEG_ZERO,
   C_POS_ZERO,
   C_POS_FRAC,
   C_POS_ONE,
   C_GT_POS_ONE,
   C_POS_INF,
   C_NAN,
};

// ---- Tables ---------------------------------------------------------------------------------

constexpr nir_fclass_set SUM[11][11] = {
   {0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x001, 0x400, 0x400},
   {0x001, 0x003, 0x002, 0x002, 0x002, 0x002, 0x00e, 0x00e, 0x1fe, 0x200, 0x400},
   {0x001, 0x002, 0x002, 0x006, 0x004, 0x004, 0x00c, 0x020, 0x1c0, 0x200, 0x400},
   {0x001, 0x002, 0x006, 0x00e, 0x008, 0x008, 0x078, 0x0c0, 0x1c0, 0x200, 0x400},
   {0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100, 0x200, 0x400},
   {0x001, 0x002, 0x004, 0x008, 0x020, 0x020, 0x040, 0x080, 0x100, 0x200, 0x400},
   {0x001, 0x00e, 0x00c, 0x078, 0x040, 0x040, 0x1c0, 0x180, 0x100, 0x200, 0x400},
   {0x001, 0x00e, 0x020, 0x0c0, 0x080, 0x080, 0x180, 0x100, 0x100, 0x200, 0x400},
   {0x001, 0x1fe, 0x1c0, 0x1c0, 0x100, 0x100, 0x100, 0x100, 0x300, 0x200, 0x400},
   {0x400, 0x200, 0x200, 0x200, 0x200, 0x200, 0x200, 0x200, 0x200, 0x200, 0x400},
   {0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400},
};

// Rows and columns are the factors' classes. A value below -1 times a positive fraction gives
// 0x00e: -4 x 0.5 is -2, -4 x 0.25 is -1, and -2 x 0.25 is -0.5. Two fractions can underflow to
// zero (0x060), two values above 1 can overflow to infinity (0x300), and infinity times zero is
// NaN.
constexpr nir_fclass_set PRODUCT[11][11] = {
   {0x200, 0x200, 0x200, 0x200, 0x400, 0x400, 0x001, 0x001, 0x001, 0x001, 0x400},
   {0x200, 0x300, 0x100, 0x1c0, 0x020, 0x010, 0x00e, 0x002, 0x003, 0x001, 0x400},
   {0x200, 0x100, 0x080, 0x040, 0x020, 0x010, 0x008, 0x004, 0x002, 0x001, 0x400},
   {0x200, 0x1c0, 0x040, 0x060, 0x020, 0x010, 0x018, 0x008, 0x00e, 0x001, 0x400},
   {0x400, 0x020, 0x020, 0x020, 0x020, 0x010, 0x010, 0x010, 0x010, 0x400, 0x400},
   {0x400, 0x010, 0x010, 0x010, 0x010, 0x020, 0x020, 0x020, 0x020, 0x400, 0x400},
   {0x001, 0x00e, 0x008, 0x018, 0x010, 0x020, 0x060, 0x040, 0x1c0, 0x200, 0x400},
   {0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100, 0x200, 0x400},
   {0x001, 0x003, 0x002, 0x00e, 0x010, 0x020, 0x1c0, 0x100, 0x300, 0x200, 0x400},
   {0x001, 0x001, 0x001, 0x001, 0x400, 0x400, 0x200, 0x200, 0x200, 0x200, 0x400},
   {0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400},
};

// One unary rule: the result per input class, and the results that differ for an input below
// -1 or above 1 that carries the non-integral flag (0 where nothing differs).
struct unary_rule {
   uint32_t op;
   nir_fclass_set by_class[11];
   nir_fclass_set flagged_below;
   nir_fclass_set flagged_above;
};

// Entries carry the non-integral flag themselves wherever the result may be a non-integer.
// Rounding is covered too: ffract of a tiny negative value can round up to 1, hence 0x8c0 for a
// negative fraction.
constexpr unary_rule UNARY[] = {
   {nir_op_fabs,
    {0x200, 0x100, 0x080, 0x840, 0x020, 0x020, 0x840, 0x080, 0x100, 0x200, 0x400}, 0x900, 0x900},
   {nir_op_fceil,
    {0x001, 0x002, 0x004, 0x010, 0x010, 0x020, 0x080, 0x080, 0x100, 0x200, 0x400}, 0x006, 0},
   {nir_op_ffloor,
    {0x001, 0x002, 0x004, 0x004, 0x010, 0x020, 0x020, 0x080, 0x100, 0x200, 0x400}, 0, 0x180},
   {nir_op_ftrunc,
    {0x001, 0x002, 0x004, 0x010, 0x010, 0x020, 0x020, 0x080, 0x100, 0x200, 0x400}, 0x006, 0x180},
   {nir_op_fround_even,
    {0x001, 0x002, 0x004, 0x014, 0x010, 0x020, 0x0a0, 0x080, 0x100, 0x200, 0x400}, 0x006, 0x180},
   {nir_op_ffract,
    {0x400, 0x020, 0x020, 0x8c0, 0x020, 0x020, 0x840, 0x020, 0x020, 0x400, 0x400}, 0x860, 0x860},
   {nir_op_fexp2,
    {0x020, 0x860, 0x840, 0x8c0, 0x080, 0x080, 0x980, 0x100, 0x300, 0x200, 0x400}, 0, 0xb00},
   {nir_op_flog2,
    {0x400, 0x400, 0x400, 0x400, 0x001, 0x001, 0x80f, 0x020, 0x9c0, 0x200, 0x400}, 0, 0},
   {nir_op_fsqrt,
    {0x400, 0x400, 0x400, 0x400, 0x010, 0x020, 0x840, 0x080, 0x980, 0x200, 0x400}, 0, 0},
   {nir_op_frsq,
    {0x400, 0x400, 0x400, 0x400, 0x001, 0x200, 0xb00, 0x080, 0x8e0, 0x020, 0x400}, 0, 0},
   {nir_op_frcp,
    {0x010, 0x818, 0x004, 0x803, 0x001, 0x200, 0xb00, 0x080, 0x860, 0x020, 0x400}, 0, 0},
   {nir_op_fsat,
    {0x020, 0x020, 0x020, 0x020, 0x020, 0x020, 0x840, 0x080, 0x080, 0x080, 0x020}, 0, 0},
   {nir_op_fsign,
    {0x004, 0x004, 0x004, 0x004, 0x030, 0x030, 0x080, 0x080, 0x080, 0x080, 0x0b4}, 0, 0},
};

constexpr const unary_rule *unary_rule_of(uint32_t op)
{
   for (const unary_rule &r : UNARY)
      if (r.op == op)
         return &r;
   return nullptr;
}

// The input's flag matters only for values below -1 and above 1, as the other classes settle by
// themselves whether a value is an integer. For ffloor, 0x100 stays 0x100, but 0x900 gives 0x180,
// because floor(1.5) is 1. The flag itself is not copied to the result; it comes from the table
// entries.
nir_fclass_set apply_unary(const unary_rule &r, nir_fclass_set s)
{
   const bool flagged = s & nir_fclass_non_integral;
   nir_fclass_set out = 0;
   for (unsigned c = 0; c < NIR_FCLASS_VALUE_CLASSES; c++) {
      if (!(s & (1u << c)))
         continue;
      if (flagged && c == C_LT_NEG_ONE && r.flagged_below)
         out |= r.flagged_below;
      else if (flagged && c == C_GT_POS_ONE && r.flagged_above)
         out |= r.flagged_above;
      else
         out |= r.by_class[c];
   }
   return out;
}

// The union of a table row's entries over a set of classes, per row, for every set of the low
// six classes and of the high five: a set of classes needs one entry of each.
struct row_unions {
   nir_fclass_set low[NIR_FCLASS_VALUE_CLASSES][64];
   nir_fclass_set high[NIR_FCLASS_VALUE_CLASSES][32];
   constexpr explicit row_unions(const nir_fclass_set (&table)[11][11]) : low(), high()
   {
      for (unsigned i = 0; i < NIR_FCLASS_VALUE_CLASSES; i++) {
         for (unsigned m = 0; m < 64; m++)
            for (unsigned j = 0; j < 6; j++)
               if (m & (1u << j))
                  low[i][m] |= table[i][j];
         for (unsigned m = 0; m < 32; m++)
            for (unsigned j = 0; j < 5; j++)
               if (m & (1u << j))
                  high[i][m] |= table[i][6 + j];
      }
   }
   // columns must hold value classes only: with the non-integral flag left in, the shift would
   // index past the 32 high entries. For 0x0a0 (+0 and +1) the low index is 32 and the high index
   // is 2, which stands for column 7.
   nir_fclass_set row(unsigned i, nir_fclass_set columns) const
   {
      return low[i][columns & 63] | high[i][columns >> 6];
   }
};
constexpr row_unions SUM_ROWS(SUM);
constexpr row_unions PRODUCT_ROWS(PRODUCT);

// The union over every pair of classes of a table entry, with the flag rules of sums and
// products: integers give integers; with a flag, a result that may be fractional has it. With
// zero_product a pair holding a zero gives +0. Without a flag no entry keeps a fraction; with
// one, a pair whose first class is an identity passes on the second operand's flag.
nir_fclass_set combine(const row_unions &rows, nir_fclass_set a, nir_fclass_set b,
                       nir_fclass_set identities, bool zero_product)
{
   const nir_fclass_set a_classes = a & VALUE_CLASSES, b_classes = b & VALUE_CLASSES;
   // An empty operand set allows no value, so there is no pair and the result is empty too.
   if (!a_classes || !b_classes)
      return 0;
   const nir_fclass_set zeros = zero_product ? ZEROS : 0;
   // Both sets are non-empty here, so a zero in either one forms at least one pair that yields +0.
   // Zeros are then left out of rows and columns, which keeps infinity times zero from adding NaN.
   nir_fclass_set out = ((a_classes | b_classes) & zeros) ? nir_fclass_pos_zero : 0;
   const nir_fclass_set columns = b_classes & (nir_fclass_set)~zeros;
   if (columns)
      for (uint32_t m = a_classes & (nir_fclass_set)~zeros; m; m &= m - 1)
         out |= rows.row((unsigned)std::countr_zero(m), columns);
   // Integers add and multiply to integers, so fractions that the table allows are dropped. For +1
   // plus an integer below -1 the table gives 0x00e and this leaves 0x006: -2 + 1 is -1 and -3 + 1
   // is -2.
   if (!((a | b) & nir_fclass_non_integral))
      return out & (nir_fclass_set)~FRACTIONS;
   if (a_classes & identities)
      out |= b & nir_fclass_non_integral;
   if (out & MAY_BE_FRACTIONAL)
      out |= nir_fclass_non_integral;
   return out;
}

// The classes of s that are not above class `top`.
nir_fclass_set classes_up_to(nir_fclass_set s, nir_fclass_set top_bit)
{
   return s & (nir_fclass_set)((top_bit << 1) - 1);
}

// NaN and the flag are masked off because they have no place in the value order. Zero means the
// set holds no ordered class at all.
nir_fclass_set highest_value_class(nir_fclass_set s)
{
   s &= 0x3ff;
   if (!s)
      return 0;
   nir_fclass_set top = 1;
   while (s >>= 1)
      top <<= 1;
   return top;
}

// A class of one operand can be the minimum only if it is not above the highest class of the
// other. With s = 0x120 (+0, above 1) and t = 0x080 (+1), s contributes +0, t contributes +1, and
// the result is 0x0a0. Where one operand may be NaN the other is returned, so its whole set is
// added.
nir_fclass_set fmin_rule(nir_fclass_set s, nir_fclass_set t)
{
   nir_fclass_set out = 0;
   if (nir_fclass_set top_t = highest_value_class(t))
      out |= classes_up_to(s & 0x3ff, top_t);
   if (nir_fclass_set top_s = highest_value_class(s))
      out |= classes_up_to(t & 0x3ff, top_s);
   if (s & nir_fclass_nan)
      out |= t;
   if (t & nir_fclass_nan)
      out |= s;
   if (((s | t) & nir_fclass_non_integral) && (out & MAY_BE_FRACTIONAL))
      out |= nir_fclass_non_integral;
   return out;
}

// Narrowing float conversions may round a class into its neighbours.
nir_fclass_set narrow_rule(nir_fclass_set s, bool toward_zero)
{
   // Rounding to nearest can carry a value into either neighbour: as a 16-bit float, 1.00001
   // becomes 1 and 1e6 becomes infinity, so above 1 turns into 0x380. Toward zero, magnitudes only
   // shrink, so neither an infinity nor a 1 from a fraction is added.
   nir_fclass_set out = s;
   if (s & nir_fclass_lt_neg_one)
      out |= toward_zero ? 0x006 : 0x007;
   if (s & nir_fclass_neg_frac)
      out |= toward_zero ? 0x018 : 0x01c;
   if (s & nir_fclass_pos_frac)
      out |= toward_zero ? 0x060 : 0x0e0;
   if (s & nir_fclass_gt_pos_one)
      out |= toward_zero ? 0x180 : 0x380;
   return out;
}

nir_fclass_set both_zeros_if_any(nir_fclass_set s)
{
   return (s & ZEROS) ? (nir_fclass_set)(s | ZEROS) : s;
}

bool preserves_signed_zero(const nir_alu_insn *alu)
{
   return nir_alu_fp_math_ctrl(alu) & FP_MATH_PRESERVE_SZ;
}

constexpr bool is_fdot(uint32_t op)
{
   switch (op) {
   case nir_op_fdot2: case nir_op_fdot3: case nir_op_fdot4: case nir_op_fdot8:
   case nir_op_fdot16: case nir_op_fdot2_replicated: case nir_op_fdot3_replicated:
   case nir_op_fdot4_replicated: case nir_op_fdot8_replicated: case nir_op_fdot16_replicated:
      return true;
   default: return false;
   }
}

// The product of operands 0 and 1 of a multiply or multiply-add.
nir_fclass_set product_of(const nir_alu_insn *alu, nir_fclass_set s, nir_fclass_set t,
                          bool zero_product)
{
   // Treating the factors as independent would pair classes that one value cannot have at the same
   // time, so related operands are detected first and nir_fclass_mul is told which form applies.
   nir_fclass_mul_form form = nir_fclass_mul_general;
   if (nir_range_alu_srcs_same(alu, 0, alu, 1))
      form = nir_fclass_mul_same;
   else if (nir_value_producer(alu->src[0].src.value)->kind != nir_insn_load_const &&
            nir_range_alu_srcs_negated(alu, 0, 1))
      form = nir_fclass_mul_negated;
   return nir_fclass_mul(s, t, zero_product, form);
}

// Must agree with the sets that alu_rule_proper reads: an operand that is not requested arrives as
// the empty set, which says that no value is possible. bcsel leaves out its condition (0x6), and
// dot products need operand 0 alone because their rules look only at its NaN and flag bits.
constexpr uint32_t queried_operands_of(uint32_t op)
{
   if (unary_rule_of(op) || is_fdot(op))
      return 0x1;
   switch (op) {
   case nir_op_mov: case nir_op_fneg: case nir_op_fsin: case nir_op_fcos:
   case nir_op_fsin_normalized_2_pi: case nir_op_fcos_normalized_2_pi: case nir_op_fsin_tosk:
   case nir_op_fsin_pirn: case nir_op_fcos_pirn: case nir_op_f2f16: case nir_op_f2f16_rtne:
   case nir_op_f2f16_rtz: case nir_op_f2f32: case nir_op_f2f64:
      return 0x1;
   case nir_op_vec2: case nir_op_fadd: case nir_op_fsub: case nir_op_fmul: case nir_op_fmul_rtz:
   case nir_op_fmulz: case nir_op_fmin: case nir_op_fmax: case nir_op_fpow:
      return 0x3;
   case nir_op_bcsel: return 0x6;
   case nir_op_ffma: case nir_op_ffmaz: case nir_op_fmad: case nir_op_fmadz: case nir_op_flrp:
      return 0x7;
   default: return 0;
   }
}

// Every opcode's queried operands, as the engine asks for them at every instruction it meets.
struct queried_operands_table {
   uint8_t of[NIR_ALU_OP_COUNT];
   constexpr queried_operands_table() : of()
   {
      for (uint32_t op = 0; op < NIR_ALU_OP_COUNT; op++)
         of[op] = (uint8_t)queried_operands_of(op);
   }
};
constexpr queried_operands_table QUERIED_OPERANDS;

// ---- The cache --------------------------------------------------------------------------------

struct fclass_query {
   nir_range_state *state;
   nir_shader_ir *shader;
};

// The component is ignored because one set covers all components of a value.
uint32_t fclass_key(void *, const nir_range_query_entry *e)
{
   return e->value->index;
}

bool fclass_lookup(void *data, const nir_range_query_entry *, uint32_t key, uint64_t *result)
{
   const nir_range_state *st = static_cast<fclass_query *>(data)->state;
   if (key >= st->capacity || !(st->valid[key / 32] & (1u << (key % 32))))
      return false;
   *result = st->classes[key];
   return true;
}

void fclass_store(void *data, uint32_t key, uint64_t result)
{
   nir_range_state *st = static_cast<fclass_query *>(data)->state;
   // Values made after the last reset have no room yet; they are answered uncached.
   if (key >= st->capacity)
      return;
   st->classes[key] = (nir_fclass_set)result;
   // The class array is never initialised, so this bit is what makes an entry readable.
   st->valid[key / 32] |= 1u << (key % 32);
   // Lets nir_range_state_reset clear just the words in use. The cast cannot go negative, because
   // capacity_for keeps indices below UINT32_MAX / 2.
   if ((int32_t)key > st->highest_index)
      st->highest_index = (int32_t)key;
}

nir_fclass_set fclass_of_intrinsic(const nir_intrinsic_insn *in)
{
   if (in->intrinsic == nir_intrinsic_load_front_face_fsign)
      return nir_fclass_neg_one | nir_fclass_pos_one;
   return nir_fclass_any;
}

nir_fclass_set fclass_of_tex(const nir_tex_insn *tex)
{
   if (!tex->shadow_compare)
      return nir_fclass_any;
   // A gather returns the single comparison results, each 0 or 1, without filtering them.
   if (tex->op == nir_texop_tg4 && tex->sampler_dim != GLSL_SAMPLER_DIM_CUBE)
      return nir_fclass_pos_zero | nir_fclass_pos_one;
   // Filtered comparisons lie from 0 to 1 inclusive, with fractions in between: +0, positive
   // fraction, +1 and the non-integral flag.
   return 0x8e0;
}

nir_fclass_set fclass_of_const(const nir_load_const_insn *lc)
{
   nir_fclass_set out = 0;
   for (unsigned c = 0; c < lc->def.num_components; c++)
      out |= nir_fclass_of_constant(lc->value[c].u64, lc->def.bit_size);
   return out;
}

void fclass_process(nir_range_query_frame *frame, const nir_range_query_entry *e,
                    uint64_t *result, const uint64_t *children, uint32_t count)
{
   nir_insn *p = nir_value_producer(e->value);
   switch (p->kind) {
   case nir_insn_load_const: *result = fclass_of_const(nir_insn_as_load_const(p)); return;
   case nir_insn_intrinsic: *result = fclass_of_intrinsic(nir_insn_as_intrinsic(p)); return;
   case nir_insn_tex: *result = fclass_of_tex(nir_insn_as_tex(p)); return;
   case nir_insn_alu: break;
   // Phis end up here as well, which keeps the engine from following a loop back to the same
   // value.
   default: *result = nir_fclass_any; return;
   }
   const nir_alu_insn *alu = nir_insn_as_alu(p);
   const uint32_t queried = nir_fclass_alu_queried_operands(alu->op);
   // An opcode with queried operands pushes at least one entry, so a count of 0 identifies the
   // first visit. Opcodes that query nothing fall through to their rule at once.
   if (count == 0 && queried) {
      for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
         if (queried & (1u << i))
            nir_range_query_push(frame, alu->src[i].src.value, 0);
      return;
   }
   nir_fclass_set srcs[NIR_MAX_ALU_INPUTS] = {};
   // Answers arrive packed while srcs is indexed by operand. For bcsel, children[0] goes to
   // srcs[1] and children[1] to srcs[2], so this loop must test the same bits as the one that
   // pushed.
   for (unsigned i = 0, k = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
      if (queried & (1u << i))
         srcs[i] = (nir_fclass_set)children[k++];
   const fclass_query *q = static_cast<const fclass_query *>(frame->data);
   *result = nir_fclass_alu_rule(alu, srcs, q->shader->info.float_controls_execution_mode);
}

const nir_range_query_ops FCLASS_OPS = {fclass_key, fclass_lookup, fclass_store, fclass_process};

// Overwrites the pointers without releasing them, so a caller that already holds arrays frees them
// first. Either both arrays exist afterwards or neither does, and capacity 0 makes lookup and
// store pass over the cache.
bool state_alloc(nir_range_state *st, uint32_t capacity)
{
   const uint32_t words = (capacity + 31) / 32;
   void *classes = capacity ? nir_range_realloc(nullptr, (size_t)capacity * sizeof(nir_fclass_set))
                            : nullptr;
   void *valid = words ? nir_range_realloc(nullptr, (size_t)words * sizeof(uint32_t)) : nullptr;
   if (capacity && (!classes || !valid)) {
      nir_range_realloc(classes, 0);
      nir_range_realloc(valid, 0);
      st->classes = nullptr;
      st->valid = nullptr;
      st->capacity = 0;
      return false;
   }
   if (words)
      memset(valid, 0, (size_t)words * sizeof(uint32_t));
   st->classes = static_cast<nir_fclass_set *>(classes);
   st->valid = static_cast<uint32_t *>(valid);
   st->capacity = capacity;
   return true;
}

// The spare quarter leaves room for values created before the next reset: 100 values get 125
// entries, with 4 words of valid bits.
uint32_t capacity_for(uint32_t values)
{
   const uint64_t c = (uint64_t)values + values / 4;
   return c > UINT32_MAX / 2 ? UINT32_MAX / 2 : (uint32_t)c;
}

} // namespace

// ---- Rules -------------------------------------------------------------------------------------

nir_fclass_set nir_fclass_negate(nir_fclass_set s)
{
   // Negation mirrors the ten ordered classes around zero, bit c to bit 9 - c, so below -1 (bit 1)
   // becomes above 1 (bit 8) and the two zeros swap. NaN and the non-integral flag do not depend
   // on the sign.
   nir_fclass_set out = s & (nir_fclass_nan | nir_fclass_non_integral);
   for (unsigned c = 0; c < 10; c++)
      if (s & (1u << c))
         out |= (nir_fclass_set)(1u << (9 - c));
   return out;
}

// The zeros are the identities here, since adding one leaves the other operand, and whether it is
// an integer, unchanged.
nir_fclass_set nir_fclass_add(nir_fclass_set a, nir_fclass_set b)
{
   return combine(SUM_ROWS, a, b, ZEROS, false);
}

// For the two related forms, b is expected to be the set of the same value or of its negation; the
// step for magnitude 1 inspects a alone.
nir_fclass_set nir_fclass_mul(nir_fclass_set a, nir_fclass_set b, bool zero_product,
                              nir_fclass_mul_form form)
{
   const nir_fclass_set general =
      combine(PRODUCT_ROWS, a, b, nir_fclass_neg_one | nir_fclass_pos_one, zero_product);
   if (form == nir_fclass_mul_general)
      return general;
   nir_fclass_set out = general;
   // The table reaches magnitude 1 through pairs such as 0.5 x 2, which one value cannot form with
   // itself. Unless the value is 1 or -1, its square is not 1 either.
   if (!(a & (nir_fclass_neg_one | nir_fclass_pos_one)))
      out &= (nir_fclass_set)~(nir_fclass_neg_one | nir_fclass_pos_one);
   if (form == nir_fclass_mul_same) {
      // With a = b = 0x102 (below -1 or above 1) the general product is 0x303; a square cannot be
      // negative, which leaves 0x300.
      out &= (nir_fclass_set)~NEGATIVE_TO_NEG_ZERO;
   } else {
      nir_fclass_set keep = NEGATIVE_TO_NEG_ZERO | nir_fclass_nan;
      // When pairs with a zero yield +0, that class has to survive the cut to the negative side.
      if (zero_product)
         keep |= nir_fclass_pos_zero;
      out &= keep;
   }
   return (nir_fclass_set)((out & VALUE_CLASSES) | (general & nir_fclass_non_integral));
}

// Uses the table as it stands. Widening a zero to both signs, which alu_rule_proper does before a
// reciprocal without signed-zero preservation, is left to the caller.
nir_fclass_set nir_fclass_rcp(nir_fclass_set s)
{
   return apply_unary(*unary_rule_of(nir_op_frcp), s);
}

nir_fclass_set nir_fclass_of_constant(uint64_t bits, unsigned bit_size)
{
   // A double represents every 16-bit and 32-bit float exactly, so widening changes no class; the
   // denormal limit still has to be that of the original size.
   double v;
   double smallest_normal;
   switch (bit_size) {
   case 16:
      v = util_f16_to_f32((uint16_t)bits);
      smallest_normal = 0x1p-14;
      break;
   case 32: {
      float f;
      const uint32_t w = (uint32_t)bits;
      memcpy(&f, &w, sizeof(f));
      v = f;
      smallest_normal = 0x1p-126;
      break;
   }
   case 64:
      memcpy(&v, &bits, sizeof(v));
      smallest_normal = 0x1p-1022;
      break;
   default: return nir_fclass_any;
   }
   // Tested first because NaN fails every comparison below and would otherwise end up in the class
   // above 1.
   if (std::isnan(v))
      return nir_fclass_nan;
   if (std::isinf(v))
      return v < 0 ? nir_fclass_neg_inf : nir_fclass_pos_inf;
   const bool negative = std::signbit(v);
   if (v == 0)
      return negative ? nir_fclass_neg_zero : nir_fclass_pos_zero;
   nir_fclass_set out;
   if (v < -1)
      out = nir_fclass_lt_neg_one;
   else if (v == -1)
      out = nir_fclass_neg_one;
   else if (v < 0)
      out = nir_fclass_neg_frac;
   else if (v < 1)
      out = nir_fclass_pos_frac;
   else if (v == 1)
      out = nir_fclass_pos_one;
   else
      out = nir_fclass_gt_pos_one;
   // -1.5 gives 0x802. The 32-bit pattern 1 is a denormal and gives 0x860: positive fraction,
   // non-integral, and +0 in case it is flushed.
   if (v != std::floor(v))
      out |= nir_fclass_non_integral;
   // A denormal may be flushed to zero.
   if (std::fabs(v) < smallest_normal)
      out |= negative ? nir_fclass_neg_zero : nir_fclass_pos_zero;
   return out;
}

uint32_t nir_fclass_alu_queried_operands(uint32_t op)
{
   return op < NIR_ALU_OP_COUNT ? QUERIED_OPERANDS.of[op] : 0;
}

namespace {

// Reads three operand sets whatever the opcode, so the array must have at least three entries. An
// opcode without a case tries the unary table, then the dot products, and otherwise gets every
// class.
nir_fclass_set alu_rule_proper(const nir_alu_insn *alu, const nir_fclass_set *in, uint32_t mode)
{
   const nir_fclass_set s = in[0], t = in[1], u = in[2];
   const unsigned bits = alu->def.bit_size;
   switch (alu->op) {
   case nir_op_mov: return s;
   case nir_op_vec2: return s | t;
   case nir_op_bcsel: return t | u;
   case nir_op_fneg: return nir_fclass_negate(s);
   case nir_op_fsqrt:
   case nir_op_frsq:
   case nir_op_frcp: {
      if (bits == 64)
         return nir_fclass_any;
      nir_fclass_set x = s;
      // 1 / +0 and 1 / -0 are opposite infinities, so when the sign of zero is not kept, both have
      // to be considered before the table is applied. A square root only passes the sign on to a
      // zero result, which nir_fclass_alu_rule widens afterwards.
      if (alu->op != nir_op_fsqrt && !preserves_signed_zero(alu))
         x = both_zeros_if_any(x);
      return apply_unary(*unary_rule_of(alu->op), x);
   }
   case nir_op_fsin: case nir_op_fcos: case nir_op_fsin_normalized_2_pi:
   case nir_op_fcos_normalized_2_pi: case nir_op_fsin_tosk: case nir_op_fsin_pirn:
   case nir_op_fcos_pirn:
      // Results lie from -1 to 1. NaN joins them only when the input may be infinite or NaN.
      return (s & (nir_fclass_neg_inf | nir_fclass_pos_inf | nir_fclass_nan)) ? 0xcfc : 0x8fc;
   case nir_op_fadd: return nir_fclass_add(s, t);
   case nir_op_fsub: return nir_fclass_add(s, nir_fclass_negate(t));
   case nir_op_fmul: case nir_op_fmul_rtz: return product_of(alu, s, t, false);
   case nir_op_fmulz: return product_of(alu, s, t, true);
   case nir_op_ffma: case nir_op_fmad: case nir_op_ffmaz: case nir_op_fmadz: {
      const bool zp = alu->op == nir_op_ffmaz || alu->op == nir_op_fmadz;
      nir_fclass_set out = nir_fclass_add(product_of(alu, s, t, zp), u);
      // A fused operation does not round its product first: -2^-100 x 2^-100 + 0 in 32 bits is a
      // tiny negative number that rounds to -0, while the sum table makes +0 out of -0 and +0.
      // Equal operands are exempt, as a square is not negative.
      const bool tiny_negative_product =
         ((s & nir_fclass_neg_frac) && (t & nir_fclass_pos_frac)) ||
         ((t & nir_fclass_neg_frac) && (s & nir_fclass_pos_frac));
      if (!nir_range_alu_srcs_same(alu, 0, alu, 1) && tiny_negative_product &&
          (u & nir_fclass_pos_zero))
         out |= nir_fclass_neg_zero;
      return out;
   }
   case nir_op_flrp: {
      // a + t (b - a), and (1 - t) a + t b, the form the constant evaluator computes: the two
      // round differently (1 + huge x 0 is 1, (1 - huge) + huge is 0), so both are covered.
      const nir_fclass_set lerp =
         nir_fclass_add(s, nir_fclass_mul(u, nir_fclass_add(t, nir_fclass_negate(s))));
      const nir_fclass_set blend =
         nir_fclass_add(nir_fclass_mul(nir_fclass_add(nir_fclass_pos_one, nir_fclass_negate(u)), s),
                        nir_fclass_mul(u, t));
      return lerp | blend | nir_fclass_nan;
   }
   case nir_op_fmin: return fmin_rule(s, t);
   case nir_op_fmax:
      // max(a, b) equals -min(-a, -b), so the minimum rule serves both.
      return nir_fclass_negate(fmin_rule(nir_fclass_negate(s), nir_fclass_negate(t)));
   case nir_op_fpow: {
      if (!(t & ~(ZEROS | nir_fclass_nan | nir_fclass_non_integral)))
         return 0x7c0;
      if (s & NEGATIVE_TO_NEG_ZERO)
         return nir_fclass_any;
      // A negative exponent makes a fraction out of an integer base, as in 2^-1 = 0.5, so the
      // classes below -0 in t set the flag even when both operands are integers.
      const bool flag = ((s | t) & nir_fclass_non_integral) || (t & 0x00f);
      return flag ? 0xff0 : 0x7f0;
   }
   case nir_op_f2f16: case nir_op_f2f16_rtne: case nir_op_f2f16_rtz: case nir_op_f2f32:
   case nir_op_f2f64: {
      nir_fclass_set x = preserves_signed_zero(alu) ? s : both_zeros_if_any(s);
      // A destination at least as wide as the source holds each value exactly, so no class can
      // move.
      if (bits >= alu->src[0].src.value->bit_size)
         return x;
      const uint32_t rtz_bit = bits == 16 ? 0x200 : bits == 32 ? 0x400 : 0x800;
      // The explicit rounding opcodes override the shader's mode; the others follow the mode bit
      // for their destination size.
      const bool toward_zero =
         alu->op == nir_op_f2f16_rtz || (alu->op != nir_op_f2f16_rtne && (mode & rtz_bit));
      return narrow_rule(x, toward_zero);
   }
   case nir_op_i2f16:
      // 16-bit floats end at 65504. A signed 16-bit integer stays within that range, while a wider
      // one can overflow to either infinity. Converting an integer 0 gives +0, so -0 is absent.
      return alu->src[0].src.value->bit_size > 16 ? 0x3a7 : 0x1a6;
   case nir_op_i2f32: case nir_op_i2f64: return 0x1a6;
   case nir_op_u2f16:
      // Sixteen unsigned bits are already enough to overflow: 65535 rounds to infinity, while an
      // 8-bit source stays finite.
      return alu->src[0].src.value->bit_size >= 16 ? 0x3a0 : 0x1a0;
   case nir_op_u2f32: case nir_op_u2f64: return 0x1a0;
   case nir_op_b2f16: case nir_op_b2f32: case nir_op_b2f64: return 0x0a0;
   // The integers 0 and 1 read as floats: +0 and the smallest denormal, which is no integer.
   case nir_op_b2i16: case nir_op_b2i32: case nir_op_b2i64: return 0x860;
   default: break;
   }
   if (const unary_rule *r = unary_rule_of(alu->op))
      return apply_unary(*r, s);
   if (is_fdot(alu->op)) {
      // Only a dot product of related operands narrows the set: a sum of squares lies from +0 to
      // +infinity, and it can be NaN only if an input is. For unrelated operands, cancelling
      // infinities and mixed signs leave every class possible.
      nir_fclass_set out = nir_fclass_any;
      if (nir_range_alu_srcs_same(alu, 0, alu, 1))
         out = (s & nir_fclass_nan) ? 0x7e0 : 0x3e0;
      else if (nir_range_alu_srcs_negated(alu, 0, 1))
         out = (s & nir_fclass_nan) ? 0x41f : 0x01f;
      return out | (s & nir_fclass_non_integral);
   }
   return nir_fclass_any;
}

} // namespace

nir_fclass_set nir_fclass_alu_rule(const nir_alu_insn *alu, const nir_fclass_set *srcs,
                                   uint32_t mode)
{
   // Applied after every rule, so the rules themselves need not widen a zero result. Non-float
   // outputs are left as they are.
   nir_fclass_set out = alu_rule_proper(alu, srcs, mode);
   if (nir_alu_type_base(nir_alu_op_table[alu->op].output_type) == nir_type_float &&
       !preserves_signed_zero(alu))
      out = both_zeros_if_any(out);
   return out;
}

// ---- State and query ----------------------------------------------------------------------------

nir_range_state nir_range_state_create(nir_func_body *body)
{
   // The state keeps the body pointer for later resets and queries, so the body has to outlive it.
   nir_range_state st = {};
   st.body = body;
   st.highest_index = -1;
   if (!state_alloc(&st, capacity_for(body->ssa_alloc)))
      st.failed = true;
   return st;
}

void nir_range_state_reset(nir_range_state *st)
{
   if (st->body->ssa_alloc > st->capacity) {
      // The old sets are obsolete, so the arrays are released and replaced without copying. If the
      // allocation fails, later queries run uncached. failed is not cleared by a reset, which lets
      // one check at the end of the work catch an earlier failure.
      nir_range_realloc(st->classes, 0);
      nir_range_realloc(st->valid, 0);
      if (!state_alloc(st, capacity_for(st->body->ssa_alloc)))
         st->failed = true;
   } else if (st->highest_index >= 0) {
      // If 70 is the highest index stored, bits 0 to 70 lie in the first 70 / 32 + 1 = 3 words,
      // and the words after them are still zero.
      memset(st->valid, 0, ((size_t)st->highest_index / 32 + 1) * sizeof(uint32_t));
   }
   st->highest_index = -1;
}

void nir_range_state_destroy(nir_range_state *st)
{
   nir_range_realloc(st->classes, 0);
   nir_range_realloc(st->valid, 0);
   st->classes = nullptr;
   st->valid = nullptr;
   st->capacity = 0;
}

nir_fclass_set nir_float_class_query(nir_range_state *state, nir_value *value)
{
   fclass_query q = {state, state->body->function->shader};
   uint64_t answer;
   if (!nir_range_query_run(&FCLASS_OPS, &q, value, 0, NIR_RANGE_INLINE_ENTRIES_FCLASS,
                            &answer)) {
      // Sets of operands that were finished before the failure stay cached, as each was stored
      // only once complete. Answering with every class keeps the result a superset.
      state->failed = true;
      return nir_fclass_any;
   }
   return (nir_fclass_set)answer;
}
