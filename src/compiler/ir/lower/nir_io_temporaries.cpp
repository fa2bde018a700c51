// IO through temporaries: a shader's inputs and outputs become global temporaries that every
// existing access keeps naming, while clones of them become the real interface variables;
// copies between the two stand at the start of the entry point and before its exits (or before
// each vertex a geometry shader emits). Fragment interpolations interpolate the real input into
// a local temporary.
#include <vector>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

namespace {

// Existing derefs point at nir_variable records, so the pass keeps those records in place, demotes
// them to temporaries and gives their interface role to clones. Matching variables are unlinked,
// cloned, connected by copies and linked back together with their clones, after which the deref
// modes are repaired. Old and new variables sit in parallel vectors, where the same position means
// the same interface variable. In fragment shaders a map from old input to clone lets
// interpolations in the entry point reach the real input, since a temporary cannot be
// interpolated.
constexpr uint32_t output_like_modes[] = {nir_var_shader_out, nir_var_pixel_local_in,
                                          nir_var_pixel_local_out, nir_var_pixel_local};

const char *mode_word(uint32_t mode)
{
   switch (mode) {
   case nir_var_shader_in: return "in";
   case nir_var_pixel_local_in: return "pls_in";
   case nir_var_pixel_local_out: return "pls_out";
   case nir_var_pixel_local: return "pls_inout";
   default: return "out";
   }
}

bool is_interp(uint32_t id)
{
   return id == nir_intrinsic_interp_deref_at_centroid ||
          id == nir_intrinsic_interp_deref_at_offset ||
          id == nir_intrinsic_interp_deref_at_sample || id == nir_intrinsic_interp_deref_at_vertex;
}

// Unlinks the variables of one mode in list order. The successor is read before the removal, which
// changes the link being visited. The variables stay off the shader's list until
// nir_pass_io_through_temporaries pushes them back.
void take_mode(nir_shader_ir *shader, uint32_t mode, std::vector<nir_variable *> *into)
{
   nir_seq_link *next;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = next) {
      next = nir_seq_link_next(l);
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&v->data) == mode) {
         nir_seq_link_remove(l);
         into->push_back(v);
      }
   }
}

// The streams a variable is written to: its stream, or with packed streams those of its first n
// components.
uint32_t stream_set(const nir_variable *v, unsigned n)
{
   const uint16_t w = v->data.stream;
   if (!(w & NIR_VAR_STREAM_PACKED))
      return 1u << (w & 0x1f);
   uint32_t set = 0;
   // Two bits per component name its stream. With low bits 0100 and n = 2, component 0 gives
   // stream 0 and component 1 gives stream 1, so the set is 3.
   for (unsigned c = 0; c < n && c < 4; c++)
      set |= 1u << (w >> (2 * c) & 3);
   return set;
}

nir_variable *root_var(nir_deref_insn *d)
{
   for (; d; d = nir_deref_parent(d))
      if (d->deref_type == nir_deref_type_var)
         return d->var;
   return nullptr;
}

} // namespace

// Demotes old in place and returns the clone that carries its location and qualifiers from then
// on. old must still have its IO mode here, because the mode goes into the temporary's new name:
// an output color becomes out@color-temp.
nir_variable *nir_var_make_io_shadow(nir_shader_ir *shader, nir_variable *old)
{
   nir_variable *nv = nir_var_record_alloc(shader);
   // The struct assignment overwrites the list link too, so the clone's own link is saved and put
   // back.
   nir_seq_link link = nv->link;
   *nv = *old;
   nv->link = link;
   // After the assignment both records hold the same name pointer; the clone drops it before
   // taking the name over from old.
   nv->name = nullptr;
   nv->data.io_flags |= NIR_VAR_IO_UNMERGEABLE;
   nir_var_take_name(shader, nv, old);
   const uint32_t mode = nir_var_mode(&old->data);
   nir_var_format_name(shader, old, "%s@%s-temp", mode_word(mode), nv->name ? nv->name : "");
   old->data.layout_flags &= (uint8_t)~(NIR_VAR_COMPACT | NIR_VAR_FB_FETCH);
   // The read-only flag has to go along with the mode: nir_emit_io_copies skips read-only
   // destinations, so a demoted input that kept the flag would not be filled.
   old->data.mode_word = (old->data.mode_word & ~(NIR_VAR_MODE_MASK | NIR_VAR_READ_ONLY)) |
                         nir_var_shader_temp;
   return nv;
}

