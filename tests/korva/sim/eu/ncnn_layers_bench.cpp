// Layers of a real network on korva-sim: compute kernels that ncnn's Vulkan back end created on
// this driver (the shared corpus's ../shared/corpus/ncnn/, read from there), each dispatched
// through the real loader at the size a network gives the layer, against the same layer's
// arithmetic as a plain host loop, and translated against interpreted in the same run. The rows:
// a 3x3 convolution of 56x56x64 into 64 channels in fp32 and with fp16 storage (ncnn's packed
// layout of four channels an element, its general convolution kernel), a 1x1 convolution of the
// same blob (the same kernel specialised to a 1x1 window), a 2x2 max pooling of stride 2, and an
// inner product of 1024 inputs into 1000 outputs. korva-sim's hardware threads run on one host
// thread. The inputs and weights are multiples of 1/16 no larger than 1/2, so that every sum is
// exact in fp32 whatever the order of its additions: the dispatch's output must equal the host
// loop's bit for bit before anything is timed. Run without korva-sim preloaded, the program
// starts itself again with korva-sim preloaded and the driver's manifest, as scripts/sim.sh does;
// run as a test (ctest sets KORVA_SIM_NCNN_BENCH_SMALL) the blobs are a quarter of the side and
// channels, so that the sanitizer build's single run of every row stays short.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "loader_program.h"
#include "module_pipeline.h"
#include "spirv_descriptors.h"
#include "spirv_file.h"
#include "util/numeric/half_float.h"
#include "../sim_bench.h"

using namespace loader_program;

