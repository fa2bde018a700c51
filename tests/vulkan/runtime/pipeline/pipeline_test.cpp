// The generic pipeline base: create flags, the shared create loop, the commands that dispatch
// through a pipeline's operations, and the executable walks over a pipeline's shaders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline_fixture.h"
#include "vulkan/runtime/pipeline/pipeline.h"
#include "vulkan/runtime/pipeline/pipeline_exec.h"

namespace {

// Tests the parts shared by the pipeline kinds without building a real pipeline. Create flags are
// read and split, the create loop runs on a callback with scripted results, and the API commands
// run on an object whose operations only record the call. The executable walks take a plain list
// of two shaders, and feedback is written from callbacks that return known durations. The
// recording operations reach their log through a global pointer, which has to be set before a
// command is issued.
TEST(PipelineBase, CreateFlagsPreferTheChainedWideForm)
{
   EXPECT_EQ(vk_pipeline_create_flags(nullptr, 0x100), 0x100u);
   VkPipelineCreateFlags2CreateInfo f2 = {VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO};
   f2.flags = 0x4000000000ull | 0x10;
   // The chained flags replace the argument and are not merged with it, so 0x100 is absent from
   // the result.
   EXPECT_EQ(vk_pipeline_create_flags(&f2, 0x100), 0x4000000010ull);
   vk_pipeline_obj p = {};
   vk_pipeline_set_flags(&p, f2.flags);
   // The 64-bit value is kept in two halves: 0x4000000010 has 0x10 in the low 32 bits and 0x40 in
   // the high ones.
   EXPECT_EQ(p.flags_lo, 0x10u);
   EXPECT_EQ(p.flags_hi, 0x40u);
   EXPECT_EQ(vk_pipeline_flags(&p), f2.flags);
   // The stage number is the position of the flag bit: compute is 0x20, bit 5, and miss is 0x800,
   // bit 11. With no bit set there is no stage, hence -1.
   EXPECT_EQ(vk_pipeline_ir_stage(VK_SHADER_STAGE_COMPUTE_BIT), 5);
   EXPECT_EQ(vk_pipeline_ir_stage(VK_SHADER_STAGE_MISS_BIT_KHR), 11);
   EXPECT_EQ(vk_pipeline_ir_stage(0), -1);
}

// The loop over create infos: which result comes back and which infos were tried.
TEST(PipelineBase, CreateLoop)
{
   // The smallest create info that serves here. The loop is a template over its type and needs the
   // flags to see the early-return bit.
   struct info {
      VkStructureType sType;
      const void *pNext;
      VkPipelineCreateFlags flags;
   };
   const VkResult REQ = VK_PIPELINE_COMPILE_REQUIRED, OOM = VK_ERROR_OUT_OF_HOST_MEMORY;
   const VkPipelineCreateFlags EARLY = VK_PIPELINE_CREATE_EARLY_RETURN_ON_FAILURE_BIT;
   // results is what each create returns, in order, and tried is how many creates may run before
   // the loop stops.
   struct row {
      std::vector<VkResult> results;
      std::vector<VkPipelineCreateFlags> flags;
      VkResult expect;
      uint32_t tried;
   } rows[] = {
      {{VK_SUCCESS, VK_SUCCESS}, {0, 0}, VK_SUCCESS, 2},
      {{REQ, VK_SUCCESS}, {0, 0}, REQ, 2},          // remembered, the loop goes on
      {{REQ, VK_SUCCESS}, {EARLY, 0}, REQ, 1},      // early return
      {{VK_SUCCESS, OOM, VK_SUCCESS}, {0, 0, 0}, OOM, 2},
      {{REQ, OOM}, {0, 0}, OOM, 2},                 // any other failure wins at once
   };
   for (const row &r : rows) {
      std::vector<info> infos;
      for (VkPipelineCreateFlags f : r.flags)
         infos.push_back({VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO, nullptr, f});
      // Each slot starts non-null, so the loop itself has to clear the slots that fail and also
      // those it never reaches.
      std::vector<VkPipeline> out(infos.size(), (VkPipeline)(uintptr_t)0x1234);
      uint32_t tried = 0;
      const VkResult got = vk_pipeline_create_all(
         (uint32_t)infos.size(), infos.data(), out.data(), [&](const info *, VkPipeline *h) {
            // tried is the index of this info and, after the increment, the number of creates so
            // far.
            const VkResult res = r.results[tried++];
            if (res == VK_SUCCESS)
               *h = (VkPipeline)(uintptr_t)(0x100 + tried);
            return res;
         });
      EXPECT_EQ(got, r.expect);
      EXPECT_EQ(tried, r.tried);
      // In the early-return row the second result is scripted as a success, but it was never
      // tried, so its slot must be null.
      for (uint32_t i = 0; i < infos.size(); i++)
         EXPECT_EQ(out[i] != VK_NULL_HANDLE, i < tried && r.results[i] == VK_SUCCESS) << i;
   }
}

// A pipeline kind that records the calls reaching its operations.
struct recorded {
   // The operations are plain function pointers and cannot capture anything, so they find the
   // current test's log through rec_log.
   std::vector<std::string> calls;
   uint32_t index = 0;
   const VkAllocationCallbacks *alloc = nullptr;
} *rec_log;

// The entries are positional: destroy, properties, statistics, representations, bind and shader
// lookup, and they have to keep the order of the members of vk_pipeline_ops. The three queries
// return different results, so a command that swallowed or replaced one would be noticed.
const vk_pipeline_ops recording_ops = {
   [](vk_device_obj *, vk_pipeline_obj *, const VkAllocationCallbacks *a) {
      rec_log->calls.push_back("destroy");
      rec_log->alloc = a;
   },
   [](vk_device_obj *, vk_pipeline_obj *, uint32_t *count, VkPipelineExecutablePropertiesKHR *) {
      rec_log->calls.push_back("props");
      *count = 7;
      return VK_INCOMPLETE;
   },
   [](vk_device_obj *, vk_pipeline_obj *, uint32_t i, uint32_t *, VkPipelineExecutableStatisticKHR *) {
      rec_log->calls.push_back("stats");
      rec_log->index = i;
      return VK_SUCCESS;
   },
   [](vk_device_obj *, vk_pipeline_obj *, uint32_t i, uint32_t *,
      VkPipelineExecutableInternalRepresentationKHR *) {
      rec_log->calls.push_back("reprs");
      rec_log->index = i;
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   },
   [](vk_command_buffer_obj *, vk_pipeline_obj *p) {
      // Binding a null pipeline is how an operation is told to unbind.
      rec_log->calls.push_back(p ? "bind" : "unbind");
   },
   [](vk_pipeline_obj *, int32_t) -> vk_shader_obj * { return nullptr; },
};

TEST(PipelineBase, CommandsDispatchThroughTheOperations)
{
   pipeline_device d;
   recorded log;
   rec_log = &log;
   test_command_buffer tc(d.dev());
   // Lives on the stack. The recorded destroy frees nothing, so the test takes the base down
   // itself at the end.
   vk_pipeline_obj p = {};
   vk_obj_base_setup(d.dev(), &p.base, VK_OBJECT_TYPE_PIPELINE);
   p.ops = &recording_ops;
   const VkPipeline h = vk_pipeline_to_handle(&p);

   vk_generic_DestroyPipeline(d.handle(), VK_NULL_HANDLE, nullptr);
   EXPECT_TRUE(log.calls.empty()) << "a null pipeline does nothing";

   VkPipelineInfoKHR pi = {VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR, nullptr, h};
   uint32_t count = 0;
   EXPECT_EQ(vk_generic_GetPipelineExecutablePropertiesKHR(d.handle(), &pi, &count, nullptr),
             VK_INCOMPLETE);
   EXPECT_EQ(count, 7u);
   // The index goes through untouched. No executable stands behind 4 or 9 here, so the range is
   // left to the operation.
   VkPipelineExecutableInfoKHR ei = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR, nullptr, h, 4};
   EXPECT_EQ(vk_generic_GetPipelineExecutableStatisticsKHR(d.handle(), &ei, &count, nullptr), VK_SUCCESS);
   EXPECT_EQ(log.index, 4u);
   ei.executableIndex = 9;
   EXPECT_EQ(vk_generic_GetPipelineExecutableInternalRepresentationsKHR(d.handle(), &ei, &count, nullptr),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(log.index, 9u);
   // The bind point is not looked at: the pipeline's kind decides.
   vk_generic_CmdBindPipeline(vk_command_buffer_to_handle(&tc.cmd), VK_PIPELINE_BIND_POINT_GRAPHICS, h);
   vk_generic_DestroyPipeline(d.handle(), h, &d.rt.alloc.cb);
   EXPECT_EQ(log.calls, (std::vector<std::string>{"props", "stats", "reprs", "bind", "destroy"}));
   // The caller's allocator has to reach destroy as the same pointer.
   EXPECT_EQ(log.alloc, &d.rt.alloc.cb);
   vk_obj_base_teardown(&p.base);
}

// The executable walks accept a list of this local type, so they can be tested without a pipeline
// object.
struct entry {
   uint32_t flags;
   vk_shader_obj *shader;
};

// Vertex with one executable and fragment with two: three in all.
struct two_shaders {
   pipeline_device d;
   entry list[2];
   two_shaders()
   {
      list[0] = {0, d.shader(ZORN_SHADER_VERTEX, 1, 1)};
      list[1] = {0, d.shader(ZORN_SHADER_FRAGMENT, 2, 2)};
   }
   // The body runs before the members are destroyed, so the device is still there when the shaders
   // are released.
   ~two_shaders()
   {
      for (entry &e : list)
         vk_cache_object_release(d.dev(), &e.shader->cache);
   }
};

TEST(PipelineExec, PropertiesWalkCountsFillsAndStopsWhenFull)
{
   two_shaders t;
   // With no array the count is output only, and the 99 is overwritten with the total.
   uint32_t count = 99;
   EXPECT_EQ(vk_pipeline_exec_properties(t.d.dev(), t.list, 2, &count, nullptr), VK_SUCCESS);
   EXPECT_EQ(count, 3u);

   VkPipelineExecutablePropertiesKHR props[3] = {};
   count = 3;
   EXPECT_EQ(vk_pipeline_exec_properties(t.d.dev(), t.list, 2, &count, props), VK_SUCCESS);
   EXPECT_EQ(count, 3u);
   // Names are the stage number and the executable within the shader: vertex is 0, and fragment is
   // 4 with executables 0 and 1.
   EXPECT_STREQ(props[0].name, "0.0");
   EXPECT_STREQ(props[1].name, "4.0");
   EXPECT_STREQ(props[2].name, "4.1");

   // Room for one: the vertex shader fills it, the fragment shader is offered none and its
   // VK_INCOMPLETE ends the walk with the one written entry counted.
   VkPipelineExecutablePropertiesKHR one[1] = {};
   count = 1;
   EXPECT_EQ(vk_pipeline_exec_properties(t.d.dev(), t.list, 2, &count, one), VK_INCOMPLETE);
   EXPECT_EQ(count, 1u);
   EXPECT_STREQ(one[0].name, "0.0");
   // Room for two: the fragment shader writes one of its two.
   VkPipelineExecutablePropertiesKHR two[2] = {};
   // The vertex shader takes one slot and leaves one for a shader that needs two. It returns
   // VK_INCOMPLETE, so the count stays at the 1 from before it, though its first entry was
   // written.
   count = 2;
   EXPECT_EQ(vk_pipeline_exec_properties(t.d.dev(), t.list, 2, &count, two), VK_INCOMPLETE);
   EXPECT_EQ(count, 1u) << "entries of the shader that failed are not counted";
}

TEST(PipelineExec, FindMapsThePipelineIndexOntoAShader)
{
   two_shaders t;
   struct row {
      uint32_t index;
      int32_t stage; // -1: past the last executable
      uint32_t local;
   } rows[] = {{0, ZORN_SHADER_VERTEX, 0}, {1, ZORN_SHADER_FRAGMENT, 0},
               {2, ZORN_SHADER_FRAGMENT, 1}, {3, -1, 0}, {UINT32_MAX, -1, 0}};
   for (const row &r : rows) {
      // In and out: it goes in as an index over the whole list and comes back as one within the
      // shader found. Index 2 passes the vertex shader's single executable and becomes 1 in the
      // fragment shader.
      uint32_t i = r.index;
      const vk_shader_obj *s = vk_pipeline_exec_find(t.d.dev(), t.list, 2, &i);
      if (r.stage < 0) {
         EXPECT_EQ(s, nullptr) << r.index;
         continue;
      }
      ASSERT_NE(s, nullptr) << r.index;
      EXPECT_EQ(s->stage, r.stage);
      EXPECT_EQ(i, r.local);
   }
   // A null shader (an index past the end) reports nothing and succeeds.
   uint32_t count = 5;
   EXPECT_EQ(vk_shader_exec_statistics(t.d.dev(), nullptr, 0, &count, nullptr), VK_SUCCESS);
   EXPECT_EQ(count, 0u);
   count = 5;
   EXPECT_EQ(vk_shader_exec_internal_reprs(t.d.dev(), nullptr, 0, &count, nullptr), VK_SUCCESS);
   EXPECT_EQ(count, 0u);
   EXPECT_EQ(vk_shader_exec_statistics(t.d.dev(), t.list[1].shader, 1, &count, nullptr), VK_SUCCESS);
   // Exactly one query is logged, so the calls with a null shader never reached the driver.
   EXPECT_EQ(t.d.log.stat_queries, (std::vector<std::pair<int32_t, uint32_t>>{{ZORN_SHADER_FRAGMENT, 1}}));
}

TEST(PipelineBase, FeedbackIsWrittenOnlyWhenAsked)
{
   // With nothing to write to, the stage callback must not be called; it is null here.
   vk_pipeline_feedback_write(nullptr, {1, 2}, nullptr, nullptr, 0);
   VkPipelineCreationFeedback pipeline = {}, stages[3] = {};
   VkPipelineCreationFeedbackCreateInfo fb = {VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO};
   fb.pPipelineCreationFeedback = &pipeline;
   fb.pipelineStageCreationFeedbackCount = 2;
   fb.pPipelineStageCreationFeedbacks = stages;
   // The pipeline has three stages but only two entries were asked for. The callback gives stage k
   // a duration of 10 + k, so entry 1 reads 11 and the third stays zero.
   vk_pipeline_feedback_write(
      &fb, {0x3, 77},
      [](const void *, uint32_t k) { return vk_pipeline_feedback{0x1, 10u + k}; }, nullptr, 3);
   EXPECT_EQ(pipeline.flags, 0x3u);
   EXPECT_EQ(pipeline.duration, 77u);
   EXPECT_EQ(stages[1].duration, 11u);
   EXPECT_EQ(stages[2].flags, 0u) << "only the counted entries";
   // Never more entries than the pipeline has stages.
   fb.pipelineStageCreationFeedbackCount = 3;
   // Cleared so that a stale value from the first write cannot be mistaken for a new one. Three
   // entries are asked for, the pipeline has one stage, and so only entry 0 is written.
   stages[1] = {};
   vk_pipeline_feedback_write(
      &fb, {0x1, 5},
      [](const void *, uint32_t k) { return vk_pipeline_feedback{0x1, 20u + k}; }, nullptr, 1);
   EXPECT_EQ(stages[0].duration, 20u);
   EXPECT_EQ(stages[1].flags, 0u);
}

} // namespace
