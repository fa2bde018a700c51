// Generic ray-tracing pipelines on the mock shader operations: the default stack size, which
// stages a group lists (unused indices name none), creation with stack sizes, group and
// capture-replay handles with their bounds, group stack sizes, linked hit-group shaders,
// libraries, dynamic stack size and binding, and the executable index bound.
#include <gtest/gtest.h>

#include <memory>

#include "pipeline_fixture.h"
#include "vulkan/runtime/pipeline/pipeline_binary.h"
#include "vulkan/runtime/pipeline/pipeline_rt.h"

namespace {

// Builds ray-tracing pipelines from a create info, then compares the object behind the handle, and
// what the mock device logged, with numbers worked out by hand. An rt_device supplies the device
// and fixed stack sizes, an rt_info supplies five stages in four groups, and rt_of turns a handle
// into the object whose fields are read. The groups are ray generation, miss, a triangles hit
// group and a procedural hit group, in that order, and the tests rely on those indices. Several
// tests end by requiring that no allocation is live, so what they created has to be destroyed
// before that check.
constexpr uint32_t UNUSED = VK_SHADER_UNUSED_KHR;

TEST(RtPipeline, DefaultStackSize)
{
   // The first trace level costs the largest of closest hit, miss, and any hit plus intersection.
   // Each further level costs the larger of closest hit and miss, and two callables are added at
   // the end. Row three is therefore 100 + 2 x 7 = 114 and row four 100 + (300 + 20) = 420. The
   // last row is 1 + 0xffffffff + 0xffffffff, which modulo 2^32 is 0xffffffff.
   struct row {
      vk_rt_stage_stacks s;
      uint32_t depth, expect;
   } rows[] = {
      {{0, 0, 0, 0, 0, 0}, 0, 0},
      {{100, 10, 200, 50, 20, 0}, 3, 700},   // 100 + max(30, 200) + 2 x 200
      {{100, 10, 200, 50, 20, 7}, 0, 114},   // no recursion: ray generation and callables only
      {{100, 300, 200, 50, 20, 0}, 1, 420},  // any hit and intersection together win
      {{1, 0, 0, 0xffffffffu, 0, 0}, 2, 0xffffffffu}, // 32-bit arithmetic wraps
   };
   for (const row &r : rows)
      EXPECT_EQ(vk_rt_default_stack_size(&r.s, r.depth), r.expect);
}

// The cast is right only for a handle that came from the ray-tracing create call. The kind is not
// checked here, so passing another pipeline would read the wrong layout.
vk_rt_pipeline_obj *rt_of(VkPipeline p)
{
   return reinterpret_cast<vk_rt_pipeline_obj *>(vk_pipeline_from_handle(p));
}

// Each stage set here has its own stack size, so a total tells which stages went into it. At
// recursion depth 3 these give 100 + max(10 + 20, 200, 50) + 2 x 200 = 700.
struct rt_device : pipeline_device {
   rt_device()
   {
      rt.pdev->supported_features.rayTracingPipeline = 1;
      log.stack_sizes[ZORN_SHADER_RAYGEN] = 100;
      log.stack_sizes[ZORN_SHADER_CLOSEST_HIT] = 200;
      log.stack_sizes[ZORN_SHADER_MISS] = 50;
      log.stack_sizes[ZORN_SHADER_ANY_HIT] = 10;
      log.stack_sizes[ZORN_SHADER_INTERSECTION] = 20;
   }
   // Creates one pipeline with no cache and no deferred operation, and checks the result against
   // expect. The caller owns the returned handle and has to destroy it.
   VkPipeline create(rt_info &ri, VkResult expect = VK_SUCCESS)
   {
      // Starts as a non-null value, so a caller that expects failure can tell that the create call
      // itself wrote VK_NULL_HANDLE.
      VkPipeline p = (VkPipeline)(uintptr_t)1;
      EXPECT_EQ(vk_generic_CreateRayTracingPipelinesKHR(handle(), VK_NULL_HANDLE, VK_NULL_HANDLE, 1,
                                                        &ri.info, nullptr, &p),
                expect);
      return p;
   }
};

TEST(RtPipeline, GroupsListStagesByTypeAndIgnoreUnusedIndices)
{
   rt_device d;
   rt_info ri;
   // The arguments after the type are the general, closest-hit, any-hit and intersection indices.
   // Only closest hit is named here, so the group lists stage 3 alone.
   ri.groups.push_back(rt_info::group(VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_KHR,
                                      UNUSED, 3, UNUSED, UNUSED));
   // A general group looks at its general index only. The three hit indices name stage 0, which
   // exists, yet the group has to come out empty.
   ri.groups.push_back(rt_info::group(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR, UNUSED, 0, 0, 0));
   ri.groups.push_back(rt_info::group(VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_KHR,
                                      UNUSED, UNUSED, UNUSED, 5)); // past the stages
   // The groups were added to the vector after construction, so the create info is brought up to
   // date before it is read; the count of 7 below is the four default groups plus these three.
   ri.sync();
   vk_rt_compile_info ci;
   ASSERT_EQ(vk_rt_compile_info_build(&ci, d.dev(), &ri.info, nullptr), VK_SUCCESS);
   ASSERT_EQ(ci.group_count, 7u);
   // Inside a hit group the order is closest hit, any hit, intersection for the procedural kind
   // (3, 2, 4) but any hit before closest hit for triangles (2, 3). Later tests index group
   // entries by this order, so changing it breaks them too.
   const std::vector<std::vector<uint32_t>> expect = {{0}, {1}, {2, 3}, {3, 2, 4}, {3}, {}, {}};
   for (uint32_t g = 0; g < 7; g++) {
      SCOPED_TRACE(g);
      std::vector<uint32_t> got(ci.groups[g].stage_indices, ci.groups[g].stage_indices + ci.groups[g].rec_count);
      EXPECT_EQ(got, expect[g]);
      // The record and the index at the same position have to speak of the same stage, since the
      // two arrays are read side by side.
      for (uint32_t k = 0; k < ci.groups[g].rec_count; k++)
         EXPECT_EQ(ci.groups[g].recs[k].stage, ci.stages[got[k]].stage);
   }
   EXPECT_EQ(ci.stages[2].stage, ZORN_SHADER_ANY_HIT);
   // Distinct stages have distinct keys.
   EXPECT_NE(memcmp(ci.stages[0].shader_key, ci.stages[1].shader_key, 32), 0);
   vk_rt_compile_info_finish(&ci, d.dev(), nullptr);

   // With 0 the build's allocation fails at once, and -1 turns the failures off again. The info
   // was finished before this, so building into it a second time loses nothing.
   d.rt.alloc.fail_after = 0;
   EXPECT_EQ(vk_rt_compile_info_build(&ci, d.dev(), &ri.info, nullptr), VK_ERROR_OUT_OF_HOST_MEMORY);
   d.rt.alloc.fail_after = -1;
}

TEST(RtPipeline, StackSizesAndHandles)
{
   rt_device d;
   rt_info ri(3);
   const VkPipeline p = d.create(ri);
   ASSERT_NE(p, VK_NULL_HANDLE);
   const vk_rt_pipeline_obj *rp = rt_of(p);
   EXPECT_EQ(rp->base.bind_point, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR);
   // One bit for each stage number: ray generation is bit 8 and intersection bit 12, so bits 8 to
   // 12 give 0x1f00.
   EXPECT_EQ(rp->base.stages, 0x1f00u) << "ray generation to intersection, no callable";
   EXPECT_EQ(rp->stack_size, 700u);
   EXPECT_EQ(rp->stage_count, 5u);
   EXPECT_EQ(rp->group_count, 4u);
   EXPECT_EQ(d.log.compiled.size(), 5u) << "one compile per stage, nothing linked";
   // 0x1 is the valid bit alone. A hit in the application's cache would add 0x2, and no cache was
   // passed.
   EXPECT_EQ(ri.pipeline_fb.flags, 0x1u);
   EXPECT_EQ(ri.stage_fb[4].flags, 0x1u);

   // Group stack sizes by the shader asked for.
   struct row {
      uint32_t group;
      VkShaderGroupShaderKHR shader;
      uint64_t expect;
   } rows[] = {
      {0, VK_SHADER_GROUP_SHADER_GENERAL_KHR, 100},  {1, VK_SHADER_GROUP_SHADER_GENERAL_KHR, 50},
      {2, VK_SHADER_GROUP_SHADER_CLOSEST_HIT_KHR, 200}, {2, VK_SHADER_GROUP_SHADER_ANY_HIT_KHR, 10},
      {2, VK_SHADER_GROUP_SHADER_INTERSECTION_KHR, 0}, {3, VK_SHADER_GROUP_SHADER_INTERSECTION_KHR, 20},
      {0, VK_SHADER_GROUP_SHADER_CLOSEST_HIT_KHR, 0},  {4, VK_SHADER_GROUP_SHADER_GENERAL_KHR, 0},
      {UINT32_MAX, VK_SHADER_GROUP_SHADER_GENERAL_KHR, 0},
   };
   for (const row &r : rows)
      EXPECT_EQ(vk_generic_GetRayTracingShaderGroupStackSizeKHR(d.handle(), p, r.group, r.shader), r.expect)
         << r.group << " " << r.shader;

   // Groups 2 and 3 with 32-byte handles: 64 bytes, the second handle at byte 32.
   std::vector<uint8_t> data(80, 0xee);
   ASSERT_EQ(vk_generic_GetRayTracingShaderGroupHandlesKHR(d.handle(), p, 2, 2, 64, data.data()), VK_SUCCESS);
   // The mock handle holds the group type, then the stages in the group's order, then 0xff. For
   // the triangles group that is any hit, closest hit and filler; the procedural group has three
   // stages, so its intersection shader lands at 32 + 3 = 35.
   EXPECT_EQ(data[0], VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
   EXPECT_EQ(data[1], ZORN_SHADER_ANY_HIT);
   EXPECT_EQ(data[2], ZORN_SHADER_CLOSEST_HIT);
   EXPECT_EQ(data[3], 0xff);
   EXPECT_EQ(data[32], VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_KHR);
   EXPECT_EQ(data[35], ZORN_SHADER_INTERSECTION);
   EXPECT_EQ(data[64], 0xee);
   // Too little room, or groups past the pipeline's: refused, nothing written.
   std::vector<uint8_t> untouched(80, 0xee);
   std::vector<uint8_t> small = untouched;
   // One byte short of the 2 x 32 needed.
   EXPECT_EQ(vk_generic_GetRayTracingShaderGroupHandlesKHR(d.handle(), p, 2, 2, 63, small.data()), VK_ERROR_UNKNOWN);
   // The 80 bytes are enough for two handles, so only the range can refuse these calls: 3 + 2 is 5
   // of 4 groups. With UINT32_MAX the 32-bit sum wraps to 1, which a check on the plain sum would
   // let through.
   EXPECT_EQ(vk_generic_GetRayTracingShaderGroupHandlesKHR(d.handle(), p, 3, 2, 80, small.data()), VK_ERROR_UNKNOWN);
   EXPECT_EQ(vk_generic_GetRayTracingShaderGroupHandlesKHR(d.handle(), p, UINT32_MAX, 2, 80, small.data()),
             VK_ERROR_UNKNOWN);
   EXPECT_EQ(small, untouched);
   // Capture-replay handles are 16 bytes here.
   ASSERT_EQ(vk_generic_GetRayTracingCaptureReplayShaderGroupHandlesKHR(d.handle(), p, 0, 2, 32, small.data()),
             VK_SUCCESS);
   // These handles start with the first stage and carry no group type. Each is 16 bytes, so the
   // second group's starts at byte 16.
   EXPECT_EQ(small[0], ZORN_SHADER_RAYGEN);
   EXPECT_EQ(small[16], ZORN_SHADER_MISS);
   // Four handles need 4 x 16 = 64 bytes, and 48 hold only three.
   EXPECT_EQ(vk_generic_GetRayTracingCaptureReplayShaderGroupHandlesKHR(d.handle(), p, 0, 4, 48, small.data()),
             VK_ERROR_UNKNOWN);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
   EXPECT_EQ(d.rt.alloc.live, 0);
}

TEST(RtPipeline, ZeroStacksGiveOneAndDynamicStackGivesNone)
{
   rt_device d;
   // Clears the sizes set by rt_device for the rest of this test, including the pipeline with a
   // fixed stack further down.
   for (uint64_t &s : d.log.stack_sizes)
      s = 0;
   rt_info ri(0);
   VkPipeline p = d.create(ri);
   // The sum is 0, but 0 is the value a dynamic stack size leaves in this field, so a fixed one is
   // raised to 1 to keep the two apart.
   EXPECT_EQ(rt_of(p)->stack_size, 1u);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);

   rt_info dyn(3);
   dyn.info.pDynamicState = &dyn.dyn;
   d.log.scratch_size = 4096;
   d.log.ray_queries = 3;
   p = d.create(dyn);
   EXPECT_EQ(rt_of(p)->stack_size, 0u);
   EXPECT_EQ(rt_of(p)->scratch_size, 4096u);
   EXPECT_EQ(rt_of(p)->ray_queries, 3u);

   test_command_buffer tc(d.dev());
   // A compute stage is already bound, to show that binding ray tracing adds its own bits and
   // unbinding removes just those.
   tc.cmd.bound_stages = 1u << ZORN_SHADER_COMPUTE;
   vk_generic_CmdBindPipeline(vk_command_buffer_to_handle(&tc.cmd), VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, p);
   ASSERT_EQ(d.log.rt_states.size(), 1u);
   EXPECT_EQ(d.log.rt_states[0].scratch, 4096u);
   EXPECT_EQ(d.log.rt_states[0].ray_queries, 3u);
   EXPECT_TRUE(d.log.stack_size_calls.empty()) << "a dynamic stack size is not set at bind";
   EXPECT_EQ(tc.cmd.bound_stages, (1u << ZORN_SHADER_COMPUTE) | rt_of(p)->base.stages);
   // A null pipeline unbinds: the ray-tracing bits go and the compute bit stays.
   vk_rt_pipeline_bind(&tc.cmd, nullptr);
   EXPECT_EQ(tc.cmd.bound_stages, 1u << ZORN_SHADER_COMPUTE);
   // The largest 32-bit size has to reach the driver as the same number in 64 bits, without sign
   // extension.
   vk_generic_CmdSetRayTracingPipelineStackSizeKHR(vk_command_buffer_to_handle(&tc.cmd), 0xffffffffu);
   EXPECT_EQ(d.log.stack_size_calls, std::vector<uint64_t>{0xffffffffull});
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);

