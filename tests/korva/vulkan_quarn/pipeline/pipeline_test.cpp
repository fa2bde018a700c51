// Pipeline objects and their compilation: the create loop's handles and results, cache hits
// (full, partial, default cache only) with their creation feedback, VK_PIPELINE_COMPILE_REQUIRED
// with the 32- and 64-bit flags, the static state a graphics pipeline keeps, program keys,
// references held and released, and the fragment stage's colour outputs.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/pipeline_stage.h"
#include "pipeline_fixture.h"

namespace {

const char kGen8[] = "[device]\ndescription = vmr_gt2\n";

constexpr VkPipelineCreateFlags kFailOnCompile = VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
constexpr VkPipelineCreateFlags kEarlyReturn = VK_PIPELINE_CREATE_EARLY_RETURN_ON_FAILURE_BIT;

class Pipelines : public pipeline_fixture {};

// Three compute pipelines, the second of which needs a compile its flags forbid.
TEST_F(Pipelines, CreateLoopHandlesAndResults)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   struct row {
      const char *what;
      bool flags2; // the flags given only through VkPipelineCreateFlags2CreateInfo
      VkPipelineCreateFlags middle;
      bool third_valid;
   };
   const row rows[] = {
      {"no early return", false, kFailOnCompile, true},
      {"early return", false, kFailOnCompile | kEarlyReturn, false},
      {"no early return, 64-bit flags", true, kFailOnCompile, true},
      {"early return, 64-bit flags", true, kFailOnCompile | kEarlyReturn, false},
   };
   uint32_t id = 0;
   for (const row &r : rows) {
      compute_desc a(module(id++)), b(module(id++)), c(module(id++));
      VkPipelineCreateFlags2CreateInfo flags2 = {VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO};
      if (r.flags2) {
         flags2.flags = r.middle;
         b.info.pNext = &flags2;
      } else {
         b.info.flags = r.middle;
      }
      const VkComputePipelineCreateInfo infos[] = {a.info, b.info, c.info};
      VkPipeline out[3] = {(VkPipeline)1, (VkPipeline)1, (VkPipeline)1};
      EXPECT_EQ(VK_PIPELINE_COMPILE_REQUIRED, compute(infos, 3, out)) << r.what;
      EXPECT_NE(VK_NULL_HANDLE, out[0]) << r.what;
      EXPECT_EQ(VK_NULL_HANDLE, out[1]) << r.what;
      EXPECT_EQ(r.third_valid, out[2] != VK_NULL_HANDLE) << r.what;
   }
   // Graphics pipelines take their flags from the same place.
   graphics_desc a(module(id), module(id + 1)), b(module(id + 2), module(id + 3));
   VkPipelineCreateFlags2CreateInfo flags2 = {VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO,
                                              &b.rendering, kFailOnCompile | kEarlyReturn};
   b.info.pNext = &flags2;
   const VkGraphicsPipelineCreateInfo infos[] = {b.info, a.info};
   VkPipeline out[2];
   EXPECT_EQ(VK_PIPELINE_COMPILE_REQUIRED, graphics(infos, 2, out));
   EXPECT_EQ(VK_NULL_HANDLE, out[0]);
   EXPECT_EQ(VK_NULL_HANDLE, out[1]);
}

TEST_F(Pipelines, AnErrorStopsTheLoopAndNullsTheRest)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   compute_desc a(module(1)), b(module(2)), c(module(3));
   b.info.stage.module = VK_NULL_HANDLE; // no code at all: the IR cannot be made
   const VkComputePipelineCreateInfo infos[] = {a.info, b.info, c.info};
   VkPipeline out[3] = {(VkPipeline)1, (VkPipeline)1, (VkPipeline)1};
   EXPECT_EQ(VK_ERROR_UNKNOWN, compute(infos, 3, out));
   EXPECT_NE(VK_NULL_HANDLE, out[0]);
   EXPECT_EQ(VK_NULL_HANDLE, out[1]);
   EXPECT_EQ(VK_NULL_HANDLE, out[2]);
}

