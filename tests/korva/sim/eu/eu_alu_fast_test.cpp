// The common ALU forms that run straight over the register file give the bits of the general
// path: each instruction of the table is decoded, stepped once as decoded and once with its
// form cleared (the general path), from the same registers, on every generation, over
// ordinary values and over values with denormals, NaNs, infinities and overflows, with and
// without a predicate, channels off and a rounding mode other than to nearest; the registers
// and flags must come out the same.
#include <math.h>

#include <memory>

#include <malloc.h>

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of the heap in use (its allocator's; GCC ships no header of it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include "eu_fixture.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/sim/eu/eu_exec_mode.h"
#include "korva/sim/eu/eu_internal.h"
#include "korva/sim/xlate/xlate.h"
#include "korva/sim/xlate/xlate_internal.h"

namespace {

pav_hw_reg typed(unsigned nr, unsigned type, unsigned simd)
{
   return pav_retype(simd == 16 ? pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, nr, 0) : pav_vec8_grf(nr, 0), type);
}
pav_hw_reg scalar_of(unsigned nr, unsigned sub, unsigned type)
{
   pav_hw_reg r = pav_scalar(pav_retype(pav_vec8_grf(nr, 0), type));
   r.subnr = sub;
   return r;
}

pav_hw_reg vec4(unsigned nr) { return pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, nr, 0); }

struct fast_case {
   const char *name;
   bool fast; // the decoder finds a common form
   void (*emit)(pav_eu_codegen *p, unsigned simd);
};

