// The OpenCL.std extended instruction set: each instruction number is one IR ALU
// instruction, a small IR expression, a call of a library built-in found by its mangled name,
// a vector load or store, or one of the two shuffles. Words: w[1] result type, w[2] result,
// w[4] the instruction number, w[5] on the operands.
#include <initializer_list>
#include <utility>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_math_builders.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/spirv/vtn_alu_builders.h"
#include "compiler/spirv/vtn_private.h"

namespace {

using namespace vtn_build;

// Size of the operand arrays in source_record and call_library. gather_sources rejects more than 5
// + MAX_SRCS words, so its longest instruction has 10 words, with operands in w[5] to w[9]. Raise
// this before adding an instruction with more operands.
constexpr unsigned MAX_SRCS = 5;

// The library name of a library instruction, its signed sources and its half fallback set
// (bit 0 the return value, bit i source i); null name: not a library instruction.
struct library_row {
  const char *name;
  // Kernel SPIR-V declares integers without signedness, so a C int operand would be mangled as
  // uint. Bit i makes call_library mangle source i, counted from one, as signed: with 0x4, ldexp
  // on float and int becomes _Z5ldexpfi rather than _Z5ldexpfj.
  uint32_t signed_srcs;
  // Zero turns the fallback off: when the exact overload is not found, the call then fails instead
  // of going through single precision.
  uint32_t half_params;
};

// Bits beyond the real parameter count do no harm, because the wrapper tests one bit per existing
// parameter.
constexpr uint32_t ALL = 0xffffffffu;

library_row library_row_of(uint32_t number)
{
  // Some numbers share a library name but not a fallback: 14 and 67 both call cos, yet only 14 may
  // widen half operands. A number added here must also lie in a range of is_expansion, or the
  // dispatcher never reaches its row.
  switch (number) {
  case 0: return {"acos", 0, ALL};
  case 1: return {"acosh", 0, ALL};
  case 2: return {"acospi", 0, ALL};
  case 3: return {"asin", 0, ALL};
  case 4: return {"asinh", 0, ALL};
  case 5: return {"asinpi", 0, ALL};
  case 6: return {"atan", 0, ALL};
  case 7: return {"atan2", 0, ALL};
  case 8: return {"atanh", 0, ALL};
  case 9: return {"atanpi", 0, ALL};
  case 10: return {"atan2pi", 0, ALL};
  case 11: return {"cbrt", 0, ALL};
  case 14: return {"cos", 0, ALL};
  case 15: return {"cosh", 0, ALL};
  case 16: return {"cospi", 0, ALL};
  case 17: return {"erfc", 0, ALL};
  case 18: return {"erf", 0, ALL};
  case 19: return {"exp", 0, ALL};
  case 20: return {"exp2", 0, ALL};
  case 21: return {"exp10", 0, ALL};
  case 22: return {"expm1", 0, ALL};
  case 26: return {"fma", 0, ALL};
  case 29: return {"fmod", 0, ALL};
  // fract and modf write through a pointer and ilogb returns an integer: only value operands
  // of half precision can be widened for a single-precision function, so fract and modf
  // have no fallback and ilogb widens its operand only.
  case 30: return {"fract", 0, 0};
  // Source 2 is a pointer to int: 0x4 marks it signed, which vtn_opencl_signed_type applies to the
  // pointee, and the same bit is cleared from the fallback set so that the pointer is not treated
  // as a half value.
  case 31: return {"frexp", 0x4, ALL & ~0x4u};
  case 32: return {"hypot", 0, ALL};
  case 33: return {"ilogb", 0, 0x2};
  case 34: return {"ldexp", 0x4, ALL & ~0x4u};
  case 35: return {"lgamma", 0, ALL};
  case 36: return {"lgamma_r", 0x4, ALL & ~0x4u};
  case 37: return {"log", 0, ALL};
  case 38: return {"log2", 0, ALL};
  case 39: return {"log10", 0, ALL};
  case 40: return {"log1p", 0, ALL};
  case 41: return {"logb", 0, ALL};
  case 45: return {"modf", 0, 0};
  case 48: return {"pow", 0, ALL};
  case 49: return {"pown", 0x4, ALL & ~0x4u};
  case 50: return {"powr", 0, ALL};
  case 51: return {"remainder", 0, ALL};
  case 52: return {"remquo", 0x8, ALL & ~0x8u};
  case 54: return {"rootn", 0x4, ALL & ~0x4u};
  case 57: return {"sin", 0, ALL};
  case 58: return {"sincos", 0, 0};
  case 59: return {"sinh", 0, ALL};
  case 60: return {"sinpi", 0, ALL};
  case 62: return {"tan", 0, ALL};
  case 63: return {"tanh", 0, ALL};
  case 64: return {"tanpi", 0, ALL};
  case 65: return {"tgamma", 0, ALL};
  case 67: return {"cos", 0, 0};
  case 69: return {"exp", 0, 0};
  case 70: return {"exp2", 0, 0};
  case 71: return {"exp10", 0, 0};
  case 72: return {"log", 0, 0};
  case 73: return {"log2", 0, 0};
  case 74: return {"log10", 0, 0};
  case 75: return {"powr", 0, 0};
  case 77: return {"half_rsqrt", 0, 0};
  case 78: return {"sin", 0, 0};
  case 79: return {"half_sqrt", 0, 0};
  case 80: return {"tan", 0, 0};
  case 96: return {"degrees", 0, ALL};
  case 100: return {"radians", 0, ALL};
  case 101: return {"step", 0, ALL};
  case 102: return {"smoothstep", 0, ALL};
  case 105: return {"distance", 0, ALL};
  case 106: return {"length", 0, ALL};
  case 108: return {"fast_distance", 0, 0};
  case 109: return {"fast_length", 0, 0};
  case 110: return {"fast_normalize", 0, 0};
  case 154: return {"mad_sat", 0, 0};
  // Shares its name with the row above, so the signedness of the mangled types alone picks the
  // overload: _Z7mad_satiii here against _Z7mad_satjjj for 32-bit scalars.
  case 155: return {"mad_sat", 0xe, 0};
  default: return {nullptr, 0, 0};
  }
}

// The single ALU opcode of an instruction of the ALU group, or NIR_OP_NONE.
uint32_t alu_opcode(uint32_t number)
{
  // The dispatcher asks this table first, so a number listed here goes to vtn_opencl_build_alu and
  // any case for it in vtn_opencl_build_special would not run. Opcodes listed here must take their
  // sources in operand order.
  switch (number) {
  case 12: return nir_op_fceil;
  case 23: return nir_op_fabs;
  case 25: return nir_op_ffloor;
  case 27: case 97: return nir_op_fmax;
  case 28: case 98: return nir_op_fmin;
  case 53: return nir_op_fround_even;
  case 56: case 91: return nir_op_frsq;
  case 61: case 93: return nir_op_fsqrt;
  case 66: return nir_op_ftrunc;
  case 68: case 82: return nir_op_fdiv;
  case 76: case 90: return nir_op_frcp;
  case 81: return nir_op_fcos;
  case 84: return nir_op_fexp2;
  case 87: return nir_op_flog2;
  case 89: return nir_op_fpow;
  case 92: return nir_op_fsin;
  case 99: return nir_op_flrp;
  case 103: return nir_op_fsign;
  case 141: return nir_op_iabs;
  case 143: return nir_op_iadd_sat;
  case 144: return nir_op_uadd_sat;
  case 145: return nir_op_ihadd;
  case 146: return nir_op_uhadd;
  case 147: return nir_op_irhadd;
  case 148: return nir_op_urhadd;
  case 156: return nir_op_imax;
  case 157: return nir_op_umax;
  case 158: return nir_op_imin;
  case 159: return nir_op_umin;
  case 160: return nir_op_imul_high;
  case 162: return nir_op_isub_sat;
  case 163: return nir_op_usub_sat;
  case 166: return nir_op_bit_count;
  case 201: return nir_op_mov;
  case 203: return nir_op_umul_high;
  default: return NIR_OP_NONE;
  }
}

bool in_ranges(uint32_t n, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges)
{
  // Both ends of a range are inclusive, so a single number is written as a pair of equal values.
  for (const auto &r : ranges)
    if (n >= r.first && n <= r.second)
      return true;
  return false;
}

bool is_expansion(uint32_t n)
{
  // Gate to vtn_opencl_build_special, covering both its own cases and the numbers that its default
  // case resolves through library_row_of. A number outside these ranges and outside alu_opcode
  // must have its own case in the dispatcher, or translation fails as unhandled.
  return in_ranges(n, {{0, 11}, {13, 22}, {24, 24}, {26, 26}, {29, 52}, {54, 54}, {57, 60},
                       {62, 65}, {67, 67}, {69, 75}, {77, 80}, {83, 83}, {85, 86}, {88, 88},
                       {94, 96}, {100, 102}, {104, 110}, {142, 142}, {149, 155}, {161, 161},
                       {164, 165}, {167, 170}, {186, 187}, {202, 202}, {204, 204}});
}

// The value and type arrays run in parallel: index i describes word w[5 + i], and the entries from
// count on stay null. The types are kept beside the values because mangling needs pointee and
// storage class, which an address value no longer shows.
struct source_record {
  unsigned count = 0;
  nir_value *value[MAX_SRCS] = {};
  const vtn_type *type[MAX_SRCS] = {};
  const vtn_type *dest = nullptr;
};

// The operands from w[5] on: values (a pointer as its address) and their types; the
// destination type of w[1].
source_record gather_sources(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  source_record r;
  // Checked before the loop, since the loop writes into fixed arrays without a test of its own.
  vtn_fail_if(b, count > 5 + MAX_SRCS, "%s", "num_srcs <= ARRAY_SIZE(srcs)");
  r.dest = vtn_get_type(b, w[1]);
  for (uint32_t i = 5; i < count; i++) {
    vtn_value *val = vtn_value_at(b, w[i]);
    if (val->value_type == vtn_value_type_pointer) {
      r.value[r.count] = vtn_pointer_as_value(b, val->pointer);
    } else {
      vtn_ssa_tree *tree = vtn_get_ssa_value(b, w[i]);
      // An operand has to be one value; an aggregate, whose tree has several leaves, is refused
      // here because tree->def would not stand for it.
      vtn_fail_if(b, !vtn_tree_is_value(tree), "Expected a vector or scalar type");
      r.value[r.count] = tree->def;
    }
    r.type[r.count] = vtn_get_value_type(b, w[i]);
    r.count++;
  }
  return r;
}

nir_value *src_at(vtn_translator *b, const source_record &r, unsigned i)
{
  // Turns a missing operand into a translation failure instead of a null value passed to the
  // builders. The message counts operands from one, while i counts from zero.
  vtn_fail_if(b, i >= r.count, "OpenCL.std instruction needs operand %u", i + 1);
  return r.value[i];
}

nir_value *isnan(vtn_translator *b, nir_value *v)
{
  // A value differs from itself only when it is NaN. The preserve flags are needed because under
  // relaxed math the comparison could be folded to false.
  return with_controls(b, FP_MATH_PRESERVE_INF | FP_MATH_PRESERVE_NAN,
                       [&] { return alu2(b, nir_op_fneu, v, v); });
}

nir_alu_type_code uint_code(unsigned bits)
{
  // A sized type code is the base type with the bit width ORed in.
  return (nir_alu_type_code)(nir_type_uint | bits);
}

// The loaded value of a library call's return temporary.
nir_value *call_library(vtn_translator *b, uint32_t number, const library_row &row,
                        const source_record &r)
{
  // Only the types used for mangling are adjusted below; the values in r.value are passed
  // unchanged, as signedness does not alter their bits.
  const vtn_type *types[MAX_SRCS];
  for (unsigned i = 0; i < r.count; i++) {
    const vtn_type *t = r.type[i];
    // s_mad_sat mangles all three operands as the signed type of the first.
    if (number == 155)
      t = vtn_opencl_signed_type(b, r.type[0]);
    else if (row.signed_srcs & (1u << (i + 1)))
      t = vtn_opencl_signed_type(b, t);
    types[i] = t;
  }
  // No parameter is marked const, so pointer operands are mangled without a K.
  vtn_opencl_library_call call = {row.name, row.half_params, 0, r.count, types, r.dest, r.value};
  nir_deref_insn *ret = vtn_opencl_call_library(b, &call);
  vtn_fail_if(b, !ret, "No NIR equivalent");
  // The library function writes its result through a pointer, so the value exists only after this
  // load, which must follow the call.
  nir_value *v = nir_build_load_deref(&b->nb, ret, 0);
  if (number == 11) // cbrt
    v = alu1(b, nir_op_fcanonicalize, v);
  return v;
}

nir_value *vtn_opencl_build_alu(vtn_translator *b, uint32_t number, const source_record &r)
{
  const uint32_t op = alu_opcode(number);
  vtn_fail_if(b, op == NIR_OP_NONE, "No NIR equivalent");
  // Guards the next call, which passes four sources whatever the opcode takes; the surplus ones
  // are the null entries of source_record.
  vtn_fail_if(b, r.count < nir_alu_op_table[op].num_inputs, "OpenCL.std instruction %u needs %u operands",
              number, (unsigned)nir_alu_op_table[op].num_inputs);
  nir_value *v = nir_builder_alu_upto4(&b->nb, op, r.value[0], r.value[1], r.value[2], r.value[3]);
  // The count is converted to the width of the result type, which follows the operand and may be
  // 8, 16 or 64 bits.
  if (number == 166) { // popcount
    vtn_fail_if(b, !r.dest->type, "popcount needs a result type");
    v = nir_builder_type_conversion(&b->nb, v, nir_type_uint,
                                    uint_code(vtn_base_kind_value_bits(glsl_get_base_kind(r.dest->type))), 0);
  }
  return v;
}

nir_value *vtn_opencl_build_special(vtn_translator *b, uint32_t number, const source_record &r)
{
  const nir_compiler_options *opts = b->shader->options;
  // The operands are fetched on use through src_at, so an instruction is checked just for the
  // operands that its case reads.
  auto a = [&] { return src_at(b, r, 0); };
  auto bb = [&] { return src_at(b, r, 1); };
  auto c = [&] { return src_at(b, r, 2); };
  switch (number) {
  case 13: return nir_emit_copysign(&b->nb, a(), bb());
  case 24: { // fdim
    nir_value *x = a(), *y = bb();
    // The difference if y < x, else zero: 5 and 3 give 2, 3 and 5 give 0. A comparison with NaN is
    // false and would give 0 too, so the two selects after it put the NaN operand back; x is
    // tested last and wins when both are NaN.
    nir_value *d = alu3(b, nir_op_bcsel, alu2(b, nir_op_flt, y, x), alu2(b, nir_op_fsub, x, y),
                        fimm(b, 0.0, x));
    nir_value *n = alu3(b, nir_op_bcsel, isnan(b, y), y, d);
    return alu3(b, nir_op_bcsel, isnan(b, x), x, n);
  }
  case 26: { // fma
    nir_value *x = a();
    // A 64-bit operand uses the IR opcode directly; 16 and 32 bits do so only if the matching
    // option bit is set. Otherwise, or without options, the library function computes the fused
    // result.
    const bool fused = x->bit_size == 64 ||
                       (x->bit_size == 16 ? opts && (opts->fuse_ffma16 & 1)
                                          : opts && (opts->fuse_ffma32 & 1));
    if (!fused)
      return call_library(b, number, library_row_of(number), r);
    // The controls keep the optimizer from splitting or regrouping the operation, which would
    // bring in a second rounding.
    return with_controls(b, FP_MATH_NO_CONTRACT | FP_MATH_NO_REASSOC | FP_MATH_NO_TRANSFORM,
                         [&] { return alu3(b, nir_op_ffma, x, bb(), c()); });
  }
  case 34: // ldexp
    if (opts && opts->has_ldexp)
      return alu2(b, nir_op_ldexp, a(), bb());
    return call_library(b, number, library_row_of(number), r);
  case 42: // mad
    return with_controls(b, FP_MATH_NO_CONTRACT | FP_MATH_NO_TRANSFORM,
                         [&] { return alu3(b, nir_op_ffma_weak, a(), bb(), c()); });
  case 43: case 44: { // maxmag, minmag
    nir_value *x = a(), *y = bb();
    // The operand of larger magnitude wins for 43 and of smaller magnitude for 44, with its sign
    // kept: -7 and 3 give -7 and 3. Equal magnitudes, as with -3 and 3, and NaN operands fail both
    // comparisons and fall to fmax or fmin.
    nir_value *ax = alu1(b, nir_op_fabs, x), *ay = alu1(b, nir_op_fabs, y);
    if (number == 43)
      return alu3(b, nir_op_bcsel, alu2(b, nir_op_flt, ax, ay), y,
                  alu3(b, nir_op_bcsel, alu2(b, nir_op_flt, ay, ax), x, alu2(b, nir_op_fmax, x, y)));
    return alu3(b, nir_op_bcsel, alu2(b, nir_op_flt, ay, ax), y,
                alu3(b, nir_op_bcsel, alu2(b, nir_op_flt, ax, ay), x, alu2(b, nir_op_fmin, x, y)));
  }
  case 46: { // nan
    nir_value *x = a();
    nir_const_slot slots[16];
    vtn_fail_if(b, !r.dest->type || x->num_components > 16, "nan needs a float result");
    const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(r.dest->type));
    // Only the component count is taken from the operand; its bits do not enter the NaN. The slots
    // array is why more than 16 components are refused above.
    for (unsigned i = 0; i < x->num_components; i++)
      slots[i] = nir_const_value_make_float(__builtin_nan(""), bits);
    return nir_builder_const(&b->nb, x->num_components, bits, slots);
  }
  case 47: return nir_emit_next_after(&b->nb, a(), bb());
  // This case and the next three are built on base 2: the operand is scaled before fexp2, or the
  // result is scaled after flog2. For 86, an operand of 8 gives 3 * 0.6931 = 2.079.
  case 83: return alu1(b, nir_op_fexp2, alu2(b, nir_op_fmul, a(), fimm(b, 1.4426950408889634, a())));
  case 85: return alu1(b, nir_op_fexp2, alu2(b, nir_op_fmul, a(), fimm(b, 3.3219280948873626, a())));
  case 86: return alu2(b, nir_op_fmul, alu1(b, nir_op_flog2, a()), fimm(b, 0.6931471805599453, a()));
  case 88: return alu2(b, nir_op_fmul, alu1(b, nir_op_flog2, a()), fimm(b, 0.30102999566398114, a()));
  case 94: return alu2(b, nir_op_fdiv, alu1(b, nir_op_fsin, a()), alu1(b, nir_op_fcos, a()));
  // The lower bound is applied first, so if the bounds cross the result is the upper one.
  case 95: return alu2(b, nir_op_fmin, alu2(b, nir_op_fmax, a(), bb()), c());
  case 104: { // cross
    vtn_fail_if(b, !r.dest->type, "cross needs a result type");
    return r.dest->type->vector_elements == 4 ? nir_emit_cross_vec4(&b->nb, a(), bb())
                                              : nir_emit_cross_vec3(&b->nb, a(), bb());
  }
  case 107: return nir_emit_normalize_scaled(&b->nb, a());
  case 142: case 202: { // s_abs_diff, u_abs_diff
    // Subtracting the smaller from the larger keeps the result right as an unsigned value even
    // where a signed difference would overflow: 8-bit 100 and -100 give the bits 0xc8, which is
    // 200.
    nir_value *x = a(), *y = bb();
    return alu3(b, nir_op_bcsel, alu2(b, number == 142 ? nir_op_ige : nir_op_uge, x, y),
                alu2(b, nir_op_isub, x, y), alu2(b, nir_op_isub, y, x));
  }
  // Signed here and unsigned in the next case: the 8-bit value 0xff clamped to 1..10 gives 1 here,
  // read as -1, and 10 there, read as 255.
  case 149: return alu2(b, nir_op_imin, alu2(b, nir_op_imax, a(), bb()), c());
  case 150: return alu2(b, nir_op_umin, alu2(b, nir_op_umax, a(), bb()), c());
  case 151: { // clz
    nir_value *x = a();
    // Narrow operands are zero-extended to 32 bits for the bit search, but the subtraction uses
    // the original width. For 8-bit 0x10 the top bit is 4 and the result 7 - 4 = 3; for zero
    // ufind_msb gives -1 and the result is 7 + 1 = 8.
    const unsigned bits = x->bit_size, wide = bits < 32 ? 32 : bits;
    nir_value *v = nir_builder_type_conversion(&b->nb, x, nir_type_uint, uint_code(wide), 0);
    nir_value *msb = alu1(b, nir_op_ufind_msb, v);
    nir_value *n = alu2(b, nir_op_isub, nir_builder_imm_int(&b->nb, bits - 1, msb->bit_size), msb);
    return nir_builder_type_conversion(&b->nb, n, nir_type_uint, uint_code(bits), 0);
  }
  case 152: { // ctz
    nir_value *x = a();
    // find_lsb gives -1 for zero, so the select below replaces that with the operand width: 16-bit
    // 0x28 gives 3 and 16-bit 0 gives 16.
    nir_value *lsb = nir_builder_type_conversion(&b->nb, alu1(b, nir_op_find_lsb, x), nir_type_uint,
                                                 uint_code(x->bit_size), 0);
    return alu3(b, nir_op_bcsel, alu2(b, nir_op_ieq, x, iimm(b, 0, x)), iimm(b, x->bit_size, x), lsb);
  }
  case 153: return alu2(b, nir_op_iadd, alu2(b, nir_op_imul_high, a(), bb()), c());
  case 204: return alu2(b, nir_op_iadd, alu2(b, nir_op_umul_high, a(), bb()), c());
  case 161: { // rotate
    nir_value *n = bb();
    // The opcode takes its count in 32 bits whatever the width of the rotated value, so 8, 16 and
    // 64-bit counts are converted.
    if (n->bit_size != 32)
      n = alu1(b, nir_op_u2u32, n);
    return alu2(b, nir_op_urol, a(), n);
  }
  case 164: case 165: { // upsample: halves of 8, 16 or 32 bits, one size, into twice that
    nir_value *hi = a(), *lo = bb();
    vtn_fail_if(b, (lo->bit_size != 8 && lo->bit_size != 16 && lo->bit_size != 32) ||
                     hi->bit_size != lo->bit_size,
                "upsample takes halves of one size of 8, 16 or 32 bits");
    return nir_emit_upsample(&b->nb, hi, lo);
  }
  case 167: return alu2(b, nir_op_iadd, alu2(b, nir_op_imul24_relaxed, a(), bb()), c());
  case 168: return alu3(b, nir_op_umad24_relaxed, a(), bb(), c());
  case 169: return alu2(b, nir_op_imul24_relaxed, a(), bb());
  case 170: return alu2(b, nir_op_umul24_relaxed, a(), bb());
  case 186: { // bitselect
    // A mask bit of one takes the second operand, zero the first: with mask 0x0f, 0xab and 0xcd
    // give 0xa0 | 0x0d = 0xad.
    nir_value *m = c();
    return alu2(b, nir_op_ior, alu2(b, nir_op_iand, alu1(b, nir_op_inot, m), a()),
                alu2(b, nir_op_iand, m, bb()));
  }
  case 187: { // select
    nir_value *m = c();
    // A scalar condition counts as true when it is nonzero, but a vector condition is decided per
    // component by its top bit. A condition of 1 thus picks the second operand in scalar form and
    // the first in vector form.
    if (m->num_components == 1)
      return alu3(b, nir_op_bcsel, alu2(b, nir_op_ieq, m, iimm(b, 0, m)), a(), bb());
    nir_value *top = nir_builder_imm_int(&b->nb, 1ull << (m->bit_size - 1), m->bit_size);
    return alu3(b, nir_op_bcsel, alu2(b, nir_op_ieq, alu2(b, nir_op_iand, m, top), iimm(b, 0, m)),
                a(), bb());
  }
  default: {
    const library_row row = library_row_of(number);
    vtn_fail_if(b, !row.name, "No NIR equivalent");
    return call_library(b, number, row, r);
  }
  }
}

