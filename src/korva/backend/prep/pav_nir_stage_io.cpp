// Inputs and outputs of every stage as load and store intrinsics addressed the way the stage's
// hardware lays its data out: vertex attributes counted among those read, with the system
// values after them; VUE slots of the previous stage; fragment interpolation; VUE and
// render-target outputs.
#include <bit>
#include <initializer_list>

#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/lower/nir_prep_passes.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

namespace {

// Turns a shader's input and output variables into load and store intrinsics, then walks those
// intrinsics to change their bases from API locations into positions in the hardware's layout.
// Each stage entry sets the variables' driver locations, runs the variable-to-intrinsic pass, and
// for inputs applies instruction callbacks through run. The order matters for vertex inputs: the
// format workarounds look up their flags by attribute number, which remap_vs_input later
// overwrites with a packed element index. Output bases stay location numbers, doubled for fragment
// outputs.
constexpr uint32_t kEdgeFlagAttribute = 31;

// The pass that creates the intrinsics takes their base from driver_location, so after this step a
// base holds the variable's location, the number the callbacks below start from.
void locations_as_driver_locations(nir_shader_ir *shader, uint32_t mode)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *var = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&var->data) == mode)
         var->data.driver_location = (uint32_t)var->data.location;
   }
}

uint32_t intrinsic_of(const nir_insn *insn)
{
   return insn->kind == nir_insn_intrinsic
             ? nir_insn_as_intrinsic(const_cast<nir_insn *>(insn))->intrinsic
             : NIR_INTRINSIC_NONE;
}

// The found flag is part of each walking loop's condition, so the search ends with the first
// instruction that matches. Functions without a body are skipped.
bool any_intrinsic(nir_shader_ir *shader, std::initializer_list<uint32_t> ids)
{
   bool found = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l && !found;
        l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b && !found; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i && !found; i = nir_insn_next(i))
            for (uint32_t id : ids)
               found |= intrinsic_of(i) == id;
   }
   return found;
}

// A one-component 32-bit load_input of a vertex element: offset 0, the given base and component.
nir_value *vertex_element(nir_build_ctx *b, uint32_t base, uint32_t component)
{
   nir_intrinsic_insn *load = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_input);
   // The offset constant is emitted here, ahead of the load that uses it, so it is defined before
   // its use.
   load->src[0].value = nir_builder_imm_int(b, 0, 32);
   load->num_components = 1;
   nir_intrinsic_set_base(load, base);
   nir_intrinsic_set_component(load, component);
   nir_intrinsic_set_dest_type(load, nir_type_uint32);
   nir_value_setup(&load->insn, &load->def, 1, 32);
   nir_builder_emit_instr(b, &load->insn);
   return &load->def;
}

// What remap_vs_input needs to place an element. Elements are packed in this order: the attributes
// read, one element of vertex and instance values if has_sgvs, then one of draw values.
struct vs_inputs_state {
   uint64_t inputs_read;
   // The bits set in inputs_read, and so also the index of the first element after the attributes.
   uint32_t count;
   bool edgeflag_is_last;
   bool has_sgvs;
};

