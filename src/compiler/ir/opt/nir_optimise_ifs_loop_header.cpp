// If optimisations on a loop's header block (the first block of its body) when the header has
// exactly two predecessors, the block before the loop and the block that closes the body:
// - an ALU operation of header phis is split into a copy at the end of each predecessor,
//   merged by a new header phi, so that the entry value is computed once before the loop;
// - a select whose condition is a header phi taking one constant on entry and another on the
//   back edge becomes a plain phi of the values it picks on each edge.
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_loop.h"

namespace {

nir_bblock *header_of(nir_loop_node *loop)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(&loop->body)));
}
nir_bblock *preheader_of(nir_loop_node *loop)
{
   return nir_cf_as_block(nir_cf_from_link(loop->cf.link.prev));
}

// The continue block: the header's predecessor that is not the pre-header; null unless the
// header has exactly these two.
nir_bblock *continue_block_of(nir_bblock *header, nir_bblock *preheader)
{
   if (nir_block_pred_count(header) != 2)
      return nullptr;
   nir_bblock *a = nir_block_pred(header, 0), *b = nir_block_pred(header, 1);
   if (a == preheader)
      return b;
   return b == preheader ? a : nullptr;
}

nir_phi_insn *header_phi(nir_value *v, nir_bblock *header)
{
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_phi && p->block == header ? nir_insn_as_phi(p) : nullptr;
}

nir_phi_insn *phi_producer(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_phi ? nir_insn_as_phi(p) : nullptr;
}

nir_phi_source *source_from(nir_phi_insn *phi, nir_bblock *pred)
{
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_phi_source>(l)->pred == pred)
         return nir_link_owner<nir_phi_source>(l);
   return nullptr;
}
nir_phi_source *source_not_from(nir_phi_insn *phi, nir_bblock *pred)
{
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_phi_source>(l)->pred != pred)
         return nir_link_owner<nir_phi_source>(l);
   return nullptr;
}

bool produced_by(nir_value *v, uint8_t kind)
{
   return nir_value_producer(v)->kind == kind;
}

// Builds at the end of a block, before its final jump when it ends in one.
void place_at_block_end(nir_build_ctx *b, nir_bblock *block)
{
   nir_insn *last = nir_block_last_insn(block);
   if (last && last->kind == nir_insn_jump)
      nir_builder_set_cursor(b, nir_insert_before_instr, last);
   else
      nir_builder_set_cursor(b, nir_insert_after_block, block);
}

// A new phi of the given shape, placed before the header's first non-phi instruction.
nir_phi_insn *insert_header_phi(nir_shader_ir *shader, nir_bblock *header, unsigned components,
                                unsigned bit_size)
{
   nir_phi_insn *phi = nir_phi_alloc(shader);
   nir_value_setup(&phi->insn, &phi->def, components, bit_size);
   nir_insn *first = nir_block_first_insn(header);
   while (first && first->kind == nir_insn_phi)
      first = nir_insn_next(first);
   if (first)
      nir_instr_place_at_cursor(nir_insert_before_instr, first, &phi->insn);
   else
      nir_instr_place_at_cursor(nir_insert_after_block, header, &phi->insn);
   return phi;
}

void replace_by_phi(nir_alu_insn *old, nir_phi_insn *phi)
{
   nir_value_move_all_uses(&old->def, &phi->def);
   nir_instr_detach(&old->insn);
   nir_instr_free_storage(&old->insn);
}

// Is the one-input operation a reinterpretation-free one (input kind equals output kind)?
bool splittable_op(const nir_alu_insn *q, uint32_t options)
{
   const nir_alu_op_info &info = nir_alu_op_table[q->op];
   if (q->op == nir_op_mov || nir_op_is_vector_ctor(q->op) || nir_alu_is_compare_op(q))
      return false;
   if (info.num_inputs == 1 && info.input_types[0] != info.output_type)
      return false;
   return !((options & NIR_OPT_IFS_NO_64BIT_SPLITS) && q->def.bit_size == 64);
}

