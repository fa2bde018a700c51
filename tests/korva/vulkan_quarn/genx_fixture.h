// A device of each generation on korva-sim with a recording command buffer, a mapped data BO,
// and the per-generation functions under test picked by the generation: the test records with
// them, submits, and reads back what the command streamer left in memory, in its registers and
// in its record of draws and dispatches.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdbuf_fixture.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/korva_mi_emitter.h"

struct genx_case {
   const char *name;
   const char *scenario;
   int verx10;
};

inline const genx_case genx_cases[] = {
   {"gfx7", "[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n", 70},
   {"gfx75", "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n", 75},
   {"gfx8", "[device]\ndescription = vmr_gt2\n", 80},
   {"gfx8_relocations", "[device]\ndescription = smr\n", 80},
};

// The functions of one generation; those a generation lacks are null.
struct genx_ops {
   void (*store)(korva_mi_emitter *, const korva_mi_operand &, const korva_mi_operand &);
   void (*flush)(korva_mi_emitter *);
   void (*store_if_predicate)(korva_mi_emitter *, korva_mi_operand, korva_mi_operand);
   void (*store_regs64)(korva_mi_emitter *, const ozk_gpu_addr &, uint32_t, const uint32_t *,
                        uint32_t);
   void (*store_imm64)(korva_mi_emitter *, const ozk_gpu_addr &, uint32_t);
   void (*store_release)(korva_mi_emitter *, korva_mi_operand, korva_mi_operand);
   korva_mi_operand (*binop)(korva_mi_emitter *, uint32_t, korva_mi_operand, korva_mi_operand,
                             uint32_t, uint32_t);
   korva_mi_operand (*shr)(korva_mi_emitter *, korva_mi_operand, uint32_t);
   korva_mi_operand (*multiply)(korva_mi_emitter *, korva_mi_operand, uint32_t);
   void (*load_indirect)(ozk_cmdbuf *, ozk_gpu_addr, bool);
   korva_mi_operand (*prepare_draw_count_predicate)(bool, korva_mi_emitter *, ozk_gpu_addr);
   void (*emit_draw_count_predicate)(ozk_cmdbuf *, korva_mi_emitter *, uint32_t, korva_mi_operand);
   void (*load_condition)(ozk_cmdbuf *);
   void (*dispatch_predicate)(ozk_cmdbuf *, ozk_gpu_addr);
   void (*timestamp)(ozk_batch_cursor *, ozk_logical_device *, ozk_kernel_bo *, uint64_t, uint32_t);
   void (*copy)(ozk_batch_cursor *, ozk_logical_device *, ozk_kernel_bo *, uint64_t,
                ozk_kernel_bo *, uint64_t, uint32_t);
   void (*color_predicate)(ozk_cmdbuf *, const ozk_image_obj *, VkImageAspectFlagBits, uint32_t,
                           uint32_t);
   void (*msaa_predicate)(ozk_cmdbuf *, const ozk_image_obj *, VkImageAspectFlagBits, uint32_t);
   void (*flush_pending)(ozk_cmdbuf *);
};

