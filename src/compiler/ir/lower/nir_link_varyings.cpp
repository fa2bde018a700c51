// Producer/consumer varying linking: outputs the next stage never reads (and inputs the previous
// stage never writes) are removed with their accesses, per slot and component; what a vertex or
// tessellation-evaluation shader finally stores into an output (a constant, a uniform or a value
// another output also receives) goes straight into the fragment shader's loads.
#include <algorithm>
#include <cstring>
#include <vector>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

namespace {

// A variable removed by linking.
constexpr int32_t REMOVED_LOCATION = 112;

// One 64-bit slot set per component: bit s of slots[c] means that component c of slot s is in use.
// A vec2 at location 33 with first component 1 sets bit 33 in slots[1] and slots[2]. Patch
// variables have their own sets, counted from VARYING_SLOT_PATCH0, so they cannot collide with
// ordinary slots.
struct component_masks {
   uint64_t slots[4];
   uint64_t patch[4];
};

bool is_patch(const nir_variable *v)
{
   return v->data.mode_word & NIR_VAR_PATCH;
}

// Returns the slots a variable covers as bits: three slots from location 34 give 0b111 << 34,
// which is bits 34 to 36. A variable without a location covers none.
uint64_t slot_mask(const nir_variable *v, unsigned stage)
{
   if (v->data.location < 0)
      return 0;
   const glsl_type *t = v->type;
   // The outer dimension of a per-vertex array counts vertices, not slots, so it is taken off
   // before slots are counted.
   if (nir_io_var_is_per_vertex_array(v, stage))
      t = glsl_type_element_of(t);
   const uint32_t n = glsl_type_slot_count(t, false, false);
   // Shifting a 64-bit value by 64 is undefined in C++, hence the separate case for 64 or more
   // slots.
   const uint64_t bits = n >= 64 ? ~UINT64_C(0) : (UINT64_C(1) << n) - 1;
   const int32_t slot = is_patch(v) ? v->data.location - VARYING_SLOT_PATCH0 : v->data.location;
   return bits << ((uint32_t)slot % 64);
}

// A struct or interface is taken to use all four components, since its members may be laid out
// differently. Arrays count by their element, and a type with no vector elements counts as one
// component.
void component_range(const nir_variable *v, unsigned *first, unsigned *count)
{
   const glsl_type *bare = glsl_type_strip_arrays(v->type);
   *first = v->data.location_frac();
   *count = glsl_type_is_struct_or_interface(bare) ? 4 : std::max<unsigned>(bare->vector_elements, 1);
}

bool is_tess_level_slot(const nir_variable *v)
{
   return is_patch(v) && v->data.location >= VARYING_SLOT_TESS_LEVEL_OUTER &&
          v->data.location <= VARYING_SLOT_BOUNDING_BOX1;
}

// The inner loop stops at the fourth component: a range starting at 2 with a count of 4 marks
// components 2 and 3. Tessellation levels and bounding boxes add nothing to either set.
void add_var(component_masks *m, const nir_variable *v, unsigned stage)
{
   if (is_tess_level_slot(v))
      return;
   unsigned first, count;
   component_range(v, &first, &count);
   uint64_t *set = is_patch(v) ? m->patch : m->slots;
   for (unsigned c = first; c < first + count && c < 4; c++)
      set[c] |= slot_mask(v, stage);
}

// Merges the sets of all the variable's components, so one used component is enough to keep the
// variable. A vec4 read only in its w component stays whole.
uint64_t mask_over_components(const uint64_t *set, const nir_variable *v)
{
   unsigned first, count;
   component_range(v, &first, &count);
   uint64_t r = 0;
   for (unsigned c = first; c < first + count && c < 4; c++)
      r |= set[c];
   return r;
}

// The variable at the root of a chain, or null when it starts at a cast of a pointer value.
nir_variable *chain_var(nir_value *v)
{
   for (nir_deref_insn *d = nir_value_deref(v); d; d = nir_deref_parent(d)) {
      if (d->deref_type == nir_deref_type_var)
         return d->var;
      // A cast of another deref is followed further up; only a cast of a plain value ends the
      // search.
      if (d->deref_type == nir_deref_type_cast && !nir_value_deref(d->parent.value))
         return nullptr;
   }
   return nullptr;
}

bool is_interp(uint32_t id)
{
   return id == nir_intrinsic_interp_deref_at_centroid ||
          id == nir_intrinsic_interp_deref_at_offset ||
          id == nir_intrinsic_interp_deref_at_sample || id == nir_intrinsic_interp_deref_at_vertex;
}

template <typename F>
void for_each_body(nir_shader_ir *shader, F f)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         f(impl);
}

