// Creating the records of the IR, placing instructions, moving, detaching and freeing them,
// and removing an instruction together with the producers that die with it.
//
// An instruction that is not in a block has no operand on any use ring; placing it links every
// operand use and numbers its value; detaching it unlinks every operand use; freeing it
// assumes that it is detached.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_checked.h"
#include "util/numeric/half_float.h"
#include "util/mem/memctx.h"

namespace {

// Instruction storage: zero-filled from the shader's slab, after a debug prefix when the
// shader keeps debug information.
nir_insn *insn_alloc(nir_shader_ir *shader, size_t size, nir_insn_kind kind)
{
   const size_t prefix = shader->has_debug_info ? sizeof(nir_debug_prefix) : 0;
   auto *storage = (uint8_t *)nir_checked(gcslab_zalloc8(shader->heap, (uint32_t)(size + prefix)));
   auto *insn = (nir_insn *)(storage + prefix);
   insn->kind = kind;
   insn->has_debug_info = prefix != 0;
   insn->instr_num = 0;
   return insn;
}

void value_init_detached(nir_value *v, unsigned num_components, unsigned bit_size)
{
   v->uses.prev = v->uses.next = &v->uses;
   v->index = NIR_VALUE_INDEX_NONE;
   v->num_components = (uint8_t)num_components;
   v->bit_size = (uint8_t)bit_size;
   v->divergent = 1;
   v->loop_invariant = 0;
}

void identity_swizzle(nir_alu_operand *src)
{
   for (unsigned i = 0; i < 16; i++)
      src->swizzle[i] = (uint8_t)i;
}

bool is_shader_scope_mode(uint32_t mode)
{
   return mode && (mode & (mode - 1)) == 0 && (mode & nir_var_shader_scope_modes) == mode;
}

void free_separate_name(nir_variable *var)
{
   if (var->name && var->name != var->inline_name)
      memctx_free(var->name);
   var->name = nullptr;
}

nir_func_body *insn_impl(const nir_insn *insn)
{
   if (!insn->block)
      return nullptr;
   nir_cf_item *node = &insn->block->cf;
   while (node && node->kind != nir_cf_function)
      node = node->parent;
   return node ? nir_cf_as_body(node) : nullptr;
}

// The value an instruction produces (an intrinsic only with a result) gets its number when
// the instruction is placed in a body.
void number_value(nir_insn *insn, nir_func_body *impl)
{
   nir_value *v = nir_instr_result(insn);
   if (!v || !impl || v->index != NIR_VALUE_INDEX_NONE)
      return;
   v->index = impl->ssa_alloc++;
   impl->valid_md &= ~(uint32_t)nir_metadata_live_defs;
}

// An operand's use at the end of its value's ring (as nir_operand_link_use links it), inline:
// placing links every operand of every instruction built.
inline void link_use(nir_operand *op)
{
   nir_use_ring *head = &op->value->uses;
   op->use.next = head;
   op->use.prev = head->prev;
   head->prev->next = &op->use;
   head->prev = &op->use;
}

void link_operands(nir_insn *insn)
{
   nir_foreach_operand(insn, [insn](nir_operand *op) {
      op->parent = (uintptr_t)insn;
      if (op->value)
         link_use(op);
   });
}

// An operand's use taken off its ring (as nir_operand_unlink_use takes it), inline for the
// same reason: detaching unlinks every operand of every instruction removed.
inline void unlink_use(nir_operand *op)
{
   if (op->use.next) {
      op->use.prev->next = op->use.next;
      op->use.next->prev = op->use.prev;
   }
   op->use.next = op->use.prev = nullptr;
}

void unlink_operands(nir_insn *insn)
{
   nir_foreach_operand(insn, [](nir_operand *op) {
      if (op->value)
         unlink_use(op);
   });
}

// The instruction's link between two neighbours (sentinels included), inline for the same
// reason as link_use.
inline void link_between(nir_seq_link *before, nir_seq_link *after, nir_seq_link *node)
{
   node->prev = before;
   node->next = after;
   before->next = node;
   after->prev = node;
}

void link_into_block(nir_insert_kind kind, void *target, nir_insn *insn)
{
   switch (kind) {
   case nir_insert_before_block: {
      nir_seq_list *list = &((nir_bblock *)target)->instrs;
      link_between(&list->head, list->head.next, &insn->link);
      break;
   }
   case nir_insert_after_block: {
      nir_seq_list *list = &((nir_bblock *)target)->instrs;
      link_between(list->tail.prev, &list->tail, &insn->link);
      break;
   }
   case nir_insert_before_instr: {
      nir_seq_link *at = &((nir_insn *)target)->link;
      link_between(at->prev, at, &insn->link);
      break;
   }
   case nir_insert_after_instr: {
      nir_seq_link *at = &((nir_insn *)target)->link;
      link_between(at, at->next, &insn->link);
      break;
   }
   }
}

nir_bblock *block_of_point(nir_insert_kind kind, void *target)
{
   if (kind == nir_insert_before_block || kind == nir_insert_after_block)
      return (nir_bblock *)target;
   return ((nir_insn *)target)->block;
}

// The point in canonical form: before a non-empty block, after an instruction that is not
// last, or after a block.
nir_insert_point normalise(nir_insert_kind kind, void *target)
{
   if (kind == nir_insert_before_instr) {
      nir_insn *insn = (nir_insn *)target;
      if (nir_insn *prev = nir_insn_prev(insn))
         return {nir_insert_after_instr, prev};
      return normalise(nir_insert_before_block, insn->block);
   }
   if (kind == nir_insert_after_instr) {
      nir_insn *insn = (nir_insn *)target;
      if (!nir_insn_next(insn))
         return {nir_insert_after_block, insn->block};
      return {kind, target};
   }
   if (kind == nir_insert_before_block && !nir_block_first_insn((nir_bblock *)target))
      return {nir_insert_after_block, target};
   return {kind, target};
}

// The point just before an instruction that is about to leave its block.
nir_insert_point point_before(nir_insn *insn)
{
   if (nir_insn *prev = nir_insn_prev(insn))
      return {nir_insert_after_instr, prev};
   return {nir_insert_before_block, insn->block};
}

bool producer_is_removable(nir_insn *p)
{
   switch (p->kind) {
   case nir_insn_alu:
   case nir_insn_deref:
   case nir_insn_tex:
   case nir_insn_load_const:
   case nir_insn_undef:
   case nir_insn_phi: return true;
   case nir_insn_intrinsic:
      return nir_intrinsic_table[nir_insn_as_intrinsic(p)->intrinsic].flags &
             NIR_INTRINSIC_CAN_ELIMINATE;
   default: return false;
   }
}

} // namespace

