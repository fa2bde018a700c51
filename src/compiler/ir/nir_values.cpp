// Lists, values and uses, read masks, structured walks and renumbering.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "compiler/ir/nir.h"
#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

// ---- Lists -------------------------------------------------------------------------------------

uint32_t nir_seq_list_length(const nir_seq_list *list)
{
   uint32_t n = 0;
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
      n++;
   return n;
}

// ---- Values and uses ---------------------------------------------------------------------------

void nir_value_setup(nir_insn *insn, nir_value *value, unsigned num_components,
                     unsigned bit_size)
{
   // An unused value's ring points at itself, so a walk over the uses ends at once and never meets
   // a null link.
   value->uses.prev = value->uses.next = &value->uses;
   value->num_components = (uint8_t)num_components;
   value->bit_size = (uint8_t)bit_size;
   // Cautious starting answers: the value may differ between invocations and is not known to be
   // loop invariant.
   value->divergent = 1;
   value->loop_invariant = 0;
   // A placed instruction's value is numbered in its body, found by nir_cf_node_owner_impl's
   // walk, inline: nearly every value set up belongs to an instruction not placed yet.
   nir_func_body *impl = nullptr;
   if (insn->block && insn->link.next) {
      nir_cf_item *node = &insn->block->cf;
      while (node && node->kind != nir_cf_function)
         node = node->parent;
      impl = node ? nir_cf_as_body(node) : nullptr;
   }
   if (impl) {
      value->index = impl->ssa_alloc++;
      // Liveness was computed without this value, so it cannot stay marked valid. With ssa_alloc
      // at 10, the value gets index 10 and the next one 11.
      impl->valid_md &= ~(uint32_t)nir_metadata_live_defs;
   } else {
      value->index = NIR_VALUE_INDEX_NONE;
   }
}

// Overwrites the operand's links without unlinking them, so the operand must not be on a ring yet.
// A null value leaves it on no ring, with parent 0.
void nir_operand_init_linked(nir_insn *parent, nir_operand *op, nir_value *value)
{
   op->parent = 0;
   op->use.prev = op->use.next = nullptr;
   op->value = value;
   if (value) {
      op->parent = parent ? (uintptr_t)parent : 1;
      // The value must be stored first, because linking finds the ring through the operand itself.
      nir_operand_link_use(op);
   }
}

// Takes the operand off its ring while the value is still known, then resets it to the state a
// null value gives. Clearing an empty operand touches no ring, so it can be repeated.
void nir_operand_clear(nir_insn *, nir_operand *op)
{
   if (op->value)
      nir_operand_unlink_use(op);
   op->parent = 0;
   op->use.prev = op->use.next = nullptr;
   op->value = nullptr;
}

// Counts operands, not instructions: an instruction that reads the value twice counts twice. The
// whole ring is walked on each call.
uint32_t nir_value_use_count(const nir_value *value)
{
   uint32_t n = 0;
   for (const nir_use_ring *u = value->uses.next; u != &value->uses; u = u->next)
      n++;
   return n;
}

// Takes the first use off the old ring until none is left. The two values must differ, since
// relinking onto the same ring would never empty it.
void nir_value_move_all_uses(nir_value *old_value, nir_value *new_value)
{
   while (nir_value_has_uses(old_value)) {
      nir_operand *op = nir_operand_from_use(old_value->uses.next);
      nir_operand_unlink_use(op);
      op->value = new_value;
      nir_operand_link_use(op);
   }
}

// Moves the uses that lie beyond a point in the producer's block. Uses by if conditions and by
// instructions outside the kept range all move to the new value.
void nir_value_move_uses_following(nir_value *old_value, nir_value *new_value, nir_insn *after)
{
   if (old_value == new_value)
      return;
   // The instructions that keep reading the old value: after its producer, up to `after`.
   nir_insn *producer = nir_value_producer(old_value);
   std::vector<nir_insn *> kept;
   // The walk stays in the producer's block and includes `after` itself. When the producer is
   // `after`, nothing is kept and every use moves.
   for (nir_insn *i = producer == after ? nullptr : nir_insn_next(producer); i;
        i = nir_insn_next(i)) {
      kept.push_back(i);
      if (i == after)
         break;
   }
   std::sort(kept.begin(), kept.end());
   std::vector<nir_operand *> moved;
   for (nir_use_ring *u = old_value->uses.next; u != &old_value->uses; u = u->next) {
      nir_operand *op = nir_operand_from_use(u);
      if (!nir_operand_is_if_condition(op) &&
          std::binary_search(kept.begin(), kept.end(), nir_operand_parent_insn(op)))
         continue;
      // Uses are collected first and moved afterwards, because relinking rewrites the very links
      // this loop follows.
      moved.push_back(op);
   }
   for (nir_operand *op : moved) {
      nir_operand_unlink_use(op);
      op->value = new_value;
      nir_operand_link_use(op);
   }
}

