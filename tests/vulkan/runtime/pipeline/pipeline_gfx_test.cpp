// Generic graphics pipelines on a test device's shader operations: the compile info (stage
// order, partitions, shader keys), creation with and without libraries and link-time
// optimisation, caches and creation feedback, pipeline binaries, failures, and the graphics
// pipeline operations (executables, binding, a stage's shader). Stages come as ready IR.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler/ir/nir.h"
#include "gfx_pipeline_fixture.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/pipeline_binary.h"
#include "vulkan/runtime/pipeline/pipeline_gfx.h"

namespace {

// Checks graphics pipelines at two levels: the compile info built on its own through built_info,
// and whole creations through the Vulkan entry points. A test lists stages, libraries or binaries
// in a gfx_desc, gfx_device creates the pipeline, and logging_compile notes each shader handed to
// the device before mock_compile makes it. Expectations are then read from those notes, from the
// mock's log and from the pipeline object. The notes and the log are reached through global
// pointers that the device's constructors set and its destructors clear, so one gfx_device may be
// alive at a time, and pipelines, binaries and caches have to go before it.
constexpr uint32_t LIB_VERTEX_INPUT = VK_GRAPHICS_PIPELINE_LIBRARY_VERTEX_INPUT_INTERFACE_BIT_EXT;
constexpr uint32_t LIB_PRE_RASTER = VK_GRAPHICS_PIPELINE_LIBRARY_PRE_RASTERIZATION_SHADERS_BIT_EXT;
constexpr uint32_t LIB_FRAGMENT = VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_SHADER_BIT_EXT;
constexpr uint32_t LIB_OUTPUT = VK_GRAPHICS_PIPELINE_LIBRARY_FRAGMENT_OUTPUT_INTERFACE_BIT_EXT;
constexpr uint64_t LIBRARY = VK_PIPELINE_CREATE_LIBRARY_BIT_KHR;
constexpr uint64_t LTO = VK_PIPELINE_CREATE_LINK_TIME_OPTIMIZATION_BIT_EXT;
constexpr uint64_t RETAIN = VK_PIPELINE_CREATE_RETAIN_LINK_TIME_OPTIMIZATION_INFO_BIT_EXT;
constexpr uint32_t VALID = VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT;
// Expected together with VALID when a cache passed by the application supplied the shader. Shaders
// from the default cache, from libraries or from binaries leave it unset.
constexpr uint32_t HIT = VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;

// What the device's compile was handed, per shader.
struct compiled_shader {
   // The runtime's stage number. Shifting 1 by it gives the stage's bit in the masks, so the
   // fragment stage, number 4, has 0x10.
   int32_t stage;
   uint32_t flags;
   // The bit of the stage that follows in the pipeline, even when that stage is compiled in
   // another partition; 0 for the fragment stage.
   uint32_t next_stage;
   uint32_t set_layouts;
   uint32_t push_ranges;
   // Read from the IR at the time of the compile, after the runtime has merged the info of both
   // tessellation stages.
   uint32_t tcs_vertices_out, primitive_mode, spacing, ccw, point_mode;
   uint16_t tag; // the stage's ready IR's tag
};
// Points at the list of the living gfx_device. While it is null, logging_compile records nothing.
std::vector<compiled_shader> *compile_log;

// Records first and then passes the same arguments to mock_compile, so the mock's own log and its
// preset result still apply, and the shaders of a failing compile are recorded as well.
VkResult logging_compile(vk_device_obj *device, uint32_t count, vk_shader_compile_info *infos,
                         const vk_gfx_pipeline_state *state, const vk_feature_table *features,
                         const VkAllocationCallbacks *alloc, vk_shader_obj **out)
{
   for (uint32_t i = 0; i < count && compile_log; i++) {
      const nir_shader_info &n = infos[i].nir->info;
      // Copies plain values out of the IR, so that a test can read them after the creation
      // whatever has become of the IR. The stage's tag travels in workgroup_size[0].
      compile_log->push_back({infos[i].stage, infos[i].flags, infos[i].next_stage_mask,
                              infos[i].set_layout_count, infos[i].push_range_count,
                              n.tess.tcs_vertices_out, n.tess.primitive_mode, n.tess.spacing,
                              n.tess.ccw, n.tess.point_mode, n.workgroup_size[0]});
   }
   return mock_compile(device, count, infos, state, features, alloc, out);
}

// The mock operations with a compile that records what it was handed.
vk_device_shader_ops gfx_ops()
{
   // Changes a copy, so the shared mock table that pipeline_device installs stays as it is.
   vk_device_shader_ops ops = mock_device_shader_ops;
   ops.compile = logging_compile;
   return ops;
}
// Lives at namespace scope because each gfx_device stores its address in the runtime's device.
const vk_device_shader_ops GFX_OPS = gfx_ops();

// A set layout the test owns; the last reference counts its destruction.
struct gfx_set_layout {
   // Has to stay the first member: the destroy callback casts the address of the set layout back
   // to the whole record.
   vk_set_layout_obj obj = {};
   int destroyed = 0;
   explicit gfx_set_layout(uint8_t hash_byte)
   {
      // The reference held by the test. Pipelines add and drop their own, so the count is back at
      // 1 once they are gone.
      obj.ref_count = 1;
      // Shader keys depend on this hash, so records made with 0xa1 and 0xb2 count as different set
      // layouts.
      memset(obj.hash, hash_byte, 32);
      // Counts instead of freeing, since the record is a local variable of the test.
      obj.destroy = [](vk_device_obj *, vk_set_layout_obj *l) {
         reinterpret_cast<gfx_set_layout *>(l)->destroyed++;
      };
   }
};

// A pipeline layout record of the test (the runtime reads it, never frees it here).
struct gfx_layout {
   vk_pipeline_layout_obj obj = {};
   explicit gfx_layout(std::vector<vk_set_layout_obj *> sets = {},
                        std::vector<VkPushConstantRange> ranges = {}, uint32_t flags = 0)
   {
      obj.flags = flags;
      // Null entries count too: the list {nullptr, &s1.obj, &s2.obj} gives a count of 3 with slot
      // 0 empty.
      obj.set_count = (uint32_t)sets.size();
      for (size_t i = 0; i < sets.size(); i++)
         obj.set_layouts[i] = sets[i];
      obj.push_range_count = (uint32_t)ranges.size();
      for (size_t i = 0; i < ranges.size(); i++)
         obj.push_ranges[i] = ranges[i];
   }
   // The handle refers to this record, so the gfx_layout must stay alive and in place while a
   // creation uses it.
   VkPipelineLayout handle() { return vk_obj_to_handle<VkPipelineLayout>(&obj); }
};

// Replaces the operation table that the base constructor has just installed with the recording
// one, and adds short helpers for creating and destroying pipelines.
struct gfx_device : pipeline_device {
   std::vector<compiled_shader> compiled;
   gfx_device()
   {
      rt.device->shader_ops = &GFX_OPS;
      compile_log = &compiled;
   }
   // The list is about to be destroyed, so the global pointer may not outlive it.
   ~gfx_device() { compile_log = nullptr; }

