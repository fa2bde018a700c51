// The shader stage packets of each generation, read back through the batch decoder: absent
// stages, tessellation, geometry limits, the fragment kernel-start rows, scratch codes and
// sampler counts.
#include "graphics_pipeline_fixture.h"

namespace {

// Every test here follows one path: make() builds a pipeline on the fixture's device, the test
// edits program data or create state, packed() emits and decodes it, and get() picks packets by
// name. Edits have to come before packed(), because the expectations read what that emission left
// in the batch and in the pipeline object.
class StagePackets : public genx_fixture {
 protected:
   std::unique_ptr<gfx_test_pipeline> make() { return std::make_unique<gfx_test_pipeline>(device); }

   // Emits the pipeline once and decodes its batch for the generation under test. Each decoded
   // packet also goes through expect_no_stray_bits, so a test that looks at one field still checks
   // the whole batch.
   std::vector<gfx_packet> packed(gfx_test_pipeline &t)
   {
      t.emit(verx10);
      // A non-fatal check is needed here: the fatal gtest assertions only compile in functions
      // returning void.
      EXPECT_EQ(t.gp->base.batch.status, VK_SUCCESS);
      const std::vector<gfx_packet> packets = gfx_decode(verx10, t.batch(), t.relocated());
      for (const gfx_packet &p : packets)
         expect_no_stray_bits(p);
      return packets;
   }

   // The result refers into the vector passed in, so callers keep that vector in a local for as
   // long as they use the packet. If the name is not found, the test is marked failed and an empty
   // packet comes back.
   const gfx_packet &get(const std::vector<gfx_packet> &packets, const char *name)
   {
      const gfx_packet *p = gfx_find(packets, name);
      EXPECT_NE(p, nullptr) << name;
      // Static storage keeps the returned reference valid after the call ends.
      static const gfx_packet none;
      return p ? *p : none;
   }

   // Dword 0 is the header and is skipped. An empty packet gives false, so the placeholder from
   // get() can't pass as a zeroed packet.
   static bool all_zero_after_header(const gfx_packet &p)
   {
      for (size_t i = 1; i < p.dw.size(); i++)
         if (p.dw[i])
            return false;
      return !p.dw.empty();
   }