TEST_F(Pipelines, CacheHitsAndCreationFeedback)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   VkPipelineCache app = cache();
   graphics_desc g(module(1), module(2));
   VkPipelineCreationFeedback pipeline_fb, stage_fb[2];
   VkPipelineCreationFeedbackCreateInfo fb = {VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO,
                                              &g.rendering, &pipeline_fb, 2, stage_fb};
   g.info.pNext = &fb;
   auto run = [&](VkPipelineCache c) {
      VkPipeline p;
      EXPECT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p, c));
      return p;
   };
   const size_t compiled_before = g_compiles.size();
   VkPipeline first = run(app);
   EXPECT_EQ(compiled_before + 2, g_compiles.size()) << "both stages compiled";
   EXPECT_EQ(VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT, pipeline_fb.flags);
   EXPECT_EQ(VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT, stage_fb[0].flags);
   EXPECT_EQ(VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT, stage_fb[1].flags);
   EXPECT_GE(pipeline_fb.duration, stage_fb[0].duration);

   VkPipeline second = run(app);
   EXPECT_EQ(compiled_before + 2, g_compiles.size()) << "nothing compiled again";
   const uint32_t hit = VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT |
                        VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;
   EXPECT_EQ(hit, pipeline_fb.flags);
   EXPECT_EQ(hit, stage_fb[0].flags);
   EXPECT_EQ(hit, stage_fb[1].flags);
   EXPECT_EQ(graphics_of(first)->shaders[0], graphics_of(second)->shaders[0]) << "one binary shared";

   // Without an application cache the device's default cache serves, which is no application hit.
   run(VK_NULL_HANDLE);
   run(VK_NULL_HANDLE);
   EXPECT_EQ(VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT, pipeline_fb.flags);
   EXPECT_EQ(VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT, stage_fb[1].flags);

   // Compute: 0x3 for the stage and the pipeline on an application hit.
   compute_desc c(module(3));
   VkPipelineCreationFeedback cs_fb;
   VkPipelineCreationFeedbackCreateInfo cfb = {VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO,
                                               nullptr, &pipeline_fb, 1, &cs_fb};
   c.info.pNext = &cfb;
   VkPipeline p;
   ASSERT_EQ(VK_SUCCESS, compute(&c.info, 1, &p, app));
   EXPECT_EQ(VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT, cs_fb.flags);
   ASSERT_EQ(VK_SUCCESS, compute(&c.info, 1, &p, app));
   EXPECT_EQ(hit, cs_fb.flags);
   EXPECT_EQ(hit, pipeline_fb.flags);
   EXPECT_EQ(0u, cs_fb.duration) << "nothing was compiled";
}

// A cache holding only the vertex binary of a pipeline: the partial hit is reported, both stages
// are compiled again, and no stage feedback bit is set; with FAIL_ON_PIPELINE_COMPILE_REQUIRED
// the call fails and keeps no reference.
TEST_F(Pipelines, PartialCacheHit)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   VkPipelineCache full = cache(), partial = cache();
   graphics_desc g(module(1), module(2));
   VkPipeline p;
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p, full));
   ozk_kernel_bin *vs = graphics_of(p)->shaders[OZK_STAGE_VS];
   vk_pipeline_cache_obj *pc = vk_pipeline_cache_from_handle(partial);
   vk_cache_entry *ref = vk_pipeline_cache_find_entry(vk_pipeline_cache_from_handle(full), vs->base.key,
                                                      vs->base.key_size, &ozk_kernel_bin_ops, nullptr);
   vk_cache_object_release(&device->vk, vk_pipeline_cache_add_entry(pc, ref));
   const uint32_t refs = vs->base.ref_count;

   VkPipelineCreationFeedback pipeline_fb, stage_fb[2];
   VkPipelineCreationFeedbackCreateInfo fb = {VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO,
                                              &g.rendering, &pipeline_fb, 2, stage_fb};
   g.info.pNext = &fb;
   g.info.flags = kFailOnCompile;
   VkPipeline failed = (VkPipeline)1;
   EXPECT_EQ(VK_PIPELINE_COMPILE_REQUIRED, graphics(&g.info, 1, &failed, partial));
   EXPECT_EQ(VK_NULL_HANDLE, failed);
   EXPECT_EQ(refs, vs->base.ref_count) << "the found vertex binary was given back";

   messages.clear();
   g.info.flags = 0;
   const size_t compiled_before = g_compiles.size();
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p, partial));
   EXPECT_EQ(compiled_before + 2, g_compiles.size());
   EXPECT_EQ(VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT, pipeline_fb.flags);
   EXPECT_EQ(0u, stage_fb[0].flags);
   EXPECT_EQ(0u, stage_fb[1].flags);
   bool warned = false;
   for (const std::string &m : messages)
      warned |= m.find("Found a partial pipeline in the cache.  This is most likely caused by an "
                       "incomplete pipeline cache import or export") != std::string::npos;
   EXPECT_TRUE(warned);
}

