// Shader inputs and outputs as IO intrinsics: loads, stores and interpolations through deref
// chains of IO variables become intrinsics that name a slot base, a slot offset, a first
// component and the IO semantics of the variable.
#include "compiler/ir/nir_io_memory.h"

bool nir_io_var_is_per_vertex_array(const nir_variable *var, unsigned stage)
{
   if ((var->data.mode_word & NIR_VAR_PATCH) || !glsl_type_is_array(var->type))
      return false;
   if (var->data.view_flags & 0x80)
      return true;
   if (stage == ZORN_SHADER_MESH && var->data.location == VARYING_SLOT_PRIMITIVE_INDICES)
      return var->data.vertex_flags & 0x1;
   const uint32_t mode = nir_var_mode(&var->data);
   if (mode == nir_var_shader_in)
      return (var->data.vertex_flags & 0x2) || stage == ZORN_SHADER_TESS_CTRL ||
             stage == ZORN_SHADER_TESS_EVAL || stage == ZORN_SHADER_GEOMETRY;
   if (mode == nir_var_shader_out)
      return stage == ZORN_SHADER_TESS_CTRL || stage == ZORN_SHADER_MESH;
   return false;
}
