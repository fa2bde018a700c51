// Geometry-shader static emit counts: the counts that set_vertex_and_primitive_count reports
// at the end of the shader, when they are the same constants on every path.
#include "compiler/ir/lower/nir_alu_lowering.h"

namespace {

// Finds emit counts known at compile time by reading the constant operands of the reports in the
// blocks just before each function's end block. Each of the three counts is merged per stream
// across those reports, and any disagreement or non-constant operand turns it into -1. The results
// are copied out only after all functions have been scanned.
inline constexpr unsigned kMaxStreams = 4;

// The first component of a constant operand, sign-extended from its bit size; -1 otherwise.
int32_t constant_count(const nir_value *v)
{
   const nir_insn *producer = nir_value_producer(v);
   if (producer->kind != nir_insn_load_const)
      return -1;
   const nir_const_slot s = nir_insn_as_load_const(producer)->value[0];
   switch (v->bit_size) {
   // A true 1-bit constant sign-extends to -1, the same result as an unknown count.
   case 1: return s.u8 & 1 ? -1 : 0;
   case 8: return s.i8;
   case 16: return s.i16;
   default: return (int32_t)s.u32;
   }
}

} // namespace

void nir_gs_static_emit_counts(const nir_shader_ir *shader, int32_t *vertex_counts,
                               int32_t *primitive_counts, int32_t *decomposed_primitive_counts,
                               unsigned num_streams)
{
   if (num_streams > kMaxStreams)
      num_streams = kMaxStreams;
   int32_t counts[3][kMaxStreams];
   bool found[kMaxStreams] = {};
   for (auto &row : counts)
      for (int32_t &c : row)
         c = -1;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      const nir_bblock *end = impl->end_block;
      for (uint32_t p = 0; p < nir_block_pred_count(end); p++) {
         const nir_bblock *pred = nir_block_pred(end, p);
         for (nir_insn *insn = nir_block_last_insn(pred); insn; insn = nir_insn_prev(insn)) {
            if (insn->kind != nir_insn_intrinsic)
               continue;
            nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
            if (in->intrinsic != nir_intrinsic_set_vertex_and_primitive_count)
               continue;
            const uint32_t s = nir_intrinsic_stream_id(in);
            if (s >= num_streams)
               continue;
            for (unsigned k = 0; k < 3; k++) {
               const int32_t v = constant_count(in->src[k].value);
               // The first report sets the value and later ones must match it: 3 and 3 stay 3,
               // while 3 and 4 give -1. After that -1 sticks, since a later 4 differs from it and
               // another -1 equals it.
               counts[k][s] = found[s] && counts[k][s] != v ? -1 : v;
            }
            found[s] = true;
         }
      }
   }
   int32_t *outs[3] = {vertex_counts, primitive_counts, decomposed_primitive_counts};
   // A null output array is skipped; the others receive num_streams entries, at most four.
   for (unsigned k = 0; k < 3; k++)
      if (outs[k])
         for (unsigned s = 0; s < num_streams; s++)
            outs[k][s] = counts[k][s];
}
