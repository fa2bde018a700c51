// IO arrays into element variables: an output array of the producer and the matching input
// array of the consumer that both shaders index only with constants become one variable per
// element (and per matrix column). A per-vertex array keeps its outer (vertex) dimension and
// only the dimensions inside it are split.
#include <cstdlib>
#include <cstring>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/lower/nir_io_split.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/containers/hash_table.h"
#include "util/mem/alloc_fail.h"

namespace {

// Replaces accesses to constant-indexed varying arrays and matrices in two linked shaders with
// accesses to separate variables. Both shaders are first scanned into one shared slot set, so a
// run-time index on either side holds back the array on the other side too. Each body is then
// walked, and an accepted access is rebuilt on an element variable, cloned from the original on
// first use and remembered in a table per variable. The originals are unlinked and the tables
// freed once both shaders have been rewritten, and the derefs left without users are removed last.
bool is_io_access(const nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_load_deref:
   case nir_intrinsic_store_deref:
   case nir_intrinsic_interp_deref_at_centroid:
   case nir_intrinsic_interp_deref_at_offset:
   case nir_intrinsic_interp_deref_at_sample:
   case nir_intrinsic_interp_deref_at_vertex: return true;
   default: return false;
   }
}

// The variable deref at the root of a chain of derefs, or null when a parent is not a deref
// or, with no_casts, when the chain holds a cast.
nir_deref_insn *root_var_deref(nir_deref_insn *d, bool no_casts)
{
   while (d && d->deref_type != nir_deref_type_var) {
      if (no_casts && d->deref_type == nir_deref_type_cast)
         return nullptr;
      d = nir_deref_parent(d);
   }
   return d;
}

unsigned first_component(const nir_variable *var)
{
   return var->data.location_frac();
}

// The slot bit of a variable, or -1 for a location the set cannot hold.
int slot_bit(const nir_variable *var)
{
   const int32_t loc = var->data.location;
   if (loc < 0 || loc >= (int32_t)NIR_IO_SLOT_SET_LOCATIONS)
      return -1;
   // Four bits per location, one for each starting component: location 33 with component 2 gives
   // 33 * 4 + 2 = 134. Only the variable's first slot is encoded, so the two shaders meet at the
   // same bit when their arrays start at the same location and component.
   return loc * 4 + (int)first_component(var);
}

bool slot_is_set(const nir_io_slot_set *slots, int bit)
{
   // A bit of -1 counts as set, so splittable refuses a variable the set cannot describe and words
   // is not indexed with a negative number. Bit 134 is bit 6 of word 4.
   return bit < 0 || (slots->words[bit / 32] >> (bit % 32)) & 1;
}

// The type a split works on: inside the per-vertex array when there is one.
const glsl_type *split_type(const nir_variable *var, bool per_vertex)
{
   // A per-vertex vec4 v[3][2] is split as vec4[2]; the length 3 comes back in element_variable.
   return per_vertex ? glsl_type_element_of(var->type) : var->type;
}

uint32_t flat_length(const glsl_type *t)
{
   return glsl_type_is_array(t) ? glsl_type_flat_array_length(t) : 1;
}

uint32_t columns_of(const glsl_type *t)
{
   // Matrices are split below the array level, so a mat3 contributes three elements and a scalar
   // or vector one.
   const glsl_type *bare = glsl_type_strip_arrays(t);
   return glsl_type_is_matrix(bare) ? bare->matrix_columns : 1;
}

// A constant index reduced to the bits an index of its size carries.
uint64_t const_index(nir_value *index)
{
   uint64_t e = 0;
   nir_value_const_u64(index, &e);
   if (index->bit_size <= 8)
      return e & 0xff;
   if (index->bit_size <= 16)
      return e & 0xffff;
   return e & 0xffffffffu;
}