TEST_F(Pipelines, ReferencesAreHeldByPipelinesAndReleasedOnDestroy)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   VkPipelineCache app = cache();
   graphics_desc g(module(1), module(2));
   VkPipeline a, b;
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &a, app));
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &b, app));
   ozk_kernel_bin *fs = graphics_of(a)->shaders[OZK_STAGE_FS];
   EXPECT_EQ(3u, fs->base.ref_count) << "the cache's and one per pipeline";
   destroy(a);
   EXPECT_EQ(2u, fs->base.ref_count);
   destroy(b);
   EXPECT_EQ(1u, fs->base.ref_count);
   compute_desc c(module(3));
   VkPipeline p;
   ASSERT_EQ(VK_SUCCESS, compute(&c.info, 1, &p, app));
   ozk_kernel_bin *cs = compute_of(p)->cs;
   EXPECT_EQ(2u, cs->base.ref_count);
   destroy(p);
   EXPECT_EQ(1u, cs->base.ref_count);
   dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(vk_device, VK_NULL_HANDLE, nullptr);
}

TEST_F(Pipelines, GraphicsPipelinesKeepTheirStaticState)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   struct row {
      VkSampleCountFlagBits samples;
      uint32_t view_mask;
      uint32_t line_mode, view_count;
   };
   const row rows[] = {
      {VK_SAMPLE_COUNT_1_BIT, 0, VK_LINE_RASTERIZATION_MODE_BRESENHAM, 1},
      {VK_SAMPLE_COUNT_4_BIT, 0b1011, VK_LINE_RASTERIZATION_MODE_RECTANGULAR, 3},
   };
   g_vs_inputs_read = 1ull << (15 + 1); // attribute 1, from binding 0
   uint32_t id = 0;
   for (const row &r : rows) {
      graphics_desc g(module(id), module(id + 1), 3);
      id += 2;
      g.ms.rasterizationSamples = r.samples;
      g.rendering.viewMask = r.view_mask;
      g.rs.depthClampEnable = VK_TRUE;
      g.rs.polygonMode = VK_POLYGON_MODE_LINE;
      VkPipeline p;
      ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p));
      const ozk_graphics_pipeline *gp = graphics_of(p);
      EXPECT_EQ(r.line_mode, gp->line_mode);
      EXPECT_EQ(r.view_mask, gp->view_mask);
      EXPECT_EQ(r.view_count, gp->view_count);
      EXPECT_EQ((uint32_t)r.samples, gp->rasterization_samples);
      EXPECT_EQ((uint32_t)VK_POLYGON_MODE_LINE, gp->polygon_mode);
      EXPECT_EQ(1u, gp->depth_clamp_enable);
      EXPECT_EQ(0u, gp->depth_clip_enable) << "depth clip follows clamp";
      EXPECT_EQ(0u, gp->patch_control_points) << "no tessellation stage, no tessellation state";
      EXPECT_EQ(0xfu, gp->color_write_masks[0]);
      EXPECT_EQ(0x7u, gp->color_write_masks[1]);
      EXPECT_EQ(0x3u, gp->color_write_masks[2]);
      EXPECT_EQ(0u, gp->color_write_masks[3]);
      EXPECT_EQ((uint64_t)(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT), gp->active_stages);
      EXPECT_EQ(1u, gp->vb_used) << "only binding 0 feeds an attribute the shader reads";
      EXPECT_EQ(16u, gp->vb[0].stride);
      EXPECT_EQ(0u, gp->vb[0].instanced);
      EXPECT_EQ(32u, gp->vb[3].stride);
      EXPECT_EQ(1u, gp->vb[3].instanced);
      EXPECT_EQ(1u, gp->vb[3].divisor);
      EXPECT_EQ(0u, gp->dynamic_vertex_input);
      EXPECT_EQ(gp->dynamic_state.vi, &gp->vi_storage);
      EXPECT_NE(nullptr, gp->base.l3_config);
      EXPECT_EQ(1u, gp->base.base.client_visible);
   }
}