   // verx10 is the generation times ten, so 70 and 75 take the older layouts and 80 the newer one.
   bool gen8() const { return verx10 >= 80; }
};

TEST_P(StagePackets, AbsentStages)
{
   // make() alone gives a pipeline with a vertex stage; the other stages appear when a test calls
   // add() or add_fs().
   auto t = make();
   const std::vector<gfx_packet> packets = packed(*t);
   // The packets of unused stages must still be in the batch, with zero bodies; leaving them out
   // would fail in get().
   for (const char *n : {"3DSTATE_HS", "3DSTATE_TE", "3DSTATE_DS", "3DSTATE_GS"})
      EXPECT_TRUE(all_zero_after_header(get(packets, n))) << n;
   // The sizes count the header dword, so they check the packet lengths of each generation as well
   // as the contents.
   EXPECT_EQ(get(packets, "3DSTATE_HS").dw.size(), gen8() ? 9u : 7u);
   EXPECT_EQ(get(packets, "3DSTATE_DS").dw.size(), gen8() ? 9u : 6u);
   EXPECT_EQ(get(packets, "3DSTATE_GS").dw.size(), gen8() ? 10u : 7u);
   const gfx_packet &ps = get(packets, "3DSTATE_PS");
   EXPECT_EQ(t->gp->prepacked_wm[1], 0x80000040u);
   if (gen8()) {
      EXPECT_TRUE(all_zero_after_header(ps));
      // Comparing the whole packet pins the header and leaves the valid bit clear, as there is no
      // fragment shader.
      EXPECT_EQ(get(packets, "3DSTATE_PS_EXTRA").dw, (std::vector<uint32_t>{0x784f0000, 0}));
   } else {
      // Thread limits are stored as the count minus one. Before generation 8 this field stays set
      // even with no fragment stage, which is why the packet isn't expected to be all zero.
      EXPECT_EQ(ps["Maximum Number of Threads"], (uint64_t)device->info->max_fs_threads - 1)
         << "only the thread limit";
      EXPECT_EQ(t->gp->prepacked_wm[2], 0u);
   }
   EXPECT_FALSE(t->gp->force_fragment_thread_dispatch);
   // The SBE packets are all zero without a fragment stage.
   EXPECT_TRUE(all_zero_after_header(get(packets, "3DSTATE_SBE")));
   if (gen8()) {
      EXPECT_TRUE(all_zero_after_header(get(packets, "3DSTATE_SBE_SWIZ")));
   }
}

TEST_P(StagePackets, VertexShaderPacket)
{
   auto t = make();
   gfx_test_stage &vs = *t->stages[OZK_STAGE_VS];
   vs.vue().urb_read_length = 3;
   vs.vue().base.dispatch_grf_start_reg = 5;
   // Mode 3 is what generation 8 reports below as SIMD8 dispatch.
   vs.vue().dispatch_mode = 3;
   vs.vue().clip_distance_mask = 0x5;
   vs.vue().cull_distance_mask = 0x2;
   vs.bin.bind_map.surface_count = 7;
   vs.bin.bind_map.sampler_count = 17;
   const std::vector<gfx_packet> packets = packed(*t);
   const gfx_packet &p = get(packets, "3DSTATE_VS");
   // The vertex kernel sits at 0x1000, while other tests expect 0x2000 and 0x3000 for the
   // tessellation stages and 0x5000 for the fragment stage. A packet pointing at another stage's
   // kernel therefore shows up here.
   EXPECT_EQ(p["Kernel Start Pointer"], 0x1000u);
   EXPECT_EQ(p["Binding Table Entry Count"], 7u);
   // Rounding 17 up to groups of four would give 5; the field stops at 4.
   EXPECT_EQ(p["Sampler Count"], 4u) << "17 samplers";
   EXPECT_EQ(p["Vertex URB Entry Read Length"], 3u);
   EXPECT_EQ(p["Dispatch GRF Start Register For URB Data"], 5u);
   EXPECT_EQ(p["Enable"], 1u);
   EXPECT_EQ(p["Statistics Enable"], 1u);
   EXPECT_EQ(p["Maximum Number of Threads"], (uint64_t)device->info->max_vs_threads - 1);
   // These three fields are checked in the generation 8 packet only.
   if (gen8()) {
      EXPECT_EQ(p["SIMD8 Dispatch Enable"], 1u);
      EXPECT_EQ(p["User Clip Distance Clip Test Enable Bitmask"], 0x5u);
      EXPECT_EQ(p["User Clip Distance Cull Test Enable Bitmask"], 0x2u);
   }
}

// Sampler Count in groups of four up to 16, then 4.
TEST_P(StagePackets, SamplerCounts)
{
   // Pairs of sampler count and expected code. Partial groups round up, so 5 samplers give 2; 16
   // is the last count that reaches 4 without the cap, and 17 and 200 hit it.
   const uint32_t cases[][2] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {16, 4}, {17, 4}, {200, 4}};
   for (const auto &c : cases) {
      // A new pipeline per case keeps one emission per batch, so get() can't return a packet from
      // an earlier case.
      auto t = make();
      t->stages[OZK_STAGE_VS]->bin.bind_map.sampler_count = c[0];
      const std::vector<gfx_packet> packets = packed(*t);
      EXPECT_EQ(get(packets, "3DSTATE_VS")["Sampler Count"], c[1]) << c[0] << " samplers";
   }
}

