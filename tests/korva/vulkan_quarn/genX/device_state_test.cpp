// The device's initial hardware state and what it rests on: the first batch of every render
// context (run by device creation through korva-sim), the engine classes a device may have, the
// null surface state, the sample positions, the L3 registers of the low-power platform, the
// field clamps and a full batch in fixed storage.
#include <cmath>
#include <cstring>
#include <limits>

#include "genx_fixture.h"
#include "korva/devinfo/korva_gem.h"
#include "korva/devinfo/korva_l3_urb.h"
#include "korva/qsf/qsf_state.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/genX/ozk_field_pack.h"
#include "vulkan/runtime/resources/sample_locations.h"

namespace {

// A batch in local storage, as the fixed-size batches of the driver are.
struct local_batch {
   uint32_t storage[128] = {};
   ozk_batch_cursor b = {};
   explicit local_batch(uint32_t dwords = 128)
   {
      b.start = b.next = (char *)storage;
      b.end = b.start + 4 * dwords;
   }
   std::vector<uint32_t> words() const
   {
      return std::vector<uint32_t>(storage, (const uint32_t *)b.next);
   }
};

std::vector<uint32_t> initial_batch(const korva_device_info *info)
{
   local_batch lb;
   switch (info->verx10) {
   case 70: gfx7_write_initial_render_state(&lb.b, info); break;
   case 75: gfx75_write_initial_render_state(&lb.b, info); break;
   default: gfx8_write_initial_render_state(&lb.b, info); break;
   }
   EXPECT_EQ(lb.b.status, VK_SUCCESS);
   return lb.words();
}

// The standard-position 3DSTATE_SAMPLE_PATTERN of generation 8.
const std::vector<uint32_t> kSamplePattern = {0x791c0007, 0, 0, 0, 0,
                                              0xf1bf173d, 0x53d97b95, 0xae2ae662, 0x008844cc};

class InitialState : public device_fixture, public ::testing::WithParamInterface<genx_case> {};

// Device creation runs exactly one batch: the generation's initial state, whole, on the render
// engine, which korva-sim walks command by command against the hardware description.
TEST_P(InitialState, DeviceCreationRunsTheInitialBatch)
{
   korva_sim_exec_log_clear();
   ASSERT_EQ(make_device(GetParam().scenario), VK_SUCCESS);
   korva_sim_wait_idle();
   const auto log = korva_sim_exec_log();
   ASSERT_EQ(log.size(), 1u);
   const korva_sim_exec_record &r = log[0];
   EXPECT_FALSE(r.hung) << r.walk.error;
   EXPECT_EQ(r.engine_class, (uint32_t)KORVA_ENGINE_CLASS_RENDER);
   std::vector<std::string> names;
   uint32_t dwords = 0;
   for (const korva_sim_cs_packet &p : r.walk.packets) {
      names.push_back(p.name);
      dwords += p.dwords;
   }
   std::vector<std::string> expect = {"PIPELINE_SELECT", "3DSTATE_AA_LINE_PARAMETERS",
                                      "3DSTATE_DRAWING_RECTANGLE"};
   if (GetParam().verx10 >= 80)
      expect.insert(expect.end(), {"3DSTATE_WM_CHROMAKEY", "3DSTATE_SAMPLE_PATTERN",
                                   "3DSTATE_WM_HZ_OP", "MI_LOAD_REGISTER_IMM"});
   expect.push_back("MI_BATCH_BUFFER_END");
   EXPECT_EQ(names, expect);
   EXPECT_EQ(dwords, GetParam().verx10 >= 80 ? 28u : 9u);
   if (GetParam().verx10 >= 80) {
      EXPECT_EQ(r.regs.at(0x20c0), 0x00400040u) << "INSTPM: constant buffer 0 is absolute";
   }

   std::vector<uint32_t> golden = {0x69040000, 0x790a0001, 0, 0, 0x79000002, 0, 0xffffffff, 0};
   if (GetParam().verx10 >= 80) {
      golden.insert(golden.end(), {0x784c0000, 0});
      golden.insert(golden.end(), kSamplePattern.begin(), kSamplePattern.end());
      golden.insert(golden.end(), {0x78520003, 0, 0, 0, 0, 0x11000001, 0x20c0, 0x00400040});
   }
   golden.push_back(0x05000000);
   EXPECT_EQ(initial_batch(device->info), golden);
   dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
   vk_device = VK_NULL_HANDLE;
}

INSTANTIATE_TEST_SUITE_P(Gen, InitialState, ::testing::ValuesIn(genx_cases), genx_case_name);

class DeviceState : public device_fixture {
 protected:
   // A device with one queue of each listed family.
   VkResult create(const std::vector<uint32_t> &families)
   {
      const float priority = 1.0f;
      std::vector<VkDeviceQueueCreateInfo> queues;
      for (uint32_t f : families) {
         VkDeviceQueueCreateInfo q = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
         q.queueFamilyIndex = f;
         q.queueCount = 1;
         q.pQueuePriorities = &priority;
         queues.push_back(q);
      }
      VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
      info.queueCreateInfoCount = (uint32_t)queues.size();
      info.pQueueCreateInfos = queues.data();
      const VkResult r =
         fn<PFN_vkCreateDevice>("vkCreateDevice")(pdevs[0], &info, nullptr, &vk_device);
      device = r == VK_SUCCESS ? ozk_logical_device_from_handle(vk_device) : nullptr;
      return r;
   }

