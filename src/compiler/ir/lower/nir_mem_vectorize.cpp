// Memory-access vectorisation: the pass driver. Blocks are walked in structured order; each
// memory access of the gathered modes becomes an entry in its slot's list (program order, kept
// for alias checks) and in the load or store table of its address key. Barriers, demotes,
// terminates and calls flush the tables of the modes they order; the end of a block flushes
// everything. A load at the end of a block may be carried into its successors so that later
// loads can combine with it.
#include "compiler/ir/lower/nir_mem_vectorize.h"

#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/mem/memctx.h"

namespace {

// One bit for each of the NIR_MEMVEC_SLOTS (26) mode slots.
constexpr uint32_t ALL_MODES = 0x3FFFFFF;
constexpr uint32_t BARRIER_MODES = 0x3000A00; // ssbo, task_payload, shared, global

// How apply_barrier treats an ordering instruction: load_side flushes the load tables and records
// the barrier's index, and skip_stores leaves the store tables alone. With modes 0 the instruction
// is recognised but nothing is flushed.
struct barrier_effect {
   uint32_t modes;
   bool load_side;
   bool skip_stores;
};

// What an instruction orders, if anything.
bool barrier_of(nir_insn *insn, barrier_effect *out)
{
   // The callee may read or write memory of any mode, so nothing pending may combine across the
   // call.
   if (insn->kind == nir_insn_call || insn->kind == nir_insn_cmat_call) {
      *out = {ALL_MODES, true, false};
      return true;
   }
   if (insn->kind != nir_insn_intrinsic)
      return false;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   switch (in->intrinsic) {
   case nir_intrinsic_barrier: {
      const uint32_t modes = nir_intrinsic_memory_modes(in) & BARRIER_MODES;
      const uint32_t sem = nir_intrinsic_memory_semantics(in);
      *out = {0, false, false};
      if (nir_intrinsic_memory_scope(in) <= 1 || !modes)
         return true;
      // The two semantics masks pick the side: sem 0x2 flushes stores alone, 0x1 loads alone, 0x3
      // both. With none of these bits the effect stays empty.
      if (sem & 0x6)
         *out = {modes, (sem & 0x9) != 0, false};
      else if (sem & 0x9)
         *out = {modes, true, true};
      return true;
   }
   case nir_intrinsic_demote:
   // Pending stores are flushed here but the load tables stay, so loads on both sides of a demote
   // may still combine.
   case nir_intrinsic_demote_if: *out = {ALL_MODES, false, false}; return true;
   case nir_intrinsic_emit_vertex:
   case nir_intrinsic_emit_vertex_with_counter: *out = {nir_var_shader_out, true, false}; return true;
   case nir_intrinsic_launch_mesh_workgroups:
   case nir_intrinsic_terminate:
   case nir_intrinsic_terminate_if: *out = {ALL_MODES, true, false}; return true;
   default: return false;
   }
}

uint32_t key_hash(const void *key)
{
   return nir_memvec_key_hash(static_cast<const nir_memvec_key *>(key));
}

bool key_equal(const void *a, const void *b)
{
   return nir_memvec_key_equal(static_cast<const nir_memvec_key *>(a), static_cast<const nir_memvec_key *>(b));
}

bool flush(nir_memvec_state *st, nir_func_body *impl, util_hashmap *table)
{
   // Tables are created on first use, so null means that no access of this kind has been gathered
   // yet.
   return table ? nir_memvec_flush_table(st, impl, table) : false;
}

// Each set mode flushes its slot; global memory lives in the slot of ssbo, so a barrier on
// global memory alone still flushes the accesses it orders.
bool apply_barrier(nir_memvec_state *st, nir_func_body *impl, const barrier_effect &e, int32_t index)
{
   bool progress = false;
   uint32_t done = 0;
   // Takes the set bits from lowest to highest: m & (~m + 1) isolates the lowest one and m &= m -
   // 1 clears it, so 0xA00 is handled as 0x200, then 0x800.
   for (uint32_t m = e.modes; m; m &= m - 1) {
      const unsigned slot = nir_memvec_mode_slot(m & (~m + 1));
      // Modes that share a slot must not flush it twice.
      if (done >> slot & 1)
         continue;
      done |= 1u << slot;
      if (e.load_side) {
         progress |= flush(st, impl, st->load_tables[slot]);
         // Read at the end of the block, where it keeps a load from before the barrier from being
         // carried into the successors.
         st->last_barrier_index[slot] = index;
      }
      if (!e.skip_stores)
         progress |= flush(st, impl, st->store_tables[slot]);
   }
   return progress;
}

void list_append(nir_memvec_state *st, unsigned slot, nir_memvec_entry *e)
{
   // The list is circular: the head's older link is the newest entry, or the head itself when the
   // list is empty, so linking after it appends in both cases.
   nir_memvec_entry *head = &st->slot_lists[slot];
   nir_memvec_entry_link_after(head->older, e);
   e->seq++; // room after it for an entry built from a pair
}

// Files the entry under its address key, where entries with equal keys share one array; these
// arrays are what a flush looks through for pairs. False means out of memory.
bool table_add(nir_memvec_state *st, nir_memvec_entry *e)
{
   const unsigned slot = nir_memvec_mode_slot(e->mode);
   util_hashmap **table = e->is_store ? &st->store_tables[slot] : &st->load_tables[slot];
   if (!*table && !(*table = util_hashmap_create(st, key_hash, key_equal)))
      return false;
   const uint32_t hash = nir_memvec_key_hash(e->key);
   util_hashmap_entry *he = util_hashmap_search_prehashed(*table, hash, e->key);
   if (!he || !he->data) {
      auto *arr = static_cast<util_growarray *>(linalloc_alloc(st->alloc, sizeof(util_growarray)));
      if (!arr)
         return false;
      util_growarray_init(arr, st);
      he = he ? he : util_hashmap_insert_prehashed(*table, hash, e->key, arr);
      if (!he)
         return false;
      he->data = arr;
   }
   return util_growarray_append(static_cast<util_growarray *>(he->data), e);
}

// The entry goes into both structures: the list gives the alias checks program order, the table
// groups candidates by address. On false the caller sets out_of_memory, which ends the walk.
bool gather(nir_memvec_state *st, unsigned slot, nir_memvec_entry *e)
{
   list_append(st, slot, e);
   return table_add(st, e);
}

// Seeds the block's lists with loads left by its predecessors. It relies on handle_block having
// reset the lists first, because an entry has a single pair of links and may already have been
// linked in another block's list.
void carry_in(nir_memvec_state *st, nir_bblock *block)
{
   nir_memvec_entry **tails = st->block_tail_entries;
   nir_cf_item *parent = block->cf.parent;
   if (parent && parent->kind == nir_cf_loop) {
      nir_loop_node *loop = nir_cf_as_loop(parent);
      nir_seq_link *head = nir_seq_list_first(&loop->body);
      if (head && nir_cf_from_link(head) == &block->cf) {
         // A loop header takes its loads from the block ahead of the loop; the blocks that jump
         // back have not been walked yet, so their tails are still null.
         nir_bblock *before = nir_block_walk_prev(block);
         const bool back_edge = nir_loop_header_has_back_edge(loop);
         for (unsigned s = 0; s < NIR_MEMVEC_SLOTS && before; s++) {
            nir_memvec_entry *t = tails[before->block_num * NIR_MEMVEC_SLOTS + s];
            // With a back edge the header runs again after the body, which may have written the
            // memory. A load done once before the loop would then give a stale value, unless the
            // access may be reordered freely.
            if (t && ((t->access & ACCESS_CAN_REORDER) || !back_edge)) {
               // Puts the load before the block's first instruction, which has index 0, yet above
               // the INT32_MIN that stands for no barrier, so it can be carried on through further
               // blocks.
               t->index = -1;
               if (!gather(st, s, t))
                  st->out_of_memory = true;
            }
         }
         return;
      }
   }
   const uint32_t preds = nir_block_pred_count(block);
   if (!preds)
      return;
   for (unsigned s = 0; s < NIR_MEMVEC_SLOTS; s++) {
      nir_memvec_entry *t = tails[nir_block_pred(block, 0)->block_num * NIR_MEMVEC_SLOTS + s];
      // A load is carried in when each predecessor ends with the very same entry, as after an if
      // whose two branches both passed it through. One null or different tail drops it.
      for (uint32_t p = 1; p < preds && t; p++)
         if (tails[nir_block_pred(block, p)->block_num * NIR_MEMVEC_SLOTS + s] != t)
            t = nullptr;
      if (t) {
         t->index = -1;
         if (!gather(st, s, t))
            st->out_of_memory = true;
      }
   }
}

// The modes whose accesses are gathered: those of the options, with ssbo and global together.
uint32_t gathered_modes(const nir_vectorize_memory_options *options)
{
   // The two modes share a slot and may reach the same bytes. Gathering one without the other
   // would hide accesses from the alias checks.
   const uint32_t buffer = nir_var_mem_ssbo | nir_var_mem_global;
   return options->modes | (options->modes & buffer ? buffer : 0);
}

// The descriptor of an access the pass gathers, with its mode; null for any other instruction.
const nir_memvec_access_info *gathered_access(nir_insn *insn, uint32_t gathered, uint32_t *mode)
{
   // *mode is written once a descriptor is found, even if the mode then turns out not to be
   // gathered; callers use it only with a non-null result.
   if (insn->kind != nir_insn_intrinsic)
      return nullptr;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   const nir_memvec_access_info *info = nir_memvec_access_info_for(in->intrinsic);
   if (!info)
      return nullptr;
   *mode = nir_memvec_access_mode(info, in);
   return *mode & gathered ? info : nullptr;
}

bool has_gathered_access(nir_func_body *impl, uint32_t gathered)
{
   uint32_t mode;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn))
         if (gathered_access(insn, gathered, &mode))
            return true;
   return false;
}