nir_value *remap_vs_input(nir_build_ctx *b, nir_insn *insn, void *data)
{
   const vs_inputs_state *s = (const vs_inputs_state *)data;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   // New loads go in front, so that the walk does not take them for attribute reads.
   nir_builder_set_cursor(b, nir_insert_before_instr, insn);
   switch (in->intrinsic) {
   case nir_intrinsic_load_input: {
      // The base still holds the attribute number here. The packed index is the number of
      // attributes read below it: with inputs_read 0b1011, attribute 3 is masked with 0b0111,
      // which leaves 0b0011, and gets base 2. An attribute of 64 or more skips the mask, because
      // shifting a 64-bit value that far is undefined.
      const uint32_t attribute = nir_intrinsic_base(in);
      uint32_t base;
      // When the caller puts the edge flag last, it takes the final attribute element instead of
      // its place in number order. The test of count keeps count - 1 from wrapping when no
      // attribute is read.
      if (attribute == kEdgeFlagAttribute && s->edgeflag_is_last && s->count)
         base = s->count - 1;
      else
         base = (uint32_t)std::popcount(attribute >= 64 ? s->inputs_read
                                                        : s->inputs_read & ((1ull << attribute) - 1));
      nir_intrinsic_set_base(in, base);
      return NIR_INSTR_CHANGED;
   }
   // The next four values share one element, in components 0 to 3. pav_vs_prepare counts one slot
   // for the four together, so a change of layout has to be made in both places.
   case nir_intrinsic_load_first_vertex: return vertex_element(b, s->count, 0);
   case nir_intrinsic_load_base_instance: return vertex_element(b, s->count, 1);
   case nir_intrinsic_load_vertex_id_zero_base: return vertex_element(b, s->count, 2);
   case nir_intrinsic_load_instance_id: return vertex_element(b, s->count, 3);
   // has_sgvs adds 0 or 1: with three attributes the draw values are in element 4 if a vertex or
   // instance value is read as well, otherwise in element 3.
   case nir_intrinsic_load_draw_id: return vertex_element(b, s->count + s->has_sgvs, 0);
   case nir_intrinsic_load_is_indexed_draw: return vertex_element(b, s->count + s->has_sgvs, 1);
   // A multiview draw drawn a view at a time hands its view index beside the draw index.
   case nir_intrinsic_load_view_index: return vertex_element(b, s->count + s->has_sgvs, 1);
   default: return NIR_INSTR_UNCHANGED;
   }
}

// The filter given to the instruction walk, which lets the callbacks convert their instruction to
// an intrinsic without checking its kind.
bool is_intrinsic(const nir_insn *insn, const void *)
{
   return insn->kind == nir_insn_intrinsic;
}

// ---- Attribute workarounds --------------------------------------------------------------

nir_value *per_component_const(nir_build_ctx *b, unsigned n, const float *values)
{
   // Room for four components, so n must not exceed 4.
   nir_const_slot slots[4] = {};
   for (unsigned i = 0; i < n; i++)
      slots[i].f32 = values[i];
   return nir_builder_const(b, n, 32, slots);
}

// Reorders the components of v without changing their count: entries of order beyond that count
// are dropped, and a source index past the end is clamped to the last component. A three-component
// value with order {2, 1, 0, 3} gives its components 2, 1, 0.
nir_value *pick(nir_build_ctx *b, nir_value *v, std::initializer_list<unsigned> order)
{
   nir_scalar_pick comps[4];
   unsigned n = 0;
   for (unsigned c : order)
      if (n < v->num_components)
         comps[n++] = {v, c < v->num_components ? c : v->num_components - 1u};
   return nir_builder_vec_from_scalars(b, comps, n);
}

