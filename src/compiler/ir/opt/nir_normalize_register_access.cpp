// Register access normalisation, after leaving SSA form: every load_reg result is read only in
// its own block and before any store to its register, and every store either reads a private
// copy of its value or is the one user of a value defined in its block with no read of the
// stored components in between. The back end can then read a load straight from the register
// at each use and write a stored value straight into the register where it is computed.
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"

namespace {

bool is_load_reg(const nir_insn *insn)
{
   if (insn->kind != nir_insn_intrinsic)
      return false;
   const uint32_t id = nir_insn_as_intrinsic(const_cast<nir_insn *>(insn))->intrinsic;
   return id == nir_intrinsic_load_reg || id == nir_intrinsic_load_reg_indirect;
}

bool is_store_reg(const nir_insn *insn)
{
   if (insn->kind != nir_insn_intrinsic)
      return false;
   const uint32_t id = nir_insn_as_intrinsic(const_cast<nir_insn *>(insn))->intrinsic;
   return id == nir_intrinsic_store_reg || id == nir_intrinsic_store_reg_indirect;
}

// The load_reg a value comes from, or none.
nir_intrinsic_insn *load_of(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p && is_load_reg(p) ? nir_insn_as_intrinsic(p) : nullptr;
}

uint32_t register_mask(nir_value *reg)
{
   return nir_full_write_mask(nir_intrinsic_num_components(nir_reg_decl(reg)));
}

struct normalize_state {
   nir_build_ctx b;
   bool progress = false;
};

} // namespace

void nir_reg_load_copy_after(normalize_state *s, nir_intrinsic_insn *load)
{
   nir_builder_set_cursor(&s->b, nir_insert_after_instr, &load->insn);
   nir_value *copy = nir_builder_alu_1src(&s->b, nir_op_mov, &load->def);
   copy->divergent = load->def.divergent;
   nir_value_move_uses_following(&load->def, copy, nir_value_producer(copy));
   s->progress = true;
}

void nir_reg_store_copy_before(normalize_state *s, nir_intrinsic_insn *store)
{
   nir_builder_set_cursor(&s->b, nir_insert_before_instr, &store->insn);
   nir_value *value = store->src[0].value;
   nir_value *copy = nir_builder_alu_1src(&s->b, nir_op_mov, value);
   copy->divergent = value->divergent;
   nir_operand_set_value(&store->src[0], copy);
   s->progress = true;
}

namespace {

// Stores not yet proven safe, per register, one entry per register component.
using pending_table = std::unordered_map<nir_value *, std::vector<nir_intrinsic_insn *>>;

void clear_entries(pending_table *t, nir_value *reg, nir_intrinsic_insn *store)
{
   std::vector<nir_intrinsic_insn *> &entries = (*t)[reg];
   const uint32_t mask = nir_intrinsic_write_mask(store);
   for (unsigned c = 0; c < entries.size(); c++)
      if (mask >> c & 1)
         entries[c] = nullptr;
}

} // namespace

void nir_reg_pending_isolate(normalize_state *s, nir_value *reg, uint32_t mask, pending_table *t)
{
   auto it = t->find(reg);
   if (it == t->end())
      return;
   for (unsigned c = 0; c < it->second.size(); c++) {
      nir_intrinsic_insn *store = it->second[c];
      if (!(mask >> c & 1) || !store)
         continue;
      nir_reg_store_copy_before(s, store);
      clear_entries(t, reg, store);
   }
}

void nir_reg_pending_clear_for_def(normalize_state *s, nir_value *value, pending_table *t)
{
   // Only a store still pending is acted on: with none, no use need be looked at.
   if (t->empty())
      return;
   nir_bblock *block = nir_value_producer(value)->block;
   nir_use_ring *next;
   for (nir_use_ring *u = value->uses.next; u != &value->uses; u = next) {
      next = u->next;
      const nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         continue;
      nir_insn *user = nir_operand_parent_insn(op);
      if (!is_store_reg(user) || user->block != block)
         continue;
      nir_intrinsic_insn *store = nir_insn_as_intrinsic(user);
      nir_value *reg = store->src[1].value;
      auto it = t->find(reg);
      if (it == t->end())
         continue;
      if (op == &store->src[0]) {
         // The value is computed here: every store of the register still pending is safe.
         for (nir_intrinsic_insn *&entry : it->second)
            entry = nullptr;
         continue;
      }
      // The offset or the register itself comes after the store's value would: copy.
      for (nir_intrinsic_insn *entry : it->second)
         if (entry == store) {
            nir_reg_store_copy_before(s, store);
            clear_entries(t, reg, store);
            break;
         }
   }
}