   // A fixed stack size is set when binding.
   rt_info fixed(3);
   p = d.create(fixed);
   vk_generic_CmdBindPipeline(vk_command_buffer_to_handle(&tc.cmd), VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, p);
   EXPECT_EQ(d.log.stack_size_calls.back(), rt_of(p)->stack_size);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
}

TEST(RtPipeline, DynamicDescriptorStartsSkipNullSets)
{
   rt_device d;
   // Set 1 is null, and the last list gives the dynamic descriptors of each set. A start is the
   // sum over the sets before it: set 2 begins at 2 and set 3 at 2 + 250 = 252, which still fits
   // the byte it is stored in.
   test_layout l({1, 0, 2, 3}, {}, {2, 0, 250, 9});
   rt_info ri;
   ri.info.layout = l.handle();
   VkPipeline p = d.create(ri);
   const uint8_t *s = rt_of(p)->dynamic_descriptor_starts;
   EXPECT_EQ(s[0], 0);
   EXPECT_EQ(s[1], 0) << "untouched for a null set";
   EXPECT_EQ(s[2], 2);
   EXPECT_EQ(s[3], 252);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
}

TEST(RtPipeline, LinkedHitShadersCompileTogether)
{
   rt_device d;
   // Any-hit and intersection shaders are to be linked within their group, while closest hit stays
   // a shader shared with the stage list.
   d.log.link_mask = (1u << ZORN_SHADER_ANY_HIT) | (1u << ZORN_SHADER_INTERSECTION);
   rt_info ri;
   VkPipeline p = d.create(ri);
   ASSERT_NE(p, VK_NULL_HANDLE);
   // Five stages one by one, then the triangles group's any-hit shader on its own and the
   // procedural group's any-hit and intersection shaders together.
   ASSERT_EQ(d.log.compiled.size(), 7u);
   EXPECT_EQ(d.log.compiled[5], std::vector<int32_t>{ZORN_SHADER_ANY_HIT});
   EXPECT_EQ(d.log.compiled[6], (std::vector<int32_t>{ZORN_SHADER_ANY_HIT, ZORN_SHADER_INTERSECTION}));
   const vk_rt_pipeline_obj *rp = rt_of(p);
   // The triangles group links its any-hit shader alone; the procedural group links two.
   const vk_rt_group &tri = rp->groups[2], &proc = rp->groups[3];
   // Entry 0 of the triangles group is any hit and entry 1 closest hit. In the procedural group
   // entry 0 is closest hit, followed by any hit and intersection.
   EXPECT_EQ(tri.stages[0].flags, VK_RT_ENTRY_LINKED);
   EXPECT_EQ(tri.stages[1].flags, 0u);
   EXPECT_EQ(tri.stages[1].shader, rp->stages[3].shader) << "unlinked entries share the stage's shader";
   EXPECT_NE(tri.stages[0].shader, proc.stages[1].shader) << "linked apart, keyed apart";
   EXPECT_EQ(proc.stages[0].flags, 0u);
   EXPECT_EQ(proc.stages[1].flags, VK_RT_ENTRY_LINKED);
   EXPECT_EQ(proc.stages[2].flags, VK_RT_ENTRY_LINKED);
   // The linked any-hit shader is a different object from the one compiled alone for stage 2.
   EXPECT_NE(proc.stages[1].shader, rp->stages[2].shader);

   // Its binaries: five stages, then one per linked entry.
   VkPipelineBinaryCreateInfoKHR bci = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
   bci.pipeline = p;
   VkPipelineBinaryHandlesInfoKHR handles = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR};
   // The first call has no array and only reports the count; the second fills the array of that
   // size. There are 5 + 1 + 2 = 8 binaries although only 7 compiles ran, because the procedural
   // group's joint compile yields two entries.
   ASSERT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &handles), VK_SUCCESS);
   EXPECT_EQ(handles.pipelineBinaryCount, 8u);
   std::vector<VkPipelineBinaryKHR> bins(8);
   handles.pPipelineBinaries = bins.data();
   ASSERT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &handles), VK_SUCCESS);

   // Recreated from them: nothing compiled, the same groups.
   rt_info again;
   VkPipelineBinaryInfoKHR bi = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_INFO_KHR, nullptr, 8, bins.data()};
   again.info.pNext = &bi;
   // Taken before the create, so that equality afterwards proves each shader came from the
   // binaries.
   const size_t compiles = d.log.compiled.size();
   VkPipeline q = d.create(again);
   EXPECT_EQ(d.log.compiled.size(), compiles);
   EXPECT_EQ(rt_of(q)->groups[3].stages[2].flags, VK_RT_ENTRY_LINKED);
   EXPECT_EQ(rt_of(q)->groups[3].stages[2].shader->stage, ZORN_SHADER_INTERSECTION);
   vk_generic_DestroyPipeline(d.handle(), q, nullptr);
   // Too few binaries are refused rather than read past.
   bi.binaryCount = 7;
   EXPECT_EQ(d.create(again, VK_ERROR_UNKNOWN), VK_NULL_HANDLE);
   // The binaries are objects of their own and outlive both creations. They have to go before the
   // live count is checked.
   for (VkPipelineBinaryKHR b : bins)
      vk_generic_DestroyPipelineBinaryKHR(d.handle(), b, nullptr);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
   EXPECT_EQ(d.rt.alloc.live, 0);
}

