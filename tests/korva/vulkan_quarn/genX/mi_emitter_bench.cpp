// The MI command emitter against a plain copy of the dwords it writes: the five loads of an
// indirect draw record (four register loads from memory of a pinned BO and an immediate), and
// the same with the instance count multiplied by three views on the GPU. The emitter lives on
// the stack and allocates nothing; the baseline copies a precomputed image of the same packets.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_batch.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/korva_mi_emitter.h"
#include "vulkan/runtime/object/object.h"

namespace {

// A rewinding batch and a pinned BO above 4 GiB to load from.
struct bench_emitter_batch {
   bench_batch buf;
   ozk_batch_cursor cursor = {};
   ozk_kernel_bo bo = {};
   bench_emitter_batch()
   {
      buf.attach(&cursor);
      bo.handle = 5;
      bo.offset = 0x100000000ull;
      bo.exec_flags = KORVA_VEXA_EXEC_OBJECT_PINNED;
   }
};

void record_loads(korva_mi_emitter *e, ozk_kernel_bo *bo, uint32_t views)
{
   const uint32_t regs[4] = {OZK_3DPRIM_VERTEX_COUNT, OZK_3DPRIM_INSTANCE_COUNT,
                             OZK_3DPRIM_START_VERTEX, OZK_3DPRIM_START_INSTANCE};
   for (uint32_t i = 0; i < 4; i++) {
      const korva_mi_operand src = korva_mi_mem32(ozk_gpu_addr{bo, 0x40 + 4ull * i});
      if (i == 1 && views > 1) {
         const korva_mi_operand t = korva_mi_new_reg(e);
         gfx8_mi_copy(e, t, src);
         gfx8_mi_store(e, korva_mi_reg32(regs[i]),
                       gfx8_mi_operand_half(gfx8_mi_multiply_imm(e, t, views), false));
      } else {
         gfx8_mi_copy(e, korva_mi_reg32(regs[i]), src);
      }
   }
   gfx8_mi_copy(e, korva_mi_reg32(OZK_3DPRIM_BASE_VERTEX), korva_mi_imm(0));
}

void BM_EmitterIndirectLoads(benchmark::State &state)
{
   const uint32_t views = (uint32_t)state.range(0);
   bench_emitter_batch b;
   for (auto _ : state) {
      korva_mi_emitter e;
      korva_mi_emitter_init(&e, nullptr, &b.cursor);
      record_loads(&e, &b.bo, views);
      benchmark::DoNotOptimize(b.cursor.next);
      if (b.buf.relocs.dep_word_count > 1024)
         ozk_reloc_table_clear(&b.buf.relocs);
   }
   state.SetLabel(views > 1 ? "three views" : "one view");
}
BENCHMARK(BM_EmitterIndirectLoads)->Arg(1)->Arg(3);

// The baseline: the same dwords, recorded once, copied into the batch.
void BM_CopyIndirectLoads(benchmark::State &state)
{
   const uint32_t views = (uint32_t)state.range(0);
   bench_emitter_batch b;
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, nullptr, &b.cursor);
   record_loads(&e, &b.bo, views);
   const std::vector<uint32_t> image((const uint32_t *)b.cursor.start, (const uint32_t *)b.cursor.next);
   b.cursor.next = b.cursor.start;
   for (auto _ : state) {
      uint32_t *p = ozk_batch_reserve_dwords(&b.cursor, (uint32_t)image.size());
      memcpy(p, image.data(), 4 * image.size());
      benchmark::DoNotOptimize(p);
   }
   state.SetLabel(views > 1 ? "three views" : "one view");
}
BENCHMARK(BM_CopyIndirectLoads)->Arg(1)->Arg(3);

// The baseline with the addresses recorded as well (the four memory operands), as any emitter
// of these packets must.
void BM_CopyIndirectLoadsAndAddresses(benchmark::State &state)
{
   bench_emitter_batch b;
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, nullptr, &b.cursor);
   record_loads(&e, &b.bo, 1);
   const std::vector<uint32_t> image((const uint32_t *)b.cursor.start, (const uint32_t *)b.cursor.next);
   b.cursor.next = b.cursor.start;
   for (auto _ : state) {
      uint32_t *p = ozk_batch_reserve_dwords(&b.cursor, (uint32_t)image.size());
      memcpy(p, image.data(), 4 * image.size());
      for (uint32_t i = 0; i < 4; i++) {
         uint64_t address;
         ozk_reloc_table_add_address(&b.buf.relocs, b.cursor.alloc,
                                     (uint32_t)((char *)(p + 4 * i + 2) - b.cursor.start), &b.bo,
                                     0x40 + 4 * i, &address);
         p[4 * i + 2] = (uint32_t)address;
         p[4 * i + 3] = (uint32_t)(address >> 32) & 0xffff;
      }
      benchmark::DoNotOptimize(p);
   }
}
BENCHMARK(BM_CopyIndirectLoadsAndAddresses);

} // namespace

BENCHMARK_MAIN();
