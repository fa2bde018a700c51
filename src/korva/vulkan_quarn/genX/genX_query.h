// Query pools and the query commands of the per-generation code, declared for the three copies
// (gfx7_, gfx75_, gfx8_): the pool record and its slot layout, creation, host reset and result
// readback, the reset, begin, end and timestamp commands, the slot writes they are made of, and
// the GPU copy of results into a buffer.
//
// A pool is an array of fixed-size slots in one buffer object that stays mapped for the CPU.
// Every slot starts with a 64-bit availability word (0: not available); the words after it hold
// begin and end snapshots of the counters the query type measures. The GPU writes them while the
// command buffer runs; the host reads them through the mapping.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/genX/korva_mi_emitter.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct korva_perf_counter_pass;
struct korva_perf_query_info;
struct ozk_cmdbuf;
struct ozk_kernel_bo;
struct ozk_logical_device;

// The query types whose slot layouts the pools know (standard Vulkan values).
inline constexpr uint32_t OZK_QUERY_OCCLUSION = 0;
inline constexpr uint32_t OZK_QUERY_PIPELINE_STATISTICS = 1;
inline constexpr uint32_t OZK_QUERY_TIMESTAMP = 2;
inline constexpr uint32_t OZK_QUERY_RESULT_STATUS_ONLY = 1000023000;
inline constexpr uint32_t OZK_QUERY_TRANSFORM_FEEDBACK_STREAM = 1000028004;
inline constexpr uint32_t OZK_QUERY_PERFORMANCE_KHR = 1000116000;
inline constexpr uint32_t OZK_QUERY_PERFORMANCE_KORVA = 1000210000;
inline constexpr uint32_t OZK_QUERY_VIDEO_ENCODE_FEEDBACK = 1000299000;
inline constexpr uint32_t OZK_QUERY_PRIMITIVES_GENERATED = 1000382000;

// The pipeline statistics a pool can count: bits 0 to 10 of VkQueryPipelineStatisticFlagBits.
inline constexpr uint32_t OZK_PIPELINE_STATISTICS_MASK = 0x7ff;
// Fragment-shader invocations: counted per 2x2 group of pixels on generations 7.5 and 8.
inline constexpr uint32_t OZK_STATISTIC_FRAGMENT_INVOCATIONS = 7;

// Registers the query commands read.
inline constexpr uint32_t OZK_CL_INVOCATION_COUNT = 0x2338;
// The count of samples that passed the depth and stencil tests, which PIPE_CONTROL's depth-count
// write stores.
inline constexpr uint32_t OZK_PS_DEPTH_COUNT = 0x2350;
inline constexpr uint32_t OZK_SO_NUM_PRIMS_WRITTEN0 = 0x5200;
inline constexpr uint32_t OZK_SO_PRIM_STORAGE_NEEDED0 = 0x5240;
// General-purpose register 14, kept for the performance-pass offset; the emitter never hands it
// out.
inline constexpr uint32_t OZK_PASS_OFFSET_GPR = 0x2670;

// The 64-bit statistics register of each pipeline-statistic bit.
inline constexpr uint32_t ozk_pipeline_stat_registers[11] = {
   0x2310, // IA_VERTICES_COUNT
   0x2318, // IA_PRIMITIVES_COUNT
   0x2320, // VS_INVOCATION_COUNT
   0x2328, // GS_INVOCATION_COUNT
   0x2330, // GS_PRIMITIVES_COUNT
   0x2338, // CL_INVOCATION_COUNT
   0x2340, // CL_PRIMITIVES_COUNT
   0x2348, // PS_INVOCATION_COUNT
   0x2300, // HS_INVOCATION_COUNT
   0x2308, // DS_INVOCATION_COUNT
   0x2290, // CS_INVOCATION_COUNT
};

