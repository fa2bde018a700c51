// Which boolean values must be resolved to 0/-1 where they are produced, for the generations
// (up to 5) whose comparisons leave undefined upper bits: a comparison may stay unresolved as
// long as only logic operations that keep it a flag read it; anything else that reads it asks
// for the resolve.
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

uint8_t status_of(const nir_insn *insn)
{
   return insn->pass_flags & PAV_BOOL_RESOLVE_MASK;
}

void set_status(nir_insn *insn, uint8_t status)
{
   insn->pass_flags = (uint8_t)((insn->pass_flags & ~PAV_BOOL_RESOLVE_MASK) | status);
}

// An unresolved value read here must be resolved where it is produced.
void resolve(const nir_value *value)
{
   nir_insn *producer = nir_value_producer(value);
   if (status_of(producer) == PAV_BOOL_UNRESOLVED)
      set_status(producer, PAV_BOOL_NEEDS_RESOLVE);
}

bool resolve_operand(nir_operand *op)
{
   if (op->value)
      resolve(op->value);
   return true;
}

// The status an operand passes on to a logic operation: a resolved boolean needs no more.
uint8_t passed_status(const nir_alu_insn *alu, unsigned src)
{
   const uint8_t s = status_of(nir_value_producer(alu->src[src].src.value));
   return s == PAV_BOOL_NEEDS_RESOLVE ? (uint8_t)PAV_BOOL_NO_RESOLVE : s;
}

bool is_vector_compare_all_any(uint32_t op)
{
   switch (op) {
   case nir_op_b32all_fequal2: case nir_op_b32all_fequal3: case nir_op_b32all_fequal4:
   case nir_op_b32all_iequal2: case nir_op_b32all_iequal3: case nir_op_b32all_iequal4:
   case nir_op_b32any_fnequal2: case nir_op_b32any_fnequal3: case nir_op_b32any_fnequal4:
   case nir_op_b32any_inequal2: case nir_op_b32any_inequal3: case nir_op_b32any_inequal4:
      return true;
   default: return false;
   }
}

uint8_t alu_status(nir_alu_insn *alu)
{
   if (is_vector_compare_all_any(alu->op))
      return PAV_BOOL_NO_RESOLVE;
   switch (alu->op) {
   case nir_op_mov:
   case nir_op_inot: return passed_status(alu, 0);
   case nir_op_iand:
   case nir_op_ior:
   case nir_op_ixor:
   case nir_op_b32csel: {
      unsigned first = 0;
      if (alu->op == nir_op_b32csel) {
         resolve(alu->src[0].src.value);
         first = 1;
      }
      const uint8_t s0 = passed_status(alu, first);
      const uint8_t s1 = passed_status(alu, first + 1);
      if (s0 == s1)
         return s0;
      return s0 && s1 ? PAV_BOOL_NO_RESOLVE : PAV_BOOL_NOT_BOOLEAN;
   }
   default: break;
   }
   if (nir_alu_type_base(nir_alu_op_table[alu->op].output_type) == nir_type_bool) {
      for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
         resolve(alu->src[i].src.value);
      return PAV_BOOL_UNRESOLVED;
   }
   return PAV_BOOL_NOT_BOOLEAN;
}

void analyze_insn(nir_insn *insn)
{
   switch (insn->kind) {
   case nir_insn_alu: {
      nir_alu_insn *alu = nir_insn_as_alu(insn);
      const uint8_t status = alu_status(alu);
      set_status(insn, status);
      if (status != PAV_BOOL_UNRESOLVED)
         nir_foreach_operand(insn, resolve_operand);
      break;
   }
   case nir_insn_load_const: {
      const nir_load_const_insn *c = nir_insn_as_load_const(insn);
      const uint32_t v = (uint32_t)nir_const_slot_zext(c->value[0], c->def.bit_size);
      set_status(insn, v == 0 || v == 0xffffffffu ? PAV_BOOL_NO_RESOLVE : PAV_BOOL_NOT_BOOLEAN);
      break;
   }
   case nir_insn_undef: set_status(insn, PAV_BOOL_NOT_BOOLEAN); break;
   case nir_insn_phi:
   case nir_insn_jump:
      // Phis hand their sources on resolved; a conditional jump resolves its condition.
   default:
      set_status(insn, PAV_BOOL_NOT_BOOLEAN);
      nir_foreach_operand(insn, resolve_operand);
      break;
   }
}

} // namespace

void pav_nir_analyze_boolean_resolves(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // A phi may read a value of a later block: it reads a cleared status until that block's
      // turn.
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *insn = nir_block_first_insn(b); insn; insn = nir_insn_next(insn))
            set_status(insn, PAV_BOOL_NOT_BOOLEAN);
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
         for (nir_insn *insn = nir_block_first_insn(b); insn; insn = nir_insn_next(insn))
            analyze_insn(insn);
         if (nir_if_node *nif = nir_block_next_if(b))
            resolve(nif->condition.value);
      }
   }
}