   // Creates one pipeline and hands back the raw result, for tests that expect a failure. With no
   // cache argument the runtime is left with the device's default cache, if one was set.
   VkResult create(gfx_desc &d, VkPipeline *out, vk_pipeline_cache_obj *cache = nullptr)
   {
      *out = VK_NULL_HANDLE;
      return vk_generic_CreateGraphicsPipelines(handle(), vk_obj_to_handle<VkPipelineCache>(cache), 1,
                                                d.get(), nullptr, out);
   }
   // For creations that have to succeed. A failure is noted without stopping the test, and the
   // caller then gets the handle that create left.
   VkPipeline make(gfx_desc &d, vk_pipeline_cache_obj *cache = nullptr)
   {
      VkPipeline p;
      EXPECT_EQ(create(d, &p, cache), VK_SUCCESS);
      return p;
   }
   void destroy(VkPipeline p) { vk_generic_DestroyPipeline(handle(), p, nullptr); }
   // The stages of each compile call so far.
   std::vector<std::vector<int32_t>> calls() const { return log.compiled; }
};

vk_gfx_pipeline_obj *gfx_of(VkPipeline p)
{
   return vk_gfx_pipeline_from_handle(p);
}

// Lists the stages as the pipeline stores them, which is linking order and not the order of the
// create info.
std::vector<int32_t> stored_stages(VkPipeline p)
{
   std::vector<int32_t> s;
   for (uint32_t i = 0; i < gfx_of(p)->stage_count; i++)
      s.push_back(gfx_of(p)->stages[i].stage);
   return s;
}

// ---- Compile info ----------------------------------------------------------------------------

struct built_info {
   // Filled by one build call together with state and storage, so the three are kept side by side
   // for as long as the info is read.
   vk_gfx_compile_info info;
   vk_gfx_pipeline_state state;
   vk_gfx_all_state storage;
   vk_device_obj *device;
   VkResult result;
   built_info(vk_device_obj *dev, gfx_desc &d) : device(dev)
   {
      result = vk_gfx_compile_info_build(dev, &info, &state, &storage, d.get());
   }
   // Runs whatever the result was, so the info of a failed build is released here too.
   ~built_info() { vk_gfx_compile_info_release(device, &info); }
   std::vector<int32_t> stages() const
   {
      std::vector<int32_t> s;
      for (uint32_t i = 0; i < info.stage_count; i++)
         s.push_back(info.stages[i].stage);
      return s;
   }
   // Partition p covers the stage positions from bound p up to, but not including, bound p + 1, so
   // n partitions have n + 1 bounds. For example, {0, 2, 3} means positions 0 and 1 together and
   // position 2 alone.
   std::vector<uint32_t> bounds() const
   {
      if (!info.partition_count)
         return {};
      return std::vector<uint32_t>(info.partition_bounds, info.partition_bounds + info.partition_count + 1);
   }
   // Looks the position up through stage_index. Ask for stages the pipeline has, as an absent one
   // has VK_GFX_NO_STAGE instead of a position.
   const uint8_t *shader_key(int32_t stage) const { return info.stages[info.stage_index[stage]].shader_key; }
};

// Gives the stages in a mixed order and expects vertex, control, evaluation, geometry, fragment
// back.
TEST(GfxCompileInfo, StagesSortIntoLinkingOrderWithTheirIndex)
{
   gfx_device g;
   gfx_desc d;
   for (int32_t s : {FS, GS, VS, TES, TCS})
      d.stage(s);
   built_info b(g.dev(), d);
   ASSERT_EQ(b.result, VK_SUCCESS);
   EXPECT_EQ(b.stages(), (std::vector<int32_t>{VS, TCS, TES, GS, FS}));
   // The index is the inverse of the list: looked up by stage it gives the position, here 0 for
   // vertex and 4 for fragment.
   for (uint32_t i = 0; i < b.info.stage_count; i++)
      EXPECT_EQ(b.info.stage_index[b.info.stages[i].stage], i);
   for (int32_t s : {TASK, MESH})
      EXPECT_EQ(b.info.stage_index[s], VK_GFX_NO_STAGE);
   EXPECT_EQ(b.info.retain_link_time_info, 0);
   for (uint32_t i = b.info.stage_count; i < VK_GFX_STAGE_SLOTS; i++)
      EXPECT_EQ(b.info.stages[i].stage, 0) << "positions past the count are zero";
}

// Which stages are compiled together, by device flag, libraries and link-time optimisation.
TEST(GfxCompileInfo, Partitions)
{
   // Where a split applies, the cut falls before the fragment stage, so vertex and geometry stay
   // together. Link-time optimisation undoes the split that libraries cause but not the one the
   // device asks for, as the two rows with LTO show.
   struct row {
      const char *what;
      std::vector<int32_t> stages;
      bool always_split;
      // Chains the library info with an empty list, which is enough to split the stages.
      bool chain_libraries;
      uint64_t flags;
      bool link_all;
      std::vector<uint32_t> bounds;
      // Expected stage bits of each partition: vertex 0x1 and geometry 0x8 make 0x9, and fragment
      // is 0x10.
      std::vector<uint32_t> masks;
   } rows[] = {
      {"one linked group", {VS, FS}, false, false, 0, true, {0, 2}, {0x11}},
      {"split device", {VS, GS, FS}, true, false, 0, false, {0, 2, 3}, {0x9, 0x10}},
      {"split, fragment alone", {FS}, true, false, 0, false, {0, 1}, {0x10}},
      {"split, no fragment", {VS, GS}, true, false, 0, false, {0, 2}, {0x9}},
      {"libraries without optimisation", {VS, FS}, false, true, 0, false, {0, 1, 2}, {0x1, 0x10}},
      {"libraries with optimisation", {VS, FS}, false, true, LTO, true, {0, 2}, {0x11}},
      {"split device with optimisation", {VS, FS}, true, true, LTO, false, {0, 1, 2}, {0x1, 0x10}},
      {"no stages", {}, false, false, 0, true, {}, {}},
      {"no stages, split", {}, true, false, 0, false, {}, {}},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      gfx_device g;
      g.rt.device->gfx_always_split = r.always_split;
      gfx_desc d;
      for (int32_t s : r.stages)
         d.stage(s);
      d.chain_libraries = r.chain_libraries;
      d.flags = r.flags;
      built_info b(g.dev(), d);
      ASSERT_EQ(b.result, VK_SUCCESS);
      EXPECT_EQ(b.info.link_all, r.link_all);
      // Without stages there is no partition at all, even where link_all is true.
      EXPECT_EQ(b.info.partition_count, r.masks.size());
      EXPECT_EQ(b.bounds(), r.bounds);
      for (size_t p = 0; p < r.masks.size(); p++)
         EXPECT_EQ(b.info.partition_stages[p], r.masks[p]);
      // The device hashes the state once per keyed partition, for the partition's stages.
      EXPECT_EQ(g.log.hashed_stages, r.masks);
   }
}

// A shader key covers its partition's stages and everything that decides their code; with
// split partitions the fragment stage no longer decides the vertex stage's key.
TEST(GfxCompileInfo, ShaderKeysFollowWhatDecidesTheCode)
{
   gfx_set_layout set_a(0xa1), set_b(0xb2);
   // The reference. Each of the three layouts after it changes one thing: the set's hash, the size
   // of the push range from 16 to 32, or the independent sets flag.
   gfx_layout base_layout({&set_a.obj}, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}});
   gfx_layout other_set({&set_b.obj}, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}});
   gfx_layout other_push({&set_a.obj}, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 32}});
   gfx_layout independent({&set_a.obj}, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}},
                           VK_PIPELINE_LAYOUT_CREATE_INDEPENDENT_SETS_BIT_EXT);
   struct variant {
      const char *what;
      uint16_t vs_tag, fs_tag;
      gfx_layout *layout;
      uint64_t flags;
      uint8_t state_hash;
      // Whether the vertex key must differ from the reference, first with both stages in one
      // partition and then with the stages split.
      bool vs_changes_linked, vs_changes_split;
   } rows[] = {
      {"the same", 1, 1, &base_layout, 0, 0, false, false},
      {"another vertex shader", 2, 1, &base_layout, 0, 0, true, true},
      {"another fragment shader", 1, 2, &base_layout, 0, 0, true, false},
      {"another set layout", 1, 1, &other_set, 0, 0, true, true},
      {"another push range", 1, 1, &other_push, 0, 0, true, true},
      {"independent sets", 1, 1, &independent, 0, 0, true, true},
      {"internal representations captured", 1, 1, &base_layout,
       VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR, 0, true, true},
      {"other state", 1, 1, &base_layout, 0, 7, true, true},
   };
   // Builds the compile info on a new device and copies both keys out, because the info is
   // released when the lambda ends. The state hash is set before the build, which is when the
   // device is asked for it.
   auto keys = [](bool split, const variant &v, uint8_t vs[32], uint8_t fs[32]) {
      gfx_device g;
      g.rt.device->gfx_always_split = split;
      g.log.state_hash = v.state_hash;
      gfx_desc d;
      d.stage(VS, v.vs_tag);
      d.stage(FS, v.fs_tag);
      d.layout = v.layout->handle();
      d.flags = v.flags;
      built_info b(g.dev(), d);
      ASSERT_EQ(b.result, VK_SUCCESS);
      memcpy(vs, b.shader_key(VS), 32);
      memcpy(fs, b.shader_key(FS), 32);
   };
   for (bool split : {false, true}) {
      uint8_t vs0[32], fs0[32];
      // The reference is taken once for each split setting, so keys of linked and split stages are
      // not compared with each other.
      keys(split, rows[0], vs0, fs0);
      EXPECT_NE(memcmp(vs0, fs0, 32), 0) << "stages of one partition have keys of their own";
      // Row 0 runs again here: the same input on another device has to give the same key.
      for (const variant &v : rows) {
         SCOPED_TRACE(v.what);
         SCOPED_TRACE(split);
         uint8_t vs[32], fs[32];
         keys(split, v, vs, fs);
         // The two columns part at "another fragment shader": linked, the vertex key covers the
         // fragment code too; split, it does not.
         EXPECT_EQ(memcmp(vs, vs0, 32) != 0, split ? v.vs_changes_split : v.vs_changes_linked);
      }
   }
}