// Slot layouts, in 64-bit words after the availability word (word 0):
// - occlusion, primitives generated: 1 begin, 2 end;
// - pipeline statistics: for the k-th counted statistic (lowest bit first) 1 + 2k begin, 2 + 2k end;
// - timestamp: 1 the timestamp;
// - transform-feedback stream: 1, 2 primitives written at begin and end; 3, 4 primitives needed;
// - video encode feedback: 1 bitstream offset, 2 bitstream bytes written (the encode command
//   writes them and the availability word);
// - result status only: none; word 0 is the query's status as a sign-extended 64-bit
//   VkQueryResultStatusKHR (0 not ready, 1 complete, negative on failure);
// - performance, vendor kind: 1 the command buffer's performance marker at the end; the begin
//   counter snapshot at byte snapshot_offset, the end snapshot snapshot_bytes further on;
// - performance, extension kind: one copy of {availability, header, begin snapshot, end
//   snapshot} per pass, pass p at byte p * pass_stride; the header words of pass p in slot 0 hold
//   the pass preamble, a batch that loads p * pass_stride into the pass-offset register.
// The commands vkCmdCopyQueryPoolResults records for one query of a pipeline-statistics pool
// (generations 7.5 and 8) with one combination of the 64-bit, partial and availability flags,
// emitted once when the pool is made with the query's slot and first element at address 0:
// a copy writes them and adds the slot's or the element's address to each address field.
struct ozk_query_copy_image {
   uint32_t dword_count;
   uint32_t address_count;
   const uint32_t *dwords;
   // The dword of each address field; OZK_QUERY_COPY_IMAGE_DST set: an address of the element.
   const uint16_t *addresses;
};
inline constexpr uint16_t OZK_QUERY_COPY_IMAGE_DST = 0x8000;
inline constexpr uint32_t OZK_QUERY_COPY_IMAGE_COUNT = 8;

struct ozk_query_pool_obj {
   vk_obj_header base;
   uint32_t query_type;
   uint32_t statistics_mask; // pipeline statistics: pipelineStatistics & 0x7ff, else 0
   uint32_t slot_stride;     // bytes per slot
   uint32_t slot_count;
   ozk_kernel_bo *pool_bo;   // mapped for the pool's lifetime
   // The performance kinds only.
   uint32_t pass_stride;     // extension kind: bytes of one pass in a slot
   uint32_t snapshot_offset; // of the begin snapshot, from the slot (or pass) start
   uint32_t snapshot_bytes;  // of one snapshot
   // Extension kind: the requested counters with the metric set measuring each, and the metric
   // set of each pass; both tables follow the record in its allocation.
   uint32_t counter_count;
   korva_perf_counter_pass *counter_passes;
   uint32_t pass_count;
   korva_perf_query_info **pass_queries;
   // Pipeline statistics from generation 7.5 on: the copy images, one for each combination of
   // flags (64-bit 1, partial 2, availability or status 4), after the record in its allocation;
   // null where copies are emitted command by command.
   const ozk_query_copy_image *copy_images;
};

inline ozk_query_pool_obj *ozk_query_pool_from_handle(VkQueryPool pool)
{
   return vk_obj_from_handle<ozk_query_pool_obj>(pool);
}

// The 64-bit words of one slot of the type; 0 for a type the pools do not know.
inline uint32_t ozk_query_slot_words(uint32_t query_type, uint32_t pipeline_statistics)
{
   switch (query_type) {
   case OZK_QUERY_OCCLUSION:
   case OZK_QUERY_VIDEO_ENCODE_FEEDBACK:
   case OZK_QUERY_PRIMITIVES_GENERATED:
      return 3;
   case OZK_QUERY_PIPELINE_STATISTICS:
      return 1 + 2 * (uint32_t)__builtin_popcount(pipeline_statistics &
                                                  OZK_PIPELINE_STATISTICS_MASK);
   case OZK_QUERY_TIMESTAMP:
      return 2;
   case OZK_QUERY_RESULT_STATUS_ONLY:
      return 1;
   case OZK_QUERY_TRANSFORM_FEEDBACK_STREAM:
      return 5;
   default:
      return 0;
   }
}

// The snapshot geometry of a performance pool from the counter configuration's snapshot size
// and alignment (bytes): header words rounded up to the alignment, then two snapshots.
struct ozk_perf_slot_geometry {
   uint32_t snapshot_offset;
   uint32_t snapshot_bytes;
   uint32_t words; // of the slot (vendor kind) or of one pass (extension kind)
};

inline ozk_perf_slot_geometry ozk_perf_slot_geometry_for(uint32_t header_words,
                                                         uint32_t layout_size,
                                                         uint32_t layout_alignment)
{
   uint32_t a = (layout_alignment + 7) / 8;
   if (a == 0)
      a = 1;
   const uint32_t w = (layout_size + 7) / 8;
   const uint32_t h = (header_words + a - 1) & ~(a - 1);
   ozk_perf_slot_geometry g;
   g.words = h + 2 * w;
   g.snapshot_offset = 8 * h;
   g.snapshot_bytes = (8 * g.words - g.snapshot_offset) / 2;
   return g;
}

