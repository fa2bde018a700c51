// Constant evaluators of the shader IR's ALU opcodes: each computes one opcode on constant
// operands, component by component, at one bit size, and writes the result into constant slots.
//
// Every evaluator has the same form, so that one table of function pointers can dispatch them:
// the destination slots, the component count (ignored by opcodes with a fixed result size), the
// bit size at which the opcode's unsized types are evaluated, one slot array per operand
// (swizzles already resolved) and the shader's float-controls mode word. It returns the
// undefined-result mask: bit i set when component i is undefined for its operands (the
// component still holds a defined value). Opcodes that cannot produce undefined results
// return 0.
//
// Slots are read and written only at a value's width: a result writes the bytes of its width
// and leaves the rest of each destination slot as it was; operands' upper bytes are ignored.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_const.h"

typedef uint16_t nir_const_undef_mask;

// The bits of float_controls_execution_mode that evaluation honours.
inline constexpr uint32_t fp_ftz16 = 0x8;
inline constexpr uint32_t fp_ftz32 = 0x10;
inline constexpr uint32_t fp_ftz64 = 0x20;
inline constexpr uint32_t fp_rtz16 = 0x200;
inline constexpr uint32_t fp_rtz32 = 0x400;
inline constexpr uint32_t fp_rtz64 = 0x800;

typedef nir_const_undef_mask (*nir_const_evaluator)(
   nir_const_slot *dst, unsigned num_components, unsigned bit_size,
   const nir_const_slot *const *src, uint32_t float_controls_execution_mode);

// Evaluates ALU opcode `opcode` (a nir_op, below NIR_ALU_OP_COUNT) on constant operands: writes
// the result components into dst (the opcode's fixed output size, or num_components for a
// per-component opcode; each slot only at the result's width) and, when undef is not null,
// stores the mask of result components that are undefined for these operands (0 for opcodes
// that never report one). bit_size is the width of the opcode's unsized operands and result
// (32 when it has none); src holds one slot array per input. The shader's float-controls word
// selects denormal flushing and round-toward-zero per float width. Evaluation keeps no state,
// allocates nothing and does not depend on the caller's floating-point environment.
void nir_const_eval_alu_opcode(uint32_t opcode, nir_const_slot *dst, nir_const_undef_mask *undef,
                               unsigned num_components, unsigned bit_size,
                               const nir_const_slot *const *src,
                               uint32_t float_controls_execution_mode);

// The evaluator of every opcode, indexed by opcode number.
extern const nir_const_evaluator nir_const_eval_table[];
// The table's entry for an opcode whose evaluator does not exist yet.
nir_const_undef_mask nir_const_eval_unimplemented(nir_const_slot *dst, unsigned num_components,
                                                  unsigned bit_size,
                                                  const nir_const_slot *const *src,
                                                  uint32_t float_controls_execution_mode);

// A float operand as a double, flushed first when the mode's flush bit of its size is set
// (an operand whose exponent field is zero becomes the zero of its sign).
double nir_const_eval_read_float(nir_const_slot value, unsigned bit_size,
                                 uint32_t float_controls_execution_mode);

// The low 32 bits of a slot read as a binary32, flushed when fp_ftz32 is set, as a double: the
// operand reader of the half-precision packers.
double nir_const_read_f32_flushed(nir_const_slot value, uint32_t float_controls_execution_mode);

