// Geometry-shader vertex and primitive counters: per-stream counters in function-local
// variables make the counting explicit. Every emit_vertex and end_primitive becomes its
// counter-carrying form, vertices past the declared maximum are dropped, and every exit
// reports the counts with set_vertex_and_primitive_count.
#include <initializer_list>
#include <vector>

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/lower/nir_prep_passes.h"

namespace {

// Turns geometry-shader emission into explicit arithmetic on local variables. The pass resolves
// its options into one state object, creates and zeroes or seeds the counters in the entry block,
// then replaces each emission instruction in a walk over the blocks, and finally adds reports to
// the blocks that lead to the end block. The helpers share the builder inside that state and emit
// at its cursor, so the cursor must be placed before they are called. Stream numbers reach the
// variables through slot(), while the emitted intrinsics keep the real stream number.
inline constexpr unsigned kStreams = 4;
inline constexpr uint32_t kPoints = 0;

// Values beyond the table fall back to 3. The entries are one byte wide, so sizeof is also their
// number.
unsigned vertices_per_primitive_of(uint32_t output_primitive)
{
   static const uint8_t counts[] = {1, 2, 2, 2, 3, 3, 3, 4, 4, 3, 4, 4, 6, 6};
   return output_primitive < sizeof(counts) ? counts[output_primitive] : 3;
}

nir_value *load(nir_gs_counter_state *st, nir_variable *var)
{
   return nir_build_load_deref(&st->b, nir_build_deref_var(&st->b, var), 0);
}
void store(nir_gs_counter_state *st, nir_variable *var, nir_value *v)
{
   nir_build_store_deref(&st->b, nir_build_deref_var(&st->b, var), v, 0x1, 0);
}
nir_value *imm(nir_gs_counter_state *st, uint64_t v)
{
   return nir_builder_imm_int(&st->b, v, 32);
}
// The undefined value is placed at the top of the body so that it dominates its use wherever the
// cursor stands.
nir_value *undef32(nir_gs_counter_state *st)
{
   nir_undef_insn *u = nir_undef_alloc(st->b.shader, 1, 32);
   nir_builder_emit_at_impl_top(&st->b, &u->insn);
   return &u->def;
}

// The sources are positional: their order in the list is the operand order of the intrinsic.
void emit_counter_intrinsic(nir_gs_counter_state *st, uint32_t id, unsigned stream,
                            std::initializer_list<nir_value *> srcs)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(st->b.shader, id);
   unsigned i = 0;
   for (nir_value *v : srcs)
      in->src[i++].value = v;
   nir_intrinsic_set_stream_id(in, stream);
   nir_builder_emit_instr(&st->b, &in->insn);
}

// The counter slot of a stream: without per-stream counters every stream counts in stream 0.
unsigned slot(const nir_gs_counter_state *st, unsigned stream)
{
   return st->per_stream ? stream % kStreams : 0;
}

// The vertex carries the count from before the increment, so the first one gets index 0. With
// vertices_out = 3, counts 0, 1 and 2 pass the test; a fourth vertex sees 3 < 3 fail and is
// dropped without changing a counter.
void rewrite_emit_vertex(nir_gs_counter_state *st, unsigned stream)
{
   const unsigned s = slot(st, stream);
   nir_value *vc = load(st, st->vertex_count[s]);
   nir_value *vp = st->count_vertices_per_primitive ? load(st, st->vertices_per_primitive[s]) : nullptr;
   const uint32_t max = st->b.shader->info.gs.vertices_out;
   nir_if_node *nif = nir_builder_open_if(
      &st->b, nir_builder_alu_2src(&st->b, nir_op_ilt, vc, nir_builder_imm_int(&st->b, max, vc->bit_size)));
   // The second operand is the vertex's position within its open primitive when that is tracked, 0
   // for points, and undefined otherwise.
   nir_value *x = vp ? vp : st->points ? imm(st, 0) : undef32(st);
   emit_counter_intrinsic(st, nir_intrinsic_emit_vertex_with_counter, stream, {vc, x});
   store(st, st->vertex_count[s], nir_builder_alu_2src(&st->b, nir_op_iadd, vc, imm(st, 1)));
   if (vp)
      store(st, st->vertices_per_primitive[s], nir_builder_alu_2src(&st->b, nir_op_iadd, vp, imm(st, 1)));
   nir_builder_close_if(&st->b, nif);
}

