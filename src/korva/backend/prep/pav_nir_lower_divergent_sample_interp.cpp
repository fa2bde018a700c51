// Interpolation at a sample index that differs between the invocations of a subgroup runs in a
// loop: each iteration takes the index of the first active invocation, the invocations with
// that index interpolate and leave, and the rest go round again, so that every interpolation
// the hardware sees has one index for all its invocations.
#include <vector>

#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

// Marks barycentrics this pass has placed in a loop.
constexpr uint8_t kInLoop = 0x1;

nir_intrinsic_insn *barycentric_at_sample(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_intrinsic)
      return nullptr;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(p);
   return in->intrinsic == nir_intrinsic_load_barycentric_at_sample ? in : nullptr;
}

bool index_needs_loop(nir_intrinsic_insn *bary)
{
   nir_value *s = bary->src[0].value;
   return !nir_value_derives_from_constants(s) &&
          nir_def_divergent_at_block(s, nir_operand_use_block(&bary->src[0]));
}

// Takes the instruction out and opens, where it stood, a loop whose body starts with an if on
// the sample index being the first active invocation's; returns that index.
nir_value *open_uniform_index_loop(nir_build_ctx *b, nir_insn *insn, nir_value *s)
{
   nir_insn *prev = nir_insn_prev(insn);
   if (prev)
      nir_builder_set_cursor(b, nir_insert_after_instr, prev);
   else
      nir_builder_set_cursor(b, nir_insert_before_block, insn->block);
   nir_instr_detach(insn);
   nir_builder_open_loop(b);
   nir_intrinsic_insn *first = nir_intrinsic_alloc(b->shader, nir_intrinsic_read_first_invocation);
   first->src[0].value = s;
   first->num_components = s->num_components;
   nir_value_setup(&first->insn, &first->def, s->num_components, s->bit_size);
   nir_builder_emit_instr(b, &first->insn);
   nir_builder_open_if(b, nir_builder_alu_2src(b, nir_op_ieq, s, &first->def));
   return &first->def;
}

// Puts the instruction back at the builder and leaves the loop after it. The if and the loop
// stay open: an invocation whose index differs runs the body again.
void place_and_break(nir_build_ctx *b, nir_insn *insn)
{
   nir_builder_emit_instr(b, insn);
   nir_builder_emit_instr(b, &nir_jump_alloc(b->shader, nir_jump_break)->insn);
}

template <typename F>
void each_intrinsic(nir_func_body *impl, uint32_t id, F f)
{
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn))
         if (insn->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(insn)->intrinsic == id)
            f(nir_insn_as_intrinsic(insn));
}

bool lower_body(nir_func_body *impl)
{
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   // Interpolations first: each gets a loop and a barycentric of its own.
   std::vector<nir_intrinsic_insn *> loads;
   each_intrinsic(impl, nir_intrinsic_load_interpolated_input, [&](nir_intrinsic_insn *in) {
      nir_intrinsic_insn *bary = barycentric_at_sample(in->src[0].value);
      if (bary && !(bary->insn.pass_flags & kInLoop) && index_needs_loop(bary))
         loads.push_back(in);
   });
   for (nir_intrinsic_insn *load : loads) {
      nir_intrinsic_insn *bary = barycentric_at_sample(load->src[0].value);
      nir_value *first = open_uniform_index_loop(&b, &load->insn, bary->src[0].value);
      nir_intrinsic_insn *uniform = nir_intrinsic_alloc(b.shader, nir_intrinsic_load_barycentric_at_sample);
      uniform->src[0].value = first;
      nir_intrinsic_set_interp_mode(uniform, nir_intrinsic_interp_mode(bary));
      nir_value_setup(&uniform->insn, &uniform->def, 2, bary->def.bit_size);
      uniform->insn.pass_flags |= kInLoop;
      nir_builder_emit_instr(&b, &uniform->insn);
      load->src[0].value = &uniform->def;
      place_and_break(&b, &load->insn);
   }
   // Barycentrics read otherwise are moved into such a loop themselves.
   std::vector<nir_intrinsic_insn *> barys;
   each_intrinsic(impl, nir_intrinsic_load_barycentric_at_sample, [&](nir_intrinsic_insn *in) {
      if (!(in->insn.pass_flags & kInLoop) && nir_value_has_uses(&in->def) && index_needs_loop(in))
         barys.push_back(in);
   });
   for (nir_intrinsic_insn *bary : barys) {
      nir_value *first = open_uniform_index_loop(&b, &bary->insn, bary->src[0].value);
      bary->src[0].value = first;
      bary->insn.pass_flags |= kInLoop;
      place_and_break(&b, &bary->insn);
   }
   return !loads.empty() || !barys.empty();
}

} // namespace

bool pav_nir_lower_divergent_sample_interp(nir_shader_ir *shader)
{
   nir_shader_compute_divergence(shader);
   nir_shader_zero_pass_flags(shader);
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (impl)
         progress |= nir_impl_settle_metadata(lower_body(impl), impl, nir_md_none);
   }
   return progress;
}