// Removes the chain's derefs that nothing uses any more (the removal walks up to the root).
void drop_chain(nir_value *v)
{
   nir_deref_drop_if_unused(nir_value_deref(v));
}

// Removes the accesses of removed variables of one mode.
void remove_accesses(nir_shader_ir *shader, uint32_t mode)
{
   // The variables are already out of the shader's list at this point, but the derefs still point
   // to them, so their accesses are recognised by the REMOVED_LOCATION mark.
   for_each_body(shader, [&](nir_func_body *impl) {
      bool progress = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (i->kind != nir_insn_intrinsic)
            return;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
         const uint32_t id = in->intrinsic;
         unsigned operand = 0;
         // A copy has its destination in src[0] and its source in src[1]. A removed input can only
         // be the source, and a removed output is looked for as the destination.
         if (id == nir_intrinsic_copy_deref)
            operand = mode == nir_var_shader_in ? 1 : 0;
         else if (id != nir_intrinsic_load_deref && id != nir_intrinsic_store_deref && !is_interp(id))
            return;
         nir_variable *var = chain_var(in->src[operand].value);
         if (!var || nir_var_mode(&var->data) != mode || var->data.location != REMOVED_LOCATION)
            return;
         if (nir_intrinsic_table[id].has_dest) {
            // Readers of a removed variable get an undefined value. It is placed at the top of the
            // body so that it dominates every use, wherever the load stood.
            nir_undef_insn *u = nir_undef_alloc(shader, in->def.num_components, in->def.bit_size);
            nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, i);
            nir_builder_emit_at_impl_top(&b, &u->insn);
            nir_value_move_all_uses(&in->def, &u->def);
         }
         // The chain values must be read before the instruction is freed. A copy has two chains,
         // and both may lose their last user.
         nir_value *chains[2] = {in->src[0].value,
                                 id == nir_intrinsic_copy_deref ? in->src[1].value : nullptr};
         nir_instr_remove_and_free(i);
         for (nir_value *c : chains)
            if (c)
               drop_chain(c);
         progress = true;
      });
      nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
   });
}

} // namespace

// Works in two steps: first it unlinks and marks each variable whose slots and components nobody
// uses, then remove_accesses clears what still refers to them. The masks say what the other stage
// uses, by component. Returns whether a variable was removed.
bool nir_pass_remove_unused_io_vars(nir_shader_ir *shader, uint32_t mode, const uint64_t used[4],
                                    const uint64_t used_patch[4])
{
   const unsigned stage = shader->info.stage;
   // Outputs that the shader reads back itself, as a tessellation control shader can, must stay
   // even if the next stage ignores them. Their loads are collected here and count as uses.
   component_masks own = {};
   if (mode == nir_var_shader_out) {
      for_each_body(shader, [&](nir_func_body *impl) {
         nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
            nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(i, nir_intrinsic_load_deref);
            nir_deref_insn *d = in ? nir_value_deref(in->src[0].value) : nullptr;
            if (d && d->modes == nir_var_shader_out)
               if (nir_variable *v = chain_var(&d->def))
                  add_var(&own, v, stage);
         });
      });
   }
   if (nir_seq_list_is_empty(&shader->variables)) {
      nir_shader_settle_without_progress(shader);
      return false;
   }
   bool removed = false;
   nir_seq_link *next;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = next) {
      // The successor is fetched first, because the current link may be taken out of the list
      // below.
      next = nir_seq_link_next(l);
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (!(nir_var_mode(&v->data) & mode))
         continue;
      const int32_t loc = v->data.location;
      // Slots below VARYING_SLOT_VAR0 have meaning beyond the two linked stages and are kept. The
      // primitive ID of a mesh shader is the exception and is judged by use like a generic
      // varying.
      const bool builtin = loc >= 0 && loc < VARYING_SLOT_VAR0 &&
                           !(stage == ZORN_SHADER_MESH && loc == VARYING_SLOT_PRIMITIVE_ID);
      if (builtin || (v->data.io_flags & (NIR_VAR_IO_ALWAYS_KEPT | NIR_VAR_IO_HAS_XFB_BUFFER)))
         continue;
      const uint64_t *other = is_patch(v) ? used_patch : used;
      const uint64_t *mine = is_patch(v) ? own.patch : own.slots;
      const uint64_t seen = mask_over_components(other, v) | mask_over_components(mine, v);
      // Keeps the variable if any of its slots is seen in any of its components. A negative
      // location cannot match a slot, so such a variable is removed unless the flags above kept
      // it.
      if (loc >= 0 && (seen & slot_mask(v, stage)))
         continue;
      // The mark has to be set before remove_accesses runs, which finds the affected loads, stores
      // and copies by it.
      v->data.location = REMOVED_LOCATION;
      nir_seq_link_remove(l);
      removed = true;
   }
   if (!removed) {
      nir_shader_settle_without_progress(shader);
      return false;
   }
   remove_accesses(shader, mode);
   return true;
}

