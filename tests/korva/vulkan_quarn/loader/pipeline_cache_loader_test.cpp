// Pipeline-cache data an application hands back damaged, through the real Vulkan loader on one
// generation (the scenario ctest gives): a compute kernel's cache data with flipped bits in its
// records, altered keys and the kernel's record moved under another key, and a graphics
// pipeline's data with the vertex and fragment entries swapped (kernels, and the stages' IR
// with the kernels left out). Every mutant is refused or recompiled: the compute kernel run on
// korva-sim's execution units still writes what the shader computes, a refused stage is no
// cache hit, and no record of a mutant that is not one of the original data is written out
// again. And the cache data of every other device, under its own header and under one made to
// match the scenario's device, is never run there and never reaches the shader disk cache. The
// debug messenger hears of writing a cache's data only where a buffer is too small.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "loader_device.h"
#include "loader_kit.h"

#include "fill_base_comp.spv.h"
#include "fill_comp.spv.h"
#include "tint_frag.spv.h"
#include "triangle_vert.spv.h"

namespace {

// A record of cache data: header offset, ops index, key, data (see the driver's format).
struct cache_record {
   size_t head;
   int32_t index;
   std::vector<uint8_t> key, data;
   size_t data_at;
};

uint32_t le32(const std::vector<uint8_t> &d, size_t at)
{
   uint32_t v;
   memcpy(&v, d.data() + at, 4);
   return v;
}

void put_le32(std::vector<uint8_t> &d, size_t at, uint32_t v)
{
   memcpy(d.data() + at, &v, 4);
}

std::vector<cache_record> records_of(const std::vector<uint8_t> &d)
{
   std::vector<cache_record> out;
   if (d.size() < 36)
      return out;
   size_t at = 36;
   for (uint32_t i = 0, n = le32(d, 32); i < n; i++) {
      at = (at + 3) & ~size_t(3);
      if (at + 16 > d.size())
         break;
      cache_record r;
      r.head = at;
      r.index = (int32_t)le32(d, at);
      const uint32_t key_size = le32(d, at + 4), size = le32(d, at + 8);
      if (key_size > d.size() - at - 16)
         break;
      r.key.assign(d.begin() + (ptrdiff_t)(at + 16), d.begin() + (ptrdiff_t)(at + 16 + key_size));
      r.data_at = (at + 16 + key_size + 7) & ~size_t(7);
      if (r.data_at > d.size() || size > d.size() - r.data_at)
         break;
      r.data.assign(d.begin() + (ptrdiff_t)r.data_at, d.begin() + (ptrdiff_t)(r.data_at + size));
      at = r.data_at + size;
      out.push_back(std::move(r));
   }
   return out;
}

// Cache data of the header and the records given, each with the checksum of its bytes: data
// an application could have written itself.
std::vector<uint8_t> rebuilt(const std::vector<uint8_t> &header, const std::vector<cache_record> &records)
{
   std::vector<uint8_t> d(header.begin(), header.begin() + 32);
   const auto u32 = [&d](uint32_t v) {
      d.resize(d.size() + 4);
      put_le32(d, d.size() - 4, v);
   };
   u32((uint32_t)records.size());
   for (const cache_record &r : records) {
      d.resize((d.size() + 3) & ~size_t(3));
      uint8_t head[12];
      const uint32_t fields[3] = {(uint32_t)r.index, (uint32_t)r.key.size(), (uint32_t)r.data.size()};
      memcpy(head, fields, 12);
      uLong crc = crc32(0, head, 12);
      if (!r.key.empty())
         crc = crc32(crc, r.key.data(), (uInt)r.key.size());
      if (!r.data.empty())
         crc = crc32(crc, r.data.data(), (uInt)r.data.size());
      for (uint32_t v : fields)
         u32(v);
      u32((uint32_t)crc);
      d.insert(d.end(), r.key.begin(), r.key.end());
      d.resize((d.size() + 7) & ~size_t(7));
      d.insert(d.end(), r.data.begin(), r.data.end());
   }
   return d;
}

bool same(const cache_record &a, const cache_record &b)
{
   return a.index == b.index && a.key == b.key && a.data == b.data;
}

// A pipeline kernel's record: import index 0 and a 36-byte key whose first word is the stage.
bool is_kernel(const cache_record &r, uint32_t stage)
{
   uint32_t s = ~0u;
   if (r.key.size() == 36)
      memcpy(&s, r.key.data(), 4);
   return r.index == 0 && s == stage;
}

class PipelineCacheLoader : public loader_device {
 protected:
   VkQueue queue = VK_NULL_HANDLE;
   VkCommandPool pool = VK_NULL_HANDLE;
   VkBuffer buffer = VK_NULL_HANDLE;
   VkDeviceMemory memory = VK_NULL_HANDLE;
   uint32_t *words = nullptr;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkDescriptorPool dpool = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;
   VkPipelineLayout compute_layout = VK_NULL_HANDLE, graphics_layout = VK_NULL_HANDLE;
   std::vector<VkShaderModule> modules;
   static constexpr uint32_t kGroups = 2, kWords = kGroups * 16, kFactor = 5;