// Per-thread scratch below 2 KiB encodes 0; from 2 KiB the code is log2 of the size minus 10,
// in the low bits of the scratch buffer's recorded address. No scratch, no buffer.
TEST_P(StagePackets, ScratchCodesAndAddresses)
{
   // Pairs of bytes and code: 2048 is 2 to the 11th, giving 1, and 65536 is 2 to the 16th, giving
   // 6. Sizes 0 and 1024 share code 0, yet only 1024 needs a buffer, so the code alone can't tell
   // them apart.
   const uint32_t cases[][2] = {{0, 0}, {1024, 0}, {2048, 1}, {4096, 2}, {65536, 6}};
   for (const auto &c : cases) {
      auto t = make();
      t->stages[OZK_STAGE_VS]->vue().base.total_scratch = c[0];
      const std::vector<gfx_packet> packets = packed(*t);
      const gfx_packet &p = get(packets, "3DSTATE_VS");
      // A relocated address holds the buffer's presumed address until the kernel patches it.
      const bool relocated = verx10 < 80 || device->physical->use_relocations;
      // With relocations the code is checked through the relocation delta further down. Without
      // scratch there is nothing to relocate, so the field can be read directly in either mode.
      if (!relocated || !c[0]) {
         EXPECT_EQ(p["Per-Thread Scratch Space"], c[1]) << c[0];
      }
      // Index of the dword that holds the scratch address and, in its low bits, the size code.
      const uint32_t at = gen8() ? 4 : 3;
      const ozk_reloc_table &table = t->gp->base.batch_relocs;
      if (c[0]) {
         // Asks the pool for the same size that emission used and relies on getting the same
         // buffer back. With a different one, neither lookup below would find a match.
         ozk_kernel_bo *bo = ozk_scratch_pool_get_bo(device, &device->scratch_pool, 0, c[0]);
         ASSERT_NE(bo, nullptr);
         bool recorded = false;
         // The address may be recorded in two ways: as a relocation entry naming the buffer, or as
         // a bit in the dependency set when the address is pinned. Either one satisfies the check.
         for (uint32_t i = 0; i < table.count; i++)
            if (table.targets[i] == bo) {
               recorded = true;
               EXPECT_EQ(table.entries[i].delta, c[1]) << "the code travels as the delta";
            }
         const uint32_t h = ozk_bo_unwrap(bo)->handle;
         // The dependency set has one bit per buffer handle, 32 to a word: handle 37 is bit 5 of
         // word 1. The word count is tested first so that a large handle doesn't read past the
         // array.
         if (h / 32 < table.dep_word_count && (table.deps[h / 32] >> (h % 32) & 1)) {
            recorded = true;
            // Buffers are page aligned, so the address adds nothing to the low ten bits and they
            // hold just the code.
            EXPECT_EQ(p.dw[at] & 0x3ff, c[1]) << "a pinned address with the code in its low bits";
         }
         EXPECT_TRUE(recorded) << c[0] << ": the scratch buffer's address is recorded";
      } else {
         EXPECT_EQ(p.dw[at], 0u) << "no scratch";
      }
   }
}

TEST_P(StagePackets, TessellationPacketsAndWinding)
{
   struct tcase {
      // Topologies 2 and 3 are the two triangle windings. They swap with origin 0, Vulkan's upper
      // left, and pass through with origin 1: topology 2 packs as 3 in the first case and as 2 in
      // the second. Topologies 0 and 1 keep their values.
      uint32_t topology, origin, packed;
   } cases[] = {
      {0, 0, 0}, {1, 0, 1}, {2, 0, 3}, {3, 0, 2}, {2, 1, 2}, {3, 1, 3},
   };
   for (const tcase &c : cases) {
      auto t = make();
      gfx_test_stage &tcs = t->add(OZK_STAGE_TCS);
      gfx_test_stage &tes = t->add(OZK_STAGE_TES);
      tcs.as<pav_tcs_program_info>().instances = 3;
      tcs.vue().include_vue_handles = 1;
      tcs.vue().base.dispatch_grf_start_reg = 3;
      auto &te = tes.as<pav_tes_program_info>();
      te.domain = 1; // triangles
      te.output_topology = c.topology;
      te.partitioning = 2;
      te.base.urb_read_length = 4;
      te.base.dispatch_mode = 3;
      t->ts.domain_origin = (uint8_t)c.origin;
      // The domain origin is read through the create state, so ts has to be linked there as well
      // as filled in.
      t->state.ts = &t->ts;
      const std::vector<gfx_packet> packets = packed(*t);
      const gfx_packet &te_p = get(packets, "3DSTATE_TE");
      EXPECT_EQ(te_p["Output Topology"], c.packed) << c.topology << " origin " << c.origin;
      // The mask keeps bit 0, bits 4-5 and bits 12-13. Domain 1 gives 0x10, partitioning 2 gives
      // 0x2000 and the enable bit 1, together 0x2011. The topology is masked out because it varies
      // by case and is checked above.
      EXPECT_EQ(te_p.dw[1] & 0x3031, 0x2011u) << "enable, triangle domain, partitioning";
      EXPECT_EQ(te_p.dw[2], 0x427c0000u);
      EXPECT_EQ(te_p.dw[3], 0x42800000u);
      const gfx_packet &hs = get(packets, "3DSTATE_HS");
      // Stored as the count minus one: 3 instances give 2.
      EXPECT_EQ(hs["Instance Count"], 2u);
      EXPECT_EQ(hs["Enable"], 1u);
      EXPECT_EQ(hs["Statistics Enable"], 1u);
      EXPECT_EQ(hs["Include Vertex Handles"], 1u);
      EXPECT_EQ(hs["Dispatch GRF Start Register For URB Data"], 3u);
      EXPECT_EQ(hs["Maximum Number of Threads"], (uint64_t)device->info->max_tcs_threads - 1);
      EXPECT_EQ(hs["Kernel Start Pointer"], 0x2000u);
      const gfx_packet &ds = get(packets, "3DSTATE_DS");
      EXPECT_EQ(ds["Compute W Coordinate Enable"], 1u);
      EXPECT_EQ(ds["Patch URB Entry Read Length"], 4u);
      EXPECT_EQ(ds["Maximum Number of Threads"], (uint64_t)device->info->max_tes_threads - 1);
      EXPECT_EQ(ds["Kernel Start Pointer"], 0x3000u);
      if (gen8()) {
         EXPECT_EQ(ds["SIMD8 Dispatch Enable"], 1u) << "single-patch SIMD8";
      }
   }
}

