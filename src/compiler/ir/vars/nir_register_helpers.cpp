// Register helpers: the builders of the register intrinsics, and the conversions of one value,
// of the phis of one block and of the values of one block into registers, which passes that
// move blocks around use before they edit control flow (registers to SSA rebuilds SSA form
// afterwards).
#include <cstdlib>

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/vars/nir_registers.h"
#include "util/mem/alloc_fail.h"

// Emits register accesses and swaps SSA values for them, so that a definition no longer has to
// dominate the readers of its value. Converting one value follows a fixed sequence: a declaration
// at the top of the body, loads for the readers, then a store behind the definition. Phis go the
// other way round, with one load where the phi stood and stores on the incoming paths. The
// block-wide conversion picks the values that escape and hands them to the single-value one. The
// work is done in place, so the walks that relink or remove what they stand on fetch the next
// element first.
nir_value *nir_build_decl_reg(nir_build_ctx *b, unsigned num_components, unsigned bit_size,
                              unsigned num_array_elems, bool divergent)
{
   nir_intrinsic_insn *decl = nir_intrinsic_alloc(b->shader, nir_intrinsic_decl_reg);
   nir_intrinsic_set_num_components(decl, num_components);
   nir_intrinsic_set_num_array_elems(decl, num_array_elems);
   nir_intrinsic_set_bit_size(decl, bit_size);
   nir_intrinsic_set_divergent(decl, divergent);
   nir_value_setup(&decl->insn, &decl->def, 1, 32);
   nir_builder_emit_at_impl_top(b, &decl->insn);
   return &decl->def;
}

nir_value *nir_build_load_reg(nir_build_ctx *b, nir_value *reg)
{
   nir_intrinsic_insn *decl = nir_reg_decl(reg);
   nir_intrinsic_insn *ld = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_reg);
   // The shape of the result comes from the declaration, so a load always covers the whole
   // register whatever its reader needs.
   const unsigned n = nir_intrinsic_num_components(decl);
   ld->num_components = (uint8_t)n;
   ld->src[0].value = reg;
   nir_intrinsic_set_base(ld, 0);
   nir_intrinsic_set_legacy_fabs(ld, 0);
   nir_intrinsic_set_legacy_fneg(ld, 0);
   nir_value_setup(&ld->insn, &ld->def, n, nir_intrinsic_bit_size(decl));
   nir_builder_emit_instr(b, &ld->insn);
   ld->def.divergent = nir_intrinsic_divergent(decl) != 0;
   return &ld->def;
}

void nir_build_store_reg_masked(nir_build_ctx *b, nir_value *value, nir_value *reg,
                                uint32_t write_mask)
{
   nir_intrinsic_insn *st = nir_intrinsic_alloc(b->shader, nir_intrinsic_store_reg);
   st->num_components = value->num_components;
   st->src[0].value = value;
   st->src[1].value = reg;
   nir_intrinsic_set_base(st, 0);
   nir_intrinsic_set_write_mask(st, write_mask);
   nir_intrinsic_set_legacy_fsat(st, 0);
   nir_builder_emit_instr(b, &st->insn);
}

void nir_build_store_reg(nir_build_ctx *b, nir_value *value, nir_value *reg)
{
   // The mask covers the components of the value, not those of the register; only when both widths
   // agree does registers to SSA treat the store as a complete write.
   nir_build_store_reg_masked(b, value, reg, nir_full_write_mask(value->num_components));
}

namespace {

// The end of a block: before its jump when it ends in one, else after its last instruction.
void cursor_at_block_end(nir_build_ctx *b, nir_bblock *block)
{
   // An empty block has no last instruction and takes the second branch.
   nir_insn *last = nir_block_last_insn(block);
   if (last && last->kind == nir_insn_jump)
      nir_builder_set_cursor(b, nir_insert_before_instr, last);
   else
      nir_builder_set_cursor(b, nir_insert_after_block, block);
}

nir_bblock *block_before_if(nir_if_node *nif)
{
   // Relies on the control-flow list having a block directly in front of each if.
   return nir_cf_as_block(nir_cf_from_link(nif->cf.link.prev));
}

nir_phi_source *phi_source_of(nir_operand *op)
{
   // Steps back from the embedded operand to the structure around it. This is valid only for an
   // operand that is the src field of a phi source, so callers check first that the user is a phi.
   return reinterpret_cast<nir_phi_source *>(reinterpret_cast<uintptr_t>(op) -
                                             offsetof(nir_phi_source, src));
}

// The load_reg of the register (base 0) that stands right before the instruction, if any.
nir_value *load_in_front(nir_insn *user, nir_value *reg)
{
   // Only the direct neighbour is examined: with nothing between it and the user, no store can
   // change the register in between. For an add that reads the value twice, the first operand
   // creates the load and the second finds it here.
   nir_insn *prev = nir_insn_prev(user);
   if (!prev)
      return nullptr;
   nir_intrinsic_insn *ld = nir_insn_as_intrinsic_of(prev, nir_intrinsic_load_reg);
   if (!ld || ld->src[0].value != reg || nir_intrinsic_base(ld) != 0)
      return nullptr;
   return &ld->def;
}

} // namespace

