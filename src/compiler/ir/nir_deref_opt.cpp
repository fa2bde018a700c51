// Dereference optimisation: mode narrowing, pointer folding, casts that change nothing or only
// unwrap a struct or re-type a sampler, provable alignment, mode queries, accesses through
// undefined pointers, and vector accesses through a cast to a differently typed vector. Also the
// re-derivation of every deref's modes or types.
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"

namespace {

// A parent whose modes include either of these bits does not narrow its children in opt_deref.
constexpr uint32_t HEAP_MODES = nir_var_resource_heap | nir_var_sampler_heap;

// Detaches and frees at once, so a value's uses must have been moved elsewhere before this runs.
void remove_insn(nir_insn *insn)
{
   nir_instr_detach(insn);
   nir_instr_free_storage(insn);
}

// Removes a deref and then each parent left without uses.
void remove_with_unused_parents(nir_deref_insn *d)
{
   while (d && !nir_value_has_uses(&d->def)) {
      // The parent is read first, because freeing the deref takes its parent operand with it. A
      // parent that still has another user ends the walk.
      nir_deref_insn *p = nir_deref_parent(d);
      remove_insn(&d->insn);
      d = p;
   }
}

// Keeps the use rings in step with the operand: it leaves the old value's ring while it still
// names that value, then joins the new one. A null v leaves it on no ring.
void set_operand(nir_operand *op, nir_value *v)
{
   if (op->value)
      nir_operand_unlink_use(op);
   op->value = v;
   if (v)
      nir_operand_link_use(op);
}

// A null value counts as not undefined, so callers need no check of their own.
bool value_is_undef(nir_value *v)
{
   return v && nir_value_producer(v)->kind == nir_insn_undef;
}

bool is_cast_of_undef(nir_deref_insn *d)
{
   return d && d->deref_type == nir_deref_type_cast && value_is_undef(d->parent.value);
}

// Bit size of a type's base kind for the vector rewrites; 0 for bool (no rewrite).
unsigned kind_bits(unsigned kind)
{
   if (kind == GLSL_TYPE_BOOL)
      return 0;
   const unsigned bits = glsl_base_kind_bit_size(kind);
   // A kind for which the table gives 0 is treated as 32 bits wide, so bool is the one kind that
   // yields 0 here.
   return bits ? bits : 32;
}

// Builds a deref at the builder's cursor with the component count and bit size of `shape`. Fields
// that belong to one kind, such as the member index, are left for the caller to fill in.
nir_deref_insn *new_deref(nir_build_ctx *b, uint32_t kind, uint32_t modes, const glsl_type *type,
                          nir_value *parent, const nir_value *shape)
{
   nir_deref_insn *d = nir_deref_alloc(b->shader, kind);
   d->modes = modes;
   d->type = type;
   d->parent.value = parent;
   nir_value_setup(&d->insn, &d->def, shape->num_components, shape->bit_size);
   nir_builder_emit_instr(b, &d->insn);
   return d;
}

// Arithmetic reads the pointer's bits and a cast leaves those alone, so each operand can take the
// cast's parent directly. One cast is skipped per operand, and a cast that loses its last user
// here stays in the block.
bool opt_alu(nir_alu_insn *alu)
{
   bool progress = false;
   for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++) {
      nir_deref_insn *d = nir_value_deref(alu->src[i].src.value);
      if (d && d->deref_type == nir_deref_type_cast) {
         set_operand(&alu->src[i].src, d->parent.value);
         progress = true;
      }
   }
   return progress;
}

// The stride a cast's pointer steps must keep when the cast is replaced by its parent.
bool parent_stride_differs(nir_deref_insn *cast, nir_deref_insn *p)
{
   // Stepping over the cast advances by ptr_stride, while stepping over an array element advances
   // by the stride of the array type above it. With ptr_stride 16 and an array stride of 16 the
   // users can move. A parent with no deref above it counts as different.
   if (p->deref_type == nir_deref_type_array) {
      nir_deref_insn *pp = nir_deref_parent(p);
      return !pp || pp->type->explicit_stride != cast->cast.ptr_stride;
   }
   if (p->deref_type == nir_deref_type_ptr_as_array)
      return nir_deref_array_stride(p) != cast->cast.ptr_stride;
   // For the other parent kinds no stride is compared, so pointer steps stay on the cast.
   return true;
}

