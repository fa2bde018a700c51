// A device of each generation on korva-sim with a recording command buffer and a graphics
// pipeline built in the test: a vertex and a fragment stage whose program data and bind maps the
// test sets, and a packed batch holding 3DSTATE_VS and 3DSTATE_PS with the stages' table sizes
// (so that korva-sim reads the tables a draw finds). Draws go through the driver's entry points;
// korva-sim's record of each draw holds the state in force.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "genx_fixture.h"
#include "korva/backend/pav_program_info.h"
#include "korva/genxml/gfx75_pack.h"
#include "korva/genxml/gfx7_pack.h"
#include "korva/genxml/gfx8_pack.h"
#include "korva/vulkan_quarn/genX/genX_draw.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_cmd_bind.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "vulkan/runtime/rendering/dynamic_state.h"

class draw_fixture : public genx_fixture {
 public:
   ozk_graphics_pipeline gp = {};
   pav_vs_program_info vs_prog = {};
   pav_fragment_program_info fs_prog = {};
   ozk_kernel_bin vs_bin = {}, fs_bin = {};
   std::vector<VkBuffer> buffers;
   std::vector<VkDeviceMemory> memories;

   void SetUp() override
   {
      genx_fixture::SetUp();
      gp.base.device = device;
      gp.base.type = OZK_PIPELINE_GRAPHICS;
      gp.base.batch.alloc = &device->vk.alloc;
      gp.base.batch.relocations = &gp.base.batch_relocs;
      ozk_reloc_table_init(&gp.base.batch_relocs);
      ozk_pipeline_pick_l3_partition(&gp.base, false);
      gp.active_stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
      gp.view_count = gp.instance_multiplier = 1;
      gp.polygon_mode = VK_POLYGON_MODE_FILL;
      gp.line_mode = VK_LINE_RASTERIZATION_MODE_BRESENHAM;
      gp.rasterization_samples = 1;
      for (uint32_t &m : gp.color_write_masks)
         m = 0xf;
      gp.dynamic_state.vi = &gp.vi_storage;
      vs_prog.base.base.stage = OZK_STAGE_VS;
      vs_bin.stage = OZK_STAGE_VS;
      vs_bin.prog_data = &vs_prog.base.base;
      fs_prog.base.stage = OZK_STAGE_FS;
      fs_bin.stage = OZK_STAGE_FS;
      fs_bin.prog_data = &fs_prog.base;
      gp.shaders[OZK_STAGE_VS] = &vs_bin;
      gp.shaders[OZK_STAGE_FS] = &fs_bin;
      pack_pipeline();
      // A triangle list over one viewport and scissor.
      vk_dyn_gfx_state &d = gp.dynamic_state;
      d.ia.primitive_topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      d.vp.viewport_count = d.vp.scissor_count = 1;
      d.vp.viewports[0] = {0, 0, 64, 64, 0, 1};
      d.vp.scissors[0] = {{0, 0}, {64, 64}};
      d.rs.line.width = 1.0f;
      for (uint32_t id : {DYN_IA_TOPOLOGY, DYN_VP_VIEWPORT_COUNT, DYN_VP_VIEWPORTS,
                          DYN_VP_SCISSOR_COUNT, DYN_VP_SCISSORS, DYN_RS_LINE_WIDTH})
         vk_dyn_add(d.set, id);
   }

