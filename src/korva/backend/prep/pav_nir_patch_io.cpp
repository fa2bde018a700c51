// Tessellation-control outputs and tessellation-evaluation inputs in the patch URB entry: the
// tessellation levels in the dwords of the patch header the tessellator reads for the domain,
// every other varying in its slot of the patch URB map, per vertex one vertex's slots further.
#include "compiler/ir/opt/nir_fold.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

// Bit of the IO semantics word: the per-vertex index has been added to the offset operand.
constexpr uint64_t kVertexIndexInOffset = 1ull << 31;

// Where a tessellation level's element lies in the patch header: header slot (0 or 1, -1 none)
// and component.
struct header_dword {
   // Slot and component together name dword 4 * slot + component, so slot 1, component 3 is dword
   // 7. When slot is -1 the component is 0 and carries no meaning.
   int slot;
   unsigned component;
};

// Within one varying and one mode, the elements that have a dword all share one header slot; the
// read and write rewrites below rely on this to get by with a single load or store. A mode other
// than quads or triangles, 0 included, is treated as isolines.
header_dword level_dword(unsigned varying, unsigned element, unsigned primitive_mode)
{
   const bool inner = varying == VARYING_SLOT_TESS_LEVEL_INNER;
   switch (primitive_mode) {
   case PAV_TESS_QUADS:
      // Quads store both level arrays in reverse: inner elements 0 and 1 land in dwords 3 and 2,
      // outer elements 0 to 3 in dwords 7 down to 4.
      if (inner)
         return element < 2 ? header_dword{0, 3 - element} : header_dword{-1, 0};
      return element < 4 ? header_dword{1, 3 - element} : header_dword{-1, 0};
   case PAV_TESS_TRIANGLES:
      // Dword 4 holds the inner level; the outer levels take dwords 7, 6 and 5.
      if (inner)
         return element == 0 ? header_dword{1, 0} : header_dword{-1, 0};
      return element < 3 ? header_dword{1, 3 - element} : header_dword{-1, 0};
   default: // isolines: the detail and density levels in dwords 6 and 7
      if (inner)
         return {-1, 0};
      // Unlike the other domains, isolines keep the element order: element 0 goes to dword 6,
      // element 1 to dword 7.
      return element < 2 ? header_dword{1, 2 + element} : header_dword{-1, 0};
   }
}

bool is_level(unsigned varying)
{
   return varying == VARYING_SLOT_TESS_LEVEL_INNER || varying == VARYING_SLOT_TESS_LEVEL_OUTER;
}

// The uses move first, so that nothing still reads the intrinsic's result when it is removed.
void replace_with(nir_intrinsic_insn *in, nir_value *v)
{
   nir_value_move_all_uses(&in->def, v);
   nir_instr_remove_with_dead_producers(&in->insn);
}

// A read of tessellation levels: one component reads its dword, several a whole header slot from
// which the components are taken; an element the domain has no dword for reads undefined.
void remap_level_read(nir_build_ctx *b, nir_intrinsic_insn *in, unsigned varying,
                      unsigned primitive_mode)
{
   // The start component serves as the index of the first level read; element i of the result is
   // level c + i.
   const unsigned c = nir_intrinsic_component(in), n = in->def.num_components;
   const unsigned bits = in->def.bit_size;
   nir_builder_set_cursor(b, nir_insert_before_instr, &in->insn);
   int slot = -1;
   // Takes the slot of the first element that has one. It stays -1 when none does, as for inner
   // levels of isolines.
   for (unsigned i = 0; i < n && slot < 0; i++)
      slot = level_dword(varying, c + i, primitive_mode).slot;
   if (slot < 0) {
      replace_with(in, nir_builder_undef(b, n, bits));
      return;
   }
   nir_intrinsic_set_base(in, (uint32_t)slot);
   // A single component keeps its result as it is; redirecting base and component is enough, and
   // the users need no change.
   if (n == 1) {
      nir_intrinsic_set_component(in, level_dword(varying, c, primitive_mode).component);
      return;
   }
   // The levels may lie reversed or away from component 0, so the load is widened to the whole
   // slot and the old components are picked out after it. An outer read of three levels for
   // triangles picks components 3, 2, 1.
   nir_intrinsic_set_component(in, 0);
   in->num_components = 4;
   in->def.num_components = 4;
   nir_builder_set_cursor(b, nir_insert_after_instr, &in->insn);
   nir_value *undef = nir_builder_undef(b, 1, bits);
   nir_scalar_pick comps[16];
   for (unsigned i = 0; i < n; i++) {
      const header_dword d = level_dword(varying, c + i, primitive_mode);
      // An element without a dword, such as outer level 3 of triangles, becomes undefined while
      // its neighbours keep their values.
      comps[i] = d.slot == slot ? nir_scalar_pick{&in->def, d.component}
                                : nir_scalar_pick{undef, 0};
   }
   nir_value *picked = nir_builder_vec_from_scalars(b, comps, n);
   // Redirects just the uses after the new vector. The vector itself must go on reading the
   // widened load, or it would end up as its own operand.
   nir_value_move_uses_following(&in->def, picked, nir_value_producer(picked));
}