// ---- Shader, variables and functions ----------------------------------------------------------

nir_shader_ir *nir_shader_ir_create(void *mem_ctx, unsigned stage,
                                    const nir_compiler_options *options)
{
   auto *shader = nir_checked((nir_shader_ir *)memctx_zalloc(mem_ctx, sizeof(nir_shader_ir)));
   shader->heap = nir_checked(gcslab_create(shader));
   nir_seq_list_init(&shader->variables);
   nir_seq_list_init(&shader->functions);
   shader->options = options;
   shader->info.stage = (uint8_t)stage;
   shader->info.prev_stage = 0xff;
   shader->info.next_stage = 0xff;
   shader->info.max_subgroup_size = 128;
   shader->info.min_subgroup_size = 1;
   return shader;
}

nir_variable *nir_var_record_alloc(nir_shader_ir *shader)
{
   return nir_checked((nir_variable *)gcslab_zalloc8(shader->heap, sizeof(nir_variable)));
}

void nir_var_set_name(void *mem_ctx, nir_variable *var, const char *name)
{
   free_separate_name(var);
   if (!name)
      return;
   const size_t len = strlen(name);
   if (len < NIR_VAR_INLINE_NAME_BYTES) {
      memcpy(var->inline_name, name, len + 1);
      var->name = var->inline_name;
   } else {
      var->name = nir_checked(memctx_strdup(mem_ctx, name));
   }
}

