// Compute dispatch through the driver's entry points on every generation, run by korva-sim:
// the compute state flush (L3, GPGPU selection, the pipeline's commands, the interface
// descriptor, the CURBE), direct and indirect walkers, empty dispatches, base workgroups in the
// push constants, the indirect count predicate and conditional rendering, and the command
// parser's version rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "genx_fixture.h"
#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_eu_emit.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "pipeline_fixture.h"

namespace {

// What the compute programs of a test look like: a small kernel with this program data.
struct program_shape {
   uint16_t local[3] = {1, 1, 1};
   bool num_work_groups = false;
   uint32_t push_start_reg = 7; // the pushed range: from byte 224
   uint32_t cross_thread = 32, per_thread = 0; // bytes; 32 cross-thread bytes cover 224 to 255
};
inline program_shape g_shape;

nir_shader_ir *shaped_stage_to_ir(ozk_pipeline_obj *pipeline, vk_pipeline_cache_obj *cache,
                                  void *mem_ctx, ozk_pipe_stage_state *stage)
{
   nir_shader_ir *ir = ozk_builtin_backend.stage_to_ir(pipeline, cache, mem_ctx, stage);
   if (ir)
      memcpy(ir->info.workgroup_size, g_shape.local, sizeof(g_shape.local));
   return ir;
}

VkResult shaped_lower_ir(ozk_pipeline_obj *, void *, ozk_pipe_stage_state *stage, const ozk_pipe_layout *)
{
   stage->bind_map.push_ranges[0] = {0, OZK_BIND_SET_PUSH_CONSTANTS, 0, (uint8_t)g_shape.push_start_reg, 1};
   return VK_SUCCESS;
}

// One SIMD8 compute program whose dispatch the tests shape: three moves whose immediates are
// the relocated constant-data address and start offset, then the thread spawner's end-of-thread
// message with a copy of the thread header, then four dwords of constant data.
const void *shaped_kernel(const pav_compiler *compiler, pav_compile_request *req)
{
   pav_eu_codegen p;
   pav_eu_codegen_init(&compiler->isa, &p, req->mem_ctx);
   const uint32_t ids[] = {OZK_SHADER_RELOC_CONST_DATA_ADDR_LOW, OZK_SHADER_RELOC_CONST_DATA_ADDR_HIGH,
                           OZK_SHADER_RELOC_SHADER_START_OFFSET};
   for (uint32_t i = 0; i < 3; i++)
      pav_eu_emit_mov_reloc_imm(&p, pav_retype(pav_vec1_grf(10 + i, 0), PAV_TYPE_UD), PAV_TYPE_UD,
                                ids[i]);
   pav_eu_emit_nop(&p);
   pav_eu_push_state(&p);
   pav_eu_default_exec_size(&p, 3);
   pav_eu_default_mask_control(&p, 1);
   const pav_hw_reg payload = pav_retype(pav_vec8_grf(127, 0), PAV_TYPE_UD);
   pav_eu_emit_mov(&p, payload, pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UD));
   pav_eu_emit_send_indirect(&p, PAV_SFID_THREAD_SPAWNER, pav_retype(pav_null_reg(), PAV_TYPE_UW), payload,
                             pav_imm_ud(0), pav_message_desc(p.devinfo, 1, 0, false), true);
   pav_eu_pop_state(&p);
   const uint32_t instructions = p.next_insn_offset / 16;
   static const uint32_t const_data[4] = {0x3f800000, 0, 0, 0x3f800000};
   const uint32_t const_offset = pav_eu_append_const_data(&p, const_data, sizeof(const_data), 16);
   uint32_t size = 0, num_relocs = 0;
   const void *code = pav_eu_take_program(&p, &size);
   const pav_shader_reloc *relocs = pav_eu_take_relocs(&p, &num_relocs);