TEST_F(Pipelines, TessellationEvaluationAloneStillAddsTheControlBit)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   graphics_desc g(module(1), module(2));
   g.add(VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, module(3));
   g.ia.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
   VkPipeline p;
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p));
   EXPECT_EQ((uint64_t)(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT |
                        VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT | VK_SHADER_STAGE_FRAGMENT_BIT),
             graphics_of(p)->active_stages);
   EXPECT_EQ(3u, graphics_of(p)->patch_control_points);
}

// Keys: robustness (the geometry stage's field takes 1 for any flag), the fragment key's
// multisampling fields, and the colour outputs the fragment stage's link step finds.
TEST_F(Pipelines, ProgramKeys)
{
   VkPhysicalDeviceFeatures features = {};
   features.robustBufferAccess = VK_TRUE;
   features.geometryShader = VK_TRUE;
   ASSERT_EQ(VK_SUCCESS, make(kGen8, &features));
   graphics_desc g(module(1), module(2), 2);
   g.add(VK_SHADER_STAGE_GEOMETRY_BIT, module(3));
   g.ms.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
   g.ms.sampleShadingEnable = VK_TRUE;
   g.ms.minSampleShading = 0.5f;
   g.ms.alphaToCoverageEnable = VK_TRUE;
   VkPipeline p;
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p));
   ASSERT_EQ(3u, g_compiles.size());
   EXPECT_EQ(OZK_STAGE_VS, g_compiles[0].stage);
   EXPECT_EQ(OZK_STAGE_GS, g_compiles[1].stage);
   EXPECT_EQ(OZK_STAGE_FS, g_compiles[2].stage);
   const auto *vs = (const pav_vs_program_key *)g_compiles[0].key.data();
   const auto *gs = (const pav_gs_program_key *)g_compiles[1].key.data();
   const auto *fs = (const pav_fs_program_key *)g_compiles[2].key.data();
   EXPECT_EQ(3u, vs->base.robust_flags) << "robust uniform and storage buffers";
   EXPECT_EQ(1u, gs->base.robust_flags);
   EXPECT_EQ(2u, fs->persample_interp) << "4 samples x 0.5 > 1";
   EXPECT_EQ(2u, fs->multisample_fbo);
   EXPECT_EQ(1u, fs->alpha_to_coverage);
   EXPECT_EQ(0u, fs->color_outputs_valid) << "the shader writes no colour";
   EXPECT_EQ(0u, fs->nr_color_regions);
   const ozk_kernel_bin *fbin = graphics_of(p)->shaders[OZK_STAGE_FS];
   ASSERT_EQ(1u, fbin->bind_map.surface_count);
   EXPECT_EQ(0xffffffffu, fbin->bind_map.surface_entries[0].index);
   EXPECT_EQ(OZK_BIND_SET_COLOR_ATTACHMENT, fbin->bind_map.surface_entries[0].set);
}

// Every compile request carries its stage's hash (the first word), so that the back end's
// statistics name the shader; the three stages' shaders differ.
TEST_F(Pipelines, CompileRequestsCarryTheStageHash)
{
   VkPhysicalDeviceFeatures features = {};
   features.geometryShader = VK_TRUE;
   ASSERT_EQ(VK_SUCCESS, make(kGen8, &features));
   graphics_desc g(module(1), module(2), 2);
   g.add(VK_SHADER_STAGE_GEOMETRY_BIT, module(3));
   VkPipeline p;
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p));
   ASSERT_EQ(3u, g_compiles.size());
   EXPECT_NE(g_compiles[0].source_hash, g_compiles[1].source_hash);
   EXPECT_NE(g_compiles[1].source_hash, g_compiles[2].source_hash);
   EXPECT_NE(g_compiles[0].source_hash, g_compiles[2].source_hash);
}