// A write of tessellation levels: each written element moves to its dword; the store covers the
// four components of the header slot with the mask of the dwords written.
void remap_level_write(nir_build_ctx *b, nir_intrinsic_insn *in, unsigned varying,
                       unsigned primitive_mode)
{
   nir_value *value = in->src[0].value;
   const unsigned c = nir_intrinsic_component(in), mask = nir_intrinsic_write_mask(in);
   nir_builder_set_cursor(b, nir_insert_before_instr, &in->insn);
   nir_value *undef = nir_builder_undef(b, 1, value->bit_size);
   nir_scalar_pick comps[4] = {{undef, 0}, {undef, 0}, {undef, 0}, {undef, 0}};
   int slot = -1;
   unsigned new_mask = 0;
   for (unsigned i = 0; i < value->num_components; i++) {
      // Mask bits count from the first component of the stored value, not from component 0 of the
      // slot, hence the test on i and the level index c + i.
      if (!(mask >> i & 1))
         continue;
      const header_dword d = level_dword(varying, c + i, primitive_mode);
      if (d.slot < 0 || (slot >= 0 && d.slot != slot))
         continue;
      slot = d.slot;
      comps[d.component] = {value, i};
      // The mask is rebuilt in header order: three outer levels of triangles with mask 0x7 go to
      // components 3, 2 and 1, giving 0xe. Dword 4, the inner level, is thus left alone by this
      // store.
      new_mask |= 1u << d.component;
   }
   // Nothing written has a dword in this domain, so the store goes away. It has no result whose
   // uses would need moving.
   if (!new_mask) {
      nir_instr_remove_with_dead_producers(&in->insn);
      return;
   }
   nir_value *header = nir_builder_vec_from_scalars(b, comps, 4);
   // The operand sits in its value's use list, so it is unlinked before the value changes and
   // linked again afterwards.
   nir_operand_unlink_use(&in->src[0]);
   in->src[0].value = header;
   nir_operand_link_use(&in->src[0]);
   in->num_components = 4;
   nir_intrinsic_set_base(in, (uint32_t)slot);
   nir_intrinsic_set_component(in, 0);
   nir_intrinsic_set_write_mask(in, new_mask);
}

bool is_patch_io(const nir_intrinsic_insn *in, unsigned stage)
{
   if (stage == ZORN_SHADER_TESS_CTRL)
      return in->intrinsic == nir_intrinsic_store_output ||
             in->intrinsic == nir_intrinsic_store_per_vertex_output ||
             in->intrinsic == nir_intrinsic_load_output ||
             in->intrinsic == nir_intrinsic_load_per_vertex_output;
   return in->intrinsic == nir_intrinsic_load_input ||
          in->intrinsic == nir_intrinsic_load_interpolated_input ||
          in->intrinsic == nir_intrinsic_load_per_vertex_input;
}

bool is_store(const nir_intrinsic_insn *in)
{
   return in->intrinsic == nir_intrinsic_store_output ||
          in->intrinsic == nir_intrinsic_store_per_vertex_output;
}

// The operand index of the per-vertex index (-1 when the intrinsic has none).
int vertex_index_operand(const nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_load_per_vertex_input:
   case nir_intrinsic_load_per_vertex_output: return 0;
   case nir_intrinsic_store_per_vertex_output: return 1;
   default: return -1;
   }
}