const fast_case cases[] = {
   {"add F, two regions", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_add(p, typed(40, PAV_TYPE_F, n), typed(10, PAV_TYPE_F, n), typed(20, PAV_TYPE_F, n));
    }},
   {"add F, a scalar and an immediate", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_add(p, typed(40, PAV_TYPE_F, n), scalar_of(10, 12, PAV_TYPE_F), pav_imm_f(0.375f));
    }},
   {"mul F", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mul(p, typed(40, PAV_TYPE_F, n), typed(10, PAV_TYPE_F, n), typed(20, PAV_TYPE_F, n));
    }},
   {"add and mul F of one and of two channels", true,
    [](pav_eu_codegen *p, unsigned) {
       pav_eu_push_state(p);
       pav_eu_default_exec_size(p, 0);
       pav_eu_emit_add(p, scalar_of(40, 4, PAV_TYPE_F), scalar_of(10, 8, PAV_TYPE_F), pav_imm_f(0.375f));
       pav_eu_default_exec_size(p, 1);
       pav_eu_emit_mul(p, typed(41, PAV_TYPE_F, 8), typed(10, PAV_TYPE_F, 8), typed(20, PAV_TYPE_F, 8));
       pav_eu_pop_state(p);
    }},
   {"mul F in place, the source read before the write", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mul(p, typed(10, PAV_TYPE_F, n), typed(10, PAV_TYPE_F, n), scalar_of(10, 4, PAV_TYPE_F));
    }},
   {"mov F of itself", true,
    [](pav_eu_codegen *p, unsigned n) { pav_eu_emit_mov(p, typed(40, PAV_TYPE_F, n), typed(10, PAV_TYPE_F, n)); }},
   {"mov UD of a scalar, and of a region overlapping its destination", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mov(p, typed(40, PAV_TYPE_UD, n), scalar_of(10, 4, PAV_TYPE_UD));
       pav_eu_emit_mov(p, typed(11, PAV_TYPE_UD, n), typed(10, PAV_TYPE_UD, n));
    }},
   {"mul UD of a scalar and an immediate, shl UD by an immediate", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mul(p, typed(40, PAV_TYPE_UD, n), scalar_of(10, 4, PAV_TYPE_UD), pav_imm_ud(16));
       pav_eu_emit_shl(p, typed(42, PAV_TYPE_UD, n), typed(20, PAV_TYPE_UD, n), pav_imm_ud(2));
    }},
   {"mov UD of a D region and of a D immediate, mov D of a UD scalar (the bits as they are)", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mov(p, typed(40, PAV_TYPE_UD, n), typed(10, PAV_TYPE_D, n));
       pav_eu_emit_mov(p, typed(42, PAV_TYPE_UD, n), pav_imm_d(-7));
       pav_eu_emit_mov(p, typed(44, PAV_TYPE_D, n), scalar_of(20, 4, PAV_TYPE_UD));
    }},
   {"mov F of HF: consecutive halves, a scalar half and regions of halves (the high words of dwords)", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mov(p, typed(40, PAV_TYPE_F, n), pav_retype(pav_vec8_grf(10, 0), PAV_TYPE_HF));
       pav_eu_emit_mov(p, typed(42, PAV_TYPE_F, n), scalar_of(20, 6, PAV_TYPE_HF));
       pav_hw_reg r = pav_retype(pav_vec8_grf(21, 0), PAV_TYPE_HF);
       r.hstride = PAV_HSTRIDE_2;
       pav_eu_emit_mov(p, typed(44, PAV_TYPE_F, n), r);
       r = pav_retype(pav_vec8_grf(10, 2), PAV_TYPE_HF);
       r.vstride = PAV_VSTRIDE_16;
       r.hstride = PAV_HSTRIDE_2;
       pav_eu_emit_mov(p, typed(46, PAV_TYPE_F, n), r);
    }},
   {"add F, mul D, cmp F, sel F and mov UD of sources through regions (<4;4,0>, <8;4,2>, <1;4,0>)", true,
    [](pav_eu_codegen *p, unsigned n) {
       const auto region = [](unsigned nr, unsigned sub, unsigned type, unsigned v, unsigned w, unsigned h) {
          pav_hw_reg r = pav_retype(pav_vec8_grf(nr, 0), type);
          r.subnr = sub;
          r.vstride = v;
          r.width = w;
          r.hstride = h;
          return r;
       };
       const pav_hw_reg quads = region(10, 4, PAV_TYPE_F, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_0);
       const pav_hw_reg pairs = region(20, 0, PAV_TYPE_F, PAV_VSTRIDE_8, PAV_WIDTH_4, PAV_HSTRIDE_2);
       const pav_hw_reg rows = region(22, 8, PAV_TYPE_D, PAV_VSTRIDE_1, PAV_WIDTH_4, PAV_HSTRIDE_0);
       pav_eu_emit_add(p, typed(40, PAV_TYPE_F, n), quads, typed(11, PAV_TYPE_F, n));
       pav_eu_emit_mul(p, typed(42, PAV_TYPE_D, n), rows, pav_retype(pairs, PAV_TYPE_D));
       pav_eu_emit_cmp(p, typed(44, PAV_TYPE_F, n), PAV_CONDITIONAL_GE, pairs, quads);
       pav_eu_push_state(p);
       pav_eu_default_predicate(p, 0);
       pav_insn_set(p->devinfo, pav_eu_emit_sel(p, typed(46, PAV_TYPE_F, n), pav_negate(quads), pairs),
                    PAV_F_COND_MODIFIER, PAV_CONDITIONAL_L);
       pav_eu_pop_state(p);
       pav_eu_emit_mov(p, typed(48, PAV_TYPE_UD, n), pav_retype(pairs, PAV_TYPE_UD));
    }},
   {"mov F of D and UD of a region and of a scalar, mov D and F of UW and W every other word", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_hw_reg r = pav_retype(pav_vec8_grf(10, 0), PAV_TYPE_D);
       r.vstride = PAV_VSTRIDE_4;
       r.width = PAV_WIDTH_4;
       r.hstride = PAV_HSTRIDE_0;
       pav_eu_emit_mov(p, typed(40, PAV_TYPE_F, n), r);
       pav_eu_emit_mov(p, typed(42, PAV_TYPE_F, n), pav_retype(r, PAV_TYPE_UD));
       pav_eu_emit_mov(p, typed(44, PAV_TYPE_F, n), scalar_of(20, 4, PAV_TYPE_D));
       pav_hw_reg w = pav_retype(pav_vec8_grf(20, 2), PAV_TYPE_UW);
       w.vstride = PAV_VSTRIDE_16;
       w.hstride = PAV_HSTRIDE_2;
       pav_eu_emit_mov(p, typed(46, PAV_TYPE_D, n), w);
       pav_eu_emit_mov(p, typed(48, PAV_TYPE_F, n), pav_retype(w, PAV_TYPE_W));
       w.subnr = 0;
       pav_eu_emit_mov(p, typed(50, PAV_TYPE_UD, n), pav_retype(w, PAV_TYPE_W));
    }},
   {"mov UD of an immediate", true,
    [](pav_eu_codegen *p, unsigned n) { pav_eu_emit_mov(p, typed(40, PAV_TYPE_UD, n), pav_imm_ud(0x87654321)); }},
   {"add D wrapping", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_add(p, typed(40, PAV_TYPE_D, n), typed(10, PAV_TYPE_D, n), typed(20, PAV_TYPE_D, n));
    }},
   {"mul UD keeping the low dword", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mul(p, typed(40, PAV_TYPE_UD, n), typed(10, PAV_TYPE_UD, n), typed(20, PAV_TYPE_UD, n));
    }},
   {"shl UD by counts past 31", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_shl(p, typed(40, PAV_TYPE_UD, n), typed(10, PAV_TYPE_UD, n), typed(30, PAV_TYPE_UD, n));
    }},
   {"and, or, xor UD", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_and(p, typed(40, PAV_TYPE_UD, n), typed(10, PAV_TYPE_UD, n), typed(20, PAV_TYPE_UD, n));
       pav_eu_emit_or(p, typed(42, PAV_TYPE_UD, n), typed(10, PAV_TYPE_UD, n), pav_imm_ud(0xf0f0));
       pav_eu_emit_xor(p, typed(44, PAV_TYPE_UD, n), scalar_of(20, 8, PAV_TYPE_UD), typed(10, PAV_TYPE_UD, n));
    }},
   {"pln of the plane in g10 over the coordinates from g20", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_pln(p, typed(40, PAV_TYPE_F, n), scalar_of(10, 0, PAV_TYPE_F), typed(20, PAV_TYPE_F, 8));
    }},
   // Three-source instructions are align16: vec4 regions, a scalar's swizzle replicated.
   {"mad of three regions", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_default_access_mode(p, 1);
       pav_eu_emit_mad(p, typed(40, PAV_TYPE_F, n), vec4(10), vec4(20), vec4(22));
    }},
   {"mad of a scalar, a region and a scalar", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_default_access_mode(p, 1);
       pav_eu_emit_mad(p, typed(40, PAV_TYPE_F, n), scalar_of(10, 8, PAV_TYPE_F), vec4(20), scalar_of(22, 12, PAV_TYPE_F));
    }},
   {"mov UD of UW and D of W, widened", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mov(p, typed(40, PAV_TYPE_UD, n), typed(10, PAV_TYPE_UW, n));
       pav_eu_emit_mov(p, typed(42, PAV_TYPE_D, n), typed(20, PAV_TYPE_W, n));
    }},
   {"mov D of B and UD of a scalar UB", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mov(p, typed(40, PAV_TYPE_D, n), typed(10, PAV_TYPE_B, n));
       pav_eu_emit_mov(p, typed(42, PAV_TYPE_UD, n), scalar_of(20, 5, PAV_TYPE_UB));
    }},
   {"mov F of D and of UD", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mov(p, typed(40, PAV_TYPE_F, n), typed(10, PAV_TYPE_D, n));
       pav_eu_emit_mov(p, typed(42, PAV_TYPE_F, n), typed(20, PAV_TYPE_UD, n));
    }},
   {"mov F of UW and of W, of a region and of a scalar", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mov(p, typed(40, PAV_TYPE_F, n), typed(10, PAV_TYPE_UW, n));
       pav_eu_emit_mov(p, typed(42, PAV_TYPE_F, n), typed(20, PAV_TYPE_W, n));
       pav_eu_emit_mov(p, typed(44, PAV_TYPE_F, n),
                       pav_stride(typed(22, PAV_TYPE_UW, 8), PAV_VSTRIDE_1, PAV_WIDTH_4, PAV_HSTRIDE_0));
       pav_eu_emit_mov(p, typed(46, PAV_TYPE_F, n), scalar_of(30, 6, PAV_TYPE_W));
    }},
   {"mov D and UD of F, truncated and clamped", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mov(p, typed(40, PAV_TYPE_D, n), typed(10, PAV_TYPE_F, n));
       pav_eu_emit_mov(p, typed(42, PAV_TYPE_UD, n), typed(20, PAV_TYPE_F, n));
    }},
   {"cmp F of two regions under every ordered condition, into dwords", true,
    [](pav_eu_codegen *p, unsigned n) {
       for (unsigned k = 0; k < 6; k++)
          pav_eu_emit_cmp(p, typed(40 + 2 * k, PAV_TYPE_F, n), PAV_CONDITIONAL_Z + k, typed(10, PAV_TYPE_F, n),
                          typed(20, PAV_TYPE_F, n));
    }},
   {"cmp F of a region and an immediate into the null register", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_cmp(p, pav_retype(pav_null_reg(), PAV_TYPE_F), PAV_CONDITIONAL_GE, typed(10, PAV_TYPE_F, n),
                       pav_imm_f(1.5f));
    }},
   {"cmp D and UD under every ordered condition, signed, unsigned and mixed", true,
    [](pav_eu_codegen *p, unsigned n) {
       for (unsigned k = 0; k < 6; k++) {
          pav_eu_emit_cmp(p, pav_retype(pav_null_reg(), PAV_TYPE_D), PAV_CONDITIONAL_Z + k, typed(10, PAV_TYPE_D, n),
                          scalar_of(20, 4, PAV_TYPE_D));
          pav_eu_emit_cmp(p, typed(40, PAV_TYPE_UD, n), PAV_CONDITIONAL_Z + k, typed(10, PAV_TYPE_UD, n),
                          typed(20, PAV_TYPE_UD, n));
          pav_eu_emit_cmp(p, typed(42, PAV_TYPE_D, n), PAV_CONDITIONAL_Z + k, typed(10, PAV_TYPE_UD, n),
                          typed(20, PAV_TYPE_D, n));
       }
       pav_eu_emit_cmp(p, typed(44, PAV_TYPE_UD, n), PAV_CONDITIONAL_L, typed(30, PAV_TYPE_UD, n), pav_imm_ud(7));
    }},
   {"cmp D and F into the flag registers' other halves", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_push_state(p);
       pav_eu_default_flag_reg(p, 1, 0);
       pav_eu_emit_cmp(p, pav_retype(pav_null_reg(), PAV_TYPE_D), PAV_CONDITIONAL_LE, typed(10, PAV_TYPE_D, n),
                       pav_imm_d(-3));
       pav_eu_default_flag_reg(p, 0, 1);
       pav_eu_emit_cmp(p, pav_retype(pav_null_reg(), PAV_TYPE_F), PAV_CONDITIONAL_L, typed(10, PAV_TYPE_F, n),
                       scalar_of(20, 8, PAV_TYPE_F));
       pav_eu_pop_state(p);
    }},
   {"cmp F unordered (the general path)", false,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_cmp(p, typed(40, PAV_TYPE_F, n), PAV_CONDITIONAL_U, typed(10, PAV_TYPE_F, n), typed(20, PAV_TYPE_F, n));
    }},
   {"mov UD and add F of regions that are neither contiguous nor scalar", true,
    [](pav_eu_codegen *p, unsigned n) {
       const pav_hw_reg gather = pav_stride(typed(10, PAV_TYPE_UD, 8), PAV_VSTRIDE_8, PAV_WIDTH_2, PAV_HSTRIDE_4);
       pav_eu_emit_mov(p, typed(40, PAV_TYPE_UD, n), gather);
       pav_eu_emit_add(p, typed(42, PAV_TYPE_F, n), pav_stride(typed(20, PAV_TYPE_F, 8), PAV_VSTRIDE_1, PAV_WIDTH_4, PAV_HSTRIDE_0),
                       pav_retype(gather, PAV_TYPE_F));
    }},
   {"add D and mul UD of negated and absolute integer sources", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_add(p, typed(40, PAV_TYPE_D, n), typed(10, PAV_TYPE_D, n), pav_negate(scalar_of(20, 4, PAV_TYPE_D)));
       pav_hw_reg a = typed(20, PAV_TYPE_D, n);
       a.abs = 1;
       pav_eu_emit_mul(p, typed(42, PAV_TYPE_UD, n), pav_negate(typed(10, PAV_TYPE_UD, n)), a);
    }},
   {"mov and add of words: regions, word and vector immediates", true,
    [](pav_eu_codegen *p, unsigned n) {
       const pav_hw_reg quads = pav_stride(typed(10, PAV_TYPE_UW, 8), PAV_VSTRIDE_1, PAV_WIDTH_4, PAV_HSTRIDE_0);
       pav_eu_emit_add(p, typed(40, PAV_TYPE_UW, n), quads, pav_imm_v(0x7f80e1a3));
       pav_eu_emit_mov(p, typed(41, PAV_TYPE_UW, n), pav_stride(typed(20, PAV_TYPE_UW, 8), PAV_VSTRIDE_8, PAV_WIDTH_4, PAV_HSTRIDE_1));
       pav_eu_emit_mov(p, typed(42, PAV_TYPE_W, n), pav_imm_v(0x89abcdef));
       pav_eu_emit_add(p, typed(43, PAV_TYPE_W, n), pav_negate(typed(22, PAV_TYPE_W, n)), pav_imm_w(-3));
       pav_eu_emit_add(p, typed(44, PAV_TYPE_UW, n), typed(10, PAV_TYPE_W, n), pav_imm_uv(0x12345678));
       pav_eu_emit_mov(p, typed(45, PAV_TYPE_UW, n), pav_imm_uv(0xfedcba98));
    }},
   {"sel F and UD by the predicate", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_push_state(p);
       pav_eu_default_predicate(p, 1);
       pav_eu_emit_sel(p, typed(40, PAV_TYPE_F, n), typed(10, PAV_TYPE_F, n), typed(20, PAV_TYPE_F, n));
       pav_eu_emit_sel(p, typed(42, PAV_TYPE_UD, n), typed(10, PAV_TYPE_UD, n), pav_imm_ud(0x8000f00d));
       pav_eu_pop_state(p);
    }},
   {"sel F, D and UD: minimum and maximum", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_push_state(p);
       pav_eu_default_predicate(p, 0);
       const unsigned conds[4] = {PAV_CONDITIONAL_L, PAV_CONDITIONAL_GE, PAV_CONDITIONAL_LE, PAV_CONDITIONAL_G};
       for (unsigned k = 0; k < 4; k++) {
          const unsigned type = k < 2 ? PAV_TYPE_F : k == 2 ? PAV_TYPE_D : PAV_TYPE_UD;
          for (unsigned c = 0; c < 4; c++)
             pav_insn_set(p->devinfo,
                          pav_eu_emit_sel(p, typed(40 + 2 * (4 * k + c) % 40, type, n), typed(10, type, n),
                                          c == 3 ? pav_retype(pav_imm_ud(0x3f800000), type) : typed(20, type, n)),
                          PAV_F_COND_MODIFIER, conds[c]);
       }
       // The minimum and maximum of zeros of either sign (the registers hold both).
       for (unsigned k = 0; k < 4; k++)
          pav_insn_set(p->devinfo,
                       pav_eu_emit_sel(p, typed(72 + 2 * k, PAV_TYPE_F, n), typed(10, PAV_TYPE_F, n),
                                       pav_retype(pav_imm_ud(k % 2 ? 0x80000000u : 0), PAV_TYPE_F)),
                       PAV_F_COND_MODIFIER, conds[k]);
       pav_eu_pop_state(p);
    }},
   {"csel (generation 8) of regions and scalars under every ordered condition", true,
    [](pav_eu_codegen *p, unsigned n) {
       if (p->devinfo->verx10 < 80)
          return;
       pav_eu_push_state(p);
       pav_eu_default_access_mode(p, 1);
       pav_eu_default_predicate(p, 0);
       for (unsigned k = 0; k < 6; k++)
          pav_insn_set(p->devinfo,
                       pav_eu_emit_csel(p, typed(40 + 2 * k, PAV_TYPE_F, n), vec4(10),
                                        k % 2 ? scalar_of(22, 8, PAV_TYPE_F) : vec4(20), vec4(10 + 12 * (k % 2))),
                       PAV_F_COND_MODIFIER, PAV_CONDITIONAL_Z + k);
       pav_eu_pop_state(p);
    }},
   {"math of every float function, of regions, an immediate and modified sources", true,
    [](pav_eu_codegen *p, unsigned n) {
       const unsigned one[] = {PAV_MATH_INV, PAV_MATH_LOG, PAV_MATH_EXP, PAV_MATH_SQRT, PAV_MATH_RSQ, PAV_MATH_SIN,
                               PAV_MATH_COS};
       const pav_hw_reg none = pav_retype(pav_null_reg(), PAV_TYPE_F);
       for (unsigned k = 0; k < 7; k++)
          pav_eu_emit_math(p, typed(40 + 2 * k, PAV_TYPE_F, n), one[k], typed(10 + 10 * (k % 2), PAV_TYPE_F, n), none);
       pav_hw_reg a = typed(20, PAV_TYPE_F, n);
       a.abs = 1;
       pav_eu_emit_math(p, typed(56, PAV_TYPE_F, n), PAV_MATH_RSQ, a, none);
       pav_eu_emit_math(p, typed(58, PAV_TYPE_F, n), PAV_MATH_FDIV, pav_negate(typed(10, PAV_TYPE_F, n)), a);
       pav_eu_emit_math(p, typed(60, PAV_TYPE_F, n), PAV_MATH_POW, a, typed(10, PAV_TYPE_F, n));
       pav_eu_emit_math(p, typed(62, PAV_TYPE_F, n), PAV_MATH_FDIV, scalar_of(20, 4, PAV_TYPE_F), pav_imm_f(3.0f));
    }},
   {"math's integer division (the general path)", false,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_math(p, typed(40, PAV_TYPE_UD, n), PAV_MATH_INT_DIV_QUOTIENT, typed(10, PAV_TYPE_UD, n),
                        typed(30, PAV_TYPE_UD, n));
    }},
   {"add, mul, mad, cmp and sel of F of negated and absolute sources (immediates, scalars, regions)", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_hw_reg a = typed(20, PAV_TYPE_F, n), s = scalar_of(22, 8, PAV_TYPE_F);
       a.abs = 1;
       s.abs = 1;
       pav_eu_emit_add(p, typed(40, PAV_TYPE_F, n), pav_negate(typed(10, PAV_TYPE_F, n)), a);
       pav_eu_emit_mul(p, typed(42, PAV_TYPE_F, n), pav_negate(a), pav_negate(pav_imm_f(1.5f)));
       pav_eu_emit_add(p, typed(44, PAV_TYPE_F, n), pav_negate(s), typed(11, PAV_TYPE_F, n));
       pav_eu_emit_cmp(p, typed(46, PAV_TYPE_F, n), PAV_CONDITIONAL_L, pav_negate(typed(10, PAV_TYPE_F, n)), a);
       pav_eu_emit_cmp(p, pav_retype(pav_null_reg(), PAV_TYPE_F), PAV_CONDITIONAL_GE, s, pav_negate(typed(21, PAV_TYPE_F, n)));
       pav_eu_push_state(p);
       pav_eu_default_predicate(p, 0);
       pav_insn_set(p->devinfo, pav_eu_emit_sel(p, typed(48, PAV_TYPE_F, n), pav_negate(typed(10, PAV_TYPE_F, n)), a),
                    PAV_F_COND_MODIFIER, PAV_CONDITIONAL_L);
       pav_insn_set(p->devinfo, pav_eu_emit_sel(p, typed(50, PAV_TYPE_F, n), pav_negate(a), s), PAV_F_COND_MODIFIER,
                    PAV_CONDITIONAL_GE);
       pav_eu_default_access_mode(p, 1);
       pav_hw_reg b = vec4(20);
       b.abs = 1;
       pav_eu_emit_mad(p, typed(52, PAV_TYPE_F, n), pav_negate(vec4(10)), b, pav_negate(vec4(22)));
       pav_eu_pop_state(p);
    }},
   {"add, mul, mad and math of F saturated", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_push_state(p);
       pav_eu_default_saturate(p, true);
       pav_eu_emit_add(p, typed(40, PAV_TYPE_F, n), typed(10, PAV_TYPE_F, n), typed(20, PAV_TYPE_F, n));
       pav_eu_emit_mul(p, typed(42, PAV_TYPE_F, n), pav_negate(typed(10, PAV_TYPE_F, n)), pav_imm_f(0.25f));
       pav_eu_emit_mul(p, typed(44, PAV_TYPE_F, n), typed(11, PAV_TYPE_F, n), pav_imm_f(0.0f));
       pav_eu_emit_math(p, typed(46, PAV_TYPE_F, n), PAV_MATH_SIN, typed(21, PAV_TYPE_F, n),
                        pav_retype(pav_null_reg(), PAV_TYPE_F));
       pav_eu_default_access_mode(p, 1);
       pav_eu_emit_mad(p, typed(48, PAV_TYPE_F, n), vec4(10), vec4(20), pav_negate(vec4(22)));
       pav_eu_pop_state(p);
    }},
   {"sel F by the predicate of a negated source (the general path)", false,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_push_state(p);
       pav_eu_default_predicate(p, 1);
       pav_eu_emit_sel(p, typed(40, PAV_TYPE_F, n), pav_negate(typed(10, PAV_TYPE_F, n)), typed(20, PAV_TYPE_F, n));
       pav_eu_pop_state(p);
    }},
   {"a chain of float multiplications and additions, then dword work on its result", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mul(p, typed(40, PAV_TYPE_F, n), typed(10, PAV_TYPE_F, n), pav_imm_f(1.0001f));
       pav_eu_emit_add(p, typed(40, PAV_TYPE_F, n), typed(40, PAV_TYPE_F, n), typed(20, PAV_TYPE_F, n));
       pav_eu_emit_mul(p, typed(40, PAV_TYPE_F, n), typed(40, PAV_TYPE_F, n), typed(40, PAV_TYPE_F, n));
       pav_eu_emit_add(p, typed(42, PAV_TYPE_F, n), typed(40, PAV_TYPE_F, n), scalar_of(20, 4, PAV_TYPE_F));
       pav_eu_emit_xor(p, typed(44, PAV_TYPE_UD, n), typed(42, PAV_TYPE_UD, n), typed(40, PAV_TYPE_UD, n));
       pav_eu_emit_mov(p, typed(46, PAV_TYPE_F, n), typed(44, PAV_TYPE_D, n));
    }},
   {"shl UD by a scalar count, mov UW of a vector immediate widened to UD and converted to F", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_shl(p, typed(40, PAV_TYPE_UD, n), typed(10, PAV_TYPE_UD, n), scalar_of(30, 7, PAV_TYPE_UD));
       pav_eu_emit_mov(p, typed(42, PAV_TYPE_UW, n), pav_imm_v(0x89abcdef));
       pav_eu_emit_mov(p, typed(44, PAV_TYPE_UD, n), typed(42, PAV_TYPE_UW, n));
       pav_eu_emit_mov(p, typed(46, PAV_TYPE_F, n), typed(42, PAV_TYPE_W, n));
       pav_eu_emit_add(p, typed(48, PAV_TYPE_UD, n), typed(44, PAV_TYPE_UD, n), typed(40, PAV_TYPE_UD, n));
    }},
   {"float and dword operations whose destination overlaps a source one register on", true,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_add(p, typed(11, PAV_TYPE_F, n), typed(10, PAV_TYPE_F, n), typed(20, PAV_TYPE_F, n));
       pav_eu_emit_mul(p, typed(20, PAV_TYPE_UD, n), typed(21, PAV_TYPE_UD, n), scalar_of(20, 4, PAV_TYPE_UD));
       pav_eu_emit_mov(p, typed(30, PAV_TYPE_UD, n), scalar_of(30, 3, PAV_TYPE_UD));
    }},
   {"mov F of a negated D (the general path)", false,
    [](pav_eu_codegen *p, unsigned n) {
       pav_eu_emit_mov(p, typed(40, PAV_TYPE_F, n), pav_negate(typed(10, PAV_TYPE_D, n)));
    }},
};

