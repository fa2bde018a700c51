// Which values are used or made as floating-point values and which as integers: the kinds of
// the opcode table, texture sources and intrinsic sources and results; moves, vector
// constructors, selects and phis pass the classification from results back to their sources,
// and forward from sources that were computed (not from constants or undefined values).
#include <initializer_list>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_print.h"

namespace {

// Constants and undefined values have no kind of their own, and one of them can feed users of
// different kinds. flow() therefore lets them receive a mark but never pass one on.
bool is_const_or_undef(const nir_value *v)
{
   const nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_load_const || p->kind == nir_insn_undef;
}

// The index serves as a bit position below, so a null value or one without an index must be
// dropped before either set is touched.
bool placed(const nir_value *v)
{
   return v && v->index != NIR_VALUE_INDEX_NONE;
}

// Holds the two bitsets, which belong to the caller, and a flag telling whether the current walk
// has set a new bit.
struct gatherer {
   uint32_t *fl, *in;
   bool progress = false;

   void mark(const nir_value *v, nir_alu_type_code kind)
   {
      if (placed(v))
         nir_type_mark_value(v->index, kind, fl, in, &progress);
   }
   // Both sets: the result's kind flows into the operand, the operand's into a result only when
   // the operand was computed.
   void flow(const nir_value *src, const nir_value *def)
   {
      if (!placed(src) || !placed(def))
         return;
      const bool fixed = is_const_or_undef(src);
      // The sets flow independently, so a value read as float in one place and as integer in
      // another ends up in both.
      nir_type_flow_pair(src->index, def->index, fixed, fl, &progress);
      nir_type_flow_pair(src->index, def->index, fixed, in, &progress);
   }

   void visit(nir_insn *i)
   {
      switch (i->kind) {
      case nir_insn_alu: {
         nir_alu_insn *a = nir_insn_as_alu(i);
         const nir_alu_op_info *info = &nir_alu_op_table[a->op];
         // Only the condition of a select has a fixed kind. The two choices share the kind of the
         // result: if an fadd reads the result, both choices become float.
         if (a->op == nir_op_bcsel || a->op == nir_op_b32csel) {
            mark(a->src[0].src.value, nir_type_int);
            flow(a->src[1].src.value, &a->def);
            flow(a->src[2].src.value, &a->def);
            break;
         }
         if (a->op == nir_op_mov || nir_op_is_vector_ctor(a->op)) {
            for (unsigned s = 0; s < info->num_inputs; s++)
               flow(a->src[s].src.value, &a->def);
            break;
         }
         for (unsigned s = 0; s < info->num_inputs; s++)
            mark(a->src[s].src.value, info->input_types[s]);
         mark(&a->def, info->output_type);
         break;
      }
      case nir_insn_tex: {
         nir_tex_insn *t = nir_insn_as_tex(i);
         for (unsigned s = 0; s < t->num_srcs; s++)
            mark(t->src[s].src.value, nir_tex_src_value_type(t, s));
         mark(&t->def, t->dest_type);
         break;
      }
      case nir_insn_intrinsic: {
         nir_intrinsic_insn *n = nir_insn_as_intrinsic(i);
         for (unsigned s = 0; s < nir_intrinsic_table[n->intrinsic].num_srcs; s++)
            mark(n->src[s].value, nir_intrinsic_src_type_code(n, s));
         if (nir_intrinsic_table[n->intrinsic].has_dest)
            mark(&n->def, nir_intrinsic_result_type_code(n));
         break;
      }
      case nir_insn_phi: {
         nir_phi_insn *phi = nir_insn_as_phi(i);
         // A source arriving over a loop's back edge may be defined in a later block, so its mark
         // can take another walk to reach the phi.
         for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
            flow(nir_link_owner<nir_phi_source>(l)->src.value, &phi->def);
         break;
      }
      default: break;
      }
   }
};

bool test_bit(const uint32_t *bits, uint32_t index)
{
   return bits[index / 32] & (1u << (index % 32));
}

bool set_bit(uint32_t *bits, uint32_t index)
{
   // Index 37 lands in word 1, bit 5.
   const uint32_t bit = 1u << (index % 32);
   if (bits[index / 32] & bit)
      return false;
   bits[index / 32] |= bit;
   return true;
}

} // namespace

void nir_type_mark_value(uint32_t index, nir_alu_type_code type, uint32_t *float_bits,
                         uint32_t *int_bits, bool *changed)
{
   uint32_t *set = nullptr;
   // Signed, unsigned and bool share the integer set. A type without one of these bases, such as
   // nir_type_invalid, leaves both sets alone.
   switch (nir_alu_type_base(type)) {
   case nir_type_float: set = float_bits; break;
   case nir_type_int:
   case nir_type_uint:
   case nir_type_bool: set = int_bits; break;
   default: return;
   }
   if (set_bit(set, index))
      *changed = true;
}

void nir_type_flow_pair(uint32_t src_index, uint32_t def_index, bool src_is_const_or_undef,
                        uint32_t *bits, bool *changed)
{
   // Both bits are read before either is written, so one call moves a mark in one direction at
   // most.
   const bool def_marked = test_bit(bits, def_index);
   const bool src_marked = test_bit(bits, src_index);
   if (def_marked && !src_marked)
      *changed |= set_bit(bits, src_index);
   else if (!def_marked && src_marked && !src_is_const_or_undef)
      *changed |= set_bit(bits, def_index);
}

// The bitsets are not cleared here: bits already set stay and spread like the others. Each set
// needs a bit for every value index in the body.
void nir_impl_gather_value_types(nir_func_body *impl, uint32_t *float_bits, uint32_t *int_bits)
{
   gatherer g{float_bits, int_bits};
   // Bits are set and never cleared, so the walks must come to an end. In a chain of movs read by
   // an fadd, the kind moves back one mov per walk, because a forward walk visits the first mov
   // before the last one is marked.
   do {
      g.progress = false;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            g.visit(i);
   } while (g.progress);
}