// Applies the fix-ups in a fixed order. Sign extension comes before the swap and the conversions,
// since its shift counts go by stored position and the signed conversion needs a value that is
// already extended.
nir_value *apply_flags(nir_build_ctx *b, nir_value *v, uint8_t flags)
{
   const unsigned n = v->num_components;
   // The low three bits tell how many leading components are multiplied by 1/65536, for example
   // 98304.0 to 1.5; the components after them pass through unchanged.
   if (const unsigned fixed = flags & 7) {
      nir_value *scaled = nir_builder_alu_2src(b, nir_op_fmul, v,
                                               nir_builder_imm_float(b, 1.0 / 65536.0, 32));
      nir_scalar_pick comps[4];
      for (unsigned i = 0; i < n; i++)
         comps[i] = {i < fixed ? scaled : v, i};
      v = nir_builder_vec_from_scalars(b, comps, n);
   }
   const bool sign = flags & 0x20;
   if (sign) {
      // Each component's field (10, 10, 10 and 2 bits) sign-extended.
      nir_const_slot shifts[4] = {};
      for (unsigned i = 0; i < n; i++)
         shifts[i].u32 = i < 3 ? 22 : 30;
      nir_value *s = nir_builder_const(b, n, 32, shifts);
      // The left shift moves the field's top bit to bit 31 and the arithmetic right shift copies
      // it back down: a 10-bit 0x3ff becomes 0xffc00000 and then -1, while 0x1ff becomes
      // 0x7fc00000 and then 511.
      v = nir_builder_alu_2src(b, nir_op_ishr, nir_builder_alu_2src(b, nir_op_ishl, v, s), s);
   }
   // Exchanges components 0 and 2. Component 3 stays in place, so the per-component factors below
   // still meet the 2-bit field at index 3.
   if (flags & 0x10)
      v = pick(b, v, {2, 1, 0, 3});
   if (flags & 0x08) {
      if (sign) {
         const float f[4] = {1.0f / 511, 1.0f / 511, 1.0f / 511, 1.0f};
         v = nir_builder_alu_2src(b, nir_op_fmul, nir_builder_alu_1src(b, nir_op_i2f32, v),
                                  per_component_const(b, n, f));
         // The lowest signed codes fall below the range: -512 / 511 is about -1.002 and the 2-bit
         // -2 stays -2.0, so both are raised to -1.0.
         v = nir_builder_alu_2src(b, nir_op_fmax, v, nir_builder_imm_float(b, -1.0, 32));
      } else {
         // The largest field value maps to 1.0: 1023 in the 10-bit components and 3 in the 2-bit
         // one.
         const float f[4] = {1.0f / 1023, 1.0f / 1023, 1.0f / 1023, 1.0f / 3};
         v = nir_builder_alu_2src(b, nir_op_fmul, nir_builder_alu_1src(b, nir_op_u2f32, v),
                                  per_component_const(b, n, f));
      }
   }
   // Converts without scaling, so an integer 5 becomes 5.0. It expects integer bits, which makes
   // this flag an alternative to 0x08, whose branch already leaves floats.
   if (flags & 0x40)
      v = nir_builder_alu_1src(b, sign ? nir_op_i2f32 : nir_op_u2f32, v);
   return v;
}

// Has to run while the bases are still attribute numbers. The cursor is not moved in front of the
// load, as it is in remap_vs_input, because the new code reads the load's own result.
nir_value *attribute_workaround(nir_build_ctx *b, nir_insn *insn, void *data)
{
   const uint8_t *flags = (const uint8_t *)data;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   if (in->intrinsic != nir_intrinsic_load_input)
      return NIR_INSTR_UNCHANGED;
   const uint32_t attribute = nir_intrinsic_base(in);
   // The range test comes first, so flags is not indexed at or past PAV_MAX_VERTEX_ATTRIBUTES.
   if (attribute >= PAV_MAX_VERTEX_ATTRIBUTES || !flags[attribute])
      return NIR_INSTR_UNCHANGED;
   return apply_flags(b, &in->def, flags[attribute]);
}

// ---- VUE inputs ---------------------------------------------------------------------------

nir_value *remap_vue_input(nir_build_ctx *, nir_insn *insn, void *data)
{
   const pav_vue_map *map = (const pav_vue_map *)data;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   if (in->intrinsic != nir_intrinsic_load_input &&
       in->intrinsic != nir_intrinsic_load_per_vertex_input)
      return NIR_INSTR_UNCHANGED;
   // The location comes from the I/O semantics, not from the base, which this callback overwrites.
   const unsigned slot = pav_nir_io_location(in);
   if (slot == VARYING_SLOT_PSIZ) {
      // The point size is the fourth dword of the VUE header.
      nir_intrinsic_set_base(in, 0);
      nir_intrinsic_set_component(in, 3);
   } else {
      // Going through int32_t keeps the sign of a negative map entry, so -1 would become base
      // 0xffffffff.
      nir_intrinsic_set_base(in, (uint32_t)(int32_t)map->varying_slot[slot]);
   }
   return NIR_INSTR_CHANGED;
}

// ---- Fragment inputs ----------------------------------------------------------------------

