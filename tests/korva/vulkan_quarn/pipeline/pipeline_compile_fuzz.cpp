// libFuzzer program: SPIR-V modules through the whole of pipeline creation, the back end's
// compile entries included, on a device of each generation (korva-sim and the driver linked in,
// its commands called as the loader would). The first byte picks the stage (its value modulo 6,
// the driver's stage numbering), the rest is the module. A compute module goes into a compute
// pipeline, any other into a graphics pipeline with the minimal partner stages and one colour
// attachment, with a pipeline layout made from the module's own descriptors. Creation must
// either succeed or fail with VK_ERROR_UNKNOWN, leaving no pipeline; nothing may crash, abort or
// report through the sanitizers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_devices.h"
#include "module_pipeline.h"

#include "partner_frag.spv.h"
#include "partner_tesc.spv.h"
#include "partner_tese.spv.h"
#include "partner_vert.spv.h"

namespace {

constexpr const char kProgram[] = "pipeline_compile_fuzz";

using loader_app::dfn;
using namespace module_pipeline;

// One device's render pass and partner modules, made on its first input.
struct device_kit {
   VkDevice device = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   partners p = {};
};

void use_device(fuzz_devices *d, ozk_logical_device *device)
{
   loader_app::Loader &l = loader_app::loader();
   l.gipa = ozk_GetInstanceProcAddr;
   l.instance = d->instance;
   l.device = vk_device_to_handle(&device->vk);
}

const device_kit &kit_of(fuzz_devices *d, uint32_t i)
{
   static device_kit kits[3];
   device_kit &k = kits[i];
   if (k.device == VK_NULL_HANDLE) {
      use_device(d, d->devices[i]);
      k.device = vk_device_to_handle(&d->devices[i]->vk);
      k.pass = colour_pass(k.device);
      k.p.vert = module_of(k.device, partner_vert, sizeof(partner_vert));
      k.p.tesc = module_of(k.device, partner_tesc, sizeof(partner_tesc));
      k.p.tese = module_of(k.device, partner_tese, sizeof(partner_tese));
      k.p.frag = module_of(k.device, partner_frag, sizeof(partner_frag));
      if (!k.pass || !k.p.vert || !k.p.tesc || !k.p.tese || !k.p.frag)
         fuzz_fail(kProgram, "the partner stages or the render pass could not be made");
   }
   return k;
}

// The module's descriptors as a valid layout can hold them: bindings past 1024 or of more than
// 1024 descriptors (a mutated array length) are left out.
spirv_descriptors::resources layout_resources(const std::vector<uint32_t> &words)
{
   spirv_descriptors::resources res = spirv_descriptors::read(words.data(), words.size());
   std::vector<spirv_descriptors::binding> kept;
   for (const spirv_descriptors::binding &b : res.bindings)
      if (b.binding < 1024 && b.count >= 1 && b.count <= 1024)
         kept.push_back(b);
   res.bindings = kept;
   return res;
}

void create_on(fuzz_devices *d, uint32_t i, VkShaderStageFlagBits stage, const std::vector<uint32_t> &words)
{
   const device_kit &k = kit_of(d, i);
   use_device(d, d->devices[i]);
   VkShaderModule module = VK_NULL_HANDLE;
   if (loader_kit::shader_module(k.device, words.data(), words.size() * 4, &module) != VK_SUCCESS)
      return;
   {
      const layout_set layout(k.device, layout_resources(words));
      VkPipeline pipeline = VK_NULL_HANDLE;
      const VkResult r = create_pipeline(k.device, k.pass, k.p, stage, module, words, layout.layout, &pipeline);
      if (r != VK_SUCCESS && r != VK_ERROR_UNKNOWN)
         fuzz_fail(kProgram, "pipeline creation returned another result than success or VK_ERROR_UNKNOWN");
      if (r != VK_SUCCESS && pipeline != VK_NULL_HANDLE)
         fuzz_fail(kProgram, "a failed creation left a pipeline");
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(k.device, pipeline, nullptr);
   }
   dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(k.device, module, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 5)
      return 0;
   fuzz_devices *d = fuzz_devices_once(kProgram);
   const VkShaderStageFlagBits stage = (VkShaderStageFlagBits)(1u << (data[0] % 6));
   std::vector<uint32_t> words((size - 1) / 4);
   if (!words.empty())
      memcpy(words.data(), data + 1, words.size() * 4);
   for (uint32_t i = 0; i < d->count; i++)
      create_on(d, i, stage, words);
   return 0;
}