// Precompile keys follow the stage and its robustness; binaries supply keys of their own.
TEST(GfxCompileInfo, PrecompileKeysComeFromTheStageUnlessBinariesAreGiven)
{
   gfx_device g;
   gfx_desc d;
   d.stage(VS);
   {
      built_info b(g.dev(), d);
      // Works out the expected key by hand, step by step: the device's defaults, then the
      // robustness chained to the pipeline and to the stage, then the stage's hash with the
      // result.
      vk_robustness_state defaults, robustness;
      vk_device_robustness_defaults(g.dev(), &defaults);
      vk_stage_robustness_resolve(&defaults, &robustness, d.info.pNext, d.stages[0].pNext);
      uint8_t want[32];
      vk_stage_hash(0, &d.stages[0], &robustness, want);
      EXPECT_EQ(memcmp(b.info.stages[0].precomp_key, want, 32), 0);
   }
   // The handle refers to no real binary, so the build has to notice that binaries are given
   // without opening one.
   d.binaries = {vk_obj_to_handle<VkPipelineBinaryKHR>((void *)0x10)};
   built_info b(g.dev(), d);
   const uint8_t zero[32] = {};
   // A zero key stands for one not computed here. FromBinariesNothingIsCompiled checks that the
   // key then arrives with the binary.
   EXPECT_EQ(memcmp(b.info.stages[0].precomp_key, zero, 32), 0);
}

// ---- Creation --------------------------------------------------------------------------------

TEST(GfxPipeline, StagesCompileAsOneLinkedGroup)
{
   gfx_device g;
   gfx_desc d;
   // Stages are added out of order on purpose of the check below, which expects the compile call
   // in linking order.
   d.stage(FS);
   nir_shader_ir *tcs = d.stage(TCS);
   nir_shader_ir *tes = d.stage(TES);
   d.stage(VS);
   // The control stage holds the vertex count and the evaluation stage the other values, so each
   // IR starts with one part of what both must show when compiled.
   tcs->info.tess.tcs_vertices_out = 3;
   tes->info.tess.primitive_mode = 2;
   tes->info.tess.spacing = 1;
   tes->info.tess.ccw = 1;
   VkPipeline p = g.make(d);
   ASSERT_EQ(g.calls(), (std::vector<std::vector<int32_t>>{{VS, TCS, TES, FS}}));
   struct want {
      int32_t stage;
      // Bit of the next stage that is present. There is no geometry stage here, so evaluation goes
      // straight to fragment, 0x10.
      uint32_t next;
   } wants[] = {{VS, 0x2}, {TCS, 0x4}, {TES, 0x10}, {FS, 0}};
   for (size_t i = 0; i < 4; i++) {
      const compiled_shader &c = g.compiled[i];
      EXPECT_EQ(c.stage, wants[i].stage);
      EXPECT_EQ(c.next_stage, wants[i].next);
      EXPECT_EQ(c.flags, (uint32_t)VK_SHADER_CREATE_LINK_STAGE_BIT_EXT);
      const bool tess = c.stage == TCS || c.stage == TES;
      // Both tessellation stages get the merged tessellation info.
      EXPECT_EQ(c.tcs_vertices_out, tess ? 3u : 0u);
      EXPECT_EQ(c.primitive_mode, tess ? 2u : 0u);
      EXPECT_EQ(c.spacing, tess ? 1u : 0u);
      EXPECT_EQ(c.ccw, tess ? 1u : 0u);
   }
   EXPECT_EQ(stored_stages(p), (std::vector<int32_t>{VS, TCS, TES, FS}));
   // 0x17 is vertex 0x1, control 0x2, evaluation 0x4 and fragment 0x10 together.
   EXPECT_EQ(gfx_of(p)->base.stages, 0x17u);
   EXPECT_EQ(gfx_of(p)->base.bind_point, VK_PIPELINE_BIND_POINT_GRAPHICS);
   for (uint32_t i = 0; i < 4; i++) {
      EXPECT_NE(gfx_of(p)->stages[i].shader, nullptr);
      EXPECT_EQ(gfx_of(p)->stages[i].precomp, nullptr) << "no link-time information retained";
   }
   EXPECT_TRUE(gfx_of(p)->base.base.client_visible);
   g.destroy(p);
}

