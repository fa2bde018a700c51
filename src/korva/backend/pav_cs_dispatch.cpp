// Compute dispatch shape and push-constant size.
#include "korva/backend/pav_cs_dispatch.h"

#include "korva/backend/pav_simd_select.h"

pav_cs_dispatch_shape pav_cs_dispatch_layout(const korva_device_info *device,
                                             const pav_compute_program_info *prog_data,
                                             const uint32_t *workgroup_size)
{
  const uint32_t *w = workgroup_size ? workgroup_size : prog_data->local_size;
  const int index = pav_simd_width_for_group(device, prog_data, w);
  // No width fits: the narrowest, so that the walker still gets a valid SIMD size.
  const uint32_t simd = 8u << (index < 0 ? 0 : index);
  pav_cs_dispatch_shape shape;
  shape.group_size = w[0] * w[1] * w[2];
  shape.simd_size = simd;
  shape.threads = (shape.group_size + simd - 1) / simd;
  const uint32_t rest = shape.group_size & (simd - 1);
  shape.right_mask = 0xffffffffu >> ((32 - (rest ? rest : simd)) % 32);
  return shape;
}

uint32_t pav_cs_push_const_total_bytes(const pav_compute_program_info *prog_data,
                                       uint32_t threads)
{
  return threads * prog_data->per_thread.size + prog_data->cross_thread.size;
}