bool handle_block(nir_memvec_state *st, nir_func_body *impl, nir_bblock *block)
{
   // Entries of the block walked before must not pair with this one's except through carry_in, so
   // lists, tables and barrier marks start empty.
   for (unsigned s = 0; s < NIR_MEMVEC_SLOTS; s++) {
      st->slot_lists[s].older = st->slot_lists[s].newer = &st->slot_lists[s];
      if (st->load_tables[s])
         util_hashmap_clear(st->load_tables[s], nullptr);
      if (st->store_tables[s])
         util_hashmap_clear(st->store_tables[s], nullptr);
      st->last_barrier_index[s] = INT32_MIN;
   }
   carry_in(st, block);

   const uint32_t allowed = gathered_modes(st->options);
   bool progress = false;
   int32_t index = 0;
   // The successor is fetched before the instruction is handled, since a flush may rewrite or
   // remove accesses already gathered.
   for (nir_insn *insn = nir_block_first_insn(block), *next; insn && !st->out_of_memory; insn = next) {
      next = nir_insn_next(insn);
      // Barriers are numbered in the same sequence as accesses, so an entry's index can be
      // compared directly with last_barrier_index.
      insn->instr_num = (uint32_t)index++;
      barrier_effect effect;
      if (barrier_of(insn, &effect)) {
         progress |= apply_barrier(st, impl, effect, (int32_t)insn->instr_num);
         continue;
      }
      uint32_t mode;
      const nir_memvec_access_info *info = gathered_access(insn, allowed, &mode);
      if (!info)
         continue;
      nir_memvec_entry *e = nir_memvec_entry_create(st, info, nir_insn_as_intrinsic(insn));
      if (!e) {
         st->out_of_memory = true;
         break;
      }
      e->index = (int32_t)insn->instr_num;
      if (!gather(st, nir_memvec_mode_slot(mode), e))
         st->out_of_memory = true;
   }
   // Accesses still pending stay as they were written; progress still reports the flushes already
   // done.
   if (st->out_of_memory)
      return progress;

   for (unsigned s = 0; s < NIR_MEMVEC_SLOTS; s++) {
      progress |= flush(st, impl, st->load_tables[s]);
      progress |= flush(st, impl, st->store_tables[s]);
      // Looked up after the flushes, because merging may have removed or replaced the entry that
      // was newest before.
      nir_memvec_entry *newest = st->slot_lists[s].older;
      // The tail must be a load with no later access in its slot and no later load-side barrier: a
      // load at index 4 with a barrier at 6 fails, as 4 > 6 is false. The row is block_num * 26,
      // so block 3, slot 9 is element 87.
      if (newest != &st->slot_lists[s] && !newest->is_store && newest->index > st->last_barrier_index[s])
         st->block_tail_entries[block->block_num * NIR_MEMVEC_SLOTS + s] = newest;
   }
   return progress;
}

} // namespace