// Register contents: ordinary floats (whose sums and products stay normal), or words among
// which are denormals, NaNs with payloads, infinities and values whose products overflow.
void fill(eu_bench &b, bool specials)
{
   // 2^32 and -(2^31 + 256) clamp when converted to dwords.
   static const uint32_t ordinary[] = {0x3fc00000, 0xc0100000, 0x42f60000, 0x3e800000, 0x00000000, 0x80000000, 0x4b000001,
                                       0xbf7fffff, 0x3f800001, 0x40490fdb, 0xc2c80000, 0x3a83126f, 0x4f800000, 0xcf000001};
   static const uint32_t special[] = {0x00000001, 0x7fc01234, 0x7f800000, 0xff800000, 0x7f7fffff, 0x807fffff, 0x00800000,
                                      0x7fa00001, 0x3f800000, 0xdeadbeef, 0x00000021, 0xffffffff, 0x4f000000, 0xcf000000};
   const uint32_t *v = specials ? special : ordinary;
   for (unsigned reg : {10u, 11u, 20u, 21u, 22u, 23u})
      for (unsigned e = 0; e < 8; e++)
         b.put<uint32_t>(reg, e, v[(reg * 3 + e * 5) % 14]);
   for (unsigned e = 0; e < 16; e++)
      b.put<uint32_t>(30 + e / 8, e % 8, e * 3);
}

