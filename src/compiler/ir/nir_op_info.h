// The information tables by which all IR code names operations: one constant row per ALU
// opcode (nir_alu_op_table) and per intrinsic (nir_intrinsic_table), numbered by the byte order
// of their names. Both are generated from nir_operations.txt.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_opcodes.h"

// Value kind code: base kind (code & 0x86) combined with a bit size (code & 0x79, 0 = the
// instruction's bit size).
typedef uint8_t nir_alu_type_code;

inline constexpr nir_alu_type_code nir_type_invalid = 0;
inline constexpr nir_alu_type_code nir_type_int = 0x02;
inline constexpr nir_alu_type_code nir_type_uint = 0x04;
inline constexpr nir_alu_type_code nir_type_bool = 0x06;
inline constexpr nir_alu_type_code nir_type_float = 0x80;
inline constexpr nir_alu_type_code nir_type_bool1 = 0x07;
inline constexpr nir_alu_type_code nir_type_bool8 = 0x0e;
inline constexpr nir_alu_type_code nir_type_bool16 = 0x16;
inline constexpr nir_alu_type_code nir_type_bool32 = 0x26;
inline constexpr nir_alu_type_code nir_type_int1 = 0x03;
inline constexpr nir_alu_type_code nir_type_int8 = 0x0a;
inline constexpr nir_alu_type_code nir_type_int16 = 0x12;
inline constexpr nir_alu_type_code nir_type_int32 = 0x22;
inline constexpr nir_alu_type_code nir_type_int64 = 0x42;
inline constexpr nir_alu_type_code nir_type_uint1 = 0x05;
inline constexpr nir_alu_type_code nir_type_uint8 = 0x0c;
inline constexpr nir_alu_type_code nir_type_uint16 = 0x14;
inline constexpr nir_alu_type_code nir_type_uint32 = 0x24;
inline constexpr nir_alu_type_code nir_type_uint64 = 0x44;
inline constexpr nir_alu_type_code nir_type_float16 = 0x90;
inline constexpr nir_alu_type_code nir_type_float32 = 0xa0;
inline constexpr nir_alu_type_code nir_type_float64 = 0xc0;

static inline unsigned nir_alu_type_base(nir_alu_type_code code)
{
   return code & 0x86;
}
static inline unsigned nir_alu_type_bit_size(nir_alu_type_code code)
{
   return code & 0x79;
}
// "int", "uint", "bool", "float", or "invalid".
const char *nir_alu_type_base_name(nir_alu_type_code code);

// Float-control bits (fp_math_ctrl), stored in ALU instructions and as an intrinsic index.
inline constexpr uint8_t FP_MATH_PRESERVE_SZ = 0x01;
inline constexpr uint8_t FP_MATH_PRESERVE_INF = 0x02;
inline constexpr uint8_t FP_MATH_PRESERVE_NAN = 0x04;
inline constexpr uint8_t FP_MATH_NO_CONTRACT = 0x08;
inline constexpr uint8_t FP_MATH_NO_REASSOC = 0x10;
inline constexpr uint8_t FP_MATH_NO_TRANSFORM = 0x20;
inline constexpr uint8_t FP_MATH_EXACT = 0x38;
inline constexpr uint8_t FP_MATH_ALL = 0x3f;

// Algebraic properties of an ALU opcode.
inline constexpr uint32_t NIR_OP_IS_2SRC_COMMUTATIVE = 0x1;
inline constexpr uint32_t NIR_OP_IS_ASSOCIATIVE = 0x2;
inline constexpr uint32_t NIR_OP_IS_SELECTION = 0x4;
inline constexpr uint32_t NIR_OP_IS_INEXACT_ASSOCIATIVE = 0x8;

struct nir_alu_op_info {
   const char *name;
   uint8_t num_inputs;
   uint8_t output_size; // 0: per component
   nir_alu_type_code output_type;
   uint8_t input_sizes[NIR_MAX_ALU_INPUTS]; // 0: per component
   nir_alu_type_code input_types[NIR_MAX_ALU_INPUTS];
   uint32_t algebraic_properties;
   bool is_conversion;
   uint8_t fp_math_ctrl_mask;
};

extern const nir_alu_op_info nir_alu_op_table[NIR_ALU_OP_COUNT];

// Flags of an intrinsic.
inline constexpr uint32_t NIR_INTRINSIC_CAN_ELIMINATE = 0x1;
inline constexpr uint32_t NIR_INTRINSIC_CAN_REORDER = 0x2;
inline constexpr uint32_t NIR_INTRINSIC_SUBGROUP = 0x4;
inline constexpr uint32_t NIR_INTRINSIC_QUAD = 0x8;

struct nir_intrinsic_info {
   const char *name;
   uint8_t num_srcs;
   int8_t src_components[NIR_MAX_INTRINSIC_SRCS]; // n, 0 the instruction's count, -1 any
   bool has_dest;
   uint8_t dest_components; // 0: the instruction's count
   uint8_t dest_bit_sizes;  // bit set (0x01, 0x08 ... 0x40); 0 any
   int8_t bit_size_src;     // -1 none
   uint8_t num_indices;
   uint8_t num_index_words;
   uint8_t indices[NIR_INTRINSIC_INDEX_WORDS]; // kinds in slot order
   // Per kind: the 1-based number of the first index word holding it, 0 when absent.
   uint8_t index_map[NIR_INTRINSIC_INDEX_KIND_COUNT];
   uint32_t flags;
};

extern const nir_intrinsic_info nir_intrinsic_table[NIR_INTRINSIC_COUNT];

// The intrinsic that loads each system value (NIR_INTRINSIC_NONE for none), and the system
// value that each intrinsic of the system-value load range loads (SYSTEM_VALUE_COUNT: none).
extern const uint16_t nir_system_value_load_ops[];
extern const uint8_t nir_intrinsic_system_values[];

static inline bool nir_op_is_vector_ctor(uint32_t op)
{
   return op >= NIR_OP_FIRST_VECTOR_CTOR && op < NIR_ALU_OP_COUNT;
}