// Tells whether the cast merely swaps a typed sampler for the plain sampler, or for the texture
// type with the same dimension, arrayedness and sampled kind. Arrays are compared level by level
// first.
bool sampler_retype(nir_deref_insn *cast, nir_deref_insn *p)
{
   const glsl_type *pt = p->type, *ct = cast->type;
   // Lengths must agree at each level. Where they differ, the loop stops with pt still an array,
   // and the sampler test below then refuses the cast.
   while (glsl_type_is_array(pt) && glsl_type_is_array(ct) && pt->length == ct->length) {
      pt = glsl_type_element_of(pt);
      ct = glsl_type_element_of(ct);
   }
   const glsl_type *plain = glsl_plain_sampler_type();
   if (pt->base_kind != GLSL_TYPE_SAMPLER || pt == plain)
      return false;
   if (ct == plain)
      return true;
   return pt->sampled_kind != GLSL_TYPE_VOID &&
          ct == glsl_builtin_texture_lookup(glsl_type_sampler_dim(pt), glsl_type_is_arrayed(pt),
                                            pt->sampled_kind);
}

// Tries the simplifications from the most specific to the plain identity cast. Several paths free
// the cast, so the caller must not touch it after a true result.
bool opt_cast(nir_build_ctx *b, nir_deref_insn *cast)
{
   bool progress = false;
   nir_deref_insn *p = nir_deref_parent(cast);
   uint32_t m, o;
   // The cast's alignment claim is dropped when the parent already proves one at least as strong.
   // For a claim of 4 with offset 0, a parent known as 16 with offset 4 passes, since 4 % 4 is 0;
   // a parent offset of 6 leaves 2 and the claim stays.
   if (cast->cast.align_mul && p && nir_deref_explicit_alignment(p, false, &m, &o) &&
       m >= cast->cast.align_mul && o % cast->cast.align_mul == cast->cast.align_offset) {
      // Clearing the claim also matters further down: the struct unwrap and the identity case both
      // require align_mul to be 0.
      cast->cast.align_mul = cast->cast.align_offset = 0;
      progress = true;
   }
   if (!p)
      return progress;
   const glsl_member_desc *m0 = glsl_type_is_struct(p->type) && p->type->length
                                   ? glsl_type_member_desc(p->type, 0)
                                   : nullptr;
   // A cast from a struct to the type of its first member, at offset 0, is the same address as a
   // step to member 0. The stride must match too, because pointer steps below the cast would
   // otherwise advance differently.
   if (!cast->cast.align_mul && m0 && m0->offset == 0 &&
       glsl_type_member_type(p->type, 0) == cast->type &&
       cast->type->explicit_stride == cast->cast.ptr_stride) {
      nir_deref_insn *s = new_deref(b, nir_deref_type_struct, p->modes, cast->type, &p->def,
                                    &p->def);
      s->strct_index = 0;
      nir_value_move_all_uses(&cast->def, &s->def);
      // The cast goes, but its parent stays because the new struct step uses it.
      remove_with_unused_parents(cast);
      return true;
   }
   if (sampler_retype(cast, p)) {
      nir_value_move_all_uses(&cast->def, &p->def);
      remove_insn(&cast->insn);
      // The former users of the cast now hang below p, so their types are derived again from p's
      // sampler type. The type of p itself does not change.
      nir_deref_propagate_types(p);
      return true;
   }
   if (p->deref_type == nir_deref_type_cast) {
      // The inner cast is about to be bypassed, so its alignment claim is carried over, unless the
      // outer cast makes one of its own, which then wins.
      if (!cast->cast.align_mul) {
         cast->cast.align_mul = p->cast.align_mul;
         cast->cast.align_offset = p->cast.align_offset;
      }
      set_operand(&cast->parent, p->parent.value);
      progress = true;
      // The new parent may be a plain pointer and not a deref, in which case p is null and the
      // identity case below is skipped.
      p = nir_deref_parent(cast);
   }
   // Modes, type and shape are equal and no alignment is claimed, so the cast adds nothing except
   // perhaps its stride, which keep_ptr_users deals with for each user.
   if (p && cast->modes == p->modes && cast->type == p->type && !cast->cast.align_mul &&
       cast->def.num_components == p->def.num_components &&
       cast->def.bit_size == p->def.bit_size) {
      const bool keep_ptr_users = parent_stride_differs(cast, p);
      nir_use_ring *next;
      for (nir_use_ring *u = cast->def.uses.next; u != &cast->def.uses; u = next) {
         // Taken before the operand is moved, because set_operand relinks this ring entry into the
         // ring of p.
         next = u->next;
         nir_operand *op = nir_operand_from_use(u);
         // An if condition has no parent instruction to ask for, so that query is made for the
         // other operands alone.
         if (!nir_operand_is_if_condition(op)) {
            nir_insn *user = nir_operand_parent_insn(op);
            if (keep_ptr_users && user->kind == nir_insn_deref &&
                nir_insn_as_deref(user)->deref_type == nir_deref_type_ptr_as_array)
               continue;
         }
         set_operand(op, &p->def);
         progress = true;
      }
      // Pointer steps that rely on the cast's own stride may have been left behind, and then the
      // cast has to stay.
      if (!nir_value_has_uses(&cast->def)) {
         remove_with_unused_parents(cast);
         progress = true;
      }
   }
   return progress;
}

