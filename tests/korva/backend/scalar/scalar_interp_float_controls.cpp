// The float-controls instruction a program starts with: its first immediate holds the bits of
// the control register it writes, its second the mask of the bits written. The model keeps the
// rounding field (nearest even or toward zero, as rnd_mode does). The interpreter keeps every
// denormal, so a mask that clears a denormal-preserve bit (flush to zero) is not modelled.
#include "korva/backend/prep/pav_nir_prep.h"
#include "scalar_interp_internal.h"

namespace scalar_interp_detail {

bool machine::float_controls_message() {
  if (cur->opcode != PAV_OPCODE_FLOAT_CONTROL_MODE)
    return false;
  if (cur->sources != 2 || cur->src[0].hw.file != PAV_IMMEDIATE_VALUE ||
      cur->src[1].hw.file != PAV_IMMEDIATE_VALUE)
    fail("float_control_mode without its two immediates");
  const uint32_t bits = cur->src[0].hw.ud, mask = cur->src[1].hw.ud;
  if (mask & PAV_FLOAT_MODE_ROUNDING) {
    const uint32_t field = bits & PAV_FLOAT_MODE_ROUNDING;
    if (field != 0 && field != PAV_FLOAT_MODE_RTZ)
      fail("rounding toward an infinity is not modelled");
    rtz = field == PAV_FLOAT_MODE_RTZ;
  }
  constexpr uint32_t preserve = PAV_FLOAT_MODE_DENORM_PRESERVE_FP16 |
                                PAV_FLOAT_MODE_DENORM_PRESERVE_FP32 |
                                PAV_FLOAT_MODE_DENORM_PRESERVE_FP64;
  if (mask & preserve & ~bits)
    fail("flushing denormals to zero is not modelled");
  return true;
}

} // namespace scalar_interp_detail
