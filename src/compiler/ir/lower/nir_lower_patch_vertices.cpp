// Patch-vertex count lowering: every load of the input patch's vertex count becomes the count
// fixed when the pipeline is built, or a load of a uniform the driver fills from a state slot.
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

// One instance lives for a whole run of the pass, so the variable made for the first load also
// serves loads in later functions.
struct patch_vertices_state {
   uint32_t count;
   const uint16_t *tokens;
   nir_variable *uniform; // made on first need
};

// Emits a variable deref and a 32-bit scalar load through it at the builder's cursor, and returns
// the loaded value. The variable is cached in st, but the deref is built anew per call, next to
// the load that uses it.
nir_value *load_uniform(nir_build_ctx *b, patch_vertices_state *st)
{
   if (!st->uniform)
      st->uniform = nir_shader_make_state_var(b->shader, glsl_int_type(), "gl_PatchVerticesIn",
                                              st->tokens);
   nir_deref_insn *d = nir_deref_alloc(b->shader, nir_deref_type_var);
   d->var = st->uniform;
   d->modes = nir_var_mode(&st->uniform->data);
   d->type = st->uniform->type;
   // The deref's own value is a pointer: kernels take its width from the shader info, other stages
   // use 32 bits.
   const unsigned ptr_bits =
      b->shader->info.stage == ZORN_SHADER_KERNEL ? b->shader->info.cs.ptr_size : 32;
   nir_value_setup(&d->insn, &d->def, 1, ptr_bits);
   nir_builder_emit_instr(b, &d->insn);
   nir_intrinsic_insn *load = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_deref);
   load->num_components = 1;
   load->src[0].value = &d->def;
   nir_value_setup(&load->insn, &load->def, 1, 32);
   nir_builder_emit_instr(b, &load->insn);
   return &load->def;
}

} // namespace

bool nir_pass_lower_patch_vertices(nir_shader_ir *shader, uint32_t static_count,
                                   const uint16_t *tokens)
{
   // With neither a count nor tokens there is nothing to lower to, so the shader stays untouched.
   if (!static_count && !tokens)
      return false;
   patch_vertices_state st = {static_count, tokens, nullptr};
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
         nir_insn *next;
         for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
            // Fetched before the body can detach insn from the block.
            next = nir_insn_next(insn);
            if (insn->kind != nir_insn_intrinsic ||
                nir_insn_as_intrinsic(insn)->intrinsic != nir_intrinsic_load_patch_vertices_in)
               continue;
            nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
            // A non-zero static count wins even when tokens are given too; zero means the count is
            // not known at build time.
            nir_value *v = static_count ? nir_builder_imm_int(&b, static_count, 32)
                                        : load_uniform(&b, &st);
            // The uses have to move to the new value before the instruction that defines the old
            // one is detached.
            nir_value_move_all_uses(&nir_insn_as_intrinsic(insn)->def, v);
            nir_instr_detach(insn);
            progress = true;
         }
      }
      nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
   }
   return progress;
}
