// vkCmdCopyQueryPoolResults on one generation: MI commands that read each query's slot, compute
// its results on the command streamer and store them into the destination buffer, so that the
// buffer receives what a host readback with the same flags would return. Values of a query that
// is not available are written only with the partial flag (occlusion and primitives generated
// then give 0, the other types what the slot holds so far); the availability element is always
// written.
//
// The differences need the command streamer's ALU, which generation 7 lacks: there the types
// whose results are plain copies are copied with MI commands (timestamps, the two video types,
// and occlusion queries, whose begin restarts the count at 0 there, so that the end snapshot is
// the result), and the others (pipeline statistics, transform-feedback streams, primitives
// generated) by a compute kernel that reads the slots and writes the differences.

#include <cstring>

#include "korva/vulkan_quarn/genX/genX_blit.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_query.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/blit/ozk_query_copy_kernel.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/ozk_report.h"

namespace {

ozk_gpu_addr plus(ozk_gpu_addr a, uint64_t delta)
{
   return ozk_gpu_addr{a.bo, a.offset + delta};
}

// What one query's copy needs.
struct copy_target {
   korva_mi_emitter *e;
   ozk_gpu_addr dst;   // the query's first element
   bool wide;          // 64-bit elements
   bool predicated;    // values only while the MI predicate (the query is available) holds
};

// Stores value as element v of the query; the value is consumed.
void OZK_GENX(copy_result_write)(const copy_target &t, uint32_t v, korva_mi_operand value)
{
   const korva_mi_operand dst = t.wide ? korva_mi_mem64(plus(t.dst, 8ull * v))
                                       : korva_mi_mem32(plus(t.dst, 4ull * v));
   if (t.predicated) {
      OZK_GENX(mi_store_if_predicate)(t.e, dst, value);
      return;
   }
#if KORVA_VERX10 >= 75
   OZK_GENX(mi_store)(t.e, dst, value);
#else
   OZK_GENX(mi_copy)(t.e, dst, value);
#endif
}

// The MI predicate "the query is available" (its availability word is not 0), or, with
// available false, "the query is not available".
void load_availability_predicate(korva_mi_emitter *e, ozk_gpu_addr slot, bool available)
{
   OZK_GENX(mi_copy)(e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC0), korva_mi_mem64(slot));
   OZK_GENX(mi_copy)(e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC1), korva_mi_imm(0));
   uint32_t *dw = ozk_batch_reserve_dwords(e->batch, 1);
   if (dw)
      *dw = KORVA_MI_PREDICATE |
            (available ? KORVA_MI_PREDICATE_LOAD_LOADINV : KORVA_MI_PREDICATE_LOAD_LOAD) |
            KORVA_MI_PREDICATE_COMBINE_SET | KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL;
}

// Stores value as element 0 of the query only while its availability word says `available`
// (not 0) or, with available false, that the query is not available (0).
void OZK_GENX(copy_result_write_if_available)(const copy_target &t, ozk_gpu_addr slot, bool available,
                                              korva_mi_operand value)
{
   load_availability_predicate(t.e, slot, available);
   OZK_GENX(copy_result_write)({t.e, t.dst, t.wide, true}, 0, value);
}

#if KORVA_VERX10 >= 75

// The 64-bit word at a + 8 minus the one at a, in a new register.
korva_mi_operand difference(korva_mi_emitter *e, ozk_gpu_addr a)
{
   return OZK_GENX(mi_alu_binop)(e, KORVA_MI_ALU_SUB, korva_mi_mem64(plus(a, 8)),
                                       korva_mi_mem64(a), KORVA_MI_ALU_STORE, KORVA_MI_ALU_ACCU);
}

