// The float operand reader shared by the evaluators, and vector construction.
#include "compiler/ir/consteval/nir_const_eval_frame.h"

// The flush edits the by-value copy, leaving the caller's slot intact, and must precede widening:
// a half or single denormal becomes a normal double, which an exponent test would miss.
double nir_const_eval_read_float(nir_const_slot value, unsigned bit_size,
                                 uint32_t float_controls_execution_mode)
{
   const uint32_t mode = float_controls_execution_mode;
   if (bit_size == 32) {
      if ((mode & fp_ftz32) && (value.u32 & 0x7f800000u) == 0)
         value.u32 &= 0x80000000u;
   } else if (bit_size == 64) {
      if ((mode & fp_ftz64) && (value.u64 & 0x7ff0000000000000ull) == 0)
         value.u64 &= 0x8000000000000000ull;
   } else {
      // With fp_ftz16 set, 0x8001 becomes 0x8000 (-0), while 0x0400, the smallest normal, passes
      // unchanged.
      if ((mode & fp_ftz16) && (value.u16 & 0x7c00u) == 0)
         value.u16 &= 0x8000u;
   }
   return nir_const_value_to_double(value, bit_size);
}

NIR_CONST_EVAL(vec8) { return ce_vec<8>(dst, bit_size, src); }
NIR_CONST_EVAL(vec16) { return ce_vec<16>(dst, bit_size, src); }