TEST(GfxPipeline, MeshWithoutTaskGetsTheNoTaskFlag)
{
   for (bool task : {false, true}) {
      gfx_device g;
      gfx_desc d;
      d.stage(MESH);
      if (task)
         d.stage(TASK);
      d.stage(FS);
      VkPipeline p = g.make(d);
      ASSERT_EQ(g.compiled.size(), task ? 3u : 2u);
      // The flag is expected on every shader of the pipeline, the fragment shader included, and on
      // none of them once there is a task stage.
      for (const compiled_shader &c : g.compiled) {
         SCOPED_TRACE(c.stage);
         EXPECT_EQ((c.flags & VK_SHADER_CREATE_NO_TASK_SHADER_BIT_EXT) != 0, !task);
         if (c.stage == TASK) {
            EXPECT_EQ(c.next_stage, (uint32_t)VK_SHADER_STAGE_MESH_BIT_EXT);
         }
         if (c.stage == MESH) {
            EXPECT_EQ(c.next_stage, (uint32_t)VK_SHADER_STAGE_FRAGMENT_BIT);
         }
      }
      g.destroy(p);
   }
}

// Split partitions compile apart; the link flag only goes to a partition of several stages.
TEST(GfxPipeline, SplitPartitionsCompileApart)
{
   struct row {
      std::vector<int32_t> stages;
      // The expected compile calls, each with the stages it covers.
      std::vector<std::vector<int32_t>> calls;
      std::vector<uint32_t> link; // per compiled shader
   } rows[] = {
      {{VS, FS}, {{VS}, {FS}}, {0, 0}},
      {{VS, GS, FS}, {{VS, GS}, {FS}}, {1, 1, 0}},
   };
   for (const row &r : rows) {
      gfx_device g;
      gfx_desc d;
      for (int32_t s : r.stages)
         d.stage(s);
      // Linking any library (here none) without link-time optimisation splits the stages.
      d.chain_libraries = true;
      VkPipeline p = g.make(d);
      EXPECT_EQ(g.calls(), r.calls);
      ASSERT_EQ(g.compiled.size(), r.link.size());
      // The link flag has the value 1, so the masked flags can be compared directly with the 0 or
      // 1 of the row.
      for (size_t i = 0; i < r.link.size(); i++)
         EXPECT_EQ(g.compiled[i].flags & VK_SHADER_CREATE_LINK_STAGE_BIT_EXT, r.link[i]);
      // The next stage is known across the split: in the first row the vertex shader is compiled
      // alone and still gets the fragment bit, 0x10. In the second row it gets geometry, 0x8.
      EXPECT_EQ(g.compiled[0].next_stage, 1u << r.stages[1]);
      g.destroy(p);
   }
}

// A pre-rasterization library and a fragment library, linked with and without link-time
// optimisation.
struct two_libraries {
   // Held by reference and used again in the destructor, so the device has to be declared before
   // this record.
   gfx_device &g;
   gfx_desc pre, frag;
   VkPipeline pre_lib = VK_NULL_HANDLE, frag_lib = VK_NULL_HANDLE;
   // Creates both libraries straight away. A test therefore finds two compile calls, vertex and
   // then fragment, before its own pipeline adds any. The extra flags go to both libraries.
   two_libraries(gfx_device &dev, uint64_t lib_flags, vk_pipeline_cache_obj *cache = nullptr) : g(dev)
   {
      pre.stage(VS);
      pre.flags = LIBRARY | lib_flags;
      // The two libraries share out the four parts of a graphics pipeline: vertex input and
      // pre-rasterization here, fragment shader and fragment output below.
      pre.lib_flags = LIB_VERTEX_INPUT | LIB_PRE_RASTER;
      frag.stage(FS);
      frag.flags = LIBRARY | lib_flags;
      frag.lib_flags = LIB_FRAGMENT | LIB_OUTPUT;
      pre_lib = g.make(pre, cache);
      frag_lib = g.make(frag, cache);
   }
   // Runs at the end of the test, after the linked pipeline was destroyed and before the device
   // goes.
   ~two_libraries()
   {
      g.destroy(pre_lib);
      g.destroy(frag_lib);
   }
   // Passes the library handles on while this record goes on owning them.
   void link_into(gfx_desc &d, uint64_t flags)
   {
      d.flags = flags;
      d.libraries = {pre_lib, frag_lib};
   }
};

TEST(GfxPipeline, LibrariesLinkedWithoutOptimisationCompileNothing)
{
   gfx_device g;
   two_libraries libs(g, 0);
   EXPECT_EQ(g.calls(), (std::vector<std::vector<int32_t>>{{VS}, {FS}}));
   EXPECT_EQ(gfx_of(libs.pre_lib)->lib_state.shader_stages, (uint32_t)VK_SHADER_STAGE_VERTEX_BIT);
   gfx_desc d;
   d.feedback = true;
   libs.link_into(d, 0);
   VkPipeline p = g.make(d);
   EXPECT_EQ(g.calls().size(), 2u) << "nothing more compiled";
   EXPECT_EQ(stored_stages(p), (std::vector<int32_t>{VS, FS}));
   EXPECT_EQ(gfx_of(p)->stages[0].shader, gfx_of(libs.pre_lib)->stages[0].shader);
   // Each library stores its single stage at position 0, while the linked pipeline has the
   // fragment stage at position 1.
   EXPECT_EQ(gfx_of(p)->stages[1].shader, gfx_of(libs.frag_lib)->stages[0].shader);
   for (uint32_t i = 0; i < 2; i++)
      EXPECT_TRUE(gfx_of(p)->stages[i].flags & VK_PIPELINE_STAGE_IMPORTED);
   // No hit is reported, as the shaders came from the libraries and not from an application cache.
   EXPECT_EQ(d.pipeline_feedback.flags, VALID);
   g.destroy(p);
}

TEST(GfxPipeline, LinkTimeOptimisationCompilesImportedStagesTogether)
{
   gfx_device g;
   // With RETAIN each library keeps its precompiled shader, which the optimised link below needs
   // in order to compile the stages again.
   two_libraries libs(g, RETAIN);
   EXPECT_NE(gfx_of(libs.pre_lib)->stages[0].precomp, nullptr) << "link-time information retained";
   gfx_desc d;
   libs.link_into(d, LTO);
   VkPipeline p = g.make(d);
   EXPECT_EQ(g.calls(), (std::vector<std::vector<int32_t>>{{VS}, {FS}, {VS, FS}}));
   // Entries 0 and 1 belong to the libraries, so entry 2 is the vertex shader of the linked
   // compile.
   EXPECT_EQ(g.compiled[2].flags, (uint32_t)VK_SHADER_CREATE_LINK_STAGE_BIT_EXT);
   EXPECT_EQ(g.compiled[2].next_stage, (uint32_t)VK_SHADER_STAGE_FRAGMENT_BIT);
   // The pipeline gets newly compiled shaders and not the ones it could import from the libraries.
   EXPECT_NE(gfx_of(p)->stages[0].shader, gfx_of(libs.pre_lib)->stages[0].shader);
   EXPECT_NE(gfx_of(p)->stages[1].shader, gfx_of(libs.frag_lib)->stages[0].shader);
   // RETAIN was given to the libraries but not to this pipeline, so it keeps no precompiled shader
   // of its own.
   EXPECT_EQ(gfx_of(p)->stages[0].precomp, nullptr);
   g.destroy(p);
}