   auto *cs = (pav_compute_program_info *)req->prog_data;
   cs->base.stage = OZK_STAGE_CS;
   cs->base.program_size = size;
   cs->base.const_data_offset = const_offset;
   cs->base.const_data_size = sizeof(const_data);
   cs->base.num_relocs = num_relocs;
   cs->base.relocs.set(relocs);
   cs->base.dispatch_grf_start_reg = 2;
   cs->base.total_shared = req->nir->info.shared_size;
   for (uint32_t i = 0; i < 3; i++)
      cs->local_size[i] = req->nir->info.workgroup_size[i];
   cs->prog_mask = 1;
   if (req->stats) {
      pav_compile_stats &st = req->stats[0];
      memset(&st, 0, sizeof(st));
      st.dispatch_width = st.max_dispatch_width = 8;
      st.instructions = instructions;
      st.cycles = instructions * 2;
   }
   return code;
}

const void *shaped_compile(const pav_compiler *compiler, pav_compile_request *req)
{
   const void *code = shaped_kernel(compiler, req);
   auto *cs = (pav_compute_program_info *)req->prog_data;
   cs->uses_num_work_groups = g_shape.num_work_groups;
   cs->cross_thread = {g_shape.cross_thread / 4, (g_shape.cross_thread + 31) / 32, g_shape.cross_thread};
   cs->per_thread = {g_shape.per_thread / 4, (g_shape.per_thread + 31) / 32, g_shape.per_thread};
   return code;
}

class ComputeDispatch : public genx_fixture {
 protected:
   ozk_backend_ops backend = ozk_builtin_backend;
   scoped_env no_disk_cache{"ZORN_SHADER_CACHE_DISABLE", "true"};
   std::vector<VkShaderModule> modules;
   std::vector<VkPipeline> pipelines;
   VkBuffer buffer = VK_NULL_HANDLE;

   void SetUp() override
   {
      g_shape = {};
      genx_fixture::SetUp();
      backend.stage_to_ir = shaped_stage_to_ir;
      backend.lower_ir = shaped_lower_ir;
      backend.compile[OZK_STAGE_CS] = shaped_compile;
      device->backend = &backend;
      restart();
   }