TEST_P(StagePackets, GeometryPacket)
{
   // Invocations are stored minus one, and a count of 0 is treated like 1, so it must not wrap to
   // a huge value. A static vertex count of -1 means the count isn't known at compile time.
   struct gcase {
      const char *name;
      uint32_t invocations;
      int32_t static_count;
      uint32_t provoking;
      uint64_t instance_control;
   } cases[] = {
      {"one invocation", 1, 6, 0, 0},
      {"no invocation count", 0, -1, 1, 0},
      {"four invocations", 4, 3, 0, 3},
   };
   for (const gcase &c : cases) {
      auto t = make();
      gfx_test_stage &gs = t->add(OZK_STAGE_GS);
      auto &g = gs.as<pav_gs_program_info>();
      g.invocations = c.invocations;
      g.static_vertex_count = c.static_count;
      g.output_topology = 5; // TRISTRIP
      g.output_vertex_size_hwords = 3;
      g.control_data_header_size_hwords = 2;
      g.control_data_format = 1;
      g.include_primitive_id = 1;
      g.vertices_in = 3;
      g.base.urb_read_length = 2;
      g.base.dispatch_mode = 2;
      g.base.base.dispatch_grf_start_reg = 4;
      t->rs.provoking_vertex = c.provoking;
      const std::vector<gfx_packet> packets = packed(*t);
      const gfx_packet &p = get(packets, "3DSTATE_GS");
      EXPECT_EQ(p["Instance Control"], c.instance_control) << c.name;
      EXPECT_EQ(p["Reorder Mode"], c.provoking) << c.name << ": trailing with the last vertex";
      EXPECT_EQ(p["Output Topology"], 5u);
      // The size is given in 32-byte units but stored in 16-byte units minus one.
      EXPECT_EQ(p["Output Vertex Size"], 5u) << "2 x 3 - 1";
      EXPECT_EQ(p["Control Data Header Size"], 2u);
      EXPECT_EQ(p["Control Data Format"], 1u);
      EXPECT_EQ(p["Include Primitive ID"], 1u);
      EXPECT_EQ(p["Dispatch Mode"], 2u);
      EXPECT_EQ(p["Vertex URB Entry Read Length"], 2u);
      EXPECT_EQ(p["Dispatch GRF Start Register For URB Data"], 4u);
      const int32_t limit = device->info->max_gs_threads;
      // A limit of 100 would be stored as 49 on generation 8 and as 99 before it.
      EXPECT_EQ(p["Maximum Number of Threads"], (uint64_t)(gen8() ? limit / 2 - 1 : limit - 1))
         << "generation 8 counts thread pairs";
      if (gen8()) {
         EXPECT_EQ(p["Expected Vertex Count"], 3u);
         EXPECT_EQ(p["Static Output"], c.static_count >= 0 ? 1u : 0u) << c.name;
         // An unknown count has to be stored as 0, since -1 would fill the field.
         EXPECT_EQ(p["Static Output Vertex Count"], c.static_count >= 0 ? (uint64_t)c.static_count : 0u);
      }
   }
}

