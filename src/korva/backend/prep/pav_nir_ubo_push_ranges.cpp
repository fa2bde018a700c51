// The uniform-buffer push-range choice (see the header).
#include "korva/backend/prep/pav_nir_ubo_push_ranges.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "compiler/ir/nir_info.h"

namespace {

// Chooses which parts of uniform buffers are pushed, by counting what the shader's loads read in
// 32-byte chunks. One walk over the instructions fills a block_usage for each block and notes
// whether regular uniforms need a slot. add_runs then turns the marked chunks into candidates,
// which are sorted by score and copied into the slots that remain. Loads whose block or offset is
// unknown, or that start at 2048 bytes or later, are left out of the count and do not affect the
// choice.
constexpr uint32_t kPushableResource = 0x2; // resource_access_korva: the block may be pushed
constexpr uint32_t kChunks = 64;            // the first 2048 bytes of a block can be pushed

// What the loads of one block read.
struct block_usage {
   uint64_t offsets = 0;    // bit i: chunk i is read
   uint8_t uses[kChunks] = {}; // loads starting in chunk i, saturated at 255
};

int64_t score(const pav_ubo_range_candidate &c)
{
   // Signed 64-bit arithmetic, since the score can be negative: one load spanning five chunks
   // scores 2 - 5 = -3.
   return 2 * (int64_t)c.benefit - c.length;
}

// The block a load_ubo names when it is known: a constant, or a pushable resource's block.
bool known_block(nir_value *v, uint32_t *block)
{
   // A constant block index is accepted as it is; a resource intrinsic counts only when its access
   // bits mark it pushable.
   if (const nir_const_slot *k = nir_value_constant_slots(v)) {
      *block = (uint32_t)nir_const_slot_zext(*k, v->bit_size);
      return true;
   }
   nir_insn *p = nir_value_producer(v);
   if (!p || p->kind != nir_insn_intrinsic)
      return false;
   nir_intrinsic_insn *res = nir_insn_as_intrinsic(p);
   if (res->intrinsic != nir_intrinsic_resource_korva ||
       !(nir_intrinsic_resource_access_korva(res) & kPushableResource))
      return false;
   *block = nir_intrinsic_resource_block_korva(res);
   return true;
}

void count_load(std::map<uint32_t, block_usage> &usage, nir_intrinsic_insn *in)
{
   uint32_t block;
   if (!known_block(in->src[0].value, &block))
      return;
   const nir_const_slot *k = nir_value_constant_slots(in->src[1].value);
   if (!k)
      return;
   const uint64_t offset = nir_const_slot_zext(*k, in->src[1].value->bit_size);
   if (offset >= 32 * kChunks)
      return;
   const uint64_t bytes = (uint64_t)in->def.num_components * in->def.bit_size / 8;
   const uint32_t first = (uint32_t)(offset / 32);
   // Rounds the end up so that a partly read chunk is marked too: 16 bytes at offset 24 give first
   // 0 and end (24 + 16 + 31) / 32 = 2, that is chunks 0 and 1.
   uint32_t end = (uint32_t)((offset + bytes + 31) / 32);
   // A load may start below the limit and run past it; only the part inside is marked, which also
   // keeps the shift below under 64.
   if (end > kChunks)
      end = kChunks;
   block_usage &u = usage[block];
   for (uint32_t c = first; c < end; c++)
      u.offsets |= 1ull << c;
   // Stopping at 255 keeps the 8-bit counter from wrapping to 0, which would make the busiest
   // chunk look unused.
   if (u.uses[first] < 255)
      u.uses[first]++;
}

bool uses_regular_uniforms(const nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_load_uniform:
   case nir_intrinsic_image_deref_load:
   case nir_intrinsic_image_deref_store:
   case nir_intrinsic_image_deref_atomic:
   case nir_intrinsic_image_deref_atomic_swap:
   case nir_intrinsic_image_deref_size:
      return true;
   default:
      return false;
   }
}

// Each maximal run of read chunks of a block, lowest first.
void add_runs(std::vector<pav_ubo_range_candidate> &out, uint32_t block, const block_usage &u)
{
   // With offsets 0b10110 this gives two runs: start 1 with length 2, and start 4 with length 1.
   uint32_t c = 0;
   while (c < kChunks) {
      if (!(u.offsets >> c & 1)) {
         c++;
         continue;
      }
      pav_ubo_range_candidate run = {(uint16_t)block, (uint8_t)c, 0, 0};
      // Continues with the outer c, so the search for the next run resumes at the chunk that ended
      // this one.
      for (; c < kChunks && (u.offsets >> c & 1); c++) {
         run.length++;
         run.benefit += u.uses[c];
      }
      out.push_back(run);
   }
}

} // namespace

int pav_ubo_range_compare(const void *a, const void *b)
{
   const pav_ubo_range_candidate &x = *(const pav_ubo_range_candidate *)a;
   const pav_ubo_range_candidate &y = *(const pav_ubo_range_candidate *)b;
   // Equal scores fall through to block and then start, so the result does not depend on how
   // qsort, which is not stable, orders ties.
   if (score(x) != score(y))
      return score(x) > score(y) ? -1 : 1;
   if (x.block != y.block)
      return x.block > y.block ? -1 : 1;
   return (int)x.start - (int)y.start;
}

void pav_nir_collect_ubo_push_ranges(const pav_compiler *compiler, nir_shader_ir *shader,
                                     pav_ubo_range ranges[4])
{
   const uint32_t stage = shader->info.stage;
   // Compute and kernel shaders give up a slot to regular uniforms whatever their instructions
   // are; other stages do so only if the walk finds such a use.
   bool regular = stage == ZORN_SHADER_COMPUTE || stage == ZORN_SHADER_KERNEL;
   std::map<uint32_t, block_usage> usage;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
         for (nir_insn *insn = nir_block_first_insn(b); insn; insn = nir_insn_next(insn)) {
            if (insn->kind != nir_insn_intrinsic)
               continue;
            nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
            if (uses_regular_uniforms(in))
               regular = true;
            else if (in->intrinsic == nir_intrinsic_load_ubo)
               count_load(usage, in);
         }
      }
   }
   std::vector<pav_ubo_range_candidate> candidates;
   for (const auto &[block, u] : usage)
      add_runs(candidates, block, u);
   if (!candidates.empty())
      qsort(candidates.data(), candidates.size(), sizeof(candidates[0]), pav_ubo_range_compare);

   // Between 2 and 4 slots remain: a compute shader on a compiler that reserves a slot has 4 - 1 -
   // 1 = 2.
   const uint32_t slots = 4 - (compiler->push_range_slot_reserved ? 1 : 0) - (regular ? 1 : 0);
   for (uint32_t i = 0; i < 4; i++) {
      ranges[i] = {};
      // Candidates are taken in sorted order with no minimum score, so a run with a negative score
      // still fills a slot that would otherwise stay empty.
      if (i < slots && i < candidates.size())
         ranges[i] = {candidates[i].block, candidates[i].start, candidates[i].length};
   }
}
