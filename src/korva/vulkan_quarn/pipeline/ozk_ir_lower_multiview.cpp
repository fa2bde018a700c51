// Multiview lowering. A multiview draw runs every instance once per view of the view mask (the
// draw multiplies the instance count by the view count n), so a pre-rasterisation stage finds
// its view from the hardware instance id: view = the (instance mod n)-th set bit of the mask,
// and the application's instance is instance / n. The view index is handed to the next stage
// and written as the layer the primitive goes to; the fragment stage reads it back as the layer.
// Where the draws cannot multiply an indirect instance count (generation 7) each view is drawn
// apart instead: the vertex shader keeps its view-index read, which the draw delivers as vertex
// data beside the draw index, and the instance id is the application's.

#include <cstdint>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/shader_enums.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_passes.h"

namespace {

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

nir_value *imm32(nir_build_ctx *b, uint64_t v)
{
   return nir_builder_imm_int(b, v, 32);
}

nir_value *system_value(nir_build_ctx *b, uint32_t intrinsic)
{
   return nir_builder_intrinsic_with_index(b, intrinsic, 0, 1, 32);
}

nir_variable *make_var(nir_shader_ir *shader, uint32_t mode, int32_t location, const char *name,
                       const glsl_type *type)
{
   nir_variable *var = nir_shader_make_variable(shader, mode, type, name);
   var->data.location = location;
   var->data.driver_location = mode == nir_var_shader_in ? shader->num_inputs++
                                                         : shader->num_outputs++;
   return var;
}

void store(nir_build_ctx *b, nir_variable *var, nir_value *value)
{
   if (var)
      nir_build_store_deref(b, nir_build_deref_var(b, var), value, nir_full_write_mask(1), 0);
}

// Replaces every load_view_index of the shader by what make builds in front of it.
template <typename F>
bool replace_view_index(nir_shader_ir *shader, F make)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool changed = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *insn) {
         nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(insn, nir_intrinsic_load_view_index);
         if (!in)
            return;
         nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
         nir_value_move_all_uses(&in->def, make(&b));
         nir_instr_detach(insn);
         changed = true;
      });
      nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
      progress |= changed;
   }
   return progress;
}

// The view index of a vertex shader from the view slot c = instance mod n: c itself when the
// views are 0 .. n - 1, else the c-th set bit of the mask, read from a table of 4-bit fields.
nir_value *vertex_view_index(nir_build_ctx *b, nir_value *c, uint32_t view_mask)
{
   if ((view_mask & (view_mask + 1)) == 0)
      return c;
   uint64_t table = 0;
   unsigned k = 0;
   for (uint32_t v = 0; v < 32; v++)
      if (view_mask & (1u << v))
         table |= (uint64_t)v << (4 * k++);
   nir_value *shift = b->shader->options && b->shader->options->no_shift_multiply
                         ? alu2(b, nir_op_imul, c, imm32(b, 4))
                         : alu2(b, nir_op_ishl, c, imm32(b, 2));
   nir_value *t;
   if ((table >> 32) == 0) {
      t = alu2(b, nir_op_ushr, imm32(b, table), shift);
   } else {
      nir_value *lo = alu2(b, nir_op_ushr, imm32(b, table), shift);
      nir_value *hi =
         alu2(b, nir_op_ushr, imm32(b, table >> 32), alu2(b, nir_op_isub, shift, imm32(b, 32)));
      t = nir_builder_alu_3src(b, nir_op_bcsel, alu2(b, nir_op_ilt, shift, imm32(b, 32)), lo, hi);
   }
   return alu2(b, nir_op_iand, t, imm32(b, 15));
}

