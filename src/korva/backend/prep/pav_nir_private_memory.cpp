// Private memory sizes in 64 bits with saturating arithmetic: a local array of billions of
// elements has a size past 32 bits, which must not wrap into a small one.
#include "korva/backend/prep/pav_nir_private_memory.h"

#include <algorithm>

#include "compiler/ir/glsl_types.h"
#include "korva/backend/pav_program_info.h"

namespace {

constexpr uint64_t SATURATED = UINT64_MAX;
// Members visited before a type counts as too intricate to measure: a chain of structs each
// holding the previous twice doubles with every level.
constexpr uint32_t MEMBER_BUDGET = 1u << 20;

uint64_t mul_sat(uint64_t a, uint64_t b)
{
   return b && a > SATURATED / b ? SATURATED : a * b;
}

uint64_t add_sat(uint64_t a, uint64_t b)
{
   return a > SATURATED - b ? SATURATED : a + b;
}

uint64_t type_bytes(const glsl_type *t, uint32_t *budget)
{
   if (glsl_type_is_array(t))
      return mul_sat(glsl_type_length(t), type_bytes(glsl_type_element_of(t), budget));
   if (glsl_type_is_struct_or_interface(t)) {
      uint64_t total = 0;
      for (uint32_t i = 0; i < glsl_type_length(t) && total != SATURATED; i++) {
         if (*budget == 0)
            return SATURATED;
         --*budget;
         total = add_sat(total, type_bytes(glsl_type_member_type(t, i), budget));
      }
      return total;
   }
   const uint64_t bytes = std::max(1u, glsl_base_kind_bit_size(t->base_kind) / 8);
   return bytes * std::max<uint8_t>(t->vector_elements, 1) * std::max<uint8_t>(t->matrix_columns, 1);
}

uint64_t list_bytes(const nir_seq_list *vars, uint32_t *budget)
{
   uint64_t total = 0;
   for (nir_seq_link *l = nir_seq_list_first(vars); l; l = nir_seq_link_next(l)) {
      const nir_variable *v = nir_link_owner<nir_variable>(l);
      const uint32_t mode = nir_var_mode(&v->data);
      if (mode == nir_var_function_temp || mode == nir_var_shader_temp)
         total = add_sat(total, type_bytes(v->type, budget));
   }
   return total;
}

} // namespace

uint64_t pav_nir_private_memory_size(const nir_shader_ir *shader)
{
   uint32_t budget = MEMBER_BUDGET;
   uint64_t total = list_bytes(&shader->variables, &budget);
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      const nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (impl)
         total = add_sat(total, list_bytes(&impl->locals, &budget));
   }
   return total;
}

uint64_t pav_nir_private_memory_limit()
{
   return PAV_MAX_SCRATCH_PER_THREAD / 8;
}