inline genx_ops genx_ops_for(int verx10)
{
#define GENX_COMMON(gen)                                                                           \
   o.store = gen##_mi_copy;                                                                        \
   o.flush = gen##_mi_flush;                                                                       \
   o.store_if_predicate = gen##_mi_store_if_predicate;                                             \
   o.store_regs64 = gen##_mi_store_regs64;                                                         \
   o.store_imm64 = gen##_mi_store_imm64;                                                           \
   o.load_indirect = gen##_load_indirect_draw_params;                                              \
   o.prepare_draw_count_predicate = gen##_prepare_draw_count_predicate;                            \
   o.emit_draw_count_predicate = gen##_emit_draw_count_predicate;                                  \
   o.load_condition = gen##_load_render_condition_predicate;                                       \
   o.timestamp = gen##_cmd_emit_timestamp;                                                         \
   o.copy = gen##_cmd_copy_gpu_data;                                                               \
   o.color_predicate = gen##_color_compression_resolve_predicate;                                  \
   o.flush_pending = gen##_cmd_buffer_flush_pending_pipe_bits;
#define GENX_ALU(gen)                                                                              \
   o.store_release = gen##_mi_store;                                                               \
   o.binop = gen##_mi_alu_binop;                                                                   \
   o.shr = gen##_mi_shr32_imm;                                                                     \
   o.multiply = gen##_mi_multiply_imm;                                                             \
   o.msaa_predicate = gen##_msaa_compression_resolve_predicate;
   genx_ops o = {};
   if (verx10 == 70) {
      GENX_COMMON(gfx7)
      o.dispatch_predicate = gfx7_emit_dispatch_count_predicate;
   } else if (verx10 == 75) {
      GENX_COMMON(gfx75)
      GENX_ALU(gfx75)
      o.dispatch_predicate = gfx75_emit_dispatch_count_predicate;
   } else {
      GENX_COMMON(gfx8)
      GENX_ALU(gfx8)
   }
#undef GENX_COMMON
#undef GENX_ALU
   return o;
}

class genx_fixture : public cmdbuf_fixture, public ::testing::WithParamInterface<genx_case> {
 protected:
   genx_ops ops = {};
   int verx10 = 0;
   ozk_kernel_bo *data = nullptr; // 4096 bytes, zero-filled
   ozk_cmdbuf *cmd = nullptr;
   korva_mi_emitter e = {};

   void SetUp() override
   {
      open(GetParam().scenario);
      verx10 = GetParam().verx10;
      ASSERT_EQ(device->info->verx10, verx10);
      ops = genx_ops_for(verx10);
      ASSERT_EQ(ozk_device_new_bo(device, "test data", 4096, OZK_BO_ALLOC_MAPPED, 0, &data),
                VK_SUCCESS);
      memset(data->map, 0, 4096);
      restart();
   }

   void TearDown() override
   {
      korva_sim_wait_idle();
      if (data)
         ozk_bo_unref(device, data);
      data = nullptr;
      cmdbuf_fixture::TearDown();
   }

   bool alu() const { return verx10 >= 75; }

   // Marks around what a test records: begin's state base address and the flush of what it left
   // pending come before the first, end's flush and closing commands after the second.
   static constexpr uint32_t TEST_START_MARK = 0x3ffff0;
   static constexpr uint32_t TEST_END_MARK = 0x3ffff1;

   // A new command buffer in recording, with a fresh emitter on its batch.
   void restart()
   {
      cmd = allocate();
      begin(cmd);
      ops.flush_pending(cmd);
      marks(cmd, TEST_START_MARK, 1);
      korva_mi_emitter_init(&e, device->info, &cmd->batch);
   }

   // The CPU copy of the first command the test recorded, after the start mark.
   const uint32_t *first_test_dwords() const
   {
      const auto *dw = (const uint32_t *)ozk_cmdbuf_first_block(cmd)->bo->map;
      while (*dw != TEST_START_MARK)
         dw++;
      return dw + 1;
   }