unsigned nir_alu_src_component_count(const nir_alu_insn *alu, unsigned src)
{
   // A table size of 0 means the operand is as wide as the result: a three-component result then
   // reads three components, while a fixed size of 2 reads two whatever the result is.
   const unsigned n = nir_alu_op_table[alu->op].input_sizes[src];
   return n ? n : alu->def.num_components;
}

// Gives the components of the source value that are read, after the swizzle. Two components with
// swizzle 2, 0 give 4 | 1 = 5; a component read twice sets its bit once.
uint32_t nir_alu_src_read_mask(const nir_alu_insn *alu, unsigned src)
{
   uint32_t mask = 0;
   for (unsigned k = 0; k < nir_alu_src_component_count(alu, src); k++)
      mask |= 1u << alu->src[src].swizzle[k];
   return mask;
}

// Bits are components of the operand's value. An if condition reads only component 0; operands
// with no narrower rule count as reading the whole value.
uint32_t nir_operand_read_mask(const nir_operand *op)
{
   if (nir_operand_is_if_condition(op))
      return 1;
   nir_insn *parent = nir_operand_parent_insn(op);
   if (parent->kind == nir_insn_alu) {
      nir_alu_insn *alu = nir_insn_as_alu(parent);
      // The operand must be the first member of nir_alu_operand for this cast to hold; the
      // distance from the array start is then the source number.
      const unsigned i = (unsigned)((const nir_alu_operand *)op - alu->src);
      return nir_alu_src_read_mask(alu, i);
   }
   if (parent->kind == nir_insn_intrinsic) {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(parent);
      if (nir_intrinsic_has_write_mask(in)) {
         // The two deref stores have their destination in source 0 and the data in source 1; the
         // others with a write mask have the data in source 0. Only the data operand is narrowed
         // by the mask.
         const bool data_second = in->intrinsic == nir_intrinsic_store_deref ||
                                  in->intrinsic == nir_intrinsic_store_deref_block_korva;
         if (op == &in->src[data_second ? 1 : 0])
            return nir_intrinsic_write_mask(in) & 0xffff;
      }
   }
   return (1u << op->value->num_components) - 1;
}

// Joins the masks of the uses and stops early once every component is read. A value without uses
// gives 0.
uint32_t nir_value_read_mask(const nir_value *value)
{
   const uint32_t all = (1u << value->num_components) - 1;
   uint32_t mask = 0;
   for (const nir_use_ring *u = value->uses.next; u != &value->uses && mask != all; u = u->next)
      mask |= nir_operand_read_mask(nir_operand_from_use(u));
   return mask;
}

// Tells where the value must be available. For an if condition that is the block in front of the
// if; for a phi it is the predecessor the source comes from, not the phi's own block.
nir_bblock *nir_operand_use_block(const nir_operand *op)
{
   if (nir_operand_is_if_condition(op)) {
      nir_if_node *nif = nir_operand_parent_if(op);
      return nir_cf_as_block(nir_cf_from_link(nif->cf.link.prev));
   }
   nir_insn *parent = nir_operand_parent_insn(op);
   if (parent->kind == nir_insn_phi) {
      const auto *src = reinterpret_cast<const nir_phi_source *>(
         reinterpret_cast<uintptr_t>(op) - offsetof(nir_phi_source, src));
      return src->pred;
   }
   return parent->block;
}

// ---- Blocks and instructions ------------------------------------------------------------------

bool nir_block_ends_in_jump(const nir_bblock *block)
{
   nir_insn *last = nir_block_last_insn(block);
   return last && last->kind == nir_insn_jump;
}

uint32_t nir_block_pred_count(const nir_bblock *block)
{
   return util_growarray_count<nir_bblock *>(&block->predecessors);
}

nir_bblock *nir_block_pred(const nir_bblock *block, uint32_t i)
{
   return *util_growarray_element<nir_bblock *>(&block->predecessors, i);
}

// Gives a predecessor order that depends on block numbers alone, so block_num must be current. The
// array belongs to mem_ctx.
nir_bblock **nir_block_preds_sorted(const nir_bblock *block, void *mem_ctx)
{
   const uint32_t n = nir_block_pred_count(block);
   // At least one slot is requested, so a block without predecessors does not depend on how a
   // zero-size request is answered.
   auto **out = (nir_bblock **)memctx_alloc_array(mem_ctx, sizeof(nir_bblock *), n ? n : 1);
   if (!out)
      util_alloc_abort("nir_values");
   for (uint32_t i = 0; i < n; i++)
      out[i] = nir_block_pred(block, i);
   std::sort(out, out + n, [](nir_bblock *a, nir_bblock *b) { return a->block_num < b->block_num; });
   return out;
}

// ---- Walking -----------------------------------------------------------------------------------

namespace {

nir_bblock *first_block(const nir_seq_list *list)
{
   nir_seq_link *l = nir_seq_list_first(list);
   return l ? nir_cf_as_block(nir_cf_from_link(l)) : nullptr;
}

nir_bblock *last_block(const nir_seq_list *list)
{
   nir_seq_link *l = nir_seq_list_last(list);
   return l ? nir_cf_as_block(nir_cf_from_link(l)) : nullptr;
}

nir_bblock *block_before(nir_cf_item *node)
{
   return nir_cf_as_block(nir_cf_from_link(node->link.prev));
}

} // namespace