// Its only use, which is no if condition, is a select of header phis (one value may be
// produced otherwise).
bool only_use_is_trivial_select(nir_value *v)
{
   if (nir_value_use_count(v) != 1)
      return false;
   nir_operand *use = nir_operand_from_use(v->uses.next);
   return !nir_operand_is_if_condition(use) && nir_is_trivial_select(nir_operand_parent_insn(use), true);
}

bool split_one(nir_build_ctx *b, nir_alu_insn *q, nir_bblock *header, nir_bblock *pre,
               nir_bblock *cont, uint32_t options)
{
   if (!splittable_op(q, options))
      return false;
   const unsigned n = nir_alu_op_table[q->op].num_inputs;
   nir_value *entry[NIR_MAX_ALU_INPUTS], *loop[NIR_MAX_ALU_INPUTS];
   bool any_phi = false, all_undef = true, all_const = true;
   for (unsigned i = 0; i < n; i++) {
      nir_value *v = q->src[i].src.value;
      if (nir_phi_insn *phi = header_phi(v, header)) {
         nir_phi_source *e = source_from(phi, pre), *l = source_from(phi, cont);
         if (!e || !l)
            return false;
         entry[i] = e->src.value;
         loop[i] = l->src.value;
         any_phi = true;
         all_undef &= produced_by(entry[i], nir_insn_undef);
         all_const &= produced_by(entry[i], nir_insn_load_const);
      } else {
         if (!nir_dom_tree_contains(nir_value_producer(v)->block, pre))
            return false;
         entry[i] = loop[i] = v;
      }
   }
   if (!any_phi || !(all_undef || all_const || only_use_is_trivial_select(&q->def)))
      return false;
   nir_builder_set_cursor(b, nir_insert_after_block, pre);
   nir_value *first = nir_alu_clone_with_srcs(b, q, entry);
   place_at_block_end(b, cont);
   nir_value *second = nir_alu_clone_with_srcs(b, q, loop);
   nir_phi_insn *phi = insert_header_phi(b->shader, header, second->num_components, second->bit_size);
   nir_operand_link_use(&nir_phi_push_src(phi, pre, first)->src);
   nir_operand_link_use(&nir_phi_push_src(phi, cont, second)->src);
   replace_by_phi(q, phi);
   return true;
}

// Which of its two values the select picks for a constant condition: true the first. Each
// select opcode decides by its own test (a float select compares as a float, icsel_eqz picks
// the first value for zero), not by whether the bits are zero.
bool select_picks_first(uint32_t op, nir_const_slot c, unsigned bits)
{
   const uint64_t x = nir_const_slot_zext(c, bits);
   const int64_t sx = bits >= 64 ? (int64_t)x : (int64_t)(x << (64 - bits)) >> (64 - bits);
   const double f = bits >= 16 ? nir_const_value_to_double(c, bits) : (double)x;
   switch (op) {
   case nir_op_fcsel:
   case nir_op_b32fcsel_pirn: return f != 0.0;
   case nir_op_fcsel_ge: return f >= 0.0;
   case nir_op_fcsel_gt: return f > 0.0;
   case nir_op_i32csel_ge: return sx >= 0;
   case nir_op_i32csel_gt: return sx > 0;
   case nir_op_icsel_eqz: return x == 0;
   default: return x != 0;
   }
}

// The select's choice on each edge, from its condition phi's constants; false when a source
// is not a constant or the components of a vector select would choose differently.
bool select_edge_choices(const nir_alu_insn *s, nir_phi_insn *cond, nir_bblock *pre, bool *entry,
                         bool *back)
{
   bool have_entry = false, have_back = false;
   for (nir_seq_link *l = nir_seq_list_first(&cond->srcs); l; l = nir_seq_link_next(l)) {
      nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
      const nir_const_slot *slots = nir_value_constant_slots(src->src.value);
      if (!slots)
         return false;
      const bool first = select_picks_first(s->op, slots[s->src[0].swizzle[0]], cond->def.bit_size);
      for (unsigned c = 1; c < s->def.num_components; c++)
         if (select_picks_first(s->op, slots[s->src[0].swizzle[c]], cond->def.bit_size) != first)
            return false;
      bool *edge = src->pred == pre ? entry : back;
      bool &have = src->pred == pre ? have_entry : have_back;
      if (have && *edge != first)
         return false;
      *edge = first;
      have = true;
   }
   return have_entry && have_back;
}

} // namespace

