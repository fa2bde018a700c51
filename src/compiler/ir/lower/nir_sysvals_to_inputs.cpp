// Built-in values read another way: the view index through the device index, the fragment
// position with the sample position added, and chosen system values of a fragment shader read
// as ordinary inputs at fixed varying slots.
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

// Ties a selection bit to one system value and to the slot it is read from as an input. Variables
// are matched by system_value and loads by intrinsic, and both lead to the same slot. type is a
// function pointer, so the type is fetched only once a load has matched the row.
struct sysval_input {
   uint8_t bit;
   uint8_t system_value;
   uint32_t intrinsic;
   uint8_t slot;
   const glsl_type *(*type)();
};

const glsl_type *vec4_type() { return glsl_float_vector_of_size(4); }
const glsl_type *vec2_type() { return glsl_float_vector_of_size(2); }

const sysval_input sysval_inputs[] = {
   {nir_sysval_input_frag_coord, SYSTEM_VALUE_FRAG_COORD, nir_intrinsic_load_frag_coord,
    VARYING_SLOT_POS, vec4_type},
   {nir_sysval_input_front_face, SYSTEM_VALUE_FRONT_FACE, nir_intrinsic_load_front_face,
    VARYING_SLOT_FACE, glsl_bool_type},
   {nir_sysval_input_point_coord, SYSTEM_VALUE_POINT_COORD, nir_intrinsic_load_point_coord,
    VARYING_SLOT_PNTC, vec2_type},
   {nir_sysval_input_layer_id, SYSTEM_VALUE_LAYER_ID, nir_intrinsic_load_layer_id,
    VARYING_SLOT_LAYER, glsl_uint_type},
   {nir_sysval_input_view_index, SYSTEM_VALUE_VIEW_INDEX, nir_intrinsic_load_view_index,
    VARYING_SLOT_VIEW_INDEX, glsl_uint_type},
   {nir_sysval_input_primitive_id, SYSTEM_VALUE_PRIMITIVE_ID, nir_intrinsic_load_primitive_id,
    VARYING_SLOT_PRIMITIVE_ID, glsl_uint_type},
};

// Functions without a body are skipped, so f never receives a null pointer.
template <typename F>
void for_each_body(nir_shader_ir *shader, F f)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         f(impl);
}

bool is_sysval_var(const nir_variable *v)
{
   return nir_var_mode(&v->data) & nir_var_system_value;
}

// Integer, boolean and opaque inputs of a fragment shader cannot be interpolated.
bool needs_flat(const glsl_type *type)
{
   // Arrays are stripped first, so an array of integers counts as an integer. The range tests
   // depend on the order of the kind enumeration: a kind inserted between two end points would
   // become flat too.
   const unsigned k = glsl_get_base_kind(glsl_type_strip_arrays(type));
   return k == GLSL_TYPE_UINT || k == GLSL_TYPE_INT || (k >= GLSL_TYPE_UINT8 && k <= GLSL_TYPE_BOOL) ||
          (k >= GLSL_TYPE_SAMPLER && k <= GLSL_TYPE_IMAGE);
}

nir_value *load_input_var(nir_build_ctx *b, nir_variable *var)
{
   nir_deref_insn *d = nir_build_deref_var(b, var);
   const glsl_type *t = var->type;
   // The shape comes from the variable, not from the load being replaced, and only 1-bit booleans
   // and 32-bit types are told apart: a vec4 gives 4 components of 32 bits, a bool gives one of 1
   // bit.
   const unsigned bits = glsl_get_base_kind(t) == GLSL_TYPE_BOOL ? 1 : 32;
   nir_intrinsic_insn *load = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_deref);
   load->num_components = (uint8_t)t->vector_elements;
   load->src[0].value = &d->def;
   nir_value_setup(&load->insn, &load->def, t->vector_elements, bits);
   nir_intrinsic_set_access(load, 0);
   nir_builder_emit_instr(b, &load->insn);
   return &load->def;
}

} // namespace

