// The subgroup size a shader reports to the API, for the visitors' constructors and for key
// specialisation.
#include "korva/backend/prep/pav_nir_prep.h"

uint32_t pav_nir_reported_subgroup_size(const nir_shader_ir *shader, uint32_t hw_size) {
  if (shader->info.api_subgroup_size)
    return shader->info.api_subgroup_size;
  if (shader->info.api_subgroup_size_draw_uniform)
    return hw_size;
  // A fragment shader's dispatch width may change from draw to draw.
  return shader->info.stage == ZORN_SHADER_FRAGMENT ? 0 : hw_size;
}