struct variant {
   const char *name;
   unsigned simd;
   bool specials, predicated;
   uint32_t live, cr0; // the channels dispatched
};
const variant variants[] = {
   {"simd8", 8, false, false, 0xffffffff, 0},
   {"simd16", 16, false, false, 0xffffffff, 0},
   {"simd16 specials", 16, true, false, 0xffffffff, 0},
   {"simd8 specials, keeping denormals", 8, true, false, 0xffffffff, 0x80},
   {"simd16 predicated", 16, false, true, 0xffffffff, 0},
   {"simd16 with channels off", 16, false, false, 0x5a3c, 0},
   // Channels of the first half alone, the instructions run as ones of that half: specials in
   // the channels off must leave the rest as they are.
   {"simd8 of its first four channels, specials", 8, true, false, 0x0f, 0},
   {"simd16 of its first half", 16, false, false, 0x00ff, 0},
   {"simd16 of its first half, predicated", 16, false, true, 0x00ff, 0},
   {"simd8 rounding toward zero", 8, false, false, 0xffffffff, 3u << 4},
};

class eu_alu_fast : public ::testing::TestWithParam<int> {};

TEST_P(eu_alu_fast, gives_the_bits_of_the_general_path)
{
   for (const variant &v : variants)
      for (const fast_case &c : cases) {
         SCOPED_TRACE(std::string(c.name) + ", " + v.name);
         eu_bench b(GetParam(), v.simd, v.live);
         pav_eu_default_exec_size(&b.p, v.simd == 16 ? 4 : 3);
         if (v.predicated) {
            b.t.flag[0] = 0xa5c3;
            pav_eu_default_predicate(&b.p, 1);
         }
         c.emit(&b.p, v.simd);
         fill(b, v.specials);
         b.t.cr0[0] = v.cr0;
         const uint8_t *code = (const uint8_t *)b.p.store;
         for (uint32_t at = 0; at < b.p.next_insn_offset;) {
            ksim_eu_insn insn;
            std::string error;
            ASSERT_TRUE(ksim_eu_decode(b.dev, code + at, b.p.next_insn_offset - at, &insn, &error)) << error;
            EXPECT_EQ(c.fast, insn.fast != 0);
            ksim_eu_thread general = b.t;
            ksim_eu_insn plain = insn;
            plain.fast = 0;
            const ksim_eu_message_ops none{nullptr, nullptr};
            ASSERT_EQ(ksim_eu_step(b.dev, &b.t, insn, none, &error), ksim_eu_result::next) << error;
            ASSERT_EQ(ksim_eu_step(b.dev, &general, plain, none, &error), ksim_eu_result::next) << error;
            for (unsigned byte = 0; byte < sizeof(b.t.grf); byte += 4) {
               uint32_t fast_word, general_word;
               memcpy(&fast_word, b.t.grf + byte, 4);
               memcpy(&general_word, general.grf + byte, 4);
               ASSERT_EQ(general_word, fast_word) << "g" << byte / 32 << "." << byte % 32 / 4;
            }
            EXPECT_EQ(0, memcmp(b.t.flag, general.flag, sizeof(b.t.flag)));
            EXPECT_EQ(b.t.ip, general.ip);
            at += insn.size;
         }
      }
}

// A case's instructions run as a program, once on the interpreter and once translated (the
// translator takes some of them, the interpreter the rest and whatever the translated code
// leaves to it), from the same registers: the registers, flags and accumulators must come out
// the same, and the translator must have run some of them.
TEST_P(eu_alu_fast, translated_runs_give_the_bits_of_the_interpreter)
{
   const ksim_eu_exec_mode mode = ksim_eu_get_exec_mode();
   ksim_xlate_count(true);
   const uint64_t ran = ksim_xlate_get_stats().ran;
   for (const variant &v : variants)
      for (const fast_case &c : cases) {
         SCOPED_TRACE(std::string(c.name) + ", " + v.name);
         eu_bench interpreted(GetParam(), v.simd, v.live), translated(GetParam(), v.simd, v.live);
         for (eu_bench *b : {&interpreted, &translated}) {
            pav_eu_default_exec_size(&b->p, v.simd == 16 ? 4 : 3);
            if (v.predicated) {
               b->t.flag[0] = 0xa5c3;
               pav_eu_default_predicate(&b->p, 1);
            }
            c.emit(&b->p, v.simd);
            pav_eu_default_predicate(&b->p, 0);
            fill(*b, v.specials);
            b->t.cr0[0] = v.cr0;
         }
         ksim_eu_set_exec_mode(ksim_eu_exec_mode::interpret);
         ASSERT_EQ(interpreted.run(), "");
         ksim_eu_set_exec_mode(ksim_eu_exec_mode::translate);
         ASSERT_EQ(translated.run(), "");
         for (unsigned byte = 0; byte < sizeof(translated.t.grf); byte += 4) {
            uint32_t want, got;
            memcpy(&want, interpreted.t.grf + byte, 4);
            memcpy(&got, translated.t.grf + byte, 4);
            ASSERT_EQ(want, got) << "g" << byte / 32 << "." << byte % 32 / 4;
         }
         EXPECT_EQ(0, memcmp(interpreted.t.flag, translated.t.flag, sizeof(translated.t.flag)));
         EXPECT_EQ(0, memcmp((const void *)interpreted.t.acc, (const void *)translated.t.acc, sizeof(translated.t.acc)));
         EXPECT_EQ(interpreted.t.ip, translated.t.ip);
         EXPECT_EQ(interpreted.budget_left, translated.budget_left);
      }
   ksim_eu_set_exec_mode(mode);
   EXPECT_GT(ksim_xlate_get_stats().ran, ran);
}