nir_value *build_round(vtn_translator *b, const source_record &r)
{
  nir_value *x = src_at(b, r, 0);
  // Halfway cases go away from zero, unlike fround_even: 2.5 truncates to 2, the remainder 0.5
  // passes the test, and adding the sign gives 3; -2.5 gives -3. Taking the sign of x rather than
  // of t matters for 0.5, where t is zero.
  nir_value *t = alu1(b, nir_op_ftrunc, x);
  nir_value *away = alu2(b, nir_op_fge, alu1(b, nir_op_fabs, alu2(b, nir_op_fsub, x, t)),
                         fimm(b, 0.5, x));
  return alu3(b, nir_op_bcsel, away, alu2(b, nir_op_fadd, t, alu1(b, nir_op_fsign, x)), t);
}

nir_value *undef_at_top(vtn_translator *b, unsigned bit_size)
{
  nir_undef_insn *u = nir_undef_alloc(b->shader, 1, bit_size);
  vtn_fail_if(b, !u, "Out of memory");
  // Emitted at the top of the function, the value dominates every later use, wherever the cursor
  // stands.
  nir_builder_emit_at_impl_top(&b->nb, &u->insn);
  return &u->def;
}

// The mask of a shuffle in 32 bits, ANDed with limit - 1.
nir_value *shuffle_mask(vtn_translator *b, nir_value *m, unsigned limit)
{
  if (m->bit_size != 32)
    m = alu1(b, nir_op_u2u32, m);
  // The AND acts as a modulo for a power-of-two limit: with four components, index 6 selects
  // component 2.
  return alu2(b, nir_op_iand, m, nir_builder_imm_int(&b->nb, limit - 1, 32));
}

