// Mappings from shader-IR vocabulary to the scalar back end's: the conditional modifier of a
// comparison, the memory-atomic operation code of an atomic intrinsic, the register type of an
// IR ALU type and the thread's float-mode bits of the float-controls word.
#include "compiler/ir/nir_info.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

struct cmod_row {
   uint32_t op;
   uint8_t cmod;
};

constexpr cmod_row cmod_rows[] = {
   {nir_op_feq, PAV_CONDITIONAL_Z},
   {nir_op_feq32, PAV_CONDITIONAL_Z},
   {nir_op_ieq, PAV_CONDITIONAL_Z},
   {nir_op_ieq32, PAV_CONDITIONAL_Z},
   {nir_op_b32all_fequal2, PAV_CONDITIONAL_Z},
   {nir_op_b32all_fequal3, PAV_CONDITIONAL_Z},
   {nir_op_b32all_fequal4, PAV_CONDITIONAL_Z},
   {nir_op_b32all_iequal2, PAV_CONDITIONAL_Z},
   {nir_op_b32all_iequal3, PAV_CONDITIONAL_Z},
   {nir_op_b32all_iequal4, PAV_CONDITIONAL_Z},
   {nir_op_fneu, PAV_CONDITIONAL_NZ},
   {nir_op_fneu32, PAV_CONDITIONAL_NZ},
   {nir_op_ine, PAV_CONDITIONAL_NZ},
   {nir_op_ine32, PAV_CONDITIONAL_NZ},
   {nir_op_b32any_fnequal2, PAV_CONDITIONAL_NZ},
   {nir_op_b32any_fnequal3, PAV_CONDITIONAL_NZ},
   {nir_op_b32any_fnequal4, PAV_CONDITIONAL_NZ},
   {nir_op_b32any_inequal2, PAV_CONDITIONAL_NZ},
   {nir_op_b32any_inequal3, PAV_CONDITIONAL_NZ},
   {nir_op_b32any_inequal4, PAV_CONDITIONAL_NZ},
   {nir_op_fge, PAV_CONDITIONAL_GE},
   {nir_op_fge32, PAV_CONDITIONAL_GE},
   {nir_op_ige, PAV_CONDITIONAL_GE},
   {nir_op_ige32, PAV_CONDITIONAL_GE},
   {nir_op_uge, PAV_CONDITIONAL_GE},
   {nir_op_uge32, PAV_CONDITIONAL_GE},
   {nir_op_flt, PAV_CONDITIONAL_L},
   {nir_op_flt32, PAV_CONDITIONAL_L},
   {nir_op_ilt, PAV_CONDITIONAL_L},
   {nir_op_ilt32, PAV_CONDITIONAL_L},
   {nir_op_ult, PAV_CONDITIONAL_L},
   {nir_op_ult32, PAV_CONDITIONAL_L},
};

// Memory-atomic operation codes by IR atomic operation; iadd is read apart.
struct atomic_row {
   uint32_t atomic_op;
   uint8_t code;
};

constexpr atomic_row atomic_rows[] = {
   {nir_atomic_op_imin, PAV_HW_ATOMIC_IMIN},
   {nir_atomic_op_umin, PAV_HW_ATOMIC_UMIN},
   {nir_atomic_op_imax, PAV_HW_ATOMIC_IMAX},
   {nir_atomic_op_umax, PAV_HW_ATOMIC_UMAX},
   {nir_atomic_op_iand, PAV_HW_ATOMIC_AND},
   {nir_atomic_op_ior, PAV_HW_ATOMIC_OR},
   {nir_atomic_op_ixor, PAV_HW_ATOMIC_XOR},
   {nir_atomic_op_xchg, PAV_HW_ATOMIC_MOV},
   {nir_atomic_op_fadd, PAV_HW_ATOMIC_FADD},
   {nir_atomic_op_fmin, PAV_HW_ATOMIC_FMIN},
   {nir_atomic_op_fmax, PAV_HW_ATOMIC_FMAX},
   {nir_atomic_op_cmpxchg, PAV_HW_ATOMIC_CMPWR},
   {nir_atomic_op_fcmpxchg, PAV_HW_ATOMIC_FCMPWR},
};

// The operand holding an atomic intrinsic's data, by intrinsic.
struct atomic_data_row {
   uint32_t intrinsic;
   uint8_t operand;
};

constexpr atomic_data_row atomic_data_rows[] = {
   {nir_intrinsic_image_atomic, 3},
   {nir_intrinsic_bindless_image_atomic, 3},
   {nir_intrinsic_shared_atomic, 1},
   {nir_intrinsic_global_atomic, 1},
   {nir_intrinsic_ssbo_atomic, 2},
};

struct reg_type_row {
   nir_alu_type_code type;
   uint8_t reg_type;
};