// Link-time optimisation of libraries that kept no link-time information has no IR to compile
// from: the creation fails instead of reading a missing precompiled shader.
TEST(GfxPipeline, LinkTimeOptimisationWithoutRetainedInformationFails)
{
   gfx_device g;
   two_libraries libs(g, 0);
   gfx_desc d;
   libs.link_into(d, LTO);
   VkPipeline p;
   EXPECT_EQ(g.create(d, &p), VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(p, VK_NULL_HANDLE);
}

// A library's stages and set layouts fill only what the pipeline has not got yet.
TEST(GfxPipeline, LibrariesFillEmptySetLayoutSlotsAndStages)
{
   gfx_device g;
   gfx_set_layout s0(1), s1(2), s2(3);
   // The layouts fill each other's gaps: slot 0 comes from this one, slots 1 and 2 from the
   // fragment library's.
   gfx_layout pre_layout({&s0.obj, nullptr}, {}, VK_PIPELINE_LAYOUT_CREATE_INDEPENDENT_SETS_BIT_EXT);
   gfx_layout frag_layout({nullptr, &s1.obj, &s2.obj}, {},
                           VK_PIPELINE_LAYOUT_CREATE_INDEPENDENT_SETS_BIT_EXT);
   gfx_desc pre, frag;
   pre.stage(VS);
   pre.flags = LIBRARY;
   pre.lib_flags = LIB_PRE_RASTER;
   pre.layout = pre_layout.handle();
   frag.stage(FS);
   frag.flags = LIBRARY;
   frag.lib_flags = LIB_FRAGMENT;
   frag.layout = frag_layout.handle();
   VkPipeline a = g.make(pre), b = g.make(frag);
   // The count includes the empty slot 1.
   EXPECT_EQ(gfx_of(a)->set_layout_count, 2u);
   // One reference belongs to the test and one to the library.
   EXPECT_EQ(s0.obj.ref_count, 2u);

   gfx_desc d;
   d.libraries = {a, b};
   d.stage(FS, 9); // the library's fragment stage is kept
   VkPipeline p = g.make(d);
   // Both calls were made for the libraries; a third would mean that the stage tagged 9 had been
   // compiled.
   EXPECT_EQ(g.calls().size(), 2u);
   vk_gfx_pipeline_obj *gp = gfx_of(p);
   // The larger of the two libraries' counts, 2 and 3.
   ASSERT_EQ(gp->set_layout_count, 3u);
   EXPECT_EQ(gp->set_layouts[0], &s0.obj);
   EXPECT_EQ(gp->set_layouts[1], &s1.obj);
   EXPECT_EQ(gp->set_layouts[2], &s2.obj);
   EXPECT_EQ(gp->stages[1].shader, gfx_of(b)->stages[0].shader);

   // The pipeline keeps its set layouts beyond the libraries.
   g.destroy(a);
   g.destroy(b);
   // With both libraries gone, the two references left are the test's and the linked pipeline's.
   EXPECT_EQ(s0.obj.ref_count, 2u);
   EXPECT_EQ(s1.obj.ref_count, 2u);
   g.destroy(p);
   EXPECT_EQ(s0.obj.ref_count, 1u);
   EXPECT_EQ(s2.obj.ref_count, 1u);
   // No count fell to zero, because the test still holds its own references, so the destroy
   // callback has not run.
   EXPECT_EQ(s0.destroyed + s1.destroyed + s2.destroyed, 0);
}

// A library linked from another library keeps the state it merged after that one is gone.
TEST(GfxPipeline, LibraryStateOutlivesTheLibrariesItWasLinkedFrom)
{
   gfx_device g;
   gfx_desc input;
   input.flags = LIBRARY;
   input.lib_flags = LIB_VERTEX_INPUT;
   input.ia.topology = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
   // This library has no shader stage, just the vertex input state.
   VkPipeline vi_lib = g.make(input);
   ASSERT_NE(gfx_of(vi_lib)->lib_state.ia, nullptr);

   gfx_desc pre;
   pre.stage(VS);
   pre.flags = LIBRARY;
   pre.lib_flags = LIB_PRE_RASTER;
   // The library made here declares the pre-rasterization part alone and gets its input assembly
   // state through the link.
   pre.libraries = {vi_lib};
   VkPipeline pre_lib = g.make(pre);
   // Destroyed before the state is read through pre_lib, so a pointer into this library would now
   // dangle.
   g.destroy(vi_lib);
   const vk_gfx_pipeline_obj *pl = gfx_of(pre_lib);
   ASSERT_NE(pl->lib_state.ia, nullptr);
   // Points into pre_lib's own storage, which shows that the state was copied and not borrowed.
   EXPECT_EQ(pl->lib_state.ia, &pl->storage.ia);
   EXPECT_EQ(pl->lib_state.ia->primitive_topology, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP);

   gfx_desc frag;
   frag.stage(FS);
   frag.flags = LIBRARY;
   frag.lib_flags = LIB_FRAGMENT | LIB_OUTPUT;
   VkPipeline frag_lib = g.make(frag);
   gfx_desc d;
   d.libraries = {pre_lib, frag_lib};
   VkPipeline p = g.make(d);
   // The topology has passed through two links by now, from vi_lib to pre_lib and from there to p.
   EXPECT_EQ(gfx_of(p)->dynamic.ia.primitive_topology, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP);
   g.destroy(p);
   g.destroy(pre_lib);
   g.destroy(frag_lib);
}

// ---- Caches and feedback -----------------------------------------------------------------------

TEST(GfxPipeline, CacheHitsReportOnlyForAnApplicationCache)
{
   // In the second round app stays null, so the creations fall back on the default cache set on
   // the device.
   for (bool application : {true, false}) {
      SCOPED_TRACE(application);
      gfx_device g;
      vk_pipeline_cache_obj *app = nullptr;
      if (application)
         app = g.new_cache();
      else
         g.use_default_cache();
      gfx_desc d;
      d.stage(VS);
      d.stage(FS);
      d.feedback = true;
      VkPipeline first = g.make(d, app);
      EXPECT_EQ(d.pipeline_feedback.flags, VALID);
      for (uint32_t i = 0; i < 2; i++)
         EXPECT_EQ(d.stage_feedback[i].flags, VALID);
      // Uses the same description, so this call overwrites the feedback. The results of the first
      // creation had to be checked before it.
      VkPipeline second = g.make(d, app);
      EXPECT_EQ(g.calls().size(), 1u) << "the second creation finds its shaders";
      // The shaders are reused in both rounds, but Vulkan's hit bit speaks of the cache the
      // application passed in.
      EXPECT_EQ(d.pipeline_feedback.flags, application ? VALID | HIT : VALID);
      for (uint32_t i = 0; i < 2; i++)
         EXPECT_EQ(d.stage_feedback[i].flags, application ? VALID | HIT : VALID);
      EXPECT_EQ(gfx_of(first)->stages[0].shader, gfx_of(second)->stages[0].shader);
      g.destroy(first);
      g.destroy(second);
      if (app)
         vk_pipeline_cache_dispose(app, nullptr);
   }
}

// Stage feedback entries follow the create info's stage order, not the linking order.
TEST(GfxPipeline, StageFeedbackFollowsTheCreateInfo)
{
   gfx_device g;
   vk_pipeline_cache_obj *app = g.new_cache();
   // Puts a vertex shader into the cache. A lone vertex stage forms a partition by itself whether
   // or not the device splits, so its key matches that of the split vertex stage below.
   gfx_desc warm;
   warm.stage(VS);
   VkPipeline w = g.make(warm, app);
   gfx_desc d;
   d.stage(FS);
   d.stage(VS);
   d.feedback = true;
   g.rt.device->gfx_always_split = 1; // the vertex stage alone finds its shader
   // The cache keeps the shader after the pipeline that brought it there is gone, so the lookup
   // below still finds it.
   g.destroy(w);
   VkPipeline p = g.make(d, app);
   // Entry 0 is the fragment stage because it was added first, although the vertex stage comes
   // first in linking order.
   EXPECT_EQ(d.stage_feedback[0].flags, VALID) << "fragment compiled";
   EXPECT_EQ(d.stage_feedback[1].flags, VALID | HIT) << "vertex found";
   // One compiled stage is enough to keep the hit bit off the whole pipeline.
   EXPECT_EQ(d.pipeline_feedback.flags, VALID);
   g.destroy(p);
   // Every stage found: the pipeline reports a hit too.
   VkPipeline again = g.make(d, app);
   EXPECT_EQ(d.stage_feedback[0].flags, VALID | HIT);
   EXPECT_EQ(d.stage_feedback[1].flags, VALID | HIT);
   EXPECT_EQ(d.pipeline_feedback.flags, VALID | HIT);
   g.destroy(again);
   vk_pipeline_cache_dispose(app, nullptr);
}

TEST(GfxPipeline, CompileRequiredWhenAnythingIsMissing)
{
   gfx_device g;
   vk_pipeline_cache_obj *app = g.new_cache();
   // The two layouts differ in the size of the push range, 16 against 32 bytes, which is enough to
   // change the shader keys.
   gfx_layout a({}, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16}}), b({}, {{VK_SHADER_STAGE_VERTEX_BIT, 0, 32}});
   gfx_desc d;
   d.stage(VS);
   d.stage(FS);
   d.layout = a.handle();
   d.flags = VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
   VkPipeline p;
   EXPECT_EQ(g.create(d, &p, app), VK_PIPELINE_COMPILE_REQUIRED) << "nothing precompiled";
   EXPECT_EQ(p, VK_NULL_HANDLE);
   d.flags = 0;
   VkPipeline made = g.make(d, app);
   // The stages are precompiled now, but another layout needs other shaders.
   d.flags = VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
   d.layout = b.handle();
   EXPECT_EQ(g.create(d, &p, app), VK_PIPELINE_COMPILE_REQUIRED);
   EXPECT_EQ(p, VK_NULL_HANDLE);
   d.layout = a.handle();
   // Back on the first layout the shaders are in the cache, so the flag no longer stops the
   // creation.
   EXPECT_EQ(g.create(d, &p, app), VK_SUCCESS);
   // The one call comes from the creation without the flag. The two refused creations and the
   // cached one compiled nothing.
   EXPECT_EQ(g.calls().size(), 1u);
   g.destroy(made);
   g.destroy(p);
   vk_pipeline_cache_dispose(app, nullptr);
}