unsigned dest_components(vtn_translator *b, const source_record &r)
{
  vtn_fail_if(b, !r.dest->type || !glsl_type_is_vector_or_scalar(r.dest->type),
              "Expected a vector or scalar type");
  // A type with no vector element count is treated as one component.
  return r.dest->type->vector_elements ? r.dest->type->vector_elements : 1;
}

nir_value *vtn_opencl_build_shuffle(vtn_translator *b, const source_record &r)
{
  nir_value *v = src_at(b, r, 0), *m = shuffle_mask(b, src_at(b, r, 1), v->num_components);
  const unsigned k = dest_components(b, r);
  // The picks array holds 16 entries, and component i of the mask is read for each result
  // component, so both limits are tested before the loop.
  vtn_fail_if(b, k > 16 || m->num_components < k, "The shuffle mask has fewer components than the result");
  nir_scalar_pick picks[16];
  for (unsigned i = 0; i < k; i++)
    picks[i] = {nir_vector_extract_by_value(b, v, vtn_build_channel(b, m, i)), 0};
  return k == 1 ? picks[0].value : nir_builder_vec_from_scalars(&b->nb, picks, k);
}

nir_value *build_shuffle2(vtn_translator *b, const source_record &r)
{
  nir_value *x = src_at(b, r, 0), *y = src_at(b, r, 1);
  const unsigned n = x->num_components;
  // Indices run over both vectors laid end to end, hence the limit of 2 * n.
  nir_value *m = shuffle_mask(b, src_at(b, r, 2), 2 * n);
  const unsigned k = dest_components(b, r);
  vtn_fail_if(b, k > 16 || m->num_components < k, "The shuffle mask has fewer components than the result");
  nir_scalar_pick picks[16];
  for (unsigned i = 0; i < k; i++) {
    nir_value *ci = vtn_build_channel(b, m, i);
    // Both vectors are read at the index modulo n and the full index then picks the side. With n =
    // 4, index 6 gives j = 2 and fails the test against 4, so component 2 of y is taken.
    nir_value *j = alu2(b, nir_op_iand, ci, nir_builder_imm_int(&b->nb, n - 1, 32));
    nir_value *in_x = alu2(b, nir_op_ilt, ci, nir_builder_imm_int(&b->nb, n, 32));
    picks[i] = {alu3(b, nir_op_bcsel, in_x, nir_vector_extract_by_value(b, x, j),
                     nir_vector_extract_by_value(b, y, j)), 0};
  }
  return k == 1 ? picks[0].value : nir_builder_vec_from_scalars(&b->nb, picks, k);
}

