// Cloning of shaders, function bodies, control-flow fragments and instructions.
#include "compiler/ir/nir_clone.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_checked.h"
#include "util/mem/memctx.h"
#include "util/log/printf_registry.h"

namespace {

// A goto of the copy, placed once every block it can name exists.
struct pending_jump {
   // The copied block the goto belongs at the end of. Instructions after the goto in the source
   // would be appended first, as placing waits for the fixups.
   nir_bblock *block;
   nir_jump_insn *copy;
   // Still names the source's blocks and condition, so the final lookups start from it and not
   // from the copy.
   const nir_jump_insn *from;
};

// Carries one clone from its entry point through the recursive helpers. Copies are made in source
// order, and references that can point forward wait in the lists below until fix_pending_phis
// settles them.
struct clone_state {
   // Set when a whole shader is cloned. Otherwise function records and variables that are not
   // function temporaries are shared with the source, so their references stay as they are.
   bool global;
   // Maps source pointers to their copies: values, blocks, variables, functions, bodies and debug
   // strings. It is null when a lone instruction or variable is cloned; then lookups return their
   // argument and record does nothing.
   util_hashmap *remap;
   // Phi sources in the copy that still hold the source's predecessor and value, and whose use is
   // not linked yet.
   std::vector<nir_phi_source *> pending;
   nir_shader_ir *dest;
   // In an unstructured body a block may read a value that a later block of the list defines
   // and jump to a block that is not copied yet: such operands and gotos are settled after all
   // blocks exist, the way phi sources are.
   bool unstructured = false;
   std::vector<std::pair<nir_operand *, nir_value *>> forward_operands;
   std::vector<pending_jump> jumps;
};

// Falls back to the pointer it was given when no copy is known. That keeps references to things
// outside the cloned region intact, but it also means an unmapped result can be a value whose copy
// does not exist yet; copy_operand relies on telling the two cases apart later.
template <typename T>
T *lookup(const clone_state *s, T *p)
{
   if (!p || !s->remap)
      return p;
   util_hashmap_entry *e = util_hashmap_search(s->remap, p);
   return e ? (T *)e->data : p;
}

// Function temporaries go through the map even when only a body or fragment is cloned, because
// clone_body makes new locals. Other variables are replaced only in a whole-shader clone.
nir_variable *lookup_var(const clone_state *s, nir_variable *v)
{
   if (v && nir_var_mode(&v->data) != nir_var_function_temp && !s->global)
      return v;
   return lookup(s, v);
}

nir_func_record *lookup_func(const clone_state *s, nir_func_record *f)
{
   return s->global ? lookup(s, f) : f;
}

void record(clone_state *s, const void *from, void *to)
{
   if (s->remap)
      util_hashmap_insert(s->remap, from, to);
}

// Gives the new definition the source's shape and registers it, so instructions cloned afterwards
// read the copy through lookup.
nir_value *value_copy(clone_state *s, nir_insn *to, nir_value *dst, const nir_value *src)
{
   nir_value_setup(to, dst, src->num_components, src->bit_size);
   dst->divergent = src->divergent;
   record(s, src, dst);
   return dst;
}

// The map is keyed by the string's address, not its text: two instructions pointing at the same
// filename share one copy, while equal text at two addresses is copied twice. Without a map each
// call makes a fresh copy.
const char *copy_string(clone_state *s, const char *str)
{
   if (!str)
      return nullptr;
   if (s->remap) {
      if (util_hashmap_entry *e = util_hashmap_search(s->remap, str))
         return (const char *)e->data;
   }
   char *copy = nir_checked(memctx_strdup(s->dest, str));
   record(s, str, copy);
   return copy;
}

// Does nothing unless both instructions carry a debug prefix, so cloning between shaders that
// differ in this respect is allowed.
void copy_debug(clone_state *s, nir_insn *to, nir_insn *from)
{
   nir_debug_prefix *d = nir_insn_debug(to), *f = nir_insn_debug(from);
   if (!d || !f)
      return;
   d->filename = copy_string(s, f->filename);
   d->variable_name = copy_string(s, f->variable_name);
   d->line = f->line;
   d->column = f->column;
   d->spirv_offset = f->spirv_offset;
   d->nir_line = f->nir_line;
}

// Sets the value without touching use lists, so it is meant for operands of an instruction that is
// not placed yet.
void copy_operand(clone_state *s, nir_operand *dst, const nir_operand *src)
{
   dst->value = lookup(s, src->value);
   // An unchanged value after the lookup means no copy is recorded so far. It may be defined in a
   // later block or lie outside the clone; fix_forward_operands decides once the map is complete.
   if (s->unstructured && s->remap && dst->value && dst->value == src->value)
      s->forward_operands.emplace_back(dst, src->value);
}

// Returns a copy that is not in any block; the caller places it. Operands are translated through
// the map, so definitions must be cloned before their readers, except for the deferred cases. A
// phi ends in abort, because its sources need the pending list.
nir_insn *clone_insn(clone_state *s, nir_insn *insn)
{
   nir_shader_ir *dest = s->dest;
   nir_insn *out = nullptr;
   switch (insn->kind) {
   case nir_insn_alu: {
      nir_alu_insn *a = nir_insn_as_alu(insn), *c = nir_alu_alloc(dest, a->op);
      out = &c->insn;
      c->flags = a->flags;
      value_copy(s, out, &c->def, &a->def);
      // The source count comes from the opcode table, as the instruction is not asked for it; both
      // copies share the opcode, so the count fits both.
      for (unsigned i = 0; i < nir_alu_op_table[a->op].num_inputs; i++) {
         copy_operand(s, &c->src[i].src, &a->src[i].src);
         memcpy(c->src[i].swizzle, a->src[i].swizzle, 16);
      }
      break;
   }
   case nir_insn_deref: {
      nir_deref_insn *d = nir_insn_as_deref(insn), *c = nir_deref_alloc(dest, d->deref_type);
      out = &c->insn;
      value_copy(s, out, &c->def, &d->def);
      c->modes = d->modes;
      c->type = d->type;
      // A variable deref starts a chain: it names a variable and has no parent, so it leaves
      // before the parent operand is copied.
      if (d->deref_type == nir_deref_type_var) {
         c->var = lookup_var(s, d->var);
         break;
      }
      copy_operand(s, &c->parent, &d->parent);
      switch (d->deref_type) {
      case nir_deref_type_cast: c->cast = d->cast; break;
      case nir_deref_type_struct: c->strct_index = d->strct_index; break;
      case nir_deref_type_array:
      case nir_deref_type_ptr_as_array:
         copy_operand(s, &c->arr.index, &d->arr.index);
         c->arr.in_bounds = d->arr.in_bounds;
         break;
      default: break;
      }
      break;
   }
   case nir_insn_call: {
      nir_call_insn *k = nir_insn_as_call(insn);
      // In a whole-shader clone the function records are mapped before bodies are cloned, so this
      // finds the copy even when the callee comes later in the list.
      nir_call_insn *c = nir_call_alloc(dest, lookup_func(s, k->callee));
      out = &c->insn;
      // The copy is allocated from the callee, not from the source call, so the two parameter
      // counts may differ. Stopping at the smaller one keeps both arrays in range; with 3 and 2
      // parameters, two are copied.
      for (unsigned i = 0; i < c->num_params && i < k->num_params; i++)
         copy_operand(s, &c->params[i], &k->params[i]);
      if (k->indirect_callee.value)
         c->indirect_callee.value = lookup(s, k->indirect_callee.value);
      break;
   }
   case nir_insn_tex: {
      nir_tex_insn *t = nir_insn_as_tex(insn), *c = nir_tex_alloc(dest, t->num_srcs);
      out = &c->insn;
      c->sampler_dim = t->sampler_dim;
      c->dest_type = t->dest_type;
      c->op = t->op;
      value_copy(s, out, &c->def, &t->def);
      for (unsigned i = 0; i < t->num_srcs; i++) {
         c->src[i].src_type = t->src[i].src_type;
         copy_operand(s, &c->src[i].src, &t->src[i].src);
      }
      c->coord_components = t->coord_components;
      c->is_array = t->is_array;
      c->shadow_compare = t->shadow_compare;
      c->shadow_scalar_result = t->shadow_scalar_result;
      c->sparse_residency = t->sparse_residency;
      c->tex_flags = t->tex_flags;
      memcpy(c->tg4_offsets, t->tg4_offsets, sizeof(c->tg4_offsets));
      c->texture_non_uniform = t->texture_non_uniform;
      c->sampler_non_uniform = t->sampler_non_uniform;
      c->offset_non_uniform = t->offset_non_uniform;
      c->flag_b = t->flag_b;
      c->can_speculate = t->can_speculate;
      c->texture_index = t->texture_index;
      c->sampler_index = t->sampler_index;
      c->backend_flags = t->backend_flags;
      break;
   }
   case nir_insn_intrinsic: {
      nir_intrinsic_insn *n = nir_insn_as_intrinsic(insn);
      nir_intrinsic_insn *c = nir_intrinsic_alloc(dest, n->intrinsic);
      out = &c->insn;
      const nir_intrinsic_info *info = &nir_intrinsic_table[n->intrinsic];
      // Intrinsics without a result have no definition to set up or to register.
      if (info->has_dest)
         value_copy(s, out, &c->def, &n->def);
      c->num_components = n->num_components;
      memcpy(c->const_index, n->const_index, sizeof(c->const_index));
      if (n->name)
         c->name = nir_checked(memctx_strdup(dest, n->name));
      for (unsigned i = 0; i < info->num_srcs; i++)
         copy_operand(s, &c->src[i], &n->src[i]);
      break;
   }
   case nir_insn_load_const: {
      nir_load_const_insn *l = nir_insn_as_load_const(insn);
      nir_load_const_insn *c =
         nir_load_const_alloc(dest, l->def.num_components, l->def.bit_size);
      out = &c->insn;
      // Copies one slot per component, whatever the bit size: a four-component constant copies
      // four slots.
      memcpy(c->value, l->value, l->def.num_components * sizeof(nir_const_slot));
      record(s, &l->def, &c->def);
      break;
   }
   case nir_insn_undef: {
      nir_undef_insn *u = nir_insn_as_undef(insn);
      nir_undef_insn *c = nir_undef_alloc(dest, u->def.num_components, u->def.bit_size);
      out = &c->insn;
      record(s, &u->def, &c->def);
      break;
   }
   case nir_insn_jump: {
      nir_jump_insn *j = nir_insn_as_jump(insn), *c = nir_jump_alloc(dest, j->type);
      out = &c->insn;
      // Null targets pass through lookup unchanged. For a goto cloned with a map these three
      // results are provisional, as its blocks may not exist yet; place_pending_jumps looks them
      // up again.
      c->target = lookup(s, j->target);
      c->else_target = lookup(s, j->else_target);
      c->condition.value = lookup(s, j->condition.value);
      break;
   }
   case nir_insn_cmat_call: {
      nir_cmat_call_insn *k = nir_insn_as_cmat_call(insn);
      nir_cmat_call_insn *c = nir_cmat_call_alloc(dest, k->op, lookup_func(s, k->callee));
      out = &c->insn;
      for (unsigned i = 0; i < c->num_params && i < k->num_params; i++)
         copy_operand(s, &c->params[i], &k->params[i]);
      c->const_param = k->const_param;
      break;
   }
   default: abort(); // phis are cloned with their block
   }
   copy_debug(s, out, insn);
   return out;
}

// A loop header phi can read a value defined further down in the loop body, which has no copy when
// the header is cloned. The phi is therefore placed at once so that its own result can be used,
// while its sources are queued with the original predecessor and value.
void clone_phi(clone_state *s, nir_bblock *block, nir_phi_insn *phi)
{
   nir_phi_insn *c = nir_phi_alloc(s->dest);
   copy_debug(s, &c->insn, &phi->insn);
   value_copy(s, &c->insn, &c->def, &phi->def);
   // Placed while it has no sources, so no use of a source-side value is recorded for it;
   // fix_pending_phis links the uses after translating them.
   nir_instr_place_at_cursor(nir_insert_after_block, block, &c->insn);
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
      nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
      s->pending.push_back(nir_phi_push_src(c, src->pred, src->src.value));
   }
}