TEST(RtPipeline, CacheHitsCaptureReplayAndCompileRequired)
{
   rt_device d;
   vk_pipeline_cache_obj *cache = d.new_cache();
   const VkPipelineCache h = vk_pipeline_cache_to_handle(cache);
   // Both rounds use the same create info and cache. The first compiles five stages, and the
   // second finds them, adding the 0x2 cache-hit bit to the feedback of the pipeline and of its
   // stages.
   VkPipeline p[2] = {};
   for (int i = 0; i < 2; i++) {
      rt_info ri(1, VK_PIPELINE_CREATE_RAY_TRACING_SHADER_GROUP_HANDLE_CAPTURE_REPLAY_BIT_KHR);
      ASSERT_EQ(vk_generic_CreateRayTracingPipelinesKHR(d.handle(), VK_NULL_HANDLE, h, 1, &ri.info, nullptr, &p[i]),
                VK_SUCCESS);
      EXPECT_EQ(ri.pipeline_fb.flags, i ? 0x3u : 0x1u);
      EXPECT_EQ(ri.stage_fb[0].flags, i ? 0x3u : 0x1u);
   }
   EXPECT_EQ(d.log.compiled.size(), 5u);
   // Four groups for each of the two pipelines. Index 3 is the procedural group of the first one.
   ASSERT_EQ(d.log.capture_replay_groups.size(), 8u);
   EXPECT_EQ(d.log.capture_replay_groups[3],
             (std::vector<int32_t>{ZORN_SHADER_CLOSEST_HIT, ZORN_SHADER_ANY_HIT, ZORN_SHADER_INTERSECTION}));

   // Nothing cached and compiling forbidden: the second create info is still made.
   rt_info req(1, VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT);
   // The entry point name is part of the stage hash, so this stage misses the cache while the
   // others are the ones cached above.
   req.stages[1].info.pName = "not_cached";
   req.sync();
   rt_info cached;
   // Copies of the create infos still point into req and cached, so both have to stay alive
   // through the call.
   const VkRayTracingPipelineCreateInfoKHR two[2] = {req.info, cached.info};
   VkPipeline out[2] = {};
   // Without the early-return flag the loop remembers the first result, goes on to the second info
   // and returns the remembered one.
   EXPECT_EQ(vk_generic_CreateRayTracingPipelinesKHR(d.handle(), VK_NULL_HANDLE, h, 2, two, nullptr, out),
             VK_PIPELINE_COMPILE_REQUIRED);
   EXPECT_EQ(out[0], VK_NULL_HANDLE);
   EXPECT_NE(out[1], VK_NULL_HANDLE);
   for (VkPipeline q : {p[0], p[1], out[1]})
      vk_generic_DestroyPipeline(d.handle(), q, nullptr);
   vk_pipeline_cache_dispose(cache, nullptr);
   EXPECT_EQ(d.rt.alloc.live, 0);
}

