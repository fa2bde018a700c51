// Compute built-in value expansion: in the workgroup stages, local ids and the local index
// are derived from one another, global ids, index and size from workgroup ids, sizes and
// counts, workgroup ids from a linear workgroup index, and values known at compile time (or
// zero) become constants; local ids may be rearranged so that four consecutive invocations
// form a 2x2 square for derivatives in quads.
#include <cassert>

#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "util/containers/hash_set.h"

namespace {

// A fresh one is made for each intrinsic visited, while the set behind `built` lives for the whole
// pass, so one visit can see what an earlier one recorded.
struct ids_ctx {
   nir_build_ctx *b;
   const nir_compute_builtin_options *o; // may be null
   util_hashset *built;
   const nir_shader_info &info;

   // Without options every flag reads as unset, so callers need no null test first, and a true
   // result also proves that o may be dereferenced.
   bool has(uint8_t flag) const { return o && (o->flags & flag); }
   bool size_known() const { return !info.workgroup_size_variable; }
};

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

nir_value *load(nir_build_ctx *b, uint32_t id, unsigned n, unsigned bits)
{
   return nir_builder_intrinsic_with_index(b, id, 0, n, bits);
}

// A load the pass built and must not rewrite again.
nir_value *load_recorded(ids_ctx &c, uint32_t id, unsigned n, unsigned bits)
{
   nir_value *v = load(c.b, id, n, bits);
   util_hashset_add(c.built, nir_value_producer(v));
   return v;
}

// The source is taken as a 32-bit unsigned value, so widening an id or a count to 64 bits fills
// the upper half with zeros.
nir_value *to_bits(nir_build_ctx *b, nir_value *v, unsigned bits)
{
   return nir_builder_type_conversion(b, v, nir_type_uint32, nir_type_uint | bits, 0);
}

nir_value *vec3(nir_build_ctx *b, nir_value *x, nir_value *y, nir_value *z)
{
   return nir_builder_alu_3src(b, nir_op_vec3, x, y, z);
}

// w must be a nonzero power of two: the count of trailing zeros is the logarithm only then, and
// the builtin is undefined for 0.
unsigned log2_of(uint32_t w)
{
   return (unsigned)__builtin_ctz(w);
}

// Four consecutive linear invocations cover one 2x2 square: bit 0 of the lane in the quad
// selects the column, bit 1 the row.
nir_value *quad_arranged_ids(ids_ctx &c)
{
   nir_build_ctx *b = c.b;
   // This load has to be recorded: it is the same intrinsic that is being replaced, and local_id
   // would otherwise rearrange it a second time.
   nir_value *id = load_recorded(c, nir_intrinsic_load_local_invocation_id, 3, 32);
   nir_value *x = nir_build_channel(b, id, 0), *y = nir_build_channel(b, id, 1);
   nir_value *z = nir_build_channel(b, id, 2);
   const uint32_t w = c.info.workgroup_size[0];
   // The squares pair up columns: the layout needs an even workgroup width.
   assert(!c.size_known() || w % 2 == 0);
   nir_value *l, *qx, *qy;
   // With a power-of-two width the divisions become shifts and masks. For width 8, id (6, 0) gives
   // l = 6, square q = 1 and lane 2; then qx = 1 and qy = 0, so the new id is (2, 1). Ids 4 to 7
   // of that row become (2,0), (3,0), (2,1), (3,1).
   if (c.size_known() && w && (w & (w - 1)) == 0) {
      const unsigned lw = log2_of(w);
      // x is below the width, so its bits never overlap those of the shifted y and the or equals
      // an addition.
      l = alu2(b, nir_op_ior, x, lw ? nir_build_ishl_imm(b, y, lw) : y);
      nir_value *q = nir_build_ushr_imm(b, l, 2);
      qx = nir_build_iand_imm(b, q, w / 2 - 1);
      // At width 2 there is one square per row of squares: the mask above is 0, and the row is q
      // itself with nothing to shift out.
      qy = lw > 1 ? nir_build_ushr_imm(b, q, lw - 1) : q;
   } else {
      nir_value *width = c.size_known() ? nir_build_imm32(b, w)
                                        : nir_build_channel(b, load(b, nir_intrinsic_load_workgroup_size, 3, 32), 0);
      // The general form, for other widths and for a size read at run time. For width 6, id (1, 2)
      // gives l = 13, q = 3 and lane 1; with h = 3 squares per row, qx = 0 and qy = 1, so the new
      // id is (1, 2).
      l = alu2(b, nir_op_iadd, x, alu2(b, nir_op_imul, y, width));
      nir_value *q = nir_build_ushr_imm(b, l, 2);
      nir_value *h = nir_build_ushr_imm(b, width, 1);
      qx = alu2(b, nir_op_umod, q, h);
      qy = alu2(b, nir_op_udiv, q, h);
   }
   nir_value *lane = nir_build_iand_imm(b, l, 3);
   nir_value *nx = alu2(b, nir_op_ior, nir_build_ishl_imm(b, qx, 1), nir_build_iand_imm(b, lane, 1));
   nir_value *ny = alu2(b, nir_op_ior, nir_build_ishl_imm(b, qy, 1), nir_build_ushr_imm(b, lane, 1));
   return vec3(b, nx, ny, z);
}

// (i mod sx, (i div sx) mod sy, i div (sx sy)) from the workgroup size read at run time (its
// load becomes constants when the size is known).
nir_value *ids_from_index(nir_build_ctx *b, nir_value *i, unsigned bits)
{
   nir_value *size = load(b, nir_intrinsic_load_workgroup_size, 3, 32);
   nir_value *sx = nir_build_channel(b, size, 0), *sy = nir_build_channel(b, size, 1);
   // For i = 13 and a 4x2 base this gives x = 13 mod 4 = 1, y = 3 mod 2 = 1 and z = 13 div 8 = 1.
   // All the arithmetic is done in 32 bits and only the result is converted.
   nir_value *r = vec3(b, alu2(b, nir_op_umod, i, sx), alu2(b, nir_op_umod, alu2(b, nir_op_udiv, i, sx), sy),
                       alu2(b, nir_op_udiv, i, alu2(b, nir_op_imul, sx, sy)));
   return to_bits(b, r, bits);
}

nir_value *local_id(ids_ctx &c, nir_intrinsic_insn *in)
{
   nir_build_ctx *b = c.b;
   const unsigned bits = in->def.bit_size;
   const uint16_t *size = c.info.workgroup_size;
   // Derivation from the index comes first and wins over the quad arrangement below. local_index
   // emits the opposite load, so enabling both directions would leave each one producing what the
   // other rewrites.
   if (b->shader->options->local_id_from_local_index || c.has(nir_cb_derive_local_id)) {
      nir_value *i = load(b, nir_intrinsic_load_local_invocation_index, 1, 32);
      if (c.size_known())
         if (nir_value *r = nir_build_local_id_1d(b, i, size[0], size[1], size[2]))
            return to_bits(b, r, bits);
      // Sizes with more than one dimension above 1 take the division form.
      return ids_from_index(b, i, bits);
   }
   // The search keeps the load made by quad_arranged_ids out of this case; it may still fall
   // through to the constant folding below.
   if (c.has(nir_cb_quad_arranged_local_ids) && c.info.derivative_group == 1 &&
       !util_hashset_search(c.built, &in->insn))
      return to_bits(b, quad_arranged_ids(c), bits);
   // A dimension of size 1 can only have id 0. For an 8x1x1 group the result is (id.x, 0, 0); the
   // original load stays in use for the remaining components.
   if (c.size_known() && (size[0] == 1 || size[1] == 1 || size[2] == 1)) {
      nir_scalar_pick picks[3];
      for (unsigned d = 0; d < 3; d++)
         picks[d] = size[d] == 1 ? nir_scalar_pick{nir_build_imm32(b, 0), 0} : nir_scalar_pick{&in->def, d};
      return nir_builder_vec_from_scalars(b, picks, 3);
   }
   return NIR_INSTR_UNCHANGED;
}

nir_value *local_index(ids_ctx &c, nir_intrinsic_insn *in)
{
   nir_build_ctx *b = c.b;
   if (!b->shader->options->local_index_from_local_id && !c.has(nir_cb_derive_local_index))
      return NIR_INSTR_UNCHANGED;
   // The inverse of ids_from_index: z * (sx * sy) + y * sx + x. Id (1, 1, 1) with a 4x2 base gives
   // 8 + 4 + 1 = 13.
   nir_value *id = load(b, nir_intrinsic_load_local_invocation_id, 3, 32);
   nir_value *size = load(b, nir_intrinsic_load_workgroup_size, 3, 32);
   nir_value *sx = nir_build_channel(b, size, 0), *sy = nir_build_channel(b, size, 1);
   nir_value *r = alu2(b, nir_op_iadd,
                       alu2(b, nir_op_iadd, alu2(b, nir_op_imul, nir_build_channel(b, id, 2), alu2(b, nir_op_imul, sx, sy)),
                            alu2(b, nir_op_imul, nir_build_channel(b, id, 1), sx)),
                       nir_build_channel(b, id, 0));
   return to_bits(b, r, in->def.bit_size);
}

nir_value *global_id(ids_ctx &c, nir_intrinsic_insn *in)
{
   nir_build_ctx *b = c.b;
   const unsigned bits = in->def.bit_size;
   if (b->shader->options->global_id_is_native) {
      // The offset of the base workgroup, in invocations, is added on top of the native id. The
      // native load is recorded, since visiting it again would add the base once more.
      if (c.has(nir_cb_keeps_base_group_id) && !util_hashset_search(c.built, &in->insn)) {
         nir_value *id = load_recorded(c, nir_intrinsic_load_global_invocation_id, 3, bits);
         nir_value *size = to_bits(b, load(b, nir_intrinsic_load_workgroup_size, 3, 32), bits);
         nir_value *base = load(b, nir_intrinsic_load_base_workgroup_id, 3, bits);
         return alu2(b, nir_op_iadd, id, alu2(b, nir_op_imul, base, size));
      }
      // A recorded 64-bit load from the case above can also end up here if it is visited. The
      // narrow load is recorded as well, so that the base is not added to it a second time.
      if (c.has(nir_cb_narrow_wide_global_id) && bits > 32)
         return to_bits(b, load_recorded(c, nir_intrinsic_load_global_invocation_id, 3, 32), bits);
      return NIR_INSTR_UNCHANGED;
   }
   // (group + base) * size + local, per component: group 2, base 1, size 8 and local 3 give 27.
   // The factors are widened before the multiplication, so a 64-bit id does not wrap at 32 bits.
   nir_value *size = to_bits(b, load(b, nir_intrinsic_load_workgroup_size, 3, 32), bits);
   nir_value *group = to_bits(b, load(b, nir_intrinsic_load_workgroup_id, 3, 32), bits);
   nir_value *base = load(b, nir_intrinsic_load_base_workgroup_id, 3, bits);
   nir_value *local = to_bits(b, load(b, nir_intrinsic_load_local_invocation_id, 3, 32), bits);
   return alu2(b, nir_op_iadd, alu2(b, nir_op_imul, alu2(b, nir_op_iadd, group, base), size), local);
}

// Row-major flattening in nested form, x + sizeX * (y + sizeY * z), which takes two
// multiplications. The loads it emits are ones that this pass can expand in turn.
nir_value *global_index(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   const unsigned bits = in->def.bit_size;
   nir_value *g = load(b, nir_intrinsic_load_global_invocation_id, 3, bits);
   nir_value *gs = load(b, nir_intrinsic_load_global_size, 3, bits);
   nir_value *inner = alu2(b, nir_op_iadd, nir_build_channel(b, g, 1),
                           alu2(b, nir_op_imul, nir_build_channel(b, g, 2), nir_build_channel(b, gs, 1)));
   return alu2(b, nir_op_iadd, nir_build_channel(b, g, 0), alu2(b, nir_op_imul, nir_build_channel(b, gs, 0), inner));
}

nir_value *num_workgroups(ids_ctx &c, nir_intrinsic_insn *in)
{
   if (!c.o)
      return NIR_INSTR_UNCHANGED;
   nir_build_ctx *b = c.b;
   nir_value *r = &in->def;
   bool any = false;
   for (unsigned d = 0; d < 3; d++) {
      const uint32_t count = c.o->fixed_group_counts[d];
      // A count of 0 means that the dimension is not fixed, and the run-time value is kept.
      if (!count)
         continue;
      any = true;
      nir_value *k = nir_build_imm32(b, count);
      const unsigned n = in->def.num_components;
      nir_scalar_pick picks[4];
      // Each round replaces one component and copies the others from the previous round. With
      // fixed counts {0, 4, 1} the result ends as (loaded x, 4, 1).
      for (unsigned i = 0; i < n; i++)
         picks[i] = i == d ? nir_scalar_pick{k, 0} : nir_scalar_pick{r, i};
      r = nir_builder_vec_from_scalars(b, picks, n);
   }
   return any ? r : NIR_INSTR_UNCHANGED;
}

nir_value *workgroup_id(ids_ctx &c, nir_intrinsic_insn *in)
{
   if (!c.has(nir_cb_derive_group_id_from_index))
      return NIR_INSTR_UNCHANGED;
   nir_build_ctx *b = c.b;
   const unsigned bits = in->def.bit_size;
   const uint32_t *counts = c.o->fixed_group_counts;
   nir_value *g = load(b, nir_intrinsic_load_workgroup_index, 1, 32);
   // Unknown counts are passed as 0 and match no comparison with 1. An unknown z is still accepted
   // when x and y are both 1, because the index is then the z id whatever the count.
   if (nir_value *r = nir_build_local_id_1d(b, g, counts[0], counts[1], counts[2]))
      return to_bits(b, r, bits);
   // Counts not known to leave a single dimension: split the index by the counts. The split
   // works on 32-bit counts like the index; only its result takes the intrinsic's width.
   nir_value *n = load(b, nir_intrinsic_load_num_workgroups, 3, 32);
   // Fixed counts go in as constants straight away; only the unknown ones are read from the load.
   nir_value *nx = counts[0] ? nir_build_imm32(b, counts[0]) : nir_build_channel(b, n, 0);
   nir_value *ny = counts[1] ? nir_build_imm32(b, counts[1]) : nir_build_channel(b, n, 1);
   if (!(c.o->flags2 & nir_cb_branch_on_linear_dispatch))
      return nir_build_group_id_from_index(b, g, nx, ny, bits);
   nir_value *nz = nir_build_channel(b, n, 2);
   // No invocation runs when a count is 0, so here a sum of 2 means that y and z are both 1. The
   // index is then the x id, and the divisions are skipped.
   nir_if_node *nif = nir_builder_open_if(b, alu2(b, nir_op_ieq, alu2(b, nir_op_iadd, ny, nz), nir_build_imm32(b, 2)));
   // Flattening the branch would execute the divisions on both paths, which is what the test is
   // there to avoid.
   nif->control = nir_selection_control_dont_flatten;
   nir_value *linear = to_bits(b, vec3(b, g, nir_build_imm32(b, 0), nir_build_imm32(b, 0)), bits);
   nir_builder_open_else(b, nif);
   nir_value *split = nir_build_group_id_from_index(b, g, nx, ny, bits);
   nir_builder_close_if(b, nif);
   return nir_builder_if_merge_phi(b, linear, split);
}

nir_value *workgroup_size(ids_ctx &c, nir_intrinsic_insn *in)
{
   if (!c.size_known())
      return NIR_INSTR_UNCHANGED;
   nir_const_slot s[3];
   for (unsigned d = 0; d < 3; d++) {
      // The whole slot is cleared first, so that no stale upper bits are left beside the 32-bit
      // value.
      s[d].u64 = 0;
      s[d].u32 = c.info.workgroup_size[d];
   }
   return to_bits(c.b, nir_builder_const(c.b, 3, 32, s), in->def.bit_size);
}

nir_value *zero3(nir_build_ctx *b, unsigned bits)
{
   return nir_builder_const(b, 3, bits, nullptr);
}

} // namespace