uint32_t nir_memvec_round_components_default(uint32_t n)
{
   if (n <= 5)
      return n;
   uint32_t p = 1;
   // Doubles p until it reaches n: 6 goes 1, 2, 4, 8 and gives 8, while 8 stays 8 and 9 gives 16.
   while (p < n)
      p <<= 1;
   return p;
}

nir_memvec_state *nir_memvec_state_create(void *mem_ctx, nir_shader_ir *shader,
                                          const nir_vectorize_memory_options *options)
{
   auto *st = static_cast<nir_memvec_state *>(memctx_zalloc(mem_ctx, sizeof(nir_memvec_state)));
   if (!st)
      return nullptr;
   st->shader = shader;
   st->options = options;
   st->round_components = options->round_components ? options->round_components : nir_memvec_round_components_default;
   st->scan_epoch = 1; // no entry's scan (zero-filled) counts as done
   st->alloc = linalloc_create(st);
   st->trailing_zero_memo = util_hashmap_create_pointer_keyed(st);
   for (unsigned s = 0; s < NIR_MEMVEC_SLOTS; s++)
      st->slot_lists[s].older = st->slot_lists[s].newer = &st->slot_lists[s];
   // Both were created under st, so freeing st releases whichever of them succeeded.
   if (!st->alloc || !st->trailing_zero_memo) {
      memctx_free(st);
      return nullptr;
   }
   return st;
}