// Compares declarations, not accesses: an input that is declared but not loaded still keeps the
// matching output. Both sets are gathered before either shader is changed.
bool nir_pass_remove_unused_varyings(nir_shader_ir *producer, nir_shader_ir *consumer)
{
   component_masks read = {}, written = {};
   for (nir_seq_link *l = nir_seq_list_first(&producer->variables); l; l = nir_seq_link_next(l)) {
      const nir_variable *v = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&v->data) & nir_var_shader_out)
         add_var(&written, v, producer->info.stage);
   }
   for (nir_seq_link *l = nir_seq_list_first(&consumer->variables); l; l = nir_seq_link_next(l)) {
      const nir_variable *v = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&v->data) & nir_var_shader_in)
         add_var(&read, v, consumer->info.stage);
   }
   // Both results are stored before they are combined. Writing the calls directly into the ||
   // would skip the consumer whenever the producer made progress.
   const bool a = nir_pass_remove_unused_io_vars(producer, nir_var_shader_out, read.slots, read.patch);
   const bool c = nir_pass_remove_unused_io_vars(consumer, nir_var_shader_in, written.slots,
                                                 written.patch);
   return a || c;
}

// Gives the shader its own variable for a uniform of another shader, reusing an equal one where
// possible. The returned variable belongs to this shader's list in either case.
nir_variable *nir_shader_find_or_clone_uniform(nir_shader_ir *shader, const nir_variable *var,
                                               bool by_binding)
{
   const uint32_t mode = nir_var_mode(&var->data);
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (!(nir_var_mode(&v->data) & mode))
         continue;
      if (by_binding) {
         // With by_binding, the binding number alone identifies a uniform buffer, whatever its
         // name or type. Any other mode finds no match this way and is cloned.
         if ((mode & nir_var_mem_ubo) && v->data.binding == var->data.binding)
            return v;
         continue;
      }
      // Two unnamed variables count as equal names; a named and an unnamed one do not.
      const bool names = (!v->name && !var->name) ||
                         (v->name && var->name && strcmp(v->name, var->name) == 0);
      // The exclusive or leaves the explicit-binding flag set when just one side has it, so both
      // must have it or both must lack it.
      if (names && glsl_type_equal_ignore_precision(v->type, var->type) &&
          ((v->data.io_flags ^ var->data.io_flags) & NIR_VAR_IO_BINDING_EXPLICIT) == 0 &&
          v->data.binding == var->data.binding)
         return v;
   }
   nir_variable *clone = nir_var_clone(var, shader);
   nir_shader_append_var(shader, clone);
   return clone;
}

namespace {

// Accepts only scalars that fit one slot, in the 32 generic varyings from VARYING_SLOT_VAR0. A
// vector output is passed over until it has been split into component variables. The main pass
// relies on this when it follows component 0 of the stored value.
bool forwardable(const nir_variable *o)
{
   const glsl_type *t = o->type;
   return !glsl_type_is_array(t) && !glsl_type_is_struct_or_interface(t) &&
          glsl_type_is_scalar(t) && glsl_get_base_kind(t) < GLSL_TYPE_ATOMIC_UINT &&
          !glsl_type_needs_two_slots(t) && o->data.location >= VARYING_SLOT_VAR0 &&
          o->data.location < VARYING_SLOT_VAR0 + 32;
}

unsigned frac_of(const nir_variable *v)
{
   return v->data.location_frac();
}

// Types are compared by pointer, so the two stages must share the same type object; otherwise the
// pair does not match.
bool same_slot(const nir_variable *a, const nir_variable *o)
{
   return a->data.location == o->data.location && frac_of(a) == frac_of(o) && a->type == o->type;
}

// The consumer's loads of inputs matching an output that still have readers.
std::vector<nir_intrinsic_insn *> matching_loads(nir_func_body *impl, const nir_variable *o)
{
   // The loads are collected before the caller edits anything, so it can insert code and move uses
   // without disturbing a running walk.
   std::vector<nir_intrinsic_insn *> r;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(i, nir_intrinsic_load_deref);
      nir_deref_insn *d = in ? nir_value_deref(in->src[0].value) : nullptr;
      if (!d || d->modes != nir_var_shader_in)
         return;
      nir_variable *v = chain_var(&d->def);
      // A load already bypassed has nothing left to forward to.
      if (v && same_slot(v, o) && nir_value_has_uses(&in->def))
         r.push_back(in);
   });
   return r;
}

