// The option words of the 64-bit lowerings: which 64-bit float operations are expanded inline
// or emulated in software (nir_fp64_lower_bits) and which 64-bit integer operations are split
// into 32-bit ones (nir_int64_lower_bits), with the map from an opcode to its bit. The lowerings
// read them, and the loop analysis weighs the instructions they will expand.
#pragma once

#include <cstdint>

inline constexpr uint32_t nir_fp64_lower_rcp = 0x1;
inline constexpr uint32_t nir_fp64_lower_sqrt = 0x2;
inline constexpr uint32_t nir_fp64_lower_rsq = 0x4;
inline constexpr uint32_t nir_fp64_lower_trunc = 0x8;
inline constexpr uint32_t nir_fp64_lower_floor = 0x10;
inline constexpr uint32_t nir_fp64_lower_ceil = 0x20;
inline constexpr uint32_t nir_fp64_lower_fract = 0x40;
inline constexpr uint32_t nir_fp64_lower_round_even = 0x80;
inline constexpr uint32_t nir_fp64_lower_mod = 0x100;
inline constexpr uint32_t nir_fp64_lower_sub = 0x200;
inline constexpr uint32_t nir_fp64_lower_div = 0x400;
inline constexpr uint32_t nir_fp64_lower_minmax = 0x1000;
inline constexpr uint32_t nir_fp64_lower_sat = 0x2000;
inline constexpr uint32_t nir_fp64_full_software = 0x4000;

inline constexpr uint32_t nir_int64_lower_imul = 0x1;
inline constexpr uint32_t nir_int64_lower_isign = 0x2;
inline constexpr uint32_t nir_int64_lower_divmod = 0x4;
inline constexpr uint32_t nir_int64_lower_mul_high = 0x8;
inline constexpr uint32_t nir_int64_lower_bcsel = 0x10;
inline constexpr uint32_t nir_int64_lower_icmp = 0x20;
inline constexpr uint32_t nir_int64_lower_iadd = 0x40;
inline constexpr uint32_t nir_int64_lower_iabs = 0x80;
inline constexpr uint32_t nir_int64_lower_ineg = 0x100;
inline constexpr uint32_t nir_int64_lower_logic = 0x200;
inline constexpr uint32_t nir_int64_lower_minmax = 0x400;
inline constexpr uint32_t nir_int64_lower_shift = 0x800;
inline constexpr uint32_t nir_int64_lower_mul_2x32_64 = 0x1000;
inline constexpr uint32_t nir_int64_lower_extract = 0x2000;
inline constexpr uint32_t nir_int64_lower_ufind_msb = 0x4000;
inline constexpr uint32_t nir_int64_lower_bit_count = 0x8000;
inline constexpr uint32_t nir_int64_lower_subgroup_shuffle = 0x10000;
inline constexpr uint32_t nir_int64_lower_scan_logic = 0x20000;
inline constexpr uint32_t nir_int64_lower_scan_iadd = 0x40000;
inline constexpr uint32_t nir_int64_lower_vote_ieq = 0x80000;
inline constexpr uint32_t nir_int64_lower_find_lsb = 0x400000;
inline constexpr uint32_t nir_int64_lower_conversions = 0x800000;
inline constexpr uint32_t nir_int64_lower_bitfield_reverse = 0x4000000;
inline constexpr uint32_t nir_int64_lower_bitfield_extract = 0x8000000;

// The nir_fp64_lower_bits bit of an opcode's inline expansion, 0 when there is none.
uint32_t nir_fp64_option_of_op(uint32_t op);
// The nir_int64_lower_bits bit of an ALU opcode, 0 for opcodes no bit selects.
uint32_t nir_int64_option_of_op(uint32_t op);