void nir_value_uses_to_register_loads(nir_build_ctx *b, nir_value *value, nir_value *reg)
{
   nir_use_ring *next;
   for (nir_use_ring *u = value->uses.next; u != &value->uses; u = next) {
      // Giving the operand another value unlinks it from this ring, so the successor has to be
      // read before that.
      next = u->next;
      nir_operand *op = nir_operand_from_use(u);
      nir_value *load = nullptr;
      if (nir_operand_is_if_condition(op)) {
         nir_builder_set_cursor(b, nir_insert_after_block,
                                block_before_if(nir_operand_parent_if(op)));
      } else if (nir_operand_parent_insn(op)->kind == nir_insn_phi) {
         // A phi reads its source on the edge from the predecessor. A load in front of the phi
         // would come too late and would also break the rule that phis open their block.
         cursor_at_block_end(b, phi_source_of(op)->pred);
      } else {
         nir_insn *user = nir_operand_parent_insn(op);
         load = load_in_front(user, reg);
         nir_builder_set_cursor(b, nir_insert_before_instr, user);
      }
      // Conditions and phi sources arrive here with no load, since sharing is tried only for
      // ordinary users.
      if (!load)
         load = nir_build_load_reg(b, reg);
      nir_operand_set_value(op, load);
   }
}

namespace {

nir_value *declare_for(nir_build_ctx *b, const nir_value *value)
{
   // Zero array elements makes this a plain register, the kind that registers to SSA can turn back
   // into values. Divergent is the cautious default; the phi conversion replaces it with the flag
   // of the phi.
   return nir_build_decl_reg(b, value->num_components, value->bit_size, 0, true);
}

nir_insn *last_phi_of(nir_bblock *block)
{
   nir_insn *last = nullptr;
   for (nir_insn *i = nir_block_first_insn(block); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
      last = i;
   return last;
}

} // namespace

nir_value *nir_value_to_register(nir_value *value, nir_func_body *impl)
{
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   nir_value *reg = declare_for(&b, value);
   // The uses are redirected before the store exists. In the opposite order the store's own
   // operand would be a use too, and the register would be stored from a load of itself.
   nir_value_uses_to_register_loads(&b, value, reg);
   nir_insn *def = nir_value_producer(value);
   // A store between two phis would break the run of phis at the top of the block. The result
   // cannot be null here, because the block holds at least this phi.
   if (def->kind == nir_insn_phi)
      def = last_phi_of(def->block);
   nir_builder_set_cursor(&b, nir_insert_after_instr, def);
   nir_build_store_reg(&b, value, reg);
   return reg;
}

void nir_place_phi_source_store(nir_build_ctx *b, nir_value *reg, nir_value *value,
                                nir_bblock *block, util_hashset *visited)
{
   // The set holds the block that defines the value, added by the caller, and the blocks already
   // walked. Reaching either ends the climb, so the store never moves above the definition and a
   // cycle cannot recurse forever.
   bool store_here = util_hashset_search(visited, block) != nullptr;
   // A predecessor with a second successor also leads elsewhere, and a store there would run on
   // that other path too.
   for (uint32_t i = 0; !store_here && i < nir_block_pred_count(block); i++)
      store_here = nir_block_pred(block, i)->successors[1] != nullptr;
   if (store_here) {
      cursor_at_block_end(b, block);
      nir_build_store_reg(b, value, reg);
      return;
   }
   if (!util_hashset_add(visited, block))
      util_alloc_abort("nir_register_helpers");
   // Each path into the block needs its own store. If the block joins the two arms of an if and
   // the value was defined before the if, each arm gets a store, because the block above the arms
   // branches.
   for (uint32_t i = 0; i < nir_block_pred_count(block); i++)
      nir_place_phi_source_store(b, reg, value, nir_block_pred(block, i), visited);
}

bool nir_block_phis_to_registers(nir_bblock *block, bool place_in_predecessors)
{
   nir_func_body *impl = nir_cf_node_owner_impl(&block->cf);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   util_hashset *visited = nullptr;
   bool any = false;
   nir_insn *next;
   for (nir_insn *i = nir_block_first_insn(block); i && i->kind == nir_insn_phi; i = next) {
      next = nir_insn_next(i);
      nir_phi_insn *phi = nir_insn_as_phi(i);
      any = true;
      nir_value *reg = declare_for(&b, &phi->def);
      nir_intrinsic_set_divergent(nir_reg_decl(reg), phi->def.divergent);
      nir_builder_set_cursor(&b, nir_insert_after_instr, &phi->insn);
      nir_value *load = nir_build_load_reg(&b, reg);
      // Done before the sources are stored, so a phi that feeds itself around a loop, or feeds
      // another phi of this block, is stored from its load. All loads stand at the top of the
      // block, ahead of later stores, so two phis that swap values in a loop still exchange them
      // correctly.
      nir_value_move_all_uses(&phi->def, load);
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
         if (place_in_predecessors) {
            cursor_at_block_end(&b, src->pred);
            nir_build_store_reg(&b, src->src.value, reg);
            continue;
         }
         // Created on first need and reused for later sources, so nothing is allocated when the
         // stores go straight into the predecessors.
         if (!visited && !(visited = util_hashset_create_pointer_keyed(nullptr)))
            util_alloc_abort("nir_register_helpers");
         if (!util_hashset_add(visited, nir_value_producer(src->src.value)->block))
            util_alloc_abort("nir_register_helpers");
         nir_place_phi_source_store(&b, reg, src->src.value, src->pred, visited);
         // Each source has its own defining block, so marks left from the previous one would stop
         // the next climb too early.
         util_hashset_clear(visited, nullptr);
      }
      nir_instr_detach(&phi->insn);
   }
   if (visited)
      util_hashset_destroy(visited, nullptr);
   return any;
}