TEST(RtPipeline, LibrariesAreImported)
{
   rt_device d;
   d.log.link_mask = 1u << ZORN_SHADER_ANY_HIT;
   rt_info lib_info(1, VK_PIPELINE_CREATE_LIBRARY_BIT_KHR);
   VkPipeline lib = d.create(lib_info);
   // A pipeline of its own ray generation shader and the library.
   rt_info ri;
   // Only the ray generation group is kept, and stageCount is lowered to match, so the four other
   // stages come from the library alone.
   ri.groups.resize(1);
   ri.sync();
   ri.info.stageCount = 1;
   VkPipelineLibraryCreateInfoKHR libs = {VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR, nullptr, 1, &lib};
   ri.info.pLibraryInfo = &libs;
   const size_t compiles = d.log.compiled.size();
   VkPipeline p = d.create(ri);
   EXPECT_EQ(d.log.compiled.size(), compiles + 1);
   const vk_rt_pipeline_obj *rp = rt_of(p);
   // Own entries come first and the library's follow: 1 + 5 stages and 1 + 4 groups. Library index
   // n is therefore index n + 1 here, and groups[3] below is the library's triangles group.
   ASSERT_EQ(rp->stage_count, 6u);
   ASSERT_EQ(rp->group_count, 5u);
   EXPECT_EQ(rp->stages[0].flags, 0u);
   EXPECT_EQ(rp->stages[1].shader, rt_of(lib)->stages[0].shader);
   EXPECT_EQ(rp->stages[1].flags, VK_RT_ENTRY_IMPORTED);
   // Any hit was linked in the library and keeps that flag next to the imported one; closest hit
   // was not linked and is only imported.
   EXPECT_EQ(rp->groups[3].stages[0].flags, VK_RT_ENTRY_LINKED | VK_RT_ENTRY_IMPORTED);
   EXPECT_EQ(rp->groups[3].stages[1].flags, VK_RT_ENTRY_IMPORTED);
   // At depth 1 the library has 100 + max(10 + 20, 200, 50) = 300. The pipeline's own ray
   // generation shader alone would give 100.
   EXPECT_EQ(rp->stack_size, rt_of(lib)->stack_size) << "library shaders count for the stack";

   // Binaries of the pipeline skip the library's stages but keep every linked group entry:
   // its own stage, then the library's two linked any-hit entries.
   VkPipelineBinaryCreateInfoKHR bci = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
   bci.pipeline = p;
   VkPipelineBinaryHandlesInfoKHR handles = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR};
   ASSERT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &handles), VK_SUCCESS);
   EXPECT_EQ(handles.pipelineBinaryCount, 1u + 2u);

   // The library goes first, so the pipeline has to hold the shaders it imported by itself until
   // its own destruction.
   vk_generic_DestroyPipeline(d.handle(), lib, nullptr);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
   EXPECT_EQ(d.rt.alloc.live, 0);
}

