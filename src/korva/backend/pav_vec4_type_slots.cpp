// How many vec4 slots a type takes in the vec4 back end's registers and in the slot-addressed
// inputs and outputs: one per vector or matrix column, two for the 64-bit vectors of more than
// two components when those count double, with the opaque kinds as their descriptors take.
#include "compiler/ir/glsl_types.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

unsigned pav_vec4_type_slots(const glsl_type *type, bool dual_slots, bool bindless)
{
   const unsigned kind = type->base_kind;
   if (kind <= GLSL_TYPE_BOOL) {
      if (glsl_type_is_matrix(type)) {
         const glsl_type *column = glsl_type_column_type(type);
         const unsigned per_column = dual_slots && glsl_type_needs_two_slots(column) ? 2 : 1;
         return type->matrix_columns * per_column;
      }
      return dual_slots && glsl_type_needs_two_slots(type) ? 2 : 1;
   }
   switch (kind) {
   case GLSL_TYPE_SAMPLER:
   case GLSL_TYPE_TEXTURE: return bindless ? 1 : 0;
   case GLSL_TYPE_IMAGE: return bindless ? 1 : 5;
   case GLSL_TYPE_STRUCT:
   case GLSL_TYPE_INTERFACE: {
      unsigned slots = 0;
      for (uint32_t i = 0; i < glsl_type_length(type); i++)
         slots += pav_vec4_type_slots(glsl_type_member_type(type, i), dual_slots, bindless);
      return slots;
   }
   case GLSL_TYPE_ARRAY:
      return pav_vec4_type_slots(glsl_type_element_of(type), dual_slots, bindless) *
             glsl_type_length(type);
   case GLSL_TYPE_SUBROUTINE: return 1;
   default: return 0;
   }
}

int pav_vec4_type_slots_dual(const glsl_type *type, bool bindless)
{
   return (int)pav_vec4_type_slots(type, true, bindless);
}

int pav_vec4_type_slots_single(const glsl_type *type, bool bindless)
{
   return (int)pav_vec4_type_slots(type, false, bindless);
}