// x >> 2 as a 64-bit value: bits 2 to 33 of x in the low half and bits 34 to 63 in the high
// half, each made by the emitter's shift (there is no shift opcode). Only the low half is needed
// for 32-bit results.
korva_mi_operand shift_right_2(korva_mi_emitter *e, korva_mi_operand x, bool wide)
{
   if (!wide)
      return OZK_GENX(mi_shr32_imm)(e, x, 2);
   korva_mi_ref(e, x);
   const korva_mi_operand lo = OZK_GENX(mi_shr32_imm)(e, x, 2);
   const korva_mi_operand hi = OZK_GENX(mi_shr32_imm)(e, x, 34);
   const korva_mi_operand r = korva_mi_new_reg(e);
   OZK_GENX(mi_copy)(e, OZK_GENX(mi_operand_half)(r, false),
                            OZK_GENX(mi_operand_half)(lo, false));
   OZK_GENX(mi_copy)(e, OZK_GENX(mi_operand_half)(r, true),
                            OZK_GENX(mi_operand_half)(hi, false));
   korva_mi_release(e, lo);
   korva_mi_release(e, hi);
   return r;
}

#endif

bool copies_plainly(uint32_t type)
{
   return type == OZK_QUERY_TIMESTAMP || type == OZK_QUERY_RESULT_STATUS_ONLY ||
          type == OZK_QUERY_VIDEO_ENCODE_FEEDBACK || type == OZK_QUERY_OCCLUSION;
}

// The values of one query; returns their count.
uint32_t copy_values(const copy_target &t, const ozk_query_pool_obj *pool, ozk_gpu_addr slot,
                     int verx10)
{
   switch (pool->query_type) {
   case OZK_QUERY_TIMESTAMP:
      OZK_GENX(copy_result_write)(t, 0, korva_mi_mem64(plus(slot, 8)));
      return 1;
   case OZK_QUERY_VIDEO_ENCODE_FEEDBACK:
      OZK_GENX(copy_result_write)(t, 0, korva_mi_mem64(plus(slot, 8)));
      OZK_GENX(copy_result_write)(t, 1, korva_mi_mem64(plus(slot, 16)));
      return 2;
   case OZK_QUERY_RESULT_STATUS_ONLY:
      return 0;
#if KORVA_VERX10 < 75
   case OZK_QUERY_OCCLUSION:
      OZK_GENX(copy_result_write)(t, 0, korva_mi_mem64(plus(slot, 16)));
      return 1;
#else
   case OZK_QUERY_OCCLUSION:
   case OZK_QUERY_PRIMITIVES_GENERATED:
      OZK_GENX(copy_result_write)(t, 0, difference(t.e, plus(slot, 8)));
      return 1;
   case OZK_QUERY_PIPELINE_STATISTICS: {
      uint32_t n = 0;
      for (uint32_t mask = pool->statistics_mask; mask; mask &= mask - 1, n++) {
         korva_mi_operand r = difference(t.e, plus(slot, 8 + 16 * n));
         if (__builtin_ctz(mask) == OZK_STATISTIC_FRAGMENT_INVOCATIONS &&
             ozk_query_fragment_count_is_quads(verx10))
            r = shift_right_2(t.e, r, t.wide);
         OZK_GENX(copy_result_write)(t, n, r);
      }
      return n;
   }
   case OZK_QUERY_TRANSFORM_FEEDBACK_STREAM:
      OZK_GENX(copy_result_write)(t, 0, difference(t.e, plus(slot, 8)));
      OZK_GENX(copy_result_write)(t, 1, difference(t.e, plus(slot, 24)));
      return 2;
#endif
   default:
      (void)verx10;
      return 0;
   }
}

// The number of values of a query of the pool.
uint32_t value_count(const ozk_query_pool_obj *pool)
{
   switch (pool->query_type) {
   case OZK_QUERY_PIPELINE_STATISTICS:
      return (uint32_t)__builtin_popcount(pool->statistics_mask);
   case OZK_QUERY_TRANSFORM_FEEDBACK_STREAM:
   case OZK_QUERY_VIDEO_ENCODE_FEEDBACK:
      return 2;
   case OZK_QUERY_RESULT_STATUS_ONLY:
      return 0;
   default:
      return 1;
   }
}