void record(vtn_translator *b, const uint32_t *w, const source_record &r, nir_value *v)
{
  if (v) {
    vtn_set_def_result(b, w[2], v);
    return;
  }
  // A null value is accepted only for an instruction without a result; otherwise w[2] would stay
  // undefined for later uses.
  vtn_fail_if(b, r.dest != nullptr && r.dest->base_type != vtn_base_type_void, "%s",
              "dest_type == NULL");
}

} // namespace

nir_value *nir_vector_extract_by_value(vtn_translator *b, nir_value *v, nir_value *index)
{
  const unsigned n = v->num_components;
  uint64_t c = 0;
  // A constant index is resolved at translation time. One past the end, such as 5 into four
  // components, yields an undefined value rather than a failure, since the shader may never
  // execute that read.
  if (nir_value_const_u64(index, &c))
    return c >= n || (c >> 32) ? undef_at_top(b, v->bit_size) : vtn_build_channel(b, v, (unsigned)c);
  if (n == 1)
    return v;
  nir_value *comps[16];
  vtn_fail_if(b, n > 16, "A vector of more than 16 components");
  for (unsigned i = 0; i < n; i++)
    comps[i] = vtn_build_channel(b, v, i);
  // A dynamic index becomes a selection among the extracted components.
  return nir_select_from_value_array(&b->nb, comps, n, index);
}