// Takes the variable and not the access, so the accesses of one variable in a shader get the same
// answer as long as the slot set stays unchanged during the split.
bool splittable(const nir_shader_ir *shader, const nir_variable *var, const nir_io_slot_set *slots,
                uint32_t mode)
{
   const bool per_vertex = nir_io_var_is_per_vertex_array(var, shader->info.stage);
   const glsl_type *t = split_type(var, per_vertex);
   if ((var->data.layout_flags & NIR_VAR_COMPACT) || var->data.no_io_split() ||
       (var->data.view_flags & NIR_VAR_PER_VIEW))
      return false;
   if (slot_is_set(slots, slot_bit(var)))
      return false;
   // Tested on the type inside the per-vertex array: a per-vertex vec4 v[3] has nothing left to
   // split and is refused here.
   if (!glsl_type_is_array(t) && !glsl_type_is_matrix(t))
      return false;
   if (glsl_type_is_struct_or_interface(glsl_type_strip_arrays(t)))
      return false;
   return var->data.location >= VARYING_SLOT_VAR0 && nir_var_mode(&var->data) == mode;
}

// The element variables made so far for one original variable, indexed by flattened element and
// column. A null slot means no access has named that element yet, so elements that are not
// accessed get no variable.
struct element_table {
   nir_variable **slots;
   uint32_t count;
};

element_table *element_array(util_hashmap *elements, nir_variable *var, bool per_vertex)
{
   if (util_hashmap_entry *e = util_hashmap_search(elements, var))
      return (element_table *)e->data;
   const glsl_type *t = split_type(var, per_vertex);
   auto *table = (element_table *)calloc(1, sizeof(element_table));
   // For mat3 a[2] this is 2 * 3 = 6 entries; for a plain mat3 it is 1 * 3.
   const uint32_t count = flat_length(t) * columns_of(t);
   table->slots = (nir_variable **)calloc(count, sizeof(nir_variable *));
   if (!table->slots || !util_hashmap_insert(elements, var, table))
      util_alloc_abort("nir_io_array_elements_split");
   table->count = count;
   return table;
}

// Returns the existing variable when an earlier access, possibly in another function of the
// shader, already made this element; a second clone would put two variables on one location. The
// clone keeps the original's other data, including its starting component.
nir_variable *element_variable(nir_shader_ir *shader, nir_variable *var, bool per_vertex,
                               uint32_t flat, int32_t location_offset, uint32_t byte_offset,
                               element_table *table)
{
   if (table->slots[flat])
      return table->slots[flat];
   nir_variable *e = nir_var_clone(var, shader);
   e->data.location = var->data.location + location_offset;
   if (var->data.io_flags & NIR_VAR_IO_HAS_XFB_OFFSET)
      e->data.xfb_offset = (uint16_t)(var->data.xfb_offset + byte_offset);
   const glsl_type *bare = glsl_type_strip_arrays(split_type(var, per_vertex));
   const glsl_type *t = glsl_type_is_matrix(bare) ? glsl_type_column_type(bare) : bare;
   // Wraps the element type in the outer array again, so the vertex index still has a dimension to
   // select.
   if (per_vertex)
      t = glsl_array_of(t, var->type->length, var->type->explicit_stride);
   e->type = t;
   nir_seq_list_push_tail(&shader->variables, &e->link);
   table->slots[flat] = e;
   return e;
}

void remove_access(nir_intrinsic_insn *in)
{
   nir_instr_detach(&in->insn);
}