   // The shader disk cache's folder, or null for none.
   const char *disk_dir = nullptr;

   void SetUp() override
   {
      // Without the shader disk cache, what a pipeline finds comes from the data given alone.
      if (disk_dir) {
         unsetenv("ZORN_SHADER_CACHE_DISABLE");
         setenv("ZORN_SHADER_CACHE_DIR", disk_dir, 1);
      } else {
         setenv("ZORN_SHADER_CACHE_DISABLE", "true", 1);
      }
      loader_device::SetUp();
      ASSERT_NE(device, nullptr);
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
      pi.queueFamilyIndex = family;
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &pool), VK_SUCCESS);

      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = 4 * kWords;
      bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
      ASSERT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &buffer), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, buffer, &req);
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = req.size;
      mi.memoryTypeIndex = host_coherent_memory_type();
      ASSERT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &memory), VK_SUCCESS);
      void *map = nullptr;
      ASSERT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, memory, 0, VK_WHOLE_SIZE, 0, &map), VK_SUCCESS);
      words = static_cast<uint32_t *>(map);
      ASSERT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, memory, 0), VK_SUCCESS);

      ASSERT_EQ(loader_kit::storage_buffer_set_layout(device, VK_SHADER_STAGE_COMPUTE_BIT, &set_layout),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::storage_buffer_pool(device, &dpool), VK_SUCCESS);
      ASSERT_EQ(loader_kit::allocate_set(device, dpool, set_layout, &set), VK_SUCCESS);
      loader_kit::write_storage_buffer(device, set, buffer);
      compute_layout = layout(VK_SHADER_STAGE_COMPUTE_BIT, &set_layout);
      graphics_layout = layout(VK_SHADER_STAGE_FRAGMENT_BIT, nullptr);
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkShaderModule m : modules)
            dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
         for (VkPipelineLayout l : {compute_layout, graphics_layout})
            dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, l, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, dpool, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
         dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
      }
      modules.clear();
      loader_device::TearDown();
      device = VK_NULL_HANDLE;
      instance = VK_NULL_HANDLE;
   }

   VkPipelineLayout layout(VkShaderStageFlags stage, const VkDescriptorSetLayout *sets)
   {
      const VkPushConstantRange range = {stage, 0, 16};
      VkPipelineLayoutCreateInfo li = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      li.setLayoutCount = sets ? 1 : 0;
      li.pSetLayouts = sets;
      li.pushConstantRangeCount = 1;
      li.pPushConstantRanges = &range;
      VkPipelineLayout l = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &li, nullptr, &l), VK_SUCCESS);
      return l;
   }

   template <size_t N>
   VkShaderModule module(const uint32_t (&w)[N])
   {
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::shader_module(device, w, sizeof(w), &m), VK_SUCCESS);
      modules.push_back(m);
      return m;
   }

   VkPipelineCache cache(const std::vector<uint8_t> &data)
   {
      VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
      ci.initialDataSize = data.size();
      ci.pInitialData = data.empty() ? nullptr : data.data();
      VkPipelineCache c = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreatePipelineCache>("vkCreatePipelineCache")(device, &ci, nullptr, &c), VK_SUCCESS);
      return c;
   }

   std::vector<uint8_t> data_of(VkPipelineCache c)
   {
      auto get = dfn<PFN_vkGetPipelineCacheData>("vkGetPipelineCacheData");
      size_t size = 0;
      EXPECT_EQ(get(device, c, &size, nullptr), VK_SUCCESS);
      std::vector<uint8_t> out(size);
      EXPECT_EQ(get(device, c, &size, out.data()), VK_SUCCESS);
      out.resize(size);
      return out;
   }

   void destroy_cache(VkPipelineCache c) { dfn<PFN_vkDestroyPipelineCache>("vkDestroyPipelineCache")(device, c, nullptr); }
   void destroy_pipeline(VkPipeline p) { dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr); }

   // Creates the fill kernel's pipeline with the cache, runs it, and checks what it wrote.
   // The feedback's flags in *flags.
   void run_fill(VkPipelineCache c, const char *what, VkPipelineCreationFeedbackFlags *flags = nullptr)
   {
      VkPipelineCreationFeedback fb = {}, stage_fb = {};
      VkPipelineCreationFeedbackCreateInfo fbi = {VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO};
      fbi.pPipelineCreationFeedback = &fb;
      fbi.pipelineStageCreationFeedbackCount = 1;
      fbi.pPipelineStageCreationFeedbacks = &stage_fb;
      VkComputePipelineCreateInfo ci = loader_kit::compute_info(module(fill_comp), compute_layout);
      ci.pNext = &fbi;
      VkPipeline p = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, c, 1, &ci, nullptr, &p),
                VK_SUCCESS)
         << what;
      if (flags)
         *flags = fb.flags;
      memset(words, 0xee, 4 * kWords);
      VkCommandBuffer cb = begin_commands(pool);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                                  compute_layout, 0, 1, &set, 0, nullptr);
      const uint32_t factor = kFactor;
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, compute_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 4,
                                                        &factor);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kGroups, 1, 1);
      ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      ASSERT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      ASSERT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
      dfn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device, pool, 1, &cb);
      for (uint32_t i = 0; i < kWords; i++)
         ASSERT_EQ(words[i], i * kFactor + 1) << what << ": word " << i;
      destroy_pipeline(p);
   }

   // Creates the tinted triangle's pipeline with the cache; each stage's feedback flags.
   std::vector<VkPipelineCreationFeedbackFlags> create_triangle(VkPipelineCache c, VkPipeline *out)
   {
      const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(module(triangle_vert), module(tint_frag), stages);
      VkPipelineCreationFeedback fb = {}, stage_fb[2] = {};
      VkPipelineCreationFeedbackCreateInfo fbi = {VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO};
      fbi.pPipelineCreationFeedback = &fb;
      fbi.pipelineStageCreationFeedbackCount = 2;
      fbi.pPipelineStageCreationFeedbacks = stage_fb;
      VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO, &fbi};
      rendering.colorAttachmentCount = 1;
      rendering.pColorAttachmentFormats = &format;
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      const loader_kit::target_64_state fixed;
      VkGraphicsPipelineCreateInfo gi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering};
      gi.stageCount = 2;
      gi.pStages = stages;
      gi.pVertexInputState = &vi;
      gi.pInputAssemblyState = &ia;
      fixed.apply(&gi);
      gi.layout = graphics_layout;
      *out = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, c, 1, &gi, nullptr, out),
                VK_SUCCESS);
      return {stage_fb[0].flags, stage_fb[1].flags};
   }

   // No record the cache writes out is one that only the mutant holds.
   void expect_nothing_altered_written(VkPipelineCache c, const std::vector<uint8_t> &original,
                                       const std::vector<uint8_t> &mutant, const std::string &what)
   {
      const std::vector<cache_record> before = records_of(original), given = records_of(mutant);
      for (const cache_record &r : records_of(data_of(c))) {
         const auto equal = [&r](const cache_record &o) { return same(o, r); };
         const bool original_one = std::any_of(before.begin(), before.end(), equal);
         const bool mutant_one = std::any_of(given.begin(), given.end(), equal);
         EXPECT_TRUE(original_one || !mutant_one) << what << ": an altered record was written out again";
      }
   }
};