// A kernel's messages run inside its translated runs, their handlers called from the code: a
// handler sees the thread's pointer at its message, the instructions after a message read what
// its answer wrote, and a message that fails stops the thread as the interpreter stops it (the
// error naming the message's byte, the pointer and the budget left the same). Every instruction
// of such a kernel, its messages and its end among them, runs translated.
TEST_P(eu_alu_fast, messages_run_inside_translated_runs)
{
   const ksim_eu_exec_mode mode = ksim_eu_get_exec_mode();
   ksim_xlate_count(true);
   const pav_hw_reg f8[] = {typed(10, PAV_TYPE_F, 8), typed(40, PAV_TYPE_F, 8), typed(41, PAV_TYPE_F, 8),
                            typed(30, PAV_TYPE_F, 8), typed(31, PAV_TYPE_F, 8), typed(43, PAV_TYPE_F, 8)};
   const auto ud8 = [](unsigned nr) { return typed(nr, PAV_TYPE_UD, 8); };
   for (const bool refused : {false, true}) {
      SCOPED_TRACE(refused ? "the second message refused" : "both messages answered");
      struct outcome {
         std::string error;
         std::vector<uint32_t> at; // the thread's pointer at each message
         uint64_t ran = 0;         // instructions run translated
      } out[2];
      std::unique_ptr<eu_bench> b[2];
      for (unsigned k = 0; k < 2; k++) {
         b[k] = std::make_unique<eu_bench>(GetParam(), 8);
         eu_bench &e = *b[k];
         pav_eu_default_exec_size(&e.p, 3);
         pav_eu_emit_add(&e.p, f8[1], f8[0], pav_imm_f(0.5f));
         pav_eu_emit_send_indirect(&e.p, PAV_SFID_DATAPORT_CONST, ud8(30), ud8(40), pav_imm_ud(0), 1u << 25 | 1u << 20, false);
         pav_eu_emit_add(&e.p, f8[2], f8[3], f8[1]);
         pav_eu_emit_send_indirect(&e.p, PAV_SFID_DATAPORT_CONST, ud8(31), ud8(41), pav_imm_ud(0), 1u << 25 | 1u << 20, false);
         pav_eu_emit_mul(&e.p, f8[5], f8[4], pav_imm_f(2.0f));
         for (unsigned c = 0; c < 8; c++)
            e.put<float>(10, c, 1.25f * (float)c - 3.0f);
         outcome &o = out[k];
         // The answer: each channel's message dword plus 1.
         e.on_send = [&o, refused](ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t, uint32_t, std::string *error) {
            o.at.push_back(t->ip);
            if (refused && o.at.size() == 2) {
               *error = "refused";
               return false;
            }
            for (unsigned c = 0; c < 8; c++) {
               float v;
               memcpy(&v, t->grf + 32 * insn.src[0].nr + 4 * c, 4);
               v += 1.0f;
               memcpy(t->grf + 32 * insn.dst.nr + 4 * c, &v, 4);
            }
            return true;
         };
         ksim_eu_set_exec_mode(k ? ksim_eu_exec_mode::translate : ksim_eu_exec_mode::interpret);
         const uint64_t ran = ksim_xlate_get_stats().ran;
         o.error = e.run();
         o.ran = ksim_xlate_get_stats().ran - ran;
      }
      ksim_eu_set_exec_mode(mode);
      EXPECT_EQ(out[0].error, out[1].error);
      EXPECT_EQ(out[0].error.empty(), !refused) << out[0].error;
      EXPECT_EQ(out[0].at, out[1].at);
      EXPECT_EQ(out[1].at.size(), 2u);
      EXPECT_EQ(0, memcmp(b[0]->t.grf, b[1]->t.grf, sizeof(b[0]->t.grf)));
      EXPECT_EQ(b[0]->t.ip, b[1]->t.ip);
      EXPECT_EQ(b[0]->t.state, b[1]->t.state);
      EXPECT_EQ(b[0]->budget_left, b[1]->budget_left);
      EXPECT_EQ(out[1].ran, 100000 - b[1]->budget_left);
      if (!refused) {
         EXPECT_EQ(b[1]->get<float>(43, 3), ((1.25f * 3 - 3.0f + 0.5f + 1.0f + (1.25f * 3 - 3.0f + 0.5f)) + 1.0f) * 2.0f);
      }
   }
}

// A kernel's control flow runs inside its translated runs, the code calling the interpreter's
// handler of each flow instruction: a loop whose lanes leave it after counts of their own (so
// that its channels part), holding an IF/ELSE on the lanes' parity, runs translated from its
// first instruction to its end, the hang check on and the loop long enough for its count to the
// next look at the clock to run short in the middle of a run, with the interpreter's registers,
// flags, channel pointers and budget; and the dynamic counts find nothing run on the
// interpreter in it.
TEST_P(eu_alu_fast, flow_runs_inside_translated_runs)
{
   const ksim_eu_exec_mode mode = ksim_eu_get_exec_mode();
   const uint64_t window = ksim_eu_hang_window();
   ksim_xlate_count(true);
   const auto ud8 = [](unsigned nr) { return typed(nr, PAV_TYPE_UD, 8); };
   const pav_hw_reg null = pav_retype(pav_null_reg(), PAV_TYPE_UD);
   std::unique_ptr<eu_bench> b[2];
   uint64_t ran[2] = {}, interpreted[2] = {};
   for (unsigned k = 0; k < 2; k++) {
      b[k] = std::make_unique<eu_bench>(GetParam(), 8, 0xbf);
      eu_bench &e = *b[k];
      for (unsigned c = 0; c < 8; c++)
         e.put<uint32_t>(2, c, 1500 + 37 * c); // each lane's count of turns
      pav_eu_default_exec_size(&e.p, 3);
      pav_eu_emit_mov(&e.p, ud8(4), pav_imm_ud(0));
      pav_eu_emit_mov(&e.p, ud8(5), pav_imm_ud(0));
      pav_eu_emit_do(&e.p, 3);
      {
         pav_eu_emit_add(&e.p, ud8(4), ud8(4), pav_imm_ud(1));
         pav_eu_emit_and(&e.p, ud8(6), ud8(4), pav_imm_ud(1));
         pav_eu_emit_cmp(&e.p, null, PAV_CONDITIONAL_Z, ud8(6), pav_imm_ud(0));
         pav_eu_emit_if(&e.p, 3);
         pav_eu_emit_add(&e.p, ud8(5), ud8(5), ud8(4));
         pav_eu_emit_else(&e.p);
         pav_eu_emit_xor(&e.p, ud8(5), ud8(5), pav_imm_ud(0x55));
         pav_eu_emit_endif(&e.p);
         pav_eu_emit_cmp(&e.p, null, PAV_CONDITIONAL_GE, ud8(4), ud8(2));
         pav_eu_default_predicate(&e.p, 1);
         pav_eu_emit_break(&e.p);
         pav_eu_default_predicate(&e.p, 0);
      }
      pav_eu_emit_while(&e.p);
      pav_eu_emit_add(&e.p, ud8(7), ud8(5), pav_imm_ud(1));
      e.end_thread();
      pav_eu_patch_jump_targets(&e.p, 0);
      ksim_eu_set_exec_mode(k ? ksim_eu_exec_mode::translate : ksim_eu_exec_mode::interpret);
      ksim_eu_set_hang_window(60ull * 1000 * 1000 * 1000);
      const ksim_xlate_stats before = ksim_xlate_get_stats();
      ASSERT_EQ(e.run(100000, false), "");
      const ksim_xlate_stats after = ksim_xlate_get_stats();
      ran[k] = after.ran - before.ran;
      interpreted[k] = after.interpreted - before.interpreted;
   }
   ksim_eu_set_hang_window(window);
   ksim_eu_set_exec_mode(mode);
   EXPECT_EQ(0, memcmp(b[0]->t.grf, b[1]->t.grf, sizeof(b[0]->t.grf)));
   EXPECT_EQ(0, memcmp(b[0]->t.flag, b[1]->t.flag, sizeof(b[0]->t.flag)));
   EXPECT_EQ(0, memcmp(b[0]->t.pc, b[1]->t.pc, sizeof(b[0]->t.pc)));
   EXPECT_EQ(b[0]->t.ip, b[1]->t.ip);
   EXPECT_EQ(b[0]->budget_left, b[1]->budget_left);
   // The loop's turns ran past the hang check's interval.
   EXPECT_GT(100000 - b[1]->budget_left, 3u * 4096);
   EXPECT_EQ(ran[1], 100000 - b[1]->budget_left);
   EXPECT_EQ(interpreted[1], 0u);
   for (unsigned c = 0; c < 8; c++) {
      if (!(0xbf >> c & 1))
         continue;
      uint32_t sum = 0;
      for (uint32_t i = 1; i <= 1500 + 37 * c; i++)
         sum = i % 2 == 0 ? sum + i : sum ^ 0x55;
      EXPECT_EQ(b[1]->get<uint32_t>(7, c), sum + 1) << "lane " << c;
   }
}

// The common forms the code generator has no code of (math, word additions, a source through a
// region) run inside translated runs, the code calling the interpreter's handler of each: a
// kernel of them between generated instructions runs translated from its first instruction to
// its end, with the interpreter's bits; where a handler leaves a channel's value to the general
// path (the square root of a negative number), the run is left there and the interpreter runs
// that instruction, with the same bits.
TEST_P(eu_alu_fast, common_forms_without_code_run_inside_translated_runs)
{
   const ksim_eu_exec_mode mode = ksim_eu_get_exec_mode();
   ksim_xlate_count(true);
   const auto f8 = [](unsigned nr) { return typed(nr, PAV_TYPE_F, 8); };
   for (const bool negative : {false, true}) {
      SCOPED_TRACE(negative ? "a channel's square root of a negative number" : "ordinary numbers");
      std::unique_ptr<eu_bench> b[2];
      uint64_t ran[2] = {}, runs_left_early[2] = {};
      for (unsigned k = 0; k < 2; k++) {
         b[k] = std::make_unique<eu_bench>(GetParam(), 8);
         eu_bench &e = *b[k];
         pav_eu_default_exec_size(&e.p, 3);
         pav_eu_emit_add(&e.p, f8(41), f8(10), pav_imm_f(0.5f));
         pav_eu_emit_math(&e.p, f8(42), PAV_MATH_INV, f8(41), pav_retype(pav_null_reg(), PAV_TYPE_F));
         pav_eu_emit_math(&e.p, f8(43), PAV_MATH_SQRT, f8(42), pav_retype(pav_null_reg(), PAV_TYPE_F));
         pav_eu_emit_math(&e.p, f8(44), PAV_MATH_SIN, f8(43), pav_retype(pav_null_reg(), PAV_TYPE_F));
         pav_eu_emit_add(&e.p, typed(45, PAV_TYPE_UW, 8), typed(20, PAV_TYPE_UW, 8), pav_imm_uw(0xfff0));
         pav_hw_reg region = pav_retype(pav_vec8_grf(21, 0), PAV_TYPE_UD);
         region.vstride = PAV_VSTRIDE_4;
         region.width = PAV_WIDTH_4;
         region.hstride = PAV_HSTRIDE_0;
         pav_eu_emit_mov(&e.p, typed(46, PAV_TYPE_UD, 8), region);
         pav_eu_emit_mul(&e.p, f8(47), f8(44), pav_imm_f(2.0f));
         for (unsigned c = 0; c < 8; c++) {
            e.put<float>(10, c, negative && c == 5 ? -4.0f : 0.75f * (float)c + 1.0f);
            e.put<uint32_t>(20, c, 0x00120034u * (c + 1));
            e.put<uint32_t>(21, c, 0x1000u + c);
         }
         ksim_eu_set_exec_mode(k ? ksim_eu_exec_mode::translate : ksim_eu_exec_mode::interpret);
         const ksim_xlate_stats before = ksim_xlate_get_stats();
         ASSERT_EQ(e.run(), "");
         const ksim_xlate_stats after = ksim_xlate_get_stats();
         ran[k] = after.ran - before.ran;
         runs_left_early[k] = after.left_early - before.left_early;
      }
      ksim_eu_set_exec_mode(mode);
      EXPECT_EQ(0, memcmp(b[0]->t.grf, b[1]->t.grf, sizeof(b[0]->t.grf)));
      EXPECT_EQ(b[0]->t.ip, b[1]->t.ip);
      EXPECT_EQ(b[0]->budget_left, b[1]->budget_left);
      const uint64_t executed = 100000 - b[1]->budget_left;
      if (negative) {
         EXPECT_LT(ran[1], executed);
         EXPECT_GE(runs_left_early[1], 1u);
         EXPECT_TRUE(std::isnan(b[1]->get<float>(43, 5)));
      } else {
         EXPECT_EQ(ran[1], executed);
         EXPECT_EQ(runs_left_early[1], 0u);
      }
   }
}