nir_value *per_sample_barycentric(nir_build_ctx *, nir_insn *insn, void *)
{
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   // Only the pixel and centroid forms are switched; barycentrics at an explicit offset or sample
   // keep the position the shader asked for.
   if (in->intrinsic != nir_intrinsic_load_barycentric_pixel &&
       in->intrinsic != nir_intrinsic_load_barycentric_centroid)
      return NIR_INSTR_UNCHANGED;
   // Both carry only the interpolation mode, which the sample form keeps.
   in->intrinsic = nir_intrinsic_load_barycentric_sample;
   return NIR_INSTR_CHANGED;
}

nir_value *offset_in_sixteenths(nir_build_ctx *b, nir_insn *insn, void *)
{
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   if (in->intrinsic != nir_intrinsic_load_barycentric_at_offset)
      return NIR_INSTR_UNCHANGED;
   nir_builder_set_cursor(b, nir_insert_before_instr, insn);
   nir_value *offset = in->src[0].value;
   nir_value *scaled = nir_builder_alu_2src(
      b, nir_op_fmul, offset, nir_builder_imm_float(b, 16.0, offset->bit_size));
   // The offset becomes whole sixteenths of a pixel, truncated toward zero and capped at 7: 0.25
   // gives 4, -0.5 gives -8, and 0.5 would give 8 but becomes 7.
   nir_value *units = nir_builder_alu_2src(b, nir_op_imin, nir_builder_imm_int(b, 7, 32),
                                           nir_builder_alu_1src(b, nir_op_f2i32, scaled));
   // The operand is taken off the old value's use list before its value changes and put on the new
   // one's afterwards; otherwise the use lists would no longer match the operands.
   nir_operand_unlink_use(&in->src[0]);
   in->src[0].value = units;
   nir_operand_link_use(&in->src[0]);
   return NIR_INSTR_CHANGED;
}

void prepare_fs_input_variables(nir_shader_ir *shader, const korva_device_info *devinfo)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *var = nir_link_owner<nir_variable>(l);
      if (nir_var_mode(&var->data) != nir_var_shader_in)
         continue;
      var->data.driver_location = (uint32_t)var->data.location;
      // An input without an interpolation qualifier is made smooth before the pass lowers
      // interpolation, so that the pass finds an explicit mode on each input.
      if (!(var->data.qualifiers & NIR_VAR_INTERP_MASK))
         var->data.qualifiers |= (uint16_t)(INTERP_MODE_SMOOTH << NIR_VAR_INTERP_SHIFT);
      if (devinfo->ver <= 5)
         var->data.mode_word &= ~(NIR_VAR_CENTROID | NIR_VAR_SAMPLE);
   }
}

// The const is cast away only to fit the callback's signature; the callbacks of this file read
// data and do not write it.
bool run(nir_shader_ir *shader, nir_instr_callback_fn fn, const void *data)
{
   return nir_shader_run_instr_callback(shader, is_intrinsic, fn, const_cast<void *>(data));
}

} // namespace

unsigned pav_nir_io_location(const nir_intrinsic_insn *in)
{
   // The location is the low seven bits; the slot count starts at bit 7, so semantics of 1 << 7
   // mean location 0 and one slot.
   return (unsigned)(nir_intrinsic_io_semantics(in) & 0x7f);
}

uint32_t pav_nir_slots_dual(const glsl_type *type, bool bindless)
{
   return (uint32_t)pav_vec4_type_slots_dual(type, bindless);
}

uint32_t pav_nir_slots_single(const glsl_type *type, bool bindless)
{
   return (uint32_t)pav_vec4_type_slots_single(type, bindless);
}

void pav_nir_lower_io_common(nir_shader_ir *shader, uint32_t mode)
{
   locations_as_driver_locations(shader, mode);
   nir_pass_io_vars_to_intrinsics(shader, mode, pav_nir_slots_dual, nir_io_split_64bit);
   // Lowering leaves offset arithmetic on constants behind; folding it gives later passes plain
   // constant offsets.
   nir_pass_fold_constants(shader);
}