void rewrite_end_primitive(nir_gs_counter_state *st, unsigned stream)
{
   // Points need no explicit end, so nothing is emitted here and the caller's removal of the old
   // instruction completes the rewrite.
   if (st->points) {
      st->b.shader->info.gs.uses_end_primitive = 0;
      return;
   }
   const unsigned s = slot(st, stream);
   nir_value *vc = load(st, st->vertex_count[s]);
   nir_value *vp = st->count_vertices_per_primitive ? load(st, st->vertices_per_primitive[s]) : undef32(st);
   emit_counter_intrinsic(st, nir_intrinsic_end_primitive_with_counter, stream, {vc, vp});
   if (st->count_primitives)
      store(st, st->primitive_count[s],
            nir_builder_alu_2src(&st->b, nir_op_iadd, load(st, st->primitive_count[s]), imm(st, 1)));
   // The discard reads vertices_per_primitive, so it must come before the reset below; after the
   // reset, each primitive would look empty and its vertices would stay counted.
   if (st->overwrite_incomplete)
      nir_gs_discard_incomplete_primitive(st, stream);
   if (st->count_vertices_per_primitive)
      store(st, st->vertices_per_primitive[s], imm(st, 0));
}

bool reports_count(const nir_bblock *block, unsigned stream)
{
   for (nir_insn *i = nir_block_first_insn(block); i; i = nir_insn_next(i))
      if (i->kind == nir_insn_intrinsic &&
          nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_set_vertex_and_primitive_count &&
          nir_intrinsic_stream_id(nir_insn_as_intrinsic(i)) == stream)
         return true;
   return false;
}

// Lets a second run leave a counted shader alone. Every predecessor of the end block must hold a
// report for each expected stream, all four with per-stream counters, which matches report_counts
// writing one for inactive streams too. An end block without predecessors is treated as not
// counted.
bool already_counted(const nir_func_body *impl, bool per_stream)
{
   const nir_bblock *end = impl->end_block;
   if (!nir_block_pred_count(end))
      return false;
   for (uint32_t p = 0; p < nir_block_pred_count(end); p++)
      for (unsigned s = 0; s < (per_stream ? kStreams : 1); s++)
         if (!reports_count(nir_block_pred(end, p), s))
            return false;
   return true;
}

void report_counts(nir_gs_counter_state *st, nir_bblock *block)
{
   // A jump has to stay the last instruction of its block, so the reports go in front of it.
   nir_insn *last = nir_block_last_insn(block);
   if (last && last->kind == nir_insn_jump)
      nir_builder_set_cursor(&st->b, nir_insert_before_instr, last);
   else
      nir_builder_set_cursor(&st->b, nir_insert_after_block, block);
   const uint8_t active = st->b.shader->info.gs.active_stream_mask;
   for (unsigned s = 0; s < (st->per_stream ? kStreams : 1); s++) {
      if (!st->per_stream || (active >> s & 1)) {
         // The discard changes the stored counts, so it has to precede the loads that feed the
         // report.
         if (st->overwrite_incomplete)
            nir_gs_discard_incomplete_primitive(st, s);
         nir_value *vc = load(st, st->vertex_count[s]);
         // Each point is one vertex, so the vertex count also serves as the primitive count.
         nir_value *pc = st->count_primitives ? load(st, st->primitive_count[s])
                         : st->points         ? vc
                                              : undef32(st);
         emit_counter_intrinsic(st, nir_intrinsic_set_vertex_and_primitive_count, s,
                                {vc, pc, undef32(st)});
      } else {
         // An inactive stream's variables are never initialised, so constants are reported instead
         // of loads.
         nir_value *pc = st->count_primitives || st->points ? imm(st, 0) : undef32(st);
         emit_counter_intrinsic(st, nir_intrinsic_set_vertex_and_primitive_count, s,
                                {imm(st, 0), pc, undef32(st)});
      }
   }
}

// Returns the body of the last function marked as entry point, or null when there is none.
nir_func_body *entry_body(nir_shader_ir *shader)
{
   nir_func_body *impl = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_func_record>(l)->is_entrypoint)
         impl = nir_link_owner<nir_func_record>(l)->impl;
   return impl;
}

} // namespace

// Takes the vertices of an unfinished primitive off the total. With n = 3, a complete triangle, an
// end and two more vertices give a count of 5 and vp = 2, so the count becomes 3; a complete
// primitive subtracts 0. It needs the vertices_per_primitive variable, and leaves resetting it to
// the caller.
void nir_gs_discard_incomplete_primitive(nir_gs_counter_state *st, unsigned stream)
{
   const unsigned s = slot(st, stream);
   nir_value *vc = load(st, st->vertex_count[s]);
   nir_value *vp = load(st, st->vertices_per_primitive[s]);
   const unsigned n = vertices_per_primitive_of(st->b.shader->info.gs.output_primitive);
   nir_value *incomplete =
      nir_builder_alu_2src(&st->b, nir_op_ilt, vp, nir_builder_imm_int(&st->b, n, vp->bit_size));
   store(st, st->vertex_count[s],
         nir_builder_alu_2src(&st->b, nir_op_isub, vc,
                              nir_builder_alu_3src(&st->b, nir_op_bcsel, incomplete, vp, imm(st, 0))));
   if (st->count_primitives)
      store(st, st->primitive_count[s],
            nir_builder_alu_2src(&st->b, nir_op_isub, load(st, st->primitive_count[s]),
                                 nir_builder_alu_1src(&st->b, nir_op_b2i32, incomplete)));
}

