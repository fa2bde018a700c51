// The uniform-buffer push-range choice (see the header).
#include "korva/backend/prep/pav_nir_ubo_push_ranges.h"

#include <algorithm>
#include <map>
#include <vector>

#include "compiler/ir/nir_info.h"

namespace {

struct block_span {
   uint32_t block;
   uint32_t start; // first register
   uint32_t end;   // one past the last register
};

} // namespace

void pav_nir_collect_ubo_push_ranges(const pav_compiler *, nir_shader_ir *shader,
                                     pav_ubo_range ranges[4])
{
   std::map<uint32_t, block_span> spans;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
         for (nir_insn *insn = nir_block_first_insn(b); insn; insn = nir_insn_next(insn)) {
            if (insn->kind != nir_insn_intrinsic)
               continue;
            nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
            if (in->intrinsic != nir_intrinsic_load_ubo)
               continue;
            const nir_const_slot *index = nir_value_constant_slots(in->src[0].value);
            const nir_const_slot *offset = nir_value_constant_slots(in->src[1].value);
            if (!index || !offset)
               continue;
            const uint64_t block = nir_const_slot_zext(*index, in->src[0].value->bit_size);
            const uint64_t at = nir_const_slot_zext(*offset, in->src[1].value->bit_size);
            const uint64_t bytes = (uint64_t)in->def.num_components * in->def.bit_size / 8;
            if (block > 0xffff || at > 0xffffffffu)
               continue;
            const uint32_t first = (uint32_t)(at / 32), last = (uint32_t)((at + bytes + 31) / 32);
            auto [it, fresh] = spans.try_emplace((uint32_t)block, block_span{(uint32_t)block, first, last});
            if (!fresh) {
               it->second.start = std::min(it->second.start, first);
               it->second.end = std::max(it->second.end, last);
            }
         }
      }
   }
   std::vector<block_span> order;
   for (auto &[block, span] : spans) {
      if (span.end - span.start > 64)
         span.end = span.start + 64;
      if (span.start <= 255)
         order.push_back(span);
   }
   std::stable_sort(order.begin(), order.end(), [](const block_span &a, const block_span &b) {
      return a.end - a.start > b.end - b.start;
   });
   for (uint32_t i = 0; i < 4; i++) {
      ranges[i] = {};
      if (i < order.size())
         ranges[i] = {(uint16_t)order[i].block, (uint8_t)order[i].start,
                                     (uint8_t)(order[i].end - order[i].start)};
   }
}
