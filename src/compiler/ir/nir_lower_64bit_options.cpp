// The maps from ALU opcodes to the bits of the 64-bit lowering option words.
#include "compiler/ir/nir_lower_64bit_options.h"

#include "compiler/ir/nir_op_info.h"

// Two stateless switches turn an ALU opcode into the option bit that selects its 64-bit lowering,
// one for the float word and one for the integer word. The words number their bits separately, so
// 0x1 is rcp in one and imul in the other, and a result only makes sense against its own word.
// Neither switch sees a bit size: a 32-bit iadd gives the same bit as a 64-bit one, so the size
// has to be checked by the caller. Opcodes outside a map give 0, which no mask selects.
uint32_t nir_fp64_option_of_op(uint32_t op)
{
   switch (op) {
   case nir_op_frcp: return nir_fp64_lower_rcp;
   case nir_op_fsqrt: return nir_fp64_lower_sqrt;
   case nir_op_frsq: return nir_fp64_lower_rsq;
   case nir_op_ftrunc: return nir_fp64_lower_trunc;
   case nir_op_ffloor: return nir_fp64_lower_floor;
   case nir_op_fceil: return nir_fp64_lower_ceil;
   case nir_op_ffract: return nir_fp64_lower_fract;
   case nir_op_fround_even: return nir_fp64_lower_round_even;
   case nir_op_fmod: case nir_op_frem: return nir_fp64_lower_mod;
   case nir_op_fsub: return nir_fp64_lower_sub;
   case nir_op_fdiv: return nir_fp64_lower_div;
   case nir_op_fmin: case nir_op_fmax: return nir_fp64_lower_minmax;
   case nir_op_fsat: return nir_fp64_lower_sat;
   default: return 0;
   }
}

// Related opcodes share a bit, so an option word switches a whole group at once: udiv and irem
// both give 0x4. The subgroup, scan and vote bits of the word are never returned here.
uint32_t nir_int64_option_of_op(uint32_t op)
{
   switch (op) {
   case nir_op_imul: case nir_op_amul: return nir_int64_lower_imul;
   case nir_op_isign: return nir_int64_lower_isign;
   case nir_op_idiv: case nir_op_imod: case nir_op_irem: case nir_op_udiv: case nir_op_umod:
      return nir_int64_lower_divmod;
   case nir_op_imul_high: case nir_op_umul_high: return nir_int64_lower_mul_high;
   case nir_op_bcsel: return nir_int64_lower_bcsel;
   case nir_op_ieq: case nir_op_ine: case nir_op_ilt: case nir_op_ige: case nir_op_ult:
   case nir_op_uge:
      return nir_int64_lower_icmp;
   case nir_op_iadd: case nir_op_isub: return nir_int64_lower_iadd;
   case nir_op_iabs: return nir_int64_lower_iabs;
   case nir_op_ineg: return nir_int64_lower_ineg;
   case nir_op_iand: case nir_op_ior: case nir_op_ixor: case nir_op_inot:
   case nir_op_bitfield_select:
      return nir_int64_lower_logic;
   case nir_op_imin: case nir_op_imax: case nir_op_umin: case nir_op_umax:
      return nir_int64_lower_minmax;
   case nir_op_ishl: case nir_op_ishr: case nir_op_ushr: return nir_int64_lower_shift;
   case nir_op_imul_2x32_64: case nir_op_umul_2x32_64: return nir_int64_lower_mul_2x32_64;
   case nir_op_extract_u8: case nir_op_extract_i8: case nir_op_extract_u16:
   case nir_op_extract_i16:
      return nir_int64_lower_extract;
   case nir_op_ufind_msb: return nir_int64_lower_ufind_msb;
   case nir_op_bit_count: return nir_int64_lower_bit_count;
   case nir_op_find_lsb: return nir_int64_lower_find_lsb;
   // These names give the destination size alone, so i2i32 or u2f16 is listed for the case of a
   // 64-bit source.
   case nir_op_b2i64: case nir_op_i2i8: case nir_op_i2i16: case nir_op_i2i32: case nir_op_i2i64:
   case nir_op_u2u8: case nir_op_u2u16: case nir_op_u2u32: case nir_op_u2u64: case nir_op_i2f16:
   case nir_op_i2f32: case nir_op_i2f64: case nir_op_u2f16: case nir_op_u2f32: case nir_op_u2f64:
   case nir_op_f2i64: case nir_op_f2u64:
      return nir_int64_lower_conversions;
   case nir_op_bitfield_reverse: return nir_int64_lower_bitfield_reverse;
   case nir_op_ibitfield_extract: case nir_op_ubitfield_extract:
      return nir_int64_lower_bitfield_extract;
   default: return 0;
   }
}