   void TearDown() override
   {
      korva_sim_wait_idle();
      for (VkBuffer b : buffers)
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, b, nullptr);
      for (VkDeviceMemory m : memories)
         dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, m, nullptr);
      ozk_reloc_table_release(&gp.base.batch_relocs, &device->vk.alloc);
      genx_fixture::TearDown();
   }

   // The pipeline's packed commands: 3DSTATE_VS and 3DSTATE_PS with the stages' binding-table
   // and sampler counts (the only fields korva-sim reads of them).
   void pack_pipeline()
   {
      ozk_batch_cursor &b = gp.base.batch;
      b.start = b.next = (char *)gp.batch_storage;
      b.end = b.start + OZK_GRAPHICS_BATCH_BYTES;
      b.status = VK_SUCCESS;
      const uint32_t vs_bt = vs_bin.bind_map.surface_count, fs_bt = fs_bin.bind_map.surface_count;
      const uint32_t vs_samplers = (vs_bin.bind_map.sampler_count + 3) / 4;
      const uint32_t fs_samplers = (fs_bin.bind_map.sampler_count + 3) / 4;
#define PACK_STAGES(gen)                                                                           \
   {                                                                                               \
      gen##_3DSTATE_VS vs;                                                                         \
      vs.binding_table_entry_count = vs_bt;                                                        \
      vs.sampler_count = vs_samplers;                                                              \
      gen##_3DSTATE_VS_pack(nullptr, ozk_batch_reserve_dwords(&b, gen##_3DSTATE_VS_length), &vs);  \
      gen##_3DSTATE_PS ps;                                                                         \
      ps.binding_table_entry_count = fs_bt;                                                        \
      ps.sampler_count = fs_samplers;                                                              \
      gen##_3DSTATE_PS_pack(nullptr, ozk_batch_reserve_dwords(&b, gen##_3DSTATE_PS_length), &ps);  \
   }
      if (verx10 == 70)
         PACK_STAGES(gfx7)
      else if (verx10 == 75)
         PACK_STAGES(gfx75)
      else
         PACK_STAGES(gfx8)
#undef PACK_STAGES
   }

   VkCommandBuffer cb() { return handle(cmd); }

   // Binds the pipeline as vkCmdBindPipeline does.
   void bind()
   {
      ozk_CmdBindPipeline(cb(), VK_PIPELINE_BIND_POINT_GRAPHICS,
                          vk_obj_to_handle<VkPipeline>(&gp.base));
   }
   // As a rebind of the same pipeline marks it.
   void rebind() { cmd->state.gfx_dirty |= OZK_GFX_DIRTY_PIPELINE; }

   void draw(uint32_t vertices, uint32_t instances = 1, uint32_t first_vertex = 0,
             uint32_t first_instance = 0)
   {
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb(), vertices, instances, first_vertex, first_instance);
   }
   void draw_indexed(uint32_t indices, uint32_t instances, uint32_t first_index,
                     int32_t vertex_offset, uint32_t first_instance)
   {
      dfn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb(), indices, instances, first_index,
                                                    vertex_offset, first_instance);
   }

   // The multi-draws of the generation (their extension is not enabled on the test device).
   void draw_multi(uint32_t count, const VkMultiDrawInfoEXT *info, uint32_t instances,
                   uint32_t first_instance, uint32_t stride)
   {
      auto fn = verx10 == 70 ? gfx7_CmdDrawMultiEXT : verx10 == 75 ? gfx75_CmdDrawMultiEXT
                                                                   : gfx8_CmdDrawMultiEXT;
      fn(cb(), count, info, instances, first_instance, stride);
   }
   void draw_multi_indexed(uint32_t count, const VkMultiDrawIndexedInfoEXT *info,
                           uint32_t instances, uint32_t first_instance, uint32_t stride,
                           const int32_t *vertex_offset)
   {
      auto fn = verx10 == 70   ? gfx7_CmdDrawMultiIndexedEXT
                : verx10 == 75 ? gfx75_CmdDrawMultiIndexedEXT
                               : gfx8_CmdDrawMultiIndexedEXT;
      fn(cb(), count, info, instances, first_instance, stride, vertex_offset);
   }

   uint32_t host_visible_type()
   {
      VkPhysicalDeviceMemoryProperties props;
      fn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdevs[0],
                                                                                          &props);
      for (uint32_t i = 0; i < props.memoryTypeCount; i++)
         if (props.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
            return i;
      return 0;
   }

   // A buffer of size bytes bound to new (host-visible) memory.
   ozk_buffer_obj *buffer(VkDeviceSize size, VkBufferUsageFlags usage)
   {
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = size;
      bi.usage = usage;
      VkBuffer buf = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &bi, nullptr, &buf), VK_SUCCESS);
      VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr,
                                 (size + 4095) & ~4095ull, host_visible_type()};
      VkDeviceMemory mem = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &mem),
                VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(vk_device, buf, mem, 0),
                VK_SUCCESS);
      buffers.push_back(buf);
      memories.push_back(mem);
      return ozk_buffer_from_handle(buf);
   }

   static VkBuffer h(ozk_buffer_obj *b) { return vk_obj_to_handle<VkBuffer>(b); }

   // The GPU address of a buffer as the command streamer sees it, once submitted.
   static uint64_t gpu_address(const ozk_buffer_obj *b)
   {
      return (ozk_bo_unwrap(b->address.bo)->offset + b->address.offset) & ((1ull << 48) - 1);
   }

   // The last draw's record, after the run.
   static const korva_sim_cs_draw &last_draw(const korva_sim_exec_record &r)
   {
      static const korva_sim_cs_draw none = {};
      EXPECT_FALSE(r.draws.empty());
      return r.draws.empty() ? none : r.draws.back();
   }

   static std::vector<uint32_t> packet(const korva_sim_cs_draw &d, const char *name)
   {
      auto it = d.gfx->packets.find(name);
      return it == d.gfx->packets.end() ? std::vector<uint32_t>{} : it->second;
   }

   // The names of the test's packets from the n-th 3DPRIMITIVE's predecessor up to it: what one
   // draw wrote (n counting from 0).
   static std::vector<std::string> draw_packets(const korva_sim_exec_record &r, uint32_t n)
   {
      std::vector<std::string> out;
      uint32_t seen = 0;
      for (const std::string &name : names(r)) {
         if (seen == n)
            out.push_back(name);
         if (name == "3DPRIMITIVE" && seen++ == n)
            break;
      }
      return out;
   }

   // Whether `want` appears in `have` in this order (other names may come between).
   static bool in_order(const std::vector<std::string> &have, const std::vector<std::string> &want)
   {
      size_t i = 0;
      for (const std::string &n : have)
         if (i < want.size() && n == want[i])
            i++;
      return i == want.size();
   }

   static size_t count_in(const std::vector<std::string> &v, const std::string &name)
   {
      return (size_t)std::count(v.begin(), v.end(), name);
   }
};