TEST(RtPipeline, ExecutablesIndexTheStageList)
{
   rt_device d;
   rt_info ri;
   VkPipeline p = d.create(ri);
   VkPipelineInfoKHR pi = {VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR, nullptr, p};
   uint32_t count = 0;
   EXPECT_EQ(vk_generic_GetPipelineExecutablePropertiesKHR(d.handle(), &pi, &count, nullptr), VK_SUCCESS);
   EXPECT_EQ(count, 5u);
   VkPipelineExecutablePropertiesKHR props[5] = {};
   EXPECT_EQ(vk_generic_GetPipelineExecutablePropertiesKHR(d.handle(), &pi, &count, props), VK_SUCCESS);
   // The name is the stage number, a dot and the executable within that shader. Stage 3 in the
   // list is closest hit, number 10.
   EXPECT_STREQ(props[3].name, "10.0");
   struct row {
      uint32_t index;
      bool reaches;
   } rows[] = {{0, true}, {4, true}, {5, false}, {UINT32_MAX, false}};
   for (const row &r : rows) {
      d.log.stat_queries.clear();
      d.log.repr_queries.clear();
      VkPipelineExecutableInfoKHR ei = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR, nullptr, p, r.index};
      // A nonzero start, so that a reported 0 must have been written by the call.
      count = 9;
      EXPECT_EQ(vk_generic_GetPipelineExecutableStatisticsKHR(d.handle(), &ei, &count, nullptr), VK_SUCCESS);
      EXPECT_EQ(count, r.reaches ? 1u : 0u) << r.index;
      EXPECT_EQ(vk_generic_GetPipelineExecutableInternalRepresentationsKHR(d.handle(), &ei, &count, nullptr),
                VK_SUCCESS);
      EXPECT_EQ(count, r.reaches ? 2u : 0u) << r.index;
      if (r.reaches) {
         ASSERT_EQ(d.log.stat_queries.size(), 1u);
         // Each shader here has one executable, so pipeline index 4 becomes index 0 of the fifth
         // shader.
         EXPECT_EQ(d.log.stat_queries[0].second, 0u) << "asked for its executable 0";
         EXPECT_EQ(d.log.repr_queries[0].first, rt_of(p)->stages[r.index].shader->stage);
      } else {
         EXPECT_TRUE(d.log.stat_queries.empty());
      }
   }
   // Asking this kind of pipeline for a shader by stage gives null, even for a stage it contains.
   EXPECT_EQ(rt_of(p)->base.ops->get_shader(vk_pipeline_from_handle(p), ZORN_SHADER_RAYGEN), nullptr);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
}

