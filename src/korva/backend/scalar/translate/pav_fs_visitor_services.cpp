// The small services of the scalar visitor that many emitters and passes call: a virtual register
// for an IR type, the compile-failure and dispatch-width-limit reports, the barycentric mode of an
// interpolation intrinsic and the subgroup-id push parameter.
#include <cstdarg>
#include <cstdio>

#include "compiler/ir/shader_enums.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "util/mem/memctx.h"

// Gives emitters and passes a few helpers that work from the visitor's dispatch width, an
// intrinsic or the program data. A new register's size grows with the width: 3 component slots at
// width 16 give 3 * 16 / 8 = 6. A width limit either ends the compile through pav_fs_fail or is
// recorded for wider attempts.
pav_scalar_reg pav_fs_vgrf_for_type(pav_fs_visitor *v, const glsl_type *type) {
  const uint32_t size = glsl_type_component_slot_count(type) * v->dispatch_width / 8;
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, size),
                      pav_reg_type_for_glsl_base(type));
  return r;
}

void pav_fs_fail(pav_fs_visitor *v, const char *format, ...) {
  char prefix[16];
  snprintf(prefix, sizeof(prefix), "SIMD%d ", int(v->dispatch_width));
  va_list args;
  va_start(args, format);
  pav_backend_shader_vfail(v, prefix, format, args);
  va_end(args);
}

void pav_fs_limit_dispatch_width(pav_fs_visitor *v, unsigned width, const char *reason) {
  if (v->dispatch_width > width) {
    // The reason goes through "%s" so that a percent sign in it is not read as a format.
    pav_fs_fail(v, "%s", reason);
    return;
  }
  // Of several limits the smallest stays: 16 and then 8 leaves 8, and a later 16 changes nothing.
  if (width < v->max_dispatch_width)
    v->max_dispatch_width = width;
  static unsigned msg_id = 0;
  if (v->compiler->shader_perf_log)
    v->compiler->shader_perf_log(v->log_data, &msg_id,
                                 "Shader dispatch width limited to SIMD%d: %s\n", int(width),
                                 reason);
}

unsigned pav_fs_barycentric_mode(const nir_intrinsic_insn *intrinsic) {
  unsigned mode = 0;
  switch (intrinsic->intrinsic) {
  case nir_intrinsic_load_barycentric_centroid:
    mode = 1;
    break;
  case nir_intrinsic_load_barycentric_sample:
  case nir_intrinsic_load_barycentric_at_sample:
    mode = 2;
    break;
  default: // pixel and at_offset
    mode = 0;
    break;
  }
  // Centroid without perspective is 1 + 3 = 4.
  if (nir_intrinsic_interp_mode(intrinsic) == INTERP_MODE_NOPERSPECTIVE)
    mode += 3;
  return mode;
}

int pav_cs_subgroup_id_param(const pav_program_info *prog_data) {
  const uint32_t *params = prog_data->params.get();
  // With no parameters, nr_params - 1 would not be a valid index.
  if (prog_data->nr_params == 0 || !params)
    return -1;
  return params[prog_data->nr_params - 1] == PAV_PARAM_SUBGROUP_ID ? int(prog_data->nr_params - 1)
                                                                    : -1;
}