// An instruction of no common form that fails inside a translated run (the code calling the
// interpreter's general path: an indirect source past the register file, its address written
// by the run itself) fails as on the interpreter: the same error, naming the same byte, the
// instructions before it run translated and the same budget taken.
TEST_P(eu_alu_fast, a_general_instruction_that_fails_inside_a_translated_run_fails_as_interpreted)
{
   const ksim_eu_exec_mode mode = ksim_eu_get_exec_mode();
   ksim_xlate_count(true);
   std::unique_ptr<eu_bench> b[2];
   std::string error[2];
   uint64_t ran[2] = {};
   for (unsigned k = 0; k < 2; k++) {
      b[k] = std::make_unique<eu_bench>(GetParam(), 8);
      eu_bench &e = *b[k];
      pav_eu_default_exec_size(&e.p, 3);
      pav_eu_emit_add(&e.p, typed(41, PAV_TYPE_F, 8), typed(10, PAV_TYPE_F, 8), pav_imm_f(0.5f));
      pav_eu_emit_mov(&e.p, typed(42, PAV_TYPE_UD, 8), dword_through_a0(&e.p, 4094));
      pav_eu_emit_add(&e.p, typed(43, PAV_TYPE_F, 8), typed(41, PAV_TYPE_F, 8), pav_imm_f(1.0f));
      for (unsigned c = 0; c < 8; c++)
         e.put<float>(10, c, 1.0f + (float)c);
      ksim_eu_set_exec_mode(k ? ksim_eu_exec_mode::translate : ksim_eu_exec_mode::interpret);
      const ksim_xlate_stats before = ksim_xlate_get_stats();
      error[k] = e.run();
      ran[k] = ksim_xlate_get_stats().ran - before.ran;
   }
   ksim_eu_set_exec_mode(mode);
   EXPECT_NE(error[0].find("byte 32"), std::string::npos) << error[0];
   EXPECT_EQ(error[0], error[1]);
   EXPECT_EQ(0, memcmp(b[0]->t.grf, b[1]->t.grf, sizeof(b[0]->t.grf)));
   EXPECT_EQ(0, memcmp(b[0]->t.a0, b[1]->t.a0, sizeof(b[0]->t.a0)));
   EXPECT_EQ(b[0]->t.ip, b[1]->t.ip);
   EXPECT_EQ(b[0]->budget_left, b[1]->budget_left);
   // The addition, the address register's move and the failing move.
   EXPECT_EQ(ran[1], 3u);
}

// A chain of float multiplications and an addition (each source a register), a maximum and a
// comparison are left to the interpreter, their destinations as the interpreter writes them,
// where one channel's source, product or sum is neither a normal number nor zero: each kind of
// such float in a channel of its own, the other channels ordinary, in the code writing whole
// registers and in that writing through the channel mask; the translated code must leave the
// run there (the host's arithmetic on some of these gives the interpreter's bits by chance: a
// signalling NaN's product is a quiet NaN), and run the same instructions of ordinary numbers
// whole.
TEST_P(eu_alu_fast, translated_code_leaves_each_kind_of_special_float_to_the_interpreter)
{
   enum program { chain, maximum, comparison };
   struct special {
      const char *name;
      program what;
      uint32_t x, m1, m2, a; // lane 5's x * m1 * m2 + a, max(x, m1) or x < m1
      bool ordinary;
   };
   static const special specials[] = {
      {"ordinary numbers", chain, 0x3fc00000, 0x3fa00000, 0x3f400000, 0x3f000000, true},
      {"zeros of either sign", chain, 0x00000000, 0x80000000, 0x3f400000, 0x80000000, true},
      {"a denormal source", chain, 0x00000021, 0x3fc00000, 0x3fa00000, 0x3f000000, false},
      {"a negative denormal source", chain, 0x807fffff, 0x3fc00000, 0x3fa00000, 0x3f000000, false},
      {"a denormal multiplier", chain, 0x3fc00000, 0x00400000, 0x3fa00000, 0x3f000000, false},
      {"a denormal addend", chain, 0x3fc00000, 0x3fa00000, 0x3f400000, 0x00000001, false},
      {"a quiet NaN", chain, 0x7fc01234, 0x3fc00000, 0x3fa00000, 0x3f000000, false},
      {"a signalling NaN", chain, 0x7fa00001, 0x3fc00000, 0x3fa00000, 0x3f000000, false},
      {"a negative NaN", chain, 0xffffffff, 0x3fc00000, 0x3fa00000, 0x3f000000, false},
      {"plus infinity", chain, 0x7f800000, 0x3fc00000, 0x3fa00000, 0x3f000000, false},
      {"minus infinity", chain, 0x3fc00000, 0xff800000, 0x3fa00000, 0x3f000000, false},
      // 2^-120 * 2^-10 is a denormal, times 2^20 a normal number again.
      {"a denormal product within the chain", chain, 0x03800000, 0x3a800000, 0x49800000, 0x3f000000, false},
      // The largest float times 2 overflows, times a half stays infinite.
      {"a product that overflows", chain, 0x7f7fffff, 0x40000000, 0x3f000000, 0x3f000000, false},
      // 1.5 * 2^-126 less 2^-126.
      {"a denormal sum", chain, 0x00c00000, 0x3f800000, 0x3f800000, 0x80800000, false},
      {"the maximum of ordinary numbers", maximum, 0x3fc00000, 0xbfa00000, 0, 0, true},
      {"the maximum of a signalling NaN", maximum, 0x7fa00001, 0x3fc00000, 0, 0, false},
      {"the maximum of a quiet NaN", maximum, 0x3fc00000, 0xffc00001, 0, 0, false},
      {"the maximum of a denormal", maximum, 0x00000021, 0x80000000, 0, 0, false},
      {"the maximum of an infinity", maximum, 0xff800000, 0x3fc00000, 0, 0, false},
      {"a comparison of ordinary numbers", comparison, 0x3fc00000, 0xbfa00000, 0, 0, true},
      {"a comparison of a signalling NaN", comparison, 0x3fc00000, 0xff800001, 0, 0, false},
      {"a comparison of a denormal", comparison, 0x807fffff, 0x00000000, 0, 0, false},
   };
   const ksim_eu_exec_mode mode = ksim_eu_get_exec_mode();
   ksim_xlate_count(true);
   for (const uint32_t live : {0xffffu, 0x5a3cu})
      for (const special &c : specials) {
         SCOPED_TRACE(std::string(c.name) + (live == 0xffff ? ", every channel live" : ", channels off"));
         std::unique_ptr<eu_bench> b[2];
         uint64_t left_early = 0;
         for (unsigned k = 0; k < 2; k++) {
            b[k] = std::make_unique<eu_bench>(GetParam(), 16, live);
            eu_bench &e = *b[k];
            const auto f = [](unsigned nr) { return typed(nr, PAV_TYPE_F, 16); };
            pav_eu_default_exec_size(&e.p, 4);
            if (c.what == chain) {
               pav_eu_emit_mul(&e.p, f(40), f(10), f(20));
               pav_eu_emit_mul(&e.p, f(40), f(40), f(22));
               pav_eu_emit_add(&e.p, f(40), f(40), f(24));
            } else if (c.what == maximum) {
               pav_insn_set(e.p.devinfo, pav_eu_emit_sel(&e.p, f(40), f(10), f(20)), PAV_F_COND_MODIFIER,
                            PAV_CONDITIONAL_GE);
            } else {
               pav_eu_emit_cmp(&e.p, f(40), PAV_CONDITIONAL_L, f(10), f(20));
            }
            for (unsigned l = 0; l < 16; l++) {
               const bool it = l == 5;
               e.put<uint32_t>(10 + l / 8, l % 8, it ? c.x : 0x3f800000 + (l << 16));
               e.put<uint32_t>(20 + l / 8, l % 8, it ? c.m1 : 0x3fc00000);
               e.put<uint32_t>(22 + l / 8, l % 8, it ? c.m2 : 0x3f400000);
               e.put<uint32_t>(24 + l / 8, l % 8, it ? c.a : 0x3e800000);
            }
            ksim_eu_set_exec_mode(k ? ksim_eu_exec_mode::translate : ksim_eu_exec_mode::interpret);
            const uint64_t before = ksim_xlate_get_stats().left_early;
            ASSERT_EQ(e.run(), "");
            left_early = ksim_xlate_get_stats().left_early - before;
         }
         ksim_eu_set_exec_mode(mode);
         EXPECT_EQ(0, memcmp(b[0]->t.grf, b[1]->t.grf, sizeof(b[0]->t.grf)));
         EXPECT_EQ(0, memcmp(b[0]->t.flag, b[1]->t.flag, sizeof(b[0]->t.flag)));
         EXPECT_EQ(b[0]->budget_left, b[1]->budget_left);
         EXPECT_EQ(left_early, c.ordinary ? 0u : 1u);
      }
}