// The commands that copy one query's results from its slot to its first element.
void copy_query(korva_mi_emitter *e, const ozk_query_pool_obj *pool, ozk_gpu_addr slot,
                ozk_gpu_addr dst, VkQueryResultFlags flags, int verx10)
{
   const bool wide = flags & VK_QUERY_RESULT_64_BIT;
   const bool partial = flags & VK_QUERY_RESULT_PARTIAL_BIT;
   const bool zero_when_unavailable = pool->query_type == OZK_QUERY_OCCLUSION ||
                                      pool->query_type == OZK_QUERY_PRIMITIVES_GENERATED;
   const uint32_t n = value_count(pool);
   // A result status is the status word itself, whether the query is done or not.
   const bool predicated = pool->query_type != OZK_QUERY_RESULT_STATUS_ONLY &&
                           (!partial || zero_when_unavailable);
   if (predicated && n)
      load_availability_predicate(e, slot, true);
   const copy_target t = {e, dst, wide, predicated};
   copy_values(t, pool, slot, verx10);
   if (partial && zero_when_unavailable)
      OZK_GENX(copy_result_write_if_available)(t, slot, false, korva_mi_imm(0));
   if (flags & (VK_QUERY_RESULT_WITH_AVAILABILITY_BIT | VK_QUERY_RESULT_WITH_STATUS_BIT_KHR)) {
      // The availability word is 0 or 1; the video types' word is their status.
      const copy_target plain = {e, dst, wide, false};
      OZK_GENX(copy_result_write)(plain, n, korva_mi_mem64(slot));
   }
}

#if KORVA_VERX10 >= 75

// The flags of copy image i, and the image of a copy's flags.
VkQueryResultFlags flags_of_image(uint32_t i)
{
   return ((i & 1) ? VK_QUERY_RESULT_64_BIT : 0) | ((i & 2) ? VK_QUERY_RESULT_PARTIAL_BIT : 0) |
          ((i & 4) ? VK_QUERY_RESULT_WITH_AVAILABILITY_BIT : 0);
}

uint32_t image_of_flags(VkQueryResultFlags flags)
{
   return ((flags & VK_QUERY_RESULT_64_BIT) ? 1 : 0) |
          ((flags & VK_QUERY_RESULT_PARTIAL_BIT) ? 2 : 0) |
          ((flags & (VK_QUERY_RESULT_WITH_AVAILABILITY_BIT | VK_QUERY_RESULT_WITH_STATUS_BIT_KHR))
              ? 4
              : 0);
}

// Room for the commands of one query's copy, which take a few hundred dwords, and their
// address fields.
constexpr uint32_t kImageScratchDwords = 2048;
constexpr uint32_t kImageScratchAddresses = 512;

struct image_scratch {
   uint32_t dwords[kImageScratchDwords];
   uint16_t addresses[kImageScratchAddresses];
   uint32_t dword_count, address_count;
};

// Emits the copy of one query of the pool with the flags into scratch, the slot and the first
// element at offset 0 of two objects without fixed addresses, so that each address field is a
// relocation entry with its place: false when the commands did not fit, an address went
// elsewhere, or the emitter did not end as it began (another query's commands would then differ).
bool emit_image(ozk_logical_device *device, const VkAllocationCallbacks *alloc,
                const ozk_query_pool_obj *pool, VkQueryResultFlags flags, image_scratch *out)
{
   ozk_kernel_bo slots = {}, elements = {};
   ozk_reloc_table relocations;
   ozk_reloc_table_init(&relocations);
   ozk_batch_cursor batch = {};
   batch.alloc = alloc;
   batch.start = batch.next = (char *)out->dwords;
   batch.end = (char *)(out->dwords + kImageScratchDwords);
   batch.relocations = &relocations;
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, device->info, &batch);
   copy_query(&e, pool, {&slots, 0}, {&elements, 0}, flags, device->info->verx10);
   OZK_GENX(mi_flush)(&e);
   bool made = batch.status == VK_SUCCESS && e.allocated == 0 &&
               relocations.count <= kImageScratchAddresses;
   for (uint32_t r = 0; made && r < relocations.count; r++) {
      const bool dst = relocations.targets[r] == &elements;
      made = dst || relocations.targets[r] == &slots;
      out->addresses[r] = (uint16_t)(relocations.entries[r].offset / 4) |
                          (dst ? OZK_QUERY_COPY_IMAGE_DST : 0);
   }
   out->dword_count = (uint32_t)((batch.next - batch.start) / 4);
   out->address_count = relocations.count;
   ozk_reloc_table_release(&relocations, alloc);
   return made;
}