void nir_var_format_name(void *mem_ctx, nir_variable *var, const char *fmt, ...)
{
   free_separate_name(var);
   va_list args;
   va_start(args, fmt);
   char buf[NIR_VAR_INLINE_NAME_BYTES];
   va_list copy;
   va_copy(copy, args);
   const int len = vsnprintf(buf, sizeof(buf), fmt, copy);
   va_end(copy);
   if (len >= 0 && (size_t)len + 1 <= NIR_VAR_INLINE_NAME_BYTES) {
      memcpy(var->inline_name, buf, (size_t)len + 1);
      var->name = var->inline_name;
   } else if (len >= 0) {
      var->name = nir_checked((char *)memctx_alloc(mem_ctx, (uint32_t)len + 1));
      vsnprintf(var->name, (size_t)len + 1, fmt, args);
   }
   va_end(args);
}

void nir_var_take_name(void *mem_ctx, nir_variable *dst, nir_variable *src)
{
   if (dst == src) {
      if (src->name && src->name != src->inline_name)
         memctx_reparent(mem_ctx, src->name);
      return;
   }
   free_separate_name(dst);
   if (!src->name)
      return;
   if (src->name == src->inline_name) {
      memcpy(dst->inline_name, src->inline_name, NIR_VAR_INLINE_NAME_BYTES);
      dst->name = dst->inline_name;
   } else {
      memctx_reparent(mem_ctx, src->name);
      dst->name = src->name;
   }
   src->name = nullptr;
}

void nir_shader_append_var(nir_shader_ir *shader, nir_variable *var)
{
   if (is_shader_scope_mode(nir_var_mode(&var->data)))
      nir_seq_list_push_tail(&shader->variables, &var->link);
}

nir_variable *nir_shader_make_variable(nir_shader_ir *shader, uint32_t mode,
                                       const glsl_type *type, const char *name)
{
   nir_variable *var = nir_var_record_alloc(shader);
   nir_var_set_name(shader, var, name);
   var->type = type;
   var->data.mode_word = mode & NIR_VAR_MODE_MASK;
   const unsigned stage = shader->info.stage;
   const uint16_t smooth = (uint16_t)(1u << NIR_VAR_INTERP_SHIFT);
   if (mode == nir_var_shader_in) {
      var->data.mode_word |= NIR_VAR_READ_ONLY;
      if (stage != ZORN_SHADER_VERTEX && stage != ZORN_SHADER_KERNEL)
         var->data.qualifiers |= smooth;
   } else if (mode == nir_var_shader_out) {
      if (stage != ZORN_SHADER_FRAGMENT)
         var->data.qualifiers |= smooth;
   } else if (mode == nir_var_uniform) {
      var->data.mode_word |= NIR_VAR_READ_ONLY;
   }
   nir_shader_append_var(shader, var);
   return var;
}

nir_variable *nir_impl_make_local_var(nir_func_body *impl, const glsl_type *type,
                                      const char *name)
{
   nir_shader_ir *shader = impl->function->shader;
   nir_variable *var = nir_var_record_alloc(shader);
   nir_var_set_name(shader, var, name);
   var->type = type;
   var->data.mode_word = nir_var_function_temp;
   nir_seq_list_push_tail(&impl->locals, &var->link);
   return var;
}

nir_variable *nir_shader_make_state_var(nir_shader_ir *shader, const glsl_type *type,
                                        const char *name, const uint16_t tokens[4])
{
   nir_variable *var = nir_var_record_alloc(shader);
   nir_var_set_name(shader, var, name);
   var->type = type;
   var->data.mode_word = nir_var_uniform | NIR_VAR_READ_ONLY;
   var->state_slots = nir_checked((uint64_t *)memctx_zalloc(shader, sizeof(uint64_t)));
   memcpy(var->state_slots, tokens, sizeof(uint64_t));
   var->num_state_slots = 1;
   nir_shader_append_var(shader, var);
   shader->num_uniforms++;
   return var;
}

