// Execbuffer building and userspace relocation.

#include "korva/vulkan_quarn/batch/ozk_execbuf.h"

#include <cstring>

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/os/cache_flush.h"
#include "vulkan/runtime/sync/drm_syncobj.h"
#include "vulkan/runtime/object/object.h"

// Collects what an execbuffer submission needs, namely buffer objects, their relocations and sync
// fences, and can also write relocated addresses into a mapped batch itself. A builder is
// initialised once, filled by the add functions and then finished, which frees its arrays and
// leaves it empty but usable. Each listed buffer object remembers its slot in exec_index, which
// makes duplicate checks cheap and lets relocations find their object entry. The arrays grow by
// doubling, so pointers into them do not survive a later add.
void ozk_execbuf_builder_init(ozk_execbuf_builder *builder, const VkAllocationCallbacks *alloc,
                              VkSystemAllocationScope scope, uint32_t perf_pass)
{
   memset(builder, 0, sizeof(*builder));
   builder->alloc = alloc;
   builder->scope = scope;
   builder->perf_pass = perf_pass;
}

void ozk_execbuf_builder_finish(ozk_execbuf_builder *builder)
{
   vk_free(builder->alloc, builder->objects);
   vk_free(builder->alloc, builder->bos);
   vk_free(builder->alloc, builder->fences);
   vk_free(builder->alloc, builder->values);
   // The arguments are passed by value, so they outlive the memset inside init. Clearing the
   // pointers and counts keeps a second finish from freeing the same arrays again.
   ozk_execbuf_builder_init(builder, builder->alloc, builder->scope, builder->perf_pass);
}

// A new array of capacity elements of size bytes with the first count copied from old (freed);
// null on failure, old then kept.
static void *ozk_execbuf_regrow(const ozk_execbuf_builder *builder, void *old, uint32_t count,
                                uint32_t capacity, size_t size, bool zero)
{
   void *p = vk_alloc(builder->alloc, capacity * size, 8, builder->scope);
   if (!p)
      return nullptr;
   // Clears the full new capacity before the copy, so elements beyond count read as zero.
   if (zero)
      memset(p, 0, capacity * size);
   // With no elements old may be null, and memcpy must not be given a null pointer.
   if (count)
      memcpy(p, old, count * size);
   vk_free(builder->alloc, old);
   return p;
}

// exec_index may be left over from another list, so it is only a hint. Index 5 in a list of three
// fails the range test, and in a longer list the entry at 5 must be this very object.
static bool ozk_execbuf_is_listed(const ozk_execbuf_builder *builder, const ozk_kernel_bo *bo)
{
   return bo->exec_index < builder->count && builder->bos[bo->exec_index] == bo;
}