// Copies src[i] to dst[i] in either direction. One side of a pair is a shader_temp and the other
// still has its IO mode, so the mode checks below can tell loading from storing.
void nir_emit_io_copies(nir_build_ctx *b, const std::vector<nir_variable *> &dst,
                        const std::vector<nir_variable *> &src, unsigned stream)
{
   for (size_t i = 0; i < dst.size() && i < src.size(); i++) {
      nir_variable *d = dst[i], *s = src[i];
      const uint32_t smode = nir_var_mode(&s->data), dmode = nir_var_mode(&d->data);
      // An output has contents to load at the start only with framebuffer fetch. At the exits the
      // source is a temporary, so the copy passes this test.
      if (smode == nir_var_shader_out && !(s->data.layout_flags & NIR_VAR_FB_FETCH))
         continue;
      if (smode == nir_var_pixel_local_out || dmode == nir_var_pixel_local_in)
         continue;
      if (d->data.mode_word & NIR_VAR_READ_ONLY)
         continue;
      // A vertex on stream 1 tests bit value 2, so a variable written to stream 0 alone, with set
      // 1, is left out of that emit.
      if (!(stream_set(d, glsl_type_component_slot_count(s->type)) & (1u << stream)))
         continue;
      nir_build_copy_deref(b, nir_build_deref_var(b, d), nir_build_deref_var(b, s), 0, 0);
   }
}

// Recurses down to the variable first, then replays one link per level on the way back. The chain
// must therefore be rooted at a variable.
nir_deref_insn *nir_deref_clone_onto_var(nir_build_ctx *b, nir_variable *var, nir_deref_insn *deref)
{
   if (deref->deref_type == nir_deref_type_var)
      return nir_build_deref_var(b, var);
   nir_deref_insn *parent = nir_deref_clone_onto_var(b, var, nir_deref_parent(deref));
   switch (deref->deref_type) {
   case nir_deref_type_struct: return nir_build_deref_struct(b, parent, deref->strct_index);
   case nir_deref_type_ptr_as_array: {
      uint64_t k = 0;
      nir_value_const_u64(deref->arr.index.value, &k);
      return nir_build_deref_ptr_as_array(b, parent,
                                          nir_builder_imm_int(b, k, parent->def.bit_size));
   }
   default: {
      // An index value can be shared only within the shader that defines it. For a deref from
      // elsewhere, the index is rebuilt as an immediate.
      if (deref->insn.block && nir_cf_node_owner_impl(&deref->insn.block->cf)->function->shader ==
                                  b->shader)
         return nir_build_deref_array(b, parent, deref->arr.index.value);
      uint64_t k = 0;
      nir_value_const_u64(deref->arr.index.value, &k);
      return nir_build_deref_array_imm(b, parent, k);
   }
   }
}

void nir_emit_interp_copies(nir_build_ctx *b, nir_deref_insn **chain, nir_deref_insn *temp,
                            nir_deref_insn *input, nir_intrinsic_insn *interp)
{
   // temp and input are extended in step over the null-terminated chain, so both name the same
   // element when the loop ends and the interpolation is emitted.
   for (; *chain; chain++) {
      nir_deref_insn *d = *chain;
      if (d->deref_type == nir_deref_type_struct) {
         temp = nir_build_deref_struct(b, temp, d->strct_index);
         input = nir_build_deref_struct(b, input, d->strct_index);
         continue;
      }
      if (d->deref_type != nir_deref_type_array)
         continue;
      uint64_t k;
      if (nir_value_const_u64(d->arr.index.value, &k)) {
         temp = nir_build_deref_array_imm(b, temp, k);
         input = nir_build_deref_array_imm(b, input, k);
         continue;
      }
      // A run-time index: every element is interpolated.
      const uint32_t n = glsl_type_length(temp->type);
      // The recursion handles the rest of the chain, so nested run-time indices multiply: lengths
      // 3 and 2 give 6 interpolations. The load emitted afterwards picks its element from the
      // temporary with the original index.
      for (uint32_t i = 0; i < n; i++)
         nir_emit_interp_copies(b, chain + 1, nir_build_deref_array_imm(b, temp, i),
                                nir_build_deref_array_imm(b, input, i), interp);
      return;
   }
   nir_intrinsic_insn *copy = nir_intrinsic_alloc(b->shader, interp->intrinsic);
   copy->num_components = interp->num_components;
   copy->src[0].value = &input->def;
   if (interp->intrinsic != nir_intrinsic_interp_deref_at_centroid)
      copy->src[1].value = interp->src[1].value;
   nir_value_setup(&copy->insn, &copy->def, interp->def.num_components, interp->def.bit_size);
   nir_builder_emit_instr(b, &copy->insn);
   nir_build_store_deref(b, temp, &copy->def, nir_full_write_mask(copy->def.num_components), 0);
}