// Simplifies one deref that has a parent. New instructions go to the cursor, which the caller has
// put just before d. After a true result d may have been freed.
bool opt_deref(nir_build_ctx *b, nir_deref_insn *d)
{
   bool progress = false;
   nir_deref_insn *p = nir_deref_parent(d);
   // A child can point only where its parent can, so its modes are intersected with the parent's:
   // modes 0x6 under a parent with 0x2 become 0x2.
   if (p && p->modes != d->modes && !(p->modes & HEAP_MODES)) {
      d->modes &= p->modes;
      progress = true;
   }
   // A step taken from an undefined pointer is undefined as well. Turning it into a cast of the
   // same undefined value carries that fact down the chain to the loads and stores, where
   // opt_intrinsic folds them.
   if (d->deref_type != nir_deref_type_array_wildcard && is_cast_of_undef(p)) {
      nir_deref_insn *c = new_deref(b, nir_deref_type_cast, d->modes, d->type, p->parent.value,
                                    p->parent.value);
      nir_value_move_all_uses(&d->def, &c->def);
      remove_insn(&d->insn);
      return true;
   }
   if (d->deref_type == nir_deref_type_ptr_as_array && p) {
      uint64_t i;
      // Stepping by 0 elements is the parent's own address, so the users move up, and past a
      // trivial cast too. A cast that claims an alignment is kept so that the claim is not lost.
      if (nir_value_const_u64(d->arr.index.value, &i) && i == 0) {
         nir_value *to = &p->def;
         if (p->deref_type == nir_deref_type_cast && !p->cast.align_mul &&
             nir_deref_is_trivial_cast(p))
            to = p->parent.value;
         nir_value_move_all_uses(&d->def, to);
         remove_insn(&d->insn);
         return true;
      }
      // Two steps in a row are added into one on the grandparent: element 3 followed by a pointer
      // step of 2 becomes element 5. The result takes the kind of the first step.
      if (p->deref_type == nir_deref_type_array || p->deref_type == nir_deref_type_ptr_as_array) {
         // The merged step counts as in bounds only when both steps did.
         d->arr.in_bounds &= p->arr.in_bounds;
         nir_value *sum = nir_builder_alu_2src(b, nir_op_iadd, p->arr.index.value,
                                               d->arr.index.value);
         set_operand(&d->arr.index, sum);
         d->deref_type = p->deref_type;
         set_operand(&d->parent, p->parent.value);
         return true;
      }
   }
   if (d->deref_type == nir_deref_type_cast)
      progress |= opt_cast(b, d);
   return progress;
}

// The address of the load or store when it is a cast, else null; the address is operand 0 in both.
nir_deref_insn *cast_operand(nir_intrinsic_insn *in)
{
   nir_deref_insn *d = nir_value_deref(in->src[0].value);
   return d && d->deref_type == nir_deref_type_cast ? d : nullptr;
}