nir_value *nir_build_imm32(nir_build_ctx *b, uint32_t value)
{
   return nir_builder_imm_int(b, value, 32);
}

nir_value *nir_build_ishl_imm(nir_build_ctx *b, nir_value *v, uint32_t amount)
{
   return alu2(b, nir_op_ishl, v, nir_build_imm32(b, amount));
}

nir_value *nir_build_ushr_imm(nir_build_ctx *b, nir_value *v, uint32_t amount)
{
   return alu2(b, nir_op_ushr, v, nir_build_imm32(b, amount));
}

nir_value *nir_build_iand_imm(nir_build_ctx *b, nir_value *v, uint64_t mask)
{
   const unsigned bits = v->bit_size;
   // Shifting a 64-bit one by 64 is undefined, hence the separate case for full-width values.
   const uint64_t all = bits >= 64 ? ~0ull : (1ull << bits) - 1;
   mask &= all;
   // An empty mask gives a constant and a full mask below 64 bits gives v itself, so callers can
   // pass computed masks such as w / 2 - 1 without emitting a useless instruction.
   if (mask == 0)
      return nir_builder_imm_int(b, 0, bits);
   if (mask == all && bits < 64)
      return v;
   return alu2(b, nir_op_iand, v, nir_builder_imm_int(b, mask, bits));
}