// Picks out the jumps that name target blocks. Other jump types are placed straight away with the
// rest of their block.
bool is_goto(const nir_insn *insn)
{
   if (insn->kind != nir_insn_jump)
      return false;
   const uint32_t type = nir_insn_as_jump(insn)->type;
   return type == nir_jump_goto || type == nir_jump_goto_if;
}

// Gotos go in last, when their targets and condition have copies.
void place_pending_jumps(clone_state *s)
{
   for (const pending_jump &p : s->jumps) {
      p.copy->target = lookup(s, p.from->target);
      p.copy->else_target = lookup(s, p.from->else_target);
      // Target and condition must be final before the jump is placed, since nothing revisits it
      // afterwards.
      p.copy->condition.value = lookup(s, p.from->condition.value);
      nir_instr_place_at_cursor(nir_insert_after_block, p.block, &p.copy->insn);
   }
   s->jumps.clear();
}

// Operands that were read before the copy of their value existed move to the copy; those
// whose value lies outside what was cloned keep it.
void fix_forward_operands(clone_state *s)
{
   for (const auto &[op, from] : s->forward_operands) {
      nir_value *to = lookup(s, from);
      // Skips values that have no copy, and operands that something else has already pointed
      // elsewhere.
      if (to == from || op->value != from)
         continue;
      // The use must leave the old value's list while the operand still names that value;
      // assigning first would unlink it from the wrong list.
      nir_operand_unlink_use(op);
      op->value = to;
      nir_operand_link_use(op);
   }
   s->forward_operands.clear();
}