bool nir_pass_vectorize_memory_access(nir_shader_ir *shader, const nir_vectorize_memory_options *options,
                                      bool *combined)
{
   // Set before anything can return, so the caller reads a defined value on each path.
   if (combined)
      *combined = false;
   nir_shader_number_vars(shader, options->modes);
   const uint32_t gathered = gathered_modes(options);
   // Made for the first body with an access to gather: most shaders have none.
   nir_memvec_state *st = nullptr;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // The block numbers index block_tail_entries, so they must be valid before the array is
      // sized and the blocks are walked.
      nir_impl_ensure_metadata(impl, nir_md_block_numbers);
      if (options->modes & nir_var_function_temp)
         nir_impl_index_locals(impl);
      if (!has_gathered_access(impl, gathered)) {
         // The metadata settled as the walk leaves it (it numbers the instructions afresh).
         nir_impl_settle_metadata(true, impl, 0x87);
         continue;
      }
      // The state has no parent and is freed at the end of the pass. If creation fails, no body
      // has been walked yet, so there is no progress to report.
      if (!st && !(st = nir_memvec_state_create(nullptr, shader, options))) {
         shader->out_of_memory = 1;
         return false;
      }
      // One row of slots per block, zero-filled: a null element means that the block has no load
      // to hand on. Block numbers belong to one body, so the array is made anew for each.
      st->block_tail_entries = static_cast<nir_memvec_entry **>(
         memctx_zalloc_array(st, sizeof(nir_memvec_entry *) * NIR_MEMVEC_SLOTS, impl->block_count));
      if (!st->block_tail_entries) {
         st->out_of_memory = true;
         // Leaves through the common exit, which marks the shader and frees the state.
         break;
      }
      // Value indices are per body: the known-zero memo keyed by them starts afresh.
      util_hashmap_clear(st->trailing_zero_memo, nullptr);
      // Structured order reaches a block's forward predecessors first, so their tails are settled
      // when carry_in reads them.
      for (nir_bblock *block = nir_impl_entry_block(impl); block && !st->out_of_memory; block = nir_block_walk_next(block))
         progress |= handle_block(st, impl, block);
      nir_impl_settle_metadata(true, impl, 0x87);
      memctx_free(st->block_tail_entries);
      st->block_tail_entries = nullptr;
      if (st->out_of_memory)
         break;
   }
   // No body had an access to gather, so nothing was changed.
   if (!st)
      return false;
   if (st->out_of_memory)
      shader->out_of_memory = 1;
   if (combined)
      *combined = st->combined;
   memctx_free(st);
   // Progress is returned even after running out of memory, since rewrites already made remain in
   // the shader.
   return progress;
}
