// Device creation and destruction: the runtime device with the driver's dispatch table, its own
// render-node descriptor and its queues.

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_state.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "korva/vulkan_quarn/ozk_entrypoints.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "korva/devinfo/korva_debug_identifier.h"
#include "korva/devinfo/korva_gem.h"
#include "korva/qsf/qsf_state.h"
#include "korva/vulkan_quarn/device/ozk_app_workarounds.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_gem.h"
#include "korva/vulkan_quarn/instance/ozk_perf.h"
#include "korva/vulkan_quarn/device/ozk_decoder.h"
#include "korva/vulkan_quarn/device/ozk_queue.h"
#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"
#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"
#include "korva/vulkan_quarn/device/ozk_trace.h"
#include "util/os/cache_flush.h"
#include "util/containers/hash_set.h"
#include "util/threads/syncobj_provider.h"
#include "vulkan/runtime/sync/drm_syncobj.h"
#include "vulkan/runtime/object/debug.h"
#include "vulkan/runtime/device/entry.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/wsi/wsi_entrypoints.h"

// The state pools in the order they are made, with their base address, start offset and block
// size; the binding-table pool exists in softpin mode only.
struct ozk_state_pool_desc {
   // A pointer to member, so that the one static table serves each device: init and finish apply
   // it to the device they are given.
   ozk_state_heap ozk_logical_device::*heap;
   const char *name;
   uint64_t base;
   // Signed, because the binding-table pool starts below its base.
   int32_t start_offset;
   uint32_t block_size;
   bool softpin_only;
};

// The order counts, since finishing walks the table backwards from the number of entries made. The
// surface-state and binding-table pools share one base: the first starts at it, the second 1 GiB
// below it, at offset -(1 << 30). The general pool has base 0 and starts 2 MiB above it.
static const ozk_state_pool_desc ozk_state_pools[] = {
   {&ozk_logical_device::general_state_pool, "general pool", 0, 2 << 20, 16384, false},
   {&ozk_logical_device::dynamic_state_pool, "dynamic pool", OZK_DYNAMIC_STATE_BASE, 0, 16384,
    false},
   {&ozk_logical_device::instruction_state_pool, "instruction pool", OZK_INSTRUCTION_BASE, 0,
    16384, false},
   {&ozk_logical_device::surface_state_pool, "surface state pool", OZK_SURFACE_STATE_BASE, 0,
    4096, false},
   {&ozk_logical_device::binding_table_pool, "binding table pool", OZK_SURFACE_STATE_BASE,
    -(1 << 30), 65536, true},
};

// Finishes the pools made so far (the first count of the table, the border colours with the
// dynamic pool), in reverse order.
static void ozk_device_finish_state_pools(ozk_logical_device *device, uint32_t count)
{
   // The decrement after the test turns a count into indices: 3 visits entries 2, 1 and 0, and 0
   // visits none.
   while (count--) {
      const ozk_state_pool_desc &d = ozk_state_pools[count];
      // Must be the same test as in ozk_device_init_state_pools, or a pool that was never made
      // would be finished.
      if (d.softpin_only && !device->use_softpin)
         continue;
      // The colour records come out of the dynamic pool, so their list goes before the pool does.
      if (d.heap == &ozk_logical_device::dynamic_state_pool)
         ozk_reserved_state_list_finish(&device->custom_border_colors);
      ozk_state_heap_finish(&(device->*d.heap));
   }
}