// Settles what was deferred. It may run only after the blocks and values of the region are in the
// map, because a lookup that misses here silently keeps the source's pointer. The lists are
// emptied so that the same state can serve the next body.
void fix_pending_phis(clone_state *s)
{
   place_pending_jumps(s);
   fix_forward_operands(s);
   for (nir_phi_source *src : s->pending) {
      src->pred = lookup(s, src->pred);
      src->src.value = lookup(s, src->src.value);
      // The first link of this use: it waits until the value is final, so the source's value does
      // not gain a user in the copy.
      nir_operand_link_use(&src->src);
   }
   s->pending.clear();
}

// Needs a list that is not empty and ends in a block. The cloning code depends on this after node
// creation and after inserting an if or loop.
nir_bblock *last_block_of(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(list)));
}

// Fills a block that already exists, appending in source order. The block is mapped before its
// contents, so phis and gotos settled later can find it.
void clone_block_into(clone_state *s, nir_bblock *dst, nir_bblock *src)
{
   record(s, src, dst);
   for (nir_insn *i = nir_block_first_insn(src); i; i = nir_insn_next(i)) {
      if (i->kind == nir_insn_phi) {
         clone_phi(s, dst, nir_insn_as_phi(i));
         continue;
      }
      nir_insn *c = clone_insn(s, i);
      // Without a map there would be nothing to translate the targets with, so the goto is then
      // placed directly.
      if (s->remap && is_goto(i))
         s->jumps.push_back({dst, nir_insn_as_jump(c), nir_insn_as_jump(i)});
      else
         nir_instr_place_at_cursor(nir_insert_after_block, dst, c);
   }
}