TEST(RtPipeline, FailuresReleaseEverything)
{
   rt_device d;
   // Moves the failing allocation one step further each round. Some rounds may get past the last
   // allocation and succeed, so both outcomes are accepted; what has to hold is a null handle on
   // failure and nothing live afterwards.
   for (int fail = 0; fail < 12; fail++) {
      SCOPED_TRACE(fail);
      rt_info ri;
      d.rt.alloc.fail_after = fail;
      VkPipeline p = VK_NULL_HANDLE;
      const VkResult r = vk_generic_CreateRayTracingPipelinesKHR(d.handle(), VK_NULL_HANDLE, VK_NULL_HANDLE, 1,
                                                                 &ri.info, nullptr, &p);
      // Turned off before the destroy, so that the injected failure touches creation only.
      d.rt.alloc.fail_after = -1;
      if (r == VK_SUCCESS)
         vk_generic_DestroyPipeline(d.handle(), p, nullptr);
      else
         EXPECT_EQ(p, VK_NULL_HANDLE);
      EXPECT_EQ(d.rt.alloc.live, 0);
   }
   // The same rule when the compile itself fails: its error comes back unchanged and the handle is
   // null.
   d.log.compile_result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
   rt_info ri;
   EXPECT_EQ(d.create(ri, VK_ERROR_OUT_OF_DEVICE_MEMORY), VK_NULL_HANDLE);
   EXPECT_EQ(d.rt.alloc.live, 0);
}

} // namespace