// The kernel start pointers and GRF starts of every set of compiled widths, and per-sample
// dispatch keeping only the widest.
TEST_P(StagePackets, FragmentKernelStartRows)
{
   // In enables, bit 0 stands for width 8, bit 1 for 16 and bit 2 for 32. The arrays are indexed
   // by kernel slot, not by width.
   struct row {
      bool w8, w16, w32, per_sample;
      uint32_t enables;
      uint32_t ksp[3]; // offsets from the kernel
      uint32_t grf[3];
   };
   const uint32_t o16 = 0x100, o32 = 0x300;
   // A single width goes in slot 0, whichever it is. With several, 8 stays in slot 0, 32 goes to
   // slot 1 and 16 to slot 2; for 16 with 32, slot 0 is left with offset 0 and GRF 0. Per-sample
   // dispatch drops the narrower widths first, so 8 with 16 ends up as 16 alone in slot 0.
   const row rows[] = {
      {true, false, false, false, 1, {0, 0, 0}, {2, 0, 0}},
      {false, true, false, false, 2, {o16, 0, 0}, {4, 0, 0}},
      {false, false, true, false, 4, {o32, 0, 0}, {6, 0, 0}},
      {true, true, false, false, 3, {0, 0, o16}, {2, 0, 4}},
      {true, false, true, false, 5, {0, o32, 0}, {2, 6, 0}},
      {false, true, true, false, 6, {0, o32, o16}, {0, 6, 4}},
      {true, true, true, false, 7, {0, o32, o16}, {2, 6, 4}},
      {false, false, false, false, 0, {0, 0, 0}, {0, 0, 0}},
      {true, true, false, true, 2, {o16, 0, 0}, {4, 0, 0}},
      {true, true, true, true, 4, {o32, 0, 0}, {6, 0, 0}},
   };
   for (const row &r : rows) {
      auto t = make();
      auto &fs = t->add_fs(0).as<pav_fragment_program_info>();
      fs.dispatch_8 = r.w8;
      fs.dispatch_16 = r.w16;
      fs.dispatch_32 = r.w32;
      fs.persample_dispatch = r.per_sample;
      fs.prog_offset_16 = o16;
      fs.prog_offset_32 = o32;
      // Three different starts let each GRF value identify the width it came from.
      fs.base.dispatch_grf_start_reg = 2;
      fs.dispatch_grf_start_reg_16 = 4;
      fs.dispatch_grf_start_reg_32 = 6;
      const std::vector<gfx_packet> packets = packed(*t);
      const gfx_packet &ps = get(packets, "3DSTATE_PS");
      const std::string what = std::to_string(r.enables) + (r.per_sample ? " per sample" : "");
      const uint32_t base = 0x5000;
      // Rebuilds the mask from the decoded bits: widths 8 and 32 give 1 | 4 = 5.
      EXPECT_EQ((ps["8 Pixel Dispatch Enable"]) | ps["16 Pixel Dispatch Enable"] << 1 |
                   ps["32 Pixel Dispatch Enable"] << 2,
                r.enables)
         << what;
      for (uint32_t k = 0; k < 3; k++) {
         // A slot with offset 0 still holds the kernel's base, 0x5000, and not zero; width 16
         // gives 0x5100.
         EXPECT_EQ(ps["Kernel Start Pointer " + std::to_string(k)], base + r.ksp[k])
            << what << " KSP" << k;
         EXPECT_EQ(ps["Dispatch GRF Start Register For Constant/Setup Data " + std::to_string(k)],
                   r.grf[k])
            << what << " GRF" << k;
      }
   }
}

