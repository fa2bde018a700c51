// Generic compute pipelines on the mock shader operations: what the shader key covers, cache
// hits and their feedback, the compile-required flag, creation from a pipeline binary,
// failures without leaks, the executable queries and binding.
#include <gtest/gtest.h>

#include <functional>

#include "pipeline_fixture.h"
#include "vulkan/runtime/pipeline/pipeline_binary.h"
#include "vulkan/runtime/pipeline/pipeline_compute.h"

namespace {

// Exercises compute pipelines through the runtime's Vulkan entry points and reads the outcome from
// the pipeline object and the mock's log. Each test makes its own pipeline_device, whose
// constructor points the global mock_log at its log, so a test or loop round works with one device
// at a time. Create infos come from compute_info records, which hold pointers into themselves and
// must stay in place while a call reads them. Pipelines, binaries and application caches are
// destroyed before the device goes, and two of the tests then expect no live allocation.
vk_compute_pipeline_obj *compute_of(VkPipeline p)
{
   // The cast is unchecked and relies on the generic pipeline record being at the start of the
   // compute one, so pass compute pipelines only.
   return reinterpret_cast<vk_compute_pipeline_obj *>(vk_pipeline_from_handle(p));
}

TEST(ComputePipeline, ShaderKeyCoversWhatChangesCode)
{
   pipeline_device d;
   // The reference has two sets, with hash bytes 1 and 2, and one 16-byte compute push range.
   // Every row rebuilds these same values, so the row "nothing" must reach an equal key.
   test_layout base({1, 2}, {{VK_SHADER_STAGE_COMPUTE_BIT, 0, 16}});
   compute_info ref(base.layout.set_count ? base.handle() : VK_NULL_HANDLE);
   vk_pipeline_stage_rec a;
   vk_compute_stage_keys(&a, d.dev(), &ref.info);
   EXPECT_EQ(a.stage, ZORN_SHADER_COMPUTE);

   struct row {
      const char *what;
      // Edits the row's own create info or layout in place. The create info already holds the
      // layout's handle by then, so edits to the layout are seen through it.
      std::function<void(compute_info &, test_layout &)> change;
      // Whether the 32-byte shader key must differ from the reference key after the edit.
      bool changes;
   } rows[] = {
      {"nothing", [](compute_info &, test_layout &) {}, false},
      {"a set layout's hash", [](compute_info &, test_layout &l) { l.sets[1].hash[0] ^= 1; }, true},
      {"a null set", [](compute_info &, test_layout &l) { l.layout.set_layouts[0] = nullptr; }, true},
      {"the compute push range",
       [](compute_info &, test_layout &l) { l.layout.push_ranges[0].size = 32; }, true},
      {"a vertex-only push range after it",
       [](compute_info &, test_layout &l) {
          // The range count goes from 1 to 2 here, yet the key must stay equal because the new
          // range does not name the compute stage.
          l.layout.push_ranges[1] = {VK_SHADER_STAGE_VERTEX_BIT, 0, 64};
          l.layout.push_range_count = 2;
       },
       false},
      {"dispatch base", [](compute_info &c, test_layout &) { c.info.flags |= VK_PIPELINE_CREATE_DISPATCH_BASE_BIT; }, true},
      {"the device's state hash", [](compute_info &, test_layout &) { mock_log->state_hash = 9; }, true},
      {"the entry point", [](compute_info &c, test_layout &) { c.info.stage.pName = "other"; }, true},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      // Made anew for each row, so that one row's edit cannot reach the next.
      test_layout l({1, 2}, {{VK_SHADER_STAGE_COMPUTE_BIT, 0, 16}});
      compute_info c(l.handle());
      r.change(c, l);
      vk_pipeline_stage_rec b;
      vk_compute_stage_keys(&b, d.dev(), &c.info);
      EXPECT_EQ(memcmp(a.shader_key, b.shader_key, 32) != 0, r.changes);
      // The state hash row writes 9 through mock_log, which is this same log. Without the reset
      // the later row for the entry point would differ for two reasons.
      d.log.state_hash = 0;
   }
   // The device hashes its state for the compute stage alone.
   EXPECT_EQ(d.log.hashed_stages.back(), 1u << ZORN_SHADER_COMPUTE);

   // With binaries chained, no key is computed: they come with the binary.
   VkPipelineBinaryKHR none = VK_NULL_HANDLE;
   // The count is 1 but the handle is null, so this checks the building of keys and not the
   // loading of a binary.
   VkPipelineBinaryInfoKHR bi = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_INFO_KHR, nullptr, 1, &none};
   ref.info.pNext = &bi;
   const size_t calls = d.log.hashed_stages.size();
   vk_compute_stage_keys(&a, d.dev(), &ref.info);
   EXPECT_EQ(d.log.hashed_stages.size(), calls);
   // The record still held the keys of the first call, so the zero bytes must have been written by
   // this one.
   EXPECT_EQ(a.shader_key[0] | a.precomp_key[0], 0);
}