// The images of a pool of the type and statistics, written into room when it is not null;
// returns the bytes they take, or 0 when a pool of the type has none. Their making takes its
// scratch memory from alloc (the pool's callbacks or the device's) and gives it back.
size_t make_images(ozk_logical_device *device, const VkAllocationCallbacks *alloc,
                   uint32_t type, uint32_t statistics, ozk_query_copy_image *room)
{
   if (type != OZK_QUERY_PIPELINE_STATISTICS)
      return 0;
   ozk_query_pool_obj pool = {};
   pool.query_type = type;
   pool.statistics_mask = statistics;
   auto *scratch = (image_scratch *)vk_alloc(alloc, sizeof(image_scratch), 8,
                                             VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   if (!scratch)
      return 0;
   size_t used = OZK_QUERY_COPY_IMAGE_COUNT * sizeof(ozk_query_copy_image);
   bool made = true;
   for (uint32_t i = 0; i < OZK_QUERY_COPY_IMAGE_COUNT && made; i++) {
      made = emit_image(device, alloc, &pool, flags_of_image(i), scratch);
      if (made && room) {
         auto *dwords = (uint32_t *)((char *)room + used);
         auto *addresses = (uint16_t *)(dwords + scratch->dword_count);
         memcpy(dwords, scratch->dwords, 4 * (size_t)scratch->dword_count);
         memcpy(addresses, scratch->addresses, 2 * (size_t)scratch->address_count);
         room[i] = {scratch->dword_count, scratch->address_count, dwords, addresses};
      }
      used += 4 * (size_t)scratch->dword_count + ((2 * (size_t)scratch->address_count + 3) & ~(size_t)3);
   }
   vk_free(alloc, scratch);
   return made ? used : 0;
}

// The copy of queries [first, first + count) by the pool's image of the flags, into a pinned
// pool and destination: each query's dwords are the image's with the slot's and the element's
// addresses added to its address fields (bits 0 to 47 of two dwords on generation 8, one dword
// before), and each object is marked once. False, with nothing recorded, where an object is not
// pinned: its addresses need relocation entries, which the commands one by one make.
bool copy_by_image(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool, uint32_t first,
                   uint32_t count, const ozk_buffer_obj *buffer, uint64_t offset, uint64_t stride,
                   VkQueryResultFlags flags)
{
   if (!buffer->address.bo)
      return false;
   const ozk_kernel_bo *slots = ozk_bo_unwrap(pool->pool_bo);
   const ozk_kernel_bo *elements = ozk_bo_unwrap(buffer->address.bo);
   if (!(slots->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED) ||
       !(elements->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED))
      return false;
   ozk_batch_cursor *batch = &cmd->batch;
   VkResult marked = ozk_reloc_table_mark_bo(batch->relocations, batch->alloc, slots);
   if (marked == VK_SUCCESS)
      marked = ozk_reloc_table_mark_bo(batch->relocations, batch->alloc, elements);
   if (marked != VK_SUCCESS) {
      ozk_batch_set_error(batch, marked);
      return true;
   }
   const ozk_query_copy_image &image = pool->copy_images[image_of_flags(flags)];
   uint64_t slot = ozk_bo_offset(slots) + (uint64_t)first * pool->slot_stride;
   uint64_t element = ozk_bo_offset(elements) + buffer->address.offset + offset;
   for (uint32_t q = 0; q < count; q++, slot += pool->slot_stride, element += stride) {
      uint32_t *dw = ozk_batch_reserve_dwords(batch, image.dword_count);
      if (!dw)
         return true;
      memcpy(dw, image.dwords, 4 * (size_t)image.dword_count);
      for (uint32_t a = 0; a < image.address_count; a++) {
         const uint16_t place = image.addresses[a];
         uint32_t *field = dw + (place & ~OZK_QUERY_COPY_IMAGE_DST);
         const uint64_t base = (place & OZK_QUERY_COPY_IMAGE_DST) ? element : slot;
#if KORVA_VERX10 >= 80
         const uint64_t address = (field[0] | (uint64_t)field[1] << 32) + base;
         field[0] = (uint32_t)address;
         field[1] = (field[1] & 0xffff0000u) | ((uint32_t)(address >> 32) & 0xffffu);
#else
         field[0] += (uint32_t)base;
#endif
      }
   }
   return true;
}

#endif

// Orders the copy after the GPU work that wrote the slots.
void order_after_query_writes(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool,
                              VkQueryResultFlags flags)
{
   static const char reason[] = "CopyQueryPoolResults";
   if (cmd->state.pending_pipe_bits & OZK_PIPE_RENDER_TARGET_BUFFER_WRITES)
      OZK_GENX(add_pending_pipe_bits)(
         cmd, OZK_PIPE_TILE_CACHE_FLUSH | OZK_PIPE_RENDER_TARGET_CACHE_FLUSH, reason);
   if ((cmd->state.pending_pipe_bits & OZK_PIPE_FLUSH_BITS) || (flags & VK_QUERY_RESULT_WAIT_BIT) ||
       pool->query_type == OZK_QUERY_OCCLUSION || pool->query_type == OZK_QUERY_TIMESTAMP) {
      OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_CS_STALL, reason);
      OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   }
}