TEST_F(Pipelines, ComputeFullSubgroups)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   auto *instance = (ozk_driver_instance *)device->physical->instance;
   instance->assume_full_subgroups = 32;
   g_wide_subgroups = true;
   struct row {
      uint16_t size[3];
      uint32_t subgroup;
   };
   // 0: left as the IR had it. A SPIR-V 1.0 module without the varying-size flag already has the
   // device's subgroup size as its maximum, so only the minimum shows whether the rule applied.
   const row rows[] = {{{8, 4, 1}, 32}, {{8, 3, 1}, 0}};
   uint32_t id = 0;
   for (const row &r : rows) {
      memcpy(g_workgroup, r.size, sizeof(g_workgroup));
      compute_desc c(module(id++));
      VkPipeline p;
      g_compiles.clear();
      ASSERT_EQ(VK_SUCCESS, compute(&c.info, 1, &p));
      ASSERT_EQ(1u, g_compiles.size());
      if (r.subgroup) {
         EXPECT_EQ(r.subgroup, g_compiles[0].min_subgroup);
         EXPECT_EQ(r.subgroup, g_compiles[0].max_subgroup);
      } else {
         EXPECT_NE(32u, g_compiles[0].min_subgroup);
      }
      const ozk_kernel_bin *cs = compute_of(p)->cs;
      EXPECT_EQ(OZK_BIND_SET_NULL, cs->bind_map.surface_entries[0].set)
         << "the program never reads the workgroup count";
   }
   instance->assume_full_subgroups = 0;
}

// The fragment stage's colour outputs against the colour attachments the pipeline has formats
// for (a mask: an attachment of an undefined format between others is left out).
TEST_F(Pipelines, FragmentColourOutputs)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   struct output {
      int location;
      uint32_t array; // 0: not an array
   };
   struct row {
      std::vector<output> outputs;
      uint32_t attachments; // mask
      uint32_t valid, regions;
      std::vector<uint32_t> entries;
   };
   const uint32_t none = 0xffffffffu;
   const row rows[] = {
      {{{4, 0}, {6, 0}}, 0b111, 0b101, 3, {0, none, 2}},
      {{}, 0b111, 0, 0, {none}},
      {{{1, 0}}, 0b111, 0, 0, {none}}, // not a colour result
      {{{6, 4}}, 0xff, 0b111100, 6, {none, none, 2, 3, 4, 5}},
      {{{4, 0}, {7, 0}}, 0b11, 0b1, 1, {0}},
      {{{4, 4}}, 0b1101, 0b1101, 4, {0, none, 2, 3}}, // attachment 1 of an undefined format
      {{{4, 4}}, 0b0101, 0b0101, 3, {0, none, 2}},
   };
   for (const row &r : rows) {
      void *ctx = memctx_create(nullptr);
      ozk_pipe_stage_state st = {};
      st.stage = OZK_STAGE_FS;
      st.bind_map.surface_entries = st.surfaces;
      st.ir = nir_shader_ir_create(ctx, OZK_STAGE_FS, nullptr);
      for (const output &o : r.outputs) {
         const glsl_type *t = glsl_float_vector_of_size(4);
         if (o.array)
            t = glsl_array_of(t, o.array, 0);
         nir_variable *v = nir_shader_make_variable(st.ir, nir_var_shader_out, t, "color");
         v->data.location = o.location;
      }
      ozk_fs_link_color_outputs(&st, r.attachments);
      const auto *key = (const pav_fs_program_key *)st.key;
      EXPECT_EQ(r.valid, key->color_outputs_valid);
      EXPECT_EQ(r.regions, key->nr_color_regions);
      ASSERT_EQ(r.entries.size(), st.bind_map.surface_count);
      for (uint32_t i = 0; i < st.bind_map.surface_count; i++) {
         EXPECT_EQ(r.entries[i], st.surfaces[i].index) << i;
         EXPECT_EQ(OZK_BIND_SET_COLOR_ATTACHMENT, st.surfaces[i].set);
      }
      memctx_free(ctx);
   }
}

