// Phi placement at the iterated dominance frontier of the defining blocks, lookups along the
// immediate-dominator chain with caching, and completion of the pending phis.
#include "compiler/ir/nir_phi_assembler.h"

#include <cstdlib>

#include "compiler/ir/nir_checked.h"
#include "util/mem/memctx.h"

namespace {

// The marker of a block that needs a phi not made yet.
void *const NIR_PHI_NEEDED = reinterpret_cast<void *>(~uintptr_t(0));

// Block 0 gives key 1 and block 3 gives 13, so no key is null. Keys rest on block_num, so blocks
// must not be renumbered while the assembler lives.
const void *block_key(const nir_bblock *b)
{
   return reinterpret_cast<const void *>(uintptr_t(4) * b->block_num + 1);
}

// Null means no entry; the result may also be NIR_PHI_NEEDED, which must not be dereferenced.
void *lookup(const nir_phi_assembler_value *val, const nir_bblock *b)
{
   util_hashmap_entry *e = util_hashmap_search(val->defs, block_key(b));
   return e ? e->data : nullptr;
}

void record(nir_phi_assembler_value *val, const nir_bblock *b, void *data)
{
   if (util_hashmap_entry *e = util_hashmap_search(val->defs, block_key(b)))
      e->data = data;
   else
      nir_checked(util_hashmap_insert(val->defs, block_key(b), data));
}

} // namespace

// Block numbers, immediate dominators and dominance frontiers must be current, since the later
// calls read them from the blocks. The arrays are allocated under the assembler and go with it.
nir_phi_assembler *nir_phi_assembler_create(nir_func_body *impl)
{
   auto *pa = nir_checked((nir_phi_assembler *)memctx_zalloc(nullptr, sizeof(nir_phi_assembler)));
   pa->impl = impl;
   pa->shader = impl->function->shader;
   pa->num_blocks = impl->block_count;
   const uint32_t n = pa->num_blocks ? pa->num_blocks : 1;
   pa->blocks = nir_checked((nir_bblock **)memctx_zalloc_array(pa, sizeof(nir_bblock *), n));
   pa->work_marks = nir_checked((uint32_t *)memctx_zalloc_array(pa, sizeof(uint32_t), n));
   pa->work_list = nir_checked((nir_bblock **)memctx_zalloc_array(pa, sizeof(nir_bblock *), n));
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      if (b->block_num < pa->num_blocks)
         pa->blocks[b->block_num] = b;
   nir_seq_list_init(&pa->values);
   return pa;
}

// defining_blocks is a bit set over block numbers: block 37 is bit 5 of word 1. If blocks 1 and 2
// define the value and both have frontier {3}, block 3 is marked once and its own frontier is
// visited next.
nir_phi_assembler_value *nir_phi_assembler_add_value(nir_phi_assembler *pa,
                                                     unsigned num_components, unsigned bit_size,
                                                     const uint32_t *defining_blocks)
{
   auto *val = nir_checked(
      (nir_phi_assembler_value *)memctx_zalloc(pa, sizeof(nir_phi_assembler_value)));
   val->assembler = pa;
   val->num_components = num_components;
   val->bit_size = bit_size;
   nir_seq_list_init(&val->pending_phis);
   val->defs = nir_checked(util_hashmap_create_pointer_keyed(val));
   nir_seq_list_push_tail(&pa->values, &val->link);
   // A fresh stamp makes all marks of earlier values stale, so work_marks needs no clearing.
   const uint32_t stamp = ++pa->stamp;

   uint32_t count = 0;
   for (uint32_t b = 0; b < pa->num_blocks; b++) {
      if (!(defining_blocks[b / 32] & (1u << (b % 32))))
         continue;
      if (pa->work_marks[b] < stamp)
         pa->work_list[count++] = pa->blocks[b];
      pa->work_marks[b] = stamp;
   }
   // count grows inside the loop, because a phi is itself a definition. The marks let a block in
   // once per value, so num_blocks entries suffice.
   for (uint32_t w = 0; w < count; w++) {
      util_hashset_foreach(&pa->work_list[w]->frontier_set, entry) {
         nir_bblock *f = (nir_bblock *)entry->key;
         if (f == pa->impl->end_block || lookup(val, f))
            continue;
         record(val, f, NIR_PHI_NEEDED);
         if (pa->work_marks[f->block_num] < stamp) {
            pa->work_marks[f->block_num] = stamp;
            pa->work_list[count++] = f;
         }
      }
   }
   return val;
}

// Replaces whatever the block holds, even a phi marker or phi, so a read that precedes the
// definition within the block must be resolved first.
void nir_phi_assembler_set_def(nir_phi_assembler_value *val, nir_bblock *block,
                               nir_value *value)
{
   record(val, block, value);
}

nir_value *nir_phi_assembler_get_def(nir_phi_assembler_value *val, nir_bblock *block)
{
   nir_phi_assembler *pa = val->assembler;
   nir_bblock *d = block;
   void *found = nullptr;
   while (d && !(found = lookup(val, d)))
      d = d->idom;

   nir_value *result;
   if (!found) {
      nir_undef_insn *u = nir_undef_alloc(pa->shader, val->num_components, val->bit_size);
      // At the top of the entry block the undef dominates every use.
      nir_instr_place_at_cursor(nir_insert_before_block, nir_impl_entry_block(pa->impl),
                                &u->insn);
      result = &u->def;
   } else if (found == NIR_PHI_NEEDED) {
      // The phi stays without sources and outside the block until finish; insn.block remembers
      // where it belongs.
      nir_phi_insn *phi = nir_phi_alloc(pa->shader);
      nir_value_setup(&phi->insn, &phi->def, val->num_components, val->bit_size);
      phi->insn.block = d;
      nir_seq_list_push_tail(&val->pending_phis, &phi->insn.link);
      result = &phi->def;
      record(val, d, result);
   } else {
      result = (nir_value *)found;
   }
   // Caches the result in the blocks walked through, so a definition set later in a dominator is
   // not seen by them.
   for (nir_bblock *b = block; b && !lookup(val, b); b = b->idom)
      record(val, b, result);
   return result;
}

// All definitions must be set by now, as the phi sources are looked up here. The assembler and its
// values are gone afterwards.
void nir_phi_assembler_finish(nir_phi_assembler *pa)
{
   for (nir_seq_link *l = nir_seq_list_first(&pa->values); l; l = nir_seq_link_next(l)) {
      nir_phi_assembler_value *val = nir_link_owner<nir_phi_assembler_value>(l);
      // Looking up a source can append new pending phis, so the list is drained from its head
      // until empty.
      while (nir_seq_link *pl = nir_seq_list_first(&val->pending_phis)) {
         // The same link later joins the block's instruction list, so it has to leave this one
         // first.
         nir_seq_link_remove(pl);
         nir_phi_insn *phi = nir_insn_as_phi(nir_insn_from_link(pl));
         nir_bblock *block = phi->insn.block;
         nir_bblock **preds = nir_block_preds_sorted(block, pa);
         const uint32_t n = nir_block_pred_count(block);
         for (uint32_t i = 0; i < n; i++)
            nir_phi_push_src(phi, preds[i], nir_phi_assembler_get_def(val, preds[i]));
         memctx_free(preds);
         nir_instr_place_at_cursor(nir_insert_before_block, block, &phi->insn);
      }
   }
   memctx_free(pa);
}
