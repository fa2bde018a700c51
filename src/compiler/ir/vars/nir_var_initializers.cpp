// Variable initialisers become stores at the top of the function bodies, and a compute-like
// entry point can clear its whole workgroup-shared memory cooperatively before anything else
// runs.
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/shader_enums.h"

namespace {

// Kept by the initialiser lowering: block numbers, dominance, live values and the dominance
// table.
constexpr uint32_t kept_by_initializers = 0x87;

// Stands in for absent parts of an initialiser. It has no elements, so asking it for one returns
// it again and a missing subtree reads as zero at any depth.
const nir_const_init zero_tree = {};

// Element i of a constant tree; trees with fewer elements read as zero.
const nir_const_init *element_of(const nir_const_init *c, uint32_t i)
{
   return c && i < c->num_elements && c->elements[i] ? c->elements[i] : &zero_tree;
}

// Zero does not count, which keeps the shift path away from it.
bool is_power_of_two(uint32_t v)
{
   return v && !(v & (v - 1));
}

// Rounds down: 16 gives 4, 20 also gives 4, and 0 gives 0.
unsigned log2_of(uint32_t v)
{
   unsigned n = 0;
   while (v >>= 1)
      n++;
   return n;
}

// When several functions are marked as entry points, the last in the list is taken.
nir_func_record *last_entry_point(nir_shader_ir *shader)
{
   nir_func_record *entry = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_func_record>(l)->is_entrypoint)
         entry = nir_link_owner<nir_func_record>(l);
   return entry;
}

// Writes chunk bytes as 32-bit components, so a chunk of 16 becomes one four-component store. The
// offset must be a multiple of chunk, because the alignment set below promises that.
void store_shared_zero(nir_build_ctx *b, nir_value *offset, uint32_t chunk)
{
   const unsigned n = chunk / 4;
   nir_value *zero = nir_builder_const(b, n, 32, nullptr);
   nir_intrinsic_insn *st = nir_intrinsic_alloc(b->shader, nir_intrinsic_store_shared);
   st->num_components = (uint8_t)n;
   st->src[0].value = zero;
   st->src[1].value = offset;
   nir_intrinsic_set_write_mask(st, nir_full_write_mask(n));
   nir_intrinsic_set_base(st, 0);
   nir_intrinsic_set_align_mul(st, chunk);
   nir_intrinsic_set_align_offset(st, 0);
   nir_builder_emit_instr(b, &st->insn);
}

} // namespace

// Walks the type and the constant tree together and emits one store per vector or scalar. A struct
// { vec4 a; float b[2]; } gives three stores. The constant must not be null, which element_of
// guarantees for the nested calls.
void nir_emit_constant_stores(nir_build_ctx *b, nir_deref_insn *deref, const nir_const_init *c)
{
   const glsl_type *t = deref->type;
   // A cooperative matrix is not walked element by element: one scalar constant is passed to a
   // single construct instruction that takes the deref as its destination.
   if (glsl_get_base_kind(t) == GLSL_TYPE_COOP_MATRIX) {
      const glsl_type *elem = glsl_coop_matrix_element_type(t);
      nir_value *v = nir_builder_const(b, 1, nir_var_value_bit_size(elem), c->values);
      nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_cmat_construct);
      in->src[0].value = &deref->def;
      in->src[1].value = v;
      nir_builder_emit_instr(b, &in->insn);
      return;
   }
   if (glsl_type_is_vector_or_scalar(t)) {
      const unsigned n = t->vector_elements ? t->vector_elements : 1;
      nir_value *v = nir_builder_const(b, n, nir_var_value_bit_size(t), c->values);
      nir_build_store_deref(b, deref, v, nir_full_write_mask(n), 0);
      return;
   }
   const uint32_t len = glsl_type_length(t);
   if (glsl_type_is_struct_or_interface(t)) {
      for (uint32_t i = 0; i < len; i++)
         nir_emit_constant_stores(b, nir_build_deref_struct(b, deref, i), element_of(c, i));
      return;
   }
   // Arrays and matrices both end up here, a matrix with one store per column.
   for (uint32_t i = 0; i < len; i++)
      nir_emit_constant_stores(b, nir_build_deref_array_imm(b, deref, i), element_of(c, i));
}

// Places the stores at the start of the entry block of the builder's function and clears each
// initialiser once it is emitted, so a later run over the same list does not emit it again. A
// constant initialiser wins over a pointer initialiser when both are set.
bool nir_var_list_emit_initializers(nir_build_ctx *b, nir_seq_list *vars, uint32_t modes)
{
   nir_builder_set_cursor(b, nir_insert_before_block, nir_impl_entry_block(b->impl));
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(vars); l; l = nir_seq_link_next(l)) {
      nir_variable *var = nir_link_owner<nir_variable>(l);
      if (!(nir_var_mode(&var->data) & modes))
         continue;
      if (var->constant_initializer) {
         nir_emit_constant_stores(b, nir_build_deref_var(b, var), var->constant_initializer);
         var->constant_initializer = nullptr;
         progress = true;
      } else if (var->pointer_initializer) {
         // The value stored is the other variable's deref itself, that is, a pointer to it and not
         // its contents.
         nir_deref_insn *src = nir_build_deref_var(b, var->pointer_initializer);
         nir_deref_insn *dst = nir_build_deref_var(b, var);
         nir_build_store_deref(b, dst, &src->def, nir_full_write_mask(src->def.num_components),
                               0);
         var->pointer_initializer = nullptr;
         progress = true;
      }
   }
   return progress;
}

