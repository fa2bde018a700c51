// IO vectors into component variables: multi-component loads, stores and interpolations of
// input and output variables become one-component accesses of one variable per component
// (same location, the component as first component), so that linking can drop unused
// components one at a time. The vector variables stay in the shader.
#include <cstdlib>
#include <cstring>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_io_split.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_op_info.h"
#include "util/containers/hash_table.h"
#include "util/mem/alloc_fail.h"

namespace {

// The component variables of one vector variable, by component.
struct component_slots {
   // Indexed by absolute component within the slot, not by position in the vector. A null entry
   // means that no access has needed that component so far.
   nir_variable *vars[4];
};

// One state serves the whole shader, so a variable accessed from two functions gets the same
// component variables in both. Each table maps a vector variable to its component_slots and owns
// those records until release().
struct scalarize_state {
   nir_shader_ir *shader;
   uint32_t modes;
   util_hashmap *inputs;
   util_hashmap *outputs;
};

bool is_io_access(uint32_t intrinsic)
{
   switch (intrinsic) {
   case nir_intrinsic_load_deref:
   case nir_intrinsic_store_deref:
   case nir_intrinsic_interp_deref_at_centroid:
   case nir_intrinsic_interp_deref_at_offset:
   case nir_intrinsic_interp_deref_at_sample:
   case nir_intrinsic_interp_deref_at_vertex: return true;
   default: return false;
   }
}

// These three carry the offset, sample or vertex in src[1], which the split copies must repeat.
// Centroid interpolation and plain loads have just the deref.
bool has_operand_1(uint32_t intrinsic)
{
   return intrinsic == nir_intrinsic_interp_deref_at_offset ||
          intrinsic == nir_intrinsic_interp_deref_at_sample ||
          intrinsic == nir_intrinsic_interp_deref_at_vertex;
}

// Returns null when the chain ends without reaching a variable; scalarize_access then leaves the
// access as it is.
nir_deref_insn *root_var_deref(nir_deref_insn *d)
{
   while (d && d->deref_type != nir_deref_type_var)
      d = nir_deref_parent(d);
   return d;
}

// A 64-bit element fills two 32-bit components, so counting one component per element, as
// component_var does, would not fit these kinds.
bool is_64bit_kind(unsigned kind)
{
   switch (kind) {
   case GLSL_TYPE_DOUBLE:
   case GLSL_TYPE_UINT64:
   case GLSL_TYPE_INT64:
   case GLSL_TYPE_SAMPLER:
   case GLSL_TYPE_TEXTURE:
   case GLSL_TYPE_IMAGE: return true;
   default: return false;
   }
}

// Decides from the variable alone, so all accesses of one variable get the same answer. Splitting
// some and not others would leave data divided between the vector and its component variables.
bool left_whole(const nir_shader_ir *shader, const nir_variable *var)
{
   const glsl_type *bare = glsl_type_strip_arrays(var->type);
   if (var->data.mode_word & NIR_VAR_PATCH)
      return true;
   if (is_64bit_kind(glsl_get_base_kind(bare)))
      return true;
   const bool vertex_input =
      shader->info.stage == ZORN_SHADER_VERTEX && nir_var_mode(&var->data) == nir_var_shader_in;
   // Built-in slots have fixed meanings and stay whole, and so does a variable with a negative
   // location. Vertex inputs are exempt because their locations number attributes, not varying
   // slots.
   if (var->data.location < VARYING_SLOT_VAR0 && !vertex_input)
      return true;
   if (var->data.no_io_split() || var->data.no_scalar_split() ||
       (var->data.layout_flags & NIR_VAR_COMPACT))
      return true;
   return glsl_type_is_matrix(bare) || glsl_type_is_struct_or_interface(bare);
}

component_slots *slots_of(util_hashmap *table, nir_variable *var)
{
   if (util_hashmap_entry *e = util_hashmap_search(table, var))
      return (component_slots *)e->data;
   // Zeroed memory matters here: component_var takes a null pointer as "not created yet".
   auto *slots = (component_slots *)calloc(1, sizeof(component_slots));
   if (!slots || !util_hashmap_insert(table, var, slots))
      util_alloc_abort("nir_io_vector_vars_scalarize");
   return slots;
}

// The variable of component (first component + p) mod 4, which is also its slot: a vector
// never reaches past the fourth component of its slot, and the reduction keeps the index in
// the table whatever the variable claims.
nir_variable *component_var(nir_shader_ir *shader, component_slots *slots, nir_variable *var,
                            unsigned p)
{
   // For a vec2 whose first component is 2, p = 0 gives slot 2 and p = 1 gives slot 3.
   const unsigned c = ((var->data.location_frac()) + p) % 4;
   if (!slots->vars[c]) {
      nir_variable *v = nir_var_clone(var, shader);
      v->data.set_location_frac(c);
      // Array dimensions survive, so a vec4[3] becomes a float[3] and the array indices of the old
      // access still apply to the new variable.
      v->type = glsl_type_to_scalar_keep_arrays(var->type);
      nir_seq_list_push_tail(&shader->variables, &v->link);
      slots->vars[c] = v;
   }
   return slots->vars[c];
}

// A deref of one component variable with the access's array links.
nir_deref_insn *component_deref(nir_build_ctx *b, nir_variable *v, nir_deref_insn *old)
{
   return nir_deref_array_chain_rebuild(b, nir_build_deref_var(b, v), old);
}

void scalarize_load(scalarize_state *s, nir_build_ctx *b, nir_intrinsic_insn *in,
                    nir_variable *var, util_hashmap *table)
{
   nir_deref_insn *old = nir_value_deref(in->src[0].value);
   component_slots *slots = slots_of(table, var);
   const unsigned n = in->num_components;
   nir_value *parts[16];
   for (unsigned p = 0; p < n; p++) {
      nir_deref_insn *d = component_deref(b, component_var(s->shader, slots, var, p), old);
      nir_intrinsic_insn *c = nir_intrinsic_alloc(s->shader, in->intrinsic);
      c->num_components = 1;
      // The constant indices hold such things as the access flags, so each component load keeps
      // the qualifiers of the vector load.
      memcpy(c->const_index, in->const_index, sizeof(c->const_index));
      c->src[0].value = &d->def;
      if (has_operand_1(in->intrinsic))
         c->src[1].value = in->src[1].value;
      nir_value_setup(&c->insn, &c->def, 1, in->def.bit_size);
      nir_builder_emit_instr(b, &c->insn);
      parts[p] = &c->def;
   }
   // The parts are joined into a vector of the old width, so readers of the old result need no
   // change. The old load may be detached only after its uses have moved.
   nir_value_move_all_uses(&in->def, nir_builder_alu_src_array(b, nir_vec_op_for_width(n), parts));
   nir_instr_detach(&in->insn);
}

void scalarize_store(scalarize_state *s, nir_build_ctx *b, nir_intrinsic_insn *in,
                     nir_variable *var)
{
   nir_deref_insn *old = nir_value_deref(in->src[0].value);
   component_slots *slots = slots_of(s->outputs, var);
   const uint32_t mask = nir_intrinsic_write_mask(in);
   nir_value *value = in->src[1].value;
   for (unsigned p = 0; p < in->num_components; p++) {
      // Only written components get a store, and only they create a variable here. With mask 0b101
      // on a vec3, components 0 and 2 are stored and component 1 is skipped.
      if (!(mask >> p & 1))
         continue;
      nir_deref_insn *d = component_deref(b, component_var(s->shader, slots, var, p), old);
      nir_build_store_deref(b, d, nir_builder_channel_of(b, value, p), 1,
                            nir_intrinsic_access(in));
   }
   nir_instr_detach(&in->insn);
}

bool scalarize_access(scalarize_state *s, nir_func_body *impl, nir_intrinsic_insn *in)
{
   nir_deref_insn *deref = nir_value_deref(in->src[0].value);
   if (!deref || !(deref->modes & s->modes))
      return false;
   nir_deref_insn *root = root_var_deref(deref);
   if (!root || left_whole(s->shader, root->var))
      return false;
   nir_variable *var = root->var;
   const uint32_t mode = nir_var_mode(&var->data);
   // New code goes directly before the old access, where the array indices, the operand and the
   // stored value it uses are already defined.
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &in->insn);
   if (in->intrinsic == nir_intrinsic_store_deref) {
      if (!(s->modes & nir_var_shader_out) || mode != nir_var_shader_out)
         return false;
      scalarize_store(s, &b, in, var);
      return true;
   }
   if ((s->modes & nir_var_shader_in) && mode == nir_var_shader_in) {
      scalarize_load(s, &b, in, var, s->inputs);
      return true;
   }
   // An output can also be read back. Its loads use the same table as the stores, so both sides
   // meet in the same component variables.
   if ((s->modes & nir_var_shader_out) && mode == nir_var_shader_out) {
      scalarize_load(s, &b, in, var, s->outputs);
      return true;
   }
   return false;
}