   void destroy()
   {
      if (vk_device)
         dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
      vk_device = VK_NULL_HANDLE;
      device = nullptr;
   }

   void TearDown() override
   {
      korva_sim_wait_idle();
      destroy();
      device_fixture::TearDown();
   }
};

TEST_F(DeviceState, WithoutContextIsolationNoInstpmWrite)
{
   ASSERT_EQ(make_device("[device]\ndescription = vmr_gt2\ncontext_isolation = 0\n"), VK_SUCCESS);
   korva_sim_wait_idle();
   const auto log = korva_sim_exec_log();
   ASSERT_EQ(log.size(), 1u);
   uint32_t dwords = 0;
   for (const korva_sim_cs_packet &p : log[0].walk.packets) {
      EXPECT_STRNE(p.name, "MI_LOAD_REGISTER_IMM");
      dwords += p.dwords;
   }
   EXPECT_EQ(dwords, 25u);
   EXPECT_EQ(log[0].regs.count(0x20c0), 0u);
}

// A video queue gets no initial batch: one render and one video queue run one batch.
TEST_F(DeviceState, OnlyRenderQueuesRunTheInitialBatch)
{
   start("[device]\ndescription = vmr_gt2\nengines = render:0 video:0\n");
   ASSERT_FALSE(pdevs.empty());
   const ozk_physdev *p = pdev();
   ASSERT_EQ(p->queue.family_count, 3u);
   ASSERT_EQ(p->queue.families[1].engine_class, (uint32_t)KORVA_ENGINE_CLASS_VIDEO);
   korva_sim_exec_log_clear();
   ASSERT_EQ(create({1, 0}), VK_SUCCESS);
   korva_sim_wait_idle();
   const auto log = korva_sim_exec_log();
   ASSERT_EQ(log.size(), 1u);
   EXPECT_EQ(log[0].engine_class, (uint32_t)KORVA_ENGINE_CLASS_RENDER);
}

// A queue of an engine class without initial state (none can be made today) fails the walk with
// the report, and the render queue before it has already run its batch.
TEST_F(DeviceState, AnotherEngineClassFailsInitialisation)
{
   start("[device]\ndescription = vmr_gt2\nengines = render:0 video:0\n");
   ASSERT_EQ(create({0, 1}), VK_SUCCESS);
   korva_sim_exec_log_clear();
   ozk_queue_family *video = &device->physical->queue.families[1];
   video->engine_class = KORVA_ENGINE_CLASS_COPY;
   messages.clear();
   EXPECT_EQ(ozk_device_submit_initial_state(device), VK_ERROR_INITIALIZATION_FAILED);
   video->engine_class = KORVA_ENGINE_CLASS_VIDEO;
   EXPECT_TRUE(has_message("VK_ERROR_INITIALIZATION_FAILED"));
   korva_sim_wait_idle();
   EXPECT_EQ(korva_sim_exec_log().size(), 1u);
}

// No queue override can make a family of another engine class than render and video, so
// device creation with one queue of every family succeeds.
TEST_F(DeviceState, QueueOverrideMakesOnlyRenderAndVideoFamilies)
{
   for (const char *override :
        {"gc=2,g=1,c=1", "gc=0,g=1", "c=3", "g=2,c=2", "v=2", "gc=1,v=0", "x=3,c=1", "c=-1,g=-4",
         "gc=1,g=1,c=1,v=1"}) {
      SCOPED_TRACE(override);
      scoped_env env("QUARN_QUEUE_OVERRIDE", override);
      start("[device]\ndescription = vmr_gt2\nengines = render:0 video:0\n");
      ASSERT_FALSE(pdevs.empty());
      const ozk_physdev *p = pdev();
      std::vector<uint32_t> families;
      for (uint32_t f = 0; f < p->queue.family_count; f++) {
         const uint32_t c = p->queue.families[f].engine_class;
         EXPECT_TRUE(c == KORVA_ENGINE_CLASS_RENDER || c == KORVA_ENGINE_CLASS_VIDEO) << c;
         families.push_back(f);
      }
      EXPECT_EQ(create(families), VK_SUCCESS);
      destroy();
   }
}

// The null surface state is a surface-state-sized slice of the surface state pool, holding a
// 1x1x1 null surface as the surface library packs it.
TEST_F(DeviceState, NullSurfaceState)
{
   for (const char *scenario : {gen7, gen8}) {
      SCOPED_TRACE(scenario);
      ASSERT_EQ(make_device(scenario), VK_SUCCESS);
      const ozk_state_slice s = device->null_surface_state;
      ASSERT_NE(s.map, nullptr);
      EXPECT_GE(s.size, device->qsf_dev.ss_size);
      EXPECT_EQ(s.offset % device->qsf_dev.ss_align, 0);
      std::vector<uint8_t> expect(device->qsf_dev.ss_size);
      const qsf_null_fill_state_info info = {1, 1, 1, 0, 0};
      device->qsf_dev.null_fill_state_s(&device->qsf_dev, expect.data(), &info);
      EXPECT_EQ(memcmp(s.map, expect.data(), expect.size()), 0);
      EXPECT_NE(std::vector<uint8_t>(expect.size()), expect) << "a null surface is not all zero";
      destroy();
   }
}

// Sample positions: the quantisation at its edges and the packed records.
TEST(SamplePositions, Quantisation)
{
   const struct {
      float v;
      uint32_t q;
   } cases[] = {{0.96875f, 15}, {0.9375f, 15}, {0.03f, 0},  {0.03125f, 1}, {0.5f, 8},
                {0.0f, 0},      {-1.0f, 0},    {1.0f, 15},  {std::numeric_limits<float>::quiet_NaN(), 0},
                {0.09375f, 2} /* 1.5 sixteenths: halves go up */};
   for (const auto &c : cases)
      EXPECT_EQ(ozk_sample_offset_q4(c.v), c.q) << c.v;
   EXPECT_EQ(ozk_sample_byte(0.375f, 0.125f), 0x62u) << "X in the high nibble";
}

std::vector<uint32_t> pattern(const vk_sample_locs *locs)
{
   local_batch lb;
   gfx8_emit_sample_position_table(&lb.b, locs);
   return lb.words();
}

std::vector<uint32_t> multisample(int verx10, uint32_t samples, const vk_sample_locs *locs)
{
   local_batch lb;
   if (verx10 == 70)
      gfx7_emit_multisample_state(&lb.b, samples, locs);
   else if (verx10 == 75)
      gfx75_emit_multisample_state(&lb.b, samples, locs);
   else
      gfx8_emit_multisample_state(&lb.b, samples, locs);
   return lb.words();
}

TEST(SamplePositions, Gen8PatternTakesOneGroupFromTheRecord)
{
   EXPECT_EQ(pattern(nullptr), kSamplePattern);
   vk_sample_locs four = *vk_standard_sample_positions(4);
   four.locations[0] = {0.0f, 0.9375f}; // sample 0 moves to (0, 15)
   std::vector<uint32_t> expect = kSamplePattern;
   expect[7] = (expect[7] & ~0xffu) | 0x0f;
   EXPECT_EQ(pattern(&four), expect) << "only the 4x dword changes";
   vk_sample_locs one = *vk_standard_sample_positions(1);
   one.locations[0] = {0.0f, 0.0f};
   EXPECT_EQ(pattern(&one), kSamplePattern) << "the single sample stays in the centre";
}

TEST(SamplePositions, MultisampleState)
{
   for (int verx10 : {70, 75}) {
      EXPECT_EQ(multisample(verx10, 4, nullptr),
                (std::vector<uint32_t>{0x790d0002, 0x4, 0xae2ae662, 0}));
      EXPECT_EQ(multisample(verx10, 8, nullptr),
                (std::vector<uint32_t>{0x790d0002, 0x6, 0x53d97b95, 0xf1bf173d}));
      EXPECT_EQ(multisample(verx10, 1, nullptr), (std::vector<uint32_t>{0x790d0002, 0, 0x88, 0}));
      EXPECT_EQ(multisample(verx10, 2, nullptr), (std::vector<uint32_t>{0x790d0002, 2, 0x44cc, 0}));
      EXPECT_EQ(multisample(verx10, 16, nullptr), (std::vector<uint32_t>{0x790d0002, 8, 0, 0}))
         << "no standard positions for a count the generation does not have";
   }
   EXPECT_EQ(multisample(80, 8, nullptr), (std::vector<uint32_t>{0x780d0000, 6}));
   EXPECT_EQ(multisample(80, 1, nullptr), (std::vector<uint32_t>{0x780d0000, 0}));
}

// The field helpers at each boundary.
TEST(FieldPack, ClampMaskAndFixedPoint)
{
   EXPECT_EQ(ozk_field_clamp(-1, 6), 0u);
   EXPECT_EQ(ozk_field_clamp(0, 6), 0u);
   EXPECT_EQ(ozk_field_clamp(63, 6), 63u);
   EXPECT_EQ(ozk_field_clamp(64, 6), 63u);
   EXPECT_EQ(ozk_field_clamp(INT64_MAX, 32), 0xffffffffu);
   EXPECT_EQ(ozk_field_mask(0x1ff, 8), 0xffu);
   EXPECT_EQ(ozk_field_mask(0x100, 8), 0u);
   EXPECT_EQ(ozk_field_mask(0xffffffffffull, 32), 0xffffffffu);
   // Unsigned 3.7 (a 10-bit line width): 1.0 is 128; the largest value is just under 8.
   EXPECT_EQ(ozk_field_ufixed(1.0f, 7, 10), 128u);
   EXPECT_EQ(ozk_field_ufixed(7.9921875f, 7, 10), 1023u);
   EXPECT_EQ(ozk_field_ufixed(8.0f, 7, 10), 1023u);
   EXPECT_EQ(ozk_field_ufixed(1e30f, 7, 10), 1023u);
   EXPECT_EQ(ozk_field_ufixed(INFINITY, 7, 10), 1023u);
   EXPECT_EQ(ozk_field_ufixed(-2.0f, 7, 10), 0u);
   EXPECT_EQ(ozk_field_ufixed(NAN, 7, 10), 0u);
   EXPECT_EQ(ozk_field_ufixed(1.0f / 256, 7, 10), 1u) << "halves round away from zero";
   EXPECT_EQ(ozk_field_ufixed(1.0f, 16, 17), 65536u);
}

// The low-power generation 7 platform counts its URB ways from 32: fewer give 0, never a
// negative count spilling into the other fields of L3CNTLREG2.
TEST_F(DeviceState, LowPowerL3UrbAllocationIsClamped)
{
   ASSERT_EQ(make_device("[device]\ndescription = lwd\ncmd_parser_version = 9\n"), VK_SUCCESS);
   ASSERT_EQ(device->info->platform, KORVA_PLATFORM_LWD);
   auto cntlreg2 = [&](const korva_l3_config &cfg) {
      local_batch lb;
      gfx7_write_l3_partition_registers(&lb.b, device, &cfg);
      const std::vector<uint32_t> w = lb.words();
      EXPECT_EQ(w.size(), 9u);
      EXPECT_EQ(w[2] & 0x00ff0000u, 0x00d30000u) << "the low-power queue credits";
      return w.size() == 9 ? w[5] : 0;
   };
   // SLM, URB, ALL, DC, RO, IS, C, T.
   EXPECT_EQ(cntlreg2({{0, 64, 0, 0, 32, 0, 0, 0, 0}}), (32u << 1) | (32u << 14));
   EXPECT_EQ(cntlreg2({{0, 32, 0, 0, 32, 0, 0, 0, 0}}), 32u << 14);
   EXPECT_EQ(cntlreg2({{0, 0, 0, 0, 32, 0, 0, 0, 0}}), 32u << 14) << "URB below the minimum";
   EXPECT_EQ(cntlreg2({{16, 8, 0, 8, 0, 0, 0, 0, 0}}), 1u | (8u << 21))
      << "no low-bandwidth URB on the low-power platform";
}

// A batch in fixed storage that runs out of room fails its reservation and keeps the error,
// instead of calling an extension it does not have.
TEST(FixedBatch, AFullBatchFailsCleanly)
{
   local_batch lb(4);
   EXPECT_NE(ozk_batch_reserve_dwords(&lb.b, 3), nullptr);
   EXPECT_EQ(ozk_batch_reserve_dwords(&lb.b, 2), nullptr);
   EXPECT_EQ(lb.b.status, VK_ERROR_OUT_OF_HOST_MEMORY);
}

} // namespace