// Ranks the sampling position as 2 for sample, 1 for centroid and 0 for neither. Sample wins if
// both bits are set.
unsigned sampling(const nir_variable *v)
{
   if (v->data.mode_word & NIR_VAR_SAMPLE)
      return 2;
   return (v->data.mode_word & NIR_VAR_CENTROID) ? 1 : 0;
}

// If several functions are marked as entry points, the last in the list is taken. The result is
// null if there is none or if it has no body.
nir_func_body *last_entry(nir_shader_ir *shader)
{
   nir_func_body *found = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      if (f->is_entrypoint)
         found = f->impl;
   }
   return found;
}

nir_func_body *entry_of(nir_shader_ir *shader)
{
   return last_entry(shader);
}

// Loads the full vector behind the deref with no access flags set. A caller that needs one
// component picks it out afterwards.
nir_value *load_var(nir_build_ctx *b, nir_deref_insn *d)
{
   const glsl_type *t = glsl_type_strip_arrays(d->type);
   nir_intrinsic_insn *load = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_deref);
   load->num_components = (uint8_t)std::max<unsigned>(t->vector_elements, 1);
   load->src[0].value = &d->def;
   nir_intrinsic_set_access(load, 0);
   nir_value_setup(&load->insn, &load->def, load->num_components, nir_var_value_bit_size(t));
   nir_builder_emit_instr(b, &load->insn);
   return &load->def;
}

} // namespace