nir_variable *nir_shader_make_var_at_location(nir_shader_ir *shader, uint32_t mode,
                                              int32_t location, const glsl_type *type)
{
   const unsigned stage = shader->info.stage;
   const char *name;
   uint32_t *counter = nullptr;
   if (mode == nir_var_shader_in) {
      name = stage == ZORN_SHADER_VERTEX ? glsl_vert_attrib_label((unsigned)location)
                                         : glsl_varying_slot_label((unsigned)location, stage);
      counter = &shader->num_inputs;
   } else if (mode == nir_var_shader_out) {
      name = stage == ZORN_SHADER_FRAGMENT ? glsl_frag_result_label((unsigned)location)
                                           : glsl_varying_slot_label((unsigned)location, stage);
      counter = &shader->num_outputs;
   } else {
      mode = nir_var_system_value;
      name = glsl_system_value_label((unsigned)location);
   }
   nir_variable *var = nir_shader_make_variable(shader, mode, type, name);
   var->data.location = location;
   if (counter)
      var->data.driver_location = (*counter)++;
   return var;
}

nir_variable *nir_shader_var_at_location_or_new(nir_shader_ir *shader, uint32_t mode_mask,
                                                int32_t location, const glsl_type *type)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *var = nir_link_owner<nir_variable>(l);
      if ((nir_var_mode(&var->data) & mode_mask) && var->data.location == location)
         return var;
   }
   return nir_shader_make_var_at_location(shader, mode_mask, location, type);
}

nir_func_record *nir_shader_add_function(nir_shader_ir *shader, const char *name)
{
   auto *f = nir_checked((nir_func_record *)memctx_zalloc(shader, sizeof(nir_func_record)));
   f->name = nir_checked(memctx_strdup(f, name ? name : ""));
   f->shader = shader;
   nir_seq_list_push_tail(&shader->functions, &f->link);
   return f;
}

// ---- Control-flow records ----------------------------------------------------------------------

void nir_bblock_destroy_preds(void *p)
{
   auto *block = (nir_bblock *)p;
   util_growarray *preds = &block->predecessors;
   if (preds->mem_ctx != UTIL_GROWARRAY_CALLER_STORAGE) {
      if (preds->mem_ctx)
         memctx_free(preds->data);
      else
         free(preds->data);
   }
   util_growarray_init_storage(preds, block->inline_preds, sizeof(block->inline_preds));
}

nir_bblock *nir_bblock_create(void *mem_ctx)
{
   auto *block = nir_checked((nir_bblock *)memctx_zalloc(mem_ctx, sizeof(nir_bblock)));
   block->cf.kind = nir_cf_block;
   nir_seq_list_init(&block->instrs);
   util_growarray_init_storage(&block->predecessors, block->inline_preds,
                               sizeof(block->inline_preds));
   block->dom_kids = block->inline_dom_kids;
   util_hashset_init_pointer_keyed(&block->frontier_set, block);
   memctx_set_destructor(block, nir_bblock_destroy_preds);
   return block;
}

namespace {

void append_new_block(void *mem_ctx, nir_seq_list *list, nir_cf_item *parent)
{
   nir_bblock *b = nir_bblock_create(mem_ctx);
   b->cf.parent = parent;
   nir_seq_list_push_tail(list, &b->cf.link);
}

} // namespace

nir_if_node *nir_if_node_create(void *mem_ctx)
{
   auto *nif = nir_checked((nir_if_node *)memctx_zalloc(mem_ctx, sizeof(nir_if_node)));
   nif->cf.kind = nir_cf_if;
   nir_seq_list_init(&nif->then_list);
   nir_seq_list_init(&nif->else_list);
   append_new_block(mem_ctx, &nif->then_list, &nif->cf);
   append_new_block(mem_ctx, &nif->else_list, &nif->cf);
   return nif;
}