// Emits a copy of the access on the element variable just before the original, moves the uses of
// its result over and detaches it. The out-of-bounds test comes first because the element table
// has no entry for such an index; a variable reached only that way gets no table, so release
// leaves it in the shader.
void access_to_element(nir_build_ctx *b, nir_intrinsic_insn *in, nir_variable *var,
                       util_hashmap *elements)
{
   nir_deref_insn *deref = nir_value_deref(in->src[0].value);
   const bool store = in->intrinsic == nir_intrinsic_store_deref;
   if (nir_deref_index_out_of_bounds(deref)) {
      // Past the end of the array: a load reads zero, a store writes nothing.
      if (!store)
         nir_value_move_all_uses(&in->def, nir_builder_const(b, in->def.num_components,
                                                             in->def.bit_size, nullptr));
      remove_access(in);
      return;
   }
   const bool per_vertex = nir_io_var_is_per_vertex_array(var, b->shader->info.stage);
   element_table *table = element_array(elements, var, per_vertex);

   nir_deref_chain chain;
   nir_deref_chain_build(&chain, deref, nullptr);
   nir_value *vertex_index = nullptr;
   int32_t location_offset = 0;
   uint32_t byte_offset = 0, flat = 0;
   // path[0] is the variable itself; the links after it are the indices, ended by null.
   nir_deref_insn **link = chain.path + 1;
   if (per_vertex && *link) {
      // Kept as a value, not folded to a number, because the vertex index may be a run-time one.
      vertex_index = (*link)->arr.index.value;
      link++;
   }
   for (; *link; link++) {
      nir_deref_insn *d = *link;
      if (d->deref_type == nir_deref_type_struct)
         break;
      if (d->deref_type != nir_deref_type_array)
         continue;
      const uint64_t e = const_index(d->arr.index.value);
      // The type left after this index, so its size is the stride of the index. For mat4 a[2] and
      // the access a[1][2], the first step adds 4 locations, 64 bytes and 4 entries, the second 2
      // locations, 32 bytes and 2 entries: location +6, byte 96, entry 6 of 8.
      const glsl_type *t = d->type;
      location_offset += (int32_t)(e * glsl_type_slot_count(t, false, false));
      byte_offset += (uint32_t)(4 * e * glsl_type_component_slot_count(t));
      flat += (uint32_t)(e * flat_length(t) * columns_of(t));
   }
   nir_deref_chain_free(&chain);
   if (flat >= table->count)
      abort(); // an index past the end was handled above

   nir_variable *element =
      element_variable(b->shader, var, per_vertex, flat, location_offset, byte_offset, table);
   nir_deref_insn *d = nir_build_deref_var(b, element);
   if (vertex_index)
      d = nir_build_deref_array(b, d, vertex_index);

   nir_intrinsic_insn *copy = nir_intrinsic_alloc(b->shader, in->intrinsic);
   copy->num_components = in->num_components;
   // The constant indices, such as a store's write mask, still apply because the accessed vector
   // keeps its shape.
   memcpy(copy->const_index, in->const_index, sizeof(copy->const_index));
   copy->src[0].value = &d->def;
   // The second source is the stored value or the operand of the interpolation; loads and centroid
   // interpolation have none to copy.
   if (store || in->intrinsic == nir_intrinsic_interp_deref_at_offset ||
       in->intrinsic == nir_intrinsic_interp_deref_at_sample ||
       in->intrinsic == nir_intrinsic_interp_deref_at_vertex)
      copy->src[1].value = in->src[1].value;
   if (!store)
      nir_value_setup(&copy->insn, &copy->def, in->def.num_components, in->def.bit_size);
   nir_builder_emit_instr(b, &copy->insn);
   if (!store)
      nir_value_move_all_uses(&in->def, &copy->def);
   remove_access(in);
}

bool split_in_body(nir_func_body *impl, const nir_io_slot_set *slots, util_hashmap *elements,
                   uint32_t mode)
{
   nir_shader_ir *shader = impl->function->shader;
   bool progress = false;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *insn) {
      if (insn->kind != nir_insn_intrinsic)
         return;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      if (!is_io_access(in))
         return;
      nir_deref_insn *deref = nir_value_deref(in->src[0].value);
      if (!deref || !(deref->modes & mode))
         return;
      // Chains through a cast are left alone, as the steps after a cast need not follow the
      // variable's own type.
      nir_deref_insn *root = root_var_deref(deref, true);
      if (!root || !splittable(shader, root->var, slots, mode))
         return;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
      access_to_element(&b, in, root->var, elements);
      progress = true;
   });
   // Instructions are only added and removed within existing blocks, so the control-flow metadata
   // stays valid.
   nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
   return progress;
}