// A new empty block at the end of a list: the blocks of an unstructured body follow one
// another with no if or loop between them.
void append_block(clone_state *s, nir_seq_list *dst)
{
   nir_bblock *last = last_block_of(dst);
   nir_bblock *n = nir_checked(nir_bblock_create(s->dest));
   // The block is pushed onto the list directly, so its parent has to be set here; it is the same
   // as that of its neighbour.
   n->cf.parent = last->cf.parent;
   nir_seq_list_push_tail(dst, &n->cf.link);
}

void clone_cf_list(clone_state *s, nir_seq_list *dst, nir_seq_list *src);

// A block creates nothing here: it is poured into the last block of dst. An if or loop is inserted
// after that block, and the source block that follows it lands in the block the insertion leaves
// behind.
void clone_cf_node(clone_state *s, nir_seq_list *dst, nir_cf_item *node)
{
   switch (node->kind) {
   case nir_cf_block: clone_block_into(s, last_block_of(dst), nir_cf_as_block(node)); break;
   case nir_cf_if: {
      nir_if_node *from = nir_cf_as_if(node), *nif = nir_if_node_create(s->dest);
      nif->control = from->control;
      // Looked up directly, without the forward list, so the condition's definition must have been
      // cloned by now.
      nif->condition.value = lookup(s, from->condition.value);
      nir_cf_node_insert_at(nir_insert_after_block, last_block_of(dst), &nif->cf);
      // The new node's lists must already hold a block, because the first source block is copied
      // into the last block of the list.
      clone_cf_list(s, &nif->then_list, &from->then_list);
      clone_cf_list(s, &nif->else_list, &from->else_list);
      break;
   }
   case nir_cf_loop: {
      nir_loop_node *from = nir_cf_as_loop(node), *loop = nir_loop_node_create(s->dest);
      loop->control = from->control;
      loop->partially_unrolled = from->partially_unrolled;
      loop->rotated = from->rotated;
      loop->flag_b = from->flag_b;
      nir_cf_node_insert_at(nir_insert_after_block, last_block_of(dst), &loop->cf);
      clone_cf_list(s, &loop->body, &from->body);
      // The continue list is optional. It has to be added before cloning, as it otherwise has no
      // block to receive the first source block.
      if (!nir_seq_list_is_empty(&from->continue_list)) {
         nir_loop_add_continue_block(loop);
         clone_cf_list(s, &loop->continue_list, &from->continue_list);
      }
      break;
   }
   default: break;
   }
}