namespace {

#ifndef NCNN_CORPUS_DIR
#error "NCNN_CORPUS_DIR names the shared corpus's ncnn folder"
#endif

// A step that must succeed: quiet unless it fails, which ends the program.
void must(const char *what, VkResult result)
{
   if (result != VK_SUCCESS)
      step(what, result);
}

bool small_blobs() { return getenv("KORVA_SIM_NCNN_BENCH_SMALL") != nullptr; }

// The modules by their file names in the corpus.
constexpr const char *CONVOLUTION_FP32 = "0ea261a87301d424.spv";
constexpr const char *CONVOLUTION_FP16 = "47bb1ce4c1dc9349.spv";
constexpr const char *POOLING_FP32 = "7908e6287cef83b5.spv";
constexpr const char *INNER_PRODUCT_FP32 = "16d6397830de3582.spv";

std::vector<uint32_t> read_module(const char *name)
{
   return spirv_file_words(std::string(NCNN_CORPUS_DIR) + "/" + name);
}

// A multiple of 1/16 in [-1/2, 1/2], from the element's index and a seed.
float value_of(uint32_t i, uint32_t seed)
{
   const uint32_t h = (i * 2654435761u) ^ (seed * 40503u);
   return (float)((int)((h >> 13) % 17) - 8) / 16.0f;
}

enum class layer_kind : uint8_t { convolution, pooling, inner_product };

// One layer: its module, shape and the specialization and push constants ncnn gives it.
struct layer {
   const char *name;
   const char *module;
   layer_kind kind;
   bool fp16; // fp16 storage of every blob, fp32 arithmetic
   uint32_t kernel, stride;
   uint32_t w, h, c;          // input: width, height, channels (in elements of four)
   uint32_t outw, outh, outc; // output
};

layer layer_of(int index)
{
   const uint32_t s = small_blobs() ? 4 : 1; // 56 -> 14, 64 channels -> 16
   const uint32_t side = 56 / s, groups = 16 / s;
   switch (index) {
   case 0: return {"conv3x3_fp32", CONVOLUTION_FP32, layer_kind::convolution, false, 3, 1, side + 2, side + 2, groups, side, side, groups};
   case 1: return {"conv3x3_fp16", CONVOLUTION_FP16, layer_kind::convolution, true, 3, 1, side + 2, side + 2, groups, side, side, groups};
   case 2: return {"conv1x1_fp32", CONVOLUTION_FP32, layer_kind::convolution, false, 1, 1, side, side, groups, side, side, groups};
   case 3: return {"maxpool2x2_fp32", POOLING_FP32, layer_kind::pooling, false, 2, 2, side, side, groups, side / 2, side / 2, groups};
   default: return {"innerproduct_fp32", INNER_PRODUCT_FP32, layer_kind::inner_product, false, 0, 1, 1024 / 4 / s, 1, 1, 1000 / s, 1, 1};
   }
}

// The blobs of one layer in ncnn's layout (elements of four channels, `cstep` elements a
// channel group: an element of four floats or halves already meets ncnn's 16-byte alignment of
// a channel, so `cstep` is the channel's width times its height), as floats; the fp16 layers
// store them as halves.
struct blobs {
   uint32_t cstep, outcstep;
   std::vector<float> bottom, weight, bias, top;
};

blobs make_blobs(const layer &l)
{
   blobs b;
   b.cstep = l.w * l.h;
   b.outcstep = l.outw * l.outh;
   switch (l.kind) {
   case layer_kind::convolution:
      b.bottom.resize((size_t)b.cstep * l.c * 4);
      b.weight.resize((size_t)l.outc * l.c * l.kernel * l.kernel * 16);
      b.bias.resize((size_t)l.outc * 4);
      b.top.resize((size_t)b.outcstep * l.outc * 4);
      break;
   case layer_kind::pooling:
      b.bottom.resize((size_t)b.cstep * l.c * 4);
      b.top.resize((size_t)b.outcstep * l.outc * 4);
      break;
   case layer_kind::inner_product:
      b.bottom.resize((size_t)l.w * 4);
      b.weight.resize((size_t)l.outw * l.w * 4);
      b.bias.resize(l.outw);
      b.top.resize(l.outw);
      break;
   }
   for (size_t i = 0; i < b.bottom.size(); i++)
      b.bottom[i] = value_of((uint32_t)i, 1);
   for (size_t i = 0; i < b.weight.size(); i++)
      b.weight[i] = value_of((uint32_t)i, 2) / 2.0f;
   for (size_t i = 0; i < b.bias.size(); i++)
      b.bias[i] = value_of((uint32_t)i, 3);
   return b;
}

// The host loops: each layer's arithmetic over the same layout, the baseline.
void host_convolution(const layer &l, blobs &b)
{
   const uint32_t maxk = l.kernel * l.kernel;
   for (uint32_t oc = 0; oc < l.outc; oc++)
      for (uint32_t y = 0; y < l.outh; y++)
         for (uint32_t x = 0; x < l.outw; x++) {
            float sum[4];
            for (int j = 0; j < 4; j++)
               sum[j] = b.bias[oc * 4 + j];
            const float *w = &b.weight[(size_t)oc * l.c * maxk * 16];
            for (uint32_t ic = 0; ic < l.c; ic++)
               for (uint32_t ky = 0; ky < l.kernel; ky++)
                  for (uint32_t kx = 0; kx < l.kernel; kx++, w += 16) {
                     const float *v =
                        &b.bottom[((size_t)ic * b.cstep + (y * l.stride + ky) * l.w + x * l.stride + kx) * 4];
                     for (int j = 0; j < 4; j++)
                        sum[j] += v[0] * w[4 * j] + v[1] * w[4 * j + 1] + v[2] * w[4 * j + 2] + v[3] * w[4 * j + 3];
                  }
            float *out = &b.top[((size_t)oc * b.outcstep + y * l.outw + x) * 4];
            for (int j = 0; j < 4; j++)
               out[j] = sum[j] > 0.0f ? sum[j] : 0.0f; // ReLU
         }
}

void host_pooling(const layer &l, blobs &b)
{
   for (uint32_t c = 0; c < l.c; c++)
      for (uint32_t y = 0; y < l.outh; y++)
         for (uint32_t x = 0; x < l.outw; x++) {
            float m[4] = {-3.40282347e38f, -3.40282347e38f, -3.40282347e38f, -3.40282347e38f};
            for (uint32_t ky = 0; ky < l.kernel; ky++)
               for (uint32_t kx = 0; kx < l.kernel; kx++) {
                  const float *v =
                     &b.bottom[((size_t)c * b.cstep + (y * l.stride + ky) * l.w + x * l.stride + kx) * 4];
                  for (int j = 0; j < 4; j++)
                     m[j] = v[j] > m[j] ? v[j] : m[j];
               }
            memcpy(&b.top[((size_t)c * b.outcstep + y * l.outw + x) * 4], m, 16);
         }
}

void host_inner_product(const layer &l, blobs &b)
{
   for (uint32_t o = 0; o < l.outw; o++) {
      float sum = b.bias[o];
      const float *w = &b.weight[(size_t)o * l.w * 4];
      for (uint32_t i = 0; i < l.w * 4; i++)
         sum += b.bottom[i] * w[i];
      b.top[o] = sum > 0.0f ? sum : 0.0f; // ReLU
   }
}

void host_layer(const layer &l, blobs &b)
{
   switch (l.kind) {
   case layer_kind::convolution: host_convolution(l, b); break;
   case layer_kind::pooling: host_pooling(l, b); break;
   case layer_kind::inner_product: host_inner_product(l, b); break;
   }
}

// What the host loop gives, as the dispatch stores it (halves rounded to nearest for fp16).
std::vector<uint8_t> stored(const std::vector<float> &v, bool fp16)
{
   std::vector<uint8_t> out(v.size() * (fp16 ? 2 : 4));
   for (size_t i = 0; i < v.size(); i++) {
      if (fp16) {
         const uint16_t h = util_f32_to_f16(v[i]);
         memcpy(&out[2 * i], &h, 2);
      } else {
         memcpy(&out[4 * i], &v[i], 4);
      }
   }
   return out;
}

// The one device every row dispatches on (a process opens the loader's instance once).
gpu shared_gpu()
{
   static const gpu g = [] {
      VkPhysicalDeviceVulkan11Features f11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
      f11.storageBuffer16BitAccess = VK_TRUE;
      return open_gpu("korva-sim-ncnn-layers-bench", &f11);
   }();
   return g;
}

VkBuffer host_buffer(const gpu &g, VkDeviceSize bytes, void **map)
{
   VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   bi.size = bytes < 16 ? 16 : bytes;
   bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
   VkBuffer b = VK_NULL_HANDLE;
   must("create-buffer", dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(g.device, &bi, nullptr, &b));
   VkMemoryRequirements req;
   dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(g.device, b, &req);
   VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
   ai.allocationSize = req.size;
   ai.memoryTypeIndex = memory_type(g.pdev, req.memoryTypeBits,
                                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
   VkDeviceMemory m = VK_NULL_HANDLE;
   must("allocate-memory", dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(g.device, &ai, nullptr, &m));
   must("bind-buffer", dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(g.device, b, m, 0));
   must("map-memory", dfn<PFN_vkMapMemory>("vkMapMemory")(g.device, m, 0, VK_WHOLE_SIZE, 0, map));
   return b;
}

// A layer's pipeline, buffers and recorded dispatch on the shared device. The buffers are the
// module's bindings: the blobs the layer reads and writes, and the others ncnn binds beside them
// (the unpacked layout's, which the packed specialisation does not reach).
struct layer_dispatch {
   gpu g = shared_gpu();
   layer l;
   blobs b;
   std::string error;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkCommandPool pool = VK_NULL_HANDLE;
   VkCommandBuffer cmd = VK_NULL_HANDLE;
   VkFence fence = VK_NULL_HANDLE;
   void *top_map = nullptr;
   size_t top_bytes = 0;

   explicit layer_dispatch(int index) : l(layer_of(index)), b(make_blobs(l)) { error = build(); }

   // The binding numbers of bottom, top, weight and bias (-1: not bound) of the layer's module.
   void bindings(int out[4]) const
   {
      switch (l.kind) {
      case layer_kind::convolution: out[0] = 2, out[1] = 3, out[2] = 4, out[3] = 5; break;
      case layer_kind::pooling: out[0] = 0, out[1] = 1, out[2] = -1, out[3] = -1; break;
      case layer_kind::inner_product: out[0] = 0, out[1] = 1, out[2] = 2, out[3] = 3; break;
      }
   }

   // The specialization constants by id, as ncnn gives them: the shape left to the push
   // constants (0), the window, the packing and a ReLU.
   std::vector<std::pair<uint32_t, int32_t>> specialization() const
   {
      const int32_t k = (int32_t)l.kernel, s = (int32_t)l.stride;
      switch (l.kind) {
      case layer_kind::convolution:
         // kernel_w, kernel_h, dilation_w, dilation_h, stride_w, stride_h, bias_term,
         // activation_type (ReLU), elempack, out_elempack
         return {{0, k}, {1, k}, {2, 1}, {3, 1}, {4, s}, {5, s}, {6, 1}, {7, 1}, {10, 4}, {11, 4}};
      case layer_kind::pooling:
         // pooling_type (max), kernel_w, kernel_h, stride_w, stride_h
         return {{0, 0}, {1, k}, {2, k}, {3, s}, {4, s}};
      case layer_kind::inner_product:
         return {{0, 1}, {1, 1}}; // bias_term, activation_type (ReLU)
      }
      return {};
   }

   // The push constants in the order the module declares them.
   std::vector<int32_t> push_constants() const
   {
      const int32_t w = (int32_t)l.w, h = (int32_t)l.h, c = (int32_t)l.c, cstep = (int32_t)b.cstep;
      const int32_t ow = (int32_t)l.outw, oh = (int32_t)l.outh, oc = (int32_t)l.outc, ocs = (int32_t)b.outcstep;
      switch (l.kind) {
      case layer_kind::convolution: return {w, h, c, cstep, ow, oh, oc, ocs, oc * 4, c * 4};
      case layer_kind::pooling: return {3, w, h, c, cstep, 3, ow, oh, oc, ocs, 0, 0};
      case layer_kind::inner_product: return {1, w, 1, 1, w, 1, ow, 1, 1, ow};
      }
      return {};
   }

   // The workgroups: the kernels' invocations over their local sizes.
   void groups(uint32_t out[3]) const
   {
      switch (l.kind) {
      case layer_kind::convolution: // 16x4x1, four outputs an invocation in x
         out[0] = ((l.outw * l.outh + 3) / 4 + 15) / 16, out[1] = (l.outc + 3) / 4, out[2] = 1;
         break;
      case layer_kind::pooling: // 4x4x4
         out[0] = (l.outw + 3) / 4, out[1] = (l.outh + 3) / 4, out[2] = (l.outc + 3) / 4;
         break;
      case layer_kind::inner_product: // 32x1x1
         out[0] = (l.outw + 31) / 32, out[1] = 1, out[2] = 1;
         break;
      }
   }

   void fill(void *map, const std::vector<float> &v) const
   {
      const std::vector<uint8_t> bytes = stored(v, l.fp16);
      memcpy(map, bytes.data(), bytes.size());
   }

   std::string build()
   {
      const std::vector<uint32_t> words = read_module(l.module);
      if (words.empty())
         return std::string(NCNN_CORPUS_DIR) + "/" + l.module + " cannot be read: the corpus is absent";
      const spirv_descriptors::resources res = spirv_descriptors::read(words.data(), words.size());
      static std::vector<module_pipeline::layout_set *> layouts; // live as long as the device
      module_pipeline::layout_set *layout = new module_pipeline::layout_set(g.device, res);
      layouts.push_back(layout);

      const std::vector<std::pair<uint32_t, int32_t>> spec = specialization();
      std::vector<VkSpecializationMapEntry> entries;
      std::vector<int32_t> values;
      for (const auto &[id, value] : spec) {
         entries.push_back({id, (uint32_t)(4 * values.size()), 4});
         values.push_back(value);
      }
      VkSpecializationInfo si = {(uint32_t)entries.size(), entries.data(), 4 * values.size(), values.data()};
      VkShaderModule module = module_pipeline::module_of(g.device, words.data(), words.size() * 4);
      VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
      ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      ci.stage.module = module;
      ci.stage.pName = "main";
      ci.stage.pSpecializationInfo = &si;
      ci.layout = layout->layout;
      const VkResult created = dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(
         g.device, VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline);
      dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, module, nullptr);
      if (created != VK_SUCCESS)
         return "the pipeline is refused (" + std::to_string(created) + ")";

      VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, (uint32_t)res.bindings.size()};
      VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = 1;
      pi.poolSizeCount = 1;
      pi.pPoolSizes = &size;
      VkDescriptorPool dpool = VK_NULL_HANDLE;
      must("create-descriptor-pool", dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(g.device, &pi, nullptr, &dpool));
      VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
      ai.descriptorPool = dpool;
      ai.descriptorSetCount = 1;
      ai.pSetLayouts = layout->sets.data();
      VkDescriptorSet set = VK_NULL_HANDLE;
      must("allocate-set", dfn<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(g.device, &ai, &set));

      int numbers[4] = {-1, -1, -1, -1};
      bindings(numbers);
      const std::vector<float> *data[4] = {&b.bottom, &b.top, &b.weight, &b.bias};
      const size_t element = l.fp16 ? 2 : 4;
      for (const spirv_descriptors::binding &rb : res.bindings) {
         int which = -1;
         for (int k = 0; k < 4; k++)
            which = numbers[k] == (int)rb.binding ? k : which;
         const size_t bytes = which >= 0 ? data[which]->size() * element : 16;
         void *map = nullptr;
         const VkBuffer buffer = host_buffer(g, bytes, &map);
         if (which == 1) {
            top_map = map;
            top_bytes = bytes;
         } else if (which >= 0) {
            fill(map, *data[which]);
         }
         const VkDescriptorBufferInfo info = {buffer, 0, VK_WHOLE_SIZE};
         VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
         w.dstSet = set;
         w.dstBinding = rb.binding;
         w.descriptorCount = 1;
         w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
         w.pBufferInfo = &info;
         dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(g.device, 1, &w, 0, nullptr);
      }
      if (!top_map)
         return "the module binds no output blob where this program expects it";

      VkCommandPoolCreateInfo cpi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      must("create-command-pool", dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(g.device, &cpi, nullptr, &pool));
      VkCommandBufferAllocateInfo cai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      cai.commandPool = pool;
      cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      cai.commandBufferCount = 1;
      must("allocate-command-buffer", dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(g.device, &cai, &cmd));
      VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      must("begin-command-buffer", dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cmd, &bi));
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout->layout, 0,
                                                                  1, &set, 0, nullptr);
      const std::vector<int32_t> push = push_constants();
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cmd, layout->layout, VK_SHADER_STAGE_ALL, 0,
                                                        (uint32_t)(4 * push.size()), push.data());
      uint32_t n[3] = {1, 1, 1};
      groups(n);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cmd, n[0], n[1], n[2]);
      must("end-command-buffer", dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cmd));
      VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      must("create-fence", dfn<PFN_vkCreateFence>("vkCreateFence")(g.device, &fi, nullptr, &fence));
      return "";
   }

   VkResult run()
   {
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cmd;
      VkResult r = dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &si, fence);
      if (r == VK_SUCCESS)
         r = dfn<PFN_vkWaitForFences>("vkWaitForFences")(g.device, 1, &fence, VK_TRUE, UINT64_MAX);
      if (r == VK_SUCCESS)
         r = dfn<PFN_vkResetFences>("vkResetFences")(g.device, 1, &fence);
      return r;
   }

   // Runs the dispatch once and compares its output with the host loop's.
   std::string check()
   {
      memset(top_map, 0xee, top_bytes);
      const VkResult r = run();
      if (r != VK_SUCCESS)
         return "the dispatch fails (" + std::to_string(r) + ")";
      host_layer(l, b);
      const std::vector<uint8_t> want = stored(b.top, l.fp16);
      if (want.size() != top_bytes || memcmp(want.data(), top_map, top_bytes) != 0)
         return "the dispatch's output differs from the host loop's";
      return "";
   }
};