VkResult ozk_execbuf_add_bo(ozk_logical_device *device, ozk_execbuf_builder *builder,
                            ozk_kernel_bo *bo)
{
   // Wrappers are resolved first, so that two wrappers of one underlying object share a single
   // entry.
   bo = ozk_bo_unwrap(bo);
   if (ozk_execbuf_is_listed(builder, bo))
      return VK_SUCCESS;
   if (builder->count == builder->capacity) {
      // Capacity runs 64, 128, 256 and so on.
      const uint32_t capacity = builder->capacity ? builder->capacity * 2 : 64;
      void *objects = vk_alloc(builder->alloc, capacity * sizeof(korva_vexa_exec_object), 8,
                               builder->scope);
      void *bos = vk_alloc(builder->alloc, capacity * sizeof(ozk_kernel_bo *), 8, builder->scope);
      // Both arrays are obtained before either old one is released, so a failure leaves the
      // builder's list as it was.
      if (!objects || !bos) {
         vk_free(builder->alloc, objects);
         vk_free(builder->alloc, bos);
         return ozk_report_batch(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
      }
      if (builder->count) {
         memcpy(objects, builder->objects, builder->count * sizeof(korva_vexa_exec_object));
         memcpy(bos, builder->bos, builder->count * sizeof(ozk_kernel_bo *));
      }
      vk_free(builder->alloc, builder->objects);
      vk_free(builder->alloc, builder->bos);
      builder->objects = (korva_vexa_exec_object *)objects;
      builder->bos = (ozk_kernel_bo **)bos;
      builder->capacity = capacity;
   }
   // The slot is noted before count rises, so that exec_index names the entry filled here.
   bo->exec_index = builder->count;
   builder->bos[builder->count] = bo;
   korva_vexa_exec_object *obj = &builder->objects[builder->count];
   // The grown array comes from a plain allocation, so the entry is cleared; its relocation fields
   // stay zero unless relocations are attached later.
   memset(obj, 0, sizeof(*obj));
   obj->handle = bo->handle;
   obj->offset = ozk_bo_offset(bo);
   obj->flags = bo->exec_flags;
   builder->count++;
   return VK_SUCCESS;
}

VkResult ozk_execbuf_add_bo_relocs(ozk_logical_device *device, ozk_execbuf_builder *builder,
                                   ozk_kernel_bo *bo, ozk_reloc_table *relocs)
{
   VkResult result = ozk_execbuf_add_bo(device, builder, bo);
   if (result != VK_SUCCESS || !relocs)
      return result;
   if (relocs->count) {
      builder->has_relocations = true;
      // The entry is filled before the targets are added, because adding one may move the objects
      // array and leave obj dangling.
      korva_vexa_exec_object *obj = &builder->objects[ozk_bo_unwrap(bo)->exec_index];
      obj->relocation_count = relocs->count;
      // Holds the address of the table's own entries, not a copy, so the table must stay in place
      // until the submission has read it.
      obj->relocs_ptr = (uint64_t)(uintptr_t)relocs->entries;
      for (uint32_t i = 0; i < relocs->count && result == VK_SUCCESS; i++)
         result = ozk_execbuf_add_bo(device, builder, relocs->targets[i]);
   }
   // deps is a bit set indexed by kernel handle, 32 to a word. Word 2 holding 0x9 names handles 64
   // and 67; bits &= bits - 1 removes the lowest set bit after each step.
   for (uint32_t w = 0; w < relocs->dep_word_count && result == VK_SUCCESS; w++) {
      for (uint32_t bits = relocs->deps[w]; bits && result == VK_SUCCESS; bits &= bits - 1) {
         const uint32_t handle = 32 * w + __builtin_ctz(bits);
         result = ozk_execbuf_add_bo(device, builder, ozk_bo_from_handle(&device->bo_cache, handle));
      }
   }
   return result;
}

VkResult ozk_execbuf_add_sync(ozk_logical_device *device, ozk_execbuf_builder *builder,
                              vk_sync_obj *sync, bool is_signal, uint64_t value)
{
   // Point 0 of a timeline counts as already reached, so neither a wait nor a signal is listed for
   // it.
   if ((sync->flags & sync_flag_timeline) && value == 0)
      return VK_SUCCESS;
   if (builder->fence_count == builder->fence_capacity) {
      const uint32_t capacity = builder->fence_capacity ? builder->fence_capacity * 2 : 16;
      void *fences = ozk_execbuf_regrow(builder, builder->fences, builder->fence_count, capacity,
                                        sizeof(korva_vexa_exec_fence), false);
      if (!fences)
         return ozk_report_batch(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
      builder->fences = (korva_vexa_exec_fence *)fences;
      if (builder->values) {
         // The values run parallel to the fences and have to grow with them.
         void *values = ozk_execbuf_regrow(builder, builder->values, builder->fence_count,
                                           capacity, sizeof(uint64_t), true);
         if (!values)
            return ozk_report_batch(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
         builder->values = (uint64_t *)values;
      }
      // Raised only once both arrays have grown. If the second one fails, the old capacity still
      // stands, which the larger fence array also satisfies.
      builder->fence_capacity = capacity;
   }
   // The values array is created at the first non-zero value. It starts zeroed, so fences added
   // earlier read 0: three binary fences followed by a timeline at 7 give 0, 0, 0, 7.
   if (value && !builder->values) {
      builder->values = (uint64_t *)vk_zalloc(builder->alloc,
                                              builder->fence_capacity * sizeof(uint64_t), 8,
                                              builder->scope);
      if (!builder->values)
         return ozk_report_batch(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   }
   // Flag 2 marks a fence to signal, flag 1 one to wait for.
   builder->fences[builder->fence_count] = {vk_drm_syncobj_of(sync)->handle, is_signal ? 2u : 1u};
   if (builder->values)
      builder->values[builder->fence_count] = value;
   builder->fence_count++;
   return VK_SUCCESS;
}

void ozk_reloc_table_apply_in_place(ozk_logical_device *device, ozk_reloc_table *relocs,
                                    ozk_kernel_bo *batch_bo, bool force)
{
   // The batch object must be mapped, since the addresses are written by the CPU at each entry's
   // offset from the start of this mapping.
   char *map = (char *)ozk_bo_unwrap(batch_bo)->map;
   const bool wide = device->info->ver >= 8;
   for (uint32_t i = 0; i < relocs->count; i++) {
      korva_vexa_relocation_entry *e = &relocs->entries[i];
      const ozk_kernel_bo *target = ozk_bo_unwrap(relocs->targets[i]);
      // An entry whose target still sits at its presumed offset already holds the right address;
      // force rewrites it anyway, for contents that cannot be relied on to hold it.
      if (!force && ozk_bo_offset(target) == e->presumed_offset)
         continue;
      const uint64_t value = ozk_bo_offset(target) + e->delta;
      auto *p = (uint32_t *)(map + e->offset);
      p[0] = (uint32_t)value;
      // Bit 47 is extended through the top bits: for 0x800000001000 the high half is 0x8000, which
      // is stored as 0xFFFF8000.
      if (wide)
         p[1] = (uint32_t)(int32_t)(int16_t)(value >> 32); // a canonical 48-bit address
      // Flushes just the bytes written, 8 or 4, on devices whose memory needs it for the GPU to
      // see CPU writes.
      if (device->physical->memory.need_flush)
         util_cache_flush_range(p, wide ? 8 : 4);
      // Keeps the entry in step with the batch contents, so the next unforced pass can skip it
      // until the target moves.
      e->presumed_offset = ozk_bo_offset(target);
   }
}
