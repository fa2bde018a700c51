// Float comparisons and float vector equality reductions. Operands are compared by value after
// the flush on input of their width: 16- and 32-bit values in binary32, 64-bit values in
// binary64, NaN unordered with everything. The booleans have the width of the opcode's name;
// the set-on opcodes give the float 1.0 or +0.0 at the bit size.
#include "compiler/ir/consteval/nir_const_eval_float.h"

// The relations in ce_frelation serve two families of opcodes: ce_fcompare turns the outcome into
// a boolean of width rw, and ce_set_on turns it into a float of the operands' type. The vector
// reductions in ce_freduce stand apart, reading the operands themselves and folding N pairs into
// one component. Relations ending in U, apart from the plain unordered test, hold when an operand
// is NaN; the other comparisons fail then, so the two kinds can't be swapped.
enum ce_frel { CE_FUNORD, CE_FORD, CE_FEQ, CE_FNEU, CE_FLT, CE_FGE, CE_FNEO, CE_FEQU, CE_FLTU, CE_FGEU };

template <ce_frel rel, typename T>
static inline bool ce_frelation(T a, T b)
{
   // NaN is the one value unequal to itself, so this needs no library call but relies on IEEE
   // comparison semantics.
   const bool unordered = a != a || b != b;
   switch (rel) {
   case CE_FUNORD: return unordered;
   case CE_FORD: return !unordered;
   case CE_FEQ: return a == b;
   // True for NaN operands, unlike CE_FNEO below, whose extra ordered check is needed because !=
   // also holds for NaN.
   case CE_FNEU: return !(a == b);
   case CE_FLT: return a < b;
   case CE_FGE: return a >= b;
   case CE_FNEO: return !unordered && a != b;
   case CE_FEQU: return unordered || a == b;
   // Negating the opposite relation lets NaN through as true: for a = NaN, b = 1, a >= b is false,
   // so this gives true where CE_FLT gives false.
   case CE_FLTU: return !(a >= b);
   case CE_FGEU: return !(a < b);
   }
   return false;
}

template <ce_frel rel, unsigned rw>
static nir_const_undef_mask ce_fcompare(nir_const_slot *dst, unsigned n, unsigned bit_size,
                                        const nir_const_slot *const *src, uint32_t mode)
{
   return ce_float_test<2>(dst, n, bit_size, src, mode, rw, [](auto a, auto b) -> uint64_t {
      return ce_bool(rw, ce_frelation<rel>(a, b));
   });
}

// The bare name is the 1-bit form; the suffix 8, 16 or 32 sets only the boolean's width, and
// operands are still read at bit_size.
#define CE_FCOMPARE_WIDTHS(name, rel)                                                          \
   NIR_CONST_EVAL(name) { return ce_fcompare<rel, 1>(dst, num_components, bit_size, src, float_controls_execution_mode); } \
   NIR_CONST_EVAL(name##8) { return ce_fcompare<rel, 8>(dst, num_components, bit_size, src, float_controls_execution_mode); } \
   NIR_CONST_EVAL(name##16) { return ce_fcompare<rel, 16>(dst, num_components, bit_size, src, float_controls_execution_mode); } \
   NIR_CONST_EVAL(name##32) { return ce_fcompare<rel, 32>(dst, num_components, bit_size, src, float_controls_execution_mode); }

CE_FCOMPARE_WIDTHS(funord, CE_FUNORD)
CE_FCOMPARE_WIDTHS(ford, CE_FORD)
CE_FCOMPARE_WIDTHS(feq, CE_FEQ)
CE_FCOMPARE_WIDTHS(fneu, CE_FNEU)
CE_FCOMPARE_WIDTHS(flt, CE_FLT)
CE_FCOMPARE_WIDTHS(fge, CE_FGE)
CE_FCOMPARE_WIDTHS(fneo, CE_FNEO)
CE_FCOMPARE_WIDTHS(fequ, CE_FEQU)
CE_FCOMPARE_WIDTHS(fltu, CE_FLTU)
CE_FCOMPARE_WIDTHS(fgeu, CE_FGEU)

template <ce_frel rel>
static nir_const_undef_mask ce_set_on(nir_const_slot *dst, unsigned n, unsigned bit_size,
                                      const nir_const_slot *const *src, uint32_t mode)
{
   return ce_float_op<2>(dst, n, bit_size, src, mode, [](auto a, auto b) {
      using T = decltype(a);
      return ce_frelation<rel>(a, b) ? T(1) : T(0);
   });
}

// With NaN in either operand seq, slt and sge give 0.0 and sne gives 1.0.
NIR_CONST_EVAL(seq) { return ce_set_on<CE_FEQ>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(sne) { return ce_set_on<CE_FNEU>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(slt) { return ce_set_on<CE_FLT>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(sge) { return ce_set_on<CE_FGE>(dst, num_components, bit_size, src, float_controls_execution_mode); }

// All N pairs equal (all_fequal), or any pair unequal or unordered (any_fnequal), as one boolean
// of width rw in component 0. Every pair is compared.
template <unsigned N, bool any, unsigned rw>
static nir_const_undef_mask ce_freduce(nir_const_slot *dst, unsigned bit_size,
                                       const nir_const_slot *const *src, uint32_t mode)
{
   ce_float_env env;
   bool all_equal = true;
   for (unsigned i = 0; i < N; i++) {
      // The test is on value, not on bits: +0 and -0 count as equal, and a NaN pair clears
      // all_equal even when both encodings match.
      if (bit_size == 64)
         all_equal &= ce_read_f64(src[0][i], mode) == ce_read_f64(src[1][i], mode);
      else
         all_equal &= ce_read_f32(src[0][i], bit_size, mode) == ce_read_f32(src[1][i], bit_size, mode);
   }
   // any_fnequal is the exact negation of all_fequal, so a single NaN makes the first true and the
   // second false.
   ce_write(dst[0], rw, ce_bool(rw, any ? !all_equal : all_equal));
   return 0;
}

#define CE_FREDUCE_PREFIX(prefix, rw, N)                                                       \
   NIR_CONST_EVAL(prefix##any_fnequal##N) { return ce_freduce<N, true, rw>(dst, bit_size, src, float_controls_execution_mode); } \
   NIR_CONST_EVAL(prefix##all_fequal##N) { return ce_freduce<N, false, rw>(dst, bit_size, src, float_controls_execution_mode); }
// The prefix b yields the 1-bit names, such as ball_fequal2, and b8 the 8-bit ones, such as
// b8all_fequal2.
#define CE_FREDUCE(N)                                                                          \
   CE_FREDUCE_PREFIX(b, 1, N)                                                                  \
   CE_FREDUCE_PREFIX(b8, 8, N) CE_FREDUCE_PREFIX(b16, 16, N) CE_FREDUCE_PREFIX(b32, 32, N)

CE_FREDUCE(2)
CE_FREDUCE(3)
CE_FREDUCE(4)
CE_FREDUCE(5)
CE_FREDUCE(8)
CE_FREDUCE(16)