// An allocator that fails once a budget of allocations is spent, and counts live blocks.
struct budget_allocator {
   int64_t budget = -1; // -1: no limit
   int64_t live = 0;
   // Blocks honour the alignment asked for (up to the 64-byte header's), as Vulkan requires of an
   // application's allocator.
   static void *alloc(void *user, size_t size, size_t align, VkSystemAllocationScope)
   {
      auto *b = (budget_allocator *)user;
      if (b->budget == 0 || align > 64)
         return nullptr;
      if (b->budget > 0)
         b->budget--;
      auto *raw = (uint8_t *)aligned_alloc(64, (size + 64 + 63) & ~(size_t)63);
      if (!raw)
         return nullptr;
      memcpy(raw, &size, sizeof(size));
      b->live++;
      return raw + 64;
   }
   static void *realloc(void *user, void *old, size_t size, size_t align, VkSystemAllocationScope scope)
   {
      void *p = alloc(user, size, align, scope);
      if (p && old) {
         size_t old_size;
         memcpy(&old_size, (uint8_t *)old - 64, sizeof(old_size));
         memcpy(p, old, old_size < size ? old_size : size);
         release(user, old);
      }
      return p;
   }
   static void release(void *user, void *p)
   {
      if (!p)
         return;
      ((budget_allocator *)user)->live--;
      free((uint8_t *)p - 64);
   }
   VkAllocationCallbacks callbacks()
   {
      return {this, alloc, realloc, release, nullptr, nullptr};
   }
};

// Every allocation of a compute pipeline's creation fails in turn: each failure is reported,
// leaves a null handle and gives back everything it took (no block is live once the device is
// destroyed).
TEST_F(Pipelines, AllocationFailuresUnwind)
{
   start(kGen8);
   ASSERT_FALSE(pdevs.empty());
   budget_allocator budget;
   const VkAllocationCallbacks callbacks = budget.callbacks();
   const float priority = 1.0f;
   VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
   queue.queueCount = 1;
   queue.pQueuePriorities = &priority;
   VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
   info.queueCreateInfoCount = 1;
   info.pQueueCreateInfos = &queue;
   ASSERT_EQ(VK_SUCCESS, fn<PFN_vkCreateDevice>("vkCreateDevice")(pdevs[0], &info, &callbacks, &vk_device));
   device = ozk_logical_device_from_handle(vk_device);
   bool created = false;
   for (int64_t n = 0; n < 64 && !created; n++) {
      compute_desc c(module(uint32_t(n)));
      const int64_t live = budget.live;
      budget.budget = n;
      VkPipeline p = (VkPipeline)1;
      const VkResult r = compute(&c.info, 1, &p);
      budget.budget = -1;
      if (r == VK_SUCCESS) {
         created = true;
         EXPECT_NE(VK_NULL_HANDLE, p);
         break;
      }
      EXPECT_EQ(VK_ERROR_OUT_OF_HOST_MEMORY, r) << n;
      EXPECT_EQ(VK_NULL_HANDLE, p) << n;
      // What the default cache took (the stage's IR) stays there; anything else left behind
      // shows as a live block once the device is gone.
      EXPECT_LE(budget.live, live + 1) << n;
   }
   EXPECT_TRUE(created);
   // Always failing callbacks of the call: the pipeline object itself cannot be made.
   budget_allocator none;
   none.budget = 0;
   const VkAllocationCallbacks failing = none.callbacks();
   compute_desc c(module(99));
   VkPipeline p = (VkPipeline)1;
   EXPECT_EQ(VK_ERROR_OUT_OF_HOST_MEMORY, dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(
                                              vk_device, VK_NULL_HANDLE, 1, &c.info, &failing, &p));
   EXPECT_EQ(VK_NULL_HANDLE, p);
   TearDown();
   EXPECT_EQ(0, budget.live);
}

// The IR of a stage is kept under its stage hash: a pipeline that differs from an earlier one
// only in a program key finds its stages' IR in the cache.
TEST_F(Pipelines, StageIrIsCachedUnderTheStageHash)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   VkPipelineCache app = cache();
   graphics_desc g(module(1), module(2));
   VkPipeline p;
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p, app));
   vk_pipeline_cache_obj *c = vk_pipeline_cache_from_handle(app);
   for (uint32_t i = 0; i < 2; i++) {
      uint8_t hash[32];
      vk_robustness_state r;
      vk_device_robustness_defaults(&device->vk, &r);
      vk_stage_hash_digest(0, &g.stages[i], &r, hash);
      const uint32_t s = i == 0 ? OZK_STAGE_VS : OZK_STAGE_FS;
      void *ctx = memctx_create(nullptr);
      nir_shader_ir *ir =
         ozk_device_find_ir(device, c, device->physical->compiler->nir_options[s], hash, ctx);
      ASSERT_NE(nullptr, ir) << i;
      EXPECT_EQ(s, ir->info.stage);
      memctx_free(ctx);
   }
   // Another sample count changes the fragment key, not the stage hashes: both stages compile
   // again from the IR found in the cache.
   g.ms.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
   const size_t compiled = g_compiles.size();
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p, app));
   EXPECT_EQ(compiled + 2, g_compiles.size());
}