// Frees just the records. The component variables were added to the shader's list and outlive the
// tables.
void release(util_hashmap *table)
{
   util_hashmap_foreach(table, e) free(e->data);
   util_hashmap_destroy(table, nullptr);
}

} // namespace

// Recurses to the root first and then adds links on the way back: for old[i][j] it returns the new
// variable, then builds [i], then [j]. Every link below the root is rebuilt as an array link, so
// the chain must not contain struct members; left_whole rules those out for this pass.
nir_deref_insn *nir_deref_array_chain_rebuild(nir_build_ctx *b, nir_deref_insn *new_var_deref,
                                              nir_deref_insn *old_deref)
{
   nir_deref_insn *parent = nir_deref_parent(old_deref);
   if (old_deref->deref_type == nir_deref_type_var || !parent)
      return new_var_deref;
   nir_deref_insn *rebuilt = nir_deref_array_chain_rebuild(b, new_var_deref, parent);
   nir_deref_insn *d = nir_deref_alloc(b->shader, nir_deref_type_array);
   d->modes = rebuilt->modes;
   // The type comes from the rebuilt parent, not from the old link, so the last link has the new
   // variable's scalar type.
   d->type = glsl_type_element_of(rebuilt->type);
   d->parent.value = &rebuilt->def;
   d->arr.index.value = old_deref->arr.index.value;
   nir_value_setup(&d->insn, &d->def, rebuilt->def.num_components, rebuilt->def.bit_size);
   nir_builder_emit_instr(b, &d->insn);
   return d;
}

// Walks every function body once and hands each multi-component IO access to scalarize_access.
// Component variables are created on demand, so a component that no access touches gets none.
bool nir_pass_io_vector_vars_scalarize(nir_shader_ir *shader, uint32_t modes)
{
   scalarize_state s = {shader, modes, util_hashmap_create_pointer_keyed(nullptr),
                        util_hashmap_create_pointer_keyed(nullptr)};
   if (!s.inputs || !s.outputs)
      util_alloc_abort("nir_io_vector_vars_scalarize");
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool changed = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *insn) {
         if (insn->kind != nir_insn_intrinsic)
            return;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
         // One-component accesses need no work. This also passes over the accesses the pass itself
         // emits.
         if (in->num_components == 1 || !is_io_access(in->intrinsic))
            return;
         changed |= scalarize_access(&s, impl, in);
      });
      nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
      progress |= changed;
   }
   release(s.inputs);
   release(s.outputs);
   // The replaced accesses leave their old deref chains without users, and these are cleared once
   // at the end for the whole shader.
   nir_shader_remove_dead_derefs(shader);
   return progress;
}