constexpr VkPipelineCreationFeedbackFlags kHit =
   VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;

TEST_F(PipelineCacheLoader, DamagedComputeDataIsRefusedAndTheKernelStillComputesTheSame)
{
   VkPipelineCache first = cache({});
   run_fill(first, "first creation");
   const std::vector<uint8_t> data = data_of(first);
   destroy_cache(first);
   const std::vector<cache_record> recs = records_of(data);
   const auto kernel = std::find_if(recs.begin(), recs.end(), [](const cache_record &r) { return is_kernel(r, 5); });
   ASSERT_NE(kernel, recs.end()) << "the compute kernel is in the data";

   VkPipelineCache intact = cache(data);
   VkPipelineCreationFeedbackFlags flags = 0;
   run_fill(intact, "intact data", &flags);
   EXPECT_TRUE(flags & kHit) << "the intact data is used";
   destroy_cache(intact);

   struct mutant {
      std::string what;
      std::vector<uint8_t> bytes;
   };
   std::vector<mutant> mutants;
   // Single flipped bits spread over the kernel's record: its code, program data and bind map.
   const size_t size = kernel->data.size();
   for (size_t at : {size_t(4), size_t(9), size / 7, size / 3, size / 2, size - 40, size - 5})
      for (uint8_t bit : {0x01, 0x80}) {
         std::vector<uint8_t> d = data;
         d[kernel->data_at + at] ^= bit;
         mutants.push_back({"bit " + std::to_string(bit) + " of data byte " + std::to_string(at), d});
      }
   for (size_t at : {size_t(0), size_t(4), size_t(35)}) {
      std::vector<uint8_t> d = data;
      d[kernel->head + 16 + at] ^= 0x10;
      mutants.push_back({"key byte " + std::to_string(at), d});
   }
   {
      std::vector<uint8_t> d = data;
      d[kernel->head] ^= 1;
      mutants.push_back({"ops index", d});
   }
   // The kernel's record rewritten with a right checksum under a key that says it is another
   // stage's: the reader refuses it, and the lookup of the real key misses.
   for (uint32_t stage : {0u, 4u}) {
      std::vector<cache_record> r = recs;
      for (cache_record &x : r)
         if (is_kernel(x, 5))
            memcpy(x.key.data(), &stage, 4);
      mutants.push_back({"the kernel under stage " + std::to_string(stage) + "'s key", rebuilt(data, r)});
   }

   for (const mutant &m : mutants) {
      VkPipelineCache c = cache(m.bytes);
      run_fill(c, m.what.c_str(), &flags);
      EXPECT_FALSE(flags & kHit) << m.what << ": a damaged record was used";
      expect_nothing_altered_written(c, data, m.bytes, m.what);
      destroy_cache(c);
   }
}