namespace {

// Phase A: a load whose value is read in another block, or after a store to its register,
// gets a copy right after it; indirect loads always do.
void loads_in_block(normalize_state *s, nir_bblock *block)
{
   std::unordered_set<nir_value *> readable; // loads that may still be read from the register
   auto fix = [&](nir_operand *op) {
      nir_intrinsic_insn *load = load_of(op->value);
      if (load && (load->insn.block != block || !readable.count(&load->def)))
         nir_reg_load_copy_after(s, load);
   };
   nir_insn *next;
   for (nir_insn *i = nir_block_first_insn(block); i; i = next) {
      next = nir_insn_next(i);
      nir_foreach_operand(i, [&](nir_operand *op) { fix(op); });
      if (i->kind != nir_insn_intrinsic)
         continue;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
      if (in->intrinsic == nir_intrinsic_load_reg_indirect) {
         nir_reg_load_copy_after(s, in);
      } else if (in->intrinsic == nir_intrinsic_load_reg) {
         readable.insert(&in->def);
      } else if (is_store_reg(i)) {
         nir_value *reg = in->src[1].value;
         for (nir_use_ring *u = reg->uses.next; u != &reg->uses; u = u->next) {
            const nir_operand *op = nir_operand_from_use(u);
            if (!nir_operand_is_if_condition(op) && is_load_reg(nir_operand_parent_insn(op)))
               readable.erase(&nir_insn_as_intrinsic(nir_operand_parent_insn(op))->def);
         }
      }
   }
   if (nir_if_node *nif = nir_block_next_if(block))
      fix(&nif->condition);
}

bool needs_store_copy(nir_intrinsic_insn *store)
{
   if (store->intrinsic == nir_intrinsic_store_reg_indirect)
      return true;
   nir_value *value = store->src[0].value;
   nir_insn *producer = nir_value_producer(value);
   if (producer->block != store->insn.block || producer->kind == nir_insn_load_const ||
       producer->kind == nir_insn_undef || is_load_reg(producer))
      return true;
   if (nir_value_use_count(value) != 1)
      return true;
   const bool partial = nir_intrinsic_write_mask(store) != register_mask(store->src[1].value);
   return partial && producer->kind != nir_insn_alu;
}

// Phase B, backwards: a store stays without a copy only when its value is computed in the
// block before it with no read of the stored components in between.
void stores_in_block(normalize_state *s, nir_bblock *block)
{
   pending_table pending;
   nir_insn *prev;
   for (nir_insn *i = nir_block_last_insn(block); i; i = prev) {
      prev = nir_insn_prev(i);
      if (nir_value *def = nir_instr_result(i))
         nir_reg_pending_clear_for_def(s, def, &pending);
      if (is_load_reg(i)) {
         nir_intrinsic_insn *load = nir_insn_as_intrinsic(i);
         nir_reg_pending_isolate(s, load->src[0].value, nir_full_write_mask(load->def.num_components), &pending);
      } else if (is_store_reg(i)) {
         nir_intrinsic_insn *store = nir_insn_as_intrinsic(i);
         nir_value *reg = store->src[1].value;
         nir_reg_pending_isolate(s, reg, nir_intrinsic_write_mask(store), &pending);
         if (needs_store_copy(store)) {
            nir_reg_store_copy_before(s, store);
         } else {
            std::vector<nir_intrinsic_insn *> &entries = pending[reg];
            entries.resize(nir_intrinsic_num_components(nir_reg_decl(reg)));
            const uint32_t mask = nir_intrinsic_write_mask(store);
            for (unsigned c = 0; c < entries.size(); c++)
               if (mask >> c & 1)
                  entries[c] = store;
         }
      }
      nir_foreach_operand(i, [&](nir_operand *op) {
         if (nir_intrinsic_insn *load = load_of(op->value))
            nir_reg_pending_isolate(s, load->src[0].value, nir_full_write_mask(load->def.num_components), &pending);
      });
   }
}

// The declarations at the top of the first block, in their order.
void declarations_first(normalize_state *s, nir_func_body *impl)
{
   nir_bblock *first = nir_impl_entry_block(impl);
   nir_insn *last_decl = nullptr, *next;
   for (nir_insn *i = nir_block_first_insn(first); i; i = next) {
      next = nir_insn_next(i);
      if (!nir_insn_as_intrinsic_of(i, nir_intrinsic_decl_reg))
         continue;
      const bool moved = last_decl ? nir_instr_move_to_cursor(nir_insert_after_instr, last_decl, i)
                                   : nir_instr_move_to_cursor(nir_insert_before_block, first, i);
      s->progress |= moved;
      last_decl = i;
   }
}

// After declarations_first: a body whose first instruction declares no register has none, and
// so no register access either.
bool declares_registers(nir_func_body *impl)
{
   nir_insn *first = nir_block_first_insn(nir_impl_entry_block(impl));
   return first && nir_insn_as_intrinsic_of(first, nir_intrinsic_decl_reg);
}

} // namespace

bool nir_pass_normalize_register_access(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      normalize_state s;
      s.b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      s.b.fold_constants = false;
      declarations_first(&s, impl);
      if (declares_registers(impl)) {
         for (nir_bblock *block = nir_impl_entry_block(impl); block;
              block = nir_block_walk_next(block)) {
            loads_in_block(&s, block);
            stores_in_block(&s, block);
         }
      }
      progress |= nir_impl_settle_metadata(s.progress, impl, nir_md_cfg_kept);
   }
   return progress;
}