// Makes the pools in table order. When entry i fails, the entries before it are finished here, so
// the caller has no pool to undo.
static VkResult ozk_device_init_state_pools(ozk_logical_device *device)
{
   for (uint32_t i = 0; i < sizeof(ozk_state_pools) / sizeof(ozk_state_pools[0]); i++) {
      const ozk_state_pool_desc &d = ozk_state_pools[i];
      if (d.softpin_only && !device->use_softpin)
         continue;
      VkResult result = ozk_state_heap_init(&(device->*d.heap), device, d.name, d.base,
                                            d.start_offset, d.block_size);
      if (result == VK_SUCCESS && d.heap == &ozk_logical_device::dynamic_state_pool) {
         // Custom colours take records of the standard table's layout.
         const ozk_border_color_layout colors = ozk_border_color_table_layout(device->info->verx10);
         result = ozk_reserved_state_list_init(&device->custom_border_colors, &device->dynamic_state_pool,
                                               4096, colors.stride, colors.stride);
         // The clean-up below covers only the entries before i, so the dynamic pool, made just
         // above as entry i, has to be finished here.
         if (result != VK_SUCCESS)
            ozk_state_heap_finish(&device->dynamic_state_pool);
      }
      if (result != VK_SUCCESS) {
         ozk_device_finish_state_pools(device, i);
         return result;
      }
   }
   return VK_SUCCESS;
}