TEST_F(PipelineCacheLoader, SwappedStagesAreRefusedAndCompiledAgain)
{
   VkPipelineCache first = cache({});
   VkPipeline p = VK_NULL_HANDLE;
   create_triangle(first, &p);
   destroy_pipeline(p);
   const std::vector<uint8_t> data = data_of(first);
   destroy_cache(first);
   const std::vector<cache_record> recs = records_of(data);
   const auto vs = std::find_if(recs.begin(), recs.end(), [](const cache_record &r) { return is_kernel(r, 0); });
   const auto fs = std::find_if(recs.begin(), recs.end(), [](const cache_record &r) { return is_kernel(r, 4); });
   ASSERT_NE(vs, recs.end());
   ASSERT_NE(fs, recs.end());

   // The two kernels' data exchanged, each record with a right checksum.
   std::vector<cache_record> kernels_swapped = recs;
   std::swap(kernels_swapped[size_t(vs - recs.begin())].data, kernels_swapped[size_t(fs - recs.begin())].data);
   // The kernels left out and the stages' IR (the raw records) exchanged: the IR read back is
   // another stage's.
   std::vector<cache_record> ir_swapped;
   std::vector<size_t> ir;
   for (const cache_record &r : recs)
      if (r.index != 0) {
         if (r.key.size() == 32)
            ir.push_back(ir_swapped.size());
         ir_swapped.push_back(r);
      }
   ASSERT_EQ(ir.size(), 2u) << "the vertex and fragment stages' IR";
   std::swap(ir_swapped[ir[0]].data, ir_swapped[ir[1]].data);

   const struct {
      const char *what;
      std::vector<uint8_t> bytes;
   } cases[] = {{"kernels swapped", rebuilt(data, kernels_swapped)}, {"IR swapped", rebuilt(data, ir_swapped)}};
   for (const auto &c : cases) {
      VkPipelineCache cache_of_mutant = cache(c.bytes);
      const std::vector<VkPipelineCreationFeedbackFlags> flags = create_triangle(cache_of_mutant, &p);
      ASSERT_NE(p, VK_NULL_HANDLE) << c.what;
      for (VkPipelineCreationFeedbackFlags f : flags)
         EXPECT_FALSE(f & kHit) << c.what << ": a stage used another stage's entry";
      expect_nothing_altered_written(cache_of_mutant, data, c.bytes, c.what);
      destroy_pipeline(p);
      destroy_cache(cache_of_mutant);
   }
}

