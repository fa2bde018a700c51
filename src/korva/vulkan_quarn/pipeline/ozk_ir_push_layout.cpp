// The push-constant layout of one stage: which 32-byte registers of the driver's push-constant
// block (ozk_push_block) the stage pushes, its push-constant loads rebased onto the pushed part,
// and, on generations 7.5 and 8, the uniform-buffer ranges pushed in the remaining slots.
//
// Push range 0 names the client block from register `start`; the stage's loads are rebased by
// start * 32 bytes, so the constant buffer of every generation (7 included) must point
// ozk_push_range_byte_offset(range) bytes into the uploaded block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_op_info.h"
#include "korva/backend/prep/pav_nir_ubo_push_ranges.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_passes.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "util/os/blake3_digest.h"
#include "util/mem/memctx.h"

namespace {

// Finds the span of push-constant bytes a stage loads and turns it into an aligned start, a
// register count and rebased loads. A read-only walk measures the span, which compute stages and
// robust uniform buffers may widen; only then are the loads rewritten, since they depend on the
// final start. Uniform-buffer ranges take the room that is left. They are resolved through the
// bind map's surface entries, which must be filled beforehand.
bool is_compute(uint32_t stage)
{
   return stage == ZORN_SHADER_COMPUTE || stage == ZORN_SHADER_KERNEL;
}

// The walk reads the next instruction after f returns, so f must not remove the one it is given;
// rebase_loads collects its own list for that reason.
template <typename F>
void for_each_intrinsic(nir_shader_ir *shader, F f)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic)
               f(impl, nir_insn_as_intrinsic(i));
   }
}

// Every load_push_constant becomes a load_uniform of the pushed part.
void rebase_loads(nir_shader_ir *shader, uint32_t start)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      std::vector<nir_intrinsic_insn *> loads;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic &&
                nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_load_push_constant)
               loads.push_back(nir_insn_as_intrinsic(i));
      for (nir_intrinsic_insn *in : loads) {
         nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &in->insn);
         nir_intrinsic_insn *u = nir_intrinsic_alloc(shader, nir_intrinsic_load_uniform);
         u->num_components = in->def.num_components;
         u->src[0].value = in->src[0].value;
         // start is at or below the base of every load, so this cannot wrap: with start 64, base
         // 72 becomes 8.
         nir_intrinsic_set_base(u, nir_intrinsic_base(in) - start);
         nir_intrinsic_set_range(u, nir_intrinsic_range(in));
         nir_intrinsic_set_dest_type(u, nir_type_uint | in->def.bit_size);
         nir_value_setup(&u->insn, &u->def, in->def.num_components, in->def.bit_size);
         nir_builder_emit_instr(&b, &u->insn);
         nir_value_move_all_uses(&in->def, &u->def);
         nir_instr_detach(&in->insn);
      }
      nir_impl_settle_metadata(!loads.empty(), impl, nir_md_cfg_kept);
   }
}

} // namespace