// First block inside a node in source order, or the block itself. An if answers with its then
// branch, and the cast relies on lists starting with a block.
nir_bblock *nir_cf_node_leading_block(nir_cf_item *node)
{
   switch (node->kind) {
   case nir_cf_block: return nir_cf_as_block(node);
   case nir_cf_if: return first_block(&nir_cf_as_if(node)->then_list);
   case nir_cf_loop: return first_block(&nir_cf_as_loop(node)->body);
   default: return first_block(&nir_cf_as_body(node)->body);
   }
}

// Last block inside a node in source order: the else branch of an if, and for a loop the continue
// list when it has nodes, otherwise the body.
nir_bblock *nir_cf_node_trailing_block(nir_cf_item *node)
{
   switch (node->kind) {
   case nir_cf_block: return nir_cf_as_block(node);
   case nir_cf_if: return last_block(&nir_cf_as_if(node)->else_list);
   case nir_cf_loop: {
      nir_loop_node *loop = nir_cf_as_loop(node);
      return nir_seq_list_is_empty(&loop->continue_list) ? last_block(&loop->body)
                                                         : last_block(&loop->continue_list);
   }
   default: return last_block(&nir_cf_as_body(node)->body);
   }
}


// Steps back in source order, entering the previous sibling from its end. From the block after an
// if it reaches the last else block, and from the first else block the last then block. Returns
// null at the start of the function.
nir_bblock *nir_block_walk_prev(nir_bblock *block)
{
   if (nir_seq_link *n = nir_seq_link_prev(&block->cf.link))
      return nir_cf_node_trailing_block(nir_cf_from_link(n));
   nir_cf_item *p = block->cf.parent;
   if (!p || p->kind == nir_cf_function)
      return nullptr;
   if (p->kind == nir_cf_if) {
      nir_if_node *nif = nir_cf_as_if(p);
      return block == first_block(&nif->else_list) ? last_block(&nif->then_list)
                                                   : block_before(p);
   }
   nir_loop_node *loop = nir_cf_as_loop(p);
   // An empty continue list gives null here, which no block equals, so the first body block falls
   // through to the block before the loop.
   if (block == first_block(&loop->continue_list))
      return last_block(&loop->body);
   return block_before(p);
}

nir_if_node *nir_block_next_if(nir_bblock *block)
{
   nir_seq_link *n = nir_seq_link_next(&block->cf.link);
   return n && nir_cf_from_link(n)->kind == nir_cf_if ? nir_cf_as_if(nir_cf_from_link(n))
                                                       : nullptr;
}

nir_loop_node *nir_block_next_loop(nir_bblock *block)
{
   nir_seq_link *n = nir_seq_link_next(&block->cf.link);
   return n && nir_cf_from_link(n)->kind == nir_cf_loop ? nir_cf_as_loop(nir_cf_from_link(n))
                                                         : nullptr;
}

// ---- Numbering ---------------------------------------------------------------------------------

void nir_impl_index_blocks(nir_func_body *impl)
{
   // Numbers still marked valid are kept. The flag is only read here, not set.
   if (impl->valid_md & nir_metadata_block_index)
      return;
   uint32_t index = 0;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      b->block_num = index++;
   // The end block takes the number after the last walked block and is not counted: blocks 0, 1
   // and 2 give it 3, with block_count 3.
   impl->end_block->block_num = index;
   impl->block_count = index;
}

// Makes the indices dense again in source order. Anything keyed by the old indices no longer
// matches, which is why live_defs is dropped.
void nir_impl_reindex_values(nir_func_body *impl)
{
   impl->valid_md &= ~(uint32_t)nir_metadata_live_defs;
   uint32_t index = 0;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         if (nir_value *v = nir_instr_result(i))
            v->index = index++;
   // The next value set up in this body continues right after the last index.
   impl->ssa_alloc = index;
}

// Blocks and instructions share one counter. A first block with two instructions gets entry 0,
// instructions 1 and 2 and exit 3, and the next block enters at 4. An empty block still takes two
// numbers. Returns how many were used.
uint32_t nir_impl_reindex_instrs(nir_func_body *impl)
{
   uint32_t ip = 0;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
      b->entry_num = ip++;
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         i->instr_num = ip++;
      b->exit_num = ip++;
   }
   return ip;
}

// ---- ALU information and metadata --------------------------------------------------------------

// Only the constructor widths exist; any other width has no opcode (it would leave operands of
// a wider constructor without values).
uint32_t nir_vec_op_for_width(unsigned n)
{
   // A width of 6, for example, gives NIR_OP_NONE, so callers with arbitrary widths have to handle
   // that answer.
   switch (n) {
   case 1: return nir_op_mov;
   case 2: return nir_op_vec2;
   case 3: return nir_op_vec3;
   case 4: return nir_op_vec4;
   case 5: return nir_op_vec5;
   case 8: return nir_op_vec8;
   case 16: return nir_op_vec16;
   default: return NIR_OP_NONE;
   }
}