// Created twice: the second creation finds the shader; only an application cache reports a hit.
TEST(ComputePipeline, CacheHitsAndFeedback)
{
   // Without an application cache the handle passed is null, and the second creation can then find
   // its shader in the device's default cache.
   for (bool app_cache : {true, false}) {
      SCOPED_TRACE(app_cache);
      pipeline_device d;
      d.use_default_cache();
      vk_pipeline_cache_obj *cache = app_cache ? d.new_cache() : nullptr;
      const VkPipelineCache h = cache ? vk_pipeline_cache_to_handle(cache) : VK_NULL_HANDLE;
      VkPipeline p[2] = {};
      for (int i = 0; i < 2; i++) {
         // A new record for each creation, so the feedback flags start from zero.
         compute_info c;
         ASSERT_EQ(vk_generic_CreateComputePipelines(d.handle(), h, 1, &c.info, nullptr, &p[i]), VK_SUCCESS);
         // Bit 0x1 marks the feedback as valid and 0x2 reports an application cache hit. Creation
         // 1 with an application cache expects both, 0x3; the other three cases expect 0x1.
         const uint32_t expect = i == 1 && app_cache ? 0x3u : 0x1u;
         EXPECT_EQ(c.pipeline_fb.flags, expect) << i;
         EXPECT_EQ(c.stage_fb.flags, expect) << i;
      }
      EXPECT_EQ(d.log.compiled.size(), 1u) << "compiled once";
      EXPECT_EQ(d.log.option_calls, 2u) << "translated once, read back once";
      // Compares pointers: both pipelines hold the same shader object, not two equal ones.
      EXPECT_EQ(compute_of(p[0])->stage.shader, compute_of(p[1])->stage.shader);
      vk_compute_pipeline_obj *cp = compute_of(p[0]);
      EXPECT_EQ(cp->base.bind_point, VK_PIPELINE_BIND_POINT_COMPUTE);
      // 0x20 is the Vulkan bit of the compute stage.
      EXPECT_EQ(cp->base.stages, 0x20u);
      EXPECT_TRUE(cp->base.base.client_visible);
      EXPECT_NE(cp->stage.precomp, nullptr);
      // The pipelines go first, then the application's cache; the default cache is left to the
      // device's destructor.
      for (VkPipeline q : p)
         vk_generic_DestroyPipeline(d.handle(), q, nullptr);
      if (cache)
         vk_pipeline_cache_dispose(cache, nullptr);
   }
}