// Unlinks each original variable that has a table and frees the table, but not the element
// variables in it, which now belong to the shader's variable list. It must run after the accesses
// have been rewritten, since the map is keyed by the originals.
void release(nir_shader_ir *, util_hashmap *elements)
{
   util_hashmap_foreach(elements, e)
   {
      nir_variable *var = (nir_variable *)e->key;
      nir_seq_link_remove(&var->link);
      element_table *table = (element_table *)e->data;
      free(table->slots);
      free(table);
   }
   util_hashmap_destroy(elements, nullptr);
}

} // namespace

// Only sets bits, so the caller clears the set once and can collect several shaders in it.
void nir_io_mark_indirect_slots(nir_shader_ir *shader, nir_io_slot_set *slots, uint32_t mode)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *insn) {
         if (insn->kind != nir_insn_intrinsic || !is_io_access(nir_insn_as_intrinsic(insn)))
            return;
         nir_deref_insn *deref = nir_value_deref(nir_insn_as_intrinsic(insn)->src[0].value);
         if (!deref || deref->modes != mode)
            return;
         nir_deref_insn *root = root_var_deref(deref, false);
         if (!root)
            return;
         const int bit = slot_bit(root->var);
         if (bit < 0)
            return; // never split anyway
         nir_deref_chain chain;
         nir_deref_chain_build(&chain, deref, nullptr);
         nir_deref_insn **link = chain.path + 1;
         // The vertex index is stepped over: a run-time vertex index does not prevent a split,
         // since that dimension is kept.
         if (nir_io_var_is_per_vertex_array(root->var, shader->info.stage) && *link)
            link++;
         for (; *link; link++) {
            uint64_t k;
            if ((*link)->deref_type == nir_deref_type_array &&
                !nir_value_const_u64((*link)->arr.index.value, &k)) {
               // One run-time index is enough to hold the whole variable back, so the remaining
               // links need no look.
               slots->words[bit / 32] |= 1u << (bit % 32);
               break;
            }
         }
         nir_deref_chain_free(&chain);
      });
   }
}

// One elements map serves all functions of the shader, so they share the element variables. The
// caller fills the slot set beforehand and keeps the map until the originals are unlinked.
bool nir_io_split_arrays_in_shader(nir_shader_ir *shader, const nir_io_slot_set *slots,
                                   util_hashmap *elements, uint32_t mode)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         progress |= split_in_body(impl, slots, elements, mode);
   return progress;
}

bool nir_pass_io_array_elements_split(nir_shader_ir *producer, nir_shader_ir *consumer)
{
   util_hashmap *out_elements = util_hashmap_create_pointer_keyed(nullptr);
   util_hashmap *in_elements = util_hashmap_create_pointer_keyed(nullptr);
   if (!out_elements || !in_elements)
      util_alloc_abort("nir_io_array_elements_split");
   nir_io_slot_set slots;
   memset(&slots, 0, sizeof(slots));
   // Both shaders are marked before either is split. Splitting the producer first would miss a
   // run-time index in the consumer and leave split outputs facing a whole input array.
   nir_io_mark_indirect_slots(producer, &slots, nir_var_shader_out);
   nir_io_mark_indirect_slots(consumer, &slots, nir_var_shader_in);
   bool progress = nir_io_split_arrays_in_shader(producer, &slots, out_elements, nir_var_shader_out);
   progress |= nir_io_split_arrays_in_shader(consumer, &slots, in_elements, nir_var_shader_in);
   release(consumer, in_elements);
   release(producer, out_elements);
   // Detaching an access leaves its deref chain behind, still naming the unlinked original; this
   // clears those chains.
   nir_shader_remove_dead_derefs(producer);
   nir_shader_remove_dead_derefs(consumer);
   return progress;
}
