// Explicit variable layout: variables of the requested modes get types with explicit offsets,
// strides and alignments and a byte offset of their own (driver_location) in the memory of their
// mode; each memory's running size is stored where the rest of the compiler reads it.
#include <algorithm>
#include <initializer_list>

#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

// Where the running size of a mode starts and where its total goes (null: nowhere).
struct mode_size {
   uint32_t start;
   uint32_t *total;
};

mode_size size_of_mode(nir_shader_ir *shader, uint32_t mode)
{
   switch (mode) {
   case nir_var_uniform: return {0, &shader->num_uniforms};
   case nir_var_mem_global: return {shader->global_mem_size, &shader->global_mem_size};
   case nir_var_mem_shared: return {shader->info.shared_size, &shader->info.shared_size};
   case nir_var_shader_temp:
   case nir_var_function_temp: return {shader->scratch_size, &shader->scratch_size};
   case nir_var_mem_constant: return {shader->constant_data_size, &shader->constant_data_size};
   case nir_var_mem_task_payload:
      return {shader->info.task_payload_size, &shader->info.task_payload_size};
   case nir_var_mem_node_payload: return {0, &shader->node_payload_size};
   default: return {0, nullptr};
   }
}

uint32_t align_pot(uint32_t offset, uint32_t alignment)
{
   if (alignment == 0)
      return offset;
   return (offset + alignment - 1) & ~(alignment - 1);
}

// The explicit layout of workgroup memory: every aliased block shares one region placed after
// what the shader already uses; the other shared variables follow it, each taking its explicit
// size (their types keep the offsets and strides the module gave them).
bool assign_aliased_shared(nir_shader_ir *shader, glsl_size_align_cb size_align)
{
   uint32_t c = shader->info.shared_size;
   uint32_t largest = 0, alignment = 1;
   bool any = false;
   auto aliased = [](const nir_variable *v) {
      return (v->data.layout_flags & NIR_VAR_SHARED_BLOCK_ALIAS) != 0;
   };
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&v->data) != nir_var_mem_shared || !aliased(v))
         continue;
      uint32_t size = 0, align = 0;
      size_align(v->type, &size, &align);
      largest = std::max(largest, glsl_type_explicit_size(v->type, false));
      alignment = std::max(alignment, align);
   }
   uint32_t region = 0xffffffffu;
   if (largest) {
      region = align_pot(c, alignment);
      c = region + largest;
   }
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&v->data) != nir_var_mem_shared)
         continue;
      any = true;
      if (aliased(v)) {
         v->data.driver_location = region;
         continue;
      }
      uint32_t size = 0, align = 0;
      size_align(v->type, &size, &align);
      size = glsl_type_explicit_size(v->type, false);
      align = std::max(align, v->data.requested_alignment);
      c = align_pot(c, align);
      v->data.driver_location = c;
      c += size;
   }
   shader->info.shared_size = c;
   return any;
}

bool retype_derefs(nir_func_body *impl, uint32_t modes, glsl_size_align_cb size_align)
{
   bool progress = false;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      for (nir_insn *i = nir_block_first_insn(block); i; i = nir_insn_next(i)) {
         if (i->kind != nir_insn_deref)
            continue;
         nir_deref_insn *d = nir_insn_as_deref(i);
         if (!(d->modes & modes))
            continue;
         uint32_t size = 0, align = 0;
         const glsl_type *t = glsl_type_with_explicit_layout(d->type, size_align, &size, &align);
         if (t != d->type) {
            d->type = t;
            progress = true;
         }
         if (d->deref_type == nir_deref_type_cast) {
            const uint32_t stride = align_pot(size, align);
            if (stride != d->cast.ptr_stride) {
               d->cast.ptr_stride = stride;
               progress = true;
            }
         }
      }
   }
   return progress;
}

} // namespace

bool nir_assign_explicit_var_offsets(nir_shader_ir *shader, nir_seq_list *vars, uint32_t mode,
                                     glsl_size_align_cb size_align)
{
   const mode_size ms = size_of_mode(shader, mode);
   // In 64 bits, saturating at 32: variables past 4 GiB must not wrap onto the first ones, and a
   // saturated size is one no memory of the mode can hold.
   uint64_t offset = ms.start;
   bool any = false;
   for (nir_seq_link *l = nir_seq_list_first(vars); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&v->data) != mode)
         continue;
      any = true;
      uint32_t size = 0, align = 0;
      const glsl_type *t = glsl_type_with_explicit_layout(v->type, size_align, &size, &align);
      if (t != v->type)
         v->type = t;
      align = std::max(align, v->data.requested_alignment);
      const uint64_t at = align ? (offset + align - 1) / align * align : offset;
      v->data.driver_location = uint32_t(std::min<uint64_t>(at, UINT32_MAX));
      offset = std::min<uint64_t>(at + size, UINT32_MAX);
   }
   if (ms.total && (any || mode == nir_var_uniform || mode == nir_var_mem_node_payload))
      *ms.total = uint32_t(offset);
   return any;
}

bool nir_pass_assign_explicit_types(nir_shader_ir *shader, uint32_t modes,
                                    glsl_size_align_cb size_align)
{
   bool progress = false;
   for (uint32_t mode : {(uint32_t)nir_var_uniform, (uint32_t)nir_var_mem_global})
      if (modes & mode)
         progress |= nir_assign_explicit_var_offsets(shader, &shader->variables, mode, size_align);
   if (modes & nir_var_mem_shared) {
      if (shader->info.shared_memory_explicit_layout)
         progress |= assign_aliased_shared(shader, size_align);
      else
         progress |= nir_assign_explicit_var_offsets(shader, &shader->variables,
                                                     nir_var_mem_shared, size_align);
   }
   for (uint32_t mode :
        {(uint32_t)nir_var_shader_temp, (uint32_t)nir_var_mem_constant,
         (uint32_t)nir_var_shader_call_data, (uint32_t)nir_var_ray_hit_attrib,
         (uint32_t)nir_var_mem_task_payload, (uint32_t)nir_var_mem_node_payload,
         (uint32_t)nir_var_mem_node_payload_in})
      if (modes & mode)
         progress |= nir_assign_explicit_var_offsets(shader, &shader->variables, mode, size_align);

   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool body_progress = false;
      if (modes & nir_var_function_temp)
         body_progress |= nir_assign_explicit_var_offsets(shader, &impl->locals,
                                                          nir_var_function_temp, size_align);
      // Blocks of explicitly laid-out workgroup memory keep the offsets the module gave them.
      const uint32_t retyped =
         shader->info.shared_memory_explicit_layout ? modes & ~(uint32_t)nir_var_mem_shared : modes;
      body_progress |= retype_derefs(impl, retyped, size_align);
      nir_impl_settle_metadata(body_progress, impl,
                               nir_md_cfg_kept | nir_md_live_values | nir_md_loop_facts);
      progress |= body_progress;
   }
   return progress;
}