// The device's descriptor, address space, buffer-object registry, recycler, scratch table and
// mutex; on failure nothing is left.
static VkResult ozk_device_init_memory_state(ozk_logical_device *device)
{
   ozk_physdev *pdev = device->physical;
   // The device's own descriptor, closed on exec. The address space, contexts and GEM calls made
   // for this device depend on it, so it is opened first and closed last.
   device->fd = open(pdev->path, O_RDWR | O_CLOEXEC);
   if (device->fd < 0)
      return ozk_report(&pdev->vk, VK_ERROR_INITIALIZATION_FAILED, "Unable to open device %s: %m",
                        pdev->path);
   if (mtx_init(&device->mutex, mtx_plain) != thrd_success) {
      close(device->fd);
      return ozk_report(&pdev->vk, VK_ERROR_INITIALIZATION_FAILED, "mtx_init failed");
   }
   vk_memctx_allocator_init(&device->mem_alloc, &device->vk.alloc,
                            VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   VkResult result = VK_SUCCESS;
   if (device->use_softpin)
      result = ozk_device_init_address_space(device, pdev->gtt_size);
   // A step that fails is not finished itself: each jump goes to the label that undoes only the
   // steps before it.
   if (result != VK_SUCCESS)
      goto fail_address_space;
   result = ozk_bo_registry_init(&device->bo_cache, device);
   if (result != VK_SUCCESS)
      goto fail_registry;
   // The recycler's lists are set up over the elements of bo_cache, so the registry has to exist
   // first. This step cannot fail and so has no label of its own.
   ozk_bo_recycler_init(&device->batch_bo_pool, device, "batch");
   result = ozk_device_init_state_pools(device);
   if (result != VK_SUCCESS)
      goto fail_pools;
   // Only clears the table's pointers; the scratch BOs are made when ozk_scratch_pool_get_bo first
   // asks for them.
   ozk_scratch_bos_init(device, &device->scratch_pool);
   return VK_SUCCESS;

// The labels fall through, undoing the steps in reverse. The state pools have already cleaned up
// after themselves, and the recycler goes before the registry because it still releases the idle
// BOs it holds.
fail_pools:
   ozk_bo_recycler_finish(&device->batch_bo_pool);
   ozk_bo_registry_finish(&device->bo_cache);
fail_registry:
   if (device->use_softpin)
      ozk_device_finish_address_space(device);
fail_address_space:
   mtx_destroy(&device->mutex);
   close(device->fd);
   return result;
}

// Runs the steps of ozk_device_init_memory_state backwards. The scratch table, the pools and the
// recycler let go of their BOs while the registry and the address space still exist; the
// descriptor closes last. The service BOs and the kernel context must be gone by then.
static void ozk_device_finish_memory_state(ozk_logical_device *device)
{
   ozk_scratch_bos_finish(device, &device->scratch_pool);
   ozk_device_finish_state_pools(device, sizeof(ozk_state_pools) / sizeof(ozk_state_pools[0]));
   ozk_bo_recycler_finish(&device->batch_bo_pool);
   ozk_bo_registry_finish(&device->bo_cache);
   if (device->use_softpin)
      ozk_device_finish_address_space(device);
   mtx_destroy(&device->mutex);
   close(device->fd);
}

// The "workaround" BO with the debug identifier block and the address after it, the
// "trivial-batch" BO that an empty submission runs, the null surface state and the standard
// border-colour table.
static VkResult ozk_device_init_service_bos(ozk_logical_device *device)
{
   // Each failure below releases what the earlier steps made, because the caller leaves
   // has_service_bos false and ozk_DestroyDevice then skips ozk_device_finish_service_bos.
   VkResult result = ozk_device_new_bo(device, "workaround", 4096,
                                       OZK_BO_ALLOC_MAPPED | OZK_BO_ALLOC_CAPTURE, 0,
                                       &device->workaround_bo);
   if (result != VK_SUCCESS)
      return result;
   const size_t length =
      korva_debug_write_identifier_block(device->workaround_bo->map, 4096, "quarn");
   // Rounds the block's length up to a multiple of 32, so that writes to the workaround address
   // leave the identifier block whole: a length of 100 gives offset 128, and 96 stays 96.
   device->workaround_address = {device->workaround_bo, (length + 31) & ~(size_t)31};
   device->debug_frame_desc = korva_debug_find_identifier_record(device->workaround_bo->map, 4096,
                                                                 KORVA_DEBUG_BLOCK_TYPE_FRAME);
   result = ozk_device_new_bo(device, "trivial-batch", 4096, OZK_BO_ALLOC_MAPPED, 0,
                              &device->trivial_batch_bo);
   if (result != VK_SUCCESS) {
      ozk_bo_unref(device, device->workaround_bo);
      return result;
   }
   auto *batch = (uint32_t *)device->trivial_batch_bo->map;
   // The batch ends at its first dword; the no-op fills it up to 8 bytes, which is the range
   // flushed below.
   batch[0] = OZK_MI_BATCH_BUFFER_END;
   batch[1] = OZK_MI_NOOP;
   // Where the CPU's writes don't reach the GPU by themselves, the two dwords must be flushed from
   // the cache before the batch is first submitted.
   if (device->physical->memory.need_flush)
      util_cache_flush_range(batch, 8);
   // The surface state of binding-table entries that name nothing: a 1x1x1 null surface.
   result = ozk_state_heap_take(&device->surface_state_pool, device->qsf_dev.ss_size,
                                device->qsf_dev.ss_align, &device->null_surface_state);
   if (result != VK_SUCCESS) {
      ozk_bo_unref(device, device->trivial_batch_bo);
      ozk_bo_unref(device, device->workaround_bo);
      return result;
   }
   const qsf_null_fill_state_info null_info = {1, 1, 1, 0, 0};
   device->qsf_dev.null_fill_state_s(&device->qsf_dev, device->null_surface_state.map, &null_info);
   // The standard border colours that samplers point at.
   const ozk_border_color_layout colors = ozk_border_color_table_layout(device->info->verx10);
   // Taken from the dynamic pool with the layout's size and alignment, then filled below through
   // its CPU map.
   result = ozk_state_heap_take(&device->dynamic_state_pool, colors.size, colors.alignment,
                                &device->border_colors);
   if (result != VK_SUCCESS) {
      ozk_state_pool_release(&device->surface_state_pool, device->null_surface_state);
      ozk_bo_unref(device, device->trivial_batch_bo);
      ozk_bo_unref(device, device->workaround_bo);
      return result;
   }
   ozk_write_border_color_table(device->border_colors.map, device->info->verx10);
   return VK_SUCCESS;
}

static void ozk_device_finish_service_bos(ozk_logical_device *device)
{
   // The two states go back to their pools, then the BOs are released. This has to run before
   // ozk_device_finish_memory_state, which finishes those pools.
   ozk_state_pool_release(&device->dynamic_state_pool, device->border_colors);
   ozk_state_pool_release(&device->surface_state_pool, device->null_surface_state);
   ozk_bo_unref(device, device->trivial_batch_bo);
   ozk_bo_unref(device, device->workaround_bo);
}

// The priority a queue-create chain asks for (MEDIUM without one), as the kernel takes it.
static int32_t ozk_context_priority(const VkDeviceQueueCreateInfo *info)
{
   // The first global-priority structure in the chain decides; others after it are not looked at.
   for (auto *s = (const VkBaseInStructure *)info->pNext; s; s = s->pNext) {
      if (s->sType != VK_STRUCTURE_TYPE_DEVICE_QUEUE_GLOBAL_PRIORITY_CREATE_INFO_KHR)
         continue;
      switch (((const VkDeviceQueueGlobalPriorityCreateInfoKHR *)s)->globalPriority) {
      case VK_QUEUE_GLOBAL_PRIORITY_LOW_KHR: return -512;
      case VK_QUEUE_GLOBAL_PRIORITY_HIGH_KHR: return 512;
      case VK_QUEUE_GLOBAL_PRIORITY_REALTIME_KHR: return 1023;
      // MEDIUM and values without a case of their own both give 0, the same as a chain that asks
      // for nothing.
      default: return 0;
      }
   }
   return 0;
}

// The kernel context: one engine per requested queue when the kernel has engine lists, not
// recoverable, with the first queue's priority.
static VkResult ozk_device_create_context(ozk_logical_device *device,
                                          const VkDeviceCreateInfo *info, uint32_t queue_count)
{
   ozk_physdev *pdev = device->physical;
   bool ok;
   if (pdev->engine_info) {
      // Up to 8 queues fit in the array on the stack; only a larger request allocates, and only
      // that allocation is freed below.
      uint32_t classes_storage[8];
      uint32_t *classes = queue_count <= 8 ? classes_storage
                                           : (uint32_t *)malloc(sizeof(uint32_t) * queue_count);
      if (!classes)
         return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
      // Engines are numbered in the order of the create infos and, within one, of its queues:
      // infos with 2 and 1 queues give engines 0, 1 and 2. ozk_CreateDevice sets up its queues in
      // the same order and uses this number as a queue's execution flags, so the two loops must
      // stay alike. ozk_count_queues has checked the family indices and summed the same counts, so
      // n ends at queue_count.
      uint32_t n = 0;
      for (uint32_t i = 0; i < info->queueCreateInfoCount; i++) {
         const VkDeviceQueueCreateInfo *q = &info->pQueueCreateInfos[i];
         for (uint32_t j = 0; j < q->queueCount; j++)
            classes[n++] = pdev->queue.families[q->queueFamilyIndex].engine_class;
      }
      ok = korva_gem_create_context_with_engines(device->fd, 0, pdev->engine_info, (int)n,
                                                 classes, 0, &device->context_id);
      if (classes != classes_storage)
         free(classes);
      if (!ok)
         return ozk_report(&device->vk, VK_ERROR_INITIALIZATION_FAILED,
                           "kernel context creation failed");
   } else if (!korva_gem_create_context(device->fd, &device->context_id)) {
      return ozk_report(&device->vk, VK_ERROR_INITIALIZATION_FAILED, nullptr);
   }
   ozk_gem_set_context_param(device->fd, device->context_id, KORVA_VEXA_CONTEXT_PARAM_RECOVERABLE,
                             0);
   // A negative maximum skips the priority altogether. Otherwise the first create info decides for
   // the whole context, as the queues share it.
   if (pdev->max_context_priority >= 0 && info->queueCreateInfoCount) {
      const int32_t priority = ozk_context_priority(&info->pQueueCreateInfos[0]);
      // The cast through int64_t keeps the sign, so LOW is passed as the 64-bit pattern of -512. A
      // refusal counts as an error only for a raised priority (512 or 1023); with 0 or -512 the
      // device goes on without it.
      if (ozk_gem_set_context_param(device->fd, device->context_id,
                                    KORVA_VEXA_CONTEXT_PARAM_PRIORITY,
                                    (uint64_t)(int64_t)priority) != 0 &&
          priority > 0) {
         // has_context is set only after this function succeeds, so ozk_DestroyDevice would not
         // destroy the context on this path.
         korva_gem_destroy_context(device->fd, device->context_id);
         return ozk_report(&device->vk, VK_ERROR_NOT_PERMITTED, nullptr);
      }
   }
   return VK_SUCCESS;
}

// The kernel's reset statistics of the device's context.
static VkResult ozk_device_check_hang(vk_device_obj *vk_device)
{
   // The cast needs vk to be the first member of ozk_logical_device; ozk_device_read_gpu_timestamp
   // relies on this as well.
   auto *device = (ozk_logical_device *)vk_device;
   uint32_t active = 0, pending = 0;
   if (ozk_gem_get_reset_stats(device->fd, device->context_id, &active, &pending) != 0)
      return vk_device_declare_lost(vk_device, __FILE__, __LINE__,
                                    "get_reset_stats failed: %m");
   // Tested before pending, so when both counts are set the message names a hang in this context's
   // own work. Either count, or a failed query, makes the device lost.
   if (active)
      return vk_device_declare_lost(vk_device, __FILE__, __LINE__,
                                    "GPU hung on one of our command buffers");
   if (pending)
      return vk_device_declare_lost(vk_device, __FILE__, __LINE__,
                                    "GPU hung with commands in-flight");
   return VK_SUCCESS;
}

static VkResult ozk_device_read_gpu_timestamp(vk_device_obj *vk_device, uint64_t *out)
{
   auto *device = (ozk_logical_device *)vk_device;
   if (!korva_gpu_read_timestamp(device->fd, (korva_kmd_type)device->info->kmd_type, out))
      return vk_device_declare_lost(vk_device, __FILE__, __LINE__,
                                    "Failed to read the TIMESTAMP register: %m");
   // The register's upper bits are not the counter's: keep what timestamp queries write.
   *out &= (uint64_t(1) << OZK_TIMESTAMP_VALID_BITS) - 1;
   return VK_SUCCESS;
}

// The queues asked for, or an error when a family or a count does not exist.
static VkResult ozk_count_queues(const ozk_physdev *pdev, const VkDeviceCreateInfo *info,
                                 uint32_t *count)
{
   *count = 0;
   for (uint32_t i = 0; i < info->queueCreateInfoCount; i++) {
      const VkDeviceQueueCreateInfo *q = &info->pQueueCreateInfos[i];
      // VK_QUEUE_CREATE_INTERNALLY_SYNCHRONIZED is the one flag let through; another bit fails
      // device creation.
      if (q->flags & ~VK_QUEUE_CREATE_INTERNALLY_SYNCHRONIZED)
         return ozk_report(&pdev->vk, VK_ERROR_INITIALIZATION_FAILED,
                           "queue create flags 0x%x are not supported", q->flags);
      // The index is tested first, so that families is not read past its end. Later code indexes
      // families with the same values and no test of its own, and relies on this check.
      if (q->queueFamilyIndex >= pdev->queue.family_count ||
          q->queueCount > pdev->queue.families[q->queueFamilyIndex].queueCount)
         return ozk_report(&pdev->vk, VK_ERROR_INITIALIZATION_FAILED,
                           "queue family %u has no %u queues", q->queueFamilyIndex,
                           q->queueCount);
      *count += q->queueCount;
   }
   return VK_SUCCESS;
}

// Builds the device in three stages that differ in how a failure is undone. Until vk_device_setup
// succeeds only the two allocations are freed; if the memory state fails, the runtime device is
// torn down as well; from the kernel context on, ozk_DestroyDevice does the work, guided by
// has_context, has_service_bos and queue_count, which start as zero. A new step after that point
// must therefore leave a state that ozk_DestroyDevice can take.
VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateDevice(VkPhysicalDevice physicalDevice,
                                                const VkDeviceCreateInfo *pCreateInfo,
                                                const VkAllocationCallbacks *pAllocator,
                                                VkDevice *pDevice)
{
   ozk_physdev *pdev = ozk_physdev_from_handle(physicalDevice);
   // The caller's callbacks, or the instance's when none are given; the hand-written failure paths
   // below free with the same ones.
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : &pdev->vk.instance->alloc;
   uint32_t queue_count = 0;
   VkResult result = ozk_count_queues(pdev, pCreateInfo, &queue_count);
   if (result != VK_SUCCESS)
      return result;

   auto *device = (ozk_logical_device *)vk_zalloc(alloc, sizeof(ozk_logical_device), 8,
                                                  VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   // One element more than asked for, so that a request without queues is not a zero-byte
   // allocation.
   auto *queues = (ozk_hw_queue *)vk_zalloc(alloc, sizeof(ozk_hw_queue) * (queue_count + 1), 8,
                                            VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   // Either allocation may have failed alone, so both are freed, one of them possibly null.
   if (!device || !queues) {
      vk_free(alloc, device);
      vk_free(alloc, queues);
      return ozk_report(&pdev->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   }
   // No stream is open yet; every failure path below closes what perf_fd holds.
   ozk_perf_device_init(device);

   // The workaround layer of the one title that needs it goes in front of the driver's entries.
   vk_device_dispatch_table dispatch;
   // The application name can be null, so it is tested before the comparison.
   const char *app = pdev->vk.instance->app_name;
   const bool doom64 = app && strcmp(app, OZK_DOOM64_APPLICATION) == 0;
   if (doom64)
      vk_device_dispatch_build(&dispatch, ozk_doom64_entries(), true);
   // The generation's own commands, then the driver's.
   const vk_device_entry_table *gen = pdev->info.verx10 == 80   ? &gfx8_device_entries
                                      : pdev->info.verx10 == 75 ? &gfx75_device_entries
                                                                : &gfx7_device_entries;
   // Tables are layered from front to back, and only the first one built passes true: the
   // workaround table when it is used, else this one. The later tables add to what is already
   // there.
   vk_device_dispatch_build(&dispatch, gen, !doom64);
   vk_device_dispatch_build(&dispatch, &ozk_device_entries, false);
   vk_device_dispatch_build(&dispatch, &wsi_device_entries, false); // under the driver's own
   result = vk_device_setup(&device->vk, &pdev->vk, &dispatch, pCreateInfo, pAllocator);
   if (result != VK_SUCCESS) {
      vk_free(alloc, queues);
      vk_free(alloc, device);
      return result;
   }
   // ozk_device_init_memory_state reads physical, info and use_softpin, so these are set before it
   // runs.
   device->physical = pdev;
   device->info = &pdev->info;
   device->qsf_dev = pdev->qsf_dev;
   device->use_softpin = pdev->use_softpin;
   device->can_chain_batches = pdev->info.ver >= 8;
   // Null descriptors turn on the robust path too, even when robustBufferAccess itself was not
   // enabled.
   device->robust_buffer_access =
      device->vk.enabled_features.robustBufferAccess || device->vk.enabled_features.nullDescriptor;
   vk_list_init(&device->memory_objects);
   result = ozk_device_init_memory_state(device);
   if (result != VK_SUCCESS) {
      vk_device_teardown(&device->vk);
      vk_free(alloc, queues);
      vk_free(alloc, device);
      return result;
   }

   // Needs the descriptor that ozk_device_init_memory_state opened.
   util_syncobj_provider_init(&device->syncobj_provider, device->fd);
   device->vk.syncobj_provider = &device->syncobj_provider;
   device->vk.copy_sync_payloads = vk_drm_syncobj_copy_payloads;
   device->vk.command_buffer_ops = &ozk_cmdbuf_ops;
   device->vk.check_status = ozk_device_check_hang;
   device->vk.get_timestamp = ozk_device_read_gpu_timestamp;
   // Set before the first failure path that goes through ozk_DestroyDevice, which frees the array
   // through this field. queue_count is still 0, so no queue is torn down yet.
   device->queues = queues;
   result = ozk_device_create_context(device, pCreateInfo, queue_count);
   if (result == VK_SUCCESS) {
      // From here on ozk_DestroyDevice destroys the context; ozk_device_create_context leaves none
      // behind when it fails.
      device->has_context = true;
      result = ozk_device_init_service_bos(device);
      device->has_service_bos = result == VK_SUCCESS;
   }
   if (result == VK_SUCCESS)
      result = ozk_device_init_pipeline_caches(device);
   if (result == VK_SUCCESS)
      result = ozk_device_blit_init(device);
   if (result != VK_SUCCESS) {
      ozk_DestroyDevice(vk_device_to_handle(&device->vk), pAllocator);
      return result;
   }
   for (uint32_t i = 0; i < pCreateInfo->queueCreateInfoCount; i++) {
      const VkDeviceQueueCreateInfo *info = &pCreateInfo->pQueueCreateInfos[i];
      for (uint32_t j = 0; j < info->queueCount; j++) {
         // With engine lists the value is the queue's index among the context's engines: 0 for the
         // first, 1 for the second. Without them each queue gets 1.
         const uint32_t exec_flags = pdev->engine_info ? device->queue_count : 1;
         result = ozk_queue_setup(device, &queues[device->queue_count], exec_flags, info, j);
         if (result != VK_SUCCESS) {
            ozk_DestroyDevice(vk_device_to_handle(&device->vk), pAllocator);
            return result;
         }
         // Raised only after a successful setup, so that on failure ozk_DestroyDevice tears down
         // just the finished queues. It is also the index of the next slot.
         device->queue_count++;
      }
   }
   // The decoders are handed out by walking the device's queues, so this follows the loop above.
   // It comes before the initial-state submission, so the queues already have their decoders then.
   result = ozk_device_decoders_init(device);
   // Every render context starts from the generation's initial state.
   if (result == VK_SUCCESS)
      result = ozk_device_submit_initial_state(device);
   if (result != VK_SUCCESS) {
      ozk_DestroyDevice(vk_device_to_handle(&device->vk), pAllocator);
      return result;
   }
   // The last step, reached only when the device is otherwise complete.
   ozk_device_trace_init(device);
   *pDevice = vk_device_to_handle(&device->vk);
   return VK_SUCCESS;
}

// Also the failure path of ozk_CreateDevice once the memory state exists, so it meets devices with
// no context, no service BOs or only some of their queues. The allocator argument is ignored in
// favour of the callbacks kept in the device.
VKAPI_ATTR void VKAPI_CALL ozk_DestroyDevice(VkDevice _device, const VkAllocationCallbacks *)
{
   if (!_device)
      return;
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   ozk_perf_device_finish(device);
   ozk_device_trace_finish(device);
   // Goes before the queues are torn down, because it clears the decoder pointer in each of them.
   ozk_device_decoders_finish(device);
   for (uint32_t i = 0; i < device->queue_count; i++)
      ozk_queue_teardown(&device->queues[i]);
   if (device->doom64_images)
      util_hashset_destroy(device->doom64_images, nullptr);
   // This and the pipeline-cache call have no flag in front, so they also run when creation
   // stopped before their init; both must accept the zeroed fields of such a device.
   ozk_device_blit_finish(device);
   ozk_device_finish_pipeline_caches(device);
   if (device->has_service_bos)
      ozk_device_finish_service_bos(device);
   // The context is destroyed through the device's descriptor, which the next call closes.
   if (device->has_context)
      korva_gem_destroy_context(device->fd, device->context_id);
   ozk_device_finish_memory_state(device);
   // Copied out because the callbacks live inside the device, which is torn down and then freed
   // with them.
   const VkAllocationCallbacks alloc = device->vk.alloc;
   vk_device_teardown(&device->vk);
   // The array's pointer is read from the device, so the device itself is freed last.
   vk_free(&alloc, device->queues);
   vk_free(&alloc, device);
}