bool vtn_opencl_handle_instruction(vtn_translator *b, uint32_t number, const uint32_t *w,
                                   uint32_t count)
{
  const bool alu = alu_opcode(number) != NIR_OP_NONE;
  if (alu || is_expansion(number)) {
    // The math controls must be set before the builders run, since these stamp them on the
    // instructions they emit, and are put back to the default below so that they do not leak into
    // the next instruction.
    vtn_set_fp_math_ctrl_for_alu(b, vtn_value_at(b, w[2]), count > 5 ? vtn_value_at(b, w[5]) : nullptr);
    const source_record r = gather_sources(b, w, count);
    nir_value *v = alu ? vtn_opencl_build_alu(b, number, r) : vtn_opencl_build_special(b, number, r);
    b->nb.fp_math_ctrl = nir_fp_fast_math;
    record(b, w, r, v);
    return true;
  }
  switch (number) {
  case 55: { const source_record r = gather_sources(b, w, count); record(b, w, r, build_round(b, r)); return true; }
  case 182: { const source_record r = gather_sources(b, w, count); record(b, w, r, vtn_opencl_build_shuffle(b, r)); return true; }
  case 183: { const source_record r = gather_sources(b, w, count); record(b, w, r, build_shuffle2(b, r)); return true; }
  case 171: case 173: case 174: vtn_opencl_vload_vstore(b, w, count, true, false, 0); return true;
  case 179: vtn_opencl_vload_vstore(b, w, count, true, true, 0); return true;
  case 172: case 175: case 177: vtn_opencl_vload_vstore(b, w, count, false, false, 0); return true;
  case 180: vtn_opencl_vload_vstore(b, w, count, false, true, 0); return true;
  case 176: case 178: case 181:
    // The rounding mode is the fourth operand, w[8], so at least nine words are needed before it
    // may be read.
    vtn_fail_if(b, count < 9, "A vector store with rounding needs its rounding mode");
    vtn_opencl_vload_vstore(b, w, count, false, number == 181, vtn_rounding_mode_to_ir(b, w[8]));
    return true;
  case 184: vtn_opencl_printf(b, w, count); return true;
  // Accepted without emitting anything, as a prefetch is a hint with no result.
  case 185: return true; // prefetch
  default: vtn_fail(b, "unhandled opencl opc: %u\n", number);
  }
}