bool nir_pass_gs_emit_counters(nir_shader_ir *shader, uint32_t options)
{
   nir_func_body *impl = entry_body(shader);
   if (!impl)
      return false; // not a shader this pass can count: nothing to do
   nir_gs_counter_state st = {};
   st.points = shader->info.gs.output_primitive == kPoints;
   // For points these options are cleared before the state is filled, so no primitive variables
   // are created and the discard is never called.
   if (st.points)
      options &= ~(nir_gs_count_primitives | nir_gs_count_vertices_per_primitive |
                   nir_gs_overwrite_incomplete);
   st.per_stream = options & nir_gs_per_stream;
   st.count_primitives = options & nir_gs_count_primitives;
   st.overwrite_incomplete = options & nir_gs_overwrite_incomplete;
   // Discarding needs the per-primitive count, so the overwrite option switches it on as well.
   st.count_vertices_per_primitive =
      options & (nir_gs_count_vertices_per_primitive | nir_gs_overwrite_incomplete);
   if (already_counted(impl, st.per_stream)) {
      nir_impl_settle_metadata(false, impl, nir_md_all);
      return false;
   }

   // The initial stores go at the start of the entry block so that they run before any counter is
   // loaded.
   st.b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   const uint8_t active = shader->info.gs.active_stream_mask;
   for (unsigned s = 0; s < kStreams; s++) {
      // Without per-stream counters all slots share the variables of stream 0, which are created
      // and initialised once.
      if (s && !st.per_stream) {
         st.vertex_count[s] = st.vertex_count[0];
         st.vertices_per_primitive[s] = st.vertices_per_primitive[0];
         st.primitive_count[s] = st.primitive_count[0];
         continue;
      }
      // Every stream has variables (an inactive stream's are never written); only the counted
      // ones are initialised.
      st.vertex_count[s] = nir_impl_make_local_var(impl, glsl_uint_type(), "vertex_count");
      if (st.count_primitives)
         st.primitive_count[s] = nir_impl_make_local_var(impl, glsl_uint_type(), "primitive_count");
      if (st.count_vertices_per_primitive)
         st.vertices_per_primitive[s] =
            nir_impl_make_local_var(impl, glsl_uint_type(), "vertices_per_primitive");
      if (st.per_stream && !(active >> s & 1))
         continue;
      store(&st, st.vertex_count[s], imm(&st, 0));
      // The count includes the primitive still open. When incomplete primitives are discarded,
      // three triangle vertices and an end raise it to 2, and the exit then finds vp = 0, below 3,
      // and subtracts 1, leaving 1.
      if (st.count_primitives)
         store(&st, st.primitive_count[s], imm(&st, 1));
      if (st.count_vertices_per_primitive)
         store(&st, st.vertices_per_primitive[s], imm(&st, 0));
   }

   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      nir_insn *next;
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
         next = nir_insn_next(insn);
         if (insn->kind != nir_insn_intrinsic)
            continue;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
         // Forms that already carry a counter are matched too and get fresh operands. The
         // replacements are inserted before the old instruction and the walk goes on after it, so
         // they are not visited again.
         const bool emit = in->intrinsic == nir_intrinsic_emit_vertex ||
                           in->intrinsic == nir_intrinsic_emit_vertex_with_counter;
         const bool end = in->intrinsic == nir_intrinsic_end_primitive ||
                          in->intrinsic == nir_intrinsic_end_primitive_with_counter;
         if (!emit && !end)
            continue;
         nir_builder_set_cursor(&st.b, nir_insert_before_instr, insn);
         const unsigned stream = nir_intrinsic_stream_id(in);
         if (emit)
            rewrite_emit_vertex(&st, stream);
         else
            rewrite_end_primitive(&st, stream);
         // The rewrite may have split the block (an if): continue after the old instruction.
         next = nir_insn_next(insn);
         // The outer loop must advance from the block that now holds the instruction, and this has
         // to be read before the instruction is detached.
         block = insn->block;
         nir_instr_detach(insn);
      }
   }
   // The exits are collected only after the walk, because the inserted ifs can change which blocks
   // precede the end block.
   const uint32_t preds = nir_block_pred_count(impl->end_block);
   std::vector<nir_bblock *> exits;
   for (uint32_t p = 0; p < preds; p++)
      exits.push_back(nir_block_pred(impl->end_block, p));
   for (nir_bblock *block : exits)
      report_counts(&st, block);
   nir_impl_settle_metadata(true, impl, nir_md_none);
   return true;
}