   void TearDown() override
   {
      korva_sim_wait_idle();
      for (VkPipeline p : pipelines)
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(vk_device, p, nullptr);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(vk_device, m, nullptr);
      if (buffer)
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, buffer, nullptr);
      pipelines.clear();
      modules.clear();
      buffer = VK_NULL_HANDLE;
      genx_fixture::TearDown();
   }

   // A compute pipeline of the current shape (a module of its own, so nothing is shared).
   VkPipeline pipeline()
   {
      const std::vector<uint32_t> words = spirv_words((uint32_t)modules.size() + 100);
      VkShaderModuleCreateInfo mi = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      mi.codeSize = words.size() * 4;
      mi.pCode = words.data();
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateShaderModule>("vkCreateShaderModule")(vk_device, &mi, nullptr, &m), VK_SUCCESS);
      modules.push_back(m);
      compute_desc d(m);
      VkPipeline p = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(vk_device, VK_NULL_HANDLE, 1,
                                                                              &d.info, nullptr, &p),
                VK_SUCCESS);
      pipelines.push_back(p);
      return p;
   }

   // Begin has no state base address yet: record it as the command buffer's begin will.
   void restart()
   {
      genx_fixture::restart();
      switch (verx10) {
      case 70: gfx7_cmd_buffer_emit_state_base_address(cmd); break;
      case 75: gfx75_cmd_buffer_emit_state_base_address(cmd); break;
      default: gfx8_cmd_buffer_emit_state_base_address(cmd); break;
      }
   }

   VkBuffer data_buffer()
   {
      if (!buffer) {
         VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
         info.size = 4096;
         info.usage = VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT | VK_BUFFER_USAGE_CONDITIONAL_RENDERING_BIT_EXT;
         EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &info, nullptr, &buffer), VK_SUCCESS);
         ozk_buffer_from_handle(buffer)->address = {data, 0};
      }
      return buffer;
   }

   void bind(VkPipeline p)
   {
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(handle(cmd), VK_PIPELINE_BIND_POINT_COMPUTE, p);
   }
   void dispatch(uint32_t x, uint32_t y, uint32_t z)
   {
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(handle(cmd), x, y, z);
   }
   void dispatch_base(uint32_t bx, uint32_t by, uint32_t bz, uint32_t x, uint32_t y, uint32_t z)
   {
      dfn<PFN_vkCmdDispatchBase>("vkCmdDispatchBase")(handle(cmd), bx, by, bz, x, y, z);
   }
   void dispatch_indirect(uint64_t offset)
   {
      dfn<PFN_vkCmdDispatchIndirect>("vkCmdDispatchIndirect")(handle(cmd), data_buffer(), offset);
   }
   void begin_condition(uint64_t offset, bool inverted)
   {
      VkConditionalRenderingBeginInfoEXT info = {VK_STRUCTURE_TYPE_CONDITIONAL_RENDERING_BEGIN_INFO_EXT};
      info.buffer = data_buffer();
      info.offset = offset;
      info.flags = inverted ? VK_CONDITIONAL_RENDERING_INVERTED_BIT_EXT : 0;
      auto f = (PFN_vkCmdBeginConditionalRenderingEXT)
         device->vk.dispatch.slots[VK_DEVICE_SLOT_CmdBeginConditionalRenderingEXT];
      f(handle(cmd), &info);
   }
   void end_condition()
   {
      auto f = (PFN_vkCmdEndConditionalRenderingEXT)
         device->vk.dispatch.slots[VK_DEVICE_SLOT_CmdEndConditionalRenderingEXT];
      f(handle(cmd));
   }

   // The walkers a run reached.
   static std::vector<korva_sim_cs_draw> walkers(const korva_sim_exec_record &r)
   {
      std::vector<korva_sim_cs_draw> out;
      for (const korva_sim_cs_draw &d : r.draws)
         if (strcmp(d.name, "GPGPU_WALKER") == 0)
            out.push_back(d);
      return out;
   }
   static std::vector<uint32_t> headers(const korva_sim_exec_record &r, const char *name)
   {
      std::vector<uint32_t> out;
      for (const korva_sim_cs_packet &p : r.walk.packets)
         if (strcmp(p.name, name) == 0)
            out.push_back(p.header);
      return out;
   }
   uint32_t walker_header(bool predicated, bool indirect) const
   {
      return (verx10 >= 80 ? 0x7105000du : 0x71050009u) | (predicated ? 0x100u : 0u) |
             (indirect ? 0x400u : 0u);
   }
   // The CURBE dword that holds base workgroup component i (bytes 240 + 4 i of the push block,
   // 16 + 4 i of a range pushed from byte 224).
   static uint32_t curbe_base(const korva_sim_cs_draw &d, uint32_t i)
   {
      return d.curbe.size() > 4 + i ? d.curbe[4 + i] : 0xdeadbeef;
   }
};

