// libFuzzer program: SPIR-V modules through the driver's stage-to-IR step and its lowering, on a
// device of each generation (korva-sim, linked in). The first byte picks the stage (its value
// modulo 6, the driver's stage numbering), the rest is the module. A module the front end
// accepts is lowered as pipeline creation lowers it, then found again in the pipeline cache the
// step stored it in; a refused one must leave no IR behind. Either way nothing may crash.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_devices.h"
#include "stage_ir_run.h"

namespace {

constexpr const char kProgram[] = "stage_ir_fuzz";

void with_ir(ozk_pipeline_obj *pipeline, vk_pipeline_cache_obj *cache, void *ctx, ozk_pipe_stage_state *stage)
{
   ozk_logical_device *device = pipeline->device;
   // The stored IR is found again, without the front end.
   if (!ozk_device_find_ir(device, cache, device->physical->compiler->nir_options[stage->stage],
                           stage->stage_hash, ctx))
      fuzz_fail(kProgram, "an accepted module's IR was not found in the cache");
   (void)ozk_pipeline_lower_ir(pipeline, ctx, stage, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1)
      return 0;
   fuzz_devices *d = fuzz_devices_once(kProgram);
   const uint32_t stage_index = data[0] % 6;
   std::vector<uint32_t> words((size - 1) / 4);
   if (!words.empty())
      memcpy(words.data(), data + 1, words.size() * 4);
   for (uint32_t i = 0; i < d->count; i++)
      stage_ir_run(d->devices[i], stage_index, words, with_ir);
   return 0;
}