#if KORVA_VERX10 < 75

// The results of queries [first, first + count) by the query-copy kernel, one invocation per
// query: the pool's slots of those queries bound as entry 0, the destination from the offset
// to its last element as entry 1.
void copy_with_kernel(ozk_cmdbuf *cmd, const ozk_query_pool_obj *pool, uint32_t first,
                      uint32_t count, const ozk_buffer_obj *buffer, uint64_t offset,
                      uint64_t stride, VkQueryResultFlags flags)
{
   const bool wide = flags & VK_QUERY_RESULT_64_BIT;
   const bool availability = flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
   const uint32_t n = value_count(pool);
   const uint64_t last = (uint64_t)(count - 1) * stride + (n + availability) * (wide ? 8 : 4);
   const uint64_t room = buffer->vk.size > offset ? buffer->vk.size - offset : 0;
   const uint64_t dst_size = last < room ? last : room;
   const uint64_t pool_size = (uint64_t)count * pool->slot_stride;
   if (dst_size == 0)
      return; // the offset is at or past the buffer's end
   if (dst_size > UINT32_MAX || pool_size > UINT32_MAX || stride > UINT32_MAX) {
      ozk_batch_set_error(&cmd->batch, ozk_report(cmd->device, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                                  "query results past 4 GiB"));
      return;
   }

   blorp_batch batch;
   ozk_blit_batch_begin(cmd, &batch, BLORP_BATCH_USE_COMPUTE);
   blorp_params params;
   blorp_params_reset(&params);
   params.op = BLORP_OP_COPY;
   uint32_t base = 0;
   ozk_state_slice table;
   int32_t states[2];
   const ozk_gpu_addr slots = {pool->pool_bo, (uint64_t)first * pool->slot_stride};
   const ozk_gpu_addr dst = plus(buffer->address, offset);
   if (!ozk_query_copy_kernel(&batch, &params) ||
       ozk_cmdbuf_reserve_blit_binding_table(cmd, 2, &base, &table) != VK_SUCCESS ||
       !OZK_GENX(emit_buffer_surface_state)(cmd, QSF_FORMAT_RAW, QSF_USAGE_STORAGE, slots,
                                            (uint32_t)pool_size, false, &states[0]) ||
       !OZK_GENX(emit_buffer_surface_state)(cmd, QSF_FORMAT_RAW, QSF_USAGE_STORAGE, dst,
                                            (uint32_t)dst_size, true, &states[1])) {
      ozk_blit_batch_end(&batch);
      ozk_batch_set_error(&cmd->batch, ozk_report(cmd->device, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                                  "the query-copy kernel could not be set up"));
      return;
   }
   for (uint32_t i = 0; i < 2; i++)
      static_cast<uint32_t *>(table.map)[i] = (uint32_t)states[i] + base;
   params.has_binding_table = 1;
   params.binding_table = (uint32_t)table.offset;

   ozk_query_copy_inputs in = {};
   in.query_count = count;
   in.slot_stride = pool->slot_stride;
   in.dst_stride = (uint32_t)stride;
   in.value_count = n;
   in.flags = (wide ? OZK_QUERY_COPY_64_BIT : 0) |
              (availability ? OZK_QUERY_COPY_WITH_AVAILABILITY : 0) |
              ((flags & VK_QUERY_RESULT_PARTIAL_BIT) ? OZK_QUERY_COPY_PARTIAL : 0) |
              (pool->query_type == OZK_QUERY_PRIMITIVES_GENERATED
                  ? OZK_QUERY_COPY_ZERO_WHEN_UNAVAILABLE
                  : 0);
   memcpy(params.inputs, &in, sizeof(in));
   params.x1 = count;
   params.y1 = 1;
   batch.context->exec(&batch, &params);
   ozk_blit_batch_end(&batch);
   // The kernel wrote through the data cache.
   OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_DATA_CACHE_FLUSH | OZK_PIPE_CS_STALL,
                                   "after query copy kernel");
}

