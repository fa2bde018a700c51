// Tessellation levels as vectors: the outer and inner levels arrive as compact float arrays of
// 4 and 2 elements; as float vectors of that length the back end sees one vector variable per
// level, and every access of one element becomes a whole-vector access.
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/shader_enums.h"

bool nir_var_is_tess_level(const nir_variable *var)
{
   return var->data.location == VARYING_SLOT_TESS_LEVEL_OUTER || var->data.location == VARYING_SLOT_TESS_LEVEL_INNER;
}

bool nir_pass_tess_levels_to_vectors(nir_shader_ir *shader)
{
   uint32_t mode;
   if (shader->info.stage == ZORN_SHADER_TESS_CTRL)
      mode = nir_var_shader_out;
   else if (shader->info.stage == ZORN_SHADER_TESS_EVAL)
      mode = nir_var_shader_in;
   else
      return false;
   bool retyped = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *var = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&var->data) != mode || !nir_var_is_tess_level(var) || !glsl_type_is_array(var->type))
         continue;
      var->type = glsl_float_vector_of_size(glsl_type_length(var->type));
      var->data.layout_flags &= (uint8_t)~NIR_VAR_COMPACT;
      retyped = true;
   }
   if (!retyped)
      return false;
   // The former element derefs now select components of the vectors.
   nir_shader_fix_deref_types(shader);
   nir_pass_indirect_derefs_to_branches(shader, mode, nir_var_is_tess_level, 15);
   nir_pass_remove_dead_code(shader);
   return true;
}