// Float sources' negate and absolute value, float results' saturation, the math functions
// inv, sqrt, rsq and fdiv, moves of dword integers to the other signedness and of half floats
// to floats, dword additions and multiplications of negated and absolute integer sources (the
// most negative dword among them), sources through regions and conversions of dwords and of
// words every other word (and of dword integers' negated and absolute values), moves of
// words as they are, align16 float additions and multiplications (swizzles, writemasks) and
// half-float additions, multiplications and multiply-adds are translated into code of their own
// (none of them calls the
// interpreter's handler), giving the interpreter's bits: a negative zero saturated stays one,
// results above one and below zero clamp, a quotient of zero is left to the interpreter, in the
// code writing whole registers and in that writing through the channel mask.
TEST_P(eu_alu_fast, forms_with_code_of_their_own_are_translated)
{
   const ksim_eu_exec_mode mode = ksim_eu_get_exec_mode();
   ksim_xlate_count(true);
   for (const uint32_t live : {0xffffu, 0x5a3cu}) {
      SCOPED_TRACE(live == 0xffff ? "every channel live" : "channels off");
      std::unique_ptr<eu_bench> b[2];
      uint64_t translated = 0, called = 0;
      unsigned insns = 0;
      for (unsigned k = 0; k < 2; k++) {
         b[k] = std::make_unique<eu_bench>(GetParam(), 16, live);
         eu_bench &e = *b[k];
         pav_eu_codegen *p = &e.p;
         const auto f = [](unsigned nr) { return typed(nr, PAV_TYPE_F, 16); };
         pav_eu_default_exec_size(p, 4);
         pav_hw_reg a = f(12);
         a.abs = 1;
         pav_eu_emit_add(p, f(40), pav_negate(f(10)), a);
         pav_eu_emit_mul(p, f(42), pav_negate(a), pav_negate(pav_imm_f(1.5f)));
         pav_eu_emit_mov(p, typed(68, PAV_TYPE_UD, 16), pav_imm_d(-7));
         pav_eu_emit_mov(p, typed(70, PAV_TYPE_D, 16), typed(12, PAV_TYPE_UD, 16));
         pav_hw_reg d = typed(10, PAV_TYPE_D, 16);
         d.abs = 1;
         pav_eu_emit_add(p, typed(76, PAV_TYPE_D, 16), pav_negate(d), pav_negate(pav_imm_d(-9)));
         pav_eu_emit_mul(p, typed(78, PAV_TYPE_UD, 16), pav_negate(typed(12, PAV_TYPE_UD, 16)), d);
         pav_hw_reg quads = pav_retype(pav_vec8_grf(10, 0), PAV_TYPE_F);
         quads.vstride = PAV_VSTRIDE_4;
         quads.width = PAV_WIDTH_4;
         quads.hstride = PAV_HSTRIDE_0;
         pav_eu_emit_add(p, f(80), quads, pav_negate(f(12)));
         pav_hw_reg words = pav_retype(pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, 20, 0), PAV_TYPE_W);
         words.vstride = PAV_VSTRIDE_16;
         words.width = PAV_WIDTH_8;
         words.hstride = PAV_HSTRIDE_2;
         pav_eu_emit_mov(p, f(82), words);
         pav_eu_emit_mov(p, f(84), pav_retype(quads, PAV_TYPE_D));
         // Bytes every fourth byte (each dword's first) to dwords, zero- and sign-extended.
         pav_hw_reg bytes = pav_retype(pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, 20, 0), PAV_TYPE_UB);
         bytes.vstride = PAV_VSTRIDE_32;
         bytes.width = PAV_WIDTH_8;
         bytes.hstride = PAV_HSTRIDE_4;
         pav_eu_emit_mov(p, typed(109, PAV_TYPE_UD, 16), bytes);
         pav_eu_emit_mov(p, typed(111, PAV_TYPE_D, 16), pav_retype(bytes, PAV_TYPE_B));
         // Words as they are: consecutive ones, a scalar's and an immediate's.
         pav_eu_emit_mov(p, typed(86, PAV_TYPE_UW, 16), pav_retype(pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, 20, 0), PAV_TYPE_W));
         pav_eu_emit_mov(p, typed(87, PAV_TYPE_W, 16), scalar_of(21, 6, PAV_TYPE_UW));
         pav_eu_emit_mov(p, typed(88, PAV_TYPE_UW, 16), pav_imm_uw(0xbeef));
         // Dword integers' negated and absolute values to floats: zeros, the least dword (whose
         // negation is 2^31) and values that round.
         pav_eu_emit_mov(p, f(90), pav_negate(typed(20, PAV_TYPE_D, 16)));
         pav_hw_reg magnitude = typed(10, PAV_TYPE_D, 16);
         magnitude.abs = 1;
         pav_eu_emit_mov(p, f(92), pav_negate(magnitude));
         pav_eu_emit_mov(p, f(94), magnitude);
         pav_eu_emit_mov(p, f(96), pav_negate(typed(20, PAV_TYPE_UD, 16)));
         const bool halves_typed = GetParam() >= 80; // the half-float type
         pav_hw_reg two_apart = pav_retype(pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, 16, 2), PAV_TYPE_HF);
         two_apart.vstride = PAV_VSTRIDE_16;
         two_apart.width = PAV_WIDTH_8;
         two_apart.hstride = PAV_HSTRIDE_2;
         if (halves_typed) {
            pav_eu_emit_mov(p, f(72), pav_retype(pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, 16, 0), PAV_TYPE_HF));
            pav_eu_emit_mov(p, f(74), two_apart);
            // Half-float arithmetic: denormals, the largest half squared (past the largest, to
            // infinity), a negated scalar and an immediate.
            const pav_hw_reg halves = typed(16, PAV_TYPE_HF, 16);
            pav_eu_emit_add(p, typed(101, PAV_TYPE_HF, 16), halves, pav_negate(scalar_of(16, 6, PAV_TYPE_HF)));
            pav_eu_emit_mul(p, typed(102, PAV_TYPE_HF, 16), halves, halves);
            pav_eu_emit_add(p, typed(103, PAV_TYPE_HF, 16), halves, pav_retype(pav_imm_uw(0x3e00), PAV_TYPE_HF));
            // Floats rounded into halves (ties to even, past the largest half, below the least
            // denormal), a negated scalar and an immediate; halves moved as they are.
            pav_eu_emit_mov(p, typed(105, PAV_TYPE_HF, 16), f(23));
            pav_eu_emit_mov(p, typed(106, PAV_TYPE_HF, 16), pav_negate(scalar_of(23, 8, PAV_TYPE_F)));
            pav_eu_emit_mov(p, typed(107, PAV_TYPE_HF, 16), pav_imm_f(-0.1f));
            pav_eu_emit_mov(p, typed(108, PAV_TYPE_HF, 16), halves);
         }
         pav_eu_emit_cmp(p, f(44), PAV_CONDITIONAL_L, pav_negate(f(10)), a);
         pav_insn_set(p->devinfo, pav_eu_emit_sel(p, f(46), pav_negate(a), f(10)), PAV_F_COND_MODIFIER, PAV_CONDITIONAL_GE);
         pav_eu_push_state(p);
         pav_eu_default_saturate(p, true);
         pav_eu_emit_add(p, f(48), f(10), f(12));
         pav_eu_emit_mul(p, f(50), pav_negate(f(10)), pav_imm_f(0.5f));
         pav_eu_emit_mul(p, f(52), f(12), pav_imm_f(0.0f));
         pav_eu_emit_math(p, f(56), PAV_MATH_SQRT, a, pav_retype(pav_null_reg(), PAV_TYPE_F));
         pav_eu_default_saturate(p, false);
         const pav_hw_reg none = pav_retype(pav_null_reg(), PAV_TYPE_F);
         pav_hw_reg s = scalar_of(13, 4, PAV_TYPE_F);
         s.abs = 1;
         pav_eu_emit_math(p, f(58), PAV_MATH_RSQ, a, none);
         pav_eu_emit_math(p, f(60), PAV_MATH_INV, pav_negate(s), none);
         pav_eu_emit_math(p, f(62), PAV_MATH_FDIV, pav_negate(f(10)), s);
         // Zeros among the sources: infinities the interpreter is left.
         pav_eu_emit_math(p, f(64), PAV_MATH_INV, f(10), none);
         pav_eu_emit_math(p, f(66), PAV_MATH_RSQ, f(10), none);
         pav_eu_default_saturate(p, true);
         pav_eu_default_access_mode(p, 1);
         pav_eu_default_exec_size(p, 3);
         pav_hw_reg c = vec4(14);
         c.abs = 1;
         pav_eu_emit_mad(p, typed(54, PAV_TYPE_F, 8), pav_negate(vec4(10)), c, vec4(12));
         // align16 additions and multiplications: swizzles (a row's components picked and
         // repeated), writemasks, negated and absolute sources, a row repeated (vstride 0).
         pav_eu_default_saturate(p, false);
         pav_eu_emit_add(p, pav_writemask(vec4(98), PAV_WRITEMASK_X | PAV_WRITEMASK_Z | PAV_WRITEMASK_W),
                         pav_negate(pav_set_swizzle(vec4(10), pav_swizzle4(0, 0, 2, 2))),
                         pav_set_swizzle(vec4(10), pav_swizzle4(1, 1, 3, 3)));
         pav_hw_reg row = pav_set_swizzle(vec4(11), pav_swizzle4(3, 2, 1, 0));
         row.vstride = PAV_VSTRIDE_0;
         pav_eu_emit_mul(p, pav_writemask(vec4(99), PAV_WRITEMASK_Y | PAV_WRITEMASK_W), row, c);
         pav_eu_emit_add(p, vec4(100), vec4(12), pav_negate(c));
         if (halves_typed) // a half-float multiply-add, rounded once in single precision
            pav_eu_emit_mad(p, typed(104, PAV_TYPE_HF, 8), pav_retype(vec4(16), PAV_TYPE_HF),
                            pav_negate(pav_retype(vec4(16), PAV_TYPE_HF)), pav_retype(vec4(16), PAV_TYPE_HF));
         insns = p->nr_insn;
         // Ordinary numbers of either sign around 0 and 1, and zeros of either sign.
         const float values[] = {0.25f, -0.0f, 1.5f, -2.0f, 0.0f, 0.75f, -0.5f, 3.0f};
         for (unsigned r : {10u, 11u, 12u, 13u, 14u})
            for (unsigned ch = 0; ch < 8; ch++)
               e.put<float>(r, ch, values[(ch + 3 * r) % 8] * (r == 14 ? -1.0f : 1.0f));
         for (unsigned w = 0; w < 32; w++) {
            const uint16_t v = (uint16_t)(0x9e37u * (w + 1));
            memcpy(e.t.grf + 20 * 32 + 2 * w, &v, 2);
         }
         const uint32_t to_round[16] = {0x477ff000, 0x477fefff, 0x33000000, 0x33400000, 0x3f801000, 0x3f803000,
                                        0xc77fe000, 0x38800000, 0x387fc000, 0x80000000, 0x00000000, 0x3dcccccd,
                                        0x47000000, 0xb3800001, 0x42f6e979, 0x3eaaaaab};
         memcpy(e.t.grf + 23 * 32, to_round, sizeof(to_round));
         // Halves: zeros of either sign, normal numbers, the least denormal and the largest.
         const uint16_t halves[] = {0x0000, 0x8000, 0x3c00, 0xc500, 0x0001, 0x7bff, 0x83ff, 0x3555};
         for (unsigned ch = 0; ch < 16; ch++)
            memcpy(e.t.grf + 16 * 32 + 2 * ch, &halves[(ch * 3) % 8], 2);
         ksim_eu_set_exec_mode(k ? ksim_eu_exec_mode::translate : ksim_eu_exec_mode::interpret);
         const ksim_xlate_stats before = ksim_xlate_get_stats();
         ASSERT_EQ(e.run(), "");
         const ksim_xlate_stats after = ksim_xlate_get_stats();
         translated = after.translated - before.translated;
         called = after.called - before.called;
      }
      ksim_eu_set_exec_mode(mode);
      for (unsigned byte = 0; byte < sizeof(b[0]->t.grf); byte += 4) {
         uint32_t want, got;
         memcpy(&want, b[0]->t.grf + byte, 4);
         memcpy(&got, b[1]->t.grf + byte, 4);
         ASSERT_EQ(want, got) << "g" << byte / 32 << "." << byte % 32 / 4;
      }
      EXPECT_EQ(0, memcmp(b[0]->t.flag, b[1]->t.flag, sizeof(b[0]->t.flag)));
      // The kernel is translated (and its instructions counted) once; the second run takes it
      // from the cache. mad is called where the host does not fuse multiplications and additions.
      if (live == 0xffff) {
         EXPECT_GE(translated, insns);
         EXPECT_EQ(called, (ksim::xlate::fuses() ? 0u : 1u) +
                              (GetParam() >= 80 && !ksim::xlate::converts_halves() ? 8u : 0u) +
                              (GetParam() >= 80 && !(ksim::xlate::converts_halves() && ksim::xlate::fuses()) ? 1u : 0u) +
                              (ksim::xlate::gathers() ? 0u : 2u));
      }
   }
}