nir_value *nir_build_channel(nir_build_ctx *b, nir_value *v, unsigned component)
{
   return nir_builder_channel_of(b, v, component);
}

// Returns null when the sizes do not prove that a single dimension varies, and callers must then
// fall back to the division form. The vector is 32 bits wide, as is the index expected here.
nir_value *nir_build_local_id_1d(nir_build_ctx *b, nir_value *index, uint32_t x, uint32_t y, uint32_t z)
{
   if (x > 1 && y == 1 && z == 1)
      return vec3(b, index, nir_build_imm32(b, 0), nir_build_imm32(b, 0));
   // z is deliberately not tested: with x and y at 1 the index is the z id for any z, including a
   // 1x1x1 size, where it is 0.
   if (x == 1 && y == 1)
      return vec3(b, nir_build_imm32(b, 0), nir_build_imm32(b, 0), index);
   if (x == 1 && y > 1 && z == 1)
      return vec3(b, nir_build_imm32(b, 0), index, nir_build_imm32(b, 0));
   return nullptr;
}

nir_value *nir_build_group_id_from_index(nir_build_ctx *b, nir_value *g, nir_value *nx, nir_value *ny,
                                         unsigned bit_size)
{
   // Remainders are formed by multiplying back and subtracting, so only two divisions are needed.
   // For g = 13, nx = 4 and ny = 2: p = 8, z = 1, r = 8, y = 5 div 4 = 1 and x = 13 - 12 = 1.
   // Neither nx nor ny may be 0.
   nir_value *p = alu2(b, nir_op_imul, nx, ny);
   nir_value *z = alu2(b, nir_op_udiv, g, p);
   nir_value *r = alu2(b, nir_op_imul, z, p);
   nir_value *y = alu2(b, nir_op_udiv, alu2(b, nir_op_isub, g, r), nx);
   nir_value *x = alu2(b, nir_op_isub, g, alu2(b, nir_op_iadd, r, alu2(b, nir_op_imul, y, nx)));
   return to_bits(b, vec3(b, x, y, z), bit_size);
}