bool lower_pre_rasterisation(nir_shader_ir *shader, nir_func_body *impl, uint32_t view_mask,
                             bool view_per_draw)
{
   const unsigned stage = shader->info.stage;
   const uint32_t n = (uint32_t)__builtin_popcount(view_mask);
   const bool arrayed_input =
      stage == ZORN_SHADER_TESS_CTRL || stage == ZORN_SHADER_GEOMETRY;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   // The hardware instance id the view and the application's instance derive from (a draw per
   // view needs neither).
   nir_value *instance = view_per_draw && stage == ZORN_SHADER_VERTEX
                            ? nullptr
                            : system_value(&b, nir_intrinsic_load_instance_id);
   nir_insn *first_instance = instance ? nir_value_producer(instance) : nullptr;
   // The application's instance, built once, here, and shared by every read of it.
   nir_value *app_instance = nullptr;

   nir_value *vi;
   nir_insn *draw_view = nullptr; // the view-index read the draw answers
   if (n == 1) {
      vi = imm32(&b, (uint32_t)__builtin_ctz(view_mask));
   } else if (stage != ZORN_SHADER_VERTEX) {
      const glsl_type *type = arrayed_input ? glsl_array_of(glsl_int_type(), 1, 0) : glsl_int_type();
      nir_variable *in = make_var(shader, nir_var_shader_in, VARYING_SLOT_VIEW_INDEX,
                                  "view index", type);
      nir_deref_insn *d = nir_build_deref_var(&b, in);
      if (arrayed_input)
         d = nir_build_deref_array_imm(&b, d, 0);
      vi = nir_build_load_deref(&b, d, 0);
   } else if (view_per_draw) {
      vi = system_value(&b, nir_intrinsic_load_view_index);
      draw_view = nir_value_producer(vi);
   } else {
      nir_value *c = (n & (n - 1)) == 0 ? alu2(&b, nir_op_iand, instance, imm32(&b, n - 1))
                                        : alu2(&b, nir_op_umod, instance, imm32(&b, n));
      vi = vertex_view_index(&b, c, view_mask);
   }

   nir_variable *view_out = n > 1 ? make_var(shader, nir_var_shader_out, VARYING_SLOT_VIEW_INDEX,
                                             "view index", glsl_int_type())
                                  : nullptr;
   nir_variable *layer_out =
      make_var(shader, nir_var_shader_out, VARYING_SLOT_LAYER, "layer ID", glsl_int_type());
   if (stage != ZORN_SHADER_GEOMETRY) {
      store(&b, view_out, vi);
      store(&b, layer_out, vi);
   }

   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *insn) {
      if (insn == first_instance || insn == draw_view || insn->kind != nir_insn_intrinsic)
         return;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      switch (in->intrinsic) {
      case nir_intrinsic_load_instance_id:
         if (view_per_draw && stage == ZORN_SHADER_VERTEX)
            break; // one instance per application instance
         if (!app_instance) {
            nir_build_ctx at = nir_builder_at(impl, nir_insert_after_instr, first_instance);
            app_instance = alu2(&at, nir_op_idiv, instance, imm32(&at, n));
         }
         nir_value_move_all_uses(&in->def, app_instance);
         nir_instr_detach(insn);
         break;
      case nir_intrinsic_load_view_index:
         nir_value_move_all_uses(&in->def, vi);
         nir_instr_detach(insn);
         break;
      case nir_intrinsic_emit_vertex_with_counter: {
         nir_build_ctx at = nir_builder_at(impl, nir_insert_before_instr, insn);
         store(&at, view_out, vi);
         store(&at, layer_out, vi);
         break;
      }
      default: break;
      }
   });
   nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   return true;
}

nir_func_body *entry_impl(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_record *f = nir_link_owner<nir_func_record>(l);
      if (f->is_entrypoint)
         return f->impl;
   }
   return nullptr;
}

} // namespace

bool ozk_ir_lower_multiview(nir_shader_ir *shader, uint32_t view_mask, bool view_per_draw)
{
   if (!view_mask)
      return replace_view_index(shader, [](nir_build_ctx *b) { return imm32(b, 0); });
   if (shader->info.stage == ZORN_SHADER_FRAGMENT)
      return replace_view_index(
         shader, [](nir_build_ctx *b) { return system_value(b, nir_intrinsic_load_layer_id); });
   nir_func_body *impl = entry_impl(shader);
   if (!impl)
      return false;
   return lower_pre_rasterisation(shader, impl, view_mask, view_per_draw);
}