TEST(GfxPipeline, CreateLoopGoesOnAfterCompileRequired)
{
   for (bool early : {false, true}) {
      SCOPED_TRACE(early);
      gfx_device g;
      gfx_desc fails, works;
      fails.stage(VS);
      fails.flags = VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT |
                    (early ? VK_PIPELINE_CREATE_EARLY_RETURN_ON_FAILURE_BIT : 0);
      works.stage(VS);
      // Copies the create infos, but what they point at still belongs to fails and works, which
      // must live through the call.
      VkGraphicsPipelineCreateInfo infos[2] = {*fails.get(), *works.get()};
      // Both start as values other than null, so a null afterwards was written by the call, even
      // for a pipeline it did not reach.
      VkPipeline out[2] = {(VkPipeline)(uintptr_t)1, (VkPipeline)(uintptr_t)1};
      // The call reports the failure of the first pipeline even when the second one was created.
      EXPECT_EQ(vk_generic_CreateGraphicsPipelines(g.handle(), VK_NULL_HANDLE, 2, infos, nullptr, out),
                VK_PIPELINE_COMPILE_REQUIRED);
      EXPECT_EQ(out[0], VK_NULL_HANDLE);
      // With the early return flag the loop stops at the first pipeline and the second handle is
      // null; without it the second pipeline is made.
      EXPECT_EQ(out[1] != VK_NULL_HANDLE, !early);
      // May be null after an early return; Vulkan ignores the destruction of a null handle.
      g.destroy(out[1]);
   }
}

// ---- Pipeline binaries -------------------------------------------------------------------------

// The binaries a pipeline yields, in the order creation takes them back.
std::vector<VkPipelineBinaryKHR> binaries_of(gfx_device &g, VkPipeline p)
{
   std::vector<VkPipelineBinaryKHR> out;
   const vk_gfx_pipeline_obj *gp = gfx_of(p);
   // For each stage the precompiled shader comes first, if the pipeline kept one, and then the
   // compiled shader. Vertex and fragment with RETAIN give four binaries: vertex precompiled,
   // vertex shader, fragment precompiled, fragment shader.
   for (uint32_t i = 0; i < gp->stage_count; i++) {
      VkPipelineBinaryKHR b;
      if (gp->stages[i].precomp) {
         EXPECT_EQ(vk_pipeline_binary_from_precomp(g.dev(), gp->stages[i].precomp, nullptr, &b), VK_SUCCESS);
         out.push_back(b);
      }
      EXPECT_EQ(vk_pipeline_binary_from_shader(g.dev(), gp->stages[i].shader, nullptr, &b), VK_SUCCESS);
      out.push_back(b);
   }
   // The caller owns the binaries and gives them back through destroy_binaries.
   return out;
}

void destroy_binaries(gfx_device &g, const std::vector<VkPipelineBinaryKHR> &bins)
{
   for (VkPipelineBinaryKHR b : bins)
      vk_generic_DestroyPipelineBinaryKHR(g.handle(), b, nullptr);
}

