// Which values are used or made as floating-point values and which as integers: the kinds of
// the opcode table, texture sources and intrinsic sources and results; moves, vector
// constructors, selects and phis pass the classification between result and sources.
#include <initializer_list>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_print.h"

namespace {

struct gatherer {
   uint32_t *fl, *in;
   bool progress = false;

   void mark(const nir_value *v, nir_alu_type_code kind)
   {
      if (!v || v->index == NIR_VALUE_INDEX_NONE)
         return;
      uint32_t *set = nullptr;
      switch (nir_alu_type_base(kind)) {
      case nir_type_float: set = fl; break;
      case nir_type_int:
      case nir_type_uint:
      case nir_type_bool: set = in; break;
      default: return;
      }
      const uint32_t bit = 1u << (v->index % 32);
      if (!(set[v->index / 32] & bit)) {
         set[v->index / 32] |= bit;
         progress = true;
      }
   }
   // Both directions: what one side is, the other becomes.
   void copy(const nir_value *a, const nir_value *b)
   {
      for (uint32_t *set : {fl, in}) {
         const bool sa = set[a->index / 32] & (1u << (a->index % 32));
         const bool sb = set[b->index / 32] & (1u << (b->index % 32));
         if (sa != sb) {
            set[a->index / 32] |= 1u << (a->index % 32);
            set[b->index / 32] |= 1u << (b->index % 32);
            progress = true;
         }
      }
   }

   void visit(nir_insn *i)
   {
      switch (i->kind) {
      case nir_insn_alu: {
         nir_alu_insn *a = nir_insn_as_alu(i);
         const nir_alu_op_info *info = &nir_alu_op_table[a->op];
         if (a->op == nir_op_mov || nir_op_is_vector_ctor(a->op)) {
            for (unsigned s = 0; s < info->num_inputs; s++)
               copy(&a->def, a->src[s].src.value);
            break;
         }
         if (info->algebraic_properties & NIR_OP_IS_SELECTION) {
            mark(a->src[0].src.value, info->input_types[0]);
            copy(&a->def, a->src[1].src.value);
            copy(&a->def, a->src[2].src.value);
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
         for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
            copy(&phi->def, nir_link_owner<nir_phi_source>(l)->src.value);
         break;
      }
      default: break;
      }
   }
};

} // namespace

void nir_impl_gather_value_types(nir_func_body *impl, uint32_t *float_bits, uint32_t *int_bits)
{
   gatherer g{float_bits, int_bits};
   do {
      g.progress = false;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            g.visit(i);
   } while (g.progress);
}