// The devices whose cache data the scenario's device is offered: both GT variants of each
// generation.
const char *const kDescriptions[] = {"vmr_gt2", "vmr_gt1", "tfl_gt2", "tfl_gt1", "mgt_gt2", "mgt_gt1"};

// Every file under a folder with its size.
std::map<std::string, uintmax_t> files_under(const std::string &dir)
{
   std::map<std::string, uintmax_t> out;
   for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
      if (e.is_regular_file())
         out[e.path().string()] = e.file_size();
   return out;
}

class ForeignPipelineCacheData : public PipelineCacheLoader {
 protected:
   std::string dir;

   // Runs before a device exists: the fixture makes its devices itself.
   void SetUp() override
   {
      char path[] = "/tmp/ozk-foreign-cache-XXXXXX";
      ASSERT_NE(mkdtemp(path), nullptr);
      dir = path;
   }

   void TearDown() override
   {
      PipelineCacheLoader::TearDown();
      std::string error;
      korva_sim_load_scenario(scenario_text(), &error);
      unsetenv("ZORN_SHADER_CACHE_DIR");
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
   }

   // A new instance and device on a scenario of one device of the description, with the
   // private disk cache or without one.
   void reopen(const char *description, bool disk)
   {
      PipelineCacheLoader::TearDown();
      std::string error;
      ASSERT_TRUE(korva_sim_load_scenario(std::string("[device]\ndescription = ") + description + "\nkmd = vexa\n",
                                          &error))
         << error;
      disk_dir = disk ? dir.c_str() : nullptr;
      PipelineCacheLoader::SetUp();
   }
};

// Cache data of the fill kernel made on every other device is offered to the scenario's device
// as it is and with its header made to match (vendor, device and pipeline-cache UUID): none of
// it is taken, every kernel computes what it should with the device kept, and no record of it
// reaches the disk cache, whose folder holds nothing more after the imports and merges than
// before them. The device's own data stays an application-cache hit.
TEST_F(ForeignPipelineCacheData, IsNeverRunAndNeverReachesTheDiskCache)
{
   const char *env = getenv("OZK_TEST_VERX10");
   ASSERT_NE(env, nullptr);
   const int gen = atoi(env);
   const char *target = gen == 80 ? "vmr_gt2" : gen == 75 ? "tfl_gt2" : "mgt_gt2";
   std::map<std::string, std::vector<uint8_t>> data;
   for (const char *d : kDescriptions) {
      reopen(d, false);
      ASSERT_NE(device, nullptr) << d;
      VkPipelineCache c = cache({});
      run_fill(c, d);
      data[d] = data_of(c);
      destroy_cache(c);
   }

   reopen(target, true);
   ASSERT_NE(device, nullptr);
   const std::vector<uint8_t> own = data[target];
   struct offer {
      std::string what;
      std::vector<uint8_t> bytes;
   };
   std::vector<offer> offers;
   for (const char *d : kDescriptions) {
      if (!strcmp(d, target))
         continue;
      std::vector<uint8_t> forged = data[d];
      ASSERT_GE(forged.size(), 32u);
      memcpy(forged.data(), own.data(), 32);
      offers.push_back({std::string(d) + "'s data", data[d]});
      offers.push_back({std::string(d) + "'s data under this device's header", forged});
   }
   reopen(target, true); // the folder as an open and a close of the disk cache leave it
   const std::map<std::string, uintmax_t> before = files_under(dir);
   {
      VkPipelineCache merged = cache({});
      for (const offer &o : offers) {
         VkPipelineCache c = cache(o.bytes);
         ASSERT_EQ(dfn<PFN_vkMergePipelineCaches>("vkMergePipelineCaches")(device, merged, 1, &c), VK_SUCCESS);
         destroy_cache(c);
      }
      destroy_cache(merged);
   }
   reopen(target, true); // every store of the last device written out
   EXPECT_EQ(files_under(dir), before) << "the offered data reached the disk cache";

   VkPipelineCreationFeedbackFlags flags = 0;
   for (const offer &o : offers) {
      VkPipelineCache c = cache(o.bytes);
      run_fill(c, o.what.c_str(), &flags);
      EXPECT_FALSE(flags & kHit) << o.what << " was taken";
      destroy_cache(c);
   }
   VkPipelineCache mine = cache(own);
   run_fill(mine, "this device's own data", &flags);
   EXPECT_TRUE(flags & kHit) << "this device's own data is used";
   destroy_cache(mine);

   // A new device without application data, as a later process would be: right.
   reopen(target, true);
   VkPipelineCache fresh = cache({});
   run_fill(fresh, "a new device after the offers");
   destroy_cache(fresh);
}