bool nir_pass_view_index_from_device_index(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (is_sysval_var(v) && v->data.location == SYSTEM_VALUE_VIEW_INDEX) {
         // Only the location changes. The variable keeps its type and mode, so the instructions
         // that read it need no rewrite.
         v->data.location = SYSTEM_VALUE_DEVICE_INDEX;
         progress = true;
      }
   }
   nir_shader_settle_without_progress(shader);
   return progress;
}

// Keeps each fragment position load and gives its later readers the sum instead: (10, 20, 0.5, 1)
// with sample position (0.25, 0.75) reads as (10.25, 20.75, 0.5, 1). The load stays in the shader,
// so a second run would match it again and add the position twice.
bool nir_pass_frag_coord_add_sample_pos(nir_shader_ir *shader)
{
   bool progress = false;
   for_each_body(shader, [&](nir_func_body *impl) {
      bool body_progress = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(i, nir_intrinsic_load_frag_coord);
         if (!in)
            return;
         nir_build_ctx b = nir_builder_at(impl, nir_insert_after_instr, i);
         nir_value *p =
            nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_sample_pos_or_center, 0, 2, 32);
         // An integer zero has the same 32 bits as 0.0f, so it can pad z and w of a float vector.
         nir_value *zero = nir_builder_imm_int(&b, 0, 32);
         const nir_scalar_pick comps[4] = {{p, 0}, {p, 1}, {zero, 0}, {zero, 0}};
         nir_value *padded = nir_builder_vec_from_scalars(&b, comps, 4);
         nir_value *sum = nir_builder_alu_2src(&b, nir_op_fadd, &in->def, padded);
         // Only uses after the sum are moved. The addition itself reads in->def and would
         // otherwise end up reading its own result.
         nir_value_move_uses_following(&in->def, sum, nir_value_producer(sum));
         body_progress = true;
      });
      nir_impl_settle_metadata(body_progress, impl, nir_md_cfg_kept);
      progress |= body_progress;
   });
   return progress;
}

// Variables are moved to their slots first and loads are rewritten second, so a load can share the
// input its variable has just become. selection points to a byte in which each set bit enables one
// table row.
bool nir_pass_sysvals_to_inputs(nir_shader_ir *shader, const uint8_t *selection)
{
   const uint8_t sel = *selection;
   bool vars_changed = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *v = nir_link_owner<nir_variable>(l);
      if (!is_sysval_var(v))
         continue;
      for (const sysval_input &s : sysval_inputs) {
         if (!(sel & s.bit) || v->data.location != s.system_value)
            continue;
         v->data.location = s.slot;
         // Only the mode bits are replaced; the other flags packed into the word survive.
         v->data.mode_word = (v->data.mode_word & ~NIR_VAR_MODE_MASK) | nir_var_shader_in;
         vars_changed = true;
         break;
      }
   }
   // Dereferences carry a mode of their own, which still says system value after the variables
   // have changed.
   if (vars_changed)
      nir_shader_fix_deref_modes(shader);

   bool progress = vars_changed;
   for_each_body(shader, [&](nir_func_body *impl) {
      bool body_progress = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (i->kind != nir_insn_intrinsic)
            return;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
         for (const sysval_input &s : sysval_inputs) {
            if (!(sel & s.bit) || in->intrinsic != s.intrinsic)
               continue;
            nir_variable *var =
               nir_shader_var_at_location_or_new(shader, nir_var_shader_in, s.slot, s.type());
            if (shader->info.stage == ZORN_SHADER_FRAGMENT && needs_flat(var->type))
               var->data.qualifiers = (uint16_t)((var->data.qualifiers & ~NIR_VAR_INTERP_MASK) |
                                                 INTERP_MODE_FLAT << NIR_VAR_INTERP_SHIFT);
            // Placed before the old load, the new one comes ahead of every use it takes over.
            nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, i);
            nir_value *v = load_input_var(&b, var);
            nir_value_move_all_uses(&in->def, v);
            nir_instr_remove_and_free(i);
            body_progress = true;
            // The loop must end here, because the next test would read in->intrinsic from the
            // instruction just freed.
            break;
         }
      });
      nir_impl_settle_metadata(body_progress, impl, 0x93);
      progress |= body_progress;
   });
   return progress;
}