// Loads the whole vector below the cast and converts the result. For a 4 x 16-bit vector read as
// one 32-bit scalar, the load becomes 4 x 16, is repacked to 4 * 16 / 32 = 2 values of 32 bits,
// and is then cut to 1.
bool vector_load_rewrite(nir_build_ctx *b, nir_intrinsic_insn *load)
{
   nir_deref_insn *c = cast_operand(load);
   if (!c || !nir_deref_cast_vector_access_ok(c, nir_value_read_mask(&load->def), false))
      return false;
   nir_deref_insn *p = nir_deref_parent(c);
   const unsigned B = kind_bits(p->type->base_kind), N = p->type->vector_elements;
   const unsigned bits = load->def.bit_size, comps = load->def.num_components;
   set_operand(&load->src[0], &p->def);
   // The loaded value changes its shape in place, so its old users see the wrong shape until they
   // are moved to the converted value below.
   load->def.bit_size = (uint8_t)B;
   load->def.num_components = (uint8_t)N;
   load->num_components = (uint8_t)N;
   nir_builder_set_cursor(b, nir_insert_after_instr, &load->insn);
   nir_value *v = &load->def;
   if (B != bits)
      v = nir_builder_repack_bits(b, &v, 1, N * B / bits, bits);
   v = nir_builder_resize_vector(b, v, comps);
   // The conversion reads the load itself, so only the uses behind the last instruction built are
   // moved. Moving every use would make the conversion depend on its own result.
   if (v != &load->def)
      nir_value_move_uses_following(&load->def, v, (nir_insn *)b->cursor.target);
   return true;
}

// Reshapes the stored value to the vector below the cast. Writing component 0 of a 64-bit value
// into a 4 x 32-bit vector gives one component, repacked to two, padded to four, with the mask
// going from 0b1 to 0b11.
bool vector_store_rewrite(nir_build_ctx *b, nir_intrinsic_insn *store)
{
   nir_deref_insn *c = cast_operand(store);
   const uint32_t w = nir_intrinsic_write_mask(store);
   // The test for an empty mask has to stay, since __builtin_clz below is undefined for 0.
   if (!c || !w || !nir_deref_cast_vector_access_ok(c, w, true))
      return false;
   nir_deref_insn *p = nir_deref_parent(c);
   const unsigned B = kind_bits(p->type->base_kind), N = p->type->vector_elements;
   nir_value *v = store->src[1].value;
   const unsigned bits = v->bit_size;
   set_operand(&store->src[0], &p->def);
   nir_builder_set_cursor(b, nir_insert_before_instr, &store->insn);
   // Number of components up to the last one written; the ones behind it are cut off so that the
   // repacked value fits the target.
   const unsigned k = 32 - (unsigned)__builtin_clz(w);
   if (k != v->num_components)
      v = nir_builder_resize_vector(b, v, k);
   if (B != bits)
      v = nir_builder_repack_bits(b, &v, 1, v->num_components * bits / B, B);
   // Padding components are not written, because the converted mask leaves them out.
   v = nir_builder_resize_vector(b, v, N);
   set_operand(&store->src[1], v);
   store->num_components = (uint8_t)N;
   nir_intrinsic_set_write_mask(store, nir_comp_mask_reinterpret(w, bits, B));
   return true;
}

void replace_with_const_bool(nir_build_ctx *b, nir_intrinsic_insn *in, bool value)
{
   // Built at the cursor, which sits before the query, so the constant precedes every use it takes
   // over.
   nir_value *c = nir_builder_imm_int(b, value, 1);
   nir_value_move_all_uses(&in->def, c);
   remove_insn(&in->insn);
}