TEST_P(StagePackets, FragmentPacketAndWm)
{
   auto t = make();
   gfx_test_stage &s = t->add_fs(2);
   auto &fs = s.as<pav_fragment_program_info>();
   fs.uses_pos_offset = 1;
   fs.uses_omask = 1;
   fs.num_varying_inputs = 2;
   // With no parameters but a push range of length 1, the enable bit must come from the range.
   // Testing the parameter count alone would leave push constants off.
   fs.base.nr_params = 0;
   s.bin.bind_map.push_ranges[0].length = 1;
   fs.uses_vector_mask = 1;
   fs.barycentric_interp_modes = 0x21;
   fs.early_fragment_tests = 1;
   fs.uses_src_depth = 1;
   fs.uses_src_w = 1;
   fs.computed_depth_mode = 1;
   fs.uses_sample_mask = 1;
   t->rs.line.stipple.enable = true;
   t->ms.rasterization_samples = 4;
   // Links the multisample state, so that the 4 samples are seen at emission.
   t->state.ms = &t->ms;
   const std::vector<gfx_packet> packets = packed(*t);
   const gfx_packet &ps = get(packets, "3DSTATE_PS");
   EXPECT_EQ(ps["Position XY Offset Select"], 3u);
   EXPECT_EQ(ps["Push Constant Enable"], 1u) << "a push range without parameters";
   EXPECT_EQ(ps["Binding Table Entry Count"], 2u);
   // The WM packet is kept in the pipeline rather than read from the batch, so it is decoded
   // separately, and the stray-bit check in packed() doesn't cover it. It has 2 dwords on
   // generation 8 and 3 before.
   const gfx_packet wm = gfx_decode(verx10, t->gp->prepacked_wm, gen8() ? 2 : 3).at(0);
   expect_no_stray_bits(wm, "pre-packed ");
   EXPECT_EQ(wm["Statistics Enable"], 1u);
   EXPECT_EQ(wm["Line Stipple Enable"], 1u);
   EXPECT_EQ(wm["Barycentric Interpolation Mode"], 0x21u);
   EXPECT_EQ(wm["Early Depth/Stencil Control"], 2u) << "pre-PS";
   if (gen8()) {
      EXPECT_EQ(ps["Vector Mask Enable"], 1u);
      EXPECT_EQ(ps["Maximum Number of Threads Per PSD"], (uint64_t)device->info->max_threads_per_psd - 2);
      const gfx_packet &extra = get(packets, "3DSTATE_PS_EXTRA");
      EXPECT_EQ(extra["Pixel Shader Valid"], 1u);
      EXPECT_EQ(extra["oMask Present to Render Target"], 1u);
      EXPECT_EQ(extra["Pixel Shader Computed Depth Mode"], 1u);
      EXPECT_EQ(extra["Pixel Shader Uses Source Depth"], 1u);
      EXPECT_EQ(extra["Pixel Shader Uses Source W"], 1u);
      EXPECT_EQ(extra["Pixel Shader Uses Input Coverage Mask"], 1u);
      EXPECT_EQ(extra["Attribute Enable"], 1u);
      // Writing the sample mask doesn't count as killing pixels here, unlike in the older WM
      // packet below.
      EXPECT_EQ(extra["Pixel Shader Kills Pixel"], 0u);
      EXPECT_FALSE(t->gp->force_fragment_thread_dispatch) << "no memory writes, no discard";
   } else {
      EXPECT_EQ(ps["oMask Present to Render Target"], 1u);
      EXPECT_EQ(ps["Attribute Enable"], 1u);
      EXPECT_EQ(ps["Maximum Number of Threads"], (uint64_t)device->info->max_fs_threads - 1);
      EXPECT_EQ(wm["Pixel Shader Computed Depth Mode"], 1u);
      EXPECT_EQ(wm["Pixel Shader Kills Pixel"], 1u) << "the sample mask is written";
      EXPECT_EQ(wm["Multisample Dispatch Mode"], 1u) << "per pixel with 4 samples";
      // Both the written sample mask and the computed depth call for forced dispatch on these
      // generations.
      EXPECT_TRUE(t->gp->force_fragment_thread_dispatch);
   }
}