nir_loop_node *nir_loop_node_create(void *mem_ctx)
{
   auto *loop = nir_checked((nir_loop_node *)memctx_zalloc(mem_ctx, sizeof(nir_loop_node)));
   loop->cf.kind = nir_cf_loop;
   loop->divergent_continue = 1;
   loop->divergent_break = 1;
   nir_seq_list_init(&loop->body);
   nir_seq_list_init(&loop->continue_list);
   append_new_block(mem_ctx, &loop->body, &loop->cf);
   nir_bblock *b = nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(&loop->body)));
   nir_block_link(b, b, 0);
   return loop;
}

nir_func_body *nir_func_body_create(nir_shader_ir *shader)
{
   auto *impl = nir_checked((nir_func_body *)memctx_zalloc(shader, sizeof(nir_func_body)));
   impl->cf.kind = nir_cf_function;
   impl->structured = 1;
   nir_seq_list_init(&impl->body);
   nir_seq_list_init(&impl->locals);
   append_new_block(shader, &impl->body, &impl->cf);
   impl->end_block = nir_bblock_create(shader);
   impl->end_block->cf.parent = &impl->cf;
   nir_block_link(nir_impl_entry_block(impl), impl->end_block, 0);
   return impl;
}

nir_func_body *nir_function_make_impl(nir_func_record *function)
{
   nir_func_body *impl = nir_func_body_create(function->shader);
   function->impl = impl;
   impl->function = function;
   return impl;
}

// ---- Instructions ------------------------------------------------------------------------------

nir_alu_insn *nir_alu_alloc(nir_shader_ir *shader, uint32_t op)
{
   const unsigned n = nir_alu_op_table[op].num_inputs;
   auto *alu = (nir_alu_insn *)insn_alloc(shader, sizeof(nir_alu_insn) +
                                                     n * sizeof(nir_alu_operand),
                                          nir_insn_alu);
   alu->op = op;
   for (unsigned i = 0; i < n; i++)
      identity_swizzle(&alu->src[i]);
   return alu;
}

nir_deref_insn *nir_deref_alloc(nir_shader_ir *shader, uint32_t deref_type)
{
   auto *d = (nir_deref_insn *)insn_alloc(shader, sizeof(nir_deref_insn), nir_insn_deref);
   d->deref_type = deref_type;
   return d;
}

nir_jump_insn *nir_jump_alloc(nir_shader_ir *shader, uint32_t type)
{
   auto *j = (nir_jump_insn *)insn_alloc(shader, sizeof(nir_jump_insn), nir_insn_jump);
   j->type = type;
   return j;
}

nir_load_const_insn *nir_load_const_alloc(nir_shader_ir *shader, unsigned num_components,
                                          unsigned bit_size)
{
   auto *c = (nir_load_const_insn *)insn_alloc(
      shader, sizeof(nir_load_const_insn) + num_components * sizeof(nir_const_slot),
      nir_insn_load_const);
   value_init_detached(&c->def, num_components, bit_size);
   return c;
}

nir_undef_insn *nir_undef_alloc(nir_shader_ir *shader, unsigned num_components,
                                unsigned bit_size)
{
   auto *u = (nir_undef_insn *)insn_alloc(shader, sizeof(nir_undef_insn), nir_insn_undef);
   value_init_detached(&u->def, num_components, bit_size);
   return u;
}

nir_intrinsic_insn *nir_intrinsic_alloc(nir_shader_ir *shader, uint32_t intrinsic)
{
   const unsigned n = nir_intrinsic_table[intrinsic].num_srcs;
   auto *in = (nir_intrinsic_insn *)insn_alloc(
      shader, sizeof(nir_intrinsic_insn) + n * sizeof(nir_operand), nir_insn_intrinsic);
   in->intrinsic = intrinsic;
   return in;
}

nir_call_insn *nir_call_alloc(nir_shader_ir *shader, nir_func_record *callee)
{
   const unsigned n = callee->num_params;
   auto *c = (nir_call_insn *)insn_alloc(shader, sizeof(nir_call_insn) + n * sizeof(nir_operand),
                                         nir_insn_call);
   c->callee = callee;
   c->num_params = n;
   return c;
}