#define NIR_CONST_EVAL_REDUCTIONS_N(X, N)                                                      \
   X(bany_inequal##N) X(ball_iequal##N) X(b8any_inequal##N) X(b8all_iequal##N)                \
   X(b16any_inequal##N) X(b16all_iequal##N) X(b32any_inequal##N) X(b32all_iequal##N)

// The integer, bit-field, comparison, selection and vector-construction evaluators.
#define NIR_CONST_EVAL_INTEGER_OPS(X)                                                          \
   X(vec8) X(vec16)                                                                            \
   X(ushr) X(ishl) X(uror) X(urol) X(shrm_brel) X(shrg_brel) X(shlm_brel) X(shlg_brel)         \
   X(andg_brel)                                                                                \
   NIR_CONST_EVAL_REDUCTIONS_N(X, 2) NIR_CONST_EVAL_REDUCTIONS_N(X, 3)                         \
   NIR_CONST_EVAL_REDUCTIONS_N(X, 4) NIR_CONST_EVAL_REDUCTIONS_N(X, 5)                         \
   NIR_CONST_EVAL_REDUCTIONS_N(X, 8) NIR_CONST_EVAL_REDUCTIONS_N(X, 16)                        \
   X(iadd_sat) X(isub_sat) X(uadd_sat) X(usub_sat) X(uhadd) X(urhadd) X(ihadd) X(irhadd)       \
   X(uabs_usub) X(uabs_isub) X(iadd3) X(ineg) X(isign)                                         \
   X(umul_high) X(imul_high) X(imad) X(imadshl_tosk) X(imsubshl_tosk) X(lea_zult) X(udiv)      \
   X(umod) X(idiv) X(irem) X(imod) X(udiv_aligned_4) X(bounds_tosk)                            \
   X(find_lsb) X(ufind_msb) X(ufind_msb_rev) X(bit_count) X(bitfield_reverse)                  \
   X(bitfield_select) X(ubitfield_extract) X(ibitfield_extract) X(bitfield_insert)             \
   X(extract_u8) X(extract_u16) X(extract_i8) X(extract_i16) X(insert_u8) X(insert_u16)        \
   X(bitz) X(bitz8) X(bitz16) X(bitz32) X(bitnz8) X(bitnz16) X(bitnz32)                        \
   X(ult8) X(ult16) X(ult32) X(uge8) X(uge16) X(uge32) X(ilt8) X(ilt16) X(ilt32) X(ige8)       \
   X(ige16) X(ige32) X(ine8) X(ine16) X(ine32) X(ieq8)                                         \
   X(bcsel) X(b8csel) X(b16csel) X(b32csel) X(icsel_eqz) X(b32fcsel_pirn)

#define NIR_CONST_EVAL_FREDUCTIONS_N(X, N)                                                     \
   X(bany_fnequal##N) X(ball_fequal##N) X(b8any_fnequal##N) X(b8all_fequal##N)                \
   X(b16any_fnequal##N) X(b16all_fequal##N) X(b32any_fnequal##N) X(b32all_fequal##N)

// The float evaluators: conversions, sign and rounding, transcendental and classification,
// arithmetic, comparisons and reductions, sums and dot products, normalized packing.
#define NIR_CONST_EVAL_FLOAT_OPS(X)                                                            \
   X(i2f16) X(i2f32) X(i2f64) X(u2f16) X(u2f32) X(u2f64) X(b2f16) X(b2f32) X(b2f64) X(b2b1)   \
   X(f2f16) X(f2f16_rtne) X(f2f16_rtz) X(f2f16_ru) X(f2f16_rd) X(f2fmp) X(f2f32) X(f2f64)     \
   X(f2i1) X(f2i8) X(f2i16) X(f2i32) X(f2i64) X(f2u1) X(f2u8) X(f2u16) X(f2u32) X(f2u64)     \
   X(f2i8_sat) X(f2i16_sat) X(f2i32_sat) X(f2u8_sat) X(f2u16_sat) X(f2u32_sat)               \
   X(fneg) X(fabs) X(fcanonicalize) X(frcp) X(fsqrt) X(frsq) X(ftrunc) X(ffloor) X(fceil)     \
   X(fround_even) X(ffract) X(fsign) X(fclamp_pos) X(fsat) X(fsat_signed)                     \
   X(fsin) X(fcos) X(fsin_normalized_2_pi) X(fcos_normalized_2_pi) X(fsin_pirn) X(fcos_pirn)  \
   X(fsin_tosk) X(flog2) X(fexp2) X(fpow) X(ldexp) X(frexp_exp) X(frexp_sig) X(fisfinite)     \
   X(fisfinite32) X(fisnormal) X(cube_kiro)                                                   \
   X(fadd) X(fsub) X(fmul) X(fdiv) X(ffma) X(fmad) X(fmadz) X(fmin) X(fmax) X(frem) X(fmod)   \
   X(flrp) X(fcopysign_wemb)                                                                  \
   X(funord) X(funord8) X(funord16) X(funord32) X(ford) X(ford8) X(ford16) X(ford32)           \
   X(feq) X(feq8) X(feq16) X(feq32) X(fneu) X(fneu8) X(fneu16) X(fneu32)              \
   X(flt) X(flt8) X(flt16) X(flt32) X(fge) X(fge8) X(fge16) X(fge32)               \
   X(fneo) X(fneo8) X(fneo16) X(fneo32) X(fequ) X(fequ8) X(fequ16) X(fequ32)             \
   X(fltu) X(fltu8) X(fltu16) X(fltu32) X(fgeu) X(fgeu8) X(fgeu16) X(fgeu32)             \
   X(seq) X(sne) X(slt) X(sge)                                                                \
   NIR_CONST_EVAL_FREDUCTIONS_N(X, 2) NIR_CONST_EVAL_FREDUCTIONS_N(X, 3)                       \
   NIR_CONST_EVAL_FREDUCTIONS_N(X, 4) NIR_CONST_EVAL_FREDUCTIONS_N(X, 5)                       \
   NIR_CONST_EVAL_FREDUCTIONS_N(X, 8) NIR_CONST_EVAL_FREDUCTIONS_N(X, 16)                      \
   X(fsum2) X(fsum3) X(fsum4) X(fdot2) X(fdot3) X(fdot4) X(fdot5) X(fdot8) X(fdot16) X(fdph)  \
   X(fdot2_replicated) X(fdot3_replicated) X(fdot4_replicated) X(fdot5_replicated)            \
   X(fdot8_replicated) X(fdot16_replicated) X(fdph_replicated)                                \
   X(f16dot2_fadd) X(e5m2_dot4_fadd) X(e4m3fn_e5m2_dot4_fadd) X(e4m3fn_dot4_fadd)             \
   X(bfdot5) X(bfdot8) X(bfdot16)                                                             \
   X(pack_unorm_4x8) X(pack_snorm_4x8) X(pack_unorm_2x16) X(pack_snorm_2x16)                  \
   X(pack_2x16_to_unorm_2x10_drul) X(pack_2x16_to_unorm_10_2_drul)                            \
   X(pack_32_to_r11g11b10_drul)

// The third group: moves, packing and unpacking, the remaining integer comparisons, arithmetic
// and width conversions, packed integer dot products, the special float formats, the vendor
// lane operations and the narrow multiplies and bit fields.
#define NIR_CONST_EVAL_THIRD_OPS(X)                                                            \
   X(vec2) X(vec3) X(vec4) X(vec5) X(mov) X(pack_32_2x16) X(pack_32_4x8) X(pack_64_2x32)     \
   X(pack_64_4x16) X(pack_32_2x16_split) X(pack_32_4x8_split) X(pack_64_2x32_split)          \
   X(unpack_32_2x16) X(unpack_32_4x8) X(unpack_64_2x32) X(unpack_64_4x16)                    \
   X(unpack_32_2x16_split_x) X(unpack_32_2x16_split_y) X(unpack_64_2x32_split_x)             \
   X(unpack_64_2x32_split_y) X(pack_uvec2_to_uint) X(pack_uvec4_to_uint) X(pack_uint_2x16)   \
   X(pack_sint_2x16) X(interleave) X(pack_half_2x16) X(pack_half_2x16_split)                 \
   X(pack_half_2x16_rtz_split) X(unpack_half_2x16) X(unpack_half_x_dxil)                     \
   X(unpack_snorm_2x16) X(unpack_snorm_4x8) X(unpack_unorm_2x16) X(unpack_unorm_4x8)         \
   X(ieq) X(ine) X(ilt) X(ige) X(ult) X(uge) X(ieq16) X(ieq32) X(bitnz) X(i32csel_ge)         \
   X(i32csel_gt)                                                                              \
   X(iadd) X(isub) X(imul) X(amul) X(imax) X(imin) X(umax) X(umin) X(iand) X(ior) X(ixor)     \
   X(uadd_carry) X(usub_borrow) X(iabs) X(inot) X(ishr)                                       \
   X(b2b8) X(b2b16) X(b2b32) X(b2i8) X(b2i16) X(b2i32) X(b2i64) X(i2i1) X(i2i8) X(i2i16)      \
   X(i2i32) X(i2i64) X(u2u1) X(u2u8) X(u2u16) X(u2u32) X(u2u64) X(i2imp)                     \
   X(sdot_4x8_iadd) X(sdot_4x8_iadd_sat) X(udot_4x8_uadd) X(udot_4x8_uadd_sat)               \
   X(sudot_4x8_iadd) X(sudot_4x8_iadd_sat) X(sdot_2x16_iadd) X(sdot_2x16_iadd_sat)           \
   X(udot_2x16_uadd) X(udot_2x16_uadd_sat) X(msad_4x8) X(mqsad_4x8)                          \
   X(bf2f) X(f2bf) X(bfmul) X(bffma) X(bfdot2) X(bfdot3) X(bfdot4) X(bfdot2_bfadd)           \
   X(bfdot2_fadd) X(e4m3fn2f) X(e5m22f) X(f2e4m3fn) X(f2e4m3fn_sat) X(f2e4m3fn_satfn)        \
   X(f2e5m2) X(f2e5m2_sat) X(f2i32_rtne) X(f2u32_rtne) X(f2imp) X(f2ump) X(i2fmp) X(u2fmp)   \
   X(fcsel) X(fcsel_ge) X(fcsel_gt) X(ffmaz) X(fmulz) X(fmul_rtz) X(fmax_agx) X(fmin_agx)    \
   X(fquantize2f16) X(ldexp16_tov)                                                            \
   X(umax_4x8_vc4) X(umin_4x8_vc4) X(usadd_4x8_vc4) X(ussub_4x8_vc4) X(umul_unorm_4x8_vc4)   \
   X(f2snorm_16_v3d) X(f2unorm_16_v3d) X(snorm2f_16_v3d) X(unorm2f_16_v3d)                   \
   X(pack_2x16_to_snorm_2x8_v3d) X(pack_2x16_to_unorm_2x8_v3d) X(pack_2x32_to_2x16_v3d)      \
   X(pack_4x16_to_4x8_v3d) X(pack_uint_32_to_r10g10b10a2_v3d)                                \
   X(imul24) X(umul24) X(imad24_kw5) X(umad24) X(imul_32x16) X(umul_32x16) X(umul_16x16)     \
   X(imul_2x32_64) X(umul_2x32_64) X(imadsh_mix16) X(shfr) X(alignbyte_amd) X(bfm)           \
   X(imul24_relaxed) X(umul24_relaxed) X(umad24_relaxed) X(umad64_32) X(uadd64_32)           \
   X(ilea_agx) X(ulea_agx) X(extr_agx) X(byte_perm_amd) X(prmt_nv) X(bfi) X(ubfe) X(ibfe)    \
   X(ifind_msb) X(ifind_msb_rev) X(uclz)

#define NIR_CONST_EVAL_DECLARE(op)                                                             \
   nir_const_undef_mask nir_const_eval_##op(nir_const_slot *dst, unsigned num_components,      \
                                            unsigned bit_size, const nir_const_slot *const *src, \
                                            uint32_t float_controls_execution_mode);
NIR_CONST_EVAL_INTEGER_OPS(NIR_CONST_EVAL_DECLARE)
NIR_CONST_EVAL_FLOAT_OPS(NIR_CONST_EVAL_DECLARE)
NIR_CONST_EVAL_THIRD_OPS(NIR_CONST_EVAL_DECLARE)
#undef NIR_CONST_EVAL_DECLARE