TEST(GfxPipeline, FromBinariesNothingIsCompiled)
{
   for (bool retain : {false, true}) {
      for (bool default_cache : {false, true}) {
         SCOPED_TRACE(retain);
         SCOPED_TRACE(default_cache);
         gfx_device g;
         if (default_cache)
            g.use_default_cache();
         gfx_desc src;
         src.stage(FS);
         src.stage(VS);
         src.flags = retain ? RETAIN : 0;
         VkPipeline from = g.make(src);
         const std::vector<VkPipelineBinaryKHR> bins = binaries_of(g, from);
         // With RETAIN there are two binaries per stage, otherwise one.
         EXPECT_EQ(bins.size(), retain ? 4u : 2u);
         // Compiles up to this point belong to the source pipeline; the count may not grow when
         // the binaries are used.
         const size_t compiles = g.calls().size();

         gfx_desc d;
         d.stage(FS);
         d.stage(VS);
         // Has to match the source's flags, because RETAIN decides whether a stage takes two
         // binaries or one from the list.
         d.flags = src.flags;
         d.feedback = true;
         d.binaries = bins;
         VkPipeline p = g.make(d);
         EXPECT_EQ(g.calls().size(), compiles);
         const vk_gfx_pipeline_obj *gp = gfx_of(p);
         ASSERT_EQ(stored_stages(p), (std::vector<int32_t>{VS, FS}));
         for (uint32_t i = 0; i < 2; i++) {
            EXPECT_EQ(memcmp(gp->stages[i].shader_key, gfx_of(from)->stages[i].shader_key, 32), 0);
            EXPECT_EQ(gp->stages[i].precomp != nullptr, retain);
            if (retain) {
               // Checked with RETAIN alone, as without it no precompiled binary is there to bring
               // the key.
               EXPECT_EQ(memcmp(gp->stages[i].precomp_key, gfx_of(from)->stages[i].precomp_key, 32), 0);
            }
            EXPECT_EQ(d.stage_feedback[i].flags, VALID);
         }

         // Too few binaries for the stages.
         d.binaries.pop_back();
         // The list is now one short, 3 of 4 or 1 of 2, and the creation must fail without a
         // handle.
         VkPipeline none;
         EXPECT_EQ(g.create(d, &none), VK_ERROR_UNKNOWN);
         EXPECT_EQ(none, VK_NULL_HANDLE);
         g.destroy(p);
         g.destroy(from);
         destroy_binaries(g, bins);
      }
   }
}

TEST(GfxPipeline, UnreadablePrecompiledBinaryFails)
{
   gfx_device g;
   gfx_desc src;
   src.stage(VS);
   src.flags = RETAIN;
   VkPipeline from = g.make(src);
   std::vector<VkPipelineBinaryKHR> bins = binaries_of(g, from);
   const uint8_t key[32] = {7};
   const uint8_t junk[7] = {1, 2, 3, 4, 5, 6, 7};
   VkPipelineBinaryKHR bad;
   // Creating the binary succeeds whatever its bytes are; the failure is expected later, when a
   // pipeline creation tries to read them.
   ASSERT_EQ(vk_pipeline_binary_create(g.dev(), nullptr, key, 32, junk, sizeof(junk), &bad), VK_SUCCESS);
   gfx_desc d;
   d.stage(VS);
   d.flags = RETAIN;
   // The single stage takes two binaries, the precompiled one first. The unreadable data replaces
   // that one, while bins[1] is still the proper shader.
   d.binaries = {bad, bins[1]};
   VkPipeline p;
   EXPECT_EQ(g.create(d, &p), VK_ERROR_UNKNOWN);
   EXPECT_EQ(p, VK_NULL_HANDLE);
   // Added to the list so that one call destroys it along with the two real binaries.
   bins.push_back(bad);
   destroy_binaries(g, bins);
   g.destroy(from);
}

// ---- Failures ----------------------------------------------------------------------------------

// Refusing each allocation of a creation in turn fails it cleanly: no handle, nothing kept.
TEST(GfxPipeline, AllocationFailuresLeaveNothingBehind)
{
   for (bool cached : {false, true}) {
      SCOPED_TRACE(cached);
      bool succeeded = false;
      // Each round lets the creation get one allocation further, until it succeeds and each
      // refusal before that has been tried. The limit of 64 ends the loop if no round succeeds,
      // and the check after it then fails.
      for (int n = 0; n < 64 && !succeeded; n++) {
         SCOPED_TRACE(n);
         gfx_device g;
         // Taken before the application cache is made, so the cache has to be gone as well when
         // the counts are compared.
         const int live = g.rt.alloc.live;
         vk_pipeline_cache_obj *app = cached ? g.new_cache() : nullptr;
         gfx_desc d;
         d.stage(VS);
         d.stage(FS);
         // Set once the cache and the description are ready, so the refusal falls on the creation
         // itself.
         g.rt.alloc.fail_after = n;
         VkPipeline p;
         const VkResult r = g.create(d, &p, app);
         // Refusals are switched off before the pipeline and the cache are destroyed.
         g.rt.alloc.fail_after = -1;
         if (r == VK_SUCCESS) {
            succeeded = true;
            g.destroy(p);
         } else {
            EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY);
            EXPECT_EQ(p, VK_NULL_HANDLE);
         }
         if (app)
            vk_pipeline_cache_dispose(app, nullptr);
         EXPECT_EQ(g.rt.alloc.live, live);
      }
      EXPECT_TRUE(succeeded);
   }
}

TEST(GfxPipeline, DeviceWithoutShaderOperationsRefusesCreation)
{
   gfx_device g;
   // Takes away the table that the constructor of gfx_device installed.
   g.rt.device->shader_ops = nullptr;
   gfx_desc d;
   d.stage(VS);
   VkPipeline p;
   EXPECT_EQ(g.create(d, &p), VK_ERROR_FEATURE_NOT_PRESENT);
   EXPECT_EQ(p, VK_NULL_HANDLE);
   EXPECT_EQ(g.rt.alloc.live, 0);
}