bool opt_intrinsic(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_deref_mode_is: {
      nir_deref_insn *d = nir_value_deref(in->src[0].value);
      if (!d)
         return false;
      const uint32_t q = nir_intrinsic_memory_modes(in);
      // Folds to true when every possible mode is among those asked about, and to false when none
      // is. Modes 0x2 against a query of 0x6 give true; modes 0x6 against 0x2 stay undecided. A
      // deref with no modes folds to false.
      if (d->modes && !(d->modes & ~q)) {
         replace_with_const_bool(b, in, true);
         return true;
      }
      if (!(d->modes & q)) {
         replace_with_const_bool(b, in, false);
         return true;
      }
      return false;
   }
   case nir_intrinsic_load_deref: {
      bool progress = vector_load_rewrite(b, in);
      // Looked up again because the rewrite may have replaced the address with the cast's parent,
      // which can itself be a cast.
      nir_deref_insn *c = cast_operand(in);
      if (is_cast_of_undef(c)) {
         nir_undef_insn *u = nir_undef_alloc(b->shader, in->def.num_components, in->def.bit_size);
         // Placed at the top of the function, so it comes before every use of the load it
         // replaces.
         nir_builder_emit_at_impl_top(b, &u->insn);
         nir_value_move_all_uses(&in->def, &u->def);
         remove_insn(&in->insn);
         progress = true;
      }
      return progress;
   }
   case nir_intrinsic_store_deref: {
      bool progress = vector_store_rewrite(b, in);
      if (is_cast_of_undef(cast_operand(in))) {
         // A store through an undefined pointer has no location to write, so it is dropped.
         remove_insn(&in->insn);
         progress = true;
      }
      return progress;
   }
   default: return false;
   }
}

} // namespace

// Tells whether an access through this cast can be made on the parent's vector instead. The mask
// is counted in components of the cast's type, and both vector rewrites rely on this test before
// they change anything.
bool nir_deref_cast_vector_access_ok(nir_deref_insn *c, uint32_t mask, bool is_store)
{
   if (!c || c->deref_type != nir_deref_type_cast || c->cast.align_mul)
      return false;
   nir_deref_insn *p = nir_deref_parent(c);
   if (!p || !glsl_type_is_vector_or_scalar(p->type) ||
       !glsl_base_kind_is_numeric(p->type->base_kind) || !glsl_type_is_vector_or_scalar(c->type))
      return false;
   // An explicit stride may put gaps between components, and the byte arithmetic below assumes
   // tightly packed ones.
   if (c->type->explicit_stride || p->type->explicit_stride)
      return false;
   const unsigned pb = kind_bits(p->type->base_kind), cb = kind_bits(c->type->base_kind);
   if (!pb || !cb)
      return false;
   // The bytes up to the last component in use must fit in the parent. A parent of 3 x 32 bits has
   // 12 bytes: a 64-bit access with mask 0b01 needs 8 and passes, one with mask 0b11 needs 16 and
   // fails.
   if (mask && p->type->vector_elements * (pb / 8) < (32 - (unsigned)__builtin_clz(mask)) * (cb / 8))
      return false;
   // A load may fetch more than it needs, but a store must cover whole parent components: two
   // 8-bit values would fill just half of a 32-bit one.
   return !is_store || nir_comp_mask_can_reinterpret(mask, cb, pb);
}

namespace {

// Every rewrite starts from a deref instruction (an operand made by one, or the deref itself).
bool has_deref_insn(nir_func_body *impl)
{
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn))
         if (insn->kind == nir_insn_deref)
            return true;
   return false;
}

} // namespace

// Makes one forward pass. A deref comes before its users, so the address of a load or store has
// been simplified by the time the access is visited.
bool nir_impl_optimise_derefs(nir_func_body *impl)
{
   // Once the derefs are lowered away (most rounds of the optimisation loop) nothing applies.
   if (!has_deref_insn(impl))
      return nir_impl_settle_metadata(false, impl, 0);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   bool progress = false;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      nir_insn *next;
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
         // Taken first because the handlers may free the current instruction. The parents they
         // free as well lie before it, so this pointer stays valid.
         next = nir_insn_next(insn);
         nir_builder_set_cursor(&b, nir_insert_before_instr, insn);
         switch (insn->kind) {
         case nir_insn_alu: progress |= opt_alu(nir_insn_as_alu(insn)); break;
         case nir_insn_deref:
            if (nir_insn_as_deref(insn)->deref_type != nir_deref_type_var)
               progress |= opt_deref(&b, nir_insn_as_deref(insn));
            break;
         case nir_insn_intrinsic: progress |= opt_intrinsic(&b, nir_insn_as_intrinsic(insn)); break;
         default: break;
         }
      }
   }
   // Instructions change but blocks are neither added nor removed, so the block-level metadata
   // survives.
   return nir_impl_settle_metadata(progress, impl,
                                   nir_metadata_block_index | nir_metadata_dominance |
                                      nir_metadata_block_order);
}