// Whether the device counts fragment-shader invocations per 2x2 group of pixels (generations
// 7.5 and 8), so that results divide the count by 4.
inline bool ozk_query_fragment_count_is_quads(int verx10)
{
   return verx10 >= 75;
}

// The entry points of each copy.
VKAPI_ATTR VkResult VKAPI_CALL gfx7_CreateQueryPool(
   VkDevice device, const VkQueryPoolCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkQueryPool *pQueryPool);
VKAPI_ATTR void VKAPI_CALL gfx7_DestroyQueryPool(VkDevice device, VkQueryPool queryPool,
                                                  const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL gfx7_ResetQueryPool(VkDevice device, VkQueryPool queryPool,
                                                uint32_t firstQuery, uint32_t queryCount);
VKAPI_ATTR VkResult VKAPI_CALL gfx7_GetQueryPoolResults(
   VkDevice device, VkQueryPool queryPool, uint32_t firstQuery, uint32_t queryCount,
   size_t dataSize, void *pData, VkDeviceSize stride, VkQueryResultFlags flags);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdResetQueryPool(VkCommandBuffer commandBuffer,
                                                   VkQueryPool queryPool, uint32_t firstQuery,
                                                   uint32_t queryCount);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdBeginQueryIndexedEXT(
   VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query,
   VkQueryControlFlags flags, uint32_t index);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdBeginQuery(VkCommandBuffer commandBuffer,
                                               VkQueryPool queryPool, uint32_t query,
                                               VkQueryControlFlags flags);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdEndQueryIndexedEXT(VkCommandBuffer commandBuffer,
                                                       VkQueryPool queryPool, uint32_t query,
                                                       uint32_t index);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdEndQuery(VkCommandBuffer commandBuffer,
                                             VkQueryPool queryPool, uint32_t query);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdWriteTimestamp2(VkCommandBuffer commandBuffer,
                                                    VkPipelineStageFlags2 stage,
                                                    VkQueryPool queryPool, uint32_t query);
VKAPI_ATTR void VKAPI_CALL gfx7_CmdCopyQueryPoolResults(
   VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t firstQuery,
   uint32_t queryCount, VkBuffer dstBuffer, VkDeviceSize dstOffset, VkDeviceSize stride,
   VkQueryResultFlags flags);

VKAPI_ATTR VkResult VKAPI_CALL gfx75_CreateQueryPool(
   VkDevice device, const VkQueryPoolCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkQueryPool *pQueryPool);
VKAPI_ATTR void VKAPI_CALL gfx75_DestroyQueryPool(VkDevice device, VkQueryPool queryPool,
                                                  const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL gfx75_ResetQueryPool(VkDevice device, VkQueryPool queryPool,
                                                uint32_t firstQuery, uint32_t queryCount);
VKAPI_ATTR VkResult VKAPI_CALL gfx75_GetQueryPoolResults(
   VkDevice device, VkQueryPool queryPool, uint32_t firstQuery, uint32_t queryCount,
   size_t dataSize, void *pData, VkDeviceSize stride, VkQueryResultFlags flags);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdResetQueryPool(VkCommandBuffer commandBuffer,
                                                   VkQueryPool queryPool, uint32_t firstQuery,
                                                   uint32_t queryCount);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdBeginQueryIndexedEXT(
   VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query,
   VkQueryControlFlags flags, uint32_t index);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdBeginQuery(VkCommandBuffer commandBuffer,
                                               VkQueryPool queryPool, uint32_t query,
                                               VkQueryControlFlags flags);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdEndQueryIndexedEXT(VkCommandBuffer commandBuffer,
                                                       VkQueryPool queryPool, uint32_t query,
                                                       uint32_t index);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdEndQuery(VkCommandBuffer commandBuffer,
                                             VkQueryPool queryPool, uint32_t query);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdWriteTimestamp2(VkCommandBuffer commandBuffer,
                                                    VkPipelineStageFlags2 stage,
                                                    VkQueryPool queryPool, uint32_t query);
VKAPI_ATTR void VKAPI_CALL gfx75_CmdCopyQueryPoolResults(
   VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t firstQuery,
   uint32_t queryCount, VkBuffer dstBuffer, VkDeviceSize dstOffset, VkDeviceSize stride,
   VkQueryResultFlags flags);

VKAPI_ATTR VkResult VKAPI_CALL gfx8_CreateQueryPool(
   VkDevice device, const VkQueryPoolCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkQueryPool *pQueryPool);
VKAPI_ATTR void VKAPI_CALL gfx8_DestroyQueryPool(VkDevice device, VkQueryPool queryPool,
                                                  const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL gfx8_ResetQueryPool(VkDevice device, VkQueryPool queryPool,
                                                uint32_t firstQuery, uint32_t queryCount);
VKAPI_ATTR VkResult VKAPI_CALL gfx8_GetQueryPoolResults(
   VkDevice device, VkQueryPool queryPool, uint32_t firstQuery, uint32_t queryCount,
   size_t dataSize, void *pData, VkDeviceSize stride, VkQueryResultFlags flags);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdResetQueryPool(VkCommandBuffer commandBuffer,
                                                   VkQueryPool queryPool, uint32_t firstQuery,
                                                   uint32_t queryCount);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdBeginQueryIndexedEXT(
   VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t query,
   VkQueryControlFlags flags, uint32_t index);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdBeginQuery(VkCommandBuffer commandBuffer,
                                               VkQueryPool queryPool, uint32_t query,
                                               VkQueryControlFlags flags);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdEndQueryIndexedEXT(VkCommandBuffer commandBuffer,
                                                       VkQueryPool queryPool, uint32_t query,
                                                       uint32_t index);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdEndQuery(VkCommandBuffer commandBuffer,
                                             VkQueryPool queryPool, uint32_t query);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdWriteTimestamp2(VkCommandBuffer commandBuffer,
                                                    VkPipelineStageFlags2 stage,
                                                    VkQueryPool queryPool, uint32_t query);
VKAPI_ATTR void VKAPI_CALL gfx8_CmdCopyQueryPoolResults(
   VkCommandBuffer commandBuffer, VkQueryPool queryPool, uint32_t firstQuery,
   uint32_t queryCount, VkBuffer dstBuffer, VkDeviceSize dstOffset, VkDeviceSize stride,
   VkQueryResultFlags flags);

// The slot writes of each copy; the bytes of a pool's copy images for its type and statistics
// (0 where it has none, or where they cannot be made), and their making into that room.
#define OZK_GENX_QUERY_DECLARE(gen)                                                                \
   void gen##_pipe_control_write_availability(ozk_cmdbuf *cmd, ozk_gpu_addr addr, bool value);     \
   void gen##_pipe_control_write_depth_count(ozk_cmdbuf *cmd, ozk_gpu_addr addr);                  \
   void gen##_flush_dw_write_availability(ozk_cmdbuf *cmd, ozk_gpu_addr addr, bool value);         \
   void gen##_store_data_write_availability(korva_mi_emitter *e, const ozk_gpu_addr &addr,        \
                                            bool value);                                           \
   void gen##_query_emit_stall(ozk_cmdbuf *cmd);                                                   \
   void gen##_query_write_xfb_counters(korva_mi_emitter *e, uint32_t stream, ozk_gpu_addr addr);   \
   void gen##_query_zero_slots(ozk_cmdbuf *cmd, korva_mi_emitter *e,                               \
                               const ozk_query_pool_obj *pool, uint32_t first, uint32_t count);    \
   void gen##_query_write_perf_snapshot(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool,           \
                                        korva_mi_emitter *e, ozk_gpu_addr slot, bool end);        \
   size_t gen##_query_copy_images_size(ozk_logical_device *device,                                \
                                       const VkAllocationCallbacks *alloc, uint32_t type,         \
                                       uint32_t statistics);                                       \
   void gen##_query_copy_images_make(ozk_logical_device *device,                                  \
                                     const VkAllocationCallbacks *alloc,                          \
                                     ozk_query_pool_obj *pool, void *room, size_t size);

OZK_GENX_QUERY_DECLARE(gfx7)
OZK_GENX_QUERY_DECLARE(gfx75)
OZK_GENX_QUERY_DECLARE(gfx8)

// The begin and end halves of an extension-kind performance query (generation 8): the begin
// computes on the GPU every snapshot address of the pass being run and patches it into the
// snapshot commands recorded after it; the end returns whether the end command goes on to its
// multiview step.
void gfx8_perf_query_begin_half(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool, uint32_t query,
                                korva_mi_emitter *e);
bool gfx8_perf_query_end_half(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool, uint32_t query,
                              korva_mi_emitter *e);
// The bytes the command streamer fetches ahead of the command it executes, on an engine class
// (0 render, 2 video, 3 copy). PLACEHOLDER: the device descriptions do not give the prefetch
// depth; 512 bytes per engine class stands in until they do.
inline uint32_t ozk_cs_prefetch_bytes(uint32_t engine_class)
{
   (void)engine_class;
   return 512;
}