TEST_P(ComputeDispatch, ADispatchFlushesTheComputeStateAndRunsOneWalker)
{
   g_shape.local[0] = 24; // three SIMD8 threads, the last one full
   VkPipeline p = pipeline();
   bind(p);
   dispatch(2, 3, 4);
   const korva_sim_exec_record r = run();
   write_decode_seed("dispatch");
   const auto w = walkers(r);
   ASSERT_EQ(w.size(), 1u);
   EXPECT_TRUE(w[0].executed);
   EXPECT_EQ(w[0].groups[0], 2u);
   EXPECT_EQ(w[0].groups[1], 3u);
   EXPECT_EQ(w[0].groups[2], 4u);
   EXPECT_EQ(w[0].simd_size, 8u);
   EXPECT_EQ(w[0].threads, 3u);
   EXPECT_EQ(w[0].right_mask, 0xffu);
   EXPECT_EQ(w[0].pipeline_select, (uint32_t)OZK_PIPELINE_GPGPU);
   EXPECT_EQ(headers(r, "GPGPU_WALKER"), std::vector<uint32_t>{walker_header(false, false)});
   EXPECT_EQ(headers(r, "MEDIA_STATE_FLUSH"), std::vector<uint32_t>{0x70040000});
   // The pipeline's packed state, and its interface descriptor with the two table pointers.
   const ozk_compute_pipeline *cp = (const ozk_compute_pipeline *)ozk_pipeline_from_handle(p);
   EXPECT_EQ(w[0].vfe, std::vector<uint32_t>((const uint32_t *)cp->base.batch.start,
                                             (const uint32_t *)cp->base.batch.next));
   ASSERT_EQ(w[0].interface_descriptor.size(), 8u);
   const uint32_t bt_dw = verx10 >= 80 ? 4 : 3;
   for (uint32_t i = 0; i < 8; i++) {
      const uint32_t pointer = i == bt_dw ? (uint32_t)cmd->state.binding_tables[OZK_STAGE_CS].offset : 0;
      EXPECT_EQ(w[0].interface_descriptor[i], cp->interface_descriptor[i] | pointer) << i;
   }
   // Three threads of 0 per-thread bytes and the 32 cross-thread bytes.
   EXPECT_EQ(headers(r, "MEDIA_CURBE_LOAD"), std::vector<uint32_t>{0x70010002});
   EXPECT_EQ(w[0].curbe.size(), verx10 >= 80 ? 16u : 8u); // rounded up to 64 bytes on 8
   // The order of the flush: L3 switch, GPGPU selection, the pipeline, descriptors, CURBE, walker.
   std::vector<std::string> order;
   for (const std::string &n : names(r))
      if (n == "PIPELINE_SELECT" || n.rfind("MEDIA_", 0) == 0 || n == "GPGPU_WALKER" ||
          (n == "MI_LOAD_REGISTER_IMM" && (order.empty() || order.back() != n)))
         order.push_back(n);
   EXPECT_EQ(order, (std::vector<std::string>{"MI_LOAD_REGISTER_IMM", "PIPELINE_SELECT", "MEDIA_VFE_STATE",
                                              "MEDIA_INTERFACE_DESCRIPTOR_LOAD", "MEDIA_CURBE_LOAD",
                                              "GPGPU_WALKER", "MEDIA_STATE_FLUSH"}));
}