TEST(GfxPipeline, CompileFailureFailsTheCreation)
{
   gfx_device g;
   // logging_compile passes the call on to the mock, so this preset result comes back from the
   // device's compile.
   g.log.compile_result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
   gfx_desc d;
   d.stage(VS);
   d.stage(FS);
   const int live = g.rt.alloc.live;
   VkPipeline p;
   EXPECT_EQ(g.create(d, &p), VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(p, VK_NULL_HANDLE);
   EXPECT_EQ(g.rt.alloc.live, live);
}

// ---- Pipeline operations -----------------------------------------------------------------------

TEST(GfxPipeline, ExecutablesWalkTheStagesInOrder)
{
   gfx_device g;
   gfx_desc d;
   d.stage(FS);
   d.stage(VS);
   VkPipeline p = g.make(d);
   // The vertex shader has one executable, the fragment shader two.
   reinterpret_cast<mock_shader *>(gfx_of(p)->stages[1].shader)->executables = 2;
   const VkPipelineInfoKHR info = {VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR, nullptr, p};
   uint32_t count = 0;
   ASSERT_EQ(vk_generic_GetPipelineExecutablePropertiesKHR(g.handle(), &info, &count, nullptr), VK_SUCCESS);
   // One executable of the vertex shader and two of the fragment shader.
   EXPECT_EQ(count, 3u);
   VkPipelineExecutablePropertiesKHR props[3] = {};
   // The count still holds 3 from the query before, which is the room in props.
   ASSERT_EQ(vk_generic_GetPipelineExecutablePropertiesKHR(g.handle(), &info, &count, props), VK_SUCCESS);
   // Each name is the stage number, a dot and the index inside that shader, so 4.1 is the second
   // executable of the fragment stage.
   EXPECT_STREQ(props[0].name, "0.0");
   EXPECT_STREQ(props[1].name, "4.0");
   EXPECT_STREQ(props[2].name, "4.1");
   // Room for one of the three: the call fills that one, leaves the count at 1 and reports the
   // list as incomplete.
   count = 1;
   EXPECT_EQ(vk_generic_GetPipelineExecutablePropertiesKHR(g.handle(), &info, &count, props), VK_INCOMPLETE);
   EXPECT_EQ(count, 1u);

   struct row {
      // Counts over the whole pipeline. Index 2 passes the vertex shader's one executable and
      // becomes index 1 of the fragment shader; index 3 is past the end.
      uint32_t index;
      std::pair<int32_t, uint32_t> asked; // {-1, 0}: no shader asked
   } rows[] = {{0, {VS, 0}}, {1, {FS, 0}}, {2, {FS, 1}}, {3, {-1, 0}}};
   for (const row &r : rows) {
      SCOPED_TRACE(r.index);
      g.log.stat_queries.clear();
      g.log.repr_queries.clear();
      VkPipelineExecutableInfoKHR e = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR, nullptr, p, r.index};
      // Starts at 5, which is none of the expected counts, so the call must have written the
      // result.
      uint32_t n = 5;
      EXPECT_EQ(vk_generic_GetPipelineExecutableStatisticsKHR(g.handle(), &e, &n, nullptr), VK_SUCCESS);
      EXPECT_EQ(n, r.asked.first < 0 ? 0u : 1u);
      n = 5;
      EXPECT_EQ(vk_generic_GetPipelineExecutableInternalRepresentationsKHR(g.handle(), &e, &n, nullptr),
                VK_SUCCESS);
      // The mock reports two representations but one statistic for each executable.
      EXPECT_EQ(n, r.asked.first < 0 ? 0u : 2u);
      if (r.asked.first < 0) {
         // An index past the end gives success with a count of 0, and no shader is asked.
         EXPECT_TRUE(g.log.stat_queries.empty());
      } else {
         ASSERT_EQ(g.log.stat_queries.size(), 1u);
         EXPECT_EQ(g.log.stat_queries[0], r.asked);
         ASSERT_EQ(g.log.repr_queries.size(), 1u);
         EXPECT_EQ(g.log.repr_queries[0], r.asked);
      }
   }
   g.destroy(p);
}

TEST(GfxPipeline, GetShaderByStage)
{
   gfx_device g;
   gfx_desc d;
   d.stage(VS);
   d.stage(FS);
   VkPipeline p = g.make(d);
   // Goes through the pipeline's own table of operations, so the test covers the functions
   // installed for graphics pipelines.
   vk_pipeline_obj *base = &gfx_of(p)->base;
   EXPECT_EQ(base->ops->get_shader(base, VS), gfx_of(p)->stages[0].shader);
   EXPECT_EQ(base->ops->get_shader(base, FS), gfx_of(p)->stages[1].shader);
   // A stage the pipeline lacks gives null, unlike a compute pipeline, which returns its one
   // shader for whatever stage is asked.
   EXPECT_EQ(base->ops->get_shader(base, GS), nullptr);
   EXPECT_EQ(base->ops->get_shader(base, ZORN_SHADER_COMPUTE), nullptr);
   g.destroy(p);
}

// Binding covers every graphics stage the device supports, null where the pipeline has none.
TEST(GfxPipeline, BindCoversEverySupportedStage)
{
   struct row {
      bool tess_geom, task_mesh;
      std::vector<int32_t> stages;
   } rows[] = {
      {false, false, {VS, FS}},
      {true, false, {VS, TCS, TES, GS, FS}},
      {true, true, {VS, TCS, TES, GS, TASK, MESH, FS}},
   };
   for (const row &r : rows) {
      gfx_device g;
      vk_feature_table &f = g.rt.pdev->supported_features;
      // The supported features decide which stages a bind covers; the pipeline itself has a vertex
      // and a fragment stage in every row.
      f.tessellationShader = f.geometryShader = r.tess_geom;
      f.taskShaderEXT = f.meshShaderEXT = r.task_mesh;
      gfx_desc d;
      d.stage(VS);
      d.stage(FS);
      VkPipeline p = g.make(d);
      test_command_buffer tc(g.dev());
      vk_generic_CmdBindPipeline(vk_command_buffer_to_handle(&tc.cmd), VK_PIPELINE_BIND_POINT_GRAPHICS, p);
      ASSERT_EQ(g.log.bound.size(), 1u);
      // Task and mesh come after geometry and before fragment in the order of the bind.
      EXPECT_EQ(g.log.bound[0], r.stages);
      for (size_t i = 0; i < r.stages.size(); i++)
         EXPECT_EQ(g.log.bound_null[0][i], r.stages[i] != VS && r.stages[i] != FS) << r.stages[i];
      EXPECT_EQ(g.log.dynamic_state_calls, 1u);
      uint32_t bits = 0;
      for (int32_t s : r.stages)
         bits |= 1u << s;
      // Stages bound with a null shader are marked as well: the second row gives 0x1f although the
      // pipeline has two shaders.
      EXPECT_EQ(tc.cmd.bound_stages, bits);

      // Unbinding through the kind's operation with no pipeline.
      gfx_of(p)->base.ops->bind(&tc.cmd, nullptr);
      ASSERT_EQ(g.log.bound.size(), 2u);
      EXPECT_EQ(g.log.bound[1], r.stages);
      for (size_t i = 0; i < r.stages.size(); i++)
         EXPECT_TRUE(g.log.bound_null[1][i]);
      EXPECT_EQ(tc.cmd.bound_stages, 0u);
      // Still 1 from the first bind, since unbinding sets no dynamic state.
      EXPECT_EQ(g.log.dynamic_state_calls, 1u);
      g.destroy(p);
   }
}

// A shader object for any graphics stage unbinds every stage a graphics pipeline bound; the
// compute stage is left alone.
TEST(GfxPipeline, ShaderObjectsUnbindThePipelineStages)
{
   gfx_device g;
   // Geometry is the one feature switched on, so the bind covers vertex, geometry and fragment.
   g.rt.pdev->supported_features.geometryShader = 1;
   gfx_desc d;
   d.stage(VS);
   d.stage(FS);
   VkPipeline p = g.make(d);
   test_command_buffer tc(g.dev());
   vk_generic_CmdBindPipeline(vk_command_buffer_to_handle(&tc.cmd), VK_PIPELINE_BIND_POINT_GRAPHICS, p);
   // Sets the compute bit by hand, with no compute pipeline bound, to show that the unbind leaves
   // it in place.
   tc.cmd.bound_stages |= 1u << ZORN_SHADER_COMPUTE;
   // Names the geometry stage alone, for which the pipeline has no shader; all three stages of the
   // graphics bind still have to be unbound.
   vk_cmd_unbind_pipeline_stages(&tc.cmd, VK_SHADER_STAGE_GEOMETRY_BIT);
   ASSERT_EQ(g.log.bound.size(), 2u);
   EXPECT_EQ(g.log.bound[1], (std::vector<int32_t>{VS, GS, FS}));
   EXPECT_EQ(tc.cmd.bound_stages, 1u << ZORN_SHADER_COMPUTE);
   g.destroy(p);
}

} // namespace