void remap_slot(nir_build_ctx *b, nir_intrinsic_insn *in, const pav_vue_map *map)
{
   const unsigned varying = pav_nir_io_location(in);
   nir_intrinsic_set_base(in, (uint32_t)(int32_t)map->varying_slot[varying]);
   const int v = vertex_index_operand(in);
   if (v < 0)
      return;
   nir_value *vertex = in->src[v].value;
   nir_insn *p = nir_value_producer(vertex);
   // A constant vertex index folds into the base and the offset operand stays untouched: slot 4
   // with 6 slots per vertex and index 2 gives base 4 + 2 * 6 = 16. The semantics bit stays unset
   // here, as nothing was added to the offset.
   if (p->kind == nir_insn_load_const) {
      const uint64_t index = nir_const_slot_zext(nir_insn_as_load_const(p)->value[0], 32);
      nir_intrinsic_set_base(in, nir_intrinsic_base(in) +
                                    (uint32_t)index * (uint32_t)map->vertex_slot_count);
      return;
   }
   // For an index known at run time, index * slots per vertex is added to the offset, in front of
   // the intrinsic that uses it. The vertex operand remains in place, so the semantics bit records
   // that it is already accounted for.
   nir_builder_set_cursor(b, nir_insert_before_instr, &in->insn);
   nir_operand *offset = &in->src[v + 1];
   nir_value *vertex_slots = nir_builder_alu_2src(
      b, nir_op_imul, nir_builder_imm_int(b, (uint32_t)map->vertex_slot_count, 32), vertex);
   nir_value *total = nir_builder_alu_2src(b, nir_op_iadd, vertex_slots, offset->value);
   nir_operand_unlink_use(offset);
   offset->value = total;
   nir_operand_link_use(offset);
   nir_intrinsic_set_io_semantics(in, nir_intrinsic_io_semantics(in) | kVertexIndexInOffset);
}

} // namespace

int pav_tess_level_header_slot(unsigned varying, unsigned element, unsigned primitive_mode,
                               unsigned *component)
{
   const header_dword d = level_dword(varying, element, primitive_mode);
   *component = d.component;
   return d.slot;
}

// Must run once per block. A second run would map levels again (quads outer component 0 goes to 3,
// then back to 0) and add a run-time vertex index to the offset twice.
bool pav_nir_remap_patch_io(nir_bblock *block, nir_build_ctx *b, const pav_vue_map *vue_map,
                            unsigned primitive_mode)
{
   const unsigned stage = b->shader->info.stage;
   bool progress = false;
   nir_insn *next;
   for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
      // Fetched before the rewrite, which may remove the instruction; it also steps past the
      // vector a level read inserts behind itself.
      next = nir_insn_next(insn);
      if (insn->kind != nir_insn_intrinsic)
         continue;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      if (!is_patch_io(in, stage))
         continue;
      const unsigned varying = pav_nir_io_location(in);
      if (is_level(varying)) {
         if (is_store(in))
            remap_level_write(b, in, varying, primitive_mode);
         else
            remap_level_read(b, in, varying, primitive_mode);
      } else {
         remap_slot(b, in, vue_map);
      }
      progress = true;
   }
   return progress;
}

namespace {

void remap_every_block(nir_shader_ir *shader, const pav_vue_map *vue_map, unsigned mode)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // The starting cursor is a placeholder, since each rewrite sets its own before it builds
      // anything.
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      bool progress = false;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
         progress |= pav_nir_remap_patch_io(block, &b, vue_map, mode);
      // The rewrites add and remove instructions inside blocks but leave the control flow alone,
      // so the block-level metadata stays valid.
      nir_impl_settle_metadata(progress, impl,
                               nir_metadata_block_index | nir_metadata_dominance |
                                  nir_metadata_block_order);
   }
}

} // namespace

void pav_nir_lower_tes_inputs(nir_shader_ir *shader, const pav_vue_map *vue_map)
{
   // Has to come first: the remapping matches IO intrinsics, which this call makes from the
   // variables, and its constant folding lets more vertex indices take the constant path.
   pav_nir_lower_io_common(shader, nir_var_shader_in);
   remap_every_block(shader, vue_map, shader->info.tess.primitive_mode);
}

// The mode is passed in because the domain is the evaluation stage's; it must equal the mode that
// stage is lowered with, or the two would disagree on where the levels lie.
void pav_nir_lower_tcs_outputs(nir_shader_ir *shader, const pav_vue_map *vue_map,
                               unsigned tes_primitive_mode)
{
   pav_nir_lower_io_common(shader, nir_var_shader_out);
   remap_every_block(shader, vue_map, tes_primitive_mode);
}