// The order of the steps matters. The flag, the failing compile and the refused allocation are
// tried while the cache still lacks the finished shader; one creation then succeeds, and the
// create info refused at first goes through.
TEST(ComputePipeline, CompileRequiredAndFailuresLeaveNothing)
{
   pipeline_device d;
   vk_pipeline_cache_obj *cache = d.new_cache();
   const VkPipelineCache h = vk_pipeline_cache_to_handle(cache);
   // Starts as a value other than null, so the null seen after the call must have been written by
   // it.
   VkPipeline p = (VkPipeline)(uintptr_t)1;
   compute_info c(VK_NULL_HANDLE, VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT);
   EXPECT_EQ(vk_generic_CreateComputePipelines(d.handle(), h, 1, &c.info, nullptr, &p),
             VK_PIPELINE_COMPILE_REQUIRED);
   EXPECT_EQ(p, VK_NULL_HANDLE);
   EXPECT_EQ(d.log.option_calls, 0u) << "nothing was translated";

   // The device's compile fails: its result comes back and nothing is left behind.
   d.log.compile_result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
   // Same shader and layout as c but without the flag, so the shader it leaves in the cache also
   // serves c.
   compute_info plain;
   EXPECT_EQ(vk_generic_CreateComputePipelines(d.handle(), h, 1, &plain.info, nullptr, &p),
             VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(p, VK_NULL_HANDLE);
   d.log.compile_result = VK_SUCCESS;
   // No memory for the pipeline.
   d.rt.alloc.fail_after = 0;
   EXPECT_EQ(vk_generic_CreateComputePipelines(d.handle(), h, 1, &plain.info, nullptr, &p),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   // A value of -1 ends the refusals, since the creations below have to succeed.
   d.rt.alloc.fail_after = -1;
   // Compiled once now; with the shader cached the flag no longer stops creation.
   ASSERT_EQ(vk_generic_CreateComputePipelines(d.handle(), h, 1, &plain.info, nullptr, &p), VK_SUCCESS);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
   EXPECT_EQ(vk_generic_CreateComputePipelines(d.handle(), h, 1, &c.info, nullptr, &p), VK_SUCCESS);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
   // Disposed before the live count is read, because the count has to reach zero with the cache
   // and its contents gone.
   vk_pipeline_cache_dispose(cache, nullptr);
   // Covers the three failed creations as well as the two that succeeded.
   EXPECT_EQ(d.rt.alloc.live, 0);
}

// A round trip: p is compiled, one binary is taken from it, and q is made from that binary alone,
// with no cache given.
TEST(ComputePipeline, FromItsOwnBinary)
{
   pipeline_device d;
   compute_info c;
   VkPipeline p = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateComputePipelines(d.handle(), VK_NULL_HANDLE, 1, &c.info, nullptr, &p), VK_SUCCESS);
   VkPipelineBinaryCreateInfoKHR bci = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
   bci.pipeline = p;
   VkPipelineBinaryKHR bin = VK_NULL_HANDLE;
   // The count is the room on the way in and the number of binaries on the way out; it stays 1 for
   // the single compute shader.
   VkPipelineBinaryHandlesInfoKHR handles = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR, nullptr, 1, &bin};
   ASSERT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &handles), VK_SUCCESS);
   ASSERT_EQ(handles.pipelineBinaryCount, 1u);

   compute_info again;
   // Keeps the feedback record chained behind the binary info. The next line replaces the head of
   // the chain, and the feedback would drop out of it otherwise.
   VkPipelineBinaryInfoKHR bi = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_INFO_KHR, &again.fb, 1, &bin};
   again.info.pNext = &bi;
   VkPipeline q = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateComputePipelines(d.handle(), VK_NULL_HANDLE, 1, &again.info, nullptr, &q), VK_SUCCESS);
   EXPECT_EQ(d.log.compiled.size(), 1u) << "nothing compiled from a binary";
   EXPECT_EQ(d.log.deserialized, 1u);
   // No key is computed when binaries are chained, so q's key has to come from the binary and
   // match p's.
   EXPECT_EQ(memcmp(compute_of(q)->stage.shader_key, compute_of(p)->stage.shader_key, 32), 0);
   EXPECT_EQ(compute_of(q)->stage.precomp, nullptr);
   // Valid without the hit bit: a shader from a binary does not count as an application cache hit.
   EXPECT_EQ(again.pipeline_fb.flags, 0x1u);
   // Destroyed while q is still alive, since q may not depend on the binary once it has been
   // created.
   vk_generic_DestroyPipelineBinaryKHR(d.handle(), bin, nullptr);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
   vk_generic_DestroyPipeline(d.handle(), q, nullptr);
   EXPECT_EQ(d.rt.alloc.live, 0);
}