bool nir_shader_optimise_derefs(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_record *f = nir_link_owner<nir_func_record>(l); f->impl)
         progress |= nir_impl_optimise_derefs(f->impl);
   return progress;
}

// Derives the types of the derefs below d again, recursively, after d's users or type changed. The
// type of d itself must already be right.
void nir_deref_propagate_types(nir_deref_insn *d)
{
   for (nir_use_ring *u = d->def.uses.next; u != &d->def.uses; u = u->next) {
      nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op) || nir_operand_parent_insn(op)->kind != nir_insn_deref)
         continue;
      nir_deref_insn *child = nir_insn_as_deref(nir_operand_parent_insn(op));
      // A deref can also be the index of another one; such a use says nothing about the type.
      if (op != &child->parent)
         continue;
      switch (child->deref_type) {
      case nir_deref_type_array:
      case nir_deref_type_array_wildcard: child->type = glsl_type_element_of(d->type); break;
      case nir_deref_type_ptr_as_array: child->type = d->type; break;
      case nir_deref_type_struct:
         child->type = glsl_type_member_type(d->type, child->strct_index);
         break;
      // A cast states its own type, so nothing below it depends on d and the walk stops there.
      default: continue;
      }
      nir_deref_propagate_types(child);
   }
}

namespace {

// Runs `fix` on every deref in structured order, so a parent has been corrected before its
// children read it. The callback returns whether it changed something.
template <typename F>
bool fix_derefs(nir_shader_ir *shader, F fix)
{
   bool any = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool progress = false;
      for (nir_bblock *bl = nir_impl_entry_block(impl); bl; bl = nir_block_walk_next(bl))
         for (nir_insn *i = nir_block_first_insn(bl); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_deref)
               progress |= fix(nir_insn_as_deref(i));
      nir_impl_settle_metadata(progress, impl, 0xa7);
      any |= progress;
   }
   return any;
}

} // namespace

// Copies modes down from the variables again, for use after their modes have changed. Casts take
// part as well when they have a deref parent.
bool nir_shader_fix_deref_modes(nir_shader_ir *shader)
{
   return fix_derefs(shader, [](nir_deref_insn *d) {
      uint32_t modes = d->modes;
      if (d->deref_type == nir_deref_type_var) {
         modes = nir_var_mode(&d->var->data);
      } else if (nir_deref_insn *p = nir_deref_parent(d)) {
         // The test passes for exactly one bit: 0x8 & 0x7 is 0, while 0xc & 0xb is 0x8. A parent
         // with several possible modes leaves the child as it was, since the child may know more.
         if (p->modes && !(p->modes & (p->modes - 1)))
            modes = p->modes;
      }
      const bool changed = modes != d->modes;
      d->modes = modes;
      return changed;
   });
}

// Derives every type from the variable or the parent again. Casts, and steps without a deref
// parent, keep the type they have.
bool nir_shader_fix_deref_types(nir_shader_ir *shader)
{
   return fix_derefs(shader, [](nir_deref_insn *d) {
      const glsl_type *t = d->type;
      nir_deref_insn *p = nir_deref_parent(d);
      switch (d->deref_type) {
      case nir_deref_type_var: t = d->var->type; break;
      case nir_deref_type_array:
      case nir_deref_type_array_wildcard:
         if (p)
            t = glsl_type_element_of(p->type);
         break;
      case nir_deref_type_ptr_as_array:
         if (p)
            t = p->type;
         break;
      case nir_deref_type_struct:
         if (p)
            t = glsl_type_member_type(p->type, d->strct_index);
         break;
      default: break;
      }
      const bool changed = t != d->type;
      d->type = t;
      return changed;
   });
}