// Generation 8 dispatches fragment threads for memory writes and discards; 7 and 7.5 also for
// killed pixels and computed depth.
TEST_P(StagePackets, ForcedFragmentDispatch)
{
   // gen7 and gen8 hold the expected result for the same shader, with gen7 covering 7.5 too. The
   // last two rows are where they differ.
   struct fcase {
      const char *name;
      bool side_effects, discard, omask;
      uint32_t depth;
      bool gen7, gen8;
   } cases[] = {
      {"nothing", false, false, false, 0, false, false},
      {"memory writes", true, false, false, 0, true, true},
      {"discard", false, true, false, 0, true, true},
      {"sample mask", false, false, true, 0, true, false},
      {"computed depth", false, false, false, 1, true, false},
   };
   for (const fcase &c : cases) {
      auto t = make();
      auto &fs = t->add_fs(1).as<pav_fragment_program_info>();
      fs.has_side_effects = c.side_effects;
      fs.uses_kill = c.discard;
      fs.uses_omask = c.omask;
      fs.computed_depth_mode = (uint8_t)c.depth;
      // The packets aren't needed; the call is made for what emission leaves in the pipeline
      // object.
      packed(*t);
      EXPECT_EQ(t->gp->force_fragment_thread_dispatch, gen8() ? c.gen8 : c.gen7) << c.name;
      // Bits 21-22 of dword 1 hold the early depth/stencil control on all tested generations.
      // Early fragment tests aren't requested here, so the value is 1 with memory writes and 0
      // otherwise, never the 2 seen in the previous test.
      const uint32_t early = t->gp->prepacked_wm[1] >> 21 & 3;
      EXPECT_EQ(early, c.side_effects ? 1u : 0u) << c.name << ": PS-execution for memory writes";
   }
}

// Values from program data and the application are clamped to their fields, never spilling
// into their neighbours.
TEST_P(StagePackets, FieldsClampAtTheirWidths)
{
   // The first row holds the largest inputs that fit: 32 invocations store as 31. The second goes
   // one past each limit: 256 surfaces would need a ninth bit and 33 invocations would store as
   // 32. In the third, 0 instances must give 0 rather than wrap below zero.
   struct ccase {
      uint32_t surfaces, read_length, invocations, instances;
      uint64_t bt, urb, instance_control, hs_instances;
   } cases[] = {
      {255, 63, 32, 16, 255, 63, 31, 15},
      {256, 64, 33, 17, 255, 63, 31, 15},
      {1000, 1000, 1000, 0, 255, 63, 31, 0},
   };
   for (const ccase &c : cases) {
      auto t = make();
      gfx_test_stage &vs = *t->stages[OZK_STAGE_VS];
      vs.bin.bind_map.surface_count = c.surfaces;
      vs.vue().urb_read_length = c.read_length;
      t->add(OZK_STAGE_TCS).as<pav_tcs_program_info>().instances = c.instances;
      t->add(OZK_STAGE_TES);
      auto &gs = t->add(OZK_STAGE_GS).as<pav_gs_program_info>();
      gs.invocations = c.invocations;
      const std::vector<gfx_packet> packets = packed(*t);
      const gfx_packet &p = get(packets, "3DSTATE_VS");
      EXPECT_EQ(p["Binding Table Entry Count"], c.bt) << c.surfaces;
      // The zero expectations here and below watch fields whose inputs this test never sets, so
      // bits carried out of a clamped field would make them nonzero.
      EXPECT_EQ(p["Sampler Count"], 0u) << "untouched by the count beside it";
      EXPECT_EQ(p["Vertex URB Entry Read Length"], c.urb) << c.read_length;
      EXPECT_EQ(p["Dispatch GRF Start Register For URB Data"], 0u);
      EXPECT_EQ(get(packets, "3DSTATE_GS")["Instance Control"], c.instance_control) << c.invocations;
      EXPECT_EQ(get(packets, "3DSTATE_GS")["Control Data Header Size"], 0u);
      EXPECT_EQ(get(packets, "3DSTATE_HS")["Instance Count"], c.hs_instances) << c.instances;
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, StagePackets, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