// Register types of the IR types that have one on every generation; 64-bit integers and the
// types not listed depend on the generation.
constexpr reg_type_row reg_type_rows[] = {
   {nir_type_float, PAV_TYPE_F},  {nir_type_float32, PAV_TYPE_F}, {nir_type_float16, PAV_TYPE_HF},
   {nir_type_float64, PAV_TYPE_DF}, {nir_type_int, PAV_TYPE_D},   {nir_type_int32, PAV_TYPE_D},
   {nir_type_bool, PAV_TYPE_D},   {nir_type_bool32, PAV_TYPE_D},  {nir_type_uint, PAV_TYPE_UD},
   {nir_type_uint32, PAV_TYPE_UD}, {nir_type_int16, PAV_TYPE_W},  {nir_type_uint16, PAV_TYPE_UW},
   {nir_type_int8, PAV_TYPE_B},   {nir_type_uint8, PAV_TYPE_UB},
};

// The float-controls bits and the mode bits they set or cover.
struct float_control_row {
   uint32_t controls;
   uint32_t mode; // set in the mode word
   uint32_t mask; // covered by the mask
};

constexpr float_control_row float_control_rows[] = {
   {PAV_FLOAT_CONTROLS_DENORM_PRESERVE_FP16, PAV_FLOAT_MODE_DENORM_PRESERVE_FP16,
    PAV_FLOAT_MODE_DENORM_PRESERVE_FP16},
   {PAV_FLOAT_CONTROLS_DENORM_PRESERVE_FP32, PAV_FLOAT_MODE_DENORM_PRESERVE_FP32,
    PAV_FLOAT_MODE_DENORM_PRESERVE_FP32},
   {PAV_FLOAT_CONTROLS_DENORM_PRESERVE_FP64, PAV_FLOAT_MODE_DENORM_PRESERVE_FP64,
    PAV_FLOAT_MODE_DENORM_PRESERVE_FP64},
   {PAV_FLOAT_CONTROLS_DENORM_FLUSH_FP16, 0, PAV_FLOAT_MODE_DENORM_PRESERVE_FP16},
   {PAV_FLOAT_CONTROLS_DENORM_FLUSH_FP32, 0, PAV_FLOAT_MODE_DENORM_PRESERVE_FP32},
   {PAV_FLOAT_CONTROLS_DENORM_FLUSH_FP64, 0, PAV_FLOAT_MODE_DENORM_PRESERVE_FP64},
   {PAV_FLOAT_CONTROLS_ROUND_RTE_ANY, 0, PAV_FLOAT_MODE_ROUNDING},
   // Round toward zero wins when both kinds are asked for (for different sizes).
   {PAV_FLOAT_CONTROLS_ROUND_RTZ_ANY, PAV_FLOAT_MODE_RTZ, PAV_FLOAT_MODE_ROUNDING},
};

} // namespace

uint8_t pav_cmod_for_nir_compare(uint32_t alu_op)
{
   for (const cmod_row &row : cmod_rows)
      if (row.op == alu_op)
         return row.cmod;
   return PAV_CONDITIONAL_NONE;
}

unsigned pav_hw_atomic_op_for_intrinsic(const nir_intrinsic_insn *insn)
{
   const uint32_t op = nir_intrinsic_atomic_op(insn);
   if (op != nir_atomic_op_iadd) {
      for (const atomic_row &row : atomic_rows)
         if (row.atomic_op == op)
            return row.code;
      return 0;
   }
   for (const atomic_data_row &row : atomic_data_rows) {
      if (row.intrinsic != insn->intrinsic)
         continue;
      const nir_value *data = insn->src[row.operand].value;
      const nir_const_slot *slots = nir_value_constant_slots(const_cast<nir_value *>(data));
      if (!slots)
         break;
      // The constant is read sign-extended from its bit size.
      const unsigned bits = data->bit_size;
      const uint64_t raw = nir_const_slot_zext(slots[0], bits);
      const int64_t value =
         bits >= 64 ? (int64_t)raw : (int64_t)(raw << (64 - bits)) >> (64 - bits);
      if (value == 1)
         return PAV_HW_ATOMIC_INC;
      if (value == -1)
         return PAV_HW_ATOMIC_DEC;
      break;
   }
   return PAV_HW_ATOMIC_ADD;
}

unsigned pav_reg_type_for_nir_alu_type(const korva_device_info *devinfo, uint8_t alu_type)
{
   for (const reg_type_row &row : reg_type_rows)
      if (row.type == alu_type)
         return row.reg_type;
   // Generations before 8 have no 64-bit integer types: 64-bit data moves as DF.
   if (devinfo->ver < 8)
      return PAV_TYPE_DF;
   return alu_type == nir_type_int64 ? PAV_TYPE_Q : PAV_TYPE_UQ;
}

uint32_t pav_float_controls_mode_bits(uint32_t execution_mode, uint32_t *mask)
{
   uint32_t mode = 0;
   *mask = execution_mode ? 0u : (uint32_t)PAV_FLOAT_MODE_ALL;
   for (const float_control_row &row : float_control_rows) {
      if (!(execution_mode & row.controls))
         continue;
      mode |= row.mode;
      *mask |= row.mask;
   }
   return mode;
}