// The IR is built with the buffer address formats that robustness chooses, so a stage whose
// robustness differs is cached under another stage hash and never finds the other's IR.
TEST_F(Pipelines, StageHashCoversRobustness)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   VkPipelineCache app = cache();
   graphics_desc g(module(1), module(2));
   VkPipeline p;
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p, app));
   VkPipelineRobustnessCreateInfo robust = {VK_STRUCTURE_TYPE_PIPELINE_ROBUSTNESS_CREATE_INFO};
   robust.storageBuffers = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_ROBUST_BUFFER_ACCESS;
   robust.uniformBuffers = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_ROBUST_BUFFER_ACCESS;
   g.stages[0].pNext = &robust;
   vk_robustness_state defaults, resolved;
   vk_device_robustness_defaults(&device->vk, &defaults);
   vk_stage_robustness_resolve(&defaults, &resolved, nullptr, &robust);
   uint8_t plain[32], robust_hash[32];
   vk_stage_hash_digest(0, &g.stages[0], &defaults, plain);
   vk_stage_hash_digest(0, &g.stages[0], &resolved, robust_hash);
   EXPECT_NE(0, memcmp(plain, robust_hash, 32));
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p, app));
   vk_pipeline_cache_obj *c = vk_pipeline_cache_from_handle(app);
   void *ctx = memctx_create(nullptr);
   const nir_compiler_options *options = device->physical->compiler->nir_options[OZK_STAGE_VS];
   EXPECT_NE(nullptr, ozk_device_find_ir(device, c, options, plain, ctx));
   EXPECT_NE(nullptr, ozk_device_find_ir(device, c, options, robust_hash, ctx));
   memctx_free(ctx);
}

} // namespace

namespace {

// A back end that cannot compile the stage: no kernel, and its reason in the request.
const void *failing_compile(const pav_compiler *, pav_compile_request *req)
{
   req->error_str = memctx_strdup(req->mem_ctx, "register allocation failed");
   return nullptr;
}

} // namespace

// A stage the back end cannot compile fails creation with VK_ERROR_UNKNOWN (memory did not run
// out), its reason on the messengers, and leaves no pipeline and no binary of the stages
// compiled before it.
TEST_F(Pipelines, ABackEndFailureIsAnUnknownErrorWithTheReason)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   struct row {
      uint32_t stage;
      const char *message;
   };
   const row rows[] = {
      {OZK_STAGE_FS, "the fragment shader failed to compile: register allocation failed"},
      {OZK_STAGE_CS, "the compute shader failed to compile: register allocation failed"},
   };
   uint32_t id = 500;
   for (const row &r : rows) {
      ops = recording_backend();
      ops.compile[r.stage] = failing_compile;
      messages.clear();
      VkPipeline p = (VkPipeline)1;
      if (r.stage == OZK_STAGE_CS) {
         compute_desc c(module(id++));
         EXPECT_EQ(VK_ERROR_UNKNOWN, compute(&c.info, 1, &p));
      } else {
         graphics_desc g(module(id), module(id + 1));
         id += 2;
         EXPECT_EQ(VK_ERROR_UNKNOWN, graphics(&g.info, 1, &p));
         // The vertex stage compiled before the failure; its binary was released.
         EXPECT_EQ(OZK_STAGE_VS, g_compiles.back().stage);
      }
      EXPECT_EQ(VK_NULL_HANDLE, p) << r.message;
      bool reported = false;
      for (const std::string &m : messages)
         reported |= m.find(r.message) != std::string::npos;
      EXPECT_TRUE(reported) << r.message;
   }
}