namespace {

void rewrite_interpolations(nir_shader_ir *shader, nir_func_body *impl, util_hashmap *inputs)
{
   // Collected before rewriting, because the rewrite removes instructions and inserts new
   // interpolations that a running walk could meet.
   std::vector<nir_intrinsic_insn *> found;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_intrinsic && is_interp(nir_insn_as_intrinsic(i)->intrinsic))
         found.push_back(nir_insn_as_intrinsic(i));
   });
   for (nir_intrinsic_insn *in : found) {
      nir_deref_insn *deref = nir_value_deref(in->src[0].value);
      nir_variable *old = deref ? root_var(deref) : nullptr;
      util_hashmap_entry *e = old ? util_hashmap_search(inputs, old) : nullptr;
      if (!e)
         continue;
      nir_variable *input = (nir_variable *)e->data;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &in->insn);
      nir_variable *temp = nir_impl_make_local_var(impl, input->type, "interp");
      nir_var_format_name(shader, temp, "%s-interp", input->name ? input->name : "");
      nir_deref_insn *td = nir_build_deref_var(&b, temp);
      nir_deref_insn *id = nir_build_deref_var(&b, input);
      nir_deref_chain chain;
      nir_deref_chain_build(&chain, deref, nullptr);
      nir_emit_interp_copies(&b, chain.path + 1, td, id, in);
      nir_deref_chain_free(&chain);
      nir_deref_insn *on_temp = nir_deref_clone_onto_var(&b, temp, deref);
      nir_intrinsic_insn *load = nir_intrinsic_alloc(shader, nir_intrinsic_load_deref);
      load->num_components = in->num_components;
      load->src[0].value = &on_temp->def;
      nir_intrinsic_set_access(load, 0);
      nir_value_setup(&load->insn, &load->def, in->def.num_components,
                      nir_var_value_bit_size(glsl_type_strip_arrays(deref->type)));
      nir_builder_emit_instr(&b, &load->insn);
      nir_value_move_all_uses(&in->def, &load->def);
      nir_instr_remove_and_free(&in->insn);
   }
}

} // namespace

bool nir_pass_io_through_temporaries(nir_shader_ir *shader, nir_func_body *entry, uint32_t modes)
{
   const unsigned stage = shader->info.stage;
   if (stage != ZORN_SHADER_VERTEX && stage != ZORN_SHADER_TESS_EVAL &&
       stage != ZORN_SHADER_GEOMETRY && stage != ZORN_SHADER_FRAGMENT) {
      nir_impl_settle_metadata(false, entry, nir_md_none);
      return false;
   }
   std::vector<nir_variable *> old_in, old_out, new_in, new_out;
   if (modes & nir_var_shader_in)
      take_mode(shader, nir_var_shader_in, &old_in);
   for (uint32_t mode : output_like_modes)
      if (modes & mode)
         take_mode(shader, mode, &old_out);
   // Nothing to shadow changes nothing.
   if (old_in.empty() && old_out.empty()) {
      nir_shader_settle_without_progress(shader);
      return false;
   }
   void *mem_ctx = memctx_create(nullptr);
   util_hashmap *input_map = util_hashmap_create_pointer_keyed(mem_ctx);
   for (nir_variable *v : old_out)
      new_out.push_back(nir_var_make_io_shadow(shader, v));
   for (nir_variable *v : old_in) {
      new_in.push_back(nir_var_make_io_shadow(shader, v));
      util_hashmap_insert(input_map, v, new_in.back());
   }
   const bool outputs = !old_out.empty();
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      const bool is_entry = impl == entry;
      if (is_entry && !old_in.empty()) {
         nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
         nir_emit_io_copies(&b, old_in, new_in, 0);
         if (stage == ZORN_SHADER_FRAGMENT)
            rewrite_interpolations(shader, impl, input_map);
      }
      // Emitting a vertex captures the outputs as they stand, so the copies go before the emits of
      // all functions with a body, and none are placed at the exits.
      if (outputs && stage == ZORN_SHADER_GEOMETRY) {
         nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
            if (i->kind != nir_insn_intrinsic)
               return;
            nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
            if (in->intrinsic != nir_intrinsic_emit_vertex &&
                in->intrinsic != nir_intrinsic_emit_vertex_with_counter)
               return;
            nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, i);
            nir_emit_io_copies(&b, new_out, old_out, nir_intrinsic_stream_id(in));
         });
      } else if (outputs && is_entry) {
         nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
         // Here the copies run from clone to temporary, which fills those that have readable
         // contents, such as framebuffer fetch outputs.
         nir_emit_io_copies(&b, old_out, new_out, 0);
         // Returns and fall-through both show up as predecessors of the end block. A jump must
         // stay last in its block, so the copies go ahead of it.
         for (uint32_t p = 0; p < nir_block_pred_count(impl->end_block); p++) {
            nir_bblock *pred = nir_block_pred(impl->end_block, p);
            nir_insn *last = nir_block_last_insn(pred);
            if (last && last->kind == nir_insn_jump)
               b = nir_builder_at(impl, nir_insert_before_instr, last);
            else
               b = nir_builder_at(impl, nir_insert_after_block, pred);
            nir_emit_io_copies(&b, new_out, old_out, 0);
         }
      }
      nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   }
   for (auto *list : {&old_in, &old_out, &new_in, &new_out})
      for (nir_variable *v : *list)
         nir_seq_list_push_tail(&shader->variables, &v->link);
   // Derefs carry modes of their own, and those of the old variables still say input or output
   // until this call.
   nir_shader_fix_deref_modes(shader);
   memctx_free(mem_ctx);
   return true;
}
