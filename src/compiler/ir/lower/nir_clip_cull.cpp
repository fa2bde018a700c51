// Clip and cull distances: the cull distances of a stage's inputs or outputs are placed right
// after its clip distances in the same slots, and the shader records how many of each it has.
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

constexpr int32_t CLIP_DIST0 = VARYING_SLOT_CLIP_DIST0;
constexpr int32_t CULL_DIST0 = VARYING_SLOT_CULL_DIST0;

nir_variable *var_at(nir_shader_ir *shader, uint32_t mode, int32_t location)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&v->data) == mode && v->data.location == location)
         return v;
   }
   return nullptr;
}

// The number of distances of a clip or cull variable: its array length, or its element type's
// for a per-vertex array of the stage.
uint32_t distance_count(nir_shader_ir *shader, const nir_variable *var)
{
   if (!var)
      return 0;
   const glsl_type *t = var->type;
   if (nir_io_var_is_per_vertex_array(var, shader->info.stage))
      t = glsl_type_element_of(t);
   return glsl_type_length(t);
}

} // namespace

bool nir_combine_clip_cull_vars(nir_shader_ir *shader, uint32_t mode)
{
   nir_variable *clip = var_at(shader, mode, CLIP_DIST0);
   nir_variable *cull = var_at(shader, mode, CULL_DIST0);
   if (!clip && !cull)
      return false;
   if (clip)
      clip->data.set_decl_kind(2);
   if (!cull)
      return true;
   const uint32_t n = distance_count(shader, clip);
   cull->data.location = CLIP_DIST0 + (int32_t)(n / 4);
   cull->data.set_location_frac(n % 4);
   cull->data.set_decl_kind(2);
   return true;
}

bool nir_pass_combine_clip_cull(nir_shader_ir *shader)
{
   const unsigned stage = shader->info.stage;
   bool progress = false;
   if (stage <= ZORN_SHADER_GEOMETRY || stage == ZORN_SHADER_MESH)
      progress |= nir_combine_clip_cull_vars(shader, nir_var_shader_out);
   if (stage >= ZORN_SHADER_TESS_CTRL && stage <= ZORN_SHADER_FRAGMENT)
      progress |= nir_combine_clip_cull_vars(shader, nir_var_shader_in);
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl) {
         // Only variables change, so the same analyses survive whether or not anything did.
         nir_impl_settle_metadata(true, impl,
                                  nir_md_cfg_kept | nir_md_live_values | nir_md_loop_facts);
      }
   return progress;
}

void nir_shader_gather_clip_cull_sizes(nir_shader_ir *shader)
{
   const unsigned stage = shader->info.stage;
   uint32_t mode;
   if (stage <= ZORN_SHADER_GEOMETRY || stage == ZORN_SHADER_MESH)
      mode = nir_var_shader_out;
   else if (stage == ZORN_SHADER_FRAGMENT)
      mode = nir_var_shader_in;
   else
      return;
   if (nir_seq_list_is_empty(&shader->variables)) {
      shader->info.clip_distance_array_size = 0;
      shader->info.cull_distance_array_size = 0;
      return;
   }
   shader->info.clip_distance_array_size =
      (uint8_t)(distance_count(shader, var_at(shader, mode, CLIP_DIST0)) % 16);
   shader->info.cull_distance_array_size =
      (uint8_t)(distance_count(shader, var_at(shader, mode, CULL_DIST0)) % 16);
}