TEST(ComputePipeline, ExecutablesAndBinding)
{
   pipeline_device d;
   // Set before the creation, so that the shader compiled below reports two executables.
   d.log.executables = 2;
   compute_info c;
   VkPipeline p = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateComputePipelines(d.handle(), VK_NULL_HANDLE, 1, &c.info, nullptr, &p), VK_SUCCESS);
   VkPipelineInfoKHR pi = {VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR, nullptr, p};
   uint32_t count = 0;
   EXPECT_EQ(vk_generic_GetPipelineExecutablePropertiesKHR(d.handle(), &pi, &count, nullptr), VK_SUCCESS);
   EXPECT_EQ(count, 2u);
   // Index 1 is the second of the two executables, as they count from 0.
   VkPipelineExecutableInfoKHR ei = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR, nullptr, p, 1};
   EXPECT_EQ(vk_generic_GetPipelineExecutableStatisticsKHR(d.handle(), &ei, &count, nullptr), VK_SUCCESS);
   EXPECT_EQ(vk_generic_GetPipelineExecutableInternalRepresentationsKHR(d.handle(), &ei, &count, nullptr),
             VK_SUCCESS);
   // Each query has to reach the device once, with the stage and the index of the executable
   // inside that shader.
   const std::vector<std::pair<int32_t, uint32_t>> q = {{ZORN_SHADER_COMPUTE, 1}};
   EXPECT_EQ(d.log.stat_queries, q);
   EXPECT_EQ(d.log.repr_queries, q);
   EXPECT_EQ(vk_compute_pipeline_get_shader(vk_pipeline_from_handle(p), ZORN_SHADER_VERTEX),
             compute_of(p)->stage.shader) << "its one shader whatever is asked";

   test_command_buffer tc(d.dev());
   // Marks the vertex stage as bound by hand, to show below that binding and unbinding compute
   // leave the graphics bits as they were.
   tc.cmd.bound_stages = 1u << ZORN_SHADER_VERTEX;
   vk_generic_CmdBindPipeline(vk_command_buffer_to_handle(&tc.cmd), VK_PIPELINE_BIND_POINT_COMPUTE, p);
   EXPECT_EQ(tc.cmd.bound_stages, (1u << ZORN_SHADER_VERTEX) | 0x20u);
   ASSERT_EQ(d.log.bound.size(), 1u);
   EXPECT_EQ(d.log.bound[0], std::vector<int32_t>{ZORN_SHADER_COMPUTE});
   EXPECT_EQ(d.log.bound_null[0], std::vector<bool>{false});
   // A null pipeline unbinds: the device is handed a null compute shader and the compute bit is
   // cleared.
   vk_compute_pipeline_bind(&tc.cmd, nullptr);
   EXPECT_EQ(tc.cmd.bound_stages, 1u << ZORN_SHADER_VERTEX);
   EXPECT_EQ(d.log.bound_null[1], std::vector<bool>{true});

   // A compute shader object then unbinds only the compute stage.
   vk_generic_CmdBindPipeline(vk_command_buffer_to_handle(&tc.cmd), VK_PIPELINE_BIND_POINT_COMPUTE, p);
   // Emptied so that the comparison sees the unbind alone and not the three binds before it.
   d.log.bound.clear();
   vk_cmd_unbind_pipeline_stages(&tc.cmd, 0x20u);
   EXPECT_EQ(d.log.bound, std::vector<std::vector<int32_t>>{{ZORN_SHADER_COMPUTE}});
   EXPECT_EQ(tc.cmd.bound_stages, 1u << ZORN_SHADER_VERTEX);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
}

} // namespace
