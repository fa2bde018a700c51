// The four algebraic pass entries.
#include "compiler/ir/algebraic/nir_algebraic_passes.h"

// Walks the function list and hands each body to the transform engine with one shared condition
// vector. An empty list, or one without bodies, returns false.
bool nir_algebraic_run_table(nir_shader_ir *shader, const nir_algebraic_table *table)
{
   uint8_t conditions[NIR_ALGEBRAIC_CONDITIONS];
   bool computed = false;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      if (!f->impl)
         continue;
      // The vector depends on the shader and not on the function, so it is made once, and not at
      // all when no function has a body.
      if (!computed) {
         nir_algebraic_condition_vector(shader, conditions);
         computed = true;
      }
      progress |= nir_algebraic_apply_transforms(f->impl, conditions, table);
      // Tested after progress is recorded, so changes made before memory ran out are still
      // reported.
      if (shader->out_of_memory)
         break;
   }
   return progress;
}

bool nir_pass_algebraic_rules_main(nir_shader_ir *shader)
{
   return nir_algebraic_run_table(shader, &nir_algebraic_table_main);
}

bool nir_pass_algebraic_rules_pre(nir_shader_ir *shader)
{
   return nir_algebraic_run_table(shader, &nir_algebraic_table_pre);
}

bool nir_pass_algebraic_rules_late(nir_shader_ir *shader)
{
   return nir_algebraic_run_table(shader, &nir_algebraic_table_late);
}

bool nir_pass_algebraic_rules_final(nir_shader_ir *shader)
{
   return nir_algebraic_run_table(shader, &nir_algebraic_table_final);
}