// What the driver said on the debug messenger.
std::vector<std::string> &driver_messages()
{
   static std::vector<std::string> messages;
   return messages;
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT *data, void *)
{
   driver_messages().push_back(data->pMessage ? data->pMessage : "");
   return VK_FALSE;
}

class PipelineCacheMessages : public PipelineCacheLoader {
 protected:
   VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;

   std::vector<const char *> instance_extensions() override { return {"VK_EXT_debug_utils"}; }

   void SetUp() override
   {
      driver_messages().clear();
      PipelineCacheLoader::SetUp();
      if (HasFatalFailure())
         return;
      VkDebugUtilsMessengerCreateInfoEXT ui = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
      ui.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
      ui.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
      ui.pfnUserCallback = on_message;
      ASSERT_EQ(ifn<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(instance, &ui, nullptr,
                                                                                          &messenger),
                VK_SUCCESS);
   }

   void TearDown() override
   {
      if (messenger)
         ifn<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(instance, messenger, nullptr);
      messenger = VK_NULL_HANDLE;
      PipelineCacheLoader::TearDown();
   }

   static std::string said()
   {
      std::string all;
      for (const std::string &m : driver_messages())
         all += m + "\n";
      return all;
   }
};

// The data of a cache of 20 compute pipelines (each its own kernel): the size query and the data
// call with a buffer of that size succeed and say nothing; a buffer half that size gets the
// records that fit whole, VK_INCOMPLETE and one message that it is too small.
TEST_F(PipelineCacheMessages, OnlyABufferTooSmallForTheDataIsReported)
{
   VkPipelineCache c = cache({});
   const VkShaderModule m = module(fill_base_comp);
   for (uint32_t base = 0; base < 20; base++) {
      const VkSpecializationMapEntry entry = {0, 0, 4};
      const VkSpecializationInfo spec = {1, &entry, 4, &base};
      VkComputePipelineCreateInfo ci = loader_kit::compute_info(m, compute_layout);
      ci.stage.pSpecializationInfo = &spec;
      VkPipeline p = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, c, 1, &ci, nullptr, &p),
                VK_SUCCESS);
      destroy_pipeline(p);
   }
   driver_messages().clear();
   auto get = dfn<PFN_vkGetPipelineCacheData>("vkGetPipelineCacheData");
   size_t size = 0;
   ASSERT_EQ(get(device, c, &size, nullptr), VK_SUCCESS);
   EXPECT_EQ(said(), "") << "the size query";
   std::vector<uint8_t> data(size);
   ASSERT_EQ(get(device, c, &size, data.data()), VK_SUCCESS);
   EXPECT_EQ(size, data.size());
   EXPECT_GE(records_of(data).size(), 20u);
   EXPECT_EQ(said(), "") << "the data call";

   size_t half = data.size() / 2;
   std::vector<uint8_t> part(half);
   EXPECT_EQ(get(device, c, &half, part.data()), VK_INCOMPLETE);
   EXPECT_LE(half, data.size() / 2);
   EXPECT_EQ(said(), "Insufficient memory for pipeline cache data\n");
   destroy_cache(c);
}

} // namespace