bool nir_is_trivial_select(const nir_insn *insn, bool allow_one_non_phi)
{
   if (insn->kind != nir_insn_alu)
      return false;
   const nir_alu_insn *s = nir_insn_as_alu(const_cast<nir_insn *>(insn));
   if (!(nir_alu_op_table[s->op].algebraic_properties & NIR_OP_IS_SELECTION))
      return false;
   unsigned non_phis = 0;
   for (unsigned i = 0; i < 3; i++) {
      if (!nir_alu_src_swizzle_is_identity(s, i))
         return false;
      nir_insn *p = nir_value_producer(s->src[i].src.value);
      if (p->block != insn->block)
         return false;
      if (p->kind != nir_insn_phi) {
         if (i == 0 || !allow_one_non_phi || ++non_phis > 1)
            return false;
      }
   }
   nir_phi_insn *cond = phi_producer(s->src[0].src.value);
   for (nir_seq_link *l = nir_seq_list_first(&cond->srcs); l; l = nir_seq_link_next(l))
      if (!produced_by(nir_link_owner<nir_phi_source>(l)->src.value, nir_insn_load_const))
         return false;
   return true;
}

bool nir_phi_constant_edges(nir_phi_insn *phi, nir_bblock *preheader, bool *entry, bool *back)
{
   bool have_entry = false;
   *back = false;
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
      nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
      const nir_const_slot *slots = nir_value_constant_slots(src->src.value);
      if (!slots)
         return false;
      const bool value = nir_const_slot_zext(slots[0], phi->def.bit_size) != 0;
      if (src->pred == preheader) {
         *entry = value;
         have_entry = true;
      } else {
         *back = value;
      }
   }
   return have_entry;
}

bool nir_if_split_header_phi_ops(nir_build_ctx *b, nir_loop_node *loop, uint32_t options)
{
   nir_bblock *header = header_of(loop), *pre = preheader_of(loop);
   nir_bblock *cont = continue_block_of(header, pre);
   if (!cont || cont == header || !nir_block_not_trivial_list_end(cont))
      return false;
   bool progress = false;
   nir_insn *next;
   for (nir_insn *i = nir_block_first_insn(header); i; i = next) {
      next = nir_insn_next(i);
      if (i->kind == nir_insn_alu)
         progress |= split_one(b, nir_insn_as_alu(i), header, pre, cont, options);
   }
   return progress;
}

bool nir_if_fold_header_selects(nir_build_ctx *b, nir_loop_node *loop)
{
   nir_bblock *header = header_of(loop), *pre = preheader_of(loop);
   nir_bblock *cont = continue_block_of(header, pre);
   if (!cont)
      return false;
   bool progress = false;
   nir_insn *next;
   for (nir_insn *i = nir_block_first_insn(header); i; i = next) {
      next = nir_insn_next(i);
      if (!nir_is_trivial_select(i, false))
         continue;
      nir_alu_insn *s = nir_insn_as_alu(i);
      bool entry = false, back = false;
      if (!select_edge_choices(s, phi_producer(s->src[0].src.value), pre, &entry, &back) ||
          entry == back)
         continue;
      nir_phi_insn *first = phi_producer(s->src[1].src.value);
      nir_phi_insn *second = phi_producer(s->src[2].src.value);
      nir_phi_source *e = source_from(entry ? first : second, pre);
      nir_phi_source *k = source_not_from(entry ? second : first, pre);
      if (!e || !k)
         continue;
      nir_phi_insn *phi = insert_header_phi(b->shader, header, s->def.num_components, s->def.bit_size);
      nir_operand_link_use(&nir_phi_push_src(phi, pre, e->src.value)->src);
      nir_operand_link_use(&nir_phi_push_src(phi, cont, k->src.value)->src);
      replace_by_phi(s, phi);
      progress = true;
   }
   return progress;
}
