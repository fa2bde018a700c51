// Two lowerings of tessellation-control shaders after their outputs are patch-header slots: the
// inside levels of a quad patch raised to 2.0 when the patch would otherwise be subdivided with
// inside levels of at most 1.0, and the input patch's vertex count from the key or the thread's
// tessellation configuration.
#include <vector>

#include "korva/backend/prep/pav_nir_prep.h"

namespace {

// Adds code at the exits of a tessellation-control shader that reads the levels back from the
// patch header and raises small inner ones, and replaces reads of the input vertex count by a
// constant or a field of the thread's configuration. The level fix-up addresses header slots 0 and
// 1 directly, so it must run after the outputs have been lowered to those slots, as
// pav_tcs_prepare does. load_header and store_inner agree on where the inner levels lie:
// components 2 and 3 of slot 0.
nir_value *load_header(nir_build_ctx *b, uint32_t base, uint32_t component, unsigned n)
{
   nir_intrinsic_insn *load = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_output);
   load->src[0].value = nir_builder_imm_int(b, 0, 32);
   load->num_components = (uint8_t)n;
   nir_intrinsic_set_base(load, base);
   nir_intrinsic_set_range(load, 0);
   nir_intrinsic_set_component(load, component);
   nir_intrinsic_set_dest_type(load, nir_type_float32);
   nir_intrinsic_set_io_semantics(load, 1u << 7); // location 0, one slot
   nir_value_setup(&load->insn, &load->def, n, 32);
   nir_builder_emit_instr(b, &load->insn);
   return &load->def;
}

void store_inner(nir_build_ctx *b, nir_value *inner)
{
   nir_intrinsic_insn *store = nir_intrinsic_alloc(b->shader, nir_intrinsic_store_output);
   store->src[0].value = inner;
   store->src[1].value = nir_builder_imm_int(b, 0, 32);
   store->num_components = 2;
   nir_intrinsic_set_base(store, 0);
   nir_intrinsic_set_range(store, 0);
   // The mask counts from the component set below, so 0x3 at component 2 writes components 2 and 3
   // and leaves the first two alone.
   nir_intrinsic_set_write_mask(store, 0x3);
   nir_intrinsic_set_component(store, 2);
   nir_intrinsic_set_src_type(store, nir_type_uint32);
   nir_intrinsic_set_io_semantics(store, 1u << 7);
   nir_builder_emit_instr(b, &store->insn);
}

// The any-of operation of a comparison of n components.
uint32_t any_of(unsigned n)
{
   // Each case compares with false and combines the results, so the outcome is true when at least
   // one component is true. For a single component, a plain inequality does the same.
   switch (n) {
   case 1: return nir_op_ine;
   case 2: return nir_op_bany_inequal2;
   case 3: return nir_op_bany_inequal3;
   case 4: return nir_op_bany_inequal4;
   case 5: return nir_op_bany_inequal5;
   case 8: return nir_op_bany_inequal8;
   default: return nir_op_bany_inequal16;
   }
}

nir_value *any_above_one(nir_build_ctx *b, nir_value *levels)
{
   // The comparison is strict: a level of exactly 1.0 does not count as above one.
   nir_value *above = nir_builder_alu_2src(b, nir_op_flt, nir_builder_imm_float(b, 1.0, 32), levels);
   nir_const_slot no[1] = {};
   return nir_builder_alu_2src(b, any_of(levels->num_components), above,
                               nir_builder_const(b, 1, 1, no));
}

void fix_up_at_exit(nir_func_body *impl, nir_bblock *exit)
{
   nir_insn *last = nir_block_last_insn(exit);
   // A jump has to stay the last instruction of its block, so the code goes in front of it;
   // without a jump it goes at the block's end.
   nir_build_ctx b = last && last->kind == nir_insn_jump
                        ? nir_builder_at(impl, nir_insert_before_instr, last)
                        : nir_builder_at(impl, nir_insert_after_block, exit);
   nir_value *inner = load_header(&b, 0, 2, 2);
   nir_value *outer = load_header(&b, 1, 0, 4);
   nir_value *any = nir_builder_alu_2src(&b, nir_op_ior, any_above_one(&b, outer),
                                         any_above_one(&b, inner));
   nir_if_node *nif = nir_builder_open_if(&b, any);
   // Decided per component. With outer levels (4, 1, 1, 1) and inner levels (1, 3) the condition
   // holds and (2, 3) is stored; if all six levels are at most 1.0, nothing is written.
   nir_value *small = nir_builder_alu_2src(&b, nir_op_fge, nir_builder_imm_float(&b, 1.0, 32), inner);
   store_inner(&b, nir_builder_alu_3src(&b, nir_op_bcsel, small,
                                        nir_builder_imm_float(&b, 2.0, 32), inner));
   nir_builder_close_if(&b, nif);
}

} // namespace

void pav_nir_tcs_quads_level_fixup(nir_shader_ir *shader)
{
   nir_func_body *impl = pav_nir_entry_body(shader);
   if (!impl)
      return;
   // The exits are taken before any block is split by the code inserted at them.
   std::vector<nir_bblock *> exits;
   for (uint32_t i = 0; i < nir_block_pred_count(impl->end_block); i++)
      exits.push_back(nir_block_pred(impl->end_block, i));
   for (nir_bblock *exit : exits)
      fix_up_at_exit(impl, exit);
   nir_impl_settle_metadata(true, impl, 0);
}

namespace {

nir_value *patch_vertices(nir_build_ctx *b, nir_insn *insn, void *data)
{
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   if (in->intrinsic != nir_intrinsic_load_patch_vertices_in)
      return NIR_INSTR_UNCHANGED;
   // Zero means the count is not known at compile time and has to be read when the thread runs.
   const uint32_t n = *(const uint32_t *)data;
   nir_builder_set_cursor(b, nir_insert_before_instr, insn);
   if (n)
      return nir_builder_imm_int(b, n, 32);
   nir_value *config = nir_builder_intrinsic_with_index(b, nir_intrinsic_load_tess_config_korva, 0, 1, 32);
   // The low five bits hold the count minus one: a field of 2 means 3 vertices, and the range is 1
   // to 32.
   nir_value *count = nir_builder_alu_3src(b, nir_op_ubitfield_extract, config,
                                           nir_builder_imm_int(b, 0, 32),
                                           nir_builder_imm_int(b, 5, 32));
   return nir_builder_alu_2src(b, nir_op_iadd, count, nir_builder_imm_int(b, 1, 32));
}

bool is_intrinsic(const nir_insn *insn, const void *)
{
   return insn->kind == nir_insn_intrinsic;
}

} // namespace

bool pav_nir_lower_patch_vertices_in(nir_shader_ir *shader, uint32_t input_vertices)
{
   return nir_shader_run_instr_callback(shader, is_intrinsic, patch_vertices, &input_vertices);
}