bool nir_compute_ids_filter(const nir_insn *insn, const void *)
{
   return insn->kind == nir_insn_intrinsic;
}

nir_value *nir_compute_ids_lower_instr(nir_build_ctx *b, nir_insn *insn, void *data)
{
   nir_compute_ids_state *s = (nir_compute_ids_state *)data;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   // Must come before def is read below: intrinsics without a result have no meaningful bit size.
   if (!nir_intrinsic_table[in->intrinsic].has_dest)
      return NIR_INSTR_UNCHANGED;
   ids_ctx c = {b, s->options, s->built, b->shader->info};
   const unsigned bits = in->def.bit_size;
   switch (in->intrinsic) {
   case nir_intrinsic_load_local_invocation_id: return local_id(c, in);
   case nir_intrinsic_load_local_invocation_index: return local_index(c, in);
   case nir_intrinsic_load_global_invocation_id: return global_id(c, in);
   case nir_intrinsic_load_global_invocation_index: return global_index(b, in);
   case nir_intrinsic_load_global_size:
      if (!c.o || (c.o->flags & nir_cb_keeps_global_size))
         return NIR_INSTR_UNCHANGED;
      // Both factors are widened before multiplying, so a 64-bit size keeps the bits above 32.
      return alu2(b, nir_op_imul, to_bits(b, load(b, nir_intrinsic_load_workgroup_size, 3, 32), bits),
                  to_bits(b, load(b, nir_intrinsic_load_num_workgroups, 3, 32), bits));
   case nir_intrinsic_load_base_global_invocation_id:
      // Zero is only assumed when the caller gave options and did not ask to keep the value.
      // Without options nothing is known about the dispatch, and the load stays.
      return c.o && !c.has(nir_cb_keeps_base_global_id) ? zero3(b, bits) : NIR_INSTR_UNCHANGED;
   case nir_intrinsic_load_base_workgroup_id:
      return c.o && !c.has(nir_cb_keeps_base_group_id) ? zero3(b, bits) : NIR_INSTR_UNCHANGED;
   case nir_intrinsic_load_num_workgroups: return num_workgroups(c, in);
   case nir_intrinsic_load_workgroup_id: return workgroup_id(c, in);
   case nir_intrinsic_load_shader_index: return nir_build_imm32(b, b->shader->info.compute_shader_index);
   case nir_intrinsic_load_workgroup_size: return workgroup_size(c, in);
   default: return NIR_INSTR_UNCHANGED;
   }
}

bool nir_pass_expand_compute_ids(nir_shader_ir *shader, const nir_compute_builtin_options *options)
{
   const unsigned stage = shader->info.stage;
   if (stage != 5 && stage != 6 && stage != 7 && stage != 14)
      return false;
   // The set must outlive the whole walk, because loads recorded while rewriting one instruction
   // are looked up when another is visited.
   nir_compute_ids_state state = {options, util_hashset_create_pointer_keyed(nullptr)};
   const bool progress =
      nir_shader_run_instr_callback(shader, nir_compute_ids_filter, nir_compute_ids_lower_instr, &state);
   util_hashset_destroy(state.built, nullptr);
   // Done only after the walk, since local_id tests for the value 1 while it runs. With 2 stored,
   // a second run of the pass does not rearrange the ids again.
   if (options && (options->flags & nir_cb_quad_arranged_local_ids) && shader->info.derivative_group == 1)
      shader->info.derivative_group = 2;
   return progress;
}
