// The message subtype of a render-target write, from the write and the fragment program data.
#include "korva/backend/scalar/ir/pav_scalar_passes.h"

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/pav_program_info.h"

namespace {

enum : uint32_t {
  PAV_RT_WRITE_SIMD16_SINGLE_SOURCE = 0,
  PAV_RT_WRITE_SIMD16_REPLICATED = 1,
  PAV_RT_WRITE_SIMD8_DUAL_SOURCE_SUBSPAN01 = 2,
  PAV_RT_WRITE_SIMD8_DUAL_SOURCE_SUBSPAN23 = 3,
  PAV_RT_WRITE_SIMD8_SINGLE_SOURCE_SUBSPAN01 = 4,
};

} // namespace

uint32_t pav_fb_write_msg_control(const pav_scalar_insn *insn, const pav_fragment_program_info *prog_data) {
  if (insn->opcode == PAV_OPCODE_REP_FB_WRITE)
    return PAV_RT_WRITE_SIMD16_REPLICATED;
  // Dual-source writes go out eight channels at a time, the second half of each sixteen
  // addressing subspans 2 and 3.
  if (prog_data && prog_data->dual_src_blend)
    return insn->group % 16 != 0 ? PAV_RT_WRITE_SIMD8_DUAL_SOURCE_SUBSPAN23 : PAV_RT_WRITE_SIMD8_DUAL_SOURCE_SUBSPAN01;
  return insn->exec_size == 16 ? PAV_RT_WRITE_SIMD16_SINGLE_SOURCE : PAV_RT_WRITE_SIMD8_SINGLE_SOURCE_SUBSPAN01;
}