// Expects dst to end in an empty block. For block, if, block nothing is appended: the first block
// fills the existing one and the last fills the one after the if. For three blocks in a row, the
// first fills the existing one and two more are appended.
void clone_cf_list(clone_state *s, nir_seq_list *dst, nir_seq_list *src)
{
   bool after_block = false;
   for (nir_seq_link *l = nir_seq_list_first(src); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_block && after_block)
         append_block(s, dst);
      clone_cf_node(s, dst, node);
      after_block = node->kind == nir_cf_block;
   }
}

// The caller must register the copy and link it into a list. Types are shared by pointer; arrays,
// name and initializer get storage in dest.
nir_variable *clone_var(clone_state *s, const nir_variable *var)
{
   nir_shader_ir *dest = s->dest;
   nir_variable *c = nir_var_record_alloc(dest);
   c->type = var->type;
   nir_var_set_name(dest, c, var->name);
   c->data = var->data;
   c->index = var->index;
   c->num_state_slots = var->num_state_slots;
   if (var->num_state_slots)
      c->state_slots = (uint64_t *)nir_checked(
         memctx_memdup(dest, var->state_slots, var->num_state_slots * (uint32_t)sizeof(uint64_t)));
   if (var->constant_initializer)
      c->constant_initializer = nir_constant_clone(var->constant_initializer, dest);
   c->interface_type = var->interface_type;
   c->num_members = var->num_members;
   if (var->interface_type && var->max_array_access) {
      // The array holds one entry per interface member, so its size comes from the interface type:
      // length 3 gives three counters.
      const uint32_t n = var->interface_type->length;
      c->max_array_access = (uint32_t *)nir_checked(memctx_zalloc_array(dest, sizeof(uint32_t), n));
      memcpy(c->max_array_access, var->max_array_access, n * sizeof(uint32_t));
   }
   if (var->num_members && var->members)
      c->members = (nir_var_data *)nir_checked(
         memctx_memdup(dest, var->members, var->num_members * (uint32_t)sizeof(nir_var_data)));
   return c;
}

// Locals come first so that derefs in the body find their copies. The body's function pointer is
// not set here.
nir_func_body *clone_body(clone_state *s, nir_func_body *impl)
{
   nir_func_body *c = nir_func_body_create(s->dest);
   record(s, impl, c);
   c->preamble = lookup_func(s, impl->preamble);
   c->structured = impl->structured;
   // Set again for each body, because a whole-shader clone reuses one state for functions that may
   // differ in this.
   s->unstructured = !impl->structured;
   for (nir_seq_link *l = nir_seq_list_first(&impl->locals); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      nir_variable *copy = clone_var(s, v);
      record(s, v, copy);
      nir_seq_list_push_tail(&c->locals, &copy->link);
   }
   clone_cf_list(s, &c->body, &impl->body);
   // Must come before the fixups: a deferred goto or phi that names the end block would otherwise
   // keep the source's.
   record(s, impl->end_block, c->end_block);
   fix_pending_phis(s);
   // Analysis results are not copied, so passes have to request them anew for the copy.
   c->valid_md = nir_metadata_none;
   return c;
}