nir_cmat_call_insn *nir_cmat_call_alloc(nir_shader_ir *shader, uint32_t op,
                                        nir_func_record *callee)
{
   const unsigned n = op == nir_cmat_call_reduce          ? 2
                      : op == nir_cmat_call_reduce_finish ? 3
                      : op == nir_cmat_call_reduce_2x2    ? 5
                                                          : callee->num_params;
   auto *c = (nir_cmat_call_insn *)insn_alloc(
      shader, sizeof(nir_cmat_call_insn) + n * sizeof(nir_operand), nir_insn_cmat_call);
   c->op = op;
   c->callee = callee;
   c->num_params = n;
   return c;
}

nir_tex_insn *nir_tex_alloc(nir_shader_ir *shader, unsigned num_srcs)
{
   auto *t = (nir_tex_insn *)insn_alloc(shader, sizeof(nir_tex_insn), nir_insn_tex);
   t->num_srcs = num_srcs;
   t->src = (nir_tex_source *)nir_checked(
      gcslab_zalloc(shader->heap, (uint32_t)((num_srcs ? num_srcs : 1) * sizeof(nir_tex_source)),
                    alignof(nir_tex_source)));
   static const int8_t offsets[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
   memcpy(t->tg4_offsets, offsets, sizeof(offsets));
   return t;
}

nir_phi_insn *nir_phi_alloc(nir_shader_ir *shader)
{
   auto *phi = (nir_phi_insn *)insn_alloc(shader, sizeof(nir_phi_insn), nir_insn_phi);
   nir_seq_list_init(&phi->srcs);
   return phi;
}

nir_phi_source *nir_phi_push_src(nir_phi_insn *phi, nir_bblock *pred, nir_value *value)
{
   auto *slab = (gcslab_context *)gcslab_context_of(
      phi->insn.has_debug_info ? (void *)((uint8_t *)phi - sizeof(nir_debug_prefix)) : phi);
   auto *src = nir_checked((nir_phi_source *)gcslab_zalloc8(slab, sizeof(nir_phi_source)));
   src->pred = pred;
   src->src.parent = (uintptr_t)&phi->insn;
   src->src.value = value;
   nir_seq_list_push_tail(&phi->srcs, &src->link);
   return src;
}

void nir_tex_push_src(nir_tex_insn *tex, uint32_t src_type, nir_value *value)
{
   auto *slab = (gcslab_context *)gcslab_context_of(tex->src);
   auto *srcs = nir_checked((nir_tex_source *)gcslab_zalloc(
      slab, (uint32_t)((tex->num_srcs + 1) * sizeof(nir_tex_source)), alignof(nir_tex_source)));
   for (unsigned i = 0; i < tex->num_srcs; i++) {
      nir_operand *old = &tex->src[i].src;
      srcs[i].src_type = tex->src[i].src_type;
      srcs[i].src.parent = old->parent;
      srcs[i].src.value = old->value;
      if (old->value) {
         nir_operand_unlink_use(old);
         nir_operand_link_use(&srcs[i].src);
      }
   }
   gcslab_free(tex->src);
   tex->src = srcs;
   nir_tex_source *s = &srcs[tex->num_srcs++];
   s->src_type = src_type;
   s->src.parent = (uintptr_t)&tex->insn;
   s->src.value = value;
   if (value)
      nir_operand_link_use(&s->src);
}

void nir_tex_erase_src(nir_tex_insn *tex, unsigned index)
{
   if (tex->src[index].src.value)
      nir_operand_unlink_use(&tex->src[index].src);
   for (unsigned i = index + 1; i < tex->num_srcs; i++) {
      nir_operand *from = &tex->src[i].src, *to = &tex->src[i - 1].src;
      tex->src[i - 1].src_type = tex->src[i].src_type;
      to->parent = from->parent;
      to->value = from->value;
      if (from->value) {
         nir_operand_unlink_use(from);
         nir_operand_link_use(to);
      }
   }
   tex->num_srcs--;
   memset(&tex->src[tex->num_srcs], 0, sizeof(nir_tex_source));
}

void nir_alu_src_copy_unlinked(nir_alu_operand *dst, const nir_alu_operand *src)
{
   dst->src.parent = 0;
   dst->src.use.prev = dst->src.use.next = nullptr;
   dst->src.value = src->src.value;
   memcpy(dst->swizzle, src->swizzle, sizeof(dst->swizzle));
}

bool nir_alu_operand_is_identity_of_width(const nir_alu_operand *src, unsigned n)
{
   if (!src->src.value || src->src.value->num_components != n)
      return false;
   for (unsigned i = 0; i < n; i++)
      if (src->swizzle[i] != i)
         return false;
   return true;
}

bool nir_alu_src_swizzle_is_identity(const nir_alu_insn *alu, unsigned src)
{
   return nir_alu_operand_is_identity_of_width(&alu->src[src],
                                               nir_alu_src_component_count(alu, src));
}

nir_const_slot nir_binop_identity_const(uint32_t op, unsigned bit_size)
{
   nir_const_slot s;
   s.u64 = 0;
   const uint64_t ones = bit_size >= 64 ? ~0ull : (1ull << bit_size) - 1;
   const uint64_t sign = bit_size >= 64 ? 1ull << 63 : 1ull << (bit_size - 1);
   switch (op) {
   case nir_op_iadd:
   case nir_op_ior:
   case nir_op_ixor:
   case nir_op_umax: break;
   case nir_op_iand:
   case nir_op_umin: s.u64 = ones; break;
   case nir_op_imul: s.u64 = 1; break;
   case nir_op_imax: s.u64 = sign; break;
   case nir_op_imin: s.u64 = bit_size == 1 ? 0 : (sign - 1) & ones; break;
   case nir_op_fadd: s = nir_const_value_make_float(0.0, bit_size); break;
   case nir_op_fmul: s = nir_const_value_make_float(1.0, bit_size); break;
   case nir_op_fmin: s = nir_const_value_make_float(__builtin_inf(), bit_size); break;
   case nir_op_fmax: s = nir_const_value_make_float(-__builtin_inf(), bit_size); break;
   default: break;
   }
   return s;
}

// ---- Placing and removing ----------------------------------------------------------------------

nir_func_body *nir_cf_node_owner_impl(nir_cf_item *node)
{
   while (node && node->kind != nir_cf_function)
      node = node->parent;
   return node ? nir_cf_as_body(node) : nullptr;
}

bool nir_insert_point_equal(nir_insert_kind kind_a, void *target_a, nir_insert_kind kind_b,
                            void *target_b)
{
   const nir_insert_point a = normalise(kind_a, target_a), b = normalise(kind_b, target_b);
   return a.kind == b.kind && a.target == b.target;
}

namespace {

// The end of placing a jump: its block's successors follow it, then the instruction numbers go.
__attribute__((noinline)) void finish_placed_jump(nir_insn *insn, nir_func_body *impl)
{
   nir_block_jump_successors_fixup(insn->block);
   if (impl)
      impl->valid_md &= ~(uint32_t)nir_metadata_instr_index;
}

} // namespace

void nir_instr_place_at_cursor(nir_insert_kind kind, void *target, nir_insn *insn)
{
   // Every instruction built is placed here: the path of an instruction that is not a jump
   // calls nothing.
   insn->block = block_of_point(kind, target);
   link_operands(insn);
   nir_func_body *impl = insn_impl(insn);
   number_value(insn, impl);
   link_into_block(kind, target, insn);
   if (insn->kind == nir_insn_jump) {
      finish_placed_jump(insn, impl);
      return;
   }
   if (impl)
      impl->valid_md &= ~(uint32_t)nir_metadata_instr_index;
}

bool nir_instr_move_to_cursor(nir_insert_kind kind, void *target, nir_insn *insn)
{
   switch (kind) {
   case nir_insert_before_instr:
      if (target == insn || nir_insn_next(insn) == target)
         return false;
      break;
   case nir_insert_after_instr:
      if (target == insn || nir_insn_prev(insn) == target)
         return false;
      break;
   case nir_insert_before_block:
      if (insn->block == target && nir_block_first_insn((nir_bblock *)target) == insn)
         return false;
      break;
   case nir_insert_after_block:
      if (insn->block == target && nir_block_last_insn((nir_bblock *)target) == insn)
         return false;
      break;
   }
   nir_instr_detach(insn);
   nir_instr_place_at_cursor(kind, target, insn);
   return true;
}

void nir_instr_detach(nir_insn *insn)
{
   unlink_operands(insn);
   nir_bblock *block = insn->block;
   const bool was_jump = insn->kind == nir_insn_jump && insn->link.next;
   if (insn->link.next) {
      insn->link.prev->next = insn->link.next;
      insn->link.next->prev = insn->link.prev;
   }
   insn->link.next = insn->link.prev = nullptr;
   if (was_jump && block)
      nir_block_jump_removed_fixup(block);
}

void nir_instr_free_storage(nir_insn *insn)
{
   if (insn->kind == nir_insn_tex)
      gcslab_free(nir_insn_as_tex(insn)->src);
   if (insn->kind == nir_insn_phi) {
      nir_phi_insn *phi = nir_insn_as_phi(insn);
      while (nir_seq_link *l = nir_seq_list_first(&phi->srcs)) {
         nir_seq_link_remove(l);
         gcslab_free(l);
      }
   }
   gcslab_free(insn->has_debug_info ? (void *)((uint8_t *)insn - sizeof(nir_debug_prefix))
                                    : (void *)insn);
}

void nir_instr_list_free_all(nir_seq_list *list)
{
   while (nir_seq_link *l = nir_seq_list_first(list)) {
      nir_seq_link_remove(l);
      nir_instr_free_storage(nir_insn_from_link(l));
   }
}

namespace {

// Instructions in the order they were added, read back in that order: in the record up to a
// few dozen (removals hardly ever free more, and run once for every instruction a lowering
// replaces), on the heap past that.
struct insn_sequence {
   static constexpr unsigned INLINE = 32;
   nir_insn *first[INLINE];
   std::vector<nir_insn *> rest;
   size_t added = 0;
   size_t taken = 0;
};

void sequence_add(insn_sequence *s, nir_insn *insn)
{
   if (s->added < insn_sequence::INLINE)
      s->first[s->added] = insn;
   else
      s->rest.push_back(insn);
   s->added++;
}

nir_insn *sequence_at(const insn_sequence *s, size_t i)
{
   return i < insn_sequence::INLINE ? s->first[i] : s->rest[i - insn_sequence::INLINE];
}

// The next instruction not yet taken, or null.
nir_insn *sequence_take(insn_sequence *s)
{
   return s->taken < s->added ? sequence_at(s, s->taken++) : nullptr;
}

} // namespace

nir_insert_point nir_instr_remove_with_dead_producers(nir_insn *insn)
{
   insn_sequence work; // producers whose last use went, first in first out
   insn_sequence dead; // detached, freed at the end in this order

   auto release_operands = [&work](nir_insn *in) {
      nir_foreach_operand(in, [&work, in](nir_operand *op) {
         nir_value *v = op->value;
         if (!v)
            return;
         nir_operand_unlink_use(op);
         op->value = nullptr;
         nir_insn *p = nir_value_producer(v);
         // Only producers still in a block, and never the instruction being released.
         if (!nir_value_has_uses(v) && p != in && p->link.next && producer_is_removable(p))
            sequence_add(&work, p);
      });
   };

   release_operands(insn);
   nir_insert_point point = point_before(insn);
   nir_instr_detach(insn);
   sequence_add(&dead, insn);

   while (nir_insn *p = sequence_take(&work)) {
      if (!p->link.next || nir_value_has_uses(nir_instr_result(p)))
         continue; // already removed, or read again meanwhile
      release_operands(p);
      if (point.kind == nir_insert_after_instr && point.target == p)
         point = point_before(p);
      nir_instr_detach(p);
      sequence_add(&dead, p);
   }
   for (size_t i = 0; i < dead.added; i++)
      nir_instr_free_storage(sequence_at(&dead, i));
   return point;
}