// mad's fused sum of 1 and (1 + 2^-12) (1 - 2^-12 + 2^-24) 2^-24 = 2^-24 + 2^-60 lies just past
// the midpoint between 1 and the float after it: rounded once it is 1 + 2^-23, while the sum
// rounded to double precision first (1 + 2^-24, the midpoint itself) would round to 1.
TEST_P(eu_alu_fast, mad_rounds_once_past_a_midpoint)
{
   eu_bench b(GetParam(), 8);
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_default_access_mode(&b.p, 1);
   pav_eu_emit_mad(&b.p, typed(40, PAV_TYPE_F, 8), vec4(10), vec4(20), vec4(22));
   const float one = 1.0f, b_ = 1.0f + 0x1p-12f, c_ = ldexpf(1.0f - 0x1p-12f + 0x1p-24f, -24);
   for (unsigned e = 0; e < 8; e++) {
      b.put<float>(10, e, e % 2 ? -one : one);
      b.put<float>(20, e, e % 2 ? -b_ : b_);
      b.put<float>(22, e, c_);
   }
   ksim_eu_insn insn;
   std::string error;
   ASSERT_TRUE(ksim_eu_decode(b.dev, b.p.store, b.p.next_insn_offset, &insn, &error)) << error;
   ASSERT_NE(insn.fast, nullptr);
   const ksim_eu_message_ops none{nullptr, nullptr};
   ASSERT_EQ(ksim_eu_step(b.dev, &b.t, insn, none, &error), ksim_eu_result::next) << error;
   for (unsigned e = 0; e < 8; e++)
      EXPECT_EQ(b.get<float>(40, e), e % 2 ? -(1.0f + 0x1p-23f) : 1.0f + 0x1p-23f) << e;
}

// The heap's bytes in use, by every thread.
size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
   return __sanitizer_get_current_allocated_bytes();
#else
   const struct mallinfo2 m = mallinfo2();
   return m.uordblks + m.hblkhd;
#endif
}

// What translations keep is bounded by what the translation cache counts of them against its
// bound: many new kernels (each of its own immediates), each translated and held by its
// program, take from the heap no more than the cache's count grew by.
TEST(eu_xlate_memory, new_kernels_keep_no_more_than_the_cache_counts)
{
   constexpr unsigned KERNELS = 200, INSNS = 32;
   ksim_xlate_cache_clear();
   ksim_eu_device dev;
   ksim_eu_device_init(&dev, 80);
   std::vector<std::vector<uint8_t>> codes(KERNELS);
   std::vector<std::unique_ptr<ksim_eu_program>> programs;
   for (unsigned k = 0; k < KERNELS; k++) {
      eu_bench b(80, 8);
      pav_eu_default_exec_size(&b.p, 3);
      for (unsigned i = 0; i < INSNS; i++)
         pav_eu_emit_add(&b.p, typed(10 + i % 16, PAV_TYPE_UD, 8), typed(40 + i % 8, PAV_TYPE_UD, 8),
                         pav_imm_ud(k * INSNS + i));
      b.end_thread();
      codes[k].assign((const uint8_t *)b.p.store, (const uint8_t *)b.p.store + b.p.next_insn_offset);
      auto prog = std::make_unique<ksim_eu_program>();
      prog->fetch = [](void *user, uint32_t offset, void *out, uint32_t bytes) {
         const std::vector<uint8_t> &code = *(const std::vector<uint8_t> *)user;
         if ((uint64_t)offset + bytes > code.size())
            return false;
         memcpy(out, code.data() + offset, bytes);
         return true;
      };
      prog->user = &codes[k];
      prog->cached = true;
      prog->address = 0x100000 + 0x1000ull * k;
      ksim_eu_program_bind(dev, prog.get());
      ASSERT_TRUE(prog->kernel);
      programs.push_back(std::move(prog));
   }
   const size_t heap = heap_in_use();
   const size_t counted = ksim_xlate_get_stats().cached_bytes;
   for (auto &prog : programs)
      ASSERT_NE(ksim_xlate_program(dev, prog.get()), nullptr);
   const size_t kept = heap_in_use() - heap;
   const size_t count = ksim_xlate_get_stats().cached_bytes - counted;
   EXPECT_GT(count, 0u);
   EXPECT_LE(kept, count) << "kept " << kept / KERNELS << " bytes a translation, counted " << count / KERNELS;
}

INSTANTIATE_TEST_SUITE_P(gens, eu_alu_fast, ::testing::ValuesIn(eu_generations),
                         [](const ::testing::TestParamInfo<int> &i) { return "gen" + std::to_string(i.param); });

} // namespace