   // With DECODE_SEED_DIR set, the recorded batch (its first block, after run) is written there
   // as a seed of the batch decoder's fuzz corpus: a leading dword that picks the generation and
   // every decode flag, then the batch.
   void write_decode_seed(const std::string &name) const
   {
      const char *dir = getenv("DECODE_SEED_DIR");
      if (!dir)
         return;
      const ozk_batch_block *block = ozk_cmdbuf_first_block(cmd);
      const auto *dw = (const uint32_t *)block->bo->map;
      std::vector<uint32_t> out = {(verx10 == 70 ? 0u : verx10 == 75 ? 1u : 2u) | 0xff00u};
      out.insert(out.end(), dw, dw + block->length / 4);
      const std::string path = std::string(dir) + "/" + name + "_gen" + std::to_string(verx10);
      FILE *f = fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr) << path;
      fwrite(out.data(), 4, out.size(), f);
      fclose(f);
   }

   uint32_t *words() { return static_cast<uint32_t *>(data->map); }
   uint64_t qword(uint32_t byte) { return words()[byte / 4] | (uint64_t)words()[byte / 4 + 1] << 32; }
   void set_qword(uint32_t byte, uint64_t v)
   {
      words()[byte / 4] = (uint32_t)v;
      words()[byte / 4 + 1] = (uint32_t)(v >> 32);
   }
   ozk_gpu_addr at(uint64_t byte) { return ozk_gpu_addr{data, byte}; }

   void dwords(const std::vector<uint32_t> &v)
   {
      uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, (uint32_t)v.size());
      ASSERT_NE(p, nullptr);
      memcpy(p, v.data(), 4 * v.size());
   }

   // A predicated draw of 3 vertices and a predicated dispatch of one group.
   void predicated_draw() { dwords({0x7b000105, 0x4, 3, 0, 1, 0, 0}); }
   void predicated_dispatch()
   {
      if (verx10 >= 80)
         dwords({0x7105010d, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0xffffffff, 0xffffffff});
      else
         dwords({0x71050109, 0, 0, 0, 1, 0, 1, 0, 1, 0xffffffff, 0xffffffff});
   }

   // Ends and submits the command buffer; the command streamer's run of it.
   korva_sim_exec_record run()
   {
      marks(cmd, TEST_END_MARK, 1);
      end(cmd);
      EXPECT_EQ(submit({cmd}), VK_SUCCESS);
      korva_sim_wait_idle();
      auto log = korva_sim_exec_log();
      korva_sim_exec_log_clear();
      EXPECT_FALSE(log.empty());
      if (log.empty())
         return {};
      EXPECT_FALSE(log.back().hung) << log.back().walk.error;
      return log.back();
   }

   static uint64_t reg64(const korva_sim_exec_record &r, uint32_t offset)
   {
      auto get = [&](uint32_t o) {
         auto it = r.regs.find(o);
         return it == r.regs.end() ? 0u : it->second;
      };
      return get(offset) | (uint64_t)get(offset + 4) << 32;
   }

   // The packets the command streamer ran between the test's marks (all without them).
   static std::vector<korva_sim_cs_packet> test_packets(const korva_sim_exec_record &r)
   {
      const auto &all = r.walk.packets;
      auto is_mark = [](const korva_sim_cs_packet &p, uint32_t mark) {
         return strcmp(p.name, "MI_NOOP") == 0 && (p.header & 0x3fffff) == mark;
      };
      auto first = std::find_if(all.begin(), all.end(),
                                [&](const korva_sim_cs_packet &p) { return is_mark(p, TEST_START_MARK); });
      if (first == all.end())
         return all;
      auto last = std::find_if(first, all.end(),
                               [&](const korva_sim_cs_packet &p) { return is_mark(p, TEST_END_MARK); });
      return std::vector<korva_sim_cs_packet>(first + 1, last);
   }

   static std::vector<std::string> names(const korva_sim_exec_record &r)
   {
      std::vector<std::string> out;
      for (const korva_sim_cs_packet &p : test_packets(r)) {
         if (strcmp(p.name, "MI_BATCH_BUFFER_END") != 0 && strcmp(p.name, "MI_NOOP") != 0)
            out.push_back(p.name);
      }
      return out;
   }

   static std::vector<bool> executed(const korva_sim_exec_record &r)
   {
      std::vector<bool> out;
      for (const korva_sim_cs_draw &d : r.draws)
         out.push_back(d.executed);
      return out;
   }
};

inline std::string genx_case_name(const ::testing::TestParamInfo<genx_case> &info)
{
   return info.param.name;
}