TEST_P(ComputeDispatch, AnEmptyDispatchFlushesTheStateButRunsNoWalker)
{
   bind(pipeline());
   for (const auto &counts : {std::vector<uint32_t>{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}) {
      dispatch(counts[0], counts[1], counts[2]);
   }
   const korva_sim_exec_record r = run();
   EXPECT_TRUE(walkers(r).empty());
   EXPECT_EQ(count_of(r, "MEDIA_STATE_FLUSH"), 0u);
   EXPECT_EQ(count_of(r, "PIPELINE_SELECT"), 1u);
   EXPECT_EQ(count_of(r, "MEDIA_VFE_STATE"), 1u);
   EXPECT_EQ(count_of(r, "MEDIA_INTERFACE_DESCRIPTOR_LOAD"), 1u);
   EXPECT_EQ(count_of(r, "MEDIA_CURBE_LOAD"), 1u);
}

TEST_P(ComputeDispatch, TheStateIsWrittenAgainOnlyWhenItChanged)
{
   VkPipeline a = pipeline(), b = pipeline();
   bind(a);
   dispatch(1, 1, 1);
   bind(a); // the same pipeline: nothing to do
   dispatch(1, 1, 1);
   bind(b);
   dispatch(1, 1, 1);
   const korva_sim_exec_record r = run();
   EXPECT_EQ(walkers(r).size(), 3u);
   EXPECT_EQ(count_of(r, "PIPELINE_SELECT"), 1u);
   EXPECT_EQ(count_of(r, "MEDIA_VFE_STATE"), 2u);
   EXPECT_EQ(count_of(r, "MEDIA_INTERFACE_DESCRIPTOR_LOAD"), 2u);
   EXPECT_EQ(count_of(r, "MEDIA_CURBE_LOAD"), 2u);
   // The two pipelines want the same L3 partition: one switch, three PIPE_CONTROLs
   // before its register writes.
   const std::vector<std::string> n = names(r);
   size_t select = 0;
   while (select < n.size() && n[select] != "PIPELINE_SELECT")
      select++;
   uint32_t lri = 0;
   for (size_t i = 0; i < select; i++)
      lri += n[i] == "MI_LOAD_REGISTER_IMM";
   EXPECT_EQ(lri, verx10 >= 80 ? 1u : verx10 == 75 ? 5u : 3u);
}

TEST_P(ComputeDispatch, BaseWorkgroupsReachTheShaderThroughThePushConstants)
{
   bind(pipeline());
   dispatch_base(1, 2, 3, 1, 1, 1);
   dispatch_base(1, 2, 3, 1, 1, 1); // the same base: no new upload
   dispatch_base(4, 0, 0, 1, 1, 1);
   dispatch_indirect(0); // an indirect dispatch resets the base to 0
   dispatch_indirect(0);
   words()[0] = words()[1] = words()[2] = 1;
   const korva_sim_exec_record r = run();
   const auto w = walkers(r);
   ASSERT_EQ(w.size(), 5u);
   EXPECT_EQ(count_of(r, "MEDIA_CURBE_LOAD"), 3u);
   const uint32_t expect[5][3] = {{1, 2, 3}, {1, 2, 3}, {4, 0, 0}, {0, 0, 0}, {0, 0, 0}};
   for (uint32_t i = 0; i < 5; i++)
      for (uint32_t c = 0; c < 3; c++)
         EXPECT_EQ(curbe_base(w[i], c), expect[i][c]) << i << " " << c;
}

TEST_P(ComputeDispatch, EveryThreadGetsItsPerThreadPushDataWithItsSubgroupId)
{
   g_shape.local[0] = 24; // three threads
   g_shape.push_start_reg = 7;
   g_shape.cross_thread = 0;
   g_shape.per_thread = 32;
   bind(pipeline());
   const uint32_t pushed[2] = {0x1234, 0x5678};
   VkPushConstantsInfoKHR info = {VK_STRUCTURE_TYPE_PUSH_CONSTANTS_INFO_KHR};
   info.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
   info.offset = 0;
   info.size = 8;
   info.pValues = pushed;
   ozk_CmdPushConstants2KHR(handle(cmd), &info);
   dispatch_base(7, 8, 9, 1, 1, 1);
   const korva_sim_exec_record r = run();
   const auto w = walkers(r);
   ASSERT_EQ(w.size(), 1u);
   ASSERT_GE(w[0].curbe.size(), 24u);
   for (uint32_t t = 0; t < 3; t++) {
      EXPECT_EQ(w[0].curbe[8 * t + 4], 7u) << t; // the base workgroup in every copy
      EXPECT_EQ(w[0].curbe[8 * t + 6], 9u) << t;
      EXPECT_EQ(w[0].curbe[8 * t + 7], t) << t; // byte 252: the subgroup id
   }
}

TEST_P(ComputeDispatch, TheWorkgroupCountAddressFollowsTheDispatch)
{
   {
      // A program that does not read the counts never sets their address.
      bind(pipeline());
      dispatch(5, 6, 7);
      dispatch_indirect(64);
      EXPECT_EQ(cmd->state.num_workgroups_addr.bo, nullptr);
      EXPECT_EQ(cmd->state.num_workgroups_addr.offset, 0u);
      run();
   }
   restart();
   g_shape.num_work_groups = true;
   bind(pipeline());
   dispatch(5, 6, 7);
   const ozk_gpu_addr direct = cmd->state.num_workgroups_addr;
   EXPECT_EQ(direct.bo, device->dynamic_state_pool.arena.current_bo);
   // What the GPU reads there: the counts, copied into registers by the command streamer.
   for (uint32_t i = 0; i < 3; i++)
      ops.store(&e, korva_mi_reg32(0x2600 + 4 * i),
                korva_mi_mem32(ozk_gpu_addr{direct.bo, direct.offset + 4 * i}));
   EXPECT_EQ(cmd->state.descriptors_dirty & OZK_COMPUTE_STAGE_BIT, 0u); // the flush rebuilt them
   dispatch_indirect(64);
   EXPECT_EQ(cmd->state.num_workgroups_addr.bo, data);
   EXPECT_EQ(cmd->state.num_workgroups_addr.offset, 64u);
   words()[16] = words()[17] = words()[18] = 1;
   const korva_sim_exec_record r = run();
   EXPECT_EQ(walkers(r).size(), 2u);
   EXPECT_EQ(count_of(r, "MEDIA_INTERFACE_DESCRIPTOR_LOAD"), 2u);
   EXPECT_EQ(reg64(r, 0x2600), 5u | 6ull << 32);
   EXPECT_EQ(reg64(r, 0x2608) & 0xffffffffu, 7u);
}

TEST_P(ComputeDispatch, IndirectCountsComeFromTheDispatchRegisters)
{
   struct row {
      uint32_t counts[3];
   } rows[] = {{{2, 3, 4}}, {{0, 3, 4}}, {{2, 0, 4}}, {{2, 3, 0}}, {{1, 1, 1}}};
   bind(pipeline());
   for (uint32_t i = 0; i < 5; i++) {
      memcpy(words() + 4 * i, rows[i].counts, 12);
      dispatch_indirect(16 * i);
   }
   const korva_sim_exec_record r = run();
   const auto w = walkers(r);
   ASSERT_EQ(w.size(), 5u);
   for (uint32_t i = 0; i < 5; i++) {
      const uint32_t *c = rows[i].counts;
      EXPECT_TRUE(w[i].indirect);
      EXPECT_EQ(std::vector<uint32_t>(w[i].groups, w[i].groups + 3), std::vector<uint32_t>(c, c + 3));
      // Before generation 8 the predicate skips a walker with a zero count; generation 8 runs
      // it with the zero dimension.
      EXPECT_EQ(w[i].executed, verx10 >= 80 || (c[0] && c[1] && c[2])) << i;
   }
   const uint32_t header = verx10 >= 80 ? 0x7105040du : 0x71050509u;
   EXPECT_EQ(headers(r, "GPGPU_WALKER"), std::vector<uint32_t>(5, header));
}

TEST_P(ComputeDispatch, ConditionalRenderingPredicatesEveryWalker)
{
   for (uint32_t value : {0u, 1u}) {
      for (bool inverted : {false, true}) {
         restart();
         memset(words(), 0, 64);
         words()[8] = value;
         words()[0] = 2; // indirect counts (2, 1, 0) and (2, 1, 1)
         words()[1] = 1;
         words()[4] = 2;
         words()[5] = 1;
         words()[6] = 1;
         bind(pipeline());
         begin_condition(32, inverted);
         dispatch(1, 1, 1);
         dispatch_indirect(0);
         dispatch_indirect(16);
         end_condition();
         dispatch(1, 1, 1);
         const korva_sim_exec_record r = run();
         const auto w = walkers(r);
         ASSERT_EQ(w.size(), 4u);
         const bool holds = (value != 0) != inverted;
         EXPECT_EQ(w[0].executed, holds) << value << inverted;
         EXPECT_EQ(w[1].executed, holds && verx10 >= 80) << value << inverted; // a zero count
         EXPECT_EQ(w[2].executed, holds) << value << inverted;
         EXPECT_TRUE(w[3].executed);
         const uint32_t indirect = verx10 >= 80 ? 0x7105050du : 0x71050509u;
         EXPECT_EQ(headers(r, "GPGPU_WALKER"),
                   (std::vector<uint32_t>{walker_header(true, false), indirect, indirect,
                                          walker_header(false, false)}));
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Gen, ComputeDispatch, ::testing::ValuesIn(genx_cases), genx_case_name);

// Generations 7 and 7.5 write the dispatch registers from the batch, which the kernel's command
// parser allows from version 5 on.
class ComputeDispatchOldParser : public ComputeDispatch {};

TEST_P(ComputeDispatchOldParser, AnIndirectDispatchIsRefusedAndRecordsNothing)
{
   bind(pipeline());
   const char *before = cmd->batch.next;
   dispatch_indirect(0);
   EXPECT_EQ(cmd->batch.next, before);
   EXPECT_TRUE(has_message("cmd parser version 5 is required for vkCmdDispatchIndirect"));
   dispatch(1, 1, 1); // direct dispatches do not need it
   const korva_sim_exec_record r = run();
   EXPECT_EQ(walkers(r).size(), 1u);
}

const genx_case old_parsers[] = {
   {"gfx7", "[device]\ndescription = mgt_gt2\ncmd_parser_version = 4\n", 70},
   {"gfx75", "[device]\ndescription = tfl_gt2\ncmd_parser_version = 4\n", 75},
};
INSTANTIATE_TEST_SUITE_P(Gen, ComputeDispatchOldParser, ::testing::ValuesIn(old_parsers), genx_case_name);

} // namespace

namespace {

// The L3 control registers of a partition, per generation.
class L3Partition : public genx_fixture {
 protected:
   std::vector<uint32_t> registers(const korva_l3_config &cfg)
   {
      uint32_t storage[64] = {};
      ozk_batch_cursor b = {};
      b.start = b.next = (char *)storage;
      b.end = b.start + sizeof(storage);
      b.status = VK_SUCCESS;
      switch (verx10) {
      case 70: gfx7_write_l3_partition_registers(&b, device, &cfg); break;
      case 75: gfx75_write_l3_partition_registers(&b, device, &cfg); break;
      default: gfx8_write_l3_partition_registers(&b, device, &cfg); break;
      }
      return std::vector<uint32_t>(storage, (uint32_t *)b.next);
   }
};

TEST_P(L3Partition, RegisterValues)
{
   // SLM, URB, ALL, DC, RO, IS, C, T.
   const korva_l3_config ro = {{0, 32, 0, 0, 32, 0, 0, 0, 0}};
   const korva_l3_config slm = {{16, 16, 0, 8, 16, 4, 2, 6, 0}};
   const korva_l3_config all = {{0, 16, 48, 0, 0, 0, 0, 0, 0}};
   if (verx10 >= 80) {
      EXPECT_EQ(registers(ro), (std::vector<uint32_t>{0x11000001, 0x7034, 32 << 1 | 32 << 11}));
      EXPECT_EQ(registers(slm),
                (std::vector<uint32_t>{0x11000001, 0x7034, 1 | 16 << 1 | 16 << 11 | 8 << 18}));
      EXPECT_EQ(registers(all), (std::vector<uint32_t>{0x11000001, 0x7034, 16 << 1 | 48u << 25}));
      return;
   }
   // Only the data cache is converted to uncached with read-only ways alone.
   const uint32_t credits = verx10 == 75 ? 0x00610000 : 0x00730000;
   std::vector<uint32_t> expect = {0x11000001, 0xb010, 0x01000000 | credits,
                                   0x11000001, 0xb020, 0x00080040,
                                   0x11000001, 0xb024, 0};
   if (verx10 == 75) // L3 atomics off without a data-cache share
      expect.insert(expect.end(), {0x11000001, 0xb038, 1u << 27, 0x11000001, 0xe49c, 0x00400040});
   EXPECT_EQ(registers(ro), expect);
   // Shared memory: SLM enable and the URB's low-bandwidth mode; every client has ways.
   expect = {0x11000001, 0xb010, credits,
             0x11000001, 0xb020, 1 | 16 << 1 | 1 << 7 | 16 << 14 | 8 << 21,
             0x11000001, 0xb024, 4 << 1 | 2 << 8 | 6 << 15};
   if (verx10 == 75)
      expect.insert(expect.end(), {0x11000001, 0xb038, 0, 0x11000001, 0xe49c, 0x00400000});
   EXPECT_EQ(registers(slm), expect);
}

INSTANTIATE_TEST_SUITE_P(Gen, L3Partition, ::testing::ValuesIn(genx_cases), genx_case_name);

// Generation 7.5 writes the L3 atomic registers only where the command parser lets them through.
class L3PartitionOldParser : public L3Partition {};

TEST_P(L3PartitionOldParser, NoAtomicRegistersUpToVersion3)
{
   const korva_l3_config ro = {{0, 32, 0, 0, 32, 0, 0, 0, 0}};
   EXPECT_EQ(registers(ro).size(), 9u);
}

const genx_case parser_3[] = {{"gfx75", "[device]\ndescription = tfl_gt2\ncmd_parser_version = 3\n", 75}};
INSTANTIATE_TEST_SUITE_P(Gen, L3PartitionOldParser, ::testing::ValuesIn(parser_3), genx_case_name);

} // namespace