// Copies the declaration but not the body. nir_shader_clone depends on this split to map functions
// before any call is cloned.
nir_func_record *clone_func(nir_shader_ir *dest, const nir_func_record *f)
{
   nir_func_record *c = nir_shader_add_function(dest, f->name);
   c->num_params = f->num_params;
   if (f->num_params) {
      c->params = (nir_func_param *)nir_checked(
         memctx_memdup(c, f->params, f->num_params * (uint32_t)sizeof(nir_func_param)));
      // The duplicated array still points at the source's name strings, so each one that is set is
      // replaced by a copy that lives with dest.
      for (uint32_t i = 0; i < f->num_params; i++)
         if (f->params[i].name)
            c->params[i].name = nir_checked(memctx_strdup(dest, f->params[i].name));
   }
   c->driver_attributes = f->driver_attributes;
   c->is_entrypoint = f->is_entrypoint;
   c->is_preamble = f->is_preamble;
   c->is_exported = 0;
   c->is_subroutine = f->is_subroutine;
   c->should_inline = f->should_inline;
   c->dont_inline = f->dont_inline;
   memcpy(c->workgroup_size, f->workgroup_size, sizeof(c->workgroup_size));
   c->flag_a = f->flag_a;
   c->flag_b = f->flag_b;
   c->is_cmat_callback = f->is_cmat_callback;
   c->num_subroutine_types = f->num_subroutine_types;
   if (f->num_subroutine_types)
      c->subroutine_types = (const glsl_type **)nir_checked(memctx_memdup(
         c, f->subroutine_types, f->num_subroutine_types * (uint32_t)sizeof(glsl_type *)));
   c->subroutine_index = f->subroutine_index;
   return c;
}

} // namespace

// Copies the tree recursively, with each element allocated under its parent node, so the elements
// live as long as the root. With no elements, the pointer stays null from the zeroed allocation.
nir_const_init *nir_constant_clone(const nir_const_init *c, void *mem_ctx)
{
   auto *n = (nir_const_init *)nir_checked(memctx_zalloc(mem_ctx, sizeof(nir_const_init)));
   memcpy(n->values, c->values, sizeof(n->values));
   n->is_null = c->is_null;
   n->num_elements = c->num_elements;
   if (c->num_elements) {
      n->elements = (nir_const_init **)nir_checked(
         memctx_zalloc_array(n, sizeof(nir_const_init *), c->num_elements));
      for (uint32_t i = 0; i < c->num_elements; i++)
         n->elements[i] = nir_constant_clone(c->elements[i], n);
   }
   return n;
}

// Runs without a map and leaves the new variable outside any variable list.
nir_variable *nir_var_clone(const nir_variable *var, nir_shader_ir *dest)
{
   clone_state s{false, nullptr, {}, dest};
   return clone_var(&s, var);
}

nir_func_record *nir_func_record_clone(nir_shader_ir *dest, const nir_func_record *f)
{
   return clone_func(dest, f);
}

// With no map, the copy reads the same values, variables and callees as the original, so it must
// be placed where those definitions are still available. Do not pass a phi: clone_insn aborts on
// it.
nir_insn *nir_clone_instr_into(nir_shader_ir *dest, nir_insn *insn)
{
   clone_state s{false, nullptr, {}, dest};
   return clone_insn(&s, insn);
}

nir_alu_insn *nir_alu_clone_into(nir_shader_ir *dest, nir_alu_insn *alu)
{
   return nir_insn_as_alu(nir_clone_instr_into(dest, &alu->insn));
}

// Locals, blocks and values are new, but shader-level variables and callees are still those of the
// source. The result is not attached to a function record; that is left to the caller.
nir_func_body *nir_func_body_clone(nir_shader_ir *dest, nir_func_body *impl)
{
   clone_state s{false, nir_checked(util_hashmap_create_pointer_keyed(nullptr)), {}, dest};
   nir_func_body *c = clone_body(&s, impl);
   util_hashmap_destroy(s.remap, nullptr);
   return c;
}