enum class way : uint8_t { host, translated, interpreted };

// The dispatch of one layer, or its host loop; the dispatches are made once a program.
void BM_ncnn_layer(benchmark::State &state)
{
   const int index = (int)state.range(0);
   const way how = (way)state.range(1);
   state.SetLabel(layer_of(index).name);
   if (how == way::host) {
      const layer l = layer_of(index);
      blobs b = make_blobs(l);
      for (auto _ : state) {
         host_layer(l, b);
         benchmark::DoNotOptimize(b.top.data());
         benchmark::ClobberMemory();
      }
      return;
   }
   auto set_threads = korva_sim_bench_function<void (*)(uint32_t)>(state, "korva_sim_set_host_threads");
   auto set_exec = set_threads ? korva_sim_bench_function<bool (*)(const char *)>(state, "korva_sim_set_eu_exec")
                               : nullptr;
   if (!set_exec)
      return;
   static layer_dispatch *dispatches[5] = {};
   if (!dispatches[index])
      dispatches[index] = new layer_dispatch(index);
   layer_dispatch &d = *dispatches[index];
   if (!d.error.empty()) {
      state.SkipWithError(d.error.c_str());
      return;
   }
   set_threads(1);
   set_exec(how == way::translated ? "translate" : "interpret");
   std::string error = d.check();
   for (auto _ : state) {
      if (!error.empty())
         break;
      if (d.run() != VK_SUCCESS)
         error = "the dispatch fails";
   }
   set_exec("translate");
   set_threads(0);
   if (!error.empty())
      state.SkipWithError(error.c_str());
}

void layer_rows(benchmark::internal::Benchmark *b)
{
   b->ArgNames({"layer", "way"});
   for (int layer = 0; layer < 5; layer++)
      for (int how = 0; how < 3; how++)
         b->Args({layer, how});
}
BENCHMARK(BM_ncnn_layer)->Apply(layer_rows)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
   setenv("ZORN_SHADER_CACHE_DISABLE", "1", 0);
   return korva_sim_bench_main(argc, argv, "KORVA_SIM_NCNN_BENCH_PRELOADED");
}