bool ozk_ir_compute_push_layout(nir_shader_ir *shader, const ozk_physdev *pdev, uint32_t robust,
                                pav_program_info *prog_data, ozk_bind_map *map, void *mem_ctx)
{
   const pav_compiler *compiler = pdev->compiler;
   const uint32_t stage = shader->info.stage;
   // Unused ranges must be zero, because the digest at the end covers the whole array.
   memset(map->push_ranges, 0, sizeof(map->push_ranges));

   uint32_t start = UINT32_MAX, end = 0;
   bool constant_ubo = false;
   for_each_intrinsic(shader, [&](nir_func_body *, nir_intrinsic_insn *in) {
      if (in->intrinsic == nir_intrinsic_load_push_constant) {
         start = std::min(start, nir_intrinsic_base(in));
         end = std::max(end, nir_intrinsic_base(in) + nir_intrinsic_range(in));
      } else if (in->intrinsic == nir_intrinsic_load_ubo &&
                 nir_value_constant_slots(in->src[0].value) &&
                 nir_value_constant_slots(in->src[1].value)) {
         constant_ubo = true;
      }
   });
   // Taken before the span is widened, so the result reflects the shader's own loads only.
   const bool has_push = end >= start;
   bool push_ubo = pdev->info.verx10 > 74 && constant_ubo;
   const uint32_t mask_at = 192 + 8 * stage; // the stage's ozk_push_reg_mask
   if (is_compute(stage)) {
      push_ubo = false;
      end = 252;
   } else if (push_ubo && (robust & 1)) {
      // The mask has to lie in the pushed part, as its parameter index below is relative to start.
      start = std::min(start, mask_at);
      end = std::max(end, mask_at + 8);
   }
   // Without loads start is still UINT32_MAX, and the min brings it down to end. Ranges count
   // whole registers, hence the rounding to 32.
   start = std::min(start, end) & ~31u;

   const bool scalar = stage < PAV_NUM_STAGES && compiler->scalar_stage[stage];
   const uint32_t align = scalar ? 4 : 16, size_mask = scalar ? 252 : 240;
   // Rounds the span up to 4 or 16 bytes. For bytes 64 to 88, a scalar stage gets 27 & 252 = 24
   // and any other gets 39 & 240 = 32.
   const uint32_t size = (end + align - start - 1) & size_mask;
   shader->num_uniforms = size;
   prog_data->nr_params = size / 4;
   prog_data->params.set(
      prog_data->nr_params
         ? (uint32_t *)memctx_zalloc_array(mem_ctx, sizeof(uint32_t), prog_data->nr_params)
         : nullptr);

   const uint32_t push_regs = (end - start + 31) / 32, start_reg = start / 32;
   rebase_loads(shader, start);

   if (!push_ubo) {
      map->push_ranges[0] = {0, OZK_BIND_SET_PUSH_CONSTANTS, 0, (uint8_t)start_reg, (uint8_t)push_regs};
   } else {
      pav_nir_collect_ubo_push_ranges(compiler, shader, prog_data->ubo_ranges);
      const uint32_t max = scalar ? 64 : 32;
      uint32_t used = push_regs;
      for (pav_ubo_range &r : prog_data->ubo_ranges) {
         // Client registers and uniform ranges share one budget, spent in order. With max 64, 2
         // client registers and ranges of 40 and 30, the second is cut to 22. The inner min keeps
         // the subtraction from wrapping once the budget is spent.
         r.length = (uint8_t)std::min<uint32_t>(r.length, max - std::min(used, max));
         used += r.length;
      }
      uint32_t slot = 0;
      if (push_regs > 0)
         map->push_ranges[slot++] = {0, OZK_BIND_SET_PUSH_CONSTANTS, 0, (uint8_t)start_reg,
                                     (uint8_t)push_regs};
      // Counted in 32-bit parameters: a mask at byte 192 with start 64 gives 32.
      if (robust & 1)
         prog_data->push_range_mask_param = (mask_at - start) / 4;
      uint32_t reg = push_regs;
      for (pav_ubo_range &r : prog_data->ubo_ranges) {
         if (!r.length)
            continue;
         // A range with no slot or surface entry is dropped by zeroing its length, so prog_data
         // and the map agree. reg does not advance, and later ranges close up.
         if ((slot == 3 && compiler->push_range_slot_reserved) || slot >= 4 ||
             r.block >= map->surface_count) {
            r.length = 0;
            continue;
         }
         const ozk_bind_map_surface_entry &e = map->surface_entries[r.block];
         map->push_ranges[slot] = {e.index, e.set, e.plane, r.start, r.length};
         // Marks the registers this range occupies: reg 2 and length 3 set bits 2 to 4.
         if (e.set <= 31 && (robust & 1)) {
            for (uint32_t k = reg; k < reg + r.length && k < 64; k++)
               prog_data->range_check_push_regs |= 1ull << k;
         }
         reg += r.length;
         slot++;
      }
   }
   util_blake3_digest(map->push_ranges, sizeof(map->push_ranges), map->push_digest);
   return has_push;
}