#endif

} // namespace

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdCopyQueryPoolResults)(VkCommandBuffer commandBuffer,
                                                               VkQueryPool queryPool,
                                                               uint32_t firstQuery,
                                                               uint32_t queryCount,
                                                               VkBuffer dstBuffer,
                                                               VkDeviceSize dstOffset,
                                                               VkDeviceSize stride,
                                                               VkQueryResultFlags flags)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_query_pool_obj *pool = ozk_query_pool_from_handle(queryPool);
   const ozk_buffer_obj *buffer = ozk_buffer_from_handle(dstBuffer);
   // Performance results are computed on the host from the snapshots; the device offers no
   // copies of them (allowCommandBufferQueryCopies), so there is nothing to record.
   if (pool->query_type == OZK_QUERY_PERFORMANCE_KHR ||
       pool->query_type == OZK_QUERY_PERFORMANCE_KORVA)
      return;
   order_after_query_writes(cmd, pool, flags);
#if KORVA_VERX10 < 75
   if (!copies_plainly(pool->query_type)) {
      // Differences of counters need arithmetic the command streamer lacks here.
      if (queryCount)
         copy_with_kernel(cmd, pool, firstQuery, queryCount, buffer, dstOffset, stride, flags);
      return;
   }
#else
   (void)copies_plainly;
#endif
#if KORVA_VERX10 >= 75
   if (pool->copy_images && queryCount != 0 &&
       copy_by_image(cmd, pool, firstQuery, queryCount, buffer, dstOffset, stride, flags))
      return;
#endif
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   ozk_gpu_addr dst = plus(buffer->address, dstOffset);
   for (uint32_t i = 0; i < queryCount; i++, dst = plus(dst, stride)) {
      const ozk_gpu_addr slot = {pool->pool_bo, (uint64_t)(firstQuery + i) * pool->slot_stride};
      copy_query(&e, pool, slot, dst, flags, cmd->device->info->verx10);
   }
}

size_t OZK_GENX(query_copy_images_size)(ozk_logical_device *device,
                                        const VkAllocationCallbacks *alloc, uint32_t type,
                                        uint32_t statistics)
{
#if KORVA_VERX10 >= 75
   return make_images(device, alloc, type, statistics, nullptr);
#else
   (void)device, (void)alloc, (void)type, (void)statistics;
   return 0; // the copy kernel computes what the command streamer cannot
#endif
}

void OZK_GENX(query_copy_images_make)(ozk_logical_device *device,
                                      const VkAllocationCallbacks *alloc, ozk_query_pool_obj *pool,
                                      void *room, size_t size)
{
#if KORVA_VERX10 >= 75
   auto *images = (ozk_query_copy_image *)room;
   if (size &&
       make_images(device, alloc, pool->query_type, pool->statistics_mask, images) == size)
      pool->copy_images = images;
#else
   (void)device, (void)alloc, (void)pool, (void)room, (void)size;
#endif
}