// Moves work from the producer's outputs into the fragment shader. Each store is tried in turn as
// a constant, as a uniform and as a duplicate of another output. The stores themselves stay; once
// the loads are bypassed, the output may be left without readers.
bool nir_pass_link_opt_varyings(nir_shader_ir *producer, nir_shader_ir *consumer)
{
   if (consumer->info.stage != ZORN_SHADER_FRAGMENT ||
       (producer->info.stage != ZORN_SHADER_VERTEX && producer->info.stage != ZORN_SHADER_TESS_EVAL))
      return false;
   nir_func_body *pimpl = last_entry(producer);
   nir_func_body *cimpl = entry_of(consumer);
   if (!pimpl || !cimpl)
      return false;
   void *mem_ctx = memctx_create(nullptr);
   util_hashmap *seen = util_hashmap_create_pointer_keyed(mem_ctx);
   const nir_compiler_options *copts = consumer->options;
   bool result = false;
   // Only the last block is searched, so stores inside branches or loops are not considered. The
   // walk goes backwards, and once a store's loads are bypassed, an earlier store to the same
   // output finds none left with uses.
   nir_bblock *last = nir_list_last_block(&pimpl->body);
   for (nir_insn *i = nir_block_last_insn(last); i; i = nir_insn_prev(i)) {
      nir_intrinsic_insn *st = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_deref);
      nir_deref_insn *d = st ? nir_value_deref(st->src[0].value) : nullptr;
      if (!d || d->modes != nir_var_shader_out)
         continue;
      nir_variable *o = chain_var(&d->def);
      if (!o || !forwardable(o))
         continue;
      nir_value *value = st->src[1].value;
      nir_insn *vp = nir_value_producer(value);
      bool changed = false;
      if (vp->kind == nir_insn_load_const) {
         for (nir_intrinsic_insn *load : matching_loads(cimpl, o)) {
            nir_build_ctx b = nir_builder_at(cimpl, nir_insert_before_instr, &load->insn);
            nir_const_slot slots[16] = {};
            const nir_load_const_insn *k = nir_insn_as_load_const(vp);
            const unsigned n = (unsigned)__builtin_popcount(nir_intrinsic_write_mask(st));
            // Constants belong to the producer, so their bits are copied into a new constant in
            // the consumer. A 32-bit 1.0 goes over as 0x3f800000 for a 32-bit load.
            for (unsigned c = 0; c < n && c < value->num_components; c++)
               slots[c] = nir_const_slot_of_uint(nir_const_slot_zext(k->value[c], value->bit_size),
                                                 load->def.bit_size);
            nir_value *c = nir_builder_const(&b, n ? n : 1, load->def.bit_size, slots);
            nir_value_move_all_uses(&load->def, c);
            changed = true;
         }
         result |= nir_impl_settle_metadata(changed, cimpl, nir_md_cfg_kept);
         continue;
      }
      // Looks through moves and vector building to the scalar that really supplies the value, and
      // remembers which component of it is used.
      nir_scalar_ref src = nir_scalar_follow_copies(value, 0);
      nir_intrinsic_insn *ul = nullptr;
      if (nir_insn *sp = nir_value_producer(src.value); sp->kind == nir_insn_intrinsic)
         ul = nir_insn_as_intrinsic_of(sp, nir_intrinsic_load_deref);
      nir_deref_insn *ud = ul ? nir_value_deref(ul->src[0].value) : nullptr;
      // An indirect index is a value computed in the producer, which the consumer cannot refer to.
      // Only chains with fixed indices can be repeated there.
      if (copts && copts->varying_uniform_forward_level > 1 && ud &&
          ud->modes == nir_var_uniform && !nir_deref_has_indirect(ud)) {
         nir_variable *pu = chain_var(&ud->def);
         if (pu) {
            nir_variable *cu = nir_shader_find_or_clone_uniform(consumer, pu, false);
            for (nir_intrinsic_insn *load : matching_loads(cimpl, o)) {
               nir_build_ctx b = nir_builder_at(cimpl, nir_insert_before_instr, &load->insn);
               nir_value *v = load_var(&b, nir_deref_clone_onto_var(&b, cu, ud));
               // The uniform may be a vector although the varying is a scalar. If the output
               // stored component 2 of a vec4, channel 2 is taken from the new load.
               if (v->num_components > 1)
                  v = nir_builder_channel_of(&b, v, src.component);
               nir_value_move_all_uses(&load->def, v);
               changed = true;
            }
            result |= nir_impl_settle_metadata(changed, cimpl, nir_md_cfg_kept);
            continue;
         }
      }
      util_hashmap_entry *e = util_hashmap_search(seen, value);
      // The first output seen with this value becomes the representative, recorded as the
      // consumer's matching input. If the consumer declares no such input, nothing is recorded and
      // a later output can take that place.
      if (!e) {
         for (nir_seq_link *l = nir_seq_list_first(&consumer->variables); l; l = nir_seq_link_next(l)) {
            nir_variable *v = nir_link_owner<nir_variable>(l);
            if ((nir_var_mode(&v->data) & nir_var_shader_in) && same_slot(v, o)) {
               util_hashmap_insert(seen, value, v);
               break;
            }
         }
         continue;
      }
      nir_variable *input = (nir_variable *)e->data;
      // Equal values at the vertices give equal fragment inputs only if they are interpolated in
      // the same way and sampled at the same place. Loads that differ in either, and per-vertex
      // inputs, keep their own varying.
      const unsigned interp = input->data.qualifiers & NIR_VAR_INTERP_MASK;
      for (nir_intrinsic_insn *load : matching_loads(cimpl, o)) {
         nir_variable *v = chain_var(load->src[0].value);
         if ((v->data.qualifiers & NIR_VAR_INTERP_MASK) != interp || sampling(v) != sampling(input) ||
             (v->data.vertex_flags & NIR_VAR_PER_VERTEX))
            continue;
         nir_build_ctx b = nir_builder_at(cimpl, nir_insert_before_instr, &load->insn);
         // If outputs A and B both store x and B comes later in the block, B's input is recorded
         // first, and loads of A's input then read B's. The input is a plain scalar because
         // same_slot matched its type to a forwardable output, so no array links are needed.
         nir_value *nv = load_var(&b, nir_build_deref_var(&b, input));
         nir_value_move_all_uses(&load->def, nv);
         changed = true;
      }
      result |= nir_impl_settle_metadata(changed, cimpl, nir_md_cfg_kept);
   }
   // The table was created under this context and is released with it; its entries point to
   // variables owned by the consumer.
   memctx_free(mem_ctx);
   return result;
}