// Shader-level variables are initialised only in functions marked as entry points, since a store
// in a helper would reset them on each call. Function temporaries are handled in every function
// that has a body.
bool nir_pass_lower_var_initializers(nir_shader_ir *shader, uint32_t modes)
{
   const uint32_t global_modes = nir_var_function_temp | nir_var_shader_temp |
                                 nir_var_shader_out | nir_var_system_value;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      if (!f->impl)
         continue;
      nir_build_ctx b = nir_builder_at(f->impl, nir_insert_before_block,
                                       nir_impl_entry_block(f->impl));
      bool body_progress = false;
      if ((modes & (nir_var_shader_temp | nir_var_shader_out | nir_var_system_value)) &&
          f->is_entrypoint)
         body_progress |=
            nir_var_list_emit_initializers(&b, &shader->variables, modes & global_modes);
      if (modes & nir_var_function_temp)
         body_progress |=
            nir_var_list_emit_initializers(&b, &f->impl->locals, nir_var_function_temp);
      progress |= nir_impl_settle_metadata(body_progress, f->impl, kept_by_initializers);
   }
   return progress;
}

// Each invocation clears the chunk at its local index times chunk_size, then steps by the size of
// one chunk per invocation. With a 4x4x1 workgroup, chunks of 16 and 1024 bytes the step is 256,
// so invocation 3 clears offsets 48, 304, 560 and 816 and stops at 1072. The return value is false
// only when nothing was emitted.
bool nir_pass_zero_init_shared_memory(nir_shader_ir *shader, uint32_t shared_size,
                                      uint32_t chunk_size)
{
   nir_func_record *entry = last_entry_point(shader);
   // Every store writes chunk_size / 4 components, one to sixteen.
   if (!entry || !entry->impl || chunk_size % 4 || chunk_size == 0 || chunk_size > 64)
      return false;
   nir_func_body *impl = entry->impl;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));

   nir_value *idx = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index,
                                                     0, 1, 32);
   nir_value *first;
   const bool avoid_shift = shader->options && shader->options->no_shift_multiply;
   if (is_power_of_two(chunk_size) && !avoid_shift)
      first = nir_builder_alu_2src(&b, nir_op_ishl, idx,
                                   nir_builder_imm_int(&b, log2_of(chunk_size), 32));
   else
      first = nir_builder_alu_2src(&b, nir_op_imul, idx, nir_builder_imm_int(&b, chunk_size, 32));

   const uint16_t *wg = shader->info.workgroup_size;
   // Computed in 64 bits because the product can exceed 32. The narrowed stride is used only in
   // the loop branch, where it is known to be below shared_size and so to fit.
   const uint64_t stride64 = (uint64_t)chunk_size * wg[0] * wg[1] * wg[2];
   const uint32_t stride = (uint32_t)stride64;
   nir_value *size = nir_builder_imm_int(&b, shared_size, 32);
   if (stride64 < shared_size) {
      // The offset is kept in a local variable, so the loop can be built without a phi.
      nir_variable *it = nir_impl_make_local_var(impl, glsl_uint_type(), "zero_init_iterator");
      nir_build_store_deref(&b, nir_build_deref_var(&b, it), first, 1, 0);
      nir_loop_node *loop = nir_builder_open_loop(&b);
      nir_value *off = nir_build_load_deref(&b, nir_build_deref_var(&b, it), 0);
      // Tested ahead of the store, so an invocation whose first offset is already past the end
      // writes nothing.
      nir_if_node *done = nir_builder_open_if(&b, nir_builder_alu_2src(&b, nir_op_uge, off, size));
      nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
      nir_builder_close_if(&b, done);
      store_shared_zero(&b, off, chunk_size);
      nir_value *next =
         stride ? nir_builder_alu_2src(&b, nir_op_iadd, off, nir_builder_imm_int(&b, stride, 32))
                : off;
      nir_build_store_deref(&b, nir_build_deref_var(&b, it), next, 1, 0);
      nir_builder_close_loop(&b, loop);
   } else {
      // One chunk per invocation covers the whole memory here, and the test holds back the surplus
      // ones. With 64 invocations, chunks of 16 and 256 bytes, invocations 0 to 15 write and the
      // others skip. A shared_size of 0 also lands here and writes nothing.
      nir_if_node *nif = nir_builder_open_if(&b, nir_builder_alu_2src(&b, nir_op_ult, first, size));
      store_shared_zero(&b, first, chunk_size);
      nir_builder_close_if(&b, nif);
   }

   // Invocations clear different chunks, so each one must wait for the others before the original
   // body may read shared memory. Without the barrier an invocation could see a chunk not yet
   // cleared, or have its own writes zeroed by a slower one.
   nir_intrinsic_insn *bar = nir_intrinsic_alloc(shader, nir_intrinsic_barrier);
   nir_intrinsic_set_execution_scope(bar, SCOPE_WORKGROUP);
   nir_intrinsic_set_memory_scope(bar, SCOPE_WORKGROUP);
   nir_intrinsic_set_memory_semantics(bar, 3); // acquire and release
   nir_intrinsic_set_memory_modes(bar, nir_var_mem_shared);
   nir_builder_emit_instr(&b, &bar->insn);
   // The new branches and loop change the control flow, so no earlier analysis is kept, unlike in
   // the initialiser pass, which adds only straight-line stores.
   nir_impl_settle_metadata(true, impl, nir_md_none);
   return true;
}