bool pav_nir_apply_attribute_workarounds(nir_shader_ir *shader, const uint8_t *attrib_wa_flags)
{
   return run(shader, attribute_workaround, attrib_wa_flags);
}

void pav_nir_lower_vs_inputs(nir_shader_ir *shader, bool edgeflag_is_last,
                             const uint8_t *attrib_wa_flags)
{
   pav_nir_lower_io_common(shader, nir_var_shader_in);
   // Null flags mean no workarounds, which is what pav_vs_prepare passes.
   if (attrib_wa_flags)
      pav_nir_apply_attribute_workarounds(shader, attrib_wa_flags);
   vs_inputs_state s;
   s.inputs_read = shader->info.inputs_read;
   s.count = (uint32_t)std::popcount(s.inputs_read);
   s.edgeflag_is_last = edgeflag_is_last;
   // Must be known before the walk, because a draw value may be met before the first vertex or
   // instance value. pav_vs_prepare derives the same fact from system_values_read, and the two
   // have to agree on the layout.
   s.has_sgvs = any_intrinsic(shader, {nir_intrinsic_load_first_vertex,
                                       nir_intrinsic_load_base_instance,
                                       nir_intrinsic_load_vertex_id_zero_base,
                                       nir_intrinsic_load_instance_id});
   run(shader, remap_vs_input, &s);
}

void pav_nir_lower_vue_inputs(nir_shader_ir *shader, const pav_vue_map *vue_map)
{
   pav_nir_lower_io_common(shader, nir_var_shader_in);
   // The map has to cover the locations the shader reads; pav_gs_prepare and pav_tcs_prepare build
   // it from inputs_read beforehand.
   run(shader, remap_vue_input, vue_map);
}

void pav_nir_lower_fs_inputs(nir_shader_ir *shader, const korva_device_info *devinfo,
                             const pav_fs_program_key *key)
{
   prepare_fs_input_variables(shader, devinfo);
   nir_pass_frag_coord_from_pixel_coord(shader);
   nir_pass_io_vars_to_intrinsics(shader, nir_var_shader_in, pav_nir_slots_dual,
                                  nir_io_split_64bit | nir_io_lower_fs_interp);
   // With a framebuffer that is never multisampled, sample inputs are reduced to pixel ones.
   // Otherwise barycentrics become per-sample only when the key says always; an undecided key
   // leaves them as written.
   if (key->multisample_fbo == PAV_SOMETIMES_NEVER) {
      const uint8_t sample_mask_from_helper = 1;
      nir_pass_sample_inputs_to_pixel(shader, &sample_mask_from_helper);
   } else if (key->persample_interp == PAV_SOMETIMES_ALWAYS) {
      run(shader, per_sample_barycentric, nullptr);
   }
   run(shader, offset_in_sixteenths, nullptr);
   // Folds the scaling added just above, so a constant offset reaches the backend as constant
   // sixteenths.
   nir_pass_fold_constants(shader);
}

void pav_nir_assign_vue_output_slots(nir_shader_ir *shader)
{
   locations_as_driver_locations(shader, nir_var_shader_out);
   nir_pass_io_vars_to_intrinsics(shader, nir_var_shader_out, pav_nir_slots_dual,
                                  nir_io_split_64bit);
}

void pav_nir_lower_fs_outputs(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
      nir_variable *var = nir_link_owner<nir_variable>(l);
      // Location and dual-source index are packed into one number: location 4 with index 1 gives 8
      // | 1 = 9.
      if (nir_var_mode(&var->data) == nir_var_shader_out)
         var->data.driver_location =
            (uint32_t)(var->data.index & 1) | (uint32_t)var->data.location * 2;
   }
   nir_pass_io_vars_to_intrinsics(shader, nir_var_shader_out, pav_nir_slots_single, 0);
   // The bases count half slots (the dual-source index in bit 0), so a constant offset (an
   // element of an array of outputs, in slots) stays apart from them rather than being added.
   shader->info.no_output_offset_fold = 1;
}