namespace {

// Does some use of the value leave its block: an if condition, a phi source, or an operand of
// an instruction elsewhere?
bool escapes_block(nir_value *value, nir_bblock *block)
{
   for (nir_use_ring *u = value->uses.next; u != &value->uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         return true;
      nir_insn *user = nir_operand_parent_insn(op);
      // A phi counts even in the same block, as it reads its source at the end of a predecessor.
      if (user->kind == nir_insn_phi || user->block != block)
         return true;
   }
   return false;
}

} // namespace

bool nir_block_values_to_registers(nir_bblock *block)
{
   nir_func_body *impl = nir_cf_node_owner_impl(&block->cf);
   // Marks the border between old and new values. If it is 40, a load whose register handle has
   // index 40 or more was made by this walk, while a load of register 12 is treated like any other
   // value.
   const uint32_t first_new_value = impl->ssa_alloc;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   bool progress = false;
   nir_insn *next;
   for (nir_insn *i = nir_block_first_insn(block); i; i = next) {
      next = nir_insn_next(i);
      switch (i->kind) {
      case nir_insn_undef:
      case nir_insn_load_const: {
         nir_value *v = nir_instr_result(i);
         nir_value *reg = declare_for(&b, v);
         nir_value_uses_to_register_loads(&b, v, reg);
         // An undefined value needs no store, because a register that was never written is just as
         // undefined. Constants and undefined values are converted even when all their readers are
         // local, and they do not count as progress.
         if (i->kind == nir_insn_load_const) {
            nir_builder_set_cursor(&b, nir_insert_after_instr, i);
            nir_build_store_reg(&b, v, reg);
         }
         break;
      }
      case nir_insn_alu:
      case nir_insn_deref:
      case nir_insn_tex:
      case nir_insn_phi:
      case nir_insn_intrinsic: {
         nir_intrinsic_insn *ld = i->kind == nir_insn_intrinsic
                                     ? nir_insn_as_intrinsic_of(i, nir_intrinsic_load_reg)
                                     : nullptr;
         // Loads placed before later users are met again by this walk. Without the test, a load
         // made for an if condition would itself escape the block and be converted once more.
         if (ld && ld->src[0].value->index >= first_new_value)
            break; // a load made here
         nir_value *v = nir_instr_result(i);
         if (v && escapes_block(v, block)) {
            nir_value_to_register(v, impl);
            progress = true;
         }
         break;
      }
      default: break; // calls, jumps and cooperative-matrix calls
      }
   }
   return progress;
}