// A caller that passes remap can seed it with replacements for outside values, and can afterwards
// read from it which copy belongs to which original. Values defined outside the fragment and
// absent from the map stay shared.
void nir_cf_fragment_clone(nir_cf_fragment *dst, nir_cf_fragment *src, nir_cf_item *parent,
                           util_hashmap *remap)
{
   nir_seq_list_init(&dst->nodes);
   dst->impl = nullptr;
   // An empty fragment returns before src->impl is read, leaving dst empty with a null impl.
   if (nir_seq_list_is_empty(&src->nodes))
      return;
   // The copy goes into the same shader, found as the memory parent of the body, so the body must
   // have been allocated directly from its shader.
   nir_shader_ir *dest = (nir_shader_ir *)memctx_parent_of(src->impl);
   clone_state s{false, remap ? remap : nir_checked(util_hashmap_create_pointer_keyed(nullptr)), {},
                 dest};
   dst->impl = src->impl;
   s.unstructured = !src->impl->structured;
   // clone_cf_list needs a block to fill, and a bare fragment has none, so the first is made by
   // hand and given the caller's parent.
   nir_bblock *first = nir_bblock_create(dest);
   first->cf.parent = parent;
   nir_seq_list_push_tail(&dst->nodes, &first->cf.link);
   clone_cf_list(&s, &dst->nodes, &src->nodes);
   fix_pending_phis(&s);
   // A map supplied by the caller stays alive and holds the new entries.
   if (!remap)
      util_hashmap_destroy(s.remap, nullptr);
}

// The order matters: variables first, then function records, then bodies, so that references from
// a body to shader-level objects are already in the map.
nir_shader_ir *nir_shader_clone(void *mem_ctx, const nir_shader_ir *shader)
{
   clone_state s{true, nir_checked(util_hashmap_create_pointer_keyed(nullptr)), {}, nullptr};
   nir_shader_ir *ns = nir_shader_ir_create(mem_ctx, shader->info.stage, shader->options);
   s.dest = ns;
   ns->has_debug_info = shader->has_debug_info;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      nir_variable *c = clone_var(&s, v);
      record(&s, v, c);
      nir_seq_list_push_tail(&ns->variables, &c->link);
   }
   // Function records get a pass of their own, so a function can call one that comes later in the
   // list, or itself.
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      record(&s, f, clone_func(ns, f));
   }
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      // A function without a body stays a bare declaration in the copy.
      if (!f->impl)
         continue;
      nir_func_record *cf = lookup_func(&s, f);
      nir_func_body *body = clone_body(&s, f->impl);
      cf->impl = body;
      body->function = cf;
   }
   ns->info = shader->info;
   // The struct assignment above copied the source's string pointers; name and label are replaced
   // so they do not depend on the source's memory.
   ns->info.name = shader->info.name ? nir_checked(memctx_strdup(ns, shader->info.name)) : nullptr;
   ns->info.label = shader->info.label ? nir_checked(memctx_strdup(ns, shader->info.label)) : nullptr;
   ns->num_inputs = shader->num_inputs;
   ns->num_uniforms = shader->num_uniforms;
   ns->num_outputs = shader->num_outputs;
   ns->scratch_size = shader->scratch_size;
   ns->global_mem_size = shader->global_mem_size;
   ns->node_payload_size = shader->node_payload_size;
   ns->view_mask = shader->view_mask;
   if (shader->constant_data_size && shader->constant_data) {
      ns->constant_data_size = shader->constant_data_size;
      ns->constant_data = nir_checked(memctx_memdup(ns, shader->constant_data,
                                                shader->constant_data_size));
   }
   if (shader->xfb_info)
      ns->xfb_info = (nir_xfb_info *)nir_checked(memctx_memdup(
         ns, shader->xfb_info, nir_xfb_info_size(shader->xfb_info->output_count)));
   if (shader->printf_info_count) {
      const uint32_t n = shader->printf_info_count;
      auto *infos = (util_printf_format_info *)nir_checked(
         memctx_zalloc_array(ns, sizeof(util_printf_format_info), n));
      for (uint32_t i = 0; i < n; i++) {
         const util_printf_format_info *from = &shader->printf_info[i];
         infos[i].arg_count = from->arg_count;
         infos[i].strings_size = from->strings_size;
         // Argument sizes and strings are allocated under the infos array, so they share its
         // lifetime.
         if (from->arg_count)
            infos[i].arg_sizes = (uint32_t *)nir_checked(
               memctx_memdup(infos, from->arg_sizes, from->arg_count * (uint32_t)sizeof(uint32_t)));
         // Copied by size rather than as a C string, so bytes after an embedded terminator are
         // kept.
         if (from->strings_size)
            infos[i].strings = (char *)nir_checked(memctx_memdup(infos, from->strings, from->strings_size));
      }
      ns->printf_info = infos;
      ns->printf_info_count = n;
   }
   util_hashmap_destroy(s.remap, nullptr);
   return ns;
}
